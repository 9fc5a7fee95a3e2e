// libFuzzer target: ReadImage, WriteImage and PreLoadImage with descriptor
// fields, option values, block sizes, callback results and row bytes taken
// from the input. The caller's side keeps its promises (every block holds
// the rows it announces, in exact-size allocations so that a read or write
// past them is caught); everything else is the input's. A failed write must
// leave the image as it was, and no call may leave blocks of its own behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/image/io/memory_transfer.h"
#include "qz40m32.h"

namespace {

// The input as a stream of fields; 0 once it runs out.
struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t u8() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  int16_t i16() { return static_cast<int16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return uint32_t(u8()) | uint32_t(u8()) << 8 | uint32_t(u8()) << 16 | uint32_t(u8()) << 24; }
  int64_t i64() { return static_cast<int64_t>(uint64_t(u32()) | uint64_t(u32()) << 32); }
};

constexpr size_t kBlockLimit = size_t(1) << 22;

// An option value: small, any 32-bit value, or any 64-bit value.
std::string option_value(Input& in) {
  switch (in.u8() % 3) {
    case 0: return std::to_string(static_cast<int>(in.u8()) - 16);
    case 1: return std::to_string(static_cast<int32_t>(in.u32()));
    default: return std::to_string(in.i64());
  }
}

// ---- The caller's read side ----------------------------------------------
struct Feeder {
  Input* in = nullptr;
  QzReadDescriptor* d = nullptr;
  long row_bytes = 0;
  int calls = 0;
  bool null_block = false;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;  // kept until the call ends
  size_t last_size = 0;
};
Feeder* feeder = nullptr;

int16_t feed_rows() {
  Feeder& f = *feeder;
  if (++f.calls > 64) return 0;
  const int16_t n = static_cast<int8_t>(f.in->u8());
  if (n < 1) return n;
  if (f.null_block && f.calls == 2) {
    f.d->data = nullptr;
    return n;
  }
  if (f.row_bytes <= 0 || static_cast<size_t>(f.row_bytes) * size_t(n) > kBlockLimit) return 0;
  const size_t size = static_cast<size_t>(f.row_bytes) * size_t(n);
  auto block = std::make_unique<uint8_t[]>(size);
  for (size_t i = 0; i < size; ++i) block[i] = f.in->u8();
  f.d->data = block.get();
  f.last_size = size;
  f.blocks.push_back(std::move(block));
  return n;
}

// ---- The caller's write side ---------------------------------------------
struct Sink {
  Input* in = nullptr;
  void* d = nullptr;
  bool long_layout = true;
  int calls = 0;
  int fail_on = 0;
  uint32_t later_size = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  size_t size = 0;
  std::vector<uint8_t> received;
};
Sink* sink = nullptr;

void give_block(Sink& s, uint32_t size) {
  s.size = size;
  auto block = std::make_unique<uint8_t[]>(size ? size : 1);
  uint8_t* data = block.get();
  s.blocks.push_back(std::move(block));
  if (s.long_layout) {
    auto* w = static_cast<QzWriteDescriptor*>(s.d);
    w->block_size = size;
    w->data = data;
  } else {
    auto* w = static_cast<QzWriteDescriptorShort*>(s.d);
    w->block_size = static_cast<uint16_t>(size);
    w->data = data;
  }
}

const uint8_t* block_of(const Sink& s) {
  return s.long_layout ? static_cast<QzWriteDescriptor*>(s.d)->data : static_cast<QzWriteDescriptorShort*>(s.d)->data;
}

int16_t take_rows(int32_t count) {
  Sink& s = *sink;
  ++s.calls;
  if (count < 0 || static_cast<size_t>(count) > s.size) __builtin_trap();
  if (s.calls == 1 && count == 0 && s.later_size) give_block(s, s.later_size);
  const uint8_t* data = block_of(s);
  if (count > 0) s.received.insert(s.received.end(), data, data + count);
  return s.calls == s.fail_on ? 1 : 0;
}

// Rows of an image through a plain descriptor: the reference the fuzzed
// writes are checked against.
std::vector<uint8_t> plain_rows(int16_t handle, bool* ok) {
  QzImageStat st{};
  *ok = false;
  if (ImageStat(handle, &st, 0) != 0) return {};
  const uint32_t width = (static_cast<uint16_t>(st.width) + 7u) / 8u * 8u;
  Input none{nullptr, 0};
  Sink s;
  s.in = &none;
  QzWriteDescriptor d{210, 0, 0, 1, 0, nullptr, take_rows};
  s.d = &d;
  give_block(s, static_cast<uint32_t>(width / 8 * 16 + 1));
  sink = &s;
  *ok = WriteImage(handle, &d) == 0;
  sink = nullptr;
  return s.received;
}

void check_no_work_blocks() {
  if (qz::mem_count_blocks_with_id(qz::kWorkId) != 0) __builtin_trap();
}

bool quiet() {
  MsgSkip(-1);  // no level prints anything
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = quiet();
  (void)ready;
  Input in{data, size};
  const size_t blocks_before = qz::mem_count_blocks();
  const uint8_t flags = in.u8();

  std::string options;
  if (flags & 1) options += " IN_BOUND=" + option_value(in);
  StringOpt(options.c_str(), nullptr, 0);

  QzReadDescriptor d{};
  d.marker = in.i16();
  d.width = in.i16();
  d.height = in.i16();
  d.x_resolution = in.i16();
  d.y_resolution = in.i16();
  d.orientation = in.i16();
  d.read_rows = (flags & 2) ? nullptr : feed_rows;
  Feeder f;
  f.in = &in;
  f.d = &d;
  f.null_block = (flags & 4) != 0;
  // The caller lays its rows out as the library will take them; a width or
  // alignment the library refuses leaves the block size moot.
  if (d.width > 0) {
    long in_bound = 0;
    if (flags & 1) in_bound = std::strtol(options.c_str() + 10, nullptr, 10);
    f.row_bytes = qz::memory_row_bytes(d.width, in_bound);
  }
  feeder = &f;
  const int16_t handle = ReadImage(&d);
  feeder = nullptr;
  check_no_work_blocks();

  if (handle >= 0 && (flags & 8)) {
    // Rows for a preload slot come from the last block the caller handed.
    int16_t header[6];
    for (int16_t& w : header) w = in.i16();
    int rows = static_cast<int8_t>(in.u8());
    if (header[1] > 0 && rows > 0) {
      const size_t row_bytes = (static_cast<size_t>(header[1]) + 7) / 8;
      if (row_bytes * size_t(rows) > f.last_size) rows = static_cast<int>(f.last_size / row_bytes);
    }
    if (rows > 0 && f.last_size) {
      const int16_t slot_image = PreLoadImage(header, static_cast<int16_t>(rows));
      check_no_work_blocks();
      if (slot_image >= 0) FreeImage(slot_image);
    }
  }

  if (handle >= 0) {
    bool ok_before = false, ok_after = false;
    const std::vector<uint8_t> before = plain_rows(handle, &ok_before);

    std::string write_options;
    if (flags & 16) write_options += " BOUND=" + option_value(in);
    if (flags & 32) {
      static const char* const keys[] = {"SIZE_SAME", "SIZE_SAMEW", "SIZE_SAMEH", "SIZE_MAX", "SIZE_MAXW", "SIZE_MAXH"};
      write_options += std::string(" ") + keys[in.u8() % 6] + "=" + option_value(in);
    }
    StringOpt(write_options.c_str(), nullptr, 0);

    Sink s;
    s.in = &in;
    s.long_layout = (flags & 64) == 0;
    QzWriteDescriptor wl{210, 0, 0, 0, 0, nullptr, take_rows};
    QzWriteDescriptorShort ws{0, 0, 0, 0, 0, nullptr, take_rows};
    ws.marker = static_cast<int16_t>(in.i16() == 210 ? 211 : 0);
    wl.orientation = ws.orientation = in.i16();
    s.d = s.long_layout ? static_cast<void*>(&wl) : static_cast<void*>(&ws);
    uint32_t block_size = in.u32() % kBlockLimit;
    if (!s.long_layout) block_size &= 0xFFFF;
    s.later_size = in.u32() % kBlockLimit;
    if (!s.long_layout) s.later_size &= 0xFFFF;
    s.fail_on = in.u8() % 8;
    give_block(s, block_size);
    if (flags & 128) {
      if (s.long_layout) wl.write_rows = nullptr; else ws.write_rows = nullptr;
    }
    sink = &s;
    WriteImage(handle, s.d);
    sink = nullptr;
    check_no_work_blocks();
    StringOpt(nullptr, nullptr, 0);

    const std::vector<uint8_t> after = plain_rows(handle, &ok_after);
    if (ok_before != ok_after || before != after) __builtin_trap();
    FreeImage(handle);
  }
  StringOpt(nullptr, nullptr, 0);
  qz::memory_reset_for_tests();
  if (qz::mem_count_blocks() != blocks_before) __builtin_trap();
  return 0;
}
