// Check-box evaluation: for a list of check-box zones on a filled page,
// whether each box is set, clear or undecided.
//
// The form template is dropped out of the page inside the zones
// (run_zone_extraction into a blank image), the zones are mapped onto the
// page, the black objects of the dropped-out page are found zone by zone
// (ZoneObjectize, tagging each object with its zone's position), and every
// object scores its zone: a
// position score (how much of the zone it covers, weighted by its size)
// joined into the zone's marked score by fuzzy union, and a scribble score
// (how dense and large it is). The marked score against two thresholds
// decides the zone.
//
// Zone record (14 bytes, little-endian): x, y, width, height (16-bit), the
// state (16-bit, written), the caller's identifier (32-bit, kept).
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

struct BlackObject;
struct BitmapHeader;

// States written into a zone record.
constexpr int32_t kBoxClear = 0;
constexpr int32_t kBoxSet = 1;
constexpr int32_t kBoxScribbled = 2;
constexpr int32_t kBoxUnsure = 3;

// Report flags of mark_sense.
constexpr uint32_t kReportDecisions = 1;
constexpr uint32_t kReportScores = 2;

// "CLEAR", "SET", "SCRIBBLED", "UNSURE"; "?" for any other state.
const char* box_state_name(int32_t state);

// Trapezoid membership of v in percent: 0 outside a .. d, 100 on b .. c,
// rising from a to b and falling from c to d (truncating divisions); a
// rising edge of no width (b == a) gives 0.
int32_t fuzzy_trapezoid(int32_t v, int32_t a, int32_t b, int32_t c, int32_t d);

// a + (100 - a) p / 100, truncated, at most 100; a negative p counts as 0.
int32_t fuzzy_union(int32_t a, int32_t p);

// A zone rectangle: left, top, width, height.
struct BoxZone {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// How well the object (x0, y0 first column and row, x1 one past its last
// column, y1 its last row) lies in the zone, weighted by its size: objects
// at least 20 pixels across count in full. Below 0 when it lies mostly
// outside. A zone less than 2 pixels across has a band of no width: an
// edge degree is then 100 for an object reaching into the zone, else 0.
int32_t position_score(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const BoxZone& zone);

// How much the object looks like a scribble: its density of black on page
// (10 % nothing, 70 % or more in full) times its size relative to the
// zone's smaller side. A zone with no width or height scores 0.
int32_t scribble_score(const BitmapHeader* page, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       const BoxZone& zone);

// The state of a box from its marked score: UNSURE, CLEAR at or below
// clear, then SET at or above set (so SET wins when both hold).
int32_t decide_box(int32_t marked, int32_t clear, int32_t set);

// Marked and scribbled score of one zone.
struct MarkScore {
  int32_t marked = 0;
  int32_t scribbled = 0;
};

// Scores every object of objects (placeholder and deleted records, and
// objects with a negative left, skipped) whose group field names a zone
// 1 .. zones.size() into scores[k] (scores has zones.size() + 1 entries,
// entry 0 unused).
void score_marks(const BitmapHeader* page, const BlackObject* objects, int32_t count,
                 const std::vector<BoxZone>& zones, std::vector<MarkScore>& scores);

// The evaluation behind MarkSense: template and page handles, the 20-byte
// alignment record (template to page), the zone list (16-bit count, then
// records), the two thresholds and the report flags. Afterwards the page
// holds the template dropped out and, as its objects, the objects found
// zone by zone (group field: the zone's position); the zones come back
// mapped onto the page with their states written and their identifiers as
// given. Returns 0, or -1 (last error set) when the dropout, the mapping or
// finding the zones' objects fails: the page, its objects and the list are
// then as they were. An empty list returns 0 at once.
int mark_sense(int16_t template_handle, int16_t page, const uint8_t* transform, uint8_t* zones,
               int32_t clear, int32_t set, uint32_t flags);

}  // namespace qz
