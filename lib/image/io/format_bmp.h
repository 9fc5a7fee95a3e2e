// BMP files of one bit per pixel: the 14-byte file header, an information
// header of 40 bytes or more, a two-entry palette and rows padded to 32
// bits, stored bottom-up (top-down when the height is negative).
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Reads the headers of the BMP file open as file into the format settings
// and the held header, and checks the page size. Format errors are error
// 4014 through the error exit.
void read_bmp_header(int file);
// Reads the rows into the image, which has the header's height in line
// records. The lines read: a body that ends early keeps the rows it has
// (they are moved to the top of the image), with a level-3 message.
uint32_t read_bmp_rows(int file, BitmapHeader* image);

// Writes the image as a BMP file (header, palette white and black, rows
// bottom-up); write errors are error 4004 through the error exit.
void write_bmp_header(int file, const BitmapHeader* image);
void write_bmp_rows(int file, const BitmapHeader* image);

// Resolution in dots per inch of a pixels-per-metre field (0 or less: 300)
// and back.
int bmp_dpi_of(int32_t pixels_per_metre);
int32_t bmp_pixels_per_metre(int dpi);

}  // namespace qz
