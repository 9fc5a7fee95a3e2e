// The decoding hook of the readers other than TIFF: a reader gives the page
// decoder (page_decoder.h) a band source for the page selected, and the
// decoder asks it for bands of rows in the image's output layout (rows.h:
// packed 1- or 2-bit rows, else 0, R, G, B per pixel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "display/engine/frame.h"

namespace qzd {

class BandSource {
 public:
  virtual ~BandSource() = default;
  // Rows per band; every band but the last holds this many.
  virtual int32_t band_rows() const = 0;
  // Decodes band `band` (0-based) into `out`, rows of `row_bytes` bytes;
  // `rows` receives the rows written. `file` is the image's open file (the
  // record may move between calls, so it is passed each time). Bands may
  // be asked for in any order.
  virtual int decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) = 0;
};

// The band source of the record's current page, by its file type (the
// width, height and bits the reader put in the record give the layout).
// 11028 for a file type without one.
int make_band_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

}  // namespace qzd
