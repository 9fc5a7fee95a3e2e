// Coordinates and orientation: how a point or rectangle moves between image
// pixels, window pixels and thousandths of an inch under the image's mirror
// flags and quarter turns, and how the orientation orders a drawing's bands.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

// Mirror flags (bit 0 left-right, bit 1 top-bottom) and quarter turns
// clockwise; the code is mirror + 4 x turns, 0 to 15.
struct Orientation {
  int mirror = 0;
  int turns = 0;
  int code() const { return mirror + 4 * turns; }
};
// The file's orientation (2019-2021) combined with the display's
// (2203, 2204, 2207).
Orientation orientation_of(const ImageRecord& r);

// The view state a conversion needs.
struct ViewState {
  int32_t width = 0, height = 0;  // image pixels, before turning
  int32_t xres = 1, yres = 1;     // image resolutions
  int32_t scale_x = 2048, scale_y = 2048;
  int32_t scroll_x = 0, scroll_y = 0;
  int32_t origin_x = 0, origin_y = 0;
  Orientation orient;
};
ViewState view_state_of(const ImageRecord& r);

// Conversion types.
enum ConvertType : int {
  kImageToWindow = 3000,
  kWindowToImage = 3001,
  kImageToInches = 3002,
  kConvertNone = 3003,
  kWindowToInches = 3004,
  kInchesToWindow = 3005,
};

// a x b / c in 64 bits, truncating toward zero, saturated to
// -2147483647 .. 2147483647.
int32_t mul_div_saturated(int64_t a, int64_t b, int64_t c);

// Point maps (mirror, turn, scale and scroll; the window origin added or
// taken off when `origin`). 10023 for a turn outside 0-3.
int image_to_window(const ViewState& v, int64_t x, int64_t y, bool origin, int32_t* wx, int32_t* wy);
int window_to_image(const ViewState& v, int64_t x, int64_t y, bool origin, int32_t* ix, int32_t* iy);

// Conversion of a point or rectangle by type (11010 for another type).
// Rectangles convert their near corner and their far edge and take the
// difference (at least 1; a width or height of 0 stays 0), so that they stay
// where they were under every orientation and scale.
int convert_point_on(const ViewState& v, int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy);
int convert_rect_on(const ViewState& v, int type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t out[4]);
// The handle-checked entries (11009 for a null or stale handle).
int convert_point(Handle h, int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy);
int convert_rect(Handle h, int type, int32_t x, int32_t y, int32_t w, int32_t hgt, int32_t out[4]);
// Sets the scroll so that an image point lands at the window's centre.
int centre_on(Handle h, int32_t x, int32_t y);
void centre_on_record(ImageRecord& r, int32_t x, int32_t y);

// Band traversal by orientation: the quarter turn applied to each band, the
// bottom-up flag and the steps of successive bands through the source.
struct Traversal {
  int band_turn;
  bool bottom_up;
  int row_step;
  int column_step;
};
Traversal traversal_of(int code);

// The band height of the bitonal kind for a granule of `granule` window
// pixels, `group_bytes` bytes a group, row-direction width `w`, display mode
// and band turn.
int32_t bitonal_band_height(int32_t granule, int32_t group_bytes, int32_t w, int mode, int band_turn);

}  // namespace qzd
