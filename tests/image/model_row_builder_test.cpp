// The row builder: edges, coloured runs and lengths into run bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/row_builder.h"

namespace qz::test {
namespace {

using RowBuilderTest = NaivePageTest;

// Finishes the row at the given width and returns its bytes, terminating zeros included. The block
// from row_builder_finish belongs to the caller, so it is freed here once the bytes are copied.
std::vector<int> finish(int32_t width) {
  uint8_t* runs = row_builder_finish(width);
  std::vector<int> bytes = row_ints(runs);
  mem_free(runs);
  return bytes;
}

TEST_F(RowBuilderTest, BuildsHandMadeRows) {
  struct Case {
    const char* name;
    std::function<void()> adds;
    int32_t width;
    std::vector<int> runs;
  };
  const std::vector<Case> cases = {
      {"edges from a black start", [] { row_builder_add_edge(0); row_builder_add_edge(4); }, 10,
       {0, 4, 6, 0, 0}},
      {"same colours merge",
       [] {
         // add_run_to takes the end position of a run, not its length: white to 3 and to 5 is one
         // run of 5, and black to 9 adds 4.
         row_builder_add_run_to(3, kWhite);
         row_builder_add_run_to(5, kWhite);
         row_builder_add_run_to(9, kBlack);
       },
       9, {5, 4, 0, 0}},
      {"edge behind the built end is ignored",
       [] {
         row_builder_add_edge(5);
         // Ignoring this edge must not switch the colour either: the run from 5 to 7 is still
         // black, and the last pixel is white.
         row_builder_add_edge(3);
         row_builder_add_edge(7);
       },
       8, {5, 2, 1, 0, 0}},
      {"empty white run, then black", [] {
         row_builder_add_run_to(0, kWhite);
         row_builder_add_run_to(6, kBlack);
       },
       6, {0, 6, 0, 0}},
      // A first black run stays black: the empty white run goes in front.
      {"first run black", [] { row_builder_add_run_to(4, kBlack); }, 10, {0, 4, 6, 0, 0}},
      {"first length black", [] { row_builder_add_length(3, kBlack); }, 3, {0, 3, 0, 0}},
      {"black lengths merge",
       [] {
         row_builder_add_length(2, kBlack);
         row_builder_add_length(3, kBlack);
         // Zero and negative lengths add nothing and do not split or shorten the black run of 2 +
         // 3 = 5.
         row_builder_add_length(0, kWhite);
         row_builder_add_length(-4, kWhite);
         row_builder_add_length(1, kWhite);
       },
       6, {0, 5, 1, 0, 0}},
      {"empty black start is dropped", [] { row_builder_add_length(0, kBlack); }, 5, {5, 0, 0}},
      {"no empty run in the middle",
       [] {
         row_builder_add_edge(0);
         row_builder_add_edge(0);
         row_builder_add_run_to(0, kBlack);
         row_builder_add_run_to(2, kBlack);
       },
       4, {0, 2, 2, 0, 0}},
      {"row beyond the width keeps its length", [] { row_builder_add_run_to(12, kBlack); }, 10,
       {0, 12, 0, 0}},
      {"long runs", [] {
         // A byte of 255 continues its run, so a run of exactly 255 is closed by a 0 and one of
         // 510 is 255, 255, 0. The rest, 1000 - 765 = 235, is filled with white.
         row_builder_add_length(255, kWhite);
         row_builder_add_length(510, kBlack);
       },
       1000, {255, 0, 255, 255, 0, 235, 0, 0}},
      // 0, 0 and a spare zero: read as the empty first run and the end.
      {"empty row at width 0", [] {}, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The builder is shared state rather than an object, so each case starts it afresh.
    row_builder_begin();
    c.adds();
    EXPECT_EQ(finish(c.width), c.runs) << c.name;
    EXPECT_EQ(row_builder_built_to(), 0) << "finish resets";
    EXPECT_EQ(row_builder_count(), 0) << "finish resets";
  }
}

TEST_F(RowBuilderTest, RandomRunsAgreeWithTheNaiveRow) {
  std::mt19937_64 rng(5);
  for (uint32_t width : {1u, 9u, 255u, 510u, 2550u, 32767u}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> pixels;
      row_builder_begin();
      while (pixels.size() < width) {
        const bool black = rng() % 2;
        // Two draws in three are short (0 to 4), the others go up to 599, and both are cut to what
        // is left of the row. Lengths of 0 and neighbours of one colour do occur, so skipping and
        // merging are tried as well.
        const uint32_t length =
            std::min<uint32_t>(static_cast<uint32_t>(rng() % (rng() % 3 ? 5 : 600)),
                               width - static_cast<uint32_t>(pixels.size()));
        pixels.insert(pixels.end(), length, black ? 1 : 0);
        // Odd trials build by length, even ones by end position. The pixels were appended already,
        // so their count is the end of this run.
        if (trial % 2) {
          row_builder_add_length(static_cast<int32_t>(length), black ? kBlack : kWhite);
        } else {
          row_builder_add_run_to(static_cast<int32_t>(pixels.size()), black ? kBlack : kWhite);
        }
      }
      ASSERT_EQ(finish(static_cast<int32_t>(width)), row_ints(runs_of_pixels(pixels).data()))
          << "width " << width << " trial " << trial;
    }
  }
}

TEST_F(RowBuilderTest, GrowsForBusyRowsAndReleases) {
  const size_t blocks = mem_count_blocks();
  row_builder_begin();
  // An edge at every pixel gives 32767 runs of one pixel, the busiest row of this width, so the
  // run list has to grow.
  for (int32_t x = 1; x <= 32767; ++x) row_builder_add_edge(x);
  EXPECT_EQ(row_builder_count(), 32767);
  uint8_t* runs = row_builder_finish(32767);
  std::vector<uint8_t> pixels;
  std::string why;
  EXPECT_TRUE(pixels_of_runs(runs, 32767, pixels, &why)) << why;
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 1);
  mem_free(runs);
  // With the finished row freed, the one block above the starting count is the run list, which
  // finish keeps for reuse.
  EXPECT_EQ(mem_count_blocks(), blocks + 1) << "the run list stays for the next row";
  row_builder_release();
  EXPECT_EQ(mem_count_blocks(), blocks);
  // The end of an export releases a list left behind.
  row_builder_begin();
  // The list was released, so this edge allocates it again, and the row is left unfinished on
  // purpose for TbDone to clear.
  row_builder_add_edge(3);
  EXPECT_EQ(mem_count_blocks(), blocks + 1);
  TbDone();
  EXPECT_EQ(mem_count_blocks(), blocks);
}

TEST_F(RowBuilderTest, TestsTheAbortFlag) {
  row_builder_begin();
  // While the code is set, adding and finishing both leave by a LongJump exception instead of
  // returning.
  set_abort_code(1);
  EXPECT_THROW(row_builder_add_edge(3), LongJump);
  EXPECT_THROW(row_builder_finish(3), LongJump);
  set_abort_code(0);
  // No new begin is needed after the throws: once the code is cleared, the builder finishes a
  // plain white row of 3.
  EXPECT_EQ(finish(3), (std::vector<int>{3, 0, 0}));
}

}  // namespace
}  // namespace qz::test
