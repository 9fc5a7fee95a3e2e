// The view in a real image pane: a ViewDisplay drawing into a model window
// through its WindowHost, shown by the Qt pane. A fitted corpus page gives
// the same pixels as the view drawing into a bare bitmap; the four mouse
// modes of the keys P, M, Z and A act on drags; and the host maps the
// view's requests onto the window (scroll bars, cursor, capture, scrolling).
//
// (The view's headers come before Qt's: they use `slots` as a name.)
#include "app/view_host/view_host.h"
#include "display/view/scale.h"
// clang-format off
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
// clang-format on

#include "platform/qt/qt_pane.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui/script.h"
#include "qt_steps.h"
#include "qt_view_kit.h"
#include "ui_test_kit.h"

namespace qz::qt {
namespace {

using namespace qz::ui;
using app::ViewWindow;

TEST(QtView, AFittedCorpusPageShowsTheViewsOwnPixels) {
  BareView alone;
  BareHost& bare = alone.bare;
  std::size_t stride = 0;
  std::vector<std::uint8_t> expected = gdi::gdi_test_bits(bare.bitmap, &stride);

  Fixture f;
  ASSERT_NE(f.pane, nullptr);
  Steps steps;
  steps.until([&] { return f.settled() && grabbed(f.pane).size() == QSize(800, 600); })
      .then([&] {
        std::size_t pane_stride = 0;
        EXPECT_EQ(gdi::gdi_test_bits(f.w.client_bitmap(), &pane_stride), expected);
        EXPECT_EQ(pane_stride, stride);
        EXPECT_EQ(grabbed(f.pane), picture_of(bare.bitmap, 800, 600));
        // (a page taller than wide leaves the right side to the background)
        int grey = app::kViewBackgroundGrey;
        EXPECT_EQ(grabbed(f.pane).pixel(799, 300), qRgb(grey, grey, grey));
        // The whole page shows: nothing to scroll.
        EXPECT_FALSE(f.pane->verticalScrollBar()->isVisible());
        EXPECT_TRUE(f.errors.empty());
        f.t.PostQuitMessage(0);
      });
  f.run(steps);
}

// Drags of the left button after each mode key; the view's scale and
// scroll position tell what the drag did.
TEST(QtView, TheModeKeysGiveTheLeftButtonsDrag) {
  Fixture f;
  ASSERT_NE(f.pane, nullptr);
  auto state = [&] {
    int32_t v[4] = {};
    for (int i = 0; i < 4; ++i) f.w.view().wrapper().get(qzd::kParScaleX + i, &v[i]);
    return std::vector<int32_t>(v, v + 4);
  };
  auto drag = [&](Steps& s, char key, QPoint from, QPoint to) {
    s.until([&] { return f.settled(); })
        .then([&, key] {
          f.pane->setFocus();
          QTest::keyClick(f.pane, static_cast<Qt::Key>(key));
        })
        .then([&, from] { QTest::mousePress(f.pane->viewport(), Qt::LeftButton, {}, from); })
        .then([&, to] { QTest::mouseMove(f.pane->viewport(), to); })
        .then([&, to] { QTest::mouseRelease(f.pane->viewport(), Qt::LeftButton, {}, to); })
        .until([&] { return f.settled(); });
  };
  std::vector<int32_t> fitted, zoomed, panned;
  QImage before;
  Steps steps;
  steps.until([&] { return f.settled(); }).then([&] {
    fitted = state();
    before = grabbed(f.pane);
  });
  // Pointer: a drag does nothing.
  drag(steps, 'A', {100, 100}, {300, 300});
  steps.then([&] {
    EXPECT_EQ(state(), fitted);
    EXPECT_EQ(grabbed(f.pane), before);
  });
  // Magnifier: the lens goes with the release; the pane is as it was.
  drag(steps, 'M', {200, 200}, {220, 230});
  steps.then([&] {
    EXPECT_TRUE(f.errors.empty());
    EXPECT_EQ(grabbed(f.pane), before);
    EXPECT_NE(f.pane->viewport()->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(f.t.GetCapture(), 0u);
    f.errors.clear();
  });
  // Zoom to a rectangle: the scale grows.
  drag(steps, 'Z', {100, 100}, {300, 250});
  steps.then([&] {
    zoomed = state();
    EXPECT_GT(zoomed[0], fitted[0]);
    EXPECT_NE(grabbed(f.pane), before);
    EXPECT_TRUE(f.pane->verticalScrollBar()->isVisible());
  });
  // Pan: the scroll position moves against the drag, the scale stays.
  drag(steps, 'P', {300, 300}, {280, 260});
  steps.then([&] {
    panned = state();
    EXPECT_EQ(panned[0], zoomed[0]);
    EXPECT_EQ(panned[2], zoomed[2] + 20);
    EXPECT_EQ(panned[3], zoomed[3] + 40);
    EXPECT_EQ(f.pane->verticalScrollBar()->value(), f.w.GetScrollInfo(SB_VERT).pos);
    EXPECT_TRUE(f.errors.empty());
    f.t.PostQuitMessage(0);
  });
  f.run(steps);
}

TEST(QtView, MouseButtonsAreTheViewsButtonCodes) {
  const std::pair<std::uint32_t, int> cases[] = {{0x0201, 8192}, {0x0202, 8192}, {0x0204, 8193}, {0x0205, 8193},
                                                 {0x0207, 8194}, {0x0208, 8194}, {0x0200, 0},    {0x0100, 0}};
  for (auto [msg, button] : cases) EXPECT_EQ(app::view_button(msg), button) << msg;
}

// What the view asks of its window reaches the model window.
TEST(QtView, TheHostMapsTheViewsRequestsOntoTheWindow) {
  UiThread t;
  Window w;
  w.Create(0, "host", 40, 30);
  app::ModelWindowHost host(w);
  EXPECT_EQ(host.client_rect(), (gdi::GdiRect{0, 0, 40, 30}));
  host.set_scroll_bar(qzd::kBarVertical, 0, 99, 20, 50);
  EXPECT_EQ(w.GetScrollInfo(SB_VERT).pos, 50);
  EXPECT_EQ(w.GetScrollInfo(SB_VERT).page, 20);
  // Hides nest; the cursor of before comes back with the last show.
  t.SetCursor(32515);
  host.show_cursor(false);
  host.show_cursor(false);
  EXPECT_EQ(t.GetCursor(), -1);
  host.show_cursor(true);
  EXPECT_EQ(t.GetCursor(), -1);
  host.show_cursor(true);
  EXPECT_EQ(t.GetCursor(), 32515);
  host.capture_mouse(true);
  EXPECT_EQ(t.GetCapture(), w.handle());
  host.capture_mouse(false);
  EXPECT_EQ(t.GetCapture(), 0u);
  gdi::GdiRect clip{1, 2, 3, 4};
  host.clip_cursor(&clip);
  EXPECT_TRUE(host.clip().has_value());
  host.clip_cursor(nullptr);
  EXPECT_FALSE(host.clip().has_value());
  // Scrolling moves the pixels: a dot at (5, 5) lands at (12, 2).
  gdi::GdiDc dc = host.get_dc();
  gdi::SetPixel(dc, 5, 5, gdi::rgb(255, 0, 0));
  host.release_dc(dc);
  int live = gdi::gdi_live_objects();
  EXPECT_TRUE(host.scroll_contents(7, -3));
  EXPECT_EQ(gdi::gdi_live_objects(), live);
  EXPECT_EQ(gdi::gdi_test_pixel(w.client_bitmap(), 12, 2), static_cast<long>(gdi::rgb(255, 0, 0)));
  gdi::GdiRect part{2, 3, 6, 9};
  w.ValidateRect();
  host.invalidate(&part);
  EXPECT_EQ(w.invalid_rect(), (Rect{2, 3, 6, 9}));
}

TEST(QtView, QzuiPaneShowsTheFittedPageAndTakesTheModeKeys) {
  ui::testing::TempDir dir;
  // The lens drawn for script input (not through the pane) shows too, and
  // goes with the release.
  ui::testing::write_file(dir.file("script.txt"),
                          "wait-idle\nshot " + dir.file("fit.png") +
                              "\nkey 77\nmouse down 300 300\nmouse move 320 310\nwait-idle\nshot " +
                              dir.file("lens.png") + "\nmouse up 320 310\nwait-idle\nshot " + dir.file("after.png") +
                              "\nkey 90\nmouse down 100 100\nmouse move 300 300\n"
                              "mouse up 300 300\nwait-idle\nshot " + dir.file("zoom.png") + "\n");
  std::string err = dir.file("err.txt");
  std::string line = "TMPDIR='" + dir.path() + "' QT_QPA_PLATFORM=offscreen QZ_UI_SCRIPT='" + dir.file("script.txt") +
                     "' '" QZUI_PATH "' pane '" + kPage + "' >/dev/null 2>'" + err + "'";
  EXPECT_EQ(std::system(line.c_str()), 0) << ui::testing::read_file(err);
  QImage fit(QString::fromStdString(dir.file("fit.png"))), zoom(QString::fromStdString(dir.file("zoom.png")));
  EXPECT_EQ(fit.size(), QSize(800, 600));
  EXPECT_EQ(zoom.size(), QSize(800, 600));
  EXPECT_NE(fit, zoom);
  QImage lens(QString::fromStdString(dir.file("lens.png"))), after(QString::fromStdString(dir.file("after.png")));
  EXPECT_EQ(after, fit);
  ASSERT_EQ(lens.size(), fit.size());
  int inside = 0, outside = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x)
      if (lens.pixel(x, y) != fit.pixel(x, y)) ++(x >= 220 && x < 420 && y >= 260 && y < 360 ? inside : outside);
  EXPECT_GT(inside, 1000);
  EXPECT_EQ(outside, 0);
  // A file the view cannot open is an error, not an empty window.
  line = "QT_QPA_PLATFORM=offscreen '" QZUI_PATH "' pane '" + dir.file("none.tif") + "' >/dev/null 2>'" + err + "'";
  EXPECT_NE(std::system(line.c_str()), 0);
  EXPECT_NE(ui::testing::read_file(err).find("error"), std::string::npos);
}

}  // namespace
}  // namespace qz::qt

namespace qz::qt {
namespace {

// The bitmap's rows in place are the rows the test services copy, for each
// one-plane depth; a planar or unknown bitmap has none.
TEST(QtView, ABitmapsRowsInPlaceAreItsStoredRows) {
  for (unsigned bpp : {1u, 8u, 16u, 24u, 32u}) {
    gdi::GdiBitmap b = gdi::CreateBitmap(13, 5, 1, bpp, nullptr);
    gdi::GdiDc dc = gdi::gdi_test_window_dc(b);
    gdi::SetPixel(dc, 12, 4, gdi::rgb(255, 255, 255));
    gdi::DeleteDC(dc);
    gdi::GdiBitmapView view;
    ASSERT_TRUE(gdi::gdi_bitmap_view(b, &view)) << bpp;
    std::size_t stride = 0;
    std::vector<std::uint8_t> copied = gdi::gdi_test_bits(b, &stride);
    EXPECT_EQ(view.width, 13);
    EXPECT_EQ(view.height, 5);
    EXPECT_EQ(view.bits_per_pixel, bpp);
    EXPECT_EQ(view.stride, stride);
    EXPECT_EQ(std::vector<std::uint8_t>(view.rows, view.rows + stride * 5), copied) << bpp;
    gdi::DeleteObject(b);
  }
  gdi::GdiBitmap planar = gdi::CreateBitmap(8, 2, 4, 1, nullptr);
  gdi::GdiBitmapView kept;
  kept.width = 7;
  EXPECT_FALSE(gdi::gdi_bitmap_view(planar, &kept));
  EXPECT_EQ(kept.width, 7);
  gdi::DeleteObject(planar);
  EXPECT_FALSE(gdi::gdi_bitmap_view(planar, &kept));
}

}  // namespace
}  // namespace qz::qt
