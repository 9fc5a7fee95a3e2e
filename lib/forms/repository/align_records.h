// Small shared records of the forms layer: the alignment transform as the
// forms code shares it (with a reference count), a rectangle mapped through
// a transform, and rows as lists of colour-change positions.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/image/model/align_transform.h"
#include "lib/image/model/image_line.h"

namespace qz {

// An alignment transform held by reference count; the holder that drops
// the last reference frees it.
struct SharedTransform {
  AlignTransform transform;
  int32_t references = 1;
};

// Scales 1.0, offsets and shears 0.
AlignTransform identity_transform();
// The transform held in the first 20 bytes of a caller's record.
AlignTransform transform_from_bytes(const uint8_t* bytes);
// c_x += dx, c_y += dy in 16-bit arithmetic.
void translate_transform(AlignTransform& t, int16_t dx, int16_t dy);

// The rectangle mapped through the transform as ExtrapolateZones maps a
// zone; a refusal raises 4121.
EdgeRect map_rectangle(const EdgeRect& rectangle, const AlignTransform& t);

// The row's colour-change positions (a leading 0 when it starts black; the
// last entry is the row's width). The list is replaced.
void line_decode_positions(const uint8_t* line, PositionList& positions);
// The positions of columns x0 .. x1 of the row, relative to x0: a leading
// 0 when x0 lies in a black run, then each run end up to the window's width
// w = x1 - x0 + 1, the last one written as w. x1 < x0 raises 4103; a row
// that ends before the window does 4108. The list is replaced only on
// success.
void line_extract_span(const uint8_t* line, PositionList& positions, int32_t x0, int32_t x1);
// Blackens columns left .. right of the list (merging the black runs it
// touches); see insert_black_span.
void zone_span_paint(int32_t left, int32_t right, PositionList& positions);

}  // namespace qz
