#include "lib/image/model/span_paint.h"

#include <algorithm>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

// Spare bytes given to a row block that had to be replaced.
constexpr size_t kRowSpare = 20;

// The edited row of the last paint, sized from the row.
std::vector<uint8_t>& paint_scratch() {
  static std::vector<uint8_t> scratch;
  return scratch;
}

// Writes the run bytes of the row with pixels x0 up to x1 in colour into
// out. The row is at least width pixels wide: pixels its runs do not reach
// are white. 0 <= x0 < x1 <= width.
void paint_row(const uint8_t* runs, uint32_t width, uint32_t x0, uint32_t x1, uint8_t colour,
               std::vector<uint8_t>& out) {
  RunWriter writer(out);
  RunReader reader(runs);
  uint64_t start = 0;
  uint32_t length = 0;
  auto piece = [&](uint8_t c, uint64_t from, uint64_t to) {
    // The part of [from, to) outside the span keeps c; the span gets colour.
    const uint64_t a = std::min<uint64_t>(std::max<uint64_t>(from, x0), to);
    const uint64_t b = std::min<uint64_t>(std::max<uint64_t>(from, x1), to);
    writer.add(c, static_cast<uint32_t>(a - from));
    writer.add(colour, static_cast<uint32_t>(b - a));
    writer.add(c, static_cast<uint32_t>(to - b));
  };
  while (reader.next(length)) {
    piece(reader.colour(), start, start + length);
    start += length;
  }
  if (start < width) piece(kWhite, start, width);
  writer.finish();
  if (writer.runs() > static_cast<size_t>(width) + 1) {
    hard_error("\nmake_color() stack overflow (%d) -- environment unstable",
               static_cast<int>(writer.runs()));
  }
}

// Puts the edited bytes into the row's block, replacing the block by a
// larger one (same owner) when it is too small. resize_in_place grows the
// block itself instead, keeping its address when it has room.
void store_row(LineRecord* line, const std::vector<uint8_t>& bytes, size_t old_size) {
  const long have = line->runs ? mem_block_size(line->runs) : -1;
  const size_t room = have >= 0 ? static_cast<size_t>(have) : old_size;
  if (line->runs && bytes.size() <= room) {
    std::copy(bytes.begin(), bytes.end(), line->runs);
    return;
  }
  uint8_t* block = copy_run_bytes(bytes.data(), bytes.size(), kRowSpare);
  if (have >= 0) {
    mem_set_owner_id(block, mem_owner_id(line->runs));
    mem_free(line->runs);
  }
  line->runs = block;
}

bool clip_span(int64_t width, int32_t x0, int32_t& x1) {
  if (x0 < 0 || x0 >= width) return false;
  if (x1 > width) x1 = static_cast<int32_t>(width);
  return x1 > x0;
}

}  // namespace

void make_color(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour) {
  make_color_in_row(line, width, x0, x1, colour);
}

void make_color_in_row(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour) {
  if (!clip_span(width, x0, x1)) return;
  const uint8_t c = colour == kBlack ? kBlack : kWhite;
  std::vector<uint8_t>& bytes = paint_scratch();
  paint_row(line->runs, width, static_cast<uint32_t>(x0),
            static_cast<uint32_t>(x1), c, bytes);
  store_row(line, bytes, row_byte_size(line->runs));
  line_cursor_rewind(line);
}

long make_color_in_place(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour,
                         long size) {
  const long old_size = static_cast<long>(row_byte_size(line->runs));
  if (size < 0) size = old_size;
  if (!clip_span(width, x0, x1)) return size;
  const uint8_t c = colour == kBlack ? kBlack : kWhite;
  std::vector<uint8_t>& bytes = paint_scratch();
  paint_row(line->runs, width, static_cast<uint32_t>(x0),
            static_cast<uint32_t>(x1), c, bytes);
  const long have = line->runs ? mem_block_size(line->runs) : -1;
  if (have >= 0 && static_cast<size_t>(have) < bytes.size()) {
    auto* grown = static_cast<uint8_t*>(mem_realloc(line->runs, bytes.size() + 8));
    if (!grown) fatal_out_of_memory();  // the row keeps its old bytes
    line->runs = grown;
  }
  store_row(line, bytes, static_cast<size_t>(old_size));
  // The run before the rewritten part keeps its bytes: put the cursor on it,
  // or rewind when the rewrite starts the row.
  line_cursor_rewind(line);
  if (x0 == 0 || line_cursor_seek(line, x0 - 1) != 0 || line_cursor_prev(line) != 0 ||
      line->pos == line->len) {
    line_cursor_rewind(line);
  }
  return size + static_cast<long>(bytes.size()) - old_size;
}

void fill_short_runs(LineRecord* line, uint32_t width, uint32_t n, uint8_t mask) {
  line_cursor_rewind(line);
  while (!line->at_end) {
    if ((line->colour & mask) && line->len < n) {
      // make_color rewinds: the walk goes on from the row's second run.
      const uint8_t other = line->colour == kWhite ? kBlack : kWhite;
      make_color(line, width, static_cast<int32_t>(line->pos - line->len), static_cast<int32_t>(line->pos),
                 other);
    }
    line_cursor_next(line);
  }
  line_cursor_rewind(line);
}

}  // namespace qz
