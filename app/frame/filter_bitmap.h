// The fixed image as the TWAIN filter takes it: a bitmap file. A file that
// already starts with "BM" is copied unchanged; any other image is read
// row by row through the display library and written as a bitmap file:
// the 14-byte file header, the 40-byte information header (pixels per
// metre = dots per inch x 39.37008, rounded), a black-and-white colour
// table for one-bit images, rows bottom-up, each padded to 32 bits.
// Images of more bits are written as 24-bit rows of blue, green and red.
#pragma once

#include <string>

namespace qz::app {

// Writes `target` from `fixed` through a new file beside it and a rename:
// the target is untouched unless the whole bitmap reached its place. 0 on
// success, else the display library's code (or -1 when a file could not
// be read or written).
int write_filter_bitmap(const std::string& fixed, const std::string& target);

}  // namespace qz::app
