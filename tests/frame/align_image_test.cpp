// AlignImage: zone mode (zones of an image cut and placed centred on their
// destinations in a page of the reference's size) and transform mode (the
// image magnified, sheared and shifted through an alignment record).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/settings_record.h"
#include "lib/clean/align_info.h"
#include "lib/frame/align_image.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

struct ZoneRect {
  int16_t x, y, width, height;
};

// A zone list in its byte form; the six bytes after each rectangle carry
// markers that nothing may read as a rectangle.
std::vector<uint8_t> zone_list(const std::vector<ZoneRect>& zones, int16_t count = -32768) {
  std::vector<uint8_t> bytes(2 + kZoneEntrySize * zones.size());
  write_i16_le(bytes.data(), count == -32768 ? static_cast<int16_t>(zones.size()) : count);
  for (size_t i = 0; i < zones.size(); ++i) {
    uint8_t* e = bytes.data() + 2 + kZoneEntrySize * i;
    write_i16_le(e, zones[i].x);
    write_i16_le(e + 2, zones[i].y);
    write_i16_le(e + 4, zones[i].width);
    write_i16_le(e + 6, zones[i].height);
    write_i16_le(e + 8, 0x5A5A);
    write_i16_le(e + 10, static_cast<int16_t>(i + 1));
    write_i16_le(e + 12, -7);
  }
  return bytes;
}

std::array<uint8_t, kAlignRecordSize> transform_record(float a_x, float b_x, int16_t c_x, float a_y,
                                                       float b_y, int16_t c_y) {
  const AlignTransform t{a_x, b_x, c_x, a_y, b_y, c_y};
  std::array<uint8_t, kAlignRecordSize> bytes{};
  write_align_transform(t, bytes.data());
  return bytes;
}

int held_images() {
  int n = 0;
  for (int h = 0; h < 1000; ++h) n += valid_handle(h) ? 1 : 0;
  return n;
}

// Zone mode done pixel by pixel: each source zone's pixels ORed into the
// result, centred on its destination, pushed back inside the result from
// the right and bottom, never before 0, and cut off at the result's edges.
NaivePage naive_zone_align(const NaivePage& source, const NaivePage& start,
                           const std::vector<ZoneRect>& to, const std::vector<ZoneRect>& from) {
  NaivePage out = start;
  const int w = static_cast<int>(out.width());
  const int h = static_cast<int>(out.height());
  for (size_t i = 0; i < from.size(); ++i) {
    const ZoneRect& f = from[i];
    if (f.width <= 0) continue;
    const int zh = f.height == 0 ? 1 : f.height;
    int x = to[i].x + (to[i].width - f.width) / 2;
    int y = to[i].y + (to[i].height - zh) / 2;
    if (x + f.width > w) x = w - f.width;
    if (y + zh > h) y = h - zh;
    x = std::max(x, 0);
    y = std::max(y, 0);
    for (int dy = 0; dy < std::min(zh, h - y); ++dy) {
      for (int dx = 0; dx < std::min<int>(f.width, w - x); ++dx) {
        const int sx = f.x + dx, sy = f.y + dy, tx = x + dx, ty = y + dy;
        if (tx >= w || ty >= h) continue;
        if (sx < 0 || sy < 0 || sx >= static_cast<int>(source.width()) ||
            sy >= static_cast<int>(source.height()))
          continue;
        if (source.get(sx, sy)) out.set(tx, ty, true);
      }
    }
  }
  return out;
}

class AlignImageTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }

  // Runs AlignImage and returns the page of its result (freed again).
  NaivePage aligned(int16_t source, int16_t reference, const std::vector<uint8_t>& to,
                    const std::vector<uint8_t>& from, int16_t flags) {
    const int before = held_images();
    return result_page(AlignImage(source, reference, to.data(), nullptr, from.data(), flags),
                       before);
  }

  // The page of an AlignImage result, which must be the one new image;
  // the result is freed again and no work block may be left.
  NaivePage result_page(int16_t result, int before) {
    EXPECT_GE(result, 0) << TbError();
    if (result < 0) return NaivePage();
    EXPECT_EQ(held_images(), before + 1);
    NaivePage page = page_of(result);
    EXPECT_EQ(FreeImage(result), 0);
    EXPECT_EQ(work_blocks(), 0u);
    return page;
  }
};

// ---- Arguments -------------------------------------------------------------

TEST_F(AlignImageTest, BadFlagsListsAndHandlesAreRefusedWithoutLeavingAnImage) {
  const int16_t source = handle_of(random_page(60, 40, 1));
  const int16_t reference = handle_of(NaivePage(50, 30));
  const std::vector<uint8_t> two = zone_list({{0, 0, 5, 5}, {10, 10, 5, 5}});
  const std::vector<uint8_t> one = zone_list({{0, 0, 5, 5}});
  const std::vector<uint8_t> none = zone_list({});
  const auto identity = transform_record(0, 1, 0, 0, 1, 0);
  const auto flat = transform_record(0, 0, 0, 0, 1, 0);     // b_x 0: no inverse
  const auto folded = transform_record(1, 1, 0, 1, 1, 0);   // 1 - a_x a_y = 0
  const auto vanishing = transform_record(0, 1e9f, 0, 0, 1, 0);  // factor 1e-9
  const std::vector<uint8_t> negative_count = zone_list({{0, 0, 5, 5}}, -1);
  const std::vector<uint8_t> negative_height = zone_list({{0, 0, 5, -2}});
  struct Case {
    const char* what;
    int16_t source, reference;
    const uint8_t *to, *transform, *from;
    int16_t flags;
    int16_t code;
  };
  const Case cases[] = {
      {"flags 0", source, reference, two.data(), identity.data(), two.data(), 0, 4006},
      {"flags 3", source, reference, two.data(), identity.data(), two.data(), 3, 4006},
      {"flags 0x80", source, reference, two.data(), identity.data(), two.data(), 0x80, 4006},
      {"flags 0x83", source, reference, two.data(), identity.data(), two.data(), 0x83, 4006},
      {"flags -1", source, reference, two.data(), identity.data(), two.data(), -1, 4006},
      {"flags 4", source, reference, two.data(), identity.data(), two.data(), 4, 4006},
      {"transform mode without a record", source, reference, two.data(), nullptr, two.data(), 1,
       4006},
      {"zone mode without destinations", source, reference, nullptr, identity.data(), two.data(),
       2, 4006},
      {"zone mode without sources", source, reference, two.data(), identity.data(), nullptr, 2,
       4006},
      {"zone counts differ", source, reference, one.data(), nullptr, two.data(), 2, 4006},
      {"zone counts differ, keeping the reference", source, reference, two.data(), nullptr,
       none.data(), 0x82, 4006},
      {"negative zone counts", source, reference, negative_count.data(), nullptr,
       negative_count.data(), 2, 4006},
      {"a source zone of negative height", source, reference, one.data(), nullptr,
       negative_height.data(), 2, 4006},
      {"b_x 0", source, reference, nullptr, flat.data(), nullptr, 1, 4006},
      {"1 - a_x a_y = 0", source, reference, nullptr, folded.data(), nullptr, 1, 4006},
      {"a factor too small to state", source, reference, nullptr, vanishing.data(), nullptr, 1,
       4006},
      // The reference is looked at only where it is used: here the
      // transform is refused, not the handle.
      {"no reference in transform mode", source, -1, nullptr, flat.data(), nullptr, 1, 4006},
      {"bad source", -1, reference, two.data(), identity.data(), two.data(), 2, 4005},
      {"bad source in transform mode", 1000, reference, nullptr, identity.data(), nullptr, 1,
       4005},
      {"bad reference in zone mode", source, 999, two.data(), nullptr, two.data(), 2, 4005},
      {"bad reference kept in transform mode", source, -1, nullptr, identity.data(), nullptr,
       0x81, 4005},
  };
  const NaivePage source_before = page_of(source);
  const NaivePage reference_before = page_of(reference);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = held_images();
    set_last_error(0);
    EXPECT_EQ(AlignImage(c.source, c.reference, c.to, c.transform, c.from, c.flags), -1);
    EXPECT_EQ(TbError(), c.code);
    EXPECT_EQ(held_images(), before);
    EXPECT_EQ(work_blocks(), 0u);
  }
  EXPECT_TRUE(same_page(source_before, page_of(source)));
  EXPECT_TRUE(same_page(reference_before, page_of(reference)));
}

// ---- Zone mode --------------------------------------------------------------

TEST_F(AlignImageTest, AZoneIsPlacedCentredInItsDestination) {
  // A 4 x 2 block at (1, 1) of the source, cut as a 6 x 4 zone from (0, 0),
  // placed in a 10 x 8 destination at (5, 3): its corner lands at
  // (5 + 2, 3 + 2), the block at (8, 6).
  NaivePage source(12, 6);
  for (uint32_t y = 1; y < 3; ++y) source.fill(y, 1, 5, true);
  const int16_t s = handle_of(source);
  const int16_t r = BlankImage(20, 14, 204, 196);
  const NaivePage page =
      aligned(s, r, zone_list({{5, 3, 10, 8}}), zone_list({{0, 0, 6, 4}}), kAlignByZones);
  NaivePage want(20, 14);
  for (uint32_t y = 6; y < 8; ++y) want.fill(y, 8, 12, true);
  EXPECT_TRUE(same_page(want, page));
}

TEST_F(AlignImageTest, ResultTakesTheReferenceSizeAndResolutionsAndKeepsItOnRequest) {
  const NaivePage source = random_page(90, 50, 11);
  const NaivePage reference = random_page(70, 45, 12, PageStyle::Text);
  const int16_t s = handle_of(source);
  const int16_t r = handle_of(reference);
  image_slot(r)->x_resolution = 204;
  image_slot(r)->y_resolution = 98;
  const std::vector<ZoneRect> to = {{3, 4, 20, 10}, {40, 30, 10, 10}};
  const std::vector<ZoneRect> from = {{10, 10, 12, 6}, {60, 20, 8, 9}};
  for (int16_t flags : {int16_t{kAlignByZones}, int16_t{kAlignByZones | kAlignKeepReference}}) {
    SCOPED_TRACE(flags);
    const NaivePage start = (flags & kAlignKeepReference) ? reference : NaivePage(70, 45);
    const int16_t result = AlignImage(s, r, zone_list(to).data(), nullptr, zone_list(from).data(), flags);
    ASSERT_GE(result, 0);
    EXPECT_EQ(image_slot(result)->x_resolution, 204);
    EXPECT_EQ(image_slot(result)->y_resolution, 98);
    EXPECT_TRUE(same_page(naive_zone_align(source, start, to, from), page_of(result)));
    EXPECT_EQ(FreeImage(result), 0);
  }
  EXPECT_TRUE(same_page(source, page_of(s)));
  EXPECT_TRUE(same_page(reference, page_of(r)));
}

// Zones at and past the edges: pushed back inside from the right and the
// bottom, never before the left or top edge, cut where they are larger
// than the result (the result never grows), zones of width 0 or less
// skipped, a height of 0 cut as one line, zones partly or wholly outside
// the source white there.
TEST_F(AlignImageTest, ZonesAtTheEdgesStayInsideAndTheResultKeepsItsSize) {
  const NaivePage source = random_page(80, 60, 21, PageStyle::Noise);
  const int16_t s = handle_of(source);
  const int16_t r = BlankImage(50, 40, 300, 300);
  const std::vector<std::pair<const char*, std::pair<ZoneRect, ZoneRect>>> cases = {
      {"past the right edge", {{45, 5, 10, 4}, {0, 0, 10, 4}}},
      {"past the bottom edge", {{5, 38, 6, 6}, {7, 7, 6, 6}}},
      {"before the left and top edges", {{-20, -9, 4, 4}, {30, 20, 8, 8}}},
      {"destination smaller than the zone", {{20, 20, 2, 2}, {10, 10, 16, 12}}},
      {"wider than the result", {{0, 0, 50, 40}, {5, 5, 70, 10}}},
      {"taller than the result", {{0, 0, 50, 40}, {5, 0, 10, 55}}},
      {"larger than the result both ways", {{-100, -100, 10, 10}, {0, 0, 80, 60}}},
      {"destination far outside", {{32000, 32000, 10, 10}, {1, 1, 9, 9}}},
      {"zone partly outside the source", {{10, 10, 20, 20}, {70, 50, 20, 20}}},
      {"zone wholly outside the source", {{10, 10, 20, 20}, {-300, 500, 20, 20}}},
      {"height 0", {{10, 10, 20, 20}, {3, 4, 11, 0}}},
      {"width 0", {{10, 10, 20, 20}, {3, 4, 0, 5}}},
      {"width -5", {{10, 10, 20, 20}, {3, 4, -5, 5}}},
      {"width -5, height -5", {{10, 10, 20, 20}, {3, 4, -5, -5}}},
      {"largest values", {{32767, 32767, 32767, 32767}, {32767, 32767, 32767, 32767}}},
      {"smallest values", {{-32768, -32768, -32768, -32768}, {-32768, -32768, 5, 5}}},
  };
  for (const auto& [what, zones] : cases) {
    SCOPED_TRACE(what);
    const std::vector<ZoneRect> to = {zones.first};
    const std::vector<ZoneRect> from = {zones.second};
    const NaivePage page = aligned(s, r, zone_list(to), zone_list(from), kAlignByZones);
    EXPECT_EQ(page.width(), 50u);
    EXPECT_EQ(page.height(), 40u);
    EXPECT_TRUE(same_page(naive_zone_align(source, NaivePage(50, 40), to, from), page));
  }
}

TEST_F(AlignImageTest, RandomZoneListsMatchThePixelModel) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 25; ++round) {
    const uint32_t sw = 1 + rng() % 300, sh = 1 + rng() % 80;
    const uint32_t rw = 1 + rng() % 300, rh = 1 + rng() % 80;
    const NaivePage source = random_page(sw, sh, rng());
    const NaivePage reference = random_page(rw, rh, rng(), PageStyle::Text);
    const int16_t s = handle_of(source);
    const int16_t r = handle_of(reference);
    std::vector<ZoneRect> to, from;
    const int n = static_cast<int>(rng() % 6);
    auto any = [&](int64_t lo, int64_t hi) {
      return static_cast<int16_t>(lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)));
    };
    for (int i = 0; i < n; ++i) {
      to.push_back({any(-20, rw + 20), any(-20, rh + 20), any(-5, rw + 10), any(-5, rh + 10)});
      from.push_back({any(-20, sw + 20), any(-20, sh + 20), any(-3, sw), any(0, sh)});
    }
    const bool keep = rng() % 2 == 0;
    const int16_t flags = static_cast<int16_t>(kAlignByZones | (keep ? kAlignKeepReference : 0) |
                                               (rng() % 2 ? 0x7F00 : 0));
    const std::string what = "round " + std::to_string(round);
    const NaivePage page = aligned(s, r, zone_list(to), zone_list(from), flags);
    EXPECT_TRUE(same_page(naive_zone_align(source, keep ? reference : NaivePage(rw, rh), to, from),
                          page))
        << what;
    FreeImage(s);
    FreeImage(r);
  }
}

TEST_F(AlignImageTest, ZoneModeRunningOutOfMemoryLeavesNoImageAndNothingChanged) {
  const NaivePage source = random_page(120, 40, 31);
  const NaivePage reference = random_page(100, 35, 32, PageStyle::Text);
  const int16_t s = handle_of(source);
  const int16_t r = handle_of(reference);
  const std::vector<uint8_t> to = zone_list({{3, 4, 20, 10}, {40, 20, 30, 30}, {90, 0, 30, 5}});
  const std::vector<uint8_t> from = zone_list({{10, 10, 12, 6}, {60, 20, 25, 9}, {0, 0, 40, 40}});
  for (int16_t flags : {int16_t{kAlignByZones}, int16_t{kAlignByZones | kAlignKeepReference}}) {
    SCOPED_TRACE(flags);
    int16_t made = -1;
    const long tries = fail_each_allocation(
        [&] {
          made = AlignImage(s, r, to.data(), nullptr, from.data(), flags);
          return made;
        },
        [&](long k) {
          EXPECT_EQ(held_images(), 2) << k;
          EXPECT_TRUE(same_page(source, page_of(s))) << k;
          EXPECT_TRUE(same_page(reference, page_of(r))) << k;
        });
    EXPECT_GT(tries, 3);
    ASSERT_GE(made, 0);
    EXPECT_EQ(FreeImage(made), 0);
  }
}

// ---- Transform mode -----------------------------------------------------------

// The transform done pixel by pixel: result pixel (x, y) shows the source
// at (b_x (x + c_x) + a_x b_y (y + c_y), a_y b_x (x + c_x) + b_y (y + c_y)),
// rounded down; a result of width x height.
NaivePage naive_transform(const NaivePage& source, float a_x, float b_x, int c_x, float a_y,
                          float b_y, int c_y, uint32_t width, uint32_t height) {
  NaivePage out(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double u = double{b_x} * (x + c_x) + double{a_x} * b_y * (y + c_y);
      const double v = double{a_y} * b_x * (x + c_x) + double{b_y} * (y + c_y);
      const double sx = std::floor(u), sy = std::floor(v);
      if (sx >= 0 && sy >= 0 && sx < source.width() && sy < source.height() &&
          source.get(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)))
        out.set(x, y, true);
    }
  }
  return out;
}

uint64_t black_pixels(const NaivePage& page) {
  uint64_t n = 0;
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint8_t b : page.row(y)) n += b;
  return n;
}

uint64_t differing(const NaivePage& a, const NaivePage& b) {
  uint64_t n = 0;
  for (uint32_t y = 0; y < std::max(a.height(), b.height()); ++y) {
    for (uint32_t x = 0; x < std::max(a.width(), b.width()); ++x) {
      const bool pa = x < a.width() && y < a.height() && a.get(x, y);
      const bool pb = x < b.width() && y < b.height() && b.get(x, y);
      n += pa != pb ? 1 : 0;
    }
  }
  return n;
}

class AlignTransformTest : public AlignImageTest {
 protected:
  // AlignImage in transform mode; the result's page (freed again), or an
  // empty page with the test failed.
  NaivePage transformed(int16_t source, const std::array<uint8_t, kAlignRecordSize>& t,
                        int16_t reference = -1, int16_t flags = kAlignByTransform) {
    const int before = held_images();
    return result_page(AlignImage(source, reference, nullptr, t.data(), nullptr, flags), before);
  }
};

TEST_F(AlignTransformTest, IdentityGivesACopyOfTheSource) {
  const NaivePage source = random_page(333, 71, 41);
  const int16_t s = handle_of(source);
  image_slot(s)->x_resolution = 200;
  image_slot(s)->y_resolution = 100;
  const int16_t result =
      AlignImage(s, -1, nullptr, transform_record(0, 1, 0, 0, 1, 0).data(), nullptr, 1);
  ASSERT_GE(result, 0) << TbError();
  EXPECT_NE(result, s);
  EXPECT_TRUE(same_page(source, page_of(result)));
  EXPECT_EQ(image_slot(result)->x_resolution, 200);
  EXPECT_EQ(image_slot(result)->y_resolution, 100);
  EXPECT_TRUE(same_page(source, page_of(s)));
}

// Scales by 2 (b 0.5) and shifts either way are exact: every pixel of the
// result shows the source pixel the transform names, and the result is
// the magnified source less (or plus) the shift.
TEST_F(AlignTransformTest, ScalesAndShiftsMatchThePixelModel) {
  const NaivePage source = random_page(150, 60, 43);
  const int16_t s = handle_of(source);
  struct Case {
    float b_x, b_y;
    int16_t c_x, c_y;
  };
  // Shifts of one pixel right or down too (-1 is no reference column or
  // row to the registration step that shifts).
  const Case cases[] = {{1, 1, 7, 5},    {1, 1, -9, -4},   {1, 1, 0, 3},   {1, 1, 12, 0},
                        {1, 1, -1, 0},   {1, 1, 0, -1},    {1, 1, -1, -1}, {1, 1, 3, -1},
                        {1, 1, -1, 1},   {0.5f, 1, -1, -1},
                        {0.5f, 1, 0, 0}, {1, 0.5f, 0, 0},  {0.5f, 0.5f, 3, 2},
                        {0.5f, 0.5f, -6, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "b " << c.b_x << ", " << c.b_y << " c " << c.c_x << ", "
                                    << c.c_y);
    const uint32_t width = static_cast<uint32_t>(150 / c.b_x - c.c_x);
    const uint32_t height = static_cast<uint32_t>(60 / c.b_y - c.c_y);
    const NaivePage page = transformed(s, transform_record(0, c.b_x, c.c_x, 0, c.b_y, c.c_y));
    EXPECT_TRUE(
        same_page(naive_transform(source, 0, c.b_x, c.c_x, 0, c.b_y, c.c_y, width, height), page));
  }
  EXPECT_TRUE(same_page(source, page_of(s)));
}

// Shears are made of whole steps placed on the emptiest rows near their
// ideal places, and the shifts that follow them are the ideal shears'
// rounded, so the result is near the pixel model rather than equal to it
// (within two pixels' shift either way): far nearer than the same shear
// the other way round.
uint64_t nearest(const NaivePage& source, float a_x, float a_y, const NaivePage& page) {
  uint64_t best = UINT64_MAX;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      best = std::min(best, differing(naive_transform(source, a_x, 1, dx, a_y, 1, dy, page.width(),
                                                      page.height()),
                                      page));
  return best;
}

TEST_F(AlignTransformTest, ShearsFollowTheTransformsCrossTerms) {
  const NaivePage source = random_page(400, 300, 47, PageStyle::Text);
  const int16_t s = handle_of(source);
  const uint64_t black = black_pixels(source);
  const std::pair<float, float> shears[] = {{0.02f, 0}, {-0.03f, 0}, {0, 0.025f}, {0, -0.02f},
                                            {0.015f, -0.01f}};
  for (const auto& [a_x, a_y] : shears) {
    SCOPED_TRACE(testing::Message() << "a_x " << a_x << " a_y " << a_y);
    const NaivePage page = transformed(s, transform_record(a_x, 1, 0, a_y, 1, 0));
    const uint64_t near = nearest(source, a_x, a_y, page);
    const uint64_t reversed = nearest(source, -a_x, -a_y, page);
    EXPECT_LT(near * 10, black) << near << " of " << black;
    EXPECT_LT(near * 4, reversed) << near << " against " << reversed;
  }
}

TEST_F(AlignTransformTest, KeptReferenceIsOredInAtTheTopLeft) {
  const NaivePage source = random_page(120, 40, 51, PageStyle::Text);
  const NaivePage reference = random_page(90, 70, 52, PageStyle::Text);
  const int16_t s = handle_of(source);
  const int16_t r = handle_of(reference);
  const NaivePage page = transformed(s, transform_record(0, 1, 4, 0, 1, -2), r,
                                     kAlignByTransform | kAlignKeepReference);
  NaivePage want = naive_transform(source, 0, 1, 4, 0, 1, -2, 116, 70);
  for (uint32_t y = 0; y < reference.height(); ++y)
    for (uint32_t x = 0; x < reference.width(); ++x)
      if (reference.get(x, y)) want.set(x, y, true);
  EXPECT_TRUE(same_page(want, page));
  EXPECT_TRUE(same_page(reference, page_of(r)));
}

// A step that fails (a magnification past the largest page, a shear or a
// shift that would not fit it: all bad arguments) frees the half-made
// result: -1, the code of the failure, and no image left behind.
TEST_F(AlignTransformTest, AFailingStepFreesTheResult) {
  const int16_t s = handle_of(random_page(40, 30, 53));
  const int16_t tall = BlankImage(8, 20000, 300, 300);
  struct Case {
    const char* what;
    int16_t source;
    std::array<uint8_t, kAlignRecordSize> t;
  };
  const Case cases[] = {
      {"horizontal factor 10000", s, transform_record(0, 0.0001f, 0, 0, 1, 0)},
      {"both factors near the largest float", s,
       transform_record(0, 3e-39f, 0, 0, 3e-39f, 0)},
      {"vertical factor 5000", s, transform_record(0, 1, 0, 0, 0.0002f, 0)},
      {"shift right past the largest page", s, transform_record(0, 1, -32768, 0, 1, 0)},
      {"shift down past the largest page", s, transform_record(0, 1, 0, 0, 1, -32768)},
      {"shift left past the page", s, transform_record(0, 1, 40, 0, 1, 0)},
      {"shift up past the page", s, transform_record(0, 1, 0, 0, 1, 30)},
      {"horizontal shear past the largest page", tall, transform_record(2, 1, 0, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NaivePage before = page_of(c.source);
    const int held = held_images();
    set_last_error(0);
    EXPECT_EQ(AlignImage(c.source, -1, nullptr, c.t.data(), nullptr, kAlignByTransform), -1);
    EXPECT_EQ(TbError(), 4006);
    EXPECT_EQ(held_images(), held);
    EXPECT_EQ(work_blocks(), 0u);
    EXPECT_TRUE(same_page(before, page_of(c.source)));
  }
}

TEST_F(AlignTransformTest, RunningOutOfMemoryLeavesNoImageAndNothingChanged) {
  const NaivePage source = random_page(90, 40, 57, PageStyle::Text);
  const NaivePage reference = random_page(60, 50, 58, PageStyle::Text);
  const int16_t s = handle_of(source);
  const int16_t r = handle_of(reference);
  const auto t = transform_record(0.01f, 0.5f, 3, -0.02f, 1, -2);
  int16_t made = -1;
  const long tries = fail_each_allocation(
      [&] {
        made = AlignImage(s, r, nullptr, t.data(), nullptr, kAlignByTransform | kAlignKeepReference);
        return made;
      },
      [&](long k) {
        EXPECT_EQ(held_images(), 2) << k;
        EXPECT_TRUE(same_page(source, page_of(s))) << k;
        EXPECT_TRUE(same_page(reference, page_of(r))) << k;
      });
  EXPECT_GT(tries, 10);
  ASSERT_GE(made, 0);
  EXPECT_EQ(FreeImage(made), 0);
}

}  // namespace
}  // namespace qz::test
