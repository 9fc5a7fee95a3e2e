// Groups of black objects and object masks, on the objects kept with an
// image (ImageObjects, lib/image/model/bitmap.h).
//
// Grouping joins nearby objects (the characters of a word or a line) and
// records each group as one more entry of the object list: a record whose
// flags are kObjGroup, whose box is the union of its members' boxes and
// whose group number is the group's; every other field is 0. Members get
// the group's number in their group field.
//
// Masks paint objects into an image, as their boxes or as their own black
// pixels; the spans are collected first and painted all at once, so a
// failure leaves the image as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/objects/black_objects.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/span_paint.h"

namespace qz {

constexpr uint8_t kObjGroup = 64;  // flags of a group record

// One grouping run: the lists, the two reaches and the records taking
// part (every record when no selection is given).
struct GroupRun {
  ImageObjects* set = nullptr;
  int32_t h_gap = 0;
  int32_t v_gap = 0;
  int32_t records = 0;          // records before the run (group records
                                // appended by it take no part)
  std::vector<uint8_t> chosen;  // per record; empty: all
  bool selected(int32_t i) const { return chosen.empty() || chosen[static_cast<size_t>(i)]; }
};

// Groups the objects of the set: every record from 1 whose group number is
// 0 (and that is selected, when selection is given: record numbers in any
// order, numbers beyond the list ignored) starts a group, which grows
// leftward and then rightward (grow_group); the seed gets the group number
// (the set's counter + 1, then counted), and the group record is appended.
// Records are taken to be in ascending order of their top row. A set of
// fewer than 2 records is left alone. Returns 0.
int16_t group_objects(ImageObjects* set, int32_t h_gap, int32_t v_gap, const uint32_t* selection,
                      uint32_t selection_length);

// Grows the group of record seed in one direction (1 leftward, 0
// rightward) in passes until a pass joins nothing. A pass walks the records
// after the seed and stops at the first whose top lies more than v_gap
// below the group's bottom; records already grouped, deleted or not
// selected are passed over. Leftward a record joins when its left is not
// right of the seed's right and its right is at most h_gap left of the
// chain's left edge (the seed's left, moving to each member's left when
// further left); rightward when its right is not left of the seed's left
// and its left is at most h_gap right of the chain's right edge (the
// seed's right, moving likewise). Right is one past the last column. A
// member widens the group's box and gets the group number. 1 when any
// record joined, else 0.
int grow_group(GroupRun& run, int32_t seed, int direction, BlackObject& group);

// Spans to paint into a target image, painted all at once by commit().
class MaskPainter {
 public:
  explicit MaskPainter(BitmapHeader* target);
  // Columns x0 .. x1 - 1 of the row in colour, clipped to the target.
  void span(int32_t row, int32_t x0, int32_t x1, uint8_t colour);
  // Paints every row that got spans: the rows are built aside and replaced
  // together, so an out-of-memory exit leaves the target as it was.
  void commit();

 private:
  BitmapHeader* target_;
  std::vector<std::vector<Span>> rows_;
};

// Paints the object's box (columns left .. right - 1 of rows top ..
// bottom) in colour.
void mask_rectangle(MaskPainter& target, const BlackObject& box, uint8_t colour);

// Paints the object's own black pixels as the source holds them now: the
// black runs inside its box are labelled as connected pieces (diagonal
// neighbours joined when diagonal, the connectivity the objects were found
// with) and the piece holding the seed run (the run of the top row over
// the seed column) is painted in colour. Nothing when there is no such run.
void mask_object_shape(MaskPainter& target, const BitmapHeader* source, const BlackObject& object,
                       bool diagonal, uint8_t colour);

}  // namespace qz
