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
#include "lib/image/model/run_bytes.h"

namespace qz {

class PageStager;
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

// One row's run bytes built in a buffer of its own, sized once for rows of
// up to max_width pixels: the bytes RunWriter writes for the same adds (a
// pending run grows while its colour goes on, no empty run but the first,
// two terminating zeros), without a call or a vector's growth per run.
class RowBytes {
 public:
  explicit RowBytes(uint64_t max_width);
  RowBytes(const RowBytes&) = delete;
  RowBytes& operator=(const RowBytes&) = delete;

  void reset() {
    end_ = buffer_.data();
    colour_ = kWhite;
    pending_ = 0;
    wrote_any_ = false;
  }
  // colour is kWhite or kBlack; a length of 0 is ignored.
  void add(uint8_t colour, uint64_t length) {
    if (length == 0) return;
    if (colour == colour_) {
      pending_ += length;
      return;
    }
    flush();
    colour_ = colour;
    pending_ = length;
  }
  // Appends the run bytes of whole runs taken from another row: the pending
  // run is written first, and the colour after them is the one given.
  void add_coded(const uint8_t* bytes, size_t n, uint8_t colour_after);
  // Writes the pending run and the two zeros; the row's bytes with them.
  size_t finish();
  // For a caller that joins the colours itself, instead of add and finish:
  // writes one run as it is (alternating colours, only the first empty),
  // and the two zeros after the last.
  // (A row is never wider than the page's limit, well inside 32 bits.)
  void put(uint64_t length) { end_ = put_run(end_, static_cast<uint32_t>(length)); }
  size_t close() {
    *end_++ = 0;
    *end_++ = 0;
    return static_cast<size_t>(end_ - buffer_.data());
  }
  const uint8_t* data() const { return buffer_.data(); }

 private:
  void flush();
  std::vector<uint8_t> buffer_;
  uint8_t* end_ = nullptr;
  uint8_t colour_ = kWhite;
  uint64_t pending_ = 0;
  bool wrote_any_ = false;
};

// join_band_runs into a RowBytes (reset first, finished): the same bytes.
size_t join_band_bytes(const std::vector<uint64_t>& steps, BandCursor* const* slots, uint32_t width,
                       RowBytes& row);
// Makes row y of the stager the first n bytes of the row (its count from
// finish()), in a block as PageStager::set_row makes from a writer.
void stage_row(PageStager& stager, uint32_t y, const RowBytes& row, size_t n);

// The shears (the vertical ones of shear.h and of the deskew's placed
// steps, the horizontal one, the whole-piece pair) writing their rows
// through RunWriter, run by run, the way before RowBytes, and the
// horizontal one adding every run rather than copying the middle ones'
// bytes: the same bytes (kept for comparison).
void shear_rows_through_writer_for_tests(bool on);

// The step lines of the horizontal shear in order (before the search for
// short rows), S of them; exposed for tests.
std::vector<int64_t> shear_step_lines(uint32_t height, int64_t n, int64_t d);

}  // namespace qz
