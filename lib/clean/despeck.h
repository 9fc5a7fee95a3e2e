// Despeckle: removal of small black specks inside registered zones of the
// page.
//
// Callers never remove specks directly. They first register rectangles of
// the page, each with a horizontal and a vertical speck size, in two
// per-line zone tables (the "pending-change list"), and then run the unit
// despeck_horizontal, despeck_vertical, despeck_horizontal, which cleans
// exactly the registered zones:
//
//   DespeckList pending;
//   despeck_init(pending, page->width, page->height);
//   despeck_set_protect(pending, 2);        // tag the next registration
//   despeck_add_zone(pending, 0, 0, page->width, page->height - 1, 2, 2);
//   despeck_horizontal(pending, page);
//   despeck_vertical(pending, page);
//   despeck_horizontal(pending, page);
//
// Columns of a zone are half-open: x0 .. x1 - 1, x1 clamped to the page
// width, and x1 <= x0 gives the one-column zone x0. Lines are inclusive:
// y0 .. y1, y1 clamped to the last line.
//
// Sizes: s >= 0 removes black runs of at most s pixels (horizontal runs in
// the horizontal table, vertical runs in the vertical one); a negative
// size (-1) clears the zone to white outright and wins over every size
// registered over it. A tagged zone (protect flags) keeps the strokes of
// characters: columns where a vertical stroke longer than 2s crosses the
// line are left alone by the first horizontal pass, and the second
// horizontal pass cleans the whole zone with s / 3; in the vertical table
// long horizontal runs are kept out of the zone the same way.
//
// The list is the caller's own (the clean-up run keeps its in PipelineRun,
// an export or a test makes one for the call), so nothing of it outlives
// its holder.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

// One interval of one line: columns x0 .. x1 - 1.
struct SpeckZone {
  int16_t x0 = 0;
  int16_t x1 = 0;
  int16_t size = 0;  // -1 clears, >= 0 removes specks up to this size
  int16_t tag = 0;   // non-zero: protect strokes
  friend bool operator==(const SpeckZone&, const SpeckZone&) = default;
};
using ZoneList = std::vector<SpeckZone>;

// Largest vertical speck size (and smallest negative one) registered.
constexpr int kMaxVerticalSpeck = 18;

// Inserts the interval a .. b - 1 (a < b) of size s and tag t into an
// ordered list of disjoint intervals, giving the new list in out. Where
// intervals overlap the larger size wins, -1 wins over every size, a
// record of the same size merges with the new one (which gives the tag);
// the pieces of existing records keep their own size and tag.
void zone_list_insert(const ZoneList& in, int32_t a, int32_t b, int16_t s, int16_t t,
                      ZoneList& out);

// The pending-change list: the two per-line zone tables of one despeckle
// and the flags of the registrations made into them.
struct DespeckList {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<ZoneList> horizontal;
  std::vector<ZoneList> vertical;
  int32_t largest_horizontal = 0;
  int32_t largest_vertical = 0;
  int32_t window = 0;  // largest vertical size registered
  bool requested = false;
  bool protect_horizontal = false;
  bool protect_vertical = false;
  bool smart = false;  // a tagged zone was registered
};

// Starts a despeckle for a page of this size: empty tables, no flags.
void despeck_init(DespeckList& pending, uint32_t width, uint32_t height);
// Bit 0 tags the next registration's horizontal zones, bit 1 its vertical
// ones; both are cleared by the registration.
void despeck_set_protect(DespeckList& pending, int mode);
// Registers columns x0 .. x1 - 1 of lines y0 .. y1 (clamped to the page)
// with a horizontal size hsize and a vertical size vsize (limited to
// -18 .. 18); a size of 0 leaves that table alone.
void despeck_add_zone(DespeckList& pending, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      int32_t hsize, int32_t vsize);

// The horizontal pass over every line of the page with zones. After a
// first pass that left second-pass zones (tagged zones) the table holds
// them; otherwise it is emptied. All or nothing.
void despeck_horizontal(DespeckList& pending, BitmapHeader* page);
// The vertical pass: splits tagged zones around long horizontal runs, runs
// bitspeck_pass and empties the vertical table. All or nothing.
void despeck_vertical(DespeckList& pending, BitmapHeader* page);
// The bit-level pass over the vertical table as it stands: in a column
// whose pixel above line y is white, a black run of at most s pixels that
// starts on line y (and ends above a white pixel) becomes white. Lines
// 0 and the last w + 3 (w the largest vertical size registered) are not
// cleaned of specks; zones of size -1 are cleared on every line.
void bitspeck_pass(DespeckList& pending, BitmapHeader* page);

// True when column x of line y lies in a vertical zone of size -1.
bool zone_is_cleared(const DespeckList& pending, int32_t x, int32_t y);

// Registration since despeck_init (the pipeline runs the passes only then).
bool despeck_requested(const DespeckList& pending);
// Forgets the registration mark once the passes have run.
void despeck_clear_requested(DespeckList& pending);
// The tables as they stand, for tests and diagnostics; an empty list for a
// line out of range.
const ZoneList& horizontal_zones(const DespeckList& pending, int32_t y);
const ZoneList& vertical_zones(const DespeckList& pending, int32_t y);
// Largest vertical size registered since despeck_init (the window height).
int32_t despeck_window_height(const DespeckList& pending);

}  // namespace qz
