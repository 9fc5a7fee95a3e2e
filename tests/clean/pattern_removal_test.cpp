// Pattern removal: rows of equally spaced objects leave the page, lone
// objects of the same size stay; results are checked against the page with
// exactly the expected boxes cleared.
#include <gtest/gtest.h>

#include <vector>

#include "kit/naive_page.h"
#include "lib/base/errors.h"
#include "lib/objects/object_match.h"
#include "lib/clean/pattern_removal.h"
#include "../objects/objects_kit.h"

namespace qz::test {
namespace {

struct Box {
  int x, y, w, h;
};

void draw(NaivePage& page, const Box& b) {
  for (int yy = b.y; yy < b.y + b.h; ++yy) page.fill(static_cast<uint32_t>(yy), b.x, b.x + b.w, true);
}

// Dots of 3 x 3 spaced 8 .. 16 apart.
PatternRecord dots() {
  PatternRecord p;
  p.min_width = 2;
  p.max_width = 4;
  p.min_height = 2;
  p.max_height = 4;
  p.min_spacing = 8;
  p.max_spacing = 16;
  return p;
}

class PatternRemovalTest : public ObjectsTest {
 protected:
  // Runs the removal on the page; the page gets the result.
  int run(NaivePage& page, const PatternRecord& p, const uint8_t* zones = nullptr,
          PatternReport* report = nullptr) {
    BitmapHeader* image = page.to_bitmap();
    const int rc = remove_pattern(image, zones, p, 0, nullptr, 0, report);
    page = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    EXPECT_EQ(object_tables().count, 0);  // the objects found are freed
    return rc;
  }
};

TEST_F(PatternRemovalTest, RowsOfThreeOrMoreGoLoneObjectsStay) {
  struct Case {
    const char* what;
    std::vector<Box> removed, kept;
  };
  std::vector<Box> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({5 + 12 * i, 10, 3, 3});
  std::vector<Box> wavy;  // tops within the line window, spacing 9 .. 15
  const int wavy_x[] = {5, 14, 29, 38, 53, 62};
  for (int i = 0; i < 6; ++i) wavy.push_back({wavy_x[i], 10 + (i % 3), 3, 3});
  const Case cases[] = {
      {"ten dots 12 apart", ten, {{60, 40, 20, 8}}},
      {"two dots 12 apart", {}, {{20, 10, 3, 3}, {32, 10, 3, 3}}},
      {"three dots", {{20, 10, 3, 3}, {32, 10, 3, 3}, {44, 10, 3, 3}}, {}},
      {"dots and a lone dot below", ten, {{40, 30, 3, 3}}},
      {"too far apart", {}, {{10, 10, 3, 3}, {30, 10, 3, 3}, {50, 10, 3, 3}}},
      {"too big", {}, {{10, 10, 5, 5}, {22, 10, 5, 5}, {34, 10, 5, 5}}},
      {"uneven row", wavy, {}},
  };
  for (const Case& c : cases) {
    NaivePage page(140, 50), want(140, 50);
    for (const Box& b : c.removed) draw(page, b);
    for (const Box& b : c.kept) {
      draw(page, b);
      draw(want, b);
    }
    PatternReport report;
    ASSERT_EQ(run(page, dots(), nullptr, &report), 0) << c.what;
    EXPECT_TRUE(same_page(want, page)) << c.what;
    EXPECT_EQ(report.removed, static_cast<int32_t>(c.removed.size())) << c.what;
  }
}

TEST_F(PatternRemovalTest, OnlyTheBoxesOfMembersAreCleared) {
  // A long line running through the dots' boxes keeps its pixels outside
  // them; a dot's box is cleared whole.
  NaivePage page(100, 20), want(100, 20);
  for (int i = 0; i < 5; ++i) draw(page, {10 + 12 * i, 5, 3, 3});
  draw(page, {0, 15, 100, 1});
  draw(want, {0, 15, 100, 1});
  ASSERT_EQ(run(page, dots()), 0);
  EXPECT_TRUE(same_page(want, page));
}

TEST_F(PatternRemovalTest, ManyMembersArePaintedInBatches) {
  NaivePage page(640, 60), want(640, 60);
  for (int row = 0; row < 3; ++row)
    for (int i = 0; i < 50; ++i) draw(page, {5 + 12 * i, 5 + 20 * row, 3, 3});
  draw(page, {300, 50, 3, 3});  // alone: it stays
  draw(want, {300, 50, 3, 3});
  PatternReport report;
  ASSERT_EQ(run(page, dots(), nullptr, &report), 0);
  EXPECT_TRUE(same_page(want, page));
  EXPECT_EQ(report.removed, 150);
  EXPECT_EQ(report.chains, 3);
  EXPECT_EQ(report.batches, 2);
}

TEST_F(PatternRemovalTest, GapSearchBridgesAMissingDash) {
  // Dashes 4 x 2 at columns 10, 22, (34 missing), 46, 58 on line 10. The
  // gap search looks on the line below the window's middle by the height
  // offset ((2 + 2) / 2 + 2 = 4): line 14.
  PatternRecord p = dots();
  p.min_width = 4;
  p.max_width = 4;
  p.min_height = 2;
  p.max_height = 2;
  const std::vector<Box> dashes = {{10, 10, 4, 2}, {22, 10, 4, 2}, {46, 10, 4, 2}, {58, 10, 4, 2}};
  const Box stroke{34, 14, 6, 1};
  for (bool with_stroke : {false, true}) {
    NaivePage page(80, 20), want(80, 20);
    for (const Box& b : dashes) {
      draw(page, b);
      if (!with_stroke) draw(want, b);
    }
    if (with_stroke) {
      draw(page, stroke);
      draw(want, stroke);
    }
    ASSERT_EQ(run(page, p), 0);
    EXPECT_TRUE(same_page(want, page)) << (with_stroke ? "bridged" : "two pairs");
  }
}

TEST_F(PatternRemovalTest, GivenObjectsAndZones) {
  NaivePage page(140, 60), want(140, 60);
  for (int i = 0; i < 6; ++i) {
    draw(page, {5 + 12 * i, 10, 3, 3});   // inside the zones
    draw(page, {5 + 12 * i, 45, 3, 3});   // outside them
    draw(want, {5 + 12 * i, 45, 3, 3});
  }
  // The given list: the objects of the page, as a finder left them.
  {
    NaivePage copy = page;
    BitmapHeader* image = copy.to_bitmap();
    find_objects(image, 0, nullptr);
    std::vector<BlackObject> list(object_tables().list,
                                  object_tables().list + object_tables().count);
    objects_free();
    const std::vector<BlackObject> before = list;
    ASSERT_EQ(remove_pattern(image, nullptr, dots(), kPatternUseObjects, list.data(),
                             static_cast<int32_t>(list.size())),
              0);
    EXPECT_TRUE(same_page(NaivePage(140, 60), NaivePage::from_bitmap(*image)));
    EXPECT_EQ(list.size(), before.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].left, before[i].left);
    free_naive_bitmap(image);
  }
  // Zones: one zone of id 1 over the upper row's left half, two zones of
  // id 2 over its right half; the lower row lies in no zone.
  const std::vector<int16_t> zone_values = {3,                       //
                                            0, 0, 40, 20, 0, 1, 0,    //
                                            40, 0, 20, 20, 0, 2, 0,  //
                                            60, 0, 80, 20, 0, 2, 0};
  std::vector<uint8_t> zones;
  for (int16_t v : zone_values) {
    zones.push_back(static_cast<uint8_t>(v & 0xFF));
    zones.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  ASSERT_EQ(run(page, dots(), zones.data()), 0);
  EXPECT_TRUE(same_page(want, page));
}

TEST_F(PatternRemovalTest, ZoneObjectizeTagsObjectsWithTheirZone) {
  NaivePage page(60, 20);
  draw(page, {2, 2, 3, 3});
  draw(page, {30, 2, 3, 3});
  draw(page, {50, 12, 3, 3});
  const std::vector<int16_t> zone_values = {2, 0, 0, 20, 10, 0, 7, 0, 25, 0, 35, 20, 0, 9, 0};
  std::vector<uint8_t> zones;
  for (int16_t v : zone_values) {
    zones.push_back(static_cast<uint8_t>(v & 0xFF));
    zones.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  BitmapHeader* image = page.to_bitmap();
  ASSERT_EQ(zone_objectize(image, zones.data(), false), 0);
  const ObjectTables& t = object_tables();
  ASSERT_EQ(t.count, 4);  // placeholder, 1 in zone 7, 2 in zone 9
  EXPECT_EQ(t.list[0].left, -1);
  EXPECT_EQ(t.list[1].group, 7u);
  EXPECT_EQ(t.list[1].left, 2);
  EXPECT_EQ(t.list[2].group, 9u);
  EXPECT_EQ(t.list[3].group, 9u);
  EXPECT_EQ(t.list[3].top, 12);
  // Inverted: the white around the marks is one object per zone, flagged.
  ASSERT_EQ(zone_objectize(image, zones.data(), true), 0);
  ASSERT_GE(t.count, 3);
  EXPECT_NE(t.list[1].flags & 16, 0);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*image)));  // image untouched
  zones[0] = 0xFF;
  zones[1] = 0xFF;
  set_last_error(0);
  EXPECT_EQ(zone_objectize(image, zones.data(), false), -1);
  EXPECT_EQ(last_error(), QZ_ERR_BAD_ARGUMENT);
  free_naive_bitmap(image);
}

TEST_F(PatternRemovalTest, BadArgumentsGiveCodesAndLeaveThePage) {
  NaivePage page(80, 20);
  for (int i = 0; i < 4; ++i) draw(page, {5 + 12 * i, 5, 3, 3});
  struct Case {
    const char* what;
    int16_t min_spacing, max_spacing;
    int flags;
    int32_t code;
  };
  const Case cases[] = {
      {"spacing 0", 0, 16, 0, QZ_ERR_BAD_ARGUMENT},
      {"negative spacing", -4, 16, 0, QZ_ERR_BAD_ARGUMENT},
      {"maximum below minimum", 8, 4, 0, QZ_ERR_BAD_ARGUMENT},
      {"no objects given", 8, 16, kPatternUseObjects, kErrNoObjects},
  };
  for (const Case& c : cases) {
    PatternRecord p = dots();
    p.min_spacing = c.min_spacing;
    p.max_spacing = c.max_spacing;
    BitmapHeader* image = page.to_bitmap();
    set_last_error(0);
    EXPECT_EQ(remove_pattern(image, nullptr, p, c.flags), -1) << c.what;
    EXPECT_EQ(last_error(), c.code) << c.what;
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*image))) << c.what;
    free_naive_bitmap(image);
  }
  EXPECT_EQ(remove_pattern(nullptr, nullptr, dots(), 0), -1);
}

TEST_F(PatternRemovalTest, ErodedSearchStillRemovesTheRow) {
  PatternRecord p = dots();
  p.erosion = 1;
  NaivePage page(140, 30), want(140, 30);
  for (int i = 0; i < 8; ++i) draw(page, {5 + 12 * i, 10, 3, 3});
  draw(page, {120, 20, 3, 3});
  draw(want, {120, 20, 3, 3});
  ASSERT_EQ(run(page, p), 0);
  EXPECT_TRUE(same_page(want, page));
  // The erosion is clamped below the minimum sizes and from below at 0.
  for (int8_t e : {int8_t{-5}, int8_t{100}}) {
    p.erosion = e;
    NaivePage again(140, 30);
    for (int i = 0; i < 8; ++i) draw(again, {5 + 12 * i, 10, 3, 3});
    ASSERT_EQ(run(again, p), 0);
    EXPECT_TRUE(same_page(NaivePage(140, 30), again)) << int{e};
  }
}

TEST_F(PatternRemovalTest, ReadsTheRecordBytes) {
  const uint8_t bytes[kPatternRecordBytes] = {2, 0, 4, 0, 3, 0, 0xFF, 0xFF, 8, 0, 16, 0, 0x77, 0xFE};
  const PatternRecord p = read_pattern_record(bytes);
  EXPECT_EQ(p.min_width, 2);
  EXPECT_EQ(p.max_width, 4);
  EXPECT_EQ(p.min_height, 3);
  EXPECT_EQ(p.max_height, -1);
  EXPECT_EQ(p.min_spacing, 8);
  EXPECT_EQ(p.max_spacing, 16);
  EXPECT_EQ(p.erosion, -2);
}

}  // namespace
}  // namespace qz::test
