// The band source of each reader, by file type.
#include "display/engine/band_source.h"
#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {

int make_band_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  switch (get_value(r, kParFileType)) {
    case kFileCals:
      return make_strip_source(cx, r, out);
    case kFileMakerRaster:
      return make_tile_table_source(cx, r, out);
    default:
      return kNotSupported;
  }
}

}  // namespace qzd
