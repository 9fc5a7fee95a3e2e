// Deskew: smearing, the skew for the horizontal shear, band agreement, the
// straight part of a trace, the step's texts, and the see-only mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/clean/deskew.h"
#include "lib/image/model/shear.h"
#include "lib/clean/skew_profile.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

using DeskewTest = NaivePageTest;

// The naive smear: white gaps after black shorter than F turn black, then
// black runs shorter than F turn white.
std::vector<uint8_t> naive_smear(std::vector<uint8_t> px, uint32_t f, bool open) {
  const size_t w = px.size();
  for (size_t x = 0; x < w;) {
    size_t e = x;
    while (e < w && px[e] == px[x]) ++e;
    if (px[x] == 0 && x > 0 && e - x < f) std::fill(px.begin() + x, px.begin() + e, 1);
    x = e;
  }
  if (!open) return px;
  std::vector<uint8_t> out = px;
  for (size_t x = 0; x < w;) {
    size_t e = x;
    while (e < w && px[e] == px[x]) ++e;
    if (px[x] == 1 && e - x < f) std::fill(out.begin() + x, out.begin() + e, 0);
    x = e;
  }
  return out;
}

TEST_F(DeskewTest, SmearOfALongWhiteLineFitsItsBlock) {
  LineRecord line = tracked_row(runs_of_pixels(std::vector<uint8_t>(5100, 0)), 0);
  LineRecord smeared = smear_line(line, 1000);
  std::vector<int> want(20, 255);
  want.insert(want.end(), {0, 0, 0});
  EXPECT_EQ(row_ints(smeared.runs), want);
  mem_verify_all();
  mem_free(smeared.runs);
  free_row(line);
}

TEST_F(DeskewTest, SmearMatchesTheNaiveModelOnWideBusyLines) {
  struct Case {
    uint32_t width, factor;
    PageStyle style;
  };
  for (const Case& c : {Case{32767, 2, PageStyle::Noise}, Case{32767, 3, PageStyle::Noise},
                        Case{5000, 40, PageStyle::Text}, Case{700, 255, PageStyle::LongRuns},
                        Case{1, 2, PageStyle::Mixed}, Case{90, 1000, PageStyle::Mixed}}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.width << " F " << c.factor << " seed " << seed);
      const std::vector<uint8_t> px = random_row(c.width, seed, c.style);
      LineRecord line = tracked_row(runs_of_pixels(px), 0);
      LineRecord smeared = smear_line(line, c.factor);
      std::vector<uint8_t> got;
      std::string why;
      ASSERT_TRUE(pixels_of_runs(smeared.runs, c.width, got, &why)) << why;
      EXPECT_EQ(got, naive_smear(px, c.factor, true));
      mem_free(smeared.runs);
      // The closed copy of a whole page.
      NaivePage page(c.width, 0);
      page.add_row(px);
      BitmapHeader* src = page.to_bitmap(0);
      BitmapHeader dest;
      EXPECT_EQ(smear_image(src, c.factor, &dest), 0);
      ASSERT_TRUE(pixels_of_runs(dest.lines[0].runs, c.width, got, &why)) << why;
      EXPECT_EQ(got, naive_smear(px, c.factor, false));
      mem_verify_all();
      free_bitmap_lines(&dest);
      free_naive_bitmap(src);
      free_row(line);
    }
  }
}

// The closed copy of a page that runs out of memory part way (at its
// table, at its first row, at a later one) gives back every block it took
// and leaves dest as it was.
TEST_F(DeskewTest, SmearOfAPageThatRunsOutOfMemoryLeavesNothingBehind) {
  const NaivePage page = random_page(400, 30, 11);
  BitmapHeader* src = page.to_bitmap(0);
  for (long allowed : {0L, 1L, 12L}) {
    SCOPED_TRACE(allowed);
    const long blocks = static_cast<long>(mem_count_blocks());
    BitmapHeader dest{};
    bool failed = false;
    mem_fail_after(allowed);
    try {
      smear_image(src, 20, &dest);
    } catch (const LongJump&) {
      failed = true;
    }
    mem_fail_after(-1);
    clear_abort_state();
    EXPECT_TRUE(failed);
    EXPECT_EQ(dest.lines, nullptr);
    EXPECT_EQ(static_cast<long>(mem_count_blocks()), blocks);
    if (!failed) free_bitmap_lines(&dest);
  }
  free_naive_bitmap(src);
  mem_verify_all();
}

// The smeared lines of a page, as the measure reads them, against the
// two passes one after the other (the closing pass, then black runs
// shorter than F turned white): random pages of every style and every
// corpus page, at the factors of 75 to 600 dpi.
TEST_F(DeskewTest, SmearedLinesAreTheClosingPassThenTheOpening) {
  const auto two_passes = [](const uint8_t* bytes, uint32_t factor) {
    std::vector<qz::Run> out;
    for (qz::Run r : closed_runs(bytes, factor)) {
      if (r.black() && r.length < std::max<uint32_t>(factor, 2)) r.colour = kWhite;
      if (!out.empty() && out.back().colour == r.colour) {
        out.back().length += r.length;
      } else {
        out.push_back(r);
      }
    }
    return out;
  };
  const auto agree = [&](const BitmapHeader& page, uint32_t factor, const std::string& what) {
    SmearedLines lines(&page, factor);
    size_t differ = 0;
    for (uint32_t y = 0; y < page.height; ++y) {
      if (lines.line(y) != two_passes(page.lines[y].runs, factor) && ++differ <= 3)
        ADD_FAILURE() << what << " F " << factor << ": line " << y << " differs";
    }
  };
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    const uint32_t width = 1 + static_cast<uint32_t>(seed * 97 % 900);
    const NaivePage page = random_page(width, 40, seed, static_cast<PageStyle>(seed % 4));
    BitmapHeader* b = page.to_bitmap(0);
    agree(*b, std::array<uint32_t, 4>{0, 2, 17, 140}[seed % 4], "random " + std::to_string(seed));
    free_naive_bitmap(b);
  }
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    const BitmapHeader& page = *image_slot(handle)->bitmap;
    for (uint32_t factor : {17u, 70u, 140u}) agree(page, factor, id);
    FreeImage(handle);
  }
}

// The placed shear steps with a cursor per row give the steps found by
// walking every row from its start on every corpus page, at skews of both
// signs (the random pages are in deskew_shear_test.cpp).
TEST_F(DeskewTest, PlacedStepsOfCorpusPagesMatchWalksFromTheRowStart) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  size_t moved_strips = 0;
  for (const std::string& id : pages) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    const BitmapHeader* page = image_slot(handle)->bitmap;
    for (int32_t skew : {24, -24}) {
      deskew_steps_walk_from_row_start_for_tests(true);
      const PlacedSteps old = placed_shear_steps(page, skew);
      deskew_steps_walk_from_row_start_for_tests(false);
      const PlacedSteps now = placed_shear_steps(page, skew);
      EXPECT_EQ(now.strip_of_row, old.strip_of_row) << id << " skew " << skew;
      EXPECT_EQ(now.steps, old.steps) << id << " skew " << skew;
      moved_strips += now.steps.size() - 1;
    }
    FreeImage(handle);
  }
  EXPECT_GT(moved_strips, 0u);
}

TEST(DeskewSkew, HorizontalSkewForResolutions) {
  struct Case {
    uint32_t x, y;
    int32_t skew, want;
  };
  for (const Case& c : {Case{200, 100, 100, 25}, Case{204, 98, 6, 1}, Case{204, 98, -6, -1},
                        Case{204, 98, -300, -69}, Case{300, 300, 7, 7}, Case{0, 100, 50, 50},
                        Case{100, 0, -50, -50}}) {
    EXPECT_EQ(horizontal_skew(c.skew, c.x, c.y), c.want) << c.x << "x" << c.y << " " << c.skew;
  }
}

TEST(DeskewSkew, BandAgreement) {
  using R = std::vector<std::optional<int32_t>>;
  EXPECT_EQ(band_agreement(R{398}, 0, 400), 399);
  EXPECT_EQ(band_agreement(R{0}, 398, 400), 399);
  EXPECT_EQ(band_agreement(R{-398}, 0, 400), std::nullopt);
  EXPECT_EQ(band_agreement(R{0}, 0, 400), 0);
  EXPECT_EQ(band_agreement(R{std::nullopt, 100}, 105, 400), 102);
  EXPECT_EQ(band_agreement(R{100}, 111, 400), std::nullopt);
  EXPECT_EQ(band_agreement(R{100}, 106, 400), 103);  // 6 < 100 / 10
  EXPECT_EQ(band_agreement(R{-300}, -271, 400), -285);  // within a tenth
  EXPECT_EQ(band_agreement(R{50, -250}, -252, 400), -251);
}

TEST(DeskewSkew, StraightPartOfATrace) {
  using P = std::vector<int64_t>;
  EXPECT_EQ(straight_part_slope(P{100, 60}, 400), 40);  // k < 3: no length test
  EXPECT_EQ(straight_part_slope(P{100, 60, 20}, 400), 40);
  P steady;
  for (int i = 0; i <= 20; ++i) steady.push_back(1000 - 30 * i);
  EXPECT_EQ(straight_part_slope(steady, 400), 30);
  EXPECT_EQ(straight_part_slope(steady, 700), std::nullopt);  // 600 pixels: too short
  P rising;
  for (int i = 0; i <= 20; ++i) rising.push_back(100 + 40 * i);
  EXPECT_EQ(straight_part_slope(rising, 400), -40);
}

// A page of text-like bars rising to the right by one line in 'skew' pixels.
NaivePage skewed_bars(uint32_t width, uint32_t height, int skew) {
  NaivePage p(width, height);
  for (uint32_t top = 60; top + 60 < height; top += 40) {
    for (uint32_t x0 = 40; x0 + 400 < width; x0 += 460) {
      for (uint32_t x = x0; x < x0 + 400; ++x) {
        const int64_t lift = static_cast<int64_t>(x) / skew;
        for (uint32_t dy = 0; dy < 12; ++dy) {
          const int64_t y = int64_t{top} + dy - lift + height / 8;
          if (y >= 0 && y < height) p.set(x, static_cast<uint32_t>(y), true);
        }
      }
    }
  }
  return p;
}

DeskewParams params(int32_t min_detect, int32_t max_skew) {
  DeskewParams p;
  p.min_detect_length = min_detect;
  p.max_acceptable_skew = max_skew;
  p.factor = 70;
  return p;
}

TEST_F(DeskewTest, TooSmallAPage) {
  BitmapHeader* b = NaivePage(2000, 69).to_bitmap();
  shown.clear();
  EXPECT_EQ(deskew_page(b, params(100, 400)), -1);
  EXPECT_EQ(shown, "\nIMAGE TOO SMALL TO DESKEW");
  free_naive_bitmap(b);
}

TEST_F(DeskewTest, SkewedBarsAreStraightenedWithTrackAndMargins) {
  const NaivePage page = skewed_bars(2400, 900, 100);
  BitmapHeader* b = page.to_bitmap();
  ImageRecord record;
  ASSERT_EQ(start_tracks(&record, 10), 0);
  set_tracked_record(&record);
  shown.clear();
  SkewMargins margins{7, 7, 7, 7};  // a deskew starts its margins afresh
  EXPECT_EQ(deskew_page(b, params(100, 400), margins), 0);
  EXPECT_NE(shown.find("\nSKEW: 1 in "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nREMOVING SKEW ... "), std::string::npos) << shown;
  ASSERT_EQ(record.track_count, 1);
  const int32_t skew = record.tracks->entries[0].data[1];
  EXPECT_EQ(record.tracks->entries[0].data[0], 1);
  EXPECT_GT(skew, 80);
  EXPECT_LT(skew, 125);
  EXPECT_EQ(shown.find("\nSKEW: 1 in " + std::to_string(skew)) != std::string::npos, true);
  // The page is the two shears of the skew found.
  BitmapHeader* want = page.to_bitmap();
  shear_vertical(want, 1, skew);
  shear_horizontal(want, 1, skew);
  EXPECT_TRUE(same_page(NaivePage::from_bitmap(*want), NaivePage::from_bitmap(*b)));
  EXPECT_EQ(margins.right, b->width / static_cast<uint32_t>(skew));
  EXPECT_EQ(margins.top, b->height / static_cast<uint32_t>(skew));
  EXPECT_EQ(margins.left, 0u);
  EXPECT_EQ(margins.bottom, 0u);
  // A largest skew below the one found: straight enough, " OK", no change.
  shown.clear();
  BitmapHeader* again = page.to_bitmap();
  EXPECT_EQ(deskew_page(again, params(100, skew - 10)), 0);
  EXPECT_NE(shown.find(" OK"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("REMOVING"), std::string::npos) << shown;
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*again)));
  set_tracked_record(nullptr);
  free_tracks(&record);
  free_naive_bitmap(again);
  free_naive_bitmap(want);
  free_naive_bitmap(b);
}

// A skew below a fifth of the largest is extreme: it is sheared away
// silently and a second pass measures what is left (the corpus page
// skew-minus-3.2 shows the report of a rest that is removed too).
TEST_F(DeskewTest, ExtremeSkewIsRecheckedAndReportedAsOneRatio) {
  const NaivePage page = skewed_bars(2400, 900, 30);
  for (bool show : {false, true}) {
    BitmapHeader* b = page.to_bitmap();
    ImageRecord record;
    ASSERT_EQ(start_tracks(&record, 10), 0);
    set_tracked_record(&record);
    DeskewParams p = params(100, 400);
    p.show_extreme = show;
    shown.clear();
    EXPECT_EQ(deskew_page(b, p), 0);
    ASSERT_GE(record.track_count, 1) << shown;
    const int32_t first = record.tracks->entries[0].data[1];
    EXPECT_GT(first, 20);
    EXPECT_LT(first, 40);
    // The bars are straight after the first shear: the recheck finds no
    // skew left, and the first pass's skew is the report.
    EXPECT_EQ(record.track_count, 1);
    const std::string a = "\nSKEW: 1 in " + std::to_string(first);
    if (show) {
      // Every measure is reported, and the recheck announced.
      EXPECT_EQ(shown, a + "\nEXTREME SKEW -- RECHECKING ... \nSKEW: 1 in 0") << shown;
    } else {
      EXPECT_EQ(shown, a);
    }
    set_tracked_record(nullptr);
    free_tracks(&record);
    free_naive_bitmap(b);
  }
}

NaivePage inverted(const NaivePage& page) {
  NaivePage out(page.width(), page.height());
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint32_t x = 0; x < page.width(); ++x) out.set(x, y, !page.get(x, y));
  return out;
}

// White text on black: the measure reads the page as it is, and the shears
// run on the inverted page, so the margins they open come back black.
TEST_F(DeskewTest, WhiteOnBlackIsShearedInverted) {
  const NaivePage page = inverted(skewed_bars(2400, 900, 100));
  BitmapHeader* b = page.to_bitmap();
  ImageRecord record;
  ASSERT_EQ(start_tracks(&record, 10), 0);
  set_tracked_record(&record);
  DeskewParams p = params(100, 400);
  p.black = true;
  EXPECT_EQ(deskew_page(b, p), 0) << shown;
  ASSERT_EQ(record.track_count, 1) << shown;
  const int32_t skew = record.tracks->entries[0].data[1];
  BitmapHeader* want = inverted(page).to_bitmap();
  shear_vertical(want, 1, skew);
  shear_horizontal(want, 1, skew);
  EXPECT_TRUE(same_page(inverted(NaivePage::from_bitmap(*want)), NaivePage::from_bitmap(*b)));
  set_tracked_record(nullptr);
  free_tracks(&record);
  free_naive_bitmap(want);
  free_naive_bitmap(b);
}

// An abort raised while the removal is announced leaves the page as it
// was: not inverted, no track, no margins.
TEST_F(DeskewTest, AbortBeforeTheShearsLeavesThePage) {
  for (bool black : {false, true}) {
    const NaivePage page = black ? inverted(skewed_bars(2400, 900, 100)) : skewed_bars(2400, 900, 100);
    BitmapHeader* b = page.to_bitmap();
    ImageRecord record;
    ASSERT_EQ(start_tracks(&record, 10), 0);
    set_tracked_record(&record);
    set_show_hook([](const char* t) {
      if (std::string(t).find("REMOVING") != std::string::npos) set_abort_code(1);
    });
    DeskewParams p = params(100, 400);
    p.black = black;
    SkewMargins margins;
    EXPECT_THROW(deskew_page(b, p, margins), LongJump);
    set_abort_code(0);
    EXPECT_EQ(record.track_count, 0);
    EXPECT_EQ(margins.left + margins.right + margins.top + margins.bottom, 0u);
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b))) << black;
    set_tracked_record(nullptr);
    free_tracks(&record);
    free_naive_bitmap(b);
  }
}

TEST_F(DeskewTest, SeeSkewReportsButChangesNothing) {
  const NaivePage page = skewed_bars(2400, 900, -100);
  BitmapHeader* b = page.to_bitmap();
  ImageRecord record;
  ASSERT_EQ(start_tracks(&record, 10), 0);
  set_tracked_record(&record);
  DeskewParams p = params(100, 400);
  p.see_skew = true;
  shown.clear();
  SkewMargins margins;
  EXPECT_EQ(deskew_page(b, p, margins), 0);
  EXPECT_NE(shown.find("\nREMOVING SKEW ... "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nSKEW: 1 in -"), std::string::npos) << shown;
  EXPECT_EQ(record.track_count, 0);
  EXPECT_EQ(margins.left + margins.right + margins.top + margins.bottom, 0u);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
  set_tracked_record(nullptr);
  free_tracks(&record);
  free_naive_bitmap(b);
}

TEST_F(DeskewTest, DeskewToShearsByTheScaledSkew) {
  const NaivePage page = random_page(500, 120, 9, PageStyle::Text);
  BitmapHeader* b = page.to_bitmap();
  DeskewParams p = params(100, 400);
  p.x_resolution = 200;
  p.y_resolution = 100;
  SkewMargins margins{1, 2, 3, 4};  // a shear adds to what the run's deskew opened
  EXPECT_EQ(deskew_to(b, 100, p, margins), 0);
  BitmapHeader* want = page.to_bitmap();
  shear_vertical(want, 1, 100);
  shear_horizontal(want, 1, 25);
  EXPECT_TRUE(same_page(NaivePage::from_bitmap(*want), NaivePage::from_bitmap(*b)));
  const SkewMargins sheared{1, 2 + b->width / 100, 3 + b->height / 100, 4};
  EXPECT_EQ(margins.left, sheared.left);
  EXPECT_EQ(margins.right, sheared.right);
  EXPECT_EQ(margins.top, sheared.top);
  EXPECT_EQ(margins.bottom, sheared.bottom);
  EXPECT_EQ(deskew_to(b, 0, p, margins), 0);  // nothing
  EXPECT_TRUE(same_page(NaivePage::from_bitmap(*want), NaivePage::from_bitmap(*b)));
  EXPECT_EQ(margins.right, sheared.right);
  free_naive_bitmap(want);
  free_naive_bitmap(b);
}

// The profile measure keeps the deskew's sign: bars rising to the right
// are 1 in N with N > 0 for both measures.
TEST_F(DeskewTest, ProfileMeasureHasTheSignOfTheBars) {
  for (int skew : {100, -100}) {
    BitmapHeader* b = skewed_bars(2400, 900, skew).to_bitmap();
    const SkewProfileResult r = profile_skew(b);
    ASSERT_TRUE(r.confident) << skew;
    EXPECT_NEAR(r.skew, skew, 6) << skew;
    ImageRecord record;
    ASSERT_EQ(start_tracks(&record, 10), 0);
    set_tracked_record(&record);
    EXPECT_EQ(deskew_page(b, params(100, 400)), 0);
    ASSERT_EQ(record.track_count, 1);
    EXPECT_GT(int64_t{record.tracks->entries[0].data[1]} * skew, 0) << skew;
    set_tracked_record(nullptr);
    free_tracks(&record);
    free_naive_bitmap(b);
  }
}

// Specks all over a page of sloped bars: whatever the bars' measure makes
// of them, the skew removed is the bars' own (1 in 60, within one).
TEST_F(DeskewTest, SpecksDoNotChangeTheSkewRemoved) {
  NaivePage page = skewed_bars(2400, 900, 60);
  uint64_t s = 99;
  for (int i = 0; i < 60000; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    page.set(static_cast<uint32_t>((s >> 33) % 2400), static_cast<uint32_t>((s >> 13) % 900), true);
  }
  BitmapHeader* b = page.to_bitmap();
  ImageRecord record;
  ASSERT_EQ(start_tracks(&record, 10), 0);
  set_tracked_record(&record);
  shown.clear();
  EXPECT_EQ(deskew_page(b, params(100, 400)), 0) << shown;
  ASSERT_GE(record.track_count, 1) << shown;
  EXPECT_NEAR(record.tracks->entries[0].data[1], 60, 1) << shown;
  set_tracked_record(nullptr);
  free_tracks(&record);
  free_naive_bitmap(b);
}

}  // namespace
}  // namespace qz::test
