// Border crop by profiles and blob removal.
//
// The border crop whitens the dark border along one side of a page. It
// measures, for every line (left and right sides) or column (top and
// bottom), how deep the border reaches from that side (the profile), fills
// narrow notches in the profile, cuts narrow spikes off it (a character
// touching the border is not border), and paints the border white. The
// page keeps its size.
//
// Blob removal erases large solid black objects: an object of at least n
// black pixels whose black fills at least d percent of its box, unless it
// lies inside the box of an object that stays (a small one, or a sparse
// one such as a frame or a line drawing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/option_registry.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// ---- Blob removal -------------------------------------------------------

struct BlobParams {
  bool present = false;      // the option QZ_RMBLOB is given
  bool valid = false;        // its first number is above 0
  int32_t min_pixels = 0;    // n
  int32_t fill_percent = 50; // d
  std::string text;          // the option's value, for the message
};

// Reads QZ_RMBLOB, "n[,d]". A d given with a valid n becomes the fill
// percentage of this call and of every later one (50 until one is given).
BlobParams blob_params(const OptionValues& options);
// The fill percentage later calls start from; tests put it back to 50.
int32_t blob_fill_percent();
void set_blob_fill_percent(int32_t percent);

// Does nothing when the option is absent; an n of 0, a negative n or no
// number sends "\nINVALID QZ_RMBLOB VALUE %s" (level 3) and removes
// nothing. Otherwise sends "\nREMOVING 'BLOBS' ... ", finds the page's
// black objects and, when any of them is a blob, erases every pixel that
// lies in no box of an object that stays; then "DONE". An object stays
// when it has fewer than n pixels or is sparse: its box (right - left
// columns by bottom - top + 1 lines) is filled below d percent (a count
// that saturated at 65535 counts as sparse only for a box of at least
// 6,553,500 / d pixels; with d of 0 or less nothing is sparse). Returns
// the number of blobs; the page changes all or nothing.
int32_t remove_blobs(BitmapHeader* page, const BlobParams& p);

// ---- Border crop --------------------------------------------------------

enum CropSide : int { kCropTop = 1, kCropRight = 2, kCropBottom = 3, kCropLeft = 4 };

// Measures the border of one side of the page for a gap size d (at least
// 1) and a minimum border run m: one depth per line (left, right) or per
// column (top, bottom), the number of pixels or lines from that side that
// are border.
//   Left: the runs of a line are walked from the left; a black run of
//   columns a .. b - 1 that starts at column 0, or a later one longer than
//   m, makes the depth b + 1 (at most the width); a white run of at least
//   d stops the walk; a line without such a white run is border across its
//   width. Right the same from the right end (a run a .. b - 1 gives the
//   depth width - a + 1).
//   Top: every column is walked down until d lines in a row are white in
//   it; its depth is the lines walked - d + 1 (the whole height when it
//   never finds them). Then on every line from d down to the deepest
//   depth, each white run longer than d cuts the depths of its columns to
//   that line's distance from the edge. Bottom the same from the last line.
std::vector<int32_t> crop_profile(const BitmapHeader* page, int side, int32_t d, int32_t m);
// Fills notches: where the profile drops by more than step and one of the
// step + 1 values after the dropped one rises above it by more than step,
// the values between are raised to the smaller of that value and the value
// before the drop.
void crop_fill_notches(std::vector<int32_t>& profile, int32_t step);
// Cuts spikes (crop_find_spike below), forward then backward: a spike is
// lowered, with its base, to the larger of the base and the value after
// it. A raised stretch longer than d is border, not a spike, and stays.
void crop_cut_spikes(std::vector<int32_t>& profile, int32_t step, int32_t d);
// The spike of a profile of count values that starts at position base
// (forward: toward higher positions): the next value rises by more than
// step, one within five positions lies more than depth above the base
// (none in between below it), the spike runs on while its values stay
// above the line from the base value rising by one a position (or to the
// profile's end) and is at most depth positions long, and it takes the
// positions after it that each drop by more than step. Its width (the
// value just after the spike lies that far from the base), or 0 for none.
int32_t crop_find_spike(const int32_t* profile, int32_t count, int32_t base, int32_t step,
                        int32_t depth, bool forward);

// Drops bars: a stretch of the profile that rises by more than step above
// the value before it, stays above half that rise for at most a tenth of an
// inch at resolution (0: 300 dpi) and falls back before the profile ends,
// reaching more than four times its own length above the larger of the
// values on either side, is a form rule or a heading bar touching the edge,
// not border: it is lowered to that larger value. A scanner border runs
// along the side; it never juts out far over a few lines only.
void crop_drop_bars(std::vector<int32_t>& profile, int32_t step, int32_t resolution);

// The first black met walking in from one side: on each line (left,
// right) or column (top, bottom), the pixels or lines of white between the
// edge and it (offset, -1 when none is met) and its length along the walk.
// Columns are walked limit lines in, so a length is counted up to the
// limit only.
struct EdgeMark {
  int32_t offset = -1;
  int32_t length = 0;
};
std::vector<EdgeMark> crop_first_marks(const BitmapHeader* page, int side, int32_t limit);

// A line or column whose first black is a thin mark (at most m long) that
// stands apart from the edge, farther than it is long, has no border: a
// scanner border runs in from the edge, and a stroke, a rule or a frame
// line with paper between it and the edge is printed content. Its depth
// becomes 0, so the walk cannot carry on from it through the letters or
// hatching beyond.
void crop_drop_marks_apart(std::vector<int32_t>& profile, const std::vector<EdgeMark>& marks,
                           int32_t m);

// Drops blocks: a stretch of the profile that rises by more than step
// above the value before it and falls back to within step of that value
// before the profile ends, reaching at least d (a speck at the edge is
// left to the border) and no longer along the side than twice the depth
// it reaches above the larger of the values on either side, and less than
// three-quarters black between the edge and its depths, is a mark, a
// letter or a picture touching the edge, not border: it is lowered to that
// larger value. A scanner border runs along the side further than it
// reaches in, or is solid black; one that runs into a corner is left to
// the other rules.
void crop_drop_blocks(const BitmapHeader* page, int side, std::vector<int32_t>& profile,
                      int32_t step, int32_t d);

// Whitens the border of one side for a gap size d (0 or less: nothing) at
// the page's resolutions (a y resolution of 0 or less: the x resolution):
// step = max(d / 5, 1) and m = min(d / 2, resolution / 10), at the
// resolution across the side (x for left and right, y for top and
// bottom); bars are measured along the side, at the other resolution. A depth past the middle of the page (half its width
// for left and right, half its height for top and bottom) is not border:
// that line or column keeps its black, before the notches are filled and
// after the spikes are cut; so does one whose first black is a thin mark
// apart from the edge (crop_drop_marks_apart), before the notches are
// filled; bars (crop_drop_bars), then blocks (crop_drop_blocks) are dropped
// last. A page whose black is more than half its area
// (white on black) has no border: nothing is whitened. All or nothing.
void crop_edge(BitmapHeader* page, int side, int32_t d, int32_t x_resolution,
               int32_t y_resolution = 0);

struct CropParams {
  bool all_sides = false;  // the setting cropblack
  int32_t depth = 10;      // its gap size (QZCROP, QZBLACK)
  int32_t hcrop = 0;       // QZHCROP: left and right with this gap size when above 0
  int32_t vcrop = 0;       // QZVCROP: top and bottom
  int32_t x_resolution = 0;
  int32_t y_resolution = 0;  // 0 or less: the x resolution
  BlobParams blobs;
};

// From the settings cropblack and border_depth and the options QZHCROP,
// QZVCROP and QZ_RMBLOB.
CropParams crop_params(const CleanSettings& settings, const OptionValues& options,
                       int32_t x_resolution, int32_t y_resolution = 0);

// The border crops and blob removal, in this order: all four sides
// ("\nCROPPING ... ", left, right, top, bottom, "DONE") when cropblack is
// on and the gap size above 0; left and right for QZHCROP ("\nCROPPING
// HORIZONTAL ... " / "DONE"); top and bottom for QZVCROP ("\nCROPPING
// VERTICAL ... " / "DONE"); blob removal when QZ_RMBLOB is given.
void crop_step(BitmapHeader* page, const CropParams& p);

}  // namespace qz
