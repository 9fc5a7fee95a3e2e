// ViewDisplay over a test window made of the graphics stand-in: colour
// format detection, palette building, zoom steps, scroll bar arithmetic,
// scrolling with the uncovered strips, every mouse mode, blank, and the
// question about changed annotations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <random>

#include "display/view/entries.h"
#include "display/view/view_display.h"
#include "view_host_kit.h"
#include "view_kit.h"

namespace {

namespace gdi = qz::gdi;
namespace fs = std::filesystem;
using view_test::colour_file;
using view_test::TempDir;
using view_test::TestHost;

// The table runs over one 16-bit window, and changing the masks is what makes the detection give
// another format. Five layouts have their own number. The last row is the 5-6-5 layout with red
// and blue exchanged, which counts as unknown and gives format 0 with result 0, not an error.
TEST(ViewDisplayTest, ColourFormatDetection) {
  const struct {
    uint16_t r, g, b;
    int32_t format;
  } masks[] = {
      {0x7C00, 0x03E0, 0x001F, 6100}, {0xF800, 0x07E0, 0x001F, 6102}, {0xFC00, 0x03F0, 0x000F, 6104},
      {0xFC00, 0x03E0, 0x001F, 6101}, {0xF800, 0x07C0, 0x003F, 6103}, {0x001F, 0x07E0, 0xF800, 0},
  };
  TestHost host(4, 4, 16);
  qzd::ViewDisplay view;
  for (const auto& m : masks) {
    gdi::gdi_test_set_16bit_masks(m.r, m.g, m.b);
    gdi::GdiDc dc = host.get_dc();
    // Starts at -1 so that the 0 expected for the unknown layout proves that the detection wrote
    // the format, and was not there beforehand.
    int32_t format = -1;
    EXPECT_EQ(view.detect_colour_format(dc, &format), 0);
    EXPECT_EQ(format, m.format) << m.r;
    host.release_dc(dc);
  }
  // Puts a known layout back, since the table ends on the exchanged one. The 32-bit window below
  // still gives format 0 with these masks, so the depth decides before the masks count.
  gdi::gdi_test_set_16bit_masks(0xF800, 0x07E0, 0x001F);
  TestHost deep(4, 4, 32);
  gdi::GdiDc dc = deep.get_dc();
  int32_t format = -1;
  EXPECT_EQ(view.detect_colour_format(dc, &format), 0);
  EXPECT_EQ(format, 0);  // not 16 bits in one plane
  // With the raster capabilities cleared the same context is refused with 10019, where a moment
  // ago it gave 0.
  gdi::gdi_test_set_caps(dc, gdi::RASTERCAPS, 0);
  EXPECT_EQ(view.detect_colour_format(dc, &format), 10019);
  deep.release_dc(dc);
  // Failures: the memory context, the bitmap, the pixel; nothing leaks.
  for (auto [name, code] : {std::pair{"CreateCompatibleDC", 10015}, {"CreateBitmap", 10016}, {"SelectObject", 10016},
                            {"SetPixel", 10016}, {"GetBitmapBits", 10016}}) {
    gdi::GdiDc d = host.get_dc();
    // The live count is taken with the context already held, so it covers just what the detection
    // creates. Resetting the call counts before arming makes "1" mean the first such call inside
    // the detection.
    int live = gdi::gdi_live_objects();
    gdi::gdi_reset_calls();
    gdi::gdi_fail_call(name, 1);
    EXPECT_EQ(view.detect_colour_format(d, &format), code) << name;
    gdi::gdi_reset_calls();
    EXPECT_EQ(gdi::gdi_live_objects(), live) << name;
    host.release_dc(d);
  }
}

// Result 0 does not mean that a palette exists: the 4-bit and 32-bit rows succeed without one.
// That is why the result and the presence of a palette are checked apart. Each row has its own
// view, so no palette is carried over from the row before.
TEST(ViewDisplayTest, PaletteBuilding) {
  struct Case {
    unsigned bits;
    int size_palette, num_colours;
    int32_t mode;
    int code;
    bool made;
  } cases[] = {
      {8, 256, 20, qzd::kPaletteSystem, 0, true},
      {4, 0, 16, qzd::kPaletteSystem, 0, false},  // 16 colours: none
      {32, 0, -1, qzd::kPaletteSystem, 0, false},  // above 8 bits: none
      {8, 256, 20, 4100, 11090, false},
      {8, 256, 20, qzd::kPaletteImageA, 11009, false},  // no image to take it from
  };
  for (const Case& c : cases) {
    TestHost host(8, 8, c.bits);
    // The row's values replace what the window would report for its depth. They are set before the
    // context is taken, because build_palette sees the device through that context.
    host.caps = {{gdi::SIZEPALETTE, c.size_palette}, {gdi::NUMCOLORS, c.num_colours}};
    qzd::ViewDisplay view;
    view.set_palette_mode(c.mode);
    gdi::GdiDc dc = host.get_dc();
    EXPECT_EQ(view.build_palette(dc), c.code) << c.bits << " " << c.mode;
    EXPECT_EQ(bool(view.palette()), c.made) << c.bits << " " << c.mode;
    host.release_dc(dc);
  }
  // A palette smaller than the image's colours: 11093.
  TempDir dir;
  TestHost host(8, 8, 8);
  host.caps = {{gdi::SIZEPALETTE, 0}, {gdi::NUMCOLORS, 20}};
  qzd::ViewDisplay view;
  // No host is passed, so the file opens without a window and build_palette is called by hand
  // below, once the palette size has been lowered to 64.
  ASSERT_EQ(view.open_file(colour_file(dir, 10, 10).c_str(), nullptr), 1);
  ASSERT_EQ(view.wrapper().set(qzd::kParPaletteSize, 64), 0);
  gdi::GdiDc dc = host.get_dc();
  EXPECT_EQ(view.build_palette(dc), 11093);
  host.release_dc(dc);
}

// A step from 1 to 999 gives 1000 + 10 x step in thousandths: 1 gives 1010 and 999 gives 10990.
// The values 0 and 1000 lie outside that span and fall back to 1500, a zoom of one and a half.
TEST(ViewDisplayTest, ZoomStepsAndScrollBars) {
  qzd::ViewDisplay view;
  EXPECT_EQ(view.zoom_factor(0), 1500);
  EXPECT_EQ(view.zoom_factor(1000), 1500);
  EXPECT_EQ(view.zoom_factor(1), 1010);
  EXPECT_EQ(view.zoom_factor(999), 10990);
  // Zooming out uses the reciprocal in whole thousandths. The lost remainder is why zooming in and
  // out again ends at 2046 and not at 2048 further down.
  EXPECT_EQ(1000000 / view.zoom_factor(0), 666);

  TempDir dir;
  // The image is 100 pixels wider than the window and 50 lower, so one axis has to scroll and the
  // other fits. Scale and scroll are then set by hand, so the figures do not depend on what the
  // open chose.
  TestHost host(1000, 200, 32);
  ASSERT_EQ(view.open_file(colour_file(dir, 1100, 150).c_str(), &host), 1) << view.last_error();
  ASSERT_EQ(view.wrapper().set(qzd::kParScaleX, 2048), 0);
  ASSERT_EQ(view.wrapper().set(qzd::kParScaleY, 2048), 0);
  ASSERT_EQ(view.wrapper().set(qzd::kParScrollX, 0), 0);
  ASSERT_EQ(view.wrapper().set(qzd::kParScrollY, 0), 0);
  // Drops the lines logged during the open, so that the two counted below come from this one
  // update.
  host.debug.clear();
  ASSERT_EQ(view.update_scroll_bars(&host), 1);
  // Engine range 100 becomes 99, 90 percent shown: range 990, page 891.
  EXPECT_EQ(host.bars[0].max, 989);
  // 1000 of 1100 pixels are 90 whole percent, and 99 x 100 / (100 - 90) = 990. The page is 90
  // percent of that, 891, and the largest position is one less than the range, 989. The thumb can
  // therefore travel 990 - 891 = 99 places, the engine's range.
  EXPECT_EQ(host.bars[0].page, 891);
  EXPECT_EQ(host.bars[0].pos, 0);
  EXPECT_EQ(host.bars[1].max, -1);  // the height fits: nothing to scroll
  EXPECT_EQ(host.bars[1].page, 0);
  ASSERT_EQ(host.debug.size(), 2u);
  EXPECT_EQ(host.debug[0], "X pos 0, max 989, page 891\n");
  EXPECT_EQ(host.debug[1], "Y pos 0, max -1, page 0\n");
  view.set_scroll_mode(2);
  ASSERT_EQ(view.update_scroll_bars(&host), 1);
  // Always shown: the range is held at 1, 99 percent shown: 100 and 99.
  EXPECT_EQ(host.bars[1].max, 99);
  // The same sum as for the width: 1 x 100 / (100 - 99) = 100, of which 99 percent is 99.
  EXPECT_EQ(host.bars[1].page, 99);
  view.set_scroll_mode(1);
  ASSERT_EQ(view.update_scroll_bars(&host), 1);
  EXPECT_EQ(host.bars[0].min, 0);
  EXPECT_EQ(host.bars[0].max, 1);
  // Zoom in by the step and out again.
  view.set_scroll_mode(3);
  // Step 0 is the default factor: 2048 x 1500 / 1000 = 3072.
  ASSERT_EQ(view.zoom_in(&host, 0), 1);
  int32_t s = 0;
  ASSERT_EQ(view.wrapper().get(qzd::kParScaleX, &s), 0);
  EXPECT_EQ(s, 3072);
  ASSERT_EQ(view.zoom_out(&host, 0), 1);
  ASSERT_EQ(view.wrapper().get(qzd::kParScaleX, &s), 0);
  EXPECT_EQ(s, 2046);  // (666 x 3072 + 500) / 1000
}

// After a scroll step the moved contents and the repainted strips equal a
// whole paint at the new place.
TEST(ViewDisplayTest, ScrollingRepaintsOnlyTheUncoveredStrips) {
  TempDir dir;
  std::string file = colour_file(dir, 400, 300);
  for (auto [dirs, amount] : {std::pair<int32_t, int32_t>{qzd::kScrollRight, 24}, {qzd::kScrollLeft, 16}, {qzd::kScrollDown, 13},
                              {qzd::kScrollUp | qzd::kScrollLeft, 9}}) {
    // The window is much smaller than the 400 x 300 image, and the scroll starts at 50 on both
    // axes. All four moves thus stay inside the image and shift by their full amount. The amounts
    // are below 41, so horizontal steps are not rounded to a multiple of 8.
    TestHost host(120, 90, 32);
    qzd::ViewDisplay view;
    ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
    ASSERT_EQ(view.wrapper().set(qzd::kParScaleX, 2048), 0);
    ASSERT_EQ(view.wrapper().set(qzd::kParScaleY, 2048), 0);
    ASSERT_EQ(view.wrapper().set(qzd::kParScrollX, 50), 0);
    ASSERT_EQ(view.wrapper().set(qzd::kParScrollY, 50), 0);
    // The scroll moves what the last paint left in the window, so a whole paint must come first.
    // The list of invalid areas is then emptied to hold just what the scroll adds.
    ASSERT_EQ(view.paint(&host), 1);
    host.invalid.clear();
    ASSERT_EQ(view.scroll(&host, amount, qzd::kUnitWindow, dirs), 1);
    EXPECT_FALSE(host.whole_invalid);
    // Without this check an empty list would skip the loop, and a strip that was not reported
    // would show up only as a difference in pixels.
    ASSERT_FALSE(host.invalid.empty());
    for (const gdi::GdiRect& r : host.invalid)
      ASSERT_EQ(view.paint(&host, r.left, r.top, r.right - r.left, r.bottom - r.top), 1);
    // Copied before the whole paint below, which overwrites the window that the moved contents and
    // strips were pieced together in.
    std::vector<uint32_t> pieced = host.pixels();
    ASSERT_EQ(view.paint(&host), 1);
    EXPECT_EQ(pieced, host.pixels()) << dirs;
    // A change of scale cannot scroll: the whole window is invalidated.
    ASSERT_EQ(view.wrapper().set(qzd::kParScaleX, 4096), 0);
    ASSERT_EQ(view.scroll(&host, 5, qzd::kUnitWindow, qzd::kScrollRight), 1);
    EXPECT_TRUE(host.whole_invalid);
  }
}

TEST(ViewDisplayTest, MouseModes) {
  TempDir dir;
  std::string file = colour_file(dir, 400, 300);
  auto shape = [](qzd::ViewDisplay& v) {
    int32_t s = 0;
    EXPECT_EQ(v.wrapper().get(2800, &s), 0);
    return s;
  };
  auto scale = [](qzd::ViewDisplay& v) {
    int32_t s = 0;
    EXPECT_EQ(v.wrapper().get(qzd::kParScaleX, &s), 0);
    return s;
  };
  // dx and dy lead from the press to the release. Shape 4900 means no selection is left. The limit
  // for a tiny drag lies between 4 and 5 pixels: 5 x 5 zooms, while 4 x 4 does not. Size is judged
  // without sign, so a drag up and to the left by 40 x 30 zooms as well.
  const struct {
    int32_t mode, dx, dy;
    int32_t shape_after;
    bool zoomed;
  } cases[] = {
      {qzd::kMouseSelect, 30, 20, 4902, false},
      {qzd::kMouseSelect, 2, 2, 4902, false},
      {qzd::kMouseSelectDropTiny, 30, 20, 4901, false},
      {qzd::kMouseSelectDropTiny, 4, -4, 4900, false},
      {qzd::kMouseZoomRect, 5, 5, 4900, true},
      {qzd::kMouseZoomRect, 4, 4, 4900, false},
      {qzd::kMouseZoomRect, -40, -30, 4900, true},
  };
  for (const auto& c : cases) {
    TestHost host(200, 150, 32);
    qzd::ViewDisplay view;
    ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
    ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, c.mode), 1);
    // Read after the open, which may choose a scale of its own, so the zoom is judged against this
    // view's starting value.
    int32_t before = scale(view);
    ASSERT_EQ(view.mouse_down(&host, 100, 80, qzd::kButton1), 1);
    // Capture and clip go to 1 at the press and must be back at 0 after the release. The second
    // button's press in between must not take them again or end the drag.
    EXPECT_EQ(host.captured, 1);
    EXPECT_EQ(host.clipped, 1);
    ASSERT_EQ(view.mouse_move(&host, 100 + c.dx / 2, 80 + c.dy / 2, qzd::kButton1), 1);
    ASSERT_EQ(view.mouse_down(&host, 10, 10, qzd::kButton2), 1);  // another button: ignored
    ASSERT_EQ(view.mouse_move(&host, 1, 1, qzd::kButton2), 1);
    ASSERT_EQ(view.mouse_up(&host, 100 + c.dx, 80 + c.dy, qzd::kButton1), 1);
    EXPECT_EQ(host.captured, 0);
    EXPECT_EQ(host.clipped, 0);
    EXPECT_EQ(view.button_down(), 0);
    EXPECT_EQ(shape(view), c.shape_after) << c.mode << " " << c.dx;
    EXPECT_EQ(scale(view) != before, c.zoomed) << c.mode << " " << c.dx;
  }
  // Pan: the scroll moves by the last point minus the new one.
  TestHost host(200, 150, 32);
  qzd::ViewDisplay view;
  ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
  ASSERT_EQ(view.wrapper().set(qzd::kParScaleX, 2048), 0);
  ASSERT_EQ(view.wrapper().set(qzd::kParScaleY, 2048), 0);
  ASSERT_EQ(view.wrapper().set(qzd::kParScrollX, 100), 0);
  ASSERT_EQ(view.wrapper().set(qzd::kParScrollY, 100), 0);
  ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMousePan), 1);
  ASSERT_EQ(view.mouse_down(&host, 50, 50, qzd::kButton1), 1);
  // x moves from 50 to 40, so the scroll becomes 100 + 50 - 40 = 110. y moves from 50 to 57,
  // giving 100 + 50 - 57 = 93. The image follows the pointer.
  ASSERT_EQ(view.mouse_move(&host, 40, 57, qzd::kButton1), 1);
  int32_t x = 0, y = 0;
  ASSERT_EQ(view.wrapper().get(qzd::kParScrollX, &x), 0);
  ASSERT_EQ(view.wrapper().get(qzd::kParScrollY, &y), 0);
  EXPECT_EQ(x, 110);
  EXPECT_EQ(y, 93);
  ASSERT_EQ(view.mouse_up(&host, 40, 57, qzd::kButton1), 1);
  // Mode 0 keeps no button; confinement off touches neither capture nor clip.
  ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMouseNone), 1);
  // A press in this mode succeeds and starts no drag, so button_down stays 0. The unknown button
  // 8195 below is an error instead.
  ASSERT_EQ(view.mouse_down(&host, 5, 5, qzd::kButton1), 1);
  EXPECT_EQ(view.button_down(), 0);
  view.set_confine(false);
  ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMouseSelect), 1);
  ASSERT_EQ(view.mouse_down(&host, 5, 5, qzd::kButton1), 1);
  EXPECT_EQ(host.captured, 0);
  ASSERT_EQ(view.mouse_up(&host, 9, 9, qzd::kButton1), 1);
  EXPECT_EQ(view.mouse_down(&host, 5, 5, 8195), -1);
  EXPECT_EQ(view.last_error(), 11095);
  EXPECT_EQ(view.set_mouse_mode(qzd::kButton1, 6), -1);
}

TEST(ViewDisplayTest, BlankAndErrors) {
  TestHost host(20, 10, 32);
  qzd::ViewDisplay view;
  int32_t old[3];
  // Handle 0 addresses settings that belong to no image and outlast this view. They are saved here
  // and put back right after the blank, so that other tests find them unchanged.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(qzd::get_parameter(0, 2113 + i, &old[i]), 0);
  ASSERT_EQ(qzd::set_parameter(0, 2113, 10), 0);
  ASSERT_EQ(qzd::set_parameter(0, 2114, 255), 0);
  ASSERT_EQ(qzd::set_parameter(0, 2115, 255), 0);
  ASSERT_EQ(view.blank(&host), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(qzd::set_parameter(0, 2113 + i, old[i]), 0);
  EXPECT_TRUE(view.blank_shown());
  // The three parameters were set to 10, 255 and 255, and the pixel shows that they are taken in
  // the order red, green, blue.
  EXPECT_EQ(host.pixels()[0], gdi::rgb(10, 255, 255));
  EXPECT_EQ(host.bars[0].max, 1);
  EXPECT_EQ(host.bars[1].max, 1);
  EXPECT_EQ(view.open_file("/no/such/file.tif", &host), -1);
  EXPECT_NE(view.last_error(), 0);
  EXPECT_FALSE(view.error_text().empty());
  EXPECT_LT(view.error_text().size(), 60u);
  EXPECT_EQ(view.open_file("", &host), -1);
  EXPECT_EQ(view.last_error(), 11095);
}

// Changed annotations are offered for saving before another page and at
// the end; "yes" writes the file.
TEST(ViewDisplayTest, ChangedAnnotationsAskToBeSaved) {
  TempDir dir;
  std::string file = colour_file(dir, 60, 40);
  TestHost host(50, 40, 32);
  {
    qzd::ViewDisplay view;
    ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
    qzd::AnnotationRecord a;
    a.x = 1, a.y = 1, a.width = 5, a.height = 5, a.name = "mine";
    ASSERT_EQ(view.add_annotation(qzd::kAnnotationLevel, a), 1);
    EXPECT_TRUE(view.annotations_changed());
    EXPECT_EQ(view.annotations()->count(qzd::kAnnRectangle), 1);
    ASSERT_EQ(view.paint(&host), 1);  // drawn through the rectangle callback
    // The answer is queued before the second open, because the question comes up inside that call,
    // before the new page replaces the changed one.
    host.answers = {qzd::kAnswerYes};
    ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "Warning|Annotations have changed.  Save Changes?|52");
    ASSERT_TRUE(fs::exists(dir.path / "page.ANN"));
    // Loaded again with the image.
    ASSERT_EQ(view.annotations()->records().size(), 1u);
    EXPECT_EQ(view.annotations()->records()[0]->name, "mine");
    EXPECT_FALSE(view.annotations_changed());
    // A read-only view never asks.
    ASSERT_EQ(view.add_annotation(qzd::kAnnotationLevel, a), 1);
    view.set_read_only(true);
    ASSERT_EQ(view.open_file(file.c_str(), &host), 1);
    EXPECT_EQ(host.boxes.size(), 1u);
  }
}

// Every graphics call of an open (set-up, palette, paint, bars) and of a
// zoom drag failing in turn: a result, never a crash, and nothing left
// behind once the view is gone. (A failing delete leaks by its nature; a
// failing restoring selection of the paint's band keeps its bitmap.)
TEST(ViewDisplayTest, EachGraphicsCallFailingDuringOpenAndDrag) {
  TempDir dir;
  std::string file = colour_file(dir, 80, 60);
  const char* names[] = {"CreateCompatibleDC", "CreateBitmap", "BitBlt", "PatBlt", "SetPixel", "GetBitmapBits",
                         "CreatePalette", "SelectPalette", "RealizePalette", "GetSystemPaletteEntries",
                         "CreateSolidBrush", "CreateRectRgn", "InvertRgn", "CombineRgn"};
  for (unsigned bits : {8u, 16u}) {
    for (const char* name : names) {
      for (int n = 1; n <= 6; ++n) {
        gdi::gdi_test_set_16bit_masks(0xF800, 0x07E0, 0x001F);
        // Counted before the window exists and compared after both window and view are gone, so
        // whatever either leaves behind shows up.
        int live = gdi::gdi_live_objects();
        {
          TestHost host(60, 40, bits);
          // Comes after the window is made, so its own calls do not use up the count and n starts
          // at the view's first call.
          gdi::gdi_reset_calls();
          gdi::gdi_fail_call(name, n);
          qzd::ViewDisplay view;
          int r = view.open_file(file.c_str(), &host);
          if (r == -1) {
            EXPECT_NE(view.last_error(), 0) << name << " " << n;
          } else {
            ASSERT_EQ(view.set_mouse_mode(qzd::kButton1, qzd::kMouseZoomRect), 1);
            // The results of the drag are not checked, because the armed failure may strike in any
            // of the three steps. What counts is that the drag ends and that the live count is
            // right afterwards.
            view.mouse_down(&host, 5, 5, qzd::kButton1);
            view.mouse_move(&host, 20, 20, qzd::kButton1);
            view.mouse_up(&host, 30, 30, qzd::kButton1);
          }
          // Must stay inside the block: the view and the window are destroyed at its end, and
          // their clean-up should run without the armed failure.
          gdi::gdi_reset_calls();
        }
        EXPECT_EQ(gdi::gdi_live_objects(), live) << bits << " " << name << " " << n;
      }
    }
  }
}

}  // namespace
