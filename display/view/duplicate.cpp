#include "display/view/duplicate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "display/engine/detect.h"
#include "display/engine/line_fetch.h"
#include "display/view/entries.h"
#include "display/view/extras.h"
#include "display/view/geometry.h"
#include "display/view/overlays.h"
#include "display/view/rects.h"
#include "display/view/scale.h"

namespace qzd {
namespace {

constexpr int kWindowFirst = 2100, kWindowLast = 2119;

bool is_fit_method(int32_t m) { return m == 3400 || (m >= 3402 && m <= 3405); }

// The blocks made for the target while the copy is built; freed unless the
// copy is taken.
struct Staged {
  Context& cx;
  ImageRecord rec;
  ViewExtras extras;
  std::vector<Handle> overlay_images;
  bool taken = false;
  explicit Staged(Context& c) : cx(c) {}
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged() {
    if (taken) return;
    for (Handle* h : {&rec.name, &rec.second_text, &rec.palette, &rec.page_table})
      if (*h) mem_free(cx, *h);
    if (rec.tile_table) mem_free2(cx, rec.own, rec.tile_table);
    for (Handle h : overlay_images) free_image(h);
  }
};

// A new block of `size` bytes holding the first `used` bytes of `from`
// (the rest zero). `owner` 0 takes the first memory set, else the second
// with the owners given.
int copy_block(Context& from_cx, Handle from_owner, Handle from, Context& cx, Handle owner, uint64_t used,
               uint64_t size, Handle* out) {
  *out = 0;
  Handle made = 0;
  int code = owner ? mem_alloc2(cx, owner, size, &made) : mem_alloc(cx, size, &made);
  if (code) return code;
  void* to = nullptr;
  void* src = nullptr;
  code = owner ? mem_lock2(cx, owner, made, &to) : mem_lock(cx, made, &to);
  if (!code) {
    code = owner ? mem_lock2(from_cx, from_owner, from, &src) : mem_lock(from_cx, from, &src);
    if (!code) {
      fill_bytes(to, 0, size_t(size));
      copy_bytes(to, src, size_t(used));
      code = owner ? mem_unlock2(from_cx, from_owner, from) : mem_unlock(from_cx, from);
    }
    int unlock = owner ? mem_unlock2(cx, owner, made) : mem_unlock(cx, made);
    if (!code) code = unlock;
  }
  if (code) {
    if (owner) mem_free2(cx, owner, made);
    else mem_free(cx, made);
    return code;
  }
  *out = made;
  return kOk;
}

// The page table's room: a table of known offsets grows by doubling from
// ten entries, so the copy keeps at least that much room.
int copy_page_table(Context& from_cx, Handle from, Context& cx, Handle* out) {
  void* p = nullptr;
  if (int code = mem_lock(from_cx, from, &p)) return code;
  uint32_t known = 0;
  std::memcpy(&known, p, 4);
  mem_unlock(from_cx, from);
  if (known > (1u << 24)) return kInternalError;
  uint64_t room = 10;
  while (room < known) room *= 2;
  return copy_block(from_cx, 0, from, cx, 0, (kPageTableLead + uint64_t(known)) * 4, (kPageTableLead + room) * 4,
                    out);
}

// Copies every owned block of `s` into `st.rec` (already a copy of `s`
// whose handles were cleared).
int copy_blocks(Context& scx, const ImageRecord& s, Staged& st) {
  ImageRecord& t = st.rec;
  // Texts are kept with a terminating zero.
  if (s.name)
    if (int code = copy_block(scx, 0, s.name, st.cx, 0, s.name_length + 1ull, s.name_length + 1ull, &t.name))
      return code;
  if (s.second_text)
    if (int code = copy_block(scx, 0, s.second_text, st.cx, 0, s.second_length + 1ull, s.second_length + 1ull,
                              &t.second_text))
      return code;
  if (s.tile_table) {
    uint64_t n = uint64_t(uint32_t(get_value(s, kParTilesAcross))) * uint64_t(uint32_t(get_value(s, kParTilesDown)));
    uint64_t bytes = kTileHeaderBytes + n * kTileEntryBytes;
    if (int code = copy_block(scx, s.own, s.tile_table, st.cx, t.own, bytes, bytes, &t.tile_table)) return code;
    // The copy has one holder, whatever the source's count.
    void* p = nullptr;
    if (int code = mem_lock2(st.cx, t.own, t.tile_table, &p)) return code;
    int32_t one = 1;
    std::memcpy(p, &one, 4);
    mem_unlock2(st.cx, t.own, t.tile_table);
  }
  int32_t colours = get_value(s, kParPaletteSize);
  if (s.palette && colours > 0) {
    uint64_t bytes = uint64_t(colours) * 4;
    if (int code = copy_block(scx, 0, s.palette, st.cx, 0, bytes, bytes, &t.palette)) return code;
  }
  if (s.page_table)
    if (int code = copy_page_table(scx, s.page_table, st.cx, &t.page_table)) return code;
  return kOk;
}

int copy_into(Handle source, Handle target, int32_t mode, bool overlay);

// The view-layer state: rectangles and the transparent colour copied,
// overlays duplicated into new images, no selection and no colour
// collection.
int copy_extras(Handle source, Staged& st) {
  const ViewExtras* x = view_extras(source, false);
  if (!x) return kOk;
  try {
    st.extras.rects = x->rects;
    st.extras.has_transparent = x->has_transparent;
    st.extras.transparent = x->transparent;
    for (const Overlay& o : x->overlays) {
      Overlay copy = o;
      if (o.image) {
        Handle made = 0;
        if (int code = create_image(kTypePlain2, 0, 0, &made, nullptr)) return code;
        st.overlay_images.push_back(made);
        if (int code = copy_into(o.image, made, 0, true)) return code;
        copy.image = made;
        copy.owned = 1;
      }
      st.extras.overlays.push_back(copy);
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return kOk;
}

// Scales and scroll of the target from the source's for a view mode.
int apply_view_mode(const ImageRecord& s, ImageRecord& t, int32_t mode) {
  if (is_fit_method(mode)) return fit_view(t, mode);
  if (mode < kDupSameArea || mode > kDupSelection) return kOk;
  const int64_t sw = get_value(s, kParWindowWidth), sh = get_value(s, kParWindowHeight);
  const int64_t tw = get_value(t, kParWindowWidth), th = get_value(t, kParWindowHeight);
  const int params[2][4] = {{kParScaleX, kParScrollX, kParWindowWidth, 0}, {kParScaleY, kParScrollY, kParWindowHeight, 0}};
  for (int axis = 0; axis < 2; ++axis) {
    int64_t from = axis ? sh : sw, to = axis ? th : tw;
    int64_t scale = get_value(s, params[axis][0]), scroll = get_value(s, params[axis][1]);
    int64_t fresh = std::clamp<int64_t>((scale * to + from / 2) / from, kMinScale, kMaxScale);
    int64_t point = (scale / 2 + scroll * 2048) / scale;
    int64_t offset = (fresh * point + 1024) / 2048;
    put_value(t, params[axis][0], int32_t(fresh));
    put_value(t, params[axis][1], int32_t(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX)));
  }
  if (mode == kDupSameArea || mode == kDupSelection) {
    int32_t rect[4] = {0, 0, int32_t(sw), int32_t(sh)};
    Selection shown = selection_of(s);
    if (mode == kDupSelection && shown.shape != 4900) {
      int64_t left = std::min<int64_t>(shown.x, int64_t(shown.x) + shown.w);
      int64_t top = std::min<int64_t>(shown.y, int64_t(shown.y) + shown.h);
      rect[0] = int32_t(left), rect[1] = int32_t(top);
      rect[2] = int32_t(std::min<int64_t>(std::llabs(int64_t(shown.w)), INT32_MAX));
      rect[3] = int32_t(std::min<int64_t>(std::llabs(int64_t(shown.h)), INT32_MAX));
    }
    if (rect[2] <= 0) return kInvalidWidth;
    if (rect[3] <= 0) return kInvalidHeight;
    int32_t image[4] = {}, window[4] = {};
    if (int code = convert_rect_on(view_state_of(s), kWindowToImage, rect[0], rect[1], rect[2], rect[3], image))
      return code;
    if (int code = convert_rect_on(view_state_of(t), kImageToWindow, image[0], image[1], image[2], image[3], window))
      return code;
    if (int code = zoom_rect_on(t, window[0], window[1], window[2], window[3])) return code;
  }
  normalise_view(t);
  return kOk;
}

// Takes the staged copy into the target's record and releases what the
// target held before (its window palette and lookup stay).
int take_copy(Context& cx, ImageRecord& t, Staged& st) {
  ImageRecord old;
  std::memcpy(&old, &t, sizeof old);
  std::memcpy(&t, &st.rec, sizeof t);
  st.taken = true;
  int first = kOk;
  auto keep = [&](int code) {
    if (!first) first = code;
  };
  if (old.file_open) keep(file_close(cx, old.file));
  for (Handle h : {old.name, old.second_text, old.palette, old.page_table})
    if (h) keep(mem_free(cx, h));
  if (old.tile_table) keep(ref_release(cx, old.own, old.tile_table, true));
  for (CacheEntry& e : old.cache)
    if (e.handle) keep(mem_free2(cx, old.own, e.handle));
  keep(release_line_cache(cx, &old));
  if (old.reader_index) keep(mem_free2(cx, old.own, old.reader_index));
  std::vector<Overlay> dropped;
  ViewExtras* x = view_extras(t.own, true);
  dropped = std::move(x->overlays);
  bool explicit_palette = x->explicit_palette;
  *x = std::move(st.extras);
  x->explicit_palette = explicit_palette;
  for (const Overlay& o : dropped)
    if (o.owned && o.image) keep(free_image(o.image));
  forget_painted(t.own);
  return first;
}

int copy_into(Handle source, Handle target, int32_t mode, bool overlay) {
  if (source == target && source) return kBadParameterValue;
  Context scx = begin_call(), tcx = begin_call();
  ImageLock src(scx, source);
  if (src.code()) return src.code();
  ImageLock tgt(tcx, target);
  if (tgt.code()) return tgt.code();
  if (!overlay) {
    if (int code = validate_view(*src, kCheckWindow | kCheckImage | kCheckScales)) return code;
    if (int code = validate_view(*tgt, kCheckWindow)) return code;
  }
  Staged st(tcx);
  ImageRecord& t = st.rec;
  std::memcpy(&t, src.get(), sizeof t);
  // Nothing of the source's is held by the copy until it is made its own.
  t.own = target;
  t.name = t.second_text = t.tile_table = t.palette = t.page_table = t.reader_index = 0;
  t.line_cache_table = 0;
  t.window_palette = tgt->window_palette;
  t.window_lookup = tgt->window_lookup;
  t.window_extra_format = tgt->window_extra_format;
  t.file = nullptr;
  t.file_open = 0;
  t.cache_bytes = 0;
  t.run_cache_complete = 0;
  for (CacheEntry& e : t.cache) e = CacheEntry{kCacheEmptyLine, 0, 0};
  // The target's window stays (an overlay takes the source's rectangle).
  for (int n = kWindowFirst; n <= kWindowLast; ++n)
    if (!overlay || n < kParWindowHeight || n > 2107) put_value(t, n, get_value(*tgt, n));
  for (int n = 2800; n <= 2804; ++n) put_value(t, n, n == 2800 ? 4900 : 0);
  if (int code = apply_view_mode(*src, t, mode)) return code;
  if (int code = copy_blocks(scx, *src, st)) return code;
  if (int code = copy_extras(source, st)) return code;
  return take_copy(tcx, *tgt, st);
}

}  // namespace

int duplicate_image(Handle source, Handle target, int32_t mode) {
  if ((mode < kDupSameArea || mode > kDupSelection) && !is_fit_method(mode)) return kBadMethod;
  int code = copy_into(source, target, mode, false);
  // Overlays copied inside are not passed on by themselves: the target
  // gives them its window palette and layout once, as a paint would.
  if (code) return code;
  return with_image(target, [](Context& cx, ImageRecord& r) { return pass_window_palette(cx, r); });
}

}  // namespace qzd
