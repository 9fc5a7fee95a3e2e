// The matcher: how well a second feature list (a form's fingerprint or a
// template's list) describes the same form as a first one (the page's), and
// the transform that lays the second onto the first. Scores run 0..99.
#pragma once

#include <cstdint>

#include "lib/forms/identify/features.h"
#include "lib/image/model/align_transform.h"

namespace qz {

struct MatchArgs {
  int32_t mode = 0;    // 1: also try the frame transform after a weak start
  int32_t level = 1;   // 0..7: how many candidate offsets are tried
  bool shear = false;  // try small rotations of the best
  int32_t radius = 500;  // thousandths of an inch, for the anchor translation
  int32_t minimum = 50;  // sets the radius of the final score
  bool scale = false;  // try small scalings of the best
};

// The transform f after t (x'' = f(t(x))).
FeatureTransform compose(const FeatureTransform& f, const FeatureTransform& t);
// True when the linear part is plausible (scales above 80/4096 and below 50,
// cross terms within a half).
bool transform_plausible(const FeatureTransform& t);

// Weighted median translation of the anchors (laid by t) onto the page list;
// false (t unchanged) when no pair carries weight.
bool translate_by_anchors(const FeatureList& anchors, FeatureList& page, FeatureTransform& t,
                          int32_t radius, int32_t min_similarity, int32_t min_weight);
// Least-squares fit of scale and offset per axis in two rounds; false (t
// keeping its last good state) when a round fails.
bool fit_by_pairs(const FeatureList& second, FeatureList& page, FeatureTransform& t);
// Score 0..99 of a list already laid onto the page.
int32_t final_score(FeatureList& laid, FeatureList& page, int32_t minimum);
// Score of one candidate transform, refined in place.
int32_t score_candidate(FeatureList& page, const FeatureList& second, const FeatureList& anchors,
                        FeatureTransform& t, int32_t radius, int32_t minimum);

// The matcher: the best score and its transform (in fixed point and, when
// record is given, as the alignment record).
int32_t match_features(FeatureList& page, const FeatureList& second, const FeatureList& anchors,
                       const MatchArgs& args, FeatureTransform* best_transform,
                       AlignTransform* record);

// The alignment record of a fixed-point transform; false when an offset does
// not fit (record unchanged).
bool transform_to_record(const FeatureTransform& t, AlignTransform& record);

}  // namespace qz
