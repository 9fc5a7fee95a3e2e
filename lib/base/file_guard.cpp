/*
 * Replaces a file by writing a locked temporary beside it and renaming that over the target, and
 * supplies the locks, opens and file stamps that writers need. replace_file_with follows links to
 * the real target, and create_temp_beside sweeps out leftovers of dead processes before it makes
 * the new file. The data then goes through write_fully and its crash seam, and is synced before
 * the rename, with the directory synced after it. The temporary counter, the last directory look
 * and the test hooks are shared by all calls.
 */
#include "lib/base/file_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/test_hooks.h"

namespace qz {

FileStamp file_stamp_of(const struct stat& st) {
  FileStamp s;
  // The stamp returned here has known false, so it compares unequal to every stamp, itself
  // included.
  if (!S_ISREG(st.st_mode)) return s;
  s.known = true;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  // The cast comes before the multiplication so that the product is formed in 64 bits: 1700000000
  // s becomes 1.7e18 ns, within the int64_t limit of about 9.2e18.
  s.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}
namespace {

constexpr long kDefaultLockWaitMs = 10000;
unsigned long temp_counter = 0;

struct flock whole_file_lock(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;  // to the end of the file, however long it grows
  return l;
}

int set_lock(int fd, struct flock* l) {
#ifdef F_OFD_SETLK
  int r = ::fcntl(fd, F_OFD_SETLK, l);
  // EINVAL is what a kernel without open-file-description locks answers, even when the headers
  // define the command; only then is the process lock tried. Any other failure, such as a lock
  // held elsewhere, goes back to the caller.
  if (r == 0 || errno != EINVAL) return r;
  l->l_pid = 0;
#endif
  return ::fcntl(fd, F_SETLK, l);
}

void sleep_ms(long ms) {
  struct timespec t {};
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  // nanosleep stores the time left in t, so a sleep cut short by a signal resumes for the
  // remainder only.
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The directory last read for dead temporaries and its change time then.
struct DirectoryLook {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
  bool valid = false;
};
DirectoryLook last_look;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The pid of ".<base>.<pid>-<n>.qztmp", or 0 when the name is not a
// temporary of that target.
long temporary_pid(const char* entry, const std::string& base) {
  // For base "a.tif" and entry ".a.tif.123-4.qztmp" the head takes 7 characters and the tail 6,
  // which leaves "123-4" and gives pid 123. The length test keeps head and tail from overlapping
  // and the middle from being empty.
  const size_t n = std::strlen(entry);
  const std::string head = "." + base + ".";
  static const char kTail[] = ".qztmp";
  const size_t tail = sizeof kTail - 1;
  if (n <= head.size() + tail || std::strncmp(entry, head.c_str(), head.size()) != 0 ||
      std::strcmp(entry + n - tail, kTail) != 0) {
    return 0;
  }
  const std::string middle(entry + head.size(), n - head.size() - tail);
  const size_t dash = middle.find('-');
  // Allows one to ten digits before the first dash. A second dash later fails the digit test in
  // the loop.
  if (dash == 0 || dash == std::string::npos || dash > 10) return 0;
  long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    const char c = middle[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dash) pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 delivers nothing and only tests for the process. A process of another user fails with
// EPERM, not ESRCH, and so counts as alive. The pid must be positive because kill takes 0 and
// negative values as process groups.
bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

long lock_wait_ms() {
  // A wait of 0 is kept as it is: lock_whole_file then tries once and gives up.
  const long ms = test_hooks().lock_wait_ms;
  return ms < 0 ? kDefaultLockWaitMs : ms;
}
void set_lock_wait_ms(long ms) { test_hooks().lock_wait_ms = ms < 0 ? -1 : ms; }

bool try_lock_whole_file(int fd) {
  struct flock l = whole_file_lock(F_WRLCK);
  return set_lock(fd, &l) == 0;
}

bool unlock_whole_file(int fd) {
  struct flock l = whole_file_lock(F_UNLCK);
  for (;;) {
    if (set_lock(fd, &l) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool lock_whole_file(int fd) {
  const long lock_wait = lock_wait_ms();
  long waited = 0;
  long step = 1;
  for (;;) {
    struct flock l = whole_file_lock(F_WRLCK);
    if (set_lock(fd, &l) == 0) return true;
    if (errno == EINTR) continue;
    // A file system without record locks (ENOLCK, EOPNOTSUPP, ...): the
    // writer goes on unlocked, as it would where locks are not shared.
    if (errno != EAGAIN && errno != EACCES) return true;
    if (waited >= lock_wait) {
      // A held lock may be reported as EACCES too; callers see one code for a wait that ran out.
      errno = EAGAIN;
      return false;
    }
    // Pauses double from 1 ms up to 50 ms, and the last is cut to fit the limit. With a wait of 10
    // ms they are 1, 2, 4 and 3, followed by one final try. waited adds up the pauses asked for,
    // not measured time.
    const long pause = std::min(step, lock_wait - waited);
    sleep_ms(pause);
    waited += pause;
    step = std::min(step * 2, 50L);
  }
}

bool still_named(int fd, const char* name, struct stat* open_file) {
  struct stat named {};
  // A link count of 0 means the open file has been removed, whatever now stands under the name.
  if (::fstat(fd, open_file) != 0 || open_file->st_nlink == 0) return false;
  if (::stat(name, &named) != 0) return false;
  return open_file->st_dev == named.st_dev && open_file->st_ino == named.st_ino;
}

int open_without_waiting(const char* name, int flags, mode_t mode) {
  const int fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) return fd;
  // close may overwrite errno, so the reason for the failure is kept across it.
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

int open_regular_file(const char* name, int flags, mode_t mode) {
  const int fd = open_without_waiting(name, flags, mode);
  if (fd < 0) return -1;
  struct stat st;
  int refused = 0;
  // The type is checked on the descriptor rather than on the name, so the answer holds for the
  // file actually opened even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refused = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    refused = ESPIPE;
  }
  if (refused == 0) return fd;
  ::close(fd);
  errno = refused;
  return -1;
}

bool still_named(int fd, const char* name) {
  struct stat open_file {};
  return still_named(fd, name, &open_file);
}

std::string directory_of(const std::string& path) {
  // "a.tif" gives ".", "/a.tif" gives "/" and "/d/a.tif" gives "/d".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void remove_dead_temporaries(const std::string& target) {
  const std::string dir = directory_of(target);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  // A temporary appears with a change of the directory: one unchanged
  // since the last look holds no new one.
  if (last_look.valid && last_look.device == st.st_dev && last_look.inode == st.st_ino &&
      same_time(last_look.changed, st.st_mtim)) {
    return;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // The cut to 64 characters must match the one in create_temp_beside; otherwise leftovers of
  // targets with longer names would not be recognised.
  const std::string base = base_of(target).substr(0, 64);
  bool removed = false;
  while (const struct dirent* e = ::readdir(d)) {
    const long pid = temporary_pid(e->d_name, base);
    if (pid == 0 || pid == ::getpid() || !process_gone(pid)) continue;
    // A writer holds its temporary locked while it lives (on this machine
    // or, where locks reach that far, another one that shares the
    // directory): only a file no one holds is removed.
    const std::string path = dir + "/" + e->d_name;
    // Write access is needed because an exclusive record lock requires it. O_NOFOLLOW keeps a link
    // of that name from leading to some other file, and O_NONBLOCK keeps a pipe from holding up
    // the sweep.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat file {};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && try_lock_whole_file(fd) &&
        ::unlink(path.c_str()) == 0) {
      removed = true;
    }
    ::close(fd);
  }
  ::closedir(d);
  if (removed) sync_directory(dir);
  // Read again because the removals above change the directory's time; the earlier status would no
  // longer match at the next look.
  if (::stat(dir.c_str(), &st) == 0) {
    last_look.valid = true;
    last_look.device = st.st_dev;
    last_look.inode = st.st_ino;
    last_look.changed = st.st_mtim;
  }
}

int create_temp_beside(const std::string& target, mode_t mode, std::string* temp) {
  remove_dead_temporaries(target);
  const std::string dir = directory_of(target);
  const std::string base = base_of(target).substr(0, 64);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[64];
    // The counter rises with each attempt, so a retry after a name clash tries a new name.
    std::snprintf(tail, sizeof tail, ".%ld-%lu.qztmp", static_cast<long>(::getpid()), ++temp_counter);
    *temp = dir + "/." + base + tail;
    const int fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Held for as long as the file is open: the mark of a live writer.
      try_lock_whole_file(fd);
      return fd;
    }
    // Only a name already taken is worth another attempt; other errors end the loop with errno as
    // open left it.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool write_fully(int fd, const void* data, size_t count) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Equals count unless the seam fires. It may then be smaller, but crash_seam_after_write ends
  // the process before the short write could be reported as success.
  const size_t allowed = crash_seam_before_write(count);
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(fd, p + done, allowed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  crash_seam_after_write();
  return true;
}

void crash_at_write(long n, long part) {
  TestHooks& hooks = test_hooks();
  hooks.crash_countdown = n;
  hooks.crash_part = part < 0 ? 0 : part;
  hooks.crash_firing = false;
}

size_t crash_seam_before_write(size_t count) {
  TestHooks& hooks = test_hooks();
  if (hooks.crash_countdown < 0) return count;
  // With a countdown of 2, two writes see 2 and 1 and pass; the third sees 0 and fires.
  if (hooks.crash_countdown-- > 0) return count;
  hooks.crash_firing = true;
  return std::min(count, static_cast<size_t>(hooks.crash_part));
}

void crash_seam_after_write() {
  // _exit runs no exit handlers and flushes no stdio buffers, so the files stay as a sudden end
  // would leave them.
  if (test_hooks().crash_firing) ::_exit(kCrashExit);
}

namespace {

bool write_pieces(int fd, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    // Empty pieces are skipped, so they do not use up a step of the crash countdown.
    if (!piece.empty() && !write_fully(fd, piece.data(), piece.size())) return false;
  }
  return true;
}

// The file the name finally refers to, so that a link keeps pointing at it:
// also a link that leads nowhere yet is followed to where it leads, and the
// new file is made there.
std::string resolved(const std::string& name) {
  // realpath succeeds only when the whole path exists; the loop below handles a link whose target
  // is not there yet.
  if (char* real = ::realpath(name.c_str(), nullptr)) {
    std::string path = real;
    std::free(real);
    return path;
  }
  std::string path = name;
  // The limit ends the walk when links point at each other in a circle.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
    if (n <= 0) break;
    to[n] = '\0';
    const size_t slash = path.find_last_of('/');
    // A relative link counts from the directory of the link itself: "/d/a" pointing to "b" gives
    // "/d/b". An absolute one, or a link named without a slash, replaces the whole path.
    path = to[0] == '/' || slash == std::string::npos ? std::string(to) : path.substr(0, slash + 1) + to;
  }
  return path;
}

}  // namespace

bool replace_file_with(const std::string& name, const std::vector<std::string>& pieces) {
  const std::string target = resolved(name);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && ::access(target.c_str(), W_OK) != 0) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    // A pipe without a reader refuses the open rather than holding it.
    const int fd = open_without_waiting(target.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = write_pieces(fd, pieces);
    return ::close(fd) == 0 && ok;
  }
  std::string temp;
  // Mode 0600 keeps other users out until the final owner and mode are set below.
  const int fd = create_temp_beside(target, 0600, &temp);
  if (fd < 0) return false;
  if (exists) {
    // The owner is changed before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Another owner cannot be given (not ours to give): the file is ours.
    }
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives a
    // new file mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  // Synced before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  bool ok = write_pieces(fd, pieces) && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even when writing failed; its own failure
  // also prevents the rename.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
    sync_directory(directory_of(target));
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}

}  // namespace qz
