/*
 * Keeps each image's table of overlays in its view extras and draws them over the image when it is
 * painted. The table operations go through with_extras and keep the entries sorted by identifier.
 * The two painting operations take an image that is already open: pass_window_palette hands the
 * base's window depth and palette to the overlays, and draw_overlays copies the base's window
 * state into each shown overlay and calls draw_image on it. Painting an overlay draws its own
 * overlays in turn, so set_overlay_attribute must refuse any image that leads back to the base.
 */
#include "display/view/overlays.h"

#include <algorithm>
#include <vector>

#include "display/view/extras.h"
#include "display/view/geometry.h"
#include "display/view/paint.h"
#include "display/view/scale.h"

namespace qzd {
namespace {

template <typename Op>
int with_extras(Handle h, Op op) {
  return with_image(h, [&](Context&, ImageRecord&) { return op(*view_extras(h, true)); });
}

// True when `base` is `image` or one of the overlays reachable from it.
bool reaches(Handle image, Handle base, int depth) {
  if (image == base) return true;
  if (depth > 64) return true;  // a chain that deep is refused as a loop
  ViewExtras* x = view_extras(image, false);
  if (!x) return false;
  for (const Overlay& o : x->overlays) {
    if (o.image && reaches(o.image, base, depth + 1)) return true;
  }
  return false;
}

// The pointer aims into the vector, so it holds only until an entry is inserted or erased.
Overlay* find(ViewExtras& x, int32_t id) {
  for (Overlay& o : x.overlays) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// Gives the index into Overlay::attributes, or -1 for a number without a case. Words 1 to 4 are
// the rectangle in the order convert_rect_on takes it; word 6 has no case here and is written
// directly for 2912.
int attribute_word(int attribute) {
  switch (attribute) {
    case kOverlayShown: return 0;
    case kOverlayLeft: return 1;
    case kOverlayTop: return 2;
    case kOverlayWidth: return 3;
    case kOverlayHeight: return 4;
    case 2911: return 5;
    default: return -1;
  }
}

}  // namespace

int add_overlay(Handle h, int32_t* id) {
  if (!id) return kNullPointer;
  return with_extras(h, [&](ViewExtras& x) -> int {
    int32_t want = *id;
    // The table is sorted, so the last entry has the highest identifier: after 4 and 9 the next
    // one is 10.
    if (want == -1) want = x.overlays.empty() ? 4 : x.overlays.back().id + 1;
    if (find(x, want)) return kOverlayExists;
    Overlay o;
    o.id = want;
    o.attributes[0] = 1;
    // Inserting at the upper bound keeps the order that the -1 case above and the drawing order
    // rest on.
    x.overlays.insert(std::upper_bound(x.overlays.begin(), x.overlays.end(), want,
                                       [](int32_t v, const Overlay& e) { return v < e.id; }),
                      o);
    *id = want;
    return kOk;
  });
}

int remove_overlay(Handle h, int32_t id) {
  // Handles are only collected inside the callback and freed after with_extras has returned, when
  // the entries that named them are gone.
  std::vector<Handle> to_free;
  int code = with_extras(h, [&](ViewExtras& x) -> int {
    if (x.overlays.empty()) return kNoOverlays;
    auto drop = [&](const Overlay& o) {
      if (o.owned && o.image) to_free.push_back(o.image);
    };
    if (id == -1) {
      for (const Overlay& o : x.overlays) drop(o);
      x.overlays.clear();
      return kOk;
    }
    Overlay* o = find(x, id);
    if (!o) return kBadParameterValue;
    drop(*o);
    x.overlays.erase(x.overlays.begin() + (o - x.overlays.data()));
    return kOk;
  });
  for (Handle f : to_free) free_image(f);
  return code;
}

int set_overlay_attribute(Handle h, int attribute, int32_t id, int32_t value) {
  if (attribute < 2900 || attribute > 2912 || attribute == 2908 || attribute == 2909) return kBadParameterNumber;
  if (attribute == 2900 || attribute == 2902) return kBadImageType;
  Handle old_image = 0;
  int code = with_extras(h, [&](ViewExtras& x) -> int {
    if (x.overlays.empty()) return kNoOverlays;
    Overlay* o = find(x, id);
    if (!o) return kBadParameterValue;
    if (attribute == kOverlayImage) {
      Handle image = static_cast<Handle>(value);
      if (image && reaches(image, h, 0)) return kBadParameterValue;
      // Setting the same handle again must not free it. A different handle replaces the old one,
      // which is freed after the callback if the entry owned it.
      if (o->image != image) old_image = o->owned ? o->image : 0;
      o->image = image;
      return kOk;
    }
    if (attribute == kOverlayValue2061) return o->image ? set_parameter(o->image, 2061, value) : kBadHandle;
    if (attribute == 2912) {
      o->attributes[6] = value;
      return kOk;
    }
    // Only 2901, 2904 to 2907 and 2911 get this far, and each has a word, so the index is never
    // -1. A new attribute number needs a case in attribute_word first.
    o->attributes[attribute_word(attribute)] = attribute == kOverlayShown ? (value ? 1 : 0) : value;
    return kOk;
  });
  if (old_image) free_image(old_image);
  return code;
}

int overlay_ids(Handle h, int32_t* ids, int32_t capacity, int32_t* count) {
  if (!count) return kNullPointer;
  return with_extras(h, [&](ViewExtras& x) -> int {
    *count = static_cast<int32_t>(x.overlays.size());
    // The count is always the full number of entries, so a caller can pass null ids to learn the
    // size and then call again.
    for (int32_t i = 0; i < *count && i < capacity && ids; ++i) ids[i] = x.overlays[size_t(i)].id;
    return kOk;
  });
}

int set_transparent_colour(Handle h, int32_t rgb) {
  return with_extras(h, [&](ViewExtras& x) -> int {
    x.has_transparent = rgb >= 0;
    // The top byte is dropped, so 0x01FF0000 is stored as 0xFF0000.
    x.transparent = rgb >= 0 ? static_cast<uint32_t>(rgb) & 0xFFFFFF : 0;
    return kOk;
  });
}

int pass_window_palette(Context& cx, ImageRecord& base) {
  ViewExtras* x = view_extras(base.own, false);
  int32_t n = get_value(base, kParWindowPaletteSize);
  if (!x || x->overlays.empty() || n <= 0) return kOk;
  // The window palette has four bytes an entry, of which the first three are copied; the list
  // passed on has three integers an entry.
  std::vector<int32_t> rgb(size_t(n) * 3);
  void* p = nullptr;
  if (int code = mem_lock(cx, base.window_palette, &p)) return code;
  const uint8_t* e = static_cast<const uint8_t*>(p);
  for (int32_t i = 0; i < n; ++i) rgb[size_t(3 * i)] = e[4 * i], rgb[size_t(3 * i + 1)] = e[4 * i + 1], rgb[size_t(3 * i + 2)] = e[4 * i + 2];
  mem_unlock(cx, base.window_palette);
  // The loop runs over a copy, so it stays valid even if a call made inside it changes the table.
  for (const Overlay& o : std::vector<Overlay>(x->overlays)) {
    if (!o.image) continue;
    ImageLock lock(cx, o.image);
    if (lock.code()) return lock.code();
    put_value(*lock, kParWindowBits, get_value(base, kParWindowBits));
    put_value(*lock, kParWindowPlanes, get_value(base, kParWindowPlanes));
    // The lock ends before the palette call, which takes the overlay by its handle.
    if (int code = lock.release()) return code;
    // Through the entry operation: the overlay's own overlays follow in its
    // palette hook's pass at its next paint.
    if (int code = set_window_palette_entries(o.image, 0, n, rgb.data(), 6700)) return code;
  }
  return kOk;
}

int draw_overlays(Context& cx, ImageRecord& base, WindowTarget* window, int32_t x, int32_t y, int32_t w,
                  int32_t hgt, const DrawRequest& req, int32_t* drawn) {
  ViewExtras* extras = view_extras(base.own, false);
  if (!extras) return kOk;
  ViewState v = view_state_of(base);
  std::vector<Overlay> overlays = extras->overlays;
  for (const Overlay& o : overlays) {
    if (!o.image || !o.attributes[0]) continue;
    int32_t rect[4];
    if (int code = convert_rect_on(v, kImageToWindow, o.attributes[1], o.attributes[2], o.attributes[3],
                                   o.attributes[4], rect))
      return code;
    int32_t ww = get_value(base, kParWindowWidth), wh = get_value(base, kParWindowHeight);
    // The sums are 64-bit so that a far rectangle cannot wrap round. With a window origin of 10
    // and a width of 100, a rectangle starting at 109 is still drawn and one starting at 110 is
    // skipped.
    if (int64_t(rect[0]) + rect[2] <= v.origin_x || int64_t(rect[1]) + rect[3] <= v.origin_y ||
        rect[0] >= int64_t(v.origin_x) + ww || rect[1] >= int64_t(v.origin_y) + wh)
      continue;
    ++*drawn;
    {
      ImageLock lock(cx, o.image);
      if (lock.code()) return lock.code();
      ImageRecord& r = *lock;
      // The base's window, scale and orientation; the overlay's corner at
      // its rectangle's window corner.
      for (int n : {int(kParWindowWidth), int(kParWindowHeight), int(kParWindowXRes), int(kParWindowYRes), 2106,
                    2107, 2116, 2119, 2101, 2100, int(kParWindowOriginX), int(kParWindowOriginY), int(kParScaleX),
                    int(kParScaleY), int(kParDisplayMirrorH), int(kParDisplayMirrorV), int(kParDisplayRotation)})
        put_value(r, n, get_value(base, n));
      r.window_extra_format = base.window_extra_format;
      // A negative scroll moves the picture right or down. With the origin at 100 and the
      // rectangle's left edge at 150 the scroll is -50, so image_area starts the overlay 50 pixels
      // into the window.
      put_value(r, kParScrollX, v.origin_x - rect[0]);
      put_value(r, kParScrollY, v.origin_y - rect[1]);
      // With 4650 the paint is cut to the overlay's own area, so the base image around it stays
      // visible.
      put_value(r, 2050, 4650);
      put_value(r, 2091, 6801);  // no margins over the base image
      if (int code = lock.release()) return code;
    }
    // The block above has closed its lock by now, as draw_image opens the overlay itself. The
    // update rectangle is passed on in the caller's coordinates because draw_image takes off the
    // window origin.
    if (int code = draw_image(o.image, window, x, y, w, hgt, &req)) return code;
  }
  return kOk;
}

}  // namespace qzd
