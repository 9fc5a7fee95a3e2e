#include "lib/image/io/format_pcx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/image/io/file_errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/save_image.h"
#include "lib/image/model/bit_rows.h"

namespace qz {
namespace {

// Fields of the 128-byte header (kept in memory in the file's order).
constexpr int kManufacturer = 0;
constexpr int kVersion = 1;
constexpr int kEncoding = 2;
constexpr int kBitsPerPixel = 3;
constexpr int kXMin = 4;
constexpr int kYMin = 6;
constexpr int kXMax = 8;
constexpr int kYMax = 10;
constexpr int kHorizontalDpi = 12;
constexpr int kVerticalDpi = 14;
constexpr int kPalette = 16;  // 16 entries of red, green, blue
constexpr int kReserved = 64;
constexpr int kPlanes = 65;
constexpr int kBytesPerLine = 66;

constexpr long kOutputBuffer = 32000;
constexpr int kStream = 1;

[[noreturn]] void header_write_error() {
  set_last_error(QZ_ERR_WRITE_FAILED);
  int number = flex_error_number();
  const char* text = file_error_text(number);
  if (text) error_exit_plain("Write error %d writing file header\n%s", number, text);
  error_exit_plain("Write error %d writing file header", number);
}

void write_header_bytes(int file, const uint8_t* bytes, int count) {
  if (flex_write_bytes(file, bytes, count) != count) header_write_error();
}

// The buffered byte stream over the open input; closed on every way out.
struct StreamScope {
  explicit StreamScope(int file) {
    if (flex_stream_attach(file) == 0) {
      set_last_error(QZ_ERR_UNREADABLE);
      error_exit_plain("\nTHE ROWS CAN NOT BE READ: THE INPUT STREAM IS IN USE");
    }
  }
  ~StreamScope() { flex_stream_close(kStream); }
};

// Run-length decoder of the rows. A run may go on past the end of a row
// into the next one; -1 from the stream is the end of the data.
class RowDecoder {
 public:
  // Fills count bytes; false when the data end first.
  bool fill(uint8_t* out, uint32_t count) {
    uint32_t at = 0;
    while (at < count) {
      if (repeat_ > 0) {
        uint32_t n = std::min<uint32_t>(repeat_, count - at);
        std::memset(out + at, value_, n);
        repeat_ -= n;
        at += n;
        continue;
      }
      const int c = flex_stream_getc(kStream);
      if (c < 0) return false;
      if ((c & 0xC0) == 0xC0) {
        const int v = flex_stream_getc(kStream);
        if (v < 0) return false;
        repeat_ = static_cast<uint32_t>(c & 0x3F);
        value_ = static_cast<uint8_t>(v);
      } else {
        out[at++] = static_cast<uint8_t>(c);
      }
    }
    return true;
  }

 private:
  uint32_t repeat_ = 0;
  uint8_t value_ = 0;
};

// Codes one row: runs of 2 to 63 equal bytes as a count byte and the byte,
// a single byte of 0xC0 or more behind a count of 1, other bytes as they
// are. Returns the bytes written to out (at most 2 * count).
long code_row(const uint8_t* row, uint32_t count, uint8_t* out) {
  long n = 0;
  for (uint32_t i = 0; i < count;) {
    uint32_t run = 1;
    while (i + run < count && run < 63 && row[i + run] == row[i]) ++run;
    if (run > 1 || row[i] >= 0xC0) {
      out[n++] = static_cast<uint8_t>(0xC0 | run);
    }
    out[n++] = row[i];
    i += run;
  }
  return n;
}

// DCX state of the last read.
int more_pages = 0;

constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
constexpr int kDcxTableBytes = 4096;

}  // namespace

void pcx_resolution(int horizontal, int vertical, int* x, int* y) {
  if (horizontal == vertical) {
    // A header without a resolution (0 x 0) is taken as 300 dpi.
    *x = *y = horizontal == 0 ? 300 : horizontal;
  } else if (horizontal >= 190 && horizontal <= 210 &&
             ((vertical >= 190 && vertical <= 210) || (vertical >= 90 && vertical <= 110))) {
    *x = horizontal;
    *y = vertical;
  } else {
    *x = *y = 75;
  }
}

void read_pcx_header(int file, long offset) {
  uint8_t*& held = held_pcx_header();
  hold_header(reinterpret_cast<void**>(&held));
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kPcxHeaderBytes));
  std::memset(held, 0, kPcxHeaderBytes);
  uint8_t* h = held;
  if (flex_seek(file, offset, 0) != offset || read_fully(file, h, 16) != 16) {
    format_error("Error: Header corrupt");
  }
  if (read_fully(file, h + kPalette, 48) != 48 || read_fully(file, h + kReserved, 64) != 64) {
    format_error("Error: Unable to read complete header");
  }
  if (h[kBitsPerPixel] >= 2 || h[kPlanes] >= 2) format_error("Error: This image has more than 2 colors");
  const int64_t xmin = get_le16(h + kXMin), xmax = get_le16(h + kXMax);
  const int64_t ymin = get_le16(h + kYMin), ymax = get_le16(h + kYMax);
  if (xmax < xmin || ymax < ymin) format_error("Error: Header corrupt");
  const int64_t width = xmax - xmin + 1;
  const int64_t height = ymax - ymin + 1;
  check_read_size(width, height);
  if (get_le16(h + kBytesPerLine) < (width + 7) / 8) format_error("Error: Header corrupt");

  FormatState& fs = format_state();
  fs.type = kFilePcx;
  fs.width = static_cast<uint32_t>(width);
  fs.height = static_cast<uint32_t>(height);
  pcx_resolution(get_le16(h + kHorizontalDpi), get_le16(h + kVerticalDpi), &fs.x_resolution, &fs.y_resolution);
  // Every PCX file has encoding 1 (run-length coded rows), which is
  // recorded as "no compression": the byte itself never reaches the image
  // record's flags word, where other values would stand for other settings.
  fs.compression = 1;
  fs.fill_order = 1;
  fs.photometric = 0;
  fs.rows_per_strip = 0;
  fs.turns = 0;
  fs.mirror = 0;
}

uint32_t read_pcx_rows(int file, long offset, BitmapHeader* image) {
  const FormatState& fs = format_state();
  const uint32_t bytes_per_line = get_le16(held_pcx_header() + kBytesPerLine);
  StreamScope stream(file);
  if (flex_stream_seek(kStream, offset + static_cast<long>(kPcxHeaderBytes), 0) !=
      offset + static_cast<long>(kPcxHeaderBytes)) {
    return 0;
  }
  std::vector<uint8_t> row(bytes_per_line);
  RowDecoder decoder;
  uint32_t done = 0;
  while (done < image->height) {
    if ((done & 63) == 0) check_abort();
    if (!decoder.fill(row.data(), bytes_per_line)) break;  // a row cut by the end is dropped
    image->lines[done].runs = encode_row_msb(row.data(), fs.width, 1);
    ++done;
  }
  if (done + 10 < image->height) {
    msg_level3("IMAGE LENGTH ERROR: READ %d LINES OUT OF %d", static_cast<int>(done),
               static_cast<int>(image->height));
  }
  return done;
}

void write_pcx_header(int file, const BitmapHeader* image) {
  const FormatState& fs = format_state();
  uint8_t*& held = held_pcx_header();
  hold_header(reinterpret_cast<void**>(&held));
  const bool fresh = held == nullptr;
  if (fresh) {
    held = static_cast<uint8_t*>(QZ_ALLOC(kPcxHeaderBytes));
    std::memset(held, 0, kPcxHeaderBytes);
    held[kManufacturer] = 10;
    held[kVersion] = 5;
    // Palette entry 0 black, entry 1 white.
    held[kPalette + 3] = held[kPalette + 4] = held[kPalette + 5] = 255;
  }
  uint8_t* h = held;
  // The held header's resolution fields stay when they read as the
  // image's resolution (300 x 100 reads as 75 x 75), else they take it.
  int x = 0, y = 0;
  pcx_resolution(get_le16(h + kHorizontalDpi), get_le16(h + kVerticalDpi), &x, &y);
  if (fresh || x != fs.x_resolution || y != fs.y_resolution) {
    put_le16(h + kHorizontalDpi, static_cast<uint16_t>(fs.x_resolution));
    put_le16(h + kVerticalDpi, static_cast<uint16_t>(fs.y_resolution));
  }
  // The fields that describe the rows written are set whatever the held
  // header said: one bit, one plane, the page from (0, 0).
  h[kEncoding] = 1;
  h[kBitsPerPixel] = 1;
  h[kPlanes] = 1;
  put_le16(h + kXMin, 0);
  put_le16(h + kYMin, 0);
  put_le16(h + kXMax, static_cast<uint16_t>(image->width - 1));
  put_le16(h + kYMax, static_cast<uint16_t>(image->height - 1));
  put_le16(h + kBytesPerLine, static_cast<uint16_t>((image->width + 7) / 8));
  write_header_bytes(file, h, static_cast<int>(kPcxHeaderBytes));
}

void write_pcx_rows(int file, const BitmapHeader* image) {
  const uint32_t width = image->width;
  const uint32_t bytes_per_line = (width + 7) / 8;
  const long worst = 2L * bytes_per_line;  // every byte behind a count
  std::vector<uint8_t> out(static_cast<size_t>(std::max(kOutputBuffer, worst)));
  std::vector<uint8_t> row(bytes_per_line);
  long fill = 0;
  for (uint32_t y = 0; y < image->height; ++y) {
    if ((y & 63) == 0) check_abort();
    if (fill + worst > static_cast<long>(out.size())) {
      write_raw_row(file, out.data(), fill);
      fill = 0;
    }
    decode_row_msb(image->lines[y].runs, row.data(), width, 1);
    fill += code_row(row.data(), bytes_per_line, out.data() + fill);
  }
  if (fill > 0) write_raw_row(file, out.data(), fill);
}

// ---- DCX ----------------------------------------------------------------

bool dcx_magic(const uint8_t* bytes, long count) {
  return count >= 4 && std::memcmp(bytes, kDcxMagic, 4) == 0;
}

int dcx_more_pages() { return more_pages; }

long read_dcx_table(int file) {
  more_pages = 0;
  const long asked = option_long("QZPAGE", 1);
  const long page = asked < 1 ? 1 : asked;
  if (page > kDcxPages) return -1;
  msg_level2("(PAGE %d) ", static_cast<int>(page));
  uint8_t entries[8];
  if (flex_seek(file, 4 * page, 0) != 4 * page || read_fully(file, entries, 8) != 8 || get_le32(entries) == 0) {
    msg_level3("\nPAGE %d NOT FOUND IN DCX FILE ", static_cast<int>(page));
    return -1;
  }
  if (get_le32(entries + 4) != 0) {
    msg_level6("MORE PAGES");
    more_pages = 1;
  }
  return static_cast<long>(get_le32(entries));
}

void write_dcx(int file, const BitmapHeader* image) {
  FormatState& fs = format_state();
  std::vector<uint8_t> table(kDcxTableBytes, 0);
  long page_at = kDcxTableEnd;
  if (fs.append) {
    if (flex_seek_write(file, 4, 0) != 4 || flex_read_on_write(file, table.data(), kDcxTableBytes) != kDcxTableBytes) {
      set_last_error(QZ_ERR_WRITE_FAILED);
      error_exit_plain("\nTHE PAGE TABLE OF THE DCX FILE CAN NOT BE READ");
    }
    page_at = fs.append_position;
  }
  // The last entry of the table stays 0: it ends the table.
  int index = 0;
  while (index < kDcxPages && get_le32(table.data() + 4 * index) != 0) ++index;
  if (index == kDcxPages) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nTHE DCX FILE HOLDS %d PAGES: NO PAGE CAN BE ADDED", kDcxPages);
  }
  if (page_at > 0xFFFFFFFFL) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nTHE DCX FILE IS TOO LARGE TO TAKE ANOTHER PAGE");
  }
  uint8_t entry[4];
  put_le32(entry, static_cast<uint32_t>(page_at));
  if (!fs.append) {
    std::memcpy(table.data() + 4 * index, entry, 4);
    write_raw_row(file, kDcxMagic, 4);
    write_raw_row(file, table.data(), kDcxTableBytes);
  } else if (flex_seek_write(file, page_at, 0) != page_at) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nTHE END OF THE DCX FILE CAN NOT BE REACHED");
  }
  write_pcx_header(file, image);
  write_pcx_rows(file, image);
  if (fs.append) {
    // The page is on disk before the table leads to it: a crash until here
    // leaves the old pages as they were.
    if (flex_sync_output(file) != 0) image_write_error();
    const long at = 4 + 4L * index;
    if (flex_seek_write(file, at, 0) != at) {
      set_last_error(QZ_ERR_WRITE_FAILED);
      error_exit_plain("\nTHE PAGE TABLE OF THE DCX FILE CAN NOT BE WRITTEN");
    }
    write_raw_row(file, entry, 4);
  }
}

}  // namespace qz
