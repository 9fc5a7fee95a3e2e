// Glue between the library's run-coded rows and the compression engine:
// the writers code strips with lu_compress_image, the readers decode strips
// with lu_draw_image. Both go through the engine objects of lu_engine.h;
// strip_codec.h offers the same coding on memory buffers.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Caller functions. "context" is the caller's file (or any word it likes);
// it is passed back unchanged as the first argument of every call.
// Returns the count written; fewer than count (or -1) is a write failure.
using GlueWriteFn = int32_t (*)(intptr_t context, const void* data, int32_t count);
// Returns the count read (0 at the end of the file) or -1.
using GlueReadFn = int32_t (*)(intptr_t context, void* buffer, int32_t count);
// origin 0 from the start, 1 from the current position, 2 from the end;
// returns the new position or -1.
using GlueSeekFn = int64_t (*)(intptr_t context, int64_t offset, int32_t origin);
// Returns the run bytes of row `row` (null: a white row). The glue passes a
// null row_buffer (rows are coded from their runs, never unpacked), the
// width and 0.
using GlueRowFn = const uint8_t* (*)(intptr_t context, int32_t row, uint8_t* row_buffer,
                                     int32_t width, int32_t reserved);

// Engine scheme of a library compression number for coding: 1 raw (4203),
// 2 modified Huffman (4205), 3 G3 one-dimensional (4200), 4 G4 (4202),
// 5 G3 two-dimensional (4201); any other number is taken as a scheme.
int32_t compress_scheme_for_mode(int32_t mode);
// Engine scheme of a library compression number for decoding: 2, 3, 4, 5
// as above and 32773 PackBits (4207); 0 for any other (nothing to decode).
// TIFF Compression 3 with T4Options bit 0 set is two-dimensional: pass 5.
int32_t draw_scheme_for_mode(int32_t mode);

// Codes `height` rows of `width` pixels as one strip and hands the coded
// bytes to write(context, ...) in pieces of at most 32000 bytes.
// photometric non-zero: black is 0 in the output (rows are inverted).
// fill_order other than 1: least significant bit first.
// G3 (3, 5) strips carry an EOL before every row (not byte-aligned: TIFF
// T4Options 0 or 1) and end with RTC; G4 strips end with EOFB; modified
// Huffman rows start on byte boundaries.
// Returns 0, or -1 with the last-error word QZ_ERR_WRITE_FAILED when the engine refused a
// parameter, the coding failed or a write came up short. Diagnostics go to
// the message channel at level 6. `seek` is kept but not called.
int lu_compress_image(int32_t height, int32_t width, int32_t x_resolution, int32_t y_resolution,
                      int32_t mode, int32_t photometric, int32_t fill_order, intptr_t context,
                      GlueWriteFn write, GlueSeekFn seek, GlueRowFn row);

// Decodes one coded strip of `height` rows of `width` pixels that starts at
// file_offset of the caller's file (read through seek(offset, 0) and read(),
// in pieces of at most 32000 bytes). Each decoded row becomes the run bytes
// of the line record at *cursor (a tracked allocation under the current
// allocation id), and the cursor moves on; rows after an end-of-page code
// are white. On success *cursor has moved past exactly `height` records and
// the result is 0. A mode without a decoding scheme (1 included) returns 0
// at once and adds no rows.
// On bad or truncated data: "\nLuDrawImage: %ld" at level 2 and
// "\nWARNING--BAD IMAGE DATA, TRUNCATING IMAGE!" at level 3, result -1; the
// rows decoded so far stay in the caller's array (their count is how far the
// array's run pointers are filled) and *cursor is left unchanged. Every exit
// destroys the engine image and restores the DRAW_RUNS slot.
int lu_draw_image(int32_t height, int32_t width, int32_t x_resolution, int32_t y_resolution,
                  int64_t file_offset, int32_t mode, int32_t photometric, int32_t fill_order,
                  intptr_t context, GlueReadFn read, GlueSeekFn seek, LineRecord** cursor);

}  // namespace qz
