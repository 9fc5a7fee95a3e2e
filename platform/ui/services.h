// System services the program calls: private temporary files, launching a
// viewer or a link without a shell, locks, events and threads, global
// memory handles, dropped files and a printer context.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"

namespace qz::ui {

// ---- Temporary files ----

// The process's private temporary directory: made on first use with
// mkdtemp under $TMPDIR (or /tmp), mode 0700, removed with everything in it
// when the process exits (or by remove_private_temp_dir). Empty on failure.
const std::string& private_temp_dir();
void remove_private_temp_dir();
// Makes a new empty file "<prefix><number>.tmp" in the private directory
// (created with O_EXCL, so never one that exists); empty on failure.
std::string GetTempFileName(const std::string& prefix);

// ---- Launching ----

// Starts a program with its arguments, without a shell; the argument list's
// first word is the program, looked up in PATH. Returns the process id or 0.
using Spawner = std::function<int(const std::vector<std::string>& argv)>;
int spawn_program(const std::vector<std::string>& argv);
// The spawner used by the two calls below (tests record instead).
void set_spawner(Spawner s);
// Opens a document or link: with `viewer` empty, "xdg-open"; else the
// viewer named in the profile. True when the program started.
bool ShellExecute(const std::string& verb, const std::string& target, const std::string& viewer = "");
// The report viewer: `command` is "PROGRAM FILE"; the file is shown with the
// profile's viewer (or xdg-open), never through a shell.
bool WinExec(const std::string& command, const std::string& viewer = "");

// ---- Locks, events, threads ----

class CriticalSection {
 public:
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

class Event {
 public:
  explicit Event(bool manual_reset = false, bool initial = false) : manual_(manual_reset), set_(initial) {}
  void Set();
  void Reset();
  // True when set within `ms` milliseconds (an auto-reset event is reset).
  bool Wait(std::uint32_t ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};

// ---- Global memory handles ----

using HGLOBAL = std::uint32_t;
HGLOBAL GlobalAlloc(size_t size);
void* GlobalLock(HGLOBAL h);  // null for a bad handle (or a planned failure)
bool GlobalUnlock(HGLOBAL h);
size_t GlobalSize(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);  // 0 on success, the handle on failure
// Tests: the n-th GlobalLock from now fails (0 cancels); live handle count.
void global_fail_lock(int nth);
int global_live_handles();

// ---- Dropped files ----

using HDROP = std::uint32_t;
HDROP make_drop(const std::vector<std::string>& paths);
// With index 0xFFFFFFFF: the number of files. Otherwise copies the name, cut
// to size - 1 and terminated, and returns its length; with a null buffer,
// the length.
std::uint32_t DragQueryFile(HDROP h, std::uint32_t index, char* out, std::uint32_t size);
void DragFinish(HDROP h);

// ---- Printing ----

// A 300-dpi printer: each page is a one-bit bitmap the size of the paper
// (US letter unless told), drawn through a window context.
class PrinterContext {
 public:
  explicit PrinterContext(int width_inches_x100 = 850, int height_inches_x100 = 1100);
  ~PrinterContext();
  PrinterContext(const PrinterContext&) = delete;
  PrinterContext& operator=(const PrinterContext&) = delete;
  static constexpr int kDpi = 300;
  bool StartDoc(const std::string& name);
  gdi::GdiDc StartPage();
  bool EndPage();
  bool EndDoc();
  int page_width() const { return width_; }
  int page_height() const { return height_; }
  const std::vector<gdi::GdiBitmap>& pages() const { return pages_; }

 private:
  int width_, height_;
  bool in_doc_ = false;
  gdi::GdiDc dc_;
  std::vector<gdi::GdiBitmap> pages_;
};

}  // namespace qz::ui
