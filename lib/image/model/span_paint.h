// Painting pixel spans of a row.
//
// Every function here takes the row's width: pixels the row's runs do not
// reach are white up to that width (a null row paints as a white row of the
// width), and spans are clipped to it. A row longer than the width keeps
// its pixels beyond the width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Pixels x0 up to x1 (exclusive) in colour (kWhite or kBlack).
struct Span {
  int32_t x0 = 0;
  int32_t x1 = 0;
  uint8_t colour = kBlack;
};

// Paints n spans into the row in one pass. Spans are clipped to
// [0, width); empty ones are dropped. They may come in any order and may
// overlap: where they do, the span later in the array wins (as if each were
// painted in turn). Spans sorted by x0 that do not overlap take time linear
// in runs + spans; others are sorted first. When nothing is left to paint
// the row is not touched; else its run bytes are rewritten (in their block
// when it has room, else in a new tracked block of the same owner) and the
// record is rewound. A painted row with more runs than width + 1 (a row
// much longer than the width) is a hard error raised before anything is
// written.
void paint_spans(LineRecord* line, uint32_t width, const Span* spans, size_t n);

// Recolours pixels x0 up to x1 (exclusive) of a row of the given width to
// colour (anything but kBlack is white): x1 is clipped to the width;
// nothing happens when x0 is negative, at or beyond the width, or
// x1 <= x0. Otherwise as paint_spans with one span.
void make_color(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour);

// The same edit done in the row's own block, for callers that walk a row
// while they paint it. size is the row's byte count (row_byte_size), or -1
// to have it measured. The block is grown when the edit needs more room.
// Afterwards the cursor is on the run before the rewritten part (rewound
// when the rewrite starts the row), so the walk can go on with
// line_cursor_next. Returns the row's new byte count.
long make_color_in_place(LineRecord* line, uint32_t width, int32_t x0, int32_t x1, int colour,
                         long size);

// Paints every run whose colour is in mask (kWhite, kBlack or both) and
// whose length is below n in the other colour, the way a cursor walk does
// it: the row is walked from its first run; a run found short is painted
// over (merging with its neighbours) and the walk starts again from the
// row's second run, so the row's first run is only ever looked at once.
// Runs starting at or beyond the width are left as they are; one that
// crosses it is painted up to the width. Done in one pass, linear in the
// row's runs. The row is rewritten only when something was painted (then
// as make_color writes it) and is rewound at the end.
void fill_short_runs(LineRecord* line, uint32_t width, uint32_t n, uint8_t mask);

}  // namespace qz
