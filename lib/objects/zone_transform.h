// The zone coordinate transform: maps zone corners and sizes through the
// affine change of an aligned page (AlignTransform), and inverts such a
// record.
//
// A point (x, y) maps, in double precision, to
//   X = (x + c_x) * b_x,  Y = (y + c_y) * b_y,
//   x' = X + a_x * Y + 0.5,  y' = a_y * X + Y + 0.5,
// each truncated toward zero. A size v scales to v * b + 0.5 truncated
// toward zero. Results beyond 16 bits saturate to -32768 .. 32767 and a
// result that is not a number gives 0.
#pragma once

#include <cstdint>

#include "lib/image/model/align_transform.h"

namespace qz {

struct ZonePoint {
  int16_t x = 0;
  int16_t y = 0;
};

// Makes the record the current transform (module state). Returns 0.
int16_t zone_transform_set(const AlignTransform& record);
// Maps the point in place through the current transform.
void zone_transform_point(ZonePoint& point);
// Scales a width (by b_x) or a height (by b_y) of the current transform.
int32_t zone_scale_x(int32_t value);
int32_t zone_scale_y(int32_t value);

// Writes into destination the transform that undoes source: mapping a
// point through source and then through the result gives it back, up to
// the rounding of the offsets and of the results. 0; -1 with
// QZ_ERR_BAD_ARGUMENT when source has no inverse (b_x or b_y 0,
// a_x * a_y = 1, or a field or a result that is not finite), destination
// then unchanged.
int zone_transform_invert(const AlignTransform& source, AlignTransform& destination);

// Zone lists: a 16-bit count, then count entries of 14 bytes (left, top,
// width, height as 16-bit values, six bytes carried along), little-endian.
constexpr int32_t kZoneListEntryBytes = 14;

// Moves every zone of the input list through the transform into the
// output list (which must hold as many entries): the centre (left + width
// / 2, top + height / 2) is mapped, width and height are scaled (limited to
// 0 .. 32767), and the new left and top are the mapped centre less half
// the new width and height, raised to 0 when negative; the last six bytes
// of each entry are copied. The output gets the input's count. Input and
// output may be the same list. 0; -1 with QZ_ERR_BAD_ARGUMENT for a
// missing list or a negative count (output unchanged).
int extrapolate_zones(const uint8_t* zones_in, const AlignTransform& record, uint8_t* zones_out);

}  // namespace qz
