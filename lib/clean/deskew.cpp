#include "lib/clean/deskew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/shear.h"
#include "lib/clean/skew_profile.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz {

DeskewParams deskew_params(const CleanSettings& settings, const OptionValues& options,
                           const WorkingState& state) {
  DeskewParams p;
  p.min_detect_length = settings.mindetectlength;
  p.max_acceptable_skew = settings.maxacceptableskew;
  long factor = options.number(Opt::kQZFACTOR, 0);
  if (factor <= 0) factor = long{state.x_resolution} * 70 / 300;
  p.factor = static_cast<uint32_t>(std::clamp<long>(factor, 2, 1L << 30));
  p.see_skew = options.has(Opt::kQZ_SEESKEW);
  p.black = options.has(Opt::kDESKEW_BLACK);
  p.show_extreme = options.has(Opt::kSHOW_EXTREME);
  p.x_resolution = state.x_resolution;
  p.y_resolution = state.y_resolution;
  return p;
}

int32_t horizontal_skew(int32_t skew, uint32_t x_resolution, uint32_t y_resolution) {
  if (x_resolution == 0 || y_resolution == 0 || x_resolution == y_resolution) return skew;
  const int64_t h = x_resolution, v = y_resolution;
  const int64_t n = ((v * skew) / h * v) / h;
  // A skew too small to survive the scaling is still a skew: the smallest
  // one, not none (the vertical shear has already been done).
  if (n == 0) return skew > 0 ? 1 : -1;
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN + 1, INT32_MAX));
}

// ---- Smearing --------------------------------------------------------------

namespace {

// Calls emit on each run of the closing pass in turn: a white gap after
// black shorter than F is filled, and runs of one colour are joined. A
// run goes out once the next one differs in colour (or the row ends), so
// a later pass sees it whole.
template <class Emit>
void for_closed_runs(const uint8_t* bytes, uint32_t factor, Emit&& emit) {
  factor = std::max<uint32_t>(factor, 2);
  Run pending;
  bool have = false;
  for (Run r : runs(bytes)) {
    // A white gap after black shorter than F is filled: the black goes on.
    if (!r.black() && r.start > 0 && r.length < factor) r.colour = kBlack;
    if (have && pending.colour == r.colour) {
      pending.length += r.length;
    } else {
      if (have) emit(pending);
      pending = r;
      have = true;
    }
  }
  if (have) emit(pending);
}

}  // namespace

std::vector<Run> closed_runs(const uint8_t* bytes, uint32_t factor) {
  std::vector<Run> out;
  for_closed_runs(bytes, factor, [&out](const Run& r) { out.push_back(r); });
  return out;
}

std::vector<Run> smeared_runs(const uint8_t* bytes, uint32_t factor) {
  factor = std::max<uint32_t>(factor, 2);
  std::vector<Run> out;
  // The opening pass on the closed runs as they come, without a row of
  // them between the passes.
  for_closed_runs(bytes, factor, [&out, factor](Run r) {
    if (r.black() && r.length < factor) r.colour = kWhite;
    if (!out.empty() && out.back().colour == r.colour) {
      out.back().length += r.length;
    } else {
      out.push_back(r);
    }
  });
  return out;
}

namespace {

LineRecord line_of_runs(const std::vector<Run>& rs) {
  RunWriter writer;
  for (const Run& r : rs) writer.add(r.colour, r.length);
  LineRecord line;
  line.runs = writer.new_block();
  line_cursor_rewind(&line);
  return line;
}

}  // namespace

LineRecord smear_line(const LineRecord& line, uint32_t factor) {
  return line_of_runs(smeared_runs(line.runs, factor));
}

int smear_image(const BitmapHeader* source, uint32_t factor, BitmapHeader* dest) {
  const uint32_t height = source->height;
  LineRecord* lines = QZ_ALLOC_ARRAY(LineRecord, std::max<uint32_t>(height, 1));
  // One writer for all rows: each row's runs go straight into it.
  RunWriter writer;
  uint32_t made = 0;
  try {
    for (; made < height; ++made) {
      check_abort();
      writer.reset();
      for_closed_runs(source->lines[made].runs, factor,
                      [&writer](const Run& r) { writer.add(r.colour, r.length); });
      LineRecord line;
      line.runs = writer.new_block();
      line_cursor_rewind(&line);
      lines[made] = line;
    }
  } catch (const LongJump&) {
    // An abort or a failed allocation: the rows made so far and their
    // table go back, and dest is left as it was.
    for (uint32_t y = 0; y < made; ++y) mem_free(lines[y].runs);
    mem_free(lines);
    throw;
  }
  dest->width = source->width;
  dest->height = height;
  dest->lines = lines;
  dest->transpose_stale = 1;
  return 0;
}

SmearedLines::SmearedLines(const BitmapHeader* page, uint32_t factor)
    : page_(page), factor_(factor), lines_(page->height), made_(page->height, false) {}

const std::vector<Run>& SmearedLines::line(uint32_t y) {
  if (!made_[y]) {
    lines_[y] = smeared_runs(page_->lines[y].runs, factor_);
    made_[y] = true;
  }
  return lines_[y];
}

// ---- Following the ends of a bar ------------------------------------------

namespace {

// Index of the run that holds pixel x, or -1 (outside the runs).
long run_at(const std::vector<Run>& rs, int64_t x) {
  if (x < 0) return -1;
  auto it = std::upper_bound(rs.begin(), rs.end(), x,
                             [](int64_t v, const Run& r) { return v < int64_t{r.start}; });
  if (it == rs.begin()) return -1;
  --it;
  if (x >= int64_t{it->end()}) return -1;
  return it - rs.begin();
}

struct Entry {
  int64_t first;
  int64_t second;
};

}  // namespace

std::optional<int32_t> straight_part_slope(const std::vector<int64_t>& P,
                                           int32_t max_acceptable_skew) {
  if (P.size() < 2) return std::nullopt;
  const auto k = static_cast<int64_t>(P.size()) - 1;
  if (k < 3) return static_cast<int32_t>((P[0] - P[k]) / k);
  int64_t a = 0, b = k;
  int64_t i = 1;
  while (i < k - 3) {
    if (std::llabs(P[i] - P[i + 3]) >= 15) {
      ++i;  // the end keeps moving over these three lines
      continue;
    }
    // The end pauses at i; j is where it moves on.
    int64_t j = k - 1;
    for (int64_t t = i + 3; t < k - 1; ++t) {
      if (std::llabs(P[t] - P[t - 1]) > 5) {
        j = t;
        break;
      }
    }
    const int64_t r1 = std::llabs((P[k] - P[j]) / (k - j));
    const int64_t r2 = std::llabs((P[j] - P[a]) / (j - a));
    const int64_t r3 = std::llabs((P[i] - P[a]) / (i - a));
    if (std::llabs(r1 - r3) < std::llabs(r1 - r2)) {
      if (i > k / 2) {
        b = i;
        break;
      }
      a = j;
    }
    i = j + 1;
  }
  if (a >= b || std::llabs(P[a] - P[b]) < max_acceptable_skew) return std::nullopt;
  return static_cast<int32_t>((P[a] - P[b]) / (b - a));
}

int trace_bar_edges(SmearedLines& lines, const DeskewParams& p, uint32_t lower, int64_t bar_start,
                    int64_t bar_end, int64_t white_start, int64_t white_end, int32_t& result) {
  bool left_done = white_start < bar_start;
  bool right_done = white_end > bar_end;
  if (left_done && right_done) {
    if (bar_end - bar_start > p.min_detect_length) {
      result = 0;  // the whole underside is white: a level bar
      return 0;
    }
    return -1;
  }
  std::vector<Entry> left, right;
  {
    const std::vector<Run>& row = lines.line(lower);
    if (!left_done) {
      const long r = white_start == 0 ? -1 : run_at(row, white_start - 1);
      if (r < 0) {
        left_done = true;
      } else {
        left.push_back({white_start, row[r].start});
      }
    }
    if (!right_done) {
      const long r = run_at(row, white_end + 1);
      if (r < 0) {
        right_done = true;
      } else {
        right.push_back({white_end, row[r].end()});
      }
    }
  }
  constexpr size_t kMaxEntries = 100;
  for (uint32_t y = lower + 1; y + 1 < lines.height() && !(left_done && right_done); ++y) {
    const std::vector<Run>& row = lines.line(y);
    if (!left_done) {
      const Entry last = left.back();
      const long r = run_at(row, last.first + 2);
      if (r <= 0 || row[r].start > last.first + 1 || !row[r - 1].black()) {
        left_done = true;
      } else if (int64_t{row[r - 1].end()} < last.second) {
        left.push_back({last.second, last.second});  // the runs do not touch
        left_done = true;
      } else {
        left.push_back({row[r - 1].end(), row[r - 1].start});
      }
      if (left.size() >= kMaxEntries) left_done = true;
    }
    if (!right_done) {
      const Entry last = right.back();
      const long r = run_at(row, last.first - 2);
      if (r < 0 || int64_t{row[r].end()} < last.first ||
          static_cast<size_t>(r) + 1 >= row.size() || !row[r + 1].black()) {
        right_done = true;
      } else if (int64_t{row[r + 1].start} > last.second) {
        right.push_back({last.second, last.second});
        right_done = true;
      } else {
        right.push_back({row[r + 1].start, row[r + 1].end()});
      }
      if (right.size() >= kMaxEntries) right_done = true;
    }
  }
  std::vector<int64_t> L, R;
  for (const Entry& e : left) L.push_back(e.first);
  for (const Entry& e : right) R.push_back(e.first);
  // Trim the ends that do not move, then count the lines over which each
  // end moves on.
  while (L.size() > 1 && L[1] >= L[0] - 5) L.erase(L.begin());
  while (L.size() > 1 && L[L.size() - 2] - L.back() <= 5) L.pop_back();
  size_t kl = 0;
  for (size_t i = 1; i < L.size(); ++i) {
    if (L[i - 1] - L[i] > 5) kl = i;
    if ((L[0] - L[i]) / static_cast<int64_t>(i) < 5) break;
  }
  while (R.size() > 1 && R[1] <= R[0] + 5) R.erase(R.begin());
  while (R.size() > 1 && R.back() - R[R.size() - 2] <= 5) R.pop_back();
  size_t kr = 0;
  for (size_t i = 1; i < R.size(); ++i) {
    if (R[i] - R[i - 1] > 5) kr = i;
    if ((R[i] - R[0]) / static_cast<int64_t>(i) < 5) break;
  }
  if (kl == 0 && kr == 0) return -1;
  if (kl != 0 && kr != 0) {
    if (L[kl] < R[kr] - p.min_detect_length) {
      result = 0;
      return 0;
    }
    return -1;
  }
  std::optional<int32_t> slope;
  if (kl != 0) {
    if (L[kl] >= L[0] - p.min_detect_length) return -1;
    slope = straight_part_slope(std::vector<int64_t>(L.begin(), L.begin() + kl + 1),
                                p.max_acceptable_skew);
  } else {
    if (R[kr] <= R[0] + p.min_detect_length) return -1;
    slope = straight_part_slope(std::vector<int64_t>(R.begin(), R.begin() + kr + 1),
                                p.max_acceptable_skew);
  }
  if (!slope) return -1;
  result = *slope;
  return 0;
}

// ---- A vertical shear whose steps miss the strokes -------------------------

namespace {

// Consecutive white rows (of the evenly stepped shear) that part two text
// lines for their steps to be placed apart: the rows by which a placed step
// moves a column's content, one either way, are white on both sides.
constexpr int64_t kMinGap = 3;

// The lines of text of a page after the evenly stepped vertical shear by 1
// in d (positive: the right side goes down), as strips of its rows: the
// text rows between gaps of at least kMinGap nearly white rows (specks
// allowed: at most a 32nd of the blackest row), each strip reaching to the
// middle of the gaps around it.
struct ShearStrip {
  int64_t start, end;            // rows of the strip
  int64_t text_start, text_end;  // its first and last text row + 1
};

// Black pixels of every row of the page after the evenly stepped vertical
// shear by 1 in d (height + drop rows).
std::vector<int64_t> even_shear_row_black(const BitmapHeader* page, int64_t d, bool positive,
                                          int64_t drop) {
  const int64_t width = page->width;
  const int64_t height = page->height;
  const int64_t bands = drop + 1;
  const auto shift = [&](int64_t k) { return positive ? k : drop - k; };
  std::vector<int64_t> row_black(static_cast<size_t>(height + drop), 0);
  for (int64_t r = 0; r < height; ++r) {
    if ((r & 0xff) == 0) check_abort();
    for (Run run : black_runs(page->lines[r])) {
      const int64_t a = run.start;
      const int64_t b = std::min<int64_t>(run.end(), width);
      for (int64_t k = a / d; k < bands && k * d < b; ++k) {
        const int64_t lo = std::max(a, k * d), hi = std::min(b, (k + 1) * d);
        if (hi > lo) row_black[static_cast<size_t>(r + shift(k))] += hi - lo;
      }
    }
  }
  return row_black;
}

std::vector<ShearStrip> even_shear_strips(const BitmapHeader* page, int64_t d, bool positive,
                                          int64_t drop) {
  const int64_t rows = page->height + drop;
  const std::vector<int64_t> row_black = even_shear_row_black(page, d, positive, drop);
  const int64_t most = *std::max_element(row_black.begin(), row_black.end());
  const int64_t specks = most / 32;
  std::vector<ShearStrip> strips;
  {
    int64_t y = 0;
    while (y < rows && row_black[static_cast<size_t>(y)] <= specks) ++y;
    int64_t start = 0;
    while (y < rows) {
      const int64_t text_start = y;
      int64_t text_end = y + 1;
      int64_t white = 0;
      for (++y; y < rows; ++y) {
        if (row_black[static_cast<size_t>(y)] > specks) {
          text_end = y + 1;
          white = 0;
        } else if (++white >= kMinGap) {
          // A gap: runs on to its next text row.
          while (y < rows && row_black[static_cast<size_t>(y)] <= specks) ++y;
          break;
        }
      }
      const int64_t end = y >= rows ? rows : text_end + (y - text_end) / 2;
      strips.push_back({start, end, text_start, text_end});
      start = end;
    }
  }

  return strips;
}

}  // namespace

int64_t sheared_line_pitch(const BitmapHeader* page, int32_t skew) {
  if (skew == 0 || page->height == 0) return 0;
  const int64_t d = std::llabs(int64_t{skew});
  const int64_t drop = (d / 2 + int64_t{page->width}) / d;
  if (drop < 1) return 0;
  const std::vector<int64_t> row_black = even_shear_row_black(page, d, skew > 0, drop);
  // The cores of the lines (their x-height) are the rows with at least half
  // the mean black of the rows that have any; lines whose ascenders and
  // descenders touch still part between their cores.
  int64_t sum = 0, count = 0;
  for (int64_t b : row_black)
    if (b > 0) sum += b, ++count;
  if (count == 0) return 0;
  const int64_t core = std::max<int64_t>(sum / (2 * count), 1);
  std::vector<int64_t> starts, pitches;
  bool in_core = false;
  for (size_t y = 0; y < row_black.size(); ++y) {
    const bool c = row_black[y] >= core;
    if (c && !in_core) starts.push_back(static_cast<int64_t>(y));
    in_core = c;
  }
  for (size_t i = 1; i < starts.size(); ++i) pitches.push_back(starts[i] - starts[i - 1]);
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  return pitches[pitches.size() / 2];
}

PlacedSteps placed_shear_steps(const BitmapHeader* page, int32_t skew) {
  PlacedSteps out;
  if (skew == 0) return out;
  const int64_t d = std::llabs(int64_t{skew});
  const bool positive = skew > 0;
  const int64_t width = page->width;
  const int64_t height = page->height;
  const int64_t drop = (d / 2 + width) / d;
  if (drop < 1) return out;
  const int64_t bands = drop + 1;
  const int64_t rows = height + drop;
  // Band k covers columns k d .. (k + 1) d - 1 and moves down by shift(k).
  const auto shift = [&](int64_t k) { return positive ? k : drop - k; };
  std::vector<uint64_t> even(static_cast<size_t>(bands));
  for (int64_t k = 0; k < bands; ++k) even[static_cast<size_t>(k)] = static_cast<uint64_t>((k + 1) * d);
  out.steps.push_back(even);
  out.strip_of_row.assign(static_cast<size_t>(rows), 0);

  const std::vector<ShearStrip> strips = even_shear_strips(page, d, positive, drop);
  using Strip = ShearStrip;

  // Within each strip, every step goes to the column within a quarter of
  // the spacing where fewest rows have black on both sides of it: there the
  // step of one line breaks fewest strokes. The columns between the even
  // and the placed step then show their content one row up or down in the
  // strip; where the steps change, at the strip's edges, the two rows
  // beside the edge are left out, shown twice or swapped (whatever the
  // strip beyond does with these columns). So a step moves only where those
  // columns are white in the row either side of both edges (outside the
  // page is white): nothing black is lost or doubled.
  // The old check walked a row's runs from its start for every question
  // (kept behind a switch for comparison).
  const bool from_row_start = test_hooks().deskew_steps_walk_from_row_start;
  const auto white_from_start = [&](int64_t lo, int64_t hi, int64_t r) {
    for (Run run : black_runs(page->lines[r])) {
      if (int64_t{run.start} >= hi) break;
      if (int64_t{run.end()} > lo) return false;
    }
    return true;
  };
  // A question for band k asks only columns of that band (k d .. (k + 1) d
  // - 1). In the order the questions are put below (strips down the page
  // for a positive skew, up it for a negative one, steps left to right) a
  // row is never again asked for a band more than one left of the furthest
  // band it was asked for: its cursor stays at the first black run that
  // reaches into that band, and each question walks on from there, over at
  // most two bands. Every run of a row is passed a bounded number of times.
  // Should a question still come from further left, it walks from the
  // row's start: the answer is the same either way.
  struct RowCursor {
    RunIterator at;  // the first black run that ends after floor
    int64_t floor = -1;  // -1: not started
  };
  std::vector<RowCursor> cursors(from_row_start ? 0 : static_cast<size_t>(height));
  const auto white_at = [&](int64_t lo, int64_t hi, int64_t band, int64_t y) {
    const int64_t r = y - shift(band);
    if (r < 0 || r >= height) return true;
    if (from_row_start) return white_from_start(lo, hi, r);
    RowCursor& cursor = cursors[static_cast<size_t>(r)];
    if (cursor.floor < 0) {
      cursor.at = RunIterator(page->lines[r].runs, true);
      cursor.floor = 0;
    }
    if (lo < cursor.floor) return white_from_start(lo, hi, r);
    const int64_t floor = std::max<int64_t>((band - 1) * d, cursor.floor);
    while (cursor.at != std::default_sentinel && int64_t{cursor.at->end()} <= floor) ++cursor.at;
    cursor.floor = floor;
    RunIterator it = cursor.at;
    while (it != std::default_sentinel && int64_t{it->end()} <= lo) ++it;
    return it == std::default_sentinel || int64_t{it->start} >= hi;
  };
  const auto edges_white = [&](int64_t lo, int64_t hi, int64_t band, const Strip& s) {
    return white_at(lo, hi, band, s.start - 1) && white_at(lo, hi, band, s.start) &&
           white_at(lo, hi, band, s.end - 1) && white_at(lo, hi, band, s.end);
  };
  const int64_t reach = d / 4;
  if (reach < 1) return out;
  // The steps each strip would move (k, column), found strip by strip;
  // whether their columns are white at the strip's edges is asked after.
  struct Move {
    int64_t k, c;
    bool ok;
  };
  std::vector<std::vector<Move>> moves(strips.size());
  std::vector<int64_t> cost;
  // The costs of a strip come from its rows' runs in the columns of the
  // steps whose shifted rows meet the strip's text. Strip by strip (down
  // the page for a positive skew, up it for a negative one) those columns
  // only move right in each row: a cursor per row starts at the first run
  // that reaches them, rather than every row being read from its start
  // for each of the strips within the drop below it.
  std::vector<RowCursor> cost_cursors(from_row_start ? 0 : static_cast<size_t>(height));
  for (size_t n = 0; n < strips.size(); ++n) {
    const size_t si = positive ? n : strips.size() - 1 - n;
    const Strip& s = strips[si];
    check_abort();
    // cost[(k, c)]: rows with black at c - 1 and c, column c within
    // reach of step k (the window of step k starts at index k * span).
    const int64_t span = 2 * reach + 1;
    cost.assign(static_cast<size_t>(bands * span), 0);
    const int64_t first = std::max<int64_t>(s.text_start - drop - 1, 0);
    const int64_t last = std::min<int64_t>(s.text_end + 1, height);
    for (int64_t r = first; r < last; ++r) {
      // The steps k whose rows beside the step (r + shift(k), r +
      // shift(k + 1)) meet the strip's text, and the columns they take.
      const int64_t k_low = std::max<int64_t>(
          positive ? s.text_start - r - 1 : r + drop - s.text_end, 0);
      const int64_t k_high = std::min<int64_t>(
          positive ? s.text_end - r - 1 : r + drop - s.text_start, bands - 2);
      if (k_low > k_high) continue;
      const int64_t from = (k_low + 1) * d - reach;
      const int64_t to = (k_high + 1) * d + reach + 1;
      RunIterator it(page->lines[r].runs, true);
      if (!from_row_start) {
        RowCursor& cursor = cost_cursors[static_cast<size_t>(r)];
        if (cursor.floor < 0) {
          cursor.at = it;
          cursor.floor = 0;
        }
        if (from >= cursor.floor) {
          while (cursor.at != std::default_sentinel && int64_t{cursor.at->end()} <= from) ++cursor.at;
          cursor.floor = from;
          it = cursor.at;
        }
      }
      for (; it != std::default_sentinel; ++it) {
        const Run run = *it;
        const int64_t a = run.start + 1;  // pairs at c - 1, c for a <= c < b
        const int64_t b = std::min<int64_t>(run.end(), width);
        if (!from_row_start && a >= to) break;  // past every column asked
        if (b <= a) continue;
        for (int64_t k = std::max<int64_t>((a - reach) / d - 1, 0); k + 1 < bands; ++k) {
          const int64_t centre = (k + 1) * d;
          if (centre - reach >= b) break;
          if (centre + reach < a) continue;
          // The source rows of this strip at step k: output rows less the
          // shift of either band beside the step.
          const int64_t y_left = r + shift(k), y_right = r + shift(k + 1);
          if (std::max(y_left, y_right) < s.text_start || std::min(y_left, y_right) >= s.text_end)
            continue;
          const int64_t lo = std::max(a, centre - reach), hi = std::min(b, centre + reach + 1);
          for (int64_t c = lo; c < hi; ++c) ++cost[static_cast<size_t>(k * span + c - centre + reach)];
        }
      }
    }
    for (int64_t k = 0; k + 1 < bands; ++k) {
      const int64_t centre = (k + 1) * d;
      if (centre + reach >= width) break;
      const int64_t* window = cost.data() + k * span;
      int64_t best = reach;  // the even step
      for (int64_t t = 1; t <= reach; ++t) {
        if (window[reach - t] < window[best]) best = reach - t;
        if (window[reach + t] < window[best]) best = reach + t;
      }
      if (best != reach) moves[si].push_back({k, centre + best - reach, false});
    }
  }
  for (size_t n = 0; n < strips.size(); ++n) {
    if ((n & 0xff) == 0) check_abort();
    const size_t si = positive ? n : strips.size() - 1 - n;
    const Strip& s = strips[si];
    for (Move& m : moves[si]) {
      const int64_t centre = (m.k + 1) * d;
      // Columns c .. centre - 1 of band k, or centre .. c - 1 of band k + 1.
      m.ok = m.c < centre ? edges_white(m.c, centre, m.k, s) : edges_white(centre, m.c, m.k + 1, s);
    }
  }
  for (size_t si = 0; si < strips.size(); ++si) {
    const Strip& s = strips[si];
    const size_t index = out.steps.size();
    std::vector<uint64_t> placed = even;
    bool moved = false;
    for (const Move& m : moves[si]) {
      if (!m.ok) continue;
      placed[static_cast<size_t>(m.k)] = static_cast<uint64_t>(m.c);
      moved = true;
    }
    if (!moved) continue;
    out.steps.push_back(std::move(placed));
    for (int64_t y = s.start; y < s.end; ++y)
      out.strip_of_row[static_cast<size_t>(y)] = static_cast<uint32_t>(index);
  }
  return out;
}

void deskew_steps_walk_from_row_start_for_tests(bool on) {
  test_hooks().deskew_steps_walk_from_row_start = on;
}

int shear_vertical_placed(BitmapHeader* page, int32_t skew) {
  if (skew == 0) return 0;
  check_abort();
  const int64_t d = std::llabs(int64_t{skew});
  const bool positive = skew > 0;
  const uint32_t width = page->width;
  const uint32_t height = page->height;
  const int64_t drop = (d / 2 + int64_t{width}) / d;
  if (drop < 1) return 0;
  if (!page_size_fits(width, int64_t{height} + drop)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const PlacedSteps placed = placed_shear_steps(page, skew);
  const auto bands = static_cast<size_t>(drop) + 1;
  // One cursor per source row in use, in a doubled ring as in the even
  // shear; when the steps change from one row to the next every cursor
  // starts again at its row's start, since a step moved left would ask a
  // cursor for columns it has passed.
  std::vector<BandCursor> cursors(bands);
  std::vector<BandCursor*> ring(2 * bands);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = &cursors[i % bands];
  size_t base = 0;
  const uint32_t new_height = height + static_cast<uint32_t>(drop);
  PageStager stager(page, width, new_height);
  const bool through_writer = test_hooks().shear_rows_through_writer;
  RunWriter writer;
  RowBytes row(through_writer ? 0 : width);
  uint32_t last_strip = UINT32_MAX;
  for (uint32_t i = 0; i < new_height; ++i) {
    check_abort();
    // Rows go downward for a positive skew, upward for a negative one, so
    // that each cursor moves one band on from row to row; band k of row y
    // shows source row y - k (positive) or y - drop + k.
    const uint32_t y = positive ? i : new_height - 1 - i;
    base = (base + bands - 1) % bands;  // the slot at the far end comes round
    BandCursor* const* slots = ring.data() + base;
    const uint32_t strip = placed.strip_of_row[y];
    const size_t first_set = strip == last_strip ? 0 : bands - 1;
    for (size_t k = 0; k <= first_set; ++k) {
      const int64_t source = int64_t{y} - (positive ? int64_t(k) : drop - int64_t(k));
      slots[k]->set(source >= 0 && source < int64_t{height} ? page->lines[source].runs : nullptr,
                    width);
    }
    last_strip = strip;
    if (through_writer) {
      join_band_runs(placed.steps[strip], slots, width, writer);
      stager.set_row(y, writer);
    } else {
      stage_row(stager, y, row, join_band_bytes(placed.steps[strip], slots, width, row));
    }
  }
  stager.commit();
  return 0;
}

// ---- Measuring ------------------------------------------------------------

std::optional<int32_t> band_agreement(const std::vector<std::optional<int32_t>>& earlier,
                                      int32_t v, int32_t max_acceptable_skew) {
  const int64_t m = max_acceptable_skew;
  for (const std::optional<int32_t>& slot : earlier) {
    if (!slot) continue;
    const int64_t w = *slot;
    const int64_t w1 = w == 0 ? m : w;
    const int64_t v1 = v == 0 ? m : v;
    const int64_t diff = std::llabs(w1 - v1);
    if (!(diff <= 5 || diff < std::llabs(w1) / 10)) continue;
    if (w == 0 && v == 0) return 0;
    const int64_t w2 = w == 0 ? (v < 0 ? -m : m) : w;
    const int64_t v2 = v == 0 ? (w < 0 ? -m : m) : v;
    return static_cast<int32_t>((w2 + v2) / 2);
  }
  return std::nullopt;
}

namespace {

// Whether a row's runs take at least n bytes before its terminator; the
// walk stops once they do.
bool has_coded_bytes(const uint8_t* bytes, size_t n) {
  if (!bytes) return n == 0;
  RunReader reader(bytes);
  uint32_t length;
  while (static_cast<size_t>(reader.position() - bytes) < n) {
    if (!reader.next(length)) return false;
  }
  return true;
}

// Scans one band of lines f .. e; the band's skew, or none.
std::optional<int32_t> scan_band(SmearedLines& lines, const DeskewParams& p, int64_t f, int64_t e) {
  std::vector<Run> bars, gaps;
  for (int64_t y = f; y < e; ++y) {
    check_abort();
    bars.clear();
    gaps.clear();
    for (const Run& r : lines.line(static_cast<uint32_t>(y)))
      if (r.black() && r.length > 5) bars.push_back(r);
    for (const Run& r : lines.line(static_cast<uint32_t>(y + 1)))
      if (!r.black() && r.length > 5) gaps.push_back(r);
    size_t j = 0;
    for (const Run& bar : bars) {
      while (j < gaps.size() && int64_t{gaps[j].end()} < int64_t{bar.start} + 5) ++j;
      for (; j < gaps.size() && int64_t{gaps[j].start} < int64_t{bar.end()} - 5; ++j) {
        int32_t result = 0;
        if (trace_bar_edges(lines, p, static_cast<uint32_t>(y + 1), bar.start, bar.end(),
                            gaps[j].start, gaps[j].end(), result) == 0)
          return result;
      }
    }
  }
  return std::nullopt;
}

// Measures the page; the skew, or none when no band gave one.
std::optional<int32_t> measure_skew(BitmapHeader* page, const DeskewParams& p, int pass) {
  page->transpose_stale = 1;
  const int64_t height = page->height;
  // The text: from the first to the last line that holds ten run bytes.
  int64_t top = -1, bottom = -1;
  for (int64_t y = 0; y < height; ++y) {
    if (has_coded_bytes(page->lines[y].runs, 10)) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  int64_t spacing = (height - 50) / 6, start = 2;
  if (top >= 0 && bottom - top - 2 >= 100) {
    spacing = (bottom - top - 2 - 50) / 6;
    start = top + 1;
  }
  SmearedLines lines(page, p.factor);
  constexpr std::array<int, 6> kOrder = {1, 3, 2, 4, 0, 5};
  std::vector<std::optional<int32_t>> results;
  for (int o : kOrder) {
    check_abort();
    int64_t f = o * spacing + start;
    int64_t e = f + spacing + 50;
    if (f < 0 || f > e) f = 0;
    if (e >= height || e < f) e = height - 1;
    std::optional<int32_t> v = scan_band(lines, p, f, e);
    if (v) {
      if (std::abs(int64_t{*v}) > p.max_acceptable_skew) v = 0;  // too small a skew: straight
      if (pass == 2 && *v != 0 && std::abs(*v) < 20) v.reset();
    }
    if (v) {
      if (std::optional<int32_t> n = band_agreement(results, *v, p.max_acceptable_skew)) return n;
    }
    results.push_back(v);
  }
  for (const auto& r : results)
    if (r) return r;
  return std::nullopt;
}

// The bar-following measure's skew checked against the profile measure: a
// confident profile that disagrees by more than kProfileAgreement degrees
// with it (or finds a skew where the bars gave none) replaces it; where
// the two agree the bar-following skew stays. The profile's skew goes
// through the same rules as a band's: too small a skew is straight, and
// the recheck passes over one it cannot have left.
//
// In the recheck what the profile finds is the rest of the skew just
// removed: the first shear can only take a whole N, which at a few
// degrees misses by up to a quarter of a degree. That rest is removed
// when it is over kProfileAgreement degrees, even as 1 in more than the
// largest skew: the page's own skew was not small enough to leave. A
// profile peak in the recheck further off than such a rest can be is
// something else on the page and is not taken.
constexpr double kProfileAgreement = 0.05;

// A sheet turns as a whole. Where the upper and the lower half of the
// page would each be turned on their own (a confident slope of 1 in at
// most the largest skew) and the two turns go opposite ways, the page has
// no one skew: the peak of the whole profile comes from handwriting, a
// curved book page or a drawing, and shearing by it tears the words it
// does not fit.
bool halves_slope_apart(const BitmapHeader* page, int32_t max_acceptable_skew,
                        uint32_t y_resolution) {
  const auto turned = [max_acceptable_skew](const SkewProfileResult& r) {
    return r.confident && r.skew != 0 && std::abs(int64_t{r.skew}) <= max_acceptable_skew;
  };
  BitmapHeader half = *page;
  half.height = page->height / 2;
  const SkewProfileResult upper = profile_skew(&half, y_resolution);
  if (!turned(upper)) return false;
  half.lines = page->lines + half.height;
  half.height = page->height - half.height;
  const SkewProfileResult lower = profile_skew(&half, y_resolution);
  return turned(lower) && (upper.skew > 0) != (lower.skew > 0);
}

// The page's resolution down its lines (the horizontal one when that is
// the only one known).
uint32_t resolution_of_lines(const DeskewParams& p) {
  return p.y_resolution ? p.y_resolution : p.x_resolution;
}

struct CheckedSkew {
  std::optional<int32_t> skew;
  bool rest = false;  // the profile's rest of a removed skew
};

CheckedSkew checked_skew(const BitmapHeader* page, const DeskewParams& p, int pass,
                         int32_t first, std::optional<int32_t> found) {
  const SkewProfileResult profile = profile_skew(page, resolution_of_lines(p));
  if (!profile.confident) return {found};
  if (pass == 2 && first != 0) {
    // A rest of the first shear is at most the step from its N to the
    // next whole one (and the agreement allowed): anything the profile
    // finds beyond that is another structure of the page (a border turned
    // against the text), not the rest.
    const int64_t n = std::llabs(int64_t{first});
    const double step = skew_degrees(static_cast<int32_t>(n)) -
                        skew_degrees(static_cast<int32_t>(std::min<int64_t>(n + 1, INT32_MAX)));
    if (std::fabs(profile.degrees) > step + kProfileAgreement) return {found};
  }
  int32_t skew = profile.skew;
  const bool rest =
      pass == 2 && skew != 0 && std::fabs(profile.degrees) > kProfileAgreement;
  if (!rest && std::abs(int64_t{skew}) > p.max_acceptable_skew) skew = 0;
  if (pass == 2 && skew != 0 && std::abs(skew) < 20) return {found};
  const double degrees = skew == 0 ? 0.0 : profile.degrees;
  if (found && std::fabs(skew_degrees(*found) - degrees) <= kProfileAgreement) return {found};
  if (skew != 0 && halves_slope_apart(page, p.max_acceptable_skew, resolution_of_lines(p))) {
    msg_level6("\nPROFILE SKEW NOT TAKEN: THE HALVES SLOPE APART");
    return {found};
  }
  msg_level6("\nPROFILE SKEW: 1 in %d (%.3f degrees)", skew, profile.degrees);
  return {skew, rest};
}

}  // namespace

bool low_resolution(const DeskewParams& p) {
  return p.x_resolution != 0 && p.x_resolution < kLowResolution;
}

uint32_t low_resolution_join_gap(const DeskewParams& p) {
  return std::max<uint32_t>(2, p.x_resolution / 37);
}

void deskew_low_resolution_placed_steps_for_tests(bool on) {
  test_hooks().deskew_low_resolution_placed_steps = on;
}

bool left_alone_at_resolution(const BitmapHeader* page, int32_t skew, const DeskewParams& p) {
  if (!low_resolution(p) || skew == 0) return false;
  // The text drifts by a pixel over |N| pixels, by less than one over a
  // word when |N| passes kWordLines line pitches.
  const int64_t pitch = sheared_line_pitch(page, skew);
  return pitch > 0 && std::llabs(int64_t{skew}) > kWordLines * pitch;
}

namespace {

// The two shears by 1 / skew, with the inversion around them for white on
// black; the track and the margin totals (into margins) only when the page
// is the real one (margins not null).
int remove_skew(BitmapHeader* page, int32_t skew, const DeskewParams& p, SkewMargins* margins) {
  const bool record = margins != nullptr;
  const int32_t across = horizontal_skew(skew, p.x_resolution, p.y_resolution);
  // Refuse before anything changes when the sheared page would not fit.
  const int64_t n = std::llabs(int64_t{skew});
  const int64_t drop = (n / 2 + int64_t{page->width}) / n;
  const int64_t n2 = std::llabs(int64_t{across});
  const int64_t steps = std::max<int64_t>((int64_t{page->height} + drop - 1) / n2, 0);
  if (!page_size_fits(int64_t{page->width} + steps, int64_t{page->height} + drop)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  // An abort before the shears leaves the page as it was: not inverted and
  // without a track for a shear it never got. The two shears are one
  // change; should an abort still strike inside them, the page is at least
  // turned back to its own colours.
  check_abort();
  if (p.black) rotate_image(page, "I");
  try {
    if (low_resolution(p) && p.x_resolution >= kWholeWordsResolution &&
        !test_hooks().deskew_low_resolution_placed_steps) {
      shear_pair_whole_pieces(page, skew, across, low_resolution_join_gap(p));
    } else {
      if (low_resolution(p)) {
        shear_vertical_placed(page, skew);
      } else {
        shear_vertical(page, 1, skew);
      }
      line_cursor_rewind_all(page);
      shear_horizontal(page, 1, across);
    }
  } catch (const LongJump&) {
    if (p.black) rotate_image(page, "I");
    throw;
  }
  if (record) track_skew(nullptr, 1, skew);
  if (record) {
    const uint32_t m = static_cast<uint32_t>(n);
    if (skew > 0) {
      margins->right += page->width / m;
      margins->top += page->height / m;
    } else {
      margins->left += page->width / m;
      margins->bottom += page->height / m;
    }
  }
  if (p.black) rotate_image(page, "I");
  return 0;
}

// A copy of the page to work on, freed at every exit.
class WorkCopy {
 public:
  explicit WorkCopy(BitmapHeader* page) : copy_(copy_bitmap(page)) {}
  ~WorkCopy() { free_bitmap(copy_, true); }
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;
  BitmapHeader* get() const { return copy_; }

 private:
  BitmapHeader* copy_;
};

}  // namespace

int deskew_to(BitmapHeader* page, int32_t skew, const DeskewParams& p, SkewMargins& margins) {
  if (skew == 0) return 0;
  return remove_skew(page, skew, p, &margins);
}

int deskew_page(BitmapHeader* page, const DeskewParams& p) {
  SkewMargins unused;
  return deskew_page(page, p, unused);
}

int deskew_page(BitmapHeader* page, const DeskewParams& p, SkewMargins& margins) {
  check_abort();
  margins = SkewMargins{};
  const int64_t width = page->width;
  if (!(width > int64_t{p.factor} && width > p.max_acceptable_skew &&
        width > p.min_detect_length && page->height >= 70)) {
    msg_level3("\nIMAGE TOO SMALL TO DESKEW");
    return -1;
  }
  std::optional<WorkCopy> copy;
  BitmapHeader* work = page;
  if (p.see_skew) {
    copy.emplace(page);
    work = copy->get();
  }
  SkewMargins* const record = p.see_skew ? nullptr : &margins;
  const int32_t m = p.max_acceptable_skew;
  int32_t first = 0;  // the first pass's skew, for the recheck's report
  for (int pass = 1;; ++pass) {
    const CheckedSkew checked = checked_skew(work, p, pass, first, measure_skew(work, p, pass));
    const std::optional<int32_t> found = checked.skew;
    if (!found) {
      if (pass == 1) return -1;
      msg_level2("\nSKEW: 1 in %d", first);
      yield_check();
      return 0;
    }
    const int32_t skew = *found;
    const int64_t size = std::abs(int64_t{skew});
    if (p.show_extreme) {
      msg_level2("\nSKEW: 1 in %d", skew);
    } else if (pass == 1) {
      if (size >= m / 5) msg_level2("\nSKEW: 1 in %d", skew);
    } else if (skew != 0) {
      msg_level2("\nSKEW: %d in %d", first + skew, first * skew);
    } else {
      msg_level2("\nSKEW: 1 in %d", first);
    }
    if (skew == 0) {
      if (pass == 2) {
        yield_check();
        return 0;
      }
      msg_level2("\nSKEW: 1 in %d", 0);
      msg_level2(" OK");
      return 0;
    }
    if ((size >= m && !checked.rest) || left_alone_at_resolution(work, skew, p)) {
      msg_level2(" OK");
      return 0;
    }
    if (pass == 2 || size >= m / 5) msg_level2("\nREMOVING SKEW ... ");
    if (remove_skew(work, skew, p, record) < 0) return -1;
    if (size >= m / 5 || pass == 2) {
      yield_check();
      return 0;
    }
    if (p.show_extreme) msg_level2("\nEXTREME SKEW -- RECHECKING ... ");
    first = skew;
  }
}

}  // namespace qz
