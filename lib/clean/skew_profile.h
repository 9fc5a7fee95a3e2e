// Skew by projection profiles: a second, independent measure of how far the
// text lines of a page slope, used by the deskew (lib/clean/deskew.h) when
// its bar-following measure finds nothing or goes astray (specks, dot
// screens, ruled lines).
//
// The black runs of every line are collected once, straight from the run
// bytes, into compact arrays of pieces: the black pixels of a block of 32
// columns of one line (16 for the coarse sweep) at their mean column, so a
// busy line gives at most one piece a block; a lone pixel in a block, a
// speck, gives none. Lines near the top and bottom edges of the page weigh
// less, so that the page's own level edges make no peak. For a candidate
// slope t every piece adds its pixels to the row bin at y + x * t; text
// lines fall into few bins when t matches their slope, so the sum of the
// squared differences of neighbouring bins peaks there. A coarse sweep
// over +-6 degrees in steps of 0.1 (every fourth line, bins four lines
// high, at 300 dpi; as high in inches at a lower resolution) finds the
// peak; a fine sweep around it (every line, pixels shared
// between the two nearest bins, the bins started at four places within a
// line so that slope 0, where every line's pixels meet the bins' edges
// alike, gets no lead; the scores smoothed, moved on while its top lies
// at its ends) places it to about 0.02 degree.
//
// Confidence: the peak (with its neighbours) of the mean score over the
// bins that every column reaches stands at least 2.5 times above the
// median of the sweep, agrees with the peak of the whole profile, and lies
// away from the ends of the sweep. A blank page, noise or specks alone
// give none.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

struct SkewProfileResult {
  bool confident = false;  // a clear peak well above the flat level; the rest is
                           // measured only when confident
  double slope = 0;        // t of the peak: lines rise by t pixels a pixel to the right
  double degrees = 0;      // the same as an angle
  int32_t skew = 0;        // 1 in N with the deskew's sign (0: straight or too small to say)
  double peak_ratio = 0;   // peak score over the median score of the coarse sweep
};

// The largest slope the sweep tries, in degrees.
inline constexpr double kProfileMaxDegrees = 6.0;

// Measures the page, of vertical resolution y_resolution (0: unknown,
// taken as 300 dpi). A page with too few black pixels, or whose profile
// has no clear peak (noise), gives confident = false. Reads the run bytes
// only; the page is not changed.
SkewProfileResult profile_skew(const BitmapHeader* page, uint32_t y_resolution = 0);

// The skew 1 in N as an angle in degrees (N = 0: 0).
double skew_degrees(int32_t skew);

// A slope as 1 in N: N = 1 / t rounded, 0 when |N| would pass INT32_MAX.
int32_t skew_of_slope(double slope);

}  // namespace qz
