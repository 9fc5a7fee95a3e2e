#include "lib/forms/zones/row_painter.h"

#include <algorithm>
#include <utility>

#include "lib/base/tb_exception.h"

namespace qz {
namespace {

using Span = std::pair<int32_t, int32_t>;

// Whether every black run of the list is non-empty and apart from the next
// by at least one white column. The union of such runs with any spans,
// merged where they touch, is what span-by-span insertion gives; other
// lists keep zero-length runs that insertion treats one at a time.
bool apart(const PositionList& p) {
  for (int32_t i = 1; i < p.length(); ++i) {
    if (p[i] <= p[i - 1]) return false;
  }
  return p.empty() || p[0] >= 0;
}

// Row positions of the union of the row's runs and the spans.
void merge_into(PositionList& row, std::vector<Span>& spans) {
  const int32_t width = row.back();
  for (int32_t i = 0; i + 1 < row.length(); i += 2) spans.emplace_back(row[i], row[i + 1]);
  std::sort(spans.begin(), spans.end());
  PositionList out(static_cast<int32_t>(spans.size()) * 2 + 2);
  int32_t a = spans[0].first, b = spans[0].second;
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].first > b) {
      out.push_back(a);
      out.push_back(b);
      a = spans[k].first;
    }
    b = std::max(b, spans[k].second);
  }
  out.push_back(a);
  out.push_back(b);
  if (b != width) out.push_back(width);
  row.swap(out);
}

}  // namespace

RowPainter::RowPainter(PositionList* rows, int32_t row_count)
    : rows_(rows), pending_(static_cast<size_t>(std::max(row_count, 0))) {}

RowPainter::RowPainter(int32_t row_count, std::function<int32_t(int32_t)> width_of)
    : width_of_(std::move(width_of)), pending_(static_cast<size_t>(std::max(row_count, 0))) {}

void RowPainter::add(int32_t y, int32_t x1, int32_t x2) {
  int32_t width = -1;
  if (rows_) {
    const PositionList& row = rows_[y];
    if (!row.empty()) width = row.back();
  } else {
    width = width_of_(y);
  }
  if (width < 0) raise_error(kErrBadSelector);
  x1 = std::max(x1, 0);
  x2 = std::min(x2, width - 1);
  if (x2 < x1) raise_error(kErrBadSelector);
  auto& spans = pending_[static_cast<size_t>(y)];
  if (spans.empty()) touched_.push_back(y);
  spans.emplace_back(x1, x2 + 1);
}

void RowPainter::paint_row(PositionList& row, std::vector<Span>& spans) {
  if (apart(row)) {
    merge_into(row, spans);
  } else {
    for (const Span& s : spans) insert_black_span(row, s.first, s.second - 1);
  }
  spans.clear();
}

void RowPainter::flush() {
  for (int32_t y : touched_) paint_row(rows_[y], pending_[static_cast<size_t>(y)]);
  touched_.clear();
}

void RowPainter::flush(const std::function<void(int32_t, PositionList&)>& load,
                       const std::function<void(int32_t, const PositionList&)>& store) {
  PositionList row;
  for (int32_t y : touched_) {
    load(y, row);
    paint_row(row, pending_[static_cast<size_t>(y)]);
    store(y, row);
  }
  touched_.clear();
}

}  // namespace qz
