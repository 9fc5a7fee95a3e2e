// Alignment transform records, mapped rectangles and rows as position lists.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/forms/repository/align_records.h"
#include "lib/image/model/run_bytes.h"

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// The last entry is the width of the row, so a list is not empty even when the row has no black.
std::vector<int32_t> values(const PositionList& p) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < p.length(); ++i) out.push_back(p[i]);
  return out;
}

// Positions of a 0/1 row relative to x0 over x0 .. x1, worked out pixel by pixel.
std::vector<int32_t> naive_span(const std::vector<uint8_t>& row, int32_t x0, int32_t x1) {
  // Entries at even places start a black run and those at odd places end one, exclusive; the
  // window's width closes the list. A black run that reaches the edge shares its end with the
  // width, and an all-white window gives the width alone.
  std::vector<int32_t> out;
  if (row[x0]) out.push_back(0);
  for (int32_t x = x0 + 1; x <= x1; ++x) {
    if (row[x] != row[x - 1]) out.push_back(x - x0);
  }
  out.push_back(x1 - x0 + 1);
  return out;
}

TEST(AlignRecords, IdentityTranslatedKeepsItsScales) {
  AlignTransform t = identity_transform();
  translate_transform(t, 5, -3);
  EXPECT_EQ(t.c_x, 5);
  EXPECT_EQ(t.c_y, -3);
  EXPECT_EQ(t.b_x, 1.0f);
  EXPECT_EQ(t.b_y, 1.0f);
  EXPECT_EQ(t.a_x, 0.0f);
  translate_transform(t, 32767, 0);  // 16-bit arithmetic
  // 5 + 32767 = 32772 does not fit 16 signed bits and wraps to 32772 - 65536 = -32764.
  EXPECT_EQ(t.c_x, -32764);
  SharedTransform shared{identity_transform()};
  // A new shared transform already counts one reference.
  EXPECT_EQ(shared.references, 1);
}

// GoogleTest wants one fixture class for all tests of a suite, so the test that uses LibraryTest
// needs a suite name other than the plain tests' one.
class AlignRecordsFrame : public LibraryTest {};

TEST_F(AlignRecordsFrame, RectanglesMapThroughTheTransform) {
  // The order is top, bottom, left, right. The x offset below goes to left and right (100 + 7 =
  // 107), the y offset to top and bottom (10 - 4 = 6).
  const EdgeRect r{10, 29, 100, 149};
  EdgeRect m = map_rectangle(r, identity_transform());
  EXPECT_EQ(m.top, 10);
  EXPECT_EQ(m.bottom, 29);
  EXPECT_EQ(m.left, 100);
  EXPECT_EQ(m.right, 149);
  AlignTransform t = identity_transform();
  translate_transform(t, 7, -4);
  m = map_rectangle(r, t);
  EXPECT_EQ(m.top, 6);
  EXPECT_EQ(m.bottom, 25);
  EXPECT_EQ(m.left, 107);
  EXPECT_EQ(m.right, 156);
}

TEST(AlignRecords, LinesToPositions) {
  uint8_t bytes[4];
  // A byte of 255 says that the run goes on in the next byte: 255 + 45 = 300.
  EXPECT_EQ(put_run(bytes, 300) - bytes, 2);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 45);

  // Runs alternate from white and two zeros end the row. The leading 0 is an empty white run, so
  // black covers 0 to 2 and white 3 to 6.
  const uint8_t starts_black[] = {0, 3, 4, 0, 0};
  PositionList p(10);
  line_decode_positions(starts_black, p);
  EXPECT_EQ(values(p), (std::vector<int32_t>{0, 3, 7}));
  const uint8_t white_300[] = {255, 45, 0, 0};
  // The list still holds the positions of the row before; decoding must replace them, not add to
  // them.
  line_decode_positions(white_300, p);
  EXPECT_EQ(values(p), (std::vector<int32_t>{300}));
}

TEST(AlignRecords, ClippedSpans) {
  // W5 B10 W5: a window inside the black run is 0, w.
  const uint8_t row[] = {5, 10, 5, 0, 0};
  PositionList p(10);
  line_extract_span(row, p, 7, 9);
  EXPECT_EQ(values(p), (std::vector<int32_t>{0, 3}));
  line_extract_span(row, p, 0, 19);
  EXPECT_EQ(values(p), (std::vector<int32_t>{5, 15, 20}));
  // The window is exactly the black run, pixels 5 to 14, so its end and the width are the same
  // entry, 10.
  line_extract_span(row, p, 5, 14);
  EXPECT_EQ(values(p), (std::vector<int32_t>{0, 10}));
  line_extract_span(row, p, 4, 5);
  EXPECT_EQ(values(p), (std::vector<int32_t>{1, 2}));
  // The 99 marks the list, so the comparison at the end shows that a refused window leaves the
  // output untouched.
  p.push_back(99);
  const std::vector<int32_t> before = values(p);
  EXPECT_EQ(code_of([&] { line_extract_span(row, p, 9, 8); }), kErrBadSelector);
  // The row has 20 pixels, so 20 is the first position past its end; a reversed window gets a
  // different error.
  EXPECT_EQ(code_of([&] { line_extract_span(row, p, 10, 20); }), kErrBadValue);
  EXPECT_EQ(code_of([&] { line_extract_span(row, p, 20, 20); }), kErrBadValue);
  EXPECT_EQ(values(p), before);
}

TEST(AlignRecords, ClippedSpansOfRandomRowsMatchThePixels) {
  std::mt19937 pick(11);
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const uint32_t width = 1 + pick() % 700;
    const std::vector<uint8_t> row = random_row(width, seed, PageStyle::Mixed);
    const std::vector<uint8_t> runs = runs_of_pixels(row);
    for (int k = 0; k < 10; ++k) {
      const int32_t x0 = static_cast<int32_t>(pick() % width);
      // x0 is below width, so the divisor is at least 1 and x1 stays within x0 to width - 1.
      const int32_t x1 = x0 + static_cast<int32_t>(pick() % (width - x0));
      PositionList p(10);
      line_extract_span(runs.data(), p, x0, x1);
      EXPECT_EQ(values(p), naive_span(row, x0, x1)) << "seed " << seed << " window " << x0 << ".." << x1;
    }
  }
}

TEST(AlignRecords, PaintingBridgesBlackSpans) {
  PositionList p(10);
  for (int32_t v : {2, 4, 8, 10, 20}) p.push_back(v);  // black 2..3 and 8..9 of 20
  // Both ends are inclusive and lie in the two black runs, so the gap 4 to 7 fills and the
  // positions 4 and 8 vanish.
  zone_span_paint(3, 8, p);
  EXPECT_EQ(values(p), (std::vector<int32_t>{2, 10, 20}));
  // A lone pixel in white adds a start and an exclusive end, 12 and 13.
  zone_span_paint(12, 12, p);
  EXPECT_EQ(values(p), (std::vector<int32_t>{2, 10, 12, 13, 20}));
  zone_span_paint(10, 11, p);  // touching both sides: one run
  EXPECT_EQ(values(p), (std::vector<int32_t>{2, 13, 20}));
}

}  // namespace
}  // namespace qz::test
