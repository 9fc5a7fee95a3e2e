// The zone's cached items built on first use, and zone anchoring, on small
// hand-made pages.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/object_engine.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/zones/zone_anchor.h"
#include "lib/forms/zones/zone_cache.h"
#include "qz40m32.h"

#include "forms/zones/zone_kit.h"

namespace qz::test {
namespace {

// A page with black boxes {left, top, width, height}.
int16_t page(int16_t width, int16_t height, std::initializer_list<std::array<int32_t, 4>> boxes) {
  const int16_t h = BlankImage(width, height, 300, 300);
  for (const auto& b : boxes) BlackOut(h, b.data());
  return h;
}

SharedTransform* shared(const AlignTransform& t) { return new SharedTransform{t, 1}; }

int32_t black_in(TbImage& image, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int16_t handle = image.LockHandle();
  const int32_t n = CountRect(handle, static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<int16_t>(w), static_cast<int16_t>(h));
  image.UnlockHandle();
  return n;
}

class ZoneCacheTest : public LibraryTest {};

TEST_F(ZoneCacheTest, RectanglesAndTransforms) {
  // Record to rectangle: inclusive edges; nothing inverted.
  ZoneRectangle* r = zone_rectangle_from_record(10, 20, 30, 5);
  EXPECT_EQ(r->top, 20);
  EXPECT_EQ(r->bottom, 24);
  EXPECT_EQ(r->left, 10);
  EXPECT_EQ(r->right, 39);
  EXPECT_EQ(r->flags, 1);
  delete r;
  EXPECT_EQ(code_of([] { delete zone_rectangle_from_record(0, 0, 0, 5); }), 4103);
  EXPECT_EQ(code_of([] { delete zone_rectangle_from_record(0, 0, 5, -1); }), 4103);

  // No transform at all: 4108.
  Zone none;
  none.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(10, 20, 30, 5));
  EXPECT_EQ(code_of([&] { zone_page_rect(none); }), 4108);

  // Only the inverse stored: the forward transform is derived from it
  // before the rectangle is mapped.
  Zone zone;
  zone.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(10, 20, 30, 5));
  AlignTransform back = identity_transform();
  translate_transform(back, -5, 3);  // page to template
  zone.SetTransform(kZoneInverse, shared(back));
  const ZoneRectangle& p = *zone_page_rect(zone);
  EXPECT_EQ(p.top, 17);
  EXPECT_EQ(p.bottom, 21);
  EXPECT_EQ(p.left, 15);
  EXPECT_EQ(p.right, 44);
  SharedTransform* forward = nullptr;
  zone.GetTransform(kZoneTransform, &forward);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(forward->transform.c_x, 5);
  EXPECT_EQ(forward->transform.c_y, -3);
  // The accessor hands out the cached rectangle.
  EXPECT_EQ(zone_page_rect(zone), &p);
}

TEST_F(ZoneCacheTest, MasksAlignedImagesAndObjectLists) {
  // Form template: a box frame around the zone and a line far off.
  Zone zone;
  zone.SetLongProperty(kZoneGrowth, 0);
  zone.SetImage(kZoneFormTemplate, owned(page(120, 80, {{10, 10, 40, 2}, {10, 30, 40, 2}, {80, 60, 30, 3}})));
  zone.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(5, 5, 50, 30));
  AlignTransform t = identity_transform();
  translate_transform(t, 4, 2);
  zone.SetTransform(kZoneTransform, shared(t));

  // Cut out (property 62 = 1): only the zone's part of the template.
  TbImage& mask = *zone_mask(zone);
  EXPECT_EQ(black_in(mask, 0, 0, 120, 80), 2 * 40 * 2);
  // Aligned onto the page: moved by (4, 2).
  TbImage& aligned = *zone_aligned_mask(zone);
  EXPECT_EQ(black_in(aligned, 14, 12, 40, 2), 80);
  EXPECT_EQ(black_in(aligned, 0, 0, 120, 80), 160);
  // Two template objects inside rectangle 4.
  EXPECT_EQ(zone_mask_objects(zone)->list.size(), 2);

  // Without cut-out the mask is the whole template.
  Zone whole;
  whole.SetLongProperty(kZoneGrowth, 0);
  whole.SetLongProperty(kZoneCutOut, 0);
  TbImage* form = nullptr;
  zone.GetImage(kZoneFormTemplate, &form);
  form->AddRef();
  whole.SetImage(kZoneFormTemplate, form);
  EXPECT_EQ(black_in(*zone_mask(whole), 0, 0, 120, 80), 160 + 90);
  // Grown by the growth when no cut-out: more black than the template.
  Zone grown;
  grown.SetLongProperty(kZoneCutOut, 0);
  form->AddRef();
  grown.SetImage(kZoneFormTemplate, form);
  EXPECT_GT(black_in(*zone_mask(grown), 0, 0, 120, 80), 250);

  // Once the aligned form template exists, the aligned mask is that image.
  Zone again;
  form->AddRef();
  again.SetImage(kZoneFormTemplate, form);
  again.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(5, 5, 50, 30));
  again.SetTransform(kZoneTransform, shared(t));
  TbImage* whole_aligned = zone_aligned_template(again);
  EXPECT_EQ(zone_aligned_mask(again), whole_aligned);
  EXPECT_EQ(black_in(*whole_aligned, 0, 0, 120, 80), 250);

  // Page objects: object 4 is the page unless set; none: 4108.
  EXPECT_EQ(code_of([&] { zone_page_objects(zone); }), 4108);
  zone.SetImage(kZonePage, owned(page(120, 80, {{20, 20, 5, 5}, {30, 20, 5, 5}, {100, 70, 5, 5}})));
  EXPECT_EQ(zone_page_objects(zone)->list.size(), 2);
  TbImage* page_image = nullptr;
  zone.GetImage(kZonePage, &page_image);
  EXPECT_EQ(zone_page_image(zone), page_image);

  // Without a store file the form template cannot be loaded.
  Zone bare;
  EXPECT_EQ(code_of([&] { zone_form_template(bare); }), 4403);
}

TEST_F(ZoneCacheTest, ItemsLoadFromTheRepository) {
  ScratchFile file("zone_cache");
  {
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "F");
    create_extract_zone_directory(store, "F", "Z1");
    create_extract_zone_directory(store, "F", "Z2");
  }
  GrowString dir(kTextGrowStep);
  form_path("F", dir);
  const std::string form_image = std::string(dir.c_str()) + "Template/Image.Compressed";
  zone_path("F", "Z1", dir);
  const std::string z1_image = std::string(dir.c_str()) + "Template/Image.Compressed";

  // No form template stored: the empty value is 4108.
  Zone early(file.c(), "F", "Z2");
  EXPECT_EQ(code_of([&] { zone_form_template(early); }), 4108);

  const int16_t form = page(60, 40, {{5, 5, 50, 2}});
  ASSERT_EQ(store_template_image(file.c(), form_image.c_str(), form), 0);
  const int16_t own = page(60, 40, {{10, 20, 3, 3}});
  ASSERT_EQ(store_template_image(file.c(), z1_image.c_str(), own), 0);
  FreeImage(form);
  FreeImage(own);

  // Z1 has its own template: the form template is never loaded for it.
  Zone z1(file.c(), "F", "Z1");
  EXPECT_EQ(black_in(*zone_mask(z1), 0, 0, 60, 40), 9);
  TbImage* form_loaded = nullptr;
  z1.GetImage(kZoneFormTemplate, &form_loaded);
  EXPECT_EQ(form_loaded, nullptr);

  // Z2 has none: its mask comes from the form template, cut to its stored
  // rectangle.
  Zone z2(file.c(), "F", "Z2");
  z2.SetLongProperty(kZoneGrowth, 0);
  z2.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(0, 0, 20, 10));
  z2.save_rectangle();
  Zone z2_again(file.c(), "F", "Z2");
  z2_again.SetLongProperty(kZoneGrowth, 0);
  EXPECT_EQ(zone_template_rect(z2_again)->right, 19);
  EXPECT_EQ(black_in(*zone_mask(z2_again), 0, 0, 60, 40), 15 * 2);
  EXPECT_EQ(black_in(*zone_form_template(z2_again), 0, 0, 60, 40), 100);
  // A zone without a store file or names cannot be saved.
  for (const auto& [store, form, name] : {std::tuple{"", "F", "Z1"}, std::tuple{file.c(), "", "Z1"},
                                          std::tuple{file.c(), "F", ""}}) {
    Zone nameless(store, form, name);
    nameless.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(0, 0, 5, 5));
    EXPECT_EQ(code_of([&] { nameless.save_rectangle(); }), 4117);
  }
  // A zone without a stored rectangle: the store's refusal.
  Zone z1_rect(file.c(), "F", "Z1");
  EXPECT_NE(code_of([&] { zone_template_rect(z1_rect); }), 0);
}

// A zone over a template box, the page showing the box moved by (mx, my).
struct Anchored {
  Zone zone;
  Anchored(int32_t mx, int32_t my, int32_t radius, int32_t box_top = 20) {
    zone.SetLongProperty(kZoneGrowth, 0);
    zone.SetLongProperty(kZoneAnchorRadius, radius);
    zone.SetImage(kZoneFormTemplate, owned(page(100, 80, {{30, box_top, 20, 12}})));
    zone.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(25, std::max(0, box_top - 5), 30, 22));
    zone.SetTransform(kZoneTransform, shared(identity_transform()));
    zone.SetImage(kZonePage, owned(page(100, 80, {{30 + mx, box_top + my, 20, 12}})));
  }
};

TEST_F(ZoneCacheTest, AnchoringFindsTheShift) {
  const struct {
    int32_t mx, my, radius;
    int32_t dx, dy;
  } cases[] = {
      {0, 1, 2, 0, 1},   {0, 0, 2, 0, 0},   {3, -2, 4, 3, -2}, {-2, 2, 2, -2, 2},
      {1, -1, 2, 1, -1}, {0, 2, 0, 0, 0},   {5, 0, 2, 2, 0},   {-4, 3, 4, -4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mx) + "," + std::to_string(c.my) + " radius " + std::to_string(c.radius));
    Anchored a(c.mx, c.my, c.radius);
    int32_t dx = 99, dy = 99;
    find_zone_shift(a.zone, dx, dy);
    EXPECT_EQ(dx, c.dx);
    EXPECT_EQ(dy, c.dy);
  }
  // A zone at the top edge: window lines above the page are not compared.
  Anchored edge(0, 1, 3, 0);
  int32_t dx = 99, dy = 99;
  find_zone_shift(edge.zone, dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 1);
  // No transform: 4108.
  Zone bare;
  bare.SetLongProperty(kZoneAnchorRadius, 2);
  EXPECT_EQ(code_of([&] { find_zone_shift(bare, dx, dy); }), 4108);
}

TEST_F(ZoneCacheTest, RealignMovesTheTransformAndReports) {
  Anchored zero(0, 1, 0);
  SharedTransform* before = nullptr;
  zero.zone.GetTransform(kZoneTransform, &before);
  shown.clear();
  realign_zone(zero.zone);
  EXPECT_NE(shown.find("AlignmentError of (0,0)\n"), std::string::npos) << shown;
  SharedTransform* after = nullptr;
  zero.zone.GetTransform(kZoneTransform, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(after->transform.c_y, 0);

  // One line lower: the transform moves down by one, a copy shared with
  // nobody, and what was built from the old one is built again.
  Anchored low(0, 1, 2);
  SharedTransform* page_transform = nullptr;
  low.zone.GetTransform(kZoneTransform, &page_transform);
  ++page_transform->references;  // another zone shares it
  zone_aligned_mask(low.zone);
  shown.clear();
  realign_zone(low.zone);
  EXPECT_NE(shown.find("AlignmentError of (0,1)\n"), std::string::npos) << shown;
  SharedTransform* moved = nullptr;
  low.zone.GetTransform(kZoneTransform, &moved);
  EXPECT_EQ(moved->transform.c_y, 1);
  EXPECT_EQ(page_transform->transform.c_y, 0);
  EXPECT_EQ(--page_transform->references, 0);
  delete page_transform;
  TbImage* rebuilt = nullptr;
  low.zone.GetImage(kZoneAlignedMask, &rebuilt);
  EXPECT_EQ(rebuilt, nullptr);
  EXPECT_EQ(zone_page_rect(low.zone)->top, 16);
  int32_t dx = 9, dy = 9;
  find_zone_shift(low.zone, dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

}  // namespace
}  // namespace qz::test
