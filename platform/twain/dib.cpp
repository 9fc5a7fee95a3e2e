/*
 * Turns a scanned frame into a packed bitmap in memory that the caller provides. The caller asks
 * for the size first, allocates that much, writes the header once and then hands over the rows one
 * at a time. Stride and palette size are worked out from the frame again in each step, so the
 * frame must not change between the calls.
 */
#include "platform/twain/dib.h"

#include <cmath>
#include <cstring>

#include "platform/twain/twain.h"

namespace twain {

size_t dib_stride(const ScanFrame& f) {
  // Rounds the row's bits up to whole 32-bit words: 10 pixels at depth 1 give (10 + 31) / 32 * 4 =
  // 4 bytes.
  size_t bits = static_cast<size_t>(f.width) * (f.colour ? 24 : f.depth);
  return (bits + 31) / 32 * 4;
}

static size_t palette_entries(const ScanFrame& f) { return f.colour ? 0 : (f.depth == 1 ? 2 : 256); }

size_t dib_size(const ScanFrame& f, size_t limit) {
  if (f.width <= 0 || f.height <= 0 || (f.depth != 1 && f.depth != 8) || (f.colour && f.depth != 8)) return 0;
  size_t stride = dib_stride(f);
  size_t head = 40 + 4 * palette_entries(f);
  // Dividing the limit first keeps the product below from overflowing.
  if (stride > limit / static_cast<size_t>(f.height)) return 0;
  size_t body = stride * static_cast<size_t>(f.height);
  if (body > limit - head) return 0;
  return head + body;
}

void write_dib_header(const ScanFrame& f, std::uint8_t* out) {
  size_t stride = dib_stride(f);
  size_t colours = palette_entries(f);
  std::memset(out, 0, 40);
  put32(out, 40);
  put32(out + 4, static_cast<std::uint32_t>(f.width));
  put32(out + 8, static_cast<std::uint32_t>(f.height));
  put16(out + 12, 1);
  put16(out + 14, static_cast<std::uint16_t>(f.colour ? 24 : f.depth));
  put32(out + 20, static_cast<std::uint32_t>(stride * static_cast<size_t>(f.height)));
  // Dots per inch become pixels per metre: 300 / 0.0254 rounds to 11811.
  put32(out + 24, static_cast<std::uint32_t>(std::lround(f.dpi_x / 0.0254)));
  put32(out + 28, static_cast<std::uint32_t>(std::lround(f.dpi_y / 0.0254)));
  put32(out + 32, static_cast<std::uint32_t>(colours));
  std::uint8_t* table = out + 40;
  if (f.depth == 1 && !f.colour) {
    // Index 0 white, 1 black: SANE's bits are copied as they come.
    std::memset(table, 0xFF, 3);
    table[3] = 0;
    std::memset(table + 4, 0, 4);
  } else if (!f.colour) {
    for (size_t i = 0; i < 256; ++i) {
      std::memset(table + 4 * i, static_cast<int>(i), 3);
      table[4 * i + 3] = 0;
    }
  }
}

void write_dib_row(const ScanFrame& f, int y, const std::uint8_t* src, std::uint8_t* out) {
  size_t stride = dib_stride(f);
  std::uint8_t* dst = out + 40 + 4 * palette_entries(f) + static_cast<size_t>(f.height - 1 - y) * stride;
  size_t used;
  if (f.colour) {
    for (int x = 0; x < f.width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
    used = 3 * static_cast<size_t>(f.width);
  } else {
    used = f.depth == 1 ? (static_cast<size_t>(f.width) + 7) / 8 : static_cast<size_t>(f.width);
    std::memcpy(dst, src, used);
    // Clears the unused low bits of the last byte: at width 10 the mask's low byte is 0xC0, which
    // keeps two pixels.
    if (f.depth == 1 && (f.width & 7)) dst[used - 1] &= static_cast<std::uint8_t>(0xFF00 >> (f.width & 7));
  }
  // The padding of the row (the bitmap may not come zeroed).
  std::memset(dst + used, 0, stride - used);
}

}  // namespace twain
