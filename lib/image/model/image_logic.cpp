/*
 * Combines, filters, copies and resizes bitmaps while their rows stay coded as white and black
 * runs. A function that returns a bitmap fills a new one inside a guard, whose destructor frees it
 * unless it was released as complete. A function that changes a bitmap in place first prepares the
 * new rows aside and then puts them in, so the old rows stay readable until the last new one is
 * ready.
 */
#include "lib/image/model/image_logic.h"

#include <algorithm>
#include <vector>

#include "lib/image/model/row_stager.h"
#include "lib/image/model/row_turns.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/row_combine.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/transpose.h"

namespace qz {
namespace {

// Spare bytes behind the rows this module builds.
constexpr size_t kSpare = 7;

using Combiner = const uint8_t* (*)(const LineRecord*, const LineRecord*, int32_t);

// The header and line array are freed again when a row cannot be built.
struct BitmapUnderConstruction {
  BitmapHeader* header;
  ~BitmapUnderConstruction() {
    if (header) free_bitmap(header, true);
  }
  BitmapHeader* release() {
    BitmapHeader* h = header;
    header = nullptr;
    return h;
  }
};

// Rebuilds each row run by run. A black run that fails the test is written as white and so joins
// its white neighbours: white 3, black 2, white 4 under at_least with length 5 gives one white run
// of 9. Length 0 keeps every black run with at_least and none without.
BitmapHeader* select_row_runs(const BitmapHeader* image, bool at_least, uint32_t length) {
  BitmapUnderConstruction built{new_bitmap(image->height, image->width)};
  std::vector<uint8_t> row;
  for (uint32_t y = 0; y < image->height; ++y) {
    RunWriter writer(row);
    RunReader reader(image->lines ? image->lines[y].runs : nullptr);
    uint32_t run = 0;
    while (reader.next(run)) {
      const bool keep = reader.colour() == kBlack && (at_least ? run >= length : run < length);
      writer.add(keep ? kBlack : kWhite, run);
    }
    if (writer.width() < image->width) {
      writer.add(kWhite, static_cast<uint32_t>(image->width - writer.width()));
    }
    writer.finish();
    LineRecord& line = built.header->lines[y];
    line.runs = copy_run_bytes(row.data(), row.size(), kSpare);
    line_cursor_rewind(&line);
  }
  return built.release();
}

}  // namespace

int image_logic(BitmapHeader* dest, BitmapHeader* source, int32_t x, int32_t first, int op) {
  Combiner combine = nullptr;
  switch (op) {
    case kLogicAnd: combine = combine_rows_and; break;
    case kLogicOr: combine = combine_rows_or; break;
    case kLogicXor: combine = combine_rows_xor; break;
    default: return -1;
  }
  if (!dest->lines || !source->lines) return 0;
  RowStager stager;
  for (uint32_t i = 0; i < source->height; ++i) {
    // 64 bits, so that a large first plus i cannot overflow. With first -2, source rows 0 and 1
    // are skipped and row 2 meets destination row 0.
    const int64_t y = int64_t{first} + i;
    if (y < 0) continue;
    if (y >= dest->height) break;
    LineRecord* line = &dest->lines[y];
    const uint8_t* combined = combine(line, &source->lines[i], x);
    stager.stage(line, combined, combine_result_size(), kSpare);
  }
  // No row is replaced before this point, which matters when dest is also the source: with first
  // 1, row 2 must be combined with row 1 as it was, not with the result just built for it.
  stager.commit();
  return 0;
}

BitmapHeader* select_runs(BitmapHeader* image, char direction, char comparison,
                          uint32_t length) {
  const bool at_least = comparison == 'G';
  if (direction == 'H') return select_row_runs(image, at_least, length);
  // Runs along the columns: select on a transposed copy, so the image
  // itself is never touched.
  BitmapUnderConstruction turned{copy_bitmap(image)};
  transpose_bitmap(turned.header);
  // Column runs of the image are row runs in the turned copy; turning the result once more
  // restores the original height and width.
  BitmapUnderConstruction picked{select_row_runs(turned.header, at_least, length)};
  transpose_bitmap(picked.header);
  return picked.release();
}

BitmapHeader* copy_bitmap(const BitmapHeader* header) {
  BitmapUnderConstruction copy{new_bitmap(header->height, header->width)};
  for (uint32_t y = 0; header->lines && y < header->height; ++y) {
    const uint8_t* runs = header->lines[y].runs;
    if (!runs) continue;
    const long block = mem_block_size(runs);
    LineRecord& line = copy.header->lines[y];
    // A known block size already includes the spare bytes, so none are added. With a negative size
    // the length is measured instead, up to the row's end plus the two closing zeros.
    line.runs = block >= 0 ? copy_run_bytes(runs, static_cast<size_t>(block), 0)
                           : copy_run_bytes(runs, row_end(runs) + 2, kSpare);
    line_cursor_rewind(&line);
  }
  return copy.release();
}

void fit_bitmap_width(BitmapHeader* header, uint32_t width) {
  if (header->lines) {
    RowStager stager;
    std::vector<uint8_t> row;
    for (uint32_t y = 0; y < header->height; ++y) {
      LineRecord* line = &header->lines[y];
      if (!line->runs || run_bytes_width(line->runs) == width) continue;
      RunWriter writer(row);
      RunReader reader(line->runs);
      uint32_t run = 0;
      // The run that crosses the new edge is cut: with width 10, white 4, black 9 comes out as
      // white 4, black 6.
      while (writer.width() < width && reader.next(run)) {
        writer.add(reader.colour(), static_cast<uint32_t>(
                                        std::min<uint64_t>(run, width - writer.width())));
      }
      if (writer.width() < width) {
        writer.add(kWhite, static_cast<uint32_t>(width - writer.width()));
      }
      writer.finish();
      stager.stage(line, row.data(), row.size(), kSpare);
    }
    stager.commit();
  }
  // Set after the commit, so that an exit while rows are being built leaves the old width with the
  // old rows.
  header->width = width;
}

void extend_bitmap_height(BitmapHeader* header, uint32_t height) {
  if (height <= header->height) return;
  const uint32_t old_height = header->height;
  std::vector<uint8_t*> rows;
  rows.reserve(height - old_height);
  {
    // The new rows are made under the work id and get the bitmap's owner only once the grown array
    // exists.
    AllocIdScope work(kWorkId);
    for (uint32_t y = old_height; y < height; ++y) rows.push_back(new_blank_row(header->width));
  }
  int32_t owner = header->lines ? mem_owner_id(header->lines) : -1;
  if (owner < 0) owner = mem_current_id();
  // The last step that can fail: the rows above stay as they are if it does.
  auto* lines = static_cast<LineRecord*>(mem_realloc(header->lines, height * sizeof(LineRecord)));
  if (!lines) fatal_out_of_memory();
  mem_set_owner_id(lines, owner);
  for (uint32_t y = old_height; y < height; ++y) {
    LineRecord& line = lines[y];
    line = LineRecord{};
    line.runs = rows[y - old_height];
    mem_set_owner_id(line.runs, owner);
    line_cursor_rewind(&line);
  }
  // Until here header->lines holds the address from before the reallocation, so nothing in between
  // may read it.
  header->lines = lines;
  header->height = height;
}

}  // namespace qz
