// Painting pixel spans of a row.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Recolours pixels x0 up to x1 (exclusive) of the row to colour (kWhite or
// kBlack) in a row of the given width: x1 is clipped to the width; nothing
// happens when
// x0 is negative, at or beyond the width, or x1 <= x0. The run bytes are
// rewritten (in their block when it has room, else in a new tracked block
// that replaces it) and the record is rewound.
void make_color(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour);
// The same for a row of the given width (a row of another image).
void make_color_in_row(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour);

// The same edit done in the row's own block, for callers that walk a row
// while they paint it. size is the row's byte count (row_byte_size), or -1
// to have it measured. The block is grown when the edit needs more room.
// Afterwards the cursor is on the run before the rewritten part (rewound
// when the rewrite starts the row), so the walk can go on with
// line_cursor_next. Returns the row's new byte count.
long make_color_in_place(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour,
                         long size);

// Paints every run whose colour is in mask and whose length is below n in
// the other colour; rewinds at the end.
void fill_short_runs(LineRecord* line, uint32_t width, uint32_t n, uint8_t mask);

}  // namespace qz
