// The form run's faster ways against the ones they replace (the test
// hooks): the extraction's spans gathered per row and merged once (in rows
// held by the painter's caller, or read and written back only where
// drawn), and page objects whose masks are kept as they are found, against
// spans laid into the rows one at a time with every mask found again; the x
// features' smearing in one walk against ImageGrow and ImageErode; one
// object search per processed copy filtered by size against a search per
// size; mark sensing's template grown and aligned on the lines its zones
// read, and only as tall as they reach, against all of it; mark sensing's
// zones read in the run's sessions against a session per zone; the banded
// and shortened alignments made on their scratch images against AlignImage
// on a copy; the anchoring template kept against one decoded every run;
// page objects found without masks, the kept ones drawn from the page's
// runs inside their boxes (objects whose boxes hold other objects' pixels
// among them), against every mask recorded; the x smear made from the page
// into an image of its own against one made on a copy.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "forms/zones/form_run_pages.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "lib/base/bytes.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/form_cache.h"
#include "lib/forms/identify/features.h"
#include "lib/forms/store/store_snapshots.h"
#include "lib/forms/zones/extract.h"
#include "lib/forms/zones/form_runs.h"
#include "lib/forms/zones/mark_sense.h"
#include "lib/forms/zones/zone_cache.h"
#include "lib/forms/zones/row_painter.h"
#include "lib/image/model/image_line.h"
#include "lib/objects/tb_image.h"
#include "lib/objects/zone_transform.h"
#include "lib/clean/align_info.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// A row of width columns whose colour changes at random; with gaps, some
// positions repeat (empty runs of either colour), as no row the library
// writes has them.
PositionList random_row(std::mt19937_64& rng, int32_t width, bool gaps) {
  PositionList row;
  for (int32_t x = 0; x < width; ++x) {
    if (rng() % 5 == 0) row.push_back(x);
    if (gaps && rng() % 17 == 0) {
      row.push_back(x);
      row.push_back(x);
    }
  }
  if (row.length() % 2 == 0 && !row.empty() && rng() % 2) row.push_back(row.back());
  row.push_back(width);
  return row;
}

std::vector<int32_t> values(const PositionList& p) { return std::vector<int32_t>(p.begin(), p.end()); }

TEST(RowPainter, GivesTheRowsOfOneSpanAtATime) {
  struct Case {
    int32_t width;
    bool gaps;
  };
  const Case cases[] = {{1, false}, {2, false}, {3, true}, {63, false}, {64, true},
                        {65, false}, {200, false}, {200, true}, {1000, false}};
  std::mt19937_64 rng(41);
  for (const Case& c : cases) {
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(std::to_string(c.width) + (c.gaps ? " gaps, round " : ", round ") + std::to_string(round));
      constexpr int32_t kRows = 4;
      std::vector<PositionList> one(kRows), gathered(kRows);
      for (int32_t y = 0; y < kRows; ++y) one[static_cast<size_t>(y)] = random_row(rng, c.width, c.gaps);
      // An empty row (no width) refuses every span.
      if (round % 7 == 3) one[2].clear();
      gathered = one;
      RowPainter painter(gathered.data(), kRows);
      // The same rows held elsewhere: read and written back at the flush.
      std::vector<PositionList> held = one;
      RowPainter lazy(kRows, [&](int32_t y) {
        const PositionList& row = held[static_cast<size_t>(y)];
        return row.empty() ? -1 : row.back();
      });
      int32_t one_code = 0, gathered_code = 0, lazy_code = 0;
      const int spans = 1 + static_cast<int>(rng() % 40);
      for (int k = 0; k < spans && one_code == 0; ++k) {
        const auto y = static_cast<int32_t>(rng() % kRows);
        // Now and then a span reaching past either end, or wholly outside.
        const int32_t x1 = static_cast<int32_t>(rng() % static_cast<uint64_t>(c.width + 8)) - 4;
        const int32_t x2 = x1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(c.width / 3 + 2)) - (rng() % 9 == 0 ? 6 : 0);
        try {
          insert_black_span(one[static_cast<size_t>(y)], x1, x2);
        } catch (const TbException& e) {
          one_code = e.code();
        }
        try {
          painter.add(y, x1, x2);
        } catch (const TbException& e) {
          gathered_code = e.code();
        }
        try {
          lazy.add(y, x1, x2);
        } catch (const TbException& e) {
          lazy_code = e.code();
        }
        ASSERT_EQ(gathered_code, one_code);
        ASSERT_EQ(lazy_code, one_code);
      }
      painter.flush();
      lazy.flush([&](int32_t y, PositionList& row) { row = held[static_cast<size_t>(y)]; },
                 [&](int32_t y, const PositionList& row) { held[static_cast<size_t>(y)] = row; });
      for (int32_t y = 0; y < kRows; ++y) {
        ASSERT_EQ(values(gathered[static_cast<size_t>(y)]), values(one[static_cast<size_t>(y)])) << "row " << y;
        ASSERT_EQ(values(held[static_cast<size_t>(y)]), values(one[static_cast<size_t>(y)])) << "row " << y;
      }
    }
  }
}

// FormId and FormExtract on filled copies of the run form, once the new
// ways and once the old, from the same page: the same answers and bytes.
class ExtractPathsTest : public LibraryTest {
 protected:
  void TearDown() override {
    extract_paint_span_by_span_for_tests(false);
    features_smear_by_exports_for_tests(false);
    features_search_each_size_for_tests(false);
    marks_align_whole_template_for_tests(false);
    marks_band_whole_height_for_tests(false);
    extract_align_whole_template_for_tests(false);
    marks_session_per_zone_for_tests(false);
    forms_align_scratch_copies_for_tests(false);
    form_template_loaded_each_time_for_tests(false);
    extract_rows_exported_for_tests(false);
    form_template_copied_for_tests(false);
    extract_records_page_masks_for_tests(false);
    features_smear_on_copy_for_tests(false);
    set_store_snapshot_settle_ms(kStoreSnapshotSettleMs);
    FreeAllImages();
    LibraryTest::TearDown();
  }
};

struct RunAnswer {
  int16_t form = -1;
  int16_t result = -1;
  std::vector<uint8_t> extents = std::vector<uint8_t>(2 + 14 * 4, 0);
  std::vector<uint8_t> marks = std::vector<uint8_t>(2 + 14 * 3, 0);
  std::array<uint8_t, 20> transform{};
  NaivePage page;
};

// given: the transform to extract with (kRunGivenTransform), the page not
// identified first.
RunAnswer run_once(int16_t source, const char* repository, uint32_t flags, bool old_ways,
                   const AlignTransform* given = nullptr) {
  extract_paint_span_by_span_for_tests(old_ways);
  features_smear_by_exports_for_tests(old_ways);
  features_search_each_size_for_tests(old_ways);
  marks_align_whole_template_for_tests(old_ways);
  marks_band_whole_height_for_tests(old_ways);
  extract_align_whole_template_for_tests(old_ways);
  marks_session_per_zone_for_tests(old_ways);
  forms_align_scratch_copies_for_tests(old_ways);
  form_template_loaded_each_time_for_tests(old_ways);
  extract_rows_exported_for_tests(old_ways);
  form_template_copied_for_tests(old_ways);
  extract_records_page_masks_for_tests(old_ways);
  features_smear_on_copy_for_tests(old_ways);
  RunAnswer a;
  const int16_t page = ImageDuplicate(source);
  put_le16(a.extents.data(), 4);
  put_le16(a.marks.data(), 3);
  if (given) write_align_transform(*given, a.transform.data());
  a.form = given ? 0 : FormId(page, repository, 0);
  if (a.form >= 0) {
    a.result = FormExtract(page, a.form, repository, a.extents.data(), a.marks.data(), a.transform.data(), flags);
  }
  a.page = page_of(page);
  FreeImage(page);
  extract_paint_span_by_span_for_tests(false);
  features_smear_by_exports_for_tests(false);
  features_search_each_size_for_tests(false);
  marks_align_whole_template_for_tests(false);
  marks_band_whole_height_for_tests(false);
  extract_align_whole_template_for_tests(false);
  marks_session_per_zone_for_tests(false);
  forms_align_scratch_copies_for_tests(false);
  form_template_loaded_each_time_for_tests(false);
  extract_rows_exported_for_tests(false);
  form_template_copied_for_tests(false);
  extract_records_page_masks_for_tests(false);
  features_smear_on_copy_for_tests(false);
  return a;
}

TEST_F(ExtractPathsTest, RandomFilledFormsGiveTheAnswersAndBytesOfTheOldWays) {
  ScratchDir dir("extract_paths");
  ASSERT_FALSE(dir.str().empty());
  const std::string repository = dir.str() + "/forms.tbl";
  const int16_t model = draw_run_form({});
  ASSERT_EQ(FormMaster(model, repository.c_str(), nullptr, nullptr), 0) << TbError();
  FreeImage(model);
  const int16_t id[2] = {0, 0};
  ASSERT_EQ(SetFormId(-1, repository.c_str(), 0, id), 0) << TbError();
  const std::vector<uint8_t> zones = run_zone_list({kFieldZones.begin(), kFieldZones.end()});
  ASSERT_EQ(FormArea(-1, repository.c_str(), 0, nullptr, zones.data(), 0), 0) << TbError();
  const std::vector<uint8_t> marks = run_zone_list({kCheckBoxes.begin(), kCheckBoxes.end()}, {0, 0, 0});
  ASSERT_EQ(FormMarks(-1, repository.c_str(), 0, 0, marks.data(), 0, 0, 0), 0) << TbError();
  // The repository is served from its snapshot at once, so that the runs
  // after the first take the anchoring template kept by the first.
  set_store_snapshot_settle_ms(0);

  // Flags: plain, drawn zones and extents, without preprocessing.
  const uint32_t flag_sets[] = {0, kRunFilledZones | kRunSmartExtents | kRunSmartZones,
                                kRunNoPreprocessing | kRunSmartZones};
  std::mt19937_64 rng(4141);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("page " + std::to_string(k));
    RunForm f{.filled = true};
    f.dx = static_cast<int32_t>(rng() % 25) - 12;
    f.dy = static_cast<int32_t>(rng() % 25) - 12;
    for (bool& c : f.checked) c = rng() % 2 == 0;
    const int16_t page = draw_run_form(f);
    // Strokes across the field boxes' outlines (objects rebuilt against the
    // template) and specks inside the zones.
    for (int s = 0; s < 12; ++s) {
      const RunBox& b = kFieldBoxes[rng() % kFieldBoxes.size()];
      const int32_t x = b[0] + f.dx + static_cast<int32_t>(rng() % static_cast<uint64_t>(b[2]));
      const int32_t r[4] = {x, b[1] + f.dy - 6, 3, 14};
      BlackOut(page, r);
    }
    for (int s = 0; s < 30; ++s) {
      const RunBox& z = kFieldZones[rng() % kFieldZones.size()];
      const int32_t r[4] = {z[0] + f.dx + static_cast<int32_t>(rng() % static_cast<uint64_t>(z[2])),
                            z[1] + f.dy + static_cast<int32_t>(rng() % static_cast<uint64_t>(z[3])),
                            1 + static_cast<int32_t>(rng() % 4), 1 + static_cast<int32_t>(rng() % 4)};
      BlackOut(page, r);
    }
    // Objects whose boxes hold other objects' pixels, between the first
    // two lines of filling: a ring round a dot, and two combs whose teeth
    // interleave (each drawn from the page's runs inside its box without
    // the other's).
    for (int s = 0; s < 3; ++s) {
      const RunBox& z = kFieldZones[rng() % kFieldZones.size()];
      const int32_t x = z[0] + f.dx + 20 + static_cast<int32_t>(rng() % static_cast<uint64_t>(z[2] - 120));
      const int32_t y = z[1] + f.dy + 33;
      const int32_t ring[][4] = {{x, y, 20, 2}, {x, y + 18, 20, 2}, {x, y, 2, 20}, {x + 18, y, 2, 20}, {x + 8, y + 8, 4, 4}};
      for (const auto& r : ring) BlackOut(page, r);
      const int32_t cx = x + 26;
      const int32_t bars[][4] = {{cx, y, 40, 2}, {cx, y + 17, 40, 2}};
      for (const auto& r : bars) BlackOut(page, r);
      for (int32_t t = 0; t < 5; ++t) {
        const int32_t down[4] = {cx + 8 * t, y + 2, 2, 12};
        const int32_t up[4] = {cx + 8 * t + 4, y + 5, 2, 12};
        BlackOut(page, down);
        BlackOut(page, up);
      }
    }
    const uint32_t flags = flag_sets[static_cast<size_t>(k) % std::size(flag_sets)];
    const RunAnswer now = run_once(page, repository.c_str(), flags, false);
    const RunAnswer old = run_once(page, repository.c_str(), flags, true);
    FreeImage(page);
    ASSERT_EQ(now.form, 0) << TbError();
    ASSERT_EQ(now.result, 0) << TbError();
    EXPECT_EQ(old.form, now.form);
    EXPECT_EQ(old.result, now.result);
    EXPECT_EQ(old.extents, now.extents);
    EXPECT_EQ(old.marks, now.marks);
    EXPECT_EQ(old.transform, now.transform);
    EXPECT_TRUE(old.page == now.page);
    // Something was extracted: the filling is there.
    int64_t black = 0;
    for (uint32_t y = 0; y < now.page.height(); ++y) {
      for (uint32_t x = 0; x < now.page.width(); ++x) black += now.page.get(x, y);
    }
    EXPECT_GT(black, 1000);
  }
  // A corpus page taken for a filled form, moved a little.
  const std::vector<std::string>& corpus = present_corpus_pages();
  for (const std::string& name : corpus) {
    if (name.find("clean-text") == std::string::npos) continue;
    SCOPED_TRACE(name);
    const int16_t whole = TbLoadImage(page_file(name).c_str(), nullptr);
    ASSERT_GE(whole, 0) << TbError();
    // The part the form's zones reach, to keep the runs short.
    const int16_t page = SubImage(whole, 0, 0, 1300, 1100, 0);
    FreeImage(whole);
    ASSERT_GE(page, 0) << TbError();
    AlignTransform t;
    t.b_x = 1.0f;
    t.b_y = 1.0f;
    t.c_x = static_cast<int16_t>(rng() % 21) - 10;
    t.c_y = static_cast<int16_t>(rng() % 21) - 10;
    const RunAnswer now = run_once(page, repository.c_str(), kRunGivenTransform, false, &t);
    const RunAnswer old = run_once(page, repository.c_str(), kRunGivenTransform, true, &t);
    FreeImage(page);
    ASSERT_EQ(now.result, 0) << TbError();
    EXPECT_EQ(old.result, now.result);
    EXPECT_EQ(old.extents, now.extents);
    EXPECT_EQ(old.marks, now.marks);
    EXPECT_TRUE(old.page == now.page);
  }
}

// The whole template grown and aligned as mark sensing did before bands.
NaivePage whole_aligned(int16_t form, int32_t growth, const AlignTransform& inverse) {
  const int16_t copy = ImageDuplicate(form);
  EXPECT_GE(copy, 0);
  if (growth != 0) {
    EXPECT_EQ(ImageGrow(copy, static_cast<int16_t>(growth), 0), 0);
  }
  uint8_t bytes[20];
  write_align_transform(inverse, bytes);
  const int16_t aligned = AlignImage(copy, -1, nullptr, bytes, nullptr, 1);
  FreeImage(copy);
  EXPECT_GE(aligned, 0) << TbError();
  NaivePage page = page_of(aligned);
  FreeImage(aligned);
  return page;
}

// Random boxes and strokes on a page of width x height.
int16_t random_form(std::mt19937_64& rng, int32_t width, int32_t height) {
  const int16_t h = BlankImage(static_cast<int16_t>(width), static_cast<int16_t>(height), 300, 300);
  for (int k = 0; k < 300; ++k) {
    const int32_t r[4] = {static_cast<int32_t>(rng() % static_cast<uint64_t>(width)),
                          static_cast<int32_t>(rng() % static_cast<uint64_t>(height)),
                          1 + static_cast<int32_t>(rng() % 60), 1 + static_cast<int32_t>(rng() % 9)};
    BlackOut(h, r);
  }
  return h;
}

// The banded template on its bands against the whole one: random forms
// and the corpus pages, moved and scaled a little, sheared (aligned whole)
// or not moved (placed by their black, aligned whole too), with growths
// even, odd and none.
TEST_F(ExtractPathsTest, BandedTemplatesMatchTheWholeAlignedTemplateOnTheirBands) {
  std::mt19937_64 rng(5150);
  std::vector<int16_t> forms;
  for (int k = 0; k < 3; ++k) forms.push_back(random_form(rng, 700 + static_cast<int32_t>(rng() % 300), 900));
  const std::vector<std::string>& corpus = present_corpus_pages();
  for (size_t k = 0; k < corpus.size(); k += 3) {
    const int16_t h = TbLoadImage(page_file(corpus[k]).c_str(), nullptr);
    ASSERT_GE(h, 0) << corpus[k] << " " << TbError();
    forms.push_back(h);
  }
  const int32_t growths[] = {0, 2, 3};
  int shorter = 0;
  for (size_t f = 0; f < forms.size(); ++f) {
    const int16_t form = forms[f];
    TbImage image(form);
    const int32_t height = image.height();
    const int32_t growth = growths[f % std::size(growths)];
    AlignTransform forward;
    forward.b_x = 1.0f + static_cast<float>(static_cast<int>(rng() % 41) - 20) / 1000.0f;
    forward.b_y = 1.0f + static_cast<float>(static_cast<int>(rng() % 41) - 20) / 1000.0f;
    if (f % 3 == 1) {
      forward.a_x = static_cast<float>(static_cast<int>(rng() % 21) - 10) / 1000.0f;
      forward.a_y = static_cast<float>(static_cast<int>(rng() % 21) - 10) / 1000.0f;
    }
    forward.c_x = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    forward.c_y = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    if (f % 3 == 2) forward.c_x = forward.c_y = 0;  // placed by its black, not moved
    AlignTransform inverse;
    ASSERT_EQ(zone_transform_invert(forward, inverse), 0);
    // Up to three bands over about a third of the page, one at an edge;
    // on every other form all in its upper half (the lower lines left out).
    std::vector<RowBand> bands;
    const int32_t n = 1 + static_cast<int32_t>(rng() % 3);
    const int32_t reach = f % 2 == 1 ? height / 2 : height;
    for (int32_t b = 0; b < n; ++b) {
      const int32_t tall = 10 + static_cast<int32_t>(rng() % static_cast<uint64_t>(height / 10));
      const int32_t top = b == 0 ? -5 : static_cast<int32_t>(rng() % static_cast<uint64_t>(reach - tall));
      bands.push_back({top, top + tall});
    }
    SCOPED_TRACE("form " + std::to_string(f) + " growth " + std::to_string(growth));
    const NaivePage whole = whole_aligned(form, growth, inverse);
    int32_t page_bottom = 0;
    for (const RowBand& b : bands) page_bottom = std::max(page_bottom, b.bottom);
    // The banded template as tall as the form, and as tall as its bands
    // reach.
    for (const bool full_height : {true, false}) {
      SCOPED_TRACE(full_height ? "as tall as the form" : "as tall as the bands reach");
      marks_band_whole_height_for_tests(full_height);
      TbImage* banded = zone_banded_aligned_template(image, growth, inverse, bands);
      marks_band_whole_height_for_tests(false);
      const int16_t banded_handle = banded->LockHandle();
      const NaivePage now = page_of(banded_handle);
      banded->UnlockHandle();
      banded->Release();
      ASSERT_EQ(now.width(), whole.width());
      if (full_height) {
        ASSERT_EQ(now.height(), whole.height());
      } else {
        // Shorter, or as tall; it holds every line of the bands the whole
        // one has.
        ASSERT_LE(now.height(), whole.height());
        ASSERT_GT(static_cast<int64_t>(now.height()), std::min<int64_t>(page_bottom, whole.height() - 1));
        shorter += now.height() < whole.height() ? 1 : 0;
      }
      for (const RowBand& b : bands) {
        for (int32_t y = std::max(b.top, 0); y <= b.bottom && y < static_cast<int32_t>(whole.height()); ++y) {
          for (uint32_t x = 0; x < whole.width(); ++x) {
            ASSERT_EQ(now.get(x, static_cast<uint32_t>(y)), whole.get(x, static_cast<uint32_t>(y))) << x << "," << y;
          }
        }
      }
    }
  }
  for (const int16_t h : forms) FreeImage(h);
  // Some of the images were made shorter.
  EXPECT_GT(shorter, 0);
}

// The template aligned down to a page line against the whole alignment:
// random forms and the corpus pages, moved and scaled a little, sheared
// (aligned whole) or not moved, down to lines high and low on the page.
TEST_F(ExtractPathsTest, TemplatesAlignedDownToALineMatchTheWholeAlignmentAboveIt) {
  std::mt19937_64 rng(5252);
  std::vector<int16_t> forms;
  for (int k = 0; k < 3; ++k) forms.push_back(random_form(rng, 600 + static_cast<int32_t>(rng() % 300), 900));
  const std::vector<std::string>& corpus = present_corpus_pages();
  for (size_t k = 1; k < corpus.size(); k += 3) {
    const int16_t h = TbLoadImage(page_file(corpus[k]).c_str(), nullptr);
    ASSERT_GE(h, 0) << corpus[k] << " " << TbError();
    forms.push_back(h);
  }
  int shorter = 0;
  for (size_t f = 0; f < forms.size(); ++f) {
    TbImage image(forms[f]);
    const int32_t height = image.height();
    AlignTransform forward;
    forward.b_x = 1.0f + static_cast<float>(static_cast<int>(rng() % 41) - 20) / 1000.0f;
    forward.b_y = 1.0f + static_cast<float>(static_cast<int>(rng() % 41) - 20) / 1000.0f;
    if (f % 3 == 1) forward.a_y = static_cast<float>(static_cast<int>(rng() % 21) - 10) / 1000.0f;
    forward.c_x = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    forward.c_y = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    if (f % 3 == 2) forward.c_x = forward.c_y = 0;
    AlignTransform inverse;
    ASSERT_EQ(zone_transform_invert(forward, inverse), 0);
    const NaivePage whole = whole_aligned(forms[f], 0, inverse);
    // High and low lines; on the small random forms also none, the first
    // and one past the last (the whole image each).
    std::vector<int32_t> lines{height / 5, height / 2};
    if (f < 3) lines.insert(lines.end(), {-1, 0, height - 3, height + 40});
    for (const int32_t bottom : lines) {
      SCOPED_TRACE("form " + std::to_string(f) + " down to " + std::to_string(bottom));
      TbImage* result = zone_aligned_down_to(image, inverse, bottom);
      const int16_t handle = result->LockHandle();
      const NaivePage now = page_of(handle);
      result->UnlockHandle();
      result->Release();
      ASSERT_EQ(now.width(), whole.width());
      ASSERT_LE(now.height(), whole.height());
      if (bottom < 0) {
        ASSERT_EQ(now.height(), whole.height());
      }
      shorter += now.height() < whole.height() ? 1 : 0;
      const int64_t last = bottom < 0 ? int64_t{whole.height()} - 1 : std::min<int64_t>(bottom, whole.height() - 1);
      ASSERT_GT(static_cast<int64_t>(now.height()), last);
      for (uint32_t y = 0; static_cast<int64_t>(y) <= last; ++y) {
        for (uint32_t x = 0; x < whole.width(); ++x) ASSERT_EQ(now.get(x, y), whole.get(x, y)) << x << "," << y;
      }
    }
  }
  for (const int16_t h : forms) FreeImage(h);
  EXPECT_GT(shorter, 0);
}

}  // namespace
}  // namespace qz::test
