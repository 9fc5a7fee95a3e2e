// Disjoint sets against a naive labelling: after random joins, two numbers
// share a stand-in exactly when the labels say they are in one set, and a
// flattened set answers stand_in() as find() does.
#include "lib/base/disjoint_sets.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qz {
namespace {

TEST(DisjointSetsTest, RandomJoinsMatchNaiveLabels) {
  std::mt19937 rng(5301);
  for (const uint32_t n : {1u, 2u, 17u, 300u}) {
    DisjointSets sets(n);
    std::vector<uint32_t> label(n);
    for (uint32_t i = 0; i < n; ++i) label[i] = i;
    for (uint32_t step = 0; step < n; ++step) {
      const uint32_t a = rng() % n, b = rng() % n;
      sets.join(a, b);
      const uint32_t from = label[b], to = label[a];
      for (uint32_t& l : label) l = l == from ? to : l;
    }
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = 0; j < n; ++j) {
        ASSERT_EQ(sets.find(i) == sets.find(j), label[i] == label[j]) << n << " " << i << " " << j;
      }
    }
    sets.flatten();
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(sets.stand_in(i), sets.find(i));
  }
}

}  // namespace
}  // namespace qz
