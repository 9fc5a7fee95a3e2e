// The quarter turn read straight from the runs into its blocks, against
// the way before it (the whole page unpacked first) and with the blocks
// transposed by the code for any processor: the same row bytes for every
// turn, on random pages of awkward sizes, hand-made rows the run writer
// would never make, and every corpus page. The mirror of the half turn
// reversing a row's bytes against the mirror run by run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/quarter_turn.h"
#include "lib/image/model/row_turns.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

enum class Way { WholePage, Tiles, Baseline };

// The turn's rows (each row's bytes up to both terminating zeros) and size.
struct Turned {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::vector<uint8_t>> rows;
  bool operator==(const Turned&) const = default;
};

// The turn as the library makes it (free_bitmap_lines frees it).
BitmapHeader turn_lines(const BitmapHeader* image, int flags, Way way) {
  quarter_turn_whole_page_for_tests(way == Way::WholePage);
  quarter_turn_baseline_cpu_for_tests(way == Way::Baseline);
  BitmapHeader out;
  quarter_turn_into(image, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, &out);
  quarter_turn_whole_page_for_tests(false);
  quarter_turn_baseline_cpu_for_tests(false);
  return out;
}

Turned turn(const BitmapHeader* image, int flags, Way way) {
  BitmapHeader out = turn_lines(image, flags, way);
  Turned t;
  t.width = out.width;
  t.height = out.height;
  for (uint32_t y = 0; y < out.height; ++y) t.rows.push_back(row_bytes(out.lines[y].runs));
  free_bitmap_lines(&out);
  return t;
}

// Every turn of the image (both directions, mirrored, inverted) the same
// whichever way it is built.
void expect_same_turns(const BitmapHeader* image, const std::string& what) {
  for (int flags = 0; flags < 8; ++flags) {
    const Turned before = turn(image, flags, Way::WholePage);
    EXPECT_EQ(before.width, image->height);
    EXPECT_EQ(before.height, image->width);
    EXPECT_TRUE(turn(image, flags, Way::Tiles) == before) << what << ", flags " << flags;
    EXPECT_TRUE(turn(image, flags, Way::Baseline) == before) << what << ", flags " << flags << " (baseline)";
  }
}

void expect_same_turns(const NaivePage& page, const std::string& what) {
  BitmapHeader* image = page.to_bitmap();
  expect_same_turns(image, what);
  free_naive_bitmap(image);
}

using QuarterTurnTest = NaivePageTest;

TEST_F(QuarterTurnTest, RandomPagesTurnToTheSameBytes) {
  // Sizes at and around the block edges of 8 and 64, and random ones.
  const uint32_t edges[] = {1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257};
  const PageStyle styles[] = {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns, PageStyle::Mixed};
  uint64_t seed = 41;
  for (size_t i = 0; i < std::size(edges); ++i) {
    const uint32_t w = edges[i];
    const uint32_t h = edges[(i * 7 + 3) % std::size(edges)];
    expect_same_turns(random_page(w, h, ++seed, styles[i % 4]), "edge page " + std::to_string(w) + " x " + std::to_string(h));
  }
  for (int i = 0; i < 8; ++i) {
    const uint32_t w = 1 + static_cast<uint32_t>((seed * 2654435761u) % 300);
    const uint32_t h = 1 + static_cast<uint32_t>((seed * 40503u + 17) % 300);
    expect_same_turns(random_page(w, h, ++seed, styles[i % 4]), "page " + std::to_string(w) + " x " + std::to_string(h));
  }
  // White, black and dense specks (every other pixel), runs of 255 and more.
  expect_same_turns(NaivePage(130, 70, false), "white page");
  expect_same_turns(NaivePage(130, 70, true), "black page");
  NaivePage specks(129, 66);
  for (uint32_t y = 0; y < specks.height(); ++y)
    for (uint32_t x = (y & 1); x < specks.width(); x += 2) specks.set(x, y, true);
  expect_same_turns(specks, "specks");
  NaivePage long_runs(600, 130);
  for (uint32_t y = 0; y < long_runs.height(); ++y) long_runs.fill(y, y % 7, y % 7 + 255 + y, true);
  expect_same_turns(long_runs, "runs of 255 and more");
}

TEST_F(QuarterTurnTest, EmptyPagesTurnToTheSameBytes) {
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 5}, {5, 0}, {0, 70}, {70, 0}}) {
    BitmapHeader* image = NaivePage(w, h).to_bitmap();
    expect_same_turns(image, "empty page " + std::to_string(w) + " x " + std::to_string(h));
    free_naive_bitmap(image);
  }
  // A header without lines: a white page.
  BitmapHeader bare;
  bare.width = 70;
  bare.height = 66;
  expect_same_turns(&bare, "page without lines");
}

// Rows the run writer would not write: rows without bytes, rows whose runs
// stop short of the width or run past it, a row of width 0, a first run
// continued past 255, a row that starts black.
TEST_F(QuarterTurnTest, UnevenRowsTurnToTheSameBytes) {
  const std::vector<std::vector<uint8_t>> kinds = {
      {},                               // no bytes: white
      {0, 0, 0},                        // width 0
      {3, 2, 0, 0},                     // short of the width, ends black
      {0, 5, 0, 0},                     // starts black, short
      {255, 0, 1, 0, 0},                // a first run of 255
      {10, 255, 255, 40, 0, 0},         // a black run of 550, past the width
      {1, 1, 1, 1, 1, 1, 1, 1, 0, 0},   // specks, then white
      {60, 4, 0, 0},                    // black across a word edge, then nothing
      {255, 255, 255, 0, 0},            // white past the width
  };
  const uint32_t width = 130;
  const uint32_t height = 140;
  BitmapHeader image;
  image.width = width;
  image.height = height;
  image.lines = QZ_ALLOC_ARRAY(LineRecord, height);
  for (uint32_t y = 0; y < height; ++y) {
    const std::vector<uint8_t>& bytes = kinds[(y * 5) % kinds.size()];
    image.lines[y] = bytes.empty() ? LineRecord{} : tracked_row(bytes);
  }
  expect_same_turns(&image, "uneven rows");
  free_bitmap_lines(&image);
}

TEST_F(QuarterTurnTest, CorpusPagesTurnToTheSameBytes) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  // Clockwise, counter-clockwise and the plain transposition inverted, a
  // page each in turn (every turn of a full page costs a tenth of a second
  // under the sanitizers).
  const int kFlags[] = {1, 2, 4};

  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string& page = pages[i];
    const int16_t handle = TbLoadImage(page_file(page).c_str(), nullptr);
    ASSERT_GE(handle, 0) << page;
    const BitmapHeader* image = image_slot(handle)->bitmap;
    const int flags = kFlags[i % 3];
    BitmapHeader before = turn_lines(image, flags, Way::WholePage);
    // The portable transposer on every third page (the random pages try
    // it on every turn).
    for (const Way way : {Way::Tiles, Way::Baseline}) {
      if (way == Way::Baseline && i % 3 != 0) continue;
      BitmapHeader now = turn_lines(image, flags, way);
      EXPECT_EQ(now.height, before.height);
      EXPECT_EQ(now.width, before.width);
      for (uint32_t y = 0; y < now.height && y < before.height; ++y) {
        const uint8_t* a = before.lines[y].runs;
        const uint8_t* b = now.lines[y].runs;
        const size_t n = row_end(a) + 2;
        if (row_end(b) + 2 != n || std::memcmp(a, b, n) != 0) {
          ADD_FAILURE() << page << ", flags " << flags << (way == Way::Baseline ? " (baseline)" : "") << ", row "
                        << y << ": " << ::testing::PrintToString(row_ints(a)) << " against "
                        << ::testing::PrintToString(row_ints(b));
          break;
        }
      }
      free_bitmap_lines(&now);
    }
    free_bitmap_lines(&before);
    FreeImage(handle);
  }
}

// Mirrors a copy of the row both ways (spare bytes behind it: 0 makes a
// row that gains a leading byte grow, 120 a block long enough for a short
// row to be reversed byte for byte): the same bytes.
void expect_same_mirror(const std::vector<uint8_t>& bytes, size_t spare) {
  LineRecord fast = tracked_row(bytes, spare);
  LineRecord slow = tracked_row(bytes, spare);
  mirror_row(&fast);
  mirror_run_by_run_for_tests(true);
  mirror_row(&slow);
  mirror_run_by_run_for_tests(false);
  EXPECT_EQ(row_ints(fast.runs), row_ints(slow.runs)) << ::testing::PrintToString(bytes) << " spare " << spare;
  mem_verify_all();
  free_row(fast);
  free_row(slow);
}

TEST_F(QuarterTurnTest, RowsMirrorToTheSameBytesByteForByte) {
  const PageStyle styles[] = {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns, PageStyle::Mixed};
  uint64_t seed = 57;
  for (const uint32_t width : {1u, 2u, 7u, 64u, 255u, 256u, 300u, 1000u}) {
    for (const PageStyle style : styles) {
      const NaivePage page = random_page(width, 6, ++seed, style);
      for (uint32_t y = 0; y < page.height(); ++y) {
        for (const size_t spare : {size_t{0}, size_t{7}, size_t{120}}) expect_same_mirror(runs_of_pixels(page.row(y)), spare);
      }
    }
  }
  // Rows the run writer would not write: short of their width, ending or
  // starting black, of width 0, a long first run.
  for (const std::vector<uint8_t>& bytes : std::vector<std::vector<uint8_t>>{
           {0, 0, 0}, {3, 2, 0, 0}, {0, 5, 0, 0}, {0, 5, 6, 0, 0}, {4, 0, 0}, {255, 0, 1, 0, 0}, {9, 255, 3, 2, 0, 0}}) {
    for (const size_t spare : {size_t{0}, size_t{7}, size_t{120}}) expect_same_mirror(bytes, spare);
  }
}

}  // namespace
}  // namespace qz::test
