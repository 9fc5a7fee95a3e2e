// Columns as rows and transposition.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// New run bytes (tracked block, owned by the caller) holding column x of
// the image from row y0 up to y1 (exclusive), read top to bottom. A
// negative y0 becomes 0; a y1 below y0 becomes the height; y1 is clipped
// to the height. Null when x is outside 0 .. width - 1. Moves the cursors
// of the rows it reads.
uint8_t* column_as_row(BitmapHeader* header, int32_t x, int32_t y0, int32_t y1);

// Makes the page its transpose: row x of the result is column x of the
// image read top to bottom (height and width exchange). The result is built
// in the spare header, then image and spare are exchanged (the old rows stay
// in the spare until its next rebuild or the end of the call). The spare is
// never taken for the transpose without a rebuild. Tests the abort flag;
// sends "\nPROCESSING ... " at level 2.
void transpose_page(WorkPage& page);

// Transposes the given header in place.
void transpose_bitmap(BitmapHeader* header);

// Test hook: build every transpose from the runs (the method for pages too
// large for bit matrices) instead of through packed bits.
void transpose_use_runs_only_for_tests(bool on);

}  // namespace qz
