/*
 * Builds a new page from a rectangle of another, with a white frame, and leaves the source
 * untouched. cut_sub_image maps output lines to source lines: frame lines become blank rows, and
 * cut_row re-encodes the others run by run. The header is filled in at the end, so a failure
 * leaves dest as it was.
 */
#include "lib/image/model/cut_sub_image.h"

#include <algorithm>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

constexpr size_t kSpareBytes = 8;

// One middle line: pad white, the source span (white outside the source),
// pad white.
uint8_t* cut_row(const BitmapHeader* source, int64_t sy, int64_t x, int64_t width, int64_t pad,
                 std::vector<uint8_t>& buffer) {
  RunWriter out(buffer);
  out.add(kWhite, static_cast<uint32_t>(pad));
  const int64_t end = x + width;
  int64_t at = x;  // next column of the span to emit
  if (sy >= 0 && sy < source->height && source->lines) {
    const int64_t source_end = std::min<int64_t>(end, source->width);
    RunReader runs(source->lines[sy].runs);
    int64_t p = 0;
    uint32_t length = 0;
    while (p < source_end && runs.next(length)) {
      const int64_t lo = std::max(p, at);
      const int64_t hi = std::min(p + length, source_end);
      if (hi > lo) {
        // lo lies beyond at when the span starts left of the source. With x -2, width 6 and runs
        // of 1 white and 9 black, this adds 2 white, then 1 white and 3 black.
        out.add(kWhite, static_cast<uint32_t>(lo - at));
        out.add(runs.colour(), static_cast<uint32_t>(hi - lo));
        at = hi;
      }
      p += length;
    }
  }
  if (at < end) out.add(kWhite, static_cast<uint32_t>(end - at));
  out.add(kWhite, static_cast<uint32_t>(pad));
  out.finish();
  return copy_run_bytes(buffer.data(), buffer.size(), kSpareBytes);
}

}  // namespace

int cut_sub_image(const BitmapHeader* source, BitmapHeader* dest, int32_t x, int32_t y,
                  int32_t width, int32_t height, int32_t pad) {
  if (!source || !dest || pad < 0 || width <= 0 || height < 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (height == 0) height = 1;
  const int64_t out_width = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(pad);
  const int64_t out_height = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(pad);
  if (!page_size_fits(out_width, out_height)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, static_cast<size_t>(out_height));
  // Counts finished rows. It moves on after a row's runs are stored, so the cleanup frees exactly
  // the rows that were made.
  int64_t built = 0;
  std::vector<uint8_t> buffer;  // one row's run bytes, reused for every row
  try {
    for (; built < out_height; ++built) {
      lines[built] = LineRecord{};
      const int64_t row = built - pad;
      if (row < 0 || row >= height) {
        lines[built].runs = new_blank_row(static_cast<uint32_t>(out_width));
      } else {
        lines[built].runs = cut_row(source, static_cast<int64_t>(y) + row, x, width, pad, buffer);
      }
      line_cursor_rewind(&lines[built]);
    }
  } catch (...) {
    // Leaving through an error exit: nothing of the half-built image stays.
    for (int64_t i = 0; i < built; ++i) mem_free(lines[i].runs);
    mem_free(lines);
    throw;
  }
  // Lines that dest held before are not freed here, hence the need for an empty header.
  dest->height = static_cast<uint32_t>(out_height);
  dest->width = static_cast<uint32_t>(out_width);
  dest->lines = lines;
  return 0;
}

}  // namespace qz
