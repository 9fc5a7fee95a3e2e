// Helpers of the view's Qt tests: the view drawing into a bare bitmap (the
// picture a pane must show), a pane's grabbed picture, and a view window of
// 800 x 600 with a corpus page fitted whole, shown in a pane.
//
// (The view's headers come before Qt's: they use `slots` as a name.)
#pragma once

#include "app/view_host/view_host.h"
// clang-format off
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
// clang-format on

#include <string>
#include <vector>

#include "platform/qt/qt_pane.h"
#include "platform/qt/qt_ui.h"
#include "qt_steps.h"

namespace qz::qt {

using app::ViewWindow;
using ui::UiThread;

inline const std::string kPage = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";

// The view drawing into a bare 32-bit bitmap, without windows: the picture
// the pane must show.
struct BareHost : qzd::ScreenlessHost {
  gdi::GdiBitmap bitmap;
  int width, height;
  BareHost(int w, int h) : bitmap(gdi::CreateBitmap(w, h, 1, 32, nullptr)), width(w), height(h) {}
  ~BareHost() override { gdi::DeleteObject(bitmap); }
  gdi::GdiRect client_rect() override { return {0, 0, width, height}; }
  gdi::GdiDc get_dc() override { return gdi::gdi_test_window_dc(bitmap); }
  void release_dc(gdi::GdiDc dc) override { gdi::DeleteDC(dc); }
  void set_scroll_bar(int, int, int, int, int) override {}
};

// The page fitted whole and painted into a bare 800 x 600 bitmap.
struct BareView {
  BareHost bare{800, 600};
  qzd::ViewDisplay view;
  BareView() {
    EXPECT_EQ(view.open_file(kPage.c_str(), &bare), 1) << view.error_text();
    EXPECT_EQ(view.fit(&bare, 3403), 1);
    // The pane's window is grey where the page does not reach.
    for (int number = 2113; number <= 2115; ++number)
      qzd::set_parameter(view.wrapper().handle(), number, app::kViewBackgroundGrey);
    EXPECT_EQ(view.paint(&bare), 1);
  }
};

inline QImage picture_of(gdi::GdiBitmap bitmap, int width, int height) {
  std::vector<std::uint32_t> px = gdi::gdi_test_pixels(bitmap);
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t v = px[static_cast<size_t>(y * width + x)];
      img.setPixel(x, y, qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF));
    }
  return img;
}

inline QImage grabbed(ImagePane* pane) {
  return pane->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A view window of 800 x 600 with the page fitted whole, shown in a pane.
struct Fixture {
  UiThread t;
  QtUi qt{t};
  ViewWindow w;
  std::vector<int> errors;
  ImagePane* pane = nullptr;
  Fixture() {
    qt.set_wait_limit(5000);
    w.Create(0, "page", 800, 600);
    w.on_error = [this](qzd::ViewDisplay& v) { errors.push_back(v.last_error()); };
    EXPECT_EQ(w.open(kPage), 1) << w.view().error_text();
    EXPECT_EQ(w.view().fit(&w.host(), 3403), 1);
    pane = static_cast<ImagePane*>(qt.show_pane(w.handle()));
  }
  // The pane shows the window's bitmap as it is now.
  bool settled() {
    return !w.has_invalid() && !qt.has_pending() && !pane->picture().isNull() &&
           grabbed(pane) == picture_of(w.client_bitmap(), w.client_width(), w.client_height());
  }
  void run(Steps& steps) {
    qt.attach(std::ref(steps));
    EXPECT_EQ(t.Run(), 0);
    EXPECT_TRUE(steps.done());
  }
};

}  // namespace qz::qt
