// The band source of each reader, by file type.
#include "display/engine/band_source.h"
#include "display/engine/codes.h"

namespace qzd {

int make_band_source(Context&, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  switch (get_value(r, kParFileType)) {
    default:
      return kNotSupported;
  }
}

}  // namespace qzd
