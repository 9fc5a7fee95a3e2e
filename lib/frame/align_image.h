// Aligning an image with a reference image, the work of AlignImage: by
// moving zones of the image into the reference's frame, or by mapping the
// whole image through an alignment transform record. Both build a new image
// behind a new handle out of the public exports (ImageDuplicate,
// BlankImage, SubImage, ImbedImage, Enhance, FreeImage), called as nested
// exports; the images the caller gave are never changed.
#pragma once

#include <cstdint>

namespace qz {

// Modes in the two low bits of the flags, and the bit that keeps the
// reference's own pixels in the result.
constexpr int kAlignByTransform = 1;
constexpr int kAlignByZones = 2;
constexpr int kAlignKeepReference = 0x80;

// source and reference: image handles (the reference is used by zone mode
// and with kAlignKeepReference only); dest_zones and source_zones: zone
// lists (16-bit count, then 14-byte entries beginning with x, y, width,
// height as 16-bit values); transform: the 20-byte alignment record.
//
// Zone mode: the result has the reference's size and resolutions (a copy of
// the reference with kAlignKeepReference, else blank). Every source zone of
// width > 0 is cut from the source and ORed into the result centred on its
// destination zone, moved left or up to end at the result's right or bottom
// edge, never before its left or top edge, and cut off where it would still
// reach past the result, so the result keeps the reference's size.
//
// Transform mode: the result is the source magnified, sheared and shifted
// (Enhance with the magnification and registration option words, the two
// shears between them) so that a point (x, y) of the reference's frame
// shows what the source holds at
//   x_s = b_x (x + c_x) + a_x b_y (y + c_y),
//   y_s = a_y b_x (x + c_x) + b_y (y + c_y);
// with kAlignKeepReference the reference is ORed in at (0, 0).
//
// Returns the new handle, or -1 with the last error: QZ_ERR_BAD_ARGUMENT for
// flags whose two low bits are 0 or 3, a list or record the mode needs and
// did not get, zone counts that differ or are negative, a source zone of
// negative height, a transform that cannot be inverted or whose result would
// not fit the largest page; otherwise the code of the step that failed. No
// image is left behind on failure.
int16_t align_image(int16_t source, int16_t reference, const uint8_t* dest_zones,
                    const uint8_t* transform, const uint8_t* source_zones, int16_t flags);

}  // namespace qz
