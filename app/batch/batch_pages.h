// The two batch pages of the main form view's source sheet: "Batch Process"
// (778) edits a batch over files, "Batch Scan" (780) a batch over scanned
// pages. Each owns the dialogs that hold its job's fields and the warnings
// they show, saves the job to a job file and loads it back, and asks to
// save a changed job when the user leaves the page.
#pragma once

#include <functional>
#include <string>

#include "app/batch/batch_dialogs.h"
#include "app/batch/batch_job.h"
#include "app/twain/image_file_page.h"
#include "platform/ui/property_sheet.h"

namespace qz::app {

// What the pages need of the program: the runs "Start Batch" and "Start
// Scanning" begin, the form view's processing-messages flag that "Pause On
// Completion" mirrors, and the scanner list.
struct BatchPageHooks {
  std::function<void()> start_file_batch;
  std::function<void()> start_scan_batch;
  std::function<void(bool)> pause_changed;
  ScannerListHost* scanners = nullptr;
};

extern const char* const kCurrentSettingsWarning;

// The leave prompt's text for a job file path ("" for a job without one).
std::string save_job_question(const std::string& job_path);

class CBatchFilePage : public ui::PropertyPage {
 public:
  static constexpr int kTemplate = 778;
  explicit CBatchFilePage(BatchPageHooks* hooks = nullptr);
  static ui::DialogTemplate make_template();

  // The job as the page and its dialogs hold it.
  FileBatchJob job() const;
  void set_job(const FileBatchJob& job);
  // Saves the job (asking for a file when it has none); false when nothing
  // was written.
  bool SaveJob();
  // 1 when loaded, 0 when the file cannot be read (the path becomes the
  // job file path first unless `keep_name`).
  int LoadJob(const std::string& path, bool keep_name = false);
  void ResetJob();
  bool changed() const;
  void clear_changed();

  // The pause-on-completion flag, set from the form view (command 852).
  void set_pause(bool on);
  bool pause() const { return pause_; }

  std::string job_path;
  std::string recent_path;
  CInputFilesDlg& input_files() { return input_; }
  COutputFilesDlg& output_files() { return output_; }
  CBatchSettingsDlg& batch_settings() { return settings_; }
  WarningDialog& remove_warning() { return remove_warning_; }
  WarningDialog& overwrite_warning() { return overwrite_warning_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnKillActive() override;

 private:
  void open(BatchDialog& d);
  BatchPageHooks* hooks_;
  WarningDialog remove_warning_;
  WarningDialog overwrite_warning_;
  CInputFilesDlg input_;
  COutputFilesDlg output_;
  CBatchSettingsDlg settings_;
  int pause_ = 1, timing_ = 0, percent_ = 0, show_images_ = 0;
  bool page_changed_ = false;
};

class CBatchScanPage : public ui::PropertyPage {
 public:
  static constexpr int kTemplate = 780;
  explicit CBatchScanPage(BatchPageHooks* hooks = nullptr);
  static ui::DialogTemplate make_template();

  ScanBatchJob job() const;
  void set_job(const ScanBatchJob& job);
  bool SaveJob();
  // Takes the path as the job file path; 1 when loaded, 0 when the file
  // cannot be read.
  int LoadJob(const std::string& path);
  void ResetJob();
  bool changed() const;
  void clear_changed();

  std::string job_path;
  std::string recent_path;
  bool ask_name = true;
  CScannerSettingsDlg& scanner_settings() { return scanner_; }
  CScanOutputFilesDlg& output_files() { return output_; }
  CBatchSettingsDlg& batch_settings() { return settings_; }
  WarningDialog& overwrite_warning() { return overwrite_warning_; }

 protected:
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  void fill_scanners();
  BatchPageHooks* hooks_;
  WarningDialog overwrite_warning_;
  CScannerSettingsDlg scanner_;
  CScanOutputFilesDlg output_;
  CBatchSettingsDlg settings_;
  bool page_changed_ = false;
};

}  // namespace qz::app
