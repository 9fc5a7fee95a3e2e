// Zone extent records and the caller's zone-list blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "lib/forms/repository/zone_records.h"
#include "qz40m32.h"

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// Pins down the zone record layout and the reuse rules of a caller's zone-list block. The first
// test writes a record in slot 1, compares its raw bytes and reads it back, then takes it through
// a rectangle and back. The second passes one block pointer through several size requests, so each
// step depends on the block the last one left.
TEST(ZoneRecords, RecordsAndRectanglesConvertBothWays) {
  uint8_t block[2 + 14 * 2] = {};
  const ZoneExtent z{-5, 7, 100, 20, 0xABCD, -3};
  set_zone_extent_at(block, 1, z);
  // Numbers are little-endian: -5 becomes FB FF. The group fills the last four bytes, so -3 is
  // sign-extended to FD FF FF FF.
  const uint8_t expected[14] = {0xFB, 0xFF, 7, 0, 100, 0, 20, 0, 0xCD, 0xAB, 0xFD, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(block[2 + 14 + i], expected[i]) << i;
  const ZoneExtent back = zone_extent_at(block, 1);
  EXPECT_EQ(back.x, -5);
  EXPECT_EQ(back.group, -3);
  EXPECT_EQ(back.mark, 0xABCD);
  const EdgeRect r = rectangle_of(z);
  EXPECT_EQ(r.top, 7);
  // Edges are inclusive: 7 + 20 - 1 = 26, and -5 + 100 - 1 = 94.
  EXPECT_EQ(r.bottom, 26);
  EXPECT_EQ(r.left, -5);
  EXPECT_EQ(r.right, 94);
  const ZoneExtent round = extent_of(r);
  EXPECT_EQ(round.width, 100);
  EXPECT_EQ(round.height, 20);
  // A rectangle carries no mark or group, so these come back as 0.
  EXPECT_EQ(round.mark, 0);
  EXPECT_EQ(round.group, 0);
}

TEST(ZoneRecords, BlocksAreReusedWhenLargeEnough) {
  uint8_t* block = nullptr;
  ensure_zone_list(&block, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(zone_list_block_count(block), 3);
  uint8_t* first = block;
  ensure_zone_list(&block, 2);
  EXPECT_EQ(block, first);
  EXPECT_EQ(zone_list_block_count(block), 3);  // kept unchanged
  ensure_zone_list(&block, 5);
  EXPECT_EQ(zone_list_block_count(block), 5);
  set_zone_extent_at(block, 4, ZoneExtent{1, 2, 3, 4});  // the whole block is there
  EXPECT_EQ(code_of([&] { ensure_zone_list(&block, -1); }), QZ_ERR_NEGATIVE_SIZE);
  EXPECT_EQ(code_of([&] { ensure_zone_list(&block, 32768); }), QZ_ERR_NEGATIVE_SIZE);
  EXPECT_EQ(code_of([] { ensure_zone_list(nullptr, 1); }), kErrBadSelector);
  ensure_zone_list(&block, 0);
  std::free(block);
}

}  // namespace
}  // namespace qz::test
