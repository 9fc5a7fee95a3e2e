/*
 * Converts between LaserData files and the working image. Reading checks the 32-byte header,
 * copies its fields into the shared format settings, then reads the strip through a one-strip
 * plan. Writing fills a header from those settings and the image size, codes the rows into memory,
 * and writes the header a second time once the strip's length is known. Both directions keep the
 * header in the held slot, so fields of an input that the writer doesn't set reach a later output.
 */
#include "lib/image/io/format_laserdata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/image/engine/strip_codec.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"

namespace qz {
namespace {

constexpr int kHeaderBytes = 32;
constexpr long kDataAt = 512;
constexpr uint16_t kMagic = 0xDCDC;
// Header fields (little-endian).
constexpr int kHeightAt = 6, kWidthAt = 8, kOneAt = 10, kCompressionAt = 12, kFillOrderAt = 13,
              kYResolutionAt = 16, kXResolutionAt = 18, kLengthAt = 28;
// The compression byte of a T.6 strip as written; 4 is read as T.6 too.
constexpr uint8_t kT6Byte = 5;

[[noreturn]] void refuse_compression() {
  set_last_error(QZ_ERR_NOT_SUPPORTED);
  error_exit_plain("SORRY: THIS COMPRESSION SCHEME IS NOT SUPPORTED BY YOUR VERSION OF Clarvex (TM)");
}

int resolution(const uint8_t* at) {
  const int r = get_le16(at);
  return r == 0 ? 300 : r;
}

}  // namespace

int read_laserdata(WorkPage& page, int file) {
  uint8_t*& held = held_laserdata_header();
  hold_header(reinterpret_cast<void**>(&held));
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kHeaderBytes));
  if (read_fully(file, held, kHeaderBytes) != kHeaderBytes) format_error("Error: Corrupt file header");
  if (get_le16(held) != kMagic) format_error("Error: This image file is not in LaserData format");
  int compression = held[kCompressionAt];
  // Bytes 2 to 5 pass, and 5 is folded into 4, so the settings only ever get 2, 3 or 4 from here;
  // 1 or 6 is refused.
  if (compression < 2 || compression > kT6Byte) refuse_compression();
  if (compression == kT6Byte) compression = 4;

  FormatState& fs = format_state();
  fs.type = kFileLaserData;
  fs.height = get_le16(held + kHeightAt);
  fs.width = get_le16(held + kWidthAt);
  check_read_size(fs.width, fs.height);
  fs.compression = compression;
  // Any nonzero byte means fill order 1 and zero means 2; the writer maps them back to 1 and 0.
  fs.fill_order = held[kFillOrderAt] != 0 ? 1 : 2;
  fs.photometric = 0;
  fs.y_resolution = resolution(held + kYResolutionAt);
  fs.x_resolution = resolution(held + kXResolutionAt);
  fs.rows_per_strip = 0;
  plan_one_strip(kDataAt, compression);
  return read_planned_strips(page, file);
}

// Tests the settings' value, where T.6 is 4; the file's byte 5 would be refused here.
void check_laserdata_compression() {
  const int c = format_state().compression;
  if (c != 2 && c != 3 && c != 4) refuse_compression();
}

void write_laserdata(BitmapHeader* image, int file) {
  FormatState& fs = format_state();
  check_laserdata_compression();
  uint8_t header[kHeaderBytes];
  uint8_t*& held = held_laserdata_header();
  if (held) {
    std::memcpy(header, held, kHeaderBytes);
  } else {
    std::memset(header, 0, kHeaderBytes);
    put_le16(header, kMagic);
    put_le16(header + kOneAt, 1);
  }
  fs.width = image->width;
  fs.height = image->height;
  fs.photometric = 0;
  fs.turns = 0;
  fs.mirror = 0;
  fs.rows_per_strip = 0;
  header[kCompressionAt] = static_cast<uint8_t>(fs.compression == 4 ? kT6Byte : fs.compression);
  put_le16(header + kWidthAt, static_cast<uint16_t>(image->width));
  put_le16(header + kHeightAt, static_cast<uint16_t>(image->height));
  header[kFillOrderAt] = fs.fill_order == 1 ? 1 : 0;
  put_le16(header + kYResolutionAt, static_cast<uint16_t>(fs.y_resolution));
  put_le16(header + kXResolutionAt, static_cast<uint16_t>(fs.x_resolution));
  // The header is padded with zeros to 512 bytes so that the strip starts at kDataAt, where the
  // reader looks for it. The length field isn't final yet.
  std::vector<uint8_t> block(static_cast<size_t>(kDataAt), 0);
  std::memcpy(block.data(), header, kHeaderBytes);
  write_raw_row(file, block.data(), kDataAt);

  // The strip is coded most significant bit first and stored in the bit
  // order the header declares.
  StripCoding coding;
  coding.mode = fs.compression;
  coding.photometric = 0;
  coding.fill_order = 1;
  std::vector<uint8_t> out;
  if (int32_t r = encode_strip(image->lines, image->height, image->width, coding, out)) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nCOMPRESSION %d FAILED (%d) WRITING IMAGE", fs.compression, r);
  }
  write_row_bytes(file, out.data(), static_cast<long>(out.size()));

  // The length counts the whole file, header block included: a strip of 1000 bytes gives 1512.
  // Only the first 32 bytes are rewritten, so the padding and strip stay as they are.
  put_le32(header + kLengthAt, static_cast<uint32_t>(kDataAt + static_cast<long>(out.size())));
  if (flex_seek_write(file, 0, 0) != 0) image_write_error();
  write_raw_row(file, header, kHeaderBytes);

  // held refers to the slot itself, so a new allocation is kept there for later calls, now with
  // the final length.
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kHeaderBytes));
  std::memcpy(held, header, kHeaderBytes);
  hold_header(reinterpret_cast<void**>(&held));
}

}  // namespace qz
