// The output of a save (flex_io.h): a replacement written beside its
// target and renamed over it when complete, an append written in place
// with every overwritten byte kept to be put back, and the outputs open
// now, the latest last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/file_guard.h"
#include "lib/base/memory.h"
#include "lib/base/test_hooks.h"
#include "lib/image/io/flex_internal.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"

namespace qz {

using namespace flex_detail;

namespace {

// Pages appended to one file between two syncs of it, and the files with
// pages not yet synced, at most (see flex_io.h).
constexpr int kPagesPerSync = 64;
constexpr size_t kUnsyncedFiles = 4;

// The output of a save (see flex_io.h): how it reaches its name, and what
// a failure has to undo.
enum class OutputKind { kNone, kHook, kInPlace, kReplace, kAppend };

// Bytes of the old file that an append overwrote, kept to be put back.
struct KeptBytes {
  long at;
  std::vector<uint8_t> bytes;
};

struct PendingOutput {
  OutputKind kind = OutputKind::kNone;
  int file = -1;
  std::string target;    // kReplace: the name the new file is renamed to
  std::string temp;      // kReplace: the new file beside it
  long old_length = 0;   // kAppend: the file's length before the page
  bool created = false;  // kAppend: the file was made by this save
  // kAppend: the file's device and inode.
  dev_t device = 0;
  ino_t inode = 0;
  // kAppend, kReplace: the file's position as the last seek, read or write
  // through this layer left it (< 0: not known), which spares the system
  // the seeks that only ask where the file stands.
  long position = -1;
  std::vector<KeptBytes> kept;
  // The output buffer of the output opened before this one: back in force
  // when this one ends.
  OutputBuffer buffer_below;
};
// The outputs open now, the latest last: a save run from a message
// callback of another save opens a second one while the first waits.
std::vector<PendingOutput> outputs;
// The name of the file a failed flex_create_output could not make.
std::string failed_name;

PendingOutput* output_of(int file) {
  for (auto p = outputs.rbegin(); p != outputs.rend(); ++p) {
    if (p->file == file) return &*p;
  }
  return nullptr;
}
// fsync (data_only: fdatasync, which an append needs: its bytes and the
// file's length, not its times); a file that can not be synced (EINVAL: a
// pipe or a device) counts as synced.
bool synced(int fd, bool data_only = false) {
  if ((data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0 || errno == EINVAL) return true;
  note_system_error();
  return false;
}

// Files this process appended pages to since they were last synced (see
// flex_io.h): each with a descriptor of its own, read-only and without the
// writer's lock, kept for the sync, and the pages whose links were
// written since.
struct UnsyncedFile {
  dev_t device;
  ino_t inode;
  int fd;
  int pages;
};
std::vector<UnsyncedFile> unsynced;
bool sync_at_exit_registered = false;

void sync_unsynced_at_exit() { flex_sync_appended_files(); }

// Syncs and forgets the file at index i; false when the sync failed.
bool sync_and_forget(size_t i) {
  const int fd = unsynced[i].fd;
  unsynced.erase(unsynced.begin() + static_cast<long>(i));
  const bool ok = ::fdatasync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

// The page about to be linked into the appended file o: true when its
// bytes may stay unsynced for now (the file is listed for a later sync),
// false when the file is to be synced before the link (the page ends a run
// of kPagesPerSync, the old path is asked for, or the file can not be
// listed).
bool defer_sync(const PendingOutput& o) {
  if (test_hooks().append_syncs_each_page) return false;
  for (UnsyncedFile& u : unsynced) {
    if (u.device != o.device || u.inode != o.inode) continue;
    if (++u.pages < kPagesPerSync) return true;
    u.pages = 0;  // still listed: this page's link is written after the sync
    return false;
  }
  // A descriptor of its own (the writer's one carries the lock, which a
  // duplicate would keep after the save): opened by the name the writer
  // holds locked, and taken only when it leads to the same file.
  const int fd = ::open(o.target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat named {};
  if (::fstat(fd, &named) != 0 || named.st_dev != o.device || named.st_ino != o.inode) {
    ::close(fd);
    return false;
  }
  if (unsynced.size() >= kUnsyncedFiles && !sync_and_forget(0)) {
    ::close(fd);
    return false;
  }
  if (!sync_at_exit_registered) {
    sync_at_exit_registered = std::atexit(sync_unsynced_at_exit) == 0;
  }
  unsynced.push_back(UnsyncedFile{o.device, o.inode, fd, 1});
  return true;
}

// Keeps the bytes of the old file that a write of count bytes at the
// file's position is about to overwrite. False (nothing is written then)
// when they can not be read.
bool keep_old_bytes(PendingOutput& o, int count) {
  const off_t at = o.position >= 0 ? static_cast<off_t>(o.position) : ::lseek(o.file, 0, SEEK_CUR);
  if (at < 0) {
    note_system_error();
    return false;
  }
  o.position = static_cast<long>(at);
  if (at >= o.old_length || count <= 0) return true;
  const long n = std::min<long>(count, o.old_length - at);
  KeptBytes k{static_cast<long>(at), std::vector<uint8_t>(static_cast<size_t>(n))};
  long done = 0;
  while (done < n) {
    ssize_t r = ::pread(o.file, k.bytes.data() + done, static_cast<size_t>(n - done), at + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) note_system_error();
      return false;
    }
    done += r;
  }
  o.kept.push_back(std::move(k));
  return true;
}

// Cuts an appended file back to its old length and puts back every old
// byte the append overwrote, the earliest copy of a byte last so that it
// wins. False when the file could not be restored.
bool restore_append(const PendingOutput& o) {
  bool ok = ::ftruncate(o.file, o.old_length) == 0;
  for (auto k = o.kept.rbegin(); k != o.kept.rend(); ++k) {
    size_t done = 0;
    while (done < k->bytes.size()) {
      ssize_t n = ::pwrite(o.file, k->bytes.data() + done, k->bytes.size() - done,
                           static_cast<off_t>(k->at + static_cast<long>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  if (ok) ::fsync(o.file);
  return ok;
}

PendingOutput new_output(OutputKind kind, int file) {
  PendingOutput p;
  p.kind = kind;
  p.file = file;
  return p;
}

// Makes a newly opened file, complete with what a failure must undo, the
// latest output, with an output buffer of its own (OUTPUT_BUFFER); the
// buffer of the output before it waits.
void push_output(PendingOutput p) {
  p.buffer_below = out;
  out = OutputBuffer{};
  outputs.push_back(std::move(p));
  // Listed first: should the buffer fail, the teardown still undoes it.
  start_output_buffer();
}

// Takes the output off the list; its buffer is freed (what it still holds
// is not written) and the buffer of the output before it is back.
PendingOutput pop_output(int file) {
  for (size_t i = outputs.size(); i-- > 0;) {
    if (outputs[i].file != file) continue;
    PendingOutput p = std::move(outputs[i]);
    outputs.erase(outputs.begin() + static_cast<long>(i));
    if (i == outputs.size()) {
      free_output_buffer();
      out = p.buffer_below;
    } else {
      // Not the latest: its buffer waits in the next one's place.
      OutputBuffer& mine = outputs[i].buffer_below;
      if (mine.data) mem_free(mine.data);
      mine = p.buffer_below;
    }
    p.buffer_below = OutputBuffer{};
    return p;
  }
  return PendingOutput{};
}

// Ends an output without completing it: the new file of a replacement is
// removed, an append is cut back, a file written in place or through the
// hooks is only closed. `open` is false when the file was already closed.
// False when an append could not be undone.
bool drop_output(const PendingOutput& p, bool open) {
  switch (p.kind) {
    case OutputKind::kNone: return true;
    case OutputKind::kHook:
      if (open && flex_close) flex_close(p.file);
      return true;
    case OutputKind::kInPlace:
      if (open) ::close(p.file);
      return true;
    case OutputKind::kReplace:
      if (open) ::close(p.file);
      ::unlink(p.temp.c_str());
      return true;
    case OutputKind::kAppend: {
      if (!open) return false;
      const bool ok = restore_append(p);
      // A file this save made and left empty goes again; the lock is still
      // held, so no other writer has put anything in it (one waiting for
      // it finds the name gone and starts afresh).
      if (ok && p.created && p.old_length == 0 && still_named(p.file, p.target.c_str()) &&
          ::unlink(p.target.c_str()) == 0) {
        sync_directory(directory_of(p.target));
      }
      ::close(p.file);
      return ok;
    }
  }
  return true;
}

}  // namespace

namespace flex_detail {

// True when the file was opened through the caller's hooks. An output
// knows its own route (a nested call may have set other routes since).
bool hooked_output(int file) {
  const PendingOutput* p = output_of(file);
  return p ? p->kind == OutputKind::kHook : routes.write;
}

bool keep_overwritten_bytes(int file, int count) {
  PendingOutput* o = output_of(file);
  return !o || o->kind != OutputKind::kAppend || keep_old_bytes(*o, count);
}

long* tracked_position(int file) {
  PendingOutput* p = output_of(file);
  if (!p || (p->kind != OutputKind::kAppend && p->kind != OutputKind::kReplace)) return nullptr;
  return &p->position;
}

void drop_open_outputs() {
  while (!outputs.empty()) drop_output(pop_output(outputs.back().file), true);
}

}  // namespace flex_detail

// ---- The output of a save ------------------------------------------------

int flex_create_output(const char* name) {
  error_number = 0;
  system_errno = 0;
  failed_name = name;
  const int flags = kOpenReadWrite | kOpenCreate | kOpenTruncate | kOpenBinary;
  if (routes.write) {
    int file = flex_open ? flex_open(name, hook_flags(flags), 0666) : -1;
    if (file >= 0) push_output(new_output(OutputKind::kHook, file));
    return file;
  }
  // A symbolic link is written through (it stays a link); one that leads
  // nowhere is opened as it is, as are devices and pipes: there is no old
  // file to keep, or no way to put a new one in its place.
  std::string target = name;
  struct stat st {};
  if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(name, nullptr);
    if (!real) {
      if (errno != ENOENT) {
        note_system_error();
        return -1;
      }
      int file = system_open(name, flags, 0666);
      if (file >= 0) push_output(new_output(OutputKind::kInPlace, file));
      return file;
    }
    target = real;
    std::free(real);
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    note_system_error();
    return -1;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    int file = system_open(target.c_str(), flags, 0666);
    if (file >= 0) push_output(new_output(OutputKind::kInPlace, file));
    return file;
  }
  std::string temp;
  int file;
  if (exists) {
    // Replacing needs the right to write the file itself, as writing it in
    // place did (the directory's rights alone would do for a rename).
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) {
      note_system_error();
      return -1;
    }
    ::close(probe);
    file = create_temp_beside(target, 0600, &temp);
    if (file >= 0) {
      // The new file takes the old one's owner (where the system lets us)
      // and mode.
      if (::fchown(file, st.st_uid, st.st_gid) != 0) {
      }
      if (::fchmod(file, st.st_mode & 07777) != 0) {
      }
    }
  } else {
    file = create_temp_beside(target, 0666, &temp);  // 0666 less the umask, as a create
  }
  if (file < 0) {
    note_system_error();
    failed_name = temp;
    return -1;
  }
  PendingOutput p = new_output(OutputKind::kReplace, file);
  p.target = target;
  p.temp = temp;
  push_output(std::move(p));
  return file;
}

int flex_open_append(const char* name) {
  error_number = 0;
  system_errno = 0;
  const int flags = kOpenReadWrite | kOpenBinary;
  if (routes.write) {
    int file = flex_open ? flex_open(name, hook_flags(flags), 0) : -1;
    if (file >= 0) push_output(new_output(OutputKind::kHook, file));
    return file;
  }
  // The page goes into the file in place, under the file's lock: made here
  // when there is none yet (O_EXCL: two writers that both find none agree
  // on one file), waited for when another writer holds it, and opened
  // again when the name led to another file by the time the lock came.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool created = false;
    int file = ::open(name, O_RDWR | O_CLOEXEC);
    if (file < 0 && errno == ENOENT) {
      file = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (file < 0 && errno == EEXIST) continue;
      created = file >= 0;
    }
    if (file < 0) {
      note_system_error();
      return -1;
    }
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
      push_output(new_output(OutputKind::kInPlace, file));
      return file;
    }
    if (!lock_whole_file(file)) {
      note_system_error();
      ::close(file);
      return -1;
    }
    if (!still_named(file, name, &st)) {
      ::close(file);
      continue;
    }
    // A replacement of the file that a killed process left half made.
    remove_dead_temporaries(name);
    PendingOutput p = new_output(OutputKind::kAppend, file);
    p.old_length = static_cast<long>(st.st_size);
    p.created = created;
    p.device = st.st_dev;
    p.inode = st.st_ino;
    p.target = name;
    push_output(std::move(p));
    return file;
  }
  errno = EAGAIN;
  note_system_error();
  return -1;
}

int flex_sync_output(int file) {
  if (flush_output(file) != 0) return -1;
  const PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend || defer_sync(*p)) return 0;
  return synced(file, true) ? 0 : -1;
}

int flex_sync_appended_files() {
  bool ok = true;
  while (!unsynced.empty()) ok = sync_and_forget(0) && ok;
  return ok ? 0 : -1;
}

size_t flex_unsynced_appended_files() { return unsynced.size(); }

const char* flex_failed_output_name() { return failed_name.c_str(); }

namespace {

// Puts the new file of a replacement in place. The old file is locked
// first, so that a writer appending to it finishes before it goes (and
// one waiting for it finds it replaced and appends to the new one).
bool rename_over_target(const PendingOutput& p) {
  int old = ::open(p.target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (old >= 0) {
    struct stat st {};
    if (::fstat(old, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(old);
      old = -1;
    } else if (!lock_whole_file(old)) {
      note_system_error();
      ::close(old);
      return false;
    }
  }
  const bool renamed = ::rename(p.temp.c_str(), p.target.c_str()) == 0;
  if (!renamed) note_system_error();
  if (old >= 0) ::close(old);
  return renamed;
}

}  // namespace

int flex_commit_output(int file) {
  if (!output_of(file)) return flex_close_write(file);
  const bool flushed = flush_output(file) == 0;
  const PendingOutput p = pop_output(file);
  switch (p.kind) {
    case OutputKind::kHook: {
      int closed = flex_close ? flex_close(file) : -1;
      return flushed && closed == 0 ? 0 : -1;
    }
    case OutputKind::kInPlace: {
      int closed = system_close(file);
      return flushed && closed == 0 ? 0 : -1;
    }
    case OutputKind::kReplace:
      if (!flushed || !synced(file)) {
        drop_output(p, true);
        return -1;
      }
      if (system_close(file) != 0) {
        drop_output(p, false);
        return -1;
      }
      if (!rename_over_target(p)) {
        drop_output(p, false);
        return -1;
      }
      sync_directory(directory_of(p.target));
      return 0;
    case OutputKind::kAppend:
      // The page's bytes reached the system before the link that makes
      // them part of the file (flex_sync_output), so that a process killed
      // at any point leaves the old file or the new one; the sync against
      // a power loss is made there or later, for a run of pages at once.
      if (!flushed || (p.created && test_hooks().append_syncs_each_page && !synced(file, true))) {
        drop_output(p, true);
        return -1;
      }
      return system_close(file);
    case OutputKind::kNone: break;
  }
  return -1;
}

int flex_abandon_output(int file) {
  if (!output_of(file)) {
    free_output_buffer();
    if (routes.write) return flex_close ? flex_close(file) : -1;
    return ::close(file);
  }
  const PendingOutput p = pop_output(file);  // what is still buffered is not written
  return drop_output(p, true) ? 0 : -1;
}
}  // namespace qz
