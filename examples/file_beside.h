// The command-line tools' way of replacing a file: the new contents go to a
// new file beside it, ".<name>.<pid>-<n>.qztmp" (the name the library's own
// saves use, so that one a killed run leaves is removed by the next save of
// the file), which is renamed over the target only when it is complete.
// Until then the target is untouched; a file this run made and did not
// put in place is removed, and nothing else is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qz_tools {

// Renames `from` to `to` unless `to` exists (errno EEXIST then):
// atomically where the file system can, else by a new link and the removal
// of the old name.
inline bool rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

// The mode a new file gets: 0666 less the umask.
inline mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The path a chain of symbolic links from path ends at, whether or not a
// file is there yet (path itself when it is no link): a new file put there
// leaves a link of the user's, even one that leads nowhere yet, a link.
inline std::string link_end(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
    if (n <= 0) break;
    to[n] = '\0';
    const size_t slash = path.find_last_of('/');
    path = to[0] == '/' || slash == std::string::npos ? std::string(to) : path.substr(0, slash + 1) + to;
  }
  return path;
}

class FileBeside {
 public:
  FileBeside() = default;
  ~FileBeside() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;

  // Makes the new file (mode 0600, never an existing one) beside `target`,
  // or beside the file a symbolic link `target` leads to (or would lead
  // to: the link stays); `first` is the first number tried. Its
  // descriptor, or -1 with errno set. What the target is now is kept for
  // replace().
  int create(const char* target, unsigned first) {
    // An empty name names no file, as the system's open says.
    if (!target || !*target) {
      errno = ENOENT;
      return -1;
    }
    char real[PATH_MAX];
    target_ = ::realpath(target, real) ? std::string(real) : link_end(target);
    had_target_ = ::stat(target_.c_str(), &was_) == 0;
    const size_t slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    for (unsigned n = first; n < first + 999; ++n) {
      const std::string name =
          dir + "/." + base.substr(0, 64) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".qztmp";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        temp_ = name;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
  }

  // The new file's name, empty when there is none (not made, or put in
  // place).
  const std::string& name() const { return temp_; }

  // Puts the new file, synced, in the target's place: true when done.
  // Another process may have written the target since create() (a save
  // appending a page): then it is left as it is, false with errno EBUSY
  // and changed() true, so that nothing it saved is lost. The check and
  // the rename are made under the write lock the library's own writers
  // take, and a target that was not there is not put over one that came
  // meanwhile.
  bool replace() {
    if (temp_.empty()) return false;
    const int temp = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = temp >= 0 && ::fsync(temp) == 0;
    if (temp >= 0) ::close(temp);
    if (!synced) return false;
    bool done;
    if (had_target_) {
      const int lock = lock_target();
      struct stat now;
      changed_ = ::stat(target_.c_str(), &now) != 0 || !same_file_state(now, was_);
      done = !changed_ && ::rename(temp_.c_str(), target_.c_str()) == 0;
      if (lock >= 0) ::close(lock);
    } else {
      done = rename_no_replace(temp_, target_);
      changed_ = !done && errno == EEXIST;
    }
    if (changed_) errno = EBUSY;
    if (!done) return false;
    temp_.clear();
    sync_directory_of(target_);
    return true;
  }
  // replace() found the target written by someone else.
  bool changed() const { return changed_; }

 private:
  static bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  // The target opened and write-locked (an open-file-description lock
  // over the whole file, as the library's writers take), waiting up to 10
  // seconds for another holder, after which it is returned unlocked; -1
  // when it cannot be opened. Either way the check goes on.
  int lock_target() const {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (int tries = 0; tries < 1000; ++tries) {
      if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return fd;
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) break;
      ::usleep(10000);
    }
    return fd;
  }
  static void sync_directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const int dir = ::open(slash == std::string::npos ? "." : path.substr(0, slash).c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
  }

  std::string target_;
  std::string temp_;
  bool had_target_ = false;
  struct stat was_ {};
  bool changed_ = false;
};

// An output file of a tool: a new file beside a plain (or not yet existing)
// file, put in its place by commit() with the old file's mode (or the
// mode a new file gets); a device or a pipe is written directly and never
// replaced or removed.
class OutputFile {
 public:
  explicit OutputFile(const char* name) {
    struct stat st {};
    const bool exists = ::stat(name, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      file_ = std::fopen(name, "wb");
      return;
    }
    mode_ = exists ? st.st_mode & 07777 : new_file_mode();
    const int fd = beside_.create(name, 1);
    if (fd < 0) return;
    file_ = ::fdopen(fd, "wb");
    if (!file_) ::close(fd);
  }
  ~OutputFile() {
    if (file_) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Null when the output could not be opened.
  std::FILE* file() const { return file_; }

  // Completes the output: true when every byte reached the file's place.
  bool commit() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (!f) return false;
    const bool beside = !beside_.name().empty();
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (beside) ok = ok && ::fchmod(::fileno(f), mode_) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || !beside) return ok;
    return beside_.replace();
  }

 private:
  FileBeside beside_;  // destroyed after the file is closed
  std::FILE* file_ = nullptr;
  mode_t mode_ = 0;
};

// Copies the file `from` to `to` through a new file beside `to` and a
// rename: `to` is untouched unless the whole copy reached its place.
inline bool copy_file_beside(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  OutputFile out(to.c_str());
  bool ok = out.file() != nullptr;
  char buf[65536];
  size_t n = 0;
  while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out.file()) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  return ok && out.commit();
}

}  // namespace qz_tools
