#include "lib/image/io/flex_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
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
};

constexpr int32_t kStreamMallocId = 76001;
constexpr int kStreamBuffer = 10000;

Routes routes;
OutputBuffer out;
Stream stream;
ChainNode* chain = nullptr;
int error_number = 0;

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

void note_system_error() { error_number = file_error_number(errno); }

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

int system_write(int file, const void* data, int count) {
  auto* p = static_cast<const uint8_t*>(data);
  return transfer_all(count, [&](int done, size_t left) { return ::write(file, p + done, left); });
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
  if (routes.write) return flex_write ? flex_write(file, data, count) : -1;
  return system_write(file, data, count);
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

// ---- Reading ----------------------------------------------------------

int flex_open_read(const char* name, int flags, int mode) {
  error_number = 0;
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
  if (!routes.write) return system_seek(file, offset, origin);
  return flex_lseek ? flex_lseek(file, static_cast<int32_t>(offset), origin) : -1;
}

int flex_read_on_write(int file, void* buffer, int count) {
  if (count < 0) return -1;
  if (flush_output(file) != 0) return -1;
  if (!routes.write) return system_read(file, buffer, count);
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

void flex_stream_close(int id) {
  if (id != 1 || !stream.open) return;
  flex_close_read(stream.file);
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
  free_output_buffer();
  flex_stream_close(1);
}

void flex_reset_for_tests() {
  flex_end_of_call();
  preflex_drop();
  routes = Routes{};
  error_number = 0;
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
