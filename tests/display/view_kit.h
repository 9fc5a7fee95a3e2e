// Helpers of the drawing tests: small TIFF pages made in memory, a window
// bitmap of the graphics stand-in, and the naive model of a drawn window
// (per window pixel the point map, in 64 bits).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/view/paint.h"
#include "display/view/scale.h"
#include "platform/gdi/gdi.h"
#include "tiff_writer.h"

namespace view_test {

// A page: 1 bit (black true) or 24-bit colour.
struct Page {
  int32_t width = 0, height = 0;
  bool colour = false;
  std::vector<uint8_t> black;  // per pixel, 1 black
  std::vector<uint8_t> rgb;    // 3 bytes a pixel
  bool is_black(int32_t x, int32_t y) const { return black[size_t(y) * width + x] != 0; }
};

inline Page random_page(std::mt19937& rng, int32_t w, int32_t h, bool colour) {
  Page p;
  p.width = w, p.height = h, p.colour = colour;
  if (colour) {
    p.rgb.resize(size_t(w) * h * 3);
    for (auto& v : p.rgb) v = uint8_t(rng());
  } else {
    p.black.resize(size_t(w) * h);
    // Blobs and noise: runs long enough to meet reductions, short ones too.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p.black[size_t(y) * w + x] = ((x / 3 + y / 5) % 4 == 0) || (rng() % 9 == 0);
  }
  return p;
}

// An uncompressed TIFF of the page: strips of 7 rows, or 256 x 256 tiles;
// `min_is_black` stores the 1-bit page with photometric 1.
inline std::vector<uint8_t> tiff_of(const Page& p, bool tiled, bool min_is_black = false) {
  using qzd_test::Tag;
  qzd_test::TiffWriter w;
  qzd_test::TiffPage page;
  int32_t bits = p.colour ? 8 : 1, samples = p.colour ? 3 : 1;
  auto pixel_bytes = [&](int32_t x0, int32_t y0, int32_t cw, int32_t ch) {
    size_t row = p.colour ? size_t(cw) * 3 : size_t(cw + 7) / 8;
    std::vector<uint8_t> out(row * ch, 0);
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < cw; ++x) {
        int32_t sx = x0 + x, sy = y0 + y;
        if (sx >= p.width || sy >= p.height) continue;
        if (p.colour) {
          for (int c = 0; c < 3; ++c) out[row * y + 3 * x + c] = p.rgb[(size_t(sy) * p.width + sx) * 3 + c];
        } else if (p.is_black(sx, sy) != min_is_black) {
          out[row * y + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
      }
    return out;
  };
  std::vector<uint32_t> offsets, counts;
  std::vector<int> blocks;
  page.tags.push_back(Tag{256, 4, {uint32_t(p.width)}, {}});
  page.tags.push_back(Tag{257, 4, {uint32_t(p.height)}, {}});
  page.tags.push_back(Tag{258, 3, std::vector<uint32_t>(size_t(samples), uint32_t(bits)), {}});
  page.tags.push_back(Tag{259, 3, {1}, {}});
  page.tags.push_back(Tag{262, 3, {p.colour ? 2u : (min_is_black ? 1u : 0u)}, {}});
  if (tiled) {
    for (int32_t ty = 0; ty < p.height; ty += 256)
      for (int32_t tx = 0; tx < p.width; tx += 256) {
        auto b = pixel_bytes(tx, ty, 256, 256);
        counts.push_back(uint32_t(b.size()));
        blocks.push_back(w.block(std::move(b)));
        offsets.push_back(0);
      }
  } else {
    for (int32_t y = 0; y < p.height; y += 7) {
      auto b = pixel_bytes(0, y, p.width, std::min(7, p.height - y));
      counts.push_back(uint32_t(b.size()));
      blocks.push_back(w.block(std::move(b)));
      offsets.push_back(0);
    }
  }
  if (!tiled) page.tags.push_back(Tag{273, 4, offsets, blocks});
  page.tags.push_back(Tag{277, 3, {uint32_t(samples)}, {}});
  if (!tiled) page.tags.push_back(Tag{278, 4, {7}, {}});
  if (!tiled) page.tags.push_back(Tag{279, 4, counts, {}});
  page.tags.push_back(Tag{282, 5, {300, 1}, {}});
  page.tags.push_back(Tag{283, 5, {300, 1}, {}});
  if (tiled) {
    page.tags.push_back(Tag{322, 4, {256}, {}});
    page.tags.push_back(Tag{323, 4, {256}, {}});
    page.tags.push_back(Tag{324, 4, offsets, blocks});
    page.tags.push_back(Tag{325, 4, counts, {}});
  }
  w.page(page);
  return w.bytes();
}

// An image opened from memory; freed at the end of the scope.
struct Opened {
  std::vector<uint8_t> bytes;
  qzd::Handle h = 0;
  explicit Opened(std::vector<uint8_t> b) : bytes(std::move(b)) {
    EXPECT_EQ(qzd::open_image_memory(bytes.data(), int64_t(bytes.size()), &h, nullptr), 0);
  }
  ~Opened() {
    if (h) qzd::free_image(h);
  }
  void set(int number, int32_t value) const { ASSERT_EQ(qzd::set_parameter(h, number, value), 0) << number; }
};

// A window bitmap with its window context.
struct Window {
  qz::gdi::GdiBitmap bitmap;
  qzd::WindowTarget target;
  int32_t width, height;
  Window(int32_t w, int32_t h, unsigned bits, unsigned planes = 1) : width(w), height(h) {
    bitmap = qz::gdi::CreateBitmap(w, h, planes, bits, nullptr);
    target.target = qz::gdi::gdi_test_window_dc(bitmap);
    qz::gdi::PatBlt(target.target, 0, 0, w, h, qz::gdi::BLACKNESS);
  }
  ~Window() {
    qz::gdi::DeleteDC(target.target);
    qz::gdi::DeleteObject(bitmap);
  }
  long pixel(int32_t x, int32_t y) const { return qz::gdi::gdi_test_pixel(bitmap, x, y); }
};

// Sets up an image's window: size, 1 or 32 bits, resolutions, white
// margins, scales and scroll (not bounded).
inline void setup_window(const Opened& img, int32_t w, int32_t h, int32_t bits) {
  img.set(qzd::kParWindowWidth, w);
  img.set(qzd::kParWindowHeight, h);
  img.set(qzd::kParWindowXRes, 300);
  img.set(qzd::kParWindowYRes, 300);
  img.set(2106, bits);
  img.set(2107, 1);
  for (int n : {2113, 2114, 2115}) img.set(n, 255);
}

inline void set_orientation(const Opened& img, int code) {
  img.set(qzd::kParDisplayMirrorH, (code & 1) ? 3801 : 3800);
  img.set(qzd::kParDisplayMirrorV, (code & 2) ? 3808 : 3807);
  img.set(qzd::kParDisplayRotation, 4100 + (code >> 2));
}

struct State {
  int32_t scale_x, scale_y, scroll_x, scroll_y;
  int code;
  int32_t origin_x = 0, origin_y = 0;
  int32_t rect[4] = {0, 0, 0, 0};  // update rectangle, all 0 for the window
};

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The naive model of one window pixel: -1 for a margin (not drawn over by
// the image), else 0 black / 1 white for a 1-bit page (black wins over the
// source columns the pixel covers), or 0x00BBGGRR for a colour page.
inline long model_pixel(const Page& p, const State& s, int32_t wx, int32_t wy) {
  int q = s.code >> 2, m = s.code & 3;
  bool odd = q & 1;
  int64_t tw = odd ? p.height : p.width, th = odd ? p.width : p.height;
  int64_t u = int64_t(wx) - s.origin_x + s.scroll_x, v = int64_t(wy) - s.origin_y + s.scroll_y;
  int64_t tx = floor_div(u * 2048, s.scale_x), ty = floor_div(v * 2048, s.scale_y);
  if (u < 0 || v < 0 || tx >= tw || ty >= th) return -1;
  auto source = [&](int64_t a, int64_t b, int32_t* x, int32_t* y) {
    int64_t sx = a, sy = b;
    if (q == 1) sx = b, sy = p.height - 1 - a;
    if (q == 2) sx = p.width - 1 - a, sy = p.height - 1 - b;
    if (q == 3) sx = p.width - 1 - b, sy = a;
    if (m & 1) sx = p.width - 1 - sx;
    if (m & 2) sy = p.height - 1 - sy;
    *x = int32_t(sx), *y = int32_t(sy);
  };
  int32_t x = 0, y = 0;
  if (p.colour) {
    source(tx, ty, &x, &y);
    const uint8_t* c = &p.rgb[(size_t(y) * p.width + x) * 3];
    return long(c[0]) | long(c[1]) << 8 | long(c[2]) << 16;
  }
  // Black wins along the source row direction.
  int64_t& along = odd ? ty : tx;
  int32_t scale = odd ? s.scale_y : s.scale_x;
  int64_t w = odd ? v : u, ext = odd ? th : tw;
  int64_t end = std::max(along + 1, std::min<int64_t>(ext, floor_div((w + 1) * 2048, scale)));
  for (int64_t a = along; a < end; ++a) {
    int64_t ax = odd ? tx : a, ay = odd ? a : ty;
    source(ax, ay, &x, &y);
    if (p.is_black(x, y)) return 0;
  }
  return 1;
}

}  // namespace view_test
