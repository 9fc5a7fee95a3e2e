// The zone coordinate transform: points and sizes through a record, the
// inverse of a record, and zone lists moved through a record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/errors.h"
#include "lib/objects/zone_transform.h"

namespace qz::test {
namespace {

AlignTransform make(float a_x, float b_x, int16_t c_x, float a_y, float b_y, int16_t c_y) {
  return AlignTransform{a_x, b_x, c_x, a_y, b_y, c_y};
}
const AlignTransform kIdentity = make(0, 1, 0, 0, 1, 0);

ZonePoint map(const AlignTransform& t, int16_t x, int16_t y) {
  zone_transform_set(t);
  ZonePoint p{x, y};
  zone_transform_point(p);
  return p;
}

class ZoneTransformTest : public LibraryTest {};

TEST_F(ZoneTransformTest, MapsPointsAndSizes) {
  struct Case {
    AlignTransform t;
    int16_t x, y;
    int16_t want_x, want_y;
  };
  const Case cases[] = {
      {kIdentity, 0, 0, 0, 0},
      {kIdentity, 32767, 1000, 32767, 1000},
      // The half added before truncating toward zero moves a negative
      // coordinate up by one.
      {kIdentity, 123, -45, 123, -44},
      {make(0, 2, 10, 0, 1, 0), 5, 7, 30, 7},
      // Truncation toward zero: -1.5 + 0.5 = -1.0; -2.6 + 0.5 = -2.1.
      {make(0, 0.5f, 0, 0, 1, 0), -3, 0, -1, 0},
      {make(0, 2.6f, 0, 0, 1, 0), -1, 0, -2, 0},
      // Shears: x' = X + a_x Y, y' = a_y X + Y, both after the offsets.
      {make(0.5f, 1, 2, -0.25f, 2, -1), 10, 5, 16, 5},
      // Beyond 16 bits saturates; a result that is not a number gives 0.
      {make(0, 4, 0, 0, 4, 0), 10000, -10000, 32767, -32768},
      {make(0, 1, 32767, 0, 1, -32768), 32767, -32768, 32767, -32768},
      {make(0, std::numeric_limits<float>::infinity(), 0, 0, 1, 0), 5, 1, 32767, 0},
      {make(0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0), 5, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const ZonePoint p = map(c.t, c.x, c.y);
    EXPECT_EQ(p.x, c.want_x) << "point " << c.x << "," << c.y;
    EXPECT_EQ(p.y, c.want_y) << "point " << c.x << "," << c.y;
  }

  zone_transform_set(make(0, 2, 10, 0, 0.5f, 0));
  EXPECT_EQ(zone_scale_x(7), 14);
  EXPECT_EQ(zone_scale_y(7), 4);      // 3.5 + 0.5
  EXPECT_EQ(zone_scale_y(-7), -3);    // -3.5 + 0.5 toward zero
  EXPECT_EQ(zone_scale_x(20000), 32767);
  EXPECT_EQ(zone_scale_x(-20000), -32768);
  EXPECT_EQ(zone_transform_set(kIdentity), 0);
  EXPECT_EQ(zone_scale_x(7), 7);
  EXPECT_EQ(zone_scale_y(32767), 32767);
}

TEST_F(ZoneTransformTest, InverseUndoesTheRecord) {
  AlignTransform inv = make(9, 9, 9, 9, 9, 9);
  ASSERT_EQ(zone_transform_invert(kIdentity, inv), 0);
  EXPECT_EQ(inv.a_x, 0.0f);
  EXPECT_EQ(inv.b_x, 1.0f);
  EXPECT_EQ(inv.c_x, 0);
  EXPECT_EQ(inv.a_y, 0.0f);
  EXPECT_EQ(inv.b_y, 1.0f);
  EXPECT_EQ(inv.c_y, 0);

  // b_x 2, c_x 10: the inverse halves and moves back by 20 before it.
  ASSERT_EQ(zone_transform_invert(make(0, 2, 10, 0, 1, 0), inv), 0);
  EXPECT_EQ(inv.b_x, 0.5f);
  EXPECT_EQ(inv.c_x, -20);
  EXPECT_EQ(map(inv, 30, 7).x, 5);

  // Random plausible records: a point and back lands within a pixel or
  // two (offsets and results are rounded).
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<float> shear(-0.2f, 0.2f), scale(0.5f, 2.0f);
  std::uniform_int_distribution<int> offset(-200, 200), coord(0, 3000);
  for (int i = 0; i < 300; ++i) {
    const AlignTransform t =
        make(shear(rng), scale(rng), static_cast<int16_t>(offset(rng)), shear(rng), scale(rng),
             static_cast<int16_t>(offset(rng)));
    ASSERT_EQ(zone_transform_invert(t, inv), 0);
    const auto x = static_cast<int16_t>(coord(rng)), y = static_cast<int16_t>(coord(rng));
    const ZonePoint there = map(t, x, y);
    const ZonePoint back = map(inv, there.x, there.y);
    EXPECT_LE(std::abs(back.x - x), 3) << "case " << i;
    EXPECT_LE(std::abs(back.y - y), 3) << "case " << i;
  }
}

TEST_F(ZoneTransformTest, SingularRecordHasNoInverse) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const AlignTransform singular[] = {
      make(0, 0, 5, 0, 1, 0), make(0, 1, 0, 0, 0, 5), make(2, 1, 0, 0.5f, 1, 0),
      make(nan, 1, 0, 0, 1, 0), make(0, std::numeric_limits<float>::infinity(), 0, 0, 1, 0),
      make(0, 1e-45f, 0, 0, 1, 0),  // the inverse scale is beyond a float
  };
  for (const AlignTransform& t : singular) {
    AlignTransform dest = make(1, 2, 3, 4, 5, 6);
    set_last_error(0);
    EXPECT_EQ(zone_transform_invert(t, dest), -1);
    EXPECT_EQ(last_error(), QZ_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dest.a_x, 1.0f);
    EXPECT_EQ(dest.b_x, 2.0f);
    EXPECT_EQ(dest.c_x, 3);
    EXPECT_EQ(dest.a_y, 4.0f);
    EXPECT_EQ(dest.b_y, 5.0f);
    EXPECT_EQ(dest.c_y, 6);
  }
}

// A zone list in bytes: count, then left, top, width, height and three
// further 16-bit values per zone.
std::vector<uint8_t> zone_list(const std::vector<std::vector<int16_t>>& zones) {
  std::vector<uint8_t> b;
  auto put = [&b](int16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
  };
  put(static_cast<int16_t>(zones.size()));
  for (const auto& z : zones)
    for (int16_t v : z) put(v);
  return b;
}

TEST_F(ZoneTransformTest, ExtrapolatesZoneLists) {
  struct Case {
    const char* what;
    AlignTransform t;
    std::vector<std::vector<int16_t>> in, want;
  };
  const Case cases[] = {
      {"identity",
       kIdentity,
       {{10, 20, 30, 40, 7, 8, -9}, {0, 0, 1, 1, 0, 0, 0}},
       {{10, 20, 30, 40, 7, 8, -9}, {0, 0, 1, 1, 0, 0, 0}}},
      // Centre (25, 40) maps to (70, 40); width 30 scales to 60.
      {"b_x 2, c_x 10", make(0, 2, 10, 0, 1, 0), {{10, 20, 30, 40, 1, 2, 3}},
       {{40, 20, 60, 40, 1, 2, 3}}},
      // A left or top below 0 is raised to 0.
      {"shift left", make(0, 1, -50, 0, 1, -50), {{10, 20, 30, 40, 1, 2, 3}},
       {{0, 0, 30, 40, 1, 2, 3}}},
      // Sizes are limited to 0 .. 32767.
      {"huge", make(0, 8, 0, 0, -1, 0), {{0, 0, 8000, 100, 4, 5, 6}},
       {{15617, 0, 32767, 0, 4, 5, 6}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> in = zone_list(c.in);
    std::vector<uint8_t> out(in.size(), 0xEE);
    ASSERT_EQ(extrapolate_zones(in.data(), c.t, out.data()), 0) << c.what;
    EXPECT_EQ(out, zone_list(c.want)) << c.what;
    // In place gives the same.
    std::vector<uint8_t> same = in;
    ASSERT_EQ(extrapolate_zones(same.data(), c.t, same.data()), 0) << c.what;
    EXPECT_EQ(same, zone_list(c.want)) << c.what;
  }
}

TEST_F(ZoneTransformTest, ExtrapolateRefusesBadLists) {
  std::vector<uint8_t> bad = zone_list({});
  bad[0] = 0xFF;
  bad[1] = 0xFF;  // count -1
  std::vector<uint8_t> out(2, 0xEE);
  set_last_error(0);
  EXPECT_EQ(extrapolate_zones(bad.data(), kIdentity, out.data()), -1);
  EXPECT_EQ(last_error(), QZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, std::vector<uint8_t>(2, 0xEE));
  EXPECT_EQ(extrapolate_zones(nullptr, kIdentity, out.data()), -1);
  EXPECT_EQ(extrapolate_zones(bad.data(), kIdentity, nullptr), -1);
  const std::vector<uint8_t> empty = zone_list({});
  EXPECT_EQ(extrapolate_zones(empty.data(), kIdentity, out.data()), 0);
  EXPECT_EQ(out, empty);
}

}  // namespace
}  // namespace qz::test
