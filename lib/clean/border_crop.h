// The black-border crop: finds the dark frame a scanner or copier leaves
// around a page from projection histograms of its black pixels and paints
// it white. The page keeps its size.
#pragma once

#include <cstdint>

#include "lib/base/option_registry.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// The values of the option QZ_BORDER, "col,row,bin,dh,dv[,skip]":
// per-mille fill levels of column and row bins, the bin size in lines and
// columns, the horizontal and vertical divisors of the measuring window
// (width / dh columns and height / dv lines are left out at each side),
// and the lines and columns at each edge the search skips.
struct BorderCropParams {
  bool usable = false;  // every value given and in range (see border_crop_params)
  uint32_t column_level = 0;
  uint32_t row_level = 0;
  uint32_t bin_size = 0;
  double h_divisor = 0;
  double v_divisor = 0;
  int32_t edge_skip = 0;
  bool show_histograms = false;  // option SHOWHIST
};

// Reads a QZ_BORDER value. usable is false when one of the first five
// values is missing, the bin size is 0 or larger than a page, a divisor is
// not above 2 (an empty or inverted window) or the edge skip is negative.
BorderCropParams parse_border_values(const char* text);
// The step's parameters from the options QZ_BORDER and SHOWHIST.
BorderCropParams border_crop_params(const OptionValues& options);

// The counts of black pixels per bin: row_bins (height / bin + 1) counters
// followed by column_bins (width / bin + 1), one tracked block under the
// current allocation id, freed by the destructor.
class ProjectionHistograms {
 public:
  ProjectionHistograms(uint32_t row_bins, uint32_t column_bins);
  ~ProjectionHistograms();
  ProjectionHistograms(const ProjectionHistograms&) = delete;
  ProjectionHistograms& operator=(const ProjectionHistograms&) = delete;

  uint32_t row_bins() const { return row_bins_; }
  uint32_t column_bins() const { return column_bins_; }
  uint32_t* rows() { return bins_; }
  uint32_t* columns() { return bins_ + row_bins_; }
  const uint32_t* rows() const { return bins_; }
  const uint32_t* columns() const { return bins_ + row_bins_; }

 private:
  uint32_t row_bins_;
  uint32_t column_bins_;
  uint32_t* bins_;
};

// Fills the histograms of the page. Row bin y / bin counts the black
// pixels x of line y with left <= x < right; column bin x / bin counts
// every black pixel of column x on the lines strictly between top and
// bottom. bin must be at least 1.
void projection_histograms(const BitmapHeader* page, double top, double bottom, double left,
                           double right, uint32_t bin, ProjectionHistograms& out);

// Paints white lines 0 .. top - 1 and bottom .. last across the width, and
// on every line columns 0 .. left - 1 and right .. width - 1. A value of 0
// skips its part.
void paint_border_white(BitmapHeader* page, int32_t top, int32_t bottom, int32_t left,
                        int32_t right);

// The edges the border search finds, and whether it painted.
struct BorderEdges {
  int32_t top = 0, bottom = 0, left = 0, right = 0;
};

// Finds the border of the page and paints it white. Unusable parameters
// send a note at level 3 and leave the page as it is (the result is then
// all zeros). Edges that cross (left >= right, top >= bottom) paint
// nothing on their axis.
BorderEdges border_crop(BitmapHeader* page, const BorderCropParams& p);

}  // namespace qz
