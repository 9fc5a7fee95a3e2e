/*
 * Opens a banded raster file as a tiled bitonal image whose tiles are the bands, one per row of a
 * single column. The header and the table of band sizes are read and checked first and the file is
 * closed again; the sizes are then summed into file offsets. Only after that is the image made,
 * through make_reader_image, whose callback fills in the parameters and the tile table.
 */
#include "display/engine/banded.h"

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/bitonal_grid.h"
#include "display/engine/codes.h"

namespace qzd {

int banded_open(Context& cx, const char* name, uint32_t length, Handle* out, const int32_t* params,
                bool keep_file_services) {
  if (!out) return kNullImagePointer;
  *out = 0;
  if (!name) return kNullFileName;
  std::string path = reader_path(name, length);
  void* file = nullptr;
  int code = file_open(cx, path.c_str(), kOpenRead, &file);
  if (code) return code;
  uint8_t h[kBandedHeaderBytes];
  std::vector<uint8_t> table;
  code = file_read_exact(cx, file, 0, h, kBandedHeaderBytes);
  if (code == kPartialRead) code = kWrongHeader;
  const uint32_t first = get16(h, true), resolution = get16(h + 6, true);
  const uint32_t width = get32(h + 8, true), height = get32(h + 12, true), band_height = get32(h + 16, true);
  const uint32_t table_at = get32(h + 20, true);
  uint64_t bands = 0;
  if (!code) {
    if (band_height == 0) code = kCorruptHeader;  // the band count would divide by zero
    else if (width < 1 || width > 10000000 || height < 1 || height > 10000000) code = kBadImageSize;
  }
  if (!code) {
    // Rounds up, so a short last band counts: height 1000 with band height 300 gives 1299 / 300 =
    // 4 bands.
    bands = (uint64_t{height} + band_height - 1) / band_height;
    if (bands > kMaxGridTiles) code = kNoMemory;
    int64_t size = 0;
    if (!code) code = file_size(cx, file, &size);
    // Checked before the resize below, so a damaged height cannot ask for a table larger than the
    // file.
    if (!code && (table_at > size || bands * 4 > uint64_t(size - table_at))) code = kCorruptHeader;
  }
  if (!code) {
    table.resize(static_cast<size_t>(bands) * 4);
    code = file_read_exact(cx, file, table_at, table.data(), static_cast<uint32_t>(table.size()));
    if (code == kPartialRead) code = kCorruptHeader;
  }
  // Closed on failure too; an earlier error wins over one from closing.
  int closed = file_close(cx, file);
  if (code) return code;
  if (closed) return closed;
  std::vector<uint32_t> offsets(static_cast<size_t>(bands));
  // Running sum in 64 bits, so passing 32 bits is noticed instead of wrapping: first 60 with sizes
  // 500 and 700 gives offsets 60 and 560.
  uint64_t at = first;
  for (size_t b = 0; b < offsets.size(); ++b) {
    if (at > 0xFFFFFFFFu) return kCorruptHeader;
    offsets[b] = static_cast<uint32_t>(at);
    at += get32(table.data() + b * 4, true);
  }
  // Clamping to the height, at most 10000000, keeps a huge band height within int32_t.
  const int32_t tile_height = static_cast<int32_t>(band_height < height ? band_height : height);
  return make_reader_image(
      cx, kTypeTiled, 1, static_cast<int32_t>(bands), name, length, keep_file_services, params,
      [&](ImageRecord& r) {
        put_value(r, kParFileType, kFileBanded);
        int c = set_parameters(cx, r,
                               {{kParXRes, int32_t(resolution)}, {kParYRes, int32_t(resolution)},
                                {kParWidth, int32_t(width)}, {kParHeight, int32_t(height)},
                                {kParColor, kColorNormal}, {kParDirection, kReverse}, {kParCompression, kCompG4},
                                {kParTileWidth, int32_t(width)}, {kParTileHeight, tile_height}});
        if (c) return c;
        void* p = nullptr;
        if ((c = mem_lock2(cx, r.own, r.tile_table, &p))) return c;
        uint8_t* base = static_cast<uint8_t*>(p) + kTileHeaderBytes;
        const int16_t g4 = kCompG4;
        for (size_t b = 0; b < offsets.size(); ++b) {
          uint8_t* e = base + b * kTileEntryBytes;
          e[0] = 0;  // polarity 3100
          e[1] = 0;  // 3201: most significant bit first
          std::memcpy(e + 2, &g4, 2);
          std::memcpy(e + 4, &offsets[b], 4);
        }
        return mem_unlock2(cx, r.own, r.tile_table);
      },
      out);
}

}  // namespace qzd
