/*
 * Judges from the black objects found in each zone of a page whether its box is clear, set or
 * unsure. mark_sense drives it: the zones are extracted into a blank image, mapped onto the page
 * and searched for objects, which carry their zone's position as a tag. score_marks uses the tag
 * to add up each zone's scores in percent, and decide_box turns the marked score into a state. The
 * page and the caller's zone list take the results last, once scoring is over.
 */
#include "lib/forms/zones/check_boxes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/count_black.h"
#include "lib/forms/zones/form_runs.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {
namespace {

// A zone list is a 16-bit count and then 14-byte records: four 16-bit rectangle words, the state
// word at 8 and a 32-bit identifier at 10.
constexpr int32_t kRecordBytes = 14;
constexpr int32_t kStateAt = 8;
constexpr int32_t kIdAt = 10;

// One edge degree of an object spanning lo .. hi against the zone grown to
// low .. high by a band of width band (2h): full from the inner edge of the
// band on, falling to 0 across it.
int32_t edge_degree(int32_t lo, int32_t hi, int32_t low, int32_t high, int32_t band) {
  // With low 90, high 130 and band 20, an object spanning 95 .. 105 ends before the inner edge 110
  // and gets (105 - 90) * 100 / 20 = 75; one starting at 120 gets (130 - 120) * 100 / 20 = 50.
  int32_t numerator = 0;
  if (lo < low + band) {
    if (hi >= low + band) return 100;
    numerator = hi - low;
  } else {
    if (lo <= low) return 100;
    numerator = high - lo;
  }
  if (band == 0) return numerator > 0 ? 100 : 0;
  return std::max(0, static_cast<int32_t>(int64_t{numerator} * 100 / band));
}

BoxZone zone_at(const uint8_t* zones, int32_t i) {
  const uint8_t* r = zones + 2 + i * kRecordBytes;
  return {static_cast<int16_t>(get_le16(r)), static_cast<int16_t>(get_le16(r + 2)),
          static_cast<int16_t>(get_le16(r + 4)), static_cast<int16_t>(get_le16(r + 6))};
}

}  // namespace

const char* box_state_name(int32_t state) {
  switch (state) {
    case kBoxClear:
      return "CLEAR";
    case kBoxSet:
      return "SET";
    case kBoxScribbled:
      return "SCRIBBLED";
    case kBoxUnsure:
      return "UNSURE";
    default:
      return "?";
  }
}

// Rises from a to b, is 100 from b to c and falls from c to d. The falling side is tested first,
// where c < v <= d rules out a zero divisor, so c == d gives a sharp upper end. For 10, 70, 100,
// 100 a value of 50 gives 4000 / 60 = 66.
int32_t fuzzy_trapezoid(int32_t v, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (v < a || v > d) return 0;
  if (c < v && v <= d) return static_cast<int32_t>(int64_t{d - v} * 100 / (d - c));
  if (b <= v && v <= c) return 100;
  if (b == a) return 0;
  return static_cast<int32_t>(int64_t{v - a} * 100 / (b - a));
}

// Joins two degrees so that each further one closes part of the gap to 100: 60 and 50 give 60 + 40
// * 50 / 100 = 80. A negative p, which position_score can return, counts as 0.
int32_t fuzzy_union(int32_t a, int32_t p) {
  if (p < 0) p = 0;
  const int64_t u = a + int64_t{100 - a} * p / 100;
  return static_cast<int32_t>(std::min<int64_t>(u, 100));
}

// The right edge is exclusive and the bottom inclusive, hence the + 1 on the height alone. An
// object whose smaller side is below 20 pixels counts in proportion, so a side of 10 halves the
// score. Edge degrees of 75 and 100 at full size give 75; weak degrees on both axes give a
// negative result.
int32_t position_score(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const BoxZone& zone) {
  const int32_t size = fuzzy_trapezoid(std::min(x1 - x0, y1 - y0 + 1), 0, 20, 10000, 10000);
  const int32_t h = zone.height < zone.width ? zone.height / 2 : zone.width / 2;
  const int32_t band = 2 * h;
  const int32_t gx = edge_degree(x0, x1, zone.x - h, zone.x + zone.width + h, band);
  const int32_t gy = edge_degree(y0, y1, zone.y - h, zone.y + zone.height + h, band);
  return static_cast<int32_t>(int64_t{gx + gy - 100} * size / 100);
}

// Weighs how densely the object's rectangle is filled by its size against the zone. In a 40 by 40
// zone, a 20 by 20 object with 160 black pixels has density 40, which maps to 50, and relative
// size 50, so it scores 25.
int32_t scribble_score(const BitmapHeader* page, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       const BoxZone& zone) {
  const int32_t smaller = std::min(zone.width, zone.height);
  const int32_t width = x1 - x0;
  const int32_t height = y1 - y0 + 1;
  // Keeps both divisions below from a zero divisor.
  if (smaller <= 0 || width <= 0 || height <= 0) return 0;
  const int32_t relative = static_cast<int32_t>(std::min<int64_t>(int64_t{std::min(width, height)} * 100 / smaller, 100));
  const int64_t black = count_black(page, x0, y0, width, height);
  const int32_t density = static_cast<int32_t>(std::min<int64_t>(black * 100 / (int64_t{width} * height), 100));
  return fuzzy_trapezoid(density, 10, 70, 100, 100) * relative / 100;
}

// Both limits are inclusive: with clear 20 and set 60, a score of 20 is clear, 60 is set and 40 is
// unsure. The set test comes last, so it wins where the limits overlap.
int32_t decide_box(int32_t marked, int32_t clear, int32_t set) {
  int32_t state = kBoxUnsure;
  if (marked <= clear) state = kBoxClear;
  if (marked >= set) state = kBoxSet;
  return state;
}

void score_marks(const BitmapHeader* page, const BlackObject* objects, int32_t count,
                 const std::vector<BoxZone>& zones, std::vector<MarkScore>& scores) {
  const auto n = static_cast<uint32_t>(zones.size());
  // Groups count from 1, so entry 0 stays unused and zone i has its scores at i + 1.
  scores.assign(zones.size() + 1, MarkScore{});
  for (int32_t i = 0; i < count; ++i) {
    const BlackObject& o = objects[i];
    if (o.left < 0 || object_deleted(o)) continue;
    const uint32_t k = o.group;
    if (k < 1 || k > n) continue;
    const BoxZone& zone = zones[k - 1];
    MarkScore& s = scores[k];
    // Several strokes in one zone strengthen its marked score together, while the scribbled score
    // is that of its worst single object.
    s.marked = fuzzy_union(s.marked, position_score(o.left, o.top, o.right, o.bottom, zone));
    s.scribbled = std::max(s.scribbled, scribble_score(page, o.left, o.top, o.right, o.bottom, zone));
  }
}

int mark_sense(int16_t template_handle, int16_t page, const uint8_t* transform, uint8_t* zones,
               int32_t clear, int32_t set, uint32_t flags) {
  const int32_t n = static_cast<int16_t>(get_le16(zones));
  if (n <= 0) return 0;
  const size_t bytes = 2 + static_cast<size_t>(n) * kRecordBytes;
  // The identifiers are saved and replaced by the zones' positions, which
  // tag the objects found zone by zone; every path out puts them back.
  std::vector<uint32_t> saved(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* r = zones + 2 + i * kRecordBytes;
    saved[static_cast<size_t>(i)] = get_le32(r + kIdAt);
    put_le32(r + kIdAt, static_cast<uint32_t>(i + 1));
  }
  // The destructor also runs after the final copy into zones, which overwrites the identifier
  // fields, so the caller's identifiers survive success too.
  struct Restore {
    uint8_t* zones;
    const std::vector<uint32_t>& saved;
    ~Restore() {
      for (size_t i = 0; i < saved.size(); ++i) put_le32(zones + 2 + i * kRecordBytes + kIdAt, saved[i]);
    }
  } restore{zones, saved};

  // The dropout goes into a blank image, where the zones' objects are
  // found and scored; the page takes it, with those objects, only at the
  // end, so a failure anywhere leaves the page and its objects as they were.
  OwnedHandle dropped(blank_like(page));
  if (dropped.handle < 0) return -1;
  // The extraction works on a copy, so ExtrapolateZones below still starts from the caller's
  // rectangles.
  std::vector<uint8_t> copy(zones, zones + bytes);
  if (run_zone_extraction(template_handle, copy.data(), page, transform, dropped.handle) != 0) return -1;
  // The zones on the page; the caller's list takes them only at the end.
  std::vector<uint8_t> mapped(bytes);
  if (ExtrapolateZones(zones, transform, mapped.data()) != 0) return -1;
  if (ZoneObjectize(dropped.handle, mapped.data(), 0) != 0) return -1;

  std::vector<BoxZone> boxes;
  boxes.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) boxes.push_back(zone_at(mapped.data(), i));
  ImageRecord* result = held_image_record(dropped.handle);
  if (!result) return -1;
  std::vector<MarkScore> scores;
  score_marks(result->bitmap, result->object_state.list, result->object_state.count, boxes, scores);
  std::vector<int32_t> states(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) states[static_cast<size_t>(i)] = decide_box(scores[static_cast<size_t>(i + 1)].marked, clear, set);

  if (flags & kReportScores) {
    for (int32_t k = 1; k <= n; ++k) {
      const MarkScore& s = scores[static_cast<size_t>(k)];
      msg_level1("MARK #%d: %d MARKED %d SCRIBBLED\n", k, s.marked, s.scribbled);
    }
  }
  if (flags & kReportDecisions) {
    for (int32_t i = 0; i < n; ++i) {
      if (states[static_cast<size_t>(i)] != kBoxClear) msg_level1("MARK #%d: %s", i + 1, box_state_name(states[static_cast<size_t>(i)]));
    }
  }
  // Nothing fails from here on.
  ImageRecord* target = held_image_record(page);
  if (!target) return -1;
  exchange_bitmaps(page, dropped.handle);
  // The object list moves along with the bitmap it was found in, so the page's objects keep
  // matching its pixels.
  std::swap(target->object_state, result->object_state);
  std::memcpy(zones, mapped.data(), bytes);
  // The states must follow the copy, which would otherwise overwrite them.
  for (int32_t i = 0; i < n; ++i) {
    put_le16(zones + 2 + i * kRecordBytes + kStateAt, static_cast<uint16_t>(states[static_cast<size_t>(i)]));
  }
  return 0;
}

}  // namespace qz
