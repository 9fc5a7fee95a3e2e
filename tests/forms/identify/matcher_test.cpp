// The matcher: anchor translation, the least-squares fit, the final score
// and the candidate search.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/forms/identify/features.h"
#include "lib/forms/identify/matcher.h"
#include "lib/forms/identify/pairing.h"

namespace qz::test {
namespace {

// A form-like list at 300 dpi: boxes of every kind spread over a letter page.
FeatureList form_list(uint64_t seed, int n = 150) {
  // The raw engine output with % is used instead of a standard distribution: the standard fixes
  // the numbers of mt19937_64 but not those of the distributions, so a seed gives the same list
  // with every library and the score limits below hold.
  std::mt19937_64 rng(seed);
  // Each kind is one bit of its own, so the kinds of a list can be gathered by OR; all five
  // together make 31.
  const int32_t kinds[] = {1, 2, 4, 8, 16};
  FeatureList l;
  l.page_width = 2550;
  l.page_height = 3300;
  for (int i = 0; i < n; ++i) {
    Feature f;
    f.kind = kinds[rng() % 5];
    f.x = 150 + static_cast<int32_t>(rng() % 2250);
    f.y = 150 + static_cast<int32_t>(rng() % 3000);
    f.width = 20 + static_cast<int32_t>(rng() % 400);
    f.height = 10 + static_cast<int32_t>(rng() % 120);
    f.weight = 60 + static_cast<int32_t>(rng() % 100);
    f.density = 40 + static_cast<int32_t>(rng() % 150);
    l.features.push_back(f);
    l.kinds |= f.kind;
  }
  // The boxes come in random order of y, so the list is sorted, and its frame worked out again,
  // before a test uses it.
  sort_by_y(l);
  recompute_frame(l);
  return l;
}

// Returns a moved copy and leaves l alone. Factors and offsets are fixed point with 4096 as 1.0: a
// scale of 1.03 gives 4218.88, rounded to 4219, and a dx of 45 gives 184320.
FeatureList transformed(const FeatureList& l, double scale, int32_t dx, int32_t dy) {
  FeatureTransform t;
  t.a = t.d = std::llround(scale * 4096);
  t.tx = int64_t{dx} * 4096;
  t.ty = int64_t{dy} * 4096;
  FeatureList out = l;
  apply_transform(out, t);
  return out;
}

TEST(Matcher, CopyScoresTheMaximumEmptyScoresZero) {
  FeatureList l = form_list(1);
  FeatureList copy = l;
  const int32_t same = final_score(copy, l, 50);
  EXPECT_GE(same, 95);
  // Every pair is at distance 0 with the same kind: no unmatched cost.
  FeatureList empty;
  // The empty list still claims all five kinds (1+2+4+8+16), so its zero score comes from having
  // no features and not from having no kind in common.
  empty.kinds = 31;
  FeatureList c2 = l;
  EXPECT_EQ(final_score(empty, c2, 50), 0);
  EXPECT_EQ(final_score(c2, empty, 50), 0);
  const FeatureList summary = summarize_features(l, 32);
  EXPECT_EQ(match_features(empty, l, summary, MatchArgs{}, nullptr, nullptr), 0);
  FeatureList c3 = l;
  EXPECT_EQ(match_features(c3, empty, empty, MatchArgs{}, nullptr, nullptr), 0);
}

TEST(Matcher, AMissingHalfLowersTheScore) {
  FeatureList l = form_list(2);
  FeatureList half = l;
  // The list is sorted by y, so cutting it to 75 of 150 boxes keeps the upper ones; the frame
  // still covers the whole list until it is recomputed.
  half.features.resize(half.features.size() / 2);
  recompute_frame(half);
  FeatureList c = l;
  FeatureList other = form_list(99);
  EXPECT_LT(final_score(half, c, 50), final_score(l, c, 50));
  // Seed 99 draws boxes of the same ranges and kinds in other places: a likeness of statistics
  // alone must stay far below the 95 of a copy.
  EXPECT_LT(final_score(other, c, 50), 40);
}

TEST(Matcher, ShiftedPageIsBroughtBackIntoRegister) {
  struct Case {
    int32_t dx, dy;
  } cases[] = {{0, 0}, {45, -30}, {-59, 59}, {20, 50}};
  for (const Case& c : cases) {
    FeatureList form = form_list(3);
    FeatureList page = transformed(form, 1.0, c.dx, c.dy);
    const FeatureList summary = summarize_features(form, 32);
    MatchArgs args;
    args.level = 3;
    args.radius = 1000;
    FeatureTransform t;
    AlignTransform record;
    const int32_t score = match_features(page, form, summary, args, &t, &record);
    EXPECT_GE(score, 90) << c.dx << "," << c.dy;
    // The transform leads from the form to the page, so the offset comes back with the sign it was
    // given: 45 is expected as 45 * 4096, within two pixels.
    EXPECT_NEAR(static_cast<double>(t.tx) / 4096, c.dx, 2.0);
    EXPECT_NEAR(static_cast<double>(t.ty) / 4096, c.dy, 2.0);
    // The record states the same mapping without the factor 4096: scale near 1, cross term near 0
    // and offsets in pixels.
    EXPECT_NEAR(record.b_x, 1.0, 0.01);
    EXPECT_NEAR(record.a_x, 0.0, 0.01);
    EXPECT_NEAR(record.c_x, c.dx, 2.0);
    EXPECT_NEAR(record.c_y, c.dy, 2.0);
  }
}

TEST(Matcher, ScaledPageIsFittedAtThreeHundredDpi) {
  // Coordinates of a 300-dpi page: the sums of the fit pass 32 bits.
  FeatureList form = form_list(4, 400);
  FeatureList page = transformed(form, 1.03, 10, -10);
  const FeatureList summary = summarize_features(form, 32);
  MatchArgs args;
  args.level = 3;
  args.radius = 1000;
  args.scale = true;
  FeatureTransform t;
  const int32_t with_scale = match_features(page, form, summary, args, &t, nullptr);
  EXPECT_GE(with_scale, 80);
  // The tolerance of 0.005 is about 20 units of 1/4096, well below the 0.03 that separates the
  // wanted scale from an unfitted 1.0.
  EXPECT_NEAR(static_cast<double>(t.a) / 4096, 1.03, 0.005);
  EXPECT_NEAR(static_cast<double>(t.d) / 4096, 1.03, 0.005);
}

TEST(Matcher, TranslationFailsWithoutWeight) {
  FeatureList form = form_list(5, 30);
  // The weights are cleared before the page is copied, so neither list has any.
  for (Feature& f : form.features) f.weight = 0;
  FeatureList page = form;
  FeatureTransform t;
  // Pairs exist, but none carries weight: the step fails and t stays.
  EXPECT_FALSE(pair_features(form, page, 500, 7, 0, 0).empty());
  EXPECT_FALSE(translate_by_anchors(form, page, t, 500, 7, 0));
  EXPECT_EQ(t, FeatureTransform{});
  FeatureList other = form_list(6, 30);
  // These boxes do have weight (60 to 159), but the page lies 2000 pixels off both ways and the
  // reach is 100 instead of 500.
  FeatureList far = transformed(other, 1.0, 2000, 2000);
  EXPECT_FALSE(translate_by_anchors(other, far, t, 100, 7, 0));
}

TEST(Matcher, FitOfAnAlignedPageKeepsTheIdentityAndNeedsTwoPairs) {
  FeatureList form = form_list(7, 200);
  FeatureList page = form;
  FeatureTransform t;
  EXPECT_TRUE(fit_by_pairs(form, page, t));
  // Two units of 4096 are a scale error of about 0.0005, or little more than one pixel across a
  // page 2550 wide.
  EXPECT_NEAR(static_cast<double>(t.a), 4096, 2);
  EXPECT_NEAR(static_cast<double>(t.d), 4096, 2);
  EXPECT_NEAR(static_cast<double>(t.tx) / 4096, 0, 0.5);
  FeatureList one = form;
  // A single pair fits endlessly many combinations of scale and offset, so the fit must refuse it
  // and leave u as it was.
  one.features.resize(1);
  recompute_frame(one);
  FeatureList page1 = one;
  FeatureTransform u;
  EXPECT_FALSE(fit_by_pairs(one, page1, u));
  EXPECT_EQ(u, FeatureTransform{});
}

TEST(Matcher, ComposeAndPlausibility) {
  FeatureTransform s;
  s.a = 2 * 4096;
  s.tx = 4096;
  FeatureTransform m;
  m.tx = 3 * 4096;
  const FeatureTransform c = compose(s, m);  // x -> 2 (x + 3) + 1
  // In fixed point the offset is 8192 * 12288 / 4096 + 4096 = 28672, which is 7 * 4096. Applying s
  // first would give 2x + 1 + 3 and an offset of 4 * 4096, so the check also settles the order.
  EXPECT_EQ(c.a, 2 * 4096);
  EXPECT_EQ(c.tx, 7 * 4096);
  FeatureTransform bad;
  // Just over half of 4096, with the other members still those of the identity.
  bad.b = 2049;
  EXPECT_FALSE(transform_plausible(bad));
  // Set back to 0 so that the next refusal can only come from a, which at 80 is a scale of about
  // 0.02.
  bad.b = 0;
  bad.a = 80;
  EXPECT_FALSE(transform_plausible(bad));
  EXPECT_TRUE(transform_plausible(FeatureTransform{}));
}

}  // namespace
}  // namespace qz::test
