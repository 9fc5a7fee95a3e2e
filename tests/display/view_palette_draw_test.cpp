// Drawing into palette windows: the transparency mask of planar windows,
// the colour histogram gathered while drawing, and the palettes derived
// from it.
#include <gtest/gtest.h>

#include <vector>

#include "display/view/overlays.h"
#include "display/view/paint.h"
#include "display/view/palettes.h"
#include "view_kit.h"

namespace {

using namespace view_test;

// A colour page of `w` x 1 pixels with the given colours (0xRRGGBB).
Page colour_row(const std::vector<uint32_t>& colours) {
  Page p;
  p.width = int32_t(colours.size()), p.height = 1, p.colour = true;
  for (uint32_t c : colours) p.rgb.insert(p.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  return p;
}

// One bit in four planes, palette indexes through table A: a pixel is
// transparent when each plane holds the colour index's bit, and then the
// window keeps what it had there in every plane.
TEST(ViewPaletteDraw, PlanarWindowsKeepTheirPixelsUnderTheTransparentColour) {
  // Table A: white 236, black 237, red 238, blue 240.
  const Page page = colour_row({0xFF0000, 0x0000FF, 0x000000, 0xFF0000, 0xFFFFFF, 0x000000, 0xFF0000, 0x0000FF});
  struct Case {
    unsigned planes;
    uint32_t transparent;  // 0xRRGGBB, or none
    long want[8];
  } cases[] = {
      {4, ~0u, {238 & 15, 240 & 15, 237 & 15, 238 & 15, 236 & 15, 237 & 15, 238 & 15, 240 & 15}},
      {4, 0xFF0000, {15, 240 & 15, 237 & 15, 15, 236 & 15, 237 & 15, 15, 240 & 15}},
      {4, 0x000000, {238 & 15, 240 & 15, 15, 238 & 15, 236 & 15, 15, 238 & 15, 240 & 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transparent " << std::hex << c.transparent);
    Opened img(tiff_of(page, false));
    setup_window(img, 8, 1, 1);
    img.set(qzd::kParWindowPlanes, int32_t(c.planes));
    img.set(qzd::kParScaleX, 2048);
    img.set(qzd::kParScaleY, 2048);
    img.set(2108, 513);
    if (c.transparent != ~0u) {
      ASSERT_EQ(qzd::set_transparent_colour(img.h, int32_t(c.transparent)), 0);
    }
    Window win(8, 1, 1, c.planes);
    qz::gdi::PatBlt(win.target.target, 0, 0, 8, 1, qz::gdi::WHITENESS);
    ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(win.pixel(x, 0), c.want[x]) << x;
  }
}

}  // namespace
