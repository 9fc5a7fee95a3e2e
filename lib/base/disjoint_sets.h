// Disjoint sets of the numbers 0 .. n - 1 (union-find with path halving):
// the pieces that runs, segments or objects join into. Which member stands
// for a set is not part of the contract; only membership is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace qz {

class DisjointSets {
 public:
  explicit DisjointSets(size_t n = 0) : parent_(n) { std::iota(parent_.begin(), parent_.end(), uint32_t{0}); }
  // The member that stands for i's set.
  uint32_t find(uint32_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  // Joins the sets of a and b (the smaller stand-in stands for both).
  void join(uint32_t a, uint32_t b) {
    a = find(a);
    b = find(b);
    if (a < b) parent_[b] = a;
    if (b < a) parent_[a] = b;
  }
  // Points every member straight at its stand-in, so that stand_in(i)
  // answers without a walk until the next join.
  void flatten() {
    for (uint32_t i = 0; i < parent_.size(); ++i) parent_[i] = find(i);
  }
  // i's stand-in after flatten().
  uint32_t stand_in(uint32_t i) const { return parent_[i]; }
  size_t size() const { return parent_.size(); }
  // Frees the sets.
  void clear() { parent_ = {}; }

 private:
  std::vector<uint32_t> parent_;
};

}  // namespace qz
