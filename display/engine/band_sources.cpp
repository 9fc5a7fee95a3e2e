// The band source of each reader, by file type.
#include "display/engine/band_source.h"
#include "display/engine/bitonal_grid.h"
#include "display/engine/bmp.h"
#include "display/engine/codes.h"
#include "display/engine/gif.h"
#include "display/engine/jpeg.h"
#include "display/engine/pcx.h"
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
    case kFilePcx:
    case kFileDcx:
      return make_pcx_source(cx, r, out);
    case kFileBmp:
    case kFileBitmapArray:
      return make_bmp_source(cx, r, out);
    case kFileGif87:
    case kFileGif89:
      return make_gif_source(cx, r, out);
    case kFileJpeg:
    case kFileTiff:  // pages of compression 4210 (JPEGInterchangeFormat)
      return make_jpeg_source(cx, r, out);
    default:
      return kNotSupported;
  }
}

}  // namespace qzd
