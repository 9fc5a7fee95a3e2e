// Mirroring and inverting one row in its own block of run bytes.
//
// Both edits keep the run lengths and change only their order or colour,
// so a row never needs more than one byte beyond what it held (a leading
// empty white run). The block is grown only when it lacks that byte; a
// caller that made room first (ensure_row_room) gets an edit that
// allocates nothing and cannot fail. Neither edit tests the abort flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

// Index of the zero byte that ends the row (the terminator); the row's
// bytes including both terminating zeros are row_end(runs) + 2.
size_t row_end(const uint8_t* runs);

// Makes sure the row's block holds its bytes, both terminating zeros and
// extra bytes more. A block that is not a tracked allocation is copied into
// one. Out of memory takes the fatal exit.
void ensure_row_room(LineRecord* line, size_t extra);
// The same for every row of the header.
void ensure_bitmap_room(BitmapHeader* header, size_t extra);

// Reverses the row left to right. A row that ends black gains a leading
// empty white run, one that starts black loses it. Rewinds the record.
void mirror_row(LineRecord* line);
// Tests: every row mirrored run by run, as before long rows were reversed
// byte for byte (the same bytes).
void mirror_run_by_run_for_tests(bool on);

// Swaps black and white: a row that starts black loses its leading empty
// white run, any other row gets one. A row of width 0 is left as it is.
// Rewinds the record.
void invert_row(LineRecord* line);

// Inverts every row of the header, all or nothing: the room the rows need
// is made (each row's end found once) before any row changes, so an
// out-of-memory exit leaves the image as it was. The same bytes as
// ensure_bitmap_room(header, 1) and then invert_row on every row.
void invert_bitmap_rows(BitmapHeader* header);

}  // namespace qz
