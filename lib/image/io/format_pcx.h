// PCX files of one bit per pixel (a 128-byte header, then run-length coded
// rows), and DCX files: a table of page offsets before PCX pages.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Reads the 128-byte PCX header at offset of the file into the format
// settings and the held header, and checks the page size. Format errors
// are error 4014 through the error exit.
void read_pcx_header(int file, long offset);
// Decodes the rows of the page whose header is at offset into the image,
// which has the header's height in line records. The lines read: the end
// of the data ends the page after the last whole row.
uint32_t read_pcx_rows(int file, long offset, BitmapHeader* image);

// Writes the PCX header and rows of the image at the file's position;
// write errors are error 4004 through the error exit.
void write_pcx_header(int file, const BitmapHeader* image);
void write_pcx_rows(int file, const BitmapHeader* image);

// Resolution of a header's two values, as the reader takes them.
void pcx_resolution(int horizontal, int vertical, int* x, int* y);

// ---- DCX ----
constexpr int kDcxPages = 1023;  // pages a DCX file holds (the table has one more, 0, entry)
constexpr long kDcxTableEnd = 4100;
// True when the file's first bytes are the DCX magic.
bool dcx_magic(const uint8_t* bytes, long count);
// Offset of the page the option QZPAGE asks for (1 when absent) from the
// table of the DCX file; -1 when the file has no such page (after a
// level-3 message; silently above page 1023). Notes whether pages follow.
long read_dcx_table(int file);
// Whether the page last found has pages after it.
int dcx_more_pages();
// Writes the image as a new DCX file, or adds it as the next page when the
// format settings say that the save appends.
void write_dcx(int file, const BitmapHeader* image);

}  // namespace qz
