// The shell's small dialogs: TIFF output format, colour input options, tip
// of the day, the warning and reset confirmations, the save dialog for
// cleaned images, the custom file dialog, the folder chooser, the contact
// and licence dialogs, and the pause buttons.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/shell/output_names.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"

namespace qz::app {

using ui::Dialog;
using ui::DataExchange;
using ui::HWND;

// "Clarvex TIFF Output Format" (522): the four choices as radio groups,
// exchanged as the option text.
class TiffOutputDialog : public Dialog {
 public:
  explicit TiffOutputDialog(std::string options, HWND owner = 0);
  static ui::DialogTemplate make_template();
  const std::string& options() const { return options_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  void OnOK() override;

 private:
  std::string options_;
  TiffOptions choices_;
};

// "Color Input Options" (764): threshold, dither or halftone as 0, 1, 2.
class ColorInputDialog : public Dialog {
 public:
  explicit ColorInputDialog(HWND owner = 0);
  int method = -1;

 protected:
  void DoDataExchange(DataExchange& dx) override;
};

// The tips file: the next line that is a tip (not beginning with a tab, a
// blank or ";", not empty), at most 1000 characters (longer lines are cut),
// starting again at the top at the end.
class TipsFile {
 public:
  static constexpr size_t kMaxTip = 1000;
  ~TipsFile() { close(); }
  bool open(const std::string& path);
  void close();
  bool is_open() const { return file_ != nullptr; }
  // False when the file holds no tip at all or cannot be rewound
  // (`rewind_failed` then set).
  bool next(std::string* tip, bool* rewind_failed);

 private:
  bool read_line(std::string* line, bool* at_end);
  std::FILE* file_ = nullptr;
};

// "Clarvex Tip of the Day" (523): the tips file is qztips.txt in the
// program's data directory.
class TipDialog : public Dialog {
 public:
  TipDialog(const std::string& data_dir, const std::string& resource_dir, HWND owner = 0);
  ~TipDialog() override;
  int show_on_startup = 1;
  const std::string& tip() const { return tip_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;

 private:
  void next_tip();
  std::string data_dir_, resource_dir_;
  TipsFile tips_;
  std::string tip_;
  gdi::GdiBitmap picture_;
};

// "Warning" (909): once closed with "Disable this warning in the future"
// ticked, every later showing of the same object returns -1 at once.
class WarningDialog : public Dialog {
 public:
  explicit WarningDialog(std::string text, HWND owner = 0);
  int Show();
  bool disabled() const { return disabled_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  void OnOK() override;

 private:
  std::string text_;
  int disable_ = 0;
  bool disabled_ = false;
};

// "Reset Batch Settings" (2000): Reset (OK), Cancel, or Save Settings (434),
// which ends it as OK with `save_first` set.
class ResetBatchDialog : public Dialog {
 public:
  explicit ResetBatchDialog(HWND owner = 0);
  bool save_first = false;
};

// "Save Fixed Image As": a save dialog whose file-type choice (1-based,
// first 1) is remembered from one use to the next.
class SaveFixedImageDialog {
 public:
  static constexpr int kTemplate = 807;
  // True with the chosen path; the choice is kept for the next use.
  bool Run(const std::string& initial_dir, std::string* path);
  int type_choice = 1;
};

// The image Open dialog's custom part: a two-state picture button (187,
// bitmaps 251 and 253), the output name derived from the selection shown in
// control 427; OK hands the file and output name to the application and
// posts command 721 to the owner, except in the button's second state,
// which keeps the dialog open.
class CustomFileDialog : public ui::FileDialogHooks {
 public:
  static constexpr std::uint32_t kFileChosenCommand = 721;
  // `derive` gives the output name for a selected file; `chosen` receives
  // the file and the output name.
  CustomFileDialog(HWND owner, std::function<std::string(const std::string&)> derive,
                   std::function<void(const std::string&, const std::string&)> chosen);
  ~CustomFileDialog() override;
  bool Run(ui::FileDialogRequest request);
  // The picture button.
  void ClickButton();
  int button_state() const { return state_; }
  int button_bitmap() const { return state_ == 0 ? 251 : 253; }
  const std::string& output_name() const { return output_; }
  void OnSelectionChange(const std::string& path) override;
  bool OnFileOK(const std::string& path) override;
  // The output name (427) and the picture button's bitmap (187).
  std::string CustomText(int id) const override { return id == 427 ? output_ : std::string(); }
  int CustomBitmap(int id) const override { return id == 187 ? button_bitmap() : 0; }
  void OnCustomClick(int id) override {
    if (id == 187) ClickButton();
  }
  // The custom child area (while the dialog runs).
  Dialog& child() { return child_; }

 private:
  HWND owner_;
  std::function<std::string(const std::string&)> derive_;
  std::function<void(const std::string&, const std::string&)> chosen_;
  Dialog child_;
  int state_ = 0;
  std::string output_;
};

// "Select Directory": the folder chosen (a pick of the placeholder name
// inside it stands for the folder).
bool choose_directory(const std::string& initial, std::string* folder);

// Buttons 371 (pause) and 249 (continue) of a dialog: pausing disables 371,
// enables 249 and dispatches messages until 249 is pressed or the window is
// shown or hidden.
class PauseControl {
 public:
  explicit PauseControl(Dialog& host) : host_(host) {}
  static constexpr int kPause = 371;
  static constexpr int kContinue = 249;
  // Returns when the pause ends (false when the pump ended first).
  bool Pause();
  void Continue();
  void OnShowWindow() { paused_ = false; }
  bool paused() const { return paused_; }

 private:
  void set_buttons(bool pausing);
  Dialog& host_;
  bool paused_ = false;
};

}  // namespace qz::app
