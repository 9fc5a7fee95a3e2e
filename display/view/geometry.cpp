/*
 * Converts points and rectangles between image pixels, window pixels and thousandths of an inch,
 * and plans how a drawing is cut into bands. The handle entries lock the image, take a ViewState
 * snapshot of its record and pass it to the plain conversions. Image to window runs mirror, turn,
 * scale, scroll, origin; window to image undoes these steps in reverse, so the two functions must
 * change together. A scale of 2048 is 1:1.
 */
#include "display/view/geometry.h"

#include "display/view/extras.h"
#include "display/view/scale.h"

namespace qzd {
namespace {

constexpr int64_t kSat = 2147483647;

// The limits are symmetric and fit 32 bits, so callers can narrow the result without wrapping.
int64_t saturate(int64_t v) { return v > kSat ? kSat : v < -kSat ? -kSat : v; }

// Thousandths of an inch from pixels and back, rounded.
int64_t to_inches(int64_t v, int32_t res) { return (v * 1000 + res / 2) / res; }
// At resolution 300, 100 pixels become 333 thousandths, and 333 comes back as (99900 + 500) / 1000
// = 100.
int64_t from_inches(int64_t v, int32_t res) { return (v * res + 500) / 1000; }

}  // namespace

Orientation orientation_of(const ImageRecord& r) {
  Orientation o;
  int32_t rot = get_value(r, kParRotation), disp = get_value(r, kParDisplayRotation);
  int file_turns = (rot >= 4100 && rot <= 4103) ? rot - 4100 : 0;
  // Display turns come in two code ranges: 4100-4103 give 0 to 3, 4104-4106 give 1 to 3; another
  // value counts as no turn.
  int disp_turns = (disp >= 4100 && disp <= 4103) ? disp - 4100 : (disp >= 4104 && disp <= 4106) ? disp - 4103 : 0;
  // Turns add modulo 4: three from the file and two from the display leave one.
  o.turns = (file_turns + disp_turns) & 3;
  // Rows stored bottom-up (2020) and a top-bottom display mirror; a
  // left-right stored mirror (2021) and a left-right display mirror.
  int top_bottom = (get_value(r, kParMirrorH) == 3801) ^ (get_value(r, kParDisplayMirrorV) == 3808);
  // Exclusive or, so a stored mirror and the same display mirror cancel out.
  int left_right = (get_value(r, kParMirrorV) == 3808) ^ (get_value(r, kParDisplayMirrorH) == 3801);
  o.mirror = left_right | (top_bottom << 1);
  return o;
}

ViewState view_state_of(const ImageRecord& r) {
  ViewState v;
  v.width = get_value(r, kParWidth);
  v.height = get_value(r, kParHeight);
  // A missing or negative resolution becomes 1, which keeps to_inches from dividing by zero.
  v.xres = get_value(r, kParXRes) > 0 ? get_value(r, kParXRes) : 1;
  v.yres = get_value(r, kParYRes) > 0 ? get_value(r, kParYRes) : 1;
  v.scale_x = get_value(r, kParScaleX);
  v.scale_y = get_value(r, kParScaleY);
  v.scroll_x = get_value(r, kParScrollX);
  v.scroll_y = get_value(r, kParScrollY);
  v.origin_x = get_value(r, kParWindowOriginX);
  v.origin_y = get_value(r, kParWindowOriginY);
  v.orient = orientation_of(r);
  return v;
}

int32_t mul_div_saturated(int64_t a, int64_t b, int64_t c) {
  // A zero scale reaches this from window_to_image; even 0 / 0 gives the positive limit.
  if (c == 0) return a * b < 0 ? -kSat : static_cast<int32_t>(kSat);
  // |a| and |b| stay within 2^33 here, so the product fits 64 bits.
  return static_cast<int32_t>(saturate(a * b / c));
}

int image_to_window(const ViewState& v, int64_t x, int64_t y, bool origin, int32_t* wx, int32_t* wy) {
  if (v.orient.turns < 0 || v.orient.turns > 3) return kInternalError;
  // Coordinates name edges, not pixel centres: a mirror sends 0 to width, not to width - 1.
  // Mirrors use the unturned size, so they come before the turn.
  if (v.orient.mirror & 1) x = v.width - x;
  if (v.orient.mirror & 2) y = v.height - y;
  int64_t tx = x, ty = y;
  switch (v.orient.turns) {
    // In an image 50 high, (10, 20) turns to (50 - 20, 10) = (30, 10); case 1 of window_to_image
    // takes that back to (10, 20).
    case 1: tx = v.height - y; ty = x; break;
    case 2: tx = v.width - x; ty = v.height - y; break;
    case 3: tx = y; ty = v.width - x; break;
    default: break;
  }
  int64_t ox = saturate(int64_t(mul_div_saturated(tx, v.scale_x, 2048)) - v.scroll_x);
  int64_t oy = saturate(int64_t(mul_div_saturated(ty, v.scale_y, 2048)) - v.scroll_y);
  if (origin) {
    ox = saturate(ox + v.origin_x);
    oy = saturate(oy + v.origin_y);
  }
  *wx = static_cast<int32_t>(ox);
  *wy = static_cast<int32_t>(oy);
  return kOk;
}

int window_to_image(const ViewState& v, int64_t x, int64_t y, bool origin, int32_t* ix, int32_t* iy) {
  if (v.orient.turns < 0 || v.orient.turns > 3) return kInternalError;
  if (origin) {
    x -= v.origin_x;
    y -= v.origin_y;
  }
  // Scroll is counted in scaled window pixels, so it is added before the scale is divided out.
  int64_t tx = mul_div_saturated(x + v.scroll_x, 2048, v.scale_x);
  int64_t ty = mul_div_saturated(y + v.scroll_y, 2048, v.scale_y);
  int64_t px = tx, py = ty;
  switch (v.orient.turns) {
    case 1: px = ty; py = v.height - tx; break;
    case 2: px = v.width - tx; py = v.height - ty; break;
    case 3: px = v.width - ty; py = tx; break;
    default: break;
  }
  if (v.orient.mirror & 1) px = v.width - px;
  if (v.orient.mirror & 2) py = v.height - py;
  *ix = static_cast<int32_t>(saturate(px));
  *iy = static_cast<int32_t>(saturate(py));
  return kOk;
}

int convert_point_on(const ViewState& v, int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  int32_t ix = x, iy = y;
  switch (type) {
    case kImageToWindow: return image_to_window(v, x, y, true, ox, oy);
    case kWindowToImage: return window_to_image(v, x, y, true, ox, oy);
    case kConvertNone: *ox = x; *oy = y; return kOk;
    case kWindowToInches:
      // Window pixels first become image pixels in ix and iy, then share the image-to-inches step
      // below; for kImageToInches these still hold the input.
      if (int code = window_to_image(v, x, y, true, &ix, &iy)) return code;
      [[fallthrough]];
    case kImageToInches:
      *ox = static_cast<int32_t>(saturate(to_inches(ix, v.xres)));
      *oy = static_cast<int32_t>(saturate(to_inches(iy, v.yres)));
      return kOk;
    case kInchesToWindow:
      return image_to_window(v, from_inches(x, v.xres), from_inches(y, v.yres), true, ox, oy);
    default: return kBadMethod;
  }
}

int convert_rect_on(const ViewState& v, int type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t out[4]) {
  if (type == kConvertNone) {
    out[0] = x, out[1] = y, out[2] = w, out[3] = h;
    return kOk;
  }
  if (type == kImageToInches || type == kWindowToInches || type == kInchesToWindow) {
    // Inches: the near corner and the far edge, the extent their difference.
    int32_t a[2], b[2];
    if (int code = convert_point_on(v, type, x, y, &a[0], &a[1])) return code;
    if (int code = convert_point_on(v, type, x + w, y + h, &b[0], &b[1])) return code;
    // A mirror or turn can swap the two corners, hence the minimum and maximum. There is no
    // minimum extent here: one pixel at resolution 3000 can come out as 0.
    int32_t lo_x = a[0] < b[0] ? a[0] : b[0], lo_y = a[1] < b[1] ? a[1] : b[1];
    out[0] = lo_x, out[1] = lo_y;
    out[2] = static_cast<int32_t>(saturate(int64_t(a[0] < b[0] ? b[0] : a[0]) - lo_x));
    out[3] = static_cast<int32_t>(saturate(int64_t(a[1] < b[1] ? b[1] : a[1]) - lo_y));
    return kOk;
  }
  if (type != kImageToWindow && type != kWindowToImage) return kBadMethod;
  // The near corner and the far edge (x + width), not the last pixel: the
  // last pixel's corner lands a pixel outside under a mirror or a turn and
  // loses scale - 1 pixels above 1:1.
  int32_t a[2], b[2];
  if (int code = convert_point_on(v, type, x, y, &a[0], &a[1])) return code;
  if (int code = convert_point_on(v, type, int32_t(saturate(int64_t(x) + w)), int32_t(saturate(int64_t(y) + h)), &b[0],
                                  &b[1]))
    return code;
  // Mirrored in an image 100 wide at 1:1, x 10 and width 20 give edges 90 and 70, so the result
  // starts at 70 and is 20 wide.
  int64_t lx = a[0] < b[0] ? a[0] : b[0], ly = a[1] < b[1] ? a[1] : b[1];
  int64_t ew = (a[0] < b[0] ? b[0] : a[0]) - lx, eh = (a[1] < b[1] ? b[1] : a[1]) - ly;
  // Extents follow the turn: under an odd turn the width becomes a height.
  bool odd = v.orient.turns & 1;
  int32_t src_w = odd ? h : w, src_h = odd ? w : h;
  out[0] = static_cast<int32_t>(lx);
  out[1] = static_cast<int32_t>(ly);
  // At scale 1024 a one-pixel width from 10 to 11 maps both edges to 5; the extent is raised to 1
  // so the rectangle does not vanish. A source extent of 0 stays 0.
  out[2] = src_w == 0 ? 0 : static_cast<int32_t>(saturate(ew < 1 ? 1 : ew));
  out[3] = src_h == 0 ? 0 : static_cast<int32_t>(saturate(eh < 1 ? 1 : eh));
  return kOk;
}

int convert_point(Handle h, int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  if (!ox || !oy) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord& r) { return convert_point_on(view_state_of(r), type, x, y, ox, oy); });
}

int convert_rect(Handle h, int type, int32_t x, int32_t y, int32_t w, int32_t hgt, int32_t out[4]) {
  if (!out) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord& r) { return convert_rect_on(view_state_of(r), type, x, y, w, hgt, out); });
}

void centre_on_record(ImageRecord& r, int32_t x, int32_t y) {
  ViewState v = view_state_of(r);
  // With scroll zeroed and the origin left out, the result is the point's place in the scaled,
  // turned image. Image point 1000 at 1:1 in a window 400 wide then gives scroll 800. On an error
  // the record keeps its old scroll.
  v.scroll_x = v.scroll_y = 0;
  int32_t wx = 0, wy = 0;
  if (image_to_window(v, x, y, false, &wx, &wy)) return;
  put_value(r, kParScrollX, static_cast<int32_t>(saturate(int64_t(wx) - get_value(r, kParWindowWidth) / 2)));
  put_value(r, kParScrollY, static_cast<int32_t>(saturate(int64_t(wy) - get_value(r, kParWindowHeight) / 2)));
}

int centre_on(Handle h, int32_t x, int32_t y) {
  return with_image(h, [&](Context&, ImageRecord& r) {
    centre_on_record(r, x, y);
    // Runs after the new scroll is stored and under the same lock; centre_on_record leaves this
    // step to its callers.
    normalise_view(r);
    return kOk;
  });
}

Traversal traversal_of(int code) {
  // Entries 0-3 step through source rows and 4-7 through columns, so one of the two steps is zero
  // in every entry.
  static const Traversal table[8] = {
      {0, false, 1, 0}, {2, true, 1, 0},  {0, true, -1, 0}, {2, false, -1, 0},
      {1, false, 0, -1}, {3, true, 0, -1}, {1, true, 0, 1}, {3, false, 0, 1},
  };
  // Codes pair up: (0, 11), (1, 10), (2, 9), (3, 8), (4, 15) ...
  int c = code & 15;
  // A half turn equals both mirrors, so 16 codes need only 8 entries: code 8 (two turns) uses
  // entry 3 (both mirrors), and code 12 uses entry 7.
  int k = c < 8 ? c : (c < 12 ? 11 - c : 19 - c);
  return table[k];
}

int32_t bitonal_band_height(int32_t granule, int32_t group_bytes, int32_t w, int mode, int band_turn) {
  int64_t b = granule < 1 ? 1 : granule;
  // h, m, l and e are sizes for one granule of rows, scaled by n below. Mode 5005 leaves l and e
  // at 0.
  int64_t h = b * ((int64_t(w) + 70) / 8);
  int64_t l = 0, e = 0;
  if (mode != 5005) {
    l = 4 * b * (int64_t(w) + 63);
    if (mode == 5006 && l < 3 * h) l = 3 * h;
    e = int64_t(group_bytes) * (int64_t(w) + 63);
  }
  // Only a turned band needs m, and the group bytes are then charged to it instead of h.
  int64_t m = band_turn ? h : 0;
  if (m) m += e;
  else h += e;
  // Starts from at most 64 rows and drops whole granules until the height is a multiple of 8 and
  // h, m and l each stay under the limit. Granule 3 starts at 21 (63 rows) and stops at 16 (48
  // rows) if the sizes fit. When no count fits, as with a granule above 64, the result is 1.
  int64_t n = 64 / b;
  constexpr int64_t kLimit = 0xFFFF00;
  while (n > 0 && ((b * n) % 8 != 0 || h * n >= kLimit || m * n >= kLimit || l * n >= kLimit)) --n;
  int64_t height = b * n;
  return height > 0 ? static_cast<int32_t>(height) : 1;
}

}  // namespace qzd
