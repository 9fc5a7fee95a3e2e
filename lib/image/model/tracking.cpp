#include "lib/image/model/tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/base/memory.h"

namespace qz {
namespace {

ImageRecord* tracked = nullptr;

void append(ImageRecord* record, TrackKind kind, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (!record) record = tracked;
  if (!record || !record->tracks) return;
  TrackList* list = record->tracks;
  if (record->track_count < 0 || record->track_count >= list->capacity) return;
  list->entries[record->track_count++] = Track{kind, {a, b, c, d}};
}

// A skew of 1 in n (n < 0: the other sense).
void apply_unit_skew(int64_t n_signed, TrackState& s) {
  if (n_signed == 0) return;
  const int64_t n = std::llabs(n_signed);
  const bool negative = n_signed < 0;
  const int64_t w = s.width;
  const int64_t h = s.height;
  const bool uneven = h % n != 0;
  const int64_t i2 = w / n + (uneven ? 1 : 0);
  const int64_t i3 = (w - 1) / n + (negative ? 1 : 0);
  const int64_t u = negative ? w - s.x : s.x;
  const int64_t y = s.y + i2 + u / n - i3;
  const int64_t x = negative ? s.x + y / n : s.x + (h + 2 * i2 - i3 - y) / n;
  s.x = x;
  s.y = y;
  s.height = h + (w + 1) / n + (uneven ? 2 : 0) + (negative ? 1 : 0);
  // The shear across the lines is 1 in n scaled by the aspect of a pixel.
  int64_t n2 = n;
  if (s.x_resolution > 0 && s.y_resolution > 0 && s.x_resolution != s.y_resolution) {
    const __int128 v =
        ((static_cast<__int128>(n) * s.y_resolution) / s.x_resolution * s.y_resolution) /
        s.x_resolution;
    n2 = v > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                 : static_cast<int64_t>(v);
  }
  if (n2 < 1) n2 = 1;
  s.width = w + s.height / n2;
}

// A skew of a / b: 1 / p + 1 / q with p x q = b and p + q = a.
void apply_skew(int64_t a, int64_t b, TrackState& s) {
  if (a == 0 || b == 0) return;
  if (a == 1 || a == -1) {
    apply_unit_skew(a * b, s);
    return;
  }
  const int64_t limit = std::llabs(b);
  for (int64_t d = std::max<int64_t>(1, std::llabs(b / a)); d <= limit; ++d) {
    if (b % d != 0) continue;
    for (int64_t p : {d, -d}) {
      const int64_t q = b / p;
      if (p + q == a) {
        apply_unit_skew(p, s);
        apply_unit_skew(q, s);
        return;
      }
    }
  }
  // A ratio that does not split into two unit ratios is never recorded;
  // such a track leaves the point where it is.
}

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// How many of the steps (n / 2 + (k + 1) d) / n, k = 0 .. count - 1, lie
// at or before v: the band of a column in the vertical shear, the step
// lines passed by a row in the horizontal one.
int64_t steps_at_or_before(int64_t v, int64_t n, int64_t d, int64_t count) {
  return std::clamp<int64_t>(floor_div(n * (v + 1) - n / 2 - 1, d), 0, count);
}

// A vertical shear and then a horizontal one by numerator / denominator,
// as the shears move pixels: band k of the columns goes down k lines (the
// left side down when the ratio is negative), then every row goes right by
// the step lines below it (above it when negative). The horizontal shear
// may move a step line by up to a quarter of the spacing to an emptier
// row; the mapping takes the step where it would have been.
void apply_shear(int64_t numerator, int64_t denominator, TrackState& s) {
  if (numerator == 0 || denominator == 0) return;
  const bool positive = (numerator > 0) == (denominator > 0);
  const int64_t n = std::llabs(numerator);
  const int64_t d = std::llabs(denominator);
  const int64_t drop = (d / 2 + s.width * n) / d;
  if (drop >= 1) {
    const int64_t band = steps_at_or_before(s.x, n, d, drop);
    s.y += positive ? band : drop - band;
    s.height += drop;
  }
  const int64_t steps = (s.height * n - 1) / d;
  if (steps >= 1) {
    const int64_t passed = steps_at_or_before(s.y, n, d, steps);
    s.x += positive ? steps - passed : passed;
    s.width += steps;
  }
}

void apply_rotate(int32_t code, TrackState& s) {
  switch (code) {
    case kTrackQuarterClockwise: {
      const int64_t x = s.height - 1 - s.y;
      s.y = s.x;
      s.x = x;
      std::swap(s.width, s.height);
      break;
    }
    case kTrackHalfTurn:
      s.x = s.width - 1 - s.x;
      s.y = s.height - 1 - s.y;
      break;
    case kTrackQuarterCounter: {
      const int64_t y = s.width - 1 - s.x;
      s.x = s.y;
      s.y = y;
      std::swap(s.width, s.height);
      break;
    }
    case kTrackFlipTopBottom:
      s.y = s.height - 1 - s.y;
      break;
    case kTrackMirror:
      s.x = s.width - 1 - s.x;
      break;
    default:
      break;
  }
}

// Scales a coordinate from an old to a new extent; an empty old extent
// leaves it where it is.
int64_t scale(int64_t v, int64_t old_extent, int64_t new_extent) {
  if (old_extent == 0) return v;
  const double scaled = static_cast<double>(new_extent) / static_cast<double>(old_extent) *
                        static_cast<double>(v);
  constexpr double kLimit = 9.0e18;
  if (!(scaled > -kLimit && scaled < kLimit)) return v;
  return static_cast<int64_t>(std::trunc(scaled));
}

int32_t clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

int start_tracks(ImageRecord* record, int32_t capacity) {
  if (!record || capacity <= 0) return -1;
  if (record->tracks) free_tracks(record);
  const size_t bytes = sizeof(TrackList) + static_cast<size_t>(capacity) * sizeof(Track);
  auto* list = static_cast<TrackList*>(QZ_ALLOC(bytes));
  mem_set_owner_id(list, kKeepId);
  list->capacity = capacity;
  list->entries = reinterpret_cast<Track*>(list + 1);
  record->tracks = list;
  record->track_count = 0;
  return 0;
}

void clear_tracks(ImageRecord* record) {
  if (record) record->track_count = 0;
}

void free_tracks(ImageRecord* record) {
  if (!record) return;
  if (record->tracks) mem_free(record->tracks);
  record->tracks = nullptr;
  record->track_count = 0;
  if (tracked == record) tracked = nullptr;
}

void set_tracked_record(ImageRecord* record) {
  tracked = (record && record->tracks) ? record : nullptr;
}

ImageRecord* tracked_record() { return tracked; }

void track_skew(ImageRecord* record, int32_t numerator, int32_t denominator) {
  append(record, TrackKind::Skew, numerator, denominator, 0, 0);
}

void track_rotate(ImageRecord* record, int32_t code) {
  append(record, TrackKind::Rotate, code, 0, 0, 0);
}

void track_crop(ImageRecord* record, int32_t top, int32_t bottom, int32_t left, int32_t right) {
  append(record, TrackKind::Crop, top, bottom, left, right);
}

void track_magnify(ImageRecord* record, int32_t new_width, int32_t new_height) {
  append(record, TrackKind::Magnify, new_width, new_height, 0, 0);
}

void track_shear(ImageRecord* record, int32_t numerator, int32_t denominator) {
  append(record, TrackKind::Shear, numerator, denominator, 0, 0);
}

void apply_track(const Track& t, TrackState& s) {
  switch (t.kind) {
    case TrackKind::Shear:
      apply_shear(t.data[0], t.data[1], s);
      break;
    case TrackKind::Skew:
      apply_skew(t.data[0], t.data[1], s);
      break;
    case TrackKind::Rotate:
      apply_rotate(t.data[0], s);
      break;
    case TrackKind::Crop:
      s.x += t.data[2];
      s.y += t.data[0];
      s.width += static_cast<int64_t>(t.data[2]) + t.data[3];
      s.height += static_cast<int64_t>(t.data[0]) + t.data[1];
      break;
    case TrackKind::Magnify:
      s.y = scale(s.y, s.height, t.data[1]);
      s.height = t.data[1];
      s.x = scale(s.x, s.width, t.data[0]);
      s.width = t.data[0];
      break;
  }
}

bool track_point(const ImageRecord* record, int32_t x, int32_t y, int32_t* new_x,
                 int32_t* new_y) {
  if (!record || !record->tracks) return false;
  TrackState s{x, y, record->track_width, record->track_height, record->track_x_resolution,
               record->track_y_resolution};
  const int32_t count = std::min(record->track_count, record->tracks->capacity);
  for (int32_t i = 0; i < count; ++i) apply_track(record->tracks->entries[i], s);
  if (new_x) *new_x = clamp32(s.x);
  if (new_y) *new_y = clamp32(s.y);
  return true;
}

}  // namespace qz
