// Cutting a rectangle out of an image, with a white frame around it.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Fills dest (an empty header) with the columns x .. x + width - 1 of the
// source lines y .. y + height - 1, framed by pad white columns on each side
// and pad white lines above and below; whatever lies outside the source is
// white. A height of 0 counts as 1. Returns 0; -1 with last error
// QZ_ERR_BAD_ARGUMENT for a negative pad, a width of 0 or less, a negative
// height or a result beyond the largest page (kMaxPageSide). The new rows
// are tracked blocks of the current id.
int cut_sub_image(const BitmapHeader* source, BitmapHeader* dest, int32_t x, int32_t y,
                  int32_t width, int32_t height, int32_t pad);

}  // namespace qz
