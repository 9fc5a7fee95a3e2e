// CALS raster type 1: a 2048-byte header of sixteen 128-byte text records,
// then one T.6 strip to the end of the file.
#pragma once

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// Reads the header (held as the image's header) and the body into the
// working image. 0, or an error exit (4014) for a bad header.
int read_cals(WorkPage& page, int file);
// Writes the image as CALS: the held CALS header or a new one, with the
// size and resolution records filled in, then the rows coded T.6.
void write_cals(BitmapHeader* image, int file);

}  // namespace qz
