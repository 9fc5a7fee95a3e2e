/*
 * Joins a platform window to an image view in both directions. Messages reach `WindowProc`, which
 * turns them into view operations and passes `host_` along, and the view draws, scrolls and
 * captures the mouse by calling back into that host, which acts on the same window. `open_` gates
 * painting, sizing, mouse and scroll bar handling: until a file has opened, a paint gives a plain
 * grey pane and the others do nothing. Results of operations made for messages go through `check`,
 * which passes anything but 1 to `on_error`.
 */
#include "app/view_host/view_host.h"

#include "display/view/entries.h"
#include "platform/ui/dialog_service.h"

namespace qz::app {

using namespace ui;

namespace {
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208;
// Scroll bar codes, and the view's scroll directions.
constexpr unsigned SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
                   SB_THUMBTRACK = 5;
constexpr int32_t kRight = 0x4101, kLeft = 0x4102, kUp = 0x4104, kDown = 0x4108;
}  // namespace

gdi::GdiRect ModelWindowHost::client_rect() { return {0, 0, w_.client_width(), w_.client_height()}; }

void ModelWindowHost::set_scroll_bar(int bar, int minimum, int maximum, int page, int position) {
  w_.SetScrollInfo(bar, ScrollInfo{minimum, maximum, page, position});
}

void ModelWindowHost::show_cursor(bool shown) {
  // Hides nest, and only the outermost pair touches the cursor: hide, hide, show, show takes
  // `hidden_` through 1, 2, 1, 0, saving at the first step and restoring at the last. A show with
  // no hide before it is ignored.
  if (!shown && hidden_++ == 0) cursor_before_ = w_.thread().SetCursor(-1);
  if (shown && hidden_ > 0 && --hidden_ == 0) w_.thread().SetCursor(cursor_before_);
}

void ModelWindowHost::capture_mouse(bool captured) {
  // Release happens only while this window holds the capture, so a late call can't take it from
  // another window.
  if (captured) w_.thread().SetCapture(w_.handle());
  else if (w_.thread().GetCapture() == w_.handle()) w_.thread().ReleaseCapture();
}

void ModelWindowHost::clip_cursor(const gdi::GdiRect* screen) {
  if (screen) clip_ = *screen;
  else clip_.reset();
}

bool ModelWindowHost::scroll_contents(int dx, int dy) {
  // The client bitmap is moved through a copy, so the overlap is safe.
  int width = w_.client_width(), height = w_.client_height();
  gdi::GdiDc win = get_dc();
  if (!win) return false;
  gdi::GdiDc mem = gdi::CreateCompatibleDC(win);
  // A failed step leaves an empty handle, so the later steps are skipped and the cleanup frees
  // only what was made.
  gdi::GdiBitmap copy = mem ? gdi::CreateBitmap(width, height, 1, unsigned(gdi::GetDeviceCaps(win, gdi::BITSPIXEL)), nullptr)
                            : gdi::GdiBitmap{};
  gdi::GdiObject old = copy ? gdi::SelectObject(mem, copy) : gdi::GdiObject{};
  // The strip uncovered by the move keeps its old pixels: with dy = -16, row 16 lands on row 0 and
  // the bottom 16 rows still need painting.
  bool moved = old && gdi::BitBlt(mem, 0, 0, width, height, win, 0, 0, gdi::SRCCOPY) &&
               gdi::BitBlt(win, dx, dy, width, height, mem, 0, 0, gdi::SRCCOPY);
  // The bitmap must be out of the context before it is deleted.
  if (old) gdi::SelectObject(mem, old);
  if (copy) gdi::DeleteObject(copy);
  if (mem) gdi::DeleteDC(mem);
  release_dc(win);
  return moved;
}

void ModelWindowHost::invalidate(const gdi::GdiRect* rect) {
  if (!rect) return w_.InvalidateRect(nullptr);
  Rect r{rect->left, rect->top, rect->right, rect->bottom};
  w_.InvalidateRect(&r);
}

int ModelWindowHost::message_box(const std::string& text, const std::string& caption, unsigned flags) {
  return dialog_service().MessageBox(text, caption, flags);
}

int view_button(std::uint32_t msg) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return qzd::kButton1;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return qzd::kButton2;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return qzd::kButton3;
    default: return 0;
  }
}

int ViewWindow::open(const std::string& file) {
  int r = view_.open_file(file.c_str(), &host_);
  // A failed open also clears the flag left by an earlier success, so the window goes back to the
  // empty pane.
  open_ = r == 1;
  // Beside a page shown whole the view fills the window with the image's
  // background colour, black unless set: a grey that sets the page apart.
  for (int number = 2113; open_ && number <= 2115; ++number)
    qzd::set_parameter(view_.wrapper().handle(), number, kViewBackgroundGrey);
  // The result goes to the caller alone; `on_error` is not called for a failed open.
  return r;
}

void ViewWindow::check(int result) {
  if (result != 1 && on_error) on_error(view_);
}

LRESULT ViewWindow::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  // The cast to 16 bits keeps the sign: 0xFFF6 is -10, not 65526, as when a captured drag leaves
  // the window on the left.
  int x = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lp)));
  int y = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lp)));
  switch (msg) {
    case WM_PAINT: {
      Rect r;
      ReleaseDC(BeginPaint(&r));  // validates; the view takes its own context
      if (!open_) {
        check(view_.blank(&host_));
        // An empty pane shows the grey beside pages, not the display's
        // default background (black).
        gdi::GdiDc dc = GetDC();
        gdi::GdiBrush grey = gdi::CreateSolidBrush(gdi::rgb(kViewBackgroundGrey, kViewBackgroundGrey, kViewBackgroundGrey));
        gdi::GdiObject old = grey ? gdi::SelectObject(dc, grey) : gdi::GdiObject{};
        if (old) {
          gdi::PatBlt(dc, 0, 0, client_width(), client_height(), gdi::PATCOPY);
          gdi::SelectObject(dc, old);
        }
        if (grey) gdi::DeleteObject(grey);
        ReleaseDC(dc);
      } else if (!r.empty()) {
        // Only the invalid rectangle is painted, passed as a corner and a size.
        check(view_.paint(&host_, r.left, r.top, r.width(), r.height()));
      }
      return 0;
    }
    case WM_SIZE:
      // The view follows the client size; the window is painted again.
      if (open_ && client_width() > 0 && client_height() > 0) {
        // Scroll bars are updated only once the window set-up has succeeded, and `r` keeps the
        // first failure, so one size message reports at most one error.
        int r = view_.setup_window(&host_);
        if (r == 1) r = view_.update_scroll_bars(&host_);
        check(r);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (open_) check(view_.mouse_down(&host_, x, y, view_button(msg)));
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (open_) check(view_.mouse_up(&host_, x, y, view_button(msg)));
      return 0;
    case WM_MOUSEMOVE:
      // Moves count only during a drag; `button_down()` serves both as the test and as the button
      // passed on.
      if (open_ && view_.button_down()) check(view_.mouse_move(&host_, x, y, view_.button_down()));
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      if (!open_) return 0;
      bool horizontal = msg == WM_HSCROLL;
      unsigned code = LOWORD(wp);
      int32_t back = horizontal ? kLeft : kUp, on = horizontal ? kRight : kDown;
      switch (code) {
        case SB_LINEUP:
        case SB_LINEDOWN:
          check(view_.scroll(&host_, 16, qzd::kUnitWindow, code == SB_LINEUP ? back : on));
          break;
        case SB_PAGEUP:
        case SB_PAGEDOWN:
          check(view_.scroll(&host_, 900, qzd::kUnitThousandths, code == SB_PAGEUP ? back : on));
          break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
          // The position is the high word of `wp`, so it lies between 0 and 65535. Tracking is
          // handled like the final position, so the view follows the thumb while it is dragged.
          check(view_.thumb(&host_, horizontal ? qzd::kBarHorizontal : qzd::kBarVertical,
                            static_cast<int32_t>(HIWORD(wp))));
          break;
        default: break;
      }
      return 0;
    }
    case WM_KEYDOWN: {
      // The first button's mouse modes: pan, magnifier with crosshair, zoom
      // to a rectangle, pointer.
      int32_t mode = wp == 'P' ? qzd::kMousePan
                     : wp == 'M' ? qzd::kMouseMagnifierCross
                     : wp == 'Z' ? qzd::kMouseZoomRect
                     : wp == 'A' ? qzd::kMouseNone
                                 : -1;
      // Other keys give -1 and change nothing, and the mode stays fixed while a button is down, so
      // a drag ends in the mode it began in. No open file is needed.
      if (mode >= 0 && !view_.button_down()) check(view_.set_mouse_mode(qzd::kButton1, mode));
      return 0;
    }
    default: return Window::WindowProc(msg, wp, lp);
  }
}

}  // namespace qz::app
