// Image records: the default template, creation and teardown, locking with
// the integrity word and the kept checksum, parameters by number, tile
// attributes, image palette entries and page selection.
#include <cstring>
#include <initializer_list>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"

namespace qzd {
namespace {

ImageRecord g_record_template;
ViewHooks g_view_hooks;

struct SlotRange {
  int first, last, base;
};
constexpr SlotRange kSlotRanges[] = {
    {2000, 2213, 0}, {2300, 2303, 214}, {2400, 2402, 218}, {2800, 2804, 221}, {4099, 4102, 226}};

bool in_list(int32_t v, std::initializer_list<int32_t> list) {
  for (int32_t x : list) {
    if (x == v) return true;
  }
  return false;
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

int32_t window_format_for(int32_t bits, int32_t planes) {
  if (bits == 1 && planes == 1) return 6107;
  if ((planes == 1 && (bits == 2 || bits == 4 || bits == 8)) || (bits == 1 && planes == 4)) return 6106;
  return 6105;
}

// Frees every line-cache entry and the line-cache table.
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

// Grows or shrinks a block of 4-byte entries, keeping the existing ones
// and clearing the new ones.
int resize_entries(Context& cx, Handle* block, int32_t old_count, int32_t new_count) {
  if (new_count < 0 || new_count > (1 << 24)) return kBadParameterValue;
  Handle fresh = 0;
  if (new_count > 0) {
    int code = mem_alloc(cx, static_cast<uint64_t>(new_count) * 4, &fresh);
    if (code) return code;
    void* to = nullptr;
    code = mem_lock(cx, fresh, &to);
    if (code) {
      mem_free(cx, fresh);
      return code;
    }
    fill_bytes(to, 0, static_cast<size_t>(new_count) * 4);
    if (*block && old_count > 0) {
      void* from = nullptr;
      if (mem_lock(cx, *block, &from) == kOk) {
        copy_bytes(to, from, static_cast<size_t>(old_count < new_count ? old_count : new_count) * 4);
        mem_unlock(cx, *block);
      }
    }
    mem_unlock(cx, fresh);
  }
  int code = kOk;
  if (*block) code = mem_free(cx, *block);
  *block = fresh;
  return code;
}



}  // namespace

int param_slot(int number) {
  for (const SlotRange& s : kSlotRanges) {
    if (number >= s.first && number <= s.last) return s.base + number - s.first;
  }
  return -1;
}

int32_t get_value(const ImageRecord& r, int number) {
  int s = param_slot(number);
  return s < 0 ? 0 : r.values[s];
}

void put_value(ImageRecord& r, int number, int32_t value) {
  int s = param_slot(number);
  if (s >= 0) r.values[s] = value;
}

void init_template_record() {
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

uint32_t record_checksum(const ImageRecord& r) {
  ImageRecord copy;
  std::memcpy(&copy, &r, sizeof copy);
  copy.checksum = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&copy);
  uint32_t sum = 0;
  for (size_t i = 0; i < sizeof copy; ++i) sum += static_cast<uint32_t>(bytes[i]) << (i % 13);
  return sum;
}

int lock_image(Context& cx, Handle h, ImageRecord** out) {
  *out = nullptr;
  if (h == 0) return kBadHandle;
  void* p = nullptr;
  if (mem_lock(cx, h, &p) != kOk) return kBadHandle;
  ImageRecord* r = static_cast<ImageRecord*>(p);
  if (r->integrity != kIntegrity || r->own != h) {
    mem_unlock(cx, h);
    return kBadHandle;
  }
  if (r->checksum_switch == 0 && record_checksum(*r) != r->checksum) {
    mem_unlock(cx, h);
    return kCorruptedRecord;
  }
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
  if (r->file_open && get_value(*r, kParFileState) == kFileCloseEachCall) {
    first = file_close(cx, r->file);
    r->file = nullptr;
    r->file_open = 0;
  }
  if (r->checksum_switch == 0) r->checksum = record_checksum(*r);
  int code = mem_unlock(cx, h);
  return first ? first : code;
}

int set_parameter_on(Context& cx, ImageRecord& r, int number, int32_t v, bool is_template) {
  auto store = [&](int32_t value) {
    put_value(r, number, value);
    return kOk;
  };
  switch (number) {
    case 2000: case 2201:
      return in_range(v, 3100, 3102) ? store(v) : kBadColor;
    case 2001:
      return in_list(v, {3200, 3201}) ? store(v) : kBadCompressedDirection;
    case 2002: case 2008:
      return kBadParameterValue;  // texts go through set_text_parameter
    case 2003: case 2004: case 2006: case 2016: case 2017: case 2036: case 2037:
    case 2043: case 2044: case 2045: case 2109: case 2110: case 2113: case 2114: case 2115:
    case 4099: case 4100: case 4101: case 4102:
      return store(v);
    case 2005:
      return in_range(v, 1, 10000000) ? store(v) : kBadImageSize;
    case 2007: {
      int32_t mode = get_value(r, 2212);
      if (v == 4300) put_value(r, 2212, 7100);
      else if (mode != 7102) put_value(r, 2212, 7101);
      return store(v);
    }
    case 2010: {
      if (!in_range(v, 1, 10000000)) return kBadImageSize;
      int64_t bits = static_cast<int64_t>(v) * get_value(r, kParBits);
      put_value(r, kParBytesPerLine, static_cast<int32_t>((bits + 7) / 8));
      return store(v);
    }
    case 2011: case 2012:
      return in_range(v, 1, 100000) ? store(v) : kBadImageResolution;
    case 2013:
      if (!in_range(v, 1, 100000)) return kBadImageResolution;
      put_value(r, 2011, v);
      put_value(r, 2012, v);
      return store(v);
    case 2014:
      return in_range(v, 1, 10000000) ? store(v) : kBadTileWidth;
    case 2015:
      return in_range(v, 1, 10000000) ? store(v) : kBadTileHeight;
    case 2018:
      return in_range(v, 1, 1250000) ? store(v) : kBadImageSize;
    case 2019:
      return in_range(v, 4100, 4103) ? store(v) : kBadRotation;
    case 2020:
      return in_list(v, {3800, 3801}) ? store(v) : kBadHorizontalMirror;
    case 2021:
      return in_list(v, {3807, 3808}) ? store(v) : kBadVerticalMirror;
    case 2022:
      if (v == kChecksumOn) r.checksum_switch = 0;
      else if (v == kChecksumOff) r.checksum_switch = kIntegrity;
      else return kBadDebugValue;
      return store(v);
    case 2034:
      return in_list(v, {1, 2, 4, 8, 16, 24, 32}) ? store(v) : kImageBits;
    case 2035:
      return in_list(v, {1, 3, 4}) ? store(v) : kImagePlanes;
    case 2038:
      return in_range(v, 5500, 5503) ? store(v) : kBadParameterValue;
    case 2039:
      return in_list(v, {5700, 5701}) ? store(v) : kBadFileState;
    case 2040:
      return in_range(v, 5100, 5121) ? store(v) : kUnknownHeader;
    case 2042:
      return in_list(v, {5550, 5551}) ? store(v) : kBadParameterValue;
    case 2046:
      if (v == kCacheOff) {
        if (!is_template) {
          int code = release_cache(cx, r);
          if (code) return code;
        }
      } else if (v != kCacheOn) {
        return kBadUseCache;
      }
      return store(v);
    case 2047:
      if (v < 0 || v > (1 << 24)) return kBadParameterValue;
      if (!is_template) {
        int code = resize_entries(cx, &r.palette, get_value(r, 2047), v);
        if (code) return code;
      }
      return store(v);
    case 2048: case 2091: case 2118:
      return in_list(v, {6800, 6801}) ? store(v) : kBadFillFlag;
    case 2049:
      return in_list(v, {7200, 7201}) ? store(v) : kBadParameterValue;
    case 2050:
      return in_list(v, {4650, 4651}) ? store(v) : kBadParameterValue;
    case 2051: case 2052: case 2053: case 2061:
      return store(static_cast<int16_t>(v));
    case 2054: case 2055: case 2056:
      return in_range(v, 0, 15) ? store(v) : kBadParameterValue;
    case 2057: case 2058: case 2063:
      return kNoVectorSupport;
    case 2070: case 2071: case 2072: case 2073: case 2074: case 2075: case 2076: case 2079:
    case 2080: case 2086: case 2087: case 2088: case 2089: case 2090:
      return store(v);
    case 2081: case 2082: case 2083:
      return v != 0 ? store(v) : kBadParameterValue;
    case 2077: case 2078: case 2084: case 2085: {
      int partner = (number == 2077) ? 2078 : (number == 2078) ? 2077 : (number == 2084) ? 2085 : 2084;
      int32_t old = get_value(r, number);
      if (old != 0 && old != v) {
        int64_t scaled = static_cast<int64_t>(get_value(r, partner)) * v / old;
        if (scaled > INT32_MAX) scaled = INT32_MAX;
        if (scaled < INT32_MIN) scaled = INT32_MIN;
        put_value(r, partner, static_cast<int32_t>(scaled));
      }
      return store(v);
    }
    case 2100:
      return in_list(v, {3103, 3104}) ? store(v) : kBadColor;
    case 2101:
      return in_list(v, {8, 16, 32}) ? store(v) : kBadWindowGrain;
    case 2102: case 2103:
      return in_range(v, 1, 1000000) ? store(v) : kBadWindowSize;
    case 2104: case 2105:
      return in_range(v, 1, 100000) ? store(v) : kBadWindowResolution;
    case 2106:
      if (!in_list(v, {1, 2, 4, 8, 16, 24, 32})) return kBadWindowBits;
      if (v != 1 && get_value(r, 2107) != 1) return kBadWindowPlanes;
      put_value(r, 2116, window_format_for(v, get_value(r, 2107)));
      return store(v);
    case 2107:
      if (!in_list(v, {1, 2, 4, 8, 16, 24, 32})) return kBadWindowPlanes;
      if (v >= 2 && get_value(r, 2106) != 1) return kBadWindowBits;
      put_value(r, 2116, window_format_for(get_value(r, 2106), v));
      return store(v);
    case 2108:
      if (is_template || !g_view_hooks.window_table) return kUnimplemented;
      return g_view_hooks.window_table(cx, r, v);
    case 2111:
      return in_list(v, {3200, 3201}) ? store(v) : kBadWindowBitDirection;
    case 2112:
      if (v == 6000) {
        if (!is_template && r.type != kTypePlain && r.type != kTypeTiled) return kBadDrawRuns;
      } else if (v != 6001) {
        return kBadDrawRuns;
      }
      return store(v);
    case 2116:
      if (in_range(v, 6100, 6105)) return store(v);
      if (v == 6108 || v == 6109) {
        r.window_extra_format = v;
        return store(6105);
      }
      return kBadWindowColorFormat;
    case 2117:
      if (v < 0 || v > (1 << 24)) return kBadParameterValue;
      if (!is_template) {
        int code = resize_entries(cx, &r.window_palette, get_value(r, 2117), v);
        if (code) return code;
        if (!r.window_lookup) {
          code = mem_alloc(cx, 65536, &r.window_lookup);
          if (code) return code;
        }
      }
      return store(v);
    case 2119:
      return in_list(v, {7300, 7301}) ? store(v) : kBadParameterValue;
    case 2200:
      return in_list(v, {4800, 4801}) ? store(v) : kStateBoundsFlag;
    case 2202:
      return in_range(v, 4400, 4402) ? store(v) : kBadHorizontalGravity;
    case 2203:
      return in_range(v, 3800, 3805) ? store(v) : kBadHorizontalMirror;
    case 2204:
      return in_range(v, 4100, 4106) ? store(v) : kBadRotation;
    case 2205:
      put_value(r, 2212, v == 4501 ? 7102 : 7101);
      return store(v);
    case 2206:
      return in_list(v, {4401, 4403, 4404}) ? store(v) : kBadVerticalGravity;
    case 2207:
      return in_range(v, 3807, 3812) ? store(v) : kBadVerticalMirror;
    case 2208:
      return (in_list(v, {5000, 5001}) || in_range(v, 5005, 5009) || in_range(v, 0, 1000)) ? store(v)
                                                                                           : kBadAntiAlias;
    case 2209:
      return kOk;
    case 2210:
      return in_range(v, 6900, 6902) ? store(v) : kBadParameterValue;
    case 2211:
      return in_range(v, 7000, 7002) ? store(v) : kBadParameterValue;
    case 2212:
      return in_range(v, 7100, 7102) ? store(v) : kBadParameterValue;
    case 2213:
      return v == 7300 ? store(v) : kBadParameterValue;
    case 2300: case 2301: case 2302: case 2303: case 2401: case 2402:
    case 2800: case 2801: case 2802: case 2803: case 2804:
      return kUnimplemented;  // read only
    case 2400: {
      if (!is_template && v >= 0 && static_cast<uint32_t>(v) < r.cache_bytes) {
        int code = release_cache(cx, r);
        if (code) return code;
      }
      return store(v);
    }
    default:
      if (number >= 2023 && number <= 2032) return store(v);
      return kBadParameterNumber;
  }
}

int apply_parameter_list(Context& cx, ImageRecord& r, const int32_t* list) {
  if (!list) return kOk;
  for (; list[0] != kParListEnd; list += 2) {
    int code = set_parameter_on(cx, r, list[0], list[1], false);
    if (code) return code;
  }
  return kOk;
}

namespace {

// Releases what a record holds, keeping the first error and going on.
int teardown(Context& cx, ImageRecord& r) {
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

int create_image(int type, int32_t columns, int32_t rows, Handle* out, const int32_t* params) {
  Context cx = begin_call();
  if (!out) return kNullParameterPointer;
  *out = 0;
  if (type < kTypePlain || type > kTypePlain3) return kBadImageType;
  if (is_tiled_type(type) && (columns < 0 || rows < 0)) return kBadImageSize;
  Handle h = 0;
  int code = mem_alloc(cx, sizeof(ImageRecord), &h);
  if (code == kNoMemory && h == 0) code = mem_alloc(cx, sizeof(ImageRecord), &h);
  if (code) return code;
  void* p = nullptr;
  code = mem_lock(cx, h, &p);
  if (code) {
    mem_free(cx, h);
    return code;
  }
  ImageRecord& r = *static_cast<ImageRecord*>(p);
  std::memcpy(&r, &g_record_template, sizeof r);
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
  put_value(r, 2047, 0);
  put_value(r, 2117, 0);
  if (palette_count > 0) code = set_parameter_on(cx, r, 2047, palette_count, false);
  if (!code && window_count > 0) code = set_parameter_on(cx, r, 2117, window_count, false);
  if (!code && is_tiled_type(type)) {
    uint64_t bytes = kTileHeaderBytes + static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * kTileEntryBytes;
    code = mem_alloc2(cx, h, bytes, &r.tile_table);
    void* t = nullptr;
    if (!code) code = mem_lock2(cx, h, r.tile_table, &t);
    if (!code) {
      fill_bytes(t, 0, static_cast<size_t>(bytes));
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
  if (!code) code = apply_parameter_list(cx, r, params);
  if (code) {
    teardown(cx, r);
    mem_unlock(cx, h);
    mem_free(cx, h);
    return code;
  }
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
  if (g_view_hooks.release) g_view_hooks.release(h);
  int first = teardown(cx, *r);
  r->integrity = 0;
  int code2 = mem_unlock(cx, h);
  if (!first) first = code2;
  code2 = mem_free(cx, h);
  return first ? first : code2;
}

int set_parameter(Handle h, int number, int32_t value) {
  Context cx = begin_call();
  if (h == 0) return set_parameter_on(cx, g_record_template, number, value, true);
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  int code = set_parameter_on(cx, *lock, number, value, false);
  int code2 = lock.release();
  return code ? code : code2;
}

int get_parameter(Handle h, int number, int32_t* value) {
  Context cx = begin_call();
  if (!value) return kNullParameterPointer;
  ImageRecord* r = &g_record_template;
  ImageLock lock(cx, h);
  if (h != 0) {
    if (lock.code()) return lock.code();
    r = lock.get();
  }
  switch (number) {
    case 2057: case 2058: case 2063:
      return kNoVectorSupport;
    case 2108:
      return kUnimplemented;
    case 2002:
      *value = static_cast<int32_t>(r->name_length);
      return kOk;
    case 2008:
      *value = static_cast<int32_t>(r->second_length);
      return kOk;
    case kParCacheHeld:
      *value = static_cast<int32_t>(r->cache_bytes);
      return kOk;
    case kParPageCount:
      if (h != 0 && get_value(*r, kParFileType) == kFileTiff && r->page_table) {
        int code = count_pages(cx, *r, value);
        int code2 = lock.release();
        return code ? code : code2;
      }
      break;
    case kParCacheComplete:
      *value = (line_cache_complete(cx, *r) || r->run_cache_complete) ? kCacheFull : kCacheNotFull;
      return kOk;
    default:
      break;
  }
  if (param_slot(number) < 0 || (number >= 2214 && number < 2300) || number == 2009 || number == 2033 ||
      number == 2041 || number == 2059 || number == 2060 || number == 2062 ||
      (number >= 2064 && number <= 2069) || (number >= 2092 && number <= 2099) ||
      (number >= 2120 && number <= 2199)) {
    return kBadParameterNumber;
  }
  *value = get_value(*r, number);
  return kOk;
}

int set_text_parameter(Handle h, int number, const char* text, uint32_t length) {
  Context cx = begin_call();
  if (number != kParFileName && number != kParSecondText) return kBadParameterNumber;
  if (!text && length) return kNullParameterPointer;
  if (h == 0) return kBadHandle;  // the template holds no texts
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  Handle* slot = number == kParFileName ? &r.name : &r.second_text;
  uint32_t* len = number == kParFileName ? &r.name_length : &r.second_length;
  uint8_t* present = number == kParFileName ? &r.name_present : &r.second_present;
  Handle fresh = 0;
  int code = mem_alloc(cx, static_cast<uint64_t>(length) + 1, &fresh);
  if (code) return code;
  void* p = nullptr;
  code = mem_lock(cx, fresh, &p);
  if (code) {
    mem_free(cx, fresh);
    return code;
  }
  copy_bytes(p, text, length);
  static_cast<char*>(p)[length] = '\0';
  mem_unlock(cx, fresh);
  if (*slot) mem_free(cx, *slot);
  *slot = fresh;
  *len = length;
  *present = 1;
  return lock.release();
}

namespace {
bool allowed_image_service(int number) {
  return in_list(number, {3600, 3601, 3602, 3603, 3604, 3605, 3606, 3607, 3608, 3609, 3618, 3619, 3620, 3621, 3622,
                          3623, 3624, 3625, 3634, 3635, 3636});
}
}  // namespace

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
  o.state = 1;
  return lock.release();
}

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

namespace {

int tile_entry(Context& cx, ImageRecord& r, int32_t row, int32_t column, uint8_t** entry, uint8_t** base) {
  if (!is_tiled_type(r.type) || !r.tile_table) return kMustBeTiled;
  int32_t across = get_value(r, kParTilesAcross), down = get_value(r, kParTilesDown);
  if (row < 0 || column < 0 || row >= down || column >= across) return kBadTileIndex;
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, r.tile_table, &p);
  if (code) return code;
  *base = static_cast<uint8_t*>(p);
  *entry = *base + kTileHeaderBytes + (static_cast<uint64_t>(row) * across + column) * kTileEntryBytes;
  return kOk;
}

}  // namespace

int tile_query(Handle h, int32_t row, int32_t column, int item, int32_t* value) {
  Context cx = begin_call();
  if (!value) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  uint8_t *e = nullptr, *base = nullptr;
  int code = tile_entry(cx, *lock, row, column, &e, &base);
  if (code) return code;
  switch (item) {
    case kTileColor: *value = e[0] ? kColorInverted : kColorNormal; break;
    case kTileDirection: *value = e[1] ? kForward : kReverse; break;
    case kTileValue32: { int32_t v; std::memcpy(&v, e + 4, 4); *value = v; break; }
    case kTileValue16: { int16_t v; std::memcpy(&v, e + 2, 2); *value = v; break; }
    default: code = kBadParameterNumber;
  }
  mem_unlock2(cx, lock->own, lock->tile_table);
  int code2 = lock.release();
  return code ? code : code2;
}

int set_tile_attribute(Handle h, int32_t row, int32_t column, int item, int32_t value) {
  Context cx = begin_call();
  if (item == kTileColor && !in_range(value, 3100, 3102)) return kBadColor;
  if (item == kTileDirection && !in_list(value, {3200, 3201})) return kBadCompressedDirection;
  if (item < kTileColor || item > kTileValue16) return kBadParameterNumber;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (!is_tiled_type(r.type) || !r.tile_table) return kMustBeTiled;
  int32_t across = get_value(r, kParTilesAcross), down = get_value(r, kParTilesDown);
  if (row >= down || column >= across) return kBadTileIndex;
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, r.tile_table, &p);
  if (code) return code;
  uint8_t* base = static_cast<uint8_t*>(p) + kTileHeaderBytes;
  for (int32_t y = row < 0 ? 0 : row; y < (row < 0 ? down : row + 1); ++y) {
    for (int32_t x = column < 0 ? 0 : column; x < (column < 0 ? across : column + 1); ++x) {
      uint8_t* e = base + (static_cast<uint64_t>(y) * across + x) * kTileEntryBytes;
      switch (item) {
        case kTileColor:
          if (value == kColorToggle) e[0] ^= 1;
          else e[0] = value == kColorInverted ? 1 : 0;
          break;
        case kTileDirection: e[1] = value == kForward ? 1 : 0; break;
        case kTileValue32: std::memcpy(e + 4, &value, 4); break;
        default: { int16_t v = static_cast<int16_t>(value); std::memcpy(e + 2, &v, 2); }
      }
    }
  }
  code = mem_unlock2(cx, r.own, r.tile_table);
  int code2 = lock.release();
  return code ? code : code2;
}

namespace {

PaletteHook g_palette_hook = nullptr;

// Stores entries into a palette block (grown to first + count first);
// `changed` tells whether any entry differed.
int store_entries(Context& cx, ImageRecord& r, int size_param, Handle* block, int32_t first, int32_t count,
                  const int32_t* rgb, bool* changed) {
  *changed = false;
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
  if (first < 0 || count < 1 || first > (1 << 24) - count) return window ? kWindowPalette : kImagePalette;
  if (!rgb) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  bool changed = false;
  int code = window ? store_entries(cx, r, kParWindowPaletteSize, &r.window_palette, first, count, rgb, &changed)
                    : store_entries(cx, r, kParPaletteSize, &r.palette, first, count, rgb, &changed);
  int code2 = lock.release();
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
  if (static_cast<int64_t>(first) + count > get_value(r, size_param)) return window ? kWindowPalette : kImagePalette;
  int code = read_entries(cx, window ? r.window_palette : r.palette, first, count, rgb);
  int code2 = lock.release();
  return code ? code : code2;
}

}  // namespace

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

int select_page(Handle h, int32_t group, int32_t page, Handle* out) {
  Context cx = begin_call();
  if (!out) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  int32_t groups = get_value(r, kParGroupCount);
  if (groups < 1) groups = 1;
  if (group < 0 || group >= groups) return kBadGroupNumber;
  int32_t type = get_value(r, kParFileType);
  int32_t pages = get_value(r, kParPageCount);
  if (pages < 1) pages = 1;
  if (type != kFileTiff && (page < 0 || page >= pages)) return kBadPageNumber;
  if (page < 0) return kBadPageNumber;
  const ServicePair& cb = cx.slots[(kSvcPage - kServiceFirst) / 2];
  int code = kOk;
  if (cb.extended) {
    ExtPage b{sizeof b, h, group, page};
    code = reinterpret_cast<ExtFn>(cb.extended)(&b);
  } else if (cb.standard) {
    code = reinterpret_cast<PageFn>(cb.standard)(h, group, page);
  }
  if (code) return code;
  r.group = group;
  r.page = page;
  for (int32_t& s : r.page_state) s = 0;
  *out = h;
  return lock.release();
}

}  // namespace qzd
