// Whole-image logic on run-coded bitmaps: combining one image into another
// (AND, OR, XOR), selecting black runs by length, copying, widening.
// Nothing is unpacked into pixels.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

enum LogicOp : int { kLogicAnd = 0, kLogicOr = 1, kLogicXor = 2 };

// Destination row (first + i) becomes destination OP source row i, the
// source laid over it from column x on (destination pixels left of x stay
// as they are; source pixels left of column 0 or beyond the destination's
// width are dropped, and so are source rows that fall outside it). Returns
// 0, or -1 for an operation other than 0, 1, 2 (nothing changed). Every new
// row is built before the first one replaces its old bytes, so an out-of-
// memory exit leaves the destination as it was. The destination may be the
// source.
int image_logic(BitmapHeader* dest, BitmapHeader* source, int32_t x, int32_t first, int op);
inline int combine_images(BitmapHeader* target, BitmapHeader* source, int32_t column,
                          int32_t line, int mode) {
  return image_logic(target, source, column, line, mode);
}

// A new bitmap of the image's size holding only its selected black runs:
// direction 'H' takes runs along the rows, any other letter runs along the
// columns; comparison 'G' keeps runs of at least length pixels, any other
// letter runs shorter than that. The image is not changed.
BitmapHeader* select_runs(BitmapHeader* image, char direction, char comparison, uint32_t length);

// A new bitmap with copies of every row (each in a block of the source
// block's size); rows without run bytes stay without; cursors rewound.
// Bitmaps made here are freed with free_bitmap (lib/image/model/bitmap_resize.h).
BitmapHeader* copy_bitmap(const BitmapHeader* header);

// Makes every row the given width: a row that is narrower gets white added
// at its right end (its last run lengthened when it is white); a wider row
// is cut. The header's width becomes width. All or nothing, as above.
void fit_bitmap_width(BitmapHeader* header, uint32_t width);

// Adds white rows of the header's width at the bottom until it has height
// rows (all or nothing). The new rows and a grown line array take the line
// array's owner id.
void extend_bitmap_height(BitmapHeader* header, uint32_t height);

}  // namespace qz
