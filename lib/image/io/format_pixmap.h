// Pixel Map: a 10-byte little-endian header (magic 0x4354, width, height,
// resolution, flags) and a body of raw rows, a transition list or one T.6
// strip. Flags: bit 0 set photometric 0 (clear 1), bit 1 set fill order 2
// (clear 1), 0x08 transition list, 0x10 T.6.
#pragma once

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// Reads the header (held as the image's header) and the body into the
// working image. 0, or an error exit (4014) for a bad header.
int read_pixelmap(WorkPage& page, int file);
// The save's Pixel Map letters, applied in order to the record written:
// 'g' a T.6 body, 'r' a transition list, 's' no transition list.
void pixelmap_flag_letter(char letter);
// Forgets the letters of an earlier save.
void pixelmap_forget_letters();
// Writes the image as Pixel Map: the held record or a new one (flags 1),
// changed by the letters; every body as the written flags declare it.
void write_pixelmap(BitmapHeader* image, int file);

}  // namespace qz
