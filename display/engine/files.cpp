// The file layer every reader goes through, and sign-safe scaling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <initializer_list>

#include "display/engine/frame.h"

namespace qzd {
namespace {

// Opens, reads, closes and measures files through the service pairs of the call's context: the
// extended form is tried first, then the standard one, then a built-in over stdio. Both numbers of
// a pair reach one slot, as 3604 and 3605 give index 2. An image's file is opened once and kept in
// its record; reads then name their own offset, so no file position is relied on between calls.
// Window refills build on those reads, while the scaling at the end stands apart.
const ServicePair& slot(const Context& cx, int number) { return cx.slots[(number - kServiceFirst) / 2]; }

// Images are read at offsets, so the default open takes only a regular
// file: a pipe without a writer would hold the open up, and a device such
// as /dev/zero never ends. Null when the name is no such file.
FILE* open_regular(const char* name, bool write) {
  // O_NONBLOCK lets the open of a pipe return at once, so its type can be checked on the
  // descriptor itself.
  const int fd = ::open(name, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Non-blocking mode served the open alone; stdio gets the descriptor without it.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, write ? "r+b" : "rb");
  // Only a successful fdopen takes the descriptor over; after a failure it must be closed here.
  if (!f) ::close(fd);
  return f;
}

constexpr uint32_t kPiece = 65535;

int std_read(void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  FILE* f = static_cast<FILE*>(file);
  uint8_t* to = static_cast<uint8_t*>(buffer);
  *got = 0;
  // A request for 100000 bytes goes as pieces of 65535 and 34465.
  while (*got < length) {
    uint32_t piece = length - *got < kPiece ? length - *got : kPiece;
    if (fseeko(f, static_cast<off_t>(offset + *got), SEEK_SET) != 0) return kSeekError;
    // A stream's error flag is sticky: one left by an earlier read would make the ferror test
    // below fail a good read.
    clearerr(f);
    size_t n = fread(to + *got, 1, piece, f);
    *got += static_cast<uint32_t>(n);
    // An error after some bytes is still an error: the bytes that follow
    // them were not read, and the file does not end there.
    if (ferror(f)) return kReadError;
    // A short piece without an error is the end of the file: still kOk, with the smaller count in
    // *got.
    if (n < piece) break;
  }
  return kOk;
}

}  // namespace

int file_open(Context& cx, const char* name, int mode, void** file) {
  if (!file) return kNullParameterPointer;
  *file = nullptr;
  if (!name) return kNullPointer;
  // Mode 0 passes too, and the built-in open treats it as read-only.
  if (mode != 0 && mode != kOpenRead && mode != kOpenReadWrite) return kUnimplemented;
  const ServicePair& s = slot(cx, kSvcOpen);
  int code;
  if (s.extended) {
    ExtOpen b{sizeof b, name, mode, file};
    code = reinterpret_cast<ExtFn>(s.extended)(&b);
  } else if (s.standard) {
    code = reinterpret_cast<OpenFn>(s.standard)(name, mode, file);
  } else {
    FILE* f = open_regular(name, mode == kOpenReadWrite);
    *file = f;
    code = f ? kOk : kOpenFailed;
  }
  // A service claiming success without a file counts as a failure, so kOk guarantees a non-null
  // *file.
  if (code == kOk && *file == nullptr) code = kOpenFailed;
  return code;
}

int file_close(Context& cx, void* file) {
  const ServicePair& s = slot(cx, kSvcClose);
  if (s.extended) {
    ExtClose b{sizeof b, file};
    return reinterpret_cast<ExtFn>(s.extended)(&b);
  }
  if (s.standard) return reinterpret_cast<CloseFn>(s.standard)(file);
  if (!file) return kCloseFailed;
  return std::fclose(static_cast<FILE*>(file)) == 0 ? kOk : kCloseFailed;
}

int file_read_at(Context& cx, void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  uint32_t dummy = 0;
  if (!got) got = &dummy;
  *got = 0;
  if (offset < 0) return kSeekError;
  // An empty read succeeds before the buffer check and reaches no service, so a null buffer is
  // fine here.
  if (length == 0) return kOk;
  if (!buffer) return kNullParameterPointer;
  const ServicePair& s = slot(cx, kSvcRead);
  int code;
  if (s.extended) {
    ExtRead b{sizeof b, file, offset, buffer, length, got};
    code = reinterpret_cast<ExtFn>(s.extended)(&b);
  } else if (s.standard) {
    code = reinterpret_cast<ReadFn>(s.standard)(file, offset, buffer, length, got);
  } else {
    code = std_read(file, offset, buffer, length, got);
  }
  if (*got > length) *got = length;  // a service never hands back more than asked
  return code;
}

int file_read_exact(Context& cx, void* file, int64_t offset, void* buffer, uint32_t length) {
  uint32_t got = 0;
  int code = file_read_at(cx, file, offset, buffer, length, &got);
  if (code) return code;
  return got < length ? kPartialRead : kOk;
}

int file_size(Context& cx, void* file, int64_t* size) {
  if (!size) return kNullParameterPointer;
  *size = 0;
  const ServicePair& s = slot(cx, kSvcSize);
  if (s.extended) {
    ExtSize b{sizeof b, file, size};
    return reinterpret_cast<ExtFn>(s.extended)(&b);
  }
  if (s.standard) return reinterpret_cast<SizeFn>(s.standard)(file, size);
  FILE* f = static_cast<FILE*>(file);
  if (!f || fseeko(f, 0, SEEK_END) != 0) return kSeekError;
  off_t n = ftello(f);
  if (n < 0) return kSeekError;
  *size = n;
  return kOk;
}

int open_image_file(Context& cx, ImageRecord& r) {
  if (r.file_open) return kOk;
  if (!r.name_present || !r.name) return kNoFile;
  void* p = nullptr;
  int code = mem_lock(cx, r.name, &p);
  if (code) return code;
  void* f = nullptr;
  code = file_open(cx, static_cast<const char*>(p), kOpenRead, &f);
  // Unlocked before the result is looked at, so a failed open does not leave the name locked.
  mem_unlock(cx, r.name);
  if (code) return code;
  r.file = f;
  r.file_open = 1;
  return kOk;
}

int refill_window(Context& cx, ReadWindow& w) {
  // Bytes held but not consumed are read again, to the buffer's start. With position 1000,
  // consumed 300, capacity 512 and file size 1500, the next read takes 200 bytes at 1300.
  int64_t next = w.position + w.consumed;
  if (next >= w.file_size) return kPartialRead;
  int64_t left = w.file_size - next;
  uint32_t want = w.capacity < kMaxWindowBytes ? w.capacity : kMaxWindowBytes;
  if (left < want) want = static_cast<uint32_t>(left);
  uint32_t got = 0;
  int code = file_read_at(cx, w.file, next, w.buffer, want, &got);
  if (code) return code;
  if (got == 0) return kPartialRead;
  // The fields move only after a read that gave bytes; on failure they keep their old values.
  w.position = next;
  w.consumed = 0;
  w.held = got;
  return kOk;
}

int32_t scale_product(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t low, int32_t high) {
  constexpr int64_t kMax31 = 0x7FFFFFFF;
  // Each negative operand flips the sign, and zero counts as positive. For -3, 100, 1, 7, 1 the
  // magnitude is 300 / 7 = 42, giving -42: rounding is towards zero.
  bool negative = (a < 0) != (b < 0);
  negative = negative != (c < 0);
  negative = negative != (d < 0);
  negative = negative != (e < 0);
  int64_t result;
  if (d == 0 || e == 0) {
    result = negative ? -kMax31 : kMax31;
  } else {
    // |a| |b| |c| < 2^93: held in 128 bits.
    unsigned __int128 m = static_cast<unsigned __int128>(std::llabs(a)) * static_cast<uint64_t>(std::llabs(b)) *
                          static_cast<uint64_t>(std::llabs(c));
    // Dividing twice and truncating each time equals one truncated division by |d| |e|.
    m /= static_cast<uint64_t>(std::llabs(d));
    m /= static_cast<uint64_t>(std::llabs(e));
    int64_t magnitude = m > static_cast<unsigned __int128>(kMax31) ? kMax31 : static_cast<int64_t>(m);
    result = negative ? -magnitude : magnitude;
  }
  // The upper bound is applied last, so it wins if low exceeds high.
  if (result < low) result = low;
  if (result > high) result = high;
  return static_cast<int32_t>(result);
}

void adopt_file_services(const Context& cx, ImageRecord& r) {
  for (int number : {kSvcRead, kSvcOpen, kSvcClose, kSvcSize}) {
    int i = (number - kServiceFirst) / 2;
    // Slots and overrides share one index. State 1 makes the image's pair win over the context's,
    // and empty pairs are copied as well.
    r.overrides[i] = ServiceOverride{cx.slots[i].standard, cx.slots[i].extended, 1};
  }
}

}  // namespace qzd
