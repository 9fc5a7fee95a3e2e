// Shared helpers of the black-object tests: pages drawn from text, a
// flood-fill oracle of the objects, and a fixture that frees the lists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kit/naive_page.h"
#include "lib/objects/black_objects.h"

namespace qz::test {

// '#' is black, anything else white; all rows as wide as the first.
NaivePage page_of(const std::vector<std::string>& rows);

// One object as the oracle sees it (right is one past the last column).
struct NaiveObject {
  int left, top, right, bottom, seed, pixels, longest;
  auto key() const { return std::tie(top, left, bottom, right, seed, pixels, longest); }
  bool operator<(const NaiveObject& o) const { return key() < o.key(); }
  bool operator==(const NaiveObject& o) const { return key() == o.key(); }
};

// Connected components of the black pixels (eight neighbours when
// diagonal, else four); pixels and longest runs saturate as the finder's.
// Each pixel's component number goes into labels (-1 for white).
std::vector<NaiveObject> naive_objects(const NaivePage& page, bool diagonal,
                                       std::vector<int>* labels = nullptr);

// The objects of the global list after a find (entry 0 skipped, deleted
// records left out), in list order.
std::vector<NaiveObject> found_objects();

std::string describe(const NaiveObject& o);

class ObjectsTest : public NaivePageTest {
 protected:
  void TearDown() override;
};

}  // namespace qz::test
