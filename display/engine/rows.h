// Whole-page decoding for tests, the probe tool and conversions: one page
// top-down in stored orientation, one strip or a grid of tiles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

// The output row of an image: 1 and 2 bits per pixel packed (most
// significant bit first, as stored), every other depth 4 bytes a pixel:
// 0, red, green, blue (4 and 8 bits through the image palette).
int output_row_bytes(Handle h, uint32_t* bytes);

// Receives each output row in order, from row 0; a non-zero result stops
// the decoding and is returned.
using RowSink = int (*)(void* user, int32_t row, const uint8_t* data, uint32_t bytes);

// Decodes the current page. Each tile or strip has its own offset,
// compression, polarity and bit order; a tile with offset 0 reads white.
int read_page_rows(Handle h, RowSink sink, void* user);

// TIFF LZW (most significant bit first, codes widening one early) into
// `wanted` bytes; the stream's bytes past its end read as 0. 11037 for a
// code that is not in the table, 11028 for the old bit-reversed coding.
int lzw_decode_tiff(const uint8_t* data, size_t bytes, uint8_t* out, size_t wanted);

}  // namespace qzd
