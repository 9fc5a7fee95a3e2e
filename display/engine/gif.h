// The GIF reader: indexes every image of the file once (with the comment,
// application, graphic control and plain text extensions met on the way),
// sets the record up for the page asked for, and decodes a page's LZW data
// (least significant bit first) with interlaced rows put in display order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"

namespace qzd {

// Extension list kinds.
enum GifList : int {
  kGifComments = 7400,     // label 0xFE
  kGifApplication = 7401,  // 0xFF
  kGifControl = 7402,      // 0xF9
  kGifPlainText = 7403,    // 0x01
};

// Opens a GIF file at `page` (from 0) behind a new image: 11033 for
// another signature, 11027 for an unknown block or extension label, 10013
// when the blocks run past the end of the file, 11032 for a page not below
// the number of images, 11062 for a page without a colour table. `params`
// is applied last. With `keep_file_services` the context's file services
// become the image's own. On failure *out is 0 and nothing is left.
int gif_open(Context& cx, const char* name, uint32_t length, Handle* out, int32_t page, const int32_t* params,
             bool keep_file_services = false);

// Selects a page of an open GIF image: 11056 for a page below 0 or not
// below the number of images, 11000 for an image that is not a GIF file.
int gif_select_page(Handle h, int32_t page);

// One extension block: the file offset of its "!" and the bytes of its
// sub-blocks summed.
struct GifBlock {
  uint32_t offset;
  uint32_t length;
};
// The extensions of one kind (7400..7403), in file order; 11095 for
// another kind.
int gif_extensions(Handle h, int kind, std::vector<GifBlock>* out);

// Interlaced GIF rows: the display row of the `k`-th row stored (passes of
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1).
int32_t gif_interlaced_row(int32_t k, int32_t height);

// The band source of a GIF page.
int make_gif_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

}  // namespace qzd
