/*
 * Changes the size of a run-coded page, and makes and frees its header, line array and row blocks.
 * resize_bitmap tests the change first, then works on the page in place: rows, columns, cursors,
 * and last the tracking record. crop_bitmap instead stages complete new rows and commits them
 * together. Rows have separate run blocks, so an added row is a fresh copy of the fill row, while
 * a kept row moves by pointer.
 */
#include "lib/image/model/bitmap_resize.h"

#include <algorithm>
#include <new>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/tracking.h"

namespace qz {
namespace {

constexpr int64_t kMaxSide = 20000;
constexpr size_t kRowSpare = 7;

uint8_t* new_row(const std::vector<uint8_t>& bytes, int32_t owner) {
  uint8_t* row = copy_run_bytes(bytes.data(), bytes.size(), kRowSpare);
  if (owner >= 0) mem_set_owner_id(row, owner);
  return row;
}

// Rows: adds or removes top and bottom rows of the old width.
void resize_rows(BitmapHeader* h, int32_t top, int32_t bottom, uint8_t fill, int32_t owner) {
  const int64_t old_height = h->height;
  const int64_t new_height = old_height + top + bottom;
  std::vector<uint8_t> full;
  RunWriter writer(full);
  writer.add(fill, h->width);
  writer.finish();
  const size_t count = new_height > 0 ? static_cast<size_t>(new_height) : 1;
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, count);
  for (size_t i = 0; i < count; ++i) lines[i] = LineRecord{};
  if (owner >= 0) mem_set_owner_id(lines, owner);
  // Old rows keep_from .. keep_to - 1 survive. With 10 rows, top -2 and bottom -3 they are rows 2
  // .. 6, the 5 rows of new_height.
  const int64_t keep_from = top < 0 ? -int64_t{top} : 0;
  const int64_t keep_to = old_height - (bottom < 0 ? -int64_t{bottom} : 0);
  size_t out = 0;
  for (int32_t i = 0; i < top; ++i) lines[out++].runs = new_row(full, owner);
  for (int64_t y = 0; y < old_height; ++y) {
    LineRecord* old = h->lines ? &h->lines[y] : nullptr;
    if (y >= keep_from && y < keep_to) {
      // The record is copied with its runs pointer, so the kept row's block now belongs to the new
      // array and must not be freed with the old one.
      lines[out++] = old ? *old : LineRecord{};
    } else if (old) {
      mem_free(old->runs);
    }
  }
  for (int32_t i = 0; i < bottom; ++i) lines[out++].runs = new_row(full, owner);
  mem_free(h->lines);
  h->lines = lines;
  h->height = static_cast<uint32_t>(new_height);
}

// Columns: rebuilds every row with left and right pixels added or removed.
void resize_columns(BitmapHeader* h, int32_t left, int32_t right, uint8_t fill, int32_t owner) {
  const uint64_t keep_from = left < 0 ? static_cast<uint64_t>(-int64_t{left}) : 0;
  // resize_fits has made sure that keep_from does not pass keep_to, so the unsigned differences
  // below cannot wrap.
  const uint64_t keep_to = static_cast<uint64_t>(int64_t{h->width} - (right < 0 ? -int64_t{right} : 0));
  if (!h->lines) {
    h->lines = QZ_ALLOC_ARRAY(LineRecord, h->height);
    for (uint32_t y = 0; y < h->height; ++y) h->lines[y] = LineRecord{};
    if (owner >= 0) mem_set_owner_id(h->lines, owner);
  }
  std::vector<uint8_t> bytes;
  for (uint32_t y = 0; y < h->height; ++y) {
    LineRecord& line = h->lines[y];
    RunWriter writer(bytes);
    if (left > 0) writer.add(fill, static_cast<uint32_t>(left));
    RunReader reader(line.runs);
    uint32_t length = 0;
    uint64_t start = 0;
    while (start < keep_to && reader.next(length)) {
      // The run is clipped to the kept columns. With width 10, left -3 and right -2 the kept span
      // is 3 .. 7: runs of 5 white and 5 black give 2 white and 3 black.
      const uint64_t a = std::max(start, keep_from);
      const uint64_t b = std::min(start + length, keep_to);
      if (b > a) writer.add(reader.colour(), static_cast<uint32_t>(b - a));
      start += length;
    }
    // Pixels the row's runs do not reach are white.
    if (start < keep_to) writer.add(kWhite, static_cast<uint32_t>(keep_to - std::max(start, keep_from)));
    if (right > 0) writer.add(fill, static_cast<uint32_t>(right));
    writer.finish();
    // A rebuilt row keeps the id of its own old block; a row without run bytes takes the id of the
    // line array.
    const int32_t row_owner = line.runs ? mem_owner_id(line.runs) : owner;
    uint8_t* row = new_row(bytes, row_owner);
    mem_free(line.runs);
    line.runs = row;
  }
  h->width = static_cast<uint32_t>(int64_t{h->width} + left + right);
}

}  // namespace

bool resize_fits(const BitmapHeader* header, int32_t top, int32_t right, int32_t bottom,
                 int32_t left) {
  const int64_t height = header->height;
  const int64_t width = header->width;
  // The sums are 64-bit so that extreme arguments cannot overflow. The one-sided tests below are
  // needed besides the total: 10 rows with top -15 and bottom 20 would give a height of 5, yet top
  // cuts more than there is.
  const int64_t new_height = height + top + bottom;
  const int64_t new_width = width + left + right;
  return height + top >= 0 && height + bottom >= 0 && width + left >= 0 && width + right >= 0 &&
         new_height >= 0 && new_height <= kMaxSide && new_width >= 0 && new_width <= kMaxSide;
}

int resize_bitmap(BitmapHeader* header, int32_t top, int32_t right, int32_t bottom, int32_t left,
                  int colour) {
  if (!resize_fits(header, top, right, bottom, left)) {
    msg_level3("\nIMAGE RESIZING FAILED, IMAGE SIZE ESTREMES EXCEEDED\n");
    return -1;
  }
  const int64_t new_width = int64_t{header->width} + left + right;
  const uint8_t fill = colour == kBlack ? kBlack : kWhite;
  // Read now, because resize_rows frees the line array that carries the id.
  const int32_t owner = header->lines ? mem_owner_id(header->lines) : -1;
  const bool rows = top != 0 || bottom != 0;
  const bool columns = left != 0 || right != 0;
  // Rows come first: added rows are encoded at the old width and then widened or cut with the
  // others by resize_columns.
  if (rows) resize_rows(header, top, bottom, fill, owner);
  if (columns && header->height > 0) {
    resize_columns(header, left, right, fill, owner);
  } else if (columns) {
    header->width = static_cast<uint32_t>(new_width);
  }
  if (header->lines) {
    // Kept records still hold their old cursors, and after a column change those point into freed
    // run blocks.
    for (uint32_t y = 0; y < header->height; ++y) line_cursor_rewind(&header->lines[y]);
  }
  // Recorded once the change is made: a failure on the way records nothing.
  track_crop(nullptr, top, bottom, left, right);
  return right + left;
}

void crop_bitmap(BitmapHeader* header, const Rect& keep) {
  const uint32_t new_width = static_cast<uint32_t>(keep.width());
  const uint32_t new_height = static_cast<uint32_t>(keep.height());
  PageStager stager(header, new_width, new_height);
  RunWriter writer;
  for (uint32_t i = 0; i < new_height; ++i) {
    check_abort();
    const uint32_t y = static_cast<uint32_t>(keep.y0) + i;
    writer.reset();
    const uint32_t x0 = static_cast<uint32_t>(keep.x0);
    const uint32_t x1 = static_cast<uint32_t>(keep.x1);
    if (header->lines) {
      for (Run r : runs(header->lines[y])) {
        if (r.end() <= x0) continue;
        if (r.start >= x1) break;
        writer.add(r.colour, std::min(r.end(), x1) - std::max(r.start, x0));
      }
    }
    stager.set_row(i, writer);  // pixels the row's runs do not reach are white
  }
  // The cut is given as negative margins: keeping rows 10 .. 89 of 100 yields top -10 and bottom
  // -10. It is worked out before commit, while the header still has the old size.
  track_crop(nullptr, -keep.y0, keep.y1 - static_cast<int32_t>(header->height), -keep.x0,
             keep.x1 - static_cast<int32_t>(header->width));
  stager.commit();
}

BitmapHeader* new_bitmap(uint32_t height, uint32_t width) {
  auto* header = new (QZ_ALLOC(sizeof(BitmapHeader))) BitmapHeader{};
  header->height = height;
  header->width = width;
  try {
    header->lines = QZ_ALLOC_ARRAY(LineRecord, height == 0 ? 1 : height);
  } catch (...) {
    mem_free(header);  // the header is not left behind when its lines cannot be had
    throw;
  }
  for (uint32_t y = 0; y < height; ++y) header->lines[y] = LineRecord{};
  return header;
}

void free_bitmap_lines(BitmapHeader* header) {
  if (!header || !header->lines) return;
  for (uint32_t y = 0; y < header->height; ++y) mem_free(header->lines[y].runs);
  mem_free(header->lines);
  header->lines = nullptr;
}

void free_bitmap(BitmapHeader* header, bool free_rows) {
  if (!header) return;
  if (header->lines) {
    if (free_rows) {
      // Without free_rows the run blocks stay allocated, and the caller must hold their pointers
      // elsewhere, since the array naming them goes next.
      for (uint32_t i = 0; i < header->height; ++i) mem_free(header->lines[i].runs);
    }
    mem_free(header->lines);
  }
  mem_free(header);
}

}  // namespace qz
