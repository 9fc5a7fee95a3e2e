// The front-and-back reader (file type 5111, first bytes 0x80 0x00): a
// 128-byte header describing one or two G4-coded images.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

constexpr uint32_t kTwoImageHeaderBytes = 128;

// Header (numbers least significant byte first): resolution (16 bits) at
// 2; the front image's data offset at 4 and size word at 8, the back
// image's at 12 and 16 (32 bits each). A size word holds the width in
// bytes in its high 16 bits and the height in its low 16 bits. Two pages
// when the back image has an offset and a size, else one. 11033 for a
// short header, 11032 for a page not below the page count.
int two_image_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page,
                   const int32_t* params, bool keep_file_services = false);

// Selects page 0 (front) or 1 (back): 10023 outside the page count.
int two_image_select_page(Handle h, int32_t page);

}  // namespace qzd
