// The band source of each reader, by file type.
#include "display/engine/band_source.h"
#include "display/engine/cals.h"
#include "display/engine/codes.h"
#include "display/engine/maker_raster.h"

namespace qzd {

int make_band_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  switch (get_value(r, kParFileType)) {
    case kFileCals:
      return make_cals_source(cx, r, out);
    case kFileMakerRaster:
      return make_maker_raster_source(cx, r, out);
    default:
      return kNotSupported;
  }
}

}  // namespace qzd
