// The two run painters of the drawing path: the black runs of a change list
// painted into a row of bits through a column map.
#pragma once

#include <cstdint>

namespace qzd {

// `changes` is a change list with its entry count (line_codecs.h) of a line
// of `width` pixels; `row` holds one bit a pixel, pixel 0 in the most
// significant bit of byte 0, 1 black; `column_map[x]` (x from 0 to width)
// is the destination column of source position x, never falling. Runs that
// end before `first_column` are passed over. 11037 when the map falls
// inside a run.
//
// Black wins: a run that collapses to no column paints one pixel.
int paint_runs_black_wins(const int32_t* changes, int32_t count, int32_t width, uint32_t* row, int32_t first_column,
                          int32_t dest_width, const int32_t* column_map);
// White preferred: a collapsed run paints one pixel only when it is longer
// than the white gap after it.
int paint_runs_white_preferring(const int32_t* changes, int32_t count, int32_t width, uint32_t* row,
                                int32_t first_column, int32_t dest_width, const int32_t* column_map);

}  // namespace qzd
