// Transform tracking: every geometric change a clean-up step makes to a
// tracked image (skew, turn or flip, crop or margin change, magnification)
// is recorded in the image record's track list, so that a point of the page
// as it was when tracking started can be mapped onto the page as it is now.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Skew: the deskew's two shears by 1 in N. Shear: a vertical shear and then
// a horizontal one by the same ratio (the border crop's straightening).
enum class TrackKind : int32_t { Skew = 0, Rotate = 1, Crop = 2, Magnify = 3, Shear = 4 };

// Rotate track codes.
constexpr int32_t kTrackQuarterClockwise = 1;
constexpr int32_t kTrackHalfTurn = 2;
constexpr int32_t kTrackQuarterCounter = 3;
constexpr int32_t kTrackFlipTopBottom = 100;
constexpr int32_t kTrackMirror = 200;

struct Track {
  TrackKind kind;
  // Skew and shear: numerator, denominator. Rotate: code. Crop: lines added at the
  // top, at the bottom, columns added at the left, at the right (negative:
  // removed). Magnify: new width, new height.
  int32_t data[4];
};

// The tracks of one image; the record's track_count says how many are used.
// One block under the keep id, so that it outlives the call that made it.
struct TrackList {
  int32_t capacity;
  Track* entries;  // capacity entries, inside the same block
};

constexpr int32_t kDefaultTrackCapacity = 1000;

// Makes the track list (count 0): 0, or -1 for a capacity of 0 or less.
int start_tracks(ImageRecord* record, int32_t capacity);
// Forgets every track; the list stays.
void clear_tracks(ImageRecord* record);
// Frees the list; count and list become empty.
void free_tracks(ImageRecord* record);

// The record that recording functions given no record use: the given one
// when it has a track list, else none.
void set_tracked_record(ImageRecord* record);
ImageRecord* tracked_record();

// Selects a record as the tracked record while its image is changed in
// place (not through the working image), so that the steps that record
// with no record reach its tracks and no other image's; the record
// selected before comes back at the end of the scope (no record may be
// freed inside it).
class TrackedRecordScope {
 public:
  explicit TrackedRecordScope(ImageRecord* record) : saved_(tracked_record()) {
    set_tracked_record(record);
  }
  ~TrackedRecordScope() { set_tracked_record(saved_); }
  TrackedRecordScope(const TrackedRecordScope&) = delete;
  TrackedRecordScope& operator=(const TrackedRecordScope&) = delete;

 private:
  ImageRecord* saved_;
};

// Append one track to the record (null: the tracked record). Without a
// list, or with a full one, the change goes untracked.
void track_skew(ImageRecord* record, int32_t numerator, int32_t denominator);
void track_rotate(ImageRecord* record, int32_t code);
void track_crop(ImageRecord* record, int32_t top, int32_t bottom, int32_t left, int32_t right);
void track_magnify(ImageRecord* record, int32_t new_width, int32_t new_height);
void track_shear(ImageRecord* record, int32_t numerator, int32_t denominator);

// A point and the page geometry it lies on, as the tracks move them.
struct TrackState {
  int64_t x, y;
  int64_t width, height;
  int64_t x_resolution, y_resolution;
};
// Moves the point and the geometry by one track.
void apply_track(const Track& track, TrackState& state);

// Maps (x, y) through the record's tracks in the order they were recorded.
// False when the record has no track list (the outputs are then untouched).
bool track_point(const ImageRecord* record, int32_t x, int32_t y, int32_t* new_x,
                 int32_t* new_y);

}  // namespace qz
