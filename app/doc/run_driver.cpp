#include "app/doc/run_driver.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/doc/page_stepper.h"
#include "app/doc/qz32_doc.h"
#include "include/qz40m32.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/profile.h"
#include "platform/ui/window.h"

namespace qz::app {

namespace {

// The library's callback carries no user value: the driver whose handler
// is installed.
RunDriver* g_driver = nullptr;

// Installed for every level while a driver lives and left in place after
// it: without a driver the texts go to standard output as the library's
// own routing would show them. (The program reaches the library only
// through the exports it binds, and MsgShow is not among them.)
int16_t message_trampoline(int16_t level, const char* text) {
  if (g_driver) return g_driver->Message(level, text);
  std::fputs(text ? text : "", stdout);
  std::fflush(stdout);
  return 0;
}

const char kError[] = "Error.";
const char kEngineUnstable[] =
    "An error occurred in the Clarvex engine, and the engine may now be unstable.  It is "
    "reccommended that you save your settings immediately, exit the program, and restart it.";

std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string full_path(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// The same file, both paths expanded, compared without regard to case.
bool same_path(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return ::strcasecmp(full_path(a).c_str(), full_path(b).c_str()) == 0;
}

// Gives `path` a second, fresh "tmp" name in its own directory to be read
// from: a hard link, so that the file keeps its own name whatever happens
// to this process (a run killed while it reads from the link leaves the
// file where it was, and a spare name beside it). Where the file system
// has no links the file is moved to that name instead (*linked false), to
// be moved back. The new name, or empty when neither worked (the file then
// keeps its name alone).
std::string move_aside(const std::string& path, bool* linked) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  for (unsigned n = 1; n < 1000; ++n) {
    const std::string name = dir + "/tmp" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    if (::link(path.c_str(), name.c_str()) == 0) {
      *linked = true;
      return name;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP) return "";
    // A placeholder made exclusively is never someone else's file; the
    // rename then replaces only it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    ::close(fd);
    *linked = false;
    if (std::rename(path.c_str(), name.c_str()) == 0) return name;
    ::unlink(name.c_str());
    return "";
  }
  return "";
}

// Undoes move_aside: the spare name goes, or the file gets its name back.
void put_back(const std::string& moved, bool linked, const std::string& path) {
  if (linked) {
    ::unlink(moved.c_str());
  } else {
    std::rename(moved.c_str(), path.c_str());
  }
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// ---- The settings-file document ----

bool IniRunDocument::Load(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0 && read_settings_file(path, &record_, &options);
}

// ---- Hooks' defaults ----

void RunHooks::Box(const std::string& text, const std::string& caption) {
  ui::dialog_service().MessageBox(text, caption, ui::MB_OK | ui::MB_ICONSTOP);
}

int16_t RunHooks::LoadBitmap(EngineImage&, const void*, size_t) { return -1; }

std::uint32_t RunHooks::Tick() {
  if (ui::UiThread::has_current()) return ui::UiThread::current().GetTickCount();
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- The driver ----

const std::vector<std::uint32_t>& RunDriver::refused_commands() {
  // Process (menu and toolbar), the filter's process, Open Image (menu,
  // hook and the worker's answer), Close Images, Start Batch, Start
  // Scanning, Open Settings and the recent settings file.
  static const std::vector<std::uint32_t> ids = {111, 820, 869, 122, 191, 721, 813, 445, 889, 57601, 57616};
  return ids;
}

RunDriver::RunDriver(RunDocument& doc, RunHooks& hooks, ProgressSink* progress)
    : doc_(doc), hooks_(hooks), progress_(progress) {
  g_driver = this;
  MsgFctn(-1, message_trampoline);
}

RunDriver::~RunDriver() {
  if (g_driver == this) g_driver = nullptr;
  for (const Arrived& page : waiting_) ui::GlobalFree(page.h);
}

bool RunDriver::Refuses(std::uint32_t command) const {
  if (!running_) return false;
  for (std::uint32_t id : refused_commands())
    if (id == command) return true;
  return false;
}

void RunDriver::UpdateCommand(ui::CmdUI& ui) const {
  if (Refuses(ui.id)) ui.Enable(false);
}

bool RunDriver::PreTranslate(const ui::MSG& msg) const {
  return msg.message == ui::WM_COMMAND && Refuses(static_cast<std::uint32_t>(ui::LOWORD(msg.wParam)));
}

void RunDriver::pump() {
  if (!ui::UiThread::has_current()) return;
  ui::UiThread& t = ui::UiThread::current();
  ui::MSG msg;
  while (t.PeekMessage(&msg, 0, ui::PM_REMOVE)) {
    if (msg.message == ui::WM_QUIT) {
      // The main loop sees the quit message after the run.
      t.PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (PreTranslate(msg)) continue;
    t.PumpMessage(msg);
  }
}

void RunDriver::report(const std::string& file, const char* text) {
  if (file.empty()) return;
  // Opened for appending and closed at once, so the report is complete on
  // disk whatever happens to the run.
  if (std::FILE* f = std::fopen(file.c_str(), "ab")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

std::int16_t RunDriver::Message(std::int16_t level, const char* text) {
  if (!text) return 0;
  // An empty text has no second character to test.
  if (suppress_save_ && text[0] && std::strncmp(text + 1, "SAVING", 6) == 0) return 0;
  if (canceled_ || muted_) return 0;
  const RunReportOptions& r = reports_;
  // The library's errors arrive at 5; quiet keeps them (and 8).
  const bool always = level == 5 || level == 8;
  const bool usual = level == 1 || level == 2 || always;
  if (progress_ && (usual || r.show_every_level) && (!r.quiet || always)) progress_->AddText(text);
  const bool reported = level == 2 || always;
  if (r.image_report && (reported || r.image_every_level)) report(image_report_, text);
  if (r.common_report && (reported || r.common_every_level) && (!r.quiet || always))
    report(r.common_file, text);
  pump();
  return 0;
}

std::string RunDriver::image_report_path() const {
  if (!reports_.image_report || input_.empty()) return "";
  const size_t slash = input_.find_last_of('/');
  const size_t dot = input_.find_last_of('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? input_.substr(0, dot) : input_;
  return stem + "." + reports_.image_extension;
}

RunDriver::Result RunDriver::fail(const std::string& text) {
  hooks_.Box(text, kError);
  return Result::Failed;
}

RunDriver::Result RunDriver::Process(bool show) {
  if (running_) return Result::Refused;
  lock_.Enter();
  running_ = true;
  hooks_.SetBusy(true);
  Result result = Result::Failed;
  try {
    result = run(show);
  } catch (const std::exception&) {
    hooks_.Box(kEngineUnstable, kError);
  }
  // A failed run ends too: its buttons go off, its status stays.
  if (result != Result::Done && progress_) progress_->EndRun();
  running_ = false;
  hooks_.SetBusy(false);
  lock_.Leave();
  // Pages that arrived during the run are handled now, in order.
  while (!waiting_.empty() && !running_) {
    const Arrived page = waiting_.front();
    waiting_.pop_front();
    handle_scanned(page);
  }
  return result;
}

RunDriver::Result RunDriver::run(bool show) {
  EngineImage image;
  if (hooks_.FilterMode() && input_.empty()) return fail("No image to process!");
  const RunOutputOptions out = doc_.OutputOptions();
  reports_ = doc_.ReportOptions();
  format_ = hooks_.FilterMode() ? hooks_.FilterFormat() : out.new_format ? out.format : "";
  const SettingsRecord record = doc_.Record();
  options_ = doc_.OptionString();
  image_report_ = image_report_path();
  int page = next_page(options_.c_str(), 0);
  if (progress_) {
    progress_->BeginRun();
    progress_->SetStatus("Processing image...");
  }
  canceled_ = false;
  const std::uint32_t start = hooks_.Tick();
  const int32_t method = doc_.ColorMethod();
  auto page_word = [](int p) { return format("QZPAGE=%i", p); };

  if (image.Load(input_.c_str(), words(page_word(page)).c_str(), method) < 0) {
    const std::string shown = input_;
    input_.clear();
    return fail(format("Cannot open %s\n", shown.c_str()));
  }
  // Appending pages to the file being read would take them from under the
  // reader: the input is read from a name of its own (move_aside).
  std::string moved;
  bool linked = false;
  struct PutBack {
    std::string& from;
    const bool& linked;
    const std::string& to;
    ~PutBack() {
      if (!from.empty()) put_back(from, linked, to);
    }
  } put_back_on_exit{moved, linked, input_};
  if (image.MorePages() && same_path(input_, output_)) {
    image.Release();
    moved = move_aside(input_, &linked);
    if (moved.empty()) return fail(format("Error enhancing %s\n", input_.c_str()));
    if (image.Load(moved.c_str(), words(page_word(page)).c_str(), method) < 0)
      return fail(format("Error enhancing %s\n", input_.c_str()));
  }
  const std::string source = moved.empty() ? input_ : moved;
  if (image.EnhanceImage(record.bytes().data(), words("").c_str()) != 0)
    return fail(format("Error enhancing %s\n", input_.c_str()));
  bool saved = false;
  if (!canceled_) {
    int32_t w = 0, h = 0;
    if (page_size_) hooks_.PageSize(&w, &h);
    const std::string target = ui::GetTempFileName("~tmp");
    if (target.empty() || image.Save(target.c_str(), words(format_).c_str(), w, h) != 0)
      return fail("Cannot save image, aborting operation.");
    output_ = target;
    saved = true;
    ++images_;
    ++pages_;
    while (image.MorePages() && !canceled_) {
      image.Release();
      const int previous = page;
      page = next_page(options_.c_str(), page);
      if (page == 0) break;
      if (image.Load(source.c_str(), words(page_word(page)).c_str(), method) < 0) {
        // A skip that jumps past the last page ends the run; the page
        // right after one the file said it has is an error.
        if (page > previous + 1) break;
        return fail(format("Error enhancing %s\n", input_.c_str()));
      }
      if (image.EnhanceImage(record.bytes().data(), words("").c_str()) != 0)
        return fail(format("Error enhancing %s\n", input_.c_str()));
      if (image.Save(output_.c_str(), words(format_ + " APPEND=ON").c_str(), w, h) != 0)
        return fail("Cannot save image, aborting operation.");
      ++pages_;
    }
  }
  if (reports_.timing) {
    const std::uint32_t ms = hooks_.Tick() - start;
    total_ms_ += ms;
    Message(2, format("\nImage processing time: %d.%3.3d seconds\n", int(ms / 1000), int(ms % 1000)).c_str());
    if (pages_ > 0) {
      const std::uint32_t avg = total_ms_ / static_cast<std::uint32_t>(pages_);
      Message(2, format("%i Images fixed, %i pages, average time: %d.%3.3d seconds per page\n", images_, pages_,
                        int(avg / 1000), int(avg % 1000))
                     .c_str());
    }
  }
  image.Release();
  if (!moved.empty()) {
    put_back(moved, linked, input_);
    moved.clear();
  }
  if (show) hooks_.ShowImages(input_, saved ? output_ : "");
  if (progress_) {
    progress_->SetStatus("Done.");
    progress_->EndRun();
  }
  if (hooks_.FilterMode()) {
    scan_state_ &= ~kFilterImage;
    hooks_.FilterDone();
  }
  hooks_.AutoAccept();
  return Result::Done;
}

// ---- Scanned pages ----

int16_t RunDriver::load_dib(EngineImage& image, ui::HGLOBAL h) {
  const void* dib = ui::GlobalLock(h);
  if (!dib) return -1;
  const int16_t r = hooks_.LoadBitmap(image, dib, ui::GlobalSize(h));
  ui::GlobalUnlock(h);
  return r;
}

void RunDriver::ScannedPage(ui::HGLOBAL h, bool more) {
  if (running_) {
    // The run's files and the library are busy: the page waits.
    waiting_.push_back(Arrived{h, more});
    return;
  }
  handle_scanned(Arrived{h, more});
}

void RunDriver::handle_scanned(Arrived page) {
  const ui::HGLOBAL h = page.h;
  if (scan_state_ & (kFilterPending | kScanThenProcess)) {
    const bool process = !(scan_state_ & kFilterPending);
    scan_state_ &= process ? ~kScanThenProcess : ~kFilterPending;
    {
      // The page is saved where the acquisition chose and becomes the
      // current image.
      EngineImage image;
      if (load_dib(image, h) >= 0 && !output_.empty() &&
          image.Save(output_.c_str(), doc_.ProcessingOptions(format_).c_str(), 0, 0) == 0)
        input_ = output_;
    }
    ui::GlobalFree(h);
    hooks_.ShowImages(input_, "");
    if (process) Process(true);
    return;
  }
  if ((scan_state_ & kBatchScanning) && job_.next_name) {
    lock_.Enter();
    running_ = true;
    {
      EngineImage image;
      batch_page(image, page);
    }
    running_ = false;
    lock_.Leave();
    return;
  }
  ui::GlobalFree(h);
}

void RunDriver::StartBatchScan(const BatchScanJob& job) {
  job_ = job;
  scanned_ = 0;
  scan_state_ |= kBatchScanning;
}

void RunDriver::batch_page(EngineImage& image, Arrived page) {
  if (scanned_ == 0) {
    canceled_ = false;
    hooks_.SetBusy(true);
    hooks_.ShowProgress(true);
    if (progress_) {
      progress_->BeginRun();
      progress_->SetStatus("Starting batch scanning...");
    }
    pump();
  }
  reports_ = doc_.ReportOptions();
  reports_.image_report = false;
  reports_.quiet = false;
  reports_.common_report = job_.common_report;
  reports_.common_file = job_.common_report_file;
  ++scanned_;
  const bool last = job_.page_limit > 0 && scanned_ >= job_.page_limit;
  if (last) hooks_.StopScanning();
  const std::string name = job_.next_name(scanned_);
  const std::string scan_name = job_.scan_name ? job_.scan_name(scanned_) : name;
  const std::string append = job_.page_per_file ? "" : " APPEND=ON";
  // A file that must not be overwritten (one page a file) is skipped with
  // a warning.
  auto blocked = [&](const std::string& file) { return !job_.overwrite && job_.page_per_file && file_exists(file); };
  bool ended = name.empty();
  if (!ended) {
    if (progress_) progress_->SetStatus(format("%d image(s) scanned", scanned_));
    ended = load_dib(image, page.h) < 0;
  }
  if (!ended) {
    if (job_.save_scanned) {
      if (blocked(scan_name))
        Message(2, format("WARNING:  File <%s> exists; scanned image was not saved.\n", scan_name.c_str()).c_str());
      else
        image.Save(scan_name.c_str(), (job_.scan_options + append).c_str(), 0, 0);
    }
    for (const std::string& settings : job_.settings_files) {
      if (!doc_.IsDefaultName(settings)) doc_.OpenSettings(settings);
      const SettingsRecord record = doc_.Record();
      image.EnhanceImage(record.bytes().data(), doc_.ProcessingOptions("").c_str());
    }
    const std::string options = (job_.save_scanned ? job_.output_options : job_.scan_output_options) + append;
    if (blocked(name)) {
      Message(2, format("WARNING:  File <%s> exists; processed image was not saved.\n", name.c_str()).c_str());
    } else {
      int32_t w = 0, ht = 0;
      if (page_size_) hooks_.PageSize(&w, &ht);
      image.Save(name.c_str(), options.c_str(), w, ht);
    }
  }
  ui::GlobalFree(page.h);
  if (ended || last || !page.more || canceled_) {
    scan_state_ &= ~kBatchScanning;
    Message(2, format("%d image(s) scanned", scanned_).c_str());
    if (progress_) progress_->EndRun();
    hooks_.SetBusy(false);
  }
}

}  // namespace qz::app
