// The typed growable array: the growth rule, copies and the element moves
// the class layer relies on.
#include <gtest/gtest.h>

#include <string>

#include "lib/base/grow_array.h"
#include "lib/base/tb_exception.h"

namespace qz::test {
namespace {

TEST(GrowArray, LengthAndCapacityFollowTheGrowthRule) {
  struct Case {
    const char* what;
    int32_t step;
    int32_t lengths[4];     // successive SetLength calls
    int32_t capacities[4];  // capacity after each
  } cases[] = {
      {"default step: 12 on 10 takes 20", 10, {10, 12, 3, 21}, {10, 20, 20, 21}},
      {"shrinking keeps the capacity", 10, {3, 1, 0, 10}, {10, 10, 10, 10}},
      {"beyond length + step: exact", 10, {5, 40, 41, 52}, {10, 40, 50, 52}},
      {"step 0: exact, never shrinks", 0, {5, 7, 2, 7}, {5, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    GrowArray<int32_t> a(c.step);
    for (int i = 0; i < 4; ++i) {
      a.SetLength(c.lengths[i]);
      EXPECT_EQ(a.length(), c.lengths[i]) << c.what << ", call " << i;
      EXPECT_EQ(a.capacity(), c.capacities[i]) << c.what << ", call " << i;
    }
  }
}

TEST(GrowArray, KeepsElementsAcrossGrowthAndShrinking) {
  GrowArray<int32_t> a;
  EXPECT_EQ(a.grow_step(), 10);
  EXPECT_EQ(a.data(), nullptr);
  for (int32_t i = 0; i < 25; ++i) a.push_back(i * 3);
  a.SetLength(4);
  a.SetLength(25);  // within the capacity: the elements past 4 are kept
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(a[i], i * 3);
}

TEST(GrowArray, NegativeLengthRaises4100AndChangesNothing) {
  GrowArray<int32_t> a;
  a.push_back(7);
  try {
    a.SetLength(-1);
    FAIL() << "no exception";
  } catch (const TbException& e) {
    EXPECT_EQ(e.code(), 4100);
  }
  EXPECT_EQ(a.length(), 1);
  EXPECT_EQ(a.capacity(), 10);
  EXPECT_EQ(a[0], 7);
}

TEST(GrowArray, CopyGrowsExactlyAndOwnsItsElements) {
  GrowArray<std::string> a;
  a.push_back("one");
  a.push_back("two");
  GrowArray<std::string> b(a);
  EXPECT_EQ(b.grow_step(), 0);
  EXPECT_EQ(b.capacity(), 2);
  b.push_back("three");
  EXPECT_EQ(b.capacity(), 3);  // a copy grows to exactly what is asked
  b[0] = "changed";
  EXPECT_EQ(a[0], "one");
  EXPECT_EQ(a.length(), 2);
  a = a;  // self-assignment changes nothing
  EXPECT_EQ(a[1], "two");
}

TEST(GrowArray, RemovalMovesTheLastElementIntoThePlace) {
  GrowArray<int32_t> a;
  for (int32_t v : {1, 2, 3, 4}) a.push_back(v);
  a.remove_swap_last(0);
  ASSERT_EQ(a.length(), 3);
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 3);
  a.remove_swap_last(2);  // the last itself
  ASSERT_EQ(a.length(), 2);
  EXPECT_EQ(a[1], 2);
}

TEST(GrowArray, PushingAnElementOfItselfWhileGrowing) {
  GrowArray<std::string> a(1);
  a.push_back("first");
  for (int i = 0; i < 5; ++i) a.push_back(a[0]);  // each push reallocates
  ASSERT_EQ(a.length(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], "first");
  a.Assign(a.data() + 1, 3);  // a source inside the array
  EXPECT_EQ(a.length(), 3);
  EXPECT_EQ(a[2], "first");
}

}  // namespace
}  // namespace qz::test
