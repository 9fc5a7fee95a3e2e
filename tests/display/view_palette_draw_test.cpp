// Drawing into palette windows: the transparency mask of planar windows,
// the colour histogram gathered while drawing, and the palettes derived
// from it.
#include <gtest/gtest.h>

#include <vector>

#include "display/view/convert.h"
#include "display/view/extras.h"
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

template <typename F>
qzd::ServiceFn fn(F f) {
  return reinterpret_cast<qzd::ServiceFn>(f);
}
int g_calls = 0;
int count_band(qzd::BitbltRecord*) { return ++g_calls, 0; }
int count_fill(qzd::FillRecord*) { return ++g_calls, 0; }

uint16_t cell_count(const std::vector<uint16_t>& hist, uint32_t c) {
  return hist[qzd::cube_cell(c >> 16, c >> 8 & 255, c & 255)];
}

// Palette type 512 of a colour page without a palette draws the page whole
// with nothing leaving the request, counting every pixel once; later paints
// add their rows until the window palette is cut from the counts.
TEST(ViewPaletteDraw, ImagePaletteDerivedByDrawingTheImage) {
  std::vector<uint32_t> colours;
  for (int i = 0; i < 30; ++i) colours.push_back(i < 12 ? 0xFF0000 : i < 22 ? 0x00FF00 : 0x0000FF);
  Page page = colour_row(colours);
  page.width = 6, page.height = 5;  // the same 30 pixels in 5 rows
  Opened img(tiff_of(page, false));
  setup_window(img, 40, 30, 32);
  img.set(qzd::kParScaleX, 4096);
  img.set(qzd::kParScaleY, 3000);
  img.set(qzd::kParScrollX, 3);
  img.set(qzd::kParWindowOriginX, 2);
  set_orientation(img, 5);
  ASSERT_EQ(qzd::set_image_service(img.h, 3601, fn(count_band)), 0);
  ASSERT_EQ(qzd::set_image_service(img.h, 3609, fn(count_fill)), 0);
  EXPECT_EQ(qzd::build_window_palette(img.h, 4), 11093);  // no image palette yet
  const int settings[] = {2100, 2101, 2102, 2103, 2104, 2105, 2106, 2107, 2116, 2119,
                          2109, 2110, 2203, 2204, 2207, 4099, 4100, 4101, 4102};
  std::vector<int32_t> before;
  for (int n : settings) {
    int32_t v = 0;
    ASSERT_EQ(qzd::get_parameter(img.h, n, &v), 0);
    before.push_back(v);
  }
  g_calls = 0;
  std::vector<int32_t> rgb(3 * 256);
  ASSERT_EQ(qzd::get_image_palette(img.h, 0, 256, 512, rgb.data(), 6700), 0);
  EXPECT_EQ(g_calls, 0);
  for (size_t i = 0; i < std::size(settings); ++i) {
    int32_t v = 0;
    ASSERT_EQ(qzd::get_parameter(img.h, settings[i], &v), 0);
    EXPECT_EQ(v, before[i]) << settings[i];
  }
  const qzd::ViewExtras* x = qzd::view_extras(img.h, false);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->histogram.size(), size_t(qzd::kCubeCells));
  EXPECT_EQ(cell_count(x->histogram, 0xFF0000), 12);
  EXPECT_EQ(cell_count(x->histogram, 0x00FF00), 10);
  EXPECT_EQ(cell_count(x->histogram, 0x0000FF), 8);
  // The cut of those counts, then table A.
  std::vector<uint16_t> hist(qzd::kCubeCells, 0);
  for (uint32_t c : colours) ++hist[qzd::cube_cell(c >> 16, c >> 8 & 255, c & 255)];
  std::vector<qzd::Rgb> cut = qzd::median_cut(hist.data(), 256);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rgb[3 * i], cut[size_t(i)].r);
    EXPECT_EQ(rgb[3 * i + 1], cut[size_t(i)].g);
    EXPECT_EQ(rgb[3 * i + 2], cut[size_t(i)].b);
  }
  const qzd::Rgb* a = qzd::fixed_table(0);
  EXPECT_EQ(rgb[9], a[0].r);
  EXPECT_EQ(rgb[3 * 255 + 2], a[252].b);
  int32_t size = 0;
  ASSERT_EQ(qzd::get_parameter(img.h, qzd::kParPaletteSize, &size), 0);
  EXPECT_EQ(size, 256);
  // A paint fetches each row once more.
  set_orientation(img, 0);
  img.set(qzd::kParScrollX, 0);
  Window win(40, 30, 32);
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  EXPECT_GT(g_calls, 0);
  EXPECT_EQ(cell_count(x->histogram, 0xFF0000), 24);
  EXPECT_EQ(cell_count(x->histogram, 0x0000FF), 16);
  // The window palette cut from the counts ends the collection.
  ASSERT_EQ(qzd::build_window_palette(img.h, 3), 0);
  std::vector<int32_t> win_rgb(9);
  ASSERT_EQ(qzd::get_window_palette_entries(img.h, 0, 3, win_rgb.data(), 6700), 0);
  for (uint16_t& c : hist) c = uint16_t(c * 2);
  cut = qzd::median_cut(hist.data(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(win_rgb[3 * i], cut[size_t(i)].r);
    EXPECT_EQ(win_rgb[3 * i + 2], cut[size_t(i)].b);
  }
  EXPECT_FALSE(x->collecting);
  ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
  EXPECT_EQ(cell_count(x->histogram, 0xFF0000), 24);
  // An image palette already there is answered as it is.
  ASSERT_EQ(qzd::get_image_palette(img.h, 0, 3, 512, rgb.data(), 6700), 0);
  EXPECT_EQ(cell_count(x->histogram, 0xFF0000), 24);
}

}  // namespace
