// In-place row edits and searches: absorbing runs, finding spans, cutting
// a row at the left or the right, freeing a separate line record.
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// The current run absorbs the next run and the one after it (the next run
// takes the current colour); len and pos grow by both. Returns 0; -1 when
// there is no next run, or when the next run was the last one (then the
// row ends after the current run and at_end is set).
int line_absorb_next(LineRecord* line);

// From the current run on, finds runs of a colour in mask joined across
// gaps (runs between them) of at most gap pixels whose total length, gaps
// included, is at least n. Returns that length with the cursor on the
// span's first run, or 0 with the cursor unchanged.
uint32_t line_find_span(LineRecord* line, uint32_t n, uint8_t mask, uint32_t gap);

// Removes pixels 0 up to x (exclusive) in place; the row becomes x pixels
// shorter (empty when x reaches its width). Rewinds the record.
void line_drop_left(LineRecord* line, int32_t x);

// Cuts the row after width pixels in place (a shorter row is unchanged).
// The cursor fields are not touched: rewind before the next walk.
void line_truncate(LineRecord* line, int32_t width);

// Frees a separately allocated line record: its run bytes, then the record.
void free_line_block(LineRecord* line);

}  // namespace qz
