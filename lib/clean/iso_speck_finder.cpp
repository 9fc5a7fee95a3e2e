// The isolated-speck finder: finds the objects and removes the small ones
// from the image while the pass goes on. The boxes of small objects are
// marked in a ring of marker rows; a row is rebuilt once no later object
// can mark it any more, i.e. when the pass is as many rows below it as the
// largest speck is high, and the rows still pending when the pass ends are
// rebuilt after the objects of the last row are closed.
#include <algorithm>
#include <cstring>

#include "lib/objects/black_objects.h"
#include "lib/objects/object_finder.h"
#include "lib/image/model/row_stager.h"
#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/row_builder.h"

namespace qz {
namespace {

class MarkerRing {
 public:
  MarkerRing(int32_t rows, uint32_t width)
      : rows_(rows), stride_(static_cast<size_t>(width) / 8 + 1) {
    if (rows_ <= 0) return;
    const size_t size = static_cast<size_t>(rows_) * (stride_ + 1);
    bits_ = static_cast<uint8_t*>(QZ_ALLOC(size));
    std::memset(bits_, 0, size);
    flagged_ = bits_ + static_cast<size_t>(rows_) * stride_;
  }
  ~MarkerRing() {
    if (bits_) mem_free(bits_);
  }
  MarkerRing(const MarkerRing&) = delete;
  MarkerRing& operator=(const MarkerRing&) = delete;

  int32_t rows() const { return rows_; }
  // Marks columns left .. right (both included) of rows top .. bottom.
  void mark_box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t y = top; y <= bottom; ++y) {
      uint8_t* row = row_bits(y);
      for (int32_t x = left; x <= right; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      flagged_[slot(y)] = 1;
    }
  }
  bool flagged(int32_t y) const { return flagged_[slot(y)] != 0; }
  bool marked(int32_t y, int32_t x) const {
    return (bits_[static_cast<size_t>(slot(y)) * stride_ + (x >> 3)] & (0x80 >> (x & 7))) != 0;
  }
  void clear(int32_t y) {
    std::memset(row_bits(y), 0, stride_);
    flagged_[slot(y)] = 0;
  }

 private:
  int32_t slot(int32_t y) const { return y % rows_; }
  uint8_t* row_bits(int32_t y) { return bits_ + static_cast<size_t>(slot(y)) * stride_; }
  int32_t rows_;
  size_t stride_;
  uint8_t* bits_ = nullptr;
  uint8_t* flagged_ = nullptr;
};

// Rebuilds row y when marks fall on it: a black run of at most max_width
// pixels whose first column and the column just after it are marked turns
// white. The marks of the row are cleared. With replaced, the row's old
// block goes there rather than being freed.
void apply_marks(BitmapHeader* image, MarkerRing& ring, int32_t y, int32_t max_width,
                 std::vector<uint8_t*>* replaced) {
  if (!ring.flagged(y)) return;
  LineRecord* line = &image->lines[y];
  line_cursor_rewind(line);
  row_builder_begin();
  while (!line->at_end) {
    const int32_t start = static_cast<int32_t>(line->pos - line->len);
    const int32_t length = static_cast<int32_t>(line->len);
    const bool speck = line->colour == kBlack && length <= max_width && ring.marked(y, start) &&
                       ring.marked(y, static_cast<int32_t>(line->pos));
    row_builder_add_length(length, speck ? kWhite : line->colour);
    line_cursor_next(line);
  }
  uint8_t* block = row_builder_finish(static_cast<int32_t>(image->width));
  if (replaced) {
    // As replace_row_bytes, the old block handed on instead of freed.
    uint8_t* old = line->runs;
    const int32_t owner = old ? mem_owner_id(old) : -1;
    mem_set_owner_id(block, owner >= 0 ? owner : mem_current_id());
    if (owner >= 0) replaced->push_back(old);
    line->runs = block;
    line_cursor_rewind(line);
  } else {
    replace_row_bytes(line, block);
  }
  ring.clear(y);
}

}  // namespace

void find_iso_specks(BitmapHeader* image, int mode, ObjectReportFn callback, int32_t max_width,
                     int32_t max_height, std::vector<uint8_t*>* replaced) {
  const ObjectScan scan = object_scan_options(OptionValues::from_store());
  const bool keep = objects_take_keep_order();
  {
    const int32_t height = static_cast<int32_t>(image->height);
    const int32_t width = static_cast<int32_t>(image->width);
    // No object is higher than the image: a taller ring would stay unused.
    MarkerRing ring(std::clamp(max_height, 0, height), image->width);
    ObjectFinder finder(image->width, iso_speck_connectivity() < 0);
    auto close = [&](int32_t index) {
      const BlackObject o = object_tables().list[index];
      ObjectFinder::delete_object(index);
      if (ring.rows() > 0 && o.right - o.left <= max_width && o.bottom - o.top + 1 <= max_height) {
        ring.mark_box(o.left, o.top, std::min<int32_t>(o.right, width), o.bottom);
      }
    };
    for (int32_t y = 0; y < height; ++y) {
      check_abort();
      finder.begin_row(y);
      finder.add_row_runs(&image->lines[y], 0, width);
      finder.end_row(true, close);
      if (ring.rows() > 0 && y >= ring.rows()) apply_marks(image, ring, y - ring.rows(), max_width, replaced);
    }
    // The objects of the last row are complete too, and the rows the ring
    // still holds have seen every mark they can get.
    finder.close_open_objects(close);
    if (ring.rows() > 0) {
      for (int32_t y = std::max(0, height - ring.rows()); y < height; ++y) {
        apply_marks(image, ring, y, max_width, replaced);
      }
    }
  }
  finish_object_run(image, scan, keep, mode, callback);
}

}  // namespace qz
