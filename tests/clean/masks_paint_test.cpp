// Object masks: creation, inversion, rectangles, application and the
// unpacked-row cache, against the naive page.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/model/masks.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

// Each test performs an operation on a BitmapHeader and repeats it pixel by pixel on a NaivePage,
// then decodes the bitmap and compares the two pages. Random pages come from fixed seeds, so a
// failure repeats. The row cache is shared state outside the fixture: edits made while it is open
// reach the bitmap when rows leave it or it is closed, so a test closes it before decoding.
// TearDown closes it again, ahead of the base class, so that no cached rows carry over into the
// next test.
class MaskTest : public NaivePageTest {
 protected:
  void TearDown() override {
    mask_cache_close();
    NaivePageTest::TearDown();
  }
};

NaivePage naive_rect(NaivePage p, int64_t x, int64_t y, int64_t w, int64_t h, bool black) {
  for (int64_t r = std::max<int64_t>(y, 0); r < y + h && r < p.height(); ++r) {
    p.fill(static_cast<uint32_t>(r), x, x + w, black);
  }
  return p;
}

TEST_F(MaskTest, NewMaskIsWhiteAndInvertsToBlack) {
  const NaivePage page = random_page(600, 7, 1);
  BitmapHeader* image = page.to_bitmap();
  BitmapHeader* mask = mask_create(image);
  EXPECT_TRUE(same_page(NaivePage(600, 7), NaivePage::from_bitmap(*mask)));
  EXPECT_EQ(mem_block_size(mask->lines[0].runs), 3 + 2 + 10);  // 255, 255, 90, 0, 0 + 10
  // Inverted twice: the second call has to work on the rows that the first one left, not on a
  // fresh mask.
  mask_invert(mask);
  EXPECT_TRUE(same_page(NaivePage(600, 7, true), NaivePage::from_bitmap(*mask)));
  mask_invert(mask);
  EXPECT_TRUE(same_page(NaivePage(600, 7), NaivePage::from_bitmap(*mask)));
  free_bitmap(mask, true);
  free_naive_bitmap(image);
}

TEST_F(MaskTest, FillsExactlyTheRectangleClippedToTheImage) {
  struct Case {
    int32_t x, y, w, h;
  };
  const Case cases[] = {
      {2, 1, 3, 2},      // inside
      {15, 0, 10, 3},    // past the right edge: up to and including the last column
      {0, 3, 20, 10},    // past the bottom: up to and including the last line
      {-3, -2, 6, 4},    // negative origin: only the part inside
      {5, 2, 0, 3},      // no width: nothing
      {5, 2, 3, 0},      // no height: nothing
      {5, 2, -3, 2},     // negative width: nothing
      {20, 0, 4, 4},     // right of the image: nothing
      {0, 6, 4, 4},      // below the image: nothing
      {-10, 0, 5, 2},    // left of the image: nothing
      {0, 0, 20, 6},     // the whole image
  };
  for (const Case& c : cases) {
    // Both colours are needed on a random page: black shows pixels that were left white, white
    // shows pixels that were left black. The image is built anew for each fill, so one wrong case
    // can't spoil the next.
    for (int colour : {kBlack, kWhite}) {
      const NaivePage page = random_page(20, 6, 3);
      BitmapHeader* image = page.to_bitmap(0);
      mask_fill_rect(image, c.x, c.y, c.w, c.h, colour);
      EXPECT_TRUE(same_page(naive_rect(page, c.x, c.y, c.w, c.h, colour == kBlack),
                            NaivePage::from_bitmap(*image)))
          << c.x << "," << c.y << " " << c.w << "x" << c.h << " colour " << colour;
      free_naive_bitmap(image);
    }
  }
}

TEST_F(MaskTest, FillThroughTheCacheMatchesDirectFill) {
  std::mt19937_64 rng(9);
  const NaivePage page = random_page(333, 40, 2, PageStyle::Noise);
  BitmapHeader* image = page.to_bitmap();
  NaivePage want = page;
  mask_cache_open(image, 4);
  for (int n = 0; n < 60; ++n) {
    // x runs from -10 to 349 on 333 columns and y from -3 to 41 on 40 lines, so some rectangles
    // are cut or miss the page. Heights go up to 6, more than the 4 rows the cache was opened
    // with.
    const int32_t x = static_cast<int32_t>(rng() % 360) - 10;
    const int32_t y = static_cast<int32_t>(rng() % 45) - 3;
    const int32_t w = static_cast<int32_t>(rng() % 50);
    const int32_t h = static_cast<int32_t>(rng() % 7);
    const int colour = rng() % 2 ? kBlack : kWhite;
    mask_fill_rect(image, x, y, w, h, colour);
    want = naive_rect(want, x, y, w, h, colour == kBlack);
  }
  // Must come before the bitmap is decoded, since the last rows filled may still be held unpacked.
  mask_cache_close();
  EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*image)));
  free_naive_bitmap(image);
}

TEST_F(MaskTest, WidestRowsFillAndInvert) {
  const NaivePage page = random_page(32767, 4, 21, PageStyle::Noise);
  BitmapHeader* image = page.to_bitmap(0);
  mask_fill_rect(image, 32700, 1, 500, 9, kBlack);  // clipped to the last column and line
  mask_invert(image);
  NaivePage want = naive_rect(page, 32700, 1, 500, 9, true);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 32767; ++x) want.set(x, y, !want.get(x, y));
  EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*image)));
  free_naive_bitmap(image);
}

TEST_F(MaskTest, CacheMovesRowsItAlreadyHolds) {
  const NaivePage page = random_page(100, 20, 4);
  BitmapHeader* image = page.to_bitmap();
  mask_cache_open(image, 3);
  mask_cache_target(image, 10, 3);
  EXPECT_EQ(mask_cache_unpack_count(), 3);
  mask_cache_target(image, 11, 3);
  // Line 10 is written back, 11 and 12 move to slots 0 and 1, 13 is unpacked.
  EXPECT_EQ(mask_cache_unpack_count(), 4);
  EXPECT_EQ(mask_cache_slot_line(0), 11);
  EXPECT_EQ(mask_cache_slot_line(1), 12);
  EXPECT_EQ(mask_cache_slot_line(2), 13);
  mask_cache_target(image, 10, 3);  // backwards: all three unpacked again
  EXPECT_EQ(mask_cache_unpack_count(), 7);
  // A span of no width changes nothing; spans set and clear bits.
  mask_cache_span(0, 30, 30, kBlack);
  mask_cache_span(1, 3, 21, kBlack);
  mask_cache_span(2, 0, 100, kWhite);
  mask_cache_span(2, 5, 6, kBlack);
  mask_cache_close();
  NaivePage want = page;
  want.fill(11, 3, 21, true);
  want.fill(12, 0, 100, false);
  want.set(5, 12, true);
  EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*image)));
  // Another image closes the cache.
  mask_cache_open(image, 2);
  BitmapHeader* other = page.to_bitmap();
  mask_cache_target(other, 0, 2);
  EXPECT_EQ(mask_cache_slot_line(0), -1);
  free_naive_bitmap(other);
  free_naive_bitmap(image);
}

TEST_F(MaskTest, ApplyKeepsOnlyWhatTheMaskCovers) {
  for (uint32_t w : {1u, 31u, 256u, 2000u, 32767u}) {
    const NaivePage page = random_page(w, 30, w, PageStyle::Mixed);
    const NaivePage mask_page = random_page(w, 25, w + 7, PageStyle::Mixed);
    BitmapHeader* image = page.to_bitmap(0);
    BitmapHeader* mask = mask_page.to_bitmap();
    mask_apply(image, mask);
    NaivePage want = page;
    for (uint32_t y = 0; y < 25; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (!mask_page.get(x, y)) want.set(x, y, false);
    EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*image))) << w;
    free_naive_bitmap(image);
    free_naive_bitmap(mask);
  }
}

TEST_F(MaskTest, WhiteMaskErasesAndBlackMaskKeeps) {
  const NaivePage page = random_page(500, 10, 6);
  BitmapHeader* image = page.to_bitmap();
  BitmapHeader* mask = mask_create(image);
  // A mask that is black all over must leave the image untouched, which also gives the second half
  // of the test an unchanged image to start from.
  mask_invert(mask);
  mask_apply(image, mask);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*image)));
  mask_invert(mask);
  // Boxes over two areas keep exactly those.
  mask_fill_rect(mask, 10, 2, 50, 3, kBlack);
  mask_fill_rect(mask, 400, 0, 100, 10, kBlack);
  mask_apply(image, mask);
  NaivePage want(500, 10);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 500; ++x)
      if (((x >= 10 && x < 60 && y >= 2 && y < 5) || x >= 400) && page.get(x, y)) want.set(x, y, true);
  EXPECT_TRUE(same_page(want, NaivePage::from_bitmap(*image)));
  mask_fill_rect(mask, 0, 0, 0, 0, kBlack);
  free_bitmap(mask, true);
  free_naive_bitmap(image);
}

TEST_F(MaskTest, AllOrNothingPaintLeavesTheImageOnFailure) {
  const NaivePage page = random_page(800, 20, 5, PageStyle::Noise);
  // Lets k allocations succeed before one fails, with k rising until the paint gets through, so
  // each allocation on the way has failed once. The loop ends only with a success.
  for (long k = 0;; ++k) {
    mem_set_id(kKeepId);
    BitmapHeader* image = page.to_bitmap(0);
    const bool failed = fails_after_allocations(
        k, [&] { paint_rect_all_or_nothing(image, 100, 3, 333, 12, kBlack); });
    // The image is still read after this call and so has to outlive it; kKeepId is set again only
    // afterwards.
    mem_free_current();
    mem_set_id(kKeepId);
    EXPECT_TRUE(same_page(failed ? page : naive_rect(page, 100, 3, 333, 12, true),
                          NaivePage::from_bitmap(*image)))
        << k;
    free_naive_bitmap(image);
    if (!failed) break;
  }
}

}  // namespace
}  // namespace qz::test
