// Check-box evaluation: the scores and the decision on their own, and
// MarkSense on hand-made check boxes.
#include "lib/forms/zones/check_boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "forms/zones/zone_kit.h"
#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "lib/base/bytes.h"
#include "lib/objects/black_objects.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// ---- Scores -------------------------------------------------------------------

TEST(MarkScores, TrapezoidAndUnion) {
  struct Case {
    int32_t v, a, b, c, d, want;
  };
  const Case cases[] = {
      {-1, 0, 20, 10000, 10000, 0},  {0, 0, 20, 10000, 10000, 0},   {10, 0, 20, 10000, 10000, 50},
      {19, 0, 20, 10000, 10000, 95}, {20, 0, 20, 10000, 10000, 100}, {10001, 0, 20, 10000, 10000, 0},
      {40, 10, 70, 100, 100, 50},    {9, 10, 70, 100, 100, 0},       {70, 10, 70, 100, 100, 100},
      {5, 5, 5, 10, 10, 100},        {15, 10, 20, 30, 40, 50},       {35, 10, 20, 30, 40, 50},
      {12, 10, 10, 30, 40, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fuzzy_trapezoid(c.v, c.a, c.b, c.c, c.d), c.want) << c.v << " on " << c.a << ".." << c.d;
  }
  EXPECT_EQ(fuzzy_union(0, 50), 50);
  EXPECT_EQ(fuzzy_union(50, 50), 75);  // two half marks make three quarters
  EXPECT_EQ(fuzzy_union(75, 100), 100);
  EXPECT_EQ(fuzzy_union(33, 33), 55);  // truncated
  // A negative position score counts as nothing: it cannot lower a mark.
  EXPECT_EQ(fuzzy_union(60, -40), 60);
  EXPECT_EQ(fuzzy_union(0, -100), 0);
}

TEST(MarkScores, PositionScore) {
  const BoxZone zone{100, 100, 40, 40};  // band half-width 20
  struct Case {
    int32_t x0, y0, x1, y1, want;
  };
  const Case cases[] = {
      {110, 110, 134, 133, 100},  // a large mark over the middle
      {115, 115, 125, 124, 50},   // a 10-pixel dot in the middle: size halves it
      {100, 100, 140, 139, 100},  // the whole zone
      {101, 101, 105, 105, 0},    // a 4 x 5 speck in the corner: (gx + gy - 100) x size
      {60, 110, 80, 130, 0},      // wholly left of the zone, inside the band
      {40, 40, 60, 60, -100},     // off the zone both ways: negative, kept as computed
  };
  for (const Case& c : cases) {
    const int32_t p = position_score(c.x0, c.y0, c.x1, c.y1, zone);
    if (c.x0 == 101) {
      // gx = (105 - 80) x 100 / 40 = 62, gy = (105 - 80) x 100 / 40 = 62,
      // size 4 / 20 = 20 %: (62 + 62 - 100) x 20 / 100 = 4.
      EXPECT_EQ(p, 4);
    } else {
      EXPECT_EQ(p, c.want) << c.x0 << "," << c.y0;
    }
  }
  // The smaller side sets the band: a 10-high zone has a band of 10.
  EXPECT_EQ(position_score(100, 100, 140, 119, BoxZone{100, 100, 200, 10}), 100);
  // A zone one pixel across has a band of no width: in or out.
  EXPECT_EQ(position_score(100, 100, 130, 129, BoxZone{100, 100, 1, 40}), 100);
  EXPECT_LE(position_score(10, 100, 30, 129, BoxZone{100, 100, 1, 40}), 0);
}

TEST(MarkScores, ScribbleScore) {
  // A solid 30 x 30 square in a 30 x 30 zone scribbles in full; its outline
  // alone (density about 13 %) hardly.
  const int16_t solid = page(100, 100, {{10, 10, 30, 30}});
  const int16_t outline = page(100, 100, {{10, 10, 30, 1}, {10, 39, 30, 1}, {10, 10, 1, 30}, {39, 10, 1, 30}});
  const BoxZone zone{10, 10, 30, 30};
  EXPECT_EQ(scribble_score(image_slot(solid)->bitmap, 10, 10, 40, 39, zone), 100);
  // 116 black of 900: density 12, membership (12 - 10) x 100 / 60 = 3.
  EXPECT_EQ(scribble_score(image_slot(outline)->bitmap, 10, 10, 40, 39, zone), 3);
  // Half the zone's side: half the score.
  EXPECT_EQ(scribble_score(image_slot(solid)->bitmap, 10, 10, 25, 24, BoxZone{10, 10, 30, 30}), 50);
  // No zone to compare with: nothing.
  EXPECT_EQ(scribble_score(image_slot(solid)->bitmap, 10, 10, 40, 39, BoxZone{10, 10, 0, 30}), 0);
  FreeImage(solid);
  FreeImage(outline);
}

TEST(MarkScores, DecisionAgainstTwoThresholds) {
  for (int32_t m = 0; m <= 100; ++m) {
    const int32_t want = m <= 30 ? kBoxClear : m >= 60 ? kBoxSet : kBoxUnsure;
    EXPECT_EQ(decide_box(m, 30, 60), want) << m;
  }
  // Overlapping thresholds: the set test wins.
  EXPECT_EQ(decide_box(60, 70, 50), kBoxSet);
  EXPECT_EQ(decide_box(50, 70, 50), kBoxSet);
  EXPECT_EQ(decide_box(49, 70, 50), kBoxClear);
  EXPECT_STREQ(box_state_name(kBoxClear), "CLEAR");
  EXPECT_STREQ(box_state_name(kBoxSet), "SET");
  EXPECT_STREQ(box_state_name(kBoxScribbled), "SCRIBBLED");
  EXPECT_STREQ(box_state_name(kBoxUnsure), "UNSURE");
}

TEST(MarkScores, ObjectsScoreOnlyTheirOwnZone) {
  const int16_t h = page(200, 100, {});
  std::vector<BoxZone> zones = {{10, 10, 40, 40}, {100, 10, 40, 40}};
  auto object = [](int16_t l, int16_t t, int16_t r, int16_t b, uint32_t group) {
    BlackObject o;
    o.left = l;
    o.top = t;
    o.right = r;
    o.bottom = b;
    o.group = group;
    return o;
  };
  std::vector<BlackObject> objects = {
      object(-1, -1, 0, 0, 0xFFFFFFFFu),    // placeholder
      object(25, 25, 35, 34, 1),             // a dot: 50
      object(25, 25, 35, 34, 1),             // another dot: 50, together 75
      object(110, 20, 130, 39, 3),           // a zone index past the list
      object(110, 20, 130, 39, 0),           // in no zone
      object(kDeletedMark, kDeletedMark, 0, 0, 2),
  };
  std::vector<MarkScore> scores;
  score_marks(image_slot(h)->bitmap, objects.data(), static_cast<int32_t>(objects.size()), zones, scores);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[1].marked, 75);
  EXPECT_EQ(scores[2].marked, 0);
  EXPECT_EQ(scores[2].scribbled, 0);
  FreeImage(h);
}

// ---- MarkSense ----------------------------------------------------------------

constexpr int32_t kBoxTop = 40;
constexpr int32_t kBoxSide = 40;
constexpr int32_t kBoxLefts[4] = {30, 100, 170, 240};
constexpr int16_t kShiftX = 4;
constexpr int16_t kShiftY = 2;

// The record that moves the template by (kShiftX, kShiftY) onto the page.
std::array<uint8_t, 20> shift_transform() {
  std::array<uint8_t, 20> t{};
  const float one = 1.0f;
  std::memcpy(t.data() + 4, &one, 4);
  put_le16(t.data() + 8, static_cast<uint16_t>(kShiftX));
  std::memcpy(t.data() + 14, &one, 4);
  put_le16(t.data() + 18, static_cast<uint16_t>(kShiftY));
  return t;
}

// Four 40 x 40 box outlines, 2 pixels thick, moved by (dx, dy); fill
// says what each holds: 'M' a 24 x 24 mark, 'D' a 10 x 10 dot, ' ' nothing.
int16_t boxes(int32_t dx, int32_t dy, const char* fill, bool outlines = true) {
  const int16_t h = BlankImage(320, 120, 300, 300);
  for (int k = 0; k < 4; ++k) {
    const int32_t x = kBoxLefts[k] + dx;
    const int32_t y = kBoxTop + dy;
    if (outlines) {
      const Box sides[4] = {{x, y, kBoxSide, 2}, {x, y + kBoxSide - 2, kBoxSide, 2}, {x, y, 2, kBoxSide},
                            {x + kBoxSide - 2, y, 2, kBoxSide}};
      for (const Box& b : sides) BlackOut(h, b.data());
    }
    if (fill[k] == 'M') {
      const Box m{x + 8, y + 8, 24, 24};
      BlackOut(h, m.data());
    } else if (fill[k] == 'D') {
      const Box d{x + 15, y + 15, 10, 10};
      BlackOut(h, d.data());
    }
  }
  return h;
}

// The boxes' interiors in template coordinates, identifiers 101, 102, ...
std::vector<uint8_t> interiors() {
  std::vector<uint8_t> list(2 + 4 * 14, 0);
  put_le16(list.data(), 4);
  for (int k = 0; k < 4; ++k) {
    uint8_t* r = list.data() + 2 + k * 14;
    put_le16(r, static_cast<uint16_t>(kBoxLefts[k] + 2));
    put_le16(r + 2, static_cast<uint16_t>(kBoxTop + 2));
    put_le16(r + 4, kBoxSide - 4);
    put_le16(r + 6, kBoxSide - 4);
    put_le16(r + 8, 0xEEEE);
    put_le32(r + 10, 101u + static_cast<uint32_t>(k));
  }
  return list;
}

int16_t word_at(const std::vector<uint8_t>& list, int k, int at) {
  return static_cast<int16_t>(get_le16(list.data() + 2 + k * 14 + at));
}

class MarkSenseExportTest : public LibraryTest {};

TEST_F(MarkSenseExportTest, MarkDotAndEmptyBoxesGiveSetUnsureClear) {
  // The template is the form without its boxes: the boxes come out with the
  // filling, the zones (the boxes' interiors) keep only what is inside.
  const int16_t model = BlankImage(320, 120, 300, 300);
  const int16_t filled = boxes(kShiftX, kShiftY, "MD M");
  std::vector<uint8_t> zones = interiors();
  const auto t = shift_transform();
  ASSERT_EQ(MarkSense(model, filled, t.data(), "", zones.data(), 30, 60, 3), 0) << TbError();
  EXPECT_EQ(word_at(zones, 0, 8), kBoxSet);
  EXPECT_EQ(word_at(zones, 1, 8), kBoxUnsure);
  EXPECT_EQ(word_at(zones, 2, 8), kBoxClear);
  EXPECT_EQ(word_at(zones, 3, 8), kBoxSet);
  for (int k = 0; k < 4; ++k) {
    // Mapped onto the page, identifiers as given.
    EXPECT_EQ(word_at(zones, k, 0), kBoxLefts[k] + 2 + kShiftX);
    EXPECT_EQ(word_at(zones, k, 2), kBoxTop + 2 + kShiftY);
    EXPECT_EQ(get_le32(zones.data() + 2 + k * 14 + 10), 101u + static_cast<uint32_t>(k));
  }
  EXPECT_NE(shown.find("MARK #1: 100 MARKED"), std::string::npos) << shown;
  EXPECT_NE(shown.find("MARK #2: 50 MARKED"), std::string::npos);
  EXPECT_NE(shown.find("MARK #3: 0 MARKED 0 SCRIBBLED\n"), std::string::npos);
  EXPECT_NE(shown.find("MARK #1: SET"), std::string::npos);
  EXPECT_NE(shown.find("MARK #2: UNSURE"), std::string::npos);
  EXPECT_EQ(shown.find("MARK #3: CLEAR"), std::string::npos);  // CLEAR is not reported
  // The page holds the template dropped out: the marks, no black outside
  // the boxes' reach.
  EXPECT_GT(black(filled, kBoxLefts[0] + kShiftX + 8, kBoxTop + kShiftY + 8, 24, 24), 500);
  // It holds the marks found zone by zone, each tagged with its zone's
  // position: the mark of box 1, the dot of box 2, the mark of box 4.
  const ImageObjects& found = image_slot(filled)->object_state;
  std::vector<uint32_t> tags;
  for (int32_t i = 0; i < found.count; ++i) {
    if (found.list[i].left >= 0) tags.push_back(found.list[i].group);
  }
  EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 4}));
  FreeImage(model);
  FreeImage(filled);
}

TEST_F(MarkSenseExportTest, OverlappingThresholdsMakeTheDotSet) {
  const int16_t model = BlankImage(320, 120, 300, 300);
  const int16_t filled = boxes(kShiftX, kShiftY, " D  ");
  std::vector<uint8_t> zones = interiors();
  const auto t = shift_transform();
  ASSERT_EQ(MarkSense(model, filled, t.data(), "", zones.data(), 70, 50, 0), 0);
  EXPECT_EQ(word_at(zones, 0, 8), kBoxClear);
  EXPECT_EQ(word_at(zones, 1, 8), kBoxSet);  // 50 meets both: SET wins
  EXPECT_EQ(shown.find("MARK #"), std::string::npos) << shown;  // no report without flags
  FreeImage(model);
  FreeImage(filled);
}

TEST_F(MarkSenseExportTest, TheBoxesOwnTemplateDropsEveryMark) {
  // Smart zones look 20 pixels beyond the zone and find the printed box;
  // the box method drops what lies inside a template object's box: every
  // mark falls inside its printed box, so every box comes out CLEAR.
  const int16_t model = boxes(0, 0, "    ");
  const int16_t filled = boxes(kShiftX, kShiftY, "MDMD");
  std::vector<uint8_t> zones = interiors();
  const auto t = shift_transform();
  ASSERT_EQ(MarkSense(model, filled, t.data(), "", zones.data(), 30, 60, 0), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(word_at(zones, k, 8), kBoxClear) << k;
  EXPECT_EQ(black(filled, 0, 0, 320, 120), 0);
  FreeImage(model);
  FreeImage(filled);
}

TEST_F(MarkSenseExportTest, BadArgumentsAreRefusedBeforeAnythingChanges) {
  const int16_t model = BlankImage(320, 120, 300, 300);
  const int16_t filled = boxes(0, 0, "M   ");
  const NaivePage before = page_of(filled);
  std::vector<uint8_t> zones = interiors();
  const std::vector<uint8_t> given = zones;
  const auto t = shift_transform();
  std::vector<uint8_t> empty(2, 0);
  struct Case {
    int16_t model, page;
    const void* transform;
    const char* names;
    void* zones;
    int32_t code;
  };
  const Case cases[] = {
      {999, filled, t.data(), "", zones.data(), QZ_ERR_BAD_HANDLE},
      {model, -5, t.data(), "", zones.data(), QZ_ERR_BAD_HANDLE},
      {model, filled, t.data(), nullptr, zones.data(), QZ_ERR_BAD_ARGUMENT},
      {model, filled, t.data(), "", nullptr, QZ_ERR_BAD_ARGUMENT},
      {model, filled, t.data(), "", empty.data(), QZ_ERR_BAD_ARGUMENT},
      {model, filled, nullptr, "", zones.data(), QZ_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkSense(c.model, c.page, c.transform, c.names, c.zones, 30, 60, 3), -1);
    EXPECT_EQ(TbError(), c.code);
  }
  EXPECT_EQ(zones, given);
  EXPECT_TRUE(page_of(filled) == before);
  FreeImage(model);
  FreeImage(filled);
}

TEST_F(MarkSenseExportTest, AFailedDropoutRestoresTheIdentifiersAndWritesNoState) {
  // A transform without inverse cannot align the template: the dropout
  // fails and the list comes back as given.
  const int16_t model = BlankImage(320, 120, 300, 300);
  const int16_t filled = boxes(0, 0, "M   ");
  std::vector<uint8_t> zones = interiors();
  const std::vector<uint8_t> given = zones;
  ASSERT_EQ(FindObjects(filled, 0), 0);
  const NaivePage before = page_of(filled);
  const int32_t objects = image_slot(filled)->object_state.count;
  std::array<uint8_t, 20> singular{};
  EXPECT_EQ(MarkSense(model, filled, singular.data(), "", zones.data(), 30, 60, 3), -1);
  EXPECT_EQ(zones, given);
  EXPECT_TRUE(page_of(filled) == before);
  EXPECT_EQ(image_slot(filled)->object_state.count, objects);
  FreeImage(model);
  FreeImage(filled);
}

}  // namespace
}  // namespace qz::test
