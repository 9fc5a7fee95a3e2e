// Scale, fit and scroll state of an image shown in a window: the checks
// that keep the values valid, the fit methods, zoom ratios and zooming to a
// rectangle. Scales are in 1/2048 units (2048 is one image pixel a window
// pixel), valid from 16 to 32,768.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

constexpr int32_t kMinScale = 16;
constexpr int32_t kMaxScale = 32768;

// Parameter numbers of the view state.
enum ViewParam : int {
  kParWindowHeight = 2102,
  kParWindowWidth = 2103,
  kParWindowXRes = 2104,
  kParWindowYRes = 2105,
  kParWindowOriginX = 2109,
  kParWindowOriginY = 2110,
  kParStateBounds = 2200,
  kParGravityH = 2202,
  kParDisplayMirrorH = 2203,
  kParDisplayRotation = 2204,
  kParGravityV = 2206,
  kParDisplayMirrorV = 2207,
  kParScaleX = 4099,
  kParScaleY = 4100,
  kParScrollX = 4101,
  kParScrollY = 4102,
};

// What validate_view checks (bits may be combined).
enum ValidateWhat : int { kCheckWindow = 1, kCheckImage = 2, kCheckScales = 4 };

// The shown width and height and resolutions of the image (exchanged under
// an odd number of quarter turns).
struct ShownImage {
  int32_t width, height, xres, yres;
};
ShownImage shown_image(const ImageRecord& r);

// Checks the window (11077-11080), the image (11002, 11003) and the scales
// (11008); with image and scales the scaled extents are given (one more
// than extent x scale / 2048 for types 3500 and 3502).
int validate_view(const ImageRecord& r, int what, int64_t* scaled_width = nullptr, int64_t* scaled_height = nullptr);

// extent x scale / 2048 in 64 bits, limited to the 32-bit range.
int32_t scaled_extent(int64_t extent, int32_t scale);

// Brings the scales into 16 .. 32,768 keeping their proportion where it
// can, then bounds the scroll positions when the state bounds flag is on.
void normalise_view(ImageRecord& r);

// Fit methods 3400, 3402-3405 (11010 for any other).
int fit_view(ImageRecord& r, int method);
int fit_image(Handle h, int method);
// Validates everything and normalises.
int apply_scale(Handle h);
// Zoom ratio from:to keeping the image point at the window's centre
// (11040, 11041 for a term outside 1 .. 32,768).
int set_zoom_ratio(Handle h, int32_t from, int32_t to);
int zoom_ratio_on(ImageRecord& r, int32_t from, int32_t to);
// Zooms to a rectangle of window coordinates less the window origin
// (11025, 11026 for a width or height of 0 or less).
int zoom_to_rect(Handle h, int32_t left, int32_t top, int32_t width, int32_t height);
int zoom_rect_on(ImageRecord& r, int32_t left, int32_t top, int32_t width, int32_t height);

}  // namespace qzd
