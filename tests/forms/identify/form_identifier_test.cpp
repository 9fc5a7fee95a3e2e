// Form identification: pass settings, the connection graph value, stored
// fingerprints, identification of hand-made forms in every orientation and
// direct anchoring.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "forms/identify/form_pages.h"
#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/forms_state.h"
#include "lib/forms/identify/features.h"
#include "lib/forms/identify/form_identifier.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "qz40m32.h"

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// ---- pass settings --------------------------------------------------------------

TEST(PassSettings, DefaultsOfARepositoryOfTenForms) {
  // The arguments are Pass1Quality, Pass2Quality, the Options bits and the form count.
  const DerivedPasses d = derive_passes(50, 0, 0, 10);
  EXPECT_EQ(d.pass2.enabled, 0);  // Pass2Quality 0: t < 1
  const PassSettings& p = d.pass1;
  // Level 45, M = ((0 + 90) x 45) / 100 = 40.
  EXPECT_EQ(p.always_kinds, 1);
  EXPECT_EQ(p.allowed_kinds, 3);
  EXPECT_EQ(p.object_based, 0);
  EXPECT_EQ(p.quality, 50);
  EXPECT_EQ(p.quick_always, 1);  // 5..24 forms
  EXPECT_EQ(p.exhaustive_when_weak, 1);
  EXPECT_EQ(p.exhaustive_always, 0);
  EXPECT_EQ(p.refine, 1);
  EXPECT_EQ(p.matcher_radius, 1175);
  EXPECT_EQ(p.minimum_features, 16);
  EXPECT_EQ(p.matcher_level, 2);  // 1, plus 1 for L >= 26 with 5..24 forms
  EXPECT_EQ(p.margin, 2);
  EXPECT_EQ(d.kind_mask, 3);
  EXPECT_EQ(summary_size(50, 10), 29);
  EXPECT_EQ(summary_size(0, 0), 12);
  EXPECT_EQ(summary_size(100, 1), 32);
}

TEST(PassSettings, OrientationsAndASecondPass) {
  // Options 7 add 9 to Pass1Quality and a matcher level; left/right bring
  // in the turned kinds.
  const DerivedPasses d = derive_passes(80, 100, 7, 30);
  // q1 = 89, t = 89, L1 = 80, L2 = 20 x 89 / 100 + 80 = 97; both
  // object-based (M = 72 and 87).
  EXPECT_EQ(d.pass2.enabled, 1);
  EXPECT_EQ(d.pass1.pass_number, 1);
  EXPECT_EQ(d.pass2.pass_number, 2);
  EXPECT_EQ(d.pass1.matcher_mode, 0);
  EXPECT_EQ(d.pass2.margin, 0);
  EXPECT_LE(d.pass2.quality, 50);
  EXPECT_EQ(d.pass1.matcher_minimum, 75);
  const PassSettings plain = pass_settings_for_level(97, 30, true);
  // The plain settings of level L2 = 97 are the baseline: pass 2 searches twice their radius at
  // four thirds of their matcher level. The multiplication comes first and the division truncates,
  // so a level of 4 would give 5.
  EXPECT_EQ(d.pass2.matcher_radius, plain.matcher_radius * 2);
  EXPECT_EQ(d.pass2.matcher_level, plain.matcher_level * 4 / 3);
  EXPECT_EQ(d.pass1.object_level, 4);  // both object-based
  EXPECT_EQ(d.pass2.object_level, 2);
  EXPECT_TRUE(d.kind_mask & kKindAlongY);
  // At the same level and form count, object-based matching costs exactly one matcher level more.
  EXPECT_EQ(pass_settings_for_level(71, 30, true).matcher_level,
            pass_settings_for_level(71, 30, false).matcher_level + 1);
  // Few forms: every search is on.
  const PassSettings few = pass_settings_for_level(30, 3, false);
  EXPECT_EQ(few.exhaustive_always, 1);
  EXPECT_EQ(few.matcher_shear, 1);
  EXPECT_EQ(few.matcher_scale, 1);
}

// ---- connection graph value ----------------------------------------------------------

TEST(FormConnections, RoundTripAndHostileValues) {
  // An edge is recorded at both of its ends, so the lists are 0:{2}, 1:{2} and 2:{0, 1}. Each list
  // is stored as a 16-bit count followed by 16-bit indices, which makes 2 + 2 + 3 = 7 words, or 14
  // bytes, after the 36-byte header.
  FormConnections g;
  g.neighbours.resize(3);
  g.add_edge(0, 2);
  g.add_edge(1, 2);
  const std::vector<uint8_t> v = encode_connections(g);
  ASSERT_EQ(v.size(), 36u + 2 * (2 + 2 + 3));
  EXPECT_EQ(std::memcmp(v.data(), "OHVNFC\n\x1AV00000\n\x1A", 16), 0);
  EXPECT_EQ(v[16], 3);
  EXPECT_EQ(v[20], 2);
  for (int i = 21; i < 36; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], 0) << i;
  FormConnections d;
  decode_connections(d, v.data(), static_cast<int64_t>(v.size()), 3);
  EXPECT_EQ(d.neighbours, g.neighbours);

  // Changes one byte of a copy of the good value, so each patched case fails for a single reason.
  // Byte 36 is the low byte of node 0's count, byte 38 that of its first neighbour index, byte 5
  // the last letter of the magic and byte 12 one of the five version digits at 9 to 13.
  auto patched = [&](size_t at, uint8_t b) {
    std::vector<uint8_t> w = v;
    w[at] = b;
    return w;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
    int32_t forms;
  } cases[] = {
      {"another node count", v, 4},
      {"a neighbour index of N", patched(38, 3), 3},
      {"a neighbour count past the value", patched(36, 200), 3},
      {"cut short", std::vector<uint8_t>(v.begin(), v.end() - 1), 3},
      {"wrong magic", patched(5, 'P'), 3},
      {"wrong version byte", patched(20, 3), 3},
      {"a letter among the digits", patched(12, 'x'), 3},
      {"header only", std::vector<uint8_t>(v.begin(), v.begin() + 20), 3},
  };
  for (const Case& c : cases) {
    // The target starts out holding a good graph, because a refused value must leave it untouched:
    // decoding has to check the whole value before it replaces the neighbours.
    FormConnections kept = g;
    EXPECT_EQ(code_of([&] { decode_connections(kept, c.value.data(), static_cast<int64_t>(c.value.size()), c.forms); }),
              kErrBadConnections)
        << c.what;
    EXPECT_EQ(kept.neighbours, g.neighbours) << c.what;
  }
}

// ---- identification on hand-made forms -----------------------------------------------

class IdentifyForms : public LibraryTest {
 protected:
  // The identifier outlives the call that made it, so it is dropped here before the images go.
  // Otherwise the next test could meet a repository or a page handle of this one.
  void TearDown() override {
    discard_identifier();
    FreeAllImages();
    LibraryTest::TearDown();
  }

  static constexpr int kWidth = kFormWidth, kHeight = kFormHeight;

  // A repository with one form per seed, each trained from its template.
  void make_repository(const ScratchFile& file, const std::vector<uint64_t>& seeds, int32_t options = 0) {
    // All forms are created empty first and then trained in seed order, so the position of a seed
    // is the form number that identification must answer. A failing ASSERT here leaves only this
    // helper, not the calling test.
    make_empty_forms(file.c(), seeds.size(), options);
    for (size_t i = 0; i < seeds.size(); ++i) {
      const int16_t t = draw_form(seeds[i]);
      ASSERT_EQ(store_fingerprint(t, file.c(), static_cast<int16_t>(i)), 0) << last_error();
      FreeImage(t);
    }
  }

  static int16_t identify(int16_t h, const ScratchFile& file, int16_t report = 0) {
    // An exception becomes a recorded failure and -99, a value that can be confused neither with a
    // form number nor with -2, the answer for no form.
    try {
      return identify_form(h, file.c(), report);
    } catch (const TbException& e) {
      ADD_FAILURE() << "raised " << e.code() << " " << e.text();
      return -99;
    }
  }
};

// draw_form is deterministic, so drawing a seed again gives the same layout, and the index in this
// list is the expected form number.
const std::vector<uint64_t> kSeeds = {11, 22, 33, 44, 55, 66};

TEST_F(IdentifyForms, FilledCopiesGiveTheirFormAndTheStoredValuesAreWellFormed) {
  ScratchFile file("identify");
  make_repository(file, kSeeds);
  for (size_t i = 0; i < kSeeds.size(); ++i) {
    // Each copy gets another shift: dx runs through -12, 0, 12 and repeats, while dy falls from 15
    // to -10 in steps of 5. The filling adds words and specks that the template does not have.
    const int16_t page = draw_form(kSeeds[i], static_cast<int32_t>(i % 3) * 12 - 12, 15 - static_cast<int32_t>(i) * 5, true);
    EXPECT_EQ(identify(page, file), static_cast<int16_t>(i)) << "form " << i;
    FreeImage(page);
  }
  // A page of another layout and a blank page are no form.
  const int16_t other = draw_form(999, 0, 0, true);
  EXPECT_EQ(identify(other, file), -2);
  const int16_t blank = BlankImage(kWidth, kHeight, 150, 150);
  EXPECT_EQ(identify(blank, file), -2);

  // The stored fingerprint and the graph built by the identifier.
  std::vector<uint8_t> print;
  ASSERT_TRUE(read_form_fingerprint(file.c(), 0, print));
  ASSERT_GE(print.size(), 36u);
  EXPECT_EQ(std::memcmp(print.data(), "OHVNFP\n\x1AV00001\n\x1A", 16), 0);
  // The feature count is little-endian. The top byte is widened to unsigned before its shift,
  // since a set high bit would not fit a signed int.
  const uint32_t count = print[16] | print[17] << 8 | print[18] << 16 | static_cast<uint32_t>(print[19]) << 24;
  // A fingerprint is a 36-byte header and 11 bytes for each feature, with nothing after the last
  // one.
  EXPECT_EQ(print.size(), 36u + 11u * count);
  EXPECT_LE(count, 1000u);
  // Features are stored in ascending order of the signed 16-bit value at offset 2 of their record;
  // equal values are allowed.
  for (uint32_t k = 1; k < count; ++k) {
    const int y0 = static_cast<int16_t>(print[36 + 11 * (k - 1) + 2] | print[36 + 11 * (k - 1) + 3] << 8);
    const int y1 = static_cast<int16_t>(print[36 + 11 * k + 2] | print[36 + 11 * k + 3] << 8);
    EXPECT_LE(y0, y1);
  }
  // Training wrote no graph; the identify calls above built this one and saved it in the
  // repository.
  RepositoryStore store(file.c(), 0);
  GrowString graph(10);
  store.ReadBytes("/FormID/GlobalDefaultParameters/Connections", graph);
  ASSERT_GE(graph.length(), 36);
  EXPECT_EQ(std::memcmp(graph.data(), "OHVNFC\n\x1AV00000\n\x1A", 16), 0);
  EXPECT_EQ(graph.data()[16], static_cast<char>(kSeeds.size()));
  EXPECT_EQ(graph.data()[20], 2);
}

TEST_F(IdentifyForms, EmptyRepositoryAndATemplateTwiceGiveNoForm) {
  ScratchFile empty("identify_empty");
  make_repository(empty, {});
  const int16_t page = draw_form(11, 5, 5, true);
  EXPECT_EQ(identify(page, empty, 1), -2);
  // Even with the report asked for, a page without a form gets no orientation line.
  EXPECT_EQ(console.find("ORIENTATION"), std::string::npos);
  // Drops the identifier of the first repository before another file is used.
  discard_identifier();
  ScratchFile twice("identify_twice");
  // Forms 0 and 1 share one template, so a page of seed 11 fits both equally well. The answer must
  // be no form, not the first of the two.
  make_repository(twice, {11, 11, 22});
  EXPECT_EQ(identify(page, twice), -2);
}

TEST_F(IdentifyForms, TurnedCopiesAreTurnedBackWithOptionsSeven) {
  ScratchFile file("identify_turn");
  make_repository(file, {11, 22, 33}, 7);
  const int16_t upright = draw_form(22, 6, -4, true);
  const NaivePage want = page_of(upright);
  // Indexed by the number of quarter turns applied; entry 0 is never read. A page turned k
  // quarters clockwise needs 4 - k more to stand upright, so k = 1 reports ORIENTATION=3 and 270
  // degrees.
  const char* texts[] = {"", "Tabulon rotated the image 270 degrees clockwise to identify it.\n",
                         "Tabulon rotated the image 180 degrees clockwise to identify it.\n",
                         "Tabulon rotated the image 90 degrees clockwise to identify it.\n"};
  for (int k = 1; k <= 3; ++k) {
    const int16_t page = ImageDuplicate(upright);
    ASSERT_EQ(ImageFlip(page, static_cast<int16_t>(k)), 0);
    // Without clearing, the report of the previous turn could satisfy the searches below.
    shown.clear();
    console.clear();
    EXPECT_EQ(identify(page, file, 1), 1) << "turn " << k;
    // Identification turns the caller's image in place, and the result must equal the upright page
    // pixel for pixel.
    EXPECT_TRUE(page_of(page) == want) << "turn " << k;
    const std::string said = shown + console;
    EXPECT_NE(said.find("ORIENTATION=" + std::to_string(4 - k) + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find(texts[k]), std::string::npos) << said;
    FreeImage(page);
  }
}

TEST_F(IdentifyForms, UprightOnlyLeavesATurnedPageAlone) {
  ScratchFile file("identify_upright");
  make_repository(file, {11, 22, 33}, 0);
  const int16_t page = draw_form(33, 0, 0, true);
  ASSERT_EQ(ImageFlip(page, 1), 0);
  // With Options 0 only the upright position is tried, and the failed attempt must not leave the
  // page altered.
  const NaivePage before = page_of(page);
  EXPECT_EQ(identify(page, file), -2);
  EXPECT_TRUE(page_of(page) == before);
}

TEST_F(IdentifyForms, ABadFingerprintIsSkippedAndABadGraphRebuilt) {
  ScratchFile file("identify_hostile");
  make_repository(file, {11, 22, 33});
  // Form 1's fingerprint gets version "00002", form 2's a huge count; the
  // graph a neighbour index of N.
  std::vector<uint8_t> print;
  ASSERT_TRUE(read_form_fingerprint(file.c(), 1, print));
  std::memcpy(print.data() + 9, "00002", 5);
  write_form_fingerprint(file.c(), 1, print.data(), static_cast<int32_t>(print.size()));
  ASSERT_TRUE(read_form_fingerprint(file.c(), 2, print));
  // The count becomes 0x7FFFFFFF, for which 36 + 11 x count no longer fits in 32 bits and lies far
  // beyond the stored bytes.
  print[16] = print[17] = print[18] = 0xFF;
  print[19] = 0x7F;
  write_form_fingerprint(file.c(), 2, print.data(), static_cast<int32_t>(print.size()));
  FormConnections g;
  g.neighbours.resize(3);
  g.add_edge(0, 1);
  std::vector<uint8_t> graph = encode_connections(g);
  // Byte 38 is node 0's first neighbour index; with three forms only 0 to 2 are valid.
  graph[38] = 3;
  {
    RepositoryStore store(file.c(), 1);
    GrowString value(10);
    value.assign_bytes(graph.data(), static_cast<int32_t>(graph.size()));
    store.WriteBytes("/FormID/GlobalDefaultParameters/Connections", value);
    store.CloseStore();
  }
  const int16_t page = draw_form(11, 3, 3, true);
  // Form 0 still has a good fingerprint, so the damage to the others must not stop it from being
  // found. Form 1 cannot be found any more, although its page is drawn from the right seed.
  EXPECT_EQ(identify(page, file), 0);
  const int16_t page1 = draw_form(22, 3, 3, true);
  EXPECT_EQ(identify(page1, file), -2);
  RepositoryStore store(file.c(), 0);
  GrowString stored(10);
  store.ReadBytes("/FormID/GlobalDefaultParameters/Connections", stored);
  FormConnections rebuilt;
  // Decoding raises an error on a malformed value, so getting past this line shows that the bad
  // graph was replaced. The new one keeps a node for every form, including those whose fingerprint
  // was skipped.
  decode_connections(rebuilt, reinterpret_cast<const uint8_t*>(stored.data()), stored.length(), 3);
  EXPECT_EQ(rebuilt.neighbours.size(), 3u);
}

TEST_F(IdentifyForms, StoringAFingerprintInvalidatesTheGraph) {
  ScratchFile file("identify_store");
  make_repository(file, {11, 22});
  const int16_t page = draw_form(22, 0, 0, true);
  // This identification builds and stores the graph, so the short value found later must come from
  // store_fingerprint.
  EXPECT_EQ(identify(page, file), 1);
  discard_identifier();
  const int16_t t = draw_form(11);
  ASSERT_EQ(store_fingerprint(t, file.c(), 0), 0);
  {
    RepositoryStore store(file.c(), 0);
    GrowString graph(10);
    store.ReadBytes("/FormID/GlobalDefaultParameters/Connections", graph);
    EXPECT_LT(graph.length(), 4);
  }
  // The repository has forms 0 and 1 only. The failure comes back as -1 with the last error set,
  // not as an exception.
  EXPECT_EQ(store_fingerprint(t, file.c(), 7), -1);  // no such form
  EXPECT_EQ(last_error(), kErrBadSelector);
}

// ---- direct anchoring --------------------------------------------------------------------

TEST_F(IdentifyForms, FindAnchorAlignsATemplateOntoAShiftedCopy) {
  const int16_t tmpl = draw_form(44);
  struct Case {
    int32_t dx, dy;
  } cases[] = {{0, 0}, {20, -14}, {-25, 10}};
  for (const Case& c : cases) {
    const int16_t page = draw_form(44, c.dx, c.dy);
    AlignTransform t;
    // The page is the template moved by (dx, dy), so the transform must be a pure shift: c holds
    // the offset to within 2 pixels, b stays near 1 and a near 0.
    ASSERT_EQ(find_anchor(tmpl, page, &t, 0), 0) << last_error();
    EXPECT_NEAR(t.c_x, c.dx, 2) << c.dx << "," << c.dy;
    EXPECT_NEAR(t.c_y, c.dy, 2) << c.dx << "," << c.dy;
    EXPECT_NEAR(t.b_x, 1.0, 0.01);
    EXPECT_NEAR(t.b_y, 1.0, 0.01);
    EXPECT_NEAR(t.a_x, 0.0, 0.01);
    EXPECT_NEAR(t.a_y, 0.0, 0.01);
    FreeImage(page);
  }
  const int16_t blank = BlankImage(kWidth, kHeight, 150, 150);
  AlignTransform t;
  EXPECT_EQ(find_anchor(tmpl, blank, &t, 0), -1);
  EXPECT_EQ(last_error(), kErrNoAnchor);
  // The blank page alone would give kErrNoAnchor, so the other error shows that the mode is what
  // gets refused.
  EXPECT_EQ(find_anchor(tmpl, blank, &t, 3), -1);
  EXPECT_EQ(last_error(), kErrBadAnchorMode);
  EXPECT_EQ(find_anchor(tmpl, blank, &t, 130), 0);  // bit 128 ignored: mode 2
}

TEST_F(IdentifyForms, FindAnchorReusesTheIdentificationOnlyForThatImage) {
  ScratchFile file("identify_anchor");
  make_repository(file, {11, 22});
  const int16_t page = draw_form(22, 8, 8, true);
  ASSERT_EQ(identify(page, file), 1);
  const int16_t blank = BlankImage(kWidth, kHeight, 150, 150);
  AlignTransform t;
  // The identified page (or -1): the identification's transform, even
  // against a blank reference.
  EXPECT_EQ(find_anchor(blank, page, &t, 0), 0);
  EXPECT_NEAR(t.c_x, 8, 2);
  EXPECT_EQ(find_anchor(blank, -1, &t, 0), 0);
  // Freed and replaced by another image in the same slot: aligned directly.
  FreeImage(page);
  const int16_t again = BlankImage(kWidth, kHeight, 150, 150);
  // The rest of the test depends on the new image getting the freed handle. A match by handle
  // number alone would then return the old page's transform instead of failing.
  ASSERT_EQ(again, page);
  EXPECT_EQ(find_anchor(blank, again, &t, 0), -1);
  EXPECT_EQ(last_error(), kErrNoAnchor);
  forms_reset_state();
}

}  // namespace
}  // namespace qz::test
