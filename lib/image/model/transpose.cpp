#include "lib/image/model/transpose.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"
#include "lib/base/test_hooks.h"

namespace qz {
namespace {

// Spare bytes after the two zeros of a transposed row.
constexpr size_t kRowSpare = 7;
// Rows between two deadline checks.
constexpr uint32_t kYieldEvery = 256;

// Colour-change positions of a row of the given width, the pixel before
// the row counting as white and the pixels its runs do not reach as white:
// 0 first when it begins black, the width last when it ends black.
void row_changes(const uint8_t* runs, uint32_t width, std::vector<uint32_t>& out) {
  out.clear();
  RunReader reader(runs);
  uint32_t length = 0;
  uint64_t pos = 0;
  bool have_prev = false;
  uint32_t prev_end = 0;
  auto push = [&out](uint32_t p) {
    if (!out.empty() && out.back() == p) {
      out.pop_back();  // two changes at one position cancel
    } else {
      out.push_back(p);
    }
  };
  uint8_t last_colour = kWhite;
  while (reader.next(length)) {
    if (have_prev) push(prev_end);
    pos += length;
    prev_end = static_cast<uint32_t>(std::min<uint64_t>(pos, width));
    have_prev = true;
    last_colour = reader.colour();
  }
  if (have_prev && last_colour == kBlack) push(prev_end);
}

// Positions that occur in exactly one of two sorted lists.
void symmetric_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                          std::vector<uint32_t>& out) {
  out.clear();
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      out.push_back(a[i++]);
    } else if (b[j] < a[i]) {
      out.push_back(b[j++]);
    } else {
      ++i;
      ++j;
    }
  }
  out.insert(out.end(), a.begin() + static_cast<long>(i), a.end());
  out.insert(out.end(), b.begin() + static_cast<long>(j), b.end());
}

struct Stretch {
  uint32_t x0;
  uint32_t x1;
  uint32_t y;
};

// Builds the transpose of src into dst_lines (src.width records) from the
// runs alone: row x of the result lists, as runs, the rows at which column x
// changes colour. Its cost follows the number of runs, not of pixels.
// Every new block gets owner_id when it is 0 or more.
void transpose_by_runs(const BitmapHeader& src, LineRecord* dst_lines, int32_t owner_id) {
  const uint32_t width = src.width;
  const uint32_t height = src.height;
  // Pass 1: for every row, the column stretches whose colour differs from
  // the row above (the row above the first being white).
  std::vector<Stretch> stretches;
  std::vector<uint32_t> starts(static_cast<size_t>(width) + 1, 0);
  std::vector<uint32_t> ends(static_cast<size_t>(width) + 1, 0);
  std::vector<uint32_t> above;
  std::vector<uint32_t> here;
  std::vector<uint32_t> differ;
  for (uint32_t y = 0; y < height; ++y) {
    row_changes(src.lines ? src.lines[y].runs : nullptr, width, here);
    symmetric_difference(above, here, differ);
    for (size_t k = 0; k + 1 < differ.size(); k += 2) {
      stretches.push_back({differ[k], differ[k + 1], y});
      ++starts[differ[k]];
      ++ends[differ[k + 1]];
    }
    above.swap(here);
    if ((y + 1) % kYieldEvery == 0) yield_check();
  }
  // Entries per column, then the rows of every column in one array.
  std::vector<size_t> offset(static_cast<size_t>(width) + 1, 0);
  int64_t open = 0;
  for (uint32_t x = 0; x < width; ++x) {
    open += int64_t{starts[x]} - ends[x];
    offset[x + 1] = offset[x] + static_cast<size_t>(open);
  }
  std::vector<uint32_t> rows(offset[width]);
  std::vector<size_t> fill(offset.begin(), offset.end() - 1);
  for (const Stretch& s : stretches) {
    for (uint32_t x = s.x0; x < s.x1; ++x) rows[fill[x]++] = s.y;
  }
  // Each column's change rows become the runs of its row.
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t* change = rows.data() + offset[x];
    const size_t count = offset[x + 1] - offset[x];
    size_t size = 2 + kRowSpare;
    uint32_t previous = 0;
    for (size_t k = 0; k < count; ++k) {
      size += run_byte_count(change[k] - previous);
      previous = change[k];
    }
    size += run_byte_count(height - previous);
    auto* bytes = static_cast<uint8_t*>(QZ_ALLOC(size));
    if (owner_id >= 0) mem_set_owner_id(bytes, owner_id);
    uint8_t* out = bytes;
    previous = 0;
    for (size_t k = 0; k < count; ++k) {
      out = put_run(out, change[k] - previous);
      previous = change[k];
    }
    if (height > previous || count == 0) out = put_run(out, height - previous);
    std::memset(out, 0, static_cast<size_t>(bytes + size - out));
    LineRecord& line = dst_lines[x];
    line = LineRecord{};
    line.runs = bytes;
    line_cursor_rewind(&line);
  }
}

// Transposes the 8 x 8 bit block held in x, row 0 in the most significant
// byte and the leftmost pixel in each byte's bit 7.
inline uint64_t transpose_block(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// The same result through packed bits: rows are unpacked, the bit matrix is
// transposed in 8 x 8 blocks and the new rows are encoded. Its cost follows
// the number of pixels; it needs two bit matrices of the page.
void transpose_by_bits(const BitmapHeader& src, LineRecord* dst_lines, int32_t owner_id) {
  const uint32_t width = src.width;
  const uint32_t height = src.height;
  const size_t src_stride = (static_cast<size_t>(width) + 7) / 8;
  const size_t src_rows = (static_cast<size_t>(height) + 7) / 8 * 8;
  std::vector<uint8_t> bits(src_rows * src_stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    decode_row_msb(src.lines ? src.lines[y].runs : nullptr, bits.data() + y * src_stride, width, 0);
    if ((y + 1) % kYieldEvery == 0) yield_check();
  }
  const size_t dst_stride = src_rows / 8;
  std::vector<uint8_t> turned(src_stride * 8 * dst_stride);
  for (size_t c = 0; c < src_stride; ++c) {
    uint8_t* out = turned.data() + c * 8 * dst_stride;
    for (size_t r = 0; r < dst_stride; ++r) {
      const uint8_t* in = bits.data() + r * 8 * src_stride + c;
      uint64_t x = 0;
      for (size_t i = 0; i < 8; ++i) x = (x << 8) | in[i * src_stride];
      if (x) x = transpose_block(x);
      for (size_t j = 0; j < 8; ++j) out[j * dst_stride + r] = static_cast<uint8_t>(x >> (56 - 8 * j));
    }
  }
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* runs = encode_row_msb(turned.data() + x * dst_stride, height, 0);
    if (owner_id >= 0) mem_set_owner_id(runs, owner_id);
    LineRecord& line = dst_lines[x];
    line = LineRecord{};
    line.runs = runs;
    line_cursor_rewind(&line);
  }
}

// Pages whose two bit matrices fit in this many bytes are transposed
// through packed bits, which is faster on all but the emptiest pages;
// larger ones through their runs.
constexpr uint64_t kBitMatrixBudget = uint64_t{96} << 20;

void build_transpose(const BitmapHeader& src, LineRecord* dst_lines, int32_t owner_id) {
  const uint64_t matrix = (uint64_t{src.width} + 7) / 8 * ((uint64_t{src.height} + 7) / 8 * 8);
  if (!test_hooks().transpose_by_runs_only && 2 * matrix <= kBitMatrixBudget) {
    transpose_by_bits(src, dst_lines, owner_id);
  } else {
    transpose_by_runs(src, dst_lines, owner_id);
  }
}

LineRecord* new_line_array(uint32_t count, int32_t owner_id) {
  const size_t n = count ? count : 1;
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, n);
  for (size_t i = 0; i < n; ++i) lines[i] = LineRecord{};
  if (owner_id >= 0) mem_set_owner_id(lines, owner_id);
  return lines;
}

}  // namespace

uint8_t* column_as_row(BitmapHeader* header, int32_t x, int32_t y0, int32_t y1) {
  if (!header || x < 0 || static_cast<uint32_t>(x) >= header->width) return nullptr;
  const int64_t height = header->height;
  int64_t first = y0 < 0 ? 0 : y0;
  int64_t last = y1 < first ? height : y1;
  last = std::min(last, height);
  first = std::min(first, last);
  static std::vector<uint8_t> scratch;
  RunWriter writer(scratch);
  const uint32_t column = static_cast<uint32_t>(x);
  for (int64_t y = first; y < last; ++y) {
    uint8_t colour = kWhite;
    if (header->lines) {
      LineRecord* line = &header->lines[y];
      const bool holds = !line->at_end && line->cur && line->pos > column &&
                         line->pos - line->len <= column;
      if (holds || line_cursor_seek(line, x) == 0) colour = line->colour;
    }
    writer.add(colour, 1);
  }
  writer.finish();
  return copy_run_bytes(scratch.data(), scratch.size(), 20);
}

void transpose_page(WorkPage& page) {
  BitmapHeader* cur = page.image;
  BitmapHeader* spare = page.spare;
  line_cursor_rewind_all(cur);
  // The spare is rebuilt every time: rows are edited in place by many
  // operations, so a transpose kept from an earlier call could be stale.
  free_bitmap_lines(spare);
  spare->height = cur->width;
  spare->width = cur->height;
  spare->lines = new_line_array(cur->width, -1);
  msg_level2("\nPROCESSING ... ");
  build_transpose(*cur, spare->lines, -1);
  yield_check();
  page.swap();
}

void transpose_use_runs_only_for_tests(bool on) { test_hooks().transpose_by_runs_only = on; }

void transpose_bitmap(BitmapHeader* header) {
  if (!header) return;
  line_cursor_rewind_all(header);
  const int32_t owner = header->lines ? mem_owner_id(header->lines) : -1;
  msg_level2("\nPROCESSING ... ");
  LineRecord* lines = new_line_array(header->width, owner);
  build_transpose(*header, lines, owner);
  yield_check();
  free_bitmap_lines(header);
  const uint32_t height = header->height;
  header->height = header->width;
  header->width = height;
  header->lines = lines;
}

}  // namespace qz
