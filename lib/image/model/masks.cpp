/*
 * Makes white masks, erases an image where a mask is white, and paints spans and rectangles. Paint
 * goes either straight into a row's run bytes or into a single shared cache of rows unpacked to
 * bits. The cache is opened, targeted at rows, asked which row a slot holds, painted by spans and
 * closed. While a slot holds a row, the image's run bytes for it may be out of date; writing the
 * slot back replaces them, so a change made directly to that row in the meantime is lost.
 */
#include "lib/image/model/masks.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/image/model/row_stager.h"
#include "lib/image/model/row_turns.h"
#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/span_paint.h"

namespace qz {
namespace {

// Spare bytes behind every mask row.
constexpr size_t kMaskRowSpare = 10;
// Rows whose block is larger than this are cleared through the cache.
constexpr long kCacheRowBytes = 30;

// Slot s is line[s] together with rows[s]: one bit per pixel, the first pixel in the top bit, 1
// for black. The width is the image's at opening.
struct RowCache {
  BitmapHeader* target = nullptr;
  uint32_t width = 0;
  size_t bytes_per_row = 0;
  std::vector<int32_t> line;  // row held by each slot, -1 empty
  std::vector<std::vector<uint8_t>> rows;
  long unpacked = 0;
};
RowCache cache;

// A failed export leaves no cache behind; the rows it held keep the bytes
// they had before they were cached, so the image stays whole.
[[maybe_unused]] const bool registered = [] {
  register_teardown_hook([] { cache = RowCache{}; });
  return true;
}();

// Run bytes of one white run of the width, with the two zeros.
const std::vector<uint8_t>& white_template(uint32_t width) {
  static std::vector<uint8_t> bytes;
  static int64_t made_for = -1;
  if (made_for != width) {
    // Zeros first, so that the two closing zeros stand behind whatever put_run writes: width 300
    // gives 255, 45, 0, 0.
    bytes.assign(run_byte_count(width) + 2, 0);
    put_run(bytes.data(), width);
    made_for = width;
  }
  return bytes;
}

uint8_t* new_white_row(uint32_t width) {
  const std::vector<uint8_t>& t = white_template(width);
  return copy_run_bytes(t.data(), t.size(), kMaskRowSpare);
}

void paint_span(BitmapHeader* image, LineRecord* line, int32_t x0, int32_t x1, int colour) {
  if (!line->runs) {
    // A row without run bytes counts as white, so white paint leaves it alone, while black paint
    // first needs a white row to work on.
    if (colour == kWhite) return;
    line->runs = new_white_row(image->width);
    line_cursor_rewind(line);
  }
  make_color(line, image->width, x0, x1, colour == kWhite ? kWhite : kBlack);
}

void write_back(size_t slot) {
  const int32_t y = cache.line[slot];
  if (y < 0) return;
  LineRecord* line = &cache.target->lines[y];
  replace_row_bytes(line, encode_row_msb(cache.rows[slot].data(), cache.width, 0));
  cache.line[slot] = -1;
}

void write_back_all() {
  if (!cache.target) return;
  for (size_t s = 0; s < cache.line.size(); ++s) write_back(s);
}

// The slot must have been written back before, because its bits are overwritten here.
void unpack(size_t slot, int32_t y) {
  std::vector<uint8_t>& row = cache.rows[slot];
  const uint8_t* runs = cache.target->lines[y].runs;
  if (runs) {
    decode_row_msb(runs, row.data(), cache.width, 0);
  } else {
    std::fill(row.begin(), row.end(), uint8_t{0});
  }
  cache.line[slot] = y;
  ++cache.unpacked;
}

void change_bits(uint8_t& byte, int first_bit, int last_bit, bool set) {
  // Bits first_bit .. last_bit (0 = most significant) of one byte.
  const int n = last_bit - first_bit + 1;
  // For bits 2 to 4, n is 3 and 7 is shifted left by 3, giving 00111000.
  const uint8_t bits = static_cast<uint8_t>(((1u << n) - 1) << (8 - first_bit - n));
  byte = set ? static_cast<uint8_t>(byte | bits) : static_cast<uint8_t>(byte & ~bits);
}

}  // namespace

BitmapHeader* mask_create(const BitmapHeader* image) {
  BitmapHeader* mask = new_bitmap(image->height, image->width);
  const uint32_t height = image->height;
  for (uint32_t y = 0; y < height; ++y) {
    mask->lines[y].runs = new_white_row(image->width);
    line_cursor_rewind(&mask->lines[y]);
  }
  return mask;
}

// Makes rows first to last, both included, white. The abort test runs between rows, so an exit
// there keeps the rows already blanked.
void fill_rows(BitmapHeader* image, int32_t first, int32_t last) {
  if (!image || !image->lines || image->height == 0) return;
  if (first < 0) first = 0;
  if (last > static_cast<int32_t>(image->height) - 1) last = static_cast<int32_t>(image->height) - 1;
  for (int32_t y = first; y <= last; ++y) {
    check_abort();
    replace_row_bytes(&image->lines[y], new_blank_row(image->width));
  }
}

void mask_invert(BitmapHeader* mask) {
  if (!mask->lines) return;
  for (uint32_t y = 0; y < mask->height; ++y) invert_row(&mask->lines[y]);
}

void mask_apply(BitmapHeader* image, BitmapHeader* mask) {
  if (!image->lines || !mask->lines) return;
  // Opening writes back any cache still open, so the rows read below are up to date. One slot is
  // enough because the rows are handled one after another.
  mask_cache_open(image, 1);
  const uint32_t rows = std::min(image->height, mask->height);
  const uint32_t width = image->width;
  for (uint32_t y = 0; y < rows; ++y) {
    LineRecord* line = &image->lines[y];
    RunReader mask_runs(mask->lines[y].runs);
    uint32_t first = 0;
    mask_runs.next(first);
    if (first >= width) {
      replace_row_bytes(line, new_white_row(width));  // all white: erase the row
      continue;
    }
    uint32_t second = 0;
    const bool has_second = mask_runs.next(second);
    if (first == 0 && has_second && second >= width) continue;  // all black
    RunReader image_runs(line->runs);
    uint32_t image_first = 0;
    if (!image_runs.next(image_first) || image_first >= width) continue;  // already white
    // Rows in larger blocks are cleared as bits, so that their erasures do not each edit the run
    // bytes. A negative block size also means direct painting.
    const bool cached = mem_block_size(line->runs) > kCacheRowBytes;
    if (cached) mask_cache_target(image, static_cast<int32_t>(y), 1);
    auto clear = [&](uint32_t x0, uint32_t x1) {
      if (x1 <= x0) return;
      if (cached && mask_cache_slot_line(0) == static_cast<int32_t>(y)) {
        mask_cache_span(0, static_cast<int32_t>(x0), static_cast<int32_t>(x1), kWhite);
      } else {
        paint_span(image, line, static_cast<int32_t>(x0), static_cast<int32_t>(x1), kWhite);
      }
    };
    // Walk the mask row's white runs: the first run, then every second one.
    uint64_t x = 0;
    // Mask runs white 3, black 4, white 5 clear pixels 0 to 3 here and 7 to 12 in the loop, ends
    // excluded.
    clear(0, first);
    x = first;
    if (has_second) {
      x += second;
      uint32_t run = 0;
      while (mask_runs.next(run)) {
        if (mask_runs.colour() == kWhite) {
          clear(static_cast<uint32_t>(std::min<uint64_t>(x, width)),
                static_cast<uint32_t>(std::min<uint64_t>(x + run, width)));
        }
        x += run;
      }
    }
  }
  // The last cached row reaches the image only here.
  mask_cache_close();
}

bool clip_rect_to_image(int32_t& x, int32_t& y, int32_t& w, int32_t& h, uint32_t width,
                        uint32_t height) {
  if (w <= 0 || h <= 0) return false;
  // 64 bits, since x + w may not fit in 32. With x -3, w 10 and width 5, the columns left are 0 to
  // 5, so x becomes 0 and w 5.
  int64_t x0 = std::max<int64_t>(x, 0);
  int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + w, width);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + h, height);
  if (x1 <= x0 || y1 <= y0) return false;
  x = static_cast<int32_t>(x0);
  y = static_cast<int32_t>(y0);
  w = static_cast<int32_t>(x1 - x0);
  h = static_cast<int32_t>(y1 - y0);
  return true;
}

void mask_fill_rect(BitmapHeader* image, int32_t x, int32_t y, int32_t w, int32_t h, int colour) {
  if (!image->lines || !clip_rect_to_image(x, y, w, h, image->width, image->height)) return;
  // Targeting closes the cache if it belongs to another image, hence the new test in the loop.
  // Rows beyond the slots are painted directly: with 4 slots and h 6, the last two.
  if (cache.target) mask_cache_target(image, y, h);
  for (int32_t i = 0; i < h; ++i) {
    const int32_t row = y + i;
    if (cache.target && mask_cache_slot_line(i) == row) {
      mask_cache_span(i, x, x + w, colour);
    } else {
      paint_span(image, &image->lines[row], x, x + w, colour);
    }
  }
}

void paint_rect_all_or_nothing(BitmapHeader* image, int32_t x, int32_t y, int32_t w, int32_t h,
                               int colour) {
  if (!image->lines || !clip_rect_to_image(x, y, w, h, image->width, image->height)) return;
  // Copies are painted here and swapped in at the end, so an exit during painting leaves the
  // image's rows as they were. The image then takes over the copies' run bytes; the vector frees
  // only the records.
  std::vector<LineRecord> painted(static_cast<size_t>(h));
  {
    AllocIdScope work(kWorkId);
    for (int32_t i = 0; i < h; ++i) {
      const uint8_t* runs = image->lines[y + i].runs;
      LineRecord& copy = painted[static_cast<size_t>(i)];
      if (runs) {
        copy.runs = copy_run_bytes(runs, row_end(runs) + 2, kMaskRowSpare);
      } else {
        copy.runs = new_white_row(image->width);
      }
      line_cursor_rewind(&copy);
      paint_span(image, &copy, x, x + w, colour);
    }
  }
  for (int32_t i = 0; i < h; ++i) {
    replace_row_bytes(&image->lines[y + i], painted[static_cast<size_t>(i)].runs);
  }
}

void mask_cache_open(BitmapHeader* image, int slots) {
  mask_cache_close();
  if (!image || slots <= 0) return;
  // Built aside, so that a failed allocation leaves the cache closed instead of half set up.
  RowCache opened;
  opened.target = image;
  opened.width = image->width;
  opened.bytes_per_row = (static_cast<size_t>(image->width) + 7) / 8;
  opened.line.assign(static_cast<size_t>(slots), -1);
  opened.rows.assign(static_cast<size_t>(slots), std::vector<uint8_t>(opened.bytes_per_row));
  cache = std::move(opened);
}

void mask_cache_close() {
  write_back_all();
  cache = RowCache{};
}

// Afterwards slot i holds row first + i, as far as slots and image reach. With rows 4, 5, 6 held,
// a call for first 5 and count 3 writes back row 4, moves 5 and 6 one slot down with their pending
// changes, and unpacks only 7.
void mask_cache_target(BitmapHeader* image, int32_t first, int32_t count) {
  if (!cache.target) return;
  if (cache.target != image || image->width != cache.width) {
    mask_cache_close();
    return;
  }
  const size_t slots = cache.line.size();
  for (size_t s = 0; s < slots; ++s) {
    if (cache.line[s] >= 0 && cache.line[s] < first) write_back(s);
  }
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(slots));
  n = std::min<int64_t>(n, int64_t{image->height} - first);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t want = first + static_cast<int32_t>(i);
    if (want < 0 || cache.line[i] == want) continue;
    size_t holder = slots;
    for (size_t j = static_cast<size_t>(i) + 1; j < slots; ++j) {
      if (cache.line[j] == want) holder = j;
    }
    write_back(static_cast<size_t>(i));
    if (holder < slots) {
      std::swap(cache.rows[i], cache.rows[holder]);
      cache.line[i] = want;
      cache.line[holder] = -1;
    } else {
      unpack(static_cast<size_t>(i), want);
    }
  }
}

void mask_cache_span(int slot, int32_t x0, int32_t x1, int colour) {
  if (!cache.target || slot < 0 || static_cast<size_t>(slot) >= cache.line.size()) return;
  x0 = std::max<int32_t>(x0, 0);
  x1 = std::min<int64_t>(x1, cache.width);
  if (x1 <= x0) return;
  const bool set = colour != kWhite;
  uint8_t* row = cache.rows[slot].data();
  const int32_t first_byte = x0 / 8;
  const int32_t last_byte = (x1 - 1) / 8;
  // Inside one byte a single step must do it, because the two edge steps below would spill past
  // the span.
  if (first_byte == last_byte) {
    change_bits(row[first_byte], x0 % 8, (x1 - 1) % 8, set);
    return;
  }
  // For pixels 5 to 19, end excluded, this changes bits 5 to 7 of byte 0, then all of byte 1, then
  // bits 0 to 2 of byte 2.
  change_bits(row[first_byte], x0 % 8, 7, set);
  std::fill(row + first_byte + 1, row + last_byte, set ? uint8_t{255} : uint8_t{0});
  change_bits(row[last_byte], 0, (x1 - 1) % 8, set);
}

int32_t mask_cache_slot_line(int slot) {
  // No valid row equals -1, so callers that compare against their row fall back to painting the
  // run bytes.
  if (!cache.target || slot < 0 || static_cast<size_t>(slot) >= cache.line.size()) return -1;
  return cache.line[slot];
}

// Counts from the last opening; closing sets it back to 0.
long mask_cache_unpack_count() { return cache.unpacked; }

}  // namespace qz
