// libFuzzer target: ReadBarcode on arbitrary pages. Input: a flags byte
// (bits 0-1 the symbologies, 1 when both are 0; bit 2 adds reading right to
// left), a height byte (1 .. 64 rows), a window byte (bit 0 the whole page,
// else the window starts at column 3 and row 1 and ends 2 short), then the
// rows: each row is a list of run lengths (white first, a byte each) up to a
// 0xFF byte; a row without runs repeats the row before it. The page is as
// wide as its longest row (at least 8 and at most 4000 pixels). Every call
// returns 0 with a terminated text of at most 127 characters, or -1 with
// one of the barcode codes; nothing may crash, read outside the page or
// leak.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/format_fuzz.h"
#include "lib/base/memory.h"
#include "qz40m32.h"

namespace {

std::vector<uint8_t> g_rows;
int16_t g_height = 0;
bool g_given = false;
int16_t give_rows() {
  if (g_given) return 0;
  g_given = true;
  return g_height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = qz_fuzz::quiet();
  (void)ready;
  if (size < 3 || size > 65536) return 0;
  uint16_t flags = data[0] & 3;
  if (flags == 0) flags = 1;
  if (data[0] & 4) flags |= 256;
  const int height = 1 + data[1] % 64;
  const bool whole = (data[2] & 1) != 0;

  // Rows as run lists.
  std::vector<std::vector<uint8_t>> rows;
  size_t at = 3;
  int width = 8;
  while (static_cast<int>(rows.size()) < height) {
    std::vector<uint8_t> runs;
    while (at < size && data[at] != 0xFF) runs.push_back(data[at++]);
    if (at < size) ++at;
    if (runs.empty() && !rows.empty()) runs = rows.back();
    int w = 0;
    for (uint8_t r : runs) w += r;
    width = std::max(width, std::min(w, 4000));
    rows.push_back(std::move(runs));
    if (at >= size) {
      while (static_cast<int>(rows.size()) < height) rows.push_back(rows.back());
    }
  }
  const size_t row_bytes = (size_t(width) + 7) / 8;
  g_rows.assign(row_bytes * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    bool black = false;
    for (uint8_t r : rows[size_t(y)]) {
      for (int i = 0; i < r && x < width; ++i, ++x)
        if (black) g_rows[size_t(y) * row_bytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      black = !black;
    }
  }

  const size_t blocks = qz::mem_count_blocks();
  QzReadDescriptor d{210, static_cast<int16_t>(width), static_cast<int16_t>(height), 300, 300, 0,
                     g_rows.data(), give_rows};
  g_height = static_cast<int16_t>(height);
  g_given = false;
  const int16_t page = ReadImage(&d);
  if (page < 0) std::abort();

  int16_t left = 0, top = 0, w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
  if (!whole) {
    left = static_cast<int16_t>(std::min(3, width - 1));
    top = static_cast<int16_t>(std::min(1, height - 1));
    w = static_cast<int16_t>(std::max(0, width - left - 2));
    h = static_cast<int16_t>(std::max(0, height - top - 2));
  }
  char text[128];
  std::memset(text, 0x55, sizeof text);
  const int16_t rc = ReadBarcode(page, left, top, w, h, static_cast<int16_t>(flags), text);
  if (rc == 0) {
    if (std::memchr(text, 0, sizeof text) == nullptr) std::abort();
  } else {
    const int16_t code = TbError();
    if (rc != -1 || (code != QZ_ERR_NO_BARCODE && code != QZ_ERR_BARCODE_UNREADABLE)) std::abort();
    if (text[0] != 0) std::abort();
  }
  FreeImage(page);
  if (qz::mem_count_blocks() != blocks) std::abort();
  return 0;
}
