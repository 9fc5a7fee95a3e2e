/*
 * Works out the scales and scroll position of a view from a fit method, a zoom ratio or a window
 * rectangle. Scales count in 2048ths, so 2048 shows an image pixel as one window pixel. The
 * functions taking a handle go through with_view, which locks the image, validates, runs one
 * operation and unlocks; the operations themselves work on an already locked record. New scales
 * pass through normalise_view, which brings them into range and, in one state, the scroll position
 * too. A zoom has to find its centre in the image before it changes the scales.
 */
#include "display/view/scale.h"

#include <initializer_list>

#include "display/view/geometry.h"

namespace qzd {
namespace {

int32_t clamp32(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); }

// The other axis's scale from a fitted one, keeping the image's physical
// proportions: vertical = horizontal x ixres x wyres / (iyres x wxres).
int32_t follow_scale(const ImageRecord& r, const ShownImage& s, int32_t fitted, bool from_horizontal) {
  int32_t wx = get_value(r, kParWindowXRes), wy = get_value(r, kParWindowYRes);
  bool window_factor = !(wx == 1 && wy == 1);
  // Fitting from the vertical swaps both pairs, which inverts the same formula. With image
  // resolutions 200 by 100 and equal window resolutions, a horizontal 1024 gives a vertical 2048.
  int32_t a = from_horizontal ? s.xres : s.yres, b = from_horizontal ? s.yres : s.xres;
  int32_t c = window_factor ? (from_horizontal ? wy : wx) : 1, d = window_factor ? (from_horizontal ? wx : wy) : 1;
  return scale_product(fitted, a, c, b, d, 0, 0x7FFFFFFF);
}

// A window extent of 800 for an image extent of 1600 gives 1024, half size.
int32_t fit_axis(int32_t window_extent, int32_t image_extent) {
  return scale_product(window_extent, 2048, 1, image_extent, 1, 0, 0x7FFFFFFF);
}

// Runs `op` on the locked record after `what` validates.
template <typename Op>
int with_view(Handle h, int what, Op op) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  if (int code = validate_view(*lock, what)) return code;
  int code = op(*lock);
  int unlock = lock.release();
  // The operation's own error takes precedence; a failed unlock is reported when the operation
  // succeeded.
  return code ? code : unlock;
}

}  // namespace

ShownImage shown_image(const ImageRecord& r) {
  ShownImage s{get_value(r, kParWidth), get_value(r, kParHeight), get_value(r, kParXRes), get_value(r, kParYRes)};
  // After a quarter turn the image's width lies along the window's height, so extents and
  // resolutions swap together.
  if (orientation_of(r).turns & 1) {
    ShownImage t{s.height, s.width, s.yres, s.xres};
    return t;
  }
  return s;
}

int32_t scaled_extent(int64_t extent, int32_t scale) {
  return clamp32(extent * scale / 2048, INT32_MIN, INT32_MAX);
}

int validate_view(const ImageRecord& r, int what, int64_t* scaled_width, int64_t* scaled_height) {
  if (what & kCheckWindow) {
    if (get_value(r, kParWindowWidth) <= 0) return kNoWindowWidth;
    if (get_value(r, kParWindowHeight) <= 0) return kNoWindowHeight;
    if (get_value(r, kParWindowXRes) <= 0) return kNoWindowXRes;
    if (get_value(r, kParWindowYRes) <= 0) return kNoWindowYRes;
  }
  ShownImage s = shown_image(r);
  if (what & kCheckImage) {
    if (s.width <= 0 || s.height <= 0) return kBadImageSize;
    if (s.xres <= 0 || s.yres <= 0) return kBadImageResolution;
  }
  if (what & kCheckScales) {
    int32_t hs = get_value(r, kParScaleX), vs = get_value(r, kParScaleY);
    if (hs <= 0 || vs <= 0) return kBadScale;
    // The scaled extents are written when both the image and the scales are checked; otherwise the
    // caller's variables keep their values. Plain and tiled images report one pixel more.
    if (what & kCheckImage) {
      int extra = (r.type == kTypePlain || r.type == kTypeTiled) ? 1 : 0;
      if (scaled_width) *scaled_width = scaled_extent(s.width, hs) + extra;
      if (scaled_height) *scaled_height = scaled_extent(s.height, vs) + extra;
    }
  }
  return kOk;
}

void normalise_view(ImageRecord& r) {
  int64_t hs = get_value(r, kParScaleX), vs = get_value(r, kParScaleY);
  // The larger scale drops to the limit and the other shrinks by the same ratio, which keeps the
  // proportions: a pair of 2 to 1 ends as kMaxScale and half of it.
  if (hs > kMaxScale || vs > kMaxScale) {
    if (hs == vs) {
      hs = vs = kMaxScale;
    } else if (hs > vs) {
      vs = vs * kMaxScale / hs;
      hs = kMaxScale;
    } else {
      hs = hs * kMaxScale / vs;
      vs = kMaxScale;
    }
  }
  if (hs < kMinScale || vs < kMinScale) {
    if (hs == vs) {
      hs = vs = kMinScale;
    } else if (hs < vs) {
      // The other scale grows by the same ratio, rounded. A scale of zero or less has no ratio to
      // keep, so the other one goes to kMaxScale.
      vs = hs > 0 ? (vs * kMinScale + hs / 2) / hs : kMaxScale;
      hs = kMinScale;
    } else {
      hs = vs > 0 ? (hs * kMinScale + vs / 2) / vs : kMaxScale;
      vs = kMinScale;
    }
  }
  // Raising one scale to the minimum can push the other over the maximum, so both are limited once
  // more, here at the cost of the proportions.
  put_value(r, kParScaleX, clamp32(hs, kMinScale, kMaxScale));
  put_value(r, kParScaleY, clamp32(vs, kMinScale, kMaxScale));
  // The scroll position is bounded in state 4800 alone. The new scales must be stored by now,
  // because the extents below read them back.
  if (get_value(r, kParStateBounds) != 4800) return;
  ShownImage s = shown_image(r);
  struct Axis {
    int scroll;
    int64_t excess;
    int32_t gravity;
  } axes[2] = {
      {kParScrollX, int64_t(scaled_extent(s.width, get_value(r, kParScaleX))) - get_value(r, kParWindowWidth),
       get_value(r, kParGravityH)},
      {kParScrollY, int64_t(scaled_extent(s.height, get_value(r, kParScaleY))) - get_value(r, kParWindowHeight),
       get_value(r, kParGravityV)},
  };
  for (int i = 0; i < 2; ++i) {
    const Axis& a = axes[i];
    int64_t pos = get_value(r, a.scroll);
    // An image larger than the window scrolls between 0 and the excess. A smaller one is placed by
    // gravity: 600 pixels in a window of 800 have an excess of -200, giving position 0, -200 or,
    // centred, -100.
    if (a.excess > 0) {
      if (pos > a.excess) pos = a.excess;
      if (pos < 0) pos = 0;
    } else if (i == 0) {
      pos = a.gravity == 4400 ? 0 : a.gravity == 4402 ? a.excess : a.excess / 2;
    } else {
      pos = a.gravity == 4403 ? 0 : a.gravity == 4404 ? a.excess : a.excess / 2;
    }
    put_value(r, a.scroll, clamp32(pos, INT32_MIN, INT32_MAX));
  }
}

int fit_view(ImageRecord& r, int method) {
  if (int code = validate_view(r, kCheckWindow | kCheckImage)) return code;
  if (method != 3400 && (method < 3402 || method > 3405)) return kBadMethod;
  ShownImage s = shown_image(r);
  put_value(r, kParScrollX, 0);
  put_value(r, kParScrollY, 0);
  int32_t ww = get_value(r, kParWindowWidth), wh = get_value(r, kParWindowHeight);
  int32_t fit_w = fit_axis(ww, s.width), fit_h = fit_axis(wh, s.height);
  int32_t hs = 0, vs = 0;
  auto by_width = [&] {
    hs = fit_w;
    vs = follow_scale(r, s, hs, true);
  };
  auto by_height = [&] {
    vs = fit_h;
    hs = follow_scale(r, s, vs, false);
  };
  switch (method) {
    // With a width fit of 1000, a height fit of 800 is taken, as 200 x 4 is below 1000, but at 750
    // the width fit wins.
    case 3400:
      // A height fit a little smaller than the width fit shows the whole
      // page at almost the same size.
      if (fit_h < fit_w && int64_t(fit_w - fit_h) * 4 < fit_w) by_height();
      else by_width();
      break;
    case 3402: by_height(); break;
    case 3403: if (fit_h < fit_w) by_height(); else by_width(); break;
    case 3404: by_width(); break;
    // Method 3405 fits each axis on its own, so the image fills the window and its proportions are
    // not kept.
    default:
      hs = fit_w;
      vs = fit_h;
      break;
  }
  put_value(r, kParScaleX, hs);
  put_value(r, kParScaleY, vs);
  normalise_view(r);
  return kOk;
}

// No checks are asked of with_view, because fit_view makes its own and does not need valid old
// scales, which it replaces.
int fit_image(Handle h, int method) {
  return with_view(h, 0, [&](ImageRecord& r) { return fit_view(r, method); });
}

int apply_scale(Handle h) {
  return with_view(h, kCheckWindow | kCheckImage | kCheckScales, [](ImageRecord& r) {
    normalise_view(r);
    return kOk;
  });
}

int zoom_ratio_on(ImageRecord& r, int32_t from, int32_t to) {
  if (int code = validate_view(r, kCheckWindow | kCheckImage)) return code;
  // A scale still at zero becomes 1 to 1, since the centre below is converted with the current
  // scales.
  if (get_value(r, kParScaleX) == 0) put_value(r, kParScaleX, 2048);
  if (get_value(r, kParScaleY) == 0) put_value(r, kParScaleY, 2048);
  if (from < 1 || from > 32768) return kBadFrom;
  if (to < 1 || to > 32768) return kBadTo;
  ViewState v = view_state_of(r);
  int32_t cx = 0, cy = 0;
  int code = window_to_image(v, get_value(r, kParWindowWidth) / 2, get_value(r, kParWindowHeight) / 2, false, &cx, &cy);
  if (code) return code;
  ShownImage s = shown_image(r);
  int32_t hs = clamp32((int64_t(to) * 2048 + from / 2) / from, kMinScale, kMaxScale);
  int32_t vs = clamp32(follow_scale(r, s, hs, true), kMinScale, kMaxScale);
  put_value(r, kParScaleX, hs);
  put_value(r, kParScaleY, vs);
  // Both scales are already within the limits, so normalise_view leaves them alone and can just
  // bound the scroll position set here.
  centre_on_record(r, cx, cy);
  normalise_view(r);
  return kOk;
}

int set_zoom_ratio(Handle h, int32_t from, int32_t to) {
  return with_view(h, 0, [&](ImageRecord& r) { return zoom_ratio_on(r, from, to); });
}

int zoom_rect_on(ImageRecord& r, int32_t left, int32_t top, int32_t width, int32_t height) {
  if (int code = validate_view(r, kCheckWindow | kCheckImage | kCheckScales)) return code;
  if (width <= 0) return kInvalidWidth;
  if (height <= 0) return kInvalidHeight;
  int64_t ww = get_value(r, kParWindowWidth), wh = get_value(r, kParWindowHeight);
  ViewState v = view_state_of(r);
  int32_t cx = 0, cy = 0;
  int code = window_to_image(v, int64_t(left) + width / 2, int64_t(top) + height / 2, false, &cx, &cy);
  if (code) return code;
  // Compares the two aspect ratios by cross-multiplying, without division. In a window of 800 by
  // 600, a square of 100 by 100 counts as taller, so both scales grow by 600/100 and its full
  // height still fits.
  bool taller = int64_t(width) * wh < int64_t(height) * ww;
  int64_t num = taller ? wh : ww, den = taller ? height : width;
  for (int p : {kParScaleX, kParScaleY}) {
    int64_t s = (int64_t(get_value(r, p)) * num + den / 2) / den;
    put_value(r, p, clamp32(s, 0, 0x7FFFFFFF));
  }
  // The scales are limited before centring, because the multiplied values may be out of range and
  // the scroll position has to suit the final ones.
  normalise_view(r);
  centre_on_record(r, cx, cy);
  return kOk;
}

int zoom_to_rect(Handle h, int32_t left, int32_t top, int32_t width, int32_t height) {
  return with_view(h, 0, [&](ImageRecord& r) { return zoom_rect_on(r, left, top, width, height); });
}

}  // namespace qzd
