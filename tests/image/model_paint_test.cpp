// Painting spans of a row: make_color, its in-place sibling, many spans at
// once, short runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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

// The working image is given a width no row here has: painting must go by
// the width it is given.
class PaintTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    current_image->width = 3;
  }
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
    make_color(&line, 20, c.x0, c.x1, c.colour);
    EXPECT_EQ(row_ints(line.runs), c.runs) << ::testing::PrintToString(c.row) << " " << c.x0
                                           << ".." << c.x1;
    free_row(line);
  }
  // A null row paints as a white row of the image's width.
  LineRecord empty;
  make_color(&empty, 20, 2, 5, kBlack);
  EXPECT_EQ(row_ints(empty.runs), (std::vector<int>{2, 3, 15, 0, 0}));
  EXPECT_EQ(empty.at_end, 0u);
  EXPECT_EQ(empty.pos, 2u) << "rewound";
  free_row(empty);
}

TEST_F(PaintTest, RandomSpansAgreeWithTheNaiveRow) {
  std::mt19937_64 rng(3);
  for (uint32_t width : kWidths) {
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> pixels = random_row(width, width + trial, PageStyle::Mixed);
      // Blocks without spare bytes: growing rows must move to a new block.
      LineRecord line = tracked_row(runs_of_pixels(pixels), trial % 2 ? 0 : 7);
      for (int k = 0; k < 40; ++k) {
        const int32_t x0 = static_cast<int32_t>(rng() % (width + 2)) - 1;
        const int32_t x1 = x0 + static_cast<int32_t>(rng() % (k % 4 == 0 ? width + 3 : 6));
        const bool black = rng() % 2;
        make_color(&line, width, x0, x1, black ? kBlack : kWhite);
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

// A row with more runs than its width can hold is a hard error,
// raised before anything is written.
TEST_F(PaintTest, RowWithMoreRunsThanTheWidthIsAHardError) {
  std::vector<uint8_t> bytes(32, 1);
  bytes[30] = bytes[31] = 0;
  LineRecord line = tracked_row(bytes);
  const std::vector<int> before = row_ints(line.runs);
  EXPECT_THROW(make_color(&line, 10, 2, 4, kBlack), LongJump);
  EXPECT_NE(shown.find("\nmake_color() stack overflow (28) -- environment unstable"), std::string::npos)
      << shown;
  EXPECT_EQ(row_ints(line.runs), before);
  set_abort_code(0);
  free_row(line);
}

// Busy 32767-pixel rows: the edit and the row block are sized from the row.
TEST_F(PaintTest, BusyWideRowsGrow) {
  const uint32_t width = 32767;
  std::vector<uint8_t> pixels = random_row(width, 1, PageStyle::Noise);
  LineRecord line = tracked_row(runs_of_pixels(pixels), 0);
  for (uint32_t x0 : {0u, 100u, 20000u, 32760u}) {
    make_color(&line, width, static_cast<int32_t>(x0), static_cast<int32_t>(x0 + 5), kBlack);
    make_color(&line, width, static_cast<int32_t>(x0 + 1), static_cast<int32_t>(x0 + 2), kWhite);
    for (uint32_t x = x0; x < x0 + 5 && x < width; ++x) pixels[x] = x != x0 + 1;
  }
  EXPECT_EQ(pixels_of(line, width), pixels);
  free_row(line);
}

TEST_F(PaintTest, InPlaceAgreesAndLeavesTheCursorBeforeTheEdit) {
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
    const long size = make_color_in_place(&line, 20, c.x0, c.x1, c.colour, -1);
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
    std::vector<uint8_t> pixels = random_row(width, width * 3, PageStyle::Mixed);
    LineRecord line = tracked_row(runs_of_pixels(pixels), 0);
    long size = static_cast<long>(row_byte_size(line.runs));
    for (int k = 0; k < 60; ++k) {
      const int32_t x0 = static_cast<int32_t>(rng() % width);
      const int32_t x1 = x0 + 1 + static_cast<int32_t>(rng() % 9);
      const bool black = rng() % 2;
      size = make_color_in_place(&line, width, x0, x1, black ? kBlack : kWhite, size);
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
  LineRecord line = tracked_row({5, 1, 2, 3, 9, 0, 0});
  fill_short_runs(&line, 20, 3, kBlack);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{8, 3, 9, 0, 0}));
  EXPECT_EQ(line.pos, 8u) << "rewound";
  free_row(line);

  for (uint32_t width : {9u, 255u, 510u, 2550u}) {
    for (uint8_t mask : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
      const std::vector<uint8_t> pixels = random_row(width, width + mask, PageStyle::Text);
      LineRecord row = tracked_row(runs_of_pixels(pixels));
      fill_short_runs(&row, width, 4, mask);
      EXPECT_EQ(pixels_of(row, width), naive_fill_short(pixels, 4, mask))
          << "width " << width << " mask " << int{mask};
      free_row(row);
    }
  }
}

// ---- Many spans at once ----------------------------------------------------

// Pixels of a row of the given width after the spans, painted one by one
// in array order, each clipped to the row.
std::vector<uint8_t> naive_paint(std::vector<uint8_t> pixels, uint32_t width,
                                 const std::vector<Span>& spans) {
  // A row that is painted at all is white up to the width.
  for (const Span& s : spans) {
    if (std::max<int32_t>(s.x0, 0) < std::min<int64_t>(s.x1, width)) {
      pixels.resize(std::max<size_t>(pixels.size(), width), 0);
    }
  }
  for (const Span& s : spans) {
    for (int64_t x = std::max<int32_t>(s.x0, 0); x < s.x1 && x < width; ++x) {
      pixels[static_cast<size_t>(x)] = s.colour == kBlack;
    }
  }
  return pixels;
}

TEST_F(PaintTest, PaintsSpanSetsIntoHandMadeRows) {
  struct Case {
    std::vector<uint8_t> row;
    std::vector<Span> spans;
    std::vector<int> runs;
  };
  const std::vector<Case> cases = {
      // The later span wins where spans overlap.
      {{20, 0, 0}, {{2, 10, kBlack}, {5, 7, kWhite}}, {2, 3, 2, 3, 10, 0, 0}},
      {{20, 0, 0}, {{5, 7, kWhite}, {2, 10, kBlack}}, {2, 8, 10, 0, 0}},
      {{20, 0, 0}, {{4, 6, kBlack}, {0, 20, kWhite}, {8, 9, kBlack}}, {8, 1, 11, 0, 0}},
      {{0, 20, 0, 0}, {{1, 19, kWhite}, {3, 12, kBlack}, {5, 6, kWhite}, {10, 15, kWhite}},
       {0, 1, 2, 2, 1, 4, 9, 1, 0, 0}},
      // Unsorted, touching, the same colour: one run.
      {{20, 0, 0}, {{10, 12, kBlack}, {0, 2, kBlack}}, {0, 2, 8, 2, 8, 0, 0}},
      {{20, 0, 0}, {{5, 8, kBlack}, {3, 5, kBlack}}, {3, 5, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, {{0, 5, kBlack}, {8, 20, kBlack}}, {0, 20, 0, 0}},
      // Clipped to the row; spans left empty are dropped.
      {{20, 0, 0}, {{-5, 2, kBlack}, {18, 40, kBlack}, {7, 7, kBlack}, {9, 3, kBlack}},
       {0, 2, 16, 2, 0, 0}},
      // A row longer than the width keeps its pixels beyond.
      {{10, 4, 12, 0, 0}, {{8, 30, kBlack}}, {8, 12, 6, 0, 0}},
      // A short row is white up to the width.
      {{0, 5, 0, 0}, {{15, 17, kBlack}}, {0, 5, 10, 2, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    LineRecord line = tracked_row(c.row, 0);
    paint_spans(&line, 20, c.spans.data(), c.spans.size());
    EXPECT_EQ(row_ints(line.runs), c.runs) << ::testing::PrintToString(c.row);
    EXPECT_EQ(line.pos - line.len, 0u) << "rewound";
    free_row(line);
  }
  // A null row paints as a white row of the width.
  LineRecord empty;
  const Span span{2, 5, kBlack};
  paint_spans(&empty, 20, &span, 1);
  EXPECT_EQ(row_ints(empty.runs), (std::vector<int>{2, 3, 15, 0, 0}));
  free_row(empty);
}

// Spans that all clip away leave the row and its cursor as they were.
TEST_F(PaintTest, NothingToPaintLeavesTheRecordAlone) {
  LineRecord line = tracked_row({5, 3, 12, 0, 0});
  line_cursor_seek(&line, 10);
  const LineRecord before = line;
  const std::vector<Span> spans = {{-4, 0, kBlack}, {20, 30, kBlack}, {6, 6, kWhite}};
  paint_spans(&line, 20, spans.data(), spans.size());
  paint_spans(&line, 20, nullptr, 0);
  EXPECT_EQ(line.runs, before.runs);
  EXPECT_EQ(line.pos, before.pos);
  EXPECT_EQ(line.cur, before.cur);
  EXPECT_EQ(row_ints(line.runs), (std::vector<int>{5, 3, 12, 0, 0}));
  free_row(line);
}

// Random rows (some shorter than the width) and random span sets: sorted
// and apart, sorted and overlapping, in any order, one colour or mixed.
TEST_F(PaintTest, RandomSpanSetsAgreeWithTheNaiveRow) {
  std::mt19937_64 rng(21);
  for (uint32_t width : kWidths) {
    for (int trial = 0; trial < 24; ++trial) {
      const int kind = trial % 4;
      std::vector<uint8_t> pixels = random_row(width, width * 7 + trial, PageStyle::Mixed);
      if (trial % 3 == 0) pixels.resize(rng() % (width + 1));  // short row
      LineRecord line = tracked_row(runs_of_pixels(pixels), trial % 2 ? 0 : 7);
      std::vector<Span> spans(rng() % 40);
      int32_t x = -2;
      for (Span& s : spans) {
        const int32_t reach = static_cast<int32_t>(std::min<uint32_t>(width / 4 + 2, 300));
        if (kind == 0) {  // sorted, apart
          s.x0 = x + static_cast<int32_t>(rng() % 4);
          s.x1 = s.x0 + 1 + static_cast<int32_t>(rng() % reach);
          x = s.x1;
        } else if (kind == 1) {  // sorted, overlapping
          s.x0 = x + static_cast<int32_t>(rng() % 3);
          s.x1 = s.x0 + static_cast<int32_t>(rng() % reach);
          x = s.x0;
        } else {  // anywhere
          s.x0 = static_cast<int32_t>(rng() % (width + 6)) - 3;
          s.x1 = s.x0 + static_cast<int32_t>(rng() % (kind == 2 ? 8 : width + 2));
        }
        s.colour = kind == 0 || rng() % 2 ? kBlack : kWhite;
      }
      const std::vector<uint8_t> expected = naive_paint(pixels, width, spans);
      paint_spans(&line, width, spans.data(), spans.size());
      std::vector<uint8_t> got;
      std::string why;
      ASSERT_TRUE(pixels_of_runs(line.runs, static_cast<uint32_t>(expected.size()), got, &why))
          << why << " width " << width << " trial " << trial;
      ASSERT_EQ(got, expected) << "width " << width << " trial " << trial;
      free_row(line);
    }
  }
}

// ---- Short runs ------------------------------------------------------------

// fill_short_runs as it was written before it became one pass: a cursor
// walk that repaints the row through make_color at every short run. The
// paint rewinds, so line_cursor_next goes on at the row's second run.
void walk_fill_short_runs(LineRecord* line, uint32_t width, uint32_t n, uint8_t mask) {
  line_cursor_rewind(line);
  while (!line->at_end) {
    if ((line->colour & mask) && line->len < n) {
      const uint8_t other = line->colour == kWhite ? kBlack : kWhite;
      make_color(line, width, static_cast<int32_t>(line->pos - line->len),
                 static_cast<int32_t>(line->pos), other);
    }
    line_cursor_next(line);
  }
  line_cursor_rewind(line);
}

// A dithered row: runs of 1 .. longest pixels.
std::vector<uint8_t> dithered_row(uint32_t width, uint32_t longest, std::mt19937_64& rng) {
  std::vector<uint8_t> pixels;
  uint8_t black = rng() % 2;
  while (pixels.size() < width) {
    pixels.insert(pixels.end(), 1 + rng() % longest, black);
    black ^= 1;
  }
  pixels.resize(width);
  return pixels;
}

struct FillOutcome {
  bool jumped = false;
  std::string message;
  std::vector<int> bytes;
  LineRecord cursor;
};

class FillShortRunsTest : public PaintTest {
 protected:
  FillOutcome run(void (*fill)(LineRecord*, uint32_t, uint32_t, uint8_t),
                  const std::vector<uint8_t>& bytes, uint32_t width, uint32_t n, uint8_t mask) {
    FillOutcome out;
    LineRecord line = tracked_row(bytes);
    const size_t shown_before = shown.size();
    try {
      fill(&line, width, n, mask);
    } catch (const LongJump&) {
      out.jumped = true;
      set_abort_code(0);
    }
    out.message = shown.substr(shown_before);
    out.bytes = row_ints(line.runs);
    out.cursor = line;
    free_row(line);
    return out;
  }

  // Runs both and compares everything a caller can see.
  void compare(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t n, uint8_t mask,
               const std::string& what) {
    const FillOutcome want = run(walk_fill_short_runs, bytes, width, n, mask);
    const FillOutcome got = run(fill_short_runs, bytes, width, n, mask);
    // Described only when a check fails: printing the row every time cost
    // more than the comparison.
    const auto where = [&] {
      return what + " width " + std::to_string(width) + " n " + std::to_string(n) + " mask " +
             std::to_string(mask) + " row " + ::testing::PrintToString(row_ints(bytes.data()));
    };
    ASSERT_EQ(got.jumped, want.jumped) << where();
    ASSERT_EQ(got.message, want.message) << where();
    ASSERT_EQ(got.bytes, want.bytes) << where();
    ASSERT_EQ(got.cursor.at_end, want.cursor.at_end) << where();
    if (!want.cursor.at_end) {
      ASSERT_EQ(got.cursor.pos, want.cursor.pos) << where();
      ASSERT_EQ(got.cursor.len, want.cursor.len) << where();
      ASSERT_EQ(got.cursor.colour, want.cursor.colour) << where();
    }
  }
};

TEST_F(FillShortRunsTest, HandMadeRowsMatchTheWalk) {
  struct Case {
    std::vector<uint8_t> row;
    uint32_t width;
    uint32_t n;
    uint8_t mask;
    std::vector<int> runs;
  };
  const std::vector<Case> cases = {
      // The first run is looked at once: painted, it merges with the second
      // into a first run that is short too but stays.
      {{1, 1, 5, 0, 0}, 7, 4, kWhite | kBlack, {0, 2, 5, 0, 0}},
      {{1, 1, 1, 5, 0, 0}, 8, 3, kWhite | kBlack, {0, 8, 0, 0}},
      // Each paint merges; the walk goes on over the merged row.
      {{6, 1, 1, 1, 6, 0, 0}, 15, 4, kWhite | kBlack, {15, 0, 0}},
      // The first paint pads a short row with white up to the width, and
      // the padding is walked over.
      {{4, 1, 0, 0}, 8, 2, kBlack, {8, 0, 0}},
      {{4, 1, 0, 0}, 8, 5, kWhite, {0, 8, 0, 0}},
      {{2, 1, 0, 0}, 8, 3, kWhite, {0, 3, 5, 0, 0}},
      // Nothing short: the short row keeps its bytes.
      {{4, 1, 0, 0}, 8, 1, kWhite | kBlack, {4, 1, 0, 0}},
      // A run crossing the width is painted up to it; what lies beyond stays.
      {{6, 3, 4, 0, 0}, 8, 4, kBlack, {8, 1, 4, 0, 0}},
      {{3, 2, 3, 2, 0, 0}, 4, 9, kWhite | kBlack, {0, 5, 3, 2, 0, 0}},
      {{3, 3, 3, 0, 0}, 4, 9, kBlack, {4, 2, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    compare(c.row, c.width, c.n, c.mask, "hand-made");
    LineRecord line = tracked_row(c.row);
    fill_short_runs(&line, c.width, c.n, c.mask);
    EXPECT_EQ(row_ints(line.runs), c.runs) << ::testing::PrintToString(c.row);
    free_row(line);
  }
}

// Many random rows against the walk: dithered rows, rows of every style,
// rows shorter and longer than the width (a long busy row has more runs
// than the width allows: the hard error must come the same), all masks,
// several n.
TEST_F(FillShortRunsTest, RandomRowsMatchTheWalk) {
  std::mt19937_64 rng(77);
  const uint32_t ns[] = {0, 1, 2, 3, 4, 7, 40, 300};
  const uint8_t masks[] = {kWhite, kBlack, kWhite | kBlack};
  const PageStyle styles[] = {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns,
                              PageStyle::Mixed};
  for (int trial = 0; trial < 1500; ++trial) {
    const uint32_t length = trial % 5 == 0 ? 1 + rng() % 1200 : rng() % 40;
    std::vector<uint8_t> pixels;
    if (trial % 2 == 0) {
      pixels = dithered_row(length, 1 + rng() % 4, rng);
    } else {
      pixels = random_row(length, rng(), styles[rng() % 4]);
    }
    uint32_t width = length;
    const uint32_t relation = rng() % 4;
    if (relation == 0) width = length + 1 + rng() % 9;  // a row short of the width
    if (relation == 1) width = length - static_cast<uint32_t>(rng() % (length + 1));  // long
    const std::vector<uint8_t> bytes = runs_of_pixels(pixels);
    for (uint32_t n : ns) {
      for (uint8_t mask : masks) compare(bytes, width, n, mask, "trial " + std::to_string(trial));
    }
  }
  // Null rows and width 0.
  compare({0, 0, 0}, 0, 5, 3, "empty row");
  compare({0, 0, 0}, 6, 5, 3, "empty row, width 6");
  compare({7, 0, 0}, 0, 9, 3, "width 0");
  LineRecord null_row;
  fill_short_runs(&null_row, 10, 5, 3);
  EXPECT_EQ(null_row.runs, nullptr);
  EXPECT_EQ(null_row.at_end, 1u);
}

// Wide rows: dithered and of every style, exact width.
TEST_F(FillShortRunsTest, WideRowsMatchTheWalk) {
  std::mt19937_64 rng(5);
  for (uint32_t width : {2550u, 8000u}) {
    for (uint32_t longest : {1u, 2u, 3u}) {
      const std::vector<uint8_t> bytes = runs_of_pixels(dithered_row(width, longest, rng));
      for (uint8_t mask : {kWhite, kBlack, uint8_t{kWhite | kBlack}}) {
        compare(bytes, width, longest + 1, mask, "dithered");
      }
    }
    for (PageStyle style : {PageStyle::Text, PageStyle::Mixed}) {
      const std::vector<uint8_t> bytes = runs_of_pixels(random_row(width, rng(), style));
      for (uint32_t n : {3u, 20u}) compare(bytes, width, n, kWhite | kBlack, "style");
    }
  }
}

}  // namespace
}  // namespace qz::test
