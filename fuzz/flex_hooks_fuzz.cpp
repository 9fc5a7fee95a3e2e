// libFuzzer target: the caller file-hook route. An image file is loaded
// through the caller's open, read, seek and close hooks and saved through its
// write hooks, and the hooks misbehave as the input says: refused opens,
// short reads and writes, failures after a number of calls, failing or wrong
// seeks, reads that claim more bytes than asked for. Whatever the hooks do,
// nothing may crash, hang or leak, and every file the library opened must be
// closed again. A save through honest hooks must load again to the same size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

namespace {

constexpr int32_t kInput = 7;
constexpr int32_t kOutput = 8;

struct Behaviour {
  bool refuse_open = false;
  bool overclaim = false;     // reads report more bytes than were asked for
  bool seek_fails = false;
  bool seek_lies = false;     // seeks report a position they did not go to
  uint8_t read_chunk = 0;     // at most this many bytes a read (0: all)
  uint8_t read_fail_at = 0;   // the n-th read fails (0: none)
  uint8_t write_chunk = 0;    // short writes
  uint8_t write_fail_at = 0;  // the n-th write fails (0: none)
};

struct File {
  std::vector<uint8_t> bytes;
  long position = 0;
  bool open = false;
};

struct Hooks {
  Behaviour b;
  File in;
  File out;
  int reads = 0;
  int writes = 0;
  int opens = 0;
};
Hooks hooks;

File* file_of(int32_t handle) {
  if (handle == kInput) return &hooks.in;
  if (handle == kOutput) return &hooks.out;
  __builtin_trap();  // the library used a handle it was never given
}

int32_t open_hook(const char* name, int32_t flags, int32_t) {
  if (!name) __builtin_trap();
  ++hooks.opens;
  if (hooks.b.refuse_open) return -1;
  const bool writing = (flags & 0x0003) != 0;
  File& f = writing ? hooks.out : hooks.in;
  if (f.open) return -1;
  f.open = true;
  f.position = 0;
  if (writing && (flags & 0x0200)) f.bytes.clear();
  return writing ? kOutput : kInput;
}

int32_t close_hook(int32_t handle) {
  File* f = file_of(handle);
  if (!f->open) __builtin_trap();  // closed twice
  f->open = false;
  return 0;
}

int32_t read_hook(int32_t handle, void* buffer, int32_t count) {
  File* f = file_of(handle);
  if (!f->open || count < 0) __builtin_trap();
  if (++hooks.reads == hooks.b.read_fail_at) return -1;
  long available = std::max<long>(0, static_cast<long>(f->bytes.size()) - f->position);
  long n = std::min<long>(count, available);
  if (hooks.b.read_chunk) n = std::min<long>(n, hooks.b.read_chunk);
  if (n > 0) std::memcpy(buffer, f->bytes.data() + f->position, static_cast<size_t>(n));
  f->position += n;
  if (hooks.b.overclaim && n > 0) return count + 16;
  return static_cast<int32_t>(n);
}

int32_t write_hook(int32_t handle, const void* data, int32_t count) {
  File* f = file_of(handle);
  if (!f->open || count < 0) __builtin_trap();
  if (++hooks.writes == hooks.b.write_fail_at) return -1;
  long n = count;
  if (hooks.b.write_chunk) n = std::min<long>(n, hooks.b.write_chunk);
  if (f->position + n > (1l << 26)) return -1;
  if (static_cast<size_t>(f->position + n) > f->bytes.size()) f->bytes.resize(static_cast<size_t>(f->position + n));
  if (n > 0) std::memcpy(f->bytes.data() + f->position, data, static_cast<size_t>(n));
  f->position += n;
  return static_cast<int32_t>(n);
}

int32_t seek_hook(int32_t handle, int32_t offset, int32_t origin) {
  File* f = file_of(handle);
  if (!f->open) __builtin_trap();
  if (hooks.b.seek_fails) return -1;
  long base = origin == 0 ? 0 : origin == 1 ? f->position : origin == 2 ? static_cast<long>(f->bytes.size()) : -1;
  if (base < 0 || base + offset < 0) return -1;
  f->position = base + offset;
  if (hooks.b.seek_lies) return static_cast<int32_t>(f->position / 2 + 3);
  return static_cast<int32_t>(f->position);
}

bool setup() { return qz_fuzz::install_hooks(open_hook, close_hook, read_hook, write_hook, seek_hook); }

void check_closed() {
  if (hooks.in.open || hooks.out.open) __builtin_trap();
  if (qz::mem_count_blocks_with_id(qz::kWorkId) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  if (size < 6 || size > (1u << 22)) return 0;
  const size_t blocks_before = qz::mem_count_blocks();
  hooks = Hooks{};
  const uint8_t mode = data[0];
  hooks.b.refuse_open = (mode & 0x07) == 0x07;
  hooks.b.overclaim = (mode & 0x07) == 0x06;
  hooks.b.seek_fails = (mode & 0x07) == 0x05;
  hooks.b.seek_lies = (mode & 0x07) == 0x04;
  hooks.b.read_chunk = data[1];
  hooks.b.read_fail_at = data[2];
  hooks.b.write_chunk = data[3];
  hooks.b.write_fail_at = data[4];
  const uint8_t format = data[5];
  hooks.in.bytes.assign(data + 6, data + size);
  const bool honest = (mode & 0x07) < 4 && !hooks.b.read_fail_at && !hooks.b.write_fail_at;

  const char* load_options = (mode & 0x08) ? "FLEX_IO=1" : "FLEX_READ=1";
  int16_t handle = TbLoadImage("hooked input", load_options);
  check_closed();
  if (handle >= 0) {
    static const char* const formats[] = {"-t4", "-t3", "-t2", "-t1", "-t4f", "-t3fS", "-t1I", "-t2m"};
    std::string options = std::string((mode & 0x10) ? "FLEX_IO=1 " : "FLEX_WRITE=1 ") + formats[format % 8];
    if (mode & 0x20) options += " OUTPUT_BUFFER=" + std::to_string(1 + format / 8);
    if (mode & 0x40) options += " APPEND=1";
    QzImageStat saved{};
    ImageStat(handle, &saved, 0);
    const int16_t result = SaveImage(handle, "hooked output", options.c_str());
    check_closed();
    FreeImage(handle);
    if (result == 0 && honest && !(mode & 0x40)) {
      // What was written must load again, through an honest route.
      hooks.b = Behaviour{};
      hooks.in.bytes = hooks.out.bytes;
      handle = TbLoadImage("saved output", "FLEX_READ=1");
      check_closed();
      if (handle < 0) __builtin_trap();
      QzImageStat again{};
      ImageStat(handle, &again, 0);
      if (again.width != saved.width || again.height != saved.height) __builtin_trap();
      FreeImage(handle);
    }
  }
  if (qz::mem_count_blocks() != blocks_before) __builtin_trap();
  return 0;
}
