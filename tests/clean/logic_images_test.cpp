// Image logic, run selection, copies and growth against the naive page.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/span_paint.h"

namespace qz::test {
namespace {

// The pixel model that image_logic is checked against. Pixels are read from dest and written to
// the copy r, so a result never feeds a later pixel, even when dest and src are the same page.
// Destination pixels that no source pixel lands on keep their colour; op 0 is and, 1 is or, and
// anything else is exclusive or.
NaivePage naive_logic(const NaivePage& dest, const NaivePage& src, int32_t x, int32_t first,
                      int op) {
  NaivePage r = dest;
  for (uint32_t i = 0; i < src.height(); ++i) {
    // The sum is signed 64-bit because first may be negative and i is unsigned: with first = -2,
    // source rows 0 and 1 fall above the page and row 2 lands on row 0. In 32 bits the sum would
    // wrap to a huge row number.
    const int64_t y = int64_t{first} + i;
    if (y < 0 || y >= dest.height()) continue;
    for (uint32_t sx = 0; sx < src.width(); ++sx) {
      const int64_t dx = int64_t{x} + sx;
      if (dx < 0 || dx >= dest.width()) continue;
      const bool a = dest.get(static_cast<uint32_t>(dx), static_cast<uint32_t>(y));
      const bool b = src.get(sx, i);
      const bool v = op == 0 ? (a && b) : op == 1 ? (a || b) : (a != b);
      r.set(static_cast<uint32_t>(dx), static_cast<uint32_t>(y), v);
    }
  }
  return r;
}

// The model for select_runs. Columns are handled by transposing, scanning rows and transposing
// back, so one scan serves both directions. The result starts white and receives only the chosen
// runs, each whole.
NaivePage naive_select(const NaivePage& p, bool columns, bool at_least, uint32_t length) {
  const NaivePage q = columns ? p.transposed() : p;
  NaivePage r(q.width(), q.height());
  for (uint32_t y = 0; y < q.height(); ++y) {
    uint32_t x = 0;
    while (x < q.width()) {
      if (!q.get(x, y)) {
        ++x;
        continue;
      }
      uint32_t end = x;
      while (end < q.width() && q.get(end, y)) ++end;
      const uint32_t n = end - x;
      // A run of exactly length pixels counts as at least: with length 3, a run of 3 is picked by
      // the first comparison and left out by the second, so the two split the black pixels between
      // them.
      if (at_least ? n >= length : n < length) r.fill(y, x, end, true);
      x = end;
    }
  }
  return columns ? r.transposed() : r;
}

class LogicTest : public NaivePageTest {};

TEST_F(LogicTest, CombinesRandomPagesAtOffsets) {
  std::mt19937_64 rng(31);
  const uint32_t widths[] = {1, 9, 255, 256, 600, 2550};
  for (uint32_t w : widths) {
    for (int n = 0; n < 6; ++n) {
      const uint32_t h = 1 + static_cast<uint32_t>(rng() % 12);
      const NaivePage dest_page = random_page(w, h, rng());
      const NaivePage src_page = random_page(1 + static_cast<uint32_t>(rng() % (w + 20)),
                                             1 + static_cast<uint32_t>(rng() % 12), rng());
      // The offsets cover a source cut at the left edge, one that reaches only the last column (w
      // - 1) and one wholly to the right of the page (w + 2).
      const int32_t xs[] = {0, 3, -4, static_cast<int32_t>(w) - 1, static_cast<int32_t>(w) + 2};
      const int32_t x = xs[rng() % 5];
      // Ranges from -2 to h, so the source can start above the page or, at h, miss it entirely.
      const int32_t first = static_cast<int32_t>(rng() % (h + 3)) - 2;
      for (int op = 0; op < 3; ++op) {
        // image_logic writes into dest, so each operation needs bitmaps built anew from the pages.
        BitmapHeader* dest = dest_page.to_bitmap(0);
        BitmapHeader* src = src_page.to_bitmap();
        EXPECT_EQ(image_logic(dest, src, x, first, op), 0);
        EXPECT_TRUE(same_page(naive_logic(dest_page, src_page, x, first, op),
                              NaivePage::from_bitmap(*dest)))
            << "op " << op << " x " << x << " first " << first << " width " << w;
        EXPECT_TRUE(same_page(src_page, NaivePage::from_bitmap(*src)));
        free_naive_bitmap(dest);
        free_naive_bitmap(src);
      }
    }
  }
}

TEST_F(LogicTest, WidestRows) {
  for (PageStyle style : {PageStyle::Noise, PageStyle::LongRuns, PageStyle::Mixed}) {
    // 32767 is the largest value of a signed 16-bit integer. The source covers columns 700 to
    // 32699 and its last row falls below the page, so unchanged pixels remain on both sides and in
    // row 0.
    const NaivePage dest_page = random_page(32767, 3, 40, style);
    const NaivePage src_page = random_page(32000, 3, 41, PageStyle::Noise);
    for (int op = 0; op < 3; ++op) {
      BitmapHeader* dest = dest_page.to_bitmap(0);
      BitmapHeader* src = src_page.to_bitmap(0);
      EXPECT_EQ(image_logic(dest, src, 700, 1, op), 0);
      EXPECT_TRUE(same_page(naive_logic(dest_page, src_page, 700, 1, op), NaivePage::from_bitmap(*dest)));
      free_naive_bitmap(dest);
      free_naive_bitmap(src);
    }
    BitmapHeader* image = dest_page.to_bitmap(0);
    BitmapHeader* picked = select_runs(image, 'V', 'G', 2);
    EXPECT_TRUE(same_page(naive_select(dest_page, true, true, 2), NaivePage::from_bitmap(*picked)));
    free_bitmap(picked, true);
    free_naive_bitmap(image);
  }
}

TEST_F(LogicTest, XorWithItselfIsWhiteAndBadOperationsChangeNothing) {
  const NaivePage page = random_page(400, 20, 5);
  BitmapHeader* image = page.to_bitmap();
  for (int bad : {-1, 3, 4, 7}) {
    EXPECT_EQ(image_logic(image, image, 0, 0, bad), -1);
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*image)));
  }
  // The same image as both: every row is combined with the row as it was.
  EXPECT_EQ(image_logic(image, image, 0, 1, kLogicOr), 0);
  // Row y must be the old row y or the old row y - 1. Working down the image in place without
  // keeping the old row would smear row 0 through all the rows below.
  EXPECT_TRUE(same_page(naive_logic(page, page, 0, 1, 1), NaivePage::from_bitmap(*image)));
  EXPECT_EQ(image_logic(image, image, 0, 0, kLogicXor), 0);
  EXPECT_TRUE(same_page(NaivePage(400, 20), NaivePage::from_bitmap(*image)));
  free_naive_bitmap(image);
}

TEST_F(LogicTest, LeftOfTheOffsetStaysUnchanged) {
  const NaivePage dest_page = random_page(60, 8, 6);
  // Exclusive or with black inverts, and 10 + 80 reaches past column 59, so every column from 10
  // on must flip.
  const NaivePage black(80, 8, true);
  BitmapHeader* dest = dest_page.to_bitmap();
  BitmapHeader* src = black.to_bitmap();
  image_logic(dest, src, 10, 0, kLogicXor);
  const NaivePage got = NaivePage::from_bitmap(*dest);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 60; ++x) EXPECT_EQ(got.get(x, y), x < 10 ? dest_page.get(x, y) : !dest_page.get(x, y));
  }
  free_naive_bitmap(dest);
  free_naive_bitmap(src);
}

TEST_F(LogicTest, FailureLeavesTheDestinationAsItWas) {
  // A sparse destination and a busy source: every row outgrows its block.
  const NaivePage dest_page = random_page(500, 30, 8, PageStyle::Text);
  const NaivePage src_page = random_page(500, 30, 9, PageStyle::Noise);
  long attempts = 0;
  // Each round lets one more allocation succeed before the failure, until the operation completes;
  // this puts a failure at every allocation it makes.
  for (long k = 0;; ++k) {
    ++attempts;
    // Both bitmaps are still read and freed after mem_free_current below, so they are allocated
    // under kKeepId to outlive it.
    mem_set_id(kKeepId);
    BitmapHeader* dest = dest_page.to_bitmap(0);  // no room: every row needs a new block
    BitmapHeader* src = src_page.to_bitmap(0);
    const bool failed =
        fails_after_allocations(k, [&] { image_logic(dest, src, 0, 0, kLogicXor); });
    mem_free_current();
    mem_set_id(kKeepId);
    if (!failed) {
      EXPECT_TRUE(same_page(naive_logic(dest_page, src_page, 0, 0, 2), NaivePage::from_bitmap(*dest)));
      EXPECT_EQ(mem_owner_id(dest->lines[0].runs), kKeepId);  // new rows follow the image's owner
    } else {
      EXPECT_TRUE(same_page(dest_page, NaivePage::from_bitmap(*dest))) << "failing after " << k;
    }
    free_naive_bitmap(dest);
    free_naive_bitmap(src);
    if (!failed) break;
  }
  // More than 30 attempts means that k reached at least 30, one allocation for each of the 30
  // rows.
  EXPECT_GT(attempts, 30);
}

TEST_F(LogicTest, SelectsRunsAlongRowsAndColumns) {
  for (uint32_t w : {1u, 17u, 300u}) {
    const NaivePage page = random_page(w, 25, w + 1);
    BitmapHeader* image = page.to_bitmap();
    for (char direction : {'H', 'V'}) {
      for (char comparison : {'G', 'L'}) {
        // Length 1 is a limit case: 'G' picks every run and 'L' none. Length 300 exceeds any
        // column of these 25-row pages and is met only by a fully black row of the widest one.
        for (uint32_t length : {1u, 2u, 3u, 8u, 300u}) {
          BitmapHeader* picked = select_runs(image, direction, comparison, length);
          EXPECT_TRUE(same_page(naive_select(page, direction != 'H', comparison == 'G', length),
                                NaivePage::from_bitmap(*picked)))
              << direction << comparison << length << " width " << w;
          free_bitmap(picked, true);
        }
      }
    }
    // One bitmap serves all the combinations above, so select_runs must leave its source alone.
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*image)));
    free_naive_bitmap(image);
  }
}

TEST_F(LogicTest, CopiesAreIndependent) {
  const NaivePage page = random_page(90, 6, 12);
  BitmapHeader* image = page.to_bitmap(3);
  BitmapHeader* copy = copy_bitmap(image);
  // Equal block sizes show that the copy keeps the spare room of the row and not just its runs.
  EXPECT_EQ(mem_block_size(copy->lines[2].runs), mem_block_size(image->lines[2].runs));
  // Painting a row of the source would show up in the copy if the two shared that row's runs.
  make_color(&image->lines[2], image->width, 0, 90, kBlack);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*copy)));
  free_bitmap(copy, true);
  free_naive_bitmap(image);
}

TEST_F(LogicTest, GrowsWidthAndHeight) {
  const NaivePage page = random_page(300, 5, 13);
  BitmapHeader* image = page.to_bitmap(0);
  fit_bitmap_width(image, 700);
  extend_bitmap_height(image, 9);
  // The model grows by the differences: 300 + 400 = 700 columns and 5 + 4 = 9 rows, with the new
  // pixels white.
  EXPECT_TRUE(same_page(page.resized(0, 400, 4, 0, false), NaivePage::from_bitmap(*image)));
  // The same call also narrows. The cut from 700 to 120 must equal cropping the first page by 180
  // columns, while the height stays at 9.
  fit_bitmap_width(image, 120);
  EXPECT_TRUE(same_page(page.resized(0, -180, 4, 0, false), NaivePage::from_bitmap(*image)));
  free_naive_bitmap(image);
}

}  // namespace
}  // namespace qz::test
