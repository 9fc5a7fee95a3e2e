// Overlays: their table, the refusal of an overlay that holds its base
// image, their release with the image, and their drawing over the base
// with a transparent colour.
#include <gtest/gtest.h>

#include <random>

#include "display/view/overlays.h"
#include "display/view/paint.h"
#include "view_kit.h"

namespace {

using namespace view_test;

qzd::Handle blank(int32_t w, int32_t h) {
  const int32_t params[] = {2010, w, 2005, h, 3999};
  qzd::Handle out = 0;
  EXPECT_EQ(qzd::create_image(qzd::kTypePlain3, 0, 0, &out, params), 0);
  return out;
}

TEST(ViewOverlay, TableOrderAndErrors) {
  qzd::Handle base = blank(10, 10);
  EXPECT_EQ(qzd::remove_overlay(base, 4), 11099);
  EXPECT_EQ(qzd::set_overlay_attribute(base, 2901, 4, 1), 11099);
  for (int32_t id : {7, 5, -1}) {
    int32_t v = id;
    ASSERT_EQ(qzd::add_overlay(base, &v), 0);
    if (id == -1) {
      EXPECT_EQ(v, 8);
    }
  }
  int32_t again = 5;
  EXPECT_EQ(qzd::add_overlay(base, &again), 11100);
  int32_t ids[4], n = 0;
  ASSERT_EQ(qzd::overlay_ids(base, ids, 4, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ids[0], 5);
  EXPECT_EQ(ids[1], 7);
  EXPECT_EQ(ids[2], 8);
  EXPECT_EQ(qzd::set_overlay_attribute(base, 2901, 6, 1), 11095);
  EXPECT_EQ(qzd::set_overlay_attribute(base, 2908, 5, 1), 11007);
  EXPECT_EQ(qzd::set_overlay_attribute(base, 2913, 5, 1), 11007);
  EXPECT_EQ(qzd::set_overlay_attribute(base, 2900, 5, 1), 11000);
  EXPECT_EQ(qzd::remove_overlay(base, 6), 11095);
  ASSERT_EQ(qzd::remove_overlay(base, 7), 0);
  ASSERT_EQ(qzd::overlay_ids(base, ids, 4, &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(qzd::remove_overlay(base, -1), 0);
  ASSERT_EQ(qzd::overlay_ids(base, ids, 4, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(qzd::free_image(base), 0);
}

// An overlay that is its base, or holds it, would be drawn, passed the
// palette and duplicated without end: refused with 11095.
TEST(ViewOverlay, ImageHoldingItsBaseIsRefused) {
  qzd::Handle a = blank(10, 10), b = blank(5, 5);
  int32_t id = -1, id2 = -1;
  ASSERT_EQ(qzd::add_overlay(a, &id), 0);
  EXPECT_EQ(qzd::set_overlay_attribute(a, 2903, id, int32_t(a)), 11095);
  ASSERT_EQ(qzd::add_overlay(b, &id2), 0);
  ASSERT_EQ(qzd::set_overlay_attribute(b, 2903, id2, int32_t(a)), 0);  // b holds a
  EXPECT_EQ(qzd::set_overlay_attribute(a, 2903, id, int32_t(b)), 11095);
  // Freeing b frees a, which it owns.
  size_t live = qzd::live_blocks();
  EXPECT_EQ(qzd::free_image(b), 0);
  EXPECT_LT(qzd::live_blocks(), live);
  int32_t v = 0;
  EXPECT_EQ(qzd::get_parameter(a, 2010, &v), 11009);
}

TEST(ViewOverlay, OverlayDrawnOverTheBaseThroughItsTransparentColour) {
  Page base_page;
  base_page.width = 20, base_page.height = 20, base_page.colour = true;
  base_page.rgb.assign(20 * 20 * 3, 200);
  Page top;
  top.width = 4, top.height = 4, top.colour = true;
  top.rgb.assign(4 * 4 * 3, 255);  // white: transparent
  for (int c = 0; c < 3; ++c) top.rgb[size_t(5 * 3 + c)] = c == 0 ? 255 : 0;  // (1, 1) red
  Opened base(tiff_of(base_page, false));
  std::vector<uint8_t> bytes = tiff_of(top, false);
  qzd::Handle over = 0;
  ASSERT_EQ(qzd::open_image_memory(bytes.data(), int64_t(bytes.size()), &over, nullptr), 0);
  ASSERT_EQ(qzd::set_transparent_colour(over, 0xFFFFFF), 0);
  int32_t id = -1;
  ASSERT_EQ(qzd::add_overlay(base.h, &id), 0);
  ASSERT_EQ(qzd::set_overlay_attribute(base.h, 2903, id, int32_t(over)), 0);
  for (auto [a, v] : {std::pair{2904, 6}, {2905, 8}, {2906, 4}, {2907, 4}})
    ASSERT_EQ(qzd::set_overlay_attribute(base.h, a, id, v), 0);
  setup_window(base, 40, 40, 32);
  base.set(qzd::kParScaleX, 4096);
  base.set(qzd::kParScaleY, 4096);
  Window win(40, 40, 32);
  ASSERT_EQ(qzd::draw_image(base.h, &win.target, 0, 0, 0, 0), 0);
  EXPECT_EQ(win.pixel(0, 0) & 0xFFFFFF, 0xC8C8C8);
  EXPECT_EQ(win.pixel(12, 16) & 0xFFFFFF, 0xC8C8C8);  // overlay's white shows the base
  EXPECT_EQ(win.pixel(14, 18) & 0xFFFFFF, 0x0000FF);  // its red pixel, 2:1
  EXPECT_EQ(win.pixel(15, 19) & 0xFFFFFF, 0x0000FF);
  EXPECT_EQ(win.pixel(16, 20) & 0xFFFFFF, 0xC8C8C8);
  // The base frees its overlay's image.
}

}  // namespace
