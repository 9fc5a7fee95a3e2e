/*
 * Runs a set of pages inside one sheet window, with one page visible at a time. The sheet keeps
 * plain pointers and destroys the pages' windows but not the page objects, so these must outlive
 * their use here. Page changes go through show_page, which makes windows on demand and records the
 * active index. Buttons only set flags and call the pages; DoModal watches those flags and takes
 * the windows down afterwards.
 */
#include "platform/ui/property_sheet.h"

namespace qz::ui {

void PropertyPage::SetModified(bool on) {
  modified_ = on;
  // Turning a page's mark off leaves Apply enabled, since another page may still have changes.
  if (on && sheet_) sheet_->apply_enabled_ = true;
}

PropertySheet::~PropertySheet() { DestroyWindow(); }

void PropertySheet::AddPage(PropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  if (handle() && active_ < 0) SetActivePage(0);
}

bool PropertySheet::RemovePage(size_t index) {
  if (index >= pages_.size()) return false;
  PropertyPage* page = pages_[index];
  page->DestroyWindow();
  page->sheet_ = nullptr;
  pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(index));
  if (active_ == static_cast<int>(index)) {
    active_ = -1;
    // After the erase, `index` names the page that followed; when the last one was removed, the
    // one before it is shown. With three pages and page 2 active, removing it shows page 1.
    if (!pages_.empty() && handle()) show_page(index < pages_.size() ? index : pages_.size() - 1);
  } else if (active_ > static_cast<int>(index)) {
    // The same page stays active under its new number: active 2 becomes 1 when page 0 goes.
    --active_;
  }
  return true;
}

void PropertySheet::show_page(size_t index) {
  PropertyPage* page = pages_[index];
  if (!page->handle()) {
    page->CreateIndirect(handle());
    thread().SendMessage(page->handle(), WM_INITDIALOG, 0, 0);
  }
  for (PropertyPage* p : pages_)
    if (p->handle()) p->ShowWindow(p == page);
  active_ = static_cast<int>(index);
}

bool PropertySheet::SetActivePage(size_t index) {
  if (index >= pages_.size()) return false;
  if (active_ == static_cast<int>(index)) return true;
  if (PropertyPage* current = GetActivePage())
    if (!current->OnKillActive()) return false;
  int previous = active_;
  // The page is shown before it is asked, so its window and controls exist when OnSetActive runs.
  show_page(index);
  if (!pages_[index]->OnSetActive()) {
    if (previous >= 0) show_page(static_cast<size_t>(previous));
    return false;
  }
  return true;
}

bool PropertySheet::Create(HWND parent) {
  if (!Window::Create(parent, caption_, 0, 0, true)) return false;
  // The start page, or the first when there is none such or it refuses.
  if (!pages_.empty() && !(start_page_ < pages_.size() && SetActivePage(start_page_))) SetActivePage(0);
  return true;
}

int PropertySheet::DoModal() {
  ended_ = false;
  // A sheet whose window goes away without a button pressed reports Cancel.
  result_ = IDCANCEL;
  apply_enabled_ = false;
  if (!UiThread::has_current() || !Create(owner_)) return -1;
  thread().RunModal(owner_, nullptr, [this] { return ended_ || !handle(); });
  for (PropertyPage* p : pages_) p->DestroyWindow();
  DestroyWindow();
  // Without this, a second run would find its start page already active and return before making
  // its window.
  active_ = -1;
  return result_;
}

bool PropertySheet::PressButton(int id) {
  PropertyPage* current = GetActivePage();
  switch (id) {
    case IDOK:
      if (current && !current->OnKillActive()) return false;
      // Pages left earlier passed their own check on the way out, so only the current one is
      // checked above. Pages without a window were not shown and are skipped.
      for (PropertyPage* p : pages_)
        if (p->handle()) p->OnPageOK();
      result_ = IDOK;
      ended_ = true;
      return true;
    case IDCANCEL:
      for (PropertyPage* p : pages_)
        if (p->handle()) p->OnPageCancel();
      result_ = IDCANCEL;
      ended_ = true;
      return true;
    case ID_APPLY_NOW:
      if (hide_apply_ || !apply_enabled_) return false;
      if (current && !current->OnKillActive()) return false;
      for (PropertyPage* p : pages_)
        if (p->handle() && p->modified() && !p->OnApply()) return false;
      // The marks are cleared only once no page has refused; after a refusal, pages that already
      // applied stay marked and are applied again next time.
      for (PropertyPage* p : pages_) p->modified_ = false;
      apply_enabled_ = false;
      return true;
    case IDHELP:
      if (current) thread().WinHelp(0x20000u + static_cast<std::uint32_t>(current->template_id()));
      return current != nullptr;
    default:
      return false;
  }
}

LRESULT PropertySheet::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: return PressButton(static_cast<int>(LOWORD(wp))) ? 0 : 1;
    case WM_HELP: return PressButton(IDHELP) ? 1 : 0;
    case WM_KEYDOWN:
      if (wp == VK_F1) return PressButton(IDHELP) ? 0 : 1;
      return 1;
    // Closing counts as Cancel, so the pages get OnPageCancel; the window itself stays until
    // DoModal destroys it.
    case WM_CLOSE: PressButton(IDCANCEL); return 0;
    default: return Window::WindowProc(msg, wp, lp);
  }
}

bool PropertySheet::PreTranslateMessage(MSG& msg) {
  // Without an active page PressButton returns false, and the key goes on to normal handling.
  return msg.message == WM_KEYDOWN && msg.wParam == VK_F1 && PressButton(IDHELP);
}

std::string PropertySheet::dump_value() const {
  std::string s = "active=" + std::to_string(active_) + " pages=" + std::to_string(pages_.size());
  if (!hide_apply_) s += std::string(" apply=") + (apply_enabled_ ? "on" : "off");
  return s;
}

}  // namespace qz::ui
