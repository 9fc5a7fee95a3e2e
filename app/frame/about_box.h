// The About box (105): the program's picture, its version and a second
// line, and buttons opening the contact information, the licence agreement
// and the system information sheet, each modal over the box.
#pragma once

#include "platform/ui/dialog.h"

namespace qz::frame {

constexpr int IDD_ABOUTBOX = 105;
constexpr int IDB_ABOUT_PICTURE = 163;
constexpr int IDC_ABOUT_PICTURE = 9123;
constexpr int IDC_ABOUT_VERSION = 9126;
constexpr int IDC_ABOUT_SECOND = 1045;
constexpr int IDC_ABOUT_LICENSE = 1032;
constexpr int IDC_ABOUT_CONTACT = 1033;
constexpr int IDC_ABOUT_SYSTEM = 1034;

class AboutBox : public ui::Dialog {
 public:
  explicit AboutBox(ui::HWND owner = 0);
  // The version line: the program's name and its version string.
  static std::string version_text();

 protected:
  bool OnInitDialog() override;
};

}  // namespace qz::frame
