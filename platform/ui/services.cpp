/*
 * Implements system services in the style of Win32 on POSIX calls: temporary files, program
 * launching, events, memory and drop handles, and printing to bitmaps. Memory blocks and drops
 * live in tables guarded by a mutex, and their handles are plain numbers looked up on every call,
 * so an unknown handle is noticed and not followed. Launching goes through a replaceable spawner
 * that gets an argument list. A print job runs StartDoc, then StartPage and EndPage for each page,
 * then EndDoc, and its page bitmaps last as long as the context.
 */
#include "platform/ui/services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

// POSIX leaves it to the program to declare this; spawn_program passes it on so that children
// inherit the environment.
extern char** environ;

namespace qz::ui {

// ---- Temporary files ----

namespace {

// Guards temp_dir. temp_number is atomic because GetTempFileName counts it up without holding this
// lock.
std::mutex temp_mutex;
std::string temp_dir;
std::atomic<unsigned> temp_number{1};

void remove_at_exit() { remove_private_temp_dir(); }

}  // namespace

// If mkdtemp fails, temp_dir stays empty and the next call tries again. The result refers to the
// shared string, which becomes empty once the directory is removed.
const std::string& private_temp_dir() {
  std::lock_guard<std::mutex> lock(temp_mutex);
  if (temp_dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the six X's, so it needs
    // this writable string.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qz32-XXXXXX";
    if (::mkdtemp(pattern.data())) {  // mkdtemp makes it 0700
      temp_dir = pattern;
      // Stays true after a removal, so a directory made later does not add a second exit handler;
      // the one handler removes whichever directory exists at exit.
      static bool registered = false;
      if (!registered) {
        std::atexit(remove_at_exit);
        registered = true;
      }
    }
  }
  return temp_dir;
}

void remove_private_temp_dir() {
  std::lock_guard<std::mutex> lock(temp_mutex);
  if (temp_dir.empty()) return;
  // The error_code form of remove_all reports failures here and not by exception, which would end
  // the program if thrown from an exit handler.
  std::error_code ec;
  std::filesystem::remove_all(temp_dir, ec);
  temp_dir.clear();
}

// A '/' in the prefix could lead out of the private directory, so it is refused. Numbers are
// written in hex: 26 gives "1A". A name that is taken (EEXIST) moves on to the next number, up to
// 1000 tries; any other error ends the search at once.
std::string GetTempFileName(const std::string& prefix) {
  const std::string& dir = private_temp_dir();
  if (dir.empty() || prefix.find('/') != std::string::npos) return "";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char number[16];
    std::snprintf(number, sizeof number, "%X", temp_number++);
    std::string path = dir + "/" + prefix + number + ".tmp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// ---- Launching ----

namespace {

std::mutex spawn_mutex;
Spawner spawner;
std::vector<pid_t> children;

// waitpid with WNOHANG returns 0 for a child that still runs, and only those are kept. Ended
// children would otherwise stay zombies. The caller must hold spawn_mutex.
void reap_children() {
  std::erase_if(children, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
}

}  // namespace

int spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return 0;
  std::vector<char*> args;
  // posix_spawnp wants an array of pointers ending in null. The pointers refer to argv's own
  // strings, which outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
  std::lock_guard<std::mutex> lock(spawn_mutex);
  reap_children();
  children.push_back(pid);
  return pid;
}

void set_spawner(Spawner s) {
  std::lock_guard<std::mutex> lock(spawn_mutex);
  spawner = std::move(s);
}

namespace {

bool launch(const std::vector<std::string>& argv) {
  Spawner s;
  {
    // The spawner is copied under the lock and called outside it: spawn_program takes the same
    // mutex, which is not recursive, and would deadlock.
    std::lock_guard<std::mutex> lock(spawn_mutex);
    s = spawner;
  }
  return (s ? s(argv) : spawn_program(argv)) > 0;
}

}  // namespace

bool ShellExecute(const std::string& verb, const std::string& target, const std::string& viewer) {
  if (verb != "open" || target.empty()) return false;
  return launch({viewer.empty() ? "xdg-open" : viewer, target});
}

bool WinExec(const std::string& command, const std::string& viewer) {
  // "PROGRAM FILE": the file is everything after the first blank.
  size_t blank = command.find(' ');
  // "view my file.txt" yields the single argument "my file.txt"; the program word is dropped in
  // favour of the viewer. A command with no blank, or with nothing after it, is refused.
  if (blank == std::string::npos || blank + 1 >= command.size()) return false;
  return launch({viewer.empty() ? "xdg-open" : viewer, command.substr(blank + 1)});
}

// ---- Events ----

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_);
    set_ = true;
  }
  // A manual-reset event stays set, so all waiters may pass. An auto-reset one is cleared by the
  // first waiter that gets through, so waking one is enough.
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = false;
}

bool Event::Wait(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_);
  // Testing set_ covers an event set before the wait began as well as spurious wake-ups.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; })) return false;
  // Cleared while the lock is still held, so one Set lets a single waiter through.
  if (!manual_) set_ = false;
  return true;
}

// ---- Global memory ----

namespace {

std::mutex global_mutex;
std::map<HGLOBAL, std::vector<unsigned char>> global_blocks;
HGLOBAL next_global = 0x1000;
int lock_failure_countdown = 0;

}  // namespace

HGLOBAL GlobalAlloc(size_t size) {
  std::lock_guard<std::mutex> lock(global_mutex);
  try {
    HGLOBAL h = next_global += 4;
    // resize fills the block with zeros. A request for 0 bytes gets one, so GlobalLock has an
    // address to return, and GlobalSize reports 1.
    global_blocks[h].resize(size ? size : 1);
    return h;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Keeps no lock count. The pointer holds until GlobalFree, since adding other blocks to the map
// does not move this one. With a countdown of 2 the first call lowers it to 1 and works, the
// second reaches 0 and fails, and later ones work again.
void* GlobalLock(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(global_mutex);
  if (lock_failure_countdown > 0 && --lock_failure_countdown == 0) return nullptr;
  auto it = global_blocks.find(h);
  return it == global_blocks.end() ? nullptr : it->second.data();
}

// Changes nothing; it only tells whether the handle is live.
bool GlobalUnlock(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(global_mutex);
  return global_blocks.count(h) != 0;
}

size_t GlobalSize(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(global_mutex);
  auto it = global_blocks.find(h);
  return it == global_blocks.end() ? 0 : it->second.size();
}

HGLOBAL GlobalFree(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(global_mutex);
  return global_blocks.erase(h) ? 0 : h;
}

void global_fail_lock(int nth) {
  std::lock_guard<std::mutex> lock(global_mutex);
  lock_failure_countdown = nth;
}

int global_live_handles() {
  std::lock_guard<std::mutex> lock(global_mutex);
  return static_cast<int>(global_blocks.size());
}

// ---- Dropped files ----

namespace {

std::mutex drop_mutex;
std::map<HDROP, std::vector<std::string>> drops;
HDROP next_drop = 0x2000;

}  // namespace

HDROP make_drop(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(drop_mutex);
  HDROP h = next_drop += 4;
  drops[h] = paths;
  return h;
}

std::uint32_t DragQueryFile(HDROP h, std::uint32_t index, char* out, std::uint32_t size) {
  std::lock_guard<std::mutex> lock(drop_mutex);
  auto it = drops.find(h);
  if (it == drops.end()) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<std::uint32_t>(it->second.size());
  if (index >= it->second.size()) return 0;
  const std::string& name = it->second[index];
  if (!out) return static_cast<std::uint32_t>(name.size());
  if (size == 0) return 0;
  // One byte is kept for the terminator: "a.txt" with size 4 copies "a.t" and returns 3.
  std::uint32_t n = name.size() < size ? static_cast<std::uint32_t>(name.size()) : size - 1;
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  return n;
}

void DragFinish(HDROP h) {
  std::lock_guard<std::mutex> lock(drop_mutex);
  drops.erase(h);
}

// ---- Printing ----

PrinterContext::PrinterContext(int width_x100, int height_x100)
    : width_(width_x100 * kDpi / 100), height_(height_x100 * kDpi / 100) {}

PrinterContext::~PrinterContext() {
  // The context of a page left open goes first, since it draws on one of the bitmaps deleted next.
  if (dc_) gdi::DeleteDC(dc_);
  for (gdi::GdiBitmap b : pages_) gdi::DeleteObject(b);
}

bool PrinterContext::StartDoc(const std::string& name) {
  if (in_doc_ || name.empty()) return false;
  in_doc_ = true;
  return true;
}

// Needs an open document and no open page. The default paper of 850 by 1100 hundredths of an inch
// at 300 dpi gives 2550 by 3300 pixels.
gdi::GdiDc PrinterContext::StartPage() {
  if (!in_doc_ || dc_) return {};
  gdi::GdiBitmap page = gdi::CreateBitmap(width_, height_, 1, 1, nullptr);
  if (!page) return {};
  dc_ = gdi::gdi_test_window_dc(page);
  if (!dc_) {
    // The page is not in pages_ yet, so the destructor would not delete it.
    gdi::DeleteObject(page);
    return {};
  }
  gdi::PatBlt(dc_, 0, 0, width_, height_, gdi::WHITENESS);
  pages_.push_back(page);
  return dc_;
}

bool PrinterContext::EndPage() {
  if (!dc_) return false;
  gdi::DeleteDC(dc_);
  dc_ = {};
  return true;
}

// Refused while a page is open, so EndPage has to come first.
bool PrinterContext::EndDoc() {
  if (!in_doc_ || dc_) return false;
  in_doc_ = false;
  return true;
}

}  // namespace qz::ui
