// Counting the black pixels of a rectangle of a page.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// The black pixels in columns column .. column + column_count - 1 of lines
// first_line .. first_line + line_count - 1. The rectangle is clipped to
// the page (a part outside it holds no black pixels); an empty one counts
// 0. Rows are read, never changed.
int32_t count_black(const BitmapHeader* page, int32_t column, int32_t first_line,
                    int32_t column_count, int32_t line_count);

}  // namespace qz
