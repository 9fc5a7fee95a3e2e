/*
 * Compares cut_sub_image with a cut made pixel by pixel, then covers refused sizes and failing
 * allocations. The destination header lives on the stack and the cut fills in its lines, so a
 * successful cut is released with free_bitmap_lines, while the source goes through
 * free_naive_bitmap. After a failure the destination must have no lines to release.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/model/cut_sub_image.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/bitmap_resize.h"

namespace qz::test {
namespace {

// The cut done pixel by pixel.
NaivePage naive_cut(const NaivePage& src, int x, int y, int width, int height, int pad) {
  // Mirrors the rule that a height of 0 is cut as one line.
  if (height == 0) height = 1;
  NaivePage out(static_cast<uint32_t>(width + 2 * pad), static_cast<uint32_t>(height + 2 * pad));
  for (int oy = 0; oy < height; ++oy) {
    for (int ox = 0; ox < width; ++ox) {
      // Widened to 64 bits so that a negative coordinate stays negative when compared with the
      // page size.
      const int64_t sx = int64_t{x} + ox;
      const int64_t sy = int64_t{y} + oy;
      // Pixels from outside the source are left white, as is the padding.
      if (sx >= 0 && sy >= 0 && sx < src.width() && sy < src.height() &&
          src.get(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)))
        out.set(static_cast<uint32_t>(ox + pad), static_cast<uint32_t>(oy + pad), true);
    }
  }
  return out;
}

class CutSubImageTest : public NaivePageTest {};

TEST_F(CutSubImageTest, RandomRectanglesInsideAndOutsideTheSource) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 700);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 40);
    const NaivePage page = random_page(w, h, rng());
    BitmapHeader* source = page.to_bitmap();
    // Runs from -20 to w + 19, so a rectangle can hang over an edge or miss the page altogether.
    const int x = static_cast<int>(rng() % (w + 40)) - 20;
    const int y = static_cast<int>(rng() % (h + 10)) - 5;
    const int width = 1 + static_cast<int>(rng() % (w + 30));
    const int height = static_cast<int>(rng() % (h + 5));
    // Usually 0 to 3, but every third round uses 0, 100, 200 or 300, so wide padding is covered
    // too.
    const int pad = static_cast<int>(rng() % 4) * (round % 3 == 0 ? 100 : 1);
    BitmapHeader dest{};
    ASSERT_EQ(cut_sub_image(source, &dest, x, y, width, height, pad), 0);
    const std::string what = "page " + std::to_string(w) + "x" + std::to_string(h) + " cut " +
                             std::to_string(x) + "," + std::to_string(y) + " " +
                             std::to_string(width) + "x" + std::to_string(height) + " pad " +
                             std::to_string(pad);
    EXPECT_TRUE(same_page(naive_cut(page, x, y, width, height, pad), NaivePage::from_bitmap(dest)))
        << what;
    free_bitmap_lines(&dest);
    free_naive_bitmap(source);
  }
}

TEST_F(CutSubImageTest, BadSizesAreRefused) {
  const NaivePage page(20, 10, true);
  BitmapHeader* source = page.to_bitmap();
  BitmapHeader dest{};
  // Width, height and pad: a width must be positive, while the other two just must not be
  // negative.
  const int bad[][3] = {{0, 5, 0}, {-3, 5, 0}, {5, -1, 0}, {5, 5, -1}};
  for (const auto& b : bad) {
    set_last_error(0);
    EXPECT_EQ(cut_sub_image(source, &dest, 0, 0, b[0], b[1], b[2]), -1);
    EXPECT_EQ(last_error(), 4006);
    EXPECT_EQ(dest.lines, nullptr);
  }
  EXPECT_EQ(cut_sub_image(nullptr, &dest, 0, 0, 5, 5, 0), -1);
  EXPECT_EQ(cut_sub_image(source, nullptr, 0, 0, 5, 5, 0), -1);

  // Height 0 counts as one line.
  ASSERT_EQ(cut_sub_image(source, &dest, 2, 3, 4, 0, 1), 0);
  // One line plus a pad of 1 on each side makes 3, and likewise 4 + 2 = 6 columns.
  EXPECT_EQ(dest.height, 3u);
  EXPECT_EQ(dest.width, 6u);
  EXPECT_TRUE(same_page(naive_cut(page, 2, 3, 4, 0, 1), NaivePage::from_bitmap(dest)));
  free_bitmap_lines(&dest);
  free_naive_bitmap(source);
}

TEST_F(CutSubImageTest, RunningOutOfMemoryLeavesNothingBehind) {
  const NaivePage page = random_page(300, 20, 9);
  BitmapHeader* source = page.to_bitmap();
  // Stops the cut at different depths. Even 20 is too few: the result has 15 + 2 x 3 = 21 lines.
  for (long allowed : {0L, 1L, 7L, 20L}) {
    // Counted after the source exists, so any difference at the end is something the cut left
    // behind.
    const size_t blocks = mem_count_blocks();
    BitmapHeader dest{};
    mem_fail_after(allowed);
    const int16_t result = framed(
        call::SubImage, [] {}, [&] { return cut_sub_image(source, &dest, 10, 2, 200, 15, 3); });
    // Switched off before the expectations, so that they and the cleanup can allocate again.
    mem_fail_after(-1);
    EXPECT_EQ(result, -1) << allowed;
    EXPECT_EQ(last_error(), 4001) << allowed;
    EXPECT_EQ(dest.lines, nullptr) << allowed;
    EXPECT_EQ(mem_count_blocks(), blocks) << allowed;
  }
  free_naive_bitmap(source);
}

}  // namespace
}  // namespace qz::test
