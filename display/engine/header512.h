// The reader of the raster format with a 512-byte header (file type 5107,
// first bytes 0xDC 0xDC); the page's data follows the header.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

constexpr uint32_t kHeader512Bytes = 512;

// Header (16-bit numbers least significant byte first): byte 10 must be 1
// and the words at 20 and 22 0, else 11028; byte 12 the coding (1
// uncompressed, 2 G3, 5 G4, else 11028); byte 13 1 for most significant
// bit first; height at 6, width at 8, vertical resolution at 16,
// horizontal at 18. 11033 for a header shorter than 512 bytes.
int header512_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
                   bool keep_file_services = false);

}  // namespace qzd
