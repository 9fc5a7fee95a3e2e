// Cursor operations over one line record.
//
// A line record (lib/image/model/bitmap.h) carries a cursor over its run bytes:
// the current run covers pixels pos - len up to pos - 1 in colour
// (kWhite / kBlack); cur points at the run's last byte; at_end is 1 once
// the row's terminator was met (or the record has no run bytes). These
// operations change only the cursor fields, never the run bytes.
//
// Usual walk of a row:
//   line_cursor_rewind(line);
//   while (!line->at_end) { use pos - len .. pos in colour; line_cursor_next(line); }
#pragma once

#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Puts the cursor on the row's first non-empty run (a row that begins black
// reports its black run first). Null run bytes: only at_end is set (1).
// An empty row (width 0) ends at once with pos 0 and len 0.
void line_cursor_rewind(LineRecord* line);

// Advances to the next run. At the terminator at_end becomes 1, len 0, pos
// stays at the row's width and colour has been toggled. Does nothing once
// at_end is set.
void line_cursor_next(LineRecord* line);

// Tests the abort flag (may leave through the export frame), then rewinds
// every line record of the header.
void line_cursor_rewind_all(BitmapHeader* header);

// Makes the run that contains pixel x current: afterwards
// pos - len <= x < pos, len is the whole run and colour the colour of x.
// Returns 0; -1 when x is at or beyond the row's end (then at_end is 1,
// len 64000 and pos the row's width), for null run bytes, or for a negative
// x (cursor unchanged).
int line_cursor_seek(LineRecord* line, int32_t x);

// Seeks x, then makes the current run start at x (len = pos - x).
// Returns 0, or -1 when the seek failed.
int line_cursor_split_at(LineRecord* line, int32_t x);

// Makes the row's last run current (at_end stays 0). An ended cursor is
// rewound first; an empty row stays ended.
void line_cursor_last(LineRecord* line);

// Recomputes len as the whole length of the run whose last byte is cur.
void line_cursor_reread(LineRecord* line);

// Makes the previous run current. Returns -1 (cursor unchanged) on the
// row's first run, and on an ended cursor; else 0. From the black first run
// of a row that begins black it steps onto the empty white run (len 0).
int line_cursor_prev(LineRecord* line);

// From the current run on, finds the first run whose colour is in mask
// (kWhite, kBlack or both) and whose length exceeds n. Returns 0 with the
// cursor on it, or -1 with the record exactly as it was.
int line_cursor_find_longer(LineRecord* line, uint32_t n, uint8_t mask);

// From the run after the current one on, finds the first run whose colour
// is in mask and whose length is below n. Returns 0 or -1 as above.
int line_cursor_find_shorter(LineRecord* line, uint32_t n, uint8_t mask);

}  // namespace qz
