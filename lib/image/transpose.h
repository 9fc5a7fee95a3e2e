// Columns as rows and transposition.
#pragma once

#include <cstdint>

#include "lib/image/bitmap.h"

namespace qz {

// New run bytes (tracked block, owned by the caller) holding column x of
// the image from row y0 up to y1 (exclusive), read top to bottom. A
// negative y0 becomes 0; a y1 below y0 becomes the height; y1 is clipped
// to the height. Null when x is outside 0 .. width - 1. Moves the cursors
// of the rows it reads.
uint8_t* column_as_row(BitmapHeader* header, int32_t x, int32_t y0, int32_t y1);

// Makes the working image its transpose: row x of the result is column x
// of the image read top to bottom (height and width exchange). The result
// is built in the spare header and the current/spare pointers are
// exchanged; when the spare still holds the transpose (transpose_stale 0 on
// the current header and sizes matching) the exchange alone is done. Tests
// the abort flag; sends "\nPROCESSING ... " at level 2 when it rebuilds.
void transpose_working_image();

// Transposes the given header (not the working image) in place; its
// transpose_stale is left as it was and the working pointers are kept.
void transpose_bitmap(BitmapHeader* header);

// Test hook: build every transpose from the runs (the method for pages too
// large for bit matrices) instead of through packed bits.
void transpose_use_runs_only_for_tests(bool on);

}  // namespace qz
