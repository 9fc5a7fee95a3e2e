// The cached items of a zone and how each is built on first use: the zone
// rectangle in template coordinates (rectangle 0) and on the page
// (rectangle 4), the alignment transform (pointer 5, template to page) and
// its inverse (pointer 1), the form template (object 1) and the zone's
// mask (object 0) aligned onto the page (objects 3 and 2), the page image
// searched (object 4, the filled page object 5 unless set), and the black
// objects of the aligned mask (list 2) and of the page (list 4) inside
// rectangle 4.
//
// Every accessor returns the cached item, building it (and what it needs)
// when it is missing; the item stays owned by the zone. Failures raise
// TbException: 4103 an inverted rectangle, 4108 no transform, no page
// image, no template image or an empty stored value, 4403 a form template
// asked of a zone without a store file, and the last error of a failed
// nested export.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/error_codes.h"
#include "lib/forms/repository/zone.h"

namespace qz {

// Ids of the zone's items.
constexpr int32_t kZoneMask = 0;             // object 0
constexpr int32_t kZoneFormTemplate = 1;     // object 1
constexpr int32_t kZoneAlignedMask = 2;      // object 2
constexpr int32_t kZoneAlignedTemplate = 3;  // object 3
constexpr int32_t kZonePageSearched = 4;     // object 4
constexpr int32_t kZonePage = 5;             // object 5
constexpr int32_t kZoneTemplateRect = 0;     // rectangle 0
constexpr int32_t kZonePageRect = 4;         // rectangle 4
constexpr int32_t kZoneInverse = 1;          // pointer 1
constexpr int32_t kZoneTransform = 5;        // pointer 5
constexpr int32_t kZoneMaskObjects = 2;      // list 2
constexpr int32_t kZonePageObjects = 4;      // list 4

// A rectangle record (fill flag 1) from a zone record; 4103 for a width or
// height below 1.
ZoneRectangle* zone_rectangle_from_record(int32_t x, int32_t y, int32_t width, int32_t height);

// Builds whichever of pointer 5 and pointer 1 is missing from the other
// (4108 when both are); a transform without inverse raises 4006.
void zone_make_transforms(Zone& zone);

// Rectangle 0: from the zone's stored "Zone" value when not set.
ZoneRectangle* zone_template_rect(Zone& zone);
// The same, a missing rectangle read through a session the caller holds
// open on the zone's store file.
ZoneRectangle* zone_template_rect(Zone& zone, RepositoryStore& store);
// Rectangle 4: rectangle 0 mapped through pointer 5.
ZoneRectangle* zone_page_rect(Zone& zone);
// Object 1: the form's stored template image.
TbImage* zone_form_template(Zone& zone);
// The form's stored template image as object 1 would load it, but not kept
// by the zone nor changed by the zone's kind: a new image for the caller.
TbImage* zone_load_form_template(Zone& zone);

// Page lines top .. bottom.
struct RowBand {
  int32_t top = 0;
  int32_t bottom = 0;
};
// form grown by growth (as TbImage::Grow) and aligned onto the page
// through inverse (page to template; forward is template to page), worked
// only on the template lines that reach the page lines of bands: on those
// lines the image is the one the whole template gives, elsewhere it is
// white or partly grown. When the bands reach more than half the template,
// the whole template is grown and aligned. Otherwise the image ends, as a
// rule, soon after the last page line of the bands (the template lines
// below them are left out), so that it may be shorter than the whole
// template's; it always holds every page line of the bands. A new image
// for the caller.
TbImage* zone_banded_aligned_template(TbImage& form, int32_t growth, const AlignTransform& inverse,
                                      const std::vector<RowBand>& bands);
// Test hook: on, the banded template is made as tall as the form, the way
// the shorter one is checked against.
void marks_band_whole_height_for_tests(bool on);
// image aligned onto the page through inverse as AlignImage does it, but,
// as a rule, without the template lines below those that reach page line
// page_bottom (page_bottom < 0: the whole image): the result may be
// shorter than the whole alignment, and on page lines 0 .. page_bottom it
// is the same image. A new image for the caller.
TbImage* zone_aligned_down_to(TbImage& image, const AlignTransform& inverse, int32_t page_bottom);
// Test hook: on, zone_aligned_down_to aligns the whole image, the way the
// shorter one is checked against.
void extract_align_whole_template_for_tests(bool on);
// Test hook: on, the banded and shortened alignments are made by AlignImage
// on a copy of their scratch image rather than on the image itself, the
// way the alignment in place is checked against.
void forms_align_scratch_copies_for_tests(bool on);
// Object 0: the image stored in the zone's own directory (never the form's
// answered in its place), else the form template grown
// by the zone's growth, cleared outside rectangle 0 when property 62 is 1.
TbImage* zone_mask(Zone& zone);
// Object 3: object 1 aligned onto the page through pointer 1.
TbImage* zone_aligned_template(Zone& zone);
// Object 2: object 3 when it exists, else object 0 aligned onto the page.
TbImage* zone_aligned_mask(Zone& zone);
// Object 4: object 5 unless set (4108 when neither is).
TbImage* zone_page_image(Zone& zone);
// List 2 and list 4: the objects inside rectangle 4 (clipped to the
// image) of object 2 and of object 4.
SharedObjectList* zone_mask_objects(Zone& zone);
// The page's objects are found with their masks recorded unless
// record_masks is false (the masks are then found again when asked for).
SharedObjectList* zone_page_objects(Zone& zone, bool record_masks = true);

// Drops what was built from pointer 5 (pointer 1, rectangle 4, object 4,
// both aligned images and both object lists), so that a moved transform
// rebuilds them; object 4 comes back as the page (object 5).
void zone_drop_transform_items(Zone& zone);

}  // namespace qz
