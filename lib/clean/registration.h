// Registration to margins: moves the page content so that a reference edge
// lands at the wanted distance from the image's left and top edges. The
// left reference is the left edge of the text block (or a vertical
// register line), the top reference the top edge of the text block (or a
// horizontal register line). The image is cut or padded with white at its
// top and left only, so its size changes by the shift.
//
// Two methods: the current one (register_image) measures the text edge
// with a histogram of the black beside the page's border; the older one
// (register_measure_old) takes a blank, ruled or dark line near the edge.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/deskew.h"
#include "lib/clean/line_removal.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

// The margin that tells the older method not to measure a direction.
constexpr int32_t kRegisterOff = 10000;

// One direction's settings: the left edge (horizontal registration) or the
// top edge (vertical registration).
struct RegisterAxis {
  bool on = false;
  int32_t margin = 0;          // wanted margin in pixels; kRegisterOff: off
  bool central_focus = false;  // measure only the middle half across
  bool add_only = false;       // never cut: a positive shift becomes 0
  bool ignore_holes = false;   // pass over punch holes near the edge (left only)
  int32_t line_length = 0;     // register line length; 0: the text edge
  int32_t line_width = 20;     // widest register line
  int32_t line_gap = 0;        // longest gap inside a register line
  int32_t skip = 0;            // pixels at the edge not looked at
  int32_t old_run_length = 0;  // older method: the dark line's white stretch
};

struct RegisterParams {
  bool older_method = false;
  // References given by the caller (QZ_HREG, QZ_VREG): used when either
  // is not 0; -1 means no shift in that direction.
  bool given = false;
  int32_t given_column = 0;
  int32_t given_row = 0;
  RegisterAxis left;         // horizontal registration
  RegisterAxis top;          // vertical registration
  int32_t gap = 5;           // white gap that ends the page's border (QZREG_GAP)
  int32_t floor_min = 3;     // lowest histogram floor (QZREG_MIN)
  int32_t band = 5;          // band width of the histogram edge (QZREG_WIDTH)
  bool old_regline = false;  // register lines by grouping long runs (OLD_REGLINE)
  LineRemovalParams line_pass;  // the option flags of the line tracer's passes
  uint16_t x_resolution = 0;
  uint16_t y_resolution = 0;
  // The margins the run's deskew opened (lib/clean/deskew.h), which the
  // edge profiles start from; none unless the caller hands them in.
  SkewMargins skew_margins;
};

// From the settings and the option words. The method: the current one for
// a record of the current layout, the older one otherwise; NEWREG selects
// the current one, OLDREG the older one (its value becomes both old run
// lengths), QZ_HREG or QZ_VREG the current one. A direction that is off
// gets the margin kRegisterOff unless QZ_HREG or QZ_VREG is present;
// a negative margin counts as 0.
// The gap (5, or QZREG_GAP but at least 2) is at most the horizontal
// resolution when that is at least 2; QZREG_MIN and QZREG_WIDTH are
// at least 1; negative skips and line lengths count as 0.
RegisterParams register_params(const CleanSettings& settings, const OptionValues& options,
                               const WorkingState& state);

// The step: the current method (register_image) or the older one. Returns 0.
int register_run(WorkPage& page, const RegisterParams& p);

// Measures both directions and shifts the page. Returns 0.
int register_image(WorkPage& page, const RegisterParams& p);

// The left reference column: -1 when horizontal registration is off or no
// edge is found, 0 when a register line is looked for and not found.
int32_t register_horizontal(WorkPage& page, const RegisterParams& p);
// The top reference row, the same way.
int32_t register_vertical(WorkPage& page, const RegisterParams& p);
// The left reference by a vertical register line found by the line tracer.
int32_t register_to_vertical_line(WorkPage& page, const RegisterParams& p, int32_t length,
                                  int32_t skip);

// The edge of a histogram of count entries (see the .cpp): the first entry
// above three times the floor that starts a band of p.band entries at or
// above it, past the leading entries that are already that high. -1 when
// there is none, or when the floor exceeds a quarter of the horizontal
// resolution (a page black nearly all over).
int32_t histogram_edge(const int32_t* histogram, int32_t count, bool ignore_holes,
                       const RegisterParams& p);

// Edge profiles for rows first .. last - 1 (columns for the top profile):
// out[i] is the depth of the page's black border on row (column) first + i.
void left_edge_profile(const BitmapHeader* page, int32_t first, int32_t last, int32_t skip,
                       const RegisterParams& p, int32_t* out);
void top_edge_profile(const BitmapHeader* page, int32_t first, int32_t last, int32_t skip,
                      const RegisterParams& p, int32_t* out);
// Lowers the narrow spikes of a profile of count values (step = gap / 5).
void smooth_profile_spikes(int32_t* profile, int32_t count, int32_t gap);

// Register lines by grouping long black runs: the first row (column) of a
// horizontal (vertical) line at least length long within a quarter of the
// page past skip; 0 when there is none.
int32_t find_register_row_line(const BitmapHeader* page, int32_t length, int32_t skip);
int32_t find_register_column_line(BitmapHeader* page, int32_t length, int32_t skip,
                                  uint16_t y_resolution);

// The line tracer's report callback of the register-line searches. Start
// a search with register_line_report_start: lines at positions below skip
// are passed over (0: go on), the first at or below limit becomes the found
// value and stops the search (-1), as does any line beyond the limit.
void register_line_report_start(int32_t limit, int32_t skip, int32_t not_found);
int16_t register_line_report(int32_t start, int32_t position, int32_t length, int32_t thickness);
// The found value of the search (not_found when no line was taken).
int32_t register_line_found();

// The older method's reference of one direction, measured on the lines of
// the image (the page for the top, its transpose for the left), less the
// margin and at least 0; 0 when the margin is kRegisterOff.
int32_t register_measure_old(const BitmapHeader* image, int32_t margin, int32_t run_length);
// Shifts the page by the two measured values (the margins already taken
// off), as the current method does with its shifts.
void register_shift_old(BitmapHeader* page, const RegisterParams& p, int32_t top_value,
                        int32_t left_value);

// Moves the content up by rows and left by columns (negative: down or
// right, adding white). A shift at or beyond the line count (width), or one
// that would grow the page past the largest size, is not made in that
// direction ("\nREGISTRATION SHIFT ..." at level 3). All or nothing:
// returns 0, or -1 with the page as it was when the abort flag is set.
int shift_image(BitmapHeader* page, int32_t rows, int32_t columns);

}  // namespace qz
