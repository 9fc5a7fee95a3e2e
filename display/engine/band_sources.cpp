// The band source of each reader, by file type.
#include "display/engine/band_source.h"
#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"
#include "display/engine/record_stream.h"

namespace qzd {

int make_band_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  switch (get_value(r, kParFileType)) {
    case kFileCals:
    case kFilePda:
    case kFileHeader512:
    case kFileChain:
    case kFileChainText:
    case kFileTwoImage:
      return make_strip_source(cx, r, out);
    case kFileMakerRaster:
    case kFileBanded:
      return make_tile_table_source(cx, r, out);
    case kFileRecords:
      return make_record_stream_source(cx, r, out);
    default:
      return kNotSupported;
  }
}

}  // namespace qzd
