#include "lib/image/model/shear.h"

#include <algorithm>

#include "lib/base/errors.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "qz40m32.h"

namespace qz {
namespace {

// One run length with the continuation bytes; p moves past it.
uint64_t read_length(const uint8_t*& p) {
  uint64_t length = 0;
  uint8_t v;
  do {
    v = *p++;
    length += v;
  } while (v == 255);
  return length;
}

// Makes n and d the magnitudes of a ratio with a positive denominator and
// gives the direction (true: the numerator was positive). False for a
// ratio with a zero part.
bool normalise(int32_t numerator, int32_t denominator, int64_t& n, int64_t& d, bool& positive) {
  if (numerator == 0 || denominator == 0) return false;
  int64_t num = numerator, den = denominator;
  if (den < 0) {
    den = -den;
    num = -num;
  }
  positive = num > 0;
  n = positive ? num : -num;
  d = den;
  return true;
}

// Bytes of a row's run coding through its two terminating zeros; 0 for a
// row without run bytes. The emptier the row, the shorter.
size_t row_coded_length(const uint8_t* runs) {
  if (!runs) return 0;
  RunReader reader(runs);
  uint32_t length;
  while (reader.next(length)) {
  }
  return static_cast<size_t>(reader.position() - runs) + 2;
}

}  // namespace

void BandCursor::set(const uint8_t* runs, uint64_t width) {
  p = runs;
  black_start = black_end = 0;
  if (!p) {
    black_start = black_end = width;
    return;
  }
  // The first (white) run may be empty and is never the terminator.
  black_start = read_length(p);
  if (*p == 0) {
    p = nullptr;
    black_start = black_end = width;
    return;
  }
  black_end = black_start + read_length(p);
}

void BandCursor::next_pair(uint64_t width) {
  if (!p || *p == 0) {
    p = nullptr;
    black_start = black_end = width;
    return;
  }
  black_start = black_end + read_length(p);
  if (*p == 0) {
    p = nullptr;
    black_start = black_end = width;
    return;
  }
  black_end = black_start + read_length(p);
}

size_t join_band_runs(const std::vector<uint64_t>& steps, BandCursor* const* slots, uint32_t width,
                      RunWriter& writer) {
  writer.reset();
  uint64_t lo = 0;
  for (size_t k = 0; k < steps.size() && lo < width; ++k) {
    const uint64_t hi = std::min<uint64_t>(steps[k], width);
    if (hi <= lo) continue;  // a band without columns (ratios above 1)
    BandCursor& c = *slots[k];
    while (c.p && c.black_end <= lo) c.next_pair(width);
    uint64_t x = lo;
    while (x < hi) {
      if (c.black_start > x) {
        const uint64_t e = std::min(c.black_start, hi);
        writer.add(kWhite, static_cast<uint32_t>(e - x));
        x = e;
      } else if (c.black_end > x) {
        const uint64_t e = std::min(c.black_end, hi);
        writer.add(kBlack, static_cast<uint32_t>(e - x));
        x = e;
        if (c.black_end <= x) c.next_pair(width);
      } else {
        c.next_pair(width);
      }
    }
    lo = hi;
  }
  // The writer merges a colour that goes on across a band border and never
  // writes an empty run but the first.
  writer.fill_to(width);
  writer.finish();
  return writer.bytes().size();
}

int shear_vertical(BitmapHeader* page, int32_t numerator, int32_t denominator) {
  int64_t n, d;
  bool positive;
  if (!normalise(numerator, denominator, n, d, positive)) return 0;
  check_abort();
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  const int64_t drop = (d / 2 + int64_t{width} * n) / d;
  if (drop < 1) return 0;
  if (!page_size_fits(width, int64_t{height} + drop)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const auto bands = static_cast<size_t>(drop) + 1;
  // Column steps c_k = (n / 2 + (k + 1) d) / n: band k ends before c_k.
  std::vector<uint64_t> steps(bands);
  for (size_t k = 0; k < bands; ++k)
    steps[k] = static_cast<uint64_t>((n / 2 + static_cast<int64_t>(k + 1) * d) / n);
  // One cursor per source row in use; the slots are a window on a doubled
  // ring, so rotating them is moving the window one place back.
  std::vector<BandCursor> cursors(bands);
  std::vector<BandCursor*> ring(2 * bands);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = &cursors[i % bands];
  size_t base = 0;
  const uint32_t new_height = height + static_cast<uint32_t>(drop);
  PageStager stager(page, width, new_height);
  RunWriter writer;
  auto make_row = [&](uint32_t y, int64_t source) {
    check_abort();
    base = (base + bands - 1) % bands;  // slot D goes to slot 0
    BandCursor* const* slots = ring.data() + base;
    const bool inside = source >= 0 && source < int64_t{height};
    slots[0]->set(inside ? page->lines[source].runs : nullptr, width);
    join_band_runs(steps, slots, width, writer);
    stager.set_row(y, writer);
  };
  if (positive) {
    // Band k of row y shows source row y - k.
    for (uint32_t y = 0; y < new_height; ++y) make_row(y, y);
  } else {
    // Band k of row y shows source row y - D + k.
    for (uint32_t y = new_height; y-- > 0;) make_row(y, int64_t{y} - drop);
  }
  stager.commit();
  return 0;
}

std::vector<int64_t> shear_step_lines(uint32_t height, int64_t n, int64_t d) {
  std::vector<int64_t> lines;
  const int64_t steps = (int64_t{height} * n - 1) / d;
  if (steps < 1) return lines;
  lines.reserve(static_cast<size_t>(steps));
  for (int64_t i = 0; i < steps; ++i) lines.push_back((n / 2 + (i + 1) * d) / n);
  return lines;
}

int shear_horizontal(BitmapHeader* page, int32_t numerator, int32_t denominator) {
  int64_t n, d;
  bool positive;
  if (!normalise(numerator, denominator, n, d, positive)) return 0;
  check_abort();
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  std::vector<int64_t> lines = shear_step_lines(height, n, d);
  const auto steps = static_cast<int64_t>(lines.size());
  if (steps < 1) {
    // Nothing to move; the rows still come back rewound (a vertical shear
    // before may have left them anywhere).
    for (uint32_t y = 0; y < height; ++y) line_cursor_rewind(&page->lines[y]);
    return 0;
  }
  if (!page_size_fits(int64_t{width} + steps, height)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  // Each step line moves to the shortest-coded row within a quarter of the
  // spacing, so that the step falls where the row holds least.
  const int64_t reach = d / (4 * n);
  for (int64_t& b : lines) {
    if (b >= int64_t{height}) break;
    int64_t best = b;
    size_t best_size = row_coded_length(page->lines[b].runs);
    for (int64_t t = 1; t <= reach; ++t) {
      if (b + t >= int64_t{height}) break;
      const size_t below = row_coded_length(page->lines[b + t].runs);
      if (below < best_size) best = b + t, best_size = below;
      if (b - t < 0) break;
      const size_t above = row_coded_length(page->lines[b - t].runs);
      if (above < best_size) best = b - t, best_size = above;
    }
    b = best;
  }
  std::sort(lines.begin(), lines.end());
  const uint32_t new_width = width + static_cast<uint32_t>(steps);
  PageStager stager(page, new_width, height);
  RunWriter writer;
  size_t passed = 0;  // step lines at or above the row
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    // Coinciding step lines (ratios above 1) each count.
    while (passed < lines.size() && lines[passed] <= int64_t{y}) ++passed;
    const auto shift = static_cast<uint32_t>(positive ? steps - static_cast<int64_t>(passed)
                                                      : static_cast<int64_t>(passed));
    writer.reset();
    writer.add(kWhite, shift);
    for (Run r : runs(page->lines[y])) {
      if (r.start >= width) break;
      writer.add(r.colour, std::min(r.end(), width) - r.start);
    }
    writer.fill_to(new_width);
    stager.set_row(y, writer);
  }
  stager.commit();
  return 0;
}

}  // namespace qz
