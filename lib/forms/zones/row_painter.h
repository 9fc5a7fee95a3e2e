// Black spans laid into a page's position lists (one per row) a row at a
// time: spans are gathered per row and each touched row is rewritten once
// when the painter flushes, instead of once per span. The rows come out as
// insert_black_span called span by span would leave them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lib/image/model/image_line.h"

namespace qz {

class RowPainter {
 public:
  // rows must outlive the painter; their number stays fixed.
  RowPainter(PositionList* rows, int32_t row_count);
  // Over rows held elsewhere, read and written only where spans fall:
  // width_of(y) is row y's width (below 0: an empty row), and flush(load,
  // store) reads each touched row and writes it back.
  RowPainter(int32_t row_count, std::function<int32_t(int32_t)> width_of);

  // Blackens columns x1 .. x2 of row y at the next flush. Checked now as
  // insert_black_span checks it: an empty row, or a span that leaves
  // nothing of it after clipping to the row, raises 4103.
  void add(int32_t y, int32_t x1, int32_t x2);
  // Writes the gathered spans into their rows.
  void flush();
  // The same for rows held elsewhere: load(y, row) gives row y's
  // positions, store(y, row) takes them back with the spans laid in.
  void flush(const std::function<void(int32_t, PositionList&)>& load,
             const std::function<void(int32_t, const PositionList&)>& store);

 private:
  void paint_row(PositionList& row, std::vector<std::pair<int32_t, int32_t>>& spans);

  PositionList* rows_ = nullptr;
  std::function<int32_t(int32_t)> width_of_;
  // Half-open spans [first, second) per row, and the rows that have any.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> pending_;
  std::vector<int32_t> touched_;
};

}  // namespace qz
