// The BMP reader: Windows bitmaps (info headers of 36, 40 and 108 bytes),
// OS/2 bitmaps (12 and 64 bytes), OS/2 bitmap arrays and the headerless
// bitmaps of early Windows. Rows stay in the file's order (bottom-up,
// reported through the mirror parameter 2020 = 3801); the band source
// turns blue, green, red pixels into 0, R, G, B and decodes the run-length
// data of compression 4212.
#pragma once

#include <cstdint>
#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

// Opens a bitmap file (file type 5118, or 5119 for OS/2 headers and
// arrays) behind a new image; `params` is applied last. With
// `keep_file_services` the context's file services become the image's own.
// On failure *out is 0 and nothing is left.
int bmp_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
             bool keep_file_services = false);

// The band source of a bitmap image.
int make_bmp_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

}  // namespace qzd
