#include "lib/forms/store/store_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz {
namespace {

class SystemFile : public StoreFile {
 public:
  explicit SystemFile(int fd) : fd_(fd) {}
  ~SystemFile() override {
    if (fd_ >= 0) ::close(fd_);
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
  int64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }
  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

class SystemLayer : public StoreFileLayer {
 public:
  std::unique_ptr<StoreFile> open(const char* name, StoreFileMode mode) override {
    if (!name) return nullptr;
    int flags = O_RDONLY;
    if (mode == StoreFileMode::ReadWrite) flags = O_RDWR;
    if (mode == StoreFileMode::Create) flags = O_RDWR | O_CREAT | O_TRUNC;
    if (mode == StoreFileMode::CreateNew) flags = O_RDWR | O_CREAT | O_EXCL;
    const int fd = ::open(name, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a directory or a device is no store
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<SystemFile>(fd);
  }
};

StoreFileLayer* g_layer = nullptr;

}  // namespace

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
