// Decoding of a page band by band (a band is one row of tiles, or one
// strip), into output rows of the image's layout (rows.h). Used by
// read_page_rows and the line fetch.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <memory>

#include "display/engine/band_source.h"
#include "display/engine/codes.h"
#include "display/engine/frame.h"
#include "display/engine/input_window.h"
#include "display/engine/tiff.h"

namespace qzd {

int decode_tile(int compression, const uint8_t* data, size_t bytes, int32_t width, int32_t rows, size_t row_bytes,
                uint8_t* out);
uint8_t reversed_bits(uint8_t b);
constexpr uint64_t kMaxBandBytes = uint64_t{1} << 29;  // one band of rows in memory
// The most pixels a page may have (a 1200-dpi A0 sheet has 2.2 billion): a
// larger size comes from a damaged header, and decoding it from a short file
// would take minutes.
constexpr uint64_t kMaxPagePixels = uint64_t{3} << 30;

// Decodes a page band by band: a band is one row of tiles (or one strip).
struct PageDecoder {
  std::vector<TileData> tiles;
  int32_t width = 0, height = 0, bits = 1, tw = 0, th = 0, across = 1, down = 1, band_rows = 0;
  bool tiled = false, packed = true, normal = true, reverse_bits = false;
  uint64_t out_row = 0, tile_row = 0;
  std::vector<uint8_t> palette, band, tile;
  InputWindow input{0};        // one tile's or strip's coded bytes
  bool inverted_data = false;  // the coded bytes are stored complemented
  int64_t file_bytes = 0;
  void** file = nullptr;
  std::unique_ptr<BandSource> source;  // the reader's own decoding, for files other than TIFF

  int setup(Context& cx, ImageRecord& r) {
    file = &r.file;
    if (get_value(r, kParFileType) != kFileTiff || get_value(r, kParCompression) == kCompJpeg) {
      return setup_source(cx, r);  // readers other than TIFF's strips, and TIFF's JPEG pages
    }
    int code = page_tiles(cx, r, &tiles);
    if (code) return code;
    width = get_value(r, kParWidth);
    height = get_value(r, kParHeight);
    bits = get_value(r, kParBits);
    tiled = is_tiled_type(r.type);
    tw = tiled ? get_value(r, kParTileWidth) : width;
    th = tiled ? get_value(r, kParTileHeight) : height;
    across = tiled ? get_value(r, kParTilesAcross) : 1;
    down = tiled ? get_value(r, kParTilesDown) : 1;
    if (width < 1 || height < 1 || tw < 1 || th < 1) return kBadImageSize;
    if (uint64_t(width) * uint64_t(height) > kMaxPagePixels) return kBadImageSize;
    if (tiles.size() < static_cast<size_t>(across) * static_cast<size_t>(down)) return kCorruptHeader;
    packed = bits == 1 || bits == 2;
    out_row = packed ? (uint64_t(width) * bits + 7) / 8 : uint64_t(width) * 4;
    tile_row = (uint64_t(tw) * bits + 7) / 8;
    band_rows = th < height ? th : height;
    if (out_row * band_rows > kMaxBandBytes || tile_row * band_rows > kMaxBandBytes) return kNoMemory;
    normal = get_value(r, kParColor) != kColorInverted;
    reverse_bits = get_value(r, kParDirection) == kForward;
    // The palette for 4 and 8 bits.
    palette.assign(256 * 4, 0);
    if (!packed && bits <= 8) {
      int32_t n = get_value(r, kParPaletteSize);
      if (n < 2 || !r.palette) return kImagePalette;
      void* p = nullptr;
      if ((code = mem_lock(cx, r.palette, &p))) return code;
      std::memcpy(palette.data(), p, static_cast<size_t>(n < 256 ? n : 256) * 4);
      mem_unlock(cx, r.palette);
    }
    file_bytes = 0;
    if ((code = file_size(cx, r.file, &file_bytes))) return code;
    band.assign(static_cast<size_t>(out_row * band_rows), 0);
    tile.assign(packed && across == 1 && tile_row == out_row ? 0 : static_cast<size_t>(tile_row * band_rows), 0);
    return kOk;
  }

  // A page decoded by its reader's band source: one column of bands.
  int setup_source(Context& cx, ImageRecord& r) {
    width = get_value(r, kParWidth);
    height = get_value(r, kParHeight);
    bits = get_value(r, kParBits);
    if (width < 1 || height < 1) return kBadImageSize;
    if (uint64_t(width) * uint64_t(height) > kMaxPagePixels) return kBadImageSize;
    int code = make_band_source(cx, r, &source);
    if (code) return code;
    band_rows = source->band_rows();
    if (band_rows < 1 || band_rows > height) band_rows = height;
    tw = width;
    th = band_rows;
    across = 1;
    down = static_cast<int32_t>((int64_t(height) + th - 1) / th);
    tiled = false;
    packed = bits == 1 || bits == 2;
    out_row = packed ? (uint64_t(width) * bits + 7) / 8 : uint64_t(width) * 4;
    tile_row = out_row;
    if (out_row * band_rows > kMaxBandBytes) return kNoMemory;
    band.assign(static_cast<size_t>(out_row * band_rows), 0);
    return kOk;
  }

  // Decodes band `ty` into `band`; `rows_out` receives its rows.
  int decode(Context& cx, int32_t ty, int32_t* rows_out) {
    if (source) {
      *rows_out = 0;
      return source->decode_band(cx, *file, ty, band.data(), static_cast<size_t>(out_row), rows_out);
    }
    int32_t y0 = ty * th;
    *rows_out = height - y0 < th ? height - y0 : th;
    int32_t rows = *rows_out;
    int code = kOk;
    for (int32_t tx = 0; tx < across; ++tx) {
      const TileData& t = tiles[static_cast<size_t>(ty) * across + tx];
      int32_t x0 = tx * tw;
      int32_t cols = width - x0 < tw ? width - x0 : tw;
      if (t.offset == 0 || t.compression == 4207) {
        // A tile without data reads white.
        uint8_t white = packed ? (normal ? 0x00 : 0xFF) : 0xFF;
        if (tile.empty()) {  // a strip decoded straight into the band
          std::memset(band.data(), white, static_cast<size_t>(out_row) * rows);
          continue;
        }
        std::memset(tile.data(), white, tile.size());
      } else {
        int64_t avail = file_bytes - t.offset;
        if (avail < 0) avail = 0;
        uint64_t n = t.byte_count && t.byte_count < uint64_t(avail) ? t.byte_count : uint64_t(avail);
        if (n > kMaxBandBytes) n = kMaxBandBytes;
        // The whole tile into the input window; bytes past the data read 0.
        CodedData data;
        data.offset = t.offset;
        data.expected = static_cast<int64_t>(n);
        data.inverted = inverted_data;
        if ((code = read_whole(cx, *file, data, input, n))) return code;
        uint8_t* coded = input.bytes.data();
        const size_t coded_bytes = input.length;
        if (reverse_bits) {
          for (size_t i = 0; i < coded_bytes; ++i) coded[i] = reversed_bits(coded[i]);
        }
        // A strip as wide as the page decodes straight into the band.
        bool direct = packed && across == 1 && tile_row == out_row;
        code = decode_tile(t.compression, coded, coded_bytes, tw, rows, static_cast<size_t>(tile_row),
                           direct ? band.data() : tile.data());
        if (code) return code;
        if (direct) continue;
      }
      // Into the band's output rows.
      for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* from = tile.data() + static_cast<size_t>(tile_row) * y;
        uint8_t* to = band.data() + static_cast<size_t>(out_row) * y;
        if (packed) {
          uint64_t first_bit = uint64_t(x0) * bits, nbits = uint64_t(cols) * bits;
          if (first_bit % 8 == 0) {
            std::memcpy(to + first_bit / 8, from, static_cast<size_t>(nbits / 8));
            if (nbits % 8) {
              uint8_t mask = static_cast<uint8_t>(0xFF00 >> (nbits % 8));
              uint8_t& last = to[(first_bit + nbits) / 8];
              last = static_cast<uint8_t>((last & ~mask) | (from[nbits / 8] & mask));
            }
          } else {
            for (uint64_t i = 0; i < nbits; ++i) {
              int v = (from[i / 8] >> (7 - i % 8)) & 1;
              uint64_t o = first_bit + i;
              uint8_t m = static_cast<uint8_t>(0x80 >> (o % 8));
              to[o / 8] = static_cast<uint8_t>(v ? to[o / 8] | m : to[o / 8] & ~m);
            }
          }
        } else {
          uint8_t* px = to + static_cast<size_t>(x0) * 4;
          if (t.offset == 0 || t.compression == 4207) {
            for (int32_t x = 0; x < cols; ++x) {
              px[x * 4] = 0;
              px[x * 4 + 1] = px[x * 4 + 2] = px[x * 4 + 3] = 255;
            }
          } else if (bits == 24) {
            for (int32_t x = 0; x < cols; ++x) {
              px[x * 4] = 0;
              std::memcpy(px + x * 4 + 1, from + x * 3, 3);
            }
          } else {
            for (int32_t x = 0; x < cols; ++x) {
              int index = bits == 8 ? from[x] : (from[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
              px[x * 4] = 0;
              std::memcpy(px + x * 4 + 1, palette.data() + index * 4, 3);
            }
          }
        }
      }
    }
    return kOk;
  }
};


}  // namespace qzd
