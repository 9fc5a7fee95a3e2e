// The object exports over the object steps: the orientation detectors,
// Proximity, MatchObject, ExtrapolateZones, ZoneObjectize and RmPattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "../frame/handles_helpers.h"
#include "kit/page_regression.h"
#include "lib/base/bytes.h"
#include "lib/base/memory.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/masks.h"
#include "../objects/objects_kit.h"
#include "qz40m32.h"

// Proximity records compare and print field by field.
static bool operator==(const QzProximity& a, const QzProximity& b) {
  return a.left == b.left && a.right == b.right && a.up == b.up && a.down == b.down;
}
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QzProximity& p) {
  return os << "{" << p.left << ", " << p.right << ", " << p.up << ", " << p.down << "}";
}

namespace qz::test {
namespace {

std::string g_level2;
int16_t capture2(int16_t level, const char* text) {
  if (level == 2) g_level2 += text;
  return 0;
}
int16_t refuse2(int16_t level, const char*) { return level == 2 ? -1 : 0; }

class ObjectWireTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    g_level2.clear();
  }
  void TearDown() override {
    MsgShow(2);
    FreeAllImages();
    ObjectsTest::TearDown();
  }
  static int32_t object_count(int16_t h) {
    QzImageStat stat{};
    EXPECT_EQ(ImageStat(h, &stat, 0), 0);
    return stat.object_count;
  }
};

// ---- Orientation detectors -------------------------------------------------

TEST_F(ObjectWireTest, DetectorsOnCorpusPages) {
  struct Case {
    const char* page;
    int16_t portrait;  // -2: not checked
    int16_t upright;
  } cases[] = {
      {"clean-text", 1, 3},
      {"turned-90", 2, -2},
      {"upside-down", -2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string file = page_file(c.page);
    if (file.empty()) GTEST_SKIP() << "corpus missing";
    const int16_t h = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(h, 0);
    ASSERT_EQ(FindObjects(h, 0), 0);
    ASSERT_GT(object_count(h), 0);
    ASSERT_EQ(MsgFctn(2, capture2), 0);
    if (c.portrait != -2) {
      g_level2.clear();
      EXPECT_EQ(DetectPortrait(h), c.portrait);
      EXPECT_EQ(g_level2.rfind("\nAUTOPORTRAIT", 0), 0u) << g_level2;
      EXPECT_NE(g_level2.find(c.portrait == 1 ? "...PORTRAIT\n" : "...LANDSCAPE\n"),
                std::string::npos)
          << g_level2;
      // The image's objects went, and none were kept.
      EXPECT_EQ(object_count(h), 0);
    }
    if (c.upright != -2) {
      ASSERT_EQ(FindObjects(h, 0), 0);
      g_level2.clear();
      EXPECT_EQ(DetectUpright(h), c.upright);
      EXPECT_EQ(g_level2.rfind("\nAUTOUPRIGHT", 0), 0u) << g_level2;
      EXPECT_NE(g_level2.find(c.upright == 3 ? "...UPRIGHT\n" : "...UPSIDEDOWN\n"),
                std::string::npos)
          << g_level2;
      EXPECT_EQ(object_count(h), 0);
    }
    EXPECT_EQ(work_blocks(), 0u);
    ASSERT_EQ(FreeImage(h), 0);
  }
}

TEST_F(ObjectWireTest, DetectorsOnPagesThatCannotTell) {
  ASSERT_EQ(MsgFctn(2, capture2), 0);
  // A blank page has no objects.
  const int16_t blank = BlankImage(200, 150, 300, 300);
  ASSERT_GE(blank, 0);
  EXPECT_EQ(DetectPortrait(blank), 0);
  EXPECT_EQ(g_level2, "\nAUTOPORTRAITINSUFFICIENT INFORMATION");
  g_level2.clear();
  EXPECT_EQ(DetectUpright(blank), 0);
  EXPECT_EQ(g_level2, "\nAUTOUPRIGHT\nINSUFFICIENT INFORMATION");

  // Large boxes only: no small marks for DetectUpright (4009), and two
  // boxes side by side and two stacked give a tie for DetectPortrait.
  NaivePage page(200, 150);
  for (uint32_t y = 10; y < 30; ++y) {
    page.fill(y, 10, 30, true);
    page.fill(y, 35, 55, true);
  }
  for (uint32_t y = 60; y < 80; ++y) page.fill(y, 100, 120, true);
  for (uint32_t y = 85; y < 105; ++y) page.fill(y, 100, 120, true);
  const int16_t h = handle_of(page);
  g_level2.clear();
  EXPECT_EQ(DetectPortrait(h), 0);
  EXPECT_EQ(g_level2, "\nAUTOPORTRAIT...ORIENTATION UNKNOWN\n");
  g_level2.clear();
  EXPECT_EQ(DetectUpright(h), 0);
  EXPECT_EQ(TbError(), 4009);
  EXPECT_EQ(g_level2, "\nAUTOUPRIGHT\nINSUFFICIENT INFORMATION");

  // Small marks but no characters beside them.
  NaivePage dots(100, 60);
  for (uint32_t y = 10; y < 16; ++y) dots.fill(y, 10, 16, true);
  for (uint32_t y = 30; y < 36; ++y) dots.fill(y, 50, 56, true);
  const int16_t d = handle_of(dots);
  g_level2.clear();
  EXPECT_EQ(DetectUpright(d), 0);
  EXPECT_EQ(TbError(), 4009);
  EXPECT_EQ(g_level2, "\nAUTOUPRIGHT\nNO BACKGROUND INDICATORS FOUND");

  // A callback that answers -1 at level 2 stops the call.
  ASSERT_EQ(MsgFctn(2, refuse2), 0);
  EXPECT_EQ(DetectPortrait(h), -1);
  EXPECT_EQ(DetectUpright(h), -1);
  EXPECT_EQ(work_blocks(), 0u);
}

// Hand-made text: full stops at the foot of 12-line letters say upright;
// the page turned half round says upside down.
TEST_F(ObjectWireTest, DetectUprightReadsFullStops) {
  NaivePage page(300, 80);
  // Three "words" of two letters (10 x 12, a hole so that they are not
  // solid), each with a 6 x 6 full stop after it on the base line.
  for (int w = 0; w < 3; ++w) {
    const uint32_t x = 20 + static_cast<uint32_t>(w) * 80;
    for (uint32_t y = 20; y < 32; ++y) {
      page.fill(y, x, x + 10, true);
      page.fill(y, x + 14, x + 24, true);
    }
    for (uint32_t y = 23; y < 29; ++y) {
      page.fill(y, x + 3, x + 7, false);
      page.fill(y, x + 17, x + 21, false);
    }
    for (uint32_t y = 26; y < 32; ++y) page.fill(y, x + 27, x + 33, true);
  }
  const int16_t h = handle_of(page);
  EXPECT_EQ(DetectUpright(h), 3);
  ASSERT_EQ(ImageFlip(h, 2), 0);
  EXPECT_EQ(DetectUpright(h), 4);
  // Beside each other, not stacked: portrait.
  EXPECT_EQ(DetectPortrait(h), 1);
  ASSERT_EQ(ImageFlip(h, 1), 0);
  EXPECT_EQ(DetectPortrait(h), 2);
  EXPECT_EQ(work_blocks(), 0u);
}

// Lines of text whose lines lie closer than 15 pixels (a page at 75 or 150
// dpi): each letter has the next line within reach above or below, but its
// neighbour in the word nearer beside it, so the page is portrait. Letters
// of 6 x 7 are too small for the 300-dpi sizes and found only when the
// page says it is at 75 dpi. Before, the first page was voted landscape
// (a pixel up or down within reach always won) and turned.
TEST_F(ObjectWireTest, DetectPortraitOnTextAtLowResolution) {
  // rows lines of words of four letters (w x h, a hole in each), gap
  // pixels between letters, lines `pitch` apart.
  auto text = [](uint32_t w, uint32_t h, uint32_t gap, uint32_t pitch, uint32_t rows) {
    NaivePage page(400, 20 + rows * pitch);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t top = 10 + r * pitch;
      for (uint32_t x = 10; x + 4 * (w + gap) < 390; x += 4 * (w + gap) + 3 * gap) {
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t left = x + k * (w + gap);
          for (uint32_t y = top; y < top + h; ++y) page.fill(y, left, left + w, true);
          page.fill(top + h / 2, left + w / 2, left + w / 2 + 1, false);
        }
      }
    }
    return page;
  };
  struct Case {
    const char* what;
    NaivePage page;
    uint16_t dpi;
    int16_t portrait;
  } cases[] = {
      {"12-line letters, lines 8 apart, 300 dpi", text(10, 12, 2, 20, 8), 300, 1},
      {"the same at 150 dpi", text(10, 12, 2, 20, 8), 150, 1},
      {"6 x 7 letters at 300 dpi: too small", text(6, 7, 1, 10, 12), 300, 0},
      {"6 x 7 letters at 75 dpi", text(6, 7, 1, 10, 12), 75, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t h = handle_of(c.page);
    image_slot(h)->x_resolution = image_slot(h)->y_resolution = c.dpi;
    EXPECT_EQ(DetectPortrait(h), c.portrait);
    ASSERT_EQ(FreeImage(h), 0);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

// The votes leave every real scan as it stands (72 to 300 dpi: drawings,
// music, forms, newspapers) and still turn the corpus's turned pages.
TEST_F(ObjectWireTest, DetectorsTurnNoRealPage) {
  const char* pages[] = {"real/arabic",     "real/barcode-39-300", "real/boismort.15",
                         "real/cavalerie.11", "real/copernicus",   "real/feyn",
                         "real/form1",      "real/form2",          "real/invertedtext",
                         "real/lion-page.00016", "real/lucasta.1.300", "real/pageseg2",
                         "real/pedante.079", "real/table.15",      "real/tel_3",
                         "real/testfax4",   "real/tribune-page-4x", "real/underline2",
                         "real/zanotti-78", "turned-90",           "upside-down"};
  for (const char* name : pages) {
    SCOPED_TRACE(name);
    const std::string file = page_file(name);
    if (file.empty()) GTEST_SKIP() << "shared pages missing";
    const int16_t h = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(h, 0);
    const std::string page = name;
    EXPECT_EQ(DetectPortrait(h) == 2, page == "turned-90");
    // Upside down or not is asked of a page standing portrait.
    if (page != "turned-90") {
      EXPECT_EQ(DetectUpright(h) == 4, page == "upside-down");
    }
    ASSERT_EQ(FreeImage(h), 0);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

// A turn needs clear evidence: three boxes stacked and two side by side
// (three votes down, two across) leave the page as it is; before, the
// larger count alone turned it.
TEST_F(ObjectWireTest, DetectPortraitTurnsOnlyOnTwiceTheVotes) {
  NaivePage page(200, 150);
  for (uint32_t y = 10; y < 30; ++y) {
    page.fill(y, 10, 30, true);
    page.fill(y, 35, 55, true);
  }
  for (uint32_t y : {60u, 85u, 110u})
    for (uint32_t r = y; r < y + 20; ++r) page.fill(r, 100, 120, true);
  const int16_t h = handle_of(page);
  EXPECT_EQ(DetectPortrait(h), 0);
  EXPECT_EQ(work_blocks(), 0u);
}

// ---- Proximity -----------------------------------------------------------------

// Objects 1, 2, 3 in a row on lines 0-4 (columns 0-4, 10-14, 30-34) and
// object 4 under object 2 (lines 20-24).
NaivePage proximity_page() {
  NaivePage page(40, 30);
  for (uint32_t y = 0; y < 5; ++y) {
    page.fill(y, 0, 5, true);
    page.fill(y, 10, 15, true);
    page.fill(y, 30, 35, true);
  }
  for (uint32_t y = 20; y < 25; ++y) page.fill(y, 10, 15, true);
  return page;
}

constexpr int32_t N = 65535;

TEST_F(ObjectWireTest, ProximityOfAllObjects) {
  const int16_t h = handle_of(proximity_page());
  ASSERT_EQ(FindObjects(h, 0), 0);
  ASSERT_EQ(object_count(h), 4);
  struct Case {
    int32_t flags;
    std::vector<QzProximity> want;
  } cases[] = {
      // Object numbers.
      {0, {{N, 2, N, N}, {1, 3, N, 4}, {2, N, N, N}, {N, N, 2, N}}},
      // Edge distances.
      {1, {{N, 10, N, N}, {10, 20, N, 20}, {20, N, N, N}, {N, N, 20, N}}},
      // Gap distances, also with both flags: the white columns between
      // the boxes, and the lines from one's last line to the other's first.
      {2, {{N, 5, N, N}, {5, 15, N, 16}, {15, N, N, N}, {N, N, 16, N}}},
      {3, {{N, 5, N, N}, {5, 15, N, 16}, {15, N, N, N}, {N, N, 16, N}}},
      // Skipped directions hold 65535, before and after conversion.
      {4, {{N, 2, N, N}, {1, 3, N, N}, {2, N, N, N}, {N, N, N, N}}},
      {8 | 2, {{N, N, N, N}, {N, N, N, 16}, {N, N, N, N}, {N, N, 16, N}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<QzProximity> got(4, QzProximity{-7, -7, -7, -7});
    ASSERT_EQ(Proximity(h, nullptr, 0xFFFFFFFFu, nullptr, 0xFFFFFFFFu, got.data(), c.flags), 0);
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectWireTest, ProximityOfListedObjectsAndRefusals) {
  const int16_t h = handle_of(proximity_page());
  const uint32_t a[] = {3, 2};
  const uint32_t b[] = {1, 4};
  QzProximity got[2] = {};
  // Without objects.
  EXPECT_EQ(Proximity(h, a, 2, b, 2, got, 0), -1);
  EXPECT_EQ(TbError(), 4007);
  ASSERT_EQ(FindObjects(h, 0), 0);
  // Neighbours by their place in list A, from 0 or, with 64, from 1.
  ASSERT_EQ(Proximity(h, a, 2, b, 2, got, 0), 0);
  EXPECT_EQ(got[0], (QzProximity{N, 1, N, N}));
  EXPECT_EQ(got[1], (QzProximity{N, N, 1, N}));
  ASSERT_EQ(Proximity(h, a, 2, b, 2, got, 64), 0);
  EXPECT_EQ(got[0], (QzProximity{N, 2, N, N}));
  // List A of all objects gives object numbers.
  ASSERT_EQ(Proximity(h, nullptr, 0xFFFFFFFFu, b, 2, got, 0), 0);
  EXPECT_EQ(got[0], (QzProximity{N, 2, N, N}));
  EXPECT_EQ(got[1], (QzProximity{N, N, 2, N}));

  const uint32_t beyond[] = {1, 5};
  const uint32_t placeholder[] = {0};
  const QzProximity untouched{-3, -3, -3, -3};
  struct Bad {
    const char* name;
    const uint32_t* list;
    uint32_t count;
    int32_t flags;
    bool results;
    int16_t code;
  } bad[] = {
      {"count 0", b, 0, 0, true, 4006},
      {"no list", nullptr, 2, 0, true, 4006},
      {"number 5", beyond, 2, 0, true, 4011},
      {"placeholder", placeholder, 1, 0, true, 4011},
      {"flag 16", b, 2, 16, true, 4006},
      {"no results", b, 2, 0, false, 4006},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    QzProximity out[2] = {untouched, untouched};
    EXPECT_EQ(Proximity(h, a, 2, c.list, c.count, c.results ? out : nullptr, c.flags), -1);
    EXPECT_EQ(TbError(), c.code);
    EXPECT_EQ(Proximity(h, c.list, c.count, b, 2, c.results ? out : nullptr, c.flags), -1);
    EXPECT_EQ(TbError(), c.code);
    EXPECT_EQ(out[0], untouched);
  }
  EXPECT_EQ(Proximity(-1, a, 2, b, 2, got, 0), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(work_blocks(), 0u);
}

// ---- MatchObject -------------------------------------------------------------

TEST_F(ObjectWireTest, MatchObjectFindsTheObjectsPlace) {
  NaivePage page(60, 40);
  // An L: a bar and a foot, at columns 20-27, lines 10-21.
  for (uint32_t y = 10; y < 22; ++y) page.fill(y, 20, 23, true);
  for (uint32_t y = 19; y < 22; ++y) page.fill(y, 20, 28, true);
  const int16_t a = handle_of(page);
  ASSERT_EQ(FindObjects(a, 0), 0);
  const int16_t b = ImageDuplicate(a);
  ASSERT_GE(b, 0);
  int16_t r[3] = {0, 0, 0};
  // Against an identical image: its own place, score 100, from nearby.
  for (int16_t dx : {-3, 0, 2}) {
    for (int16_t dy : {-2, 0, 3}) {
      SCOPED_TRACE(testing::Message() << dx << "," << dy);
      ASSERT_EQ(MatchObject(a, 1, b, static_cast<int16_t>(20 + dx), static_cast<int16_t>(10 + dy),
                            5, 2, r),
                0);
      EXPECT_EQ(r[0], 20);
      EXPECT_EQ(r[1], 10);
      EXPECT_EQ(r[2], 100);
    }
  }
  // Range 0 scores only the given place.
  ASSERT_EQ(MatchObject(a, 1, b, 22, 10, 0, 2, r), 0);
  EXPECT_EQ(r[0], 22);
  EXPECT_EQ(r[1], 10);
  EXPECT_LT(r[2], 100);
  EXPECT_GE(r[2], 0);
  ASSERT_EQ(MatchObject(a, 1, a, 20, 10, 0, 0, r), 0);
  EXPECT_EQ(r[2], 100);

  struct Bad {
    const char* name;
    int16_t image_a, image_b;
    uint32_t number;
    int16_t range, tolerance;
    int16_t code;
  } bad[] = {
      {"bad image a", -1, b, 1, 5, 2, 4005},   {"bad image b", a, 1000, 1, 5, 2, 4005},
      {"placeholder", a, b, 0, 5, 2, 4011},    {"number 2", a, b, 2, 5, 2, 4011},
      {"no objects", b, a, 1, 5, 2, 4011},     {"range -1", a, b, 1, -1, 2, 4006},
      {"tolerance -1", a, b, 1, 5, -1, 4006},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    int16_t out[3] = {7, 7, 7};
    EXPECT_EQ(MatchObject(c.image_a, c.number, c.image_b, 20, 10, c.range, c.tolerance, out), -1);
    EXPECT_EQ(TbError(), c.code);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], -1);
  }
  EXPECT_EQ(MatchObject(a, 1, b, 20, 10, 5, 2, nullptr), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(work_blocks(), 0u);
}

// ---- Zones -----------------------------------------------------------------------

std::vector<uint8_t> zone_list(const std::vector<std::array<int16_t, 7>>& zones) {
  std::vector<uint8_t> out(2 + 14 * zones.size());
  put_le16(out.data(), static_cast<uint16_t>(zones.size()));
  for (size_t i = 0; i < zones.size(); ++i) {
    for (int k = 0; k < 7; ++k)
      put_le16(out.data() + 2 + 14 * i + 2 * k, static_cast<uint16_t>(zones[i][k]));
  }
  return out;
}

std::vector<uint8_t> transform_record(float a_x, float b_x, int16_t c_x, float a_y, float b_y,
                                      int16_t c_y) {
  std::vector<uint8_t> out(20);
  auto put_float = [&](size_t at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_le32(out.data() + at, bits);
  };
  put_float(0, a_x);
  put_float(4, b_x);
  put_le16(out.data() + 8, static_cast<uint16_t>(c_x));
  put_float(10, a_y);
  put_float(14, b_y);
  put_le16(out.data() + 18, static_cast<uint16_t>(c_y));
  return out;
}

TEST_F(ObjectWireTest, ExtrapolateZonesMovesEveryZone) {
  const std::vector<uint8_t> in = zone_list({{10, 20, 30, 40, 1, 2, 3}, {0, 0, 8, 6, -1, 9, 77}});
  struct Case {
    const char* name;
    std::vector<uint8_t> transform;
    std::vector<uint8_t> want;
  } cases[] = {
      {"identity", transform_record(0, 1, 0, 0, 1, 0), in},
      // Centre (25, 40) goes to 70; the width doubles; the second zone's
      // centre (4, 3) goes to 28, left 28 - 8.
      {"b_x 2, c_x 10", transform_record(0, 2, 10, 0, 1, 0),
       zone_list({{40, 20, 60, 40, 1, 2, 3}, {20, 0, 16, 6, -1, 9, 77}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(in.size(), 0xEE);
    ASSERT_EQ(ExtrapolateZones(in.data(), c.transform.data(), out.data()), 0);
    EXPECT_EQ(out, c.want);
    // In place.
    std::vector<uint8_t> same = in;
    ASSERT_EQ(ExtrapolateZones(same.data(), c.transform.data(), same.data()), 0);
    EXPECT_EQ(same, c.want);
  }
  const std::vector<uint8_t> t = transform_record(0, 1, 0, 0, 1, 0);
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(ExtrapolateZones(nullptr, t.data(), out.data()), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(ExtrapolateZones(in.data(), nullptr, out.data()), -1);
  EXPECT_EQ(ExtrapolateZones(in.data(), t.data(), nullptr), -1);
  std::vector<uint8_t> negative = zone_list({});
  put_le16(negative.data(), 0xFFFF);
  EXPECT_EQ(ExtrapolateZones(negative.data(), t.data(), out.data()), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(work_blocks(), 0u);
}

// Three 3 x 3 dots on line 5 at columns 5, 20, 35.
NaivePage three_dots() {
  NaivePage page(50, 20);
  for (uint32_t y = 5; y < 8; ++y)
    for (uint32_t x : {5u, 20u, 35u}) page.fill(y, x, x + 3, true);
  return page;
}

std::vector<QzObjectReport> reports(int16_t h) {
  const QzObjectFilter all{};
  const int32_t n = LocateObjects(h, &all, nullptr, 0);
  std::vector<QzObjectReport> r(static_cast<size_t>(std::max(n, 0)));
  if (n > 0) {
    EXPECT_EQ(ReportObjects(h, nullptr, 0, r.data()), 0);
  }
  return r;
}

TEST_F(ObjectWireTest, ZoneObjectizeAppendsTheObjectsOfEachZone) {
  const int16_t h = handle_of(three_dots());
  // Zone 7 holds the first two dots; zone 9 is made of two rectangles,
  // one around the third dot and one over nothing.
  const std::vector<uint8_t> zones =
      zone_list({{0, 0, 30, 20, 0, 7, 0}, {30, 0, 20, 20, 0, 9, 0}, {0, 15, 50, 5, 0, 9, 0}});
  ASSERT_EQ(ZoneObjectize(h, zones.data(), 0), 0);
  std::vector<QzObjectReport> r = reports(h);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(+r[0].left, 5);
  EXPECT_EQ(+r[0].group, 7u);
  EXPECT_EQ(+r[1].left, 20);
  EXPECT_EQ(+r[1].group, 7u);
  EXPECT_EQ(+r[2].left, 35);
  EXPECT_EQ(+r[2].group, 9u);
  const uint32_t zero[] = {0};
  QzObjectReport placeholder{};
  ASSERT_EQ(ReportObjects(h, zero, 1, &placeholder), 0);
  EXPECT_EQ(+placeholder.left, -1);
  EXPECT_EQ(+placeholder.top, -1);
  EXPECT_EQ(mem_owner_id(image_slot(h)->object_state.list), kKeepId);

  // The objects already held stay; the new ones follow them.
  ASSERT_EQ(FindObjects(h, 0), 0);
  const std::vector<uint8_t> one = zone_list({{15, 0, 15, 20, 0, 4, 0}});
  ASSERT_EQ(ZoneObjectize(h, one.data(), 0), 0);
  r = reports(h);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(+r[3].left, 20);
  EXPECT_EQ(+r[3].group, 4u);
  EXPECT_EQ(+r[0].group, 0u);

  // Flag: the white objects, with flag bit 16; the image is unchanged.
  ASSERT_EQ(FreeObjects(h), 0);
  const std::vector<uint8_t> around = zone_list({{18, 3, 7, 7, 0, 3, 0}});
  ASSERT_EQ(ZoneObjectize(h, around.data(), 1), 0);
  r = reports(h);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(+r[0].left, 18);
  EXPECT_EQ(+r[0].width, 7);
  EXPECT_EQ(+r[0].flags & 16, 16);
  EXPECT_EQ(+r[0].group, 3u);
  EXPECT_EQ(page_of(h), three_dots());

  std::vector<uint8_t> negative = zone_list({});
  put_le16(negative.data(), 0xFFFF);
  EXPECT_EQ(ZoneObjectize(h, negative.data(), 0), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(ZoneObjectize(h, nullptr, 0), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(reports(h).size(), 1u);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectWireTest, ZoneRunsOfSeveralZonesDoNotSeeEachOther) {
  const int16_t h = handle_of(three_dots());
  // Zone 5 around the first dot, zone 6 around the third, each of two
  // rectangles over the same lines: the second run must not find the
  // first dot through the first run's rectangles.
  const std::vector<uint8_t> zones = zone_list({{0, 0, 12, 20, 0, 5, 0},
                                                {0, 18, 1, 1, 0, 5, 0},
                                                {30, 0, 20, 20, 0, 6, 0},
                                                {30, 18, 1, 1, 0, 6, 0}});
  ASSERT_EQ(ZoneObjectize(h, zones.data(), 0), 0);
  const std::vector<QzObjectReport> r = reports(h);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(+r[0].left, 5);
  EXPECT_EQ(+r[0].group, 5u);
  EXPECT_EQ(+r[1].left, 35);
  EXPECT_EQ(+r[1].group, 6u);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(ObjectWireTest, FillRowsMakesBlankRowsOfTheWidth) {
  // Line 0 is black: the rows cleared are white whatever line 0 holds.
  NaivePage page(20, 6, true);
  BitmapHeader* bitmap = page.to_bitmap(7);
  struct Case {
    int32_t first, last;
    std::vector<bool> white;
  } cases[] = {
      {2, 3, {false, false, true, true, false, false}},
      {-5, 0, {true, false, false, false, false, false}},
      {4, 99, {false, false, false, false, true, true}},
      {3, 2, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    free_bitmap(bitmap, true);
    bitmap = page.to_bitmap(7);
    fill_rows(bitmap, c.first, c.last);
    const NaivePage got = NaivePage::from_bitmap(*bitmap);
    for (uint32_t y = 0; y < 6; ++y) {
      NaivePage row_want(20, 1, !c.white[y]);
      EXPECT_EQ(got.row(y), row_want.row(0)) << "line " << y;
    }
  }
  free_bitmap(bitmap, true);
  EXPECT_EQ(work_blocks(), 0u);
}

// ---- RmPattern -------------------------------------------------------------------

std::vector<uint8_t> pattern_record(int16_t min_w, int16_t max_w, int16_t min_h, int16_t max_h,
                                    int16_t min_spacing, int16_t max_spacing, int8_t erosion = 0) {
  std::vector<uint8_t> out(14, 0);
  const int16_t v[] = {min_w, max_w, min_h, max_h, min_spacing, max_spacing};
  for (int k = 0; k < 6; ++k) put_le16(out.data() + 2 * k, static_cast<uint16_t>(v[k]));
  out[13] = static_cast<uint8_t>(erosion);
  return out;
}

TEST_F(ObjectWireTest, RmPatternRemovesRowsOfDots) {
  // A dotted line of 10 dots 12 apart on line 10, and two dots 12 apart
  // on line 30.
  NaivePage page(160, 40);
  for (uint32_t y = 10; y < 13; ++y)
    for (uint32_t i = 0; i < 10; ++i) page.fill(y, 5 + 12 * i, 8 + 12 * i, true);
  for (uint32_t y = 30; y < 33; ++y) {
    page.fill(y, 5, 8, true);
    page.fill(y, 17, 20, true);
  }
  NaivePage want(160, 40);
  for (uint32_t y = 30; y < 33; ++y) {
    want.fill(y, 5, 8, true);
    want.fill(y, 17, 20, true);
  }
  const std::vector<uint8_t> pattern = pattern_record(2, 5, 2, 5, 8, 16);
  {
    const int16_t h = handle_of(page);
    ASSERT_EQ(RmPattern(h, nullptr, pattern.data(), 0), 0);
    EXPECT_EQ(page_of(h), want);
  }
  // With the objects the image holds (flag 1); they stay with it.
  {
    const int16_t h = handle_of(page);
    EXPECT_EQ(RmPattern(h, nullptr, pattern.data(), 1), -1);
    EXPECT_EQ(TbError(), 4007);
    EXPECT_EQ(page_of(h), page);
    ASSERT_EQ(FindObjects(h, 0), 0);
    ASSERT_EQ(RmPattern(h, nullptr, pattern.data(), 1), 0);
    EXPECT_EQ(page_of(h), want);
    EXPECT_EQ(object_count(h), 12);
  }
  // Only in the zones given: the zone around the line's first half.
  {
    const int16_t h = handle_of(page);
    const std::vector<uint8_t> zones = zone_list({{0, 0, 62, 20, 0, 1, 0}});
    ASSERT_EQ(RmPattern(h, zones.data(), pattern.data(), 0), 0);
    NaivePage half = want;
    for (uint32_t y = 10; y < 13; ++y)
      for (uint32_t i = 5; i < 10; ++i) half.fill(y, 5 + 12 * i, 8 + 12 * i, true);
    EXPECT_EQ(page_of(h), half);
  }
  // Refusals leave the image as it was.
  const int16_t h = handle_of(page);
  struct Bad {
    const char* name;
    std::vector<uint8_t> pattern;
    uint32_t flags;
  } bad[] = {
      {"spacing 0", pattern_record(2, 5, 2, 5, 0, 16), 0},
      {"greatest below least", pattern_record(2, 5, 2, 5, 12, 8), 0},
      {"flag 2", pattern, 2},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RmPattern(h, nullptr, c.pattern.data(), c.flags), -1);
    EXPECT_EQ(TbError(), 4006);
    EXPECT_EQ(page_of(h), page);
  }
  EXPECT_EQ(RmPattern(h, nullptr, nullptr, 0), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(RmPattern(-1, nullptr, pattern.data(), 0), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(work_blocks(), 0u);
}

// ---- Out of memory -------------------------------------------------------------

TEST_F(ObjectWireTest, ExportsLeaveImageAndObjectsWhenMemoryRunsOut) {
  // A dotted line of 10 dots 12 apart and a few other objects.
  NaivePage page(160, 40);
  for (uint32_t y = 10; y < 13; ++y)
    for (uint32_t i = 0; i < 10; ++i) page.fill(y, 5 + 12 * i, 8 + 12 * i, true);
  for (uint32_t y = 20; y < 36; ++y) page.fill(y, 30, 50, true);
  const int16_t h = handle_of(page);
  const std::vector<uint8_t> pattern = pattern_record(2, 5, 2, 5, 8, 16, 1);
  long tries = fail_each_allocation([&] { return RmPattern(h, nullptr, pattern.data(), 0); },
                                    [&](long k) { EXPECT_EQ(page_of(h), page) << k; });
  EXPECT_GT(tries, 0);

  const int16_t z = handle_of(page);
  ASSERT_EQ(FindObjects(z, 0), 0);
  const int32_t before = object_count(z);
  const std::vector<uint8_t> zones =
      zone_list({{0, 0, 60, 20, 0, 7, 0}, {0, 30, 160, 10, 0, 7, 0}, {100, 0, 60, 40, 0, 8, 0}});
  tries = fail_each_allocation([&] { return ZoneObjectize(z, zones.data(), 1); },
                               [&](long k) {
                                 EXPECT_EQ(object_count(z), before) << k;
                                 EXPECT_EQ(page_of(z), page) << k;
                               });
  EXPECT_GT(tries, 0);
  EXPECT_GT(object_count(z), before);

  const int16_t d = handle_of(page);
  tries = fail_each_allocation([&] { return DetectPortrait(d); },
                               [&](long k) { EXPECT_EQ(page_of(d), page) << k; });
  EXPECT_GT(tries, 0);
  tries = fail_each_allocation([&] { return DetectUpright(d); },
                               [&](long k) { EXPECT_EQ(page_of(d), page) << k; });
  EXPECT_GT(tries, 0);
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
