// The PDA image reader (file type 5106): one text header line of
// comma-separated fields, then the page's data.
#pragma once

#include <cstdint>
#include <string>

#include "display/engine/frame.h"

namespace qzd {

constexpr uint32_t kPdaLineLimit = 1024;  // the header line is looked for in these bytes
constexpr size_t kPdaShortestLine = 25;

// The header line "CODING,WIDTH,HEIGHT,SCALE[,...]" ended by a line feed:
// coding 0 uncompressed, 1 G3, 2 G4; resolution 1200 / SCALE (300 when
// SCALE is 0), width and height divided by a SCALE other than 0, a height
// of 0 taken as 4080; the data follows the line feed. 11074 for a line
// shorter than 25 characters, none within 1024 bytes, or another coding.
int pda_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
             bool keep_file_services = false);

}  // namespace qzd
