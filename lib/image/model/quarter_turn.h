// A quarter turn of a page in one pass: the transposition, the
// row-order reversal or mirror that makes it a turn, and an inversion are
// all done while the rows are rebuilt, the runs read straight into blocks
// of 64 x 64 pixels.
#pragma once

#include "lib/image/model/bitmap.h"

namespace qz {

// Replaces the image by its transpose (row x of the result is
// column x of the image), where
//   bottom_up:    the column is read from the last row up (the result is
//                 then mirrored: together, a clockwise quarter turn);
//   reverse_rows: the result's rows come in reverse order (with a plain
//                 transposition, a counter-clockwise quarter turn);
//   invert:       black and white are swapped.
// Every new row is built before the image changes: an out-of-memory exit
// or a user abort on the progress message "\nPROCESSING ... " (level 2)
// leaves the image as it was.
void quarter_turn_image(BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert);

// The same turn of a page that stays as it is, into out (a header without
// lines of its own: they are overwritten): out gets the turned rows, its
// own block of line records, which the caller frees (free_bitmap_lines).
// Spares the copy of the page a turn of a copy would need. An abort or an
// out-of-memory exit leaves out untouched.
void quarter_turn_into(const BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert,
                       BitmapHeader* out);

// Tests: the turn unpacks the whole image into rows of bits first and
// reads them back 64 columns at a time, as it did before it read the runs
// straight into its blocks (the same bytes).
void quarter_turn_whole_page_for_tests(bool on);
// Tests: the blocks are transposed by the code for any processor, not by
// the tiles the run-time check of the processor allows (the same bytes).
void quarter_turn_baseline_cpu_for_tests(bool on);

}  // namespace qz
