/*
 * Reads and writes headerless-style fax pages of fixed width, whose small header gives only the
 * vertical resolution. Because no height is stored, reading decodes rows into a list first and
 * builds the working image once their number is known. Saving is split in two: check_raw_fax_save
 * tests the height in the format settings, and write_raw_fax then fits the lines, writes the
 * header and encodes all rows as one strip.
 */
#include "lib/image/io/format_rawfax.h"

#include <algorithm>
#include <vector>

#include "lib/base/bit_io.h"
#include "lib/base/errors.h"
#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/row_decoder.h"
#include "lib/image/engine/strip_codec.h"
#include "lib/image/engine/strip_rows.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/format_checks.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"
#include "lib/image/model/line_cursor.h"

namespace qz {
namespace {

constexpr uint32_t kFaxWidth = 1728;
constexpr int kHeaderBytes = 8;
constexpr uint8_t kFine = 0x40;
constexpr size_t kReadPiece = 32767;

// Refill callback of the byte stream. context points to a local of read_raw_fax, which therefore
// has to outlive the stream.
int64_t more_data(void* context, uint8_t* into, size_t capacity) {
  const int file = *static_cast<int*>(context);
  return flex_read_bytes(file, into, static_cast<int>(std::min(capacity, kReadPiece)));
}

}  // namespace

int read_raw_fax(WorkPage& page, int file) {
  uint8_t header[kHeaderBytes];
  if (read_fully(file, header, kHeaderBytes) != kHeaderBytes) format_error("Error: Corrupt file header");
  FormatState& fs = format_state();
  fs.type = kFileRawFax;
  fs.width = kFaxWidth;
  fs.x_resolution = 203;
  fs.y_resolution = header[1] == kFine ? 192 : 96;
  fs.compression = 3;
  fs.fill_order = 2;
  fs.photometric = 0;
  fs.rows_per_strip = 0;

  // The height is what the data holds: rows are decoded until the
  // end-of-page code or the end of the data, whichever comes first.
  int context = file;
  fax::ByteStream stream(more_data, &context, kReadPiece, true);
  fax::BitReader input;
  input.init_stream(&stream);
  fax::RowDecoder decoder;
  decoder.begin(kSchemeG3, kFaxWidth, &input);
  RowSink sink(kFaxWidth, false);
  std::vector<uint8_t*> rows;
  while (rows.size() < static_cast<size_t>(kMaxPageSide)) {
    if ((rows.size() & 63) == 0) check_abort();
    uint32_t n = 0;
    // Any status but kRow ends the page, and the rows decoded before it are kept.
    if (decoder.next_row(sink.transitions(), &n) != fax::RowStatus::kRow) break;
    rows.push_back(sink.decoded_row(n));
  }
  // Tested before the working image is prepared: 19 rows are refused, 20 are a page.
  if (rows.size() < kRawFaxFewestRows) {
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    error_exit_plain("NO IMAGE");
  }
  const uint32_t height = static_cast<uint32_t>(rows.size());
  prepare_working_image(page.image, kFaxWidth, height);
  for (uint32_t i = 0; i < height; ++i) {
    page.image->lines[i].runs = rows[i];
    line_cursor_rewind(&page.image->lines[i]);
  }
  fs.height = height;
  return 0;
}

void check_raw_fax_save() {
  const uint32_t lines = format_state().height;
  if (lines >= kRawFaxFewestRows) return;
  set_last_error(QZ_ERR_WRITE_FAILED);
  error_exit_plain("\nA RAW FAX PAGE NEEDS %u LINES OR MORE: THIS ONE HAS %u", kRawFaxFewestRows, lines);
}

void write_raw_fax(BitmapHeader* image, int file) {
  FormatState& fs = format_state();
  line_cursor_rewind_all(image);
  // Changes the lines of the caller's image, not a copy.
  fit_lines_to_width(image, kFaxWidth);
  // Always one-dimensional T.4, white 0, stored least significant bit first.
  fs.width = kFaxWidth;
  fs.height = image->height;
  fs.compression = 3;
  fs.fill_order = 2;
  fs.photometric = 0;
  fs.turns = 0;
  fs.mirror = 0;
  fs.rows_per_strip = 0;

  uint8_t header[kHeaderBytes] = {0, 0, 0, 0, 0, 0, 0, 0};
  // 144 lies midway between the two resolutions the reader knows, 96 and 192. A page at 200 is
  // marked fine and reads back as 192; one at exactly 144 reads back as 96.
  if (fs.y_resolution > 144) header[1] = kFine;
  write_raw_row(file, header, kHeaderBytes);

  StripCoding coding;
  coding.mode = 3;
  coding.photometric = 0;
  coding.fill_order = 1;
  std::vector<uint8_t> out;
  // Any result other than zero is a failure, and its value goes into the message.
  if (int32_t r = encode_strip(image->lines, image->height, kFaxWidth, coding, out)) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nCOMPRESSION %d FAILED (%d) WRITING IMAGE", 3, r);
  }
  write_row_bytes(file, out.data(), static_cast<long>(out.size()));
}

}  // namespace qz
