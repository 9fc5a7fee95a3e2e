// Line removal: the pass on hand-made pages (lengths and widths at their
// limits, gaps and the scan copy, report modes and answers, the crossing
// strokes that reconstruction keeps, the page edges where it does not run),
// the vertical pass against the horizontal pass on the transposed page,
// properties on random pages, and the FindLines export (flags, reports,
// bad arguments, aborts and the borrowed report slot).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/line_removal.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

using Report = std::array<int32_t, 4>;

std::vector<Report> g_reports;
std::vector<int16_t> g_answers;  // answers in turn; 0 once they run out

int16_t record_report(int32_t start, int32_t position, int32_t length, int32_t thickness) {
  g_reports.push_back({start, position, length, thickness});
  const size_t n = g_reports.size() - 1;
  return n < g_answers.size() ? g_answers[n] : int16_t{0};
}

LineSet make_set(int32_t min_length, int32_t max_width, int32_t max_gap, int32_t clean,
                 int32_t reconstruct, int32_t mode = 1) {
  LineSet s;
  s.min_length = min_length;
  s.max_width = max_width;
  s.max_gap = max_gap;
  s.clean_width = clean;
  s.reconstruct_width = reconstruct;
  s.report_mode = mode;
  return s;
}

// A horizontal bar: columns x0 .. x1 - 1 of rows y0 .. y1 - 1.
void bar(NaivePage& page, int64_t x0, int64_t x1, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) page.fill(y, x0, x1, true);
}

class LineRemovalTest : public NaivePageTest {
 protected:
  // The pending-change list the steps of a test register in.
  DespeckList pending;

  void SetUp() override {
    NaivePageTest::SetUp();
    g_reports.clear();
    g_answers.clear();
  }

  // One horizontal pass (vertical: the pass on the transposed page, the
  // changes queued in page coordinates) and the pending changes applied.
  NaivePage run_pass(const NaivePage& page, const LineSet& set, int32_t resolution = 100,
                     bool vertical = false, QzLineFunction report = record_report) {
    LineRemovalParams p;
    p.set = set;
    p.vertical = vertical;
    p.resolution = resolution;
    p.report = report;
    BitmapHeader* image = page.to_bitmap();
    BitmapHeader* scanned = vertical ? page.transposed().to_bitmap() : image;
    despeck_init(pending, image->width, image->height);
    remove_lines(scanned, p, pending);
    if (vertical) free_naive_bitmap(scanned);
    despeck_horizontal(pending, image);
    despeck_vertical(pending, image);
    despeck_horizontal(pending, image);
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    return out;
  }
};

// ---- Lengths, widths and gaps -------------------------------------------------

TEST_F(LineRemovalTest, ALineOfExactlyTheMinimumLengthStays) {
  struct Case {
    int32_t pixels;
    bool removed;
  };
  for (const Case c : {Case{149, false}, Case{150, false}, Case{151, true}, Case{600, true}}) {
    g_reports.clear();
    NaivePage page(700, 20);
    bar(page, 50, 50 + c.pixels, 10, 11);
    const NaivePage out = run_pass(page, make_set(150, 5, 0, 0, 0));
    if (c.removed) {
      EXPECT_TRUE(same_page(NaivePage(700, 20), out)) << c.pixels;
      // The segment takes in its end column: length = pixels + 1; the
      // position is the row above the line.
      ASSERT_EQ(g_reports.size(), 1u) << c.pixels;
      EXPECT_EQ(g_reports[0], (Report{50, 9, c.pixels + 1, 1})) << c.pixels;
    } else {
      EXPECT_TRUE(same_page(page, out)) << c.pixels;
      EXPECT_TRUE(g_reports.empty()) << c.pixels;
    }
  }
}

TEST_F(LineRemovalTest, ABarUpToTheMaximumWidthGoesAThickerOneStays) {
  for (const uint32_t rows : {22u, 23u, 24u, 30u}) {
    g_reports.clear();
    NaivePage page(400, 40);
    bar(page, 100, 300, 5, 5 + rows);
    const NaivePage out = run_pass(page, make_set(150, 22, 0, 0, 0));
    if (rows <= 23) {
      EXPECT_TRUE(same_page(NaivePage(400, 40), out)) << rows;
      ASSERT_EQ(g_reports.size(), 1u) << rows;
      EXPECT_EQ(g_reports[0], (Report{100, 4, 201, static_cast<int32_t>(rows)})) << rows;
    } else {
      EXPECT_TRUE(same_page(page, out)) << rows;
      EXPECT_TRUE(g_reports.empty()) << rows;
    }
  }
}

TEST_F(LineRemovalTest, WhereTheLineGrowsTooThickItEndsAndTheRestIsTracedAgain) {
  // A line of 3 rows through a block 30 columns wide and 30 rows high.
  NaivePage page(600, 40);
  bar(page, 20, 580, 18, 21);
  bar(page, 300, 330, 5, 35);
  const NaivePage out = run_pass(page, make_set(150, 5, 0, 0, 0));
  // The line ends before the block's first column. Every trace from there
  // ends at once and cuts the segments at its column until the block's
  // pieces are no longer than M (10) beyond it; the line then goes on from
  // column 321, through the block's last columns.
  EXPECT_EQ(g_reports, (std::vector<Report>{{20, 17, 280, 3}, {321, 17, 260, 3}}));
  NaivePage expected(600, 40);
  bar(expected, 300, 330, 5, 35);
  for (uint32_t y = 18; y <= 20; ++y) expected.fill(y, 321, 330, false);
  EXPECT_TRUE(same_page(expected, out));
}

TEST_F(LineRemovalTest, TheCleanWidthWidensTheErase) {
  NaivePage page(400, 30);
  bar(page, 20, 380, 14, 16);
  // Dots just above and below the line, and beyond the clean width.
  for (const uint32_t y : {11u, 12u, 13u, 16u, 17u, 18u}) page.set(200, y, true);
  const NaivePage out = run_pass(page, make_set(150, 5, 0, 2, 0));
  NaivePage expected(400, 30);
  expected.set(200, 11, true);
  expected.set(200, 18, true);
  EXPECT_TRUE(same_page(expected, out));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], (Report{20, 13, 361, 2}));
}

TEST_F(LineRemovalTest, GapsJoinDirectlyUpToThreeAndThroughTheScanCopyBeyond) {
  struct Case {
    int32_t gap;    // maximum gap
    int32_t hole;   // white break in the line
    size_t lines;   // reports
    bool super;     // "SUPER-LINE ... " sent
    bool removed;   // the whole line goes
  };
  const Case cases[] = {
      {0, 3, 2, false, true},  {3, 3, 1, false, true}, {3, 4, 2, false, true},
      {4, 4, 1, true, true},   {6, 6, 1, true, true},  {4, 5, 1, true, true},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    shown.clear();
    NaivePage page(600, 20);
    bar(page, 40, 240, 10, 12);
    bar(page, 240 + c.hole, 440 + c.hole, 10, 12);
    const NaivePage out = run_pass(page, make_set(150, 5, c.gap, 0, 0));
    const std::string at = "gap " + std::to_string(c.gap) + " hole " + std::to_string(c.hole);
    EXPECT_EQ(g_reports.size(), c.lines) << at;
    EXPECT_EQ(shown.find("SUPER-LINE ... ") != std::string::npos, c.super) << at << shown;
    if (c.removed) {
      EXPECT_TRUE(same_page(NaivePage(600, 20), out)) << at;
    }
  }
}

// ---- Reports --------------------------------------------------------------------

TEST_F(LineRemovalTest, ReportModesAndAnswers) {
  NaivePage page(500, 60);
  bar(page, 10, 400, 10, 12);
  bar(page, 20, 450, 30, 33);
  bar(page, 30, 480, 50, 51);
  NaivePage only_second = page;
  bar(only_second, 20, 450, 30, 33);
  for (uint32_t y : {10u, 11u, 50u}) only_second.fill(y, 0, 500, false);

  struct Case {
    int32_t mode;
    std::vector<int16_t> answers;
    size_t reports;
    NaivePage expected;
  };
  const Case cases[] = {
      {0, {}, 0, NaivePage(500, 60)},         // silent: all go
      {1, {}, 3, NaivePage(500, 60)},         // report and remove
      {2, {}, 3, page},                       // report only
      {1, {-1}, 1, page},                     // stop at the first: nothing goes
      {1, {5, 0, 7}, 3, NaivePage()},         // keep, remove, keep
  };
  for (const Case& c : cases) {
    g_reports.clear();
    g_answers = c.answers;
    const NaivePage out = run_pass(page, make_set(150, 5, 0, 0, 0, c.mode));
    EXPECT_EQ(g_reports.size(), c.reports) << c.mode;
    if (c.expected.height() != 0) {
      EXPECT_TRUE(same_page(c.expected, out)) << c.mode;
    } else {
      NaivePage keep_first_third = page;
      keep_first_third.fill(30, 0, 500, false);
      keep_first_third.fill(31, 0, 500, false);
      keep_first_third.fill(32, 0, 500, false);
      EXPECT_TRUE(same_page(keep_first_third, out));
    }
  }
  // The reports of one pass, top to bottom.
  g_reports.clear();
  g_answers.clear();
  run_pass(page, make_set(150, 5, 0, 0, 0, 2));
  EXPECT_EQ(g_reports, (std::vector<Report>{{10, 9, 391, 2}, {20, 29, 431, 3}, {30, 49, 451, 1}}));
}

TEST_F(LineRemovalTest, WithoutACallbackTheReportIsALevelOneMessage) {
  NaivePage page(300, 250);
  bar(page, 20, 220, 40, 42);
  shown.clear();
  run_pass(page, make_set(150, 5, 0, 0, 0, 1), 100, false, nullptr);
  EXPECT_NE(shown.find("DOWN:39, OVER:20, HORZ:201, THICK:2\n"), std::string::npos) << shown;
  // The vertical pass: DOWN stays the page row, OVER the page column.
  NaivePage column(250, 300);
  bar(column, 40, 42, 20, 220);
  shown.clear();
  const NaivePage out = run_pass(column, make_set(150, 5, 0, 0, 0, 1), 100, true, nullptr);
  EXPECT_NE(shown.find("DOWN:20, OVER:39, VERT:201, THICK:2\n"), std::string::npos) << shown;
  EXPECT_TRUE(same_page(NaivePage(250, 300), out));
}

// ---- Reconstruction ---------------------------------------------------------------

// A line of 3 rows (18 .. 20) across columns 20 .. 279 and a stroke of 4
// columns (100 .. 103) crossing it from row 5 to row 34.
NaivePage crossed_line() {
  NaivePage page(300, 40);
  bar(page, 20, 280, 18, 21);
  bar(page, 100, 104, 5, 35);
  return page;
}

TEST_F(LineRemovalTest, AStrokeCrossingTheLineIsKeptWhole) {
  NaivePage stroke_only(300, 40);
  bar(stroke_only, 100, 104, 5, 35);
  // Reconstruct width 5: the stroke is bridged through the line.
  EXPECT_TRUE(same_page(stroke_only, run_pass(crossed_line(), make_set(150, 5, 0, 2, 5))));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], (Report{20, 17, 261, 3}));
  // Without reconstruction the stroke is cut by the band: the line and two
  // rows on each side.
  NaivePage cut = stroke_only;
  for (uint32_t y = 16; y <= 22; ++y) cut.fill(y, 100, 104, false);
  EXPECT_TRUE(same_page(cut, run_pass(crossed_line(), make_set(150, 5, 0, 2, 0))));
}

TEST_F(LineRemovalTest, AStrokeOnTheLineKeepsItsPixelsAboveTheCleanMargin) {
  // A stem standing on the line from above, none below.
  NaivePage page(300, 40);
  bar(page, 20, 280, 18, 21);
  bar(page, 100, 104, 5, 18);
  NaivePage expected(300, 40);
  bar(expected, 100, 104, 5, 16);  // rows 16 and 17 are the clean margin
  EXPECT_TRUE(same_page(expected, run_pass(page, make_set(150, 5, 0, 2, 5))));
}

TEST_F(LineRemovalTest, ASlantedStrokeIsBridgedAlongItsSlant) {
  // A stroke of 3 columns moving one column right every 4 rows, crossing
  // a line of 3 rows (its rows above and below the band overlap).
  NaivePage page(300, 60);
  bar(page, 20, 280, 28, 31);
  for (uint32_t y = 10; y < 50; ++y) page.fill(y, 100 + (y - 10) / 4, 103 + (y - 10) / 4, true);
  const NaivePage out = run_pass(page, make_set(150, 5, 0, 2, 5));
  // Outside rows 26 .. 32 (the band) the stroke is as it was; inside, every
  // row keeps a bridge of black between the stroke's columns above and
  // below, and the line itself is gone.
  for (uint32_t y = 0; y < 60; ++y) {
    if (y >= 26 && y <= 32) continue;
    EXPECT_EQ(out.row(y), page.row(y)) << y;
  }
  for (uint32_t y = 26; y <= 32; ++y) {
    const uint32_t x0 = 100 + (y - 10) / 4;
    bool any = false;
    for (uint32_t x = 0; x < 300; ++x) {
      if (!out.get(x, y)) continue;
      any = true;
      EXPECT_GE(x + 2, x0) << x << "," << y;
      EXPECT_LE(x, x0 + 4) << x << "," << y;
    }
    EXPECT_TRUE(any) << "row " << y << " of the bridge is white";
  }
}

TEST_F(LineRemovalTest, NoReconstructionAtTheTopAndBottomEdges) {
  struct Case {
    uint32_t top;  // first row of a 3-row line on a 40-row page
    bool bridged;
  };
  // Clean width 2: the band starts at top - 3 and ends at top + 2 + 2; it
  // must start below row 1 and end above the last 3 rows (36 .. 39).
  for (const Case c : {Case{4, false}, Case{5, true}, Case{32, true}, Case{33, false}}) {
    NaivePage page(300, 40);
    bar(page, 20, 280, c.top, c.top + 3);
    bar(page, 100, 104, 0, 40);
    const NaivePage out = run_pass(page, make_set(150, 5, 0, 2, 5));
    bool whole = true;
    for (uint32_t y = 0; y < 40; ++y) {
      for (uint32_t x = 100; x < 104; ++x) whole = whole && out.get(x, y);
    }
    EXPECT_EQ(whole, c.bridged) << c.top;
    EXPECT_FALSE(out.get(50, c.top + 1)) << c.top;
  }
}

TEST_F(LineRemovalTest, SetsAndOptionsOfAPass) {
  CleanSettings s;
  s.horzminlinelength = 300, s.horzmaxlinewidth = 9, s.horzmaxlinegap = 2;
  s.horzcleanwidth = 1, s.horzreconstructwidth = 6, s.horzreconstruct = 1, s.horzreport = 2;
  s.vertminlinelength = 200, s.vertmaxlinewidth = 7, s.vertmaxlinegap = 5;
  s.vertcleanwidth = 3, s.vertreconstructwidth = 4, s.vertreconstruct = 0, s.vertreport = 0;
  LineSets sets = line_sets_from_settings(s);
  EXPECT_EQ(sets.horizontal, make_set(300, 9, 2, 1, 6, 2));
  EXPECT_EQ(sets.vertical, make_set(200, 7, 5, 3, 0, 0));
  EXPECT_EQ(sets.report, nullptr);
  sets.report = record_report;
  StringOpt("LINE_HEAVY=1 NOJEP=1", nullptr, 0);
  LineRemovalParams p = line_removal_params(sets, OptionValues::from_store(), true, 200);
  EXPECT_EQ(p.set, sets.vertical);
  EXPECT_TRUE(p.vertical && p.heavy && p.no_jep && !p.no_top && !p.no_bottom);
  EXPECT_EQ(p.resolution, 200);
  EXPECT_EQ(p.report, record_report);
  EXPECT_EQ(line_removal_params(sets, OptionValues::from_store(), false, 300).set, sets.horizontal);
  StringOpt(nullptr, nullptr, 0);
  // M: a tenth of an inch, the minimum length when that is above a quarter
  // of it, the reconstruct width when reconstruction is on and that is above
  // the gap; at least 1.
  EXPECT_EQ(line_segment_min(make_set(150, 5, 0, 0, 0), 300), 30);
  EXPECT_EQ(line_segment_min(make_set(100, 5, 0, 0, 0), 300), 100);
  EXPECT_EQ(line_segment_min(make_set(150, 5, 2, 0, 20), 300), 20);
  EXPECT_EQ(line_segment_min(make_set(150, 5, 20, 0, 20), 300), 30);
  EXPECT_EQ(line_segment_min(make_set(150, 5, 0, 0, 0), 0), 1);
}

TEST_F(LineRemovalTest, LineHeavyJoinsRowsAndWidensTheClean) {
  // Two lines one white row apart are one line under LINE_HEAVY, and the
  // erase reaches one row further.
  NaivePage page(400, 40);
  bar(page, 20, 380, 15, 17);
  bar(page, 20, 380, 18, 20);
  // Grown down by 2 the band covers rows 14 .. 20; the clean width 2 + 1
  // erases rows 11 .. 23.
  page.set(200, 11, true);
  page.set(200, 10, true);
  LineRemovalParams p;
  p.set = make_set(150, 9, 0, 2, 0);
  p.resolution = 100;
  p.report = record_report;
  p.heavy = true;
  BitmapHeader* image = page.to_bitmap();
  despeck_init(pending, image->width, image->height);
  remove_lines(image, p, pending);
  despeck_horizontal(pending, image);
  despeck_vertical(pending, image);
  despeck_horizontal(pending, image);
  const NaivePage out = NaivePage::from_bitmap(*image);
  free_naive_bitmap(image);
  NaivePage expected(400, 40);
  expected.set(200, 10, true);
  EXPECT_TRUE(same_page(expected, out));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], (Report{20, 13, 361, 7}));
}

// ---- The vertical pass and random pages --------------------------------------------

TEST_F(LineRemovalTest, TheVerticalPassIsTheHorizontalPassOnTheTransposedPage) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    NaivePage page = random_page(180 + seed * 13, 160 + seed * 7, seed, PageStyle::Text);
    for (uint32_t y = 0; y < page.height(); ++y) page.fill(y, 50, 75, false);
    bar(page, 10, 170, 40, 42);
    for (uint32_t y = 5; y < 150; ++y) page.fill(y, 60, 62 + seed % 3, true);
    for (const LineSet& set : {make_set(100, 4, 0, 1, 3), make_set(120, 6, 5, 2, 0)}) {
      g_reports.clear();
      const NaivePage down = run_pass(page, set, 100, true);
      const std::vector<Report> vertical = g_reports;
      g_reports.clear();
      const NaivePage across = run_pass(page.transposed(), set, 100, false);
      EXPECT_TRUE(same_page(across.transposed(), down)) << seed;
      EXPECT_EQ(vertical, g_reports) << seed;
      EXPECT_FALSE(vertical.empty()) << seed;
    }
  }
}

// Random pages of straight bars (one to a band of 20 rows, any length,
// thickness and place, some at the page's edges) and specks that touch no
// bar end: a bar longer than the minimum and at most the maximum width + 1
// rows high goes with everything within the clean width above and below
// it, across its columns and the one after them; nothing else changes.
TEST_F(LineRemovalTest, RandomBarsAgainstThePixelModel) {
  const int32_t min_length = 150, max_width = 3, clean = 2;
  size_t bars_removed = 0, bars_kept = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int32_t lo, int32_t hi) {
      const uint64_t span = static_cast<uint64_t>(hi - lo + 1);
      return static_cast<int32_t>(lo + static_cast<int64_t>(rng() % span));
    };
    const int32_t width = pick(160, 420), height = 20 * pick(2, 8);
    NaivePage page(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    struct Bar {
      int32_t x0, x1, y0, y1;
    };
    std::vector<Bar> bars;
    for (int32_t band = 0; band < height / 20; ++band) {
      const int32_t length = pick(100, width);
      const int32_t x0 = pick(0, width - length);
      const int32_t rows = pick(1, 6);
      const int32_t y0 = band * 20 + (band == 0 ? 0 : pick(0, 20 - rows));
      bars.push_back({x0, x0 + length, y0, std::min(y0 + rows, height)});
      bar(page, x0, x0 + length, static_cast<uint32_t>(y0), static_cast<uint32_t>(bars.back().y1));
    }
    NaivePage expected = page;
    for (int32_t n = pick(0, 200); n > 0; --n) {
      const int32_t x = pick(0, width - 1), y = pick(0, height - 1);
      bool touches = false;
      for (const Bar& b : bars) touches |= y >= b.y0 && y < b.y1 && x >= b.x0 - 1 && x <= b.x1;
      if (touches) continue;
      page.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), true);
      expected.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), true);
    }
    size_t removed = 0;
    for (const Bar& b : bars) {
      // The segment takes in the column after the bar.
      if (b.x1 - b.x0 <= min_length || b.y1 - 1 - b.y0 > max_width) {
        ++bars_kept;
        continue;
      }
      ++removed;
      ++bars_removed;
      const int32_t last = std::min(b.y1 - 1 + clean, height - 1);
      for (int32_t y = std::max(b.y0 - clean, 0); y <= last; ++y) {
        expected.fill(static_cast<uint32_t>(y), b.x0, b.x1 + 1, false);
      }
    }
    g_reports.clear();
    const NaivePage out = run_pass(page, make_set(min_length, max_width, 0, clean, 0), 100);
    EXPECT_TRUE(same_page(expected, out)) << "seed " << seed;
    EXPECT_EQ(g_reports.size(), removed) << "seed " << seed;
  }
  EXPECT_GT(bars_removed, 40u);
  EXPECT_GT(bars_kept, 40u);
}

TEST_F(LineRemovalTest, RandomPagesOnlyLoseBlackAndReportOnlyChangesNothing) {
  const PageStyle styles[] = {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns,
                              PageStyle::Mixed};
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const NaivePage page = random_page(40 + seed * 37, 30 + seed * 11, seed, styles[seed % 4]);
    for (const LineSet& set : {make_set(20, 3, 0, 1, 2), make_set(30, 8, 4, 2, 6),
                               make_set(0, 0, 1, 0, 0)}) {
      const NaivePage out = run_pass(page, set, 100);
      for (uint32_t y = 0; y < page.height(); ++y) {
        for (uint32_t x = 0; x < page.width(); ++x) {
          ASSERT_TRUE(page.get(x, y) || !out.get(x, y)) << seed << ": " << x << "," << y;
        }
      }
      LineSet report_only = set;
      report_only.report_mode = 2;
      EXPECT_TRUE(same_page(page, run_pass(page, report_only, 100))) << seed;
    }
  }
  // All-black pages of a row or a column: a line at every edge at once.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 60}, {60, 1}, {3, 3}, {200, 2}};
  for (const auto& [w, h] : sizes) {
    for (const bool vertical : {false, true}) {
      const NaivePage out = run_pass(NaivePage(w, h, true), make_set(0, 2, 5, 3, 2), 100, vertical);
      EXPECT_EQ(out.width(), w);
      EXPECT_EQ(out.height(), h);
    }
  }
}

// ---- FindLines ------------------------------------------------------------------------

class FindLinesTest : public LineRemovalTest {};

// A horizontal line on rows 20 .. 21 (columns 10 .. 229) and a vertical
// line on columns 150 .. 151 (rows 5 .. 224) of a 240 x 240 page.
NaivePage cross_page() {
  NaivePage page(240, 240);
  bar(page, 10, 230, 20, 22);
  bar(page, 150, 152, 5, 225);
  return page;
}

TEST_F(FindLinesTest, FlagsChooseTheDirectionsAndReportBetweenThem) {
  struct Case {
    int16_t flags;
    std::vector<Report> reports;
    bool horizontal_gone, vertical_gone;
  };
  const Report h{10, 19, 221, 2}, v{5, 149, 221, 2}, sep{-1, 0, 0, 0};
  const Case cases[] = {
      {1, {h}, true, false},       {2, {v}, false, true},       {3, {h, sep, v}, true, true},
      {7, {h, sep, v}, false, false}, {11, {sep}, true, true},     {0, {}, false, false},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    const NaivePage page = cross_page();
    const int16_t handle = handle_of(page);
    ASSERT_EQ(FindLines(handle, 150, 5, 0, 0, 0, c.flags, record_report), 0) << TbError();
    EXPECT_EQ(g_reports, c.reports) << c.flags;
    const NaivePage out = page_of(handle);
    EXPECT_EQ(out.get(50, 20), !c.horizontal_gone) << c.flags;
    EXPECT_EQ(out.get(150, 100), !c.vertical_gone) << c.flags;
    if (!c.horizontal_gone && !c.vertical_gone) {
      EXPECT_TRUE(same_page(page, out)) << c.flags;
    }
    FreeImage(handle);
    EXPECT_EQ(work_blocks(), 0u);
  }
}

TEST_F(FindLinesTest, WithoutAFunctionEachLineIsSentAtLevelTwo) {
  const int16_t handle = handle_of(cross_page());
  shown.clear();
  ASSERT_EQ(FindLines(handle, 150, 5, 0, 0, 0, 3, nullptr), 0) << TbError();
  EXPECT_NE(shown.find("\n(10,19,221,2)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n(-1,0,0,0)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n(5,149,221,2)"), std::string::npos) << shown;
  FreeImage(handle);
}

TEST_F(FindLinesTest, MinusOneStopsBothDirections) {
  g_answers = {-1};
  const NaivePage page = cross_page();
  const int16_t handle = handle_of(page);
  ASSERT_EQ(FindLines(handle, 150, 5, 0, 0, 0, 3, record_report), 0) << TbError();
  EXPECT_EQ(g_reports.size(), 1u);
  EXPECT_TRUE(same_page(page, page_of(handle)));
  FreeImage(handle);
}

TEST_F(FindLinesTest, BadArgumentsLeaveTheImage) {
  const NaivePage page = cross_page();
  const int16_t handle = handle_of(page);
  struct Case {
    int16_t handle, min, width, gap, clean, reconstruct, flags;
    int32_t code;
  };
  const Case cases[] = {
      {-1, 150, 5, 0, 0, 0, 1, 4005},       {999, 150, 5, 0, 0, 0, 1, 4005},
      {handle, -1, 5, 0, 0, 0, 1, 4006},    {handle, 150, -5, 0, 0, 0, 1, 4006},
      {handle, 150, 5, -1, 0, 0, 1, 4006},  {handle, 150, 5, 0, -2, 0, 1, 4006},
      {handle, 150, 5, 0, 0, -3, 1, 4006},  {handle, 150, 5, 0, 0, 0, 16, 4006},
      {handle, 150, 5, 0, 0, 0, -1, 4006},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLines(c.handle, c.min, c.width, c.gap, c.clean, c.reconstruct, c.flags,
                        record_report),
              -1);
    EXPECT_EQ(TbError(), c.code);
  }
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(same_page(page, page_of(handle)));
  FreeImage(handle);
}

TEST_F(FindLinesTest, TheVerticalPassDoesNotBridgeLinesTheHorizontalPassRemoves) {
  // Each line crosses the other as a stroke of 2 pixels. The horizontal
  // pass bridges the vertical line; the vertical pass then takes the
  // crossing, since the horizontal line there is queued, unless NOJEP.
  for (const bool no_jep : {false, true}) {
    if (no_jep) StringOpt("NOJEP=1", nullptr, 0);
    const int16_t handle = handle_of(cross_page());
    ASSERT_EQ(FindLines(handle, 150, 5, 0, 2, 3, 3, record_report), 0) << TbError();
    NaivePage expected(240, 240);
    if (no_jep) bar(expected, 150, 152, 20, 22);
    EXPECT_TRUE(same_page(expected, page_of(handle))) << no_jep;
    FreeImage(handle);
  }
  StringOpt(nullptr, nullptr, 0);
}

TEST_F(FindLinesTest, EmptyAndTinyImages) {
  const std::pair<int16_t, int16_t> sizes[] = {{0, 0}, {100, 0}, {0, 100}, {1, 1}, {3, 200}};
  for (const auto& [w, h] : sizes) {
    const int16_t handle = BlankImage(w, h, 300, 300);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FindLines(handle, 0, 0, 4, 1, 1, 3, record_report), 0) << w << "x" << h;
    FreeImage(handle);
  }
  // White pages: only the reports between the directions.
  EXPECT_EQ(g_reports, std::vector<Report>(5, Report{-1, 0, 0, 0}));
  EXPECT_EQ(work_blocks(), 0u);
}

int16_t refuse_level_two(int16_t level, const char*) { return level == 2 ? -1 : 0; }

TEST_F(FindLinesTest, ACallsFunctionNeverReachesALaterCall) {
  const NaivePage page = cross_page();
  const int16_t handle = handle_of(page);
  // A normal return.
  ASSERT_EQ(FindLines(handle, 150, 5, 0, 0, 0, 7, record_report), 0);
  // An abort in the middle ("SUPER-LINE ... " refused by the message
  // function): -1, the image as it was, nothing left over.
  const NaivePage before = page_of(handle);
  ASSERT_EQ(MsgFctn(2, refuse_level_two), 0);
  EXPECT_EQ(FindLines(handle, 150, 5, 4, 0, 0, 3, record_report), -1);
  MsgShow(2);
  EXPECT_TRUE(same_page(before, page_of(handle)));
  EXPECT_EQ(work_blocks(), 0u);
  // A later call without a function reports through the messages, never
  // to the function an earlier call gave.
  const size_t reported = g_reports.size();
  EXPECT_EQ(FindLines(handle, 150, 5, 0, 0, 0, 3 | 4, nullptr), 0);
  EXPECT_EQ(g_reports.size(), reported);
  FreeImage(handle);
}

TEST_F(FindLinesTest, OutOfMemoryAnywhereLeavesTheImage) {
  const NaivePage page = cross_page();
  const int16_t handle = handle_of(page);
  const long tried = fail_each_allocation(
      [&] { return FindLines(handle, 150, 5, 4, 2, 3, 3, record_report); },
      [&](long k) {
        EXPECT_TRUE(same_page(page, page_of(handle))) << k;
      });
  EXPECT_GT(tried, 5);
  FreeImage(handle);
}

}  // namespace
}  // namespace qz::test
