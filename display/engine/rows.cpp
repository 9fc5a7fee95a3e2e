#include "display/engine/rows.h"

#include <cstring>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/line_codecs.h"
#include "display/engine/tiff.h"

namespace qzd {
namespace {

constexpr uint64_t kMaxBandBytes = uint64_t{1} << 29;  // one band of rows in memory

uint8_t reversed(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Decodes one tile's coded bytes into rows of `row_bytes` (as stored).
int decode_tile(int compression, const uint8_t* data, size_t bytes, int32_t width, int32_t rows, size_t row_bytes,
                uint8_t* out) {
  size_t wanted = row_bytes * static_cast<size_t>(rows);
  switch (compression) {
    case kCompNone:
      std::memset(out, 0, wanted);
      std::memcpy(out, data, bytes < wanted ? bytes : wanted);  // past the data reads 0
      return kOk;
    case kCompPackBits:
      return packbits_decode(data, bytes, out, wanted, nullptr);
    case kCompLzw:
      return lzw_decode_tiff(data, bytes, out, wanted);
    case kCompG3:
    case kCompG3TwoD:
    case kCompG4:
    case kCompMH:
      return decode_fax_strip(compression, BitSource{data, bytes}, width, rows, out, row_bytes);
    default:
      return kCompressionNotSupported;
  }
}

}  // namespace

int lzw_decode_tiff(const uint8_t* data, size_t bytes, uint8_t* out, size_t wanted) {
  if (bytes >= 2 && data[0] == 0 && (data[1] & 1)) return kNotSupported;  // old bit-reversed coding
  constexpr int kClear = 256, kEnd = 257;
  // Every string of the table was written to the output once, where its
  // code was decoded: an entry is the place and length of that copy, and a
  // new entry is the previous string and the byte after it.
  struct Entry {
    uint32_t pos;
    uint32_t len;
  };
  std::vector<Entry> table(4096);
  uint64_t bit = 0;
  const uint64_t end_bits = static_cast<uint64_t>(bytes) * 8;
  int width = 9, next = 258, previous = -1;
  size_t prev_pos = 0, prev_len = 0;
  size_t got = 0;
  while (got < wanted) {
    if (bit >= end_bits + 64) return kDecompressionError;  // long past the data
    uint64_t i = bit >> 3;
    uint32_t w;
    if (i + 3 <= bytes) {
      w = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    } else {
      w = 0;
      for (int k = 0; k < 3; ++k) w = (w << 8) | (i + k < bytes ? data[i + k] : 0);
    }
    int code = static_cast<int>((w >> (24 - width - (bit & 7))) & ((1u << width) - 1));
    bit += static_cast<uint64_t>(width);
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      next = 258;
      previous = -1;
      continue;
    }
    size_t pos = got, len;
    if (code < 256) {
      out[got] = static_cast<uint8_t>(code);
      len = 1;
    } else if (previous < 0 || code > next) {
      return kDecompressionError;
    } else if (code < next) {
      len = table[static_cast<size_t>(code)].len;
      size_t from = table[static_cast<size_t>(code)].pos;
      size_t n = len < wanted - got ? len : wanted - got;
      if (n <= 16) {
        for (size_t k = 0; k < n; ++k) out[got + k] = out[from + k];
      } else {
        std::memcpy(out + got, out + from, n);
      }
    } else {  // the entry being made: the previous string and its first byte
      len = prev_len + 1;
      size_t n = len < wanted - got ? len : wanted - got;
      for (size_t k = 0; k < n; ++k) out[got + k] = k < prev_len ? out[prev_pos + k] : out[prev_pos];
    }
    if (previous >= 0 && next < 4096) {
      table[static_cast<size_t>(next)] = Entry{static_cast<uint32_t>(prev_pos), static_cast<uint32_t>(prev_len + 1)};
      ++next;
      if (next >= (1 << width) - 1 && width < 12) ++width;
    }
    got += len < wanted - got ? len : wanted - got;
    prev_pos = pos;
    prev_len = len;
    previous = code;
  }
  if (got < wanted) std::memset(out + got, 0, wanted - got);
  return kOk;
}

int output_row_bytes(Handle h, uint32_t* bytes) {
  Context cx = begin_call();
  if (!bytes) return kNullPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  int64_t width = get_value(*lock, kParWidth);
  int32_t bits = get_value(*lock, kParBits);
  int64_t n = (bits == 1 || bits == 2) ? (width * bits + 7) / 8 : width * 4;
  if (n > 0xFFFFFFF) return kTooWide;
  *bytes = static_cast<uint32_t>(n);
  return lock.release();
}

int read_page_rows(Handle h, RowSink sink, void* user) {
  Context cx = begin_call();
  if (!sink) return kNullPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (get_value(r, kParFileType) != kFileTiff) return kNotSupported;
  std::vector<TileData> tiles;
  int code = page_tiles(cx, r, &tiles);
  if (code) return code;
  const int32_t width = get_value(r, kParWidth), height = get_value(r, kParHeight);
  const int32_t bits = get_value(r, kParBits);
  const bool tiled = is_tiled_type(r.type);
  const int32_t tw = tiled ? get_value(r, kParTileWidth) : width;
  const int32_t th = tiled ? get_value(r, kParTileHeight) : height;
  const int32_t across = tiled ? get_value(r, kParTilesAcross) : 1;
  const int32_t down = tiled ? get_value(r, kParTilesDown) : 1;
  if (width < 1 || height < 1 || tw < 1 || th < 1) return kBadImageSize;
  if (tiles.size() < static_cast<size_t>(across) * static_cast<size_t>(down)) return kCorruptHeader;
  const bool packed = bits == 1 || bits == 2;
  const uint64_t out_row = packed ? (uint64_t(width) * bits + 7) / 8 : uint64_t(width) * 4;
  const uint64_t tile_row = (uint64_t(tw) * bits + 7) / 8;
  const int32_t band_rows = th < height ? th : height;
  if (out_row * band_rows > kMaxBandBytes || tile_row * band_rows > kMaxBandBytes) return kNoMemory;
  const bool normal = get_value(r, kParColor) != kColorInverted;
  const bool reverse_bits = get_value(r, kParDirection) == kForward;
  // The palette for 4 and 8 bits.
  std::vector<uint8_t> palette(256 * 4, 0);
  if (!packed && bits <= 8) {
    int32_t n = get_value(r, kParPaletteSize);
    if (n < 2 || !r.palette) return kImagePalette;
    void* p = nullptr;
    if ((code = mem_lock(cx, r.palette, &p))) return code;
    std::memcpy(palette.data(), p, static_cast<size_t>(n < 256 ? n : 256) * 4);
    mem_unlock(cx, r.palette);
  }
  int64_t file_bytes = 0;
  if ((code = file_size(cx, r.file, &file_bytes))) return code;

  std::vector<uint8_t> band(static_cast<size_t>(out_row * band_rows));
  std::vector<uint8_t> tile(packed && across == 1 && tile_row == out_row ? 0 : static_cast<size_t>(tile_row * band_rows));
  std::vector<uint8_t> coded;
  for (int32_t ty = 0; ty < down; ++ty) {
    int32_t y0 = ty * th;
    int32_t rows = height - y0 < th ? height - y0 : th;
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
        coded.resize(static_cast<size_t>(n));
        uint32_t got = 0;
        if (n && (code = file_read_at(cx, r.file, t.offset, coded.data(), static_cast<uint32_t>(n), &got))) return code;
        coded.resize(got);
        if (reverse_bits) {
          for (uint8_t& b : coded) b = reversed(b);
        }
        // A strip as wide as the page decodes straight into the band.
        bool direct = packed && across == 1 && tile_row == out_row;
        code = decode_tile(t.compression, coded.data(), coded.size(), tw, rows, static_cast<size_t>(tile_row),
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
    for (int32_t y = 0; y < rows; ++y) {
      code = sink(user, y0 + y, band.data() + static_cast<size_t>(out_row) * y, static_cast<uint32_t>(out_row));
      if (code) return code;
    }
  }
  return lock.release();
}

}  // namespace qzd
