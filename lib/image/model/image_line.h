// The class layer's rows: QiImageLine (one row's run bytes, owned or shared
// with a line record), position lists (a row decoded into the columns where
// its colour changes), line images (black intervals per row, used as
// object masks) and the label grid that rebuilds object masks.
//
// Failures raise TbException (lib/base/tb_exception.h): 4103 for a span
// that leaves nothing of a row, 4100 for a negative array size.
#pragma once

#include <cstdint>

#include "lib/base/grow_array.h"

namespace qz {

// Columns where a row's colour changes: p0 ends the first white run (0
// when the row starts black), each next position changes the colour again
// and the last is the row width. Black runs are [p(2k), p(2k+1)).
using PositionList = GrowArray<int32_t>;

// Blackens columns x1 .. x2 (inclusive) of a position list: x1 is raised to
// 0 and x2 lowered to the last column; an empty list, or x2 < x1 after
// that, raises 4103. The span is merged with every black run it overlaps or
// touches.
void insert_black_span(PositionList& positions, int32_t x1, int32_t x2);

// The number of columns in x1 .. x2 (x1 raised to 0) black both in a moved
// right by dx and in b.
int64_t count_common_black(const PositionList& a, const PositionList& b, int32_t x1, int32_t x2,
                           int32_t dx);

// One row's run bytes: a single pointer to a tracked block. The object
// does not free its bytes when it goes (they may belong to a line record);
// Free releases them.
class QiImageLine {
 public:
  QiImageLine() = default;
  explicit QiImageLine(uint8_t* bytes) : bytes_(bytes) {}

  uint8_t* bytes() const { return bytes_; }
  void set_bytes(uint8_t* bytes) { bytes_ = bytes; }
  // Usable size of the buffer: the tracked block's size, 0 without one.
  long usable_size() const;

  // Writes the row from a position list, in the buffer when it is large
  // enough, else in a new block that takes the old block's allocation id
  // (the current id for a line without bytes).
  void Encode(const PositionList& positions);
  // The row's positions (an empty list for a line without bytes).
  void Decode(PositionList& positions) const;
  // A white row of width pixels.
  void SetBlank(int32_t width);
  // Black and white exchanged.
  void Invert();
  // Blackens x1 .. x2 (insert_black_span).
  void SetBlack(int32_t x1, int32_t x2);
  void SetPixel(int32_t x) { SetBlack(x, x); }
  // Black pixels in columns x1 .. x2 inclusive (clipped to the row).
  int64_t CountBlack(int32_t x1, int32_t x2) const;
  // Frees the bytes; the line holds none afterwards.
  void Free();

 private:
  void reserve(long size);
  uint8_t* bytes_ = nullptr;
};

// A black interval of a row, both ends inclusive.
struct Interval {
  int32_t first = 0;
  int32_t last = 0;
};
using IntervalRow = GrowArray<Interval>;

// Black intervals per row; row r is rows[r - first_row].
struct LineImage {
  GrowArray<IntervalRow> rows;
  int32_t first_row = 0;

  // A copy of row r's intervals (empty outside the image).
  IntervalRow Row(int32_t r) const;
  // Removes from every row both images describe the columns covered by
  // other's intervals of that row. Intervals do not stay in order.
  void Subtract(const LineImage& other);
};

struct GridPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// A rectangle of 32-bit cells with its origin (first column, first row) in
// image coordinates.
class LabelGrid {
 public:
  LabelGrid(int32_t rows, int32_t columns, int32_t fill, int32_t origin_x, int32_t origin_y);

  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  int32_t origin_x() const { return origin_x_; }
  int32_t origin_y() const { return origin_y_; }
  // Cell of grid column c, grid row r.
  int32_t& at(int32_t c, int32_t r) { return cells_[r * columns_ + c]; }
  int32_t at(int32_t c, int32_t r) const { return cells_[r * columns_ + c]; }
  // Cell at image coordinates, or fallback outside the grid.
  int32_t value_at(int32_t x, int32_t y, int32_t fallback) const;

  void Fill(int32_t value);
  // Every cell under an interval of the image (moved by dx, dy) takes label.
  void Paint(const LineImage& image, int32_t label, int32_t dx = 0, int32_t dy = 0);
  // Per row, the maximal runs of cells whose value is at least threshold.
  LineImage Collect(int32_t threshold) const;
  // Every cell holding from takes to.
  void Relabel(int32_t from, int32_t to);
  // One step: every inner cell holding b with a 4-neighbour holding a
  // becomes a (decided on the grid before the step).
  void Grow(int32_t a, int32_t b);
  // Appends every inner cell holding v with a 4-neighbour holding w, in
  // image coordinates.
  void BoundaryPoints(int32_t v, int32_t w, GrowArray<GridPoint>& points) const;
  // For each point, counts the points whose left, right, upper and lower
  // neighbour holds v (into counts[0..3]).
  void CountNeighbours(const GrowArray<GridPoint>& points, int32_t v, int32_t counts[4]) const;

 private:
  bool inner(int32_t c, int32_t r) const {
    return c > 0 && r > 0 && c < columns_ - 1 && r < rows_ - 1;
  }
  GrowArray<int32_t> cells_;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  int32_t fill_ = 0;
  int32_t origin_x_ = 0;
  int32_t origin_y_ = 0;
};

}  // namespace qz
