// Painting spans of a row: make_color, its in-place sibling, short runs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/span_paint.h"

namespace qz::test {
namespace {

class PaintTest : public NaivePageTest {
 protected:
  void set_width(uint32_t width) { current_image->width = width; }
};

const uint32_t kWidths[] = {1, 7, 8, 9, 254, 255, 256, 510, 2550, 32767};

std::vector<uint8_t> pixels_of(const LineRecord& line, uint32_t width) {
  std::vector<uint8_t> pixels;
  std::string why;
  EXPECT_TRUE(pixels_of_runs(line.runs, width, pixels, &why)) << why;
  return pixels;
}

TEST_F(PaintTest, PaintsHandMadeRows) {
  struct Case {
    std::vector<uint8_t> row;
    int x0;
    int x1;
    int colour;
    std::vector<int> runs;
  };
  set_width(20);
  const std::vector<Case> cases = {
      {{20, 0, 0}, 5, 8, kBlack, {5, 3, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 5, 8, kWhite, {20, 0, 0}},
      {{20, 0, 0}, 0, 4, kBlack, {0, 4, 16, 0, 0}},
      {{20, 0, 0}, 15, 30, kBlack, {15, 5, 0, 0}},
      {{20, 0, 0}, 20, 25, kBlack, {20, 0, 0}},
      {{20, 0, 0}, 6, 6, kBlack, {20, 0, 0}},
      {{20, 0, 0}, 9, 3, kBlack, {20, 0, 0}},
      {{20, 0, 0}, -2, 3, kBlack, {20, 0, 0}},
      {{0, 4, 16, 0, 0}, 0, 4, kWhite, {20, 0, 0}},
      {{0, 20, 0, 0}, 0, 20, kWhite, {20, 0, 0}},
      {{0, 20, 0, 0}, 3, 5, kWhite, {0, 3, 2, 15, 0, 0}},
      {{5, 3, 12, 0, 0}, 2, 6, kBlack, {2, 6, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, 7, 20, kBlack, {5, 15, 0, 0}},
      {{5, 3, 4, 3, 5, 0, 0}, 6, 13, kBlack, {5, 10, 5, 0, 0}},
  };
  for (const Case& c : cases) {
    LineRecord line = tracked_row(c.row);
    make_color(&line, current_image->width, c.x0, c.x1, c.colour);
    EXPECT_EQ(row_ints(line.runs), c.runs) << ::testing::PrintToString(c.row) << " " << c.x0
                                           << ".." << c.x1;
    free_row(line);
  }
  // A null row paints as a white row of the image's width.
  LineRecord empty;
  make_color(&empty, current_image->width, 2, 5, kBlack);
  EXPECT_EQ(row_ints(empty.runs), (std::vector<int>{2, 3, 15, 0, 0}));
  EXPECT_EQ(empty.at_end, 0u);
  EXPECT_EQ(empty.pos, 2u) << "rewound";
  free_row(empty);
}

TEST_F(PaintTest, RandomSpansAgreeWithTheNaiveRow) {
  std::mt19937_64 rng(3);
  for (uint32_t width : kWidths) {
    set_width(width);
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> pixels = random_row(width, width + trial, PageStyle::Mixed);
      // Blocks without spare bytes: growing rows must move to a new block.
      LineRecord line = tracked_row(runs_of_pixels(pixels), trial % 2 ? 0 : 7);
      for (int k = 0; k < 40; ++k) {
        const int32_t x0 = static_cast<int32_t>(rng() % (width + 2)) - 1;
        const int32_t x1 = x0 + static_cast<int32_t>(rng() % (k % 4 == 0 ? width + 3 : 6));
        const bool black = rng() % 2;
        make_color(&line, current_image->width, x0, x1, black ? kBlack : kWhite);
        if (x0 >= 0 && x0 < static_cast<int32_t>(width)) {
          for (int64_t x = x0; x < x1 && x < width; ++x) pixels[static_cast<size_t>(x)] = black;
        }
        ASSERT_EQ(pixels_of(line, width), pixels) << "width " << width << " span " << x0 << ".." << x1;
        if (x0 >= 0 && x0 < static_cast<int32_t>(width) && x1 > x0) {
          ASSERT_EQ(line.pos - line.len, 0u) << "rewound";
        }
      }
      free_row(line);
    }
  }
}

// A row with more runs than the image's width can hold is a hard error,
// raised before anything is written.
TEST_F(PaintTest, RowWithMoreRunsThanTheWidthIsAHardError) {
  set_width(10);
  std::vector<uint8_t> bytes(32, 1);
  bytes[30] = bytes[31] = 0;
  LineRecord line = tracked_row(bytes);
  const std::vector<int> before = row_ints(line.runs);
  EXPECT_THROW(make_color(&line, current_image->width, 2, 4, kBlack), LongJump);
  EXPECT_NE(shown.find("\nmake_color() stack overflow (28) -- environment unstable"), std::string::npos)
      << shown;
  EXPECT_EQ(row_ints(line.runs), before);
  set_abort_code(0);
  free_row(line);
}

// Busy 32767-pixel rows: the edit and the row block are sized from the row.
TEST_F(PaintTest, BusyWideRowsGrow) {
  const uint32_t width = 32767;
  set_width(width);
  std::vector<uint8_t> pixels = random_row(width, 1, PageStyle::Noise);
  LineRecord line = tracked_row(runs_of_pixels(pixels), 0);
  for (uint32_t x0 : {0u, 100u, 20000u, 32760u}) {
    make_color(&line, current_image->width, static_cast<int32_t>(x0), static_cast<int32_t>(x0 + 5), kBlack);
    make_color(&line, current_image->width, static_cast<int32_t>(x0 + 1), static_cast<int32_t>(x0 + 2), kWhite);
    for (uint32_t x = x0; x < x0 + 5 && x < width; ++x) pixels[x] = x != x0 + 1;
  }
  EXPECT_EQ(pixels_of(line, width), pixels);
  free_row(line);
}

TEST_F(PaintTest, InPlaceAgreesAndLeavesTheCursorBeforeTheEdit) {
  set_width(20);
  struct Case {
    std::vector<uint8_t> row;
    int x0;
    int x1;
    int colour;
    std::vector<int> runs;
    uint32_t pos;  // cursor after the edit (pos of the run before it)
  };
  const std::vector<Case> cases = {
      {{5, 3, 12, 0, 0}, 10, 12, kBlack, {5, 3, 2, 2, 8, 0, 0}, 8},
      {{5, 3, 12, 0, 0}, 8, 12, kBlack, {5, 7, 8, 0, 0}, 5},
      {{5, 3, 4, 3, 5, 0, 0}, 14, 15, kWhite, {5, 3, 4, 2, 6, 0, 0}, 12},
      {{5, 3, 12, 0, 0}, 2, 4, kBlack, {2, 2, 1, 3, 12, 0, 0}, 2},
      {{20, 0, 0}, 0, 4, kBlack, {0, 4, 16, 0, 0}, 4},
      {{5, 3, 12, 0, 0}, 6, 20, kWhite, {5, 1, 14, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    LineRecord line = tracked_row(c.row, 0);
    const long size = make_color_in_place(&line, current_image->width, c.x0, c.x1, c.colour, -1);
    EXPECT_EQ(row_ints(line.runs), c.runs) << c.x0 << ".." << c.x1;
    EXPECT_EQ(size, static_cast<long>(c.runs.size()));
    EXPECT_EQ(line.pos, c.pos) << c.x0 << ".." << c.x1;
    EXPECT_EQ(line.at_end, 0u);
    free_row(line);
  }
}

TEST_F(PaintTest, InPlaceRandomSpansAndSizes) {
  std::mt19937_64 rng(8);
  for (uint32_t width : kWidths) {
    set_width(width);
    std::vector<uint8_t> pixels = random_row(width, width * 3, PageStyle::Mixed);
    LineRecord line = tracked_row(runs_of_pixels(pixels), 0);
    long size = static_cast<long>(row_byte_size(line.runs));
    for (int k = 0; k < 60; ++k) {
      const int32_t x0 = static_cast<int32_t>(rng() % width);
      const int32_t x1 = x0 + 1 + static_cast<int32_t>(rng() % 9);
      const bool black = rng() % 2;
      size = make_color_in_place(&line, current_image->width, x0, x1, black ? kBlack : kWhite, size);
      for (int64_t x = x0; x < x1 && x < width; ++x) pixels[static_cast<size_t>(x)] = black;
      ASSERT_EQ(pixels_of(line, width), pixels) << "width " << width;
      ASSERT_EQ(size, static_cast<long>(row_byte_size(line.runs)));
      // The cursor sits on a run that ends at or before x0 - 1's run.
      ASSERT_EQ(line.at_end, 0u);
      ASSERT_LE(line.pos - line.len, static_cast<uint32_t>(x0))
          << "pos " << line.pos << " len " << line.len << " x0 " << x0 << " x1 " << x1 << " "
          << ::testing::PrintToString(row_ints(line.runs));
    }
    free_row(line);
  }
}

// The naive form of the walk: after each paint the walk goes on from the
// row's second run.
std::vector<uint8_t> naive_fill_short(std::vector<uint8_t> pixels, uint32_t n, uint8_t mask) {
  size_t index = 0;
  for (;;) {
    // Runs of the current row.
    std::vector<std::pair<size_t, size_t>> runs;  // start, end
    for (size_t x = 0; x < pixels.size();) {
      size_t end = x;
      while (end < pixels.size() && pixels[end] == pixels[x]) ++end;
      runs.emplace_back(x, end);
      x = end;
    }
    if (index >= runs.size()) return pixels;
    const auto [start, end] = runs[index];
    const uint8_t colour = pixels[start] ? kBlack : kWhite;
    if ((colour & mask) && end - start < n) {
      for (size_t x = start; x < end; ++x) pixels[x] ^= 1;
      index = 1;
    } else {
      ++index;
    }
  }
}

TEST_F(PaintTest, FillShortRunsAgreesWithTheNaiveWalk) {
  set_width(20);
  LineRecord line = tracked_row({5, 1, 2, 3, 9, 0, 0});
  fill_short_runs(&line, current_image->width, 3, kBlack);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{8, 3, 9, 0, 0}));
  EXPECT_EQ(line.pos, 8u) << "rewound";
  free_row(line);

  for (uint32_t width : {9u, 255u, 510u, 2550u}) {
    set_width(width);
    for (uint8_t mask : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
      const std::vector<uint8_t> pixels = random_row(width, width + mask, PageStyle::Text);
      LineRecord row = tracked_row(runs_of_pixels(pixels));
      fill_short_runs(&row, current_image->width, 4, mask);
      EXPECT_EQ(pixels_of(row, width), naive_fill_short(pixels, 4, mask))
          << "width " << width << " mask " << int{mask};
      free_row(row);
    }
  }
}

}  // namespace
}  // namespace qz::test
