// Vertical and horizontal shears: exact rows on small pages, and random
// pages of every width against the naive page model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/clean/deskew.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/shear.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

struct Ratio {
  int64_t n = 0, d = 0;
  bool positive = true;
  bool zero = false;
};

Ratio ratio(int32_t num, int32_t den) {
  Ratio r;
  if (num == 0 || den == 0) {
    r.zero = true;
    return r;
  }
  int64_t a = num, b = den;
  if (b < 0) a = -a, b = -b;
  r.positive = a > 0;
  r.n = std::llabs(a);
  r.d = b;
  return r;
}

// Column x of a vertical shear lies in band k: the number of column steps
// at or left of it.
NaivePage naive_vertical(const NaivePage& p, int32_t num, int32_t den) {
  const Ratio r = ratio(num, den);
  if (r.zero) return p;
  const int64_t drop = (r.d / 2 + int64_t{p.width()} * r.n) / r.d;
  if (drop < 1) return p;
  NaivePage out(p.width(), p.height() + static_cast<uint32_t>(drop));
  for (uint32_t x = 0; x < p.width(); ++x) {
    int64_t band = 0;
    while (band <= drop && (r.n / 2 + (band + 1) * r.d) / r.n <= x) ++band;
    const int64_t move = r.positive ? band : drop - band;
    for (uint32_t y = 0; y < p.height(); ++y)
      if (p.get(x, y)) out.set(x, static_cast<uint32_t>(y + move), true);
  }
  return out;
}

// The shift right of every row under the horizontal shear (empty for a
// shear that does nothing).
std::vector<int64_t> naive_horizontal_shifts(const NaivePage& p, int32_t num, int32_t den) {
  const Ratio r = ratio(num, den);
  if (r.zero) return {};
  const int64_t h = p.height();
  const int64_t steps = (h * r.n - 1) / r.d;
  if (steps < 1) return {};
  std::vector<int64_t> lines;
  for (int64_t i = 0; i < steps; ++i) lines.push_back((r.n / 2 + (i + 1) * r.d) / r.n);
  auto size = [&](int64_t y) { return runs_of_pixels(p.row(static_cast<uint32_t>(y))).size(); };
  const int64_t reach = r.d / (4 * r.n);
  for (int64_t& b : lines) {
    if (b >= h) break;
    int64_t best = b;
    size_t best_size = size(b);
    for (int64_t t = 1; t <= reach; ++t) {
      if (b + t >= h) break;
      if (size(b + t) < best_size) best = b + t, best_size = size(b + t);
      if (b - t < 0) break;
      if (size(b - t) < best_size) best = b - t, best_size = size(b - t);
    }
    b = best;
  }
  std::vector<int64_t> shifts(static_cast<size_t>(h));
  for (int64_t y = 0; y < h; ++y) {
    const int64_t passed = std::count_if(lines.begin(), lines.end(), [&](int64_t b) { return b <= y; });
    shifts[static_cast<size_t>(y)] = r.positive ? steps - passed : passed;
  }
  return shifts;
}

NaivePage naive_horizontal(const NaivePage& p, int32_t num, int32_t den) {
  const std::vector<int64_t> shifts = naive_horizontal_shifts(p, num, den);
  if (shifts.empty()) return p;
  const Ratio r = ratio(num, den);
  const int64_t steps = (int64_t{p.height()} * r.n - 1) / r.d;
  NaivePage out(p.width() + static_cast<uint32_t>(steps), p.height());
  for (uint32_t y = 0; y < p.height(); ++y) {
    const int64_t shift = shifts[y];
    for (uint32_t x = 0; x < p.width(); ++x)
      if (p.get(x, y)) out.set(static_cast<uint32_t>(x + shift), y, true);
  }
  return out;
}

// Every row of the bitmap as ints (white first, the two zeros dropped).
std::vector<std::vector<int>> rows_of(const BitmapHeader* b) {
  std::vector<std::vector<int>> rows;
  for (uint32_t y = 0; y < b->height; ++y) {
    std::vector<int> r = row_ints(b->lines[y].runs);
    r.resize(r.size() - 2);
    rows.push_back(r);
  }
  return rows;
}

bool rewound(const LineRecord& line) {
  LineRecord fresh = line;
  line_cursor_rewind(&fresh);
  return fresh.pos == line.pos && fresh.len == line.len && fresh.cur == line.cur &&
         fresh.at_end == line.at_end && fresh.colour == line.colour;
}

using ShearTest = NaivePageTest;

struct ExactCase {
  const char* name;
  bool vertical;
  uint32_t width, height;
  int32_t num, den;
  std::vector<std::vector<int>> rows;
};

TEST_F(ShearTest, ExactRowsOfAllBlackPages) {
  const std::vector<ExactCase> cases = {
      {"v 1/4", true, 10, 2, 1, 4, {{0, 4, 6}, {0, 8, 2}, {4, 6}, {8, 2}, {10}}},
      {"v -1/4", true, 10, 2, -1, 4, {{10}, {8, 2}, {4, 6}, {0, 8, 2}, {0, 4, 6}}},
      {"v 1/-4", true, 10, 2, 1, -4, {{10}, {8, 2}, {4, 6}, {0, 8, 2}, {0, 4, 6}}},
      {"h 1/1", false, 10, 3, 1, 1, {{2, 10}, {1, 10, 1}, {0, 10, 2}}},
      {"h -1/1", false, 10, 3, -1, 1, {{0, 10, 2}, {1, 10, 1}, {2, 10}}},
      {"v 1/1000", true, 400, 2, 1, 1000, {{0, 255, 145}, {0, 255, 145}}},
      {"h 1/1000", false, 400, 2, 1, 1000, {{0, 255, 145}, {0, 255, 145}}},
      {"v 0/5", true, 10, 2, 0, 5, {{0, 10}, {0, 10}}},
      {"h 3/0", false, 10, 2, 3, 0, {{0, 10}, {0, 10}}},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapHeader* b = NaivePage(c.width, c.height, true).to_bitmap(0);
    EXPECT_EQ((c.vertical ? shear_vertical : shear_horizontal)(b, c.num, c.den), 0);
    mem_verify_all();
    EXPECT_EQ(rows_of(b), c.rows);
    for (uint32_t y = 0; y < b->height; ++y) EXPECT_TRUE(rewound(b->lines[y])) << "row " << y;
    free_naive_bitmap(b);
  }
}

// Neighbouring bands that agree at their border give one run across it.
TEST_F(ShearTest, BandsOfOneColourJoinIntoOneRun) {
  NaivePage p(8, 2);
  p.fill(0, 0, 8, true);  // row 0 black, row 1 white
  BitmapHeader* b = p.to_bitmap();
  ASSERT_EQ(shear_vertical(b, 1, 4), 0);  // D = 2: bands of 4, 4 and 0 columns
  EXPECT_EQ(rows_of(b), (std::vector<std::vector<int>>{{0, 4, 4}, {4, 4}, {8}, {8}}));
  free_naive_bitmap(b);
}

// After the vertical shear every row is rewound, and a horizontal shear
// with nothing to move still rewinds the rows it was given.
TEST_F(ShearTest, RowsComeBackRewound) {
  BitmapHeader* b = random_page(300, 5, 7).to_bitmap();
  ASSERT_EQ(shear_vertical(b, 1, 100), 0);
  for (uint32_t y = 0; y < b->height; ++y) EXPECT_TRUE(rewound(b->lines[y])) << y;
  for (uint32_t y = 0; y < b->height; ++y) line_cursor_next(&b->lines[y]);
  ASSERT_EQ(shear_horizontal(b, 1, 100), 0);  // S = 0
  for (uint32_t y = 0; y < b->height; ++y) EXPECT_TRUE(rewound(b->lines[y])) << y;
  free_naive_bitmap(b);
}

// A row without run bytes is a white row; the step line goes to it.
TEST_F(ShearTest, RowWithoutRunBytesIsWhiteAndTakesTheStep) {
  NaivePage p = random_page(50, 16, 3, PageStyle::Noise);
  BitmapHeader* b = p.to_bitmap();
  mem_free(b->lines[9].runs);
  b->lines[9].runs = nullptr;
  p.fill(9, 0, 50, false);
  // S = (16 - 1) / 8 = 1, ideal step line 8, searched 8 +- 2: row 9 is empty.
  ASSERT_EQ(shear_horizontal(b, 1, 8), 0);
  const NaivePage got = NaivePage::from_bitmap(*b);
  EXPECT_TRUE(same_page(naive_horizontal(p, 1, 8), got));
  EXPECT_EQ(got.row(9), std::vector<uint8_t>(51, 0));
  EXPECT_EQ(got.row(8)[0], 0);  // rows above the step keep the shift of 1
  free_naive_bitmap(b);
}

struct RandomCase {
  uint32_t width, height;
  int32_t num, den;
};

TEST_F(ShearTest, RandomPagesMatchTheNaiveModel) {
  const std::vector<RandomCase> cases = {
      {1, 30, 1, 7},         {2, 9, -1, 1},       {7, 40, 1, 3},        {33, 20, -1, 4},
      {255, 25, 1, 50},      {256, 25, -1, -50},  {257, 60, 5, 256},    {1000, 12, 1, 80},
      {1000, 12, -3, 80},    {4097, 8, 1, 400},   {4097, 8, -1, 400},   {32767, 4, 1, 4000},
      {32767, 4, -1, 8000},  {32766, 3, 1, -2000}, {12, 6, 3, 1},       {12, 6, -5, 2},
      {40, 20, 7, 3},        {5, 5, 1, 1},        {90, 300, 2, 4096},   {600, 70, 1, 1000},
  };
  uint64_t seed = 100;
  for (const RandomCase& c : cases) {
    for (bool vertical : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.num << "/"
                                        << c.den << (vertical ? " vertical" : " horizontal"));
      const NaivePage p = random_page(c.width, c.height, ++seed);
      BitmapHeader* b = p.to_bitmap(0);
      ASSERT_EQ((vertical ? shear_vertical : shear_horizontal)(b, c.num, c.den), 0);
      mem_verify_all();
      const NaivePage want = vertical ? naive_vertical(p, c.num, c.den) : naive_horizontal(p, c.num, c.den);
      EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*b)));
      free_naive_bitmap(b);
    }
  }
}

// Both shears in a row, as a deskew does them.
TEST_F(ShearTest, BothShearsMatchTheModel) {
  for (int32_t skew : {30, -30, 7, -250}) {
    SCOPED_TRACE(skew);
    const NaivePage p = random_page(700, 90, 40 + skew, PageStyle::Text);
    BitmapHeader* b = p.to_bitmap();
    ASSERT_EQ(shear_vertical(b, 1, skew), 0);
    ASSERT_EQ(shear_horizontal(b, 1, skew), 0);
    EXPECT_TRUE(same_page(naive_horizontal(naive_vertical(p, 1, skew), 1, skew),
                          NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

TEST_F(ShearTest, PageThatWouldNotFitIsRefusedUnchanged) {
  const NaivePage p = random_page(32767, 2, 5);
  BitmapHeader* b = p.to_bitmap();
  EXPECT_EQ(shear_vertical(b, 1, 1), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_TRUE(same_page(p, NaivePage::from_bitmap(*b)));
  EXPECT_EQ(shear_horizontal(b, 1, 1), -1);
  EXPECT_TRUE(same_page(p, NaivePage::from_bitmap(*b)));
  free_naive_bitmap(b);
}


// The rows of the black pixels of column x, top down.
std::vector<int64_t> column_blacks(const NaivePage& p, uint32_t x) {
  std::vector<int64_t> out;
  for (uint32_t y = 0; y < p.height(); ++y)
    if (p.get(x, y)) out.push_back(y);
  return out;
}

// Pairs of black pixels side by side in a row of the source that the
// shear puts on different rows: strokes the one-line steps break.
int64_t broken_pairs(const NaivePage& source, const NaivePage& sheared) {
  // A shear keeps the columns and the order of the pixels in each: the
  // i-th black pixel of a column goes to the i-th black pixel of the same
  // column.
  int64_t broken = 0;
  std::vector<std::vector<int64_t>> from(source.width()), to(source.width());
  for (uint32_t x = 0; x < source.width(); ++x) {
    from[x] = column_blacks(source, x);
    to[x] = column_blacks(sheared, x);
  }
  for (uint32_t x = 0; x + 1 < source.width(); ++x) {
    // Pixels of column x and x + 1 on the same source row, by their place
    // in their columns.
    size_t j = 0;
    for (size_t i = 0; i < from[x].size(); ++i) {
      while (j < from[x + 1].size() && from[x + 1][j] < from[x][i]) ++j;
      if (j < from[x + 1].size() && from[x + 1][j] == from[x][i] &&
          to[x][i] - from[x][i] != to[x + 1][j] - from[x + 1][j])
        ++broken;
    }
  }
  return broken;
}

// Every black pixel of the even shear e is in q once, in its column and in
// the same order, at most one row away.
bool kept_within_a_row(const NaivePage& e, const NaivePage& q) {
  if (e.width() != q.width() || e.height() != q.height()) return false;
  for (uint32_t x = 0; x < e.width(); ++x) {
    const std::vector<int64_t> a = column_blacks(e, x), b = column_blacks(q, x);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::llabs(a[i] - b[i]) > 1) return false;
  }
  return true;
}

// Lines of small letters as at 75 dpi, sloping by 1 in -skew so that the
// vertical shear by 1 in skew levels them: blocks 3 to 5 pixels wide, 4
// to 7 high, one or two pixels apart, a space now and then, lines 12 rows
// apart with white between.
NaivePage small_text_page(uint32_t width, uint32_t height, int32_t skew, uint64_t seed) {
  NaivePage p(width, height);
  uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
  auto next = [&](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % n);
  };
  const int64_t lift = static_cast<int64_t>(width) / std::llabs(int64_t{skew}) + 1;
  for (int64_t top = 4 + lift; top + 8 + lift < height; top += 12) {
    for (uint32_t x = 3 + next(3); x + 6 < width;) {
      const uint32_t w = 3 + next(3), h = 4 + next(4);
      // The rise of the line at the letter: x / skew rows.
      const int64_t rise = skew > 0 ? -int64_t{x} / skew : int64_t{x} / -skew - lift;
      for (int64_t y = top + rise + 7 - h; y < top + rise + 7; ++y)
        p.fill(static_cast<uint32_t>(y), x, x + w, true);
      x += w + 1 + next(2) + (next(6) == 0 ? 4 : 0);
    }
  }
  return p;
}

// The shear with placed steps keeps every black pixel of the even shear
// once, in its column and in the same order, at most one row from where
// the even shear puts it; and it breaks fewer strokes.
TEST_F(ShearTest, PlacedStepsKeepEveryPixelAndBreakFewerStrokes) {
  for (int32_t skew : {20, -20, 57, -57, 113, -113}) {
    for (uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "skew " << skew << " seed " << seed);
      const NaivePage p = small_text_page(640, 200, skew, seed);
      BitmapHeader* even = p.to_bitmap();
      BitmapHeader* placed = p.to_bitmap();
      ASSERT_EQ(shear_vertical(even, 1, skew), 0);
      ASSERT_EQ(shear_vertical_placed(placed, skew), 0);
      mem_verify_all();
      const NaivePage e = NaivePage::from_bitmap(*even);
      const NaivePage q = NaivePage::from_bitmap(*placed);
      EXPECT_TRUE(same_page(naive_vertical(p, 1, skew), e));
      EXPECT_TRUE(kept_within_a_row(e, q));
      for (uint32_t y = 0; y < placed->height; ++y) EXPECT_TRUE(rewound(placed->lines[y]));
      const int64_t before = broken_pairs(p, e), after = broken_pairs(p, q);
      EXPECT_LT(after, before / 4) << before << " broken by the even steps";
      free_naive_bitmap(even);
      free_naive_bitmap(placed);
    }
  }
}

// The placed steps found with a cursor per row give the steps found by
// walking every row from its start, on pages of print, of noise, of lines
// of dense runs parted by white (many strips, every step asked about) and
// of print with specks, at skews of both signs.
TEST_F(ShearTest, PlacedStepsByRowCursorsMatchWalksFromTheRowStart) {
  const auto striped = [](uint32_t width, uint32_t height, uint32_t pitch, uint64_t seed) {
    NaivePage p(width, height);
    for (uint32_t y = 0; y < height; y += pitch)
      for (uint32_t t = 0; t < 2 && y + t < height; ++t)
        p.row(y + t) = random_row(width, seed + y + t, PageStyle::Noise);
    return p;
  };
  // Bands of noise two rows high every six rows rising by 1 in 16 to the
  // right (falling for a negative slope): level after the shear, a strip
  // for every band, each step asked about.
  const auto sloped = [](uint32_t width, uint32_t height, bool rising, uint64_t seed) {
    NaivePage p(width, height);
    for (uint32_t y = 0; y < height; ++y) {
      const std::vector<uint8_t> noise = random_row(width, seed + y, PageStyle::Noise);
      for (uint32_t x = 0; x < width; ++x) {
        const int64_t lift = rising ? x / 16 : int64_t{height} + 10000 - x / 16;
        if ((y + lift) % 6 < 2 && noise[x]) p.fill(y, x, x + 1, true);
      }
    }
    return p;
  };
  struct Case {
    NaivePage page;
    std::vector<int32_t> skews;
  };
  const Case cases[] = {
      {small_text_page(640, 200, 20, 1), {20, -20, 57, -57}},
      {small_text_page(900, 160, -113, 2), {113, -113, 9, -9}},
      {random_page(500, 120, 3, PageStyle::Text), {16, -16, 41, -41}},
      {random_page(300, 60, 4, PageStyle::Noise), {40, -40}},
      {striped(1200, 150, 5, 5), {12, -12, 30, -30, 200, -200}},
      {striped(1600, 200, 14, 7), {100, -100, 160, -160, 400, -400}},
      {random_page(700, 90, 6), {25, -25}},
      {sloped(800, 240, true, 8), {16, 17}},
      {sloped(800, 240, false, 9), {-16, -17}},
  };
  size_t moved_strips = 0;
  for (const Case& c : cases) {
    BitmapHeader* b = c.page.to_bitmap();
    for (int32_t skew : c.skews) {
      SCOPED_TRACE(::testing::Message() << "skew " << skew << " width " << b->width);
      deskew_steps_walk_from_row_start_for_tests(true);
      const PlacedSteps old = placed_shear_steps(b, skew);
      deskew_steps_walk_from_row_start_for_tests(false);
      const PlacedSteps now = placed_shear_steps(b, skew);
      EXPECT_EQ(now.strip_of_row, old.strip_of_row);
      EXPECT_EQ(now.steps, old.steps);
      moved_strips += now.steps.size() - 1;
    }
    free_naive_bitmap(b);
  }
  EXPECT_GT(moved_strips, 50u);  // the pages ask the checks often
}

// Noise (black on every row) keeps every pixel too; a shear without a
// step leaves the page as it is, and a page that would grow too large is
// refused unchanged.
TEST_F(ShearTest, PlacedStepsOnNoiseAndAtTheLimits) {
  const struct {
    uint32_t width, height;
    int32_t skew;
  } cases[] = {{300, 60, 40}, {300, 60, -40}, {1000, 12, 80}, {1000, 40, -25}, {10, 5, 100}};
  uint64_t seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skew);
    NaivePage p(c.width, c.height);
    for (uint32_t y = 0; y < c.height; ++y) p.row(y) = random_row(c.width, ++seed, PageStyle::Noise);
    BitmapHeader* b = p.to_bitmap();
    ASSERT_EQ(shear_vertical_placed(b, c.skew), 0);
    mem_verify_all();
    EXPECT_TRUE(kept_within_a_row(naive_vertical(p, 1, c.skew), NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
  const NaivePage p = random_page(32767, 2, 5);
  BitmapHeader* b = p.to_bitmap();
  EXPECT_EQ(shear_vertical_placed(b, 1), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_TRUE(same_page(p, NaivePage::from_bitmap(*b)));
  free_naive_bitmap(b);
}

// Lines of small print 12 rows apart sloping by 1 in N are left alone at
// low resolution when N is more than four line pitches; at 150 dpi and
// more, at an unknown resolution, or on a blank page, never.
TEST_F(ShearTest, SmallSkewsOfSmallPrintAreLeftAloneAtLowResolution) {
  const struct {
    int32_t skew;
    uint16_t dpi;
    bool alone;
  } cases[] = {{57, 75, true},   {-57, 75, true},  {113, 100, true}, {57, 149, true},
               {30, 75, false},  {-30, 75, false}, {113, 150, false}, {57, 300, false},
               {57, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.skew << " at " << c.dpi);
    const NaivePage page = small_text_page(640, 200, c.skew, 3);
    BitmapHeader* b = page.to_bitmap();
    EXPECT_EQ(sheared_line_pitch(b, c.skew), 12);
    DeskewParams p;
    p.x_resolution = p.y_resolution = c.dpi;
    EXPECT_EQ(left_alone_at_resolution(b, c.skew, p), c.alone);
    free_naive_bitmap(b);
  }
  const NaivePage blank(640, 200);
  BitmapHeader* b = blank.to_bitmap();
  DeskewParams p;
  p.x_resolution = p.y_resolution = 75;
  EXPECT_EQ(sheared_line_pitch(b, 57), 0);
  EXPECT_FALSE(left_alone_at_resolution(b, 57, p));
  free_naive_bitmap(b);
}

// ---- The pair of shears that keeps small pieces whole ---------------------

// Pages with every other row black, which every black pixel of the rows
// between touches: the whole page is one piece, as a word and as a
// letter, too large to move whole. The turn is the two shears, byte for
// byte, at skews of both signs, with the horizontal skew unlike the
// vertical one (unequal resolutions), on pages wide enough for white runs
// over 255 pixels.
TEST_F(ShearTest, WholePiecesTurnOfOnePieceIsThePlainPair) {
  struct Case {
    uint32_t width, height;
    PageStyle style;
    int32_t skew, across;
  };
  const Case cases[] = {
      {700, 90, PageStyle::Text, 30, 30},    {700, 90, PageStyle::Text, -30, -30},
      {2000, 60, PageStyle::Text, 113, 226}, {2000, 60, PageStyle::Noise, -113, -56},
      {300, 120, PageStyle::Noise, 7, 7},    {900, 40, PageStyle::Text, -250, -250},
      {640, 200, PageStyle::Text, 57, 57},
  };
  uint64_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "skew " << c.skew << " across " << c.across << " width " << c.width);
    NaivePage p = random_page(c.width, c.height, ++seed, c.style);
    for (uint32_t y = 1; y < c.height; y += 2) p.fill(y, 0, c.width, true);
    BitmapHeader* plain = p.to_bitmap();
    BitmapHeader* turned = p.to_bitmap();
    ASSERT_EQ(shear_vertical(plain, 1, c.skew), 0);
    ASSERT_EQ(shear_horizontal(plain, 1, c.across), 0);
    ASSERT_EQ(shear_pair_whole_pieces(turned, c.skew, c.across, UINT32_MAX), 0);
    mem_verify_all();
    EXPECT_EQ(turned->width, plain->width);
    EXPECT_EQ(rows_of(turned), rows_of(plain));
    for (uint32_t y = 0; y < turned->height; ++y) EXPECT_TRUE(rewound(turned->lines[y]));
    free_naive_bitmap(plain);
    free_naive_bitmap(turned);
  }
}

// The pieces of a page as the turn parts it: black pixels that touch
// (diagonals included) or lie in one row with fewer than gap white pixels
// between them. The pixels of each piece.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> naive_pieces(const NaivePage& p,
                                                                     uint32_t gap) {
  std::vector<std::vector<int>> label(p.height(), std::vector<int>(p.width(), -1));
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pieces;
  for (uint32_t y0 = 0; y0 < p.height(); ++y0) {
    for (uint32_t x0 = 0; x0 < p.width(); ++x0) {
      if (!p.get(x0, y0) || label[y0][x0] >= 0) continue;
      const int id = static_cast<int>(pieces.size());
      pieces.emplace_back();
      std::vector<std::pair<uint32_t, uint32_t>> todo = {{x0, y0}};
      label[y0][x0] = id;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        pieces[id].push_back({x, y});
        const auto visit = [&](int64_t vx, int64_t vy) {
          if (vx < 0 || vy < 0 || vx >= p.width() || vy >= p.height()) return;
          const auto ux = static_cast<uint32_t>(vx), uy = static_cast<uint32_t>(vy);
          if (!p.get(ux, uy) || label[uy][ux] >= 0) return;
          label[uy][ux] = id;
          todo.push_back({ux, uy});
        };
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) visit(int64_t{x} + dx, int64_t{y} + dy);
        // Along the row, over fewer than gap white pixels.
        for (int64_t dx = 2; dx <= int64_t{gap}; ++dx) {
          visit(int64_t{x} + dx, y);
          visit(int64_t{x} - dx, y);
        }
      }
    }
  }
  return pieces;
}

// Lines of small letters as at 75 dpi, sloping by 1 in -skew: the turn
// keeps every word (letters one or two pixels apart) and every letter
// small enough whole (nearly all of them), each moved by one offset, every pixel within a pixel
// each way of where the two shears put it (columns by the even bands, rows by the horizontal
// shear's steps placed on the evenly sheared page); no pixel is lost or added, and the page has the
// two shears' size. The plain shears break the letters.
TEST_F(ShearTest, WholePiecesTurnKeepsSmallLettersWhole) {
  for (int32_t skew : {23, -57, 113, -200}) {
    for (uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "skew " << skew << " seed " << seed);
      const NaivePage p = small_text_page(640, 200, skew, seed);
      const int32_t across = skew;
      BitmapHeader* b = p.to_bitmap();
      ASSERT_EQ(shear_pair_whole_pieces(b, skew, across, 3), 0);
      mem_verify_all();
      const NaivePage got = NaivePage::from_bitmap(*b);
      free_naive_bitmap(b);
      // The model: the even vertical shear, then the horizontal one.
      const NaivePage even = naive_vertical(p, 1, skew);
      const NaivePage model = naive_horizontal(even, 1, across);
      ASSERT_EQ(got.width(), model.width());
      ASSERT_EQ(got.height(), model.height());
      const std::vector<int64_t> shifts = naive_horizontal_shifts(even, 1, across);
      const int64_t d = std::llabs(int64_t{skew});
      const int64_t drop = int64_t{even.height()} - p.height();
      const auto model_place = [&](uint32_t x, uint32_t y) {
        const int64_t band = std::min<int64_t>(x / d, drop);
        const int64_t row = y + (skew > 0 ? band : drop - band);
        return std::pair<int64_t, int64_t>(x + shifts[static_cast<size_t>(row)], row);
      };
      int64_t black = 0, moved_apart = 0, whole = 0, pieces = 0;
      // Words (letters one or two pixels apart joined), then letters.
      for (const uint32_t gap : {3u, 1u}) {
        for (const auto& piece : naive_pieces(p, gap)) {
          if (gap == 3) black += static_cast<int64_t>(piece.size());
          ++pieces;
          // Only a piece no wider than |skew| and no taller than half of
          // |across| moves whole.
          uint32_t x0 = UINT32_MAX, x1 = 0, y0 = UINT32_MAX, y1 = 0;
          for (const auto& [x, y] : piece) {
            x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
          }
          if (x1 - x0 > d || 2 * int64_t{y1 - y0} > std::llabs(int64_t{across})) continue;
          ++whole;
          // The offset of the piece: the one within a pixel of the model's
          // place of its first pixel that shows the whole piece.
          const auto [mx, my] = model_place(piece[0].first, piece[0].second);
          bool found = false;
          for (int64_t oy = -1; oy <= 1 && !found; ++oy) {
            for (int64_t ox = -1; ox <= 1 && !found; ++ox) {
              const int64_t dx = mx + ox - piece[0].first, dy = my + oy - piece[0].second;
              bool ok = true;
              for (const auto& [x, y] : piece) {
                const auto [px, py] = model_place(x, y);
                const int64_t tx = x + dx, ty = y + dy;
                ok = ok && std::llabs(tx - px) <= 1 && std::llabs(ty - py) <= 1 && tx >= 0 &&
                     ty >= 0 && tx < got.width() && ty < got.height() &&
                     got.get(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty));
                if (!ok) break;
              }
              found = ok;
            }
          }
          EXPECT_TRUE(found) << "piece at " << piece[0].first << "," << piece[0].second;
        }
      }
      int64_t out_black = 0;
      for (uint32_t y = 0; y < got.height(); ++y)
        out_black += std::count(got.row(y).begin(), got.row(y).end(), 1);
      EXPECT_EQ(out_black, black);
      EXPECT_GT(whole, pieces * 2 / 3) << whole << " of " << pieces;
      moved_apart = broken_pairs(p, naive_vertical(p, 1, skew));
      EXPECT_GT(moved_apart, 0);  // the plain vertical shear breaks letters
    }
  }
}

// A turn that would grow the page too large is refused with the page as
// it was; a page of too many runs, or a turn without a vertical step (or
// a horizontal one), is the plain shears.
TEST_F(ShearTest, WholePiecesTurnAtTheLimits) {
  {
    const NaivePage p = random_page(32767, 2, 5);
    BitmapHeader* b = p.to_bitmap();
    EXPECT_EQ(shear_pair_whole_pieces(b, 1, 1, 3), -1);
    EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(same_page(p, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
  {
    // The vertical shear fits; the horizontal one would not.
    const NaivePage p = random_page(32740, 40, 6, PageStyle::Text);
    BitmapHeader* b = p.to_bitmap();
    EXPECT_EQ(shear_pair_whole_pieces(b, 1000, 1, 3), -1);
    EXPECT_TRUE(same_page(p, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
  // Dashes three pixels long, two apart, on every other row: small pieces
  // everywhere, some across a band border. On a small page those move
  // whole; a page whose tables would take more than 2 MiB beside its
  // unpacked size gets the plain shears.
  for (const auto& [width, height, plain] : {std::tuple{300u, 120u, false}, {1200u, 700u, true}}) {
    SCOPED_TRACE(width);
    NaivePage p(width, height);
    for (uint32_t y = 0; y < height; y += 2)
      for (uint32_t x = y % 5; x + 3 <= width; x += 5) p.fill(y, x, x + 3, true);
    BitmapHeader* b = p.to_bitmap();
    BitmapHeader* want = p.to_bitmap();
    ASSERT_EQ(shear_pair_whole_pieces(b, 57, 57, 1), 0);
    ASSERT_EQ(shear_vertical(want, 1, 57), 0);
    ASSERT_EQ(shear_horizontal(want, 1, 57), 0);
    EXPECT_EQ(rows_of(b) == rows_of(want), plain);
    free_naive_bitmap(b);
    free_naive_bitmap(want);
  }
  const struct { int32_t skew, across; } cases[] = {{0, 40}, {40, 0}, {2000, 40}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.skew << " " << c.across);
    const NaivePage p = small_text_page(300, 80, 57, 3);
    BitmapHeader* b = p.to_bitmap();
    ASSERT_EQ(shear_pair_whole_pieces(b, c.skew, c.across, 3), 0);
    EXPECT_TRUE(same_page(naive_horizontal(naive_vertical(p, 1, c.skew), 1, c.across),
                          NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

// The deskew's turn by resolution: under 100 dpi the vertical shear places
// its steps; from 100 dpi to under 150 the words move whole (letters up
// to a 37th of an inch apart joined), or, behind the switch, the steps are
// placed as before; from 150 dpi, and at an unknown resolution, the plain
// shears. Also for white print on black.
TEST_F(ShearTest, DeskewTurnsLowResolutionPagesWithWholeWords) {
  const struct {
    uint16_t dpi;
    bool placed;
    bool black;
  } cases[] = {{75, false, false}, {99, false, true},   {100, false, false}, {100, true, false},
               {149, false, true}, {150, false, false}, {300, false, false}, {0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.dpi << (c.placed ? " placed" : "") << (c.black ? " black" : ""));
    const int32_t skew = -30;
    NaivePage page = small_text_page(640, 200, skew, 4);
    if (c.black)
      for (uint32_t y = 0; y < page.height(); ++y)
        for (uint32_t x = 0; x < page.width(); ++x) page.set(x, y, !page.get(x, y));
    DeskewParams p;
    p.x_resolution = p.y_resolution = c.dpi;
    p.black = c.black;
    BitmapHeader* got = page.to_bitmap();
    deskew_low_resolution_placed_steps_for_tests(c.placed);
    SkewMargins margins;
    const int result = deskew_to(got, skew, p, margins);
    deskew_low_resolution_placed_steps_for_tests(false);
    ASSERT_EQ(result, 0);
    NaivePage source = page;
    if (c.black)
      for (uint32_t y = 0; y < source.height(); ++y)
        for (uint32_t x = 0; x < source.width(); ++x) source.set(x, y, !source.get(x, y));
    BitmapHeader* want = source.to_bitmap();
    if (c.dpi == 0 || c.dpi >= 150) {
      ASSERT_EQ(shear_vertical(want, 1, skew), 0);
      ASSERT_EQ(shear_horizontal(want, 1, skew), 0);
    } else if (c.placed || c.dpi < 100) {
      ASSERT_EQ(shear_vertical_placed(want, skew), 0);
      ASSERT_EQ(shear_horizontal(want, 1, skew), 0);
    } else {
      EXPECT_EQ(low_resolution_join_gap(p), c.dpi / 37);
      ASSERT_EQ(shear_pair_whole_pieces(want, skew, skew, low_resolution_join_gap(p)), 0);
    }
    NaivePage expected = NaivePage::from_bitmap(*want);
    if (c.black)
      for (uint32_t y = 0; y < expected.height(); ++y)
        for (uint32_t x = 0; x < expected.width(); ++x) expected.set(x, y, !expected.get(x, y));
    EXPECT_TRUE(same_page(expected, NaivePage::from_bitmap(*got)));
    free_naive_bitmap(got);
    free_naive_bitmap(want);
  }
}

// ---- Rows built in place against rows through the run writer -------------

using Turn = std::function<int(BitmapHeader*)>;

// Every turn a deskew makes, and the single shears by other ratios (with
// ratios above 1, and the align step's n / 4096), as named turns.
std::vector<std::pair<std::string, Turn>> turns_of(int32_t skew, int32_t across, uint32_t gap) {
  const std::string s = std::to_string(skew) + " / " + std::to_string(across);
  return {
      {"pair " + s,
       [=](BitmapHeader* b) { return shear_vertical(b, 1, skew) || shear_horizontal(b, 1, across); }},
      {"placed " + s,
       [=](BitmapHeader* b) { return shear_vertical_placed(b, skew) || shear_horizontal(b, 1, across); }},
      {"whole pieces " + s,
       [=](BitmapHeader* b) { return shear_pair_whole_pieces(b, skew, across, gap); }},
      {"vertical 3/" + s, [=](BitmapHeader* b) { return shear_vertical(b, 3, skew); }},
      {"horizontal -7/4096", [](BitmapHeader* b) { return shear_horizontal(b, -7, 4096); }},
      {"horizontal 5/2", [](BitmapHeader* b) { return shear_horizontal(b, 5, 2); }},
  };
}

// Turns two copies of the page, one with its rows built in place and one
// through the run writer, and expects the same bytes in every row.
void expect_same_turn(const BitmapHeader& page, const std::string& what, const Turn& turn) {
  SCOPED_TRACE(what);
  BitmapHeader* now = copy_bitmap(&page);
  BitmapHeader* old = copy_bitmap(&page);
  shear_rows_through_writer_for_tests(true);
  const int old_result = turn(old);
  shear_rows_through_writer_for_tests(false);
  ASSERT_EQ(turn(now), old_result);
  ASSERT_EQ(now->width, old->width);
  ASSERT_EQ(now->height, old->height);
  size_t differ = 0;
  for (uint32_t y = 0; y < now->height; ++y) {
    if (row_bytes(now->lines[y].runs) != row_bytes(old->lines[y].runs) && ++differ <= 3)
      ADD_FAILURE() << "row " << y << ": " << ::testing::PrintToString(row_ints(now->lines[y].runs))
                    << " against " << ::testing::PrintToString(row_ints(old->lines[y].runs));
  }
  free_bitmap(now, true);
  free_bitmap(old, true);
}

// Random pages of every style and width, some of their rows without run
// bytes, shorter than the page (white after them) or wider (cut at its
// width), the runs near multiples of 255 among them: every turn writes
// the bytes it wrote through the run writer.
TEST_F(ShearTest, RowsBuiltInPlaceAreTheWritersBytesOnRandomPages) {
  struct Case {
    uint32_t width, height;
    PageStyle style;
    int32_t skew, across;
  };
  const Case cases[] = {
      {700, 90, PageStyle::Text, 30, 30},      {700, 90, PageStyle::Text, -30, -30},
      {640, 200, PageStyle::Mixed, 17, -9},    {300, 60, PageStyle::Noise, -40, 40},
      {1200, 40, PageStyle::LongRuns, 12, 12}, {1200, 40, PageStyle::LongRuns, -300, -75},
      {900, 120, PageStyle::Text, 113, 57},    {33, 20, PageStyle::Mixed, -4, 2},
      {2, 9, PageStyle::Noise, 1, -1},         {5000, 12, PageStyle::LongRuns, -600, 600},
  };
  uint64_t seed = 700;
  for (const Case& c : cases) {
    const NaivePage p = random_page(c.width, c.height, ++seed, c.style);
    BitmapHeader* b = p.to_bitmap(0);
    // Every fifth row replaced: null, short by a third or by a pixel, or
    // wide by a pixel or by 300 pixels of noise.
    for (uint32_t y = 2; y < b->height; y += 5) {
      mem_free(b->lines[y].runs);
      b->lines[y] = LineRecord{};
      const uint32_t kind = (y / 5) % 5;
      if (kind == 0) continue;
      std::vector<uint8_t> pixels = p.row(y);
      if (kind <= 2) {
        pixels.resize(pixels.size() - (kind == 1 ? pixels.size() / 3 : 1));
      } else {
        const std::vector<uint8_t> more =
            random_row(kind == 3 ? 1 : 300, seed + y, PageStyle::Noise);
        pixels.insert(pixels.end(), more.begin(), more.end());
      }
      b->lines[y] = tracked_row(runs_of_pixels(pixels), 0);
    }
    for (const auto& [what, turn] : turns_of(c.skew, c.across, 3))
      expect_same_turn(*b, std::to_string(c.width) + "x" + std::to_string(c.height) + " " + what,
                       turn);
    free_naive_bitmap(b);
  }
}

// Every corpus page: the three turns of a deskew (the plain pair, the
// placed steps, whole pieces) from page to page, at skews of either sign,
// write the bytes they wrote through the run writer. One test a turn, each
// on a third of the pages, so that each stays well under a second under
// the sanitizers.
void expect_corpus_turns_as_before(size_t variant) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (size_t i = variant; i < pages.size(); i += 3) {
    const int16_t handle = TbLoadImage(page_file(pages[i]).c_str(), nullptr);
    ASSERT_GE(handle, 0) << pages[i];
    const int32_t skew = (i / 3) % 2 == 0 ? 18 : -18;
    const auto [what, turn] = turns_of(skew, skew, 4)[variant];
    expect_same_turn(*image_slot(handle)->bitmap, pages[i] + " " + what, turn);
    FreeImage(handle);
  }
}

TEST_F(ShearTest, CorpusPagesTurnByThePairAsBefore) { expect_corpus_turns_as_before(0); }
TEST_F(ShearTest, CorpusPagesTurnByPlacedStepsAsBefore) { expect_corpus_turns_as_before(1); }
TEST_F(ShearTest, CorpusPagesTurnByWholePiecesAsBefore) { expect_corpus_turns_as_before(2); }

}  // namespace
}  // namespace qz::test
