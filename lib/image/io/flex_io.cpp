#include "lib/image/io/flex_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/base/file_guard.h"
#include "lib/image/io/file_errors.h"
#include "qz40m32.h"

extern "C" {
QZ_API QzFlexOpen flex_open = nullptr;
QZ_API QzFlexClose flex_close = nullptr;
QZ_API QzFlexRead flex_read = nullptr;
QZ_API QzFlexWrite flex_write = nullptr;
QZ_API QzFlexLseek flex_lseek = nullptr;
}

namespace qz {
namespace {

struct ChainNode {
  long count;
  const uint8_t* bytes;
  ChainNode* next;
};

struct Routes {
  bool read = false;
  bool write = false;
  bool preloaded = false;
  long position = 0;  // read position in the preloaded chain
};

struct OutputBuffer {
  uint8_t* data = nullptr;
  long size = 0;
  long fill = 0;
  bool flushing = false;
};

struct Stream {
  uint8_t* buffer = nullptr;  // 10001 bytes, malloc id 76001
  int file = -1;
  int count = 0;
  int index = 0;
  bool open = false;
  bool owns_file = true;  // false when attached to a file opened elsewhere
};

constexpr int32_t kStreamMallocId = 76001;
constexpr int kStreamBuffer = 10000;

Routes routes;
OutputBuffer out;
Stream stream;
ChainNode* chain = nullptr;
int error_number = 0;
int system_errno = 0;    // errno of the last failed system call
long write_budget = -1;  // test seam: bytes the system writes may still move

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
  std::string target;   // kReplace: the name the new file is renamed to
  std::string temp;     // kReplace: the new file beside it
  long old_length = 0;  // kAppend: the file's length before the page
  bool created = false;  // kAppend: the file was made by this save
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

// True when the file was opened through the caller's hooks. An output
// knows its own route (a nested call may have set other routes since).
bool hooked_output(int file) {
  const PendingOutput* p = output_of(file);
  return p ? p->kind == OutputKind::kHook : routes.write;
}

int hook_flags(int flags) {
  return flags & (kOpenWriteOnly | kOpenReadWrite | kOpenAppend | kOpenCreate | kOpenTruncate |
                  kOpenExclusive | kOpenBinary);
}

int system_flags(int flags) {
  int f = 0;
  if (flags & kOpenReadWrite) {
    f = O_RDWR;
  } else if (flags & kOpenWriteOnly) {
    f = O_WRONLY;
  } else {
    f = O_RDONLY;
  }
  if (flags & kOpenAppend) f |= O_APPEND;
  if (flags & kOpenCreate) f |= O_CREAT;
  if (flags & kOpenTruncate) f |= O_TRUNC;
  if (flags & kOpenExclusive) f |= O_EXCL;
  return f | O_CLOEXEC;
}

void note_system_error() {
  system_errno = errno;
  error_number = file_error_number(errno);
}

int system_open(const char* name, int flags, int mode) {
  int fd = ::open(name, system_flags(flags), mode);
  if (fd < 0) note_system_error();
  return fd;
}

// Repeats a partial read or write until count bytes have moved or the file
// ends, retrying on EINTR. transfer(done, left) moves bytes from offset done;
// an error after some bytes moved returns what moved, else -1.
template <class Transfer>
int transfer_all(int count, Transfer transfer) {
  int done = 0;
  while (done < count) {
    ssize_t n = transfer(done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      note_system_error();
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

int system_read(int file, void* buffer, int count) {
  auto* p = static_cast<uint8_t*>(buffer);
  return transfer_all(count, [&](int done, size_t left) { return ::read(file, p + done, left); });
}

bool keep_old_bytes(PendingOutput& output, int count);

int system_write(int file, const void* data, int count) {
  auto* p = static_cast<const uint8_t*>(data);
  if (PendingOutput* o = output_of(file); o && o->kind == OutputKind::kAppend && !keep_old_bytes(*o, count)) {
    return -1;
  }
  if (write_budget >= 0 && count > write_budget) {
    // The test seam: the disk is full after the budget.
    const int part = static_cast<int>(write_budget);
    int done = part > 0 ? transfer_all(part, [&](int d, size_t left) { return ::write(file, p + d, left); }) : 0;
    write_budget = 0;
    errno = ENOSPC;
    note_system_error();
    return done > 0 ? done : -1;
  }
  if (write_budget >= 0) write_budget -= count;
  const int allowed = static_cast<int>(crash_seam_before_write(static_cast<size_t>(count)));
  const int done = transfer_all(allowed, [&](int d, size_t left) { return ::write(file, p + d, left); });
  crash_seam_after_write();
  return done;
}

long system_seek(int file, long offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  off_t r = ::lseek(file, offset, whence);
  if (r < 0) {
    note_system_error();
    return -1;
  }
  return static_cast<long>(r);
}

int system_close(int file) {
  int r = ::close(file);
  if (r < 0) note_system_error();
  return r;
}

long chain_size() {
  long total = 0;
  for (ChainNode* n = chain; n; n = n->next) total += n->count;
  return total;
}

int chain_read(void* buffer, int count) {
  if (!chain) {
    set_last_error(QZ_ERR_NO_PRELOADED_DATA);
    error_exit("\nPREFLEX READ FAILED!");
  }
  auto* dst = static_cast<uint8_t*>(buffer);
  int done = 0;
  long start = 0;  // chain offset of the node's first byte
  for (ChainNode* n = chain; n && done < count; n = n->next) {
    long end = start + n->count;
    long at = routes.position + done;
    if (at < end && at >= start) {
      long take = std::min<long>(end - at, count - done);
      std::memcpy(dst + done, n->bytes + (at - start), static_cast<size_t>(take));
      done += static_cast<int>(take);
    }
    start = end;
  }
  routes.position += done;
  return done;
}

long chain_seek(long offset, int origin) {
  if (!chain) {
    set_last_error(QZ_ERR_NO_PRELOADED_DATA);
    error_exit("\nPREFLEX READ FAILED!");
  }
  long target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = routes.position + offset; break;
    case 2: target = chain_size() + offset; break;
    default: return -1;
  }
  if (target < 0) return -1;
  routes.position = target;
  return target;
}

// Writes the output buffer out; -1 on a short write.
int flush_output(int file) {
  if (!out.data || out.fill == 0) return 0;
  out.flushing = true;
  int n = flex_write_bytes(file, out.data, static_cast<int>(out.fill));
  out.flushing = false;
  bool whole = n == out.fill;
  out.fill = 0;
  return whole ? 0 : -1;
}

void free_output_buffer() {
  if (out.data) mem_free(out.data);
  out = OutputBuffer{};
}

// A read hook's result: more bytes than were asked for cannot have been
// placed in the buffer, so such a read counts as failed.
int hook_read(int file, void* buffer, int count) {
  if (!flex_read) return -1;
  const int n = flex_read(file, buffer, count);
  return n > count ? -1 : n;
}

int raw_write(int file, const void* data, int count) {
  if (hooked_output(file)) return flex_write ? flex_write(file, data, count) : -1;
  return system_write(file, data, count);
}

void start_output_buffer() {
  free_output_buffer();
  long size = option_long("OUTPUT_BUFFER", 0);
  if (size > 0) {
    out.data = static_cast<uint8_t*>(QZ_ALLOC(static_cast<size_t>(size) + 1));
    out.size = size;
  }
}

// fsync (data_only: fdatasync, which an append needs: its bytes and the
// file's length, not its times); a file that can not be synced (EINVAL: a
// pipe or a device) counts as synced.
bool synced(int fd, bool data_only = false) {
  if ((data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0 || errno == EINVAL) return true;
  note_system_error();
  return false;
}

// Keeps the bytes of the old file that a write of count bytes at the
// file's position is about to overwrite. False (nothing is written then)
// when they can not be read.
bool keep_old_bytes(PendingOutput& o, int count) {
  const off_t at = ::lseek(o.file, 0, SEEK_CUR);
  if (at < 0) {
    note_system_error();
    return false;
  }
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

void flex_set_mode() {
  routes = Routes{};
  if (lookup_option("FLEX_READ")) routes.read = true;
  if (lookup_option("FLEX_WRITE")) routes.write = true;
  if (lookup_option("FLEX_IO")) routes.read = routes.write = true;
  if (lookup_option("PREFLEX")) {
    routes.read = true;
    routes.preloaded = true;
    routes.position = 0;
  }
}

bool flex_write_route() { return routes.write; }
bool flex_read_route() { return routes.read; }
int flex_error_number() { return error_number; }
int flex_system_errno() { return system_errno; }
void flex_fail_writes_after(long bytes) { write_budget = bytes < 0 ? -1 : bytes; }

// ---- Reading ----------------------------------------------------------

int flex_open_read(const char* name, int flags, int mode) {
  error_number = 0;
  system_errno = 0;
  if (!routes.read) return system_open(name, flags, mode);
  if (routes.preloaded) {
    if (!chain) return -1;
    routes.position = 0;
    return 0;
  }
  return flex_open ? flex_open(name, hook_flags(flags), mode) : -1;
}

int flex_close_read(int file) {
  if (!routes.read) return system_close(file);
  if (routes.preloaded) {
    preflex_drop();
    routes.preloaded = false;
    routes.position = 0;
    return 0;
  }
  return flex_close ? flex_close(file) : -1;
}

int flex_read_bytes(int file, void* buffer, int count) {
  if (count < 0) {
    set_last_error(QZ_ERR_UNREADABLE);
    error_exit("\nNEGATIVE READ REQUEST (%d)", count);
  }
  if (routes.read && routes.preloaded) return chain_read(buffer, count);
  if (!routes.read) return system_read(file, buffer, count);
  return hook_read(file, buffer, count);
}

long flex_seek(int file, long offset, int origin) {
  if (!routes.read) return system_seek(file, offset, origin);
  if (routes.preloaded) return chain_seek(offset, origin);
  return flex_lseek ? flex_lseek(file, static_cast<int32_t>(offset), origin) : -1;
}

// ---- Writing ----------------------------------------------------------

int flex_open_write(const char* name, int flags, int mode) {
  error_number = 0;
  system_errno = 0;
  free_output_buffer();
  long size = option_long("OUTPUT_BUFFER", 0);
  if (size > 0) {
    out.data = static_cast<uint8_t*>(QZ_ALLOC(static_cast<size_t>(size) + 1));
    out.size = size;
  }
  if (!routes.write) return system_open(name, flags, mode);
  return flex_open ? flex_open(name, hook_flags(flags), mode) : -1;
}

int flex_write_bytes(int file, const void* data, int count) {
  if (count < 0) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit("WRITE LENGTH LESS THAN 0 (%d) PLEASE REPORT THIS BUG TO QUENMAR DATA CORP!", count);
  }
  if (!out.data || out.flushing) return raw_write(file, data, count);
  // Gather into the buffer; whenever it is full and more data remain,
  // write it out whole and go on with the rest (which may span several
  // buffers).
  auto* src = static_cast<const uint8_t*>(data);
  int left = count;
  while (left > 0) {
    if (out.fill == out.size && flush_output(file) != 0) return -1;
    long take = std::min<long>(out.size - out.fill, left);
    std::memcpy(out.data + out.fill, src, static_cast<size_t>(take));
    out.fill += take;
    src += take;
    left -= static_cast<int>(take);
  }
  return count;
}

long flex_seek_write(int file, long offset, int origin) {
  if (flush_output(file) != 0) return -1;
  if (!hooked_output(file)) return system_seek(file, offset, origin);
  return flex_lseek ? flex_lseek(file, static_cast<int32_t>(offset), origin) : -1;
}

int flex_read_on_write(int file, void* buffer, int count) {
  if (count < 0) return -1;
  if (flush_output(file) != 0) return -1;
  if (!hooked_output(file)) return system_read(file, buffer, count);
  return hook_read(file, buffer, count);
}

int flex_close_write(int file) {
  int flushed = flush_output(file);
  free_output_buffer();
  int closed;
  if (!routes.write) {
    closed = system_close(file);
  } else {
    closed = flex_close ? flex_close(file) : -1;
  }
  return flushed != 0 ? -1 : closed;
}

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
    if (!still_named(file, name) || ::fstat(file, &st) != 0) {
      ::close(file);
      continue;
    }
    // A replacement of the file that a killed process left half made.
    remove_dead_temporaries(name);
    PendingOutput p = new_output(OutputKind::kAppend, file);
    p.old_length = static_cast<long>(st.st_size);
    p.created = created;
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
  if (!p || p->kind != OutputKind::kAppend) return 0;
  return synced(file, true) ? 0 : -1;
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
      // The appended bytes were made durable before the old pages were
      // linked to them (flex_sync_output); what follows is the link, a few
      // bytes in place. A power loss before they reach the disk leaves the
      // file as it was before the append, with an unlinked tail, never a
      // link to missing bytes, so a second sync is needed only for a file
      // the append made.
      if (!flushed || (p.created && !synced(file, true))) {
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

// ---- Preloaded chain ----------------------------------------------------

void preflex_append(const void* bytes, long count) {
  // The nodes outlive the call: they are dropped when a preloaded read
  // closes.
  int32_t id = mem_set_id(kKeepId);
  auto* node = static_cast<ChainNode*>(QZ_ALLOC(sizeof(ChainNode)));
  mem_set_id(id);
  node->count = count < 0 ? 0 : count;
  node->bytes = static_cast<const uint8_t*>(bytes);
  node->next = nullptr;
  ChainNode** tail = &chain;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

bool preflex_has_chain() { return chain != nullptr; }

void preflex_drop() {
  while (chain) {
    ChainNode* next = chain->next;
    mem_free(chain);
    chain = next;
  }
}

// ---- Buffered input stream ----------------------------------------------

int flex_stream_open(const char* name) {
  if (stream.open) return 0;
  mem_alloc_into(reinterpret_cast<void**>(&stream.buffer), kStreamBuffer + 1, kStreamMallocId);
  int file = flex_open_read(name, kOpenReadOnly | kOpenBinary, 0);
  if (file < 0) {
    mem_free(stream.buffer);
    stream.buffer = nullptr;
    return 0;
  }
  stream.file = file;
  stream.count = 0;
  stream.index = 0;
  stream.open = true;
  return 1;
}

int flex_stream_attach(int file) {
  if (stream.open) return 0;
  mem_alloc_into(reinterpret_cast<void**>(&stream.buffer), kStreamBuffer + 1, kStreamMallocId);
  stream.file = file;
  stream.count = 0;
  stream.index = 0;
  stream.open = true;
  stream.owns_file = false;
  return 1;
}

void flex_stream_close(int id) {
  if (id != 1 || !stream.open) return;
  if (stream.owns_file) flex_close_read(stream.file);
  mem_free(stream.buffer);
  stream = Stream{};
}

long flex_stream_seek(int id, long offset, int origin) {
  if (id != 1 || !stream.open) return -1;
  long r = flex_seek(stream.file, offset, origin);
  stream.count = 0;
  stream.index = 0;
  return r;
}

int flex_stream_getc(int id) {
  if (id != 1 || !stream.open) return -1;
  if (stream.index >= stream.count) {
    int n = flex_read_bytes(stream.file, stream.buffer, kStreamBuffer);
    if (n <= 0) return -1;
    stream.count = n;
    stream.index = 0;
  }
  return stream.buffer[stream.index++];
}

// ---- Life cycle ---------------------------------------------------------

void flex_end_of_call() {
  // Outputs a failed call left open, the latest first.
  while (!outputs.empty()) drop_output(pop_output(outputs.back().file), true);
  free_output_buffer();
  flex_stream_close(1);
}

void flex_reset_for_tests() {
  flex_end_of_call();
  preflex_drop();
  routes = Routes{};
  error_number = 0;
  system_errno = 0;
  write_budget = -1;
  flex_open = nullptr;
  flex_close = nullptr;
  flex_read = nullptr;
  flex_write = nullptr;
  flex_lseek = nullptr;
}

namespace {
struct RegisterFlexTeardown {
  RegisterFlexTeardown() { register_teardown_hook(flex_end_of_call); }
} register_flex_teardown;
}  // namespace

}  // namespace qz
