// Frame windows and image panes in Qt: the menu, toolbar and status panes
// follow the frame's update handlers and give the script's dump; a pane
// shows its window's client bitmap pixel for pixel and feeds the model its
// keys and mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <sstream>

#include "platform/qt/qt_pane.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui/script.h"
#include "qt_steps.h"

namespace qz::qt {
namespace {

using namespace qz::ui;

// A frame with a checked "Grid" item, a "Save" item enabled only with
// changes, a toolbar of both and a status pane counting the commands.
class Frame : public FrameWnd {
 public:
  // Menu items and buttons share the numbers 101 and 102, so both run the same command handler and
  // take their state from the same update handler. Number 102 is disabled on each update.
  Frame() {
    Menu& view = menu.AppendSub("&View");
    view.Append(101, "&Grid");
    view.Append(0, "");
    view.Append(102, "&Save");
    toolbar.buttons = {{101}, {102}};
    status.panes = {{0, "Ready", 0}, {1, "", 80}};
    on_command(101, [this] { grid = !grid, ++commands; });
    on_update(101, [this](CmdUI& ui) { ui.SetCheck(grid); });
    on_update(102, [](CmdUI& ui) { ui.Enable(false); });
  }
  bool grid = false;
  int commands = 0;
  void OnIdleCount() { status.SetPaneText(1, std::to_string(commands)); }
  // The base class runs first, because it is what calls the command handler. The pane text set
  // afterwards then holds the count with this command included.
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override {
    LRESULT r = FrameWnd::WindowProc(msg, wp, lp);
    if (msg == WM_COMMAND) OnIdleCount();
    return r;
  }
};

// Runs the script against a frame of its own, without Qt, and returns what the driver wrote. Title
// and size must match those of the frame under Qt, or the two dumps could not be compared.
std::string script_dump(const char* script) {
  UiThread t;
  ScriptDialogService boxes;
  std::ostringstream out;
  ScriptDriver driver(t, boxes, out);
  std::string error;
  EXPECT_TRUE(driver.load_text(script, &error)) << error;
  Frame f;
  f.Create(0, "QZ32", 640, 480);
  driver.set_main_window(f.handle());
  driver.attach();
  t.Run();
  return out.str();
}

TEST(QtFrame, MenuToolbarAndPanesFollowTheUpdateHandlersAsTheScriptsCommand) {
  // The Qt steps below do the same: one command, a dump, two more commands, a dump. Grid is
  // checked at both dumps, as it has been switched once and then three times.
  std::string expected = script_dump("command 101\ndump main\ncommand 101\ncommand 101\ndump main\n");
  UiThread t;
  QtUi qt(t);
  qt.set_wait_limit(5000);
  Frame f;
  f.Create(0, "QZ32", 640, 480);
  std::string dumps;
  // Set when the View menu is first opened; the later steps use it, so that step has to come
  // first.
  QMainWindow* win = nullptr;
  Steps steps;
  auto open_view_menu = [&]() -> QMenu* {
    // The Qt window is looked up by an object name built from the frame's handle.
    win = find<QMainWindow>("hwnd-" + QString::number(f.handle()));
    QMenu* view = win->menuBar()->actions().value(0)->menu();
    emit view->aboutToShow();  // what opening it does: the update handlers run
    return view;
  };
  steps.then([&] { open_view_menu()->actions().value(0)->trigger(); })
      .then([&] {
        QMenu* view = open_view_menu();
        EXPECT_TRUE(view->actions().value(0)->isChecked());
        EXPECT_TRUE(view->actions().value(1)->isSeparator());
        EXPECT_FALSE(view->actions().value(2)->isEnabled());
        dumps += dump_window(t, f.handle());
      })
      .then([&] { win->findChild<QToolBar*>()->actions().value(0)->trigger(); })
      .then([&] { win->findChild<QToolBar*>()->actions().value(0)->trigger(); })
      .then([&] {
        QList<QAction*> tools = win->findChild<QToolBar*>()->actions();
        EXPECT_TRUE(tools.value(0)->isChecked());
        EXPECT_FALSE(tools.value(1)->isEnabled());
        auto panes = win->statusBar()->findChildren<QLabel*>();
        ASSERT_GE(panes.size(), 2);
        EXPECT_EQ(panes[1]->text(), "3");
        dumps += dump_window(t, f.handle());
        t.PostQuitMessage(0);
      });
  // Passed by reference, so the queue runs the object built here and not a copy. It and the locals
  // its steps capture stay alive until Run returns.
  qt.attach(std::ref(steps));
  EXPECT_EQ(t.Run(), 0);
  // Both dumps are joined in order, just as the script wrote its two into one stream.
  EXPECT_EQ(dumps, expected);
  EXPECT_EQ(f.commands, 3);
}

// ---- Image panes ----

// A 32-bit window that paints bands by its scroll position, moves a page
// left on keypad Home (103), and while the left button is down shows a
// lens (an inverted circle) under the mouse with the cursor hidden.
class PageWindow : public Window {
 public:
  std::vector<WPARAM> keys;
  // Centre of the lens now on the screen; a negative lens_x means there is none.
  int lens_x = -1, lens_y = -1;
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override {
    // The halves of lp are signed 16-bit numbers: 0xFFFF is -1, not 65535. With the mouse
    // captured, positions left of or above the window can arrive.
    int x = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lp)));
    int y = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lp)));
    switch (msg) {
      case WM_PAINT: {
        Rect r;
        gdi::GdiDc dc = BeginPaint(&r);
        // The position goes into the red part of each band, so scrolling changes the whole
        // picture: the first band has red 600 % 256 = 88 at position 600 and 300 % 256 = 44 at
        // 300.
        int shift = GetScrollInfo(SB_HORZ).pos;
        for (int band = 0; band < client_width(); band += 10) {
          gdi::GdiBrush b = gdi::CreateSolidBrush(gdi::rgb((band + shift) % 256, band % 200, 255 - band % 256));
          gdi::GdiObject old = gdi::SelectObject(dc, b);
          gdi::PatBlt(dc, band, 0, 10, client_height(), gdi::PATCOPY);
          // The brush has to leave the context before it can be deleted.
          gdi::SelectObject(dc, old);
          gdi::DeleteObject(b);
        }
        EndPaint(dc);
        return 0;
      }
      case WM_KEYDOWN:
        keys.push_back(wp);
        if (wp == 103) {
          ScrollInfo s = GetScrollInfo(SB_HORZ);
          // One page to the left: from 600 with a page of 300 to 300. The invalidation after it
          // brings the repaint with the new colours.
          SetScrollPos(SB_HORZ, s.pos - s.page);
          InvalidateRect(nullptr);
        }
        return 0;
      case WM_LBUTTONDOWN:
        thread().SetCapture(handle());
        thread().SetCursor(-1);
        lens(x, y);
        return 0;
      case WM_MOUSEMOVE:
        // The first call takes the old lens away and sets lens_x to -1, so the second has nothing
        // to remove and just draws. Without capture a move leaves the picture alone.
        if (thread().GetCapture() == handle()) lens(-1, -1), lens(x, y);
        return 0;
      case WM_LBUTTONUP:
        lens(-1, -1);
        thread().ReleaseCapture();
        thread().SetCursor(0);
        return 0;
      default: return Window::WindowProc(msg, wp, lp);
    }
  }

 private:
  // Inverts the lens at its old place (taking it away), then at the new.
  void lens(int x, int y) {
    // Removal works by inverting the same circle again, so it needs the pixels underneath
    // unchanged since the lens was drawn. A repaint in between would leave a lens-shaped mark.
    gdi::GdiDc dc = GetDC();
    gdi::SetROP2(dc, gdi::R2_NOT);
    if (lens_x >= 0) gdi::Ellipse(dc, lens_x - 20, lens_y - 20, lens_x + 20, lens_y + 20);
    lens_x = x, lens_y = y;
    if (x >= 0) gdi::Ellipse(dc, x - 20, y - 20, x + 20, y + 20);
    ReleaseDC(dc);
  }
};

// Builds the expected picture straight from the window's bitmap, not through the conversion under
// test. Red is the lowest byte of each value, blue the third.
QImage client_picture(const Window& w) {
  std::vector<std::uint32_t> px = gdi::gdi_test_pixels(w.client_bitmap());
  QImage img(w.client_width(), w.client_height(), QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      std::uint32_t v = px[static_cast<size_t>(y * img.width() + x)];
      img.setPixel(x, y, qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF));
    }
  return img;
}

// Images of different formats do not compare equal in Qt, so the grab is brought to the format
// client_picture uses.
QImage grabbed(ImagePane* pane) { return pane->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(QtPane, ShowsTheClientBitmapByteForByteAndFeedsKeysAndTheMagnifier) {
  UiThread t;
  QtUi qt(t);
  qt.set_wait_limit(5000);
  PageWindow w;
  w.Create(0, "page", 320, 200);
  // Range 0 to 999, a page of 300 and position 600, which leaves room for the page step that
  // keypad Home makes.
  w.SetScrollInfo(SB_HORZ, ScrollInfo{0, 999, 300, 600});
  auto* pane = static_cast<ImagePane*>(qt.show_pane(w.handle()));
  ASSERT_NE(pane, nullptr);
  QImage before;
  Steps steps;
  // Waits until the window has painted, the pane has taken a picture and the viewport has the
  // client size. Before that, a grab could not match the client bitmap.
  steps.until([&] {
         return !w.has_invalid() && !pane->picture().isNull() && grabbed(pane).size() == QSize(w.client_width(), w.client_height()); })
      .then([&] {
        before = grabbed(pane);
        EXPECT_EQ(before, client_picture(w));
        EXPECT_EQ(pane->horizontalScrollBar()->value(), 600);
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_Home, Qt::KeypadModifier);
      })
      .then([&] {
        ASSERT_EQ(w.keys, std::vector<WPARAM>({103}));
        EXPECT_EQ(w.GetScrollInfo(SB_HORZ).pos, 300);
        EXPECT_EQ(pane->horizontalScrollBar()->value(), 300);
        EXPECT_NE(grabbed(pane), before);
        EXPECT_EQ(grabbed(pane), client_picture(w));
        // Taken again at the new scroll position: this is the picture without a lens that must
        // come back once the button is released.
        before = grabbed(pane);
        QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, QPoint(60, 60));
      })
      .then([&] { QTest::mouseMove(pane->viewport(), QPoint(100, 80)); })
      .then([&] {
        EXPECT_EQ(t.GetCapture(), w.handle());
        EXPECT_EQ(pane->viewport()->cursor().shape(), Qt::BlankCursor);
        // The mouse moved to x = 100 in the viewport and the window saw 100, so positions pass
        // through unscaled.
        EXPECT_EQ(w.lens_x, 100);
        QImage lens = grabbed(pane);
        EXPECT_NE(lens, before);
        EXPECT_EQ(lens, client_picture(w));
        QTest::mouseRelease(pane->viewport(), Qt::LeftButton, {}, QPoint(100, 80));
      })
      .then([&] {
        EXPECT_EQ(t.GetCapture(), 0u);
        EXPECT_EQ(grabbed(pane), before);
        EXPECT_NE(pane->viewport()->cursor().shape(), Qt::BlankCursor);
        t.PostQuitMessage(0);
      });
  qt.attach(std::ref(steps));
  EXPECT_EQ(t.Run(), 0);
  EXPECT_TRUE(steps.done());
}

TEST(QtPane, BitmapsOfEveryDepthBecomeTheirPictures) {
  // 3 x 2 pixels; rows padded to 16 bits.
  struct Case {
    unsigned bpp;
    std::vector<std::uint8_t> bits;
    std::vector<QRgb> expect;
  };
  const QRgb W = qRgb(255, 255, 255), K = qRgb(0, 0, 0);
  const Case cases[] = {
      {1, {0xA0, 0, 0x40, 0}, {W, K, W, K, W, K}},
      {8, {0, 128, 255, 0, 1, 2, 3, 0}, {K, qRgb(128, 128, 128), W, qRgb(1, 1, 1), qRgb(2, 2, 2), qRgb(3, 3, 3)}},
      {16, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0, 0, 0, 0},
       {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), W, K, K}},
      {24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0},
       {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9), qRgb(10, 11, 12), qRgb(13, 14, 15), qRgb(16, 17, 18)}},
      {32, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0},
       {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9), qRgb(10, 11, 12), qRgb(13, 14, 15), qRgb(16, 17, 18)}},
  };
  for (const Case& c : cases) {
    gdi::GdiBitmap b = gdi::CreateBitmap(3, 2, 1, c.bpp, c.bits.data());
    QImage img = image_of_bitmap(b);
    // Deleted before the pixels are read, so the picture must hold its own copy of them.
    gdi::DeleteObject(b);
    ASSERT_EQ(img.size(), QSize(3, 2)) << c.bpp;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(img.pixel(i % 3, i / 3), c.expect[static_cast<size_t>(i)]) << c.bpp << " bits, pixel " << i;
  }
  // An 8-bit palette and other 16-bit masks (5-5-5).
  gdi::GdiBitmap b = gdi::CreateBitmap(3, 1, 1, 8, std::vector<std::uint8_t>{0, 1, 0, 0}.data());
  PixelFormat f;
  f.palette = {0xFF0000, 0x00FF00};
  EXPECT_EQ(image_of_bitmap(b, f).pixel(1, 0), qRgb(0, 255, 0));
  gdi::DeleteObject(b);
  // The words are stored low byte first: 0x7C00 has all five red bits set and 0x03E0 all five
  // green ones. A full five-bit part must come out as 255, not 248.
  b = gdi::CreateBitmap(2, 1, 1, 16, std::vector<std::uint8_t>{0x00, 0x7C, 0xE0, 0x03}.data());
  f.masks[0] = 0x7C00, f.masks[1] = 0x03E0, f.masks[2] = 0x001F;
  EXPECT_EQ(image_of_bitmap(b, f).pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image_of_bitmap(b, f).pixel(1, 0), qRgb(0, 255, 0));
  gdi::DeleteObject(b);
}

TEST(QtPane, KeysBecomeVirtualKeyNumbers) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    unsigned vk;
  };
  // With the keypad modifier, Home, End and Clear give the numbers of the keypad digits 7, 1 and
  // 5, while Home without it gives 0x24. Shift does not change a letter's number, and a key
  // without one gives 0.
  const Case cases[] = {{Qt::Key_Home, Qt::KeypadModifier, 103}, {Qt::Key_End, Qt::KeypadModifier, 97},
                        {Qt::Key_Clear, Qt::KeypadModifier, 101}, {Qt::Key_5, Qt::KeypadModifier, 101},
                        {Qt::Key_Home, {}, 0x24},                 {Qt::Key_PageDown, {}, 0x22},
                        {Qt::Key_A, Qt::ShiftModifier, 'A'},      {Qt::Key_F1, {}, 0x70},
                        {Qt::Key_Plus, Qt::KeypadModifier, 107},  {Qt::Key_AltGr, {}, 0}};
  for (const Case& c : cases) EXPECT_EQ(virtual_key(c.key, c.mods), c.vk) << c.key;
}

}  // namespace
}  // namespace qz::qt
