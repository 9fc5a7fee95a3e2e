/*
 * Collects replacement rows in a line array of its own and hands them to the header in one step.
 * set_row and adopt_row fill slots in any order, freeing what a slot held before. commit works out
 * the owner ids, frees the old rows and array, then moves the new array in; until then the
 * destructor frees everything built.
 */
#include "lib/image/model/page_stager.h"

#include "lib/base/memory.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {

PageStager::PageStager(BitmapHeader* header) : PageStager(header, header->width, header->height) {}

PageStager::PageStager(BitmapHeader* header, uint32_t width, uint32_t height)
    : header_(header), width_(width), height_(height) {
  const size_t count = height ? height : 1;
  lines_ = QZ_ALLOC_ARRAY(LineRecord, count);
  for (size_t i = 0; i < count; ++i) lines_[i] = LineRecord{};
}

PageStager::~PageStager() {
  if (!lines_) return;
  for (uint32_t y = 0; y < height_; ++y) mem_free(lines_[y].runs);
  mem_free(lines_);
}

void PageStager::set_row(uint32_t y, RunWriter& writer) {
  if (!writer.finished()) writer.fill_to(width_);
  adopt_row(y, writer.new_block(kRowSpare, &carver_));
}

void PageStager::adopt_row(uint32_t y, uint8_t* block) {
  LineRecord& line = lines_[y];
  mem_free(line.runs);
  line = LineRecord{};
  line.runs = block;
}

void PageStager::commit() {
  BitmapHeader* h = header_;
  // The ids have to be read before the blocks that carry them are freed below. With old rows owned
  // by 5 and an array without an id (negative), new rows and new array both get 5.
  int32_t rows_owner = -1;
  if (h->lines && !keep_old_rows_) {
    for (uint32_t y = 0; y < h->height && rows_owner < 0; ++y) {
      rows_owner = mem_owner_id(h->lines[y].runs);
    }
  }
  const int32_t array_owner = mem_owner_id(h->lines);
  const int32_t new_rows_owner = rows_owner >= 0 ? rows_owner : array_owner;
  const int32_t new_array_owner = array_owner >= 0 ? array_owner : rows_owner;

  if (h->lines) {
    if (!keep_old_rows_) {
      for (uint32_t y = 0; y < h->height; ++y) mem_free(h->lines[y].runs);
    }
    mem_free(h->lines);
  }
  for (uint32_t y = 0; y < height_; ++y) {
    LineRecord& line = lines_[y];
    if (line.runs && new_rows_owner >= 0) mem_set_owner_id(line.runs, new_rows_owner);
    line_cursor_rewind(&line);
  }
  if (new_array_owner >= 0) mem_set_owner_id(lines_, new_array_owner);
  h->lines = lines_;
  h->width = width_;
  h->height = height_;
  h->transpose_stale = 1;
  // Null tells the destructor that the header now owns the array and its rows.
  lines_ = nullptr;
  carver_.release();
}

}  // namespace qz
