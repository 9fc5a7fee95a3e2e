/*
 * Turns a page image into a list of weighted boxes, and merges, moves, shortens and stores such
 * lists. A family smears a working copy, searches it for objects and appends them as features;
 * finish_features then grades them against the frame of the whole list, thins out weak and crowded
 * ones and leaves the list in y order. Grading reads the frame, so recompute_frame has to run
 * before it. The builders fill a local list and move it to the caller at the end, so an exception
 * leaves the caller's list as it was.
 */
#include "lib/base/test_hooks.h"
#include "lib/forms/identify/features.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/identify/pairing.h"
#include "lib/forms/identify/row_smear.h"
#include "lib/image/io/image_table.h"
#include "lib/objects/black_objects.h"
#include "qz40m32.h"

namespace qz {

// Both limits pass: 10 and 10000 are kept, while 0, 9 and 10001 become 300, so the smear sizes are
// not computed from a missing resolution.
int32_t usable_resolution(int32_t resolution) {
  return resolution < 10 || resolution > 10000 ? 300 : resolution;
}

// ---- Frame and order --------------------------------------------------------

namespace {

// A feature stores its centre, with half the width rounded up. A box at left 10 of width 5 has x =
// 13, and 13 - 3 gives 10 back; collect_objects rounds the same way.
int32_t box_left(const Feature& f) { return f.x - (f.width + 1) / 2; }
int32_t box_top(const Feature& f) { return f.y - (f.height + 1) / 2; }

}  // namespace

// Has to run again after features are added, moved, resized or removed, since grading and the
// summary's grid measure against this frame. An empty list gets zeros and returns before the
// divisions by the count.
void recompute_frame(FeatureList& list) {
  list.frame_x = list.frame_y = list.frame_width = list.frame_height = 0;
  list.centre_x = list.centre_y = 0;
  if (list.features.empty()) return;
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  int64_t sum_x = 0, sum_y = 0, sum_wx = 0, sum_hy = 0, sum_w = 0, sum_h = 0;
  for (const Feature& f : list.features) {
    left = std::min<int64_t>(left, box_left(f));
    top = std::min<int64_t>(top, box_top(f));
    // Right and bottom are one past the box, so right - left is a width without a further + 1.
    right = std::max<int64_t>(right, int64_t{box_left(f)} + f.width);
    bottom = std::max<int64_t>(bottom, int64_t{box_top(f)} + f.height);
    sum_x += f.x;
    sum_y += f.y;
    sum_wx += int64_t{f.width} * f.x;
    sum_hy += int64_t{f.height} * f.y;
    sum_w += f.width;
    sum_h += f.height;
  }
  const int64_t n = list.count();
  list.frame_x = static_cast<int32_t>(left);
  list.frame_y = static_cast<int32_t>(top);
  list.frame_width = static_cast<int32_t>(std::max<int64_t>(right - left, 1));
  list.frame_height = static_cast<int32_t>(std::max<int64_t>(bottom - top, 1));
  // The centre is the mean of the size-weighted and the plain centres; a
  // list whose sizes sum to nothing (a transform can shrink them) uses the
  // plain one alone.
  const int64_t plain_x = (sum_x + n / 2) / n, plain_y = (sum_y + n / 2) / n;
  const int64_t sized_x = sum_w > 0 ? (sum_wx + sum_w / 2) / sum_w : plain_x;
  const int64_t sized_y = sum_h > 0 ? (sum_hy + sum_h / 2) / sum_h : plain_y;
  // Features at x = 100 (width 10) and x = 200 (width 30) have the plain centre 150 and the sized
  // centre 175, which makes 162.
  list.centre_x = static_cast<int32_t>((sized_x + plain_x) / 2);
  list.centre_y = static_cast<int32_t>((sized_y + plain_y) / 2);
}

// The sort is stable: features on one y keep their order, which decides ties in keep_strongest and
// summarize_features.
void sort_by_y(FeatureList& list) {
  std::stable_sort(list.features.begin(), list.features.end(),
                   [](const Feature& p, const Feature& q) { return p.y < q.y; });
}

// ---- Grading ------------------------------------------------------------------

namespace {

// Upper bounds of the bins, inclusive. Three bounds make 4 bins (2 bits) and seven make 8 (3
// bits), so a feature's five bins pack into 12 bits, the 4096 entries of a grade table.
struct GradeBins {
  std::array<int32_t, 3> density;
  std::array<int32_t, 3> first_position;
  std::array<int32_t, 3> second_position;
  std::array<int32_t, 7> first_size;
  std::array<int32_t, 7> second_size;
};

// One row per grade table. Positions are distances from the nearer frame edge, 0 to 512, and sizes
// are 512ths of the frame, so the bounds do not depend on the resolution.
constexpr GradeBins kBins[3] = {
    {{39, 55, 75}, {169, 294, 399}, {164, 299, 399}, {3, 17, 33, 53, 81, 174, 259},
     {1, 3, 12, 15, 21, 61, 109}},
    {{77, 114, 154}, {159, 299, 394}, {154, 289, 394}, {10, 27, 49, 79, 129, 234, 399},
     {2, 4, 6, 13, 26, 84, 249}},
    {{89, 109, 121}, {139, 259, 399}, {159, 269, 409}, {6, 10, 22, 38, 59, 84, 127},
     {6, 9, 13, 22, 31, 39, 55}},
};

// The grading rule. An ordinary box grades 128. Each sign of a poor feature
// takes a quarter off: faint ink (the lowest density bin), a place in a
// corner of the frame (both positions in the outer bin), an extreme size
// on one axis (the largest bin), once more when both are; a shape short
// along its own direction (the smallest first-size bin) takes half. Thin is
// no fault: rules and text lines are thin across. Every feature keeps at
// least 24, above the cut of the finishing step, so text and ruled boxes
// survive; white areas as large as the page go by their own rule there.
constexpr uint8_t rule_grade(int32_t table, int32_t density, int32_t p1, int32_t p2, int32_t s1, int32_t s2) {
  // The cuts multiply, and each truncates. The harshest mix, s1 = 0 with faint ink, a corner and
  // s2 = 7, runs 128, 96, 72, 54, 27, which still clears the cut of 19 in drop_if.
  int32_t g = 128;
  // Smeared shapes: long ones (rules, full lines) are what a blank form
  // and its filled copies share; short ones are mostly what was filled in.
  if (table == 0 && s1 >= 5) g = 176;
  if (table == 0 && s1 >= 1 && s1 <= 2) g = 88;
  if (density == 0) g = g * 3 / 4;
  if (p1 == 0 && p2 == 0) g = g * 3 / 4;
  if (s1 == 7 || s2 == 7) g = g * 3 / 4;
  if (s1 == 7 && s2 == 7) g = g * 3 / 4;
  if (s1 == 0) g = g / 2;
  return static_cast<uint8_t>(g < 24 ? 24 : g);
}

constexpr std::array<uint8_t, 4096> make_grade_table(int32_t table) {
  std::array<uint8_t, 4096> t{};
  // The index holds density, first position, second position, first size and second size from the
  // top bits down. Entry 2529 is bins 2, 1, 3, 4 and 1. feature_grade packs its index in the same
  // order, so the two must change together.
  for (int32_t i = 0; i < 4096; ++i) {
    t[static_cast<size_t>(i)] =
        rule_grade(table, i >> 10, (i >> 8) & 3, (i >> 6) & 3, (i >> 3) & 7, i & 7);
  }
  return t;
}

// The three stored tables (kinds 1/2, 4/8, 16), made by the one rule.
constexpr std::array<uint8_t, 4096> kGradeTables[3] = {make_grade_table(0), make_grade_table(1),
                                                        make_grade_table(2)};

template <size_t N>
int32_t bin_of(int64_t v, const std::array<int32_t, N>& bounds) {
  // The first bound not below v wins: with density bounds 39, 55, 75, a value of 39 is bin 0, 40
  // is bin 1 and 76 is bin 3.
  for (size_t i = 0; i < N; ++i) {
    if (v <= bounds[i]) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(N);
}

// Makes left and right (or top and bottom) alike: 1000 of 1024 becomes 24 from the far edge. A
// place outside the frame comes out negative and so lands in the outer bin.
int64_t fold(int64_t v) { return v > 512 ? 1024 - v : v; }

}  // namespace

// Needs the frame of the list the feature belongs to, since places and sizes are taken relative to
// it. In a frame 2000 wide, an along-x feature 1000 wide has sw = 256, first-size bin 6, and so
// starts from 176.
int32_t feature_grade(const Feature& f, const FeatureList& frame) {
  int32_t table = 0;
  bool across = false;  // kinds 2 and 8 read y first
  switch (f.kind) {
    case kKindAlongX: table = 0; break;
    case kKindAlongY: table = 0; across = true; break;
    case kKindRuleX: table = 1; break;
    case kKindRuleY: table = 1; across = true; break;
    case kKindEnclosed: table = 2; break;
    // Other kinds have no table; grade 0 makes the next drop_if remove them.
    default: return 0;
  }
  const int64_t fw = std::max(frame.frame_width, 1), fh = std::max(frame.frame_height, 1);
  const int64_t px = fold(((int64_t{f.x} - frame.frame_x) * 1024 + fw / 2) / fw);
  const int64_t py = fold(((int64_t{f.y} - frame.frame_y) * 1024 + fh / 2) / fh);
  const int64_t sw = (int64_t{f.width} * 512 + fw / 2) / fw;
  const int64_t sh = (int64_t{f.height} * 512 + fh / 2) / fh;
  const GradeBins& b = kBins[table];
  const int32_t db = bin_of(f.density, b.density);
  // The first bins follow the feature's own direction, so a vertical rule is graded by the same
  // table as a horizontal one.
  const int32_t p1 = bin_of(across ? py : px, b.first_position);
  const int32_t p2 = bin_of(across ? px : py, b.second_position);
  const int32_t s1 = bin_of(across ? sh : sw, b.first_size);
  const int32_t s2 = bin_of(across ? sw : sh, b.second_size);
  return kGradeTables[table][static_cast<size_t>((((db * 4 + p1) * 4 + p2) * 8 + s1) * 8 + s2)];
}

// ---- Finishing --------------------------------------------------------------------

void weigh_crowding(FeatureList& list, int32_t radius) {
  // The pairs hold positions in the list, so the sort comes before the pairing and nothing moves
  // until the weights are written.
  sort_by_y(list);
  const std::vector<FeaturePair> pairs = pair_features(list, list, radius, 7, 0, 0);
  std::vector<int32_t> neighbours(list.features.size(), 0);
  for (const FeaturePair& p : pairs) {
    // The list is paired with itself, so a feature can meet itself, which is no neighbour.
    if (p.a == p.b) continue;
    const Feature& fa = list.features[static_cast<size_t>(p.a)];
    const Feature& fb = list.features[static_cast<size_t>(p.b)];
    // Features within 8 pixels on both axes count as one thing found twice, not as a crowd.
    if (std::abs(int64_t{fa.x} - fb.x) > 8 || std::abs(int64_t{fa.y} - fb.y) > 8) {
      ++neighbours[static_cast<size_t>(p.a)];
      ++neighbours[static_cast<size_t>(p.b)];
    }
  }
  for (size_t i = 0; i < list.features.size(); ++i) {
    Feature& f = list.features[i];
    // The weight is first drawn an eighth of the way to 128, then divided down by the crowd: 128
    // stays 128 alone and becomes 1280 / 20 = 64 with 10 neighbours. A lone 24 rises to 37.
    f.weight = ((f.weight * 7 + 128) / 8 * 10) / (neighbours[i] + 10);
  }
}

namespace {

// Keeps the order of what remains but leaves the frame stale; the callers recompute it. With
// page_size_too, an enclosed area is dropped when it comes within 31 pixels of the page on both
// axes: on a page of 2480 by 3508, from 2449 by 3477 up.
void drop_if(FeatureList& list, bool page_size_too) {
  std::vector<Feature>& v = list.features;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Feature& f) {
                           if (f.weight <= 19) return true;
                           return page_size_too && f.kind == kKindEnclosed &&
                                  int64_t{f.width} + 32 > list.page_width &&
                                  int64_t{f.height} + 32 > list.page_height;
                         }),
          v.end());
}

}  // namespace

void drop_weak_features(FeatureList& list) {
  drop_if(list, true);
  recompute_frame(list);
}

// Counts weights by class instead of sorting, so the survivors stay in list order. A negative k is
// taken as 0, which empties the list.
void keep_strongest(FeatureList& list, int32_t k) {
  if (k < 0) k = 0;
  if (list.count() <= k) return;
  // Weights 0..128 count one class each, higher weights one class above.
  std::array<int32_t, 130> classes{};
  for (const Feature& f : list.features) ++classes[static_cast<size_t>(std::clamp(f.weight, 0, 129))];
  // Goes down from the top class until the next one would reach k. With k = 5 and 2, 2 and 4
  // features in classes 129, 128 and 100, it stops at 100 with 4 reached and room for 1. There are
  // more than k features here, so k is reached at class 0 at the latest.
  int32_t threshold = 129, reached = 0;
  while (threshold > 0 && reached + classes[static_cast<size_t>(threshold)] < k) {
    reached += classes[static_cast<size_t>(threshold)];
    --threshold;
  }
  // Above the threshold class every feature stays; of the class itself
  // only as many as fill k, the first in the list.
  int32_t room = k - reached;
  std::vector<Feature> kept;
  kept.reserve(static_cast<size_t>(k));
  for (const Feature& f : list.features) {
    const int32_t c = std::clamp(f.weight, 0, 129);
    if (c > threshold) {
      kept.push_back(f);
    } else if (c == threshold && room > 0) {
      kept.push_back(f);
      --room;
    }
  }
  list.features.swap(kept);
  recompute_frame(list);
}

// Order matters: the grades need the frame of everything found, the first drop takes out what
// would otherwise count as neighbours, and crowding works on the grades. Weights already in the
// list are overwritten.
void finish_features(FeatureList& list) {
  recompute_frame(list);
  for (Feature& f : list.features) f.weight = feature_grade(f, list);
  sort_by_y(list);
  drop_if(list, true);
  recompute_frame(list);
  weigh_crowding(list, 500);
  // Weights lowered by crowding remove features only in a list of more than 250, so a sparse form
  // keeps its dense spots. A grade of 128 falls to the cut at 55 neighbours: 1280 / 65 = 19.
  if (list.count() > 250) drop_if(list, false);
  if (list.count() > 1000) keep_strongest(list, 1000);
  sort_by_y(list);
  recompute_frame(list);
}

// ---- Building ---------------------------------------------------------------------

void features_smear_by_exports_for_tests(bool on) { test_hooks().features_smear_by_exports = on; }
// On, the row smear runs in place on a full duplicate of the image instead of writing straight
// from the source into a new one.
void features_smear_on_copy_for_tests(bool on) { test_hooks().features_smear_on_copy = on; }
// On, each size tried gets an object search of its own instead of a filter over the result of one
// search.
void features_search_each_size_for_tests(bool on) { test_hooks().features_search_each_size = on; }

namespace {

// A failure that left no last-error word still raises, as a bad argument.
[[noreturn]] void raise_last() {
  const int32_t code = last_error();
  raise_error(code != 0 ? code : QZ_ERR_BAD_ARGUMENT);
}

// For calls that report failure as -1; other results pass.
void check(int32_t result) {
  if (result == -1) raise_last();
}

// A copy of an image behind a handle of its own, freed on every way out.
class WorkCopy {
 public:
  // When no copy can be made this throws before there is a handle to free.
  explicit WorkCopy(int16_t source) : handle_(ImageDuplicate(source)) {
    if (handle_ < 0) raise_last();
  }
  // source's rows grown by g and eroded by e (as smear_rows), made from
  // source into an image of its own without copying source first: a cut of
  // one pixel (source's resolutions and kind) takes the smeared rows.
  WorkCopy(int16_t source, int32_t g, int32_t e) : handle_(SubImage(source, 0, 0, 1, 1, 0)) {
    if (handle_ < 0) raise_last();
    const ImageRecord* from = held_image_record(source);
    ImageRecord* record = image_slot(handle_);
    if (!from || !from->bitmap || !record || !record->bitmap) {
      // A constructor that throws gets no destructor call, so the handle is freed here by hand.
      FreeImage(handle_);
      raise_error(QZ_ERR_BAD_HANDLE);
    }
    grow_then_erode_rows(from->bitmap, record->bitmap, clamp16(g), clamp16(e));
  }
  ~WorkCopy() { FreeImage(handle_); }
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;
  int16_t handle() const { return handle_; }
  // Mode 2 works along the rows and mode 1 along the columns; family_rules uses mode 0 for an
  // equal growth both ways.
  void grow(int32_t n, uint16_t mode) { check(ImageGrow(handle_, clamp16(n), mode)); }
  void erode(int32_t n, uint16_t mode) { check(ImageErode(handle_, clamp16(n), mode)); }
  // grow(g, 2) and then erode(e, 2), in one pass over the rows.
  void smear_rows(int32_t g, int32_t e) {
    ImageRecord* record = image_slot(handle_);
    if (!record || !record->bitmap) raise_error(QZ_ERR_BAD_HANDLE);
    grow_then_erode_rows(record->bitmap, clamp16(g), clamp16(e));
  }

 private:
  // Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn it negative.
  static int16_t clamp16(int32_t n) { return static_cast<int16_t>(std::clamp(n, 0, 32767)); }
  int16_t handle_;
};

constexpr uint32_t kMostObjects = 4000;

// The numbers vector must already hold kMostObjects entries, because that capacity is what
// LocateObjects is told. Returns how many of them were filled.
int32_t find_objects(int16_t h, int32_t min_width, int32_t min_height, std::vector<uint32_t>& numbers) {
  const int16_t w = static_cast<int16_t>(std::clamp(min_width, 0, 32767));
  const int16_t ht = static_cast<int16_t>(std::clamp(min_height, 0, 32767));
  if (FindLargeObjects(h, w, ht, 0) == -1) {
    // A page without black has no objects to find.
    if (last_error() == QZ_ERR_NO_OBJECTS) return 0;
    raise_last();
  }
  QzObjectFilter filter;
  std::memset(&filter, 0, sizeof filter);
  const int32_t n = LocateObjects(h, &filter, numbers.data(), kMostObjects);
  if (n < 0) raise_last();
  return n;
}

// The size test of FindLargeObjects: an object stays when it is at least
// min_width wide (its report width) and its last line lies at least
// min_height below its top, or when it reaches the image's last line.
bool kept_at_size(const QzObjectReport& r, int32_t min_width, int32_t min_height, int64_t last_line) {
  const int64_t bottom = int64_t{r.top} + r.height - 1;
  if (bottom >= last_line) return true;
  // The two tests differ by one: a least size of 54 takes a report width of 54 but a report height
  // of 55.
  return r.width >= min_width && r.height - 1 >= min_height;
}

// Every object of the image in the search's order, as reports; none on a
// page without black.
std::vector<QzObjectReport> all_objects(int16_t h) {
  std::vector<QzObjectReport> all;
  if (FindLargeObjects(h, 0, 0, 0) == -1) {
    if (last_error() == QZ_ERR_NO_OBJECTS) return all;
    raise_last();
  }
  QzObjectFilter filter;
  std::memset(&filter, 0, sizeof filter);
  // A first call without a buffer gives the count, and a second fills a buffer of that size. A
  // different count the second time is treated as a failure.
  const int32_t n = LocateObjects(h, &filter, nullptr, 0);
  if (n < 0) raise_last();
  std::vector<uint32_t> numbers(static_cast<size_t>(n));
  if (n > 0 && LocateObjects(h, &filter, numbers.data(), static_cast<uint32_t>(n)) != n) raise_last();
  all.resize(static_cast<size_t>(n));
  // Reports are fetched in blocks of at most 128: 300 objects take calls for 128, 128 and 44.
  for (int32_t start = 0; start < n; start += 128) {
    const int32_t chunk = std::min(n - start, 128);
    check(ReportObjects(h, numbers.data() + start, static_cast<uint32_t>(chunk), all.data() + start));
  }
  return all;
}

// The objects of a processed copy at the sizes the search tries: at least
// min_width x min_height; while 34 or fewer are found, a third of that
// (down to nothing); then, past 375, half as large again. Each try keeps
// at most kMostObjects, the first in the search's order.
//
// The search keeps the objects in order of top, left, bottom, right and
// seed whatever the sizes, so the objects of any size are those of one
// search for every object that pass its test, in the same order: one
// search stands for all the tries. A keep-order request for the next
// search leaves the objects in the order they were found, which a search
// per size alone gives as it did (the first try takes the request).
std::vector<QzObjectReport> objects_at_tried_sizes(int16_t h, int32_t min_width, int32_t min_height) {
  // Asking for the request also takes it, so it is set again at once for the first search of the
  // path by size below.
  const bool keep_order = objects_take_keep_order();
  if (keep_order) objects_keep_order();
  if (!keep_order && !test_hooks().features_search_each_size) {
    const std::vector<QzObjectReport> all = all_objects(h);
    QzImageStat stat;
    check(ImageStat(h, &stat, 0));
    const int64_t last_line = int64_t{stat.height} - 1;
    const auto count = [&](int32_t w, int32_t ht) {
      // The sizes as the search takes them (16 bits, at least 0).
      w = std::clamp(w, 0, 32767);
      ht = std::clamp(ht, 0, 32767);
      int64_t n = 0;
      for (const QzObjectReport& r : all) n += kept_at_size(r, w, ht, last_line) ? 1 : 0;
      // Capped as LocateObjects caps a search by size, so both paths compare the same numbers with
      // 34 and 375.
      return static_cast<int32_t>(std::min<int64_t>(n, kMostObjects));
    };
    int32_t found = count(min_width, min_height);
    // At 300 dots per inch the least length of 54 goes to 18, 6, 2 and 0 while too little is
    // found. At 0 on both axes there is nothing left to relax, and the loop ends however few
    // objects there are.
    while (found <= 34 && (min_width >= 1 || min_height >= 1)) {
      min_width /= 3;
      min_height /= 3;
      found = count(min_width, min_height);
    }
    // Done once, from whatever size the loop ended at: 54 becomes 81 and 18 becomes 27. The result
    // may still be above 375.
    if (found > 375) {
      min_width = min_width * 3 / 2;
      min_height = min_height * 3 / 2;
      found = count(min_width, min_height);
    }
    const int32_t w = std::clamp(min_width, 0, 32767), ht = std::clamp(min_height, 0, 32767);
    std::vector<QzObjectReport> kept;
    kept.reserve(static_cast<size_t>(found));
    for (const QzObjectReport& r : all) {
      // Stops at the capped count, so a crowded page yields its first 4000 objects in search
      // order.
      if (static_cast<int32_t>(kept.size()) >= found) break;
      if (kept_at_size(r, w, ht, last_line)) kept.push_back(r);
    }
    return kept;
  }
  // Sized for the largest answer, since find_objects passes that capacity on every try.
  std::vector<uint32_t> numbers(kMostObjects);
  int32_t found = find_objects(h, min_width, min_height, numbers);
  while (found <= 34 && (min_width >= 1 || min_height >= 1)) {
    min_width /= 3;
    min_height /= 3;
    found = find_objects(h, min_width, min_height, numbers);
  }
  if (found > 375) found = find_objects(h, min_width * 3 / 2, min_height * 3 / 2, numbers);
  std::vector<QzObjectReport> reports(static_cast<size_t>(found));
  for (int32_t start = 0; start < found; start += 128) {
    const int32_t chunk = std::min(found - start, 128);
    check(ReportObjects(h, numbers.data() + start, static_cast<uint32_t>(chunk), reports.data() + start));
  }
  return reports;
}

// Collects the objects of a processed copy as features of one kind.
void collect_objects(FeatureList& list, int16_t h, int32_t kind, int32_t min_width,
                     int32_t min_height, int32_t gx, int32_t gy) {
  // gx and gy undo the smear: they widen the box on each side by what the copy lost there, or
  // narrow it when negative. An object at left 100, 60 wide, with gx = 8 gets width 76 and x =
  // 130, which box_left reads back as 92.
  for (const QzObjectReport& r : objects_at_tried_sizes(h, min_width, min_height)) {
    Feature f;
    f.width = std::max(r.width + 2 * gx, 1);
    f.height = std::max(r.height + 1 + 2 * gy, 1);
    f.x = r.left + (f.width + 1) / 2 - gx;
    f.y = r.top + (f.height + 1) / 2 - gy;
    // Both sides are at least 1, so the division is defined. A box filled with black has density
    // 128, not 255, and a half filled one 64; the grade bins are on this scale.
    const int64_t area = int64_t{f.width} * f.height;
    // A box shrunk by the growth can hold more black than its area: the
    // density is kept to the 8 bits it is stored in.
    f.density = static_cast<int32_t>(std::min<int64_t>((area / 2 + int64_t{r.pixels} * 128) / area, 255));
    // A placeholder until finish_features grades the feature.
    f.weight = 128;
    f.kind = kind;
    list.features.push_back(f);
  }
  // Set even when no object was found: it tells which families were searched.
  list.kinds |= kind;
}

// Rounds to the nearest pixel: 180 thousandths at 300 are 54 pixels, 75 are 23.
int32_t thousandths(int32_t resolution, int32_t t) {
  return static_cast<int32_t>((int64_t{resolution} * t + 500) / 1000);
}

void family_along(FeatureList& list, int16_t handle, int32_t kind, int32_t level) {
  const bool x = kind == kKindAlongX;
  const int64_t r = x ? list.x_resolution : list.y_resolution;
  // A higher level grows more and erodes less, so more runs join and survive. At 300, level 0
  // gives g = 5 and e = 21, level 1 gives 6 and 19. The floor of 1 keeps the divisors above zero
  // for levels of -10 and below.
  const int64_t a = std::max(level + 10, 1);
  const int32_t g = static_cast<int32_t>((r * a * 18 + 5000) / 10000);
  const int32_t e = static_cast<int32_t>(((r * 700) / a + 500) / 1000);
  const bool smear = x && !test_hooks().features_smear_by_exports;
  const bool on_copy = test_hooks().features_smear_on_copy || test_hooks().features_smear_by_exports;
  // WorkCopy can be neither copied nor moved, so the optional lets the branch choose which
  // constructor builds it in place.
  std::optional<WorkCopy> made;
  // The one-pass smear works along rows, so the y direction goes through the grow and erode calls
  // instead.
  if (smear && !on_copy) {
    made.emplace(handle, g, e);
  } else {
    made.emplace(handle);
    if (smear) {
      made->smear_rows(g, e);
    } else {
      const uint16_t mode = x ? 2 : 1;
      made->grow(g, mode);
      made->erode(e, mode);
    }
  }
  WorkCopy& copy = *made;
  const int32_t least = thousandths(static_cast<int32_t>(r), 180);
  if (x) {
    // Just the length along the direction is tested, so thin lines stay. With g = 5 and e = 21 a
    // shape lost 16 pixels of length, and 8 are given back at each end.
    collect_objects(list, copy.handle(), kind, least, 0, (e - g) / 2, 0);
  } else {
    collect_objects(list, copy.handle(), kind, 0, least, 0, (e - g) / 2);
  }
}

void family_rules(FeatureList& list, int16_t handle, int32_t level) {
  const int64_t rx = list.x_resolution, ry = list.y_resolution;
  const int64_t a = std::max(level + 10, 1);
  // At 300 and level 0 the growth is 11 both ways and the erosion 98 along one, so strokes must be
  // long in that direction to survive.
  const int32_t gx = static_cast<int32_t>((rx * a * 37 + 5000) / 10000);
  const int32_t gy = static_cast<int32_t>((ry * a * 37 + 5000) / 10000);
  const int32_t ex = static_cast<int32_t>(((rx * 3250) / a + 500) / 1000);
  const int32_t ey = static_cast<int32_t>(((ry * 3250) / a + 500) / 1000);
  WorkCopy grown(handle);
  // One growth serves both directions, so the image is grown once for the two kinds.
  if (gx == gy) {
    grown.grow(gx, 0);
  } else {
    grown.grow(gx, 2);
    grown.grow(gy, 1);
  }
  {
    // Taken before grown is eroded below, because the vertical erosion needs the image as it was
    // after the growth. The block frees this copy before the second search.
    WorkCopy down(grown.handle());
    down.erode(ey, 1);
    // Across the rule there was growth but no erosion, so the box is narrowed by 5 a side for a
    // growth of 11; along it, (98 - 11) / 2 = 43 are added at each end.
    collect_objects(list, down.handle(), kKindRuleY, 0, thousandths(list.y_resolution, 180), -gx / 2,
                    (ey - gy) / 2);
  }
  grown.erode(ex, 2);
  collect_objects(list, grown.handle(), kKindRuleX, thousandths(list.x_resolution, 180), 0,
                  (ex - gx) / 2, -gy / 2);
}

void family_enclosed(FeatureList& list, int16_t handle, int32_t level) {
  const int64_t a = std::max(level + 10, 1);
  const int32_t g = static_cast<int32_t>(((int64_t{list.x_resolution} * 820) / a + 500) / 1000);
  const int32_t h = static_cast<int32_t>(((int64_t{list.y_resolution} * 820) / a + 500) / 1000);
  // Growth and erosion are by the same amounts, 25 at 300 and level 0, so small gaps close while
  // the outlines keep their size; that is why the collection below passes no correction.
  WorkCopy copy(handle);
  copy.grow(g, 2);
  copy.grow(h, 1);
  copy.erode(g, 2);
  copy.erode(h, 1);
  check(ImageFlip(copy.handle(), 10));
  collect_objects(list, copy.handle(), kKindEnclosed, thousandths(list.x_resolution, 75),
                  thousandths(list.y_resolution, 75), 0, 0);
}

// Either rule kind alone runs the whole rules family and yields both kinds. A kind outside the
// cases raises.
void run_family(FeatureList& list, int16_t handle, int32_t kind, int32_t level) {
  switch (kind) {
    case kKindAlongX:
    case kKindAlongY: family_along(list, handle, kind, level); break;
    case kKindRuleX:
    case kKindRuleY:
    case kKindRuleX | kKindRuleY: family_rules(list, handle, level); break;
    case kKindEnclosed: family_enclosed(list, handle, level); break;
    default: raise_error(QZ_ERR_BAD_ARGUMENT);
  }
}

// Resets the list to the image's resolutions and size.
void start_list(FeatureList& list, int16_t handle) {
  list.reset();
  // Without an image the list stays as reset leaves it.
  if (handle == -1) return;
  QzImageStat stat;
  check(ImageStat(handle, &stat, 0));
  list.x_resolution = usable_resolution(stat.x_resolution);
  list.y_resolution = usable_resolution(stat.y_resolution);
  list.page_width = static_cast<uint16_t>(stat.width);
  list.page_height = static_cast<uint16_t>(stat.height);
}

}  // namespace

void build_features(FeatureList& list, int16_t handle, bool along, bool rules, bool enclosed,
                    int32_t level) {
  // Built aside and moved over at the end. Handle -1 is no error here: the caller's list is
  // replaced by an empty one.
  FeatureList built;
  start_list(built, handle);
  if (handle != -1) {
    if (along) {
      run_family(built, handle, kKindAlongX, level);
      run_family(built, handle, kKindAlongY, level);
    }
    if (rules) run_family(built, handle, kKindRuleX | kKindRuleY, level);
    if (enclosed) run_family(built, handle, kKindEnclosed, level);
    finish_features(built);
  }
  list = std::move(built);
}

void add_feature_family(FeatureList& list, int16_t handle, int32_t kind, int32_t level) {
  if (handle == -1) return;
  FeatureList grown = list;
  // A list with no page size has not been tied to an image yet and takes its size and resolutions
  // from this one. start_list resets everything, so the features and kinds are carried around it.
  if (grown.page_width == 0 && grown.page_height == 0) {
    const int32_t kinds = grown.kinds;
    std::vector<Feature> kept = std::move(grown.features);
    start_list(grown, handle);
    grown.kinds = kinds;
    grown.features = std::move(kept);
  }
  run_family(grown, handle, kind, level);
  // The old features are graded again with the new ones, since the larger list can have another
  // frame.
  finish_features(grown);
  list = std::move(grown);
}

// What both lists hold gains on what one holds alone. Place, size and kind of a paired feature
// come from x, as do the page size and resolutions, so the order of the arguments matters.
FeatureList merge_features(FeatureList& x, FeatureList& y) {
  FeatureList out;
  out.x_resolution = x.x_resolution;
  out.y_resolution = x.y_resolution;
  out.page_width = x.page_width;
  out.page_height = x.page_height;
  out.kinds = x.kinds | y.kinds;
  const std::vector<FeaturePair> pairs = pair_features(x, y, 10, 7, 0, 0);
  std::vector<char> x_paired(x.features.size(), 0), y_paired(y.features.size(), 0);
  std::vector<char> x_used(x.features.size(), 0);
  for (const FeaturePair& p : pairs) {
    x_paired[static_cast<size_t>(p.a)] = 1;
    y_paired[static_cast<size_t>(p.b)] = 1;
    // A further pair of the same x feature adds nothing, but its y feature has been marked above
    // and so is not added as unpaired below.
    if (x_used[static_cast<size_t>(p.a)]) continue;
    x_used[static_cast<size_t>(p.a)] = 1;
    Feature f = x.features[static_cast<size_t>(p.a)];
    // Three quarters of the mean plus about 32: two weights of 128 stay 128, two of 100 become
    // 107.
    f.weight = ((f.weight + y.features[static_cast<size_t>(p.b)].weight) * 3 + 260) / 8;
    out.features.push_back(f);
  }
  for (size_t i = 0; i < x.features.size(); ++i) {
    if (x_paired[i]) continue;
    Feature f = x.features[i];
    // A feature without a partner loses a quarter: 128 becomes 96.
    f.weight = (f.weight * 3 + 2) / 4;
    out.features.push_back(f);
  }
  for (size_t i = 0; i < y.features.size(); ++i) {
    if (y_paired[i]) continue;
    Feature f = y.features[i];
    f.weight = (f.weight * 3 + 2) / 4;
    out.features.push_back(f);
  }
  sort_by_y(out);
  recompute_frame(out);
  return out;
}

void build_object_features(FeatureList& list, int16_t handle, bool along, bool rules,
                           bool enclosed, int32_t object_level) {
  FeatureList a, b, c;
  build_features(a, handle, along, rules, enclosed, 0);
  if (handle == -1) {
    list = std::move(a);
    return;
  }
  // The base list is at level 0; these two move the smear to either side of it. An object_level of
  // 3 gives levels -2 and 3.
  build_features(b, handle, along, rules, enclosed, 1 - object_level);
  build_features(c, handle, along, rules, enclosed, object_level);
  // The base list enters both merges and so counts most. From weights of 128, a feature in all
  // three lists ends at 128, one in the base alone at 104 (96 and 96 paired), and one in b or c
  // alone at 72.
  FeatureList m1 = merge_features(a, b);
  FeatureList m2 = merge_features(a, c);
  FeatureList result = merge_features(m1, m2);
  // Merging puts features of several levels side by side, so crowding is weighed again before the
  // weak ones go.
  weigh_crowding(result, 500);
  drop_weak_features(result);
  sort_by_y(result);
  list = std::move(result);
}

// ---- Turns and transforms ------------------------------------------------------------

namespace {

int32_t turned_kind(int32_t kind) {
  switch (kind) {
    case kKindAlongX: return kKindAlongY;
    case kKindAlongY: return kKindAlongX;
    case kKindRuleX: return kKindRuleY;
    case kKindRuleY: return kKindRuleX;
    case kKindOtherX: return kKindOtherY;
    case kKindOtherY: return kKindOtherX;
    case kKindEnclosed: return kKindEnclosed;
    default: return kKindUnknown;
  }
}

int32_t turned_kinds(int32_t kinds) {
  // Bits without a direction, such as the enclosed kind, are kept as they are; the directional
  // ones are cleared first and set again as their partners.
  int32_t out = kinds & ~(kKindAlongX | kKindAlongY | kKindRuleX | kKindRuleY | kKindOtherX | kKindOtherY);
  for (int32_t k : {kKindAlongX, kKindAlongY, kKindRuleX, kKindRuleY, kKindOtherX, kKindOtherY}) {
    if (kinds & k) out |= turned_kind(k);
  }
  return out;
}

// Transform values are in 4096ths, so 4096 stands for a factor of 1 and a shift of 10 pixels is
// 40960. Results too large for 32 bits are clamped.
int32_t fixed_div(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v / 4096, INT32_MIN, INT32_MAX)); }

}  // namespace

void turn_features(FeatureList& list) {
  // Read before the page sizes are swapped below. This is a clockwise quarter turn: on a page 3508
  // high, a feature at (100, 200) goes to (3307, 100).
  const int32_t h = list.page_height;
  for (Feature& f : list.features) {
    const int32_t old_x = f.x;
    f.x = h - 1 - f.y;
    f.y = old_x;
    std::swap(f.width, f.height);
    f.kind = turned_kind(f.kind);
  }
  list.kinds = turned_kinds(list.kinds);
  std::swap(list.page_width, list.page_height);
  // Distances along the new x were measured along the old y.
  std::swap(list.x_resolution, list.y_resolution);
  recompute_frame(list);
  // The new y is the old x, so the former order no longer holds.
  sort_by_y(list);
}

void apply_transform(FeatureList& list, const FeatureTransform& t) {
  for (Feature& f : list.features) {
    // Both are saved first, because the new y also needs the old x.
    const int64_t x = f.x, y = f.y;
    f.x = fixed_div(t.a * x + t.b * y + 2048 + t.tx);
    f.y = fixed_div(t.c * x + t.d * y + 2048 + t.ty);
    // Sizes follow the diagonal factors alone; the cross terms move a box but do not change its
    // width or height. The page size and resolutions stay as they were.
    f.width = fixed_div(t.a * f.width + 2048);
    f.height = fixed_div(t.d * f.height + 2048);
  }
  sort_by_y(list);
  recompute_frame(list);
}

// ---- Summary ----------------------------------------------------------------------------

FeatureList summarize_features(const FeatureList& list, int32_t k) {
  // Nothing has to go, so the list is returned unchanged, order and frame included.
  if (k >= list.count()) return list;
  if (k < 0) k = 0;
  struct Pass {
    int32_t kind;
    std::array<std::array<int32_t, 3>, 5> grids;  // least budget, rows, columns
  };
  // The least budgets are 5, 4, 3, 2 and 1 times the cells of the grid, so each pass leaves room
  // for the later ones. With k = 100, all kinds present and every cell filled, the passes take 15,
  // 15, 16, 15 and 24, and the last 15 go by weight alone.
  static constexpr Pass kPasses[5] = {
      {kKindRuleX, {{{75, 5, 3}, {50, 5, 2}, {30, 3, 2}, {20, 4, 1}, {10, 2, 1}}}},
      {kKindRuleY, {{{60, 3, 5}, {40, 2, 5}, {24, 2, 3}, {16, 1, 4}, {8, 1, 2}}}},
      {kKindEnclosed, {{{75, 5, 5}, {48, 4, 4}, {27, 3, 3}, {12, 2, 2}, {3, 1, 1}}}},
      {kKindAlongY, {{{30, 3, 5}, {20, 2, 5}, {12, 2, 3}, {8, 1, 4}, {4, 1, 2}}}},
      {kKindAlongX, {{{24, 8, 3}, {18, 6, 3}, {12, 4, 3}, {5, 5, 1}, {2, 2, 1}}}},
  };
  const size_t n = list.features.size();
  std::vector<char> marked(n, 0);
  int32_t marked_count = 0;
  // A fiftieth of the frame is left out on each side: a frame 2000 wide has a grid 1920 wide
  // starting 40 in. Features in that margin can still be picked by weight below.
  const int64_t mx = list.frame_width / 50, my = list.frame_height / 50;
  const int64_t x0 = list.frame_x + mx, y0 = list.frame_y + my;
  const int64_t iw = std::max<int64_t>(list.frame_width - 2 * mx, 1);
  const int64_t ih = std::max<int64_t>(list.frame_height - 2 * my, 1);
  for (const Pass& pass : kPasses) {
    if (!(list.kinds & pass.kind)) continue;
    const int32_t budget = k - marked_count;
    int32_t rows = 0, cols = 0;
    for (const auto& g : pass.grids) {
      if (budget >= g[0]) {
        rows = g[1];
        cols = g[2];
        break;
      }
    }
    // The budget is too small for even the coarsest grid of this kind, so its features wait for
    // the fill by weight.
    if (rows == 0) continue;
    std::vector<int32_t> best(static_cast<size_t>(rows * cols), -1);
    for (size_t i = 0; i < n; ++i) {
      const Feature& f = list.features[i];
      if (f.kind != pass.kind || marked[i]) continue;
      const int64_t dx = f.x - x0, dy = f.y - y0;
      if (dx < 0 || dy < 0 || dx >= iw || dy >= ih) continue;
      // The bounds test above keeps row and column inside the grid. With 5 rows, 3 columns and an
      // area of 1920 by 2400, an offset of (1000, 700) is row 1, column 1, cell 4.
      const size_t cell = static_cast<size_t>((dy * rows / ih) * cols + dx * cols / iw);
      // On equal weights the earlier feature keeps the cell.
      if (best[cell] < 0 || f.weight > list.features[static_cast<size_t>(best[cell])].weight) {
        best[cell] = static_cast<int32_t>(i);
      }
    }
    for (int32_t i : best) {
      if (i >= 0) {
        marked[static_cast<size_t>(i)] = 1;
        ++marked_count;
      }
    }
  }
  // Fills up to k with the heaviest features left, wherever they lie. A grid has no more cells
  // than its budget, so the passes cannot have gone past k.
  while (marked_count < k) {
    int32_t pick = -1;
    for (size_t i = 0; i < n; ++i) {
      if (marked[i]) continue;
      // Here equal weights go to the later feature, unlike in the grid.
      if (pick < 0 || list.features[i].weight >= list.features[static_cast<size_t>(pick)].weight) {
        pick = static_cast<int32_t>(i);
      }
    }
    if (pick < 0) break;
    marked[static_cast<size_t>(pick)] = 1;
    ++marked_count;
  }
  FeatureList out = list;
  out.features.clear();
  // Copied in list order, not in the order of picking.
  for (size_t i = 0; i < n; ++i) {
    if (marked[i]) out.features.push_back(list.features[i]);
  }
  sort_by_y(out);
  recompute_frame(out);
  return out;
}

// ---- Stored value -----------------------------------------------------------------------

namespace {

constexpr uint8_t kHeader[16] = {'O', 'H', 'V', 'N', 'F', 'P', 10, 26, 'V', '0', '0', '0', '0', '1', 10, 26};

// Lowest byte first, whatever the machine's own order; get32 reads it back the same way.
void put32(std::vector<uint8_t>& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// The range covers signed and unsigned fields alike; the reader has to know which it is. -5 is
// stored as 65531.
void put16(std::vector<uint8_t>& out, int32_t v) {
  const uint16_t u = static_cast<uint16_t>(std::clamp(v, -32768, 65535));
  out.push_back(static_cast<uint8_t>(u));
  out.push_back(static_cast<uint8_t>(u >> 8));
}
int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}
// Gives 0 to 65535; decode_features casts places to int16_t to get their sign back and leaves
// sizes unsigned.
int32_t get16(const uint8_t* p) { return static_cast<int32_t>(uint16_t(p[0] | p[1] << 8)); }

// Codes 3 and 5 are read like 16 and 8, though encode_features writes the kind's own bits.
int32_t stored_kind(int32_t code) {
  switch (code) {
    case 1: return kKindAlongX;
    case 2: return kKindAlongY;
    case 3:
    case 16: return kKindEnclosed;
    case 4: return kKindRuleX;
    case 5:
    case 8: return kKindRuleY;
    case 32: return kKindOtherX;
    case 64: return kKindOtherY;
    default: return kKindUnknown;
  }
}

}  // namespace

// Sorts the caller's list as well. The value is the 16-byte header, five 32-bit words and 11 bytes
// a feature, so 100 features take 1136 bytes. Numbers outside a field's range are clamped, not
// refused.
std::vector<uint8_t> encode_features(FeatureList& list) {
  sort_by_y(list);
  std::vector<uint8_t> out(kHeader, kHeader + 16);
  out.reserve(36 + 11 * list.features.size());
  put32(out, list.count());
  put32(out, list.page_width);
  put32(out, list.page_height);
  put32(out, list.x_resolution);
  put32(out, list.y_resolution);
  for (const Feature& f : list.features) {
    put16(out, std::clamp(f.x, -32768, 32767));
    put16(out, std::clamp(f.y, -32768, 32767));
    put16(out, std::clamp(f.width, 1, 65535));
    put16(out, std::clamp(f.height, 1, 65535));
    out.push_back(static_cast<uint8_t>(std::clamp(f.density, 0, 255)));
    out.push_back(static_cast<uint8_t>(std::clamp(f.weight, 0, 255)));
    out.push_back(static_cast<uint8_t>(f.kind & 0xFF));
  }
  return out;
}

void decode_features(FeatureList& list, const uint8_t* value, int64_t size, int32_t mask) {
  // The size is tested first, so the header comparison and the five words read below stay inside
  // the value.
  if (!value || size < 36 || std::memcmp(value, kHeader, 16) != 0) {
    raise_error(kErrBadFingerprint, "\nFINGERPRINT VALUE IS MALFORMED");
  }
  const int64_t count = get32(value + 16);
  // The count is held in 64 bits, so the product cannot overflow. Bytes after the last record are
  // accepted.
  if (count < 0 || 36 + 11 * count > size) raise_error(kErrBadFingerprint, "\nFINGERPRINT VALUE IS MALFORMED");
  FeatureList out;
  out.page_width = get32(value + 20);
  out.page_height = get32(value + 24);
  out.x_resolution = usable_resolution(get32(value + 28));
  out.y_resolution = usable_resolution(get32(value + 32));
  out.features.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = value + 36 + 11 * i;
    Feature f;
    f.x = static_cast<int16_t>(get16(p));
    f.y = static_cast<int16_t>(get16(p + 2));
    // A stored size of 0 is raised to 1, the least that encode_features writes.
    f.width = std::max(get16(p + 4), 1);
    f.height = std::max(get16(p + 6), 1);
    f.density = p[8];
    f.weight = p[9];
    f.kind = stored_kind(p[10]);
    // Kinds outside the mask are left out here, so the frame below covers just the features kept.
    if (f.kind & mask) out.features.push_back(f);
  }
  // The low five kind bits count as searched whether or not a feature has them, since the value
  // does not record which were; further bits come from the list passed in.
  out.kinds = (list.kinds | 31) & mask;
  sort_by_y(out);
  recompute_frame(out);
  list = std::move(out);
}

}  // namespace qz
