#include "app/batch/batch_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/doc/document_run.h"
#include "app/doc/engine_image.h"
#include "app/doc/page_stepper.h"
#include "app/doc/qz32_doc.h"
#include "app/shell/output_names.h"
#include "examples/file_beside.h"
#include "app/twain/twain_acquirer.h"
#include "include/qz40m32.h"
#include "platform/ui/services.h"

namespace qz::app {
namespace {

std::string format(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The mask matcher: one state per (mask, name) position pair, each failed
// one remembered, so the work is bounded by the product of the lengths.
struct Matcher {
  std::string_view mask, name;
  std::vector<char> failed;
  std::vector<std::string> groups;

  bool at(size_t mi, size_t ni) {
    const size_t key = mi * (name.size() + 1) + ni;
    if (failed[key]) return false;
    bool ok = step(mi, ni);
    if (!ok) failed[key] = 1;
    return ok;
  }
  bool step(size_t mi, size_t ni) {
    if (mi == mask.size()) return ni == name.size();
    const char c = mask[mi];
    if (c == '*') {
      // Shortest first, so a later group gets what it can.
      for (size_t n = ni; n <= name.size(); ++n) {
        groups.emplace_back(name.substr(ni, n - ni));
        if (at(mi + 1, n)) return true;
        groups.pop_back();
      }
      return false;
    }
    if (c == '?') {
      size_t run = 0;
      while (mi + run < mask.size() && mask[mi + run] == '?') ++run;
      if (name.size() - ni < run) return false;
      groups.emplace_back(name.substr(ni, run));
      if (at(mi + run, ni + run)) return true;
      groups.pop_back();
      return false;
    }
    return ni < name.size() && same_letter(c, name[ni]) && at(mi + 1, ni + 1);
  }
};

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void collect(const FileBatchJob& job, const std::string& dir, const std::string& subdir,
             std::vector<BatchInput>* out) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> dirs;
  for (const std::string& name : names) {
    const std::string path = join_path(dir, name);
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) continue;
    if (S_ISDIR(link.st_mode)) {
      dirs.push_back(name);
      continue;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    BatchInput in;
    if (!match_mask(job.input_mask, name, &in.groups)) continue;
    in.path = path;
    in.subdir = subdir;
    out->push_back(std::move(in));
  }
  if (!job.recursive) return;
  for (const std::string& name : dirs) collect(job, join_path(dir, name), join_path(subdir, name), out);
}

// Makes every missing directory above `file`.
bool make_parents(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string dir = file.substr(0, slash);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// An exclusive, empty placeholder beside `target`: the output is written
// there whole and then renamed over the target, so an existing file is
// never cut short.
std::string placeholder_beside(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  for (unsigned n = 1; n < 1000; ++n) {
    const std::string name = dir + "/.qzbatch" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string canonical(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// Reads pages first .. first + count - 1 of a written file back: the first
// and the last must load. The library's reading texts are not the run's.
bool reads_back(RunDriver& driver, const std::string& file, int first, int count, int32_t method) {
  if (count <= 0) return false;
  driver.set_muted(true);
  bool ok = true;
  for (int page : {first, first + count - 1}) {
    EngineImage check;
    if (check.Load(file.c_str(), format("QZPAGE=%i", page).c_str(), method) < 0) ok = false;
  }
  driver.set_muted(false);
  return ok;
}

}  // namespace

// ---- masks ----

bool match_mask(std::string_view mask, std::string_view name, std::vector<std::string>* groups) {
  Matcher m{mask, name, std::vector<char>((mask.size() + 1) * (name.size() + 1), 0), {}};
  if (!m.at(0, 0)) return false;
  if (groups) *groups = std::move(m.groups);
  return true;
}

std::string apply_output_mask(std::string_view mask, const std::vector<std::string>& groups) {
  std::string out;
  size_t k = 0;
  for (char c : mask) {
    if (c != '*') {
      out += c;
      continue;
    }
    if (k < groups.size()) out += groups[k];
    ++k;
  }
  return out;
}

bool is_multipage_mask(std::string_view mask) { return mask.find('*') == std::string_view::npos; }

std::vector<BatchInput> collect_batch_inputs(const FileBatchJob& job) {
  std::vector<BatchInput> out;
  std::string dir = normalise_path(job.input_dir);
  if (dir.empty()) dir = ".";
  collect(job, dir, "", &out);
  return out;
}

std::string batch_output_path(const FileBatchJob& job, const BatchInput& input) {
  std::string dir = normalise_path(job.output_dir);
  if (dir.empty()) dir = ".";
  if (is_multipage_mask(job.output_mask)) return join_path(dir, job.output_mask);
  if (job.recursive && job.build_tree && !input.subdir.empty()) dir = join_path(dir, input.subdir);
  return join_path(dir, apply_output_mask(job.output_mask, input.groups));
}

// ---- the file batch ----

// Where one output goes while it is written, and the inputs it holds.
struct FileBatchRun::Output {
  std::string target, temp;
  int pages = 0;
  bool blocked = false;  // exists and must not be overwritten
  struct Source {
    std::string path;
    int first, count;
  };
  std::vector<Source> sources;
};

void FileBatchRun::message(int level, const std::string& text) {
  driver_.Message(static_cast<int16_t>(level), text.c_str());
}

FileBatchRun::Result FileBatchRun::Run(const FileBatchJob& first, const std::string& job_path) {
  // One run at a time: a batch never starts inside another run.
  if (driver_.running()) return Result::Failed;
  std::set<std::string> ran;
  if (!job_path.empty()) ran.insert(canonical(job_path));
  FileBatchJob job = first;
  for (;;) {
    const Result r = run_job(job);
    if (r != Result::Done || job.next_batch.empty()) return r;
    const std::string next = canonical(job.next_batch);
    if (!ran.insert(next).second) {
      hooks_.Box(format("The batch job %s has already run in this chain; it is not started again.\n",
                        job.next_batch.c_str()),
                 "Warning");
      return Result::Done;
    }
    FileBatchJob following;
    if (!LoadJob(job.next_batch, &following)) {
      hooks_.Box(format("Cannot open %s\n", job.next_batch.c_str()), "Error.");
      return Result::Failed;
    }
    job = std::move(following);
  }
}

FileBatchRun::Result FileBatchRun::run_job(const FileBatchJob& job) {
  // The settings are read once, before the first file: "<Current
  // Settings>" is the document's as they are now.
  settings_.clear();
  for (const std::string& entry : job.ini_list) {
    BatchSettings s;
    s.name = entry;
    if (entry == kCurrentSettingsEntry) {
      s.record = doc_.Record();
      s.options = doc_.OptionString();
    } else if (!read_settings_file(entry, &s.record, &s.options)) {
      hooks_.Box(format("Cannot open %s\n", entry.c_str()), "Error.");
      return Result::Failed;
    }
    settings_.push_back(std::move(s));
  }
  const bool multipage = is_multipage_mask(job.output_mask);
  const bool tiff = job.new_format && job.format_name == "TIFF";
  format_ = job.new_format ? format_word(job.format_name) + (tiff ? job.tiff_options : "") : "";
  // Pages are appended only to a TIFF file.
  if (multipage && !tiff) format_ = "-t ";

  RunReportOptions reports = doc_.ReportOptions();
  reports.common_report = job.session_report;
  reports.common_file = job.report_filename;
  reports.timing = job.timing;

  const std::vector<BatchInput> inputs = collect_batch_inputs(job);
  driver_.lock().Enter();
  driver_.ClearCancel();
  driver_.set_running(true);
  hooks_.SetBusy(true);
  hooks_.ShowProgress(true);
  if (progress_) {
    progress_->BeginRun();
    progress_->SetStatus("Starting batch processing...");
  }
  Result result = Result::Done;
  Output shared;
  if (multipage) {
    shared.target = batch_output_path(job, BatchInput{});
    shared.blocked = !job.overwrite && file_exists(shared.target);
  }
  const std::uint32_t start = hooks_.Tick();
  int done = 0;
  std::set<std::string> placed;  // the targets this run has put in place
  for (const BatchInput& in : inputs) {
    if (driver_.canceled()) break;
    if (progress_) {
      std::string status = format("Processing %s...", in.path.c_str());
      if (job.percent_done)
        status += format(" (%d%% done)", static_cast<int>(100LL * done / static_cast<long long>(inputs.size())));
      progress_->SetStatus(status);
    }
    // The per-image report sits beside each input.
    const size_t dot = in.path.find_last_of('.');
    const size_t slash = in.path.find_last_of('/');
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? in.path.substr(0, dot) : in.path;
    driver_.set_report_options(reports, reports.image_report ? stem + "." + reports.image_extension : "");
    driver_.set_input(in.path);
    Output single;
    Output& out = multipage ? shared : single;
    if (!multipage) {
      out.target = batch_output_path(job, in);
      // Two inputs of one run that map to the same name: the second never
      // replaces what the first wrote (its input may be gone by now).
      out.blocked = (!job.overwrite && file_exists(out.target)) || placed.count(canonical(out.target)) != 0;
    }
    const std::uint32_t file_start = hooks_.Tick();
    const bool written = process_file(job, in, out, &result);
    ++done;
    if (result != Result::Done) break;
    if (!written) continue;
    if (!multipage) {
      // The output replaces the target only once it reads back whole.
      const int32_t method = doc_.ColorMethod();
      bool put = reads_back(driver_, out.temp, 1, out.pages, method);
      int error = 0;
      if (put) {
        // With overwrite off, a file another process put at the target
        // after the check above stays as it is.
        put = job.overwrite ? std::rename(out.temp.c_str(), out.target.c_str()) == 0
                            : qz_tools::rename_no_replace(out.temp, out.target);
        error = errno;
      }
      if (!put && error == EEXIST && !job.overwrite) {
        ::unlink(out.temp.c_str());
        out.blocked = true;
        process_file(job, in, out, &result);  // warns and counts it as skipped
        continue;
      }
      if (!put) {
        ::unlink(out.temp.c_str());
        hooks_.Box("Cannot save image, aborting operation.", "Error.");
        result = Result::Failed;
        break;
      }
      ++files_written_;
      placed.insert(canonical(out.target));
      if (job.show_images) hooks_.ShowImages(in.path, out.target);
      // It was read back before it took the target's name.
      if (job.remove_input && !same_file(in.path, out.target) && ::unlink(in.path.c_str()) == 0)
        ++inputs_removed_;
    }
    if (job.timing) {
      const std::uint32_t ms = hooks_.Tick() - file_start;
      message(2, format("\nImage processing time: %d.%3.3d seconds\n", int(ms / 1000), int(ms % 1000)));
    }
  }
  if (multipage && !shared.temp.empty()) {
    const int32_t method = doc_.ColorMethod();
    // With overwrite off, a file put at the target during the run stays
    // (the run then ends as a failed save).
    if (result != Result::Failed && shared.pages > 0 && reads_back(driver_, shared.temp, 1, shared.pages, method) &&
        (job.overwrite ? std::rename(shared.temp.c_str(), shared.target.c_str()) == 0
                       : qz_tools::rename_no_replace(shared.temp, shared.target))) {
      files_written_ += static_cast<int>(shared.sources.size());
      if (job.show_images && !shared.sources.empty()) hooks_.ShowImages(shared.sources.back().path, shared.target);
      if (job.remove_input)
        for (const Output::Source& s : shared.sources)
          if (!same_file(s.path, shared.target) && reads_back(driver_, shared.target, s.first, s.count, method) &&
              ::unlink(s.path.c_str()) == 0)
            ++inputs_removed_;
    } else {
      ::unlink(shared.temp.c_str());
      if (result == Result::Done) {
        hooks_.Box("Cannot save image, aborting operation.", "Error.");
        result = Result::Failed;
      }
    }
  }
  if (job.timing && pages_written_ > 0) {
    const std::uint32_t ms = hooks_.Tick() - start;
    const std::uint32_t avg = ms / static_cast<std::uint32_t>(pages_written_);
    message(2, format("%i Images fixed, %i pages, average time: %d.%3.3d seconds per page\n", files_written_,
                      pages_written_, int(avg / 1000), int(avg % 1000)));
  }
  if (result == Result::Done && driver_.canceled()) result = Result::Canceled;
  if (progress_) {
    progress_->SetStatus(result == Result::Canceled ? "Canceled." : "Done.");
    progress_->EndRun();
  }
  // With pause on completion the progress sheet stays up for the reader.
  if (!job.pause) hooks_.ShowProgress(false);
  driver_.set_input("");
  driver_.set_running(false);
  hooks_.SetBusy(false);
  driver_.lock().Leave();
  return result;
}

bool FileBatchRun::process_file(const FileBatchJob& job, const BatchInput& in, Output& out, Result* stop) {
  if (out.blocked) {
    message(2, format("WARNING:  File <%s> exists; processed image was not saved.\n", out.target.c_str()));
    ++files_skipped_;
    return false;
  }
  const int32_t method = doc_.ColorMethod();
  // The first settings' option string selects the pages and is in force
  // for loading and saving, as in a single run.
  const std::string options = settings_.empty() ? doc_.OptionString() : settings_.front().options;
  auto words = [&](const std::string& extra) { return extra + " " + options; };
  int page = next_page(options.c_str(), 0);
  EngineImage image;
  if (image.Load(in.path.c_str(), words(format("QZPAGE=%i", page)).c_str(), method) < 0) {
    message(5, format("Cannot open %s\n", in.path.c_str()));
    ++files_skipped_;
    ++files_failed_;
    return false;
  }
  if (out.temp.empty()) {
    if (!make_parents(out.target) || (out.temp = placeholder_beside(out.target)).empty()) {
      hooks_.Box("Cannot save image, aborting operation.", "Error.");
      *stop = Result::Failed;
      return false;
    }
  }
  const int first = out.pages + 1;
  int pages = 0;
  bool whole = true;
  bool cut = false;  // cancelled between its pages
  for (;;) {
    for (const BatchSettings& s : settings_) {
      if (image.EnhanceImage(s.record.bytes().data(), (" " + s.options).c_str()) != 0) {
        message(5, format("Error enhancing %s\n", in.path.c_str()));
        whole = false;
        break;
      }
    }
    if (!whole) break;
    if (driver_.canceled()) {
      cut = true;
      break;
    }
    const std::string append = out.pages > 0 ? " APPEND=ON" : "";
    if (image.Save(out.temp.c_str(), words(format_ + append).c_str(), 0, 0) != 0) {
      hooks_.Box("Cannot save image, aborting operation.", "Error.");
      *stop = Result::Failed;
      whole = false;
      break;
    }
    ++out.pages;
    ++pages;
    ++pages_written_;
    if (!image.MorePages()) break;
    if (driver_.canceled()) {
      cut = true;
      break;
    }
    image.Release();
    const int previous = page;
    page = next_page(options.c_str(), page);
    if (page == 0) break;
    if (image.Load(in.path.c_str(), words(format("QZPAGE=%i", page)).c_str(), method) < 0) {
      if (page > previous + 1) break;  // a skip past the last page
      message(5, format("Error enhancing %s\n", in.path.c_str()));
      whole = false;
      break;
    }
  }
  if (!whole) {
    ++files_skipped_;
    ++files_failed_;
  }
  if (!is_multipage_mask(job.output_mask)) {
    // A file of its own that is not whole, or was cancelled between its
    // pages, is never put in place.
    if (whole && !cut) return true;
    ::unlink(out.temp.c_str());
    out.temp.clear();
    return false;
  }
  // Pages already added to a collecting file stay; only a whole input is
  // ever removed.
  if (whole && pages > 0) out.sources.push_back(Output::Source{in.path, first, pages});
  return whole && pages > 0;
}

// ---- the scan batch ----

std::string scanned_page_name(const ScanBatchJob& job, int n) {
  std::string dir = normalise_path(job.scanned_dir);
  const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  NumberedTemplate t;
  t.templ = prefix + job.scanned_mask;
  const size_t star = job.scanned_mask.find('*');
  const size_t query = job.scanned_mask.find('?');
  if (star != std::string::npos) {
    t.width = -1;
    t.position = static_cast<int32_t>(prefix.size() + star);
  } else if (query != std::string::npos) {
    size_t run = 0;
    while (query + run < job.scanned_mask.size() && job.scanned_mask[query + run] == '?') ++run;
    t.width = static_cast<int32_t>(run);
    t.position = static_cast<int32_t>(prefix.size() + query);
  }
  const long long counter = job.start_page + static_cast<long long>(n - 1) * job.increment;
  if (counter < INT32_MIN || counter > INT32_MAX) return "";
  t.counter = static_cast<int32_t>(counter);
  std::string name;
  return t.build_name(&name) ? name : "";
}

std::string fixed_page_name(const ScanBatchJob& job, const std::string& scanned) {
  const size_t slash = scanned.find_last_of('/');
  std::string base = slash == std::string::npos ? scanned : scanned.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  std::string name;
  for (char c : job.fixed_mask) name += c == '*' ? base : std::string(1, c);
  return join_path(normalise_path(job.fixed_dir), name);
}

BatchScanJob batch_scan_job(const ScanBatchJob& job) {
  BatchScanJob b;
  b.page_limit = std::max(0, job.number_pages);
  b.scan_name = [job](int n) { return scanned_page_name(job, n); };
  b.next_name = [job](int n) {
    const std::string scanned = scanned_page_name(job, n);
    return scanned.empty() ? std::string() : fixed_page_name(job, scanned);
  };
  b.save_scanned = job.save_scanned;
  b.overwrite = job.overwrite;
  // Every page a file of its own only while both names carry the number.
  const bool numbered = job.scanned_mask.find_first_of("*?") != std::string::npos;
  b.page_per_file = numbered && job.fixed_mask.find('*') != std::string::npos;
  b.scan_options = format_word(job.scanned_format);
  b.output_options = format_word(job.fixed_format) + (job.fixed_format == "TIFF" ? job.tiff_options : "");
  b.scan_output_options = b.output_options;
  // The current settings are the document's: its default name is never
  // opened again.
  for (const std::string& entry : job.ini_list) b.settings_files.push_back(entry == kCurrentSettingsEntry ? "" : entry);
  b.common_report = job.session_report;
  b.common_report_file = job.report_file;
  return b;
}

namespace {

struct ScanState {
  RunDriver* driver;
  CTwainAcquirer* acquirer;
  bool done = false;
  bool failed = false;
};

int scan_transfer_ready(void* arg) {
  auto* s = static_cast<ScanState*>(arg);
  // The progress page's Cancel, pressed while the source was busy: the
  // pages still waiting are dropped before one more is taken.
  if (s->driver->canceled()) {
    if (s->acquirer->state() == 5) s->acquirer->ResetPending();
    s->driver->set_scan_state(s->driver->scan_state() & ~RunDriver::kBatchScanning);
    s->done = true;
    return 0;
  }
  ui::HGLOBAL h = 0;
  const int r = s->acquirer->TransferToMemory(&h);
  if (r != 1) {
    if (h) ui::GlobalFree(h);
    s->failed = r == 0;
    s->done = true;
    return 0;
  }
  const bool more = s->acquirer->state() == 5;
  s->driver->ScannedPage(h, more);
  if (!(s->driver->scan_state() & RunDriver::kBatchScanning) || !more) {
    // The page limit, a cancel or a name that cannot be made ends it.
    if (s->acquirer->state() == 5) s->acquirer->ResetPending();
    s->done = true;
    return 0;
  }
  return 1;
}

int scan_close_request(void* arg) {
  static_cast<ScanState*>(arg)->done = true;
  return 0;
}

}  // namespace

bool run_scan_batch(RunDriver& driver, const ScanBatchJob& job, CTwainAcquirer& acquirer, ui::HWND window,
                    const std::string& source, std::string* error) {
  // The acquirer's own callbacks (the program frame's) come back at the end.
  struct KeptCallbacks {
    CTwainAcquirer& a;
    void *ready_arg = nullptr, *close_arg = nullptr;
    CTwainAcquirer::Callback ready = a.transfer_ready_callback(&ready_arg);
    CTwainAcquirer::Callback close = a.close_request_callback(&close_arg);
    ~KeptCallbacks() {
      a.SetTransferReadyCallback(ready, ready_arg);
      a.SetCloseRequestCallback(close, close_arg);
    }
  } kept{acquirer};
  // A cancel of an earlier run is not this one's.
  driver.ClearCancel();
  driver.StartBatchScan(batch_scan_job(job));
  auto give_up = [&] {
    if (error) *error = acquirer.error_text();
    driver.set_scan_state(driver.scan_state() & ~RunDriver::kBatchScanning);
    acquirer.MoveTo(2, window);
    return false;
  };
  if (!acquirer.MoveTo(2, window)) return give_up();
  // The manager finds a source by its product name.
  std::string name = source;
  if (name.empty()) {
    int index = -1;
    const std::vector<TW_IDENTITY>& sources = acquirer.ListSources(window, &index);
    if (sources.empty()) return give_up();
    const size_t i = index >= 0 && static_cast<size_t>(index) < sources.size() ? static_cast<size_t>(index) : 0;
    name = twain::str32(sources[i].ProductName);
    // Listing leaves the manager closed again.
    if (!acquirer.MoveTo(2, window)) return give_up();
  }
  TW_IDENTITY identity;
  twain::set_str32(identity.ProductName, name);
  if (!acquirer.OpenNamedSource(identity)) return give_up();
  // The feeder when the source has one, else one page.
  if (!acquirer.SetPageCount(-1)) acquirer.SetOnePage();
  ScanState state{&driver, &acquirer};
  acquirer.SetTransferReadyCallback(scan_transfer_ready, &state);
  acquirer.SetCloseRequestCallback(scan_close_request, &state);
  if (!acquirer.EnableWithoutInterface(window)) return give_up();
  ui::UiThread::current().PumpUntil([&] { return state.done; });
  const bool ok = !state.failed;
  if (!ok && error) *error = acquirer.error_text();
  // A source that stopped before the driver's limit ends the batch too.
  driver.set_scan_state(driver.scan_state() & ~RunDriver::kBatchScanning);
  acquirer.MoveTo(2, window);
  return ok;
}

// ---- without windows ----

namespace {

// The run's texts and boxes on a stream; scanned pages through the
// wrapper's LoadBitmap.
class StreamRun : public RunHooks, public ProgressSink {
 public:
  explicit StreamRun(std::ostream& out) : out_(out) {}
  void Box(const std::string& text, const std::string& caption) override {
    out_ << (at_line_start_ ? "" : "\n") << "[box] " << caption << ": " << text;
    if (text.empty() || text.back() != '\n') out_ << "\n";
    out_.flush();
    at_line_start_ = true;
  }
  int16_t LoadBitmap(EngineImage& image, const void* dib, size_t size) override {
    return image.LoadBitmap(static_cast<const uint8_t*>(dib), size);
  }
  void BeginRun() override {}
  void AddText(const std::string& text) override {
    if (text.empty()) return;
    out_ << text << std::flush;
    at_line_start_ = text.back() == '\n';
  }
  void SetStatus(const std::string&) override {}
  void EndRun() override {}

 private:
  std::ostream& out_;
  bool at_line_start_ = true;
};

}  // namespace

int run_batch_job_headless(const std::string& path, std::ostream& out) {
  const int32_t kind = document_kind(path);
  if (kind != kDocBatchFixing && kind != kDocBatchScanning) {
    out << "[box] Error.: " << path << " is not a batch job file.\n";
    return 1;
  }
  CQz32Doc document(nullptr);
  DocumentRun doc(document);
  StreamRun console(out);
  int rc = 0;
  {
    RunDriver driver(doc, console, &console);
    if (kind == kDocBatchFixing) {
      FileBatchJob job;
      if (!LoadJob(path, &job)) {
        console.Box(format("Cannot open %s\n", path.c_str()), "Error.");
        rc = 2;
      } else {
        FileBatchRun run(driver, doc, console, &console);
        const FileBatchRun::Result r = run.Run(job, path);
        // A run that went on past inputs it could not read or process
        // is done, but not whole: a script must be able to tell.
        rc = r == FileBatchRun::Result::Done ? (run.files_failed() ? 3 : 0)
             : r == FileBatchRun::Result::Canceled ? 1 : 2;
      }
    } else {
      ScanBatchJob job;
      if (!LoadJob(path, &job)) {
        console.Box(format("Cannot open %s\n", path.c_str()), "Error.");
        rc = 2;
      } else {
        // The acquirer needs a thread of windows and a window; its events
        // reach it through the thread's message hook.
        const bool own_thread = !ui::UiThread::has_current();
        std::unique_ptr<ui::UiThread> thread;
        if (own_thread) thread = std::make_unique<ui::UiThread>();
        ui::Window frame;
        frame.Create(0, "QZ32", 10, 10, false);
        CTwainAcquirer acquirer;
        ui::UiThread::current().SetMessageHook(
            [&](ui::MSG& m, void*) { return acquirer.ProcessEvent(m) ? 1 : 0; }, nullptr);
        std::string error;
        if (!run_scan_batch(driver, job, acquirer, frame.handle(), "", &error)) {
          console.Box(error.empty() ? "Scanning failed." : error, "Error.");
          rc = 2;
        }
        acquirer.Unload(frame.handle());
        ui::UiThread::current().SetMessageHook(nullptr, nullptr);
      }
    }
  }
  // The run's end closes the library's session (every image left freed),
  // as the program's frame does at its end.
  TbDone();
  return rc;
}

}  // namespace qz::app
