// The table of the display engine's readers (readers.h).
#include "display/engine/readers.h"

#include "display/engine/banded.h"
#include "display/engine/bitonal_grid.h"
#include "display/engine/bmp.h"
#include "display/engine/cals.h"
#include "display/engine/chain_raster.h"
#include "display/engine/codes.h"
#include "display/engine/gif.h"
#include "display/engine/header512.h"
#include "display/engine/jpeg.h"
#include "display/engine/maker_raster.h"
#include "display/engine/pcx.h"
#include "display/engine/pda.h"
#include "display/engine/record_stream.h"
#include "display/engine/tiff.h"
#include "display/engine/two_image.h"

namespace qzd {
namespace {

// The open of each reader with the one signature of the table. A reader
// whose open takes a page (or a start offset) opens the first.
template <auto Open>
int open_file(Context& cx, int, const char* name, uint32_t length, Handle* out,
              const int32_t* params, bool in_memory) {
  return Open(cx, name, length, out, params, in_memory);
}
template <auto Open>
int open_first_page(Context& cx, int, const char* name, uint32_t length, Handle* out,
                    const int32_t* params, bool in_memory) {
  return Open(cx, name, length, out, 0, params, in_memory);
}
// The chain of text records starts after its text header.
int open_chain(Context& cx, int type, const char* name, uint32_t length, Handle* out,
               const int32_t* params, bool in_memory) {
  return chain_open(cx, name, length, out, 0, params, in_memory,
                    type == kFileChainText ? kChainTextHeaderBytes : 0);
}

constexpr ReaderOps kReaders[] = {
    // TIFF's band source serves its pages of compression 4210
    // (JPEGInterchangeFormat); its other pages are strips and tiles.
    {"TIFF", {kFileTiff, 0}, open_first_page<tiff_open>, tiff_select_page, make_jpeg_source},
    {"CALS", {kFileCals, 0}, open_file<cals_open>, nullptr, make_strip_source},
    {"maker raster",
     {kFileMakerRaster, 0},
     open_first_page<maker_raster_open>,
     nullptr,
     make_tile_table_source},
    {"embedded raster", {kFileTiffEmbedded, 0}, open_file<embedded_raster_open>, nullptr, nullptr},
    {"record stream",
     {kFileRecords, 0},
     open_first_page<record_stream_open>,
     record_stream_select_page,
     make_record_stream_source},
    {"PDA", {kFilePda, 0}, open_file<pda_open>, nullptr, make_strip_source},
    {"512-byte header", {kFileHeader512, 0}, open_file<header512_open>, nullptr, make_strip_source},
    {"banded", {kFileBanded, 0}, open_file<banded_open>, nullptr, make_tile_table_source},
    {"chain", {kFileChain, kFileChainText}, open_chain, chain_select_page, make_strip_source},
    {"two image",
     {kFileTwoImage, 0},
     open_first_page<two_image_open>,
     two_image_select_page,
     make_strip_source},
    {"PCX", {kFilePcx, 0}, open_file<pcx_open>, nullptr, make_pcx_source},
    {"DCX", {kFileDcx, 0}, open_first_page<dcx_open>, dcx_select_page, make_pcx_source},
    {"BMP", {kFileBmp, kFileBitmapArray}, open_file<bmp_open>, nullptr, make_bmp_source},
    {"GIF", {kFileGif87, kFileGif89}, open_first_page<gif_open>, gif_select_page, make_gif_source},
    {"JPEG", {kFileJpeg, 0}, open_first_page<jpeg_open>, jpeg_select_page, make_jpeg_source},
};

}  // namespace

std::span<const ReaderOps> readers() { return kReaders; }

const ReaderOps* reader_of(int type) {
  if (type == 0) return nullptr;
  for (const ReaderOps& r : kReaders) {
    for (int t : r.types) {
      if (t == type) return &r;
    }
  }
  return nullptr;
}

}  // namespace qzd
