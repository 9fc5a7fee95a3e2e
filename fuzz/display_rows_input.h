// One input of the display engine's fuzz target: the bytes are a file read
// through the engine's file services (no file is touched); the file is
// detected, opened, and pages 0 to 2 are decoded with read_page_rows, their
// tags listed and their pages counted. Shared with the seed replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/gif.h"
#include "display/engine/input_window.h"
#include "display/engine/line_fetch.h"
#include "display/engine/lzw.h"
#include "display/engine/pcx.h"
#include "display/engine/rows.h"
#include "display/engine/run_fetch.h"
#include "display/engine/tiff.h"

namespace qzd_fuzz {

struct Memory {
  const uint8_t* data;
  size_t size;
};
inline Memory g_memory;

inline int mem_open(const char*, int, void** file) {
  *file = &g_memory;
  return 0;
}
inline int mem_close(void*) { return 0; }
inline int mem_read(void* file, int64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  const Memory& m = *static_cast<const Memory*>(file);
  *got = 0;
  if (offset < 0) return qzd::kSeekError;
  if (static_cast<uint64_t>(offset) >= m.size) return 0;
  size_t n = m.size - static_cast<size_t>(offset);
  if (n > length) n = length;
  std::memcpy(buffer, m.data + offset, n);
  *got = static_cast<uint32_t>(n);
  return 0;
}
inline int mem_size(void* file, int64_t* size) {
  *size = static_cast<int64_t>(static_cast<const Memory*>(file)->size);
  return 0;
}

inline void install_memory_files() {
  qzd::set_default_service(qzd::kSvcOpen, reinterpret_cast<qzd::ServiceFn>(&mem_open));
  qzd::set_default_service(qzd::kSvcClose, reinterpret_cast<qzd::ServiceFn>(&mem_close));
  qzd::set_default_service(qzd::kSvcRead, reinterpret_cast<qzd::ServiceFn>(&mem_read));
  qzd::set_default_service(qzd::kSvcSize, reinterpret_cast<qzd::ServiceFn>(&mem_size));
}

inline void remove_memory_files() {
  for (int n : {qzd::kSvcOpen, qzd::kSvcClose, qzd::kSvcRead, qzd::kSvcSize}) qzd::clear_default_service(n);
}

// The input window over segments named by the first bytes, and the LZW
// line decoder over the whole input in both bit orders.
inline void run_window_and_lzw(const uint8_t* data, size_t size) {
  qzd::Context cx = qzd::begin_call();
  qzd::CodedData coded;
  for (size_t i = 0; i + 2 <= size && i < 32; i += 2) {
    coded.segments.push_back({int64_t{data[i]} * 37, uint32_t{data[i + 1]} + 1});
  }
  coded.complement_first = size > 0 && (data[0] & 1);
  coded.inverted = size > 1 && (data[1] & 1);
  qzd::InputWindow w(64);
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    if (qzd::refill_input(cx, &g_memory, coded, w, 8 + uint64_t(i % 9) * 64) != 0) break;
    w.read = w.length / 2;
    w.bit = static_cast<uint32_t>(i % 8);
    sum += w.bytes[0];
  }
  auto lzw = std::make_unique<qzd::LzwState>();
  std::vector<uint8_t> line(100);
  for (bool gif : {true, false}) {
    int m = gif && size > 2 ? 1 + data[2] % 8 : 8;
    if (qzd::lzw_begin(*lzw, m, gif) != 0) continue;
    uint64_t bit = 0;
    for (int y = 0; y < 40; ++y) {
      if (qzd::lzw_decode_line(*lzw, data, size, &bit, line.data(), line.size()) != 0) break;
      sum += line[y];
    }
  }
  (void)sum;
}

// Decodes what it can; the result is the first page's code.
inline int run_one(const uint8_t* data, size_t size) {
  g_memory = Memory{data, size};
  qzd::Handle h = 0;
  int first = qzd::open_image("memory", 6, &h, nullptr);
  if (first) return first;
  // Pages stop after kMaxRowBytes of rows: a few header bytes can declare a
  // page of a billion pixels that the engine decodes (from zero bits) in its
  // full size, which tells nothing more than its first rows do.
  struct Total {
    uint32_t sum = 0;
    uint64_t bytes = 0;
  };
  constexpr uint64_t kMaxRowBytes = uint64_t{16} << 20;
  auto sink = [](void* user, int32_t, const uint8_t* row, uint32_t bytes) {
    Total& t = *static_cast<Total*>(user);
    for (uint32_t i = 0; i < bytes; i += 97) t.sum += row[i];
    t.bytes += bytes;
    return t.bytes > kMaxRowBytes ? 1 : 0;
  };
  Total total;
  uint32_t& sum = total.sum;
  for (int32_t page = 0; page < 3; ++page) {
    if (page > 0) {
      int selected = qzd::select_file_page(h, page);
      if (selected != 0) break;
    }
    total.bytes = 0;
    int code = qzd::read_page_rows(h, sink, &total);
    if (page == 0) first = code;
    // Bitonal pages also as runs, forward then once back (from the cache).
    qzd::RunState runs;
    if (qzd::begin_runs(h, 1 << 16, &runs) == 0) {
      for (int32_t y = 0; y < runs.height && y < 4096; ++y) {
        if (qzd::fetch_run_line(runs, y) != 0) break;
        sum += static_cast<uint32_t>(runs.current_count);
      }
      qzd::fetch_run_line(runs, 1);
    }
    // Lines by number: two, then an earlier one.
    qzd::DecodeState lines;
    uint32_t row = 0;
    if (qzd::begin_decode(h, &lines) == 0 && qzd::output_row_bytes(h, &row) == 0 && row <= (1u << 22)) {
      std::vector<uint8_t> buf(static_cast<size_t>(row) * 2);
      qzd::fetch_lines(lines, buf.data(), 2, 2);
      qzd::fetch_lines(lines, buf.data(), 1, 1);
    }
    int32_t pages = 0;
    qzd::get_parameter(h, qzd::kParPageCount, &pages);
    for (int32_t tag : {256, 273, 320, 65535}) {
      int32_t found = 0, type = 0;
      uint32_t bytes = 0;
      uint8_t buffer[64];
      uint32_t n = 0;
      qzd::read_tag_type(h, tag, page, &found, &type, &bytes);
      qzd::read_tag_value(h, tag, page, buffer, sizeof buffer, &n);
    }
  }
  qzd::free_image(h);
  run_window_and_lzw(data, size);
  return first;
}

}  // namespace qzd_fuzz
