/*
 * Produces a bitmap file from an image file, by plain copy if it already begins with BM and by
 * decoding otherwise. The decoding path writes a complete header computed from the image's
 * parameters, then gives the display library a callback that seeks to each row's place and writes
 * it there. The header and all rows share one offset and one stride, so a change to either must
 * reach both. Commit comes last, after the length check, and each earlier return leaves the output
 * uncommitted.
 */
#include "app/frame/filter_bitmap.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/rows.h"
#include "examples/file_beside.h"

namespace qz::app {
namespace {

// Least significant byte first, whatever the machine's own order: 0x1234 is stored as 34 12.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Owns the library handle, so that each early return after the open frees it; a handle still 0 is
// left alone.
struct Image {
  qzd::Handle h = 0;
  ~Image() {
    if (h) qzd::free_image(h);
  }
};

// Each decoded row goes to its place counted from the bottom.
struct RowWriter {
  std::FILE* f;
  long bits_offset;
  int32_t width, height;
  bool one_bit, inverted;
  std::uint32_t stride;
  std::vector<std::uint8_t> line;
};

int put_row(void* user, int32_t row, const std::uint8_t* data, std::uint32_t bytes) {
  RowWriter& w = *static_cast<RowWriter*>(user);
  // The row number decides the file offset below; one out of range would land on the header or
  // past the last row.
  if (row < 0 || row >= w.height) return qzd::kInternalError;
  // The buffer is reused for each row, so clearing it keeps the padding bytes at zero.
  std::fill(w.line.begin(), w.line.end(), 0);
  if (w.one_bit) {
    // The display library's rows have 1 for black; the table's entry 0 is
    // black, so the bits are turned over (unless the image is stored with
    // black as 0 already).
    const std::uint32_t used = static_cast<std::uint32_t>((w.width + 7) / 8);
    for (std::uint32_t i = 0; i < used && i < bytes; ++i)
      w.line[i] = w.inverted ? data[i] : static_cast<std::uint8_t>(~data[i]);
    // Turning the bits over also sets the unused ones of the last byte. For width 10, 0xFF00 >> 2
    // is 0x3FC0, and its low byte 0xC0 keeps just the two real pixels.
    if (w.width % 8) w.line[used - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w.width % 8));
  } else {
    // 0, red, green, blue per pixel to blue, green, red.
    if (bytes < static_cast<std::uint32_t>(w.width) * 4) return qzd::kInternalError;
    for (int32_t x = 0; x < w.width; ++x) {
      const std::uint8_t* px = data + x * 4;
      std::uint8_t* out = &w.line[static_cast<size_t>(x) * 3];
      out[0] = px[3];
      out[1] = px[2];
      out[2] = px[1];
    }
  }
  // With 100 rows of stride 16, row 0 lands 1584 bytes after the start of the bits.
  const long at = w.bits_offset + static_cast<long>(w.height - 1 - row) * static_cast<long>(w.stride);
  if (std::fseek(w.f, at, SEEK_SET) != 0 || std::fwrite(w.line.data(), 1, w.stride, w.f) != w.stride)
    return qzd::kInternalError;
  return 0;
}

// The return value says whether the file could be opened; a file shorter than two bytes opens but
// is not BM.
bool starts_with_bm(const std::string& path, bool* bm) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[2] = {};
  *bm = std::fread(head, 1, 2, f) == 2 && head[0] == 'B' && head[1] == 'M';
  std::fclose(f);
  return true;
}

// 300 dots per inch gives 11811; an unset or negative resolution gives 0.
std::uint32_t pixels_per_metre(int32_t dpi) { return dpi > 0 ? static_cast<std::uint32_t>(std::lround(dpi * 39.37008)) : 0; }

}  // namespace

int write_filter_bitmap(const std::string& fixed, const std::string& target) {
  bool bm = false;
  if (!starts_with_bm(fixed, &bm)) return -1;
  if (bm) return qz_tools::copy_file_beside(fixed, target) ? 0 : -1;

  Image img;
  if (int code = qzd::open_image(fixed.c_str(), static_cast<uint32_t>(fixed.size()), &img.h, nullptr)) return code;
  int32_t width = 0, height = 0, bits = 0, colour = 0, xres = 0, yres = 0;
  const std::pair<int, int32_t*> params[] = {{qzd::kParWidth, &width}, {qzd::kParHeight, &height},
                                             {qzd::kParBits, &bits},   {qzd::kParColor, &colour},
                                             {qzd::kParXRes, &xres},   {qzd::kParYRes, &yres}};
  for (const auto& [number, value] : params)
    if (int code = qzd::get_parameter(img.h, number, value)) return code;
  // 24-bit rows of a wide image outgrow a bitmap's 32-bit sizes: refused
  // before anything is written.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return qzd::kNotSupported;
  const bool one_bit = bits == 1;
  const std::uint32_t row_bits = static_cast<std::uint32_t>(width) * (one_bit ? 1 : 24);
  // Width 10 at 24 bits is 240 bits, rounded up to 8 words, so 32 bytes for 30 bytes of pixels.
  const std::uint32_t stride = (row_bits + 31) / 32 * 4;
  const std::uint32_t colours = one_bit ? 2 : 0;
  const std::uint32_t offset = 14 + 40 + 4 * colours;
  // Multiplied in 64 bits because the admitted sizes can exceed 32; the limit below keeps each
  // offset within a 32-bit long for fseek.
  const std::uint64_t image_bytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint32_t>(height);
  if (offset + image_bytes > 0x7FFFFFFFull) return qzd::kNotSupported;

  std::uint8_t head[14 + 40 + 8] = {};
  head[0] = 'B';
  head[1] = 'M';
  put32(head + 2, offset + static_cast<std::uint32_t>(image_bytes));
  put32(head + 10, offset);
  std::uint8_t* info = head + 14;
  // Fields not set here stay zero from the initialiser, among them the compression at 16, which
  // means plain rows.
  put32(info, 40);
  put32(info + 4, static_cast<std::uint32_t>(width));
  put32(info + 8, static_cast<std::uint32_t>(height));
  put16(info + 12, 1);
  put16(info + 14, one_bit ? 1 : 24);
  put32(info + 20, static_cast<std::uint32_t>(image_bytes));
  put32(info + 24, pixels_per_metre(xres));
  put32(info + 28, pixels_per_metre(yres));
  put32(info + 32, colours);
  if (one_bit) std::memset(info + 40 + 4, 0xFF, 3);  // black, then white

  qz_tools::OutputFile out(target.c_str());
  std::FILE* f = out.file();
  // Writes 62 bytes for a one-bit image and 54 otherwise, leaving the colour table out.
  if (!f || std::fwrite(head, 1, offset, f) != offset) return -1;
  RowWriter w{f, static_cast<long>(offset), width, height, one_bit, colour == qzd::kColorInverted, stride,
              std::vector<std::uint8_t>(stride)};
  if (int code = qzd::read_page_rows(img.h, put_row, &w)) return code;
  // The rows' bytes are all in place: the file ends at the last one.
  if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) != static_cast<long>(offset + image_bytes)) return -1;
  return out.commit() ? 0 : -1;
}

}  // namespace qz::app
