// Pairs of look-alike features of two lists within a radius, with the
// similarity of their boxes and densities.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/forms/identify/features.h"

namespace qz {

struct FeaturePair {
  int32_t a = 0;           // index in list A
  int32_t b = 0;           // index in list B
  int32_t similarity = 0;  // 0..64
  bool operator==(const FeaturePair&) const = default;
};

// A distance in thousandths of an inch as pixels at a resolution (rounded up).
inline int32_t thousandths_to_pixels(int32_t resolution, int32_t d) {
  return static_cast<int32_t>((int64_t{resolution} * d + 999) / 1000);
}

// Similarity 0..64 of two features.
int32_t feature_similarity(const Feature& p, const Feature& q);

// Sorts both lists by y, then pairs every feature a of A (weight at least
// wa) with the features b of B (weight at least wb) whose y lies within
// a.y -+ ry and whose x lies strictly within a.x -+ rx and whose similarity
// is at least min_similarity; rx, ry are the radius in pixels at A's
// resolutions. Short lists relax the minimum weights.
std::vector<FeaturePair> pair_features(FeatureList& list_a, FeatureList& list_b, int32_t radius,
                                       int32_t min_similarity, int32_t wa, int32_t wb);

}  // namespace qz
