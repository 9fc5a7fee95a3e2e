// The value-type run range over a row's bytes, and the row writer.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ranges>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz::test {
namespace {

static_assert(std::input_iterator<RunIterator>);
static_assert(std::ranges::input_range<RunRange>);

using RunCursorTest = NaivePageTest;

std::vector<qz::Run> collect(RunRange range) {
  std::vector<qz::Run> out;
  for (qz::Run r : range) out.push_back(r);
  return out;
}

std::vector<qz::Run> black_of(const std::vector<qz::Run>& all) {
  std::vector<qz::Run> out;
  for (const qz::Run& r : all) {
    if (r.black()) out.push_back(r);
  }
  return out;
}

constexpr uint8_t W = kWhite;
constexpr uint8_t B = kBlack;

TEST_F(RunCursorTest, YieldsTheNonEmptyRunsOfHandMadeRows) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<qz::Run> runs;
  };
  const std::vector<Case> cases = {
      {{5, 3, 12, 0, 0}, {{0, 5, W}, {5, 3, B}, {8, 12, W}}},
      {{20, 0, 0}, {{0, 20, W}}},
      // A row that begins black: the empty first white run is skipped.
      {{0, 20, 0, 0}, {{0, 20, B}}},
      {{0, 3, 4, 0, 0}, {{0, 3, B}, {3, 4, W}}},
      // 255 bytes continue a run, also when a 0 follows them.
      {{255, 0, 3, 0, 0}, {{0, 255, W}, {255, 3, B}}},
      {{0, 255, 0, 255, 45, 0, 0}, {{0, 255, B}, {255, 300, W}}},
      {{255, 255, 0, 0, 0}, {{0, 510, W}}},
      {{254, 0, 0}, {{0, 254, W}}},
      // Width 0, and an empty first run straight before the terminator.
      {{0, 0, 0}, {}},
      {{0, 0}, {}},
      // Bytes after the terminator (spare bytes of the block) are not read.
      {{5, 3, 0, 0, 7, 9}, {{0, 5, W}, {5, 3, B}}},
  };
  for (const Case& c : cases) {
    const std::vector<qz::Run> all = collect(runs(c.bytes.data()));
    EXPECT_EQ(all, c.runs) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(collect(black_runs(c.bytes.data())), black_of(c.runs))
        << ::testing::PrintToString(c.bytes);
  }
  EXPECT_TRUE(collect(runs(static_cast<const uint8_t*>(nullptr))).empty());
  EXPECT_TRUE(collect(black_runs(LineRecord{})).empty());
}

// Random rows of every style and width: the runs rebuild the pixels, are
// non-empty, alternate and touch; the line cursor's walk sees the same
// runs; and the walk leaves the record (cursor fields and bytes) alone.
TEST_F(RunCursorTest, RandomRowsAgreeWithThePixelsAndTheLineCursor) {
  const uint32_t widths[] = {1, 2, 7, 254, 255, 256, 509, 510, 511, 2550, 32767};
  const PageStyle styles[] = {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns,
                              PageStyle::Mixed};
  uint64_t seed = 40;
  for (uint32_t width : widths) {
    for (PageStyle style : styles) {
      for (int trial = 0; trial < 4; ++trial) {
        const std::vector<uint8_t> pixels = random_row(width, ++seed, style);
        LineRecord line = tracked_row(runs_of_pixels(pixels));
        // Put the record's cursor somewhere in the middle of the row.
        line_cursor_seek(&line, static_cast<int32_t>(width / 2));
        const LineRecord before = line;
        const std::vector<uint8_t> bytes_before = row_bytes(line.runs);

        std::vector<uint8_t> rebuilt;
        std::vector<qz::Run> all;
        for (qz::Run r : runs(static_cast<const LineRecord&>(line))) {
          ASSERT_GT(r.length, 0u);
          ASSERT_EQ(r.start, rebuilt.size());
          if (!all.empty()) {
            ASSERT_NE(r.colour, all.back().colour);
          }
          rebuilt.insert(rebuilt.end(), r.length, r.black() ? 1 : 0);
          all.push_back(r);
        }
        ASSERT_EQ(rebuilt, pixels) << "width " << width << " seed " << seed;
        EXPECT_EQ(collect(black_runs(line)), black_of(all));

        EXPECT_EQ(std::memcmp(&line, &before, sizeof line), 0) << "the record was changed";
        EXPECT_EQ(row_bytes(line.runs), bytes_before);

        LineRecord walker = line;
        line_cursor_rewind(&walker);
        for (const qz::Run& r : all) {
          ASSERT_EQ(walker.at_end, 0u);
          EXPECT_EQ(walker.colour, r.colour);
          EXPECT_EQ(walker.pos, r.end());
          EXPECT_EQ(walker.len, r.length);
          line_cursor_next(&walker);
        }
        EXPECT_EQ(walker.at_end, 1u);
        free_row(line);
      }
    }
  }
}

// Iterators are values: two walks of one row go on side by side.
TEST_F(RunCursorTest, WalksOfOneRowAreIndependent) {
  const std::vector<uint8_t> bytes = {4, 2, 6, 1, 3, 0, 0};
  RunRange range = runs(bytes.data());
  RunIterator a = range.begin();
  RunIterator b = range.begin();
  ++a;
  ++a;
  EXPECT_EQ(*a, (qz::Run{6, 6, W}));
  EXPECT_EQ(*b, (qz::Run{0, 4, W}));
  RunIterator c = a;
  ++c;
  EXPECT_EQ(*c, (qz::Run{12, 1, B}));
  EXPECT_EQ(a->start, 6u);
  ++c;
  ++c;
  EXPECT_TRUE(c == std::default_sentinel);
  EXPECT_EQ(std::ranges::distance(runs(bytes.data())), 5);
}

// ---- The row writer ------------------------------------------------------

TEST_F(RunCursorTest, WriterMergesSkipsEmptyPiecesAndWritesCanonicalBytes) {
  struct Piece {
    uint8_t colour;
    uint32_t length;
  };
  struct Case {
    std::vector<Piece> pieces;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {{}, {0, 0, 0}},
      {{{W, 0}, {B, 0}}, {0, 0, 0}},
      {{{W, 5}, {W, 3}, {B, 0}, {B, 2}, {W, 1}}, {8, 2, 1, 0, 0}},
      {{{B, 4}, {W, 0}, {B, 1}}, {0, 5, 0, 0}},
      {{{W, 0}, {B, 3}, {W, 255}}, {0, 3, 255, 0, 0, 0}},
      {{{W, 200}, {W, 310}}, {255, 255, 0, 0, 0}},
      // Any colour other than black is white.
      {{{0, 2}, {7, 3}, {B, 1}}, {5, 1, 0, 0}},
  };
  RunWriter writer;
  for (const Case& c : cases) {
    writer.reset();
    uint64_t width = 0;
    for (const Piece& p : c.pieces) {
      writer.add(p.colour, p.length);
      width += p.length;
    }
    EXPECT_EQ(writer.width(), width);
    writer.finish();
    EXPECT_TRUE(writer.finished());
    EXPECT_EQ(writer.bytes(), c.bytes);
  }
}

TEST_F(RunCursorTest, WriterBlocksAreExactlyTheRowPlusSpare) {
  RunWriter writer;
  writer.add(kBlack, 3);
  writer.fill_to(700);
  EXPECT_EQ(writer.width(), 700u);
  writer.fill_to(600);  // already that wide
  EXPECT_EQ(writer.width(), 700u);
  for (size_t spare : {size_t{0}, size_t{5}}) {
    uint8_t* block = writer.new_block(spare);  // finishes the row the first time
    const std::vector<uint8_t> expected = {0, 3, 255, 255, 187, 0, 0};
    ASSERT_EQ(mem_block_size(block), static_cast<long>(expected.size() + spare));
    EXPECT_EQ(std::vector<uint8_t>(block, block + expected.size()), expected);
    for (size_t i = 0; i < spare; ++i) EXPECT_EQ(block[expected.size() + i], 0) << i;
    EXPECT_EQ(mem_owner_id(block), mem_current_id());
    mem_free(block);
  }
  // A writer into a caller's vector leaves the row there.
  std::vector<uint8_t> out = {9, 9, 9};
  RunWriter into(out);
  into.add(kWhite, 4);
  into.finish();
  EXPECT_EQ(out, (std::vector<uint8_t>{4, 0, 0}));
}

}  // namespace
}  // namespace qz::test
