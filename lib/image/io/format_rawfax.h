// Raw fax: an 8-byte header (byte 1 0x40 for fine resolution, every other
// byte 0), then T.4 one-dimensional rows of 1728 pixels, least significant
// bit first, to the end of the file.
#pragma once

#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// Fewer rows than this are not a page: the read refuses them ("NO IMAGE"),
// so that a file of other bytes that begins like raw fax is not taken for a
// page, and the save refuses a page that the read would not take back.
constexpr uint32_t kRawFaxFewestRows = 20;

// Reads every row up to the end-of-page code or the end of the data (at
// most 32767 rows) into the working image. 0, or an error exit (4014).
int read_raw_fax(WorkPage& page, int file);
// Refuses, before the output opens, a page of fewer than kRawFaxFewestRows
// lines (4004, an error exit).
void check_raw_fax_save();
// Writes the image at 1728 pixels (every line cut or padded to it).
void write_raw_fax(BitmapHeader* image, int file);

}  // namespace qz
