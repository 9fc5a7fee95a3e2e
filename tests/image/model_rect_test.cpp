// The half-open rectangle of new code.
#include <gtest/gtest.h>

#include "lib/image/model/rect.h"

namespace qz::test {
namespace {

TEST(RectTest, HalfOpenEdgesIntersectAndClipToThePage) {
  // The far edges are start plus size, 2 + 4 = 6 and 3 + 5 = 8, so columns 2 to 5 and rows 3 to 7
  // are inside.
  const Rect a = Rect::of_size(2, 3, 4, 5);
  EXPECT_EQ(a, (Rect{2, 3, 6, 8}));
  EXPECT_EQ(a.width(), 4);
  EXPECT_EQ(a.height(), 5);
  EXPECT_TRUE(a.contains(5, 7));
  EXPECT_FALSE(a.contains(6, 7)) << "the far column is outside";
  EXPECT_FALSE(a.contains(5, 8)) << "the far row is outside";
  // Neighbours share no pixel.
  EXPECT_TRUE(a.intersect(Rect::of_size(6, 3, 4, 5)).empty());
  BitmapHeader page;
  page.width = 5;
  page.height = 100;
  // Before clipping this spans -3 to 17 by 90 to 110.
  EXPECT_EQ(Rect::of_size(-3, 90, 20, 20).intersect(page_rect(page)), (Rect{0, 90, 5, 100}));
  EXPECT_TRUE(Rect::of_size(7, 0, 2, 2).intersect(page_rect(page)).empty());
}

}  // namespace
}  // namespace qz::test
