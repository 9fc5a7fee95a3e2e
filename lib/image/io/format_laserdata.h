// LaserData: a 32-byte little-endian header (magic 0xDCDC) in a 512-byte
// block, then one coded strip (modified Huffman, T.4 or T.6).
#pragma once

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// Reads the header (held as the image's header) and the strip into the
// working image. 0, or an error exit: 4014 for a bad header, 4002 for a
// compression the format does not carry.
int read_laserdata(WorkPage& page, int file);
// Refuses (4002, error exit) a compression LaserData cannot carry: only
// modified Huffman, T.4 and T.6 are written. Called before the output opens.
void check_laserdata_compression();
// Writes the image as LaserData in the current compression and fill order.
void write_laserdata(BitmapHeader* image, int file);

}  // namespace qz
