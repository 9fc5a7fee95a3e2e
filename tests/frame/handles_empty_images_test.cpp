// Images without pixels (width 0 or no rows) through every image and page
// export: nothing crashes, sizes follow the operation, nothing leaks.
#include <gtest/gtest.h>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Puts images with no columns, no rows or neither through the image and page exports, where the
// size is nearly all that a result can show. The flip test compares each result with a naive page
// of the expected sides; the second test carries one empty image through duplication, painting,
// statistics and embedding in both directions. Both end by requiring that no work block is left,
// and TearDown frees the images before the base class tears down.
class EmptyImagesTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

struct Size {
  int16_t width, height;
};

TEST_F(EmptyImagesTest, FlipsOfEmptyImagesKeepOrExchangeTheSides) {
  for (const Size s : {Size{0, 3}, Size{3, 0}, Size{0, 0}}) {
    for (int16_t code : {0, 1, 2, 3, 10, 11, 12, 13, 100, 200, 301, 313}) {
      const int16_t h = BlankImage(s.width, s.height, 300, 300);
      ASSERT_GE(h, 0);
      ASSERT_EQ(ImageFlip(h, code), 0) << s.width << "x" << s.height << " code " << code;
      // Odd codes contain one or three quarter turns, which exchange the sides: 301 or 13 makes a
      // 0 x 3 image 3 x 0.
      const bool quarter = code % 2 == 1;
      const uint32_t w = static_cast<uint32_t>(quarter ? s.height : s.width);
      const uint32_t hh = static_cast<uint32_t>(quarter ? s.width : s.height);
      EXPECT_TRUE(same_page(NaivePage(w, hh, (code % 100) >= 10), page_of(h)))
          << s.width << "x" << s.height << " code " << code;
      EXPECT_EQ(FreeImage(h), 0);
    }
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(EmptyImagesTest, OtherExportsOnEmptyImages) {
  for (const Size s : {Size{0, 3}, Size{3, 0}, Size{0, 0}}) {
    const int16_t h = BlankImage(s.width, s.height, 300, 300);
    ASSERT_GE(h, 0);
    const int16_t copy = ImageDuplicate(h);
    ASSERT_GE(copy, 0);
    EXPECT_TRUE(same_page(page_of(h), page_of(copy)));
    const int32_t rect[4] = {0, 0, 5, 5};
    EXPECT_EQ(BlackOut(h, rect), -1);
    EXPECT_EQ(TbError(), 4006);
    EXPECT_EQ(DebugImgStats(h), 0);
    QzImageStat stat{};
    ASSERT_EQ(ImageStat(h, &stat, 0), 0);
    EXPECT_EQ(stat.width, s.width);
    EXPECT_EQ(stat.height, s.height);
    // An empty source changes nothing but the target's size; an empty
    // target grows to hold a source.
    const int16_t page = BlankImage(4, 2, 300, 300);
    ASSERT_EQ(ImbedImage(page, h, 1, 1, 1), 0);
    // The offset counts even for an empty source: 0 x 3 at 1,1 makes the 4 x 2 page 4 x 4, while 3
    // x 0 leaves it 4 x 2.
    EXPECT_TRUE(same_page(NaivePage(std::max(4, s.width + 1), std::max(2, s.height + 1)),
                          page_of(page)));
    ASSERT_EQ(ImbedImage(h, page, 0, 0, 1), 0);
    EXPECT_TRUE(same_page(page_of(page), page_of(h)));
    for (int16_t handle : {h, copy, page}) EXPECT_EQ(FreeImage(handle), 0);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
