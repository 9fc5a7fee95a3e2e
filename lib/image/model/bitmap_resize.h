// Growing and trimming the edges of a bitmap, freeing its lines.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"
#include "lib/image/model/rect.h"

namespace qz {

// True when resize_bitmap takes the change: no side removes more than the
// image holds and the new size lies within 0 .. 20,000 each way. (Its
// result, right + left, is negative for any cut from the sides, so callers
// that must tell a refusal ask here.)
bool resize_fits(const BitmapHeader* header, int32_t top, int32_t right, int32_t bottom,
                 int32_t left);

// Adds (positive) or removes (negative) top and bottom rows and left and
// right columns; new pixels take colour (kBlack, anything else white).
// Refuses, with "\nIMAGE RESIZING FAILED, IMAGE SIZE ESTREMES EXCEEDED\n"
// at level 3 and no change, when a side removes more than the image holds
// or a new size is negative or above 20,000; then returns -1. Otherwise
// records the change for transform tracking, rewinds
// every row and returns right + left.
int resize_bitmap(BitmapHeader* header, int32_t top, int32_t right, int32_t bottom, int32_t left,
                  int colour);

// Cuts the page down to columns x0 .. x1 - 1 of rows y0 .. y1 - 1 (a
// rectangle inside the page, not empty), recording the cut for transform
// tracking. All or nothing: the new rows are built beside the page and
// swapped in at once, so an out-of-memory exit leaves the page as it was.
void crop_bitmap(BitmapHeader* header, const Rect& keep);

// A new bitmap header (current allocation id) with height line records
// that hold no run bytes yet.
BitmapHeader* new_bitmap(uint32_t height, uint32_t width);

// Frees every row's run bytes and the line array; lines becomes null,
// height and width stay. A header without lines is left alone.
void free_bitmap_lines(BitmapHeader* header);

// Frees a bitmap header's rows (when free_rows), line array and the header
// block itself. Null does nothing.
void free_bitmap(BitmapHeader* header, bool free_rows);

}  // namespace qz
