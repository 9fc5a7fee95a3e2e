#include "lib/image/io/format_cals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"

namespace qz {
namespace {

constexpr int kHeaderBytes = 2048;
constexpr int kRecordBytes = 128;
constexpr int kWidthAt = 1033;       // "rpelcnt: " + 6 digits, record 8
constexpr int kHeightAt = 1040;      // after the comma
constexpr int kResolutionAt = 1161;  // "rdensty: " + 4 digits, record 9

// The decimal number at `at` (blanks before it skipped), read no further
// than the end of its record; 0 when there are no digits.
uint32_t number_at(const uint8_t* header, int at) {
  const int end = (at / kRecordBytes + 1) * kRecordBytes;
  while (at < end && header[at] == ' ') ++at;
  uint32_t value = 0;
  for (; at < end && header[at] >= '0' && header[at] <= '9'; ++at) {
    value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(header[at] - '0'), 100000000u);
  }
  return value;
}

// Record `index` becomes the text padded with blanks (no terminator).
void put_record(uint8_t* header, int index, const char* text) {
  uint8_t* record = header + index * kRecordBytes;
  std::memset(record, ' ', kRecordBytes);
  std::memcpy(record, text, std::min<size_t>(std::strlen(text), kRecordBytes));
}

}  // namespace

int read_cals(WorkPage& page, int file) {
  uint8_t*& held = held_cals_header();
  hold_header(reinterpret_cast<void**>(&held));
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kHeaderBytes));
  if (read_fully(file, held, kHeaderBytes) != kHeaderBytes) format_error("Error: Corrupt file header");
  if (std::memcmp(held, "srcdocid:", 9) != 0) format_error("Error: This image file is not in CALS format");

  FormatState& fs = format_state();
  fs.type = kFileCals;
  fs.width = number_at(held, kWidthAt);
  fs.height = number_at(held, kHeightAt);
  check_read_size(fs.width, fs.height);
  // A density of 0 (or none) is the usual 300.
  uint32_t resolution = number_at(held, kResolutionAt);
  if (resolution == 0) resolution = 300;
  fs.x_resolution = fs.y_resolution = static_cast<int>(std::min<uint32_t>(resolution, 65535));
  fs.fill_order = 1;
  fs.photometric = 0;
  fs.turns = 0;
  fs.mirror = 0;
  fs.compression = 4;
  fs.rows_per_strip = 0;
  plan_one_strip(kHeaderBytes, 4);
  return read_planned_strips(page, file);
}

void write_cals(BitmapHeader* image, int file) {
  FormatState& fs = format_state();
  uint8_t header[kHeaderBytes];
  uint8_t*& held = held_cals_header();
  if (held) {
    // A CALS input's other records reach the output.
    std::memcpy(header, held, kHeaderBytes);
  } else {
    std::memset(header, ' ', kHeaderBytes);
    static const char* const records[] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE",
                                          "figid: NONE",    "srcgph: NONE",   "doccls: NONE",
                                          "rtype: 1",       "rorient: 000,270"};
    for (int i = 0; i < 8; ++i) put_record(header, i, records[i]);
    put_record(header, 10, "notes: Clarvex(TM) raster image, written by Quenmar's imaging library");
  }
  char text[kRecordBytes + 1];
  std::snprintf(text, sizeof text, "rpelcnt: %06d,%06d", static_cast<int>(image->width),
                static_cast<int>(image->height));
  put_record(header, 8, text);
  std::snprintf(text, sizeof text, "rdensty: %04d", fs.x_resolution);
  put_record(header, 9, text);
  write_raw_row(file, header, kHeaderBytes);

  // The body is always T.6 as the format has it, upright, white 0.
  fs.width = image->width;
  fs.height = image->height;
  fs.compression = 4;
  fs.fill_order = 1;
  fs.photometric = 0;
  fs.turns = 0;
  fs.mirror = 0;
  fs.rows_per_strip = 0;
  write_strip(file, image->lines, image->height);

  // The header written is held for the image from here on.
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kHeaderBytes));
  std::memcpy(held, header, kHeaderBytes);
  hold_header(reinterpret_cast<void**>(&held));
}

}  // namespace qz
