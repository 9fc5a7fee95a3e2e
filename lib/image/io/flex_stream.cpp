// The buffered input stream: one stream at a time (id 1), reading through
// the file layer's routes in blocks of 10000 bytes.
#include "lib/base/memory.h"
#include "lib/image/io/flex_io.h"

namespace qz {
namespace {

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
Stream stream;

}  // namespace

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
}  // namespace qz
