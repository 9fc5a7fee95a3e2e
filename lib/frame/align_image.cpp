#include "lib/frame/align_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/settings_record.h"
#include "lib/clean/align_info.h"
#include "lib/image/model/shear.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

struct Zone {
  int32_t x, y, width, height;
};

int32_t zone_count(const uint8_t* list) { return read_i16_le(list); }

Zone zone_at(const uint8_t* list, int32_t i) {
  const uint8_t* e = list + 2 + kZoneEntrySize * static_cast<size_t>(i);
  return {read_i16_le(e), read_i16_le(e + 2), read_i16_le(e + 4), read_i16_le(e + 6)};
}

// The handle of an image this call made. Unless released, it is freed when
// the scope ends, keeping the last error the failure left.
class ResultImage {
 public:
  explicit ResultImage(int16_t handle) : handle_(handle) {}
  ~ResultImage() {
    if (handle_ < 0) return;
    const int32_t code = last_error();
    FreeImage(handle_);
    set_last_error(code);
  }
  ResultImage(const ResultImage&) = delete;
  ResultImage& operator=(const ResultImage&) = delete;

  int16_t handle() const { return handle_; }
  int16_t release() {
    const int16_t h = handle_;
    handle_ = -1;
    return h;
  }

 private:
  int16_t handle_;
};

// Where a cut zone goes: its corner in the result and the part of it that
// fits there (width 0: nothing).
struct Placement {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Centres the zone on its destination, then keeps it inside a result of
// width x height: moved left (up) to end at the right (bottom) edge, never
// before the left (top) edge, and cut off where it still reaches past.
Placement place_zone(const Zone& from, const Zone& to, int32_t width, int32_t height) {
  Placement p;
  const int32_t w = from.width;
  const int32_t h = std::max(from.height, 1);  // a cut of height 0 is one line
  p.x = to.x + (to.width - w) / 2;
  p.y = to.y + (to.height - h) / 2;
  if (p.x + w > width) p.x = width - w;
  if (p.y + h > height) p.y = height - h;
  p.x = std::max(p.x, 0);
  p.y = std::max(p.y, 0);
  p.width = std::max(std::min(w, width - p.x), 0);
  p.height = std::max(std::min(h, height - p.y), 0);
  return p;
}

int16_t align_by_zones(int16_t source, int16_t reference, const uint8_t* dest_zones,
                       const uint8_t* source_zones, bool keep_reference) {
  const int32_t count = zone_count(source_zones);
  if (count < 0 || zone_count(dest_zones) != count) return static_cast<int16_t>(fail(QZ_ERR_BAD_ARGUMENT));
  for (int32_t i = 0; i < count; ++i) {
    const Zone z = zone_at(source_zones, i);
    if (z.width > 0 && z.height < 0) return static_cast<int16_t>(fail(QZ_ERR_BAD_ARGUMENT));
  }
  const ImageRecord* ref = held_image_record(reference);
  if (!ref) return -1;
  const int32_t width = static_cast<int32_t>(ref->bitmap->width);
  const int32_t height = static_cast<int32_t>(ref->bitmap->height);
  ResultImage result(keep_reference
                         ? ImageDuplicate(reference)
                         : BlankImage(static_cast<int16_t>(width), static_cast<int16_t>(height),
                                      static_cast<int16_t>(ref->x_resolution),
                                      static_cast<int16_t>(ref->y_resolution)));
  if (result.handle() < 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const Zone from = zone_at(source_zones, i);
    if (from.width <= 0) continue;
    const Placement at = place_zone(from, zone_at(dest_zones, i), width, height);
    if (at.width <= 0 || at.height <= 0) continue;
    ResultImage cut(SubImage(source, static_cast<int16_t>(from.x), static_cast<int16_t>(from.y),
                             static_cast<int16_t>(at.width), static_cast<int16_t>(at.height), 0));
    if (cut.handle() < 0) return -1;
    if (ImbedImage(result.handle(), cut.handle(), static_cast<int16_t>(at.x),
                   static_cast<int16_t>(at.y), 1) != 0)
      return -1;
  }
  return result.release();
}

// The value of a factor as the option word carries it: 0 when the text
// loses it.
double as_option_value(const char* text) { return std::strtod(text, nullptr); }

// Runs Enhance with an all-zero settings record and the option words; 0,
// or -1 with the code the run left (a run that stopped early counts as a
// failure: the image would be only half aligned).
int enhance_with(int16_t handle, const char* words) {
  std::array<uint8_t, kSettingsRecordSize> record{};
  write_i16_le(record.data(), kSettingsTag);
  set_last_error(0);
  const int16_t rc = Enhance(handle, record.data(), words);
  if (rc == 0) return 0;
  if (last_error() == 0) set_last_error(QZ_ERR_NOT_SUPPORTED);
  return -1;
}

// The two shears of the alignment, in 4096ths, on the image behind the
// handle; 0 or -1 (the image is then as it was before that shear).
int shear_image(int16_t handle, int32_t vertical_4096, int32_t horizontal_4096) {
  AllocIdScope work(kWorkId);
  WorkingImageCheckout out(handle, 0);
  if (!out.ok()) return -1;
  if (shear_vertical(current_image, vertical_4096, 4096) != 0) return -1;
  if (shear_horizontal(current_image, horizontal_4096, 4096) != 0) return -1;
  return out.check_in();
}

// A shift by registration must leave between 1 and the largest page's
// pixels (the one-pixel shift right or down passes through one more).
bool shift_fits(int32_t size, int32_t offset) {
  const int64_t left = int64_t{size} - (offset == -1 ? -2 : offset);
  return left >= 1 && left <= kMaxPageSide;
}

// Shifts the image up by rows and left by columns (negative: down, right)
// through the registration step; 0 or -1 as enhance_with. Registration
// reads a reference of -1 as "no shift in that direction", so a shift of
// one pixel right or down is made as two, then one back.
int shift_by_registration(int16_t handle, int32_t columns, int32_t rows) {
  char words[64];
  if (columns != -1 && rows != -1) {
    std::snprintf(words, sizeof words, " QZ_HREG=%-d QZ_VREG=%-d", columns, rows);
    return enhance_with(handle, words);
  }
  std::snprintf(words, sizeof words, " QZ_HREG=%-d QZ_VREG=%-d", columns == -1 ? -2 : columns,
                rows == -1 ? -2 : rows);
  if (enhance_with(handle, words) != 0) return -1;
  std::snprintf(words, sizeof words, " QZ_HREG=%-d QZ_VREG=%-d", columns == -1 ? 1 : 0,
                rows == -1 ? 1 : 0);
  return enhance_with(handle, words);
}

int16_t align_by_transform(int16_t source, int16_t reference, const uint8_t* transform,
                           bool keep_reference) {
  const ImageRecord* src = held_image_record(source);
  if (!src) return -1;
  AlignPlan plan{};
  if (plan_align_transform(read_align_transform(transform),
                           static_cast<int32_t>(src->bitmap->width),
                           static_cast<int32_t>(src->bitmap->height), plan) != 0)
    return -1;
  char magnify[160];  // room for two factors of any float's size
  std::snprintf(magnify, sizeof magnify, "QZ_HMAG=%-f QZ_VMAG=%-f",
                static_cast<double>(plan.horizontal_factor),
                static_cast<double>(plan.vertical_factor));
  // A factor too small for the option word would read as "no magnification".
  char factor[64];
  for (float f : {plan.horizontal_factor, plan.vertical_factor}) {
    std::snprintf(factor, sizeof factor, "%f", static_cast<double>(f));
    if (as_option_value(factor) == 0) return static_cast<int16_t>(fail(QZ_ERR_BAD_ARGUMENT));
  }

  ResultImage result(ImageDuplicate(source));
  if (result.handle() < 0) return -1;
  if (enhance_with(result.handle(), magnify) != 0) return -1;
  if (shear_image(result.handle(), plan.vertical_shear_4096, plan.horizontal_shear_4096) != 0)
    return -1;
  const ImageRecord* r = held_image_record(result.handle());
  if (!r) return -1;
  if (!shift_fits(static_cast<int32_t>(r->bitmap->width), plan.horizontal_offset) ||
      !shift_fits(static_cast<int32_t>(r->bitmap->height), plan.vertical_offset))
    return static_cast<int16_t>(fail(QZ_ERR_BAD_ARGUMENT));
  if (shift_by_registration(result.handle(), plan.horizontal_offset, plan.vertical_offset) != 0)
    return -1;
  if (keep_reference && ImbedImage(result.handle(), reference, 0, 0, 1) != 0) return -1;
  return result.release();
}

}  // namespace

int16_t align_image(int16_t source, int16_t reference, const uint8_t* dest_zones,
                    const uint8_t* transform, const uint8_t* source_zones, int16_t flags) {
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  const int mode = flags & 3;
  const bool keep_reference = (flags & kAlignKeepReference) != 0;
  if (mode == kAlignByTransform) {
    if (!transform) return -1;
    return align_by_transform(source, reference, transform, keep_reference);
  }
  if (mode == kAlignByZones) {
    if (!dest_zones || !source_zones) return -1;
    return align_by_zones(source, reference, dest_zones, source_zones, keep_reference);
  }
  return -1;
}

}  // namespace qz
