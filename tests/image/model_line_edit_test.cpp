// Row edits in place: absorbing runs, span search, cutting at either end;
// the percentage helpers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/line_edit.h"
#include "lib/image/model/percent.h"

namespace qz::test {
namespace {

using LineEditTest = NaivePageTest;

// Chosen around the limits of the run bytes: white 254 is {254, 0, 0}, but white 255 needs a
// closing zero, {255, 0, 0, 0}, and 510 and 2550 are further multiples of 255.
const uint32_t kWidths[] = {1, 7, 8, 9, 254, 255, 256, 510, 2550, 32767};

// Absorbing gives the next run the colour of the current one, which then also joins the run after
// it: white 5, black 3, white 12 become white 20, and the cursor covers the joined run.
TEST_F(LineEditTest, AbsorbNext) {
  LineRecord line = tracked_row({5, 3, 12, 0, 0});
  EXPECT_EQ(line_absorb_next(&line), 0);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{20, 0, 0}));
  EXPECT_EQ(line.pos, 20u);
  EXPECT_EQ(line.len, 20u);
  EXPECT_EQ(line.at_end, 0u);
  EXPECT_EQ(line_absorb_next(&line), -1) << "no next run";
  free_row(line);

  line = tracked_row({5, 3, 0, 0});
  // The black run was the last one, so nothing follows to join with. The row is still rewritten to
  // white 8 and the cursor ends, so a result of -1 does not mean that the row is unchanged.
  EXPECT_EQ(line_absorb_next(&line), -1);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{8, 0, 0}));
  EXPECT_EQ(line.at_end, 1u);
  free_row(line);

  // Long runs are rewritten with their 255 bytes; later runs move down.
  line = tracked_row({200, 100, 200, 7, 9, 0, 0});
  line_cursor_next(&line);  // black 100
  // Black 100, white 200 and black 7 make 307, stored as 255, 52. That is one byte fewer than
  // before, so white 9 moves down by one, and the next step must find it, ending at 516.
  EXPECT_EQ(line_absorb_next(&line), 0);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{200, 255, 52, 9, 0, 0}));
  EXPECT_EQ(line.pos, 507u);
  EXPECT_EQ(line.colour, kBlack);
  line_cursor_next(&line);
  EXPECT_EQ(line.pos, 516u);
  free_row(line);

  // Black 255, white 1 and black 254 make exactly 510, which needs a closing zero after its two
  // 255 bytes.
  line = tracked_row({0, 255, 0, 1, 254, 4, 0, 0});
  EXPECT_EQ(line_absorb_next(&line), 0);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{0, 255, 255, 0, 4, 0, 0}));
  free_row(line);
}

TEST_F(LineEditTest, FindSpan) {
  // W5 B3 W2 B4 W10 B1 W2 B2
  LineRecord line = tracked_row({5, 3, 2, 4, 10, 1, 2, 2, 0, 0});
  // Black 3 and black 4 are joined across the white gap of 2, giving 3 + 2 + 4 = 9. The result is
  // the full span length, gaps included, and a span just as long as asked for is accepted.
  EXPECT_EQ(line_find_span(&line, 9, kBlack, 2), 9u);
  EXPECT_EQ(line.pos, 8u) << "on the span's first run";
  line_cursor_next(&line);
  line_cursor_next(&line);
  line_cursor_next(&line);  // W10
  // The search starts from the current run without rewinding, so from white 10 it finds black 1,
  // gap 2, black 2: a span of 5.
  EXPECT_EQ(line_find_span(&line, 5, kBlack, 2), 5u);
  EXPECT_EQ(line.pos, 25u);
  line_cursor_rewind(&line);
  EXPECT_EQ(line_find_span(&line, 10, kBlack, 2), 0u);
  EXPECT_EQ(line.pos, 5u) << "unchanged";
  // A gap limit of 10 also bridges white 10, so the span covers pixels 5 to 28. The white ends of
  // the row are not part of it.
  EXPECT_EQ(line_find_span(&line, 10, kBlack, 10), 24u);
  EXPECT_EQ(line.pos, 8u);
  EXPECT_EQ(line_find_span(&line, 12, kWhite, 4), 19u) << "white spans across black gaps";
  EXPECT_EQ(line.pos, 10u);
  // With gaps of 3 the black 4 splits the white: the next span starts at
  // the white 10.
  EXPECT_EQ(line_find_span(&line, 12, kWhite, 3), 13u);
  EXPECT_EQ(line.pos, 24u);
  EXPECT_EQ(line_find_span(&line, 14, kWhite, 3), 0u);
  EXPECT_EQ(line.pos, 24u) << "unchanged";
  line_cursor_seek(&line, 99);
  // In the end state no span is found, whatever the minimum.
  EXPECT_EQ(line_find_span(&line, 1, kBlack, 2), 0u);
  free_row(line);
}

TEST_F(LineEditTest, DropLeftAndTruncateHandMadeRows) {
  struct Case {
    std::vector<uint8_t> row;
    int x;
    std::vector<int> runs;
  };
  // Pixels left of x go, and the rest starts again at column 0. Cutting inside or at the start of
  // a black run needs a leading 0; cutting at its end does not. Black 300 less 46 is 254, which
  // fits one byte, so the second byte of the long run disappears. At or past the width the row
  // becomes {0, 0, 0}.
  const std::vector<Case> drops = {
      {{5, 3, 12, 0, 0}, 6, {0, 2, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 8, {12, 0, 0}},  // x at the end of a black run
      {{5, 3, 12, 0, 0}, 5, {0, 3, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 0, {5, 3, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 19, {1, 0, 0}},
      {{5, 3, 12, 0, 0}, 20, {0, 0, 0}},
      {{5, 3, 12, 0, 0}, 25, {0, 0, 0}},
      {{0, 255, 45, 9, 0, 0}, 1, {0, 255, 44, 9, 0, 0}},
      {{0, 255, 45, 9, 0, 0}, 46, {0, 254, 9, 0, 0}},
      {{255, 0, 3, 0, 0}, 255, {0, 3, 0, 0}},
  };
  for (const Case& c : drops) {
    LineRecord line = tracked_row(c.row, 0);
    line_drop_left(&line, c.x);
    EXPECT_EQ(row_ints(line.runs), c.runs) << "drop " << c.x << " of " << ::testing::PrintToString(c.row);
    free_row(line);
  }
  // Keeps the first x pixels. Cutting 300 out of white 520 rewrites the run as 255, 45, and
  // cutting at 255 needs a closing zero in front of the end marker. At or past the width nothing
  // changes.
  const std::vector<Case> cuts = {
      {{5, 3, 12, 0, 0}, 6, {5, 1, 0, 0}},
      {{5, 3, 12, 0, 0}, 8, {5, 3, 0, 0}},
      {{5, 3, 12, 0, 0}, 5, {5, 0, 0}},
      {{5, 3, 12, 0, 0}, 20, {5, 3, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 30, {5, 3, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 0, {0, 0, 0}},
      {{255, 255, 10, 0, 0}, 300, {255, 45, 0, 0}},
      {{255, 255, 10, 0, 0}, 255, {255, 0, 0, 0}},
      {{255, 0, 10, 0, 0}, 256, {255, 0, 1, 0, 0}},
      {{0, 20, 0, 0}, 5, {0, 5, 0, 0}},
  };
  for (const Case& c : cuts) {
    LineRecord line = tracked_row(c.row, 0);
    line_truncate(&line, c.x);
    EXPECT_EQ(row_ints(line.runs), c.runs) << "cut " << c.x << " of " << ::testing::PrintToString(c.row);
    free_row(line);
  }
}

TEST_F(LineEditTest, DropLeftAndTruncateAgreeWithTheNaiveRow) {
  std::mt19937_64 rng(21);
  for (uint32_t width : kWidths) {
    for (int trial = 0; trial < 8; ++trial) {
      const std::vector<uint8_t> pixels = random_row(width, width * 5 + trial, PageStyle::Mixed);
      // The first trial takes x equal to the width, where dropping leaves an empty row and
      // truncating leaves the whole row; the others stay below it.
      const uint32_t x = trial == 0 ? width : static_cast<uint32_t>(rng() % width);
      std::vector<uint8_t> out;
      std::string why;

      LineRecord line = tracked_row(runs_of_pixels(pixels), 0);
      line_drop_left(&line, static_cast<int32_t>(x));
      const std::vector<uint8_t> right(pixels.begin() + x, pixels.end());
      ASSERT_TRUE(pixels_of_runs(line.runs, width - x, out, &why)) << why << " width " << width;
      ASSERT_EQ(out, right) << "drop " << x << " width " << width;
      free_row(line);

      // The drop edited the first row in place, so the truncation starts from a fresh copy of the
      // same pixels.
      line = tracked_row(runs_of_pixels(pixels), 0);
      line_truncate(&line, static_cast<int32_t>(x));
      const std::vector<uint8_t> left(pixels.begin(), pixels.begin() + x);
      ASSERT_TRUE(pixels_of_runs(line.runs, x, out, &why)) << why << " width " << width;
      ASSERT_EQ(out, left) << "cut " << x << " width " << width;
      free_row(line);
    }
  }
}

// free_line_block releases the record together with its run bytes, so the block count returns to
// its starting value. The second record is blank, which shows that one without run bytes can be
// freed too.
TEST_F(LineEditTest, FreeLineBlock) {
  const size_t blocks = mem_count_blocks();
  auto* line = static_cast<LineRecord*>(QZ_ALLOC(sizeof(LineRecord)));
  *line = tracked_row({5, 0, 0});
  free_line_block(line);
  line = static_cast<LineRecord*>(QZ_ALLOC(sizeof(LineRecord)));
  *line = LineRecord{};
  free_line_block(line);
  EXPECT_EQ(mem_count_blocks(), blocks);
}

// The four limits are given from high to low: 0 up to 10, rising to 100 at 20, flat to 30, falling
// to 0 at 40. So 15 gives (15 - 10) * 100 / 10 = 50.
TEST(PercentTest, TrapezoidAndOr) {
  struct Case {
    int x;
    int expected;
  };
  for (const Case& c : {Case{15, 50}, Case{25, 100}, Case{35, 50}, Case{5, 0}, Case{45, 0},
                        Case{10, 0}, Case{20, 100}, Case{30, 100}, Case{40, 0}}) {
    EXPECT_EQ(trapezoid_percent(c.x, 40, 30, 20, 10), c.expected) << c.x;
  }
  // When two neighbouring limits coincide, the slope between them has no width, and a value on
  // that point counts as 100.
  EXPECT_EQ(trapezoid_percent(10, 40, 30, 10, 10), 100);
  EXPECT_EQ(trapezoid_percent(5, 5, 5, 5, 5), 100);
  EXPECT_EQ(trapezoid_percent(12, 12, 12, 12, 0), 100);
  // Combines as p + q - p * q / 100: 50 and 50 give 100 - 25 = 75. For 90 and 200 that would be
  // 110, so the result is capped at 100.
  EXPECT_EQ(percent_or(50, 50), 75);
  EXPECT_EQ(percent_or(0, 30), 30);
  EXPECT_EQ(percent_or(100, 100), 100);
  EXPECT_EQ(percent_or(90, 200), 100);
  // A negative input is not raised to 0 first: 50 - 50 + 25 = 25, where a raised one would give
  // 50.
  EXPECT_EQ(percent_or(50, -50), 25);
}

}  // namespace
}  // namespace qz::test
