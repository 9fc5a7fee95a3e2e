// Zone extraction on the classes: the box and pixel methods' decisions,
// smart zones, extent records and the destination image.
#include "lib/forms/zones/extract.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/base/bytes.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/zones/zone_cache.h"
#include "qz40m32.h"

#include "forms/zones/zone_kit.h"

namespace qz::test {
namespace {

// One zone over (x, y, w, h) with the template's boxes, extracting the
// page's boxes through the identity transform.
struct OneZone {
  ExtractZone zone;
  TbImage* page_image = nullptr;
  OneZone(const Box& rect, std::initializer_list<Box> template_boxes, std::initializer_list<Box> page_boxes) {
    zone.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(rect[0], rect[1], rect[2], rect[3]));
    TbImage* t = owned(page(300, 200, template_boxes));
    t->AddRef();
    zone.SetImage(kZoneMask, t);
    zone.SetImage(kZoneAlignedMask, t);
    page_image = owned(page(300, 200, page_boxes));
  }
  ~OneZone() { page_image->Release(); }
  ExtractedList run(KeptExtent* extent = nullptr) {
    ExtractedList out;
    const KeptExtent e = zone.Extract(*page_image, identity_transform(), out);
    if (extent) *extent = e;
    return out;
  }
};

class ExtractTest : public LibraryTest {};

TEST_F(ExtractTest, PropertiesDefaultsAndLimits) {
  ExtractZone z;
  const std::pair<int32_t, int32_t> defaults[] = {{39, 90}, {40, 50}, {41, 10}, {72, 1}, {68, 20}, {69, 20},
                                                  {70, 20}, {71, 20}, {66, 0},  {73, 100}, {74, 0}, {75, 0},
                                                  {76, 0},  {42, 2},  {67, 2}};
  for (const auto& [id, value] : defaults) EXPECT_EQ(z.GetLongProperty(id), value) << id;
  for (int32_t id : {72, 74, 75, 76}) {
    z.SetLongProperty(id, 7);
    EXPECT_EQ(z.GetLongProperty(id), 1) << id;
    z.SetLongProperty(id, 0);
    EXPECT_EQ(z.GetLongProperty(id), 0) << id;
  }
  for (int32_t id : {39, 40, 41, 66, 68, 69, 70, 71, 73}) {
    EXPECT_EQ(code_of([&] { z.SetLongProperty(id, -1); }), 4106) << id;
  }
  EXPECT_EQ(code_of([&] { z.GetLongProperty(5); }), 4103);
  z.SetLongProperty(39, 77);
  ExtractZone copy(z);
  EXPECT_EQ(copy.GetLongProperty(39), 77);
  copy.ResetProperties();
  EXPECT_EQ(copy.GetLongProperty(39), 90);
}

TEST_F(ExtractTest, BoxMethodKeepsRebuildsOrDrops) {
  // A 20 x 10 page object; a template block covers the left w columns of
  // its box (the page itself does not show the template).
  const struct {
    int32_t covered;  // columns of 20
    int kept, rebuilt;
  } cases[] = {{1, 1, 0}, {2, 0, 1}, {6, 0, 1}, {10, 0, 0}, {12, 0, 0}, {20, 0, 0}, {0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("covered " + std::to_string(c.covered));
    OneZone z({50, 50, 150, 100}, {}, {{100, 100, 20, 10}});
    if (c.covered > 0) {
      z.zone.SetImage(kZoneAlignedMask, owned(page(300, 200, {{100, 100, c.covered, 10}})));
    }
    z.zone.SetLongProperty(kExtractSmartZones, 0);
    const ExtractedList out = z.run();
    int kept = 0, rebuilt = 0;
    for (const ExtractedItem& item : out) {
      kept += item.kind == ExtractedItem::kObject;
      rebuilt += item.kind == ExtractedItem::kRebuilt;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(rebuilt, c.rebuilt);
  }
}

TEST_F(ExtractTest, BoxMethodDropsMergedMarksAndWhatATemplateBoxHolds) {
  // A template underline (160 x 2) and a printed box outline; on the page
  // a small mark touches the underline (one object with it) and a mark
  // sits inside the box: both go whole; a mark off the template stays.
  const Box line{20, 60, 160, 2};
  OneZone z({10, 10, 280, 80}, {line, {200, 20, 40, 2}, {200, 58, 40, 2}, {200, 20, 2, 40}, {238, 20, 2, 40}},
            {line, {50, 59, 4, 1}, {215, 35, 8, 8}, {100, 20, 6, 20}, {200, 20, 40, 2}, {200, 58, 40, 2},
             {200, 20, 2, 40}, {238, 20, 2, 40}});
  z.zone.SetLongProperty(kExtractSmartZones, 0);
  const ExtractedList out = z.run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, ExtractedItem::kObject);
  EXPECT_EQ(out[0].object.left(), 100);
  EXPECT_EQ(out[0].object.top(), 20);
}

TEST_F(ExtractTest, PixelMethodNeverDropsThirtyOneUnexplainedPixels) {
  // A 10 x 10 page object; the template explains all but u of its pixels.
  const struct {
    int32_t unexplained;
    bool dropped;
  } cases[] = {{30, true}, {31, false}, {0, true}, {100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("unexplained " + std::to_string(c.unexplained));
    const int32_t covered = 100 - c.unexplained;
    const int16_t t = BlankImage(300, 200, 300, 300);
    if (covered / 10 > 0) {
      const int32_t rows[4] = {100, 100, 10, covered / 10};
      BlackOut(t, rows);
    }
    if (covered % 10 > 0) {
      const int32_t rest[4] = {100, 100 + covered / 10, covered % 10, 1};
      BlackOut(t, rest);
    }
    OneZone z({50, 50, 150, 100}, {}, {{100, 100, 10, 10}});
    z.zone.SetImage(kZoneAlignedMask, owned(t));
    z.zone.SetLongProperty(kExtractMethod, 1);
    z.zone.SetLongProperty(kZoneAnchorRadius, 0);
    z.zone.SetLongProperty(kExtractSmartZones, 0);
    EXPECT_EQ(z.run().empty(), c.dropped);
  }
}

// A template image whose first k pixels (row by row) of the 10-wide
// object at (100, 100) are black: the object's other pixels are the ones
// the template does not explain.
int16_t explaining(int32_t k) {
  const int16_t t = BlankImage(300, 200, 300, 300);
  if (k / 10 > 0) {
    const int32_t rows[4] = {100, 100, 10, k / 10};
    BlackOut(t, rows);
  }
  if (k % 10 > 0) {
    const int32_t rest[4] = {100, 100 + k / 10, k % 10, 1};
    BlackOut(t, rest);
  }
  return t;
}

TEST_F(ExtractTest, RebuildRulesAtCleanNinetyMessyFifty) {
  // Both methods on one object at the default percentages: 95 % outside
  // the template is kept as found, 70 % rebuilt, 40 % dropped. The box
  // method measures the box (20 x 10, the template covering its left
  // columns), the pixel method the pixels (a 10 x 2 object, u of its 20
  // pixels unexplained, few enough to be dropped at 40 %).
  enum Fate { kKept, kRebuilt, kDropped };
  const struct {
    int32_t percent_outside;
    Fate fate;
  } cases[] = {{95, kKept}, {70, kRebuilt}, {40, kDropped}, {50, kDropped}};
  auto fate_of = [](const ExtractedList& out) {
    if (out.empty()) return kDropped;
    EXPECT_EQ(out.size(), 1u);
    return out[0].kind == ExtractedItem::kRebuilt ? kRebuilt : kKept;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent_outside) + " % outside");
    if (c.percent_outside % 5 == 0) {
      const int32_t covered = 20 * (100 - c.percent_outside) / 100;
      OneZone box({50, 50, 150, 100}, {}, {{100, 100, 20, 10}});
      if (covered > 0) box.zone.SetImage(kZoneAlignedMask, owned(page(300, 200, {{100, 100, covered, 10}})));
      box.zone.SetLongProperty(kExtractSmartZones, 0);
      EXPECT_EQ(fate_of(box.run()), c.fate) << "box method";
    }
    if (20 * c.percent_outside % 100 == 0) {
      const int32_t unexplained = 20 * c.percent_outside / 100;
      OneZone pixel({50, 50, 150, 100}, {}, {{100, 100, 10, 2}});
      pixel.zone.SetImage(kZoneAlignedMask, owned(explaining(20 - unexplained)));
      pixel.zone.SetLongProperty(kExtractMethod, 1);
      pixel.zone.SetLongProperty(kZoneAnchorRadius, 0);
      pixel.zone.SetLongProperty(kExtractSmartZones, 0);
      EXPECT_EQ(fate_of(pixel.run()), c.fate) << "pixel method";
    }
  }
}

TEST_F(ExtractTest, PixelMethodDropsNoObjectWithThirtyOneUnexplainedPixelsAtAnyPercentages) {
  const struct {
    int32_t clean, messy, pixels, unexplained;
    bool dropped;
  } cases[] = {
      {100, 100, 100, 31, false}, {100, 100, 40, 31, false}, {100, 100, 100, 30, true},
      {0, 0, 100, 31, false},     {90, 50, 100, 31, false},  {100, 100, 40, 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clean) + "/" + std::to_string(c.messy) + ": " + std::to_string(c.unexplained) +
                 " of " + std::to_string(c.pixels));
    OneZone z({50, 50, 150, 100}, {}, {{100, 100, 10, c.pixels / 10}});
    z.zone.SetImage(kZoneAlignedMask, owned(explaining(c.pixels - c.unexplained)));
    z.zone.SetLongProperty(kExtractMethod, 1);
    z.zone.SetLongProperty(kZoneAnchorRadius, 0);
    z.zone.SetLongProperty(kExtractSmartZones, 0);
    z.zone.SetLongProperty(kExtractClean, c.clean);
    z.zone.SetLongProperty(kExtractMessy, c.messy);
    EXPECT_EQ(z.run().empty(), c.dropped);
  }
  // Messy above clean fails the pixel method too.
  OneZone messy({50, 50, 150, 100}, {}, {{100, 100, 10, 10}});
  messy.zone.SetLongProperty(kExtractMethod, 1);
  messy.zone.SetLongProperty(kExtractClean, 40);
  messy.zone.SetLongProperty(kExtractMessy, 41);
  EXPECT_EQ(code_of([&] { messy.run(); }), 4103);
}

TEST_F(ExtractTest, SmartZoneWithEveryObjectRemovedHasAnEmptyExtent) {
  // Objects found in the grown zone, all mostly outside the zone itself.
  OneZone z({50, 50, 100, 100}, {}, {{35, 60, 10, 10}, {148, 100, 10, 4}, {80, 152, 5, 10}});
  z.zone.SetLongProperty(kOutputSmartZones, 1);
  KeptExtent e;
  e.width = 7;
  e.height = 7;
  EXPECT_TRUE(z.run(&e).empty());
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.height, 0);
}

TEST_F(ExtractTest, SmartZonesKeepObjectsHalfInsideCountedInclusively) {
  // Zone 50..149 both ways, limits 20: objects found up to 20 pixels out.
  const struct {
    Box box;
    bool kept;
  } cases[] = {
      {{145, 100, 10, 4}, true},   // 5 of 10 columns inside: exactly half
      {{146, 100, 10, 4}, false},  // 4 of 10
      {{100, 100, 2, 40}, true},   // a thin stroke wholly inside
      {{100, 100, 1, 1}, true},    // a single pixel
      {{100, 146, 3, 9}, false},   // 4 of 9 rows: 12 < 27 / 2
      {{100, 145, 3, 9}, true},    // 5 of 9 rows: 15 >= 13
      {{160, 100, 5, 5}, false},   // wholly outside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.box[0]) + "," + std::to_string(c.box[1]));
    OneZone z({50, 50, 100, 100}, {}, {c.box});
    KeptExtent e;
    const ExtractedList out = z.run(&e);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(e.x, c.box[0]);
      EXPECT_EQ(e.y, c.box[1]);
      EXPECT_EQ(e.width, c.box[2]);
      EXPECT_EQ(e.height, c.box[3]);
    } else {
      EXPECT_EQ(e.width, 0);
      EXPECT_EQ(e.height, 0);
    }
  }
  // Boxes as top, bottom, left, right: a single pixel inside stays, one
  // outside goes (half of an area of 1 is no pixel at all).
  EXPECT_TRUE(smart_zone_keeps({0, 0, 0, 0}, {0, 0, 0, 0}));
  EXPECT_FALSE(smart_zone_keeps({0, 0, 10, 10}, {0, 0, 0, 4}));
  EXPECT_FALSE(smart_zone_keeps({0, 9, 10, 19}, {0, 9, 0, 4}));
  EXPECT_TRUE(smart_zone_keeps({0, 9, 3, 8}, {0, 9, 0, 5}));  // 3 of 6 columns
}

TEST_F(ExtractTest, OutputOptionsAddFilledRectangles) {
  OneZone z({50, 50, 100, 100}, {}, {{100, 100, 10, 10}});
  z.zone.SetLongProperty(kOutputFilledZones, 1);
  z.zone.SetLongProperty(kOutputSmartExtents, 1);
  z.zone.SetLongProperty(kOutputSmartZones, 1);
  const ExtractedList out = z.run();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].kind, ExtractedItem::kFilledRect);
  EXPECT_EQ(out[1].rect.left, 50);   // the zone
  EXPECT_EQ(out[2].rect.left, 30);   // the grown zone
  EXPECT_EQ(out[2].rect.bottom, 169);
  EXPECT_EQ(out[3].rect.left, 100);  // the extent
  EXPECT_EQ(out[3].rect.right, 109);
  // Nothing kept: no extent rectangle.
  OneZone none({50, 50, 100, 100}, {}, {});
  none.zone.SetLongProperty(kOutputSmartZones, 1);
  EXPECT_TRUE(none.run().empty());
  // Not smart: the zone itself is the extent.
  OneZone plain({50, 50, 100, 100}, {}, {});
  plain.zone.SetLongProperty(kExtractSmartZones, 0);
  KeptExtent e;
  plain.run(&e);
  EXPECT_EQ(e.x, 50);
  EXPECT_EQ(e.width, 100);
  // Messy above clean fails the zone.
  OneZone messy({50, 50, 100, 100}, {}, {{100, 100, 10, 10}});
  messy.zone.SetLongProperty(kExtractMessy, 95);
  EXPECT_EQ(code_of([&] { messy.run(); }), 4103);
  // The zone's own rectangle survives the grown search.
  EXPECT_EQ(zone_template_rect(messy.zone)->left, 50);
}

// Zone lists: a count and 14-byte records.
std::vector<uint8_t> zone_list(std::initializer_list<Box> boxes) {
  std::vector<uint8_t> list(2 + 14 * boxes.size(), 0);
  put_le16(list.data(), static_cast<uint16_t>(boxes.size()));
  size_t k = 0;
  for (const Box& b : boxes) {
    for (int i = 0; i < 4; ++i) put_le16(list.data() + 2 + 14 * k + 2 * i, static_cast<uint16_t>(b[i]));
    ++k;
  }
  return list;
}

TEST_F(ExtractTest, SetsExtractIntoTheDestination) {
  const int16_t template_handle = page(300, 200, {{20, 60, 120, 2}, {160, 60, 120, 2}});
  TbImage template_image(template_handle);
  // Filling: strokes above both underlines and one far from any zone.
  const int16_t filled = page(300, 200, {{20, 60, 120, 2}, {160, 60, 120, 2}, {30, 40, 3, 15}, {60, 45, 12, 3},
                                         {200, 38, 3, 18}, {150, 150, 10, 10}});
  TbImage page_image(filled);

  // No zones: nothing written, the destination untouched; direct: 4401.
  ExtractSet empty(template_image);
  const int16_t dest0 = BlankImage(300, 200, 300, 300);
  TbImage d0(dest0);
  std::vector<uint8_t> records = zone_list({{0, 0, 1, 1}, {0, 0, 1, 1}});
  empty.Extract(page_image, identity_transform(), records.data(), d0);
  EXPECT_EQ(get_le16(records.data()), 0);
  EXPECT_EQ(black(dest0, 0, 0, 300, 200), 0);
  EXPECT_EQ(code_of([&] { empty.ExtractDirect(page_image, identity_transform(), d0); }), 4401);

  // Without a form path or template image, zones cannot be set.
  ExtractSet bare;
  const std::vector<uint8_t> one = zone_list({{0, 0, 10, 10}});
  EXPECT_EQ(code_of([&] { bare.SetZones(one.data()); }), 4403);

  ExtractSet set(template_image);
  const std::vector<uint8_t> zones = zone_list({{15, 30, 130, 35}, {155, 30, 130, 35}, {10, 100, 20, 20}});
  set.SetZones(zones.data());
  EXPECT_EQ(set.zone_count(), 3);
  const int16_t dest = BlankImage(300, 200, 300, 300);
  TbImage d(dest);
  set.ExtractDirect(page_image, identity_transform(), d);
  // The strokes come out, the underlines and the far box do not.
  EXPECT_EQ(black(dest, 30, 40, 3, 15), 45);
  EXPECT_EQ(black(dest, 60, 45, 12, 3), 36);
  EXPECT_EQ(black(dest, 200, 38, 3, 18), 54);
  EXPECT_EQ(black(dest, 0, 0, 300, 200), 45 + 36 + 54);

  // From the store path: records in list order, clamped to the room.
  std::vector<uint8_t> two = zone_list({{0, 0, 0, 0}, {0, 0, 0, 0}});
  const int16_t dest2 = BlankImage(300, 200, 300, 300);
  TbImage d2(dest2);
  set.Extract(page_image, identity_transform(), two.data(), d2);
  EXPECT_EQ(get_le16(two.data()), 2);
  EXPECT_EQ(get_le16(two.data() + 2), 30);       // first zone: x of its strokes
  EXPECT_EQ(get_le16(two.data() + 4), 40);       // y
  EXPECT_EQ(get_le16(two.data() + 2 + 14), 200); // second zone
  EXPECT_EQ(black(dest2, 0, 0, 300, 200), 45 + 36 + 54);
  // Room for one record: the first zone's, and a count of 1.
  std::vector<uint8_t> first = zone_list({{0, 0, 0, 0}});
  const int16_t dest3 = BlankImage(300, 200, 300, 300);
  TbImage d3(dest3);
  set.Extract(page_image, identity_transform(), first.data(), d3);
  EXPECT_EQ(get_le16(first.data()), 1);
  EXPECT_EQ(get_le16(first.data() + 2), 30);
  FreeImage(dest3);
  FreeImage(dest0);
  FreeImage(dest);
  FreeImage(dest2);
  FreeImage(filled);
  FreeImage(template_handle);
}

TEST_F(ExtractTest, ZonesInsidePrintedBoxesGiveTheFillingAlone) {
  // Printed boxes 100 x 60 with 2-pixel outlines; each zone lies inside
  // its box more than the smart-zone limits (20) away from the outline.
  const std::initializer_list<Box> form = {{10, 10, 100, 2},  {10, 68, 100, 2},  {10, 10, 2, 60},  {108, 10, 2, 60},
                                           {150, 10, 100, 2}, {150, 68, 100, 2}, {150, 10, 2, 60}, {248, 10, 2, 60}};
  const int16_t template_handle = page(300, 120, form);
  TbImage template_image(template_handle);
  // The filled copy: the boxes, a stroke and a dot in each zone, and a
  // scribble outside every zone.
  const int16_t filled = page(300, 120, form);
  const Box filling[] = {{40, 35, 3, 12}, {60, 40, 4, 4}, {190, 36, 12, 3}, {210, 42, 2, 2}};
  for (const Box& b : filling) BlackOut(filled, b.data());
  const Box scribble{20, 95, 200, 3};
  BlackOut(filled, scribble.data());
  const int16_t alone = page(300, 120, {});
  for (const Box& b : filling) BlackOut(alone, b.data());
  TbImage page_image(filled);
  ExtractSet set(template_image);
  const std::vector<uint8_t> zones = zone_list({{35, 33, 50, 15}, {175, 33, 50, 15}});
  set.SetZones(zones.data());
  const int16_t dest = BlankImage(300, 120, 300, 300);
  TbImage d(dest);
  set.ExtractDirect(page_image, identity_transform(), d);
  EXPECT_EQ(black(dest, 0, 0, 300, 120), 36 + 16 + 36 + 4);
  // Exactly the filling rendered alone: nothing of the boxes or the
  // scribble.
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 300; x += 10) {
      ASSERT_EQ(black(dest, x, y, 10, 1), black(alone, x, y, 10, 1)) << x << "," << y;
    }
  }
  FreeImage(dest);
  FreeImage(alone);
  FreeImage(filled);
  FreeImage(template_handle);
}

TEST_F(ExtractTest, SetsBuiltFromTheRepository) {
  ScratchFile file("extract_set");
  {
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "F");
    NameList names;
    for (const char* zone : {"Zone00001", "Zone00002"}) {
      create_extract_zone_directory(store, "F", zone);
      names.Append(zone);
    }
    write_extract_zone_names(store, "F", names);
    GrowString key(kTextGrowStep);
    extract_parameter_key("F", "Zone00002", 6003, key);  // clean
    store.Write(key.c_str(), 80);
  }
  const Box rects[2] = {{15, 30, 130, 35}, {155, 30, 130, 35}};
  for (int k = 0; k < 2; ++k) {
    ExtractZone z(file.c(), "F", k == 0 ? "Zone00001" : "Zone00002");
    z.SetRectangle(kZoneTemplateRect, zone_rectangle_from_record(rects[k][0], rects[k][1], rects[k][2], rects[k][3]));
    z.save_rectangle();
  }
  GrowString dir(kTextGrowStep);
  form_path("F", dir);
  // The form template: two underlines and a title outside the zones.
  const int16_t form = page(300, 200, {{20, 60, 120, 2}, {160, 60, 120, 2}, {100, 5, 100, 10}});
  ASSERT_EQ(store_template_image(file.c(), (std::string(dir.c_str()) + "Template/Image.Compressed").c_str(), form), 0);

  ExtractSet set(file.c(), "F");
  ASSERT_EQ(set.zone_count(), 2);
  EXPECT_EQ(set.zone(0).zone_name().c_str(), std::string("Zone00002"));  // walked from the end
  EXPECT_EQ(set.zone(0).GetLongProperty(kExtractClean), 80);
  EXPECT_EQ(set.zone(1).GetLongProperty(kExtractClean), 90);
  const int16_t filled = page(300, 200, {{20, 60, 120, 2}, {160, 60, 120, 2}, {100, 5, 100, 10}, {30, 40, 3, 15},
                                         {200, 38, 3, 18}});
  TbImage page_image(filled);
  const int16_t dest = BlankImage(300, 200, 300, 300);
  TbImage d(dest);
  std::vector<uint8_t> records = zone_list({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  set.SetOption(kOutputFilledZones, 0);
  set.Extract(page_image, identity_transform(), records.data(), d);
  EXPECT_EQ(get_le16(records.data()), 2);
  // The repository's defaults have smart zones off: the extents are the
  // zones on the page, in name-list order.
  EXPECT_EQ(set.zone(1).GetLongProperty(kExtractSmartZones), 0);
  EXPECT_EQ(get_le16(records.data() + 2), 15);
  EXPECT_EQ(get_le16(records.data() + 2 + 14), 155);
  EXPECT_EQ(get_le16(records.data() + 2 + 14 + 6), 35);
  // The template composed of the zones' cut-outs drops the underlines;
  // the title lies in no zone.
  EXPECT_EQ(black(dest, 0, 0, 300, 200), 45 + 54);
  FreeImage(dest);
  FreeImage(filled);
  FreeImage(form);
}

TEST_F(ExtractTest, AFormWithoutExtractZonesWritesNoRecords) {
  ScratchFile file("extract_none");
  {
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "F");
    NameList none;
    write_extract_zone_names(store, "F", none);
  }
  ExtractSet set(file.c(), "F");
  EXPECT_EQ(set.zone_count(), 0);
  const int16_t filled = page(300, 200, {{30, 40, 3, 15}});
  TbImage page_image(filled);
  const int16_t dest = page(300, 200, {{0, 190, 300, 2}});
  TbImage d(dest);
  std::vector<uint8_t> records = zone_list({{1, 2, 3, 4}, {5, 6, 7, 8}});
  set.Extract(page_image, identity_transform(), records.data(), d);
  EXPECT_EQ(get_le16(records.data()), 0);
  EXPECT_EQ(get_le16(records.data() + 2), 1);  // the records as they were
  EXPECT_EQ(black(dest, 0, 0, 300, 200), 600);
  EXPECT_EQ(black(dest, 0, 190, 300, 2), 600);
  EXPECT_EQ(code_of([&] { set.ExtractDirect(page_image, identity_transform(), d); }), 4401);
  FreeImage(dest);
  FreeImage(filled);
}

TEST_F(ExtractTest, AFailingZoneLeavesTheDestinationWhole) {
  const int16_t template_handle = page(200, 100, {});
  TbImage template_image(template_handle);
  const int16_t filled = page(200, 100, {{20, 20, 5, 5}, {120, 20, 5, 5}});
  TbImage page_image(filled);
  ExtractSet set(template_image);
  const std::vector<uint8_t> zones = zone_list({{10, 10, 40, 40}, {110, 10, 40, 40}});
  set.SetZones(zones.data());
  set.zone(0).SetLongProperty(kExtractMessy, 99);  // the second zone fails
  const int16_t dest = page(200, 100, {{0, 90, 200, 2}});
  TbImage d(dest);
  EXPECT_EQ(code_of([&] { set.ExtractDirect(page_image, identity_transform(), d); }), 4103);
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(dest, &stat, 0), 0);
  EXPECT_EQ(stat.height, 100);
  EXPECT_EQ(black(dest, 0, 90, 200, 2), 400);  // its own black kept
  EXPECT_EQ(black(dest, 20, 20, 5, 5), 25);    // the first zone's result
  FreeImage(dest);
  FreeImage(filled);
  FreeImage(template_handle);
}

}  // namespace
}  // namespace qz::test
