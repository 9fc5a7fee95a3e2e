// Overlays: other images shown over an image, kept in identifier order.
// An overlay's image belongs to the table once given (attribute 2903) and
// is freed with its entry or with the image.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

// Overlay attributes.
enum OverlayAttribute : int {
  kOverlayShown = 2901,   // flag, 0 or 1
  kOverlayImage = 2903,   // the overlay's image handle
  kOverlayLeft = 2904,    // its rectangle in the base image's pixels
  kOverlayTop = 2905,
  kOverlayWidth = 2906,
  kOverlayHeight = 2907,
  kOverlayValue2061 = 2910,  // sets parameter 2061 of the overlay's image
};

// Adds an overlay: *id -1 takes the last identifier + 1 (4 for the first);
// 11100 for an identifier already present.
int add_overlay(Handle h, int32_t* id);
// Removes one (11095 when absent) or, for -1, every overlay; 11099 with
// none. An owned overlay's image is freed.
int remove_overlay(Handle h, int32_t id);
// Sets an attribute (2900-2912): 11095 for an absent identifier, 11099
// with no overlays, 11007 for 2908, 2909 and numbers outside the range,
// 11000 for the vector attributes 2900 and 2902. An image that is the base
// image or holds it as an overlay is refused with 11095 (drawing it would
// never end).
int set_overlay_attribute(Handle h, int attribute, int32_t id, int32_t value);
// The identifiers in table order.
int overlay_ids(Handle h, int32_t* ids, int32_t capacity, int32_t* count);

// Gives the overlays the base image's window palette (when it has one) and
// window depth, through their own overlays too.
int pass_window_palette(Context& cx, ImageRecord& base);
// Draws the shown overlays of `base` whose rectangle meets the window, with
// the base's window, scale and orientation; `drawn` counts them.
struct WindowTarget;
struct DrawRequest;
int draw_overlays(Context& cx, ImageRecord& base, WindowTarget* window, int32_t x, int32_t y, int32_t w,
                  int32_t hgt, const DrawRequest& req, int32_t* drawn);

// A transparent colour (0x00RRGGBB) for an image, or none (-1).
int set_transparent_colour(Handle h, int32_t rgb);

}  // namespace qzd
