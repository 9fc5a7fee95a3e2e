// The page "Single Image" of the form view's page sheet: the starting point
// for cleaning one image. It offers "Open File", "Scan" and the scanner
// choice, and forwards each to the main frame, which does the work.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/property_sheet.h"

namespace qz::app {

// What the page asks of the main frame about scanners.
class ScannerListHost {
 public:
  virtual ~ScannerListHost() = default;
  // The installed sources' product names and the current one's index (-1
  // for none); false when there is no source.
  virtual bool FillScannerList(std::vector<std::string>* names, int* selected) = 0;
  // The user chose entry `index` of that list.
  virtual void ChooseScanner(int index) = 0;
};

class CImageFilePage : public ui::PropertyPage {
 public:
  static constexpr int kTemplate = 775, kOpenFile = 191, kScan = 194, kScanner = 881;
  static constexpr int kOpenFileBitmap = 878, kScanBitmap = 884;
  static constexpr std::uint32_t kAcquireCommand = 138;
  // Stand-ins for the combo's font and the system metrics in pixels.
  static constexpr int kCharWidth = 7, kScrollBarWidth = 16, kEdgeWidth = 2;
  static constexpr int kWaitCursor = 32514, kArrowCursor = 32512;

  CImageFilePage(ScannerListHost& host, ui::HWND main_window);
  // The page background: white.
  static constexpr std::uint32_t kBackground = 0xFFFFFF;

 protected:
  bool OnInitDialog() override;
  bool OnSetActive() override;

 private:
  ScannerListHost& host_;
  ui::HWND main_window_;
};

}  // namespace qz::app
