#include "lib/image/io/format_bmp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"
#include "lib/image/model/bit_rows.h"

namespace qz {
namespace {

// The held record: the file header (0-13), the first 40 bytes of the
// information header (14-53) and the palette's two entries (54-61).
constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;
constexpr int kPalette = 8;
constexpr long kBatchBytes = 30000;

// Offsets of the information header's fields inside the held record.
constexpr int kInfoSize = 14;
constexpr int kWidth = 18;
constexpr int kHeight = 22;
constexpr int kPlanes = 26;
constexpr int kBitsPerPixel = 28;
constexpr int kCompression = 30;
constexpr int kImageSize = 34;
constexpr int kXPixelsPerMetre = 38;
constexpr int kYPixelsPerMetre = 42;

// Rows as the file stores them: top-down or bottom-up.
bool top_down = false;

uint32_t row_bytes(uint32_t width) { return ((width + 31) / 32) * 4; }

int32_t get_s32(const uint8_t* p) { return static_cast<int32_t>(get_le32(p)); }

}  // namespace

int bmp_dpi_of(int32_t pixels_per_metre) {
  if (pixels_per_metre <= 0) return 300;
  // To the nearest dot per inch: 11811 is 300 dpi, 2835 is 72, and the
  // writer's own values (rounded to the nearest pixel per metre) come back
  // as the resolution they were written from.
  int64_t dpi = (static_cast<int64_t>(pixels_per_metre) * 254 + 5000) / 10000;
  if (dpi == 0) return 300;
  return static_cast<int>(std::min<int64_t>(dpi, 65535));
}

int32_t bmp_pixels_per_metre(int dpi) {
  return static_cast<int32_t>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
}

void read_bmp_header(int file) {
  uint8_t*& held = held_bmp_header();
  hold_header(reinterpret_cast<void**>(&held));
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kBmpHeaderBytes));
  std::memset(held, 0, kBmpHeaderBytes);

  if (read_fully(file, held, kFileHeader) != kFileHeader) format_error("Error: Corrupt file header");
  if (held[0] != 'B' || held[1] != 'M') format_error("Error: This image file is not in Bitmap format");
  if (read_fully(file, held + kFileHeader, kInfoHeader) != kInfoHeader) {
    format_error("Error: Corrupt bitmap header");
  }
  // The palette follows the information header, whatever its size (40
  // bytes, or 108 and 124 with the colour space fields).
  const uint32_t info_size = get_le32(held + kInfoSize);
  if (info_size < kInfoHeader) format_error("Error: Corrupt bitmap header");
  const long palette_at = kFileHeader + static_cast<long>(info_size);
  if (flex_seek(file, palette_at, 0) != palette_at ||
      read_fully(file, held + kFileHeader + kInfoHeader, kPalette) != kPalette) {
    format_error("Error: Corrupt bitmap header");
  }
  const uint32_t data_at = get_le32(held + 10);
  const long file_size = strip_plan().file_size;
  if (data_at >= static_cast<uint64_t>(file_size) || flex_seek(file, data_at, 0) != static_cast<long>(data_at)) {
    format_error("Error: Could not find bitmap data");
  }
  const uint16_t bits = get_le16(held + kBitsPerPixel);
  if (bits != 1) {
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    if (bits > 32) error_exit_plain("Error: Corrupt bitmap header");
    error_exit_plain("Error: Bitmap must be monochrome. Has %lld colors instead.", 1LL << bits);
  }
  const int64_t width = get_s32(held + kWidth);
  const int64_t height = get_s32(held + kHeight);
  // A negative height stores the rows top-down.
  top_down = height < 0;
  check_read_size(width, top_down ? -height : height);

  FormatState& fs = format_state();
  fs.type = kFileBmp;
  fs.width = static_cast<uint32_t>(width);
  fs.height = static_cast<uint32_t>(top_down ? -height : height);
  fs.x_resolution = bmp_dpi_of(get_s32(held + kXPixelsPerMetre));
  fs.y_resolution = bmp_dpi_of(get_s32(held + kYPixelsPerMetre));
  fs.compression = 4;
  // A palette whose first entry has no red is black at 0 bits.
  fs.photometric = held[kFileHeader + kInfoHeader + 2] == 0 ? 1 : 0;
  fs.fill_order = 1;
  fs.rows_per_strip = 0;
  fs.turns = 0;
  fs.mirror = 0;
}

uint32_t read_bmp_rows(int file, BitmapHeader* image) {
  const FormatState& fs = format_state();
  const uint32_t height = image->height;
  const uint32_t stride = row_bytes(fs.width);
  const uint32_t batch_rows = std::max<uint32_t>(1, static_cast<uint32_t>(kBatchBytes / stride));
  std::vector<uint8_t> buffer(static_cast<size_t>(batch_rows) * stride);
  uint32_t done = 0;
  while (done < height) {
    check_abort();
    const uint32_t want_rows = std::min(batch_rows, height - done);
    const int want = static_cast<int>(want_rows * stride);
    const int got = read_fully(file, buffer.data(), want);
    const uint32_t rows = static_cast<uint32_t>(got) / stride;  // a cut row is dropped
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t i = done + r;
      const uint32_t y = top_down ? i : height - 1 - i;
      image->lines[y].runs = encode_row_msb(buffer.data() + static_cast<size_t>(r) * stride, fs.width,
                                            fs.photometric);
    }
    done += rows;
    if (got < want) break;
  }
  if (done < height) {
    msg_level3("IMAGE LENGTH ERROR, %d of %d LINES READ", static_cast<int>(done), static_cast<int>(height));
    // Bottom-up rows that end early are the bottom of the page: they move
    // up to the first lines.
    if (!top_down) {
      for (uint32_t i = 0; i < done; ++i) {
        image->lines[i] = image->lines[height - done + i];
        image->lines[height - done + i] = LineRecord{};
      }
    }
  }
  return done;
}

void write_bmp_header(int file, const BitmapHeader* image) {
  const FormatState& fs = format_state();
  const uint32_t stride = row_bytes(image->width);
  const uint32_t body = stride * image->height;
  uint8_t*& held = held_bmp_header();
  hold_header(reinterpret_cast<void**>(&held));
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kBmpHeaderBytes));
  uint8_t* h = held;
  std::memset(h, 0, kBmpHeaderBytes);
  h[0] = 'B';
  h[1] = 'M';
  put_le32(h + 2, static_cast<uint32_t>(kBmpHeaderBytes) + body);
  put_le32(h + 10, static_cast<uint32_t>(kBmpHeaderBytes));
  put_le32(h + kInfoSize, kInfoHeader);
  put_le32(h + kWidth, image->width);
  put_le32(h + kHeight, image->height);
  put_le16(h + kPlanes, 1);
  put_le16(h + kBitsPerPixel, 1);
  put_le32(h + kCompression, 0);
  put_le32(h + kImageSize, body);
  put_le32(h + kXPixelsPerMetre, static_cast<uint32_t>(bmp_pixels_per_metre(fs.x_resolution)));
  put_le32(h + kYPixelsPerMetre, static_cast<uint32_t>(bmp_pixels_per_metre(fs.y_resolution)));
  // Colours used and important stay 0; entry 0 white, entry 1 black.
  uint8_t* palette = h + kFileHeader + kInfoHeader;
  palette[0] = palette[1] = palette[2] = 0xFF;
  write_raw_row(file, h, static_cast<long>(kBmpHeaderBytes));
}

void write_bmp_rows(int file, const BitmapHeader* image) {
  const uint32_t width = image->width;
  const uint32_t stride = row_bytes(width);
  const uint32_t batch_rows = std::max<uint32_t>(1, static_cast<uint32_t>(kBatchBytes / stride));
  std::vector<uint8_t> buffer(static_cast<size_t>(batch_rows) * stride);
  uint32_t left = image->height;  // rows go out from the last line up
  while (left > 0) {
    check_abort();
    const uint32_t rows = std::min(batch_rows, left);
    std::fill(buffer.begin(), buffer.end(), 0);
    for (uint32_t r = 0; r < rows; ++r) {
      decode_row_msb(image->lines[left - 1 - r].runs, buffer.data() + static_cast<size_t>(r) * stride, width, 0);
    }
    const long bytes = static_cast<long>(rows) * stride;
    write_raw_row(file, buffer.data(), bytes);
    left -= rows;
  }
}

}  // namespace qz
