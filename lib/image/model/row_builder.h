// The row builder: assembles run bytes from run boundaries or coloured
// lengths, one row at a time (global, not reentrant).
//
// Calling order: row_builder_begin, any number of adds, row_builder_finish
// (which also resets); begin again for the next row; row_builder_release
// when the pass is done (the end of every export releases it as well).
// Positions and lengths are pixels; colours kWhite (1) and kBlack (2).
// Every operation but release tests the abort flag on entry.
#pragma once

#include <cstdint>

namespace qz {

// Starts a row at position 0; the first run added is white.
void row_builder_begin();
// The next run (of the other colour than the last) ends at x. A position
// behind the built end is ignored, and so is one on it, except for the
// empty white run at position 0 of a row that starts black.
void row_builder_add_edge(int32_t x);
// Adds a run of colour up to position x. Same-colour runs merge; a first
// run that is black gets the empty white run in front of it.
void row_builder_add_run_to(int32_t x, int colour);
// Adds length pixels of colour, by the rules of row_builder_add_run_to.
void row_builder_add_length(int32_t length, int colour);
// Fills white up to width (a row already at or beyond width is finished at
// its own length) and returns new run bytes (a tracked block with at least
// 8 spare bytes). Resets the builder.
uint8_t* row_builder_finish(int32_t width);
// Resets and frees the builder's run list.
void row_builder_release();
// Grows the run list by half again plus 100 entries.
void row_builder_grow();

// Introspection for tests: pixels built so far and entries used.
int32_t row_builder_built_to();
int32_t row_builder_count();

}  // namespace qz
