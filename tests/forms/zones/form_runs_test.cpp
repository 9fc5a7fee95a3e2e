// The form run exports: ZoneExtract with caller-given zones and transform,
// FormExtract's flags on forms of the repository.
#include "lib/forms/zones/form_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "forms/zones/form_run_pages.h"
#include "forms/zones/zone_kit.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/base/bytes.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/zone_interface.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// The shift of the filled page against the template in the anchoring tests. The two parts differ
// in size and sign, so a transform with its axes swapped or a sign turned fails the checks made
// with them.
constexpr int32_t kDx = 9;
constexpr int32_t kDy = -6;

class FormRunTest : public LibraryTest {
 protected:
  // The tests leave most of their handles open, also when an ASSERT ends them early. The images go
  // here, before the base class takes its own setup down.
  void TearDown() override {
    FreeAllImages();
    LibraryTest::TearDown();
  }
};

std::vector<RunBox> field_zones() { return {kFieldZones.begin(), kFieldZones.end()}; }

// Copies the bytes instead of casting the pointer: the transform is a plain byte array whose
// second factor sits at byte 14, which is no multiple of 4.
float float_at(const uint8_t* t, int at) {
  float v = 0;
  std::memcpy(&v, t + at, 4);
  return v;
}

// The filled page's result against the filling drawn alone: within 10 % of
// the filling's black per zone, nothing outside the zones.
void expect_filling_only(const NaivePage& result, const NaivePage& filling, const std::vector<RunBox>& zones) {
  for (const RunBox& z : zones) {
    const int64_t wanted = run_black_in(filling, z);
    // Guards the check below against a zone with hardly any filling, where two blank images would
    // agree.
    EXPECT_GT(wanted, 300);
    // Counts both kinds of error at once: filling pixels lost and printing left over. With 1,000
    // black pixels wanted, up to 100 may differ.
    const int64_t off = run_differing_in(result, filling, z);
    EXPECT_LE(10 * off, wanted) << off << " of " << wanted << " pixels differ in zone at " << z[0] << "," << z[1];
  }
  // No tolerance here: a single black pixel outside the zones fails.
  EXPECT_EQ(run_black_outside(result, zones), 0);
}

TEST_F(FormRunTest, ZoneExtractWithTheAnchorTransformKeepsOnlyTheFilling) {
  const int16_t model = draw_run_form({});
  const int16_t page = draw_run_form({.filled = true, .dx = kDx, .dy = kDy});
  // The filling has a random generator of its own with a fixed seed, apart from the printing's.
  // Leaving out the printing therefore does not change the words, and this page holds the same
  // filling pixels as the one above.
  const int16_t alone = draw_run_form({.printed = false, .filled = true, .dx = kDx, .dy = kDy});
  std::array<uint8_t, 20> t{};
  // FindAnchor writes the transform from template to page, which ZoneExtract then takes as input.
  // The page is only moved, not scaled, so the factor at byte 4 must come out near 1.
  ASSERT_EQ(FindAnchor(model, nullptr, page, t.data(), 0), 0) << TbError();
  EXPECT_NEAR(float_at(t.data(), 4), 1.0, 0.01);
  const std::vector<uint8_t> zones = run_zone_list(field_zones());
  // A copy to compare with afterwards: ZoneExtract must not write to the caller's zone list.
  const std::vector<uint8_t> given = zones;
  ASSERT_EQ(ZoneExtract(model, page, zones.data(), t.data(), nullptr, 0, 0), 0) << TbError();
  EXPECT_EQ(zones, given);
  EXPECT_NE(shown.find("\nEXTRACTING FORM CONSTANTS"), std::string::npos);
  EXPECT_NE(shown.find("\nEXTRACTION COMPLETE"), std::string::npos);
  std::vector<RunBox> on_page;
  // ZoneExtract takes the zones in template coordinates, but its result lies where the page has
  // them. The first zone, at 110,230, is looked for at 119,224.
  for (const RunBox& z : kFieldZones) on_page.push_back(moved(z, kDx, kDy));
  expect_filling_only(page_of(page), page_of(alone), on_page);
  // The template is untouched.
  const int16_t again = draw_run_form({});
  // The drawing depends on fixed seeds alone, so a fresh one shows what the model looked like
  // before the call.
  EXPECT_TRUE(page_of(model) == page_of(again));
}

TEST_F(FormRunTest, ZoneExtractRefusesMissingPartsAndLeavesThePage) {
  const int16_t model = draw_run_form({});
  const int16_t page = draw_run_form({.filled = true});
  const NaivePage before = page_of(page);
  std::array<uint8_t, 20> t{};
  const float one = 1.0f;
  // Factors of 1 at bytes 4 and 14 and zeros elsewhere make the identity: no scaling and no shift.
  std::memcpy(t.data() + 4, &one, 4);
  std::memcpy(t.data() + 14, &one, 4);
  // A transform under which the template, aligned onto the page, is taller
  // than the image objects take (4107): moved 20,000 lines down. The
  // aligned copy goes with the refusal.
  std::array<uint8_t, 20> tall = t;
  // The vertical shift is a little-endian 16-bit value at byte 18: 20000 is 78 * 256 + 32, so byte
  // 18 becomes 32 and byte 19 becomes 78.
  tall[18] = 20000 & 0xFF;
  tall[19] = 20000 >> 8;
  const std::vector<uint8_t> zones = run_zone_list(field_zones());
  struct Case {
    int16_t model, page;
    const void* zones;
    const void* transform;
    int32_t code;
  };
  // Each case spoils one argument and keeps the others good, so the code it expects can be put
  // down to that argument.
  const Case cases[] = {
      {model, page, nullptr, t.data(), 4103},
      {model, page, zones.data(), nullptr, 4103},
      {model, 999, zones.data(), t.data(), QZ_ERR_BAD_HANDLE},
      {-1, page, zones.data(), t.data(), QZ_ERR_BAD_HANDLE},
      {model, page, zones.data(), tall.data(), 4107},
  };
  // Counts the image slots in use. The same count after the five refusals shows that no working
  // image stayed behind, which the return values alone would not tell.
  const int32_t handles_before = [] {
    int32_t n = 0;
    for (int h = 0; h < 1000; ++h) n += image_slot(h) != nullptr;
    return n;
  }();
  for (const Case& c : cases) {
    EXPECT_EQ(ZoneExtract(c.model, c.page, c.zones, c.transform, nullptr, 0, 0), -1);
    EXPECT_EQ(TbError(), c.code);
  }
  // Compared once after all the cases, so a change made by any of the refused calls shows here.
  EXPECT_TRUE(page_of(page) == before);
  int32_t handles_after = 0;
  for (int h = 0; h < 1000; ++h) handles_after += image_slot(h) != nullptr;
  EXPECT_EQ(handles_after, handles_before);  // the blank images went
}

// A repository whose form 0 has the run form as its template.
void make_form(const ScratchFile& file) {
  // Once FormMaster has stored the drawing in the repository, the runs read the template from
  // there, so the handle can go. A failed ASSERT leaves this helper but not the test that called
  // it.
  const int16_t model = draw_run_form({});
  ASSERT_EQ(FormMaster(model, file.c(), nullptr, nullptr), 0) << TbError();
  FreeImage(model);
}

TEST_F(FormRunTest, FormExtractFlags6AnchorsOnlyAndWritesTheTransform) {
  ScratchFile file("form_run_6");
  make_form(file);
  const int16_t page = draw_run_form({.filled = true, .dx = kDx, .dy = kDy});
  const NaivePage before = page_of(page);
  std::array<uint8_t, 20> t{};
  // 0xE is the 0x6 of an anchoring-only run plus 0x8, which leaves out the form's preprocessing.
  // That is why the page can be compared bit for bit below and no ENHANCING message may appear.
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, nullptr, t.data(), 0xE), 0) << TbError();
  // No blank image, no result: the page as it was (no preprocessing).
  EXPECT_TRUE(page_of(page) == before);
  EXPECT_NEAR(float_at(t.data(), 4), 1.0, 0.01);
  // The shifts are signed 16-bit values at bytes 8 and 18. Without the cast, -6 would be read as
  // 65530. Anchoring may miss by 2 pixels, so -8 to -4 passes for the vertical one.
  EXPECT_NEAR(static_cast<int16_t>(get_le16(t.data() + 8)), kDx, 2);
  EXPECT_NEAR(static_cast<int16_t>(get_le16(t.data() + 18)), kDy, 2);
  EXPECT_NE(shown.find("\nExtracting form 0..."), std::string::npos);
  EXPECT_NE(shown.find("\nAnchoring image to template... "), std::string::npos);
  EXPECT_EQ(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_NE(shown.find("Done!"), std::string::npos);
}

TEST_F(FormRunTest, FormExtractWithAGivenTransformLoadsNoTemplate) {
  ScratchFile file("form_run_28");
  // A form without a template image: anchoring would fail with 4406.
  ASSERT_EQ(FormMaster(-1, file.c(), nullptr, nullptr), 0);
  const int16_t page = draw_run_form({.filled = true});
  std::array<uint8_t, 20> t{};
  const float one = 1.0f;
  std::memcpy(t.data() + 4, &one, 4);
  std::memcpy(t.data() + 14, &one, 4);
  const std::array<uint8_t, 20> given = t;
  // The leading word goes in as the room for records and comes back as the number written, here
  // from 3 to 0. The 0xAB filling keeps a list left alone from looking like an empty result.
  std::vector<uint8_t> extents(2 + 14 * 3, 0xAB);
  put_le16(extents.data(), 3);
  // 0x28 is 0x20, which takes the transform from the caller instead of finding it, plus 0x8 for no
  // preprocessing.
  ASSERT_EQ(FormExtract(page, 0, file.c(), extents.data(), nullptr, t.data(), 0x28), 0) << TbError();
  EXPECT_EQ(t, given);
  EXPECT_EQ(shown.find("Anchoring"), std::string::npos);
  // No zones: nothing extracted, count 0, the result image blank.
  EXPECT_EQ(get_le16(extents.data()), 0);
  EXPECT_EQ(black(page, 0, 0, kFormWidth, kFormHeight), 0);

  const int16_t other = draw_run_form({.filled = true});
  const NaivePage before = page_of(other);
  // The counterpart without 0x20: the same form now has to be anchored and fails for want of a
  // template. This shows that the run above succeeded because it did not ask for one.
  EXPECT_EQ(FormExtract(other, 0, file.c(), nullptr, nullptr, t.data(), 0x8), -1);
  EXPECT_EQ(TbError(), 4406);
  EXPECT_TRUE(page_of(other) == before);
}

TEST_F(FormRunTest, FormExtractMessagesFollowTheFlags) {
  ScratchFile file("form_run_msgs");
  make_form(file);
  const int16_t page = draw_run_form({.filled = true});
  // 0x17 contains 0x6, so neither marks nor data are worked on. The pre-processing message has to
  // come after the anchoring one, and ENHANCING does not appear although 0x8 is not set.
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, nullptr, nullptr, 0x17), 0) << TbError();
  const size_t anchoring = shown.find("\nAnchoring image to template... ");
  const size_t after = shown.find("\nClarvex Pre-processing...");
  ASSERT_NE(anchoring, std::string::npos) << shown;
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(anchoring, after);
  EXPECT_EQ(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_NE(shown.find("\nFORMULA: a_x="), std::string::npos);
  EXPECT_EQ(shown.find("\nSensing Marks..."), std::string::npos);
  EXPECT_EQ(shown.find("\nExtracting Data..."), std::string::npos);

  // Emptied so that the checks below see the messages of the second run alone. With no flags set,
  // mark sensing and data extraction both announce themselves, even on a form without zones.
  shown.clear();
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, nullptr, nullptr, 0x0), 0) << TbError();
  EXPECT_NE(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_NE(shown.find("\nSensing Marks..."), std::string::npos);
  EXPECT_NE(shown.find("\nExtracting Data..."), std::string::npos);
}

TEST_F(FormRunTest, FormExtractRefusesBadArguments) {
  ScratchFile file("form_run_args");
  make_form(file);
  const int16_t page = draw_run_form({});
  // One flaw per call: no repository file, a handle without an image, and form 7 in a repository
  // that holds only form 0.
  EXPECT_EQ(FormExtract(page, 0, nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FormExtract(999, 0, file.c(), nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  EXPECT_EQ(FormExtract(page, 7, file.c(), nullptr, nullptr, nullptr, 0x8), -1);
  EXPECT_EQ(TbError(), 4103);
}


// ---- Forms with zones ----------------------------------------------------------

// Form 0 with the three check boxes as one group of mark-sense zones.
void make_marks_form(const ScratchFile& file) {
  make_form(file);
  const std::vector<RunBox> boxes(kCheckBoxes.begin(), kCheckBoxes.end());
  // The shared index 0 on a form without groups makes one new group of all three boxes. The boxes
  // then compete with each other, which the tie test relies on.
  const std::vector<uint8_t> marks = run_zone_list(boxes, {0, 0, 0});
  ASSERT_EQ(FormMarks(-1, file.c(), 0, 0, marks.data(), 0, 0, 0), 0) << TbError();
}

// A mark list as FormExtract expects it: the leading word says how many 14-byte records fit, so
// room for 3 takes 44 bytes. The records start as 0xCD bytes, so that one written to can be told
// from one left alone.
std::vector<uint8_t> mark_results(size_t room) {
  std::vector<uint8_t> m(2 + 14 * room, 0xCD);
  put_le16(m.data(), static_cast<uint16_t>(room));
  return m;
}

// The words of the mark records, by check box (records found by place).
std::array<int16_t, 3> words_by_box(const std::vector<uint8_t>& m) {
  // -9 stands for a box without a record. The tests expect 0 or 1, so a missing record cannot pass
  // for an unmarked box.
  std::array<int16_t, 3> w = {-9, -9, -9};
  const int32_t n = static_cast<int16_t>(get_le16(m.data()));
  for (int32_t k = 0; k < n; ++k) {
    const RunBox b = record_box(m, static_cast<size_t>(k));
    for (size_t i = 0; i < 3; ++i) {
      // The rectangle must match exactly, in template coordinates: the mark records keep these
      // even when the page is moved, unlike the extents of the data zones. The result word follows
      // at byte 8 of the record.
      if (b == kCheckBoxes[i]) w[i] = static_cast<int16_t>(get_le16(m.data() + 2 + 14 * k + 8));
    }
  }
  return w;
}

// The measures of the result lines, "MarkSense of G - Z = m (...)".
std::vector<int32_t> measures(const std::string& text) {
  std::vector<int32_t> out;
  // Takes the number before the verdict, so a line ending in "= 12 (Clear)" gives 12. A minus sign
  // is allowed, and the three verdicts keep other messages out.
  const std::regex line("MarkSense of [^\\n]* = (-?[0-9]+) \\((Marked|Clear|Not Processed)\\)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoi((*it)[1].str()));
  }
  return out;
}

TEST_F(FormRunTest, FormExtractMarksTheFilledBoxAlone) {
  ScratchFile file("form_run_marks");
  make_marks_form(file);
  const int16_t page = draw_run_form({.filled = true, .checked = {false, true, false}});
  std::vector<uint8_t> m = mark_results(3);
  // 0x2 leaves out data extraction but still senses marks. The tests that read the measure lines
  // or the tie message all pass 0x80.
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x80 | 0x8), 0) << TbError();
  EXPECT_EQ(get_le16(m.data()), 3);
  EXPECT_EQ(words_by_box(m), (std::array<int16_t, 3>{0, 1, 0}));
  // Bytes 10 to 13 hold the group index, 0 for all three since the form has a single group.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(get_le32(m.data() + 2 + 14 * k + 10), 0u);
  EXPECT_EQ(measures(shown).size(), 3u) << shown;
  EXPECT_NE(shown.find("(Marked)\n"), std::string::npos);
  EXPECT_NE(shown.find("\nSensing Marks..."), std::string::npos);
  EXPECT_EQ(shown.find("\nExtracting Data..."), std::string::npos);
  // The result image: mark sensing drew nothing without 0x40 and 0x100.
  EXPECT_EQ(black(page, 0, 0, kFormWidth, kFormHeight), 0);
}

TEST_F(FormRunTest, FormExtractMarksNothingOnTheTemplateItself) {
  ScratchFile file("form_run_tie");
  make_marks_form(file);
  const int16_t page = draw_run_form({});
  std::vector<uint8_t> m = mark_results(3);
  // The page equals the template, so the three empty boxes measure the same. A tie within the
  // group must leave all of them unmarked rather than pick one.
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x80 | 0x8), 0) << TbError();
  EXPECT_EQ(words_by_box(m), (std::array<int16_t, 3>{0, 0, 0}));
  EXPECT_NE(shown.find("Two MarkSense Zones with identical values found -- no zone will be marked"), std::string::npos)
      << shown;
}

TEST_F(FormRunTest, FormExtractMarksNothingOnAMovedEmptyCopyAboveItsMeasure) {
  ScratchFile file("form_run_moved");
  make_marks_form(file);
  // Drawn anew for each run, because FormExtract puts its result in place of the page. Fixed seeds
  // and the same skew make both copies alike, so the measures of the first run hold for the
  // second.
  auto moved_copy = [] {
    const int16_t h = draw_run_form({.filled = true, .dx = 5, .dy = -3});
    TbImage image(h);
    image.Skew(0.004);  // about a quarter of a degree
    return h;
  };
  int16_t page = moved_copy();
  std::vector<uint8_t> m = mark_results(3);
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x80 | 0x8), 0) << TbError();
  const std::vector<int32_t> empty = measures(shown);
  ASSERT_EQ(empty.size(), 3u) << shown;
  const int32_t highest = *std::max_element(empty.begin(), empty.end());
  // Every zone's clear threshold above the highest empty measure.
  for (int32_t k = 0; k < 3; ++k) {
    char key[512];
    ASSERT_EQ(mark_sense_zone_key(file.c(), 0, k, 7002, key, sizeof key), 0) << TbError();
    // The value is stored in the form itself, so the next FormExtract picks it up. If the empty
    // boxes measured 3, 7 and 5, every zone would get 8.
    ASSERT_EQ(value_set_long(file.c(), key, highest + 1), 0);
  }
  FreeImage(page);
  page = moved_copy();
  shown.clear();
  m = mark_results(3);
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x80 | 0x8), 0) << TbError();
  EXPECT_EQ(words_by_box(m), (std::array<int16_t, 3>{0, 0, 0}));
  EXPECT_EQ(shown.find("(Marked)"), std::string::npos) << shown;
  // The box filled on such a copy is still found.
  FreeImage(page);
  // Moved like the copies above but not skewed. The raised thresholds are still in the repository,
  // so this also shows that they do not hide a box that is really filled.
  page = draw_run_form({.filled = true, .checked = {true, false, false}, .dx = 5, .dy = -3});
  m = mark_results(3);
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x8), 0) << TbError();
  EXPECT_EQ(words_by_box(m), (std::array<int16_t, 3>{1, 0, 0}));
}

TEST_F(FormRunTest, AShortMarkListFailsBeforeAnyRecordIsWritten) {
  ScratchFile file("form_run_4132");
  make_marks_form(file);
  const int16_t page = draw_run_form({.checked = {true, false, false}});
  const NaivePage before = page_of(page);
  // Room for two records on a form with three mark zones. The whole list is compared afterwards,
  // so neither the count nor a first record may have been written before the failure.
  std::vector<uint8_t> m = mark_results(2);
  const std::vector<uint8_t> given = m;
  EXPECT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x8), -1);
  EXPECT_EQ(TbError(), 4132);
  EXPECT_EQ(m, given);
  EXPECT_TRUE(page_of(page) == before);  // a failed run leaves the page
}

TEST_F(FormRunTest, AFailedRunGivesThePageBackAsItCame) {
  // The form's preprocessing removes ruled lines: a run that anchors only
  // (0x6) leaves the page preprocessed, a run that fails after the
  // preprocessing (a mark list too short) leaves it as it came.
  ScratchFile file("form_run_restore");
  const int16_t model = draw_run_form({});
  ASSERT_EQ(FormMaster(model, file.c(), nullptr, QZ_SOURCE_DIR "/examples/settings/line-removal.ini"), 0) << TbError();
  const std::vector<uint8_t> marks = run_zone_list({kCheckBoxes[0], kCheckBoxes[1], kCheckBoxes[2]}, {0, 0, 0});
  ASSERT_EQ(FormMarks(-1, file.c(), 0, 0, marks.data(), 0, 0, 0), 0) << TbError();
  // The control run: it succeeds and leaves a changed page, which proves that the preprocessing
  // really alters this drawing. Without it, the comparison after the failed run could pass because
  // nothing had been changed at all.
  const int16_t cleaned = draw_run_form({.filled = true});
  const NaivePage as_drawn = page_of(cleaned);
  ASSERT_EQ(FormExtract(cleaned, 0, file.c(), nullptr, nullptr, nullptr, 0x6), 0) << TbError();
  EXPECT_NE(shown.find("\nENHANCING ... "), std::string::npos);
  EXPECT_FALSE(page_of(cleaned) == as_drawn);

  const int16_t page = draw_run_form({.filled = true});
  // Gives the page objects before the run, so that the count of 0 at the end means they were
  // released and not that there were none.
  ASSERT_EQ(FindObjects(page, 0), 0);
  std::vector<uint8_t> m = mark_results(2);
  // Without 0x8 the preprocessing runs before the short mark list is refused, so the page has to
  // be put back. An equal drawing was kept in as_drawn.
  EXPECT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2), -1);
  EXPECT_EQ(TbError(), 4132);
  EXPECT_TRUE(page_of(page) == as_drawn);
  const ImageRecord* r = image_slot(page);
  EXPECT_EQ(r->x_resolution, 150);
  EXPECT_EQ(r->object_state.count, 0);  // the page's objects were released
}

TEST_F(FormRunTest, OutlinesPastThePageEdgeAreDrawnClipped) {
  ScratchFile file("form_run_edge");
  make_form(file);
  // One zone inside, one reaching past the right and bottom edges.
  const std::vector<RunBox> boxes = {kCheckBoxes[0], {kFormWidth - 20, kFormHeight - 30, 50, 60}};
  const std::vector<uint8_t> marks = run_zone_list(boxes, {0, 0});
  ASSERT_EQ(FormMarks(-1, file.c(), 0, 0, marks.data(), 0, 0, 0), 0) << TbError();
  const int16_t page = draw_run_form({.checked = {true, false, false}});
  std::vector<uint8_t> m = mark_results(2);
  // 0x40 and 0x100 turn on the drawing of mark zones. Data extraction is left out by 0x2, so the
  // black pixels looked for below come from that drawing and not from the page.
  ASSERT_EQ(FormExtract(page, 0, file.c(), nullptr, m.data(), nullptr, 0x2 | 0x8 | 0x100 | 0x40), 0) << TbError();
  const NaivePage result = page_of(page);
  // The inside box: its outline and, marked, its diagonals.
  const RunBox& b = kCheckBoxes[0];
  EXPECT_EQ(words_by_box(m)[0], 1);
  for (int32_t x = b[0]; x < b[0] + b[2]; ++x) {
    EXPECT_TRUE(result.get(static_cast<uint32_t>(x), static_cast<uint32_t>(b[1])));
    EXPECT_TRUE(result.get(static_cast<uint32_t>(x), static_cast<uint32_t>(b[1] + b[3] - 1)));
  }
  // The point 15,15 within the box lies on the diagonal from its top left corner, away from the
  // outline.
  EXPECT_TRUE(result.get(static_cast<uint32_t>(b[0] + 15), static_cast<uint32_t>(b[1] + 15)));
  // The edge zone: its top and left sides up to the page's edges.
  for (int32_t x = kFormWidth - 20; x < kFormWidth; ++x) EXPECT_TRUE(result.get(static_cast<uint32_t>(x), kFormHeight - 30));
  for (int32_t y = kFormHeight - 30; y < kFormHeight; ++y) EXPECT_TRUE(result.get(kFormWidth - 20, static_cast<uint32_t>(y)));
}

TEST_F(FormRunTest, IdentifiedFilledCopiesGiveTheFillingPerZone) {
  ScratchFile file("form_run_area");
  make_form(file);
  const int16_t id[2] = {0, 0};
  ASSERT_EQ(SetFormId(-1, file.c(), 0, id), 0) << TbError();
  const std::vector<RunBox> four(kFieldZones.begin(), kFieldZones.end());
  const std::vector<uint8_t> zones = run_zone_list(four);
  ASSERT_EQ(FormArea(-1, file.c(), 0, nullptr, zones.data(), 0), 0) << TbError();
  // No shift, then right and up, then left and down, so both signs occur on each axis. The
  // horizontal part names the pass in a failure message.
  for (const std::array<int32_t, 2> shift : {std::array<int32_t, 2>{0, 0}, {12, -8}, {-7, 10}}) {
    SCOPED_TRACE(shift[0]);
    const int16_t page = draw_run_form({.filled = true, .dx = shift[0], .dy = shift[1]});
    const int16_t alone = draw_run_form({.printed = false, .filled = true, .dx = shift[0], .dy = shift[1]});
    // The index FormId returns is handed on to FormExtract, so identification and extraction are
    // tested as one path.
    const int16_t form = FormId(page, file.c(), 0);
    ASSERT_EQ(form, 0) << TbError();
    std::vector<uint8_t> extents(2 + 14 * 4, 0);
    put_le16(extents.data(), 4);
    std::array<uint8_t, 20> t{};
    ASSERT_EQ(FormExtract(page, form, file.c(), extents.data(), nullptr, t.data(), 0x8), 0) << TbError();
    EXPECT_NEAR(static_cast<int16_t>(get_le16(t.data() + 8)), shift[0], 2);
    std::vector<RunBox> on_page;
    for (const RunBox& z : kFieldZones) on_page.push_back(moved(z, shift[0], shift[1]));
    const NaivePage result = page_of(page);
    const NaivePage filling = page_of(alone);
    expect_filling_only(result, filling, on_page);
    // Each extent lies in a zone on the page and holds that zone's filling.
    ASSERT_EQ(get_le16(extents.data()), 4);
    for (size_t k = 0; k < 4; ++k) {
      const RunBox e = record_box(extents, k);
      // Looks the zone up by place, so the order of the records does not matter. The 3 pixels of
      // slack cannot make an extent fit two zones: the closest ones are 100 pixels apart.
      const auto z = std::find_if(on_page.begin(), on_page.end(), [&](const RunBox& r) {
        return e[0] >= r[0] - 3 && e[1] >= r[1] - 3 && e[0] + e[2] <= r[0] + r[2] + 3 && e[1] + e[3] <= r[1] + r[3] + 3;
      });
      ASSERT_NE(z, on_page.end()) << e[0] << "," << e[1];
      // An extent may be smaller than its zone, but equal black counts mean that it cuts off none
      // of the filling.
      EXPECT_EQ(run_black_in(filling, e), run_black_in(filling, *z));
    }
    FreeImage(page);
    FreeImage(alone);
  }
}

}  // namespace
}  // namespace qz::test
