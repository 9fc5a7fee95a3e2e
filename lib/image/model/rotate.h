// Quarter turns, flips, inversion and doubling of a page, done
// on run bytes without ever unpacking a row.
//
// Letter codes of rotate_image, applied left to right:
//   "1" quarter turn clockwise (transpose, then mirror every row)
//   "2" half turn (reverse the row order, then mirror every row)
//   "3" quarter turn counter-clockwise (transpose, then reverse the rows)
//   "U" upside down (reverse the row order)      "M" mirror left to right
//   "I" invert black and white                   "D" double height and width
// Any other character is skipped. Turns and flips are recorded as rotation
// tracks (1, 2, 3, 100, 200) of the tracked record, doubling as a
// magnify track.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Applies the letters to the image. Tests the abort flag on entry.
// A run of turn, flip and inversion letters is reduced to at most one
// transposition, one row-order reversal, one mirror and one inversion.
void rotate_image(BitmapHeader* image, const char* letters);

// The same, all or nothing: room for the in-place edits is made before any
// row changes and the only step that can fail (the transposition) runs
// first, so a failure leaves the image exactly as it was. For
// letters without "D".
void rotate_image_all_or_nothing(BitmapHeader* image, const char* letters);
// True when rotate_image_all_or_nothing edits the rows in place for these
// letters (no transposition): every row block stays the image's, grown
// blocks keeping their owner, and no row is built anew.
bool turn_letters_edit_in_place(const char* letters);

// Numeric turn codes: 1, 2, 3 ("1".."3"), 10 ("I"), 11 ("I1"), 12 ("I2"),
// 13 ("I3"). Any other code sends "\nINVALID TURN REQUEST %d" at level 3
// and changes nothing.
void turn_step(BitmapHeader* image, int32_t code);
inline void turn_image(BitmapHeader* image, int32_t code) { turn_step(image, code); }
// The letters of a turn code, or null for a code that is not one.
const char* turn_code_letters(int32_t code);

// The single steps.
void turn_transpose(BitmapHeader* image);
void turn_reverse_lines(BitmapHeader* image);
void turn_mirror_lines(BitmapHeader* image);
void turn_invert(BitmapHeader* image);
void turn_mirror_line(LineRecord* line);

// Bit 0 doubles the height (every row repeated below itself), bit 1 the
// width (every run doubled). 0 does nothing. A page that would become
// wider or taller than 32,767 is left as it is, with a level-3 message.
void double_image(BitmapHeader* image, int mask);

}  // namespace qz
