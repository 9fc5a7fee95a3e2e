// The run-based path: a bitonal image's lines handed to the caller's
// DRAW_RUNS callback as run lengths, band by band, with the scale as a
// small fraction.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"
#include "display/view/geometry.h"
#include "display/view/paint.h"

namespace qzd {

// Draws the visible rectangle (x, y, w, h, window coordinates less the
// origin) through DRAW_RUNS: 11082 when no DRAW_RUNS callback is set.
// Each line record holds the run lengths, alternating from white (from
// black when the image's photometric differs from the display's), of the
// source columns the band covers, then that width. Line k of a band is the
// source line shown in the band's k-th window row (column under a quarter
// turn), nearest the band's start first.
int draw_runs(Context& cx, const ImageRecord& r, Handle h, WindowTarget* window, const ViewState& v, int32_t x,
              int32_t y, int32_t w, int32_t hgt, const DrawRequest& req);

}  // namespace qzd
