// The run driver: processing on the user-interface thread. It processes the
// current image file page by page, handles every page that arrives from the
// scanner, and receives every message text of the library, which it shows
// on the progress page and appends to the report files. Each run has its
// own EngineImage and holds the driver's critical section for its length.
//
// While a run is inside the library, the message handler pumps window
// messages so that Pause, Continue, Cancel and the view commands work. The
// commands that would re-enter the library or take files from under the
// run (processing, opening or closing images, starting a batch, opening
// settings) are disabled and refused meanwhile, and a scanned page that
// arrives waits for the end of the run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/doc/engine_image.h"
#include "app/doc/process_page.h"
#include "app/settings/advanced_pages.h"
#include "app/settings/settings_record.h"
#include "platform/ui/command.h"
#include "platform/ui/services.h"

namespace qz::app {

// The document's output options, as the output page keeps them.
using RunOutputOptions = OutputOptions;

// The document's report options as a run reads them.
struct RunReportOptions {
  bool image_report = false;        // per-image report on
  bool common_report = false;       // common (session) report on
  bool image_every_level = false;   // every level to the per-image report
  bool common_every_level = false;  // every level to the common report
  bool show_every_level = false;    // every level on the progress page
  bool quiet = false;
  bool timing = false;              // report processing times
  std::string common_file = "qzreport.txt";
  std::string image_extension = "TXT";  // the per-image report beside the input
};

// What a run needs of the document: its settings, options and the settings
// files a scan batch opens.
class RunDocument {
 public:
  virtual ~RunDocument() = default;
  // The option string: extra KEY=VALUE words for the library.
  virtual std::string OptionString() const = 0;
  // `extra` words, a blank and the option string.
  virtual std::string ProcessingOptions(const std::string& extra) const { return extra + " " + OptionString(); }
  virtual SettingsRecord Record() const = 0;
  virtual RunOutputOptions OutputOptions() const = 0;
  virtual RunReportOptions ReportOptions() const = 0;
  // The colour conversion method of loads (7000, 7001 or 7002).
  virtual int32_t ColorMethod() const = 0;
  // Opens a settings file as the document; false when it cannot.
  virtual bool OpenSettings(const std::string& path) = 0;
  // The name a document has before it is saved (its settings are not
  // opened again by a scan batch).
  virtual bool IsDefaultName(const std::string& path) const = 0;
};

// What the frame and the views fill in; the defaults suit a run without
// windows.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // One message box of a run; the dialog service's box by default.
  virtual void Box(const std::string& text, const std::string& caption);
  // The left view shows `input`, the right one `output` (empty: cleared).
  virtual void ShowImages(const std::string& input, const std::string& output) {
    (void)input;
    (void)output;
  }
  // The main form view's show-progress operation.
  virtual void ShowProgress(bool show) { (void)show; }
  // The frame's busy mark is set at a run's start; idle at its end enables
  // the commands that wait for it again.
  virtual void SetBusy(bool busy) { (void)busy; }
  // The page-size target of the scanner's image layout (0 by 0 for none).
  virtual void PageSize(int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
  }
  // Filter mode: whether it is on, its image and its fixed output format;
  // the end of a run clears the filter image state bit 0x08 through
  // FilterDone. Auto accept takes the result at once.
  virtual bool FilterMode() const { return false; }
  virtual std::string FilterFormat() const { return ""; }
  virtual void FilterDone() {}
  // A scan batch reached its page limit: the acquisition stops after the
  // page in hand. The program's scan batch (run_scan_batch) ends its own
  // acquisition when the batch bit drops, inside the source's transfer, so
  // its frame leaves this empty.
  virtual void StopScanning() {}
  virtual void AutoAccept() {}
  // Reads a packed device-independent bitmap into the image: the handle or
  // -1.
  virtual int16_t LoadBitmap(EngineImage& image, const void* dib, size_t size);
  // Milliseconds for the timing texts (the UI thread's tick count when one
  // exists, else a steady clock).
  virtual std::uint32_t Tick();
};

// The scan job of a batch scan: what each arriving page becomes.
struct BatchScanJob {
  int page_limit = 0;  // 0: no limit
  // The output name of the n-th scanned page (1-based) from the job's
  // numbered template; empty ends scanning.
  std::function<std::string(int)> next_name;
  // Where the scanned page itself goes (the output name when not set).
  std::function<std::string(int)> scan_name;
  bool save_scanned = false;
  bool overwrite = false;
  bool page_per_file = true;  // false: pages collected in one file
  std::string scan_options;
  std::string output_options;
  std::string scan_output_options;
  std::vector<std::string> settings_files;
  bool common_report = false;
  std::string common_report_file;
};

// A document read from a settings file alone (section "Clarvex": the record's
// keys and "options"), with the default output and report options: the
// window-less tool's and the tests' document.
class IniRunDocument : public RunDocument {
 public:
  // False when the file cannot be read.
  bool Load(const std::string& path);
  std::string OptionString() const override { return options; }
  SettingsRecord Record() const override { return record_; }
  RunOutputOptions OutputOptions() const override { return output; }
  RunReportOptions ReportOptions() const override { return reports; }
  int32_t ColorMethod() const override { return method; }
  bool OpenSettings(const std::string& path) override { return Load(path); }
  bool IsDefaultName(const std::string& path) const override { return path.empty(); }

  std::string options;
  RunOutputOptions output;
  RunReportOptions reports;
  int32_t method = 7000;

 private:
  SettingsRecord record_;
};

class RunDriver {
 public:
  // Scan state bits.
  static constexpr unsigned kFilterPending = 0x80;
  static constexpr unsigned kScanThenProcess = 0x01;
  static constexpr unsigned kBatchScanning = 0x40;
  static constexpr unsigned kFilterImage = 0x08;

  // Commands refused while a run is active.
  static const std::vector<std::uint32_t>& refused_commands();

  // Installs the driver's message handler in the library for every level.
  RunDriver(RunDocument& doc, RunHooks& hooks, ProgressSink* progress);
  ~RunDriver();
  RunDriver(const RunDriver&) = delete;
  RunDriver& operator=(const RunDriver&) = delete;

  enum class Result { Done, Failed, Refused };
  // Processes the input path page by page into a fresh temporary output;
  // `show` shows both in the views afterwards.
  Result Process(bool show);
  // A scanned page in global memory handle `h` (freed here, or when the run
  // it waits for ends); `more` while the acquisition has further pages.
  void ScannedPage(ui::HGLOBAL h, bool more = true);
  // The library's message handler.
  std::int16_t Message(std::int16_t level, const char* text);

  // Set by the progress page's Cancel.
  void Cancel() { canceled_ = true; }
  // A batch run (app/batch) starts with the flag clear and marks itself
  // running, so the refused commands are refused during it too.
  void ClearCancel() { canceled_ = false; }
  void set_running(bool on) { running_ = on; }
  // While set, every text is dropped (a batch reading back what it wrote).
  void set_muted(bool on) { muted_ = on; }
  // Where the run's progress goes from now on (the main form view's
  // progress page once it exists; null: nowhere).
  void set_progress(ProgressSink* progress) { progress_ = progress; }
  bool canceled() const { return canceled_; }
  bool running() const { return running_; }
  // Whether `command` is refused now; the frame's update handlers and its
  // message hook ask.
  bool Refuses(std::uint32_t command) const;
  // Disables a refused command's menu item or button.
  void UpdateCommand(ui::CmdUI& ui) const;
  // Claims (drops) a refused command before it is dispatched.
  bool PreTranslate(const ui::MSG& msg) const;

  // The report options the handler follows until the next run copies the
  // document's (a batch sets its own, with the run's per-image report).
  void set_report_options(const RunReportOptions& r, const std::string& image_report) {
    reports_ = r;
    image_report_ = image_report;
  }
  ui::CriticalSection& lock() { return lock_; }
  void set_input(const std::string& path) { input_ = path; }
  const std::string& input() const { return input_; }
  const std::string& output() const { return output_; }
  // The output path: a run's temporary output, or where a scanned page is
  // saved (with `format`, the output format option chosen for it).
  void set_output_path(const std::string& path, const std::string& format = "") {
    output_ = path;
    format_ = format;
  }
  void set_page_size_target(bool on) { page_size_ = on; }
  unsigned scan_state() const { return scan_state_; }
  void set_scan_state(unsigned bits) { scan_state_ = bits; }
  void StartBatchScan(const BatchScanJob& job);
  // While set, texts whose second character on starts "SAVING" are dropped.
  void set_suppress_save_texts(bool on) { suppress_save_ = on; }
  int images() const { return images_; }
  int pages() const { return pages_; }
  std::uint32_t total_ms() const { return total_ms_; }

 private:
  Result run(bool show);
  Result fail(const std::string& text);
  // `extra`, a blank and the run's option string.
  std::string words(const std::string& extra) const { return extra + " " + options_; }
  void report(const std::string& file, const char* text);
  void pump();
  struct Arrived {
    ui::HGLOBAL h;
    bool more;
  };
  void handle_scanned(Arrived page);
  void batch_page(EngineImage& image, Arrived page);
  int16_t load_dib(EngineImage& image, ui::HGLOBAL h);
  std::string image_report_path() const;

  RunDocument& doc_;
  RunHooks& hooks_;
  ProgressSink* progress_;
  ui::CriticalSection lock_;
  std::string input_, output_, format_;
  // The run's copy of the document's option string.
  std::string options_;
  std::string image_report_;
  RunReportOptions reports_;
  bool canceled_ = false;
  bool running_ = false;
  bool suppress_save_ = false;
  bool muted_ = false;
  bool page_size_ = false;
  unsigned scan_state_ = 0;
  int images_ = 0, pages_ = 0;
  std::uint32_t total_ms_ = 0;
  BatchScanJob job_;
  int scanned_ = 0;
  std::deque<Arrived> waiting_;
};

}  // namespace qz::app
