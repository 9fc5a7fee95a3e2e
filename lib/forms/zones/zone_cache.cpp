#include "lib/base/test_hooks.h"
#include "lib/forms/zones/zone_cache.h"

#include <algorithm>
#include <string>

#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/align_info.h"
#include "lib/objects/zone_transform.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/zones/extract.h"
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

// A new image object that owns the handle (freed with the object).
TbImage* owned_image(int16_t handle) {
  TbImage* image = nullptr;
  try {
    image = new TbImage(handle);
  } catch (...) {
    FreeImage(handle);
    throw;
  }
  image->SetProperty(kPropWrapsHandle, 0);
  return image;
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
  return owned_image(handle);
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

ZoneRectangle* zone_template_rect(Zone& zone) {
  return cached_rectangle(zone, kZoneTemplateRect, [&] {
    GrowString bytes(kTextGrowStep);
    {
      RepositoryStore store(zone.store_file(), 0);
      store.ReadBytes(zone_key(zone, "Zone").c_str(), bytes);
    }
    if (bytes.length() == 0) raise_error(kErrNotInTable);
    int32_t at = 0;
    int32_t v[7];
    for (int32_t& value : v) value = static_cast<int32_t>(get_u32(bytes, at));
    return new ZoneRectangle{v[0], v[1], v[2], v[3], v[4], v[5], v[6], 1};
  });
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

TbImage* zone_form_template(Zone& zone) {
  TbImage* image = nullptr;
  zone.GetImage(kZoneFormTemplate, &image);
  if (image) return image;
  if (zone.store_file().text_length() == 0) raise_error(kErrNoStoreFile);
  const int handle = load_image(zone, form_key(zone, "Template/Image.Compressed"));
  if (handle < 0) raise_error(last_error() == kErrNoTemplateImage ? kErrNotInTable : last_error());
  image = owned_image(static_cast<int16_t>(handle));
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
      image = owned_image(static_cast<int16_t>(handle));
      zone.SetImage(kZoneMask, image);
      return image;
    }
  }
  // Derived from the form template: grown by the zone's growth, and cut
  // to the zone's rectangle.
  TbImage& form = *zone_form_template(zone);
  const int32_t growth = zone.GetLongProperty(kZoneGrowth);
  if (growth != 0) {
    image = new TbImage(form);
    image->SetProperty(kPropWrapsHandle, 0);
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
    auto* cut = new TbImage(*image);
    cut->SetProperty(kPropWrapsHandle, 0);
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

SharedObjectList* zone_page_objects(Zone& zone) {
  return cached_objects(zone, kZonePageObjects, [&] {
    TbImage& page = *zone_page_image(zone);
    const ZoneRectangle& r = *zone_page_rect(zone);
    // The page's objects are drawn or rebuilt from their masks: kept as
    // they are found, the masks need not be found again object by object.
    const int32_t recording = page.GetProperty(kPropRecordMasks);
    page.SetProperty(kPropRecordMasks, test_hooks().extract_paint_span_by_span ? recording : 1);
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
