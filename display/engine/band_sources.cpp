// The band source of each reader, by file type (the reader table).
#include "display/engine/band_source.h"
#include "display/engine/codes.h"
#include "display/engine/readers.h"

namespace qzd {

int make_band_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  const ReaderOps* reader = reader_of(get_value(r, kParFileType));
  if (!reader || !reader->band_source) return kNotSupported;
  return reader->band_source(cx, r, out);
}

}  // namespace qzd
