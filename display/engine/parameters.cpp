// Image parameters by number: the slots they are kept in, the checks and
// side effects of setting one, and reading one back.
#include <cstring>
#include <initializer_list>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"
#include "display/engine/record_parts.h"

namespace qzd {
namespace {

// Keeps an image's numbered settings in one flat array and guards every change made by number.
// param_slot maps a number to its array index through the ranges below, and get_value and
// put_value use that index without further checks. set_parameter_on holds the rules: it checks a
// value, updates the settings, palettes or caches that depend on it, and stores it last. Single
// settings, lists and the template all pass through it, while texts have their own setter because
// they live in separate blocks.
struct SlotRange {
  int first, last, base;
};
// Each base is the number of slots before it: 2000 to 2213 fill 214 slots, so 2300 starts at 214,
// and four more put 2400 at 218. The array needs 230 slots in all. Unused numbers inside a range
// have a slot too.
constexpr SlotRange kSlotRanges[] = {
    {2000, 2213, 0}, {2300, 2303, 214}, {2400, 2402, 218}, {2800, 2804, 221}, {4099, 4102, 226}};

// Gives 6107 for one bit in one plane, 6106 for 2, 4 or 8 bits in one plane or one bit in four
// planes, and 6105 for the rest, such as 24 bits in one plane.
int32_t window_format_for(int32_t bits, int32_t planes) {
  if (bits == 1 && planes == 1) return 6107;
  if ((planes == 1 && (bits == 2 || bits == 4 || bits == 8)) || (bits == 1 && planes == 4)) return 6106;
  return 6105;
}

// Grows or shrinks a block of 4-byte entries, keeping the existing ones
// and clearing the new ones.
int resize_entries(Context& cx, Handle* block, int32_t old_count, int32_t new_count) {
  // A count of 0 is allowed: no new block is made, the old one is freed and the handle becomes 0.
  if (new_count < 0 || new_count > (1 << 24)) return kBadParameterValue;
  Handle fresh = 0;
  if (new_count > 0) {
    int code = mem_alloc(cx, static_cast<uint64_t>(new_count) * 4, &fresh);
    if (code) return code;
    void* to = nullptr;
    code = mem_lock(cx, fresh, &to);
    // The caller's block is still untouched here, so after a failure the old entries remain in
    // use.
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

// Number 2401 falls in the range from 2400 with base 218 and gets slot 219; a number outside the
// ranges gets -1.
int param_slot(int number) {
  for (const SlotRange& s : kSlotRanges) {
    if (number >= s.first && number <= s.last) return s.base + number - s.first;
  }
  return -1;
}

// An unknown number reads as 0, so a caller can't tell it from a stored 0.
int32_t get_value(const ImageRecord& r, int number) {
  int s = param_slot(number);
  return s < 0 ? 0 : r.values[s];
}

// Stores without checks or side effects and ignores unknown numbers. set_parameter_on uses it for
// values it derives itself.
void put_value(ImageRecord& r, int number, int32_t value) {
  int s = param_slot(number);
  if (s >= 0) r.values[s] = value;
}

// Works on an image's record or, with is_template, on the template, for which the steps that touch
// palette blocks and caches are skipped. A case that depends on the old value must do its work
// before store(), which overwrites it.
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
    // 2212 follows this setting: 4300 makes it 7100, and other values make it 7101 unless it is
    // 7102, which stays.
    case 2007: {
      int32_t mode = get_value(r, 2212);
      if (v == 4300) put_value(r, 2212, 7100);
      else if (mode != 7102) put_value(r, 2212, 7101);
      return store(v);
    }
    // The bytes per line are rounded up to whole bytes: 1001 pixels of 1 bit give (1001 + 7) / 8 =
    // 126. The bit count stored at this moment is used, so it has to be set before the width.
    case 2010: {
      if (!in_range(v, 1, 10000000)) return kBadImageSize;
      int64_t bits = static_cast<int64_t>(v) * get_value(r, kParBits);
      put_value(r, kParBytesPerLine, static_cast<int32_t>((bits + 7) / 8));
      return store(v);
    }
    case 2011: case 2012:
      return in_range(v, 1, 100000) ? store(v) : kBadImageResolution;
    // Sets both 2011 and 2012. Either can be set alone afterwards, and 2013 then keeps its value.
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
    // The cache is released before the setting changes, so if that fails the setting still says
    // the cache is on.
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
    // The resize needs the stored count to know how many entries to keep, so the new count is
    // stored only after it. The template just records the number.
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
    // Only the low 16 bits are kept, as a signed value: 65535 is stored as -1.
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
    // These settings work in pairs, 2077 with 2078 and 2084 with 2085, and changing one scales the
    // other by the same ratio. With 2077 at 100 and 2078 at 50, setting 2077 to 200 makes 2078
    // 100. The division drops fractions, so going there and back may not restore the partner.
    case 2077: case 2078: case 2084: case 2085: {
      int partner = (number == 2077) ? 2078 : (number == 2078) ? 2077 : (number == 2084) ? 2085 : 2084;
      int32_t old = get_value(r, number);
      // A first value has no ratio to scale by, and dividing by 0 is avoided; the partner then
      // stays as it is.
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
    // At most one of 2106 and 2107 may be above 1. To go from 24 bits in one plane to one bit in
    // four planes, set 2106 to 1 first and then 2107 to 4. Each change also recomputes the format
    // in 2116.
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
    // The value is handed to a hook instead of being stored here, so the setting is refused for
    // the template and while no hook is installed.
    case 2108:
      if (is_template || !g_view_hooks.window_table) return kUnimplemented;
      return g_view_hooks.window_table(cx, r, v);
    case 2111:
      return in_list(v, {3200, 3201}) ? store(v) : kBadWindowBitDirection;
    // 6000 is accepted only for plain and tiled images. The template takes it without that test.
    case 2112:
      if (v == 6000) {
        if (!is_template && r.type != kTypePlain && r.type != kTypeTiled) return kBadDrawRuns;
      } else if (v != 6001) {
        return kBadDrawRuns;
      }
      return store(v);
    // 6108 and 6109 are kept in window_extra_format while 2116 itself becomes 6105, which is also
    // what reading it back gives. The derived formats 6106 and 6107 can't be set directly.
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
        // The 64 KB lookup block is allocated the first time a window palette size is set and kept
        // through later resizes.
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
    // 4501 puts 7102 in 2212, which later changes of 2007 leave alone, except that 4300 there
    // turns it into 7100.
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
    // Accepted but not stored, so a later read gives what the slot already held.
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
    // A limit below the bytes now held releases the whole cache: with 50000 held, 40000 releases
    // it and 50000 keeps it. Negative values are stored without a release.
    case 2400: {
      if (!is_template && v >= 0 && static_cast<uint32_t>(v) < r.cache_bytes) {
        int code = release_cache(cx, r);
        if (code) return code;
      }
      return store(v);
    }
    default:
      // This span is stored unchecked. Other numbers are refused here even if they have a slot, as
      // 2009 has.
      if (number >= 2023 && number <= 2032) return store(v);
      return kBadParameterNumber;
  }
}

// The list holds pairs of number and value, ended by kParListEnd in a number's place. Pairs are
// applied in order, which matters for settings that depend on each other, and those before a
// failing pair stay applied.
int apply_parameter_list(Context& cx, ImageRecord& r, const int32_t* list) {
  if (!list) return kOk;
  for (; list[0] != kParListEnd; list += 2) {
    int code = set_parameter_on(cx, r, list[0], list[1], false);
    if (code) return code;
  }
  return kOk;
}

// Handle 0 addresses the template. For an image, an error from the setting itself is returned
// ahead of one from the release.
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
  // The lock is also built for handle 0, but its code is read only for a real handle, because 0
  // selects the template.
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
    // For the two texts the number gives the length in bytes, without the closing zero.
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
      // A TIFF with a page table has its pages counted on request; otherwise the stored count is
      // returned.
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
  // These numbers have no slot, or have one that set_parameter_on refuses to fill. A number newly
  // accepted there has to come off this list, or it can be set but not read.
  if (param_slot(number) < 0 || (number >= 2214 && number < 2300) || number == 2009 || number == 2033 ||
      number == 2041 || number == 2059 || number == 2060 || number == 2062 ||
      (number >= 2064 && number <= 2069) || (number >= 2092 && number <= 2099) ||
      (number >= 2120 && number <= 2199)) {
    return kBadParameterNumber;
  }
  *value = get_value(*r, number);
  return kOk;
}

// Builds the new copy completely before freeing the old text, so a failed allocation or lock
// leaves the old one in place. A null text with length 0 is allowed and stores an empty text
// marked as present.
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
  // The sum is made in 64 bits because a length of 0xFFFFFFFF plus the closing zero would wrap to
  // 0 in 32.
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

}  // namespace qzd
