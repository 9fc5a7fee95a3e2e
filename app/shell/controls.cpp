/*
 * Handles the messages of the shell's hand-made controls and fills in the contact and licence
 * dialogs. Each WindowProc answers the messages it needs and passes the rest to its base class.
 * Hyperlink and TabStrip both track the mouse, but the link captures it while the strip polls the
 * cursor with a timer to learn that the pointer has gone. ContactDialog puts two Hyperlink members
 * over its template's static fields, and their targets go through hyperlink_target before they are
 * opened or dumped.
 */
#include "app/shell/controls.h"

#include "platform/ui/services.h"

namespace qz::app {

using ui::ControlKind;
using ui::DialogTemplate;

const char* const kMakerWebSite = "https://www.clarvex.com";
const char* const kMakerSalesMail = "sales@clarvex.com";

// ---- Hyperlink ----

std::string hyperlink_target(const std::string& text, const std::string& target) {
  std::string t = target.empty() ? text : target;
  // Only a "mailto:" at position 0 counts, so "a@b" becomes "mailto:a@b" while "mailto:a@b" stays
  // as it is.
  if (t.find('@') != std::string::npos && t.rfind("mailto:", 0) != 0) t = "mailto:" + t;
  return t;
}

Hyperlink::Hyperlink(std::string text, std::string target) : target_(std::move(target)) {
  SetWindowText(text.empty() ? "Click here" : text);
}

ui::Rect Hyperlink::text_rect() const {
  // A width estimate, not a measurement: the 10 characters of "Click here" give 70 pixels, cut to
  // the client width when the window is narrower.
  int w = static_cast<int>(text().size()) * 7;
  return ui::Rect{0, 0, w < client_width() ? w : client_width(), client_height()};
}

std::string Hyperlink::dump_value() const {
  return "target=\"" + hyperlink_target(text(), target_) + "\"" + (hover_ ? " hover" : "");
}

LRESULT Hyperlink::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case ui::WM_MOUSEMOVE: {
      // The cast to 16 signed bits matters under capture, when the pointer can be left of or above
      // the window: 0xFFFF must read as -1, not 65535.
      int x = static_cast<std::int16_t>(ui::LOWORD(static_cast<std::uintptr_t>(lp)));
      int y = static_cast<std::int16_t>(ui::HIWORD(static_cast<std::uintptr_t>(lp)));
      ui::Rect r = text_rect();
      bool over = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (over && !hover_) {
        // Over the text: keep the mouse to see it leave; underline in the
        // hover colour.
        hover_ = true;
        // Without the capture no move would arrive from outside the window, and a link left
        // quickly would stay in its hover colour.
        thread().SetCapture(handle());
        thread().SetCursor(kHandCursor);
        InvalidateRect(nullptr);
      } else if (!over && hover_) {
        // Cleared before the release, so that a WM_CAPTURECHANGED caused by it finds hover_ false
        // and does not repaint again.
        hover_ = false;
        thread().ReleaseCapture();
        thread().SetCursor(kArrowCursor);
        InvalidateRect(nullptr);
      }
      return 0;
    }
    case ui::WM_CAPTURECHANGED:
      // lp is the window gaining the capture. When another window takes it, no further move may
      // come to end the hover, so it ends here.
      if (hover_ && static_cast<HWND>(lp) != handle()) {
        hover_ = false;
        InvalidateRect(nullptr);
      }
      return 0;
    case ui::WM_LBUTTONUP:
      ui::ShellExecute("open", hyperlink_target(text(), target_), viewer);
      return 0;
    default:
      return Window::WindowProc(msg, wp, lp);
  }
}

// ---- Slider ----

LRESULT PageSlider::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  if (msg == ui::WM_GETDLGCODE) return ui::DLGC_WANTALLKEYS;
  if (msg == ui::WM_KEYDOWN) {
    // The page handles the key before this returns, and the slider's own key handling is skipped.
    thread().SendMessage(page_, ui::WM_KEYDOWN, wp, lp);
    return 0;
  }
  return Control::WindowProc(msg, wp, lp);
}

// ---- Tab strip ----

int TabStrip::tab_at(int x, int y) const {
  // A negative x has to be refused before the division, which rounds towards zero: -5 / 80 is 0
  // and would hit the first tab.
  if (y < 0 || y >= client_height() || x < 0) return -1;
  // With tabs 80 pixels wide, x = 170 gives index 2; an index past the last tab is the empty part
  // of the strip and gives -1.
  int index = x / kTabWidth;
  return index < static_cast<int>(tabs.size()) ? index : -1;
}

LRESULT TabStrip::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case ui::WM_MOUSEMOVE: {
      int x = static_cast<std::int16_t>(ui::LOWORD(static_cast<std::uintptr_t>(lp)));
      int y = static_cast<std::int16_t>(ui::HIWORD(static_cast<std::uintptr_t>(lp)));
      int tab = tab_at(x, y);
      // Moves inside the hot tab change nothing, so the timer is not restarted and the strip not
      // repainted for each of them.
      if (tab >= 0 && tab != hot_) {
        hot_ = tab;
        thread().SetTimer(handle(), 1, 10);
        InvalidateRect(nullptr);
      }
      return 0;
    }
    case ui::WM_TIMER:
      if (wp == 1 && tab_at(thread().cursor_x(), thread().cursor_y()) != hot_) {
        thread().KillTimer(handle(), 1);
        hot_ = -1;
        InvalidateRect(nullptr);
      }
      return 0;
    case ui::WM_LBUTTONDOWN: {
      int x = static_cast<std::int16_t>(ui::LOWORD(static_cast<std::uintptr_t>(lp)));
      int y = static_cast<std::int16_t>(ui::HIWORD(static_cast<std::uintptr_t>(lp)));
      int tab = tab_at(x, y);
      // A click beyond the last tab keeps the current page.
      if (tab >= 0) current = tab;
      return 0;
    }
    case ui::WM_KEYDOWN:
    case ui::WM_HELP:
      // page_templates runs parallel to tabs by index; a current tab with no entry there asks for
      // no help.
      if ((msg == ui::WM_HELP || wp == ui::VK_F1) && current >= 0 &&
          current < static_cast<int>(page_templates.size()))
        thread().WinHelp(0x20000u + static_cast<std::uint32_t>(page_templates[static_cast<size_t>(current)]));
      return 0;
    default:
      return Window::WindowProc(msg, wp, lp);
  }
}

// ---- Resizable sheet ----

LRESULT ResizablePropertySheet::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  if (msg == ui::WM_SIZE) {
    int cx = static_cast<int>(ui::LOWORD(static_cast<std::uintptr_t>(lp)));
    int cy = static_cast<int>(ui::HIWORD(static_cast<std::uintptr_t>(lp)));
    // -1 means that no size has been seen, so the first WM_SIZE only records one. Later ones apply
    // the difference: from 400 to 450 wide, dx is 50 and the right edges move by 50 while left and
    // top stay.
    if (last_cx_ >= 0) {
      int dx = cx - last_cx_, dy = cy - last_cy_;
      tab_rect.right += dx;
      tab_rect.bottom += dy;
      page_rect.right += dx;
      page_rect.bottom += dy;
      if (ui::PropertyPage* page = GetActivePage())
        page->SetClientSize(page->client_width() + dx, page->client_height() + dy);
    }
    last_cx_ = cx;
    last_cy_ = cy;
    return 0;
  }
  return PropertySheet::WindowProc(msg, wp, lp);
}

// ---- Contact and licence ----

ContactDialog::ContactDialog(HWND owner)
    : Dialog(DialogTemplate{9128, "Contact Information", 200, 80,
                            {{1040, ControlKind::Static, kMakerWebSite, {10, 10, 180, 10}},
                             {1041, ControlKind::Static, kMakerSalesMail, {10, 30, 180, 10}},
                             {ui::IDOK, ControlKind::Button, "OK", {70, 55, 50, 14}}}},
             owner),
      web_(kMakerWebSite),
      mail_(kMakerSalesMail) {}

bool ContactDialog::OnInitDialog() {
  // The links take the places of the two static fields.
  for (auto [id, link] : {std::pair{1040, &web_}, std::pair{1041, &mail_}}) {
    ui::Control* field = GetDlgItem(id);
    if (!field) continue;
    field->ShowWindow(false);
    // The link keeps the text given to its constructor. Its target is empty, so that text is also
    // what a click opens.
    link->Create(handle(), link->text(), field->client_width(), field->client_height());
    // The hidden fields keep their ids, so the links get their own: 1140 and 1141.
    link->set_control_id(id + 100);
  }
  return Dialog::OnInitDialog();
}

const char* license_text() {
  return "QZ32 and the Qz40m32 library are licensed, not sold. You may install and use one copy on "
         "one computer. You may not rent, lease or lend the software, nor reverse engineer it "
         "except as the law allows.\n\nThe software is provided as is, without warranty of any "
         "kind.\n";
}

LicenseDialog::LicenseDialog(HWND owner)
    : Dialog(DialogTemplate{9129, "License Agreement", 260, 200,
                            {{1028, ControlKind::Edit, "", {5, 5, 250, 170}, false, true},
                             {ui::IDCANCEL, ControlKind::Button, "&Close", {105, 180, 50, 14}}}},
             owner) {}

bool LicenseDialog::OnInitDialog() {
  if (ui::Control* box = GetDlgItem(1028)) box->SetWindowText(license_text());
  return Dialog::OnInitDialog();
}

}  // namespace qz::app
