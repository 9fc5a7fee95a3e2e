// The routes of the file layer: every open, read, write, seek and close
// goes to the system, to the caller's hooks or to the preloaded chain;
// writes may be gathered in the output buffer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/file_guard.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/base/test_hooks.h"
#include "lib/image/io/file_errors.h"
#include "lib/image/io/flex_internal.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"

extern "C" {
QZ_API QzFlexOpen flex_open = nullptr;
QZ_API QzFlexClose flex_close = nullptr;
QZ_API QzFlexRead flex_read = nullptr;
QZ_API QzFlexWrite flex_write = nullptr;
QZ_API QzFlexLseek flex_lseek = nullptr;
}

namespace qz {
namespace flex_detail {

Routes routes;
OutputBuffer out;
int error_number = 0;
int system_errno = 0;
int read_error_number = 0;

}  // namespace flex_detail

using namespace flex_detail;

namespace flex_detail {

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

// A failed system read (the device's error, not the end of the file) is
// kept apart until the next open for reading: a reader takes a short read
// for the end of its data, so the loader asks afterwards whether one was
// an error (flex_read_error).
void note_read_error() {
  if (read_error_number == 0) read_error_number = error_number ? error_number : -1;
}

int system_open(const char* name, int flags, int mode) {
  int fd = ::open(name, system_flags(flags), mode);
  if (fd < 0) note_system_error();
  return fd;
}

// Pages are read by moving about in the file and up to its end, so only a
// regular file is opened for reading (open_regular_file): a pipe, socket
// or device is refused as a file that cannot be sought in ("ILLEGAL
// SEEK"), a directory as one ("IS A DIRECTORY"), and the open does not
// wait for a pipe's writer.
int system_open_regular(const char* name, int flags, int mode) {
  const int fd = open_regular_file(name, system_flags(flags), static_cast<mode_t>(mode));
  if (fd < 0) note_system_error();
  return fd;
}

// Repeats a partial read or write until count bytes have moved or the file
// ends, retrying on EINTR. transfer(done, left) moves bytes from offset done;
// an error after some bytes moved returns what moved, else -1. An error
// also sets *failed when given.
template <class Transfer>
int transfer_all(int count, Transfer transfer, bool* failed = nullptr) {
  int done = 0;
  while (done < count) {
    ssize_t n = transfer(done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      note_system_error();
      if (failed) *failed = true;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

// Moves the tracked position of an output by the bytes a read or write
// moved (n < 0: the position is no longer known).
void advance_position(int file, int n) {
  if (long* at = tracked_position(file)) *at = n < 0 || *at < 0 ? -1 : *at + n;
}

// The place an output's reads and writes go to without the system's file
// position: the output's tracked position when known (the bytes then move
// with pread and pwrite at it, and seeks only change the number), else
// null (read, write and lseek as usual). The test switch
// output_seeks_each_io keeps the seek before every transfer.
long* positioned_output(int file) {
  if (test_hooks().output_seeks_each_io) return nullptr;
  long* at = tracked_position(file);
  return at && *at >= 0 ? at : nullptr;
}

int system_read(int file, void* buffer, int count) {
  auto* p = static_cast<uint8_t*>(buffer);
  long& read_budget = test_hooks().read_bytes_left;
  if (read_budget >= 0) {
    // The test seam: the disk fails once the budget is used up, at the
    // read that would move bytes past it (the end of the file is no
    // failure). That read gives the bytes within the budget; the file's
    // position is past them, as after a failed read it may be.
    const long budget = read_budget;
    read_budget = -1;
    const int n = system_read(file, p, count);
    if (n < 0 || n <= budget) {
      read_budget = n < 0 ? budget : budget - n;
      return n;
    }
    read_budget = 0;
    errno = EIO;
    note_system_error();
    note_read_error();
    return budget > 0 ? static_cast<int>(budget) : -1;
  }
  if (long* at = positioned_output(file)) {
    const off_t from = static_cast<off_t>(*at);
    if (!flush_held(file, *at, count)) return -1;
    if (read_known_head(file, *at, p, count)) {
      *at += count;
      return count;
    }
    bool failed = false;
    const int n = transfer_all(
        count, [&](int done, size_t left) { return ::pread(file, p + done, left, from + done); }, &failed);
    if (failed) note_read_error();
    output_read(file, static_cast<long>(from), p, n);
    *at += std::max(n, 0);  // a failed pread moved nothing
    return n;
  }
  if (!flush_held(file)) return -1;
  bool failed = false;
  const int n = transfer_all(count, [&](int done, size_t left) { return ::read(file, p + done, left); }, &failed);
  if (failed) note_read_error();
  advance_position(file, n);
  return n;
}

namespace {
// Writes count bytes of p to the file: at the output's position with
// pwrite (which then moves by the bytes written), else at the system's
// file position.
int write_here(int file, const uint8_t* p, int count) {
  if (long* at = positioned_output(file)) {
    const off_t from = static_cast<off_t>(*at);
    int n = 0;
    if (!held_write(file, *at, p, count, &n)) {
      n = transfer_all(count, [&](int d, size_t left) { return ::pwrite(file, p + d, left, from + d); });
    }
    output_written(file, from, n);
    *at += std::max(n, 0);
    return n;
  }
  const long before = tracked_position(file) ? *tracked_position(file) : -1;
  if (!flush_held(file)) return -1;
  const int n = transfer_all(count, [&](int d, size_t left) { return ::write(file, p + d, left); });
  output_written(file, before, n);
  advance_position(file, n);
  return n;
}
}  // namespace

int system_write(int file, const void* data, int count) {
  auto* p = static_cast<const uint8_t*>(data);
  if (!keep_overwritten_bytes(file, count)) return -1;
  long& write_budget = test_hooks().write_bytes_left;
  if (write_budget >= 0 && count > write_budget) {
    // The test seam: the disk is full after the budget.
    const int part = static_cast<int>(write_budget);
    int done = part > 0 ? write_here(file, p, part) : 0;
    write_budget = 0;
    errno = ENOSPC;
    note_system_error();
    return done > 0 ? done : -1;
  }
  if (write_budget >= 0) write_budget -= count;
  const int allowed = static_cast<int>(crash_seam_before_write(static_cast<size_t>(count)));
  const int done = write_here(file, p, allowed);
  crash_seam_after_write();
  return done;
}

long system_seek(int file, long offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  if (long* at = positioned_output(file)) {
    // Reads and writes go to the position itself: a seek only moves it,
    // to the end of the file as this output knows it when it does.
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? *at : known_output_end(file);
    if (base < 0) {
      if (!flush_held(file)) return -1;
      const off_t end = ::lseek(file, 0, SEEK_END);
      if (end < 0) {
        note_system_error();
        return -1;
      }
      base = static_cast<long>(end);
    }
    if (offset < 0 && base < -offset) {
      errno = EINVAL;
      note_system_error();
      return -1;
    }
    *at = base + offset;
    return *at;
  }
  long* known = tracked_position(file);
  // An output's place is known: asking for it, or for the place it is at,
  // needs no system call.
  if (known && *known >= 0 && offset == (whence == SEEK_CUR ? 0 : *known) && whence != SEEK_END) {
    return *known;
  }
  off_t r = ::lseek(file, offset, whence);
  // A device that takes every seek and stays where it is (/dev/null is
  // always at 0) cannot be positioned: that is a failed seek, not a place.
  if (r >= 0 && whence == SEEK_SET && r != offset) {
    r = -1;
    errno = ESPIPE;
  }
  if (known) *known = r < 0 ? -1 : static_cast<long>(r);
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

// Reads through the caller's hook. The hook reads as the system's read
// does: fewer bytes than asked are not the end of the file (a pipe or a
// socket gives what it has), so it is asked again for the rest until it
// gives 0, the end. -1 is a failure, not the end, and is kept as a read
// error the loader reports (the I/O error: the hook gives no reason); the
// bytes read before it are returned. More bytes than were asked for cannot
// have been placed in the buffer, so such a read counts as failed too.
int hook_read(int file, void* buffer, int count) {
  if (!flex_read) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    const int n = flex_read(file, p + done, count - done);
    if (n == 0) break;
    if (n < 0 || n > count - done) {
      if (read_error_number == 0) read_error_number = file_error_number(EIO);
      return done > 0 ? done : -1;
    }
    done += n;
  }
  return done;
}

// Writes through the caller's hook, which writes as the system's write
// does: fewer bytes than given (a pipe or socket took what it could) are
// followed by the rest, until all are written or the hook fails (-1) or
// takes nothing (0); the bytes written are returned, -1 when none were.
int hook_write(int file, const void* data, int count) {
  if (!flex_write) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  int done = 0;
  while (done < count) {
    const int n = flex_write(file, p + done, count - done);
    if (n <= 0 || n > count - done) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

int raw_write(int file, const void* data, int count) {
  if (hooked_output(file)) return hook_write(file, data, count);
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
}  // namespace flex_detail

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
int flex_read_error() { return read_error_number; }
int flex_system_errno() { return system_errno; }
void flex_fail_writes_after(long bytes) { test_hooks().write_bytes_left = bytes < 0 ? -1 : bytes; }
void flex_fail_reads_after(long bytes) { test_hooks().read_bytes_left = bytes < 0 ? -1 : bytes; }

// ---- Reading ----------------------------------------------------------

int flex_open_read(const char* name, int flags, int mode) {
  error_number = 0;
  system_errno = 0;
  read_error_number = 0;
  if (!routes.read) return system_open_regular(name, flags, mode);
  if (routes.preloaded) {
    if (!preflex_has_chain()) return -1;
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
// ---- Life cycle ---------------------------------------------------------

void flex_end_of_call() {
  drop_open_outputs();
  free_output_buffer();
  flex_stream_close(1);
}

void flex_reset_for_tests() {
  flex_end_of_call();
  flex_sync_appended_files();
  preflex_drop();
  routes = Routes{};
  error_number = 0;
  system_errno = 0;
  read_error_number = 0;
  test_hooks().write_bytes_left = -1;
  test_hooks().read_bytes_left = -1;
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
