// Alignment info: the 20-byte transform record (a_x, b_x as 32-bit floats,
// c_x as a 16-bit value, then the same for y; packed, little-endian) and a
// zone list (16-bit count n, then n entries of 14 bytes: x, y, width,
// height as 16-bit values and six bytes carried along), kept in a file of
// exactly these blocks: the record at offset 0, the list at offset 20.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/image/model/align_transform.h"

namespace qz {

constexpr size_t kAlignRecordSize = 20;
constexpr size_t kZoneEntrySize = 14;

AlignTransform read_align_transform(const uint8_t* bytes);
void write_align_transform(const AlignTransform& t, uint8_t* bytes);

// Writes a new file holding the record and, when given, the zone list.
// 0; -1 with QZ_ERR_BAD_ARGUMENT (no record, negative count) or QZ_ERR_WRITE_FAILED (the file exists or
// cannot be made or written; a partly written file is removed).
int save_align_info(const uint8_t* transform, const uint8_t* zones, const char* file_name);

// Reads the record and, when zones is given with a non-zero count (its
// capacity in entries), the zone list. 0; -1 with QZ_ERR_BAD_ARGUMENT (no record, a
// negative capacity, or more zones than the capacity: the count then says
// how many the file holds) or QZ_ERR_UNREADABLE (cannot open or read, or a file whose
// size does not match its count).
int get_align_info(uint8_t* transform, uint8_t* zones, const char* file_name);

// The work of aligning by a transform: magnification factors, the two
// shears in 4096ths and the final offsets for width x height pixels.
struct AlignPlan {
  float horizontal_factor, vertical_factor;
  int32_t vertical_shear_4096, horizontal_shear_4096;
  int32_t horizontal_offset, vertical_offset;
};
// 0; -1 with QZ_ERR_BAD_ARGUMENT when the transform cannot be inverted (b_x, b_y or
// 1 - a_x x a_y is 0) or gives values out of range.
int plan_align_transform(const AlignTransform& t, int32_t width, int32_t height, AlignPlan& plan);

}  // namespace qz
