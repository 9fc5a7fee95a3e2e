// The band source of each reader, by file type.
#include "display/engine/band_source.h"
#include "display/engine/codes.h"
#include "display/engine/jpeg.h"

namespace qzd {

int make_band_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  switch (get_value(r, kParFileType)) {
    case kFileJpeg:
    case kFileTiff:  // pages of compression 4210 (JPEGInterchangeFormat)
      return make_jpeg_source(cx, r, out);
    default:
      return kNotSupported;
  }
}

}  // namespace qzd
