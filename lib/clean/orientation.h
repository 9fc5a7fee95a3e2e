// Orientation of a page: whether it lies on its side (landscape) or upside
// down, and turning it upright.
//
// The landscape check counts the text lines that 18 sample columns cross,
// on a work image in which every long white stretch of a row is black (so
// a text line is a white band between black gaps); it measures the page as
// it is and turned a quarter (270 degrees clockwise), and keeps the turn
// when the turned page shows clearly more lines.
//
// The upside-down check smears the page into bars of text (base-line
// envelopes: the connected regions of the smeared copy) and looks at how
// the bars' left and right ends line up: flush left ends, or ragged right
// ends, mean upright. Otherwise it compares how rough the bars' upper and
// lower edges are: ascenders make the upper edge of upright text the
// rougher one, and only clearly more bars rougher below (over four times
// the bars rougher above) turn the page. Flush right ends alone never turn
// it: right-aligned columns, staves and drawings have them upright too.
//
// nearest_neighbour finds the nearest black pixel around an object's box
// in the four directions (used to tell text direction from objects).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/option_registry.h"
#include "lib/clean/deskew.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/work_page.h"

namespace qz {

struct CleanSettings;

struct OrientationParams {
  bool landscape = false;               // run the landscape step
  int32_t landscape_sensitivity = 20;   // expected lines: whole inches x this / 10
  bool upside_down = false;             // run the upside-down step
  int32_t upside_down_sensitivity = 5;  // evidence threshold
  bool no_envelope = false;             // skip the end test, edge test only
  bool old_rotate = false;              // the pipeline turns with these steps
  bool revert = false;                  // turn the page back at the end of the run
  bool deskew_after_turn = false;       // deskew again after a half turn
  DeskewParams deskew;
  uint16_t x_resolution = 0;
  uint16_t y_resolution = 0;

  bool landscape_active() const { return landscape && landscape_sensitivity > 0; }
  bool upside_down_active() const { return upside_down && upside_down_sensitivity > 0; }
};

// From the settings (autoportrait, autoupright, autorevert, textdeskew and
// the sensitivities the options QZLANDUP, QZPORTRAIT, QZDOWNUP and
// QZUPRIGHT set there), the options UPNOENVELOPE and OLD_ROTATE, and
// the page's resolutions.
OrientationParams orientation_params(const CleanSettings& settings, const OptionValues& options,
                                     const WorkingState& state);

// ---- Orientation state of the pipeline ---------------------------------------
//
// The run keeps its orientation state (PipelineRun::orientation_turns): the
// quarter turns clockwise that bring the page back to the orientation it
// came in: 0 nothing turned, 1 turned a quarter for landscape, 2 turned
// half for upside down, 3 both. The steps below add to it; this turns the
// page back by it (the turn code of its value, all or nothing) when
// p.revert is set and it is not 0, then sets it to 0.
void revert_orientation(BitmapHeader* page, const OrientationParams& p, int32_t& turns);

// ---- Landscape ---------------------------------------------------------------

// -2 portrait (page unchanged); 0 or more: landscape, the page is left
// turned 270 degrees clockwise; -3 undecided (page unchanged); -1 failed
// ("\nTECH_UP has unreasonable value" at level 3 when the expected line
// count is not above 0 or a resolution is 0; page unchanged).
int32_t detect_landscape(BitmapHeader* page, const OrientationParams& p);

// The lines that the 18 sample columns of the page cross (one pass of the
// landscape check, without the comparison against the expected count). Its
// lengths are in inches at x_resolution: a long white stretch is half an
// inch and takes in black breaks of up to a 150th of an inch.
int32_t landscape_line_count(const BitmapHeader* page, uint16_t x_resolution);
// Tests: the line count copying each row's runs first, as it was written.
void landscape_count_by_row_copies_for_tests(bool on);
// Tests: the landscape check turning a copy of the page, the way before.
void landscape_turns_a_copy_for_tests(bool on);
// Tests: the line count reading each row through the run range (the way
// before the run bytes were read directly).
void landscape_count_by_run_ranges_for_tests(bool on);
// Tests: the line count reading every row to its end (the way before it
// stopped past the last sample column).
void landscape_count_reads_whole_rows_for_tests(bool on);

// The step: "\nCHECKING FOR LANDSCAPE ... " and then " LANDSCAPE %d",
// "PORTRAIT", "FAILED" or nothing (undecided), at level 2. Sets the
// orientation state turns to 1 when it turned the page. Does nothing when
// the step is not active.
void landscape_step(BitmapHeader* page, const OrientationParams& p, int32_t& turns);

// ---- Upside down -----------------------------------------------------------

// 0 upright, 1 upside down, -1 unsure. Does not change the page.
int32_t detect_upside_down(const BitmapHeader* page, const OrientationParams& p);
// Tests: the check smearing a copy of the page, the way before its smeared
// runs were made straight from the page's.
void upside_down_smears_a_copy_for_tests(bool on);

// The step: "\nUPSIDEDOWN DETECTION: ... " and then "UNSURE", "OK", or
// "TURNING ... " and "DONE" after turning the page half round (and
// deskewing it again when deskew_after_turn is set); the orientation state
// turns takes the half turn. Does nothing when the step is not active.
// The deskew after the turn sets margins as deskew_page does.
void upside_down_step(BitmapHeader* page, const OrientationParams& p, int32_t& turns,
                      SkewMargins& margins);
// The same for a caller that has no use for the deskew's margins.
void upside_down_step(BitmapHeader* page, const OrientationParams& p, int32_t& turns);

// ---- Base-line envelopes -----------------------------------------------------

struct EnvelopeSpan {
  int16_t start = 0;  // first column
  int16_t end = 0;    // column after the last
};

// One connected black region of a line image: a span a row from its first
// row on. While it is built its box holds the current row's span; once
// closed, the box is its extent.
struct Envelope {
  int16_t first_row = 0;
  int16_t left = 0;
  int16_t width = 0;
  int16_t height = 0;
  uint8_t flag = 0;
  // One span a row, then the end mark (start -1).
  std::vector<EnvelopeSpan> spans{EnvelopeSpan{-1, -1}};
  uint16_t span_count = 0;
};

// Appends the box's current span (left .. left + width) as the next row's.
void envelope_add_span(Envelope& e);
// Makes the box the extent of the spans: left the smallest start, width
// the largest end less it, height the number of spans. A span list whose
// spans before the end mark are not span_count ends the call (last error
// 4666, "\nENVELOPE STACK ERROR, COUNT %d SHOULD MATCH LENGTH %d").
void envelope_close(Envelope& e);
// Merges b into a (both active, their spans ending on the same row): per
// row the union of the spans, and the union of the current boxes.
void envelope_merge(Envelope& a, const Envelope& b);
// The closed envelopes of a line image, ordered by first row, then left
// column. Black runs overlapping from one row to the next join.
std::vector<Envelope> build_envelopes(const BitmapHeader* image);

// The smeared copy the upside-down check reads at the resolution, as each
// row's black runs, and its envelopes (nothing for a page too large).
struct UpsideDownSmear {
  std::vector<std::vector<EnvelopeSpan>> rows;
  std::vector<Envelope> envelopes;
};
UpsideDownSmear upside_down_smear(const BitmapHeader* page, uint16_t x_resolution);

// ---- Nearest neighbour ---------------------------------------------------

// The nearest black pixel around the box (left, top, width, height): above
// and below along column left + width / 2, left and right along row
// top + height / 2, within max_distance. 1 above, 2 below, 3 left, 4 right,
// 0 none. The distance is written only when both sides of the axis that
// decided found one (the smaller of the two). A box whose sample column or
// row lies outside the image finds nothing along it.
int32_t nearest_neighbour(const BitmapHeader* image, int32_t left, int32_t top, int32_t width,
                          int32_t height, int32_t max_distance, int16_t* distance);

}  // namespace qz
