// Filling one band of window pixels from the image's source rows: the map
// of each window pixel to its source pixel (mirror, quarter turn, scale
// and scroll), sampled by replication, by black-wins over the source pixels
// a window pixel covers, by interpolation, or by counting black
// sub-samples into grey.
#pragma once

#include <cstdint>
#include <vector>

#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"
#include "display/view/geometry.h"

namespace qzd {

// One window axis: window coordinate w (relative to the window origin)
// maps to turned coordinate floor((w + scroll) x 2048 / scale) and then to
// the source index along the source axis it runs on (reversed by a mirror
// or a turn).
struct AxisMap {
  int64_t scroll = 0;
  int32_t scale = 2048;
  int32_t extent = 1;  // source pixels along the axis
  bool reversed = false;
  bool source_rows = false;  // the axis runs across source rows
  // The source pixels [lo, hi) that window coordinate w covers with `sub`
  // sub-samples a pixel (sub-sample k of them).
  void range(int64_t w, int sub, int k, int32_t* lo, int32_t* hi) const;
  // The interpolation position in 16.16 (method 6901/6902): the two source
  // indexes and the weight of the second in sixteenths.
  void blend(int64_t w, int32_t* a, int32_t* b, int32_t* f) const;
};

int32_t point(const AxisMap& a, int64_t w);

// The two axes of a view: x and y of the window.
struct ViewMaps {
  AxisMap x, y;
};
ViewMaps view_maps(const ViewState& v);

// Source rows fetched in increasing order and the last two kept.
class RowSource {
 public:
  int open(Handle h, uint32_t row_bytes);
  // The row (from 0), fetched when it is not one of the two kept; row
  // `keep` stays held.
  int row(int32_t y, const uint8_t** out, int32_t keep = -1);
  // When set, each row fetched (32-bit pixels 0, R, G, B) adds its `width`
  // pixels to these 32768 counters by colour-cube cell, each stopping at
  // 65535.
  uint16_t* histogram = nullptr;
  int32_t width = 0;

 private:
  DecodeState state_;
  std::vector<uint8_t> rows_[2];
  int32_t held_[2] = {-1, -1};
  int next_ = 0;
};

// How a band is sampled.
struct Sampling {
  int mode = 5005;         // 5005 bitonal, 5007/5008 grey (5006 drawn as 5007)
  int method = 6900;       // 6900-6902 resampling of pixel rows
  int painter = 7101;      // 7100 point, 7101 black wins, 7102 black wins across skipped rows
  bool bitonal_source = true;
  bool black_is_one = true;  // a set source bit is black
  bool window_inverted = false;
  const uint8_t* value_map = nullptr;  // 256 entries, or none
};

// Fills a band covering window rectangle (bx, by, bw, bh): 1-bit rows
// (1 white, unless the window is inverted) for mode 5005 of a bitonal
// source, else 32-bit pixels 0, red, green, blue. Lines are visited so that
// source rows only increase.
int fill_band(const ViewMaps& m, const Sampling& s, RowSource& rows, int32_t bx, int32_t by, int32_t bw, int32_t bh,
              uint8_t* band, size_t stride);

}  // namespace qzd
