#include "lib/clean/inverse_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/clean/despeck.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

// Spare bytes after a rebuilt row, so that a later edit can stay in place.
constexpr size_t kRowSpare = 7;
// A span edge that moves by more than this between lines leaves a step of
// the outline to clean.
constexpr int32_t kStep = 5;
// Vertical speck size queued over the outline of a reversed box.
constexpr int32_t kOutlineSpeck = 3;

// A zone of the pending-change list: columns x0 .. x1 - 1 of lines
// y0 .. y1 (the form despeck_add_zone takes).
struct OutlineZone {
  int32_t x0, y0, x1, y1;
};

// Columns x0 .. x1 - 1 of a line of a box that are left as they are.
struct Hole {
  int32_t x0, x1;
};

// One line of a candidate box.
struct LineEntry {
  int32_t line = 0;
  InverseSpan span;
};

// Index of the run holding column x (runs cover the row without gaps), or
// the row's size when x lies beyond it.
size_t run_at(const std::vector<Run>& row, int32_t x) {
  auto it = std::upper_bound(row.begin(), row.end(), x, [](int32_t v, const Run& r) {
    return v < static_cast<int64_t>(r.end());
  });
  return static_cast<size_t>(it - row.begin());
}

int32_t start_of(const Run& r) { return static_cast<int32_t>(r.start); }
int32_t end_of(const Run& r) { return static_cast<int32_t>(r.end()); }

// The runs of the row with columns a .. b - 1 in the other colour.
std::vector<Run> flip_columns(const std::vector<Run>& row, int32_t a, int32_t b) {
  std::vector<Run> out;
  out.reserve(row.size() + 2);
  auto add = [&out](uint8_t colour, int64_t x0, int64_t x1) {
    if (x1 <= x0) return;
    if (!out.empty() && out.back().colour == colour) {
      out.back().length += static_cast<uint32_t>(x1 - x0);
    } else {
      out.push_back(Run{static_cast<uint32_t>(x0), static_cast<uint32_t>(x1 - x0), colour});
    }
  };
  for (const Run& r : row) {
    const int64_t s = r.start, e = r.end();
    const uint8_t other = r.black() ? kWhite : kBlack;
    add(r.colour, s, std::min<int64_t>(e, std::max<int64_t>(s, a)));
    add(other, std::max<int64_t>(s, a), std::min<int64_t>(e, b));
    add(r.colour, std::max<int64_t>(s, std::max<int64_t>(a, b)), e);
  }
  return out;
}

class InverseScan {
 public:
  InverseScan(BitmapHeader* page, const InverseTextParams& p, DespeckList& pending)
      : page_(page),
        p_(p),
        pending_(pending),
        width_(static_cast<int32_t>(page->width)),
        height_(static_cast<int32_t>(page->height)),
        rejected_(page->height) {
    p_.edge = std::max(p_.edge, 1);
    // On a page narrower than the seed width a black run across the whole
    // page is a seed: a page printed white on black is one box.
    p_.seed_width = std::min(p_.seed_width, width_ - 1);
  }

  void run();
  const InverseTextCounts& counts() const { return counts_; }

 private:
  const std::vector<Run>& row(int32_t y);
  bool is_rejected(int32_t y, int32_t start, int32_t end) const;
  void grow(int32_t seed_line, const InverseSpan& seed, std::vector<LineEntry>& lines,
            size_t& seed_index);
  bool box_material(int32_t y, const InverseSpan& span, int32_t& first_start,
                    int32_t& last_end);
  int32_t check_region(std::vector<LineEntry>& lines, size_t seed, size_t& first, size_t& last);
  void smooth_edges(std::vector<LineEntry>& lines, size_t seed, size_t& first, size_t& last);
  bool smooth_pass(std::vector<LineEntry>& lines, size_t seed, size_t& first, size_t& last,
                   bool ends);
  bool white_like_letters(const std::vector<LineEntry>& lines, size_t first, size_t last);
  bool edges_meet_paper(const std::vector<LineEntry>& lines, size_t first, size_t last);
  void trim_ends_past_edges(std::vector<LineEntry>& lines, size_t first, size_t last);
  std::vector<std::vector<Hole>> notches(const std::vector<LineEntry>& lines, size_t first,
                                         size_t last);
  bool dense_enough(const std::vector<LineEntry>& lines, size_t first, size_t last);
  void clean_and_reverse(const std::vector<LineEntry>& lines, size_t first, size_t last);
  void clear_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    outline_.push_back(OutlineZone{x0, y0, x1, y1});
  }
  void reverse_line(int32_t y, const InverseSpan& span, const std::vector<Hole>& holes);
  void commit();

  BitmapHeader* page_;
  InverseTextParams p_;
  DespeckList& pending_;  // the pending-change list the outlines go to
  int32_t width_;
  int32_t height_;
  std::vector<Run> scratch_;
  // Rows reversed so far: their runs as they are now.
  std::unordered_map<int32_t, std::vector<Run>> edited_;
  // Per line, the seed spans (start, end) of candidates that failed: no
  // seed overlapping one starts a candidate again.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> rejected_;
  // Outline zones, queued when the rows are replaced.
  std::vector<OutlineZone> outline_;
  std::vector<std::string> reports_;
  InverseTextCounts counts_;
};

// The runs of line y as it stands (reversed rows included), covering
// columns 0 .. width - 1 exactly. The reference stays valid until the next
// call.
const std::vector<Run>& InverseScan::row(int32_t y) {
  auto it = edited_.find(y);
  if (it != edited_.end()) return it->second;
  scratch_.clear();
  const uint32_t w = page_->width;
  for (Run r : runs(page_->lines[y])) {
    if (r.start >= w) break;
    r.length = std::min(r.length, w - r.start);
    scratch_.push_back(r);
  }
  const uint32_t covered = scratch_.empty() ? 0 : scratch_.back().end();
  if (covered < w) {
    if (!scratch_.empty() && !scratch_.back().black()) {
      scratch_.back().length += w - covered;
    } else {
      scratch_.push_back(Run{covered, w - covered, kWhite});
    }
  }
  return scratch_;
}

bool InverseScan::is_rejected(int32_t y, int32_t start, int32_t end) const {
  for (const auto& [s, e] : rejected_[static_cast<size_t>(y)]) {
    if (s <= end && start <= e) return true;
  }
  return false;
}

// The candidate of a seed: lines grown upward (down to line 0) and
// downward from the seed span, in line order, then widened.
//
// A box does not go on through a neck: when growth has met a line at
// least twice the seed width, narrows to a line narrower than the seed
// width and than a quarter of the widest line so far, and then widens
// again to the seed width, the box ends before the narrow line. The neck
// is another object touching the box (the black bar of the neighbouring
// page running past a heading's rule and down into the heading below it);
// a box that only narrows, like a rounded corner, keeps its narrow lines.
// Smaller boxes are not cut: in a photograph at low resolution necks come
// and go, and the pieces between them can pass for reversed text.
//
// Growth follows the first black run that reaches into the span before, so
// letters that touch a box's edge cut the part of the box beyond them off
// the span. Widening takes those parts back in: each line is continued
// again from its neighbour below, bottom to top, then from its neighbour
// above, top to bottom, and its span becomes the union of both. A black
// run beside the span across a white gap of at most the least box height
// is taken in too when it is a bar of the box: at least twice that height
// long, its far column black on two lines in three of the candidate (the
// box's edge beyond a reversed letter that cuts through the whole box).
// Bold black letters on white, whose gaps are as narrow, are not joined
// so: their strokes are short and none runs down the candidate. Taken in
// on one line, the edge reaches the other lines through their neighbours. The flag of a solid bar stays as growth set
// it.
void InverseScan::grow(int32_t seed_line, const InverseSpan& seed, std::vector<LineEntry>& lines,
                       size_t& seed_index) {
  auto extend = [this, &seed](int32_t from_line, int32_t step, std::vector<LineEntry>& out) {
    InverseSpan span = seed;
    int32_t widest = seed.end - seed.start;
    size_t neck = SIZE_MAX;  // index in out of the first narrow line since the last wide one
    for (int32_t y = from_line + step; y >= 0 && y < height_; y += step) {
      check_abort();
      InverseSpan next;
      if (!inverse_next_span(row(y), span, p_.edge, next)) break;
      const int32_t width = next.end - next.start;
      if (width < p_.seed_width && 4 * width < widest && widest >= 2 * p_.seed_width) {
        if (neck == SIZE_MAX) neck = out.size();
      } else if (width >= p_.seed_width && neck != SIZE_MAX) {
        out.resize(neck);
        break;
      }
      if (width >= p_.seed_width) neck = SIZE_MAX;
      widest = std::max(widest, width);
      out.push_back({y, next});
      span = next;
    }
  };
  std::vector<LineEntry> above, below;
  extend(seed_line, -1, above);
  extend(seed_line, 1, below);
  lines.assign(above.rbegin(), above.rend());
  seed_index = lines.size();
  lines.push_back({seed_line, seed});
  lines.insert(lines.end(), below.begin(), below.end());
  // Whether column x is black on two lines in three of the candidate.
  std::unordered_map<int32_t, bool> edge_columns;
  auto box_edge = [this, &lines, &edge_columns](int32_t x) {
    auto found = edge_columns.find(x);
    if (found != edge_columns.end()) return found->second;
    size_t black = 0;
    for (const LineEntry& l : lines) {
      const std::vector<Run>& r = row(l.line);
      const size_t k = run_at(r, x);
      if (k < r.size() && r[k].black()) ++black;
    }
    const bool edge = black * 3 >= lines.size() * 2;
    edge_columns.emplace(x, edge);
    return edge;
  };
  const int32_t gap = std::max(p_.min_height, 1);
  // A bar of the box beside the span: a run at least twice the least box
  // height, longer than a letter's stroke, whose far column runs down most
  // of the candidate.
  auto box_bar = [gap, &box_edge](const Run& run, int32_t far) {
    return run.black() && static_cast<int32_t>(run.length) >= 2 * gap && box_edge(far);
  };
  auto widen = [this, &lines, gap, &box_bar](size_t i, size_t from) {
    const std::vector<Run> r = row(lines[i].line);
    InverseSpan more;
    if (!inverse_next_span(r, lines[from].span, p_.edge, more)) return;
    InverseSpan& s = lines[i].span;
    s.start = std::min(s.start, more.start);
    s.end = std::max(s.end, more.end);
    for (size_t k = run_at(r, s.start); k-- > 0;) {
      if (!r[k].black() || static_cast<int32_t>(r[k].length) < p_.edge) continue;
      if (s.start - end_of(r[k]) > gap || !box_bar(r[k], start_of(r[k]))) break;
      s.start = start_of(r[k]);
    }
    for (size_t k = run_at(r, s.end); k < r.size(); ++k) {
      if (!r[k].black() || static_cast<int32_t>(r[k].length) < p_.edge) continue;
      if (start_of(r[k]) - s.end > gap || !box_bar(r[k], end_of(r[k]) - 1)) break;
      s.end = end_of(r[k]);
    }
  };
  for (size_t i = lines.size() - 1; i-- > 0;) widen(i, i + 1);
  for (size_t i = 1; i < lines.size(); ++i) widen(i, i - 1);
}

// The first black run longer than edge inside the span (its start) and the
// last one (its end); false when the span holds none.
bool InverseScan::box_material(int32_t y, const InverseSpan& span, int32_t& first_start,
                               int32_t& last_end) {
  if (span.start >= span.end) return false;
  const std::vector<Run>& r = row(y);
  const size_t from = run_at(r, span.start);
  bool found = false;
  for (size_t i = from; i < r.size() && start_of(r[i]) < span.end; ++i) {
    if (!r[i].black() || static_cast<int32_t>(r[i].length) <= p_.edge) continue;
    if (!found) first_start = start_of(r[i]);
    last_end = end_of(r[i]);
    found = true;
  }
  return found;
}

// Trims and qualifies the candidate: the lines kept are first .. last
// (inclusive). Returns their number, 0 when the candidate is rejected.
int32_t InverseScan::check_region(std::vector<LineEntry>& lines, size_t seed, size_t& first,
                                  size_t& last) {
  const int64_t n = static_cast<int64_t>(lines.size());
  int64_t lo = 0, hi = n - 1;
  // Top down to the seed: a line without box material drops itself and
  // every line above it; otherwise it narrows the line below.
  for (int64_t i = 0; i <= static_cast<int64_t>(seed); ++i) {
    int32_t a = 0, b = 0;
    if (!box_material(lines[i].line, lines[i].span, a, b)) {
      lo = i + 1;
      continue;
    }
    if (i + 1 <= hi) {
      InverseSpan& next = lines[i + 1].span;
      next.start = std::max(next.start, a);
      next.end = std::min(next.end, b);
    }
  }
  // Bottom up to the seed, narrowing the line above.
  for (int64_t i = hi; i >= std::max<int64_t>(lo, static_cast<int64_t>(seed)); --i) {
    int32_t a = 0, b = 0;
    if (!box_material(lines[i].line, lines[i].span, a, b)) {
      hi = i - 1;
      continue;
    }
    if (i - 1 >= lo) {
      InverseSpan& above = lines[i - 1].span;
      above.start = std::max(above.start, a);
      above.end = std::min(above.end, b);
    }
  }
  if (lo > hi) return 0;
  first = static_cast<size_t>(lo);
  last = static_cast<size_t>(hi);
  smooth_edges(lines, seed, first, last);
  if (first > last) return 0;
  trim_ends_past_edges(lines, first, last);
  // The box starts with a solid bar and holds white between its first and
  // last bars (a plain black bar is no box).
  while (first <= last && !lines[first].span.solid) ++first;
  if (first > last) return 0;
  size_t last_solid = last;
  while (!lines[last_solid].span.solid) --last_solid;
  bool hollow = false;
  for (size_t i = first + 1; i < last_solid && !hollow; ++i) hollow = !lines[i].span.solid;
  if (!hollow) return 0;
  if (p_.density != 0 && !dense_enough(lines, first, last)) return 0;
  bool wide = false;
  for (size_t i = first; i <= last && !wide; ++i) {
    wide = lines[i].span.end - lines[i].span.start >= p_.seed_width;
  }
  if (!wide) return 0;
  if (p_.letters_only &&
      (!edges_meet_paper(lines, first, last) || !white_like_letters(lines, first, last))) {
    return 0;
  }
  return static_cast<int32_t>(last - first + 1);
}

// Straightens the box's edges: first the ends, then the starts.
void InverseScan::smooth_edges(std::vector<LineEntry>& lines, size_t seed, size_t& first,
                               size_t& last) {
  if (smooth_pass(lines, seed, first, last, true)) smooth_pass(lines, seed, first, last, false);
}

// One pass down the candidate with a window of the edge lines before each
// line, keeping the window's largest end (smallest start). A line whose
// end lies more than edge inside that extreme pulls the ends of the window
// lines in to its own; a window line left narrower than edge cuts the
// candidate there: that line and those beyond it, away from the seed, are
// dropped. False when the cut fell on the seed line (the straightening
// ends).
bool InverseScan::smooth_pass(std::vector<LineEntry>& lines, size_t seed, size_t& first,
                              size_t& last, bool ends) {
  const int64_t e = p_.edge;
  if (first > last) return true;
  auto value = [&lines, ends](size_t i) {
    return ends ? lines[i].span.end : -lines[i].span.start;  // larger = further out
  };
  std::deque<size_t> window;  // indices, values falling from the front
  auto push = [&window, &value](size_t i) {
    while (!window.empty() && value(window.back()) <= value(i)) window.pop_back();
    window.push_back(i);
  };
  push(first);
  for (size_t i = first + 1; i <= last; ++i) {
    check_abort();
    const size_t from = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(first),
                                                              static_cast<int64_t>(i) - e));
    while (!window.empty() && window.front() < from) window.pop_front();
    if (!window.empty() && value(i) < static_cast<int64_t>(value(window.front())) - e) {
      size_t new_first = first, new_last = last;
      for (size_t j = from; j < i; ++j) {
        InverseSpan& s = lines[j].span;
        const InverseSpan before = s;
        if (ends) {
          s.end = std::min(s.end, lines[i].span.end);
        } else {
          s.start = std::max(s.start, lines[i].span.start);
        }
        if (s == before || s.end - s.start >= e) continue;
        if (j == seed) {
          first = new_first;
          last = new_last;
          return false;
        }
        if (j < seed) {
          new_first = std::max(new_first, j + 1);
        } else {
          new_last = std::min(new_last, j - 1);
        }
      }
      first = new_first;
      last = new_last;
      if (first > last || i > last) return true;
      window.clear();
      for (size_t j = std::max(from, first); j < i; ++j) push(j);
    }
    push(i);
  }
  return true;
}

// White x 100 / black over the runs that meet each line's span, at most
// the density limit (and some black).
bool InverseScan::dense_enough(const std::vector<LineEntry>& lines, size_t first, size_t last) {
  int64_t black = 0, white = 0;
  for (size_t i = first; i <= last; ++i) {
    const InverseSpan& s = lines[i].span;
    const std::vector<Run>& r = row(lines[i].line);
    for (size_t k = run_at(r, s.start); k < r.size() && start_of(r[k]) < s.end; ++k) {
      (r[k].black() ? black : white) += r[k].length;
    }
  }
  if (black == 0) return false;
  return white * 100 / black <= p_.density;
}

// Reversed text is white letters on black, side by side: a line through a
// row of text crosses several white strokes, each no longer than a letter
// is wide. A box is reversed text only when the lines that hold white
// inside their span hold three white runs each on average (a photograph's
// light, a ruled form's cells and a drawing's lines give one or two), and
// runs longer than the box is high, or than four times the smallest box
// height (the paper between the lines of a frame, a table or a stave),
// hold at most a tenth of its white. White runs at a span's ends are the
// paper beside it, not letters. Letters are as short as they are narrow:
// white that runs down a column further than four times the smallest box
// height (the cells of a grid of rules, the paper between the bars of a
// chart) holds at most a tenth of the white too. And the box is a block:
// its lines cover at least half of its width on average.
bool InverseScan::white_like_letters(const std::vector<LineEntry>& lines, size_t first,
                                     size_t last) {
  const int64_t longest =
      std::min<int64_t>(static_cast<int64_t>(last - first + 1), 4 * int64_t{p_.min_height});
  const int64_t tallest = 4 * int64_t{std::max(p_.min_height, 1)};
  int32_t left = INT32_MAX, right = 0;
  int64_t covered = 0;
  for (size_t i = first; i <= last; ++i) {
    left = std::min(left, lines[i].span.start);
    right = std::max(right, lines[i].span.end);
    covered += std::max(lines[i].span.end - lines[i].span.start, 0);
  }
  if (left >= right) return false;
  // A field of reversed text is a block: its lines cover at least half of
  // the box on average. A comb of rules (a thick rule with the thin ones
  // that end on it) grows into a box whose lines are mostly the one rule.
  if (2 * covered < static_cast<int64_t>(last - first + 1) * (right - left)) return false;
  // Per column of the box: the white counted down to this line, and the
  // line that ended it last.
  std::vector<int64_t> down(static_cast<size_t>(right - left), 0);
  std::vector<size_t> seen(down.size(), first);
  int64_t white = 0, wide_white = 0, tall_white = 0, runs = 0, white_lines = 0;
  auto end_column = [&](size_t x) {
    if (down[x] > tallest) tall_white += down[x];
    down[x] = 0;
  };
  for (size_t i = first; i <= last; ++i) {
    const InverseSpan& s = lines[i].span;
    const std::vector<Run>& r = row(lines[i].line);
    bool any = false;
    for (size_t k = run_at(r, s.start); k < r.size() && start_of(r[k]) < s.end; ++k) {
      if (r[k].black()) continue;
      if (start_of(r[k]) <= s.start || end_of(r[k]) >= s.end) continue;
      ++runs;
      if (!any) ++white_lines;
      any = true;
      const int32_t a = std::max(start_of(r[k]), s.start), b = std::min(end_of(r[k]), s.end);
      white += b - a;
      if (b - a > longest) wide_white += b - a;
      for (int32_t x = a; x < b; ++x) {
        const size_t c = static_cast<size_t>(x - left);
        // A column white on this line goes on from the line before only
        // when it was white there too.
        if (seen[c] + 1 != i) end_column(c);
        ++down[c];
        seen[c] = i;
      }
    }
  }
  for (size_t c = 0; c < down.size(); ++c) end_column(c);
  return white_lines > 0 && runs >= 3 * white_lines && wide_white * 10 <= white &&
         tall_white * 10 <= white;
}

// A box of reversed text ends where its black field ends: within edge
// lines beyond its first line, and beyond its last, lies a line whose part
// across that edge line's span is at least three quarters paper (the page's
// own edge counts as paper). A box whose black goes on past its edge is a
// strip cut out of a larger black object: the frame of a chart, the
// shadow of a photograph, a panel whose top is broken by a legend.
bool InverseScan::edges_meet_paper(const std::vector<LineEntry>& lines, size_t first,
                                   size_t last) {
  auto paper_beyond = [this](const LineEntry& edge_line, int32_t step) {
    const InverseSpan& s = edge_line.span;
    if (s.end <= s.start) return true;
    for (int32_t d = 1; d <= p_.edge; ++d) {
      const int32_t y = edge_line.line + step * d;
      if (y < 0 || y >= height_) return true;
      const std::vector<Run>& r = row(y);
      int64_t black = 0;
      for (size_t k = run_at(r, s.start); k < r.size() && start_of(r[k]) < s.end; ++k) {
        if (!r[k].black()) continue;
        black += std::min(end_of(r[k]), s.end) - std::max(start_of(r[k]), s.start);
      }
      if (4 * black <= s.end - s.start) return true;
    }
    return false;
  };
  return paper_beyond(lines[first], -1) && paper_beyond(lines[last], 1);
}

// The box's black ends at its first and last lines; another object that
// butts against its end (the heading bar of a facing page beside the scan)
// goes on past them. Where the black at a side's end of the first line's
// span goes on, unbroken, over each of the edge lines above it, across at
// least edge columns and up to the span's end, and those columns end lower
// down at another line than the box does just inside them (their lowest
// line more than two lines above or below the box's lowest line edge
// columns further in), they are that object's: every line of the box ends
// (or starts) before them. The same below the last line. The posts of a
// frame that stand on the box's corners share its foot and stay with it;
// a thin rule that runs on from a corner (narrower than edge) leaves the
// box as it is.
void InverseScan::trim_ends_past_edges(std::vector<LineEntry>& lines, size_t first,
                                       size_t last) {
  const int32_t e = p_.edge;
  // The columns black on every line of the edge lines beyond the edge
  // line (step -1 above, 1 below) that join the span's end (or start):
  // their start (end); the span's end (start) when there are none.
  auto past = [this, e](const LineEntry& edge_line, int32_t step, bool at_end) {
    const InverseSpan& s = edge_line.span;
    int32_t a = s.start, b = s.end;  // the stretch still black on every line
    for (int32_t d = 1; d <= e && a < b; ++d) {
      const int32_t y = edge_line.line + step * d;
      if (y < 0 || y >= height_) return at_end ? s.end : s.start;
      const std::vector<Run>& r = row(y);
      const Run& run = r[run_at(r, at_end ? b - 1 : a)];
      if (!run.black()) return at_end ? s.end : s.start;
      if (at_end) {
        a = std::max(a, start_of(run));
      } else {
        b = std::min(b, end_of(run));
      }
    }
    if (b - a < e) return at_end ? s.end : s.start;
    return at_end ? a : b;
  };
  // The line of the box furthest toward the other edge (step -1: the
  // lowest) whose span holds column x; -1 when none does.
  auto far_line = [&](int32_t x, int32_t step) -> int64_t {
    for (size_t n = 0; n <= last - first; ++n) {
      const size_t i = step < 0 ? last - n : first + n;
      if (lines[i].span.start <= x && x < lines[i].span.end) return lines[i].line;
    }
    return -1;
  };
  // Whether columns a .. b - 1 end at the other edge apart from the box
  // edge columns inside them (inside at x_in).
  auto apart = [&](int32_t a, int32_t b, int32_t x_in, int32_t step) {
    const int64_t inside = far_line(x_in, step);
    if (inside < 0) return false;
    // The furthest line holding any of the columns: the first line met
    // from the other edge whose span reaches into a .. b - 1 (one pass
    // over the lines, not one a column).
    int64_t furthest = -1;
    for (size_t n = 0; n <= last - first; ++n) {
      const InverseSpan& s = lines[step < 0 ? last - n : first + n].span;
      if (s.start < s.end && s.start < b && a < s.end) {
        furthest = lines[step < 0 ? last - n : first + n].line;
        break;
      }
    }
    return furthest >= 0 && std::abs(furthest - inside) > 2;
  };
  int32_t end = INT32_MAX, start = INT32_MIN;
  for (const auto& [line, step] : {std::pair{first, -1}, std::pair{last, 1}}) {
    const InverseSpan& s = lines[line].span;
    if (s.end <= s.start) continue;
    const int32_t cut_end = past(lines[line], step, true);
    if (cut_end < s.end && cut_end - e > s.start && apart(cut_end, s.end, cut_end - e, step))
      end = std::min(end, cut_end);
    const int32_t cut_start = past(lines[line], step, false);
    if (cut_start > s.start && cut_start + e < s.end && apart(s.start, cut_start, cut_start + e - 1, step))
      start = std::max(start, cut_start);
  }
  for (size_t i = first; i <= last; ++i) {
    InverseSpan& s = lines[i].span;
    s.end = std::max(std::min(s.end, end), s.start);
    s.start = std::min(std::max(s.start, start), s.end);
  }
}

// A picture cut into the foot (or head) of a heading bar: the top of a
// halftone under the bar's last lines. Its columns are not the box's: the
// box's black ends above them, and reversed they would make the picture's
// top a negative. Found from the line beyond the box in each column (below
// the last line whose span holds the column; above the first, for the
// head): where, over a stretch of columns longer than a letter is wide (as
// in white_like_letters), that line holds black in a quarter of every
// window of 2 edge + 1 columns, something else goes on there. In such a
// stretch, the box's lines from that end inward are holes (left as they
// are) until one is at least nine tenths black: the bar itself. A box
// with paper beyond it, or whose bar runs solid along its edge, has none.
// Per line of the box (from first), its holes in column order.
std::vector<std::vector<Hole>> InverseScan::notches(const std::vector<LineEntry>& lines,
                                                    size_t first, size_t last) {
  std::vector<std::vector<Hole>> holes(last - first + 1);
  const int32_t longest = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(last - first + 1), 4 * int64_t{p_.min_height}));
  int32_t left = INT32_MAX, right = INT32_MIN;
  for (size_t i = first; i <= last; ++i) {
    if (lines[i].span.end <= lines[i].span.start) continue;
    left = std::min(left, lines[i].span.start);
    right = std::max(right, lines[i].span.end);
  }
  if (left >= right) return holes;
  const size_t width = static_cast<size_t>(right - left);
  const int32_t half = std::max(p_.edge, 1);
  auto black_share_at_least = [this](int32_t y, int32_t a, int32_t b, int64_t part, int64_t whole) {
    const std::vector<Run>& r = row(y);
    int64_t black = 0;
    for (size_t k = run_at(r, a); k < r.size() && start_of(r[k]) < b; ++k) {
      if (r[k].black()) black += std::min(end_of(r[k]), b) - std::max(start_of(r[k]), a);
    }
    return black * whole >= int64_t{b - a} * part;
  };
  for (const int32_t step : {1, -1}) {
    // The box's line nearest that end in each column, and the pixel beyond it.
    std::vector<size_t> end_line(width, SIZE_MAX);
    for (size_t n = 0; n <= last - first; ++n) {
      const size_t i = step > 0 ? first + n : last - n;
      for (int32_t x = lines[i].span.start; x < lines[i].span.end; ++x) end_line[static_cast<size_t>(x - left)] = i;
    }
    std::vector<int32_t> sum(width + 1, 0);  // black beyond, summed over the columns
    std::vector<uint8_t> beyond(width, 0);
    for (size_t i = first; i <= last; ++i) {
      const int32_t y = lines[i].line + step;
      if (y < 0 || y >= height_) continue;
      const std::vector<Run>& r = row(y);
      for (size_t k = run_at(r, left); k < r.size() && start_of(r[k]) < right; ++k) {
        if (!r[k].black()) continue;
        for (int32_t x = std::max(start_of(r[k]), left); x < std::min(end_of(r[k]), right); ++x) {
          if (end_line[static_cast<size_t>(x - left)] == i) beyond[static_cast<size_t>(x - left)] = 1;
        }
      }
    }
    for (size_t x = 0; x < width; ++x) sum[x + 1] = sum[x] + beyond[x];
    auto covered = [&](size_t x) {
      const size_t a = x >= static_cast<size_t>(half) ? x - half : 0;
      const size_t b = std::min(width, x + half + 1);
      return 4 * (sum[b] - sum[a]) >= static_cast<int32_t>(2 * half + 1);
    };
    for (size_t x = 0; x < width;) {
      if (!covered(x)) {
        ++x;
        continue;
      }
      size_t end = x;
      while (end < width && covered(end)) ++end;
      const int32_t a = left + static_cast<int32_t>(x), b = left + static_cast<int32_t>(end);
      x = end;
      if (b - a <= longest) continue;
      bool started = false;
      for (size_t n = 0; n <= last - first; ++n) {
        const size_t i = step > 0 ? last - n : first + n;
        const InverseSpan& s = lines[i].span;
        int32_t c0 = std::max(a, s.start), c1 = std::min(b, s.end);
        if (c0 >= c1) {
          if (started) break;
          continue;
        }
        started = true;
        if (black_share_at_least(lines[i].line, c0, c1, 9, 10)) break;
        // The bar's own black that runs into the stretch's ends is not
        // the picture's: the hole starts and ends past it.
        const std::vector<Run>& r = row(lines[i].line);
        const Run& at_start = r[run_at(r, c0)];
        if (at_start.black() && start_of(at_start) < c0 && static_cast<int32_t>(at_start.length) >= p_.edge)
          c0 = end_of(at_start);
        const Run& at_end = r[run_at(r, c1 - 1)];
        if (at_end.black() && end_of(at_end) > c1 && static_cast<int32_t>(at_end.length) >= p_.edge)
          c1 = start_of(at_end);
        if (c0 < c1) holes[i - first].push_back({c0, c1});
      }
    }
  }
  for (std::vector<Hole>& h : holes) {
    std::sort(h.begin(), h.end(), [](const Hole& x, const Hole& y) { return x.x0 < y.x0; });
    // Holes from both ends that overlap become one.
    std::vector<Hole> merged;
    for (const Hole& x : h) {
      if (!merged.empty() && x.x0 <= merged.back().x1) {
        merged.back().x1 = std::max(merged.back().x1, x.x1);
      } else {
        merged.push_back(x);
      }
    }
    h = std::move(merged);
  }
  return holes;
}

// Queues the outline of the box for cleaning and reverses its lines.
void InverseScan::clean_and_reverse(const std::vector<LineEntry>& lines, size_t first,
                                    size_t last) {
  const LineEntry& top = lines[first];
  clear_area(top.span.start, top.line - 3, top.span.end, top.line + 1);
  std::vector<InverseSpan> spans;
  spans.reserve(100);
  int32_t min_start = top.span.start, max_end = top.span.end;
  for (size_t i = first; i <= last; ++i) {
    const int32_t y = lines[i].line;
    const InverseSpan& s = lines[i].span;
    spans.push_back(s);
    min_start = std::min(min_start, s.start);
    max_end = std::max(max_end, s.end);
    if (i == first) continue;
    const InverseSpan& old = lines[i - 1].span;
    if (s.start < old.start - kStep) clear_area(s.start, y - 3, old.start, y + 1);
    if (s.start > old.start + kStep) clear_area(old.start, y - 1, s.start, y + 3);
    if (s.end < old.end - kStep) clear_area(s.end, y - 1, old.end, y + 3);
    if (s.end > old.end + kStep) clear_area(old.end, y - 3, s.end, y + 1);
  }
  const LineEntry& bottom = lines[last];
  clear_area(bottom.span.start, bottom.line - 1, bottom.span.end, bottom.line + 3);
  if (static_cast<int32_t>(spans.size()) >= p_.min_height) {
    const std::vector<std::vector<Hole>> holes = notches(lines, first, last);
    for (size_t i = first; i <= last; ++i) reverse_line(lines[i].line, lines[i].span, holes[i - first]);
  }
  if (p_.report) {
    char text[96];
    std::snprintf(text, sizeof text, "INVERT: LINES %d TO %d, COLUMNS %d TO %d\n",
                  static_cast<int>(top.line), static_cast<int>(bottom.line),
                  static_cast<int>(min_start), static_cast<int>(max_end));
    reports_.emplace_back(text);
  }
}

// Reverses the colours of the line inside the span: a colour change is
// toggled at the span's end and at its start. A black sliver of one or two
// pixels just past the end is taken into the reversal (it goes white), and
// so is a white one at the start (it stays white), so no thin column of
// the box is left standing. The holes (white runs inside the span) are
// left out.
void InverseScan::reverse_line(int32_t y, const InverseSpan& span, const std::vector<Hole>& holes) {
  const std::vector<Run>& r = row(y);
  int32_t at_end = width_;  // no toggle at the line's end
  if (span.end < width_) {
    const Run& run = r[run_at(r, span.end - 1)];
    at_end = (run.black() && end_of(run) <= span.end + 1) ? end_of(run) : span.end;
  }
  int32_t at_start = 0;
  if (span.start > 0) {
    const Run& run = r[run_at(r, span.start - 1)];
    at_start = (!run.black() && end_of(run) <= span.start + 1) ? end_of(run) : span.start;
  }
  std::vector<Run> flipped =
      flip_columns(r, std::min(at_start, at_end), std::max(at_start, at_end));
  // A hole flipped back is as it was.
  for (const Hole& h : holes) flipped = flip_columns(flipped, h.x0, h.x1);
  edited_[y] = std::move(flipped);
}

void InverseScan::run() {
  for (int32_t y = 0; y < height_; ++y) {
    if ((y & 63) == 0) yield_check();
    check_abort();
    const std::vector<Run>& r = row(y);
    auto seed_run = std::find_if(r.begin(), r.end(), [this](const Run& run) {
      return run.black() && static_cast<int64_t>(run.length) > p_.seed_width;
    });
    if (seed_run == r.end()) continue;
    const InverseSpan seed{start_of(*seed_run), end_of(*seed_run), true};
    if (is_rejected(y, seed.start, seed.end)) continue;
    std::vector<LineEntry> lines;
    size_t seed_index = 0;
    grow(y, seed, lines, seed_index);
    ++counts_.candidates;
    const int32_t grown_bottom = lines.back().line;
    size_t first = 0, last = 0;
    const int32_t kept = check_region(lines, seed_index, first, last);
    if (kept == 0 || kept < p_.min_height) {
      for (int32_t line = y; line <= grown_bottom; ++line) {
        rejected_[static_cast<size_t>(line)].emplace_back(seed.start, seed.end);
      }
      continue;
    }
    clean_and_reverse(lines, first, last);
    ++counts_.reversed;
  }
  yield_check();
  check_abort();
  commit();
}

// Puts the reversed rows in place, queues the outline zones and sends the
// reports: nothing of it can be interrupted.
void InverseScan::commit() {
  if (edited_.empty()) return;
  RowStager stager;
  RunWriter writer;
  for (const auto& [y, row_runs] : edited_) {
    writer.reset();
    for (const Run& r : row_runs) writer.add(r.colour, r.length);
    writer.finish();
    const std::vector<uint8_t>& bytes = writer.bytes();
    stager.stage(&page_->lines[y], bytes.data(), bytes.size(), kRowSpare);
  }
  stager.commit();
  page_->transpose_stale = 1;
  for (const OutlineZone& z : outline_) {
    despeck_add_zone(pending_, z.x0, z.y0, z.x1, z.y1, 0, kOutlineSpeck);
  }
  for (const std::string& text : reports_) msg_level1("%s", text.c_str());
}

}  // namespace

InverseTextParams inverse_text_params(const CleanSettings& settings, const OptionValues& options) {
  InverseTextParams p;
  p.min_height = settings.invheight;
  p.letters_only = true;
  p.seed_width = settings.invwidth;
  p.edge = std::max(settings.invedge, 1);
  p.density = static_cast<int32_t>(options.number(Opt::kQZINV_DENSITY, 200));
  p.report = settings.invreportlocation != 0;
  return p;
}

bool inverse_next_span(const std::vector<Run>& row, const InverseSpan& from, int32_t edge,
                       InverseSpan& out) {
  edge = std::max(edge, 1);
  size_t i = 0;
  while (i < row.size() && static_cast<int64_t>(row[i].end()) <= from.start) ++i;
  while (i < row.size() && !(row[i].black() && static_cast<int32_t>(row[i].length) >= edge)) ++i;
  if (i == row.size() || start_of(row[i]) >= from.end) return false;
  out.start = start_of(row[i]);
  if (i + 1 == row.size() || end_of(row[i + 1]) >= from.end) {
    out.end = end_of(row[i]);
    out.solid = true;
    return true;
  }
  out.end = end_of(row[i]);
  for (size_t k = i + 1; k < row.size() && start_of(row[k]) < from.end; ++k) {
    if (row[k].black() && static_cast<int32_t>(row[k].length) >= edge) out.end = end_of(row[k]);
  }
  out.solid = false;
  return true;
}

int fix_white_text(BitmapHeader* page, const InverseTextParams& p, DespeckList& pending,
                   InverseTextCounts* counts) {
  check_abort();
  if (counts) *counts = InverseTextCounts{};
  if (page == nullptr || page->lines == nullptr || page->width == 0 || page->height == 0) {
    return 0;
  }
  InverseScan scan(page, p, pending);
  scan.run();
  if (counts) *counts = scan.counts();
  return 0;
}

}  // namespace qz
