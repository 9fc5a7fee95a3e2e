// The magnifier of mouse modes 2 and 11 on a window of the graphics
// stand-in: the lens against a model (bevel, crosshair, the page at three
// times the view's ratio), the window given back byte for byte after moves
// near and far and at the window's edge, and every graphics call of a drag
// failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "display/view/geometry.h"
#include "display/view/view_display.h"
#include "view_host_kit.h"
#include "view_kit.h"

namespace {

namespace gdi = qz::gdi;
using view_test::TempDir;
using view_test::TestHost;

// The page behind the test file, and the file.
struct ColourPage {
  TempDir dir;
  view_test::Page page;
  std::string file;
  ColourPage(int32_t w, int32_t h) {
    std::mt19937 rng(5);
    page = view_test::random_page(rng, w, h, true);
    file = view_test::colour_file(dir, w, h);  // the same seed: the same page
  }
  long pixel(int32_t x, int32_t y) const {
    const uint8_t* c = &page.rgb[(size_t(y) * page.width + x) * 3];
    return long(c[0]) | long(c[1]) << 8 | long(c[2]) << 16;
  }
};

int64_t floor_div(int64_t a, int64_t b) { return view_test::floor_div(a, b); }

// The lens's model at (x, y) of the window: the bevel's four rings (light
// where the bottom or right edge is nearest), then with a crosshair black
// centre lines and white lines beside them, else the page pixel that a
// picture at three times the ratio centred on image point (ix, iy) shows.
long lens_model(const ColourPage& p, const gdi::GdiRect& r, bool crosshair, int32_t ix, int32_t iy, int32_t x,
                int32_t y) {
  int32_t top = y - r.top, left = x - r.left, bottom = r.bottom - 1 - y, right = r.right - 1 - x;
  int32_t nearest = std::min({top, left, bottom, right});
  if (nearest < 4) return (bottom == nearest || right == nearest) ? 0xABABAB : 0x606060;
  int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  if (crosshair) {
    if (x == cx || y == cy) return 0;
    if (std::abs(x - cx) == 1 || std::abs(y - cy) == 1) return 0xFFFFFF;
  }
  return p.pixel(int32_t(ix + floor_div(x - cx, 3)), int32_t(iy + floor_div(y - cy, 3)));
}

TEST(Magnifier, LensShowsTheBevelCrosshairAndThePageAtThreeTimesTheRatio) {
  ColourPage p(400, 300);
  for (bool crosshair : {false, true}) {
    TestHost host(500, 300, 32);
    qzd::ViewDisplay view;
    ASSERT_EQ(view.open_file(p.file.c_str(), &host), 1);
    ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, crosshair ? qzd::kMouseMagnifierCross : qzd::kMouseMagnifier), 1);
    int32_t ix = 0, iy = 0;
    ASSERT_EQ(view.wrapper().convert_point(qzd::kWindowToImage, 250, 150, &ix, &iy), 0);
    ASSERT_EQ(view.mouse_down(&host, 250, 150, qzd::kButton1), 1) << view.last_error();
    ASSERT_TRUE(view.lens_shown());
    EXPECT_EQ(host.cursor_hidden, 1);
    gdi::GdiRect r = view.lens_rect();
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right, 350);
    EXPECT_EQ(r.bottom, 200);
    int wrong = 0;
    std::vector<uint32_t> shown = host.pixels();
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        long got = shown[size_t(y) * 500 + x] & 0xFFFFFF, want = lens_model(p, r, crosshair, ix, iy, x, y);
        if (got != want && ++wrong < 4)
          ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << got << " not " << want << " cross "
                        << crosshair;
      }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(view.mouse_up(&host, 250, 150, qzd::kButton1), 1);
    EXPECT_EQ(host.cursor_hidden, 0);
    EXPECT_FALSE(view.lens_shown());
  }
}

// After a press, moves of 20 and 200 pixels (the second past the
// save-under rectangle) and the release, the window's stored bytes are
// those of before; between moves, everything outside the lens is too.
TEST(Magnifier, WindowComesBackByteForByte) {
  ColourPage p(400, 300);
  gdi::gdi_test_set_16bit_masks(0xF800, 0x07E0, 0x001F);
  const struct {
    unsigned bits;
    int32_t mode;
    int32_t path[4][2];  // down, two moves, up
  } cases[] = {
      {32, qzd::kMouseMagnifierCross, {{250, 150}, {270, 150}, {270, 350}, {270, 350}}},
      {32, qzd::kMouseMagnifier, {{250, 150}, {230, 170}, {30, -30}, {40, -20}}},
      {16, qzd::kMouseMagnifierCross, {{10, 290}, {30, 290}, {230, 90}, {230, 90}}},
      {24, qzd::kMouseMagnifierCross, {{480, 10}, {460, 30}, {260, 230}, {250, 230}}},
      {1, qzd::kMouseMagnifier, {{250, 150}, {250, 170}, {450, 170}, {450, 170}}},
  };
  for (const auto& c : cases) {
    int live = gdi::gdi_live_objects();
    {
      TestHost host(500, 300, c.bits);
      qzd::ViewDisplay view;
      ASSERT_EQ(view.open_file(p.file.c_str(), &host), 1) << c.bits << " " << view.last_error();
      ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, c.mode), 1);
      std::size_t stride = 0;
      std::vector<uint8_t> before = gdi::gdi_test_bits(host.bitmap, &stride);
      std::vector<uint32_t> pixels = host.pixels();
      ASSERT_EQ(view.mouse_down(&host, c.path[0][0], c.path[0][1], qzd::kButton1), 1)
          << c.bits << " " << view.last_error();
      EXPECT_NE(host.pixels(), pixels);
      for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(view.mouse_move(&host, c.path[i][0], c.path[i][1], qzd::kButton1), 1) << c.bits;
        gdi::GdiRect r = view.lens_rect();
        EXPECT_EQ(r.left, c.path[i][0] - 100);
        EXPECT_EQ(r.top, c.path[i][1] - 50);
        std::vector<uint32_t> now = host.pixels();
        int outside = 0;
        for (int32_t y = 0; y < 300; ++y)
          for (int32_t x = 0; x < 500; ++x)
            if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) &&
                now[size_t(y) * 500 + x] != pixels[size_t(y) * 500 + x])
              ++outside;
        EXPECT_EQ(outside, 0) << c.bits << " move " << i;
      }
      ASSERT_EQ(view.mouse_up(&host, c.path[3][0], c.path[3][1], qzd::kButton1), 1);
      EXPECT_EQ(gdi::gdi_test_bits(host.bitmap, &stride), before) << c.bits;
      EXPECT_EQ(host.cursor_hidden, 0);
      EXPECT_EQ(host.captured, 0);
      EXPECT_EQ(host.clipped, 0);
    }
    EXPECT_EQ(gdi::gdi_live_objects(), live) << c.bits;
  }
}

// Each graphics call of a press, two moves and a release failing in turn:
// a code, the cursor and the window given back, nothing left behind.
TEST(Magnifier, EachGraphicsCallFailingLeavesTheWindowAsItWas) {
  ColourPage p(120, 90);
  const char* names[] = {"CreateCompatibleDC", "CreateBitmap", "SelectObject", "BitBlt",
                         "CreatePen",          "MoveToEx",     "LineTo"};
  TestHost host(160, 120, 32);
  qzd::ViewDisplay view;
  ASSERT_EQ(view.open_file(p.file.c_str(), &host), 1);
  ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMouseMagnifierCross), 1);
  std::vector<uint32_t> pixels = host.pixels();
  auto drag = [&] {
    int failures = 0;
    failures += view.mouse_down(&host, 80, 60, qzd::kButton1) != 1;
    failures += view.mouse_move(&host, 95, 60, qzd::kButton1) != 1;
    failures += view.mouse_move(&host, 10, 110, qzd::kButton1) != 1;
    failures += view.mouse_up(&host, 10, 110, qzd::kButton1) != 1;
    return failures;
  };
  gdi::gdi_reset_calls();
  ASSERT_EQ(drag(), 0);
  std::map<std::string, int> calls;
  for (const char* name : names) calls[name] = gdi::gdi_call_count(name);
  for (const char* name : names) {
    for (int n = 1; n <= calls[name]; ++n) {
      // The bevel and crosshair make many lines alike: the first calls, the
      // last ones and every fifth between.
      if (n > 6 && n < calls[name] - 2 && n % 5) continue;
      int live = gdi::gdi_live_objects();
      gdi::gdi_reset_calls();
      gdi::gdi_fail_call(name, n);
      int failures = drag();
      gdi::gdi_reset_calls();
      // A failed restoring selection is not an error of the drag.
      if (failures) {
        EXPECT_NE(view.last_error(), 0) << name << " " << n;
      }
      EXPECT_FALSE(view.lens_shown());
      EXPECT_EQ(view.button_down(), 0);
      EXPECT_EQ(host.cursor_hidden, 0) << name << " " << n;
      EXPECT_EQ(host.captured, 0);
      // Where the screen could not be given back, the window was asked to
      // paint again.
      std::vector<uint32_t> now = host.pixels();
      size_t differ = 0;
      for (size_t i = 0; i < now.size(); ++i) {
        int32_t x = int32_t(i % 160), y = int32_t(i / 160);
        bool invalid = std::any_of(host.invalid.begin(), host.invalid.end(), [&](const gdi::GdiRect& r) {
          return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
        differ += now[i] != pixels[i] && !invalid;
      }
      EXPECT_EQ(differ, 0u) << name << " " << n;
      if (!host.invalid.empty()) {
        ASSERT_EQ(view.paint(&host), 1);
        host.invalid.clear();
        ASSERT_EQ(host.pixels(), pixels);
      }
      EXPECT_EQ(gdi::gdi_live_objects(), live) << name << " " << n;
    }
  }
}

TEST(Magnifier, NeedsAnImage) {
  TestHost host(50, 50, 32);
  qzd::ViewDisplay view;
  ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMouseMagnifier), 1);
  EXPECT_EQ(view.mouse_down(&host, 5, 5, qzd::kButton1), -1);
  EXPECT_EQ(view.last_error(), 11009);
  EXPECT_EQ(host.cursor_hidden, 0);
}

}  // namespace
