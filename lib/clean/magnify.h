// Magnification of a page by arbitrary factors, horizontally and
// vertically, working on run lengths only (no row is ever unpacked).
//
// Horizontally a run boundary at old column x moves to the column map's
// map[x] = (x * W2 + W1 / 2) / W1 (map[0] = 0, map[W1] = W2), W1 the old
// and W2 the new width:
//   widening (W2 > W1)  every run keeps its colour and spans
//                       map[start] .. map[end] - 1;
//   shrinking (W2 < W1) every black run [a, b) becomes [map[a], map[b]),
//                       at least one pixel wide and inside the row, black
//                       runs that meet or overlap merge: no black run is
//                       lost, white gaps may close;
//   the earlier method  (option OLD_MAGNIFY) every run end e moves to the
//                       integer part of e * factor, runs that become empty
//                       vanish.
// Pixels a row does not reach (a row shorter than its page) count as white.
//
// Vertically, with factor f and an accumulator that starts at 0:
//   f > 1  step 1 / (f - 1); for line k = 1 .. count: line k, then a copy
//          of it while the accumulator is below k, adding step each time;
//   f < 1  step 1 / (1 - f); for line k = 0 .. count - 1: line k is dropped
//          (adding step) when the accumulator is below k, else kept.
// Factor 2 so repeats every line once and factor 0.5 keeps lines 0, 2, 4,
// ...; the line count this gives is the integer part of count * f or one
// more (count * f rounded up for f > 1).
//
// Every call is all or nothing: the new rows are built beside the page and
// swapped in at the end (PageStager), so an abort or a failure leaves the
// page as it was. A factor of 0 or below (or not a number) and a factor of
// exactly 1 change nothing. A factor that would give a page without pixels
// or lines, or wider or taller than 32,767, changes nothing either: the call
// sends a level-3 message and returns -1. Every change of size is recorded
// as a magnify track.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// Whether horizontal scaling takes the earlier method: the option
// OLD_MAGNIFY is present.
struct MagnifyParams {
  bool old_method = false;
};
MagnifyParams magnify_params(const OptionValues& options);

// New width = integer part of width * factor, by widening, shrinking or
// (p.old_method) the earlier method. 0, or -1 when refused.
int magnify_horizontal(BitmapHeader* page, double factor, const MagnifyParams& p);
// Sends "\nVERTICAL MAGNIFICATION" at level 2 whatever the factor, then
// scales the line count. 0, or -1 when refused (a factor whose integer
// part of count * factor is 0, or a count above 32,767).
int magnify_vertical(BitmapHeader* page, double factor);
// Scales to exactly width x height; 0 keeps that dimension, the current
// size changes nothing. Horizontally by the method magnify_horizontal
// would take for the factor width / old width, vertically as
// magnify_vertical (its message included) with the lines it gives cut at
// the bottom, or white lines added there, to the height. A page without
// pixels or lines becomes white at the size asked for. 0, or -1 with a
// level-3 message and no change for a negative target or one above
// 32,767.
int magnify_to_size(BitmapHeader* page, int32_t width, int32_t height, const MagnifyParams& p);

// The single horizontal methods. shrink_width takes the new width (at
// most the old width; 0 is refused); magnify_horizontal_old sends
// "\nHORIZONTAL MAGNIFICATION" at level 2 whatever the factor.
int shrink_width(BitmapHeader* page, int32_t new_width);
int magnify_horizontal_old(BitmapHeader* page, double factor);

}  // namespace qz
