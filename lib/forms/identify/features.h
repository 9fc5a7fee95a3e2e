// Fingerprint features: black shapes of a page found after morphological
// processing, each reduced to a box, a kind, an ink density and a weight.
// A FeatureList is the fingerprint form of a page; form identification and
// the matcher (matcher.h) work only on these lists.
//
// Lists are built from an image through the library's own exports, called
// on temporary copies that are freed on every way out; a failed export
// raises TbException with the last-error code.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/error_codes.h"

namespace qz {

// Feature kinds. Kinds 1 and 2, 4 and 8, 32 and 64 form pairs that a quarter
// turn swaps; 16 stays 16; 256 is a stored kind code that is none of these.
enum FeatureKind : int32_t {
  kKindAlongX = 1,      // shapes found after smearing along x
  kKindAlongY = 2,      // ... along y
  kKindRuleX = 4,       // long shapes after growth in both directions, along x
  kKindRuleY = 8,       // ... along y
  kKindEnclosed = 16,   // white areas enclosed by black
  kKindOtherX = 32,
  kKindOtherY = 64,
  kKindUnknown = 256,
};

struct Feature {
  int32_t x = 0;       // column of the box centre
  int32_t y = 0;       // line of the box centre
  int32_t width = 1;   // at least 1
  int32_t height = 1;  // at least 1
  int32_t kind = 0;
  int32_t weight = 0;   // 0..255
  int32_t density = 0;  // (area / 2 + black x 128) / area, 0..255
  int32_t reserved = 0;
  bool operator==(const Feature&) const = default;
};

struct FeatureList {
  int32_t kinds = 0;  // or of the kinds built into the list
  int32_t x_resolution = 300;
  int32_t y_resolution = 300;
  int32_t frame_x = 0, frame_y = 0, frame_width = 0, frame_height = 0;
  int32_t centre_x = 0, centre_y = 0;
  int32_t page_height = 0, page_width = 0;
  std::vector<Feature> features;

  int32_t count() const { return static_cast<int32_t>(features.size()); }
  // Empty, kinds 0, resolutions 300, no page.
  void reset() { *this = FeatureList(); }
};

// A resolution outside 10..10000 dots per inch is taken as 300.
int32_t usable_resolution(int32_t resolution);

// Frame (the box enclosing all feature boxes, width and height at least 1,
// all zero for an empty list) and centre of the list.
void recompute_frame(FeatureList& list);
// Stable sort on y.
void sort_by_y(FeatureList& list);

// ---- Building from an image -------------------------------------------

// Test hook: on smears the x features' copy with ImageGrow and
// ImageErode, as the row walk that does it otherwise is checked against.
void features_smear_by_exports_for_tests(bool on);
// Test hook: on smears the x features on a copy of the page, as the smear
// made from the page's rows into an image of its own is checked against.
void features_smear_on_copy_for_tests(bool on);
// Test hook: on runs the object search again for every smaller size the
// feature build tries, as the single search filtered by size is checked
// against.
void features_search_each_size_for_tests(bool on);

// Resets the list and builds the chosen families of the image behind the
// handle at growth level `level`, then finishes the list. Handle -1 leaves
// the list empty.
void build_features(FeatureList& list, int16_t handle, bool along, bool rules, bool enclosed,
                    int32_t level);
// Adds one family (kind 1, 2, 4 or 8 (both), or 16) to the list, then
// finishes it.
void add_feature_family(FeatureList& list, int16_t handle, int32_t kind, int32_t level);
// The object-based build: the families at three growth levels merged.
void build_object_features(FeatureList& list, int16_t handle, bool along, bool rules,
                           bool enclosed, int32_t object_level);

// ---- Operations on lists ------------------------------------------------

// Grade, sort, drop weak and page-size features, weigh crowding, bound the
// count to 1000.
void finish_features(FeatureList& list);
// The grade of a feature in a list with the given frame (0..255).
int32_t feature_grade(const Feature& f, const FeatureList& frame);
// Each weight shrinks with the number of neighbours within radius
// (thousandths of an inch).
void weigh_crowding(FeatureList& list, int32_t radius);
// Drops features of weight 19 or less and kind-16 features about as large
// as the page.
void drop_weak_features(FeatureList& list);
// Merges two finished lists: features found in both gain weight.
FeatureList merge_features(FeatureList& x, FeatureList& y);
// Keeps the k strongest features in their order (at most k).
void keep_strongest(FeatureList& list, int32_t k);
// A well-spread summary of k features (a copy when k >= count).
FeatureList summarize_features(const FeatureList& list, int32_t k);
// Quarter turn clockwise of the page the list describes.
void turn_features(FeatureList& list);

// A fixed-point transform of feature positions: x' = (a x + b y + tx) / 4096,
// y' = (c x + d y + ty) / 4096, offsets in 1/4096 pixel.
struct FeatureTransform {
  int64_t a = 4096, b = 0, c = 0, d = 4096;
  int64_t tx = 0, ty = 0;
  bool operator==(const FeatureTransform&) const = default;
};
void apply_transform(FeatureList& list, const FeatureTransform& t);

// ---- Stored value ---------------------------------------------------------

// The "OHVNFP" value of the list (sorted by y first): 36 + 11 x count bytes.
std::vector<uint8_t> encode_features(FeatureList& list);
// Reads a value; features whose kind is not in mask are dropped. A
// malformed value raises 4404 and leaves the list as it was.
void decode_features(FeatureList& list, const uint8_t* value, int64_t size, int32_t mask);

}  // namespace qz
