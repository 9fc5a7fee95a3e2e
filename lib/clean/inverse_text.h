// Inverse text: finds boxes of white text on solid black (headings and
// bands of forms and letterheads) and reverses their colours, so that the
// text becomes black on white and the box white.
//
//   fix_white_text(page, inverse_text_params(settings, options), pending);
//   ... later, with the other pending changes ...
//   despeck_horizontal(pending, page); despeck_vertical(pending, page); ...
//
// A box grows from a seed, a black run longer than the seed width (or, on
// a page narrower than that, one across the whole page), line by
// line up and down: each neighbouring line continues it with the black runs
// of at least edge pixels that reach into the span of the line before. A
// line whose span is one unbroken black run is solid (a bar of the box);
// one with white inside the span is not. Growth stops before a neck (a
// line narrower than the seed width and a quarter of a line at least twice
// the seed width met before it, followed by a wide line again), and each
// line is then widened from its neighbours and over the box's own edge
// beyond a letter that cuts through the box. The candidate is then trimmed
// where its lines hold no box material, its edges straightened, and it is
// kept only when it starts with a solid bar, holds a line with white inside
// between its first and last bars, is not too light (white x 100 / black at
// most the density limit), is at least seed-width wide somewhere and spans
// at least min_height lines. A box kept has its colours reversed inside the
// span of every line; what is left of its outline is queued as vertical
// specks of up to 3 pixels in the despeckle pending-change list
// (despeck_add_zone, lib/clean/despeck.h; the caller has started the list
// for the page and applies it later). Candidates that fail are remembered,
// from the seed line down, so that the scan does not start them again.
// Lines further down are scanned as they are after the reversals above
// them: a white box inside a reversed black one is a black box then, and
// its own text is reversed in turn.
//
// All or nothing: the reversed rows are built aside and replace the page's
// rows at the end, and the outline zones are queued only then; an abort or
// the deadline in between leaves the page and the list as they were.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/run_cursor.h"

namespace qz {

struct InverseTextParams {
  int32_t min_height = 0;   // a box spans at least this many lines
  int32_t seed_width = 0;   // a seed is a black run longer than this
  int32_t edge = 1;         // box material: black runs of at least this (>= 1)
  int32_t density = 200;    // white x 100 / black limit; 0 skips the test
  bool report = false;      // report every box reversed
  // Keep only boxes whose white is like letters: lines through it cross
  // three white runs each on average, and runs longer than the box is
  // high (or four times min_height) hold at most a tenth of its white. Off,
  // a photograph, a ruled form or a stave can pass for a box.
  bool letters_only = false;
};

// From invheight, invwidth, invedge (at least 1) and invreportlocation, and
// the option QZINV_DENSITY (absent: 200; 0: no density test); the letters
// test is on.
InverseTextParams inverse_text_params(const CleanSettings& settings, const OptionValues& options);

// What one run of the step did.
struct InverseTextCounts {
  int32_t candidates = 0;  // boxes grown from a seed
  int32_t reversed = 0;    // boxes reversed
};

// Finds and reverses the inverse-text boxes of the page. Each box reversed
// is reported at message level 1 when p.report is set:
// "INVERT: LINES %d TO %d, COLUMNS %d TO %d\n" (first and last line, the
// smallest span start and the largest span end, exclusive). Fills counts
// when given. Returns 0.
int fix_white_text(BitmapHeader* page, const InverseTextParams& p, DespeckList& pending,
                   InverseTextCounts* counts = nullptr);

// One line of a box: columns start .. end - 1 of the line.
struct InverseSpan {
  int32_t start = 0;
  int32_t end = 0;
  bool solid = false;  // the span is one unbroken black run
  friend bool operator==(const InverseSpan&, const InverseSpan&) = default;
};

// How a line continues the span [from.start, from.end) of its neighbour:
// the first black run of at least edge pixels that reaches column
// from.start or beyond, and starts before from.end, opens the new span.
// When the rest of the old span after that run is white the line is solid
// and the span ends with the run; otherwise the span ends with the last
// black run of at least edge pixels that starts before from.end. False
// when the line has no such run. row: the line's runs, in order.
bool inverse_next_span(const std::vector<Run>& row, const InverseSpan& from, int32_t edge,
                       InverseSpan& out);

}  // namespace qz
