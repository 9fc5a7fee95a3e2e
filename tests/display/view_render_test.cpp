// Drawing into a window against the naive model: every window pixel of a
// 1-bit or 32-bit window compared with the point map of the pixel, over
// scales, all sixteen orientation codes, scrolls before the image, update
// rectangles and window origins, strips and tiles, both photometrics.
#include <gtest/gtest.h>

#include <random>

#include "display/view/paint.h"
#include "display/view/scale.h"
#include "view_kit.h"

namespace {

using namespace view_test;

// Draws the state and compares every pixel of the bitmap with the model.
::testing::AssertionResult matches_model(const Opened& img, const Page& p, const State& s, int32_t ww, int32_t wh,
                                         int32_t bits) {
  setup_window(img, ww, wh, bits);
  set_orientation(img, s.code);
  img.set(qzd::kParScaleX, s.scale_x);
  img.set(qzd::kParScaleY, s.scale_y);
  img.set(qzd::kParScrollX, s.scroll_x);
  img.set(qzd::kParScrollY, s.scroll_y);
  img.set(qzd::kParWindowOriginX, s.origin_x);
  img.set(qzd::kParWindowOriginY, s.origin_y);
  int32_t bw = ww + s.origin_x + 3, bh = wh + s.origin_y + 3;
  Window win(bw, bh, unsigned(bits));
  int code = qzd::draw_image(img.h, &win.target, s.rect[0], s.rect[1], s.rect[2], s.rect[3]);
  if (code) return ::testing::AssertionFailure() << "draw gives " << code;
  // The drawn area in bitmap coordinates.
  bool whole = !s.rect[0] && !s.rect[1] && !s.rect[2] && !s.rect[3];
  int32_t x0 = whole ? s.origin_x : std::max(s.rect[0], s.origin_x);
  int32_t y0 = whole ? s.origin_y : std::max(s.rect[1], s.origin_y);
  int32_t x1 = whole ? s.origin_x + ww : std::min(s.rect[0] + s.rect[2], s.origin_x + ww);
  int32_t y1 = whole ? s.origin_y + wh : std::min(s.rect[1] + s.rect[3], s.origin_y + wh);
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      long got = win.pixel(x, y);
      bool drawn = x >= x0 && x < x1 && y >= y0 && y < y1;
      long want;
      if (!drawn) {
        want = 0;  // the bitmap's black start
      } else {
        long m = model_pixel(p, s, x, y);
        if (bits == 1) want = m == -1 ? 1 : m;
        else if (m == -1) want = 0xFFFFFF;
        else if (!p.colour) want = m ? 0xFFFFFF : 0;
        else want = m;
      }
      if (bits == 32) got &= 0xFFFFFF;
      if (got != want)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                                             << ", model " << want << std::dec << " at code " << s.code << " scales "
                                             << s.scale_x << "," << s.scale_y << " scroll " << s.scroll_x << ","
                                             << s.scroll_y;
    }
  return ::testing::AssertionSuccess();
}

struct Scales {
  int32_t x, y;
};
constexpr Scales kScales[] = {{2048, 2048}, {1024, 1024}, {4096, 4096}, {3000, 3000}, {683, 683},
                              {16, 16},     {32768, 32768}, {2048, 1024}, {3000, 683}, {683, 4096}};

TEST(ViewRender, OneBitPagesEqualTheModelOverScalesAndScrolls) {
  std::mt19937 rng(7);
  Page p = random_page(rng, 53, 41, false);
  for (bool photometric_one : {false, true}) {
    Opened img(tiff_of(p, false, photometric_one));
    for (int32_t bits : {1, 32}) {
      for (Scales sc : kScales) {
        for (auto [sx, sy] : {std::pair{0, 0}, std::pair{-9, -5}, std::pair{17, 11}}) {
          State s{sc.x, sc.y, sx, sy, 0};
          ASSERT_TRUE(matches_model(img, p, s, 61, 45, bits)) << "bits " << bits << " photometric " << photometric_one;
        }
      }
    }
  }
}

TEST(ViewRender, EveryOrientationCodeEqualsTheModel) {
  std::mt19937 rng(11);
  Page mono = random_page(rng, 37, 29, false), colour = random_page(rng, 23, 19, true);
  Opened a(tiff_of(mono, false)), b(tiff_of(colour, false));
  for (int code = 0; code < 16; ++code) {
    for (Scales sc : {Scales{2048, 2048}, Scales{3000, 3000}, Scales{1024, 1024}, Scales{4096, 4096}}) {
      State s{sc.x, sc.y, -3, 2, code};
      for (int32_t bits : {1, 32}) ASSERT_TRUE(matches_model(a, mono, s, 70, 66, bits));
      ASSERT_TRUE(matches_model(b, colour, s, 70, 66, 32));
    }
  }
}

TEST(ViewRender, UpdateRectanglesAndWindowOriginsDrawOnlyTheirPixels) {
  std::mt19937 rng(3);
  Page p = random_page(rng, 45, 33, false);
  Opened img(tiff_of(p, false));
  State cases[] = {
      {2048, 2048, 0, 0, 0, 0, 0, {5, 7, 20, 9}},   {3000, 3000, 4, 1, 5, 6, 3, {0, 0, 0, 0}},
      {1024, 1024, -2, -2, 6, 9, 4, {10, 12, 30, 30}}, {4096, 4096, 13, 8, 3, 0, 0, {33, 1, 40, 2}},
  };
  for (const State& s : cases) {
    for (int32_t bits : {1, 32}) ASSERT_TRUE(matches_model(img, p, s, 48, 40, bits));
  }
}

TEST(ViewRender, TiledPagesDrawLikeStrips) {
  std::mt19937 rng(5);
  Page p = random_page(rng, 300, 270, false);
  Opened img(tiff_of(p, true));
  for (State s : {State{2048, 2048, 200, 190, 0}, State{1000, 1000, 0, 0, 5}, State{3000, 3000, 300, 250, 13},
                  State{2048, 2048, 230, 230, 6}}) {
    ASSERT_TRUE(matches_model(img, p, s, 120, 100, 1));
  }
}

// Row positions are computed in 64 bits: past window row 65,535 of the
// scaled page, a 32-bit d x 32768 wraps and draws the wrong rows.
TEST(ViewRender, RowsFarDownAMagnifiedPageAreTheRightRows) {
  std::mt19937 rng(9);
  Page p = random_page(rng, 9, 6000, false);
  Opened img(tiff_of(p, false));
  State s{32768, 32768, 0, 16 * 5500, 0};
  ASSERT_TRUE(matches_model(img, p, s, 40, 40, 1));
}

TEST(ViewRender, WideTiledPageIntoAWideBitonalWindow) {
  // A 1-bit tiled page in a window over 2,800 pixels wide: the band
  // buffers follow the band geometry (not a fixed size).
  std::mt19937 rng(13);
  Page p = random_page(rng, 3100, 40, false);
  Opened img(tiff_of(p, true));
  ASSERT_TRUE(matches_model(img, p, State{2048, 2048, 0, 0, 0}, 3100, 40, 1));
}

}  // namespace
