// The batch runs: a file batch over the files of a directory (tree) that
// match the job's input mask, and a scan batch over the pages a scanner
// delivers. Both send their texts through the run driver's message handler,
// so they reach the progress page and the report files, and both test the
// driver's cancel flag (the progress page's Cancel) between files and pages.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/batch_job.h"
#include "app/doc/run_driver.h"
#include "app/settings/settings_record.h"
#include "platform/ui/window.h"

namespace qz::app {

class CTwainAcquirer;

// ---- masks ----

// Matches `name` against `mask` ('*' any run of characters, '?' one;
// letters compared without regard to case, as the job files' masks were
// meant). Each '*' and each run of '?' is one wildcard group; `groups`
// (may be null) receives the text each group matched, in order.
bool match_mask(std::string_view mask, std::string_view name, std::vector<std::string>* groups);
// The output name of a mask: its k-th '*' takes groups[k] (none left: empty).
std::string apply_output_mask(std::string_view mask, const std::vector<std::string>& groups);
// An output mask without '*' collects every page in one multipage file.
bool is_multipage_mask(std::string_view mask);

// One input file of a file batch.
struct BatchInput {
  std::string path;                 // as found under the input directory
  std::string subdir;               // its directory below the input directory ("" at the top)
  std::vector<std::string> groups;  // what the input mask's groups matched
};
// The files of the input directory matching the input mask, names in byte
// order, each directory's files before its subdirectories (entered only
// when recursive; symbolic links to directories are not followed). The list
// is taken whole before anything is written.
std::vector<BatchInput> collect_batch_inputs(const FileBatchJob& job);
// Where an input's output goes: the output directory (and the input's
// subdirectory when the tree is built), then the output mask applied.
std::string batch_output_path(const FileBatchJob& job, const BatchInput& input);

// ---- the file batch ----

// One entry of a job's settings list, read when the batch starts.
struct BatchSettings {
  std::string name;  // the entry as listed
  SettingsRecord record;
  std::string options;
};

class FileBatchRun {
 public:
  enum class Result { Done, Canceled, Failed };

  // The driver must be the one whose message handler is installed; its
  // cancel flag stops the run. `progress` may be null.
  FileBatchRun(RunDriver& driver, RunDocument& doc, RunHooks& hooks, ProgressSink* progress)
      : driver_(driver), doc_(doc), hooks_(hooks), progress_(progress) {}

  // Runs the job, then the batch it names as next (loaded from its file),
  // and so on; a chain that comes back to a job it has run is refused with
  // a message. `job_path` is the job's own file (empty when it has none).
  // Failed at once while the driver is running.
  Result Run(const FileBatchJob& job, const std::string& job_path);

  // Since construction: input files written, output pages written, files
  // skipped (existing output, unreadable input), inputs removed.
  int files_written() const { return files_written_; }
  int pages_written() const { return pages_written_; }
  int files_skipped() const { return files_skipped_; }
  int inputs_removed() const { return inputs_removed_; }
  // Of the files skipped, those that could not be read or processed whole
  // (a skip for an existing output is the job's choice, not a failure).
  int files_failed() const { return files_failed_; }

 private:
  struct Output;
  Result run_job(const FileBatchJob& job);
  // Processes one input into `out`; false when the input was skipped.
  bool process_file(const FileBatchJob& job, const BatchInput& in, Output& out, Result* stop);
  void message(int level, const std::string& text);

  RunDriver& driver_;
  RunDocument& doc_;
  RunHooks& hooks_;
  ProgressSink* progress_;
  std::vector<BatchSettings> settings_;
  std::string format_;
  int files_written_ = 0, pages_written_ = 0, files_skipped_ = 0, inputs_removed_ = 0, files_failed_ = 0;
};

// ---- the scan batch ----

// The numbered name of the n-th scanned page (1-based): the scanned
// directory and mask with the number StartPage + (n - 1) x Increment at the
// mask's first '*' (no leading zeros) or at its first run of '?' (filled
// with zeros to its length); a mask with neither gives the same name for
// every page. Empty when no number fits.
std::string scanned_page_name(const ScanBatchJob& job, int n);
// The fixed (output) name of a scanned name: the fixed directory and mask,
// its '*' taken by the scanned name's base (no directory, no extension).
std::string fixed_page_name(const ScanBatchJob& job, const std::string& scanned);
// What the driver needs of a scan job for each arriving page.
BatchScanJob batch_scan_job(const ScanBatchJob& job);

// Starts the driver's batch scanning with the job and acquires from the
// named source (the manager's default when empty), from its feeder when it
// has one, pumping the thread's messages until the acquisition ends. The
// caller routes window messages to the acquirer (`ProcessEvent`) through
// the thread's message hook, as the frame does. False, with the acquirer's
// error text in `error`, when the source cannot be opened or enabled.
bool run_scan_batch(RunDriver& driver, const ScanBatchJob& job, CTwainAcquirer& acquirer, ui::HWND window,
                    const std::string& source, std::string* error);

// ---- without windows ----

// Runs a .bfx or .bsc job file (decided by its section, as the document
// opens it) with the default settings as the current ones: texts and boxes
// ("[box] CAPTION: TEXT") to `out`. Exit status: 0 done, 1 cancelled or not
// a job file, 2 failed, 3 a file batch done with inputs it could not read or
// process.
int run_batch_job_headless(const std::string& path, std::ostream& out);

}  // namespace qz::app
