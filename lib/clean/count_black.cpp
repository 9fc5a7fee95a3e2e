/*
 * Adds up the overlap of black runs with a rectangle clipped to the page, working on whole runs
 * and not on single pixels.
 */
#include "lib/clean/count_black.h"

#include <algorithm>

#include "lib/image/model/run_cursor.h"

namespace qz {

int32_t count_black(const BitmapHeader* page, int32_t column, int32_t first_line,
                    int32_t column_count, int32_t line_count) {
  if (!page || !page->lines || column_count <= 0 || line_count <= 0) return 0;
  const int64_t x0 = std::max<int64_t>(column, 0);
  // The sum is made in 64 bits, so a huge column_count cannot overflow before the clip.
  const int64_t x1 = std::min<int64_t>(int64_t{column} + column_count, page->width);
  const int64_t y0 = std::max<int64_t>(first_line, 0);
  const int64_t y1 = std::min<int64_t>(int64_t{first_line} + line_count, page->height);
  if (x0 >= x1 || y0 >= y1) return 0;
  int64_t count = 0;
  for (int64_t y = y0; y < y1; ++y) {
    for (Run r : black_runs(page->lines[y])) {
      if (r.start >= x1) break;
      const int64_t s = std::max<int64_t>(r.start, x0);
      // A run over columns 5 to 14 has end 15; with x0 at 8 and x1 at 12 it adds 4.
      const int64_t e = std::min<int64_t>(r.end(), x1);
      if (e > s) count += e - s;
    }
  }
  // A page holds at most 32,767 x 32,767 pixels, which fits.
  return static_cast<int32_t>(count);
}

}  // namespace qz
