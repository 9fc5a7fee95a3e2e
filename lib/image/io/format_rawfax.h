// Raw fax: an 8-byte header (byte 1 0x40 for fine resolution, every other
// byte 0), then T.4 one-dimensional rows of 1728 pixels, least significant
// bit first, to the end of the file.
#pragma once

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// Reads every row up to the end-of-page code or the end of the data (at
// most 32767 rows) into the working image. 0, or an error exit (4014).
int read_raw_fax(WorkPage& page, int file);
// Writes the image at 1728 pixels (every line cut or padded to it).
void write_raw_fax(BitmapHeader* image, int file);

}  // namespace qz
