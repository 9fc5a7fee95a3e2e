/*
 * Paints an image into a window as a row of bands, each small enough for one buffer. draw_image
 * locks and checks the image, cuts the update rectangle to the window and hands over to
 * Painter::paint, which fills margins, hides the selection, draws the bands, overlays and
 * rectangles, and shows the selection again. draw_bands plans the band geometry, fills each band
 * from the source rows, converts it to the window's format and sends it to output_band. Output and
 * fills go to an installed service when there is one, else to the GDI code here. Each paint must
 * send init before its first draw and release after its last, since the window target carries the
 * cached GDI objects between bands.
 */
#include "display/view/paint.h"

#include <cstring>
#include <vector>

#include "display/engine/rows.h"
#include "display/view/band_fill.h"
#include "display/view/convert.h"
#include "display/view/extras.h"
#include "display/view/geometry.h"
#include "display/view/overlays.h"
#include "display/view/palettes.h"
#include "display/view/rects.h"
#include "display/view/runs.h"
#include "display/view/scale.h"

namespace qzd {
namespace gdi = qz::gdi;
namespace {

// Upper bound in bytes for one band planned by plan_pixels, both as four-byte pixels and as output
// rows.
constexpr int32_t kBandLimit = 65504;
// Upper bound in bytes for each band buffer made in draw_bands.
constexpr uint64_t kBufferLimit = 16777216;
constexpr int64_t kMaxExtent = 2147483647;

// Deletes the cached memory context and bitmaps of a window target.
int release_cache(WindowTarget& w) {
  bool ok = true;
  if (w.memory) {
    // GDI does not delete a bitmap that is still selected in a context, so the old one is put back
    // first.
    if (w.previous) ok = static_cast<bool>(gdi::SelectObject(w.memory, w.previous)) && ok;
    // The context goes first: a band bitmap still selected in it (when the
    // old selection could not be put back) is then free to delete.
    ok = gdi::DeleteDC(w.memory) && ok;
    if (w.band) ok = gdi::DeleteObject(w.band) && ok;
  } else if (w.band) {
    ok = gdi::DeleteObject(w.band) && ok;
  }
  if (w.mask) ok = gdi::DeleteObject(w.mask) && ok;
  // The fields are cleared even after a failure, so that a second release does not delete the same
  // handles again.
  w.memory = {};
  w.band = {};
  w.previous = {};
  w.mask = {};
  w.width = w.height = 0;
  return ok ? kOk : kCannotBitblt;
}

// Built-in output through GDI. The memory context and bitmaps are made at the first draw, reused
// for the bands that follow and deleted at release.
int internal_output(BitbltRecord& b) {
  if (b.mode == kOutputInit) {
    if (b.window) {
      // Init only clears the handles and deletes nothing. Sent between a draw and its release, it
      // would lose the objects the target still holds.
      b.window->memory = {};
      b.window->band = {};
      b.window->previous = {};
      b.window->mask = {};
    }
    return kOk;
  }
  if (b.mode == kOutputRelease) return b.window ? release_cache(*b.window) : kOk;
  if (b.mode != kOutputDraw) return kOk;
  if (!b.window) return kCannotBitblt;
  WindowTarget& w = *b.window;
  int32_t depth = b.bits_per_pixel * b.planes;
  // The bitmap width comes from the stride, not from the band width, so that GDI's rows match the
  // buffer's. A 100 pixel band at 24 bits has a stride of 304, which gives 101 pixels: 303 bytes,
  // padded by GDI to 304.
  int32_t width = depth > 0 ? static_cast<int32_t>(int64_t(b.stride) * 8 / depth) : 0;
  // The cached bitmaps fit one band size only; another size has them made anew below.
  if (w.memory && (w.width != width || w.height != b.rows)) release_cache(w);
  if (!w.memory) {
    w.memory = gdi::CreateCompatibleDC(w.target);
    if (!w.memory) return kCannotBitblt;
    w.band = gdi::CreateBitmap(width, b.rows, static_cast<unsigned>(b.planes), static_cast<unsigned>(b.bits_per_pixel),
                               nullptr);
    if (b.mask && w.band) {
      w.mask = gdi::CreateBitmap(width, b.rows, static_cast<unsigned>(b.planes),
                                 static_cast<unsigned>(b.bits_per_pixel), nullptr);
    }
    if (!w.band || (b.mask && !w.mask)) {
      release_cache(w);
      return kCannotBitblt;
    }
    w.width = width;
    w.height = b.rows;
    w.previous = gdi::SelectObject(w.memory, w.band);
    if (!w.previous) {
      release_cache(w);
      return kCannotBitblt;
    }
  }
  // SetBitmapBits starts at the first row, so the rows above source_y are sent as well, and those
  // below the last one needed are left out.
  uint32_t bytes = static_cast<uint32_t>((int64_t(b.source_y) + b.height) * b.stride);
  bool one_bit = b.bits_per_pixel == 1 && b.planes == 1;
  // A masked 1-bit band needs one blit only: it is combined with the window by SRCAND and the mask
  // bitmap is not used.
  if (!b.mask || one_bit) {
    if (!gdi::SetBitmapBits(w.band, bytes, b.bits)) return kCannotBitblt;
    uint32_t rop = b.mask ? gdi::SRCAND : gdi::SRCCOPY;
    if (!gdi::BitBlt(w.target, b.dest_x, b.dest_y, b.width, b.height, w.memory, b.source_x, b.source_y, rop))
      return kCannotBitblt;
    return kOk;
  }
  // The mask clears the transparent pixels' window bits, the band adds the
  // others' bits.
  if (!gdi::SetBitmapBits(w.mask, bytes, b.mask) || !gdi::SelectObject(w.memory, w.mask) ||
      !gdi::BitBlt(w.target, b.dest_x, b.dest_y, b.width, b.height, w.memory, b.source_x, b.source_y, gdi::SRCAND) ||
      !gdi::SetBitmapBits(w.band, bytes, b.bits) || !gdi::SelectObject(w.memory, w.band) ||
      !gdi::BitBlt(w.target, b.dest_x, b.dest_y, b.width, b.height, w.memory, b.source_x, b.source_y,
                   gdi::SRCINVERT))
    return kCannotBitblt;
  return kOk;
}

int internal_fill(WindowTarget* w, int32_t x, int32_t y, int32_t width, int32_t height, int32_t red, int32_t green,
                  int32_t blue) {
  if (!w) return kFillError;
  // White and black are drawn by raster operations that need no brush; other colours get a solid
  // brush for this one call.
  if (red == 255 && green == 255 && blue == 255)
    return gdi::PatBlt(w->target, x, y, width, height, gdi::WHITENESS) ? kOk : kFillError;
  if (red == 0 && green == 0 && blue == 0)
    return gdi::PatBlt(w->target, x, y, width, height, gdi::BLACKNESS) ? kOk : kFillError;
  gdi::GdiObject brush = gdi::CreateSolidBrush(gdi::rgb(red, green, blue));
  if (!brush) return kFillError;
  gdi::GdiObject old = gdi::SelectObject(w->target, brush);
  bool ok = old && gdi::PatBlt(w->target, x, y, width, height, gdi::PATCOPY);
  // The brush must be out of the context before it is deleted.
  if (old) gdi::SelectObject(w->target, old);
  gdi::DeleteObject(brush);
  return ok ? kOk : kFillError;
}

// A fill kind without a parameter of its own is always on; the other three are off only at 6801.
bool fill_flag_on(const ImageRecord& r, int32_t kind) {
  int number = kind == kFillImage ? 2048 : kind == kFillMargin ? 2091 : kind == kFillThird ? 2118 : 0;
  return number == 0 || get_value(r, number) != 6801;
}

// A rectangle by corner and size; the right and bottom edges, x + w and y + h, lie just outside
// it.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

Rect intersect(const Rect& a, const Rect& b) {
  // Edges are worked out in 64 bits, because x + w can pass the 32-bit range for the extents
  // image_area gives. Rectangles that do not meet give a size of 0, so callers test empty() and
  // ignore the corner.
  int64_t x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
  int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
  int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
  Rect r;
  r.x = static_cast<int32_t>(x0);
  r.y = static_cast<int32_t>(y0);
  r.w = x1 > x0 ? static_cast<int32_t>(x1 - x0) : 0;
  r.h = y1 > y0 ? static_cast<int32_t>(y1 - y0) : 0;
  return r;
}

// The window pixels the image covers (relative to the window origin): the
// pixels whose point map lands inside the image.
Rect image_area(const ViewState& v) {
  // An odd number of quarter turns swaps the image's width and height on screen.
  bool odd = v.orient.turns & 1;
  int64_t tw = odd ? v.height : v.width, th = odd ? v.width : v.height;
  // A scale of 2048 is one to one, and a part of a pixel counts as a whole one: 101 pixels at 1024
  // are 50.5, so 51.
  int64_t sw = (tw * v.scale_x + 2047) / 2048, sh = (th * v.scale_y + 2047) / 2048;
  auto clamp = [](int64_t a) { return static_cast<int32_t>(a < -kMaxExtent ? -kMaxExtent : a > kMaxExtent ? kMaxExtent : a); };
  Rect r;
  r.x = clamp(-int64_t(v.scroll_x));
  r.y = clamp(-int64_t(v.scroll_y));
  // Without clamping this is just sw, as r.x is -scroll_x; with a clamped corner it keeps the far
  // edge where it belongs.
  r.w = clamp(sw - v.scroll_x - r.x);
  r.h = clamp(sh - v.scroll_y - r.y);
  return r;
}

// The geometry of one paint request's bands.
struct Bands {
  int mode = 5005;
  int resample = 6900;
  bool one_bit_band = true;  // 1-bit rows, else the window format
  int32_t band_w = 0, band_h = 0, count = 0, stride = 0;
  Rect layout;  // the window area the bands cover
  bool lines_on_x = false, reversed = false;
};

// The smallest multiple of bits that grain divides: 24 bits with a grain of 32 give 96. Both must
// be above zero or the loop does not end.
int32_t lcm_bits(int32_t bits, int32_t grain) {
  int32_t p = bits;
  while (p % grain) p += bits;
  return p;
}

// Plans the bands for a 1-bit source. The bands are rows of the window, or columns when the image
// is turned by a quarter, and the layout may reach past the visible part; draw_bands cuts that off
// again.
int plan_bitonal(const ImageRecord& r, const WindowFormat& wf, const ViewState& v, const Rect& vis, bool runs,
                 Bands* b) {
  int32_t method = get_value(r, 2208);
  int mode = (method >= 5005 && method <= 5008) ? method : 5005;
  if ((wf.bits == 1 && wf.planes == 1) || runs) mode = 5005;
  // The order of these tests matters, since one fallback can lead to the next. On a 24-bit window,
  // 5008 at scale 3000 becomes 5006 and then 5007; at scale 5000 it becomes 5006 and then 5005.
  if (mode == 5008 && v.scale_x > 2048 && v.scale_y > 2048) mode = 5006;
  if ((mode == 5006 || mode == 5007) && v.scale_x > 4096 && v.scale_y > 4096) mode = 5005;
  if (mode == 5006 && wf.bits * wf.planes > 8) mode = 5007;
  b->mode = mode;
  b->one_bit_band = mode == 5005;
  int32_t bits = b->one_bit_band ? 1 : wf.bits, planes = b->one_bit_band ? 1 : wf.planes;
  int32_t grain = get_value(r, 2101) > 0 ? get_value(r, 2101) : 32;
  int32_t p = lcm_bits(bits, grain);
  // A granule is the smallest run of pixels that ends on a grain boundary. At 24 bits in one plane
  // with a grain of 32 it is 4 pixels and 12 bytes; for 1-bit rows it is 32 pixels and 4 bytes.
  int32_t granule = p / bits, group_bytes = p * planes / 8;
  Rect lay = vis;
  if (!runs) {
    // Moves the left edge back to a multiple of the granule. The second remainder keeps the shift
    // positive for a negative edge: -5 with a granule of 32 gives 27, and the layout starts at
    // -32.
    int32_t shift = ((lay.x % granule) + granule) % granule;
    lay.x -= shift;
    lay.w += shift;
  }
  Traversal t = traversal_of(v.orient.code());
  bool odd = v.orient.turns & 1;
  int32_t bh = bitonal_band_height(granule, group_bytes, odd ? lay.h : lay.w, mode, t.band_turn);
  // Both sides are rounded up to whole bands, so a height of 100 with bands of 64 becomes 128, in
  // two bands.
  int64_t rw = (int64_t(lay.w) + bh - 1) / bh * bh, rh = (int64_t(lay.h) + bh - 1) / bh * bh;
  lay.w = static_cast<int32_t>(rw);
  lay.h = static_cast<int32_t>(rh);
  b->band_w = odd ? bh : lay.w;
  b->band_h = odd ? lay.h : bh;
  b->count = static_cast<int32_t>((odd ? rw : rh) / bh);
  b->layout = lay;
  b->stride = b->one_bit_band ? (b->band_w + 31) / 32 * 4
                              : static_cast<int32_t>((window_row_bytes(wf, b->band_w) + 3) / 4 * 4);
  return kOk;
}

// Plans the bands for the other sources. It looks for the thickest band, at most 64 lines, whose
// buffers stay within kBandLimit.
int plan_pixels(const ImageRecord& r, const WindowFormat& wf, const ViewState& v, const Rect& vis, Bands* b) {
  b->mode = 5005;
  b->one_bit_band = false;
  int32_t method = get_value(r, 2210);
  // When both scales reduce the image, 6901 and 6902 are replaced by 6900; they stay in force if
  // either scale is 2048 or more.
  b->resample = (method == 6901 || method == 6902) && v.scale_x < 2048 && v.scale_y < 2048 ? 6900 : method;
  if (b->resample < 6900 || b->resample > 6902) b->resample = 6900;
  Rect lay = vis;
  bool odd = v.orient.turns & 1;
  if (lay.empty()) {
    b->count = b->band_w = b->band_h = b->stride = 0;
    b->layout = lay;
    return kOk;
  }
  int32_t g = wf.bits * wf.planes;
  int32_t grain = get_value(r, 2101) > 0 ? get_value(r, 2101) : 32;
  if (g != 1 && !odd) {
    while ((int64_t(lay.w) * wf.bits) % grain) ++lay.w;
  }
  int64_t row_bytes = 4 * int64_t(odd ? lay.h : lay.w);
  // The limit counts four bytes a pixel: 1000 pixels across allow 16 lines. More than 16376 pixels
  // across allow none, and the request is refused.
  int64_t n = kBandLimit / row_bytes;
  if (n > 64) n = 64;
  if (n == 0) return kBadWindowSize;
  if (g != 1 && odd) {
    int64_t m = n;
    while (m > 0 && (m * wf.bits) % grain) --m;
    // The thickness is rounded down to the grain only if something is left; otherwise the
    // unrounded one stays.
    if (m > 0) n = m;
  }
  // Takes lines off until the output rows, padded to eight bytes each, fit as well.
  for (;;) {
    int64_t bw = odd ? n : lay.w, rows = odd ? lay.h : n;
    int64_t stride = (g * bw + 7) / 8;
    stride = (stride + 7) / 8 * 8;
    if (rows * stride < kBandLimit) {
      b->band_w = static_cast<int32_t>(bw);
      b->band_h = static_cast<int32_t>(rows);
      b->stride = static_cast<int32_t>(stride);
      break;
    }
    if (--n == 0) return kBadWindowSize;
  }
  int64_t across = odd ? lay.w : lay.h;
  b->count = static_cast<int32_t>((across + n - 1) / n);
  // The layout covers whole bands, so the last one may reach past the visible part.
  if (odd) lay.w = static_cast<int32_t>(b->count * n);
  else lay.h = static_cast<int32_t>(b->count * n);
  b->layout = lay;
  return kOk;
}

// Everything one paint request holds.
struct Painter {
  Context& cx;
  ImageRecord& r;
  Handle h;
  WindowTarget* window;
  const DrawRequest& req;
  ViewState v;
  WindowFormat wf;
  Bands bands;
  // The image itself and its shown overlays, as reported to the progress service.
  int32_t images_shown = 1;
  int32_t request[4] = {0, 0, 0, 0};  // the caller's update rectangle
  std::vector<uint8_t> mask;
  bool masking = false;
  std::vector<uint8_t> transparent;  // the colour in the window's layout

  int make_mask(const uint8_t* bits);
  int prepare_histogram(RowSource& rows);

  int paint(Rect vis);
  int draw_bands(const Rect& vis);
  // Sends one record to output_band. Init and release pass no rectangle and no bits, so their
  // position and size stay 0.
  int output(int32_t mode, const Rect* dest, const uint8_t* bits, int32_t sx, int32_t sy) {
    BitbltRecord b{};
    b.size = sizeof b;
    b.image = h;
    b.window = window;
    b.bits = bits;
    b.mode = mode;
    b.user1 = req.user1;
    b.user2 = req.user2;
    b.color_format = wf.format;
    b.bits_per_pixel = bands.one_bit_band ? 1 : wf.bits;
    b.planes = bands.one_bit_band ? 1 : wf.planes;
    b.stride = bands.stride;
    b.rows = bands.band_h;
    if (mode == kOutputDraw && masking && window) {
      // make_mask also clears the transparent pixels in the band, so it must run before the band
      // is sent.
      if (int code = make_mask(bits)) return code;
      b.mask = mask.data();
    }
    if (dest) {
      b.dest_x = dest->x + v.origin_x;
      b.dest_y = dest->y + v.origin_y;
      b.width = dest->w;
      b.height = dest->h;
      b.source_x = sx;
      b.source_y = sy;
    }
    // The log gets each band even in a silent request, which ends right after it without drawing.
    if (mode == kOutputDraw && req.band_log) req.band_log(req.log_user, b, bands.mode, bands.resample);
    if (req.silent) return kOk;
    return output_band(cx, b);
  }
  int fill(const Rect& a, int32_t red, int32_t green, int32_t blue, int32_t kind) {
    if (a.empty() || req.silent) return kOk;
    // Painter works relative to the window origin; here and in output the origin is added back for
    // the device.
    return fill_area(&cx, r, h, window, a.x + v.origin_x, a.y + v.origin_y, a.w, a.h, red, green, blue, kind, req);
  }
  int fill_margins(const Rect& vis, const Rect& area) {
    int32_t red = get_value(r, 2113), green = get_value(r, 2114), blue = get_value(r, 2115);
    Rect in = intersect(vis, area);
    if (in.empty()) return fill(vis, red, green, blue, kFillMargin);
    // Top and bottom strips take the full width, left and right only the height of the image. For
    // a visible part of 100 by 80 with the image at 20, 10 and 50 by 40, they are 100 by 10, 100
    // by 30, 20 by 40 and 30 by 40.
    Rect parts[4] = {{vis.x, vis.y, vis.w, in.y - vis.y},
                     {vis.x, in.y + in.h, vis.w, vis.y + vis.h - (in.y + in.h)},
                     {vis.x, in.y, in.x - vis.x, in.h},
                     {in.x + in.w, in.y, vis.x + vis.w - (in.x + in.w), in.h}};
    for (const Rect& p : parts) {
      if (int code = fill(p, red, green, blue, kFillMargin)) return code;
    }
    return kOk;
  }
};

// The transparency mask of a band: all ones where the band holds the
// transparent colour (those band pixels cleared), 0 elsewhere. A 1-bit
// band is drawn with SRCAND over the window as it is.
int Painter::make_mask(const uint8_t* bits) {
  size_t bytes = size_t(bands.stride) * size_t(bands.band_h);
  mask.assign(bytes, 0);
  uint8_t* band = const_cast<uint8_t*>(bits);
  int32_t depth = bands.one_bit_band ? 1 : wf.bits * wf.planes;
  if (depth == 1) {
    bool white = transparent.empty() ? false : transparent[0] != 0;
    // The band's bits stay as they are here. Only the mask's presence matters to the built-in
    // output, which then picks SRCAND.
    for (size_t i = 0; i < bytes; ++i) mask[i] = white ? band[i] : static_cast<uint8_t>(~band[i]);
    return kOk;
  }
  if (wf.planes > 1) {
    // One bit in each plane: a pixel is transparent when every plane's bit
    // equals the colour's bit for that plane (bit p of the index for plane
    // p); it is then cleared in every plane and set in every mask plane.
    size_t plane_bytes = static_cast<size_t>((bands.band_w + 7) / 8);
    uint32_t colour = transparent.empty() ? 0 : transparent[0];
    for (int32_t y = 0; y < bands.band_h; ++y) {
      uint8_t* row = band + size_t(y) * size_t(bands.stride);
      uint8_t* m = mask.data() + size_t(y) * size_t(bands.stride);
      for (int32_t x = 0; x < bands.band_w; ++x) {
        size_t at = size_t(x >> 3);
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        bool same = true;
        for (int32_t p = 0; p < wf.planes && same; ++p)
          same = ((row[size_t(p) * plane_bytes + at] & bit) != 0) == ((colour >> p & 1) != 0);
        if (!same) continue;
        for (int32_t p = 0; p < wf.planes; ++p) {
          row[size_t(p) * plane_bytes + at] &= static_cast<uint8_t>(~bit);
          m[size_t(p) * plane_bytes + at] |= bit;
        }
      }
    }
    return kOk;
  }
  // Zero stands for pixels smaller than a byte, which are compared as fields inside it.
  int32_t unit = depth >= 8 ? depth / 8 : 0;
  for (int32_t y = 0; y < bands.band_h; ++y) {
    uint8_t* row = band + size_t(y) * size_t(bands.stride);
    uint8_t* m = mask.data() + size_t(y) * size_t(bands.stride);
    if (unit == 0) {
      // Nibbles (and 2-bit pixels) compared within each byte.
      int32_t per = 8 / depth;
      for (int32_t i = 0; i < bands.stride; ++i)
        for (int32_t k = 0; k < per; ++k) {
          // Fields are taken from the high end: at 4 bits the first has shift 4 and covers 0xF0,
          // the second shift 0 and 0x0F.
          int shift = 8 - depth * (k + 1);
          uint8_t field = static_cast<uint8_t>(((1 << depth) - 1) << shift);
          if ((row[i] & field) == (transparent[0] << shift & field)) {
            row[i] &= static_cast<uint8_t>(~field);
            m[i] |= field;
          }
        }
      continue;
    }
    for (int32_t x = 0; x + unit <= bands.stride; x += unit) {
      bool same = true;
      for (int32_t k = 0; k < unit && same; ++k) {
        uint8_t want = transparent[size_t(k)], have = row[x + k];
        // In this two-byte format the top bit of one byte is left out of the comparison, so pixels
        // that differ only there still match.
        if (wf.format == 6100 && unit == 2 && k == (wf.byte_order == 7301 ? 0 : 1)) want &= 0x7F, have &= 0x7F;
        same = want == have;
      }
      if (!same) continue;
      // The cleared pixel leaves the window as it is when the band is combined by SRCINVERT, while
      // the mask's ones keep the window's bits through SRCAND.
      std::memset(row + x, 0, size_t(unit));
      std::memset(m + x, 0xFF, size_t(unit));
    }
  }
  return kOk;
}

// While colours are collected, the rows fetched are counted into the
// image's histogram, made (cleared) at the first request that needs it. A
// layout whose rows do not come from true colour or a palette stops the
// collection.
int Painter::prepare_histogram(RowSource& rows) {
  ViewExtras* x = view_extras(h, false);
  if (!x || !x->collecting) return kOk;
  if (x->histogram.empty()) {
    int32_t bits = get_value(r, kParBits), planes = get_value(r, kParPlanes);
    int64_t entries = get_value(r, kParPaletteSize);
    // These layouts hold true colour and need no palette; others must have one of a usable size.
    bool listed = (planes == 1 && (bits == 24 || bits == 32)) || (bits == 8 && planes == 3) ||
                  (bits == 1 && (planes == 24 || planes == 32));
    if (!listed && (entries <= 0 || 2 * entries > int64_t(kBufferLimit))) {
      x->collecting = false;
      return kOk;
    }
    // Made only while empty, so the counts of later requests add up in the same table.
    x->histogram.assign(kCubeCells, 0);
  }
  rows.histogram = x->histogram.data();
  rows.width = get_value(r, kParWidth);
  return kOk;
}

// Draws the visible part band by band. Errors before the buffers are made return at once; after
// the palette locks are taken they go through code, so that the unlocking at the end is always
// reached.
int Painter::draw_bands(const Rect& vis) {
  int32_t bits = get_value(r, kParBits), planes = get_value(r, kParPlanes);
  bool bitonal = r.type == kTypePlain || r.type == kTypeTiled;
  if (bitonal && (bits != 1 || planes != 1)) bitonal = false;
  if (bits == 2) return kImageBits;
  bool runs = bitonal && get_value(r, 2112) == 6000;
  int code = bitonal ? plan_bitonal(r, wf, v, vis, runs, &bands) : plan_pixels(r, wf, v, vis, &bands);
  if (code) return code;
  if (bands.count == 0) return kOk;
  // Runs are drawn straight from the visible rectangle and need none of the buffers below.
  if (runs) return req.silent ? kOk : draw_runs(cx, r, h, window, v, vis.x, vis.y, vis.w, vis.h, req);
  // Buffers, checked before any is made.
  uint64_t pixel_bytes = uint64_t(bands.band_w) * bands.band_h * 4 + 32;
  uint64_t out_bytes = uint64_t(bands.stride) * bands.band_h + 32;
  if (pixel_bytes > kBufferLimit || out_bytes > kBufferLimit) return kBadWindowSize;
  uint32_t row_bytes = 0;
  if ((code = output_row_bytes(h, &row_bytes))) return code;
  std::vector<uint8_t> pixels, out(out_bytes, 0);
  std::vector<uint16_t> indexes;
  if (!bands.one_bit_band) pixels.assign(pixel_bytes, 0);
  Reducer reducer;
  // Both formats hold indexes, so the true colour pixels are reduced before they are packed. Only
  // 6106 needs the window's lookup and palette; 6107 has two colours.
  bool reduce = !bands.one_bit_band && (wf.format == 6106 || wf.format == 6107);
  if (reduce) {
    reducer.method = get_value(r, 2211);
    reducer.bitonal = wf.format == 6107;
    reducer.invert = get_value(r, 2100) == 3104;
    void* lookup = nullptr;
    void* pal = nullptr;
    // The lock lasts for the whole loop, and a set pointer in the reducer is what tells the end of
    // the method to unlock it.
    if (!reducer.bitonal && r.window_lookup && mem_lock(cx, r.window_lookup, &lookup) == kOk)
      reducer.inverse = static_cast<const uint16_t*>(lookup);
    if (!reducer.bitonal && r.window_palette && mem_lock(cx, r.window_palette, &pal) == kOk) {
      reducer.palette = static_cast<const uint8_t*>(pal);
      reducer.palette_count = get_value(r, kParWindowPaletteSize);
    }
    code = reducer.check();
    if (code == kOk) indexes.assign(size_t(bands.band_w) * bands.band_h, 0);
  }
  RowSource rows;
  if (!code) code = rows.open(h, row_bytes);
  if (!code && !bitonal) code = prepare_histogram(rows);
  Sampling s;
  s.mode = bands.mode;
  s.method = bands.resample;
  s.painter = get_value(r, 2212);
  s.bitonal_source = bitonal;
  // True when both settings are in their plain state or both are changed, as two inversions cancel
  // out.
  s.black_is_one = (get_value(r, kParColor) == kColorInverted) == (get_value(r, 2201) != kColorNormal);
  s.window_inverted = get_value(r, 2100) == 3104;
  if (get_value(r, 2213) == 7300) s.value_map = r.identity_map;
  ViewMaps maps = view_maps(v);
  bool lines_on_x = maps.x.source_rows;
  bool reversed = lines_on_x ? maps.x.reversed : maps.y.reversed;
  for (int32_t k = 0; k < bands.count && !code; ++k) {
    int32_t step = lines_on_x ? bands.band_w : bands.band_h;
    // With a reversed map the last band is drawn first: of 5 bands, k = 0 takes band 4.
    int32_t at = reversed ? bands.count - 1 - k : k;
    Rect band{bands.layout.x, bands.layout.y, bands.band_w, bands.band_h};
    if (lines_on_x) band.x += at * step;
    else band.y += at * step;
    // Cuts off what the plan added for alignment and whole bands. A band that lies wholly outside
    // is skipped but still counts as progress.
    Rect dest = intersect(band, vis);
    if (!dest.empty()) {
      if (bands.one_bit_band) {
        code = fill_band(maps, s, rows, band.x, band.y, band.w, band.h, out.data(), size_t(bands.stride));
      } else {
        code = fill_band(maps, s, rows, band.x, band.y, band.w, band.h, pixels.data(), size_t(band.w) * 4);
        if (!code && reduce) {
          for (int32_t y = 0; y < band.h; ++y)
            reducer.reduce(pixels.data() + size_t(y) * band.w * 4, band.w, indexes.data() + size_t(y) * band.w);
          code = pack_index_rows(indexes.data(), size_t(band.w), out.data(), size_t(bands.stride), wf, band.w, band.h);
        } else if (!code) {
          code = convert_true_rows(pixels.data(), size_t(band.w) * 4, out.data(), size_t(bands.stride), wf, band.w,
                                   band.h);
        }
      }
      // The source offset skips the added pixels: with the layout at 4 and the visible part at 5,
      // the blit starts at column 1 of the band.
      if (!code) code = output(kOutputDraw, &dest, out.data(), dest.x - band.x, dest.y - band.y);
    }
    // Progress is reported in thousandths, so the second of 3 bands gives 666. A result other than
    // 0 from the service stops the loop and becomes the result of the paint.
    if (!code && !req.silent && cx.slots[(kSvcProgress - kServiceFirst) / 2].standard) {
      ProgressRecord p{sizeof(ProgressRecord), h, static_cast<int32_t>(1000LL * (k + 1) / bands.count), 1000, 1,
                       images_shown, req.user1, req.user2};
      code = reinterpret_cast<ProgressFn>(cx.slots[(kSvcProgress - kServiceFirst) / 2].standard)(&p);
    }
  }
  if (reducer.inverse) mem_unlock(cx, r.window_lookup);
  if (reducer.palette) mem_unlock(cx, r.window_palette);
  return code;
}

// Paints one visible rectangle, given relative to the window origin. The order of the steps
// decides what lies on top.
int Painter::paint(Rect vis) {
  wf.bits = get_value(r, kParWindowBits);
  wf.planes = get_value(r, kParWindowPlanes);
  wf.format = get_value(r, kParWindowColorFormat);
  wf.byte_order = get_value(r, 2119);
  wf.extra = r.window_extra_format;
  if (get_value(r, 2057) != 0) return kNoVectorSupport;
  if (r.type != kTypePlain && r.type != kTypePlain3 && r.type != kTypeTiled && r.type != kTypeTiled2)
    return kBadImageType;
  // The overlays need the base's palette and depth before they are drawn at the end.
  int code = pass_window_palette(cx, r);
  if (code) return code;
  ViewExtras* extras = view_extras(h, false);
  if (extras && extras->has_transparent && window) {
    // The colour packed as the band's pixels are.
    uint32_t c = extras->transparent;
    // One pixel in the layout the bands are converted from, so that the transparent colour goes
    // through the same conversion and can be compared byte for byte.
    uint8_t px[4] = {0, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    if (wf.extra == 6109) std::swap(px[1], px[3]);
    masking = true;
    if (wf.format == 6107 || (wf.bits == 1 && wf.planes == 1)) {
      // White gives 1 and other colours 0, swapped when parameter 2100 is 3104.
      transparent.assign(1, (px[1] == 255 && px[2] == 255 && px[3] == 255) != (get_value(r, 2100) == 3104));
    } else if (wf.format == 6106) {
      void* lookup = nullptr;
      if (!r.window_lookup || mem_lock(cx, r.window_lookup, &lookup)) return kWindowPalette;
      // The lookup gives the palette index for the colour's cube cell, the same table the reducer
      // uses for the bands.
      transparent.assign(1, uint8_t(static_cast<const uint16_t*>(lookup)[cube_cell(px[1], px[2], px[3])]));
      mem_unlock(cx, r.window_lookup);
    } else {
      transparent.assign(4, 0);
      if ((code = convert_true_rows(px, 4, transparent.data(), 4, wf, 1, 1))) return code;
    }
  }
  code = output(kOutputInit, nullptr, nullptr, 0, 0);
  if (code) return code;
  Rect area = image_area(v);
  if (get_value(r, 2050) == 4650) {
    // With 4650 the margins are filled first and the visible part is then cut to the image, so
    // later steps do not touch them.
    code = fill_margins(vis, area);
    vis = intersect(vis, area);
  }
  Selection sel = req.silent ? Selection{} : selection_of(r);
  // The selection is taken off before anything is drawn under it and put back at the end, also
  // after an error.
  if (!code) code = hide_selection(cx, r, window, sel);
  int32_t order = get_value(r, 2038), margins = get_value(r, 2042);
  bool late_margins = get_value(r, 2050) == 4651;
  // With 4651 the margins are filled before the first rectangles for 5550 and after them for 5551,
  // in both cases before the bands.
  if (!code && late_margins && margins == 5550) code = fill_margins(vis, area);
  if (!code && !req.silent && (order == 5501 || order == 5503))
    code = draw_rectangles(cx, r, h, window, vis.x, vis.y, vis.w, vis.h, 5501, req.user1, req.user2);
  if (!code && late_margins && margins == 5551) code = fill_margins(vis, area);
  if (!code && !vis.empty()) code = draw_bands(vis);
  // Release is sent even when drawing failed, or the cached GDI objects would be left behind. The
  // first error is the one returned.
  int release = output(kOutputRelease, nullptr, nullptr, 0, 0);
  if (!code) code = release;
  int32_t drawn = 0;
  // The overlays get the caller's own rectangle, not the cut one, because draw_image takes off the
  // origin and cuts to the window itself.
  if (!code && !req.silent)
    code = draw_overlays(cx, r, window, request[0], request[1], request[2], request[3], req, &drawn);
  // Rectangles of the 5500 pass come after the overlays and so lie on top; with 5503 both passes
  // are drawn.
  if (!code && !req.silent && (order == 5500 || order == 5503))
    code = draw_rectangles(cx, r, h, window, vis.x, vis.y, vis.w, vis.h, 5500, req.user1, req.user2);
  int shown = show_selection(cx, r, window, sel);
  return code ? code : shown;
}

}  // namespace

// Picks the installed output service, or the built-in one when there is none. Having both forms
// installed is an error.
int output_band(Context& cx, BitbltRecord& b) {
  auto ext = slot_fn<BitbltExtFn>(cx, kSlotBitblt, true);
  auto std_fn = slot_fn<BitbltFn>(cx, kSlotBitblt, false);
  if (ext && std_fn) return kBothForms;
  if (ext) return ext(&b);
  if (std_fn) {
    // The standard form has no mode argument, so it is called for draws only; init and release
    // count as done.
    if (b.mode != kOutputDraw) return kOk;
    return std_fn(b.window, b.dest_x, b.dest_y, b.width, b.height, b.bits, b.source_x, b.stride, b.rows);
  }
  return internal_output(b);
}

int fill_area(Context* cx, const ImageRecord& r, Handle h, WindowTarget* window, int32_t x, int32_t y,
              int32_t width, int32_t height, int32_t red, int32_t green, int32_t blue, int32_t kind,
              const DrawRequest& request) {
  // A fill that is turned off succeeds before the context or a service is looked at.
  if (!fill_flag_on(r, kind)) return kOk;
  if (!cx) return kNullPointer;
  auto ext = slot_fn<FillExtFn>(*cx, kSlotFill, true);
  auto std_fn = slot_fn<FillFn>(*cx, kSlotFill, false);
  if (ext && std_fn) return kBothForms;
  if (ext) {
    FillRecord f{sizeof(FillRecord), h, x, y, width, height, window, red, green, blue, kind, request.user1,
                 request.user2};
    return ext(&f);
  }
  // The standard form gets the kind but not the colour; the extended one gets both.
  if (std_fn) return std_fn(window, x, y, width, height, kind);
  return internal_fill(window, x, y, width, height, red, green, blue);
}

// Entry for painting, also used for each overlay. The rectangle is in window coordinates, and four
// zeros ask for the whole window.
int draw_image(Handle h, WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height,
               const DrawRequest* request) {
  install_view_hooks();
  DrawRequest none;
  const DrawRequest& req = request ? *request : none;
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (int code = validate_view(r, kCheckWindow | kCheckImage | kCheckScales)) return code;
  int32_t ww = get_value(r, kParWindowWidth), wh = get_value(r, kParWindowHeight);
  // Kept as given, before the origin is taken off, for passing on to the overlays.
  const int32_t asked[4] = {x, y, width, height};
  if (x == 0 && y == 0 && width == 0 && height == 0) {
    width = ww;
    height = wh;
  } else {
    x -= get_value(r, kParWindowOriginX);
    y -= get_value(r, kParWindowOriginY);
  }
  Painter p{cx, r, h, window, req, view_state_of(r), {}, {}, 1, {asked[0], asked[1], asked[2], asked[3]}, {}, false, {}};
  if (ViewExtras* extras = view_extras(h, false)) {
    for (const Overlay& o : extras->overlays) p.images_shown += o.image && o.attributes[0] ? 1 : 0;
  }
  // Cutting to the window also bounds the size of the bands planned later.
  int code = p.paint(intersect(Rect{x, y, width, height}, Rect{0, 0, ww, wh}));
  // Released by hand to get its code, which is returned only if the paint itself succeeded.
  int unlock = lock.release();
  return code ? code : unlock;
}

}  // namespace qzd
