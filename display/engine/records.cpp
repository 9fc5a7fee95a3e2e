// Image records: the default template, creation and teardown, locking with
// the integrity word and the kept checksum, and the services an image
// overrides.
#include <cstring>
#include <initializer_list>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"
#include "display/engine/record_parts.h"

namespace qzd {

ImageRecord g_record_template;
ViewHooks g_view_hooks;

// Goes on after a failed free and returns the first error. Entries are reset whether or not their
// free worked, so a second call does not free the same handle again.
int release_cache(Context& cx, ImageRecord& r) {
  int first = kOk;
  for (CacheEntry& e : r.cache) {
    if (e.handle) {
      int code = mem_free2(cx, r.own, e.handle);
      if (!first) first = code;
    }
    e.handle = 0;
    e.held = 0;
    e.line = kCacheEmptyLine;
  }
  r.run_cache_complete = 0;
  int code = release_line_cache(cx, &r);
  if (!first) first = code;
  r.cache_bytes = 0;
  return first;
}

void init_template_record() {
  // Everything is cleared first; the values below are those that must not start as 0.
  ImageRecord& t = g_record_template;
  std::memset(&t, 0, sizeof t);
  put_value(t, 2202, 4401);
  put_value(t, 2206, 4401);
  put_value(t, kParRotation, kRotate0);
  put_value(t, kParXRes, 1);
  put_value(t, kParYRes, 1);
  put_value(t, 2043, 255);
  put_value(t, 2044, 255);
  put_value(t, 2045, 255);
  for (int i = 0; i < 256; ++i) t.identity_map[i] = static_cast<uint8_t>(i);
  // A checksum is kept and tested only while this switch is 0, so new images start without one.
  t.checksum_switch = kIntegrity;
  put_value(t, kParChecksum, kChecksumOff);
  put_value(t, 2210, 6900);
  put_value(t, 2211, 7001);
  put_value(t, 2212, 7101);
  put_value(t, 2213, 7301);
  put_value(t, kParWindowColorFormat, 6107);
  put_value(t, kParWindowBits, 1);
  put_value(t, kParWindowPlanes, 1);
  put_value(t, kParBits, 1);
  put_value(t, 2038, 5500);
  put_value(t, 2042, 5550);
  put_value(t, 2050, 4650);
  put_value(t, 2119, 7300);
  put_value(t, 2101, 32);
  put_value(t, kParCacheBudget, 16777216);
  // Values inside each parameter's accepted set, so that a reading of a
  // new image never answers a code the parameter would refuse.
  put_value(t, kParColor, kColorNormal);
  put_value(t, kParDirection, kForward);
  put_value(t, kParMirrorH, kMirrorOff);
  put_value(t, kParMirrorV, kVMirrorOff);
  put_value(t, kParPlanes, 1);
  put_value(t, kParFileState, kFileKeepOpen);
  put_value(t, kParFileType, kFileUnknown);
  put_value(t, kParUseCache, kCacheOn);
  put_value(t, 2203, 3800);
  put_value(t, 2207, 3807);
  put_value(t, 2204, 4100);
  put_value(t, 2201, kColorNormal);
  put_value(t, 2200, 4801);
  for (CacheEntry& e : t.cache) e.line = kCacheEmptyLine;
  t.integrity = kIntegrity;
}

// Adds up the record's bytes, each shifted left by its index modulo 13, wrapping at 32 bits. A
// byte of 3 at index 14 is shifted by 1 and adds 6. Since the position counts, most swaps of two
// bytes change the sum.
uint32_t record_checksum(const ImageRecord& r) {
  ImageRecord copy;
  // Copied byte for byte, and the stored sum is zeroed in the copy, so that the sum does not
  // depend on its own last value.
  std::memcpy(&copy, &r, sizeof copy);
  copy.checksum = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&copy);
  uint32_t sum = 0;
  for (size_t i = 0; i < sizeof copy; ++i) sum += static_cast<uint32_t>(bytes[i]) << (i % 13);
  return sum;
}

// Locks the record, proves that the handle is an image, and puts the image's own services into the
// call's context. On each refusal after the lock the block is unlocked again, and *out stays null.
int lock_image(Context& cx, Handle h, ImageRecord** out) {
  *out = nullptr;
  if (h == 0) return kBadHandle;
  void* p = nullptr;
  if (mem_lock(cx, h, &p) != kOk) return kBadHandle;
  ImageRecord* r = static_cast<ImageRecord*>(p);
  // The integrity word is 0 while an image is being made and after it is freed, and the record
  // must name the handle it was reached by. Either mismatch answers as a bad handle.
  if (r->integrity != kIntegrity || r->own != h) {
    mem_unlock(cx, h);
    return kBadHandle;
  }
  if (r->checksum_switch == 0 && record_checksum(*r) != r->checksum) {
    mem_unlock(cx, h);
    return kCorruptedRecord;
  }
  // State 1 replaces the context's pair with the image's and state 2 empties it; with another
  // value the context keeps what it had. Code that runs under this lock therefore sees the image's
  // choice in cx.
  for (int i = 0; i < kServicePairs; ++i) {
    const ServiceOverride& o = r->overrides[i];
    if (o.state == 1) {
      cx.slots[i].standard = o.standard;
      cx.slots[i].extended = o.extended;
    } else if (o.state == 2) {
      cx.slots[i] = ServicePair{};
    }
  }
  *out = r;
  return kOk;
}

int unlock_image(Context& cx, Handle h, ImageRecord* r) {
  int first = kOk;
  // Closing comes before the checksum because the file pointer and the open flag are part of the
  // bytes summed. In the other order the next lock would report a corrupted record.
  if (r->file_open && get_value(*r, kParFileState) == kFileCloseEachCall) {
    first = file_close(cx, r->file);
    r->file = nullptr;
    r->file_open = 0;
  }
  if (r->checksum_switch == 0) r->checksum = record_checksum(*r);
  int code = mem_unlock(cx, h);
  return first ? first : code;
}

namespace {

// Releases what a record holds, keeping the first error and going on.
int teardown(Context& cx, ImageRecord& r) {
  // Works on a half-built record too, since create_image calls it on failure: handles that are 0
  // are passed over, and those released are set to 0.
  int first = kOk;
  auto keep = [&](int code) {
    if (!first) first = code;
  };
  if (r.file_open) keep(file_close(cx, r.file));
  r.file = nullptr;
  r.file_open = 0;
  if (r.name) keep(mem_free(cx, r.name));
  if (r.second_text) keep(mem_free(cx, r.second_text));
  r.name = r.second_text = 0;
  if (r.tile_table) keep(ref_release(cx, r.own, r.tile_table, true));
  r.tile_table = 0;
  if (r.window_palette) keep(mem_free(cx, r.window_palette));
  if (r.window_lookup) keep(mem_free(cx, r.window_lookup));
  r.window_palette = r.window_lookup = 0;
  keep(release_cache(cx, r));
  if (r.palette) keep(mem_free(cx, r.palette));
  r.palette = 0;
  if (r.page_table) keep(mem_free(cx, r.page_table));
  r.page_table = 0;
  if (r.reader_index) keep(mem_free2(cx, r.own, r.reader_index));
  r.reader_index = 0;
  return first;
}

}  // namespace

// Builds the record from the template in a new block, then makes the palettes, the tile table and
// the caller's parameters in that order. The handle is given out only when all of it worked; until
// then *out is 0.
int create_image(int type, int32_t columns, int32_t rows, Handle* out, const int32_t* params) {
  Context cx = begin_call();
  if (!out) return kNullParameterPointer;
  *out = 0;
  if (type < kTypePlain || type > kTypePlain3) return kBadImageType;
  if (is_tiled_type(type) && (columns < 0 || rows < 0)) return kBadImageSize;
  Handle h = 0;
  int code = mem_alloc(cx, sizeof(ImageRecord), &h);
  // Tries a second time when memory ran out and no handle came back.
  if (code == kNoMemory && h == 0) code = mem_alloc(cx, sizeof(ImageRecord), &h);
  if (code) return code;
  void* p = nullptr;
  code = mem_lock(cx, h, &p);
  if (code) {
    mem_free(cx, h);
    return code;
  }
  ImageRecord& r = *static_cast<ImageRecord*>(p);
  // The copy brings along the template's handles and file state. Those reset below must not be
  // shared, or tearing down this image would free what another record holds.
  std::memcpy(&r, &g_record_template, sizeof r);
  // Kept at 0 until the record is finished, so lock_image refuses the handle in the meantime.
  r.integrity = 0;
  r.own = h;
  r.type = type;
  r.name = r.second_text = 0;
  r.file = nullptr;
  r.file_open = 0;
  r.palette = r.window_palette = r.window_lookup = r.tile_table = 0;
  r.line_cache_table = 0;
  r.page_table = 0;
  r.run_cache_complete = 0;
  r.cache_bytes = 0;
  for (CacheEntry& e : r.cache) e = CacheEntry{kCacheEmptyLine, 0, 0};
  // Palettes sized on the template are made for each new image.
  int32_t palette_count = get_value(r, 2047), window_count = get_value(r, 2117);
  // The counts are set to 0 to agree with the cleared handles; setting them again as parameters is
  // what makes the palettes.
  put_value(r, 2047, 0);
  put_value(r, 2117, 0);
  if (palette_count > 0) code = set_parameter_on(cx, r, 2047, palette_count, false);
  if (!code && window_count > 0) code = set_parameter_on(cx, r, 2117, window_count, false);
  if (!code && is_tiled_type(type)) {
    // Widened to 64 bits before multiplying: 70000 by 70000 tiles would already pass 32 bits.
    uint64_t bytes = kTileHeaderBytes + static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * kTileEntryBytes;
    code = mem_alloc2(cx, h, bytes, &r.tile_table);
    void* t = nullptr;
    if (!code) code = mem_lock2(cx, h, r.tile_table, &t);
    if (!code) {
      fill_bytes(t, 0, static_cast<size_t>(bytes));
      // The table's first word starts at 1; teardown gives the table back through ref_release and
      // not through a plain free.
      int32_t one = 1;
      std::memcpy(t, &one, sizeof one);
      uint8_t* e = static_cast<uint8_t*>(t) + kTileHeaderBytes;
      for (uint64_t i = 0; i < static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows); ++i) {
        e[i * kTileEntryBytes + 1] = 1;  // direction forward
      }
      code = mem_unlock2(cx, h, r.tile_table);
      r.tile_table_present = 1;
      put_value(r, kParTilesAcross, columns);
      put_value(r, kParTilesDown, rows);
    }
  }
  // The caller's list comes last, so it overrides template values and finds the tile table already
  // in place.
  if (!code) code = apply_parameter_list(cx, r, params);
  if (code) {
    // The record lives inside the block, so what it holds is released first, then the block is
    // unlocked and freed.
    teardown(cx, r);
    mem_unlock(cx, h);
    mem_free(cx, h);
    return code;
  }
  // Set before the sum is taken, because the sum covers this word.
  r.integrity = kIntegrity;
  if (r.checksum_switch == 0) r.checksum = record_checksum(r);
  code = mem_unlock(cx, h);
  if (code) {
    mem_free(cx, h);
    return code;
  }
  *out = h;
  return kOk;
}

void set_view_hooks(const ViewHooks& hooks) { g_view_hooks = hooks; }

int free_image(Handle h) {
  Context cx = begin_call();
  ImageRecord* r = nullptr;
  int code = lock_image(cx, h, &r);
  if (code) return code;
  // The view layer is told while the record is still locked and whole, before anything it may
  // refer to is released.
  if (g_view_hooks.release) g_view_hooks.release(h);
  int first = teardown(cx, *r);
  // Cleared before the block goes, so an old handle that still reaches these bytes fails the test
  // in lock_image.
  r->integrity = 0;
  int code2 = mem_unlock(cx, h);
  if (!first) first = code2;
  code2 = mem_free(cx, h);
  return first ? first : code2;
}

namespace {
// The numbers 3610 to 3617 and 3626 to 3633 lie between the accepted groups and are refused.
bool allowed_image_service(int number) {
  return in_list(number, {3600, 3601, 3602, 3603, 3604, 3605, 3606, 3607, 3608, 3609, 3618, 3619, 3620, 3621, 3622,
                          3623, 3624, 3625, 3634, 3635, 3636});
}
}  // namespace

// Two neighbouring numbers share one override: the odd one is the extended form, the other the
// standard form, and kSvcProgress counts as standard whatever its number. An image holds one form
// at a time, so the other has to be cleared before this one is set.
int set_image_service(Handle h, int number, ServiceFn fn) {
  Context cx = begin_call();
  if (h == 0) return kBadHandle;
  if (!fn) return kNullParameterPointer;
  if (!allowed_image_service(number)) return kBadCallbackNumber;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ServiceOverride& o = lock->overrides[(number - kServiceFirst) / 2];
  bool extended = number != kSvcProgress && (number % 2) == 1;
  if (extended ? o.standard != nullptr : o.extended != nullptr) return kBothForms;
  (extended ? o.extended : o.standard) = fn;
  // Marks the pair for lock_image, which copies it into the context at the next lock.
  o.state = 1;
  return lock.release();
}

// Clearing a form that was not set is accepted. If the other form is empty too, the image then
// stops using the context's service for this pair.
int clear_image_service(Handle h, int number) {
  Context cx = begin_call();
  if (h == 0) return kBadHandle;
  if (!allowed_image_service(number)) return kBadCallbackNumber;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ServiceOverride& o = lock->overrides[(number - kServiceFirst) / 2];
  bool extended = number != kSvcProgress && (number % 2) == 1;
  (extended ? o.extended : o.standard) = nullptr;
  // With both forms empty the image uses none, whatever the template holds.
  o.state = o.standard || o.extended ? 1 : 2;
  return lock.release();
}

}  // namespace qzd
