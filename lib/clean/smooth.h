// Smoothing and doubling of a page.
//
// Smoothing removes short runs that sit on a step of an edge. Along a row,
// a run [s, e) of at most n pixels goes when the row above and the row
// below each hold one colour from column s - 1 through column e (the runs
// that hold column s - 1 end after e) and the two colours differ: the run
// and the run after it take the colour of the run before it, and the walk
// goes on after the merged run. The first run of a row (the one at column
// 0, also when the row starts black) has no column before it and stays,
// and so do the runs of the first and the last row. The rows are walked
// from the top; the row above is the one smoothed already, the row below
// the one as it was.
//
// Doubling repeats every row below itself (bit 0 of the mask) and every
// pixel beside itself (bit 1), through double_image.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// The longest run smoothing may remove: the setting smooth (the options
// SMOOTH and SMOOOTH override it when the settings are decoded). 0 or
// less: no smoothing.
struct SmoothParams {
  int32_t amount = 0;
};
SmoothParams smooth_params(const CleanSettings& settings);

// One pass along the rows (no message). n of 0 or less changes nothing.
// All or nothing.
void smooth_pass(BitmapHeader* page, int32_t n);

// Sends "\nSMOOTHING ... " at level 2, smooths along the rows, then along
// the columns (on a transpose of the smoothed rows), and runs the yield
// and deadline check. An amount of 0 or less sends nothing and changes
// nothing. All or nothing: the page changes once both passes are done.
void smooth_step(BitmapHeader* page, const SmoothParams& p);

// Test hook: smooth every page on its runs (the method for pages too large
// for rows of bits) instead of on rows of bits.
void smooth_use_runs_only_for_tests(bool on);

// The doubling mask of the option QZ_DOUBLE: its value when the value's
// first character is "0" to "3" and its number is 0 to 3, else (also when
// the option is absent) 3.
struct DoubleParams {
  int mask = 3;
};
DoubleParams double_params(const OptionValues& options);

// double_image with the mask (0 changes nothing).
void double_step(BitmapHeader* page, const DoubleParams& p);

}  // namespace qz
