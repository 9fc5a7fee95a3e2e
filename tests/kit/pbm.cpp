/*
 * Turns P4 bytes into pages and back, in memory or through a file. Reading loads the whole file,
 * takes width and height from the header, checks that the raster is long enough and unpacks it row
 * by row; writing runs the same path backwards. Failures return false, with a reason when error is
 * not null, and leave the caller's page as it was.
 */
#include "kit/pbm.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace qz::test {

// Any nonzero pixel counts as black. Ten pixels take (10 + 7) / 8 = 2 bytes; pixel 9 sets 0x80 >>
// 1 = 0x40 in byte 1, and the unused low bits stay 0.
std::vector<uint8_t> pack_row_msb(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> packed((pixels.size() + 7) / 8, 0);
  for (size_t x = 0; x < pixels.size(); ++x) {
    if (pixels[x]) packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return packed;
}

// Reads (width + 7) / 8 bytes from packed, which the caller must provide; padding bits are
// ignored.
std::vector<uint8_t> unpack_row_msb(const uint8_t* packed, uint32_t width) {
  std::vector<uint8_t> pixels(width);
  for (uint32_t x = 0; x < width; ++x) pixels[x] = (packed[x / 8] >> (7 - x % 8)) & 1;
  return pixels;
}

namespace {

// Reads one unsigned number of the header, skipping whitespace and
// comments (from '#' to the end of the line).
bool header_number(const std::vector<uint8_t>& bytes, size_t& i, uint64_t& value) {
  // Loops because a comment can be followed by more whitespace or another comment.
  for (;;) {
    while (i < bytes.size() && std::isspace(bytes[i])) ++i;
    if (i < bytes.size() && bytes[i] == '#') {
      while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
      continue;
    }
    break;
  }
  if (i >= bytes.size() || !std::isdigit(bytes[i])) return false;
  value = 0;
  while (i < bytes.size() && std::isdigit(bytes[i])) {
    value = value * 10 + (bytes[i++] - '0');
    // Tested after each digit, so value cannot wrap, and the casts to uint32_t in parse_pbm lose
    // nothing.
    if (value > 0xFFFFFFFFu) return false;
  }
  return true;
}

}  // namespace

bool parse_pbm(const std::vector<uint8_t>& bytes, NaivePage& page, std::string* error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '4') return fail("not a P4 file");
  size_t i = 2;
  uint64_t width = 0;
  uint64_t height = 0;
  if (!header_number(bytes, i, width) || !header_number(bytes, i, height)) {
    return fail("bad header");
  }
  // Exactly one byte is skipped here, since raster bytes may themselves look like whitespace or
  // '#'. The check also keeps i within bytes.size(), so the subtraction below cannot wrap.
  if (i >= bytes.size() || !std::isspace(bytes[i])) return fail("bad header");
  ++i;  // the single whitespace byte before the raster
  const size_t stride = static_cast<size_t>((width + 7) / 8);
  // Bytes after the raster are accepted and ignored.
  if (bytes.size() - i < stride * height) return fail("raster too short");
  page = NaivePage(static_cast<uint32_t>(width), 0);
  for (uint64_t y = 0; y < height; ++y) {
    page.add_row(unpack_row_msb(bytes.data() + i + y * stride, static_cast<uint32_t>(width)));
  }
  return true;
}

std::vector<uint8_t> format_pbm(const NaivePage& page) {
  const std::string header =
      "P4\n" + std::to_string(page.width()) + " " + std::to_string(page.height()) + "\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  for (uint32_t y = 0; y < page.height(); ++y) {
    const std::vector<uint8_t> packed = pack_row_msb(page.row(y));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

bool read_pbm(const std::string& path, NaivePage& page, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_pbm(bytes, page, error);
}

bool write_pbm(const std::string& path, const NaivePage& page, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  const std::vector<uint8_t> bytes = format_pbm(page);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, because writing to an unopened stream leaves it in a failed state.
  if (!out) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace qz::test
