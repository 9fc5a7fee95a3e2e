// QiImageLine rows, position lists, span insertion, line images and the
// label grid.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/base/tb_exception.h"
#include "lib/image/model/image_line.h"

namespace qz::test {
namespace {

using ImageLineTest = NaivePageTest;

// A position list holds the columns where the colour changes, starting from white, and closes with
// the width. {3, 7, 12} is white 0 to 2, black 3 to 6, white 7 to 11; a first entry of 0 means
// that the row starts black.
PositionList positions(std::initializer_list<int32_t> values) {
  PositionList p;
  for (int32_t v : values) p.push_back(v);
  return p;
}

std::vector<int32_t> vec(const PositionList& p) { return std::vector<int32_t>(p.begin(), p.end()); }

// Turns a raised TbException into its code so that a test can compare it, with 0 standing for a
// call that returned normally. Any other exception passes through and fails the test.
int32_t code_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const TbException& e) {
    return e.code();
  }
  return 0;
}

// Positions of a 0/1 row, worked out pixel by pixel.
PositionList positions_of_pixels(const std::vector<uint8_t>& px) {
  // Starting from white makes a black first pixel record position 0. The width is added even when
  // no colour changed, so 1 1 0 gives 0, 2, 3 and an all-white row gives just its width.
  PositionList p;
  uint8_t colour = 0;
  for (size_t x = 0; x < px.size(); ++x) {
    if (px[x] != colour) {
      p.push_back(static_cast<int32_t>(x));
      colour = px[x];
    }
  }
  p.push_back(static_cast<int32_t>(px.size()));
  return p;
}

// Checks the bytes, the exact block size and the way back to positions. Black 255 after white 3
// needs 3, 255, then a 0 to close the long run, then the two end zeros: five bytes.
TEST_F(ImageLineTest, EncodedRows) {
  struct Case {
    const char* what;
    std::vector<int32_t> positions;
    std::vector<int> bytes;
  } cases[] = {
      {"a white run of 255", {255}, {255, 0, 0, 0}},
      {"black run of 255 after white 3", {3, 258}, {3, 255, 0, 0, 0}},
      {"starts black", {0, 4, 10}, {0, 4, 6, 0, 0}},
      {"ends black", {2, 10}, {2, 8, 0, 0}},
      {"a run of 510", {510}, {255, 255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    QiImageLine line;
    PositionList p;
    for (int32_t v : c.positions) p.push_back(v);
    line.Encode(p);
    EXPECT_EQ(row_ints(line.bytes()), c.bytes) << c.what;
    EXPECT_EQ(line.usable_size(), static_cast<long>(c.bytes.size())) << c.what << ": no spare bytes";
    PositionList back;
    line.Decode(back);
    EXPECT_EQ(vec(back), c.positions) << c.what;
    line.Free();
  }
}

// Inverting leaves the run lengths alone and only shifts which colour they belong to, by adding or
// removing an empty white run in front. A long run needs one such zero, however many bytes it
// takes: 255, 45 becomes 0, 255, 45.
TEST_F(ImageLineTest, InversionAddsAndRemovesTheLeadingZero) {
  QiImageLine line;
  line.Encode(positions({3, 7, 12}));  // white 3, black 4, white 5
  line.Invert();
  EXPECT_EQ(row_ints(line.bytes()), (std::vector<int>{0, 3, 4, 5, 0, 0}));
  line.Invert();
  EXPECT_EQ(row_ints(line.bytes()), (std::vector<int>{3, 4, 5, 0, 0}));
  line.SetBlank(300);
  EXPECT_EQ(row_ints(line.bytes()), (std::vector<int>{255, 45, 0, 0}));
  line.Invert();
  EXPECT_EQ(row_ints(line.bytes()), (std::vector<int>{0, 255, 45, 0, 0}));
  line.Free();
}

// Both ends of a span are inclusive, so painting 20 to 22 next to black 10 to 19 moves the end of
// that run to 23. In {2, 4, 8, 10, 20} the span 4 to 7 touches black 2 to 3 and black 8 to 9, so
// all three become one run and their inner positions vanish. A span that reaches the last column
// adds no end position, because the width already closes it.
TEST_F(ImageLineTest, SpanInsertion) {
  struct Case {
    const char* what;
    std::vector<int32_t> before;
    int32_t x1, x2;
    std::vector<int32_t> after;  // empty: raises 4103
  } cases[] = {
      {"whole row past the width", {30}, 0, 40, {0, 30}},
      {"reversed span", {30}, 5, 3, {}},
      {"span left of the row", {30}, -9, -1, {}},
      {"empty list", {}, 0, 3, {}},
      {"negative start raised to 0", {30}, -5, 2, {0, 3, 30}},
      {"touching on the left merges", {10, 20, 30}, 5, 9, {5, 20, 30}},
      {"touching on the right merges", {10, 20, 30}, 20, 22, {10, 23, 30}},
      {"one gap pixel apart stays apart", {10, 20, 30}, 22, 24, {10, 20, 22, 25, 30}},
      {"bridges two runs", {2, 4, 8, 10, 20}, 4, 7, {2, 10, 20}},
      {"inside a run", {2, 9, 20}, 3, 5, {2, 9, 20}},
      {"up to the last column", {2, 4, 20}, 10, 19, {2, 4, 10, 20}},
  };
  for (const Case& c : cases) {
    PositionList p;
    for (int32_t v : c.before) p.push_back(v);
    const int32_t code = code_of([&] { insert_black_span(p, c.x1, c.x2); });
    // The refused cases must leave the list exactly as it was, as well as raise the code.
    if (c.after.empty()) {
      EXPECT_EQ(code, 4103) << c.what;
      EXPECT_EQ(vec(p), c.before) << c.what << ": unchanged";
    } else {
      EXPECT_EQ(code, 0) << c.what;
      EXPECT_EQ(vec(p), c.after) << c.what;
    }
  }
  QiImageLine line;
  line.SetBlank(20);
  // The span is cut at the width, so 0 to 30 on a row of 20 blackens 20 pixels.
  line.SetBlack(0, 30);
  EXPECT_EQ(row_ints(line.bytes()), (std::vector<int>{0, 20, 0, 0}));
  EXPECT_EQ(code_of([&] { line.SetBlack(5, 3); }), 4103);
  EXPECT_EQ(row_ints(line.bytes()), (std::vector<int>{0, 20, 0, 0}));
  line.Free();
}

// Both ends count, so 15 to 15 is one pixel, and ranges beyond the row are clipped. A reversed
// range gives 0 here, whereas SetBlack raises 4103 for one.
TEST_F(ImageLineTest, CountsBlack) {
  QiImageLine line;
  line.Encode(positions({10, 20, 30}));
  EXPECT_EQ(line.CountBlack(0, 29), 10);
  EXPECT_EQ(line.CountBlack(-50, 100), 10);
  EXPECT_EQ(line.CountBlack(15, 15), 1);
  EXPECT_EQ(line.CountBlack(19, 20), 1);
  EXPECT_EQ(line.CountBlack(20, 29), 0);
  EXPECT_EQ(line.CountBlack(12, 11), 0);
  line.Free();
  // a: black 2..5 and 10..11; b: black 4..11.
  const PositionList a = positions({2, 6, 10, 12, 20}), b = positions({4, 12, 20});
  // The last argument shifts a to the right before comparing. Unshifted, the rows share 4, 5, 10
  // and 11. Shifted by -10, a lies at -8 to -5 and 0 to 1, clear of b.
  EXPECT_EQ(count_common_black(a, b, 0, 19, 0), 4);
  EXPECT_EQ(count_common_black(a, b, 0, 19, 2), 4);   // a at 4..7, 12..13
  EXPECT_EQ(count_common_black(a, b, -7, 5, 0), 2);  // 4, 5
  EXPECT_EQ(count_common_black(a, b, 0, 19, -10), 0);
}

// Random rows: every operation against the same change made pixel by pixel.
TEST_F(ImageLineTest, RandomRowsAgainstTheModel) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    const uint32_t width = 1 + static_cast<uint32_t>((seed * 97) % 700);
    std::vector<uint8_t> px = random_row(width, seed, PageStyle::Mixed);
    QiImageLine line;
    line.Encode(positions_of_pixels(px));
    EXPECT_EQ(row_bytes(line.bytes()), runs_of_pixels(px)) << "seed " << seed;

    // Starts between -10 and width + 9, so spans may overhang either edge. For seed 1 the width is
    // 98 and the span is 21 to 34.
    const int32_t x1 = static_cast<int32_t>((seed * 31) % (width + 20)) - 10;
    const int32_t x2 = x1 + static_cast<int32_t>((seed * 13) % 300);
    int64_t expected_count = 0;
    for (int32_t x = std::max(x1, 0); x <= x2 && x < static_cast<int32_t>(width); ++x) expected_count += px[x];
    EXPECT_EQ(line.CountBlack(x1, x2), expected_count) << "seed " << seed;

    // Only spans that meet the row are painted, since one wholly to its left raises 4103 instead
    // of doing nothing. px is changed along with the line, so the inversion below is checked on
    // the painted row.
    if (x2 >= 0 && x1 < static_cast<int32_t>(width)) {
      line.SetBlack(x1, x2);
      for (int32_t x = std::max(x1, 0); x <= x2 && x < static_cast<int32_t>(width); ++x) px[x] = 1;
      EXPECT_EQ(row_bytes(line.bytes()), runs_of_pixels(px)) << "seed " << seed;
    }
    line.Invert();
    for (uint8_t& p : px) p ^= 1;
    EXPECT_EQ(row_bytes(line.bytes()), runs_of_pixels(px)) << "seed " << seed;
    line.Free();
  }
}

// Blank 10 takes 3 bytes and ten runs of 1 take 12, so the first Encode has to move to a new
// block. That block must keep the id of the old one, though the current id is by then kWorkId.
TEST_F(ImageLineTest, EncodeKeepsTheAllocationIdOfTheRowItReplaces) {
  const int32_t old = mem_set_id(kKeepId);
  QiImageLine line;
  line.SetBlank(10);
  mem_set_id(kWorkId);
  line.Encode(positions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));  // needs a larger block
  EXPECT_EQ(mem_owner_id(line.bytes()), kKeepId);
  uint8_t* same = line.bytes();
  line.Encode(positions({10}));  // fits: the block is reused
  EXPECT_EQ(line.bytes(), same);
  line.Free();
  // The current id is state shared with the allocator, so it is put back. The checks above are
  // EXPECT, not ASSERT, so this line is reached even when one fails.
  mem_set_id(old);
}

// Inner list i describes row first_row + i. Intervals include both their first and last column.
LineImage image_of(int32_t first_row, std::vector<std::vector<Interval>> rows) {
  LineImage out;
  out.first_row = first_row;
  for (const auto& row : rows) {
    IntervalRow r;
    for (const Interval& iv : row) r.push_back(iv);
    out.rows.push_back(r);
  }
  return out;
}

// The columns of a row, sorted, for order-free comparison.
std::vector<int32_t> columns_of(const IntervalRow& row) {
  // Overlapping intervals would list a column twice, so comparing with an exact list also catches
  // overlaps.
  std::vector<int32_t> out;
  for (const Interval& iv : row) {
    for (int32_t x = iv.first; x <= iv.last; ++x) out.push_back(x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Rows are matched by their absolute number, not by their index: cut begins at 6, so its first
// list works on a's second row. There 0 to 3 and 6 to 9 lose 2 to 7 and keep 0, 1, 8 and 9.
TEST(LineImage, Subtraction) {
  LineImage a = image_of(5, {{{0, 9}}, {{0, 3}, {6, 9}}, {{2, 2}}});
  LineImage self = a;
  self.Subtract(a);
  for (int32_t r = 5; r < 8; ++r) EXPECT_TRUE(self.Row(r).empty()) << "row " << r;

  LineImage cut = image_of(6, {{{2, 7}}, {{0, 1}}, {{0, 9}}});  // rows 6, 7, 8
  a.Subtract(cut);
  EXPECT_EQ(columns_of(a.Row(5)).size(), 10u);  // not described by cut
  EXPECT_EQ(columns_of(a.Row(6)), (std::vector<int32_t>{0, 1, 8, 9}));
  EXPECT_EQ(columns_of(a.Row(7)), (std::vector<int32_t>{2}));
  EXPECT_TRUE(a.Row(8).empty());  // outside a

  // One interval is split by several cuts, leaving 0 to 2, 5 to 7 and 9 to 14; the last cut runs
  // past its end.
  LineImage split = image_of(0, {{{0, 20}}});
  split.Subtract(image_of(0, {{{3, 4}, {8, 8}, {15, 30}}}));
  EXPECT_EQ(columns_of(split.Row(0)), (std::vector<int32_t>{0, 1, 2, 5, 6, 7, 9, 10, 11, 12, 13, 14}));
}

TEST(LabelGrid, PaintCollectGrowAndBoundaries) {
  LabelGrid grid(5, 6, -2, 10, 20);  // columns 10..15, rows 20..24
  // Row 22 asks for columns up to 30, but the grid ends at 15, so the span is clipped there.
  // Painting does reach the outermost column. The gap at 12 becomes a hole closed in on all four
  // sides.
  grid.Paint(image_of(21, {{{11, 13}}, {{11, 11}, {13, 30}}, {{11, 13}}}), 5);
  LineImage got = grid.Collect(5);
  EXPECT_EQ(got.first_row, 20);
  EXPECT_TRUE(got.Row(20).empty());
  EXPECT_EQ(columns_of(got.Row(22)), (std::vector<int32_t>{11, 13, 14, 15}));

  GrowArray<GridPoint> points;
  // The cells on the grid's outer edge are left out, so (12, 20) is not listed although the shape
  // lies right below it.
  grid.BoundaryPoints(-2, 5, points);  // inner white cells touching the shape
  ASSERT_EQ(points.length(), 3);       // row by row: (14, 21), the hole (12, 22), (14, 23)
  EXPECT_EQ(points[0].x, 14);
  EXPECT_EQ(points[0].y, 21);
  EXPECT_EQ(points[1].x, 12);
  EXPECT_EQ(points[1].y, 22);
  EXPECT_EQ(points[2].y, 23);
  int32_t counts[4];
  // Counts, for each direction, how many of the points have a 5 on that side. The hole has one on
  // all sides, (14, 21) to the left and below, (14, 23) to the left and above.
  grid.CountNeighbours(points, 5, counts);
  EXPECT_EQ(counts[0], 3);  // left
  EXPECT_EQ(counts[1], 1);  // right
  EXPECT_EQ(counts[2], 2);  // above
  EXPECT_EQ(counts[3], 2);  // below

  grid.Grow(5, -2);  // fills the hole; the frame is never changed
  EXPECT_EQ(grid.value_at(12, 22, 0), 5);
  EXPECT_EQ(grid.value_at(10, 22, 0), -2);
  EXPECT_EQ(grid.value_at(12, 20, 0), -2);
  grid.Relabel(5, 7);
  // Collect(6) returns cells that now hold 7, so it does not look for an exact label.
  EXPECT_EQ(columns_of(grid.Collect(6).Row(22)), (std::vector<int32_t>{11, 12, 13, 14, 15}));
  // Column 9 lies outside the grid, so the caller's fallback value comes back.
  EXPECT_EQ(grid.value_at(9, 22, 99), 99);
}

}  // namespace
}  // namespace qz::test
