/*
 * Turns rows of 32-bit pixels into the bytes a window takes. True-colour and 16-bit windows need
 * one step, convert_true_rows; palette and bitonal windows need two, Reducer::reduce for one
 * 16-bit index per pixel and then pack_index_rows to put the indexes into bits or planes. The
 * reducer keeps its row count and error sums between calls, so an image's rows go through one
 * object in order, once check() has accepted its settings.
 */
#include "display/view/convert.h"

#include <cstring>

#include "display/engine/codes.h"

namespace qzd {
namespace {

constexpr uint8_t kDither[25] = {114, 43, 24, 4, 63, 138, 189, 177, 165, 87, 145, 228, 217,
                                 209, 126, 95, 55, 35, 12, 75, 158, 248, 240, 197, 106};

// Each channel keeps its high bits, shared out by format: for 6102, (255, 128, 0) gives 31 << 11 |
// 32 << 5 | 0 = 0xFC00. The default case serves 6104, as the caller admits only 6100 to 6104.
uint16_t pack16(int format, uint32_t r, uint32_t g, uint32_t b) {
  switch (format) {
    case 6100: return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    case 6101: return static_cast<uint16_t>(((r >> 2) << 10) | ((g >> 3) << 5) | (b >> 3));
    case 6102: return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case 6103: return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 3) << 6) | (b >> 2));
    default: return static_cast<uint16_t>(((r >> 2) << 10) | ((g >> 2) << 4) | (b >> 4));
  }
}

int32_t grey_of(const uint8_t* p) { return (30 * p[1] + 59 * p[2] + 11 * p[3]) / 100; }

}  // namespace

// Each plane is rounded up to whole bytes by itself: 10 pixels in 4 planes take 2 x 4 = 8 bytes.
size_t window_row_bytes(const WindowFormat& f, int32_t width) {
  if (f.planes > 1) return static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(f.planes);
  return (static_cast<size_t>(width) * static_cast<size_t>(f.bits) + 7) / 8;
}

int convert_true_rows(const uint8_t* from, size_t from_stride, uint8_t* to, size_t to_stride, const WindowFormat& f,
                      int32_t width, int32_t rows) {
  bool sixteen = f.format >= 6100 && f.format <= 6104;
  if (!sixteen && f.format != 6105) return kBadWindowColorFormat;
  if (f.planes != 1) return kBadWindowPlanes;
  if (sixteen ? f.bits != 16 : (f.bits != 24 && f.bits != 32)) return kBadWindowColorFormat;
  bool high_first = f.byte_order == 7301;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = from + static_cast<size_t>(y) * from_stride;
    uint8_t* d = to + static_cast<size_t>(y) * to_stride;
    for (int32_t x = 0; x < width; ++x, s += 4) {
      uint32_t r = s[1], g = s[2], b = s[3];
      if (sixteen) {
        uint16_t v = pack16(f.format, r, g, b);
        if (f.byte_order != 7300 && f.byte_order != 7301) {
          std::memcpy(d, &v, 2);  // unconverted: the machine's own order
        } else {
          d[high_first ? 1 : 0] = static_cast<uint8_t>(v);
          d[high_first ? 0 : 1] = static_cast<uint8_t>(v >> 8);
        }
        d += 2;
      } else if (f.bits == 24) {
        d[0] = static_cast<uint8_t>(high_first ? r : b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(high_first ? b : r);
        d += 3;
      } else {
        if (!high_first && f.extra == 6108) {
          d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r), d[3] = 0;
        } else if (!high_first) {
          d[0] = static_cast<uint8_t>(r), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(b), d[3] = 0;
        } else if (f.extra == 6108) {
          std::memcpy(d, s, 4);
        } else {
          d[0] = 0, d[1] = static_cast<uint8_t>(b), d[2] = static_cast<uint8_t>(g), d[3] = static_cast<uint8_t>(r);
        }
        d += 4;
      }
    }
  }
  return kOk;
}

// from_stride counts 16-bit entries, being added to a uint16_t pointer, while to_stride counts
// bytes.
int pack_index_rows(const uint16_t* from, size_t from_stride, uint8_t* to, size_t to_stride, const WindowFormat& f,
                    int32_t width, int32_t rows) {
  if (f.format != 6106 && f.format != 6107) return kBadWindowColorFormat;
  int32_t depth = f.bits * f.planes;
  if (f.bits == 8 && f.planes == 8) return kBadWindowPlanes;
  if (!(depth == 1 || depth == 2 || depth == 4 || (depth == 8 && f.planes == 1))) return kBadWindowColorFormat;
  size_t plane_bytes = static_cast<size_t>((width + 7) / 8);
  for (int32_t y = 0; y < rows; ++y) {
    const uint16_t* s = from + static_cast<size_t>(y) * from_stride;
    uint8_t* d = to + static_cast<size_t>(y) * to_stride;
    // The pixels below are ORed in, so bits left from earlier contents would show through without
    // this.
    std::memset(d, 0, window_row_bytes(f, width));
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = s[x];
      if (f.planes > 1) {
        for (int32_t p = 0; p < f.planes; ++p) {
          // Plane p takes bit p of the index: index 5 at x = 9 sets mask 0x40 in byte 1 of planes
          // 0 and 2.
          if (v >> p & 1) d[static_cast<size_t>(p) * plane_bytes + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      } else if (f.bits == 1) {
        if (v & 1) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (f.bits == 2) {
        d[x >> 2] |= static_cast<uint8_t>((v & 3) << (6 - 2 * (x & 3)));
      } else if (f.bits == 4) {
        d[x >> 1] |= static_cast<uint8_t>((v & 15) << ((x & 1) ? 0 : 4));
      } else {
        d[x] = static_cast<uint8_t>(v);
      }
    }
  }
  return kOk;
}

int Reducer::check() const {
  if (method < 7000 || method > 7002) return kUnimplemented;
  // The palette itself is needed only by 7001, which measures its error against the colour drawn.
  if (!bitonal && (!inverse || (method == 7001 && (!palette || palette_count < 1)))) return kWindowPalette;
  return kOk;
}

void Reducer::reduce(const uint8_t* px, int32_t width, uint16_t* out) {
  uint16_t white = invert ? 0 : 1, black = invert ? 1 : 0;
  if (method == 7000) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = px + 4 * x;
      out[x] = bitonal ? (grey_of(p) > 127 ? white : black) : inverse[cube_cell(p[1], p[2], p[3])];
    }
  } else if (method == 7002) {
    // Successive rows start at entries 0, 10, 20, 5 and 15, then repeat.
    int k = (row * 10) % 25;
    for (int32_t x = 0; x < width; ++x, k = (k + 1) % 25) {
      bool light = kDither[k] < grey_of(px + 4 * x);
      // These are the cells of pure white and pure black: 31 x 1024 + 63 x 16 + 15 = 32767.
      out[x] = bitonal ? (light ? white : black) : inverse[light ? 32767 : 0];
    }
  } else {
    int channels = bitonal ? 1 : 3;
    // Error sums start at zero, and a row wider than the buffer clears the old ones too.
    if (error.size() < static_cast<size_t>(width) * channels) error.assign(static_cast<size_t>(width) * channels, 0);
    bool forward = (row & 1) == 0;
    int32_t carry[3] = {0, 0, 0};
    for (int32_t i = 0; i < width; ++i) {
      int32_t x = forward ? i : width - 1 - i;
      const uint8_t* p = px + 4 * x;
      if (bitonal) {
        int32_t v = grey_of(p) + error[x] + carry[0];
        bool light;
        // A sum outside 0 to 255 is drawn as the nearer end and its error dropped, so errors
        // cannot pile up.
        if (v < 0 || v > 255) {
          light = v > 255;
          v = 0;
        } else {
          light = v >= 128;
          if (light) v -= 255;
        }
        out[x] = light ? white : black;
        error[x] = v / 2;
        // The remainder goes to the next pixel, so no unit is lost in halving: grey 200 drawn
        // light leaves -55, split into -27 for the row below and -28 here.
        carry[0] = v - v / 2;
      } else {
        // Each channel carries its error against the palette colour drawn.
        int32_t want[3];
        for (int c = 0; c < 3; ++c) {
          int32_t v = p[c + 1] + error[static_cast<size_t>(x) * 3 + c] + carry[c];
          want[c] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
        uint16_t index = inverse[cube_cell(static_cast<uint32_t>(want[0]), static_cast<uint32_t>(want[1]),
                                           static_cast<uint32_t>(want[2]))];
        out[x] = index;
        // An index past the palette is still output as it is; only its error is measured against
        // entry 0.
        const uint8_t* e = palette + 4 * (index < palette_count ? index : 0);
        for (int c = 0; c < 3; ++c) {
          int32_t diff = want[c] - e[c];
          error[static_cast<size_t>(x) * 3 + c] = diff / 2;
          carry[c] = diff - diff / 2;
        }
      }
    }
  }
  ++row;
}

}  // namespace qzd
