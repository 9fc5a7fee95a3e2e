// Pattern removal: clears from an image every row of equally spaced
// objects of a given size (the dots of a dotted line, the dashes of a
// dashed one, a row of boxes), while objects of that size that stand alone
// stay.
//
// Candidates are the objects within the size limits, in order of their
// top. From each candidate not looked at yet, a chain grows to the right
// and one to the left, one step at a time: the next member is the first
// candidate (or, with erosion, eroded candidate) whose first column lies
// minimum .. maximum spacing beyond the last member's and whose top lies
// within maximum spacing / 5 + 2 lines of it; failing that, a black run of
// at least the minimum width in that column window bridges a gap. A chain
// of three or more distinct members (the seed counted once) has its found
// objects' boxes cleared from the image.
#pragma once

#include <cstdint>

#include "lib/objects/black_objects.h"
#include "lib/image/model/bitmap.h"

namespace qz {

struct PatternRecord {
  int16_t min_width = 0;    // also the shortest black run a gap bridge takes
  int16_t max_width = 0;    // 0: no limit
  int16_t min_height = 0;
  int16_t max_height = 0;   // 0: no limit
  int16_t min_spacing = 0;  // first column to first column of neighbours
  int16_t max_spacing = 0;
  int8_t erosion = 0;       // non-zero: also search an eroded copy
};
// The record in bytes: six 16-bit values (little-endian) in the order
// above, the erosion in the byte at offset 13.
constexpr int kPatternRecordBytes = 14;
PatternRecord read_pattern_record(const uint8_t* bytes);

// Flags of remove_pattern.
constexpr int kPatternUseObjects = 1;  // use the given object list as it is

// What a run did.
struct PatternReport {
  int32_t removed = 0;  // objects cleared as members of a pattern
  int32_t chains = 0;   // chains of three or more members
  int32_t batches = 0;  // batches of up to kPatternBatch boxes painted
};
constexpr int32_t kPatternBatch = 100;

// Removes the patterns from image. With kPatternUseObjects the objects are
// list (count entries, entry 0 the placeholder), found on this image
// before; otherwise they are found here: on the whole image, or zone by
// zone with a zone list (zone_objectize), in the module's object list,
// which is left empty. The given list is not changed.
// 0; -1 with QZ_ERR_BAD_ARGUMENT for a minimum spacing below 1 (each step
// would find the same object again), a maximum spacing below the minimum
// or a missing image, kErrNoObjects (4007) with kPatternUseObjects and no
// objects; the image is then unchanged. The boxes are cleared at the end,
// once every chain is known.
int remove_pattern(BitmapHeader* image, const uint8_t* zones, const PatternRecord& pattern,
                   int flags, const BlackObject* list = nullptr, int32_t count = 0,
                   PatternReport* report = nullptr);

// The objects of the image zone by zone, into the module's object list
// (lib/objects/black_objects.h): entry 0 the placeholder, then the objects
// of each run of consecutive zones with the same zone id, each with the
// zone id in its group (flag bit 16 set on each when invert is set). A run
// of one zone finds the objects inside its rectangle; a run of several
// finds the objects of the image's pixels that lie in any of its zones,
// over the lines the zones span. With invert the image is searched with
// black and white exchanged (and left as it was). The zone list: a 16-bit
// count, then 14-byte entries of seven 16-bit values (left, top, width,
// height, a fifth value, the zone id, a seventh). 0; -1 with
// QZ_ERR_BAD_ARGUMENT for a missing image or list or a negative count.
int zone_objectize(BitmapHeader* image, const uint8_t* zones, bool invert);

}  // namespace qz
