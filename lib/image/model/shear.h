// Shearing a run-coded page by a ratio numerator / denominator.
//
// The vertical shear cuts the page into bands of columns and moves band k
// down by k lines (positive numerator: the right side goes down) or by
// D - k lines (negative numerator: the left side goes down); the page grows
// by D = (d / 2 + width * n) / d lines at the bottom. The horizontal shear
// moves rows right: the top by S = (height * n - 1) / d pixels and one pixel
// less at every step line (positive numerator), or the bottom by S
// (negative); the page grows by S columns. Step lines are moved, within a
// quarter of their spacing, to the row whose run bytes are shortest (the
// emptiest row near the ideal place). With n = |numerator|, d = the
// positive denominator; a negative denominator flips both signs. A
// numerator or denominator of 0 does nothing; products are taken in 64
// bits. Callers run the vertical
// shear first and the horizontal one right after it; neither records a
// track.
//
// Both rebuild the page beside it and swap it in whole (PageStager), so a
// failure or an abort leaves the page as it was, and every row comes back
// rewound. Ratios above 1 are joined without empty bands or empty runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "lib/image/model/bitmap.h"

namespace qz {

class RunWriter;

// 0 when sheared (or nothing to do), -1 with QZ_ERR_BAD_ARGUMENT when the
// grown page would not fit the largest page (the page is unchanged).
int shear_vertical(BitmapHeader* page, int32_t numerator, int32_t denominator);
int shear_horizontal(BitmapHeader* page, int32_t numerator, int32_t denominator);

// The two shears of a deskew by 1 in skew (shear_vertical(page, 1, skew),
// then shear_horizontal(page, 1, across)) for a page of small print, whose
// letters a one-line step cuts into pieces too small to read. The page is
// parted into words: black pixels that touch (diagonals included) or lie
// in one row with fewer than join_gap white pixels between them; and into
// letters: black pixels that touch. A word no wider than |skew| and no
// taller than half of |across| moves as a whole, by the move the two
// shears give the pixel at its centre; of a larger word, each letter that
// small moves so; the rest (rules, pictures, long strokes) is sheared
// pixel by pixel as the two shears do. The page takes the size the two
// shears give it, their horizontal steps placed the same way (at the
// emptiest row within a quarter of the spacing, as the vertical shear
// would have written the rows). A whole piece keeps its shape, and its
// pixels end within a pixel (rarely two, where two placed horizontal steps
// come close) of their places under the two shears. The pieces are found
// in tables of 32 bytes a black run and 8 a run's part in a column band; a
// page whose tables would not fit in 2 MiB beside its unpacked size is
// turned by the plain shears instead, as is a turn without a vertical step
// or without a horizontal shear. 0 when turned (or nothing to do), -1 with
// QZ_ERR_BAD_ARGUMENT when the grown page would not fit (the page is
// unchanged). The rows come back rewound.
int shear_pair_whole_pieces(BitmapHeader* page, int32_t skew, int32_t across, uint32_t join_gap);

// A reader of one source row that stands on a black run: pixels
// black_start .. black_end - 1 are black, the pixels before black_start
// back to the previous black run white. A cursor without a row (or past
// its last run) is white: (width, width).
struct BandCursor {
  const uint8_t* p = nullptr;  // next run byte (the next white run); null once white
  uint64_t black_start = 0;
  uint64_t black_end = 0;
  // Puts the cursor on the first black run of the row (white for null).
  void set(const uint8_t* runs, uint64_t width);
  // Moves to the next black run.
  void next_pair(uint64_t width);
};

// Joins one output row of the vertical shear: band k covers columns
// steps[k - 1] (0 for k = 0) up to steps[k] and shows the row of the cursor
// in slots[k]; bands without columns are passed over. Writes the row
// through the writer (reset first, finished) and returns its byte count
// with the two terminating zeros.
size_t join_band_runs(const std::vector<uint64_t>& steps, BandCursor* const* slots, uint32_t width,
                      RunWriter& writer);

// The step lines of the horizontal shear in order (before the search for
// short rows), S of them; exposed for tests.
std::vector<int64_t> shear_step_lines(uint32_t height, int64_t n, int64_t d);

}  // namespace qz
