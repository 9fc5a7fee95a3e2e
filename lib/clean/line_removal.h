// Line removal: finds straight horizontal lines of a page (ruled lines,
// underlines, the edges of form boxes), reports each one and queues it for
// whitening, keeping the character strokes that cross or touch it.
//
// A pass never changes the page it scans. Every span that is to become
// white goes, in the coordinates of the untransposed page, into the
// despeckle pending-change list as a cleared zone (despeck_add_zone with a
// horizontal size of 0 and a vertical size of -1, lib/clean/despeck.h); the
// caller starts that list (despeck_init with the page's size) before the
// passes and applies it after them:
//
//   despeck_init(pending, page->width, page->height);
//   remove_lines(page, line_removal_params(sets, options, false, x_resolution), pending);
//   ... the vertical pass on the transposed page, params(true, y_resolution)
//   despeck_horizontal(pending, page); despeck_vertical(pending, page); ...
//
// Vertical lines are found by the same pass on the transposed page: row r
// of the transposed page is column r of the page. Both passes thus read the
// page as it was before line removal.
//
// How a pass works: every row's black stretches of at least M pixels
// (breaks up to the maximum gap joined) become segments; a segment covers
// the columns from its first column to its end column (first + length),
// both included. Starting from each segment at least half the minimum line
// length long, the tracer walks the columns to the right, following the
// segments of adjacent rows as the line's top and bottom, and ends the line
// where it stops or where it grows thicker than the maximum width (a
// character or a crossing line joins it; the segments there are cut and
// their remainders traced again as lines of their own). A line whose last
// column minus its first exceeds the minimum length is reported as (start
// column, position = band top + clean width, length = last - first + 1,
// thickness) and, unless its report keeps it, queued for erasing with the
// clean width added above and below. Reconstruction then keeps the pixels
// of strokes touching the line in its margins and bridges strokes no wider
// than the reconstruct width that cross it.
//
// M, the shortest segment: a tenth of an inch (resolution / 10) unless that
// is above a quarter of the minimum line length, then the minimum line
// length; the reconstruct width when reconstruction is on and that width is
// above the maximum gap.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/image/model/bitmap.h"
#include "qz40m32.h"

namespace qz {

// One direction's line parameters.
struct LineSet {
  int32_t min_length = 0;         // pixels along the line
  int32_t max_width = 0;          // pixels across the line
  int32_t max_gap = 0;            // longest white break inside a line
  int32_t clean_width = 0;        // pixels erased beyond the line on each side
  int32_t reconstruct_width = 0;  // widest stroke bridged; 0 = no reconstruction
  int32_t report_mode = 0;        // 0 silent, 1 report and remove, 2 report only
  friend bool operator==(const LineSet&, const LineSet&) = default;
};

// What one caller's passes work with: both directions' sets and the line
// report callback, empty unless the caller fills it. The callback gets
// (start column, position, length, thickness) in the scanned page's
// coordinates and answers 0 to remove the line (report mode 1), -1 to stop
// the pass (the line stays), anything else to keep it. Each caller holds
// its own (the clean-up run in its PipelineRun), so no pass sees another's
// callback or parameters.
struct LineSets {
  LineSet horizontal;
  LineSet vertical;
  QzLineFunction report = nullptr;

  const LineSet& of(bool vertical_pass) const { return vertical_pass ? vertical : horizontal; }
  LineSet& of(bool vertical_pass) { return vertical_pass ? vertical : horizontal; }
};

// Both sets from the clean-up settings (the pipeline's sets): the minimum
// length, maximum width, maximum gap, clean width and report mode of each
// direction, and its reconstruct width when its reconstruction is on (0
// otherwise); no callback.
LineSets line_sets_from_settings(const CleanSettings& s);

// What one pass works with, resolved when it starts.
struct LineRemovalParams {
  LineSet set;                   // the direction's set
  bool vertical = false;         // the page given is the transposed page ("VERT")
  int32_t resolution = 0;        // along the line, dots per inch
  QzLineFunction report = nullptr;
  bool heavy = false;            // LINE_HEAVY: scan a copy grown down by 2, clean width + 1
  bool no_top = false;           // NOTOP: no reconstruction above the line
  bool no_bottom = false;        // NOBOTTOM: no reconstruction below it
  bool no_jep = false;           // NOJEP: the vertical pass bridges queued strokes too
};
// The direction's set and the callback of sets, and the option words
// LINE_HEAVY, NOTOP, NOBOTTOM and NOJEP.
LineRemovalParams line_removal_params(const LineSets& sets, const OptionValues& options,
                                      bool vertical, int32_t resolution);
// The same with the option flags taken from flags (a pass run by another
// step, which resolved them with its own parameters).
LineRemovalParams line_removal_params(const LineSets& sets, const LineRemovalParams& flags,
                                      bool vertical, int32_t resolution);

// The shortest segment M and the seed length of a pass.
int32_t line_segment_min(const LineSet& set, int32_t resolution);

// The transposed copy of a page that the vertical pass scans: the page
// itself is never transposed, so an abort cannot leave it turned. Freed
// with the object.
class TransposedCopy {
 public:
  explicit TransposedCopy(const BitmapHeader* page);
  ~TransposedCopy();
  TransposedCopy(const TransposedCopy&) = delete;
  TransposedCopy& operator=(const TransposedCopy&) = delete;
  BitmapHeader* bitmap() const { return bitmap_; }

 private:
  BitmapHeader* bitmap_ = nullptr;
};

// One pass over the page (the transposed page for the vertical pass):
// queues the erase spans of the lines it removes in the pending-change
// list. Messages: "SUPER-LINE ... " at level 2 when the maximum gap is
// above 3 (the page is then scanned through a copy whose lines' breaks are
// closed, with gap 0); without a callback in the report modes 1 and 2,
// "DOWN:%d, OVER:%d, %s:%d, THICK:%d\n" at level 1 (DOWN always the page
// row, OVER the page column). The abort flag and the deadline are tested
// between rows and stretches. True when a report callback answered -1 and
// so ended the pass (what was queued before stays queued).
bool remove_lines(BitmapHeader* page, const LineRemovalParams& p, DespeckList& pending);

}  // namespace qz
