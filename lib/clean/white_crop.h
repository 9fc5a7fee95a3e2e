// White crop: cuts the white margins off a page, leaving a margin of a few
// lines and columns around its content.
//
// A line holds content when it has at least S black pixels; a window is S
// consecutive lines that all hold content. The top cut is the number of
// lines above the first window, the bottom cut the number below the last
// one; the left and right cuts are found the same way on the columns (a
// column holds content when it has S black pixels on the lines the top
// and bottom cuts keep). Each cut then loses the margin, and the page is
// cut down to what is left.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/clean/decode_settings.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// Side mask bits.
constexpr int32_t kWhiteCropTop = 1;
constexpr int32_t kWhiteCropRight = 2;
constexpr int32_t kWhiteCropBottom = 4;
constexpr int32_t kWhiteCropLeft = 8;

struct WhiteCropParams {
  int32_t margin = 0;  // lines and columns left outside the content; 0: the step is off
  int32_t block = 5;   // S
  int32_t sides = 15;  // side mask
};

// From the settings cropwhite (the margin), white_crop_block and
// white_crop_sides.
WhiteCropParams white_crop_params(const CleanSettings& settings);

// Sends "\nWHITECROP ... " at level 2 and runs white_crop with the
// parameters; does nothing when the margin is 0.
void white_crop_step(BitmapHeader* page, const WhiteCropParams& p);

// Cuts the sides of the mask. When no line window is found on a side asked
// for (an empty page, or S larger than the page), sends "\nWHITECROP FOUND
// NO IMAGE" at level 3 and leaves the page as it was; when only the columns
// show no window (or their cuts would leave nothing), sends the same and
// makes the top and bottom cuts alone. 0 when everything asked for was
// found (and cut), -1 after the message. A
// negative margin counts as 0 (a cut never reaches into the content); an
// S of 0 or less finds content everywhere (nothing is cut). All or
// nothing; the cut is recorded for transform tracking.
int white_crop(BitmapHeader* page, int32_t margin, int32_t block, int32_t sides);

// Black pixels per column over lines first .. last - 1: of every column; of
// columns 0 .. to - 1, each row read from its start up to `to`; of columns
// from .. width - 1 (entry 0 is column from), each row read back from its
// end. The crop counts only the bands it needs; the whole-page count is
// what the bands are checked against.
std::vector<uint32_t> white_crop_column_counts(const BitmapHeader* page, uint32_t first,
                                               uint32_t last);
std::vector<uint32_t> white_crop_left_counts(const BitmapHeader* page, uint32_t first,
                                             uint32_t last, uint32_t to);
std::vector<uint32_t> white_crop_right_counts(const BitmapHeader* page, uint32_t first,
                                              uint32_t last, uint32_t from);

// Tests: the side searches read every line of the band, as before they
// stopped where the edge columns settle the cut.
void white_crop_read_every_line_for_tests(bool on);

}  // namespace qz
