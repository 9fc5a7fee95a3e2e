// The TIFF reader: open, page select, the tags of any page, the
// embedded-raster test, and the strip or tile layout of a page.
#pragma once

#include <cstdint>
#include <vector>

#include "display/engine/frame.h"

namespace qzd {

// Opens a TIFF file behind a new image and selects `page`; `params` is
// applied after (pairs ended by 3999, or null). On failure *out is 0.
// With `keep_file_services` the context's file services (open, read,
// close, size) become the image's own, so that every later call reads the
// file through them (files in memory).
int tiff_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
              bool keep_file_services = false);

// Selects a page of an open TIFF image: 11056 beyond the chain's end.
int tiff_select_page(Handle h, int32_t page);

// Detection's test: does the first directory carry compression 15823?
int tiff_embedded_test(Context& cx, const char* name, bool* embedded);

// Reads the values of a tag of a page into `buffer` (at most `size`
// bytes, whole values only) in host byte order; `copied` receives the
// number of values. 11096 when absent, 11095 for tag 0 or a buffer smaller
// than one value, 11000 for an image that is not a TIFF file.
int read_tag_value(Handle h, int32_t tag, int32_t page, void* buffer, uint32_t size, uint32_t* copied);
// The type code (7500 + field type - 1, or 7512) and the size in bytes.
int read_tag_type(Handle h, int32_t tag, int32_t page, int32_t* found, int32_t* type, uint32_t* size);

// The file offset of the JPEG stream of the current page
// (JPEGInterchangeFormat): 11028 when the page has none.
int tiff_jpeg_stream(Context& cx, ImageRecord& r, uint32_t* offset);

// One tile (or strip) of the current page, as the row decoder needs it.
struct TileData {
  uint32_t offset;      // 0: the tile reads white
  uint32_t byte_count;  // 0 when the file does not say
  int32_t compression;
};
// The data of every tile of the current page, row by row; and for a
// page that is one strip, that strip.
int page_tiles(Context& cx, ImageRecord& r, std::vector<TileData>* tiles);

}  // namespace qzd
