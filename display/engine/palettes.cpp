// Palette entries of an image and of its window palette, and the hook
// told when they change.
#include <cstring>
#include <initializer_list>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"
#include "display/engine/record_parts.h"

namespace qzd {

namespace {

// Reads and writes runs of palette entries, three int32 values per entry, in an image's own
// palette or its window palette. The public functions only pick the palette; set_entries and
// get_entries check the arguments and lock the image, then store_entries or read_entries copies to
// or from the 4-byte entries. This one hook serves all images and is called after a write that
// changed a colour.
PaletteHook g_palette_hook = nullptr;

// Stores entries into a palette block (grown to first + count first);
// `changed` tells whether any entry differed.
int store_entries(Context& cx, ImageRecord& r, int size_param, Handle* block, int32_t first, int32_t count,
                  const int32_t* rgb, bool* changed) {
  *changed = false;
  // Growing the palette can replace its handle in the record. That is why the block is passed by
  // address and locked only afterwards.
  if (get_value(r, size_param) < first + count) {
    int code = set_parameter_on(cx, r, size_param, first + count, false);
    if (code) return code;
  }
  void* p = nullptr;
  int code = mem_lock(cx, *block, &p);
  if (code) return code;
  uint8_t* e = static_cast<uint8_t*>(p) + static_cast<size_t>(first) * 4;
  for (int32_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Only the low 8 bits are kept, so 256 is stored as 0, and the comparison uses the stored
      // value.
      uint8_t v = static_cast<uint8_t>(rgb[i * 3 + c]);
      if (e[i * 4 + c] != v) {
        e[i * 4 + c] = v;
        *changed = true;
      }
    }
    e[i * 4 + 3] = 0;
  }
  return mem_unlock(cx, *block);
}

int read_entries(Context& cx, Handle block, int32_t first, int32_t count, int32_t* rgb) {
  void* p = nullptr;
  int code = mem_lock(cx, block, &p);
  if (code) return code;
  const uint8_t* e = static_cast<const uint8_t*>(p) + static_cast<size_t>(first) * 4;
  for (int32_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = e[i * 4 + c];
  }
  return mem_unlock(cx, block);
}

int set_entries(Handle h, bool window, int32_t first, int32_t count, const int32_t* rgb, int format) {
  Context cx = begin_call();
  if (format != kPaletteFormat) return kUnimplemented;
  // The subtraction keeps first + count from overflowing and limits the end to 1 << 24 entries.
  if (first < 0 || count < 1 || first > (1 << 24) - count) return window ? kWindowPalette : kImagePalette;
  if (!rgb) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  bool changed = false;
  int code = window ? store_entries(cx, r, kParWindowPaletteSize, &r.window_palette, first, count, rgb, &changed)
                    : store_entries(cx, r, kParPaletteSize, &r.palette, first, count, rgb, &changed);
  int code2 = lock.release();
  // The hook runs after the release, so the image is no longer locked by this call, and only if
  // both write and release succeeded.
  if (!code && !code2 && changed && g_palette_hook) g_palette_hook(h, window ? 1 : 0);
  return code ? code : code2;
}

int get_entries(Handle h, bool window, int32_t first, int32_t count, int32_t* rgb, int format) {
  Context cx = begin_call();
  if (first < 0 || count < 1) return window ? kWindowPalette : kImagePalette;
  if (format != kPaletteFormat) return kBadPaletteFormat;
  if (!rgb) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  int size_param = window ? kParWindowPaletteSize : kParPaletteSize;
  // Reading never grows a palette: entries 250 to 259 of a 256-entry one are refused, as 260 >
  // 256. The 64-bit sum can't wrap for a large first.
  if (static_cast<int64_t>(first) + count > get_value(r, size_param)) return window ? kWindowPalette : kImagePalette;
  int code = read_entries(cx, window ? r.window_palette : r.palette, first, count, rgb);
  int code2 = lock.release();
  return code ? code : code2;
}

}  // namespace

// Returning the earlier hook lets a caller put it back later; null turns the notices off.
PaletteHook set_palette_hook(PaletteHook hook) {
  PaletteHook previous = g_palette_hook;
  g_palette_hook = hook;
  return previous;
}

int set_image_palette_entries(Handle h, int32_t first, int32_t count, const int32_t* rgb, int format) {
  return set_entries(h, false, first, count, rgb, format);
}

int get_image_palette_entries(Handle h, int32_t first, int32_t count, int32_t* rgb, int format) {
  return get_entries(h, false, first, count, rgb, format);
}

int set_window_palette_entries(Handle h, int32_t first, int32_t count, const int32_t* rgb, int format) {
  return set_entries(h, true, first, count, rgb, format);
}

int get_window_palette_entries(Handle h, int32_t first, int32_t count, int32_t* rgb, int format) {
  return get_entries(h, true, first, count, rgb, format);
}

}  // namespace qzd
