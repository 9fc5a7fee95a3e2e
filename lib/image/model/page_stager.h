// Rebuilding a whole page all or nothing: every new row is built into a new
// line array beside the page, and commit() swaps the array in at once.
//
//   PageStager stager(header, new_width, new_height);
//   RunWriter writer;
//   for (uint32_t y = 0; y < new_height; ++y) {
//     writer.reset();
//     ... writer.add(colour, length) ...
//     stager.set_row(y, writer);
//   }
//   stager.commit();
//
// Until commit() the page is not touched. The line array and the rows are
// tracked blocks of the allocation id current when they are made (the rows
// carved from shared chunks, see BlockCarver in lib/base/memory.h); when the
// stager goes away without commit() (an error exit or long jump passing
// through, or an early return) it frees everything it built and the page
// is as it was. commit() cannot fail.
//
// For rebuilding some rows of a page in their own blocks, see RowStager
// (lib/image/model/row_stager.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/memory.h"
#include "lib/image/model/bitmap.h"

namespace qz {

class RunWriter;

class PageStager {
 public:
  // Spare bytes after each row built from a writer.
  static constexpr size_t kRowSpare = 7;

  // Stages a page of the header's own size.
  explicit PageStager(BitmapHeader* header);
  // Stages a page of height rows of width pixels (a crop or a transposition
  // changes the size). Allocates the new line array, every row null.
  PageStager(BitmapHeader* header, uint32_t width, uint32_t height);
  // Frees every block built when commit() was not called.
  ~PageStager();
  PageStager(const PageStager&) = delete;
  PageStager& operator=(const PageStager&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Makes row y (< height) the writer's row, as a new tracked block of
  // exactly the row's bytes and kRowSpare zero bytes. The writer is
  // finished first when it was not (then a row it left short of the width
  // is finished with white up to it); it is not reset. The row must not be
  // wider than the page. A row set before is replaced (its block freed).
  void set_row(uint32_t y, RunWriter& writer);
  // Makes row y the given run bytes: a tracked block of the current id,
  // which the stager now owns (e.g. from encode_row_msb, copy_run_bytes or
  // new_row_block).
  void adopt_row(uint32_t y, uint8_t* block);
  // A new tracked block of bytes uninitialised bytes and the current id,
  // carved with the page's other new rows, for a row to adopt. Out of
  // memory takes the fatal exit.
  uint8_t* new_row_block(size_t bytes) {
    return static_cast<uint8_t*>(QZ_ALLOC_CARVED(carver_, bytes));
  }
  // The carver of the page's new rows, for a row coder that makes the
  // block itself (encode_bit_row).
  BlockCarver& carver() { return carver_; }
  // The row built so far (null until set), e.g. to read a row above.
  const LineRecord& row(uint32_t y) const { return lines_[y]; }

  // The page's rows are not the image's own (a caller lent them): commit()
  // leaves them alone.
  void keep_old_rows() { keep_old_rows_ = true; }

  // Puts the new line array into the header with the new width and height,
  // frees the old rows (unless kept) and line array, and rewinds every new
  // row. The new array and rows take the owner id of the old ones: the rows
  // that of the old rows (of the first that is not null), else that of the
  // old line array; the array that of the old array, else that of the old
  // rows. A page with neither keeps the ids the blocks were made with. Rows
  // never set stay null (a null row reads as white). The header's transpose
  // of the page is marked stale. Cannot fail; the stager is spent
  // afterwards.
  void commit();

 private:
  BitmapHeader* header_;
  uint32_t width_;
  uint32_t height_;
  LineRecord* lines_ = nullptr;  // null once committed
  bool keep_old_rows_ = false;
  BlockCarver carver_;
};

}  // namespace qz
