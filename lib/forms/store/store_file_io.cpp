#include "lib/forms/store/store_file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qz {
namespace {

// Record locks (fcntl) belong to the process and the file, not to the
// descriptor: a second lock by the same process never waits, and closing
// any descriptor of the file drops every lock the process holds on it.
// So the process keeps its own account per file (device and inode): how
// many of its open stores read and whether one writes, which decides
// whether a new lock has to wait for another thread of the process; the
// record lock is taken by the first holder and given back by the last; and
// a descriptor closed while other holders remain is kept open (parked)
// until they are done, so that its close does not drop their lock.
struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct FileState {
  int users = 0;    // open descriptors of the process on the file
  int readers = 0;  // shared holders
  bool writer = false;
  std::vector<std::thread::id> holders;  // a thread once for each lock it holds
  std::vector<int> parked;
};

std::mutex g_files_mutex;
std::condition_variable g_files_changed;
std::map<FileKey, FileState> g_files;

// A child made by fork() holds none of its parent's record locks: its
// account starts empty (the mutex held across the fork, so that the
// account is not copied half changed).
void lock_before_fork() { g_files_mutex.lock(); }
void unlock_after_fork() { g_files_mutex.unlock(); }
void forget_after_fork() {
  g_files.clear();
  g_files_mutex.unlock();
}

void watch_forks() {
  static const bool registered = ::pthread_atfork(lock_before_fork, unlock_after_fork, forget_after_fork) == 0;
  (void)registered;
}

bool record_lock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

class SystemFile : public StoreFile {
 public:
  SystemFile(int fd, FileKey key) : fd_(fd), key_(key) {
    watch_forks();
    std::lock_guard<std::mutex> hold(g_files_mutex);
    ++g_files[key_].users;
  }
  ~SystemFile() override {
    if (fd_ >= 0) close();
  }
  int64_t read_at(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return -1;
    int64_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(n - done),
                                  static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  bool write_at(int64_t offset, const void* buffer, int64_t n) override {
    if (offset < 0 || n < 0) return false;
    int64_t done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(fd_, static_cast<const char*>(buffer) + done, static_cast<size_t>(n - done),
                                   static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (put == 0) return false;
      done += put;
    }
    return true;
  }
  StoreFileStamp stamp() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return {};
    return file_stamp_of(st);
  }
  int64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }
  bool sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  bool truncate(int64_t n) override {
    if (n < 0) return false;
    while (::ftruncate(fd_, static_cast<off_t>(n)) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  int lock(StoreLock kind, int32_t wait_ms) override {
    if (held_) return -1;  // one lock per open file
    const bool exclusive = kind == StoreLock::Exclusive;
    // A bounded wait on the steady clock: it is no processing deadline,
    // and a clock a test holds still must not make it endless.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    std::unique_lock<std::mutex> hold(g_files_mutex);
    FileState& st = g_files[key_];
    for (;;) {
      const bool free_here = exclusive ? !st.writer && st.readers == 0 : !st.writer;
      if (free_here) {
        // The record lock is the process's: taken by the first holder.
        const bool have_record = !exclusive && st.readers > 0;
        if (have_record || record_lock(fd_, exclusive ? F_WRLCK : F_RDLCK)) {
          if (exclusive) {
            st.writer = true;
          } else {
            ++st.readers;
          }
          held_ = exclusive ? 2 : 1;
          st.holders.push_back(std::this_thread::get_id());
          return 0;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
      } else if (std::find(st.holders.begin(), st.holders.end(), std::this_thread::get_id()) != st.holders.end()) {
        return 1;  // held by this very thread: waiting would not end it
      }
      if (std::chrono::steady_clock::now() >= deadline) return 1;
      g_files_changed.wait_for(hold, std::chrono::milliseconds(5));
    }
  }
  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    std::vector<int> to_close;
    {
      std::lock_guard<std::mutex> hold(g_files_mutex);
      FileState& st = g_files[key_];
      if (held_ == 2) st.writer = false;
      if (held_ == 1) --st.readers;
      if (held_ != 0) {
        auto mine = std::find(st.holders.begin(), st.holders.end(), std::this_thread::get_id());
        if (mine == st.holders.end()) mine = st.holders.begin();  // closed by another thread
        if (mine != st.holders.end()) st.holders.erase(mine);
      }
      const bool others_hold = st.writer || st.readers > 0;
      if (held_ != 0 && !others_hold) record_lock(fd, F_UNLCK);
      held_ = 0;
      --st.users;
      if (others_hold) {
        st.parked.push_back(fd);  // closing it now would drop their lock
      } else {
        to_close.swap(st.parked);
        to_close.push_back(fd);
      }
      if (st.users == 0 && st.parked.empty()) g_files.erase(key_);
      g_files_changed.notify_all();
    }
    bool closed = true;
    for (int f : to_close) {
      const bool ok = ::close(f) == 0;
      if (f == fd) closed = ok;
    }
    return closed;
  }

 private:
  int fd_;
  FileKey key_;
  int held_ = 0;  // 1 shared, 2 exclusive
};

std::string directory_of(const char* name) {
  const std::string path = name;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class SystemLayer : public StoreFileLayer {
 public:
  std::unique_ptr<StoreFile> open(const char* name, StoreFileMode mode) override {
    if (!name) return nullptr;
    int flags = O_RDONLY;
    if (mode == StoreFileMode::ReadWrite) flags = O_RDWR;
    if (mode == StoreFileMode::Create) flags = O_RDWR | O_CREAT | O_TRUNC;
    if (mode == StoreFileMode::CreateNew) flags = O_RDWR | O_CREAT | O_EXCL;
    // A directory, pipe or device is no store (nor waited on for a writer).
    const int fd = open_regular_file(name, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<SystemFile>(fd, FileKey{st.st_dev, st.st_ino});
  }
  bool remove(const char* name) override { return name && (::unlink(name) == 0 || errno == ENOENT); }
  bool sync_directory(const char* name) override {
    if (!name) return false;
    const int fd = ::open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    while ((r = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // A file system that cannot sync a directory (EINVAL) keeps its entries
    // by other means.
    const bool ok = r == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
  }
};

StoreFileLayer* g_layer = nullptr;
int32_t g_lock_wait_ms = kStoreLockWaitMs;

}  // namespace

StoreFileStamp store_file_stamp_of(const char* name) {
  struct stat st;
  if (!name || ::stat(name, &st) != 0) return {};
  return file_stamp_of(st);
}

bool store_file_written_here(const StoreFileStamp& stamp) {
  std::lock_guard<std::mutex> hold(g_files_mutex);
  auto it = g_files.find(FileKey{static_cast<dev_t>(stamp.device), static_cast<ino_t>(stamp.inode)});
  return it != g_files.end() && it->second.writer;
}

int32_t store_lock_wait_ms() { return g_lock_wait_ms; }
void set_store_lock_wait_ms(int32_t ms) { g_lock_wait_ms = ms < 0 ? 0 : ms; }

StoreFileLayer& system_store_file_layer() {
  static SystemLayer layer;
  return layer;
}

StoreFileLayer& store_file_layer() { return g_layer ? *g_layer : system_store_file_layer(); }

StoreFileLayer* set_store_file_layer(StoreFileLayer* layer) {
  StoreFileLayer* before = g_layer ? g_layer : &system_store_file_layer();
  g_layer = layer;
  return before;
}

}  // namespace qz
