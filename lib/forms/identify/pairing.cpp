/*
 * Finds the features of two lists that lie near each other and look alike. pair_features sorts
 * both lists by y, finds the band of B around each feature of A by binary search, and keeps the
 * pairs that feature_similarity rates high enough. The returned indexes refer to the sorted lists,
 * so they go stale if a list is reordered.
 */
#include "lib/forms/identify/pairing.h"

#include <algorithm>

namespace qz {

int32_t feature_similarity(const Feature& p, const Feature& q) {
  const int64_t dmin = std::min(p.density, q.density), dmax = std::max(p.density, q.density);
  const int64_t wmin = std::min(p.width, q.width), wmax = std::max(p.width, q.width);
  const int64_t hmin = std::min(p.height, q.height), hmax = std::max(p.height, q.height);
  // Guards keep the ratios defined for stored boxes of odd sizes.
  const int64_t dd = std::min<int64_t>((dmax - dmin) * 256, 2048);
  // Ratios are in 256ths and capped, so one extreme measure cannot swamp the sum. The 20 added to
  // sizes damps small boxes: widths 5 and 10 give 307, not 512.
  const int64_t dr = std::min<int64_t>((dmax + 1) * 256 / std::max<int64_t>(dmin + 1, 1), 1024);
  const int64_t wr = std::min<int64_t>((wmax + 20) * 256 / std::max<int64_t>(wmin + 20, 1), 1280);
  const int64_t wd = std::min<int64_t>((wmax - wmin) * 256, 8192);
  const int64_t hr = std::min<int64_t>((hmax + 20) * 256 / std::max<int64_t>(hmin + 20, 1), 1024);
  const int64_t hd = std::min<int64_t>((hmax - hmin) * 256, 8192);
  const int64_t ar = std::min<int64_t>((hr * wr + 128) / 256, 1024);
  // Two identical features have all ratios at 256 and all differences at 0, which comes to 33;
  // thresholds should be read against that, not against 64.
  const int64_t s =
      ((dd + 316373 + ar * 210) * 16 - (wr * 16 + hd) * 250 - hr * 9660 - dr * 900 - wd * 183) / 65536;
  return static_cast<int32_t>(std::clamp<int64_t>(s, 0, 64));
}

namespace {

// A limit of 28 becomes 0 below 20 features and 14 from 20 to 39, so a sparse list still yields
// pairs.
int32_t relaxed(int32_t w, int32_t count) {
  if (count < 20) return 0;
  if (count < 40) return w / 2;
  return w;
}

}  // namespace

std::vector<FeaturePair> pair_features(FeatureList& list_a, FeatureList& list_b, int32_t radius,
                                       int32_t min_similarity, int32_t wa, int32_t wb) {
  std::vector<FeaturePair> pairs;
  wa = relaxed(wa, list_a.count());
  wb = relaxed(wb, list_b.count());
  sort_by_y(list_a);
  if (&list_b != &list_a) sort_by_y(list_b);
  const int32_t rx = thousandths_to_pixels(list_a.x_resolution, radius);
  const int32_t ry = thousandths_to_pixels(list_a.y_resolution, radius);
  const std::vector<Feature>& fb = list_b.features;
  for (int32_t i = list_a.count() - 1; i >= 0; --i) {
    const Feature& a = list_a.features[static_cast<size_t>(i)];
    if (a.weight < wa) continue;
    const int64_t top = int64_t{a.y} - ry, bottom = int64_t{a.y} + ry;
    auto first = std::lower_bound(fb.begin(), fb.end(), top,
                                  [](const Feature& f, int64_t y) { return f.y < y; });
    for (auto it = first; it != fb.end() && it->y <= bottom; ++it) {
      if (it->weight < wb) continue;
      if (int64_t{it->x} <= int64_t{a.x} - rx || int64_t{it->x} >= int64_t{a.x} + rx) continue;
      const int32_t s = feature_similarity(a, *it);
      if (s >= min_similarity) {
        pairs.push_back({i, static_cast<int32_t>(it - fb.begin()), s});
      }
    }
  }
  return pairs;
}

}  // namespace qz
