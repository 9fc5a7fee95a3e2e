/*
 * Builds a page for getting a single image, either from a file or from a scanner picked in a list.
 * The page does neither job itself: its buttons send commands to the main window, and the scanner
 * host fills the list and is told of each new choice.
 */
#include "app/twain/image_file_page.h"

#include <algorithm>

namespace qz::app {

CImageFilePage::CImageFilePage(ScannerListHost& host, ui::HWND main_window)
    : ui::PropertyPage(ui::DialogTemplate{kTemplate, "Single Image", 200, 120,
                                          // Rectangles: left, top, right, bottom.
                                          {{kOpenFile, ui::ControlKind::BitmapButton, "Open File", {10, 10, 70, 50}},
                                           {kScan, ui::ControlKind::BitmapButton, "Scan", {80, 10, 140, 50}},
                                           {0, ui::ControlKind::Static, "Select Scanner:", {10, 60, 90, 70}},
                                           {kScanner, ui::ControlKind::Combo, "", {10, 72, 130, 84}}}}),
      host_(host),
      main_window_(main_window) {
  on_command(kOpenFile, [this] {
    // lParam names the form view: the page's grandparent.
    ui::HWND sheet = parent();
    // The sheet is looked up at click time, because the page has no parent yet while it is
    // constructed. Without a sheet window, 0 is sent.
    ui::Window* w = sheet ? thread().window(sheet) : nullptr;
    ui::SendMessage(main_window_, ui::WM_COMMAND, kOpenFile, static_cast<ui::LPARAM>(w ? w->parent() : 0));
  });
  on_command(kScan, [this] { ui::SendMessage(main_window_, ui::WM_COMMAND, kAcquireCommand, 0); });
  on_notify(kScanner, ui::CBN_SELCHANGE, [this] { host_.ChooseScanner(GetDlgItem(kScanner)->selection); });
}

bool CImageFilePage::OnInitDialog() {
  GetDlgItem(kOpenFile)->bitmap = kOpenFileBitmap;
  ui::Control* combo = GetDlgItem(kScanner);
  // Stays -1 unless the host sets an index.
  int selected = -1;
  bool any = host_.FillScannerList(&combo->items, &selected);
  combo->selection = selected;
  // Scanning is enabled only if the host reports a scanner.
  GetDlgItem(kScan)->EnableWindow(any);
  // The drop-down list is as wide as its widest name; the combo keeps its
  // size.
  size_t widest = 0;
  for (const std::string& name : combo->items) widest = std::max(widest, name.size());
  // An empty list still gets the scroll bar and both edges.
  combo->dropped_width = static_cast<int>(widest) * kCharWidth + kScrollBarWidth + 2 * kEdgeWidth;
  return ui::PropertyPage::OnInitDialog();
}

bool CImageFilePage::OnSetActive() {
  thread().SetCursor(kWaitCursor);
  GetDlgItem(kScan)->bitmap = kScanBitmap;
  thread().SetCursor(kArrowCursor);
  return ui::PropertyPage::OnSetActive();
}

}  // namespace qz::app
