/*
 * Reads and writes Pixel Map images: a ten-byte record, then a body of raw rows, colour changes or
 * one T.6 strip. Reading fills the shared format settings from the record first, since the body
 * readers take their size and bit conventions from there. Writing starts from the held record if
 * there is one, lets the collected flag letters change its flags, and derives the settings from
 * the result before the body goes out. The record written then becomes the held one.
 */
#include "lib/image/io/format_pixmap.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/image/io/file_errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

constexpr int kHeaderBytes = 10;
constexpr uint16_t kMagic = 0x4354;  // the bytes "TC"
constexpr int kWidthAt = 2, kHeightAt = 4, kResolutionAt = 6, kFlagsAt = 8;
constexpr uint16_t kPhotometric0 = 0x01;
constexpr uint16_t kFillOrder2 = 0x02;
constexpr uint16_t kTransitions = 0x08;
constexpr uint16_t kT6 = 0x10;
constexpr uint16_t kLineEnd = 0xFFFF;
constexpr size_t kTransitionBlock = 32700;
// Tested only after a complete line, so a block can pass this mark. The 4700 bytes up to the
// reserved 32700 take a line of 2350 words before the vector must grow.
constexpr size_t kTransitionFlush = 28000;
constexpr size_t kRowBuffer = 32000;
constexpr size_t kRawReadBytes = 30000;

// The letters outlive the save that used them: write_pixelmap only reads them, and
// pixelmap_forget_letters empties the list.
std::string letters;

// Repeats short reads until count bytes are in. Zero or a negative result ends the loop, so
// callers see a read failure only as a smaller count.
int read_bytes(int file, uint8_t* into, size_t count) {
  size_t got = 0;
  while (got < count) {
    int n = flex_read_bytes(file, into + got, static_cast<int>(std::min<size_t>(count - got, 32767)));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

// Little-endian words of the body, read in blocks.
class WordReader {
 public:
  explicit WordReader(int file) : file_(file), block_(kTransitionBlock) {}
  bool next(uint16_t& word) {
    // Here no byte or one byte is left. A lone low byte moves to the front so that its high byte
    // lands beside it; if the refill brings nothing more, that odd last byte is dropped.
    if (end_ - at_ < 2) {
      const size_t left = end_ - at_;
      std::memmove(block_.data(), block_.data() + at_, left);
      at_ = 0;
      end_ = left + static_cast<size_t>(read_bytes(file_, block_.data() + left, block_.size() - left));
      if (end_ < 2) return false;
    }
    word = get_le16(block_.data() + at_);
    at_ += 2;
    return true;
  }

 private:
  int file_;
  std::vector<uint8_t> block_;
  size_t at_ = 0;
  size_t end_ = 0;
};

// The transition list: each line is 0, the column of every colour change
// (the first run white, a leading 0 for a line that begins black) and
// 0xFFFF. Columns beyond the width are clipped to it.
void read_transition_lines(WorkPage& page, int file) {
  const FormatState& fs = format_state();
  const uint32_t width = fs.width, height = fs.height;
  prepare_working_image(page.image, width, height);
  WordReader words(file);
  RunWriter writer;
  uint32_t done = 0;
  bool invalid = false;
  uint16_t word = 0;
  while (done < height && words.next(word)) {
    if ((done & 63) == 0) check_abort();
    // Without the opening 0 the list is out of step. Reading stops here instead of searching for
    // the next line, and the lines already stored stay.
    if (word != 0) {
      invalid = true;
      break;
    }
    writer.reset();
    uint32_t previous = 0, at = 0;
    uint8_t colour = kWhite;
    bool first = true, ended = false;
    while (words.next(word)) {
      if (word == kLineEnd) {
        ended = true;
        break;
      }
      // Columns rise; only the first run may be empty (a line that begins black).
      if (word < previous || (word == previous && !first)) {
        invalid = true;
        break;
      }
      // At width 100, columns 120 and 130 both clip to 100 and the second adds an empty run.
      // previous keeps the unclipped word, so the rising test still works beyond the width.
      const uint32_t column = std::min<uint32_t>(word, width);
      // Words 100 and 150 add a white run of 100 and a black run of 50. A first word of 0 adds an
      // empty white run, which makes the next run black.
      writer.add(colour, column - at);
      at = column;
      previous = word;
      first = false;
      colour = colour == kWhite ? kBlack : kWhite;
    }
    if (invalid || !ended) break;  // a line cut by the end of the data is not kept
    writer.fill_to(width);
    page.image->lines[done].runs = writer.new_block(7);
    line_cursor_rewind(&page.image->lines[done]);
    ++done;
  }
  // Both cases go on to end_page_rows with the count of whole lines. Up to ten missing lines bring
  // no message here: of 100 lines, 90 read is silent and 89 is reported.
  if (invalid) {
    msg_level3("\nINVALID COMPRESSION CODE, read %d lines of %d", done, height);
  } else if (done + 10 < height) {
    msg_level3("IMAGE LENGTH ERROR: READ %d LINES OUT OF %d", done, height);
  }
  end_page_rows(page, done, height);
}

// Raw rows of (width + 7) / 8 bytes, stored least significant bit first
// for fill order 1.
void read_raw_rows(WorkPage& page, int file) {
  const FormatState& fs = format_state();
  const uint32_t width = fs.width, height = fs.height;
  prepare_working_image(page.image, width, height);
  const size_t row_bytes = (width + 7) / 8;
  // Whole rows per read: at width 1728 a row takes 216 bytes, so a batch is 138 rows or 29808
  // bytes.
  const size_t batch = std::max<size_t>(1, kRawReadBytes / row_bytes);
  std::vector<uint8_t> buffer(batch * row_bytes);
  uint32_t done = 0;
  while (done < height) {
    check_abort();
    const size_t rows = std::min<size_t>(batch, height - done);
    // The division drops a row cut by the end of the data: 500 bytes of 216-byte rows count as
    // two.
    const size_t got = static_cast<size_t>(read_bytes(file, buffer.data(), rows * row_bytes)) / row_bytes;
    for (size_t r = 0; r < got; ++r) {
      const uint8_t* row = buffer.data() + r * row_bytes;
      LineRecord* line = &page.image->lines[done + r];
      line->runs = fs.fill_order == 1 ? encode_row_lsb(row, width, fs.photometric)
                                      : encode_row_msb(row, width, fs.photometric);
      line_cursor_rewind(line);
    }
    done += static_cast<uint32_t>(got);
    if (got < rows) {
      msg_level3("IMAGE LENGTH ERROR, %d of %d LINES READ", done, height);
      break;
    }
  }
  end_page_rows(page, done, height);
}

// Sums run lengths into columns, the reverse of read_transition_lines: runs of 100, 50 and 1578
// become the words 0, 100, 150, 1728, 0xFFFF.
void write_transition_lines(BitmapHeader* image, int file) {
  std::vector<uint8_t> block;
  block.reserve(kTransitionBlock);
  auto put = [&](uint32_t word) {
    block.push_back(static_cast<uint8_t>(word));
    block.push_back(static_cast<uint8_t>(word >> 8));
  };
  for (uint32_t y = 0; y < image->height; ++y) {
    if ((y & 63) == 0) check_abort();
    put(0);
    RunReader runs(image->lines[y].runs);
    uint32_t length = 0, at = 0;
    bool first = true;
    while (runs.next(length)) {
      // The empty first run of a line that begins black is the second 0.
      if (length > 0 || first) {
        at += length;
        put(at);
      }
      first = false;
    }
    put(kLineEnd);
    if (block.size() > kTransitionFlush) {
      write_raw_row(file, block.data(), static_cast<long>(block.size()));
      block.clear();
    }
  }
  if (!block.empty()) write_raw_row(file, block.data(), static_cast<long>(block.size()));
}

// Takes fill order and photometric value from the format settings, so write_pixelmap must set them
// from the written flags before this call.
void write_raw_rows(BitmapHeader* image, int file) {
  const FormatState& fs = format_state();
  const uint32_t width = image->width;
  const size_t row_bytes = (width + 7) / 8;
  const size_t batch = std::max<size_t>(1, kRowBuffer / row_bytes);
  std::vector<uint8_t> buffer(batch * row_bytes);
  for (uint32_t y = 0; y < image->height;) {
    check_abort();
    const size_t rows = std::min<size_t>(batch, image->height - y);
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* out = buffer.data() + r * row_bytes;
      const uint8_t* runs = image->lines[y + r].runs;
      if (fs.fill_order == 1) {
        decode_row_lsb(runs, out, width, fs.photometric);
      } else {
        decode_row_msb(runs, out, width, fs.photometric);
      }
    }
    write_raw_row(file, buffer.data(), static_cast<long>(rows * row_bytes));
    y += static_cast<uint32_t>(rows);
  }
}

}  // namespace

int read_pixelmap(WorkPage& page, int file) {
  uint8_t*& held = held_pixelmap_header();
  hold_header(reinterpret_cast<void**>(&held));
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kHeaderBytes));
  if (read_bytes(file, held, kHeaderBytes) != kHeaderBytes) format_error("Error: Corrupt file header");
  if (get_le16(held) != kMagic) format_error("Error: This image file is not in Quenmar Pixel Map format");

  FormatState& fs = format_state();
  const uint16_t flags = get_le16(held + kFlagsAt);
  fs.type = kFilePixelMap;
  fs.width = get_le16(held + kWidthAt);
  fs.height = get_le16(held + kHeightAt);
  // The body readers size their buffers and divide by the row length from these values, so the
  // check has to come before them.
  check_read_size(fs.width, fs.height);
  const int resolution = get_le16(held + kResolutionAt);
  fs.x_resolution = fs.y_resolution = resolution == 0 ? 300 : resolution;
  fs.photometric = (flags & kPhotometric0) ? 0 : 1;
  fs.fill_order = (flags & kFillOrder2) ? 2 : 1;
  fs.compression = 4;
  fs.rows_per_strip = 0;
  // T.6 is tested first and wins when both body flags are set; write_pixelmap tests in the same
  // order. Its strip is planned at offset 10, right behind the record.
  if (flags & kT6) {
    plan_one_strip(kHeaderBytes, 4);
    return read_planned_strips(page, file);
  }
  if (flags & kTransitions) {
    read_transition_lines(page, file);
  } else {
    read_raw_rows(page, file);
  }
  return 0;
}

void pixelmap_flag_letter(char letter) { letters.push_back(letter); }
void pixelmap_forget_letters() { letters.clear(); }

void write_pixelmap(BitmapHeader* image, int file) {
  FormatState& fs = format_state();
  uint8_t header[kHeaderBytes];
  uint8_t*& held = held_pixelmap_header();
  // A held record keeps the flag bits that no letter touches. A new one has only photometric 0
  // set, which means fill order 1 and raw rows unless a letter changes that.
  if (held) {
    std::memcpy(header, held, kHeaderBytes);
  } else {
    std::memset(header, 0, kHeaderBytes);
    put_le16(header, kMagic);
    put_le16(header + kFlagsAt, kPhotometric0);
  }
  uint16_t flags = get_le16(header + kFlagsAt);
  // Of g and r the later one decides: "gr" leaves only the transition bit of the two. An s clears
  // just the transition bit, so "gs" still writes T.6.
  for (char letter : letters) {
    if (letter == 'g') flags = static_cast<uint16_t>((flags & ~kTransitions) | kT6);
    if (letter == 'r') flags = static_cast<uint16_t>((flags & ~kT6) | kTransitions);
    if (letter == 's') flags = static_cast<uint16_t>(flags & ~kTransitions);
  }
  put_le16(header + kFlagsAt, flags);
  put_le16(header + kWidthAt, static_cast<uint16_t>(image->width));
  put_le16(header + kHeightAt, static_cast<uint16_t>(image->height));
  put_le16(header + kResolutionAt, static_cast<uint16_t>(fs.x_resolution));
  if (flex_write_bytes(file, header, kHeaderBytes) != kHeaderBytes) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    const int number = flex_error_number();
    if (const char* text = file_error_text(number)) {
      error_exit_plain("WRITE ERROR %d WRITING FILE HEADER\n%s", number, text);
    }
    error_exit_plain("WRITE ERROR %d WRITING FILE HEADER", number);
  }

  // Every body in the photometric value and fill order the flags declare.
  fs.width = image->width;
  fs.height = image->height;
  fs.photometric = (flags & kPhotometric0) ? 0 : 1;
  fs.fill_order = (flags & kFillOrder2) ? 2 : 1;
  fs.turns = 0;
  fs.mirror = 0;
  fs.rows_per_strip = 0;
  if (flags & kT6) {
    fs.compression = 4;
    write_strip(file, image->lines, image->height);
  } else if (flags & kTransitions) {
    write_transition_lines(image, file);
  } else {
    write_raw_rows(image, file);
  }

  // Comes after the body, so a save that leaves through an error exit has not changed the held
  // record.
  if (!held) held = static_cast<uint8_t*>(QZ_ALLOC(kHeaderBytes));
  std::memcpy(held, header, kHeaderBytes);
  hold_header(reinterpret_cast<void**>(&held));
}

}  // namespace qz
