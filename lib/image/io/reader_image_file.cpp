// The file reader: picks the file, detects its type, runs the format's
// header reader and reads the strips into the working image.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/page_runs.h"
#include "lib/image/engine/strip_codec.h"
#include "lib/image/io/file_errors.h"
#include "lib/image/io/file_format.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/format_table.h"
#include "lib/image/io/reader.h"
#include "lib/image/io/save_image.h"

namespace qz {
namespace {

StripPlan plan;
int more_pages = 0;  // the file read has pages after the one read

struct BatchState {
  bool on = false;
  int position = 3;  // next argument to look at
  std::string input;
  std::string output_dir;
  bool has_output_dir = false;
};
BatchState batch;

constexpr int kRawBatchBytes = 30000;
constexpr int kReadPiece = 32767;

// Batch mode holds only from a batch read that found its file to the next
// read: a read that fails, or a read of another kind, leaves no batch name
// for the next save to write to. The batch position is kept (it walks the
// names for the life of the library).
void end_batch() {
  batch.on = false;
  batch.input.clear();
  batch.output_dir.clear();
  batch.has_output_dir = false;
}

// A system read that failed (the device's error, not the end of the file)
// fails the load, with the error as its reason: the readers take a short
// read for the end of their data, and would give a page cut short, or the
// first pages of a book, as if they were whole, or blame the file's bytes.
// Sent after whatever the reader said; never throws (it runs as a failed
// read unwinds).
void report_read_error(int number) {
  set_last_error(QZ_ERR_UNREADABLE);
  const char* text = number > 0 ? file_error_text(number) : nullptr;
  char line[96];
  std::snprintf(line, sizeof line, "READ ERROR %d READING IMAGE%s%s", std::max(number, 0), text ? "\n" : "",
                text ? text : "");
  send_quietly(2, "\n");
  send_quietly(5, line);
}

// Closes the input on every way out; a successful read keeps the held
// header for the image (after a failure the teardown frees it, batch mode
// ends, and a system read that failed is reported).
struct ReadScope {
  // The run data of the page read is counted against its limit from here.
  explicit ReadScope(WorkingState& s) : state(s) { page_runs_begin_file(); }
  WorkingState& state;
  int file = -1;
  bool read = false;
  ~ReadScope() {
    if (file >= 0) {
      try {
        flex_close_read(file);
      } catch (...) {
      }
    }
    if (read) {
      keep_held_header(state);
    } else {
      end_batch();
      if (flex_read_error() != 0) report_read_error(flex_read_error());
    }
    plan = StripPlan{};
    page_runs_end_file();
  }
};

[[noreturn]] void end_of_file() {
  set_last_error(QZ_ERR_IMAGE_FORMAT);
  error_exit_plain("Error: Unexpected end of file");
}

// The next input name of batch mode, or null when none is left.
const char* next_batch_name(int argc, char** argv) {
  while (batch.position < argc) {
    const char* a = argv[batch.position++];
    if (a && a[0] != '-') return a;
  }
  return nullptr;
}

// The bytes that belong to strip index: its declared size, else up to the
// next strip when that follows it, never past the end of the file.
long strip_data_size(uint32_t index) {
  const long offset = plan.offsets[index];
  const long avail = plan.file_size - offset;
  long declared = plan.byte_counts ? plan.byte_counts[index] : 0;
  if (declared <= 0 && index + 1 < plan.count && plan.offsets[index + 1] > plan.offsets[index]) {
    declared = static_cast<long>(plan.offsets[index + 1]) - offset;
  }
  return declared > 0 ? std::min(declared, avail) : avail;
}

// Reads the whole rows the strip's data holds, at most lines of them. A
// strip whose data ends early gives the rows before the end (the caller
// reports the shortfall); bytes past the strip's data never become pixels.
uint32_t read_raw_strip(int file, uint32_t index, LineRecord* first, uint32_t lines) {
  const FormatState& fs = format_state();
  const size_t row_bytes = (fs.width + 7) / 8;
  const size_t in_data = static_cast<size_t>(std::max(strip_data_size(index), 0L)) / row_bytes;
  lines = static_cast<uint32_t>(std::min<size_t>(lines, in_data));
  const size_t batch_rows = std::max<size_t>(1, kRawBatchBytes / row_bytes);
  auto* buffer = static_cast<uint8_t*>(QZ_ALLOC(batch_rows * row_bytes));
  uint32_t done = 0;
  while (done < lines) {
    size_t rows = std::min<size_t>(batch_rows, lines - done);
    size_t want = rows * row_bytes;
    size_t got = 0;
    while (got < want) {
      int piece = static_cast<int>(std::min<size_t>(kReadPiece, want - got));
      int n = flex_read_bytes(file, buffer + got, piece);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    rows = got / row_bytes;  // a row cut by the end of the data is dropped
    if (fs.fill_order == 2) reverse_bits(buffer, rows * row_bytes);
    for (size_t r = 0; r < rows; ++r) {
      first[done + r].runs = encode_row_msb(buffer + r * row_bytes, fs.width, fs.photometric);
    }
    done += static_cast<uint32_t>(rows);
    if (got < want) break;
  }
  mem_free(buffer);
  return done;
}

uint32_t read_coded_strip(int file, uint32_t index, LineRecord* first, uint32_t lines) {
  const FormatState& fs = format_state();
  long size = strip_data_size(index);
  // No row of any coding takes 16 bits a pixel: a strip byte count that
  // claims more (all of a large file, say, for every one of many strips)
  // is not read beyond what its rows can use.
  size = std::min(size, static_cast<long>(lines) * (2L * fs.width + 64));
  auto* data = static_cast<uint8_t*>(QZ_ALLOC(static_cast<size_t>(std::max(size, 1L))));
  for (long got = 0; got < size;) {
    int piece = static_cast<int>(std::min<long>(kReadPiece, size - got));
    int n = flex_read_bytes(file, data + got, piece);
    if (n <= 0) {
      size = got;
      break;
    }
    got += n;
  }
  StripCoding coding;
  coding.mode = plan.decode_mode;
  coding.photometric = fs.photometric;
  coding.fill_order = fs.fill_order;
  uint32_t done = 0;
  int32_t r = decode_strip(data, static_cast<size_t>(size), fs.width, lines, coding, first, &done);
  mem_free(data);
  if (r != 0) {
    // The rows decoded before the bad data stay; the caller reports how
    // many lines the page lost.
    msg_level3("\nWARNING--BAD IMAGE DATA, TRUNCATING IMAGE!");
    return done;
  }
  return lines;
}

}  // namespace

StripPlan& strip_plan() { return plan; }

bool reader_batch_mode() { return batch.on; }
const char* reader_batch_input() { return batch.input.c_str(); }
const char* reader_batch_output_dir() {
  return batch.has_output_dir ? batch.output_dir.c_str() : nullptr;
}
void reader_end_batch() { end_batch(); }
void reader_reset_for_tests() { batch = BatchState{}; }

void prepare_working_image(BitmapHeader* h, uint32_t width, uint32_t height) {
  uint32_t lines = height == 0 ? 4096 : height;
  h->height = lines;
  h->width = width;
  page_runs_start(width, height == 0 ? 32767 : height);  // an unknown height may reach the largest
  h->lines = static_cast<LineRecord*>(QZ_ALLOC(sizeof(LineRecord) * lines));
  for (uint32_t i = 0; i < lines; ++i) h->lines[i] = LineRecord{};
}

int read_planned_strips(WorkPage& page, int file) {
  FormatState& fs = format_state();
  prepare_working_image(page.image, fs.width, fs.height);
  LineRecord* lines = page.image->lines;
  const uint32_t height = fs.height;
  const uint32_t r = fs.rows_per_strip > 0 ? static_cast<uint32_t>(fs.rows_per_strip) : 0;
  uint32_t done = 0;
  while (done < height && plan.next < plan.count) {
    uint32_t n = (r > 0 && r < height - done) ? r : height - done;
    uint32_t got_lines = read_strip(file, lines + done, n);
    done += got_lines;
    if (got_lines < n) break;
  }
  if (done + 10 < height) msg_level3("IMAGE LENGTH ERROR: READ %d LINES OUT OF %d", done, height);
  end_page_rows(page, done, height);
  return 0;
}

void end_page_rows(WorkPage& page, uint32_t done, uint32_t height) {
  FormatState& fs = format_state();
  if (done == 0) {
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    error_exit_plain("NO IMAGE");
  }
  page.image->height = done;
  if (done != height) fit_lines_to_width(page.image, fs.width);
  fs.height = done;
}

void plan_one_strip(long offset, int decode_mode) {
  plan.offsets = QZ_ALLOC_ARRAY(uint32_t, 1);
  plan.offsets[0] = static_cast<uint32_t>(offset);
  plan.byte_counts = nullptr;
  plan.count = 1;
  plan.next = 0;
  plan.decode_mode = decode_mode;
  plan.compression = decode_mode;
}

uint32_t read_strip(int file, LineRecord* first, uint32_t lines) {
  if (plan.next >= plan.count || lines == 0) return 0;
  const uint32_t index = plan.next++;
  const long offset = plan.offsets[index];
  if (offset >= plan.file_size || flex_seek(file, offset, 0) != offset) {
    // A strip outside the file: the page ends before it.
    if (index == 0) end_of_file();
    return 0;
  }
  switch (plan.decode_mode) {
    case 1: return read_raw_strip(file, index, first, lines);
    case 2:
    case 3:
    case 4:
    case 5:
    case kCompressionPackBits: return read_coded_strip(file, index, first, lines);
    default:
      set_last_error(QZ_ERR_NOT_SUPPORTED);
      error_exit_plain(
          "\nIMAGE TYPE %d NOT PRESENTLY SUPPORTED BY Clarvex TM\nIF THIS IS AN ISSUE WITH YOU "
          "PLEASE CONTACT QUENMAR TO DISCUSS ITS DEVEOPMENT",
          plan.compression);
  }
}

int reader_more_pages() { return more_pages; }

int read_image_file(WorkPage& page, int argc, char** argv) {
  check_abort();
  end_batch();
  more_pages = 0;
  plan = StripPlan{};  // every read makes its own plan
  if (argc < 3) {
    msg_level5("FILE NAMES REQUIRED");
    return -1;
  }
  restore_held_header(*page.state);
  ReadScope scope{*page.state};
  FormatState& fs = format_state();
  fs.photometric = 0;
  fs.turns = 0;
  fs.mirror = 0;
  page.state->original_width = page.state->original_height = 0;  // none recorded for a file

  const char* name = argv[1];
  batch.on = false;
  if (name && name[0] == '-') {
    if (name[1] == 'D') {
      batch.on = true;
      batch.output_dir = name + 2;
      batch.has_output_dir = true;
    } else if (name[1] == 'M') {
      batch.on = true;
      batch.has_output_dir = false;
    } else {
      msg_level5("NO FILES FOUND IN EXECUTION REQUEST");
      return -1;
    }
  }
  for (;;) {
    if (batch.on && name && name[0] == '-') {
      const char* next = next_batch_name(argc, argv);
      if (!next) return -1;
      batch.input = next;
      name = next;
    }
    if (!name || !*name) {
      msg_level5("FILE NAMES REQUIRED");
      return -1;
    }
    msg_level2("\nREADING %s ... ", name);
    if (batch.on) msg_level1("\n%s:", name);
    scope.file = flex_open_read(name, kOpenReadOnly | kOpenBinary, 0);
    if (scope.file >= 0) break;
    int number = flex_error_number();
    const char* text = file_error_text(number);
    if (!batch.on) {
      if (text) {
        msg_level5("FAILURE %d OPENING %s\n%s", number, name, text);
      } else {
        msg_level5("FAILURE %d OPENING %s", number, name);
      }
      return -1;
    }
    msg_level3("\nFAILURE %d OPENING %s\n", number, name);
    if (text) msg_level3("%s", text);
    name = argv[1];  // on to the next file of the batch
  }

  uint8_t first[2] = {0, 0};
  int got = flex_read_bytes(scope.file, first, 2);
  if (flex_read_error() != 0) return -1;
  int type = detect_file_type(first, got);
  if (type == 0) {
    msg_level3("IMAGE FILE TYPE UNKNOWN!");
    return -1;
  }
  if (flex_seek(scope.file, 0, 0) != 0) end_of_file();
  plan.file_size = flex_seek(scope.file, 0, 2);
  if (plan.file_size < 0 || flex_seek(scope.file, 0, 0) != 0) end_of_file();
  const FileFormatOps* format = file_format_of(type);
  if (!format || !format->read) {
    set_last_error(QZ_ERR_NOT_SUPPORTED);
    msg_level3("\n%s FILES ARE NOT READ BY THIS VERSION OF Clarvex: %s ", file_type_name(type), name);
    return -1;
  }
  FormatRead read{page, scope.file, argc, argv, more_pages};
  const int result = format->read(read);
  if (result != 0 || flex_read_error() != 0) return -1;

  flex_close_read(scope.file);
  scope.file = -1;
  scope.read = true;
  yield_check();
  return 0;
}

}  // namespace qz
