// The advanced property pages: one per clean-up operation, fifteen of them
// inside the settings sheet (index order below), and the output and report
// pages the document opens on its own records; and the "Rename file"
// dialog. Each page is a SettingsPage on its table; the pages with rules of
// their own are classes here.
#pragma once

#include <memory>
#include <string>

#include "app/settings/settings_page.h"

namespace qz::app {

enum AdvancedPageIndex {
  kAutoRotatePage, kCropPage, kDeskewPage, kInversePage, kLinesPage, kManCropPage,
  kResizePage, kRotatePage, kSmoothPage, kStrOptsPage, kSubImagePage, kManInverseTextPage,
  kHorzRegisterPage, kVertRegisterPage, kNoiseAllPage, kAdvancedPageCount
};

// The table of a page of the sheet.
const PageSpec& advanced_page_spec(int index);
// A new page of the sheet, with its rules.
std::unique_ptr<SettingsPage> make_advanced_page(int index);

// The manual crop page's sides: amount edit, Crop radio, Pad radio.
struct CropSide {
  int edit, crop_radio, pad_radio, crop_help, pad_help;
};
extern const CropSide kCropSides[4];  // top, bottom, left, right

// Control ids of the rule-bearing pages.
enum : int {
  kResizeActive = 207, kResizeSizeRadio = 393, kResizeMagRadio = 389, kResizeWidth = 297,
  kResizeHeight = 296, kResizeNumerator = 286, kResizeDenominator = 285, kResizeFactor = 284,
  kIsoHeight = 281, kIsoWidth = 282,
};

// The output options the document keeps beside the settings.
struct OutputOptions {
  std::string directory = ".";
  std::string extension = "fix";
  std::string format = "-t";
  int new_directory = 0, new_extension = 0, new_format = 0;
};

// The report options (the report page's record).
struct ReportOptions {
  int pause = 0, timing = 0, display_all = 0;
  int session_to_file = 0, session_all = 0;
  std::string session_file = "qzreport.txt";
  int image_to_file = 0, image_all = 0;
  std::string image_extension = "TXT";
};

// "Output" (overview 636).
class OutputPage : public SettingsPage {
 public:
  explicit OutputPage(OutputOptions* options);
  static PageSpec make_spec();
  // The format names of the combo and the format words they stand for.
  static const char* format_word(const std::string& name);

 protected:
  bool OnInitDialog() override;
  void OnPageOK() override;
  void on_click(int id) override;
  void on_change(int id) override;
  bool extra_enabled(int id) const override;

 private:
  void load();
  OutputOptions* options_;
};

// "Reporting" (overview 740).
class ReportPage : public SettingsPage {
 public:
  explicit ReportPage(ReportOptions* options);
  static PageSpec make_spec();

 protected:
  bool OnInitDialog() override;
  void OnPageOK() override;

 private:
  ReportOptions* options_;
};

// "Rename file" (722): one edit (304) of at most 256 characters.
class RenameDialog : public ui::Dialog {
 public:
  explicit RenameDialog(std::string name, ui::HWND owner = 0);
  static ui::DialogTemplate make_template();
  std::string name;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override;
};

}  // namespace qz::app
