/*
 * Opens a raster file made of separately coded tiles as a tiled image, without decoding any
 * pixels. maker_raster_open reads the header and its tile records at a given start, closes the
 * file, has make_grid check that the tiles of the header's resolution form a regular grid, and
 * then fills the new image's parameters and tile table. embedded_raster_open handles the same data
 * wrapped in a TIFF file: it finds the first strip's offset in the first directory and passes it
 * on as the start. The raster's own numbers are little-endian, while the TIFF's follow its byte
 * order mark.
 */
#include "display/engine/maker_raster.h"

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {
namespace {

struct TileRecord {
  uint32_t offset;
  uint32_t width, height, x, y;
  uint8_t coding, bit_order;
  uint32_t xres, yres;
};

// The grid the matching records make, checked.
struct Grid {
  uint32_t tile_width = 0, tile_height = 0, columns = 0, rows = 0;
  // True when the last column's tiles end exactly at the image's right edge, false when they run
  // past it.
  bool exact = false;
  std::vector<TileRecord> tiles;  // the records at the header's resolution
};

int make_grid(uint32_t width, uint32_t height, uint32_t xres, uint32_t yres, const std::vector<TileRecord>& all,
              Grid* g) {
  bool exact = false, padded = false;
  for (const TileRecord& t : all) {
    // Records of other resolutions are skipped before any check, so they cannot make the file
    // fail.
    if (t.xres != xres || t.yres != yres) continue;  // another resolution
    // The first matching record sets the tile size that the later ones are measured against.
    if (g->tiles.empty()) {
      g->tile_width = t.width;
      g->tile_height = t.height;
      // A tile size of 0 would divide by zero; the grid needs both.
      if (g->tile_width == 0 || g->tile_height == 0) return kNotSupported;
      // Rounds up: width 1000 with tiles of 256 gives 1255 / 256 = 4 columns.
      g->columns = (width + g->tile_width - 1) / g->tile_width;
      g->rows = (height + g->tile_height - 1) / g->tile_height;
    }
    const uint32_t right = t.x + t.width;
    // Left of the last column a tile must have the full width, and may be lower only when it ends
    // at the image's bottom.
    if (right < width) {
      if (t.width != g->tile_width) return kNotSupported;
      if (t.height != g->tile_height && t.y + t.height != height) return kNotSupported;
    } else if (right == width) {
      // A last tile may be cut to fit: at x 768 in a width of 1000 it is 232 wide.
      exact = true;
    } else {
      // Or it keeps its full width and runs over, as 768 + 256 = 1024 does past 1000. One image
      // cannot mix the two.
      padded = true;
      if (t.width != g->tile_width) return kNotSupported;
    }
    if (exact && padded) return kNotSupported;
    if (t.x % g->tile_width || t.y % g->tile_height || t.coding != 1) return kNotSupported;
    // A tile must lie in the grid and within one cell of it.
    if (t.x / g->tile_width >= g->columns || t.y / g->tile_height >= g->rows) return kNotSupported;
    if (t.width > g->tile_width || t.height > g->tile_height) return kNotSupported;
    g->tiles.push_back(t);
  }
  if (g->tiles.empty()) return kNotSupported;
  // Multiplied in 64 bits, so the limit is tested on the true product.
  if (uint64_t{g->columns} * g->rows > kMaxGridTiles) return kNoMemory;
  g->exact = exact;
  return kOk;
}

}  // namespace

int maker_raster_open(Context& cx, const char* name, uint32_t length, Handle* out, int64_t start,
                      const int32_t* params, bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  uint8_t head[kMakerHeaderBytes];
  std::vector<uint8_t> raw;
  code = file_read_exact(cx, file, start, head, kMakerHeaderBytes);
  // A file too short for the header is reported like one with another mark; after this point a
  // short read means a damaged file.
  if (code == kPartialRead || (!code && (std::memcmp(head, "OHV\0", 4) != 0 || head[4] != 0))) code = kWrongHeader;
  if (!code) {
    // The record count has 16 bits, so at most 65535 records are asked for.
    raw.resize(size_t{get16(head + 5, false)} * kMakerTileRecordBytes);
    code = file_read_exact(cx, file, start + kMakerHeaderBytes, raw.data(), static_cast<uint32_t>(raw.size()));
    if (code == kPartialRead) code = kCorruptHeader;
  }
  // Closed whatever the reads gave; a read error is returned before an error of the close.
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  const uint32_t width = get16(head + 7, false), height = get16(head + 9, false);
  const uint32_t xres = get16(head + 11, false), yres = get16(head + 13, false);
  std::vector<TileRecord> all(raw.size() / kMakerTileRecordBytes);
  for (size_t i = 0; i < all.size(); ++i) {
    const uint8_t* e = raw.data() + i * kMakerTileRecordBytes;
    all[i] = TileRecord{get32(e, false),      get16(e + 4, false), get16(e + 6, false), get16(e + 8, false),
                        get16(e + 10, false), e[12],               e[13],               get16(e + 14, false),
                        get16(e + 16, false)};
  }
  Grid g;
  if ((code = make_grid(width, height, xres, yres, all, &g))) return code;
  return make_reader_image(
      cx, kTypeTiled, static_cast<int32_t>(g.columns), static_cast<int32_t>(g.rows), name, length,
      keep_file_services, params,
      [&](ImageRecord& r) {
        put_value(r, kParFileType, kFileMakerRaster);
        int c = set_parameters(cx, r,
                               {{kParXRes, int32_t(xres)}, {kParYRes, int32_t(yres)}, {kParWidth, int32_t(width)},
                                {kParHeight, int32_t(height)}, {kParColor, kColorInverted},
                                {kParTileWidth, int32_t(g.tile_width)}, {kParTileHeight, int32_t(g.tile_height)},
                                {2049, g.exact ? 7201 : 7200}, {kParCompression, kCompG4}});
        if (c) return c;
        void* p = nullptr;
        if ((c = mem_lock2(cx, r.own, r.tile_table, &p))) return c;
        uint8_t* base = static_cast<uint8_t*>(p) + kTileHeaderBytes;
        const int16_t g4 = kCompG4;
        // Each cell gets its polarity and compression first, also those that no record covers.
        for (uint64_t i = 0; i < uint64_t{g.columns} * g.rows; ++i) {
          uint8_t* e = base + i * kTileEntryBytes;
          e[0] = 0;  // polarity 3100
          std::memcpy(e + 2, &g4, 2);
        }
        for (const TileRecord& t : g.tiles) {
          // With 4 columns of 256 by 256 tiles, the tile at x 512, y 256 is entry 1 * 4 + 2 = 6.
          // Of two records for one cell the later stays.
          uint64_t i = uint64_t{t.y / g.tile_height} * g.columns + t.x / g.tile_width;
          uint8_t* e = base + i * kTileEntryBytes;
          e[1] = t.bit_order == 0 ? 0 : 1;  // 3201 most significant bit first, else 3200
          std::memcpy(e + 4, &t.offset, 4);
        }
        return mem_unlock2(cx, r.own, r.tile_table);
      },
      out);
}

int embedded_raster_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
                         bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  // 1 is TIFF's value for uncompressed data, which holds when the directory has no compression
  // tag.
  uint32_t compression = 1, strip = 0;
  // Zeroed because h[0] is looked at below even when the read has failed.
  uint8_t h[8] = {};
  code = file_read_exact(cx, file, 0, h, 8);
  bool big = h[0] == 'M';
  // The directory cannot start inside the 8-byte file header.
  if (!code && get32(h + 4, big) < 8) code = kCorruptHeader;
  uint8_t c[2];
  std::vector<uint8_t> entries;
  if (!code) code = file_read_exact(cx, file, get32(h + 4, big), c, 2);
  if (!code) {
    uint32_t count = get16(c, big);
    if (count < 1 || count > 75) code = kCorruptHeader;
    entries.resize(count * 12);
    if (!code) code = file_read_exact(cx, file, int64_t{get32(h + 4, big)} + 2, entries.data(), count * 12);
  }
  for (size_t i = 0; !code && i < entries.size(); i += 12) {
    const uint8_t* e = entries.data() + i;
    uint32_t tag = get16(e, big), type = get16(e + 2, big), count = get32(e + 4, big);
    // A tag of 0 ends the scan; the values found so far stand.
    if (tag == 0) break;
    // 259 is the compression and 273 the strip offsets.
    if (tag != 259 && tag != 273) continue;
    // Type 3 is a 16-bit and type 4 a 32-bit unsigned number.
    if ((type != 3 && type != 4) || count < 1) {
      code = kCorruptHeader;
      break;
    }
    uint32_t v = type == 3 ? get16(e + 8, big) : get32(e + 8, big);
    // One 32-bit offset fits the four-byte value field; five take 20 bytes, so the field then says
    // where they lie.
    if (tag == 273 && count * (type == 3 ? 2u : 4u) > 4) {
      // Several strips: the first value lies at the offset given.
      uint8_t b[4];
      code = file_read_exact(cx, file, v, b, type == 3 ? 2 : 4);
      v = type == 3 ? get16(b, big) : get32(b, big);
    }
    (tag == 259 ? compression : strip) = v;
  }
  int closed = file_close(cx, file);
  // A short read at any step means the directory or a value points past the file's end.
  if (code == kPartialRead) code = kCorruptHeader;
  if (code) return code;
  if (closed) return closed;
  if (compression != kEmbeddedRasterCompression) return kWrongHeader;
  // The file is closed by now and is opened again by name; the raster header is expected at the
  // strip's offset.
  return maker_raster_open(cx, name, length, out, strip, params, keep_file_services);
}

}  // namespace qzd
