// Fingerprint features: building from pages, grading, crowding, turns,
// transforms, summaries, pairing and the stored value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/identify/features.h"
#include "lib/forms/identify/pairing.h"
#include "lib/objects/black_objects.h"
#include "qz40m32.h"

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// Builds one feature by hand. x and y are the centre of the box, not its corner: feat(100, 200,
// 20, 10, 1) covers 90 to 110 across and 195 to 205 down. Tests that say nothing about weight and
// density get 128 and 100.
Feature feat(int32_t x, int32_t y, int32_t w, int32_t h, int32_t kind, int32_t weight = 128,
             int32_t density = 100) {
  Feature f;
  f.x = x;
  f.y = y;
  f.width = w;
  f.height = h;
  f.kind = kind;
  f.weight = weight;
  f.density = density;
  return f;
}

// Makes a list consistent the way the tests need it: kinds is the OR of the features' kinds, and
// the features are sorted by y before the frame and centre are computed. Indexes used by callers
// therefore refer to the y order, not to the order written in the braces.
FeatureList list_of(std::vector<Feature> v, int32_t page_w = 2000, int32_t page_h = 3000) {
  FeatureList l;
  l.features = std::move(v);
  l.page_width = page_w;
  l.page_height = page_h;
  for (const Feature& f : l.features) l.kinds |= f.kind;
  sort_by_y(l);
  recompute_frame(l);
  return l;
}

// Random features with centres inside 2400 x 3200 on a 2550 x 3300 page; a box up to 300 wide may
// still reach past an edge. Weights and densities span 0 to 255, and kinds are limited to the five
// single bits 1 to 16.
FeatureList random_list(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  const int32_t kinds[] = {1, 2, 4, 8, 16};
  std::vector<Feature> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(feat(static_cast<int32_t>(rng() % 2400), static_cast<int32_t>(rng() % 3200),
                     1 + static_cast<int32_t>(rng() % 300), 1 + static_cast<int32_t>(rng() % 200),
                     kinds[rng() % 5], static_cast<int32_t>(rng() % 256), static_cast<int32_t>(rng() % 256)));
  }
  return list_of(std::move(v), 2550, 3300);
}

// Features in an order that ignores how ties on y were left.
std::vector<Feature> in_full_order(std::vector<Feature> v) {
  // Compares all seven fields that feat() sets, so two lists holding the same features compare
  // equal after this sort, however equal y values were arranged. The y sort alone would leave such
  // ties in the order they came.
  std::sort(v.begin(), v.end(), [](const Feature& p, const Feature& q) {
    return std::tie(p.y, p.x, p.width, p.height, p.kind, p.weight, p.density) <
           std::tie(q.y, q.x, q.width, q.height, q.kind, q.weight, q.density);
  });
  return v;
}

// ---- frame, centre, order ------------------------------------------------------------

TEST(FeatureList, FrameAndCentre) {
  // With no features there is no box to take an edge from and no total size to divide by, so the
  // frame and the centre must come out as zeros.
  FeatureList empty;
  recompute_frame(empty);
  EXPECT_EQ(empty.frame_x, 0);
  EXPECT_EQ(empty.frame_width, 0);
  EXPECT_EQ(empty.centre_x, 0);
  EXPECT_EQ(empty.centre_y, 0);

  // Boxes: (100 - 10, 200 - 5) 20 x 10 and (300 - 50, 400 - 10) 100 x 20.
  FeatureList l = list_of({feat(300, 400, 100, 20, 4), feat(100, 200, 20, 10, 1)});
  EXPECT_EQ(l.features[0].y, 200);  // sorted by y
  // The frame is the union of the two boxes: left 90 and top 195 come from the small box, right
  // 350 and bottom 410 from the large one. The centre is the mean of a size-weighted and a plain
  // average, truncated: for y, (333 + 300) / 2 = 316.
  EXPECT_EQ(l.frame_x, 90);
  EXPECT_EQ(l.frame_y, 195);
  EXPECT_EQ(l.frame_width, 350 - 90);
  EXPECT_EQ(l.frame_height, 410 - 195);
  // x: sized (20 x 100 + 100 x 300 + 60) / 120 = 266, plain 200; mean 233.
  EXPECT_EQ(l.centre_x, 233);
  // y: sized (10 x 200 + 20 x 400 + 15) / 30 = 333, plain 300; mean 316.
  EXPECT_EQ(l.centre_y, 316);
}

TEST(FeatureList, SortIsStableOnY) {
  FeatureList l;
  // x serves as a tag for the original position. The two features at y 3 (tags 2 and 4) must come
  // before the two at y 5 (tags 1 and 3), each pair in the order it was given.
  l.features = {feat(1, 5, 1, 1, 1), feat(2, 3, 1, 1, 1), feat(3, 5, 1, 1, 1), feat(4, 3, 1, 1, 1)};
  sort_by_y(l);
  std::vector<int32_t> xs;
  for (const Feature& f : l.features) xs.push_back(f.x);
  EXPECT_EQ(xs, (std::vector<int32_t>{2, 4, 1, 3}));
}

// ---- turns and transforms -------------------------------------------------------------

TEST(FeatureList, QuarterTurn) {
  // One feature each of kinds 1, 8, 16 and 32, plus 77, which is no known kind. The page is not
  // square and the two resolutions set below differ, so a turn that forgot to exchange either pair
  // would show.
  FeatureList l = list_of({feat(10, 20, 30, 4, 1), feat(50, 60, 5, 70, 8), feat(7, 8, 9, 9, 16),
                           feat(1, 2, 3, 3, 32), feat(4, 5, 6, 6, 77)},
                          200, 100);
  l.x_resolution = 200;
  l.y_resolution = 300;
  FeatureList t = l;
  turn_features(t);
  EXPECT_EQ(t.page_width, 100);
  EXPECT_EQ(t.page_height, 200);
  EXPECT_EQ(t.x_resolution, 300);
  // (10, 20) -> (100 - 1 - 20, 10), kind 1 -> 2, sizes exchanged.
  bool seen = false;
  // The turned feature is looked up by its expected position, since a turn changes the y values
  // and with them the order. If no feature sits at (79, 10), seen stays false and the test fails
  // after the loop.
  for (const Feature& f : t.features) {
    if (f.x == 79 && f.y == 10) {
      seen = true;
      EXPECT_EQ(f.width, 4);
      EXPECT_EQ(f.height, 30);
      EXPECT_EQ(f.kind, 2);
    }
  }
  EXPECT_TRUE(seen);
  // Three further turns on a copy of the once-turned list make four in all, which is a full
  // circle.
  FeatureList back = t;
  turn_features(back);
  turn_features(back);
  turn_features(back);
  // Four turns give back the list, but an unknown kind stays 256.
  for (Feature& f : l.features) {
    if (f.kind == 77) f.kind = 256;
  }
  sort_by_y(back);
  EXPECT_EQ(back.page_width, l.page_width);
  EXPECT_EQ(back.x_resolution, l.x_resolution);
  EXPECT_TRUE(in_full_order(l.features) == in_full_order(back.features));
}

TEST(FeatureList, FourTurnsOfRandomListsGiveItBack) {
  // The kinds here are all ones a turn can map back, so unlike the test above no kind has to be
  // patched before comparing. The frame and the kinds mask are checked too, because a turn must
  // keep them in step with the features.
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    FeatureList l = random_list(seed, 200);
    FeatureList t = l;
    for (int i = 0; i < 4; ++i) turn_features(t);
    EXPECT_TRUE(in_full_order(t.features) == in_full_order(l.features)) << "seed " << seed;
    EXPECT_EQ(t.frame_x, l.frame_x);
    EXPECT_EQ(t.kinds, l.kinds);
  }
}

TEST(FeatureList, FixedPointTransform) {
  // Coefficients are fixed point with 4096 standing for 1, offsets included. x becomes 100 x 2 + 5
  // = 205 and y becomes 200 - 3 = 197. The width doubles with x, while the height keeps its 10
  // because the y scale is left at its default.
  FeatureList l = list_of({feat(100, 200, 40, 10, 1)});
  FeatureTransform t;
  t.a = 2 * 4096;  // x doubled
  t.tx = 5 * 4096;
  t.ty = -3 * 4096;
  apply_transform(l, t);
  EXPECT_EQ(l.features[0].x, 205);
  EXPECT_EQ(l.features[0].y, 197);
  EXPECT_EQ(l.features[0].width, 80);
  EXPECT_EQ(l.features[0].height, 10);
}

// ---- grading and finishing ----------------------------------------------------------------

TEST(FeatureGrade, OrdinaryBoxesGradeHighOddOnesLower) {
  // The single feature is there only to give the list a frame, from (0, 0) to (2000, 3000). The
  // cases are graded against that frame.
  FeatureList frame = list_of({feat(1000, 1500, 2000, 3000, 4)});
  struct Case {
    const char* what;
    Feature f;
    int32_t low, high;
  } cases[] = {
      {"a text line in the middle", feat(1000, 1500, 600, 30, 1, 128, 60), 100, 255},
      {"a ruled box", feat(600, 900, 400, 8, 4, 128, 200), 100, 255},
      {"a vertical rule (turned measures)", feat(600, 900, 8, 400, 8, 128, 200), 100, 255},
      {"a white box", feat(600, 900, 150, 60, 16, 128, 128), 100, 255},
      {"a tiny speck in a corner", feat(3, 3, 1, 1, 1, 128, 10), 20, 40},
      {"a white area filling the frame", feat(1000, 1500, 2000, 3000, 16, 128, 128), 24, 72},
      {"a kind without a table", feat(1000, 1500, 100, 100, 32), 0, 0},
  };
  // The cases give ranges, not exact grades, so the tables can be tuned a little without breaking
  // the test. The last one is exact: a kind without a table must grade 0.
  for (const Case& c : cases) {
    const int32_t g = feature_grade(c.f, frame);
    EXPECT_GE(g, c.low) << c.what;
    EXPECT_LE(g, c.high) << c.what;
  }
}

TEST(FeatureGrade, EveryFeatureStaysAboveTheCut) {
  // Boxes may be as large as the whole frame and lie anywhere in it, so many stick out past its
  // edges. Even then the grade must stay at 20 or more, above the cut of 19 that the finishing and
  // building tests check, and at most 176.
  std::mt19937_64 rng(7);
  FeatureList frame = list_of({feat(1200, 1600, 2400, 3200, 4)});
  const int32_t kinds[] = {1, 2, 4, 8, 16};
  for (int i = 0; i < 5000; ++i) {
    Feature f = feat(static_cast<int32_t>(rng() % 2400), static_cast<int32_t>(rng() % 3200),
                     1 + static_cast<int32_t>(rng() % 2400), 1 + static_cast<int32_t>(rng() % 3200),
                     kinds[rng() % 5], 128, static_cast<int32_t>(rng() % 256));
    const int32_t g = feature_grade(f, frame);
    EXPECT_GT(g, 19);
    EXPECT_LE(g, 176);
  }
}

TEST(FeatureList, FinishingDropsPageSizedWhiteAreas) {
  // On a 1200 x 1600 page the 1190 x 1590 white area counts as page-sized, but the 1100 x 1590 one
  // does not: being close to the page in height alone is not enough. The last feature comes in
  // with weight 10 and must survive, so finishing has to weigh it anew instead of cutting on the
  // weight it arrived with.
  FeatureList l = list_of({feat(600, 800, 1190, 1590, 16), feat(600, 800, 1100, 1590, 16),
                           feat(300, 300, 200, 100, 16), feat(300, 600, 200, 100, 4, 10)},
                          1200, 1600);
  finish_features(l);
  ASSERT_EQ(l.count(), 3);  // only the page-sized one goes
  for (const Feature& f : l.features) EXPECT_GT(f.weight, 19);
}

TEST(FeatureList, CrowdingShrinksWeightsByNeighbours) {
  // Three features within half an inch of each other (150 pixels at 300
  // dpi) and one far away: the pairs are counted in both orders.
  FeatureList l = list_of({feat(100, 100, 50, 10, 1), feat(140, 110, 50, 10, 1), feat(180, 120, 50, 10, 1),
                           feat(1500, 2500, 50, 10, 1)});
  // The radius is in thousandths of an inch: 500 at 300 dpi is 150 pixels. The list is in y order,
  // so index 3 is the lone feature at y 2500 and indexes 0 to 2 are the crowded ones.
  weigh_crowding(l, 500);
  // Alone: ((128 x 7 + 128) / 8 x 10) / 10 = 128.
  EXPECT_EQ(l.features[3].weight, 128);
  // Two neighbours, each pair seen twice: 4 counts, 1280 / 14 = 91.
  EXPECT_EQ(l.features[0].weight, 91);
  EXPECT_EQ(l.features[1].weight, 91);
}

TEST(FeatureList, KeepStrongestKeepsAtMostK) {
  // y serves as a tag. After the 200 there are two places left for three features of weight 90,
  // and the earlier two, tags 3 and 4, get them. The result stays in y order, not in order of
  // weight.
  FeatureList l = list_of({feat(1, 1, 5, 5, 1, 40), feat(1, 2, 5, 5, 1, 200), feat(1, 3, 5, 5, 1, 90),
                           feat(1, 4, 5, 5, 1, 90), feat(1, 5, 5, 5, 1, 90), feat(1, 6, 5, 5, 1, 10)});
  keep_strongest(l, 3);
  std::vector<int32_t> ys;
  for (const Feature& f : l.features) ys.push_back(f.y);
  EXPECT_EQ(ys, (std::vector<int32_t>{2, 3, 4}));
  // With 1500 features sharing at most 256 weights, ties at the threshold are certain to be
  // common. The count must still be exactly 1000, not every feature that reaches the threshold
  // weight.
  FeatureList r = random_list(3, 1500);
  keep_strongest(r, 1000);
  EXPECT_EQ(r.count(), 1000);
}

// ---- summaries -----------------------------------------------------------------------------

TEST(FeatureSummary, CopyWhenAskedForAllSpreadOtherwise) {
  FeatureList l = random_list(11, 300);
  FeatureList all = summarize_features(l, 300);
  EXPECT_TRUE(all.features == l.features);
  // Covers an empty summary, a single feature, and one less than the whole list. Each summary must
  // hold exactly k features, in y order and unaltered: the lookup below compares whole features,
  // so a changed weight would fail it.
  for (int32_t k : {0, 1, 12, 32, 299}) {
    FeatureList s = summarize_features(l, k);
    EXPECT_EQ(s.count(), k) << k;
    for (int32_t i = 1; i < s.count(); ++i) EXPECT_LE(s.features[i - 1].y, s.features[i].y);
    for (const Feature& f : s.features) {
      EXPECT_NE(std::find(l.features.begin(), l.features.end(), f), l.features.end());
    }
  }
  // Grid passes spread the summary: a 32-feature summary of features
  // clustered in one corner plus a few elsewhere takes the spread ones.
  std::vector<Feature> v;
  for (int i = 0; i < 100; ++i) v.push_back(feat(200 + i, 200 + i, 40, 40, 4, 200));
  v.push_back(feat(100, 100, 40, 40, 4, 200));    // corners of the frame, in
  v.push_back(feat(2400, 3200, 40, 40, 4, 200));  // its margin
  v.push_back(feat(1800, 300, 40, 40, 4, 30));
  v.push_back(feat(300, 2800, 40, 40, 4, 30));
  v.push_back(feat(1800, 2800, 40, 40, 4, 30));
  FeatureList c = list_of(v);
  // There are 102 features of weight 200, so picking 32 by weight alone would never reach the
  // three of weight 30. Finding all three in the summary shows that position counts as well as
  // weight.
  FeatureList s = summarize_features(c, 32);
  int spread = 0;
  for (const Feature& f : s.features) spread += f.weight == 30;
  EXPECT_EQ(spread, 3);
}

// ---- pairing ----------------------------------------------------------------------------------

TEST(FeaturePairing, SimilarityAndWindow) {
  // Identical features reach 33, the most a pair of equal densities can.
  EXPECT_EQ(feature_similarity(feat(0, 0, 50, 20, 1, 128, 64), feat(0, 0, 50, 20, 1, 128, 64)), 33);
  // 7 is the similarity floor the pairing tests pass to pair_features, so a tenfold difference in
  // both width and height must keep two features from ever pairing there.
  EXPECT_LT(feature_similarity(feat(0, 0, 50, 20, 1), feat(0, 0, 500, 200, 1)), 7);
  // Radius 10 thousandths at 300 dpi: 3 pixels; y inclusive, x strict.
  FeatureList a = list_of({feat(100, 100, 50, 20, 1)});
  // Against a's (100, 100), (100, 103) pairs because 3 rows off is still allowed, (103, 100) does
  // not because 3 columns off is not, (102, 97) pairs and (100, 104) is a row too far. The indexes
  // in the pairs refer to b after sorting by y, so the one at y 97 comes first.
  FeatureList b = list_of({feat(100, 103, 50, 20, 1), feat(103, 100, 50, 20, 1), feat(102, 97, 50, 20, 1),
                           feat(100, 104, 50, 20, 1)});
  std::vector<FeaturePair> pairs = pair_features(a, b, 10, 7, 0, 0);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(b.features[static_cast<size_t>(pairs[0].b)].x, 102);
  EXPECT_EQ(b.features[static_cast<size_t>(pairs[1].b)].y, 103);
}

TEST(FeaturePairing, MatchesANaiveSearch) {
  FeatureList a = random_list(21, 150), b = random_list(22, 150);
  // A radius of 200 thousandths at 300 dpi is 60 pixels, the number used in the plain search
  // below, with the same inclusive y and strict x. A feature may appear in several pairs; nothing
  // is matched one to one. Only the totals are compared.
  std::vector<FeaturePair> pairs = pair_features(a, b, 200, 7, 0, 0);
  size_t naive = 0;
  for (const Feature& p : a.features) {
    for (const Feature& q : b.features) {
      naive += std::abs(p.y - q.y) <= 60 && std::abs(p.x - q.x) < 60 && feature_similarity(p, q) >= 7;
    }
  }
  EXPECT_EQ(pairs.size(), naive);
}

// ---- stored value ------------------------------------------------------------------------------

TEST(FingerprintValue, RoundTrip) {
  FeatureList l = random_list(5, 120);
  l.x_resolution = 200;
  l.y_resolution = 400;
  l.features[0].density = 300;  // built densities are kept to 8 bits
  std::vector<uint8_t> v = encode_features(l);
  // A header of 36 bytes and 11 bytes per feature: 36 + 11 x 120 = 1356. The header starts with
  // the 16 bytes compared next; in that literal the V ends the hex escape before it, as V is not a
  // hex digit.
  ASSERT_EQ(v.size(), 36u + 11u * 120u);
  EXPECT_EQ(std::memcmp(v.data(), "OHVNFP\n\x1AV00001\n\x1A", 16), 0);
  FeatureList d;
  decode_features(d, v.data(), static_cast<int64_t>(v.size()), 0xFFFF);
  EXPECT_EQ(d.count(), 120);
  EXPECT_EQ(d.page_width, 2550);
  EXPECT_EQ(d.x_resolution, 200);
  EXPECT_EQ(d.y_resolution, 400);
  EXPECT_EQ(d.kinds, 31);
  // The density of 300 was stored as 255, so the original is brought down to match before the
  // comparison. Comparing by index also checks that the features come back in the order they were
  // written.
  l.features[0].density = 255;
  for (int32_t i = 0; i < 120; ++i) EXPECT_TRUE(d.features[static_cast<size_t>(i)] == l.features[static_cast<size_t>(i)]) << i;
  // The mask drops kinds.
  FeatureList m;
  decode_features(m, v.data(), static_cast<int64_t>(v.size()), 16);
  for (const Feature& f : m.features) EXPECT_EQ(f.kind, 16);
  EXPECT_EQ(m.kinds, 16);
}

TEST(FingerprintValue, KindCodesAndResolutions) {
  FeatureList l;
  // y is set to the code, so the decoded list, which comes back in y order, can be read as codes
  // 0, 1, 2, 3, 4, 5, 7, 8, 16, 32, 64. Stored 3 reads as kind 16 and stored 5 as kind 8, while 0
  // and 7 become the unknown kind 256.
  for (int32_t code : {1, 2, 3, 4, 5, 8, 16, 32, 64, 7, 0}) l.features.push_back(feat(1, code, 2, 2, code));
  l.x_resolution = 0;
  l.y_resolution = 20000;
  std::vector<uint8_t> v = encode_features(l);
  FeatureList d;
  decode_features(d, v.data(), static_cast<int64_t>(v.size()), 0xFFFF);
  std::vector<int32_t> kinds;
  for (const Feature& f : d.features) kinds.push_back(f.kind);
  EXPECT_EQ(kinds, (std::vector<int32_t>{256, 1, 2, 16, 4, 8, 256, 8, 16, 32, 64}));
  EXPECT_EQ(d.x_resolution, 300);
  EXPECT_EQ(d.y_resolution, 300);
}

TEST(FingerprintValue, MalformedValuesAreRefusedAndLeaveTheList) {
  FeatureList l = random_list(9, 3);
  const std::vector<uint8_t> good = encode_features(l);
  // Starts from a valid value, overwrites bytes at one offset and then cuts to the given size, so
  // each case has one defect. The value is 36 + 3 x 11 = 69 bytes; the version digits start at
  // offset 9 and the feature count is four bytes at offset 16, low byte first.
  auto with = [&](size_t at, std::vector<uint8_t> bytes, size_t size) {
    std::vector<uint8_t> v = good;
    std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
    v.resize(size);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
  } cases[] = {
      {"shorter than the header", with(0, {}, 35)},
      {"wrong magic", with(0, {'O', 'H', 'V', 'N', 'F', 'C'}, good.size())},
      {"wrong separator", with(6, {13}, good.size())},
      {"version 00002", with(9, {'0', '0', '0', '0', '2'}, good.size())},
      {"features cut short", with(0, {}, good.size() - 1)},
      {"count 0x7FFFFFFF", with(16, {0xFF, 0xFF, 0xFF, 0x7F}, good.size())},
      {"count 0x80000000", with(16, {0x00, 0x00, 0x00, 0x80}, good.size())},
      {"negative count", with(16, {0xFF, 0xFF, 0xFF, 0xFF}, good.size())},
  };
  for (const Case& c : cases) {
    // The list handed in has other contents than the encoded one, so a decoder that wrote even
    // part of its result before refusing would be noticed. The huge counts also check that count x
    // 11 is not worked out in 32 bits, where it would wrap.
    FeatureList kept = random_list(10, 4);
    const FeatureList before = kept;
    EXPECT_EQ(code_of([&] { decode_features(kept, c.value.data(), static_cast<int64_t>(c.value.size()), 0xFFFF); }),
              kErrBadFingerprint)
        << c.what;
    EXPECT_TRUE(kept.features == before.features) << c.what;
  }
  FeatureList n;
  EXPECT_EQ(code_of([&] { decode_features(n, nullptr, 100, 31); }), kErrBadFingerprint);
}

// ---- building from pages -------------------------------------------------------------------------

class FeatureBuild : public LibraryTest {
 protected:
  // The search switch is not tied to a test object, so it is turned off here in case a build threw
  // while it was on. The tests do not free their own pages; freeing them here is also what lets
  // the form page test expect a single image in use.
  void TearDown() override {
    features_search_each_size_for_tests(false);
    FreeAllImages();
    LibraryTest::TearDown();
  }
  // BlackOut takes left, top, width, height, not two corners. A failed ASSERT returns from this
  // helper only; the test goes on but is marked as failed.
  static void box(int16_t h, int32_t left, int32_t top, int32_t width, int32_t height) {
    const int32_t r[4] = {left, top, width, height};
    ASSERT_EQ(BlackOut(h, r), 0);
  }
  // An outlined box with 3-pixel rules.
  static void frame(int16_t h, int32_t left, int32_t top, int32_t width, int32_t height) {
    box(h, left, top, width, 3);
    box(h, left, top + height - 3, width, 3);
    box(h, left, top, 3, height);
    box(h, left + width - 3, top, 3, height);
  }
  // A 300-dpi letter-like form: ruled boxes and lines of "words".
  static int16_t form_page() {
    // The five boxes start at x 100 and y 200 + 250r and are 500 + 60r wide and 180 high. The form
    // page test works out the box centres from the same numbers, so the two must be changed
    // together.
    const int16_t h = BlankImage(1200, 1600, 300, 300);
    EXPECT_GE(h, 0);
    frame(h, 50, 50, 1100, 1500);
    for (int r = 0; r < 5; ++r) frame(h, 100, 200 + r * 250, 500 + r * 60, 180);
    for (int line = 0; line < 8; ++line) {
      for (int word = 0; word < 4; ++word) box(h, 700 + word * 110, 220 + line * 120, 80, 25);
    }
    return h;
  }
};

TEST_F(FeatureBuild, BlankPageAndNoImageGiveEmptyLists) {
  FeatureList l;
  // Handle -1 means no image: the build must give an empty list, not fail. A blank page gives no
  // features either, but its page size and resolutions are still filled in.
  build_features(l, -1, true, true, true, 0);
  EXPECT_EQ(l.count(), 0);
  EXPECT_EQ(l.centre_x, 0);
  const int16_t blank = BlankImage(800, 600, 0, 20000);
  ASSERT_GE(blank, 0);
  build_features(l, blank, true, true, true, 0);
  EXPECT_EQ(l.count(), 0);
  EXPECT_EQ(l.frame_width, 0);
  EXPECT_EQ(l.page_width, 800);
  EXPECT_EQ(l.page_height, 600);
  // Resolutions of 0 and 20000 read as 300.
  EXPECT_EQ(l.x_resolution, 300);
  EXPECT_EQ(l.y_resolution, 300);
}

TEST_F(FeatureBuild, FormPageYieldsEveryFamilyAboveTheCut) {
  const int16_t h = form_page();
  FeatureList l;
  build_features(l, h, true, true, true, 0);
  // Indexed directly by kind, so 17 places reach kind 16. The ASSERT in the loop comes before the
  // increment and keeps any other kind from indexing outside the array.
  int per_kind[17] = {};
  for (const Feature& f : l.features) {
    EXPECT_GT(f.weight, 19);
    EXPECT_GE(f.width, 1);
    EXPECT_LE(f.density, 255);
    ASSERT_TRUE(f.kind == 1 || f.kind == 2 || f.kind == 4 || f.kind == 8 || f.kind == 16);
    ++per_kind[f.kind];
  }
  EXPECT_GT(per_kind[1], 5);
  EXPECT_GT(per_kind[4], 5);
  EXPECT_GT(per_kind[8], 5);
  EXPECT_GE(per_kind[16], 5);  // the five boxes' insides at least
  EXPECT_EQ(l.kinds, 31);
  for (int32_t i = 1; i < l.count(); ++i) EXPECT_LE(l.features[i - 1].y, l.features[i].y);
  // The page is left as it was and no work copy stays behind.
  int used = 0;
  // ImageStat returns 0 for a handle in use. The one expected is the form page itself; a second
  // would be a working copy the build did not free.
  for (int16_t s = 0; s < 1000; ++s) {
    QzImageStat st;
    used += ImageStat(s, &st, 0) == 0;
  }
  EXPECT_EQ(used, 1);

  // The white insides of the five ruled boxes are found where they are.
  for (int r = 0; r < 5; ++r) {
    // For the first box this gives (100 + 250, 200 + 90) = (350, 290). Three pixels of slack
    // either way cover the rules' thickness and rounding.
    const int32_t cx = 100 + (500 + r * 60) / 2, cy = 200 + r * 250 + 90;
    bool found = false;
    for (const Feature& f : l.features) {
      found |= f.kind == 16 && std::abs(f.x - cx) <= 3 && std::abs(f.y - cy) <= 3;
    }
    EXPECT_TRUE(found) << "box " << r;
    if (!found) {
      for (const Feature& f : l.features) {
        if (f.kind == 16) ADD_FAILURE() << f.x << "," << f.y << " " << f.width << "x" << f.height;
      }
    }
  }
}

TEST_F(FeatureBuild, ObjectBasedBuildAndTurnedPage) {
  const int16_t h = form_page();
  FeatureList l;
  build_object_features(l, h, true, true, true, 3);
  EXPECT_GT(l.count(), 20);
  for (const Feature& f : l.features) EXPECT_GT(f.weight, 19);
  // The page turned a quarter clockwise gives about the turned list.
  FeatureList plain;
  build_features(plain, h, true, true, true, 0);
  // The flip changes the page behind h, so the upright list has to be built before it. Turning
  // that list should then give about what a fresh build finds on the turned page.
  ASSERT_EQ(ImageFlip(h, 1), 0);
  FeatureList turned;
  build_features(turned, h, true, true, true, 0);
  FeatureList expect = plain;
  turn_features(expect);
  std::vector<FeaturePair> pairs = pair_features(expect, turned, 10, 7, 0, 0);
  // Asks for at least 0.8 pairs per expected feature, written with whole numbers. Some difference
  // is allowed because the turned page is searched afresh, and features near a limit may fall on
  // either side of it.
  EXPECT_GE(pairs.size() * 10, static_cast<size_t>(expect.count()) * 8);
}

// The lists of every family built with one object search per processed
// copy, filtered by size, against a search for every size tried: random
// pages (specks, text, long runs; at 300 and 100 dpi, so that the first
// size finds too few objects or too many), a page of a few shapes, one
// whose objects reach its last line, and the corpus pages.
TEST_F(FeatureBuild, OneObjectSearchGivesTheFeaturesOfASearchPerSize) {
  struct Page {
    int16_t handle;
    std::string name;
  };
  std::vector<Page> pages;
  const PageStyle styles[] = {PageStyle::Noise, PageStyle::Text, PageStyle::LongRuns, PageStyle::Mixed};
  uint64_t seed = 4141;
  for (const PageStyle style : styles) {
    // Each style gets its own seed, and the same page is held twice, at 300 and at 100 dpi, so
    // only the resolution differs between the two entries.
    const NaivePage page = random_page(900, 700, ++seed, style);
    pages.push_back({new_handle_holding(page, 300, 300), "random " + std::to_string(seed)});
    pages.push_back({new_handle_holding(page, 100, 100), "random 100 dpi " + std::to_string(seed)});
  }
  const int16_t few = BlankImage(900, 900, 300, 300);
  box(few, 100, 100, 300, 20);
  box(few, 100, 300, 20, 300);
  box(few, 500, 500, 120, 120);
  pages.push_back({few, "few shapes"});
  // Each shape's top and height add up to 400 - k % 3 on this 400-line page. For k = 4 the top is
  // 360 and the height 39, so it ends one line short of the bottom.
  const int16_t bottom = BlankImage(600, 400, 300, 300);
  // Shapes ending on the last line and one or two lines above it.
  for (int k = 0; k < 40; ++k) box(bottom, 10 + k * 14, 300 + (k % 5) * 15, 6, 100 - (k % 5) * 15 - k % 3);
  pages.push_back({bottom, "shapes on and near the last line"});
  const std::vector<std::string>& corpus = present_corpus_pages();
  // Takes every third corpus page to limit the running time; with no corpus pages the loop adds
  // nothing.
  for (size_t k = 0; k < corpus.size(); k += 3) {
    const int16_t h = TbLoadImage(page_file(corpus[k]).c_str(), nullptr);
    ASSERT_GE(h, 0) << corpus[k] << " " << TbError();
    pages.push_back({h, corpus[k]});
  }
  for (const Page& p : pages) {
    SCOPED_TRACE(p.name);
    ASSERT_GE(p.handle, 0);
    // Both builds read the same handle, so they differ only in the switch, which goes off again
    // before the comparisons. The sizes are asserted equal first, because the loop indexes both
    // lists with one counter.
    FeatureList once, each;
    build_features(once, p.handle, true, true, true, 0);
    features_search_each_size_for_tests(true);
    build_features(each, p.handle, true, true, true, 0);
    features_search_each_size_for_tests(false);
    EXPECT_EQ(once.kinds, each.kinds);
    EXPECT_EQ(once.frame_x, each.frame_x);
    EXPECT_EQ(once.frame_y, each.frame_y);
    EXPECT_EQ(once.frame_width, each.frame_width);
    EXPECT_EQ(once.frame_height, each.frame_height);
    ASSERT_EQ(once.features.size(), each.features.size());
    for (size_t i = 0; i < once.features.size(); ++i) ASSERT_TRUE(once.features[i] == each.features[i]) << i;
  }
  // A keep-order request before the build holds for its first search
  // either way.
  for (const Page& p : {pages[0], pages[2]}) {
    SCOPED_TRACE(p.name + ", keep order");
    FeatureList once, each;
    objects_keep_order();
    build_features(once, p.handle, true, false, false, 0);
    EXPECT_FALSE(objects_take_keep_order());
    features_search_each_size_for_tests(true);
    objects_keep_order();
    build_features(each, p.handle, true, false, false, 0);
    features_search_each_size_for_tests(false);
    ASSERT_EQ(once.features.size(), each.features.size());
    for (size_t i = 0; i < once.features.size(); ++i) ASSERT_TRUE(once.features[i] == each.features[i]) << i;
  }
}

}  // namespace
}  // namespace qz::test
