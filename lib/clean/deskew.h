// Deskew: measures how far the text lines of a page slope and removes the
// slope with a vertical and then a horizontal shear (lib/image/model/shear.h).
//
// Skew is 1 in N: the text drifts by one line over N pixels of width, N > 0
// when the lines rise toward the right, N < 0 when they fall, 0 for none.
// The measure smears every line (gaps shorter than the smearing factor F
// closed, then black runs shorter than F opened), looks for bars of text
// whose underside is white on the line below, and follows the bar's ends
// down the page; six bands of lines are measured and the first two that
// agree give N. That N is checked against the skew measure by projection
// profiles (lib/clean/skew_profile.h): where the profile is confident and
// differs by more than 0.05 degree, or the bars gave none, the profile's N
// is taken, unless the page's upper and lower halves slope opposite ways
// (no one skew: handwriting, a curved page); in the recheck after an extreme skew the profile's rest of it
// (no more than the step from the first N to the next whole one) is
// removed when over 0.05 degree.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>
#include "lib/base/option_registry.h"
#include "lib/image/model/bitmap.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/work_page.h"

namespace qz {

struct CleanSettings;

struct DeskewParams {
  int32_t min_detect_length = 0;    // bars longer than this with a white underside are level
  int32_t max_acceptable_skew = 0;  // the largest |N| taken as a real skew
  uint32_t factor = 2;              // smearing factor F, at least 2
  bool see_skew = false;            // measure and shear a copy; the page is left alone
  bool black = false;               // white text on black: inverted around the shears
  bool show_extreme = false;        // report every measured skew and the recheck
  uint16_t x_resolution = 0;        // 0: as the other resolution
  uint16_t y_resolution = 0;
};

// From the settings (mindetectlength, maxacceptableskew) and the options
// QZFACTOR, QZ_SEESKEW, DESKEW_BLACK, SHOW_EXTREME. F is the value
// of QZFACTOR, else horizontal resolution x 70 / 300, at least 2.
DeskewParams deskew_params(const CleanSettings& settings, const OptionValues& options,
                           const WorkingState& state);

// The margins a deskew's shears opened: the top margin at the left and
// right edges, the left margin on the top and bottom lines. Cleared at the
// start of every deskew_page, added to by every recorded shear; the
// registration starts its edge profiles from them. The caller keeps them
// (the clean-up run in its PipelineRun); nothing outlives the caller's
// copy.
struct SkewMargins {
  uint32_t left = 0;
  uint32_t right = 0;
  uint32_t top = 0;
  uint32_t bottom = 0;
};

// Measures the page's skew and removes it. 0 when the page was measured
// (and straightened, or found straight); -1 when it is too small
// ("\nIMAGE TOO SMALL TO DESKEW") or no skew could be established. With
// see_skew the work is done on a copy, freed at every exit: the page, its
// tracks and the margin totals stay as they were.
int deskew_page(BitmapHeader* page, const DeskewParams& p, SkewMargins& margins);
// The same for a caller that has no use for the margins.
int deskew_page(BitmapHeader* page, const DeskewParams& p);

// Shears the page by the skew 1 in N without measuring (N = 0: nothing),
// recording a skew track and adding the shears' margins to margins. 0, or
// -1 when the grown page would not fit.
int deskew_to(BitmapHeader* page, int32_t skew, const DeskewParams& p, SkewMargins& margins);

// The column steps of a vertical shear by 1 in skew (lib/image/model/shear.h
// with numerator 1) placed text line by text line. The rows of the evenly
// stepped shear are parted into strips at gaps of white rows between its
// text lines; within a strip each step moves, by at most a quarter of the
// spacing, to the column where fewest rows are black on both sides of it,
// so that the one-line step breaks the fewest strokes. steps[0] are the
// even steps; strip_of_row gives for every row of the sheared page the
// steps it takes. A strip moves its content by at most one line in a
// column, into white rows of its own, so every black pixel of the even
// shear is kept, once.
struct PlacedSteps {
  std::vector<uint32_t> strip_of_row;
  std::vector<std::vector<uint64_t>> steps;
};
PlacedSteps placed_shear_steps(const BitmapHeader* page, int32_t skew);
// Tests only: the placed steps' white checks walk each row from its start,
// the way before the cursors per row.
void deskew_steps_walk_from_row_start_for_tests(bool on);

// The vertical shear by 1 in skew (as shear_vertical(page, 1, skew)) with
// the placed steps (the turn of low-resolution pages before the whole
// pieces; kept for comparison). 0, or -1 when the grown page would not fit
// (the page is unchanged).
int shear_vertical_placed(BitmapHeader* page, int32_t skew);

// A page of low resolution: a known horizontal resolution under
// kLowResolution dpi. Its strokes are a pixel or two wide, and a one-line
// step of a shear through a letter is a large part of it. From
// kWholeWordsResolution dpi the page is turned by the two shears with
// every word small enough moved whole (shear_pair_whole_pieces,
// lib/image/model/shear.h; its letters joined over gaps under
// low_resolution_join_gap); below it the vertical shear places its steps
// between the letters (shear_vertical_placed): at 75 dpi a skew steep
// enough to turn leaves most words wider than the spacing of the steps,
// and those the whole-word turn shears with even steps. A skew too small
// to matter within a word is left alone (left_alone_at_resolution). Pages
// of 150 dpi and more, or of unknown resolution, are turned as always (at
// 150 dpi neither the placed steps nor the whole words kept more words
// than the even steps).
inline constexpr uint32_t kLowResolution = 150;
inline constexpr uint32_t kWholeWordsResolution = 100;
bool low_resolution(const DeskewParams& p);

// The gap, in pixels, under which the white between two black runs of a
// row joins them into one piece of a low-resolution turn: a 37th of an
// inch (about 0.7 mm), at least 2. The letters of a word of print lie
// closer, the words further apart.
uint32_t low_resolution_join_gap(const DeskewParams& p);
// Tests and benchmarks only: pages of low resolution from
// kWholeWordsResolution turned as before the whole words, by the vertical
// shear with placed steps and the plain horizontal shear.
void deskew_low_resolution_placed_steps_for_tests(bool on);

// The median distance between the text lines of the page after the even
// vertical shear by 1 in skew, from the start of one line's core (the rows
// with at least half the mean black) to the next; 0 for a page with fewer
// than two lines or a shear without a step.
int64_t sheared_line_pitch(const BitmapHeader* page, int32_t skew);

// A word is about this many line pitches long.
inline constexpr int64_t kWordLines = 4;

// True for a page of low resolution whose skew 1 in N moves its text by
// less than a pixel over a word (|N| more than kWordLines pitches of its
// text lines): the reader takes such a page as it stands, and the steps of
// the shears through its small letters cost more than the turn gains
// (small print at 75 dpi turned by a degree loses words; bold print at 100
// dpi, or small print at 75 dpi turned by two degrees or more, gains them).
bool left_alone_at_resolution(const BitmapHeader* page, int32_t skew, const DeskewParams& p);

// The skew the horizontal shear takes for a removed skew N at these
// resolutions: N for equal resolutions (or a 0 one), else
// ((y_res * N) / x_res * y_res) / x_res, never 0 (+-1 with N's sign).
int32_t horizontal_skew(int32_t skew, uint32_t x_resolution, uint32_t y_resolution);

// A line smeared with factor F (at least 2): every white gap shorter than F
// after a black run filled black, then every black run shorter than F
// turned white. A new line record over a tracked block (the caller frees
// its runs with mem_free), rewound. Sized from the line itself: any width
// and factor fit.
LineRecord smear_line(const LineRecord& line, uint32_t factor);
// The same as runs (only runs of at least one pixel, as runs() yields them).
std::vector<Run> smeared_runs(const uint8_t* runs, uint32_t factor);
// Only the first (closing) pass.
std::vector<Run> closed_runs(const uint8_t* runs, uint32_t factor);

// Fills dest (whose fields are overwritten) with a closed copy of source:
// same size, a new line array, every line through the closing pass with
// factor (at least 2), rows tracked blocks of the current id, rewound.
// Returns 0.
int smear_image(const BitmapHeader* source, uint32_t factor, BitmapHeader* dest);

// The skew of a trace of an edge's positions P_0 .. P_k, one a line: the
// straight part of it that a pause does not break, or none when that part
// is shorter than max_acceptable_skew pixels.
std::optional<int32_t> straight_part_slope(const std::vector<int64_t>& positions,
                                           int32_t max_acceptable_skew);

// Smeared lines of a page, made once each as they are asked for.
class SmearedLines {
 public:
  SmearedLines(const BitmapHeader* page, uint32_t factor);
  const std::vector<Run>& line(uint32_t y);
  uint32_t height() const { return page_->height; }

 private:
  const BitmapHeader* page_;
  uint32_t factor_;
  std::vector<std::vector<Run>> lines_;
  std::vector<bool> made_;
};

// Follows the ends of a bar (black from bar_start to bar_end on the line
// above lower) down the page from the white run below it (white_start to
// white_end on line lower). 0 with the band's skew in result, or -1 for no
// decision.
int trace_bar_edges(SmearedLines& lines, const DeskewParams& p, uint32_t lower, int64_t bar_start,
                    int64_t bar_end, int64_t white_start, int64_t white_end, int32_t& result);

// Band agreement: v agrees with an earlier result w when |w - v| <= 5 or
// |w - v| < |w| / 10, a 0 on either side counting as +max_acceptable_skew.
// The skew of the first earlier result (in order) that agrees, or none.
std::optional<int32_t> band_agreement(const std::vector<std::optional<int32_t>>& earlier,
                                      int32_t v, int32_t max_acceptable_skew);

}  // namespace qz
