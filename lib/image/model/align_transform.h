// The alignment transform record in memory: the floats a_x, b_x, the 16-bit
// offset c_x, then the same for y. AffineTransform::to_formula
// (lib/image/model/affine_transform.h) fills it; its 20-byte form (packed,
// little-endian) is read and written by lib/clean/align_info.h.
#pragma once

#include <cstdint>

namespace qz {

struct AlignTransform {
  float a_x = 0, b_x = 0;
  int16_t c_x = 0;
  float a_y = 0, b_y = 0;
  int16_t c_y = 0;
};

}  // namespace qz
