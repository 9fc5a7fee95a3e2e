// CountRect: black pixels of a rectangle, against the pixel model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "handles_helpers.h"
#include "kit/random_page.h"
#include "lib/clean/count_black.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// The expected count is found one pixel at a time. The loop bounds clip the rectangle to the page,
// so parts outside add nothing, and a zero or negative width or height leaves a loop empty and
// gives 0.
int32_t naive_count(const NaivePage& page, int x, int y, int w, int h) {
  int32_t n = 0;
  for (int yy = std::max(y, 0); yy < std::min<int>(y + h, page.height()); ++yy) {
    for (int xx = std::max(x, 0); xx < std::min<int>(x + w, page.width()); ++xx) {
      n += page.get(xx, yy) ? 1 : 0;
    }
  }
  return n;
}

class CountRectTest : public NaivePageTest {};

TEST_F(CountRectTest, CountsRandomRectanglesExactlyWithClipping) {
  // The fixed seed repeats the same 300 rectangles (12 pages of 25) on every run, so a failure can
  // be reproduced.
  std::mt19937_64 rng(41);
  for (int round = 0; round < 12; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 700);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 50);
    const NaivePage page = random_page(w, h, rng());
    const int16_t handle = handle_of(page);
    ASSERT_GE(handle, 0);
    for (int k = 0; k < 25; ++k) {
      // The remainder is unsigned, so it is cast to int before the subtraction that makes negative
      // values possible. x runs from -20 to w + 19, which puts some rectangles partly or wholly
      // off the page.
      const int x = static_cast<int>(rng() % (w + 40)) - 20;
      const int y = static_cast<int>(rng() % (h + 10)) - 5;
      // Sizes start at -3 and -2, so empty and negative rectangles are drawn too.
      const int cw = static_cast<int>(rng() % (w + 30)) - 3;
      const int ch = static_cast<int>(rng() % (h + 10)) - 2;
      EXPECT_EQ(CountRect(handle, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<int16_t>(cw), static_cast<int16_t>(ch)),
                naive_count(page, x, y, cw, ch))
          << w << "x" << h << " rect " << x << "," << y << " " << cw << "x" << ch;
    }
    EXPECT_TRUE(same_page(page, page_of(handle)));  // read, never changed
    EXPECT_EQ(FreeImage(handle), 0);
  }
}

TEST_F(CountRectTest, HandMadePageAndBadHandle) {
  NaivePage page(600, 3);
  page.fill(0, 0, 600, true);  // runs longer than 255
  page.fill(1, 250, 520, true);
  page.fill(2, 10, 12, true);
  const int16_t handle = handle_of(page);
  struct Case {
    int16_t x, y, w, h;
    int32_t count;
  };
  // Fill ends are exclusive: the rows hold 600, 270 and 2 black pixels, 872 together. At 515,0 a
  // 10 x 2 rectangle takes 10 from row 0 and 515 to 519 from row 1, hence 15.
  const Case cases[] = {
      {0, 0, 600, 3, 600 + 270 + 2}, {0, 0, 1000, 100, 872}, {255, 1, 10, 1, 10},
      {515, 0, 10, 2, 15},           {11, 2, 1, 1, 1},       {12, 2, 100, 1, 0},
      {-5, -5, 10, 10, 5},           {0, 3, 600, 5, 0},      {600, 0, 5, 3, 0},
      {0, 0, 0, 3, 0},               {0, 0, 600, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountRect(handle, c.x, c.y, c.w, c.h), c.count)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  // A bad handle gives -1, distinct from the 0 of an empty rectangle.
  EXPECT_EQ(CountRect(static_cast<int16_t>(handle + 7), 0, 0, 10, 10), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  EXPECT_EQ(FreeImage(handle), 0);
}

}  // namespace
}  // namespace qz::test
