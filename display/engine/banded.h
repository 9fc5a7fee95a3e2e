// The PBIT banded raster reader (file type 5108): a 60-byte big-endian
// header and a page of G4-coded bands of equal height.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

constexpr uint32_t kBandedHeaderBytes = 60;

// Header: word 0 the first band's offset, "PBIT" at 2, resolution (16 bits)
// at 6, then 32-bit width at 8, height at 12, band height at 16 and the
// offset of the table of 32-bit band sizes at 20. Each band follows the one
// before it. The image is one column of bands (type 3502). 11033 for a
// short header; 11027 for a band height of 0 or a band table that is cut
// or places a band past 32-bit offsets.
int banded_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
                bool keep_file_services = false);

}  // namespace qzd
