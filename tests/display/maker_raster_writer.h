// A writer of the maker's tiled raster for tests: the 15-byte header, the
// 18-byte tile records and each tile's coded bytes after them.
#pragma once

#include <cstdint>
#include <vector>

namespace qzd_test {

struct MakerTile {
  uint16_t width, height, x, y;
  uint16_t xres, yres;
  std::vector<uint8_t> data;  // coded bytes
  uint8_t coding = 1;
  uint8_t bit_order = 0;  // 0 most significant bit first
  int32_t offset = -1;    // the data's file offset when 0 or more, else where the writer puts it
};

// The raster's bytes; `base` is its file offset (record offsets count from
// the start of the file).
inline std::vector<uint8_t> maker_raster(uint16_t width, uint16_t height, uint16_t xres, uint16_t yres,
                                         const std::vector<MakerTile>& tiles, uint32_t base = 0) {
  std::vector<uint8_t> out = {'O', 'H', 'V', 0, 0};
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  put16(static_cast<uint32_t>(tiles.size()));
  put16(width);
  put16(height);
  put16(xres);
  put16(yres);
  uint32_t at = base + 15 + 18 * static_cast<uint32_t>(tiles.size());
  for (const MakerTile& t : tiles) {
    uint32_t offset = t.offset >= 0 ? static_cast<uint32_t>(t.offset) : at;
    if (t.offset < 0) at += static_cast<uint32_t>(t.data.size());
    put16(offset & 0xFFFF);
    put16(offset >> 16);
    put16(t.width);
    put16(t.height);
    put16(t.x);
    put16(t.y);
    out.push_back(t.coding);
    out.push_back(t.bit_order);
    put16(t.xres);
    put16(t.yres);
  }
  for (const MakerTile& t : tiles) {
    if (t.offset < 0) out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

}  // namespace qzd_test
