#include "lib/base/test_hooks.h"
#include "lib/forms/zones/zone_cache.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/settings_record.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/align_info.h"
#include "lib/objects/zone_transform.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/zones/extract.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The key of a value in the zone's directory.
std::string zone_key(const Zone& zone, const char* leaf) {
  GrowString dir(kTextGrowStep);
  if (zone.group().text_length() == 0) {
    zone_path(zone.form().c_str(), zone.zone_name().c_str(), dir);
  } else {
    group_zone_path(zone.form().c_str(), zone.group().c_str(), zone.zone_name().c_str(), dir);
  }
  return std::string(dir.c_str()) + leaf;
}

std::string form_key(const Zone& zone, const char* leaf) {
  GrowString dir(kTextGrowStep);
  form_path(zone.form().c_str(), dir);
  return std::string(dir.c_str()) + leaf;
}

// A stored template image behind a new handle, or -1 with the last-error
// word set.
int load_image(const Zone& zone, const std::string& key) {
  return load_template_image(zone.store_file().c_str(), key.c_str());
}

// image aligned onto the page through the inverse transform.
TbImage* aligned(TbImage& image, const AlignTransform& inverse) {
  uint8_t bytes[20];
  write_align_transform(inverse, bytes);
  const int16_t source = image.LockHandle();
  const int16_t handle = AlignImage(source, -1, nullptr, bytes, nullptr, 1);
  image.UnlockHandle();
  if (handle < 0) raise_error(last_error());
  return TbImage::Owning(handle);
}

// Enhance with an all-zero settings record and the option words, as
// AlignImage runs its steps; true when it ran through.
bool enhance_with(int16_t handle, const char* words) {
  std::array<uint8_t, kSettingsRecordSize> record{};
  write_i16_le(record.data(), kSettingsTag);
  return Enhance(handle, record.data(), words) == 0;
}

// Whether a shift by registration leaves between 1 and the largest page's
// pixels, as AlignImage requires.
bool shift_fits(int32_t size, int32_t offset) {
  const int64_t left = int64_t{size} - (offset == -1 ? -2 : offset);
  return left >= 1 && left <= kMaxPageSide;
}

// The alignment AlignImage makes of the image behind handle through
// inverse (no reference kept), made on that image itself rather than on a
// copy of it: for this file's scratch images, which nothing else holds.
// The same steps in the same order (magnification, then the shift by
// registration, a one-pixel shift right or down made as two and one
// back), so the same bytes; only for plans without shears (the banded and
// shortened alignments are made only then). False when the image was not
// aligned: the plan has shears or a step refused or failed (the image may
// then be half aligned); the caller then aligns a fresh cut the old way,
// which gives the failure its code.
bool aligned_in_place(int16_t handle, const AlignTransform& inverse) {
  const ImageRecord* record = held_image_record(handle);
  if (!record || !record->bitmap) return false;
  uint8_t bytes[20];
  write_align_transform(inverse, bytes);
  AlignPlan plan{};
  if (plan_align_transform(read_align_transform(bytes), static_cast<int32_t>(record->bitmap->width),
                           static_cast<int32_t>(record->bitmap->height), plan) != 0)
    return false;
  if (plan.vertical_shear_4096 != 0 || plan.horizontal_shear_4096 != 0) return false;
  char magnify[160];
  std::snprintf(magnify, sizeof magnify, "QZ_HMAG=%-f QZ_VMAG=%-f", static_cast<double>(plan.horizontal_factor),
                static_cast<double>(plan.vertical_factor));
  char factor[64];
  for (float f : {plan.horizontal_factor, plan.vertical_factor}) {
    std::snprintf(factor, sizeof factor, "%f", static_cast<double>(f));
    if (std::strtod(factor, nullptr) == 0) return false;
  }
  if (!enhance_with(handle, magnify)) return false;
  record = held_image_record(handle);
  if (!record || !record->bitmap) return false;
  const int32_t columns = plan.horizontal_offset;
  const int32_t rows = plan.vertical_offset;
  if (!shift_fits(static_cast<int32_t>(record->bitmap->width), columns) ||
      !shift_fits(static_cast<int32_t>(record->bitmap->height), rows))
    return false;
  char words[64];
  if (columns != -1 && rows != -1) {
    std::snprintf(words, sizeof words, " QZ_HREG=%-d QZ_VREG=%-d", columns, rows);
    return enhance_with(handle, words);
  }
  std::snprintf(words, sizeof words, " QZ_HREG=%-d QZ_VREG=%-d", columns == -1 ? -2 : columns, rows == -1 ? -2 : rows);
  if (!enhance_with(handle, words)) return false;
  std::snprintf(words, sizeof words, " QZ_HREG=%-d QZ_VREG=%-d", columns == -1 ? 1 : 0, rows == -1 ? 1 : 0);
  return enhance_with(handle, words);
}

// The objects of image inside the rectangle, clipped to the image.
SharedObjectList* objects_in(TbImage& image, const ZoneRectangle& r) {
  auto* shared = new SharedObjectList;
  const int32_t top = std::max(r.top, 0);
  const int32_t left = std::max(r.left, 0);
  const int32_t bottom = std::min(r.bottom, image.height() - 1);
  const int32_t right = std::min(r.right, image.width() - 1);
  try {
    if (top <= bottom && left <= right) image.Objectize(top, bottom, left, right, shared->list);
  } catch (...) {
    delete shared;
    throw;
  }
  return shared;
}

// The zone's cached item of the given id: the one held, or the one make()
// builds, which is then held. Get and Set are the zone's accessors of one
// kind of item (image, rectangle, object list).
template <class Item, class Make>
Item* cached(Zone& zone, int32_t id, void (Zone::*get)(int32_t, Item**),
             void (Zone::*set)(int32_t, Item*), Make&& make) {
  Item* item = nullptr;
  (zone.*get)(id, &item);
  if (item) return item;
  item = make();
  (zone.*set)(id, item);
  return item;
}

template <class Make>
TbImage* cached_image(Zone& zone, int32_t id, Make&& make) {
  return cached<TbImage>(zone, id, &Zone::GetImage, &Zone::SetImage, make);
}

template <class Make>
ZoneRectangle* cached_rectangle(Zone& zone, int32_t id, Make&& make) {
  return cached<ZoneRectangle>(zone, id, &Zone::GetRectangle, &Zone::SetRectangle, make);
}

template <class Make>
SharedObjectList* cached_objects(Zone& zone, int32_t id, Make&& make) {
  return cached<SharedObjectList>(zone, id, &Zone::GetObjectList, &Zone::SetObjectList, make);
}

SharedTransform* transform_of(Zone& zone, int32_t id) {
  SharedTransform* t = nullptr;
  zone.GetTransform(id, &t);
  return t;
}

}  // namespace

void marks_band_whole_height_for_tests(bool on) { test_hooks().marks_band_whole_height = on; }
void extract_align_whole_template_for_tests(bool on) { test_hooks().extract_align_whole_template = on; }
void forms_align_scratch_copies_for_tests(bool on) { test_hooks().forms_align_scratch_copies = on; }

ZoneRectangle* zone_rectangle_from_record(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 1 || height < 1) raise_error(kErrBadSelector);
  auto* r = new ZoneRectangle;
  r->top = y;
  r->bottom = y + height - 1;
  r->left = x;
  r->right = x + width - 1;
  r->flags = 1;
  return r;
}

void zone_make_transforms(Zone& zone) {
  SharedTransform* forward = transform_of(zone, kZoneTransform);
  SharedTransform* inverse = transform_of(zone, kZoneInverse);
  if (forward && inverse) return;
  if (!forward && !inverse) raise_error(kErrNotInTable);
  auto* made = new SharedTransform;
  const AlignTransform& from = forward ? forward->transform : inverse->transform;
  if (zone_transform_invert(from, made->transform) != 0) {
    delete made;
    raise_error(QZ_ERR_BAD_ARGUMENT);
  }
  zone.SetTransform(forward ? kZoneInverse : kZoneTransform, made);
}

namespace {

// The zone's stored "Zone" rectangle read through the session.
ZoneRectangle* read_template_rect(Zone& zone, RepositoryStore& store) {
  GrowString bytes(kTextGrowStep);
  store.ReadBytes(zone_key(zone, "Zone").c_str(), bytes);
  if (bytes.length() == 0) raise_error(kErrNotInTable);
  int32_t at = 0;
  int32_t v[7];
  for (int32_t& value : v) value = static_cast<int32_t>(get_u32(bytes, at));
  return new ZoneRectangle{v[0], v[1], v[2], v[3], v[4], v[5], v[6], 1};
}

}  // namespace

ZoneRectangle* zone_template_rect(Zone& zone) {
  return cached_rectangle(zone, kZoneTemplateRect, [&] {
    RepositoryStore store(zone.store_file(), 0);
    return read_template_rect(zone, store);
  });
}

ZoneRectangle* zone_template_rect(Zone& zone, RepositoryStore& store) {
  return cached_rectangle(zone, kZoneTemplateRect, [&] { return read_template_rect(zone, store); });
}

ZoneRectangle* zone_page_rect(Zone& zone) {
  return cached_rectangle(zone, kZonePageRect, [&] {
    const ZoneRectangle& t = *zone_template_rect(zone);
    zone_make_transforms(zone);
    const EdgeRect mapped = map_rectangle(EdgeRect{t.top, t.bottom, t.left, t.right},
                                          transform_of(zone, kZoneTransform)->transform);
    return new ZoneRectangle{mapped.top, mapped.bottom, mapped.left, mapped.right, t.value4, t.value5,
                             t.flags, 1};
  });
}

TbImage* zone_load_form_template(Zone& zone) {
  if (zone.store_file().text_length() == 0) raise_error(kErrNoStoreFile);
  const int handle = load_image(zone, form_key(zone, "Template/Image.Compressed"));
  if (handle < 0) raise_error(last_error() == kErrNoTemplateImage ? kErrNotInTable : last_error());
  return TbImage::Owning(static_cast<int16_t>(handle));
}

TbImage* zone_form_template(Zone& zone) {
  TbImage* image = nullptr;
  zone.GetImage(kZoneFormTemplate, &image);
  if (image) return image;
  image = zone_load_form_template(zone);
  zone.SetImage(kZoneFormTemplate, image);
  zone.AfterFormTemplateLoad();
  return image;
}

TbImage* zone_mask(Zone& zone) {
  TbImage* image = nullptr;
  zone.GetImage(kZoneMask, &image);
  if (image) return image;
  if (zone.store_file().text_length() != 0) {
    // Only an image stored in the zone's own directory: the store would
    // answer a missing one with the form's template.
    const std::string key = zone_key(zone, "Template/Image.Compressed");
    bool own = false;
    {
      RepositoryStore store(zone.store_file(), 0);
      own = store.ValueExists(key.c_str()) != 0;
    }
    const int handle = own ? load_image(zone, key) : -1;
    if (handle >= 0) {
      image = TbImage::Owning(static_cast<int16_t>(handle));
      zone.SetImage(kZoneMask, image);
      return image;
    }
  }
  // Derived from the form template: grown by the zone's growth, and cut
  // to the zone's rectangle.
  TbImage& form = *zone_form_template(zone);
  const int32_t growth = zone.GetLongProperty(kZoneGrowth);
  if (growth != 0) {
    image = TbImage::Owning(new TbImage(form));
    try {
      image->Grow(growth);
    } catch (...) {
      image->Release();
      throw;
    }
  } else {
    form.AddRef();
    image = &form;
  }
  zone.SetImage(kZoneMask, image);
  if (zone.GetLongProperty(kZoneCutOut) == 1) {
    const ZoneRectangle& r = *zone_template_rect(zone);
    auto* cut = TbImage::Owning(new TbImage(*image));
    const int32_t keep[4] = {r.top, r.bottom, r.left, r.right};
    try {
      cut->KeepRectangle(keep);
    } catch (...) {
      cut->Release();
      throw;
    }
    zone.SetImage(kZoneMask, cut);
    image = cut;
  }
  return image;
}

TbImage* zone_aligned_template(Zone& zone) {
  return cached_image(zone, kZoneAlignedTemplate, [&] {
    zone_make_transforms(zone);
    TbImage& form = *zone_form_template(zone);
    return aligned(form, transform_of(zone, kZoneInverse)->transform);
  });
}

namespace {

// Template lines past the ones mapped from a page band that the alignment's
// rounding (magnification and offsets) may still draw on the band.
constexpr int32_t kBandSlack = 8;

// Whether the alignment through t of a page of width x height moves each
// line as a whole by a given offset, so that a line's result depends only
// on the lines near the one it maps from: no shears, and an offset that
// is not 0 both ways (the alignment then places the page by its black
// instead).
bool aligns_by_lines(const AlignTransform& t, int32_t width, int32_t height, AlignPlan& plan) {
  plan = AlignPlan{};
  if (t.a_x != 0.0f || t.a_y != 0.0f || plan_align_transform(t, width, height, plan) != 0) return false;
  return plan.vertical_shear_4096 == 0 && plan.horizontal_shear_4096 == 0 &&
         (plan.horizontal_offset != 0 || plan.vertical_offset != 0);
}

// Whether the alignment of the template's first `lines` lines gives the
// first lines of the whole template's alignment. Without shears it does:
// the vertical magnification's n-th new line comes from the same old line
// whatever follows, each line is magnified across on its own and the
// shift moves whole lines. What the page's height still decides is kept
// away: the shift must stay well inside the shorter page (a shift past a
// page's lines is not made) and the whole page's shifted size must fit
// (a page too large is not shifted either).
bool shorter_aligns_alike(const AlignPlan& plan, int32_t lines, int32_t height) {
  const double shrink = std::min(1.0, static_cast<double>(plan.vertical_factor));
  const double grow = std::max(1.0, static_cast<double>(plan.vertical_factor));
  const double shift = std::abs(static_cast<double>(plan.vertical_offset));
  return lines < height && shift + 2 < lines * shrink / 2 && height * grow + shift + 2 < kMaxPageSide;
}

int16_t to16(int32_t v) { return static_cast<int16_t>(std::clamp(v, int32_t{INT16_MIN}, int32_t{INT16_MAX})); }

// The template lines bands reach, widened by slack, clipped to the
// template's height lines and merged where they touch.
std::vector<RowBand> template_bands(const std::vector<RowBand>& bands, const AlignTransform& inverse,
                                    int32_t height, int32_t slack) {
  std::vector<RowBand> rows;
  // Without shears a line maps to one line whatever its column.
  zone_transform_set(inverse);
  for (const RowBand& b : bands) {
    ZonePoint first{0, to16(b.top)};
    ZonePoint last{0, to16(b.bottom)};
    // The lines next to the band: under a strong scale one page line reads
    // many template lines, all of them short of where its neighbour maps.
    ZonePoint before{0, to16(b.top - 1)};
    ZonePoint after{0, to16(b.bottom + 1)};
    zone_transform_point(first);
    zone_transform_point(last);
    zone_transform_point(before);
    zone_transform_point(after);
    const int32_t low = std::min({int32_t{first.y}, int32_t{last.y}, std::min<int32_t>(before.y, after.y) + 1});
    const int32_t high = std::max({int32_t{first.y}, int32_t{last.y}, std::max<int32_t>(before.y, after.y) - 1});
    const int32_t top = std::max(low - slack, 0);
    const int32_t bottom = std::min(high + slack, height - 1);
    if (top <= bottom) rows.push_back({top, bottom});
  }
  std::sort(rows.begin(), rows.end(), [](const RowBand& a, const RowBand& b) { return a.top < b.top; });
  std::vector<RowBand> merged;
  for (const RowBand& r : rows) {
    if (!merged.empty() && r.top <= merged.back().bottom + 1) {
      merged.back().bottom = std::max(merged.back().bottom, r.bottom);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// A handle freed when the scope ends.
struct ScratchHandle {
  int16_t handle;
  ~ScratchHandle() {
    if (handle >= 0) FreeImage(handle);
  }
};

// The template's first `lines` lines (all of the bands' lines among them)
// on a blank page, each band grown apart from the others (its edge lines
// miss their neighbours' growth, but they lie in the slack): a new handle.
int16_t banded_lines(TbImage& form, int32_t growth, const std::vector<RowBand>& rows, int32_t lines) {
  const int32_t width = form.width();
  const int16_t source = form.LockHandle();
  struct Unlock {
    TbImage& image;
    ~Unlock() { image.UnlockHandle(); }
  } unlock{form};
  const ImageRecord* record = held_image_record(source);
  if (!record) raise_error(last_error());
  ScratchHandle banded{BlankImage(static_cast<int16_t>(width), static_cast<int16_t>(lines),
                                  static_cast<int16_t>(record->x_resolution),
                                  static_cast<int16_t>(record->y_resolution))};
  if (banded.handle < 0) raise_error(last_error());
  for (const RowBand& r : rows) {
    ScratchHandle cut{SubImage(source, 0, static_cast<int16_t>(r.top), static_cast<int16_t>(width),
                               static_cast<int16_t>(r.bottom - r.top + 1), 0)};
    if (cut.handle < 0) raise_error(last_error());
    if (growth != 0 && ImageGrow(cut.handle, static_cast<int16_t>(growth), 0) != 0) raise_error(last_error());
    if (ImbedImage(banded.handle, cut.handle, 0, static_cast<int16_t>(r.top), 1) != 0) raise_error(last_error());
  }
  const int16_t handle = banded.handle;
  banded.handle = -1;
  return handle;
}

// The banded lines aligned through inverse.
TbImage* banded_aligned(TbImage& form, int32_t growth, const AlignTransform& inverse,
                        const std::vector<RowBand>& rows, int32_t lines) {
  if (!test_hooks().forms_align_scratch_copies) {
    ScratchHandle banded{banded_lines(form, growth, rows, lines)};
    if (aligned_in_place(banded.handle, inverse)) {
      // TbImage::Owning frees the handle itself when it fails.
      const int16_t handle = banded.handle;
      banded.handle = -1;
      return TbImage::Owning(handle);
    }
  }
  // TbImage::Owning frees the handle itself when it fails.
  TbImage* band_image = TbImage::Owning(banded_lines(form, growth, rows, lines));
  try {
    TbImage* result = aligned(*band_image, inverse);
    band_image->Release();
    return result;
  } catch (...) {
    band_image->Release();
    throw;
  }
}

}  // namespace

TbImage* zone_banded_aligned_template(TbImage& form, int32_t growth, const AlignTransform& inverse,
                                      const std::vector<RowBand>& bands) {
  const int32_t width = form.width();
  const int32_t height = form.height();
  // A grown line takes in the lines up to the growth away.
  const int32_t reach = std::clamp(growth, 0, int32_t{INT16_MAX}) + 1;
  std::vector<RowBand> rows;
  AlignPlan plan{};
  const bool whole = width < 1 || height < 1 || !aligns_by_lines(inverse, width, height, plan);
  if (!whole) rows = template_bands(bands, inverse, height, kBandSlack + reach);
  int64_t covered = 0;
  for (const RowBand& r : rows) covered += r.bottom - r.top + 1;
  if (whole || covered * 2 > height) {
    TbImage* copy = TbImage::Owning(new TbImage(form));
    try {
      copy->Grow(growth);
      TbImage* result = aligned(*copy, inverse);
      copy->Release();
      return result;
    } catch (...) {
      copy->Release();
      throw;
    }
  }
  // The template's lines past the last band are never read: the image is
  // made only as tall as the bands reach (every line aligned costs alike,
  // white or not), unless that could move the lines the bands read.
  const int32_t reached = rows.empty() ? 1 : rows.back().bottom + 1;
  int32_t page_bottom = 0;
  for (const RowBand& b : bands) page_bottom = std::max(page_bottom, b.bottom);
  const bool shorter = !test_hooks().marks_band_whole_height && shorter_aligns_alike(plan, reached, height);
  TbImage* result = banded_aligned(form, growth, inverse, rows, shorter ? reached : height);
  // The shorter image must still hold every page line a band reads.
  if (shorter && result->height() <= page_bottom) {
    result->Release();
    result = banded_aligned(form, growth, inverse, rows, height);
  }
  return result;
}

TbImage* zone_aligned_down_to(TbImage& image, const AlignTransform& inverse, int32_t page_bottom) {
  const int32_t width = image.width();
  const int32_t height = image.height();
  AlignPlan plan{};
  int32_t lines = height;
  if (!test_hooks().extract_align_whole_template && page_bottom >= 0 && width >= 1 && height >= 1 &&
      aligns_by_lines(inverse, width, height, plan)) {
    const std::vector<RowBand> rows = template_bands({{0, page_bottom}}, inverse, height, kBandSlack);
    if (!rows.empty() && shorter_aligns_alike(plan, rows.back().bottom + 1, height)) lines = rows.back().bottom + 1;
  }
  if (lines == height) return aligned(image, inverse);
  // The image's first lines: a new handle.
  auto cut_top = [&] {
    const int16_t source = image.LockHandle();
    const int16_t handle = SubImage(source, 0, 0, static_cast<int16_t>(width), static_cast<int16_t>(lines), 0);
    image.UnlockHandle();
    if (handle < 0) raise_error(last_error());
    return handle;
  };
  TbImage* result = nullptr;
  if (!test_hooks().forms_align_scratch_copies) {
    ScratchHandle cut{cut_top()};
    if (aligned_in_place(cut.handle, inverse)) {
      const int16_t handle = cut.handle;
      cut.handle = -1;
      result = TbImage::Owning(handle);
    }
  }
  if (!result) {
    TbImage* top = TbImage::Owning(cut_top());
    try {
      result = aligned(*top, inverse);
    } catch (...) {
      top->Release();
      throw;
    }
    top->Release();
  }
  // The shorter image must hold every page line asked for.
  if (result->height() > page_bottom) return result;
  result->Release();
  return aligned(image, inverse);
}

TbImage* zone_aligned_mask(Zone& zone) {
  return cached_image(zone, kZoneAlignedMask, [&] {
    TbImage* whole = nullptr;
    zone.GetImage(kZoneAlignedTemplate, &whole);
    if (whole) {
      whole->AddRef();
      return whole;
    }
    zone_make_transforms(zone);
    TbImage& mask = *zone_mask(zone);
    return aligned(mask, transform_of(zone, kZoneInverse)->transform);
  });
}

TbImage* zone_page_image(Zone& zone) {
  return cached_image(zone, kZonePageSearched, [&] {
    TbImage* image = nullptr;
    zone.GetImage(kZonePage, &image);
    if (!image) raise_error(kErrNotInTable);
    image->AddRef();
    return image;
  });
}

SharedObjectList* zone_mask_objects(Zone& zone) {
  return cached_objects(zone, kZoneMaskObjects, [&] {
    const ZoneRectangle& r = *zone_page_rect(zone);
    return objects_in(*zone_aligned_mask(zone), r);
  });
}

SharedObjectList* zone_page_objects(Zone& zone, bool record_masks) {
  return cached_objects(zone, kZonePageObjects, [&] {
    TbImage& page = *zone_page_image(zone);
    const ZoneRectangle& r = *zone_page_rect(zone);
    // The page's objects are drawn or rebuilt from their masks: kept as
    // they are found, the masks need not be found again object by object
    // (unless the caller draws them otherwise).
    const int32_t recording = page.GetProperty(kPropRecordMasks);
    page.SetProperty(kPropRecordMasks, test_hooks().extract_paint_span_by_span ? recording : record_masks ? 1 : 0);
    SharedObjectList* found = nullptr;
    try {
      found = objects_in(page, r);
    } catch (...) {
      page.SetProperty(kPropRecordMasks, recording);
      throw;
    }
    page.SetProperty(kPropRecordMasks, recording);
    return found;
  });
}

void zone_drop_transform_items(Zone& zone) {
  zone.SetTransform(kZoneInverse, nullptr);
  zone.SetRectangle(kZonePageRect, nullptr);
  zone.SetImage(kZonePageSearched, nullptr);
  zone.SetImage(kZoneAlignedMask, nullptr);
  zone.SetImage(kZoneAlignedTemplate, nullptr);
  zone.SetObjectList(kZoneMaskObjects, nullptr);
  zone.SetObjectList(kZonePageObjects, nullptr);
}

}  // namespace qz
