/*
 * Turns the window messages, keys and frame commands of an image pane into calls on its
 * ViewDisplay, and prints the open image page by page. WindowProc enters act, which hands
 * left-button, move and scroll messages to a synchronised partner before handling them here; key
 * forwards keys in a similar way. Image work hangs on loaded_, which open sets once the file has
 * opened. The last click point, the arrow-key flag and the scale-to-gray choice carry over between
 * messages. Printing reopens the file in a second ViewDisplay, drawing through a host that stands
 * in for the window.
 */
#include "app/frame/qz32_view.h"

#include <sys/stat.h>

#include <cstdio>

#include "display/view/entries.h"
#include "display/view/geometry.h"
#include "display/view/scale.h"
#include "platform/ui/dialog_service.h"

namespace qz::app {

using namespace ui;

namespace {
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205;
constexpr unsigned SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
                   SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7;
// The display mode parameter: plain bitonal drawing or scale-to-gray.
constexpr int kParDisplayMode = 2208, kPlainDrawing = 5005, kGreyDrawing = 5008;
constexpr int kFitWhole = 3403;
// Items of the context menu that filter mode removes (counted from 0).
constexpr std::size_t kFilterRemoved[] = {6, 7, 8, 11, 12, 13, 15, 16, 17};

std::string point_text(const char* format, std::int32_t x, std::int32_t y) {
  // Two 32-bit numbers with their labels take at most 29 characters, as in "DX:-2147483648
  // DY:-2147483648", so 64 leaves room. A longer format would be cut by snprintf, not overrun the
  // buffer.
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<int>(x), static_cast<int>(y));
  return text;
}

// The view's mouse mode of a mode command.
std::int32_t display_mode_of(std::uint32_t command) {
  // The default branch serves kModeMagnifier, because set_mouse_mode turns away unknown commands
  // before it calls this.
  switch (command) {
    case CQz32View::kModeZoomSelect: return qzd::kMouseZoomRect;
    case CQz32View::kModePan: return qzd::kMousePan;
    case CQz32View::kModePointer: return qzd::kMouseNone;
    default: return qzd::kMouseMagnifier;
  }
}
// A printed page as the window the view draws into: its context is the
// printer's, its client area the paper at the printer's resolution.
class PrinterPageHost : public qzd::WindowHost {
 public:
  // The device context is borrowed: get_dc hands out the same one each time, release_dc leaves it
  // alone, and print ends the page. One host therefore serves one printed page.
  PrinterPageHost(gdi::GdiDc dc, int width, int height) : dc_(dc), width_(width), height_(height) {}
  gdi::GdiRect client_rect() override { return {0, 0, width_, height_}; }
  gdi::GdiDc get_dc() override { return dc_; }
  void release_dc(gdi::GdiDc) override {}
  void set_scroll_bar(int, int, int, int, int) override {}
  void show_cursor(bool) override {}
  void capture_mouse(bool) override {}
  void clip_cursor(const gdi::GdiRect*) override {}
  void client_to_screen(int*, int*) override {}
  bool scroll_contents(int, int) override { return false; }
  void invalidate(const gdi::GdiRect*) override {}
  void update() override {}
  // Paper has no cursor, scroll bars or capture, but a message raised while printing must still
  // reach the user.
  int message_box(const std::string& text, const std::string& caption, unsigned flags) override {
    return dialog_service().MessageBox(text, caption, flags);
  }
  void debug_text(const std::string&) override {}

 private:
  gdi::GdiDc dc_;
  int width_, height_;
};
}  // namespace

int CQz32View::open(const std::string& path) {
  // Cleared before the attempt, so a failed open leaves the pane counted as empty and the commands
  // that test loaded_ do nothing.
  loaded_ = false;
  int r = ViewWindow::open(path);
  if (path.empty()) {
    view().close();
    InvalidateRect(nullptr);
    SetWindowText(path);
    return 1;
  }
  if (r != 1) {
    InvalidateRect(nullptr);
    return r;
  }
  loaded_ = true;
  qzd::ViewDisplay& v = view();
  v.set_window_size(client_width(), client_height());
  if (gdi::GdiDc dc = GetDC()) {
    // The colour depth comes from the window's own device context and is skipped when none can be
    // had.
    v.set_bits(gdi::GetDeviceCaps(dc, gdi::BITSPIXEL), gdi::GetDeviceCaps(dc, gdi::PLANES));
    ReleaseDC(dc);
  }
  v.wrapper().fit(kFitWhole);
  // The scale-to-gray choice is the tick of its item in the context menu.
  if (std::unique_ptr<Menu> menu = frame_.load_context_menu())
    if (Menu::Item* item = menu->find(kScaleToGray)) scale_to_gray_ = item->checked;
  // Must follow the reading of the menu tick above, since it passes scale_to_gray_ on to the
  // display.
  apply_drawing_mode();
  v.setup_window(&host());
  leave_arrow_keys();
  // The mode chosen earlier outlives the image, so it is given again to the newly opened one.
  set_mouse_mode(mouse_mode_);
  v.update_scroll_bars(&host());
  InvalidateRect(nullptr);
  // The window text holds the path; image_info and print read it back through text() as the file
  // name.
  SetWindowText(path);
  return 1;
}

void CQz32View::apply_drawing_mode() {
  view().wrapper().set(kParDisplayMode, scale_to_gray_ ? kGreyDrawing : kPlainDrawing);
}

// The choice is remembered even without an image, but the next open replaces it with the menu
// item's tick if the item is found.
void CQz32View::set_scale_to_gray(bool on) {
  scale_to_gray_ = on;
  if (!loaded_) return;
  apply_drawing_mode();
  InvalidateRect(nullptr);
}

void CQz32View::set_mouse_mode(std::uint32_t command) {
  if (command != kModeZoomSelect && command != kModeMagnifier && command != kModePan && command != kModePointer) return;
  mouse_mode_ = command;
  // During a drag the display keeps the mode the drag began with; mouse_mode_ has changed already
  // and reaches the display on a later call.
  if (!view().button_down()) view().set_mouse_mode(qzd::kButton1, display_mode_of(command));
  // The cursor changes at once if this pane has the focus. Except for the pointer mode, the
  // command id doubles as the cursor id.
  if (handle() && thread().GetFocus() == handle())
    thread().SetCursor(command == kModePointer ? kArrowCursor : static_cast<int>(command));
}

CQz32View* CQz32View::synced_partner() {
  if (!frame_.synchronise()) return nullptr;
  CQz32View* p = frame_.partner_of(*this);
  // A frame that answers with this very pane counts as having no partner; otherwise the pane would
  // carry out its own messages twice.
  return p != this ? p : nullptr;
}

// ---- zoom and view

void CQz32View::zoom_in() {
  if (!loaded_) return;
  leave_arrow_keys();
  view().zoom_in(&host(), 0);
}

void CQz32View::zoom_out() {
  if (!loaded_) return;
  leave_arrow_keys();
  view().zoom_out(&host(), 0);
}

void CQz32View::zoom_in_upper_left() {
  if (!loaded_) return;
  leave_arrow_keys();
  // Zooms to the top left three quarters of the window: with a client area of 800 by 600 the
  // rectangle ends at 600, 450.
  view().zoom_to_rect(&host(), 0, 0, client_width() * 3 / 4, client_height() * 3 / 4);
}

void CQz32View::fit_whole() {
  if (!loaded_) return;
  leave_arrow_keys();
  view().fit(&host(), kFitWhole);
}

void CQz32View::one_to_one() {
  if (!loaded_) return;
  leave_arrow_keys();
  view().set_zoom_ratio(&host(), 1, 1);
  // From here the arrow keys move the cursor by one step instead of scrolling, until a command or
  // a button release calls leave_arrow_keys.
  arrow_keys_ = true;
}

void CQz32View::rotate(bool right) {
  if (!loaded_) return;
  leave_arrow_keys();
  std::int32_t now = 4100;
  view().wrapper().get(qzd::kParDisplayRotation, &now);
  // Rotation is kept as 4100 to 4103. A left turn adds 3 instead of subtracting 1, so the
  // remainder cannot go negative: left from 4100 gives (0 + 3) % 4 = 3, that is 4103.
  std::int32_t turns = (now - 4100 + (right ? 1 : 3)) % 4;
  view().rotate(&host(), 4100 + turns);
}

// ---- pages

std::int32_t CQz32View::page_count() {
  std::int32_t n = 0;
  // No image gives 0. An open image gives at least 1, even if the count cannot be read or is below
  // 1, so page 0 can be reached and printed.
  if (!loaded_ || view().wrapper().get(qzd::kParPageCount, &n) != 0) return loaded_ ? 1 : 0;
  return n < 1 ? 1 : n;
}

std::int32_t CQz32View::current_page() {
  std::int32_t page = 0;
  // Zero stands both for the first page and for no image or a failed query; callers test loaded_
  // when the difference matters.
  if (!loaded_ || qzd::current_page(view().wrapper().handle(), &page) != 0) return 0;
  return page;
}

void CQz32View::after_page(int result) {
  // Takes 1 as success; any other result leaves the picture and scroll bars as they are.
  if (result != 1) return;
  apply_drawing_mode();
  view().setup_window(&host());
  view().update_scroll_bars(&host());
  InvalidateRect(nullptr);
}

void CQz32View::next_page() {
  // Stops quietly at the last page, so stepping does not raise the message that go_to_page shows:
  // with 3 pages, page 2 goes no further.
  if (!loaded_ || current_page() + 1 >= page_count()) return;
  go_to_page(current_page() + 1);
}

void CQz32View::previous_page() {
  if (!loaded_ || current_page() == 0) return;
  go_to_page(current_page() - 1);
}

void CQz32View::go_to_page(std::int32_t page) {
  if (!loaded_) return;
  if (page < 0 || page >= page_count()) {
    dialog_service().MessageBox("Invalid page number.", "Image", MB_OK);
    return;
  }
  // The zoom and the scroll position stay as they were.
  qzd::ImageWrapper& w = view().wrapper();
  std::int32_t keep[4] = {};
  const int params[4] = {qzd::kParScaleX, qzd::kParScaleY, qzd::kParScrollX, qzd::kParScrollY};
  // Read before open_page and written back after it, scales before scroll positions. If the page
  // cannot be opened, nothing is written back.
  for (int i = 0; i < 4; ++i) w.get(params[i], &keep[i]);
  if (w.open_page(page) != 0) return after_page(-1);
  for (int i = 0; i < 4; ++i) w.set(params[i], keep[i]);
  after_page(1);
}

// ---- mouse, keys, scroll bars

bool CQz32View::image_point(int x, int y, std::int32_t* ix, std::int32_t* iy) {
  // The loaded_ test comes first, so the converter is not asked without an image. On false the
  // callers ignore the output values.
  return loaded_ && view().wrapper().convert_point(qzd::kWindowToImage, x, y, ix, iy) == 0;
}

void CQz32View::show_cursor_point(int x, int y) {
  std::int32_t ix = 0, iy = 0;
  if (!image_point(x, y, &ix, &iy)) return;
  frame_.set_status_pane(kPaneCursor, point_text("X:%4i Y:%4i", ix, iy));
  // The distance runs from the last measuring point to the cursor: after a click at 100, 50,
  // moving to 130, 40 shows DX 30 and DY -10.
  frame_.set_status_pane(kPaneDistance, point_text("DX:%4i DY:%4i", ix - last_x_, iy - last_y_));
}

void CQz32View::scroll_bar(bool horizontal, unsigned code, int thumb) {
  if (!loaded_) return;
  using namespace qzd;
  // The direction pair is chosen once here, so the line and page cases below serve both bars.
  std::int32_t back = horizontal ? kScrollLeft : kScrollUp, on = horizontal ? kScrollRight : kScrollDown;
  switch (code) {
    case SB_LINEUP:
    case SB_LINEDOWN: view().scroll(&host(), 16, kUnitWindow, code == SB_LINEUP ? back : on); break;
    case SB_PAGEUP:
    case SB_PAGEDOWN: view().scroll(&host(), 900, kUnitThousandths, code == SB_PAGEUP ? back : on); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: view().thumb(&host(), horizontal ? kBarHorizontal : kBarVertical, thumb); break;
    case SB_TOP:
    case SB_BOTTOM:
      // The top and bottom codes mean left and right on the horizontal bar; kPosKeep holds the
      // other axis where it is.
      view().position(&host(), horizontal ? (code == SB_TOP ? kPosLeft : kPosRight) : kPosKeep,
                      horizontal ? kPosKeep : (code == SB_TOP ? kPosTop : kPosBottom));
      break;
    default: break;
  }
}

// Returns true for a key it knows, even without an image, so the caller does not pass it on.
// Unknown keys return false before the partner hears of them.
bool CQz32View::key(std::uint32_t vk, bool from_partner) {
  using namespace qzd;
  bool arrow = false;
  int dx = 0, dy = 0;
  switch (vk) {
    // Two codes lead to each direction: 37 and 100 both give dx = -1.
    case 37: case 100: dx = -1; arrow = true; break;
    case 38: case 104: dy = -1; arrow = true; break;
    case 39: case 102: dx = 1; arrow = true; break;
    case 40: case 98: dy = 1; arrow = true; break;
    case 33: case 105: case 34: case 99: case 36: case 103: case 35: case 97:
    case 101: case 107: case 187: case 109: case 189: break;
    default: return false;
  }
  // The partner first, outside arrow-key mode for the arrows.
  if (!from_partner && !(arrow && arrow_keys_))
    if (CQz32View* p = synced_partner()) p->key(vk, true);
  int cx = thread().cursor_x(), cy = thread().cursor_y();
  if (loaded_) {
    switch (vk) {
      case 33: case 105: view().scroll(&host(), 900, kUnitThousandths, kScrollUp); break;
      case 34: case 99: view().scroll(&host(), 900, kUnitThousandths, kScrollDown); break;
      case 36: case 103: view().scroll(&host(), 900, kUnitThousandths, kScrollLeft); break;
      case 35: case 97: view().scroll(&host(), 900, kUnitThousandths, kScrollRight); break;
      // Calls the display directly and not this class's zoom_in, so arrow-key mode stays on.
      case 107: case 187: view().zoom_in(&host(), 0); break;
      case 109: case 189: view().zoom_out(&host(), 0); break;
      case 101: {
        std::int32_t ix = 0, iy = 0;
        if (image_point(cx, cy, &ix, &iy)) {
          last_x_ = ix, last_y_ = iy;
          frame_.set_status_pane(kPanePoint, point_text("X:%4i Y:%4i", ix, iy));
        }
        break;
      }
      default:
        if (arrow_keys_) {
          // One step per key press, while outside this mode the same key scrolls by 16 window
          // units.
          cx += dx, cy += dy;
          thread().SetCursorPos(cx, cy);
        } else {
          view().scroll(&host(), 16, kUnitWindow,
                        dx < 0 ? kScrollLeft : dx > 0 ? kScrollRight : dy < 0 ? kScrollUp : kScrollDown);
        }
        break;
    }
  }
  show_cursor_point(cx, cy);
  return true;
}

void CQz32View::context_menu(int x, int y) {
  std::unique_ptr<Menu> resource = frame_.load_context_menu();
  Menu* menu = resource ? resource->GetSubMenu(0) : nullptr;
  if (!menu) return;
  menu->CheckMenuItem(kScaleToGray, scale_to_gray_);
  // Positions are removed from the highest down, because taking out an item moves the later ones
  // up. Removing 6 first would turn the old 7 into 6 and make the next removal hit the wrong item.
  if (frame_.filter_mode())
    for (auto it = std::rbegin(kFilterRemoved); it != std::rend(kFilterRemoved); ++it) menu->RemoveByPosition(*it);
  // A result of 0 means nothing was chosen, and no command is run.
  if (std::uint32_t chosen = frame_.track_popup(*menu, x, y)) frame_.run_command(chosen);
}

void CQz32View::drop_files(HDROP drop) {
  char name[4096];
  if (DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
    // Asked without a buffer, DragQueryFile gives the name's length without its terminator. A name
    // of 4095 characters still fits the array; from 4096 on it goes straight into the string,
    // hence n + 1.
    std::uint32_t n = DragQueryFile(drop, 0, nullptr, 0);
    std::string path(n, '\0');
    if (n < sizeof name) {
      DragQueryFile(drop, 0, name, sizeof name);
      path = name;
    } else {
      DragQueryFile(drop, 0, path.data(), n + 1);
    }
    frame_.open_dropped(path);
  }
  // Reached whether or not a file was dropped, since the drop handle has to be released in both
  // cases.
  DragFinish(drop);
}

LRESULT CQz32View::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) { return act(msg, wp, lp, false); }

LRESULT CQz32View::act(std::uint32_t msg, WPARAM wp, LPARAM lp, bool from_partner) {
  // The cast to 16 bits keeps the sign, which matters when a drag leaves the window on the left or
  // top: 0xFFFB becomes -5, not 65531.
  int x = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lp)));
  int y = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lp)));
  // Key messages are not listed because key does its own forwarding, after it has looked at the
  // code and at arrow-key mode.
  bool pointer_message = msg == WM_LBUTTONDOWN || msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP || msg == WM_HSCROLL ||
                         msg == WM_VSCROLL;
  if (pointer_message && !from_partner)
    if (CQz32View* p = synced_partner()) p->act(msg, wp, lp, true);
  switch (msg) {
    case WM_PAINT:
      if (!ready_) {
        // The region is marked as painted although nothing is drawn; otherwise Windows would keep
        // sending WM_PAINT.
        ValidateRect();
        return 0;
      }
      if (loaded_) apply_drawing_mode();
      return ViewWindow::WindowProc(msg, wp, lp);
    case WM_LBUTTONDOWN: {
      if (!loaded_) return 0;
      view().mouse_down(&host(), x, y, qzd::kButton1);
      std::int32_t ix = 0, iy = 0;
      if (image_point(x, y, &ix, &iy)) {
        last_x_ = ix, last_y_ = iy;
        frame_.set_status_pane(kPanePoint, point_text("X:%4i Y:%4i", ix, iy));
        // The click has just become the measuring point, so its distance is zero by definition.
        frame_.set_status_pane(kPaneDistance, point_text("DX:%4i DY:%4i", 0, 0));
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (!loaded_) return 0;
      if (view().button_down()) view().mouse_move(&host(), x, y, view().button_down());
      show_cursor_point(x, y);
      return 0;
    case WM_LBUTTONUP:
      leave_arrow_keys();
      if (loaded_) view().mouse_up(&host(), x, y, qzd::kButton1);
      return 0;
    // The press is swallowed; the menu opens on release.
    case WM_RBUTTONDOWN: return 0;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: context_menu(x, y); return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      scroll_bar(msg == WM_HSCROLL, LOWORD(wp), static_cast<int>(HIWORD(wp)));
      return 0;
    case WM_KEYDOWN:
      if (key(static_cast<std::uint32_t>(wp), from_partner)) return 0;
      return Window::WindowProc(msg, wp, lp);
    case WM_DROPFILES: drop_files(static_cast<HDROP>(wp)); return 0;
    default: return ViewWindow::WindowProc(msg, wp, lp);
  }
}

// ---- information and printing

ImageInfo CQz32View::image_info() {
  ImageInfo info;
  if (!loaded_) return info;
  qzd::ImageWrapper& w = view().wrapper();
  info.file_name = text();
  struct stat st {};
  // If the file cannot be examined, the size keeps its default of 0.
  if (::stat(info.file_name.c_str(), &st) == 0) info.file_size = st.st_size;
  w.get(qzd::kParWidth, &info.width);
  w.get(qzd::kParHeight, &info.height);
  w.get(qzd::kParXRes, &info.xres);
  w.get(qzd::kParYRes, &info.yres);
  info.pages = page_count();
  info.current_page = current_page();
  return info;
}

bool CQz32View::print(PrinterContext& printer, const std::string& document) {
  if (!loaded_) return false;
  std::int32_t pages = page_count();
  if (!printer.StartDoc(document)) return false;
  // A view of its own for the paper, so the pane keeps its zoom and page.
  qzd::ViewDisplay paper;
  bool ok = true;
  for (std::int32_t page = 0; ok && page < pages; ++page) {
    gdi::GdiDc dc = printer.StartPage();
    if (!dc) {
      ok = false;
      break;
    }
    PrinterPageHost host(dc, printer.page_width(), printer.page_height());
    // Page 0 opens the file, later pages switch within it. Opening, resolution, window setup, fit
    // and paint run in this order and stop at the first failure; some of these calls report
    // success as 1, others as 0.
    ok = (page == 0 ? paper.open_file(text().c_str(), nullptr) == 1 : paper.wrapper().open_page(page) == 0) &&
         paper.set_resolutions(PrinterContext::kDpi, PrinterContext::kDpi) == 1 && paper.setup_window(&host) == 1 &&
         paper.wrapper().fit(kFitWhole) == 0 && paper.paint(&host) == 1;
    // EndPage stands first so that a started page is closed even when drawing failed.
    ok = printer.EndPage() && ok;
  }
  // EndDoc likewise runs after a failure, so a started document does not stay open.
  return printer.EndDoc() && ok;
}

}  // namespace qz::app
