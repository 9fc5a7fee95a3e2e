// The small dialogs that edit the file parts of a batch job: the input and
// output files of a file batch, the scanner settings and output files of a
// scan batch, and the batch settings both share. Each keeps the committed
// fields (the job) and a working copy bound to its controls: opening copies
// committed to working, OK copies working back, Cancel drops it. Each has
// a change flag the page reads to offer saving, and a description box (314)
// that shows the help of the control last touched.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/batch/batch_job.h"
#include "app/shell/small_dialogs.h"
#include "platform/ui/dialog.h"

namespace qz::app {

// The text of a batch dialog's help string (nullptr when there is none).
const char* batch_string(int id);

// An output mask with one "*" per wildcard group of the input mask: each
// "*" or run of "?" of the input is a group; each run of "?" in the output
// becomes one "*", an empty output is "*" first, and the "*" still missing
// are added at the end; a name without any wildcard (one multipage file)
// stays as it is.
std::string normalise_output_mask(const std::string& output, const std::string& input);
// The number of wildcard groups of a mask ("*" or a run of "?" each).
int mask_groups(const std::string& mask);
// What a directory field holds once edited: "/" separators and no trailing
// separator (but for the root).
std::string directory_field(const std::string& text);

// A batch dialog: help texts by control, the focus followed so that an
// edit's leaving rules run when another control is clicked, typed into or
// when OK is pressed.
class BatchDialog : public ui::Dialog {
 public:
  struct Help {
    int control;
    int text;
  };
  BatchDialog(ui::DialogTemplate tmpl, std::vector<Help> help);
  bool changed() const { return changed_; }
  void set_changed(bool on) { changed_ = on; }
  // What the description box shows.
  std::string description() const;
  // A user moving the focus to a control: the edit that had it runs its
  // leaving rules first.
  void focus(int id);
  int focused_id() const { return focus_; }

 protected:
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;
  bool PreTranslateMessage(ui::MSG& msg) override;
  ui::LRESULT OnCommand(unsigned id, unsigned code) override;
  void OnOK() override;
  void OnCancel() override;
  // An edit lost the focus.
  virtual void on_leave(int id) { (void)id; }
  // An edit's text changed by the user.
  virtual void on_edit(int id) { (void)id; }
  virtual int help_of(int id) const;
  void leave_focus();
  void show_help(int text_id);
  void enable(int id, bool on);
  void show(int id, bool on);
  void set_text(int id, const std::string& text);
  std::string text_of(int id) const;
  // Runs the directory chooser for a directory edit.
  void browse_directory(int edit);
  // Fills a format combo with the four format names and selects `name`.
  void fill_formats(int combo, const std::string& name);
  std::string selected_format(int combo) const;
  bool filling_ = false;
  bool changed_ = false;

 private:
  bool is_edit(int id) const;
  std::vector<Help> help_;
  int focus_ = 0;
  bool changed_at_open_ = false;
};

// The multipage rule's question and the texts of the page's warnings.
extern const char* const kMultipageQuestion;
extern const char* const kRemoveInputWarning;
extern const char* const kOverwriteWarning;

// ---- file batch ----

struct InputFilesFields {
  std::string directory = ".";
  std::string mask = "*.tif";
  int build_tree = 0;
  int recursive = 0;
  int remove_input = 0;
  bool operator==(const InputFilesFields&) const = default;
};

// "Input Files" (790).
class CInputFilesDlg : public BatchDialog {
 public:
  // `remove_warning` belongs to the page and outlives the dialog.
  explicit CInputFilesDlg(WarningDialog* remove_warning);
  InputFilesFields committed;
  InputFilesFields working;
  void reset() {
    committed = InputFilesFields();
    changed_ = false;
  }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;
  void on_leave(int id) override;

 private:
  WarningDialog* remove_warning_;
};

struct OutputFilesFields {
  std::string directory = ".";
  std::string mask = "*.fix";
  std::string format = "TIFF";
  int new_format = 0;
  int overwrite = 0;
  bool mask_wildcard = true;
  std::string tiff_options;
  bool operator==(const OutputFilesFields&) const = default;
};

// What the two Output Files dialogs share: the format controls, the
// multipage rule and the overwrite warning.
class OutputFilesBase : public BatchDialog {
 public:
  OutputFilesFields committed;
  OutputFilesFields working;
  void reset() {
    committed = OutputFilesFields();
    changed_ = false;
  }

 protected:
  OutputFilesBase(ui::DialogTemplate tmpl, std::vector<Help> help, WarningDialog* overwrite_warning,
                  int directory_edit, int mask_edit);
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;
  // An output mask without "*" makes one multipage file, which only TIFF
  // holds: asks when the format is not TIFF (or none is chosen), then
  // chooses TIFF whatever the answer.
  void multipage_rule();
  virtual void show_format_controls();
  void on_format_selected();
  int directory_edit_;
  int mask_edit_;

 private:
  WarningDialog* overwrite_warning_;
};

// "Output Files" (793) of a file batch.
class COutputFilesDlg : public OutputFilesBase {
 public:
  explicit COutputFilesDlg(WarningDialog* overwrite_warning);
  // The input mask the output mask is normalised against.
  std::string input_mask = "*.tif";

 protected:
  bool OnInitDialog() override;
  void on_leave(int id) override;
};

struct ScannerFields {
  int save = 1;
  std::string format = "TIFF";
  std::string directory = ".";
  std::string mask = "image*.tif";
  int start_page = 1;
  int increment = 1;
  int pages = 100;
  std::string extension = "fix";
  bool mask_wildcard = true;
  bool operator==(const ScannerFields&) const = default;
};

// "Scanner Settings" (796).
class CScannerSettingsDlg : public BatchDialog {
 public:
  CScannerSettingsDlg();
  ScannerFields committed;
  ScannerFields working;
  // The scan Output Files dialog's mask, handed in before the dialog opens
  // and taken back afterwards.
  std::string output_mask = "*.fix";
  void reset() {
    committed = ScannerFields();
    changed_ = false;
  }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;
  void on_leave(int id) override;
  void on_edit(int id) override;

 private:
  void enable_saving();
};

// "Output Files" (800) of a scan batch. In extension mode (while scanned
// images are saved, the fixed image takes the scanned name) the field is
// the extension and the format controls are hidden.
class CScanOutputFilesDlg : public OutputFilesBase {
 public:
  explicit CScanOutputFilesDlg(WarningDialog* overwrite_warning);
  bool extension_mode = false;
  std::string scanned_directory = ".";

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void on_leave(int id) override;
  int help_of(int id) const override;
  void show_format_controls() override;
};

// The extension of a mask: what follows its last ".", or the whole text
// without one; "*" and "?" left out.
std::string mask_extension(const std::string& mask);

// ---- batch settings ----

struct BatchSettingsFields {
  std::vector<std::string> ini_files{kCurrentSettingsEntry};
  bool current_settings = true;
  int session_report = 0;
  std::string report_file = "Report.txt";
  std::string next_batch;
  bool operator==(const BatchSettingsFields&) const = default;
};

// "Batch Settings" (794).
class CBatchSettingsDlg : public BatchDialog {
 public:
  CBatchSettingsDlg();
  BatchSettingsFields committed;
  BatchSettingsFields working;
  // Set by the file batch page before each opening.
  bool show_next_batch = false;
  void reset() {
    committed = BatchSettingsFields();
    changed_ = false;
  }
  // The Open dialog's "current settings" command (827).
  void add_current_settings();
  void add_ini_files();
  void remove_ini_file();
  // The child area of the Add dialog (while it runs).
  ui::Dialog& child() { return child_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void enable_report();
  void fill_list();
  ui::Dialog child_;
};

}  // namespace qz::app
