// Shared pieces of the bitonal raster readers (CALS, the maker's tiled
// raster and the other document-imaging formats): the making of a reader's
// image, and a band source that decodes a grid of coded tiles, strips or
// bands (CCITT or uncompressed) into packed output rows.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/engine/band_source.h"
#include "display/engine/frame.h"
#include "display/engine/input_window.h"

namespace qzd {

// Makes the image a reader opens: type and tile grid, the file name (the
// first `length` bytes of `name`, up to a NUL), and with
// `keep_file_services` the context's file services as the image's own (files
// in memory). `fill` sets the reader's parameters on the locked record; the
// caller's list `params` (pairs ended by 3999, or null) is applied after it.
// On any failure the image is freed and *out is 0.
int make_reader_image(Context& cx, int type, int32_t columns, int32_t rows, const char* name, uint32_t length,
                      bool keep_file_services, const int32_t* params,
                      const std::function<int(ImageRecord&)>& fill, Handle* out);

// Sets (number, value) pairs on a record; the first failing pair's code.
int set_parameters(Context& cx, ImageRecord& r, std::initializer_list<std::pair<int, int32_t>> pairs);

// The NUL-ended path of a name given with its length.
std::string reader_path(const char* name, uint32_t length);

// One tile of the grid: where its coded bytes lie and how they are coded.
struct GridTile {
  CodedData data;           // offset or segments; `expected` the byte count when known
  int32_t compression = 0;  // 4200, 4201, 4202, 4203 or 4205; 0 reads white
  bool lsb_first = false;   // bytes stored least significant bit first
  int32_t coded_width = 0;  // pixels of a coded row (at least the columns it covers)
};

// Decodes rows of a grid of bitonal tiles: band b is tile row b. A page of
// one strip is a grid of one tile as large as the page.
class GridSource : public BandSource {
 public:
  int32_t width = 0, height = 0, tile_width = 0, tile_height = 0, across = 1, down = 1;
  std::vector<GridTile> tiles;  // row by row, across x down

  int32_t band_rows() const override { return tile_height; }
  int decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) override;

  // Checks the geometry: 11002 for sizes below 1, 11027 for a tile table
  // that does not cover the grid, 10003 for a band beyond the band limit.
  int check() const;

 private:
  InputWindow input_{0};
  std::vector<uint8_t> tile_;
};

// The band source of a page stored as one coded strip: offset 2004, byte
// count 2003 (0: to the end of the file), compression 2006, bit order 2001.
int make_strip_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

// The band source of a tiled image whose tile attributes give each tile's
// offset, compression and bit order (offset 0 reads white); a tile's bytes
// end where the next tile's begin. With 2049 = 7201 the tiles of the right
// column are coded as wide as the image leaves them.
int make_tile_table_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out);

// The most tiles (or bands) a reader's grid may have: 10003 above.
constexpr uint64_t kMaxGridTiles = uint64_t{1} << 20;


// Reads a 16- or 32-bit number at `b` in either byte order.
inline uint32_t get16(const uint8_t* b, bool big) { return big ? uint32_t(b[0] << 8 | b[1]) : uint32_t(b[1] << 8 | b[0]); }
inline uint32_t get32(const uint8_t* b, bool big) {
  return big ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
             : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
}

// A page table of a multipage reader kept in the record's page-table block
// (word 0 the count, the offsets from word kPageTableLead on): written whole
// by `store_page_offsets`, read by `stored_page_offset` (10023 outside it).
int store_page_offsets(Context& cx, ImageRecord& r, const std::vector<uint32_t>& offsets);
int stored_page_offset(Context& cx, ImageRecord& r, int32_t page, uint32_t* offset);

}  // namespace qzd
