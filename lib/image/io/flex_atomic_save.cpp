// The output of a save (flex_io.h): a replacement written beside its
// target and renamed over it when complete, an append written in place
// with every overwritten byte kept to be put back, the outputs open now,
// the latest last, and the files appended to (their descriptors kept for
// the sync they are owed and the next append).
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Pages appended to one file between two syncs of it, and the files kept
// (with pages not yet synced, or a descriptor for the next append), at
// most (see flex_io.h).
constexpr int kPagesPerSync = 64;
constexpr size_t kAppendedFiles = 4;

// The output of a save (see flex_io.h): how it reaches its name, and what
// a failure has to undo.
enum class OutputKind { kNone, kHook, kInPlace, kReplace, kAppend };

// Bytes of the old file that an append overwrote, kept to be put back.
struct KeptBytes {
  long at;
  std::vector<uint8_t> bytes;
};

// The first bytes of an appended file (a TIFF file's header: its byte order
// and first directory), as read or written by our last append to it. An
// append through the kept descriptor to the file proven unchanged since
// (see AppendedFile) takes them from here instead of reading them again.
constexpr int kHeadBytes = 8;
struct KnownHead {
  bool known = false;
  std::array<uint8_t, kHeadBytes> bytes{};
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
  // kAppend, kReplace: the end of the file as the writes through this layer
  // left it (< 0: not known).
  long end = -1;
  // kAppend: the file's status as the system last reported it, while
  // nothing was written since (status_fresh).
  bool status_fresh = false;
  struct stat status {};
  std::vector<KeptBytes> kept;
  // kAppend: old bytes the writer read in this append, under the lock (see
  // flex_old_bytes_known), to be kept without reading them again.
  KeptBytes known{-1, {}};
  // kAppend: the file's first bytes as this append read them, or as its
  // last append left them when the file was proven unchanged since.
  KnownHead head;
  // kAppend: bytes of the page written past the file's old end and not yet
  // given to the system, to go out with the page's directory in one write
  // (see held_write), and where they go (< 0: none held).
  std::vector<uint8_t> held;
  long held_at = -1;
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
PendingOutput new_output(OutputKind kind, int file);
void push_output(PendingOutput p);

// Most bytes of a page an append holds, and the most zero bytes between
// the page's directory and its held strips that are written with them.
constexpr size_t kHoldBytes = size_t{1} << 20;
constexpr long kMaxGap = 4096;
const uint8_t kZeros[kMaxGap] = {};

// Writes the parts, total bytes in all, at offset at: the bytes written, or
// -1 when the write failed before any moved (reason noted).
long write_parts(int file, long at, iovec* parts, int count, size_t total) {
  size_t done = 0;
  while (done < total) {
    // The parts still to go, from the first byte not written.
    iovec rest[3];
    int n = 0;
    size_t skip = done;
    for (int i = 0; i < count && n < 3; ++i) {
      if (skip >= parts[i].iov_len) {
        skip -= parts[i].iov_len;
        continue;
      }
      rest[n].iov_base = static_cast<uint8_t*>(parts[i].iov_base) + skip;
      rest[n].iov_len = parts[i].iov_len - skip;
      skip = 0;
      ++n;
    }
    const ssize_t w = ::pwritev(file, rest, n, static_cast<off_t>(at + static_cast<long>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w < 0) note_system_error();
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done > 0 ? static_cast<long>(done) : -1;
}

// Gives the system what the append holds. False when the write failed.
bool write_out_held(PendingOutput& o) {
  if (o.held.empty()) return true;
  iovec part{o.held.data(), o.held.size()};
  const long w = write_parts(o.file, o.held_at, &part, 1, o.held.size());
  const bool whole = w == static_cast<long>(o.held.size());
  o.held.clear();
  o.held_at = -1;
  if (!whole) {
    if (w >= 0) {
      errno = ENOSPC;
      note_system_error();
    }
    o.end = -1;  // the file's end is no longer known
  }
  return whole;
}

// fsync (data_only: fdatasync, which an append needs: its bytes and the
// file's length, not its times); a file that can not be synced (EINVAL: a
// pipe or a device) counts as synced.
bool synced(int fd, bool data_only = false) {
  if ((data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0 || errno == EINVAL) return true;
  note_system_error();
  return false;
}

// Files this process appended pages to, at most kAppendedFiles, the least
// recently used first. Each keeps the descriptor its last append wrote
// through, open but not locked (the lock ends with every append, so that
// another writer can take it), for two uses:
// - the sync the pages appended since the last one are owed (see
//   flex_io.h): made through it every kPagesPerSync pages, when the file
//   leaves the list, at TbDone and at the normal end of the process;
// - the next append to the same name: it takes the lock on the kept
//   descriptor and proves with one stat of the name that the name still
//   leads to this file (device and inode: the descriptor holds the inode,
//   so the number cannot have passed to another file) in the state our
//   last append left (size, modification and change times). Only then is
//   the descriptor used; a file replaced, removed or written by anyone
//   else since is let go (after its sync) and opened afresh by its name.
//   What is known of its pages is checked again either way (tiff_chain.h).
// While an append writes through a kept descriptor it is busy: a nested
// save from a message callback opens the name itself, and waits for the
// lock as a second process would.
struct AppendedFile {
  std::string name;  // the name the last append opened the file by
  dev_t device = 0;
  ino_t inode = 0;
  // The state our last append left the file in.
  off_t size = -1;
  struct timespec modified {};
  struct timespec changed {};
  int fd = -1;
  bool unsynced = false;  // bytes written since the last sync
  int pages = 0;          // pages appended since the last sync
  bool busy = false;
  KnownHead head;  // the file's first bytes as our last append left them
};
std::vector<AppendedFile> appended;
bool sync_at_exit_registered = false;

void sync_unsynced_at_exit() { flex_sync_appended_files(); }

// A child made by fork shares the kept descriptors' open files (and so
// their locks) with the parent: it forgets them, and opens by name what it
// appends to. The parent syncs what it wrote.
void forget_kept_in_child() {
  for (size_t i = appended.size(); i-- > 0;) {
    if (appended[i].busy) continue;
    ::close(appended[i].fd);
    appended.erase(appended.begin() + static_cast<long>(i));
  }
}
bool fork_handler_registered = false;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The index of the listed file with that descriptor, else -1.
long appended_by_fd(int fd) {
  for (size_t i = 0; i < appended.size(); ++i) {
    if (appended[i].fd == fd) return static_cast<long>(i);
  }
  return -1;
}

// Syncs what the file at index i is owed; false when the sync failed.
bool sync_appended(AppendedFile& a) {
  if (!a.unsynced) return true;
  if (a.busy) flush_held(a.fd);  // an output writes through it now
  a.unsynced = false;
  a.pages = 0;
  return ::fdatasync(a.fd) == 0 || errno == EINVAL;
}

// Syncs the file at index i and takes it off the list, closing its
// descriptor unless an output still writes through it. False when the
// sync failed.
bool let_go(size_t i) {
  AppendedFile a = std::move(appended[i]);
  appended.erase(appended.begin() + static_cast<long>(i));
  const bool ok = sync_appended(a);
  if (!a.busy) ::close(a.fd);
  return ok;
}

// Lets go of the kept descriptors of a file (device and inode) that no
// output writes through: it is about to be replaced.
void let_go_of_file(dev_t device, ino_t inode) {
  for (size_t i = appended.size(); i-- > 0;) {
    if (!appended[i].busy && appended[i].device == device && appended[i].inode == inode) let_go(i);
  }
}

// The page about to be linked into the appended file o: true when its
// bytes may stay unsynced for now (the file is listed for a later sync),
// false when the file is to be synced before the link (the page ends a run
// of kPagesPerSync, the old path is asked for, or the file can not be
// listed).
bool defer_sync(const PendingOutput& o) {
  if (test_hooks().append_syncs_each_page) return false;
  for (AppendedFile& a : appended) {
    if (a.device != o.device || a.inode != o.inode) continue;
    a.unsynced = true;
    if (++a.pages < kPagesPerSync) return true;
    a.pages = 0;  // still listed: this page's link is written after the sync
    return false;
  }
  // Listed with the writer's own descriptor, which flex_commit_output
  // keeps, unlocked, after the append.
  if (appended.size() >= kAppendedFiles) {
    size_t oldest = 0;
    while (oldest < appended.size() && appended[oldest].busy) ++oldest;
    if (oldest == appended.size() || !let_go(oldest)) return false;
  }
  if (!sync_at_exit_registered) {
    sync_at_exit_registered = std::atexit(sync_unsynced_at_exit) == 0;
  }
  if (!fork_handler_registered) {
    fork_handler_registered = ::pthread_atfork(nullptr, nullptr, forget_kept_in_child) == 0;
    if (!fork_handler_registered) return false;  // no descriptor kept that a child could share
  }
  AppendedFile a;
  a.name = o.target;
  a.device = o.device;
  a.inode = o.inode;
  a.fd = o.file;
  a.unsynced = true;
  a.pages = 1;
  a.busy = true;
  appended.push_back(std::move(a));
  return true;
}

// Ends a completed append: its descriptor stays open, unlocked, when the
// file is listed with it (the file's state after the page recorded for the
// next append's check), else it is closed. 0, or -1 when the close failed.
int end_append(const PendingOutput& p) {
  const long i = appended_by_fd(p.file);
  if (i >= 0 && appended[static_cast<size_t>(i)].busy) {
    AppendedFile& a = appended[static_cast<size_t>(i)];
    struct stat st = p.status;
    if ((p.status_fresh || ::fstat(p.file, &st) == 0) && unlock_whole_file(p.file)) {
      a.busy = false;
      a.name = p.target;
      a.size = st.st_size;
      a.modified = st.st_mtim;
      a.changed = st.st_ctim;
      a.head = p.head;
      // The latest used goes last: a full list lets go of the oldest.
      std::rotate(appended.begin() + i, appended.begin() + i + 1, appended.end());
      return 0;
    }
    // Not to be kept (the lock would stay, or the state is not known): the
    // sync it is owed is made now, and it is closed below.
    let_go(static_cast<size_t>(i));
  }
  return system_close(p.file);
}

// An append's output fails: its descriptor leaves the list (the restore
// syncs the file) and is closed by the caller.
void forget_failed_append(int fd) {
  const long i = appended_by_fd(fd);
  if (i < 0) return;
  appended[static_cast<size_t>(i)].busy = true;  // closed by the caller
  let_go(static_cast<size_t>(i));
}

// Pushes the output of an append to name through file, locked, whose
// status st was read under the lock; a replacement of the file that a
// killed process left half made goes first.
void push_append_output(const char* name, int file, const struct stat& st, bool created) {
  remove_dead_temporaries(name);
  PendingOutput p = new_output(OutputKind::kAppend, file);
  p.old_length = static_cast<long>(st.st_size);
  p.created = created;
  p.device = st.st_dev;
  p.inode = st.st_ino;
  p.target = name;
  p.end = p.old_length;
  p.status = st;
  p.status_fresh = true;
  push_output(std::move(p));
}

// Takes the descriptor kept for name (see AppendedFile) when the name still
// leads to the file in the state our last append left it: the file is then
// locked and its output pushed. The descriptor; -1 (reason noted) when the
// lock could not be had; -2 when nothing kept can be used (a descriptor
// kept for a file that changed is let go).
int take_kept_append(const char* name) {
  for (size_t i = 0; i < appended.size(); ++i) {
    AppendedFile& a = appended[i];
    if (a.busy || a.name != name) continue;
    if (!lock_whole_file(a.fd)) {
      note_system_error();
      return -1;
    }
    struct stat st {};
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != a.device || st.st_ino != a.inode ||
        st.st_size != a.size || !same_time(st.st_mtim, a.modified) || !same_time(st.st_ctim, a.changed)) {
      unlock_whole_file(a.fd);
      let_go(i);
      return -2;
    }
    a.busy = true;
    const int fd = a.fd;
    const KnownHead head = a.head;
    std::rotate(appended.begin() + static_cast<long>(i), appended.begin() + static_cast<long>(i) + 1,
                appended.end());
    push_append_output(name, fd, st, false);
    // The file is as our last append left it: its header too.
    if (!test_hooks().append_reads_header_each_call) output_of(fd)->head = head;
    return fd;
  }
  return -2;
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
  if (o.known.at == static_cast<long>(at) && static_cast<long>(o.known.bytes.size()) >= n &&
      !test_hooks().output_seeks_each_io) {
    o.known.bytes.resize(static_cast<size_t>(n));
    o.kept.push_back(std::move(o.known));
    o.known = KeptBytes{-1, {}};
    return true;
  }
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
  // The output's reads and writes go to the position it tracks (pread,
  // pwrite); with the old path, the descriptor's own position is asked for
  // by the first seek (a kept descriptor's is where its last append left
  // it).
  if ((kind == OutputKind::kAppend || kind == OutputKind::kReplace) && !test_hooks().output_seeks_each_io) {
    p.position = 0;
  }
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
      forget_failed_append(p.file);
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

// A page appended in place is written past the file's old end: its strips,
// then its directory ahead of them. The strips are held (up to kHoldBytes)
// and go out with the directory, with the zero bytes between them, in one
// write. Any other write, a read past the old end, a seek to an end not
// known, a sync or a status gives the system what is held first, so that
// every call sees the file as the old path would. A process killed before
// the write loses only bytes no link leads to yet; the crash seam, when it
// fires, writes what is held first, so that the file is left as the old
// path leaves it at that write.
bool held_write(int file, long at, const uint8_t* data, int count, int* n) {
  PendingOutput* o = output_of(file);
  if (!o || o->kind != OutputKind::kAppend) return false;
  const TestHooks& hooks = test_hooks();
  if (!hooks.append_writes_each_piece && !hooks.crash_firing && count > 0 && at >= o->old_length) {
    const size_t bytes = static_cast<size_t>(count);
    if (o->held.empty() && bytes <= kHoldBytes) {
      o->held.assign(data, data + count);
      o->held_at = at;
      *n = count;
      return true;
    }
    const long held_end = o->held_at + static_cast<long>(o->held.size());
    if (!o->held.empty() && at == held_end && o->held.size() + bytes <= kHoldBytes) {
      o->held.insert(o->held.end(), data, data + count);
      *n = count;
      return true;
    }
    const long gap = o->held_at - (at + count);
    if (!o->held.empty() && gap >= 0 && gap <= kMaxGap) {
      iovec parts[3] = {{const_cast<uint8_t*>(data), bytes},
                        {const_cast<uint8_t*>(kZeros), static_cast<size_t>(gap)},
                        {o->held.data(), o->held.size()}};
      const size_t total = bytes + static_cast<size_t>(gap) + o->held.size();
      const long w = write_parts(file, at, parts, 3, total);
      o->held.clear();
      o->held_at = -1;
      if (w == static_cast<long>(total)) {
        *n = count;
      } else {
        // Short: the page is not all there, and the save fails.
        if (w >= 0) {
          errno = ENOSPC;
          note_system_error();
        }
        *n = w > 0 && w < count ? static_cast<int>(w) : -1;
      }
      return true;
    }
  }
  if (!write_out_held(*o)) {
    *n = -1;
    return true;
  }
  return false;
}

bool flush_held(int file, long read_from, int read_count) {
  PendingOutput* o = output_of(file);
  if (!o || o->held.empty()) return true;
  // Bytes of the file as it was are not among those held.
  if (read_from >= 0 && read_from + read_count <= o->old_length) return true;
  return write_out_held(*o);
}

bool read_known_head(int file, long at, void* buffer, int count) {
  const PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend || !p->head.known || at < 0 || count < 0 || at + count > kHeadBytes) {
    return false;
  }
  std::memcpy(buffer, p->head.bytes.data() + at, static_cast<size_t>(count));
  return true;
}

void output_read(int file, long at, const void* data, int n) {
  PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend || at != 0 || n < kHeadBytes) return;
  std::memcpy(p->head.bytes.data(), data, kHeadBytes);
  p->head.known = true;
}

void output_written(int file, long at, int n) {
  PendingOutput* p = output_of(file);
  if (!p) return;
  p->status_fresh = false;
  // A write that may reach the first bytes leaves them to be read again.
  if (at < kHeadBytes) p->head.known = false;
  if (at < 0) {
    p->end = -1;
  } else if (p->end >= 0 && n > 0) {
    p->end = std::max(p->end, at + n);
  }
}

long known_output_end(int file) {
  const PendingOutput* p = output_of(file);
  return p && (p->kind == OutputKind::kAppend || p->kind == OutputKind::kReplace) ? p->end : -1;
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
  if (exists) let_go_of_file(st.st_dev, st.st_ino);
  PendingOutput p = new_output(OutputKind::kReplace, file);
  p.target = target;
  p.temp = temp;
  p.end = 0;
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
  // The descriptor kept from the last append to the same unchanged file
  // spares the open.
  if (!test_hooks().append_reopens_each_call) {
    const int kept = take_kept_append(name);
    if (kept != -2) return kept;
  }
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
    push_append_output(name, file, st, created);
    return file;
  }
  errno = EAGAIN;
  note_system_error();
  return -1;
}

int flex_sync_output(int file) {
  if (flush_output(file) != 0 || !flush_held(file)) return -1;
  const PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend || defer_sync(*p)) return 0;
  return synced(file, true) ? 0 : -1;
}

int flex_sync_appended_files() {
  bool ok = true;
  for (size_t i = appended.size(); i-- > 0;) {
    if (appended[i].busy) {
      ok = sync_appended(appended[i]) && ok;  // an output writes through it now
    } else {
      ok = let_go(i) && ok;
    }
  }
  return ok ? 0 : -1;
}

size_t flex_unsynced_appended_files() {
  return static_cast<size_t>(
      std::count_if(appended.begin(), appended.end(), [](const AppendedFile& a) { return a.unsynced; }));
}

size_t flex_kept_append_descriptors() { return appended.size(); }

void flex_old_bytes_known(int file, long at, const uint8_t* bytes, int count) {
  PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend || at < 0 || count <= 0) return;
  p->known = KeptBytes{at, std::vector<uint8_t>(bytes, bytes + count)};
}

bool flex_output_status(int file, struct stat* st) {
  // The status the system is asked for counts every byte written.
  flush_held(file);
  const PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend || !p->status_fresh) return false;
  *st = p->status;
  return true;
}

void flex_note_output_status(int file, const struct stat& st) {
  PendingOutput* p = output_of(file);
  if (!p || p->kind != OutputKind::kAppend) return;
  p->status = st;
  p->status_fresh = true;
}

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
  const bool flushed = flush_output(file) == 0 && flush_held(file);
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
      return end_append(p);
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
