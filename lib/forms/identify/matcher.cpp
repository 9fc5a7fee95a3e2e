/*
 * Lays one feature list onto another by trial transforms and scores the agreement from 0 to 99.
 * match_features takes starting transforms from candidates, then tries variants of the best;
 * score_candidate shifts each one by its anchors, fits scale and offset, and hands the laid list
 * to final_score. Transforms are fixed point with 4096 as one, offsets included. Pairing sorts the
 * page list by y, so pair indexes hold for the sorted order.
 */
#include "lib/forms/identify/matcher.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/base/tb_exception.h"
#include "lib/forms/identify/pairing.h"
#include "lib/image/model/affine_transform.h"

namespace qz {

// A product of two terms carries the factor 4096 twice, so one is divided out, truncating toward
// zero; f.tx and f.ty are in 4096ths already and are added as they are.
FeatureTransform compose(const FeatureTransform& f, const FeatureTransform& t) {
  FeatureTransform r;
  r.a = (f.a * t.a + f.b * t.c) / 4096;
  r.b = (f.a * t.b + f.b * t.d) / 4096;
  r.c = (f.c * t.a + f.d * t.c) / 4096;
  r.d = (f.c * t.b + f.d * t.d) / 4096;
  r.tx = (f.a * t.tx + f.b * t.ty) / 4096 + f.tx;
  r.ty = (f.c * t.tx + f.d * t.ty) / 4096 + f.ty;
  return r;
}

bool transform_plausible(const FeatureTransform& t) {
  return t.a > 80 && t.a < 204801 && t.d > 80 && t.d < 204801 && t.b > -2049 && t.b < 2049 &&
         t.c > -2049 && t.c < 2049;
}

namespace {

// A copy of the list laid by t, measured at the page's resolutions (its
// coordinates are the page's after the transform).
FeatureList laid_copy(const FeatureList& list, const FeatureTransform& t, const FeatureList& page) {
  FeatureList out = list;
  apply_transform(out, t);
  // pair_features turns its radius into pixels at list A's resolutions, and the laid list is
  // passed as A.
  out.x_resolution = page.x_resolution;
  out.y_resolution = page.y_resolution;
  return out;
}

struct PairCounts {
  std::vector<int32_t> a, b;
};

PairCounts count_pairs(const std::vector<FeaturePair>& pairs, size_t na, size_t nb) {
  PairCounts c{std::vector<int32_t>(na, 0), std::vector<int32_t>(nb, 0)};
  for (const FeaturePair& p : pairs) {
    ++c.a[static_cast<size_t>(p.a)];
    ++c.b[static_cast<size_t>(p.b)];
  }
  return c;
}

// Weight of a pair for displacements along x (along_x) or y.
int64_t pair_weight(const Feature& a, const Feature& b, const FeaturePair& p, const PairCounts& c,
                    bool along_x) {
  // Weights 64 and 64 with similarity 32 give 128; a pair of long features raises that to 160, and
  // if a is in two pairs and b in one, 80 remains.
  int64_t w = int64_t{a.weight} * b.weight * p.similarity * 16 / 16384;
  // A feature more than eight times as long across the axis as along it fixes the position on that
  // axis well, as a tall line does for x. Both features must have that shape to earn the bonus.
  const bool long_a = along_x ? int64_t{a.height} > 8 * int64_t{a.width} : int64_t{a.width} > 8 * int64_t{a.height};
  const bool long_b = along_x ? int64_t{b.height} > 8 * int64_t{b.width} : int64_t{b.width} > 8 * int64_t{b.height};
  if (long_a && long_b) w = w * 20 / 16;
  const int64_t counts = int64_t{c.a[static_cast<size_t>(p.a)]} * c.b[static_cast<size_t>(p.b)];
  return counts > 0 ? w / counts : 0;
}

// Weighted median of the displacements; false when no positive weight.
bool weighted_median(std::vector<std::pair<int64_t, int64_t>>& items, int64_t& median) {
  int64_t total = 0;
  for (const auto& it : items) total += std::max<int64_t>(it.second, 0);
  if (total <= 0) return false;
  std::stable_sort(items.begin(), items.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
  // Twice each weight is taken off the total until nothing is left, so the walk stops where the
  // running sum reaches half. Weights 1, 3, 2 at -4, 0, 5: 6 falls to 4, then to -2, and the
  // median is 0.
  for (const auto& it : items) {
    median = it.first;
    total -= 2 * it.second;
    if (total <= 0) break;
  }
  return true;
}

}  // namespace

bool translate_by_anchors(const FeatureList& anchors, FeatureList& page, FeatureTransform& t,
                          int32_t radius, int32_t min_similarity, int32_t min_weight) {
  FeatureList laid = laid_copy(anchors, t, page);
  const std::vector<FeaturePair> pairs = pair_features(laid, page, radius, min_similarity, min_weight, min_weight);
  if (pairs.empty()) return false;
  const PairCounts counts = count_pairs(pairs, laid.features.size(), page.features.size());
  std::vector<std::pair<int64_t, int64_t>> xs, ys;
  for (const FeaturePair& p : pairs) {
    const Feature& a = laid.features[static_cast<size_t>(p.a)];
    const Feature& b = page.features[static_cast<size_t>(p.b)];
    // pair_weight has already divided by this product, so partners count squared here: a pair
    // whose features have two and one pairs keeps a quarter of its weight.
    const int64_t share = int64_t{counts.a[static_cast<size_t>(p.a)]} * counts.b[static_cast<size_t>(p.b)];
    xs.emplace_back(int64_t{b.x} - a.x, pair_weight(a, b, p, counts, true) / share);
    ys.emplace_back(int64_t{b.y} - a.y, pair_weight(a, b, p, counts, false) / share);
  }
  int64_t dx = 0, dy = 0;
  // Both medians must exist before t is touched, so a failure on one axis leaves both offsets
  // alone.
  if (!weighted_median(ys, dy) || !weighted_median(xs, dx)) return false;
  t.tx += dx * 4096;
  t.ty += dy * 4096;
  return true;
}

namespace {

// One least-squares round at the given pairing; the corrected transform in
// t, or false with t unchanged.
bool fit_round(const FeatureList& second, FeatureList& page, FeatureTransform& t, int32_t radius,
               int32_t similarity, int32_t weight) {
  FeatureList laid = laid_copy(second, t, page);
  const std::vector<FeaturePair> pairs = pair_features(laid, page, radius, similarity, weight, weight);
  if (pairs.size() < 2) return false;
  const PairCounts counts = count_pairs(pairs, laid.features.size(), page.features.size());
  double scale[2], offset[2];
  // Each axis is fitted alone as d = offset + slope * u, with u the laid coordinate and d the
  // distance to its partner. Equal weights at u 0 and 1000 with d 2 and 12 give slope 0.01, so
  // scale 1.01 and offset 2.
  for (int axis = 0; axis < 2; ++axis) {
    const bool along_x = axis == 0;
    double sw = 0, su = 0, sd = 0, suu = 0, sud = 0;
    for (const FeaturePair& p : pairs) {
      const Feature& a = laid.features[static_cast<size_t>(p.a)];
      const Feature& b = page.features[static_cast<size_t>(p.b)];
      const double w = static_cast<double>(pair_weight(a, b, p, counts, along_x));
      const double u = along_x ? a.x : a.y;
      const double d = (along_x ? b.x : b.y) - u;
      sw += w;
      su += w * u;
      sd += w * d;
      suu += w * u * u;
      sud += w * u * d;
    }
    if (sw <= 0) return false;
    const double var = suu - su * su / sw;
    // All weighted pairs at one coordinate: no slope, only the mean offset.
    const double slope = var > 1e-9 * std::max(1.0, suu) ? (sud - su * sd / sw) / var : 0.0;
    scale[axis] = 1.0 + slope;
    offset[axis] = (sd - slope * su) / sw;
    if (scale[axis] < 0.5 || scale[axis] > 1.5) return false;
  }
  FeatureTransform fix;
  fix.a = std::llround(scale[0] * 4096);
  fix.d = std::llround(scale[1] * 4096);
  fix.tx = std::llround(offset[0] * 4096);
  fix.ty = std::llround(offset[1] * 4096);
  // The correction was measured on laid coordinates, so it must be applied after t, not before.
  const FeatureTransform next = compose(fix, t);
  if (!transform_plausible(next)) return false;
  t = next;
  return true;
}

}  // namespace

// The first round pairs within a wide radius, the second within a small one once the lists lie
// closer: at 300 dots per inch 38 and then 9 pixels. A failed second round leaves the first
// correction in t.
bool fit_by_pairs(const FeatureList& second, FeatureList& page, FeatureTransform& t) {
  if (!fit_round(second, page, t, 125, 14, 28)) return false;
  return fit_round(second, page, t, 29, 7, 33);
}

int32_t final_score(FeatureList& laid, FeatureList& page, int32_t minimum) {
  const int32_t common = page.kinds & laid.kinds;
  // The higher the minimum, the closer pairs must lie: 0 gives 35 thousandths, 50 gives 20 and 100
  // gives 5.
  const int32_t r = std::clamp((100 - minimum) * 30 / 100 + 5, 5, 35);
  const std::vector<FeaturePair> pairs = pair_features(laid, page, r, 7, 0, 0);
  if (pairs.empty()) return 0;
  const int64_t rx = thousandths_to_pixels(laid.x_resolution, r);
  const int64_t ry = thousandths_to_pixels(laid.y_resolution, r);
  // Squared distance at which closeness falls to 0. At 300 dots per inch and r 20, rx and ry are 6
  // and this is 67; the floor of 30 also rules out a zero divisor.
  const int64_t big_d = std::max<int64_t>((rx * rx + ry * ry) * 15 / 16, 30);
  std::vector<char> laid_paired(laid.features.size(), 0), page_paired(page.features.size(), 0);
  int64_t m = 0;
  for (const FeaturePair& p : pairs) {
    const Feature& a = laid.features[static_cast<size_t>(p.a)];
    const Feature& b = page.features[static_cast<size_t>(p.b)];
    laid_paired[static_cast<size_t>(p.a)] = 1;
    page_paired[static_cast<size_t>(p.b)] = 1;
    const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
    // The four measures share one scale: distance 0 or weight 104 gives 256, similarity 32 or
    // weight 9 gives 0, and lower values go negative.
    const int64_t closeness = ((big_d - (dx * dx + dy * dy)) * 256) / big_d;
    const int64_t likeness = ((int64_t{p.similarity} - 32) * 256) / 42;
    const int64_t strength_a = ((int64_t{a.weight} - 9) * 256) / 95;
    const int64_t strength_b = ((int64_t{b.weight} - 9) * 256) / 95;
    int64_t value = (closeness + likeness + strength_a + strength_b) / 4;
    const int32_t ka = a.kind, kb = b.kind;
    const bool alike = ka == kb || ((ka | kb) == (kKindAlongX | kKindRuleX)) ||
                       ((ka | kb) == (kKindAlongY | kKindRuleY));
    value += alike ? 6 : -3;
    m += std::max<int64_t>(value, 0);
  }
  m *= 2;
  // Charge for an unpaired feature: weight 131 gives 128, then 144 for an along kind of the laid
  // list or 40 for an enclosed one. The least charge is 4, so many faint features still add up.
  auto cost_of = [&](const Feature& f, int64_t along, int64_t rules, int64_t enclosed) {
    int64_t u = ((int64_t{f.weight} - 89) * 256) / 84;
    switch (f.kind) {
      case kKindAlongX:
      case kKindAlongY: u = u * along / 16; break;
      case kKindRuleX:
      case kKindRuleY: u = u * rules / 16; break;
      case kKindEnclosed: u = u * enclosed / 16; break;
      default: break;
    }
    return std::max<int64_t>(u, 4);
  };
  int64_t cost = 0;
  for (size_t i = 0; i < laid.features.size(); ++i) {
    const Feature& f = laid.features[i];
    if (!laid_paired[i] && (f.kind & common)) cost += cost_of(f, 18, 16, 5);
  }
  for (size_t i = 0; i < page.features.size(); ++i) {
    const Feature& f = page.features[i];
    if (!page_paired[i] && (f.kind & common)) cost += cost_of(f, 19, 8, 16);
  }
  // The constant 299 keeps thin evidence from scoring high. One pair at distance 0, of like kind,
  // similarity 33 and weights 104, gives m = 398 and, with no cost, a score of 57.
  return static_cast<int32_t>(std::clamp<int64_t>(m * 100 / (m + 299 + cost), 0, 99));
}

int32_t score_candidate(FeatureList& page, const FeatureList& second, const FeatureList& anchors,
                        FeatureTransform& t, int32_t radius, int32_t minimum) {
  // This result can be ignored, since a failure leaves t alone and the next call decides. If that
  // one fails the score is 0, though t may already carry the first shift.
  translate_by_anchors(anchors, page, t, radius, 14, 28);
  if (!translate_by_anchors(anchors, page, t, 969, 7, 33)) return 0;
  fit_by_pairs(second, page, t);
  FeatureList laid = laid_copy(second, t, page);
  return final_score(laid, page, minimum);
}

namespace {

FeatureTransform moved(const FeatureTransform& b, int64_t x, int64_t y) {
  FeatureTransform t = b;
  t.tx = x;
  t.ty = y;
  return t;
}

std::vector<FeatureTransform> candidates(const FeatureList& f, const FeatureList& r, int32_t level) {
  FeatureTransform b;
  b.a = (int64_t{f.x_resolution} * 4096 + r.x_resolution / 2) / r.x_resolution;
  b.d = (int64_t{f.y_resolution} * 4096 + r.y_resolution / 2) / r.y_resolution;
  const int64_t sx = b.a, sy = b.d;
  // Offsets that bring together the frames' left edges, right edges and centres. They differ when
  // the scaled frames differ in size, and the span between the extremes supplies the trial points
  // below.
  const int64_t ox[3] = {int64_t{f.frame_x} * 4096 - r.frame_x * sx,
                         (int64_t{f.frame_x} + f.frame_width) * 4096 - (int64_t{r.frame_x} + r.frame_width) * sx,
                         int64_t{f.centre_x} * 4096 - r.centre_x * sx};
  const int64_t oy[3] = {int64_t{f.frame_y} * 4096 - r.frame_y * sy,
                         (int64_t{f.frame_y} + f.frame_height) * 4096 - (int64_t{r.frame_y} + r.frame_height) * sy,
                         int64_t{f.centre_y} * 4096 - r.centre_y * sy};
  const int64_t min_x = std::min({ox[0], ox[1], ox[2]}), max_x = std::max({ox[0], ox[1], ox[2]});
  const int64_t min_y = std::min({oy[0], oy[1], oy[2]}), max_y = std::max({oy[0], oy[1], oy[2]});
  const int64_t mid_x = (min_x + max_x) / 2, mid_y = (min_y + max_y) / 2;
  const int64_t x7 = (7 * max_x + min_x) / 8, x1 = (7 * min_x + max_x) / 8;
  const int64_t xq3 = (min_x + 3 * max_x) / 4, xq1 = (3 * min_x + max_x) / 4;
  const int64_t y7 = (7 * max_y + min_y) / 8, y1 = (7 * min_y + max_y) / 8;
  const int64_t yq3 = (min_y + 3 * max_y) / 4, yq1 = (3 * min_y + max_y) / 4;
  const bool wide = max_x - min_x > max_y - min_y;
  // Levels 0 and 1 try one start, level 7 tries seven. Order matters to match_features: a tie
  // keeps the earlier candidate, and the last one's score decides about the frame variant.
  switch (std::clamp(level, 0, 7)) {
    case 0:
    case 1: return {moved(b, mid_x / 3, mid_y / 3)};
    case 2: return {moved(b, mid_x / 4, mid_y / 4), moved(b, 2 * mid_x / 3, 2 * mid_y / 3)};
    case 3:
      if (wide) return {b, moved(b, x7, mid_y), moved(b, x1, mid_y)};
      return {b, moved(b, mid_x, y7), moved(b, mid_x, y1)};
    case 4:
      if (wide) return {b, moved(b, mid_x, yq3), moved(b, x7, yq1), moved(b, x1, yq1)};
      return {b, moved(b, xq3, mid_y), moved(b, xq1, y7), moved(b, xq1, y1)};
    case 5:
      return {b, moved(b, mid_x, y7), moved(b, mid_x, y1), moved(b, x1, mid_y), moved(b, x7, mid_y)};
    case 6:
      return {b, moved(b, xq3, yq3), moved(b, xq3, yq1), moved(b, xq1, yq3), moved(b, xq1, yq1),
              moved(b, mid_x, mid_y)};
    default:
      return {b, moved(b, ox[2], oy[2]), moved(b, x7, y7), moved(b, x7, y1), moved(b, x1, y7), moved(b, x1, y1),
              moved(b, mid_x, mid_y)};
  }
}

}  // namespace

bool transform_to_record(const FeatureTransform& t, AlignTransform& record) {
  AffineTransform at;
  at.sx = static_cast<int32_t>(std::clamp<int64_t>(t.a, INT32_MIN, INT32_MAX));
  at.sy = static_cast<int32_t>(std::clamp<int64_t>(t.d, INT32_MIN, INT32_MAX));
  at.kx = static_cast<int32_t>(std::clamp<int64_t>(t.b, INT32_MIN, INT32_MAX));
  at.ky = static_cast<int32_t>(std::clamp<int64_t>(t.c, INT32_MIN, INT32_MAX));
  const auto pixels = [](int64_t v) {
    // Division truncates toward zero, so the sign is taken out first to round both ways alike:
    // 6144 becomes 2 and -6144 becomes -2.
    const int64_t p = v >= 0 ? (v + 2048) / 4096 : -((-v + 2048) / 4096);
    return static_cast<int32_t>(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
  };
  at.tx = pixels(t.tx);
  at.ty = pixels(t.ty);
  try {
    at.to_formula(record);
  } catch (const TbException&) {
    return false;
  }
  return true;
}

int32_t match_features(FeatureList& page, const FeatureList& second, const FeatureList& anchors,
                       const MatchArgs& args, FeatureTransform* best_transform,
                       AlignTransform* record) {
  // Starting below 0 lets a first candidate that scores 0 still set best_t.
  int32_t best = -1, last = 0;
  FeatureTransform best_t;
  auto consider = [&](FeatureTransform t) {
    const int32_t s = score_candidate(page, second, anchors, t, args.radius, args.minimum);
    if (s > best) {
      best = s;
      best_t = t;
    }
    return s;
  };
  if (page.count() > 0 && second.count() > 0) {
    for (const FeatureTransform& t : candidates(page, second, args.level)) last = consider(t);
    // Variants are gathered first and scored later, so shears and scalings all start from the same
    // best_t and are not combined with one another.
    std::vector<FeatureTransform> variants;
    if (args.shear) {
      // Opposite cross terms make a small rotation: 120/4096 is about 1.7 degrees, 180 about 2.5
      // and 270 about 3.8.
      static constexpr int32_t kWide[6][2] = {{120, -120}, {-120, 120}, {270, -270}, {-270, 270}, {180, -180}, {-180, 180}};
      static constexpr int32_t kNarrow[2][2] = {{180, -180}, {-180, 180}};
      const auto add = [&](const int32_t (*cross)[2], int n) {
        for (int i = 0; i < n; ++i) {
          FeatureTransform s;
          s.b = cross[i][0];
          s.c = cross[i][1];
          variants.push_back(compose(s, best_t));
        }
      };
      if (args.level > 3) add(kWide, 6); else add(kNarrow, 2);
    }
    if (args.scale) {
      static constexpr int32_t kWide[4][2] = {{3960, 4231}, {4231, 3960}, {3788, 4403}, {4403, 3788}};
      static constexpr int32_t kNarrow[2][2] = {{3891, 4300}, {4300, 3891}};
      const auto add = [&](const int32_t (*scales)[2], int n) {
        for (int i = 0; i < n; ++i) {
          FeatureTransform s;
          s.a = scales[i][0];
          s.d = scales[i][1];
          variants.push_back(compose(s, best_t));
        }
      };
      if (args.level > 2) add(kWide, 4); else add(kNarrow, 2);
    }
    if (args.mode == 1 && last < 50) {
      FeatureTransform f;
      // Sizes the second frame to the page's on each axis and joins the centres. Twice the edge
      // plus the width is twice the centre, hence 2048: x 100 and width 800 give 1000 * 2048, or
      // 500 pixels.
      f.a = int64_t{page.frame_width} * 4096 / std::max(second.frame_width, 1);
      f.d = int64_t{page.frame_height} * 4096 / std::max(second.frame_height, 1);
      f.tx = (int64_t{page.frame_x} * 2 + page.frame_width) * 2048 - (int64_t{second.frame_x} * 2 + second.frame_width) * f.a / 2;
      f.ty = (int64_t{page.frame_y} * 2 + page.frame_height) * 2048 - (int64_t{second.frame_y} * 2 + second.frame_height) * f.d / 2;
      variants.push_back(f);
    }
    for (const FeatureTransform& v : variants) consider(v);
  }
  if (best < 0) best = 0;
  if (best_transform) *best_transform = best_t;
  if (record) transform_to_record(best_t, *record);
  return best;
}

}  // namespace qz
