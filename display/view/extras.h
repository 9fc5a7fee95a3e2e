// What the drawing layer keeps per image beside its record: rectangles,
// the selection to show next, overlays and the transparent colour. Kept
// by handle and released when the image is freed.
#pragma once

#include <cstdint>
#include <vector>

#include "display/engine/frame.h"

namespace qzd {

constexpr int kRectWords = 16;
struct RectEntry {
  int32_t words[kRectWords] = {};
};

// A selection shape (4900 none, 4901-4905) and its rectangle.
struct Selection {
  int32_t shape = 4900, x = 0, y = 0, w = 0, h = 0;
};

struct Overlay {
  Handle image = 0;
  int32_t id = 0;
  int32_t owned = 1;
  int32_t attributes[7] = {};  // 2901, 2904-2907, 2911, 2912
};

struct ViewExtras {
  std::vector<RectEntry> rects;
  Selection next;
  std::vector<Overlay> overlays;  // sorted by identifier
  bool has_transparent = false;
  uint32_t transparent = 0;  // 0x00RRGGBB
  bool explicit_palette = false;  // 2108 gave the window palette
  // The colour histogram (32768 counters by colour-cube cell, empty for
  // none): while `collecting`, every true-colour row fetched for drawing
  // adds its pixels. Switched on by the image palette's derivation, off
  // when the window palette is built from it.
  bool collecting = false;
  std::vector<uint16_t> histogram;
};

// The function in a context's callback slot `number` (standard or
// extended form), null when empty.
template <typename F>
F slot_fn(const Context& cx, int number, bool extended) {
  const ServicePair& p = cx.slots[(number - kServiceFirst) / 2];
  return reinterpret_cast<F>(extended ? p.extended : p.standard);
}

// Runs op(context, record) on the locked image and unlocks it; the first
// error is returned.
template <typename Op>
int with_image(Handle h, Op op) {
  Context cx = begin_call();
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  int code = op(cx, *lock);
  int unlock = lock.release();
  return code ? code : unlock;
}

// The extras of an image, made when `make` (null otherwise).
ViewExtras* view_extras(Handle h, bool make);
// Installs the engine's hooks (release at free_image, parameter 2108);
// every entry of the drawing layer calls it, so it happens before any
// image of a drawing program is freed.
void install_view_hooks();

}  // namespace qzd
