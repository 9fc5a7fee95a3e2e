// Barcode reader: one horizontal Code 39 or Interleaved 2 of 5 symbol in a
// window of a bitonal page.
//
// Rows of the window are taken from the middle outwards (y + h, y + h - 1,
// y + h + 1, ... with h = height / 2, offsets below h). Each row is read as
// run lengths from the first bar at or after column x up to the quiet zone
// (a white run of 25 pixels or more) or the window's right edge; element
// widths of up to 8 consecutive rows with the same element count are summed
// and split into narrow and wide at the widest gap of their histogram, bars
// and spaces apart, and the row is decoded.
//
// Output text: "-" when the symbol was read right to left (flag 256), the
// symbology identifier "]A0" (Code 39) or "]I0" (Interleaved 2 of 5), the
// data characters and a terminating zero; it never needs more than
// kBarcodeTextSize bytes.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"
#include "lib/image/model/bitmap.h"

namespace qz {

constexpr uint16_t kBarcodeCode39 = 1;
constexpr uint16_t kBarcodeInterleaved25 = 2;
constexpr uint16_t kBarcodeReversed = 256;
constexpr int32_t kBarcodeTextSize = 128;

// Reads the window (x, y, width, height) of bitmap, which the caller has
// checked to lie inside the page, with the symbologies of flags. Returns 0
// with the text in out (kBarcodeTextSize bytes), or -1 with the last-error
// word kBarcodeUndecoded when some row got past a start pattern and failed,
// else kBarcodeNotFound; out then holds the empty text. A width of 0 or less
// or a height below 2 fails with kBarcodeNotFound without reading a row.
int read_barcode(const BitmapHeader* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint16_t flags, char* out);

}  // namespace qz
