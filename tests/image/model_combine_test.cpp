// Boolean combination of rows laid over each other at an offset.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/model/row_combine.h"

namespace qz::test {
namespace {

using CombineTest = NaivePageTest;

// Both tests pick the operation by value, so one table or loop can drive all three. The operation
// only matters where b overlies a: elsewhere the expected pixel is a's own, under And as much as
// Or, so And clears nothing beyond b's ends.
enum class Op { Or, And, Xor };

// x is the column of a under b's first pixel, so column i of a meets pixel i - x of b.
const uint8_t* combine(Op op, const LineRecord* a, const LineRecord* b, int32_t x) {
  switch (op) {
    case Op::Or: return combine_rows_or(a, b, x);
    case Op::And: return combine_rows_and(a, b, x);
    case Op::Xor: return combine_rows_xor(a, b, x);
  }
  return nullptr;
}

// The combination has already run on entry, because its result is the argument, so
// combine_result_size refers to that same row. The end marker counts: {20, 0, 0} has size 3.
std::vector<int> result_ints(const uint8_t* runs) {
  std::vector<int> bytes = row_ints(runs);
  EXPECT_EQ(combine_result_size(), bytes.size()) << "size counts through the two zeros";
  return bytes;
}

TEST_F(CombineTest, CombinesHandMadeRows) {
  struct Case {
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    int x;
    Op op;
    std::vector<int> runs;
  };
  // Runs alternate from white, so a row that starts black has a first length of 0. For {2, 2, 0,
  // 0} at 3 under And, the black row of 20 keeps 0 to 2, turns white at 3 and 4 and stays black
  // from 5: {0, 3, 2, 15, 0, 0}. At -25 only the last 5 of b's 30 pixels land on a, and they join
  // its black 5 to 7 into a run of 8.
  const std::vector<Case> cases = {
      {{20, 0, 0}, {0, 2, 0, 0}, 3, Op::Or, {3, 2, 15, 0, 0}},
      {{20, 0, 0}, {0, 2, 0, 0}, 3, Op::And, {20, 0, 0}},
      {{20, 0, 0}, {0, 2, 0, 0}, 0, Op::Or, {0, 2, 18, 0, 0}},
      {{0, 20, 0, 0}, {0, 2, 0, 0}, 3, Op::Xor, {0, 3, 2, 15, 0, 0}},
      {{0, 20, 0, 0}, {0, 2, 0, 0}, 3, Op::And, {0, 20, 0, 0}},
      {{0, 20, 0, 0}, {2, 2, 0, 0}, 3, Op::And, {0, 3, 2, 15, 0, 0}},
      {{5, 3, 12, 0, 0}, {2, 8, 0, 0}, 4, Op::Or, {5, 9, 6, 0, 0}},
      {{5, 3, 12, 0, 0}, {2, 8, 0, 0}, 4, Op::And, {6, 2, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, {0, 30, 0, 0}, 18, Op::Or, {5, 3, 10, 2, 0, 0}},
      {{5, 3, 12, 0, 0}, {0, 30, 0, 0}, -25, Op::Or, {0, 8, 12, 0, 0}},
      {{5, 3, 12, 0, 0}, {0, 30, 0, 0}, 25, Op::Or, {5, 3, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> a = c.a;
    const std::vector<uint8_t> b = c.b;
    LineRecord la;
    LineRecord lb;
    // The cast only satisfies the record's writable pointer type. The vector is const, so
    // combining must not write through it.
    la.runs = const_cast<uint8_t*>(a.data());
    lb.runs = const_cast<uint8_t*>(b.data());
    EXPECT_EQ(result_ints(combine(c.op, &la, &lb, c.x)), c.runs)
        << ::testing::PrintToString(c.a) << " with " << ::testing::PrintToString(c.b) << " at " << c.x;
  }
}

// Random rows of unequal widths at offsets inside, before and beyond a,
// including busy 32767-pixel rows that need far more than 8000 bytes.
TEST_F(CombineTest, RandomRowsAgreeWithTheNaiveRows) {
  std::mt19937_64 rng(17);
  for (uint32_t width : {1u, 7u, 8u, 9u, 254u, 255u, 256u, 510u, 2550u, 32767u}) {
    for (int trial = 0; trial < 6; ++trial) {
      const PageStyle style = trial < 2 ? PageStyle::Noise : PageStyle::Mixed;
      const std::vector<uint8_t> pa = random_row(width, width * 7 + trial, style);
      const uint32_t wb = 1 + static_cast<uint32_t>(rng() % (width + width / 2 + 1));
      const std::vector<uint8_t> pb = random_row(wb, width * 11 + trial, style);
      const std::vector<uint8_t> ra = runs_of_pixels(pa);
      const std::vector<uint8_t> rb = runs_of_pixels(pb);
      LineRecord la;
      LineRecord lb;
      la.runs = const_cast<uint8_t*>(ra.data());
      lb.runs = const_cast<uint8_t*>(rb.data());
      // x runs from -(wb / 2) to width + wb - wb / 2. With width 7 and wb 4 that is -2 to 9, so b
      // can hang off the left edge or miss a on the right.
      const int32_t x = static_cast<int32_t>(rng() % (width + wb + 1)) - static_cast<int32_t>(wb / 2);
      for (Op op : {Op::Or, Op::And, Op::Xor}) {
        std::vector<uint8_t> want = pa;
        // want starts as a copy of a and changes only in the overlap. The 64-bit index keeps the
        // comparisons with the unsigned widths signed when x is negative.
        for (int64_t i = std::max<int64_t>(x, 0); i < width && i - x < wb; ++i) {
          const bool p = pa[static_cast<size_t>(i)];
          const bool q = pb[static_cast<size_t>(i - x)];
          want[static_cast<size_t>(i)] = op == Op::Or ? (p || q) : op == Op::And ? (p && q) : (p != q);
        }
        std::vector<uint8_t> got;
        std::string why;
        const uint8_t* runs = combine(op, &la, &lb, x);
        // Each result is decoded, compared and measured before the next operation runs, so no
        // check relies on an earlier result staying intact.
        ASSERT_TRUE(pixels_of_runs(runs, width, got, &why)) << why;
        ASSERT_EQ(got, want) << "width " << width << " b " << wb << " x " << x;
        ASSERT_EQ(combine_result_size(), row_bytes(runs).size());
      }
    }
  }
}

}  // namespace
}  // namespace qz::test
