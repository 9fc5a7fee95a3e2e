// Rectangular crop: finds a white page lying in a dark surround (a page
// scanned on a black background), straightens it and cuts the image to it
// with a margin.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/rect.h"

namespace qz {

struct RectCropParams {
  bool on = false;      // the option RECTCROP is given
  int32_t margin = 0;   // its value
  uint16_t x_resolution = 0;  // for the straightening shears
  uint16_t y_resolution = 0;
};

// From the option RECTCROP and the page's resolutions.
RectCropParams rect_crop_params(const OptionValues& options, uint16_t x_resolution,
                                uint16_t y_resolution);

// The page's left edge on a line (the end of a leading black run, 0 when
// the line starts white) and right edge (the start of a trailing black run,
// the width when it ends white); false for a line of one single run (all
// white or all black), which has no edges.
bool line_page_edges(const LineRecord& line, uint32_t width, int32_t* left, int32_t* right);

// The drift of the page's edges per 20 lines: the most frequent difference
// (-20 .. 20) between the edges of every 20th line, each difference counted
// with its two neighbours; left edges only where both are above 10, right
// edges where both are below width - 10 (of equally frequent neighbours,
// the middle one; of two, the one nearer 0). 0 when nothing was measured.
int32_t rect_crop_drift(const BitmapHeader* page);

// The skew 1 in N that removes a drift of k columns per 20 lines:
// N = (|k| / 2 + 20) / |k| with k's sign; 0 for no drift.
int32_t rect_crop_skew(int32_t drift);

// The page inside the surround: lines are page lines when their run bytes
// take more than 30 bytes or they hold a white run longer than 300 pixels;
// the top is the first line of the first 75 page lines that come without
// a gap of more than 10 other lines, the bottom the same from the last
// line up; left and right are the most frequent edges of the lines between
// (each counted over the 5 values around it). False when there is no page.
bool rect_crop_find(const BitmapHeader* page, Rect* found);

// Does nothing (0) when the option is absent. Otherwise sends
// "\nRECTANGULAR CROP ... ", straightens a drifting page (the shears fill
// with black: the surround goes on), finds the page and cuts the image to
// it with the margin on every side (clipped to the image). When no page is
// found sends "RECTCROP found no image\n" at level 3 and returns -1 with
// the image as it was (unstraightened). The crop is recorded for
// transform tracking.
int rect_crop(BitmapHeader* page, const RectCropParams& p);

}  // namespace qz
