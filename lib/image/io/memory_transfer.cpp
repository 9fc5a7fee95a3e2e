/*
 * Converts between the caller's packed one-bit rows and the run-coded lines of the working image.
 * Reading asks a callback for blocks of rows and encodes them; writing applies the size options,
 * decodes lines into the caller's block and hands it over each time it fills. Preloading has no
 * callback: it takes rows from the data address noted by the last read, appends them to a slot and
 * rebuilds the working image from that slot. A read must therefore come before the first preload,
 * and the slots persist between calls until they are released.
 */
#include "lib/image/io/memory_transfer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/io/file_format.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/io/reader.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/io/save_image.h"

namespace qz {
namespace {

constexpr uint32_t kOpenEndedLines = 4096;
constexpr int32_t kSlotId = 99999;
constexpr int kSlots = 50;
// Flag added to the orientation codes 0-3: 6 means code 2 with the rows running from the bottom
// up.
constexpr uint16_t kBottomUp = 4;

// Rows gathered over several preloads. The first preload fixes the width; records has room for
// capacity lines, of which the first `lines` are filled and own their run data.
struct PreloadSlot {
  uint32_t width;
  uint32_t lines;
  uint16_t x_resolution;
  uint16_t y_resolution;
  uint32_t capacity;
  LineRecord* records;
};

struct MemoryState {
  uint8_t* last_data = nullptr;  // data block of the last read descriptor
  bool have_read = false;
  PreloadSlot* slots[kSlots] = {};
  // 0 means no slot is chosen yet. The search for a free slot starts at 1, so slots[0] stays
  // empty.
  int current_slot = 0;
  uint8_t* row_copy = nullptr;   // private buffer of PreLoadImage
  size_t row_copy_size = 0;
};
MemoryState transfer;

// Bit order and colour flag of the caller's packed rows.
struct RowCodec {
  uint8_t* (*encode)(const uint8_t*, uint32_t, int);
  void (*decode)(const uint8_t*, uint8_t*, uint32_t, int);
  int polarity;
};

// The codec of an orientation code 0-3.
RowCodec row_codec(int code) {
  if (code < 0 || code > 3) {
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    error_exit("ORIENTATION %d NOT KNOWN", code);
  }
  // Codes 0 and 1 pack the leftmost pixel in the high bit, 2 and 3 in the low bit; the even codes
  // take polarity 1. Code 2 is thus low bit first with polarity 1.
  const bool msb = code < 2;
  return RowCodec{msb ? encode_row_msb : encode_row_lsb, msb ? decode_row_msb : decode_row_lsb,
                  (code == 0 || code == 2) ? 1 : 0};
}

[[noreturn]] void bad_descriptor(const char* what, long value) {
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  error_exit("\nINVALID %s IN IMAGE DESCRIPTOR (%ld)", what, value);
}

void reverse_working_lines(BitmapHeader* h) {
  for (uint32_t i = 0, j = h->height; i + 1 < j; ++i, --j) std::swap(h->lines[i], h->lines[j - 1]);
  line_cursor_rewind_all(h);
}

// Rows in memory carry no file header, so the shared format state gets fixed values here. Only the
// resolutions come from the caller, and they go to the page's state as well.
void set_memory_format(WorkPage& page, uint16_t x_resolution, uint16_t y_resolution) {
  FormatState& fs = format_state();
  fs.type = kFileTiff;
  fs.compression = 4;
  fs.fill_order = 1;
  fs.photometric = 0;
  fs.turns = 0;
  fs.mirror = 0;
  fs.rows_per_strip = 0;
  fs.byte_order = 0;
  fs.x_resolution = x_resolution;
  fs.y_resolution = y_resolution;
  page.state->x_resolution = x_resolution;
  page.state->y_resolution = y_resolution;
}

// The write descriptor's fields, from either layout.
struct WriteFields {
  bool long_layout;
  uint32_t block_size;
  uint8_t* data;
  QzWriteRowsCallback write;
  int16_t orientation;
};

// The first 16 bits decide which layout the rest is read as. The result is a snapshot: changes the
// callback makes to the descriptor are seen only after another call.
WriteFields read_write_descriptor(void* d) {
  WriteFields f{};
  int16_t marker;
  std::memcpy(&marker, d, sizeof marker);
  f.long_layout = marker == 210;
  if (f.long_layout) {
    auto* w = static_cast<QzWriteDescriptor*>(d);
    f.block_size = w->block_size;
    f.data = w->data;
    f.write = w->write_rows;
    f.orientation = w->orientation;
  } else {
    auto* w = static_cast<QzWriteDescriptorShort*>(d);
    f.block_size = w->block_size;
    f.data = w->data;
    f.write = w->write_rows;
    f.orientation = w->orientation;
  }
  return f;
}

// Hands the caller bytes of its data block (0: the image is complete);
// false, after the message, when its write function reports an error.
bool deliver(const WriteFields& f, long bytes) {
  if (f.write(static_cast<int32_t>(bytes)) == 0) return true;
  msg_level3("WRITING FUNCTION RETURNED ERROR");
  return false;
}

void store_write_size(void* d, uint32_t width, uint32_t height) {
  auto* w = static_cast<QzWriteDescriptor*>(d);  // width and height sit alike in both
  w->width = static_cast<int16_t>(width);
  w->height = static_cast<int16_t>(height);
}

}  // namespace

// Rounds the width up to a multiple of in_bound bits, then to whole bytes: width 100 takes 13
// bytes unaligned, but with in_bound 32 it is padded to 128 bits, 16 bytes.
long memory_row_bytes(long width, long in_bound) {
  if (in_bound < 1) return (width + 7) / 8;
  if (in_bound > kMaxInBound) return -1;
  long padded = (width + in_bound - 1) / in_bound * in_bound;
  return (padded + 7) / 8;
}

int memory_read(WorkPage& page, const QzReadDescriptor* d) {
  const long width = d->width;
  const long height = d->height;
  if (width < 1) bad_descriptor("WIDTH", width);
  if (height < 0) bad_descriptor("HEIGHT", height);
  if (!d->read_rows) bad_descriptor("READ FUNCTION", 0);
  set_memory_format(page, static_cast<uint16_t>(d->x_resolution),
                    static_cast<uint16_t>(d->y_resolution));
  page.state->original_width = page.state->original_height = 0;  // none recorded for a read
  // Without this, the name of an earlier batch file would still be there for the next save to
  // write to.
  reader_end_batch();
  const bool bottom_up = (d->orientation & kBottomUp) != 0;
  const RowCodec codec = row_codec(d->orientation & ~kBottomUp);
  const long in_bound = option_long("IN_BOUND", 0);
  const long row_bytes = memory_row_bytes(width, in_bound);
  if (row_bytes < 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    error_exit("\nIN_BOUND %ld IS LARGER THAN ANY ROW", in_bound);
  }

  const uint32_t limit = height == 0 ? kOpenEndedLines : static_cast<uint32_t>(height);
  prepare_working_image(page.image, static_cast<uint32_t>(width), limit);
  FormatState& fs = format_state();
  fs.width = static_cast<uint32_t>(width);
  fs.height = limit;
  BitmapHeader* h = page.image;
  uint32_t lines = 0;
  int16_t n = 0;
  while (lines < limit) {
    n = d->read_rows();
    // A count below 1 ends the read without failing it; the lines received so far become the
    // image.
    if (n < 1) break;
    uint32_t take = static_cast<uint32_t>(n);
    // Keeps the encoding loop inside the prepared line records: with a height of 100 and 90 lines
    // read, a block of 20 gives 10 and the rest is dropped.
    if (lines + take > limit) {
      msg_level3("\nMORE IMAGE RECEIVE THAN EXPECTED: READ %d of %d LINES", static_cast<int>(lines + take),
                 static_cast<int>(height));
      take = limit - lines;
    }
    // The pointer is fetched again after every callback, so the caller may supply a different
    // block each time. The latest one is remembered for preload_rows.
    const uint8_t* row = d->data;
    transfer.last_data = d->data;
    if (!row) bad_descriptor("DATA BLOCK", 0);
    for (uint32_t i = 0; i < take; ++i, row += row_bytes) {
      LineRecord* line = &h->lines[lines + i];
      line->runs = codec.encode(row, static_cast<uint32_t>(width), codec.polarity);
      line_cursor_rewind(line);
    }
    lines += take;
  }
  transfer.have_read = true;
  if (height == 0) {
    h->height = lines;
  } else if (lines < limit) {
    msg_level3("\nREAD FUNCTION INCOMPLETE: READ %d OF %d LINES", static_cast<int>(lines),
               static_cast<int>(height));
    h->height = lines;
  }
  fs.height = h->height;
  // The reversal needs the final height. Run earlier on a short read, it would swap the unfilled
  // records to the top.
  if (bottom_up) reverse_working_lines(h);
  return 0;
}

int memory_write(WorkPage& page, void* descriptor) {
  WriteFields f = read_write_descriptor(descriptor);
  if (!f.write) bad_descriptor("WRITE FUNCTION", 0);
  long bound = option_long("BOUND", 8);
  if (bound < 1) bound = 8;
  BitmapHeader* const h = page.image;  // resized in place below
  // The size is checked before anything is built (BOUND may round the
  // width past 32 bits; the size options may add lines or bring it down).
  int64_t width = h->width;
  // Rounds up to whole BOUND units: width 100 becomes 104 with the default 8, or 128 with 32.
  if (width % bound != 0) width = (width / bound + 1) * bound;
  const OutputSize size = planned_output_size(page, width);
  if (!page_size_fits(size.width, size.lines)) {
    bad_descriptor("IMAGE SIZE FOR THE DESCRIPTOR", static_cast<long>(std::max(size.width, size.lines)));
  }
  apply_size_options(page, size);
  // Stored before the first callback, so the caller can size its block from the final width and
  // height.
  store_write_size(descriptor, h->width, h->height);
  const long row_bytes = (static_cast<long>(h->width) + 7) / 8;

  // A zero block size lets the caller set up its block now: it is called with 0 bytes, then the
  // descriptor is read again to pick up what it filled in. Such a callback sees 0 twice, here and
  // at the end of the image.
  if (f.block_size == 0) {
    if (f.write(0) != 0) {
      msg_level3("WRITING FUNCTION RETURNED AN ERROR");
      return -1;
    }
    f = read_write_descriptor(descriptor);
  }
  if (static_cast<long>(f.block_size) < row_bytes || row_bytes == 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    error_exit("DATA BLOCK MUST BE ABLE TO HOLD A FULL LINE");
  }
  // Only whole rows go into a block: 13-byte rows in a block of 100 give 7 rows, 91 bytes, and the
  // last 9 bytes stay unused. The check above ensures at least one row fits.
  const long rows_per_block = static_cast<long>(f.block_size) / row_bytes;
  if (f.orientation & kBottomUp) reverse_working_lines(h);
  const RowCodec codec = row_codec(f.orientation & ~kBottomUp);

  long in_block = 0;
  for (uint32_t i = 0; i < h->height; ++i) {
    // Reading the descriptor again at each block start lets the callback switch buffers.
    // rows_per_block is not recomputed, so a new buffer must hold as much as the first.
    if (in_block == 0) {
      f = read_write_descriptor(descriptor);
      if (!f.data) bad_descriptor("DATA BLOCK", 0);
    }
    codec.decode(h->lines[i].runs, f.data + in_block * row_bytes, h->width, codec.polarity);
    if (++in_block == rows_per_block) {
      if (!deliver(f, in_block * row_bytes)) return -1;
      in_block = 0;
    }
  }
  // Sends the partly filled last block, then the 0 that marks the end: 100 rows at 7 a block make
  // 14 full blocks and one of 2 rows.
  if (in_block > 0 && !deliver(f, in_block * row_bytes)) return -1;
  return deliver(f, 0) ? 0 : -1;
}

// Header entries 1 to 5 are read as width, expected lines, the two resolutions and the orientation
// code. The new rows join those of earlier calls, and the working image is then rebuilt from all
// of them.
int preload_rows(WorkPage& page, const int16_t* header, int rows) {
  if (!transfer.have_read || !transfer.last_data) {
    set_last_error(QZ_ERR_UNREADABLE);
    msg_level3("\nPRELOAD NEEDS THE DATA BLOCK OF AN EARLIER ReadImage");
    return -1;
  }
  if (!header || rows < 1) return -1;
  const long width = header[1];
  if (width < 1) bad_descriptor("WIDTH", width);
  // The bottom-up flag is not split off here, so only the plain codes 0-3 are accepted.
  const RowCodec codec = row_codec(header[5]);
  // The first preload takes the lowest free slot, and later ones keep adding to it until
  // preload_slots_release clears the choice.
  if (transfer.current_slot == 0) {
    for (int s = 1; s < kSlots; ++s) {
      if (!transfer.slots[s]) {
        transfer.current_slot = s;
        break;
      }
    }
    if (transfer.current_slot == 0) return -1;
  }
  PreloadSlot*& slot = transfer.slots[transfer.current_slot];
  int32_t id = mem_set_id(kSlotId);
  if (!slot) {
    slot = static_cast<PreloadSlot*>(QZ_ALLOC(sizeof(PreloadSlot)));
    *slot = PreloadSlot{};
    slot->width = static_cast<uint32_t>(width);
  }
  if (slot->width != static_cast<uint32_t>(width)) {
    // bad_descriptor does not return, so the caller's allocation id has to be put back first.
    mem_set_id(id);
    bad_descriptor("WIDTH (THE SLOT HOLDS ANOTHER WIDTH)", width);
  }
  slot->x_resolution = static_cast<uint16_t>(header[3]);
  slot->y_resolution = static_cast<uint16_t>(header[4]);
  const uint32_t expected = header[2] > 0 ? static_cast<uint32_t>(header[2]) : 0;
  uint32_t need = slot->lines + static_cast<uint32_t>(rows);
  if (!slot->records || need > slot->capacity) {
    // The first allocation uses the expected line count if that is larger; later ones at least
    // double. With 100 expected and 40 rows a call, capacity is 100, then 200 when the third call
    // needs 120.
    uint32_t capacity = slot->records ? slot->capacity : std::max<uint32_t>(rows, expected);
    while (capacity < need) capacity = std::max<uint32_t>(capacity * 2, need);
    auto* grown = static_cast<LineRecord*>(QZ_ALLOC(sizeof(LineRecord) * capacity));
    // Copies the records but not their run data, which passes to the new array; hence only the old
    // array is freed.
    for (uint32_t i = 0; i < capacity; ++i) grown[i] = i < slot->lines ? slot->records[i] : LineRecord{};
    mem_free(slot->records);
    slot->records = grown;
    slot->capacity = capacity;
  }
  // IN_BOUND does not apply to preloaded rows: they follow each other at whole bytes, 13 for a
  // width of 100.
  const size_t row_bytes = static_cast<size_t>((width + 7) / 8);
  const size_t bytes = row_bytes * static_cast<size_t>(rows);
  if (bytes > transfer.row_copy_size) {
    mem_free(transfer.row_copy);
    transfer.row_copy = static_cast<uint8_t*>(QZ_ALLOC(bytes));
    transfer.row_copy_size = bytes;
  }
  // The block of the earlier read must still exist and hold at least `rows` rows, since only its
  // address was kept.
  std::memcpy(transfer.row_copy, transfer.last_data, bytes);
  for (int r = 0; r < rows; ++r) {
    LineRecord* line = &slot->records[slot->lines];
    *line = LineRecord{};
    line->runs = codec.encode(transfer.row_copy + r * row_bytes, static_cast<uint32_t>(width), codec.polarity);
    ++slot->lines;
  }
  // Restored before the working image is built, so its lines are allocated under the caller's id
  // and not the slot's.
  mem_set_id(id);

  // The handle's image is a copy of every row the slot holds so far.
  reader_end_batch();
  FormatState& fs = format_state();
  page.state->original_width = slot->width;
  page.state->original_height = slot->lines;
  set_memory_format(page, slot->x_resolution, slot->y_resolution);
  prepare_working_image(page.image, slot->width, slot->lines);
  fs.width = slot->width;
  fs.height = slot->lines;
  for (uint32_t i = 0; i < slot->lines; ++i) {
    const uint8_t* runs = slot->records[i].runs;
    // The run data is duplicated because the slot keeps its own for the next preload; the image's
    // lines can then be changed or freed separately.
    page.image->lines[i].runs = copy_run_bytes(runs, row_byte_size(runs), 7);
    line_cursor_rewind(&page.image->lines[i]);
  }
  return 0;
}

// The address noted by the last read is kept, so a preload may follow without a new read.
void preload_slots_release() {
  for (PreloadSlot*& slot : transfer.slots) {
    if (!slot) continue;
    for (uint32_t i = 0; i < slot->lines; ++i) mem_free(slot->records[i].runs);
    mem_free(slot->records);
    mem_free(slot);
    slot = nullptr;
  }
  transfer.current_slot = 0;
  mem_free(transfer.row_copy);
  transfer.row_copy = nullptr;
  transfer.row_copy_size = 0;
}

void memory_reset_for_tests() {
  // Has to come first: overwriting the state would lose the only pointers to the slots and the row
  // buffer.
  preload_slots_release();
  transfer = MemoryState{};
}

}  // namespace qz
