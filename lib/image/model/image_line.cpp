/*
 * Handles a row in two forms, run bytes and a list of colour-change columns, and a mask as row
 * intervals or as a grid of labels. Row edits decode the bytes into positions, change the list and
 * encode it back, which may move the row to a new block. For masks, Paint writes intervals into
 * cells, Relabel and Grow alter the cells, and Collect turns them back into intervals. Black runs
 * of a position list are half-open, whereas mask intervals include both ends.
 */
#include "lib/image/model/image_line.h"

#include <algorithm>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/tb_exception.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

// The black runs of a position list as half-open intervals.
std::vector<std::pair<int32_t, int32_t>> black_runs_of(const PositionList& p) {
  std::vector<std::pair<int32_t, int32_t>> out;
  // A last position without a partner is the width after a closing white run: 3, 7, 10 gives [3,
  // 7), while 3, 10 gives [3, 10).
  for (int32_t i = 0; i + 1 < p.length(); i += 2) {
    if (p[i + 1] > p[i]) out.emplace_back(p[i], p[i + 1]);
  }
  return out;
}

// Positions of the black runs [a, b) (sorted, apart) of a row of width.
void positions_of(const std::vector<std::pair<int32_t, int32_t>>& runs, int32_t width,
                  PositionList& out) {
  PositionList fresh(10);
  for (const auto& r : runs) {
    fresh.push_back(r.first);
    fresh.push_back(r.second);
  }
  // A row that ends black already has the width as its last position, and a second one would add
  // an empty run.
  if (fresh.empty() || fresh.back() != width) fresh.push_back(width);
  out.swap(fresh);
}

}  // namespace

void insert_black_span(PositionList& positions, int32_t x1, int32_t x2) {
  if (positions.empty()) raise_error(kErrBadSelector);
  const int32_t width = positions.back();
  x1 = std::max(x1, 0);
  x2 = std::min(x2, width - 1);
  if (x2 < x1) raise_error(kErrBadSelector);
  int32_t a = x1, b = x2 + 1;
  std::vector<std::pair<int32_t, int32_t>> merged;
  for (const auto& r : black_runs_of(positions)) {
    // Both tests are strict so that touching runs join. Blackening 7 .. 8 in 3, 7, 10 makes a 7
    // and b 9; the run [3, 7) is absorbed and the list becomes 3, 9, 10.
    if (r.second < a || r.first > b) {
      merged.push_back(r);
    } else {
      a = std::min(a, r.first);
      b = std::max(b, r.second);
    }
  }
  merged.emplace_back(a, b);
  std::sort(merged.begin(), merged.end());
  positions_of(merged, width, positions);
}

int64_t count_common_black(const PositionList& a, const PositionList& b, int32_t x1, int32_t x2,
                           int32_t dx) {
  x1 = std::max(x1, 0);
  int64_t total = 0;
  const auto ra = black_runs_of(a);
  const auto rb = black_runs_of(b);
  size_t j = 0;
  for (const auto& r : ra) {
    const int64_t s = int64_t{r.first} + dx, e = int64_t{r.second} + dx;
    while (j < rb.size() && rb[j].second <= s) ++j;
    // k starts from j without moving it, since one run of b may meet several runs of a. Runs
    // passed over by j end at or before s and cannot meet later, higher runs of a.
    for (size_t k = j; k < rb.size() && rb[k].first < e; ++k) {
      const int64_t lo = std::max({s, int64_t{rb[k].first}, int64_t{x1}});
      const int64_t hi = std::min({e, int64_t{rb[k].second}, int64_t{x2} + 1});
      if (hi > lo) total += hi - lo;
    }
  }
  return total;
}

long QiImageLine::usable_size() const {
  if (!bytes_) return 0;
  const long size = mem_block_size(bytes_);
  return size < 0 ? 0 : size;
}

// Old contents are not carried over; callers write the whole row afterwards. Whoever shares the
// old block must fetch bytes() again, because that block may be freed.
void QiImageLine::reserve(long size) {
  if (usable_size() >= size) return;
  const int32_t owner = bytes_ ? mem_owner_id(bytes_) : -1;
  auto* fresh = static_cast<uint8_t*>(QZ_ALLOC(static_cast<size_t>(size)));
  if (owner >= 0) mem_set_owner_id(fresh, owner);
  if (bytes_ && mem_owner_id(bytes_) >= 0) mem_free(bytes_);
  bytes_ = fresh;
}

void QiImageLine::Encode(const PositionList& positions) {
  // Two bytes for the terminating zeros. Positions 0, 300, 310 are runs of 0, 300 and 10, written
  // 0, 255, 45, 10, 0, 0, so size is 6. Positions must not decrease, or the unsigned length wraps.
  long size = 2;
  int32_t at = 0;
  for (int32_t p : positions) {
    size += static_cast<long>(run_byte_count(static_cast<uint32_t>(p - at)));
    at = p;
  }
  reserve(size);
  uint8_t* out = bytes_;
  at = 0;
  for (int32_t p : positions) {
    out = put_run(out, static_cast<uint32_t>(p - at));
    at = p;
  }
  *out++ = 0;
  *out = 0;
}

void QiImageLine::Decode(PositionList& positions) const {
  PositionList fresh(10);
  RunReader reader(bytes_);
  uint32_t length = 0;
  int32_t at = 0;
  while (reader.next(length)) {
    at += static_cast<int32_t>(length);
    fresh.push_back(at);
  }
  positions.swap(fresh);
}

void QiImageLine::SetBlank(int32_t width) {
  // width / 255 bytes of 255, one for the remainder (written even when 0) and two zeros: 510 needs
  // 255, 255, 0, 0, 0.
  reserve(width / 255 + 3);
  uint8_t* out = put_run(bytes_, static_cast<uint32_t>(width));
  *out++ = 0;
  *out = 0;
}

void QiImageLine::Invert() {
  PositionList p;
  Decode(p);
  if (p.empty()) return;
  // Colours follow from the place in the list, so adding or dropping a leading 0 swaps them: 3, 7,
  // 10 becomes 0, 3, 7, 10, black in [0, 3) and [7, 10).
  if (p[0] == 0) {
    // The row starts black: drop the leading position.
    PositionList rest(10);
    rest.Assign(p.data() + 1, p.length() - 1);
    p.swap(rest);
  } else {
    PositionList with(10);
    with.push_back(0);
    for (int32_t v : p) with.push_back(v);
    p.swap(with);
  }
  Encode(p);
}

void QiImageLine::SetBlack(int32_t x1, int32_t x2) {
  PositionList p;
  Decode(p);
  insert_black_span(p, x1, x2);
  Encode(p);
}

int64_t QiImageLine::CountBlack(int32_t x1, int32_t x2) const {
  x1 = std::max(x1, 0);
  if (x2 < x1) return 0;
  const int64_t hi_end = int64_t{x2} + 1;
  int64_t total = 0;
  RunReader reader(bytes_);
  uint32_t length = 0;
  int64_t at = 0;
  while (reader.next(length)) {
    const int64_t start = at;
    at += length;
    if (reader.colour() == kBlack) {
      const int64_t lo = std::max(start, int64_t{x1});
      const int64_t hi = std::min(at, hi_end);
      if (hi > lo) total += hi - lo;
    }
    if (at >= hi_end) break;
  }
  return total;
}

void QiImageLine::Free() {
  if (bytes_) mem_free(bytes_);
  bytes_ = nullptr;
}

// ---- line images ------------------------------------------------------

IntervalRow LineImage::Row(int32_t r) const {
  const int32_t i = r - first_row;
  if (i < 0 || i >= rows.length()) return IntervalRow();
  return rows[i];
}

void LineImage::Subtract(const LineImage& other) {
  const int32_t from = std::max(first_row, other.first_row);
  const int32_t to = std::min(first_row + rows.length(), other.first_row + other.rows.length());
  for (int32_t r = from; r < to; ++r) {
    IntervalRow& mine = rows[r - first_row];
    const IntervalRow& cut = other.rows[r - other.first_row];
    for (int32_t k = cut.length() - 1; k >= 0; --k) {
      const Interval o = cut[k];
      // j runs downward so that the interval swapped into slot j has been tested already or is a
      // remainder that misses o.
      for (int32_t j = mine.length() - 1; j >= 0; --j) {
        // Taken as a copy, because removing and adding below changes mine. Cutting 4 .. 6 from 2
        // .. 9 leaves 2 .. 3 and 7 .. 9.
        const Interval m = mine[j];
        if (o.last < m.first || o.first > m.last) continue;
        // The remainders go to the end, beyond the intervals still to test.
        mine.remove_swap_last(j);
        if (o.first > m.first) mine.push_back(Interval{m.first, o.first - 1});
        if (o.last < m.last) mine.push_back(Interval{o.last + 1, m.last});
      }
    }
  }
}

// ---- label grid -------------------------------------------------------

LabelGrid::LabelGrid(int32_t rows, int32_t columns, int32_t fill, int32_t origin_x,
                     int32_t origin_y)
    : rows_(std::max(rows, 0)),
      columns_(std::max(columns, 0)),
      fill_(fill),
      origin_x_(origin_x),
      origin_y_(origin_y) {
  cells_.SetLength(rows_ * columns_);
  Fill(fill);
}

int32_t LabelGrid::value_at(int32_t x, int32_t y, int32_t fallback) const {
  const int32_t c = x - origin_x_, r = y - origin_y_;
  if (c < 0 || r < 0 || c >= columns_ || r >= rows_) return fallback;
  return at(c, r);
}

void LabelGrid::Fill(int32_t value) {
  fill_ = value;
  for (int32_t& cell : cells_) cell = value;
}

void LabelGrid::Paint(const LineImage& image, int32_t label, int32_t dx, int32_t dy) {
  for (int32_t i = 0; i < image.rows.length(); ++i) {
    const int32_t r = image.first_row + i + dy - origin_y_;
    if (r < 0 || r >= rows_) continue;
    for (const Interval& iv : image.rows[i]) {
      const int32_t c0 = std::max(iv.first + dx - origin_x_, 0);
      const int32_t c1 = std::min(iv.last + dx - origin_x_, columns_ - 1);
      for (int32_t c = c0; c <= c1; ++c) at(c, r) = label;
    }
  }
}

LineImage LabelGrid::Collect(int32_t threshold) const {
  LineImage out;
  out.first_row = origin_y_;
  out.rows.SetLength(rows_);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_;) {
      if (at(c, r) < threshold) {
        ++c;
        continue;
      }
      const int32_t start = c;
      while (c < columns_ && at(c, r) >= threshold) ++c;
      // c stands one past the run, hence c - 1. With origin_x 5, threshold 1 and cells 0, 2, 2, 0
      // this stores 6 .. 7.
      out.rows[r].push_back(Interval{origin_x_ + start, origin_x_ + c - 1});
    }
  }
  return out;
}

void LabelGrid::Relabel(int32_t from, int32_t to) {
  for (int32_t& cell : cells_) {
    if (cell == from) cell = to;
  }
}

void LabelGrid::Grow(int32_t a, int32_t b) {
  // Neighbours are read from a copy; otherwise a cell just changed would pass a on, and inner
  // cells b, b, b beside an a would fill in one step.
  GrowArray<int32_t> before(cells_);
  auto was = [&](int32_t c, int32_t r) { return before[r * columns_ + c]; };
  for (int32_t r = 1; r < rows_ - 1; ++r) {
    for (int32_t c = 1; c < columns_ - 1; ++c) {
      if (was(c, r) != b) continue;
      if (was(c - 1, r) == a || was(c + 1, r) == a || was(c, r - 1) == a || was(c, r + 1) == a) {
        at(c, r) = a;
      }
    }
  }
}

void LabelGrid::BoundaryPoints(int32_t v, int32_t w, GrowArray<GridPoint>& points) const {
  for (int32_t r = 1; r < rows_ - 1; ++r) {
    for (int32_t c = 1; c < columns_ - 1; ++c) {
      if (at(c, r) != v) continue;
      // A cell gives one point, however many of its neighbours hold w; points already in the list
      // stay.
      if (at(c - 1, r) == w || at(c + 1, r) == w || at(c, r - 1) == w || at(c, r + 1) == w) {
        points.push_back(GridPoint{origin_x_ + c, origin_y_ + r});
      }
    }
  }
}

void LabelGrid::CountNeighbours(const GrowArray<GridPoint>& points, int32_t v,
                                int32_t counts[4]) const {
  counts[0] = counts[1] = counts[2] = counts[3] = 0;
  for (const GridPoint& p : points) {
    // The fallback v - 1 differs from v, so a neighbour outside the grid is not counted.
    if (value_at(p.x - 1, p.y, v - 1) == v) ++counts[0];
    if (value_at(p.x + 1, p.y, v - 1) == v) ++counts[1];
    if (value_at(p.x, p.y - 1, v - 1) == v) ++counts[2];
    if (value_at(p.x, p.y + 1, v - 1) == v) ++counts[3];
  }
}

}  // namespace qz
