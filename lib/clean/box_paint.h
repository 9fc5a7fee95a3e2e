// Masks of many boxes: the steps that keep or remove objects by their
// boxes paint the boxes of a page black into a mask of its size.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

// A box of columns left .. right - 1 and rows top .. bottom (bottom is the
// last row, as in an object's record).
struct PaintBox {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Paints the boxes black into the mask, each clipped to it as
// mask_fill_rect clips: every row is rewritten once, with all the boxes
// over it, where painting box by box rewrites a row for every box on it
// (a page of noise has thousands of boxes on a row). Boxes with no width
// or height paint nothing. The box-by-box way stays behind
// box_masks_box_by_box_for_tests for the tests to compare against.
void paint_boxes_black(BitmapHeader* mask, std::vector<PaintBox> boxes);

void box_masks_box_by_box_for_tests(bool on);

}  // namespace qz
