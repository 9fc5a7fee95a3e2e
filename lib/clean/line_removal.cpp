#include "lib/clean/line_removal.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/box_paint.h"
#include "lib/clean/despeck.h"
#include "lib/clean/dilate.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/line_cursor.h"  // line_cursor_rewind, line_cursor_next
#include "lib/image/model/line_edit.h"    // line_find_span
#include "lib/image/model/masks.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/transpose.h"

namespace qz {
namespace {

// A bitmap made for the pass (scan copy, mask), freed however the pass ends.
struct OwnedBitmap {
  BitmapHeader* bitmap = nullptr;
  ~OwnedBitmap() { reset(); }
  void reset() {
    if (bitmap) free_bitmap(bitmap, true);
    bitmap = nullptr;
  }
};

// A stretch of a row: columns first .. end, both included.
struct Segment {
  int32_t first = 0;
  int32_t end = 0;
  bool processed = false;
};

struct RowList {
  std::vector<Segment> segments;
  bool changed = false;
  size_t cursor = 0;   // the tracer's segment in this row
  uint32_t trace = 0;  // the trace the cursor belongs to
};

// Black runs of a row as half-open column intervals.
struct Span {
  int32_t a = 0;
  int32_t b = 0;
};

class LinePass {
 public:
  LinePass(BitmapHeader* page, const LineRemovalParams& p, DespeckList& pending)
      : page_(page),
        p_(p),
        pending_(pending),
        set_(p.set),
        width_(static_cast<int32_t>(page->width)),
        height_(static_cast<int32_t>(page->height)) {
    // The clean width widens the erase above and below a line; a negative
    // one (a settings record may hold any value; FindLines refuses it)
    // would turn the band inside out and its rows outside the page, so it
    // cleans no edge.
    set_.clean_width = std::max(set_.clean_width, 0);
  }

  void run();
  bool stopped() const { return stop_; }

 private:
  // Collection.
  void collect(BitmapHeader* scan, int32_t gap);
  // Tracing.
  void trace_line(int32_t seed_row, size_t seed_index);
  bool covers(int32_t row, int32_t column);
  void cut_at(int32_t column, int32_t top, int32_t bottom);
  void insert_segment(int32_t row, int32_t first, int32_t end);
  void reset_columns(int32_t from, int32_t to);
  void queue_erase();
  // Reconstruction.
  void reconstruct_strokes();
  void trace_strokes_above(int32_t p0, int32_t p1, int32_t t);
  void trace_strokes_below(int32_t p0, int32_t p1, int32_t b);
  void bridge_stroke(int32_t a, int32_t b, int32_t c, int32_t d);
  bool recorded(int32_t x) const { return x >= start_ && x <= last_ && top_[x] >= 0; }
  void raise_tops(int32_t x0, int32_t x1, int32_t row);
  void lower_bottoms(int32_t x0, int32_t x1, int32_t row);
  const std::vector<Span>& black(int32_t row);
  int32_t white_end(int32_t row, int32_t x);
  bool stroke_queued(int32_t row, int32_t a, int32_t b) const;
  void widen_stroke(int32_t row, int32_t& a, int32_t& b);
  bool find_overlap(int32_t row, int32_t a, int32_t b, int32_t& c, int32_t& d);

  BitmapHeader* page_;
  const LineRemovalParams& p_;
  DespeckList& pending_;  // the pending-change list the erased spans go to
  LineSet set_;
  int32_t width_;
  int32_t height_;
  int32_t m_ = 1;
  int32_t seed_ = 0;
  std::vector<RowList> rows_;
  std::vector<int32_t> top_, bottom_, snap_top_, snap_bottom_;
  std::vector<std::vector<Span>> black_rows_;
  std::vector<uint8_t> black_read_;
  uint32_t trace_ = 0;
  uint64_t progress_ = 0;
  bool stop_ = false;
  // The line being traced.
  int32_t start_ = 0, last_ = -1, max_thick_ = 0, band_top_ = 0, band_height_ = 0;
};

void LinePass::run() {
  check_abort();
  m_ = line_segment_min(set_, p_.resolution);
  seed_ = set_.min_length / 2;
  rows_.assign(static_cast<size_t>(height_), RowList{});
  const size_t columns = static_cast<size_t>(width_) + 20;
  top_.assign(columns, -1);
  bottom_.assign(columns, -1);
  snap_top_.assign(columns, -1);
  snap_bottom_.assign(columns, -1);

  OwnedBitmap scan;
  int32_t gap = std::max(set_.max_gap, 0);
  if (set_.max_gap > 3) {
    msg_level2("SUPER-LINE ... ");
    // The runs long enough to be part of a line.
    scan.bitmap = select_runs(page_, 'H', 'G', static_cast<uint32_t>(m_));
    // Whatever is lower than the maximum width as a whole (the pieces of a
    // broken line between its breaks), with the page's pixels only.
    OwnedBitmap mask;
    mask.bitmap = mask_create(page_);
    find_objects(page_, 0, nullptr);
    {
      const ObjectTables& t = object_tables();
      std::vector<PaintBox> boxes;
      for (int32_t i = 1; i < t.count; ++i) {
        const BlackObject& o = t.list[i];
        if (o.left < 0 || o.bottom - o.top >= set_.max_width) continue;
        boxes.push_back(PaintBox{o.left, o.top, o.right, o.bottom});
      }
      // Every row of the mask painted once with all its boxes; box by box
      // (through the row cache, as before) only behind the test switch.
      const bool box_by_box = test_hooks().box_masks_box_by_box;
      if (box_by_box) mask_cache_open(mask.bitmap, std::clamp(set_.max_width, 1, height_));
      paint_boxes_black(mask.bitmap, std::move(boxes));
      if (box_by_box) mask_cache_close();
    }
    mask_apply(mask.bitmap, page_);
    objects_free();
    image_logic(scan.bitmap, mask.bitmap, 0, 0, kLogicOr);
    mask.reset();
    // Breaks up to the maximum gap closed; the copy is scanned without gaps.
    grow_horizontal(scan.bitmap, set_.max_gap);
    gap = 0;
  }
  if (p_.heavy) {
    if (!scan.bitmap) scan.bitmap = copy_bitmap(page_);
    grow_vertical(scan.bitmap, 2);
    set_.clean_width += 1;
  }
  collect(scan.bitmap ? scan.bitmap : page_, gap);
  scan.reset();

  for (int32_t y = 0; y < height_ && !stop_; ++y) {
    if (y % 256 == 0) yield_check();
    check_abort();
    RowList& row = rows_[static_cast<size_t>(y)];
    size_t i = 0;
    while (i < row.segments.size() && !stop_) {
      const Segment& s = row.segments[i];
      if (s.processed || s.end - s.first < seed_) {
        ++i;
        continue;
      }
      trace_line(y, i);
      if (row.changed) {
        row.changed = false;
        i = 0;
      }
    }
  }
}

void LinePass::collect(BitmapHeader* scan, int32_t gap) {
  for (int32_t y = 0; y < height_; ++y) {
    if (y % 256 == 0) yield_check();
    LineRecord* line = &scan->lines[y];
    line_cursor_rewind(line);
    for (;;) {
      check_abort();
      const uint32_t length =
          line_find_span(line, static_cast<uint32_t>(m_), kBlack, static_cast<uint32_t>(gap));
      if (length == 0) break;
      const int64_t first = static_cast<int64_t>(line->pos) - line->len;
      const int64_t end = first + length;
      if (first >= width_) break;
      rows_[static_cast<size_t>(y)].segments.push_back(
          {static_cast<int32_t>(first), static_cast<int32_t>(std::min<int64_t>(end, width_)),
           false});
      while (!line->at_end && line->pos <= end) line_cursor_next(line);
      if (line->at_end) break;
    }
  }
}

bool LinePass::covers(int32_t row, int32_t column) {
  RowList& r = rows_[static_cast<size_t>(row)];
  if (r.trace != trace_) {
    r.trace = trace_;
    r.cursor = 0;
  }
  while (r.cursor < r.segments.size() && r.segments[r.cursor].end < column) ++r.cursor;
  if (r.cursor >= r.segments.size()) return false;
  const Segment& s = r.segments[r.cursor];
  return s.first <= column && !s.processed;
}

void LinePass::insert_segment(int32_t row, int32_t first, int32_t end) {
  RowList& r = rows_[static_cast<size_t>(row)];
  auto at = std::lower_bound(r.segments.begin(), r.segments.end(), first,
                             [](const Segment& s, int32_t x) { return s.first < x; });
  r.segments.insert(at, Segment{first, end, false});
  r.changed = true;
}

// The line is thicker than the maximum width at this column: every
// unprocessed segment of rows top .. bottom that covers it is cut there.
void LinePass::cut_at(int32_t column, int32_t top, int32_t bottom) {
  for (int32_t r = top; r <= bottom; ++r) {
    std::vector<Segment>& segs = rows_[static_cast<size_t>(r)].segments;
    for (size_t i = 0; i < segs.size(); ++i) {
      Segment& s = segs[i];
      if (s.processed || s.first > column || s.end < column) continue;
      const bool left = column - s.first > m_;
      const bool right = s.end - column > m_;
      ++progress_;
      if (left && right) {
        const int32_t old_end = s.end;
        s.end = column - 1;
        insert_segment(r, column + 1, old_end);
      } else if (left) {
        s.end = column - 1;
      } else if (right) {
        s.first = column + 1;
      } else {
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(i));
        rows_[static_cast<size_t>(r)].changed = true;
      }
      break;
    }
  }
}

void LinePass::reset_columns(int32_t from, int32_t to) {
  for (int32_t x = std::max(from, 0); x <= to && x < static_cast<int32_t>(top_.size()); ++x) {
    top_[x] = bottom_[x] = snap_top_[x] = snap_bottom_[x] = -1;
  }
}

void LinePass::trace_line(int32_t seed_row, size_t seed_index) {
  check_abort();
  ++trace_;
  const uint64_t progress_before = progress_;
  // 1. The leftmost start among the rows around the seed.
  int32_t start = rows_[static_cast<size_t>(seed_row)].segments[seed_index].first;
  int32_t start_row = seed_row;
  auto first_unprocessed = [&](int32_t row) -> const Segment* {
    for (const Segment& s : rows_[static_cast<size_t>(row)].segments) {
      if (!s.processed) return &s;
    }
    return nullptr;
  };
  auto look = [&](int32_t row, int32_t& since) {
    const Segment* s = first_unprocessed(row);
    if (!s) return false;
    if (s->first < start) {
      start = s->first;
      start_row = row;
      since = 0;
    } else if (++since > set_.max_width) {
      return false;
    }
    return true;
  };
  int32_t since = 0;
  for (int32_t r = seed_row - 1; r >= 0 && look(r, since); --r) {
  }
  since = 0;
  for (int32_t r = seed_row; r < height_ && look(r, since); ++r) {
  }

  // 2. The walk to the right.
  start_ = start;
  last_ = start - 1;
  max_thick_ = 0;
  int32_t top = start_row, bottom = start_row;
  bool dropped = false;
  for (int32_t c = start; c <= width_; ++c) {
    if (!covers(top, c)) {
      int32_t t = top + 1;
      while (t <= bottom && !covers(t, c)) ++t;
      top = t;
    } else {
      while (top > 0 && covers(top - 1, c)) {
        --top;
        const Segment& s = rows_[static_cast<size_t>(top)].segments[rows_[top].cursor];
        for (int32_t x = std::max(s.first, start); x < c; ++x) {
          if (top_[x] > top) top_[x] = top;
        }
      }
    }
    if (top <= bottom) {
      if (!covers(bottom, c)) {
        int32_t b = bottom - 1;
        while (b >= top && !covers(b, c)) --b;
        bottom = b;
      } else {
        while (bottom < height_ - 1 && covers(bottom + 1, c)) {
          ++bottom;
          const Segment& s = rows_[static_cast<size_t>(bottom)].segments[rows_[bottom].cursor];
          for (int32_t x = std::max(s.first, start); x < c; ++x) {
            if (bottom_[x] >= 0 && bottom_[x] < bottom) bottom_[x] = bottom;
          }
        }
      }
    }
    if (bottom < top) break;
    if (bottom - top > set_.max_width) {
      if (!covers(top, c) || !covers(bottom, c)) {
        msg_level3(!covers(top, c) ? "\nSHOULDN'T GET HERE <2> (unline)"
                                   : "\nSHOULDN'T GET HERE <3> (unline)");
        dropped = true;
      } else {
        cut_at(c, top, bottom);
      }
      break;
    }
    top_[c] = top_[c] < 0 ? top : std::min(top_[c], top);
    bottom_[c] = std::max(bottom_[c], bottom);
    max_thick_ = std::max(max_thick_, bottom - top);
    last_ = c;
  }
  if (dropped) {
    // The line is dropped; its seed is retired so that it is not traced
    // again and again.
    reset_columns(start_, width_);
    rows_[static_cast<size_t>(seed_row)].segments[seed_index].processed = true;
    return;
  }

  // 3. Segments inside the line are done.
  int32_t highest = height_, lowest = -1;
  for (int32_t x = start_; x <= last_; ++x) {
    if (top_[x] < 0) continue;
    highest = std::min(highest, top_[x]);
    lowest = std::max(lowest, bottom_[x]);
  }
  for (int32_t r = std::max(highest, 0); r <= lowest; ++r) {
    for (Segment& s : rows_[static_cast<size_t>(r)].segments) {
      if (s.processed || s.first < start_ || s.end > last_) continue;
      if (top_[s.first] < 0 || r < top_[s.first] || r > bottom_[s.first]) continue;
      s.processed = true;
      ++progress_;
    }
  }
  if (progress_ == progress_before) {
    // Nothing could be traced from this seed: retire it.
    rows_[static_cast<size_t>(seed_row)].segments[seed_index].processed = true;
  }
  // 4, 5. Long enough?
  if (last_ >= start_ && top_[last_] < 0) --last_;
  if (last_ - start_ <= set_.min_length || lowest < 0) {
    reset_columns(start_, std::max(last_, start_));
    return;
  }

  // 6. The band and the report.
  const int32_t clean = set_.clean_width;
  band_top_ = std::max(highest - clean - 1, 0);
  band_height_ = lowest - band_top_;
  const int32_t thickness = max_thick_ + 1;
  const int32_t length = last_ - start_ + 1;
  const int32_t position = band_top_ + clean;
  bool remove = true;
  if (set_.report_mode == 1 || set_.report_mode == 2) {
    int answer = 0;
    if (p_.report) {
      answer = p_.report(start_, position, length, thickness);
      if (answer == -1) stop_ = true;
    } else {
      const char* label = p_.vertical ? "VERT" : "HORZ";
      answer = p_.vertical
                   ? msg_level1("DOWN:%d, OVER:%d, %s:%d, THICK:%d\n", start_, position, label,
                                length, thickness)
                   : msg_level1("DOWN:%d, OVER:%d, %s:%d, THICK:%d\n", position, start_, label,
                                length, thickness);
    }
    remove = answer == 0 && set_.report_mode != 2;
  }
  if (!remove) {
    reset_columns(start_, last_);
    return;
  }

  // 8. The clean width above and below.
  if (clean != 0) {
    for (int32_t x = start_; x <= last_; ++x) {
      if (top_[x] < 0) continue;
      top_[x] = std::max(top_[x] - clean, 0);
      bottom_[x] = std::min(bottom_[x] + clean, height_ - 1);
    }
    band_height_ += clean;
  }
  // 9. Strokes through the line.
  if (set_.reconstruct_width > 0) reconstruct_strokes();
  // 10, 11.
  queue_erase();
  reset_columns(start_, last_);
}

void LinePass::queue_erase() {
  if (!p_.vertical) {
    const int32_t last_row = std::min(band_top_ + band_height_, height_ - 1);
    for (int32_t r = band_top_; r <= last_row; ++r) {
      int32_t x = start_;
      while (x <= last_) {
        if (!(top_[x] >= 0 && top_[x] <= r && r <= bottom_[x])) {
          ++x;
          continue;
        }
        const int32_t x0 = x;
        while (x <= last_ && top_[x] >= 0 && top_[x] <= r && r <= bottom_[x]) ++x;
        despeck_add_zone(pending_, x0, r, x, r, 0, -1);
      }
    }
  } else {
    // Column x here is page row x: none beyond the transposed width.
    for (int32_t x = start_; x <= last_ && x < width_; ++x) {
      if (top_[x] < 0 || top_[x] > bottom_[x]) continue;
      despeck_add_zone(pending_, top_[x], x, bottom_[x] + 1, x, 0, -1);
    }
  }
}

// ---- Reconstruction ---------------------------------------------------------

const std::vector<Span>& LinePass::black(int32_t row) {
  if (black_rows_.empty()) {
    black_rows_.resize(static_cast<size_t>(height_));
    black_read_.assign(static_cast<size_t>(height_), 0);
  }
  std::vector<Span>& spans = black_rows_[static_cast<size_t>(row)];
  if (!black_read_[static_cast<size_t>(row)]) {
    black_read_[static_cast<size_t>(row)] = 1;
    for (Run r : black_runs(page_->lines[row])) {
      const int32_t a = static_cast<int32_t>(std::min<uint32_t>(r.start, page_->width));
      const int32_t b = static_cast<int32_t>(std::min<uint32_t>(r.end(), page_->width));
      if (a < b) spans.push_back({a, b});
    }
  }
  return spans;
}

// One past the white run holding pixel x of the row, or -1 when x is black.
int32_t LinePass::white_end(int32_t row, int32_t x) {
  for (const Span& s : black(row)) {
    if (s.b <= x) continue;
    return s.a <= x ? -1 : s.a;
  }
  return width_;
}

void LinePass::raise_tops(int32_t x0, int32_t x1, int32_t row) {
  for (int32_t x = std::max(x0, start_); x < x1 && x <= last_; ++x) {
    if (top_[x] >= 0) top_[x] = std::max(top_[x], row);
  }
}

void LinePass::lower_bottoms(int32_t x0, int32_t x1, int32_t row) {
  for (int32_t x = std::max(x0, start_); x < x1 && x <= last_; ++x) {
    if (top_[x] >= 0) bottom_[x] = std::min(bottom_[x], row);
  }
}

// In the vertical pass: a stroke with a pixel that the horizontal pass has
// queued for removal is part of a horizontal line, not a stroke.
bool LinePass::stroke_queued(int32_t row, int32_t a, int32_t b) const {
  if (!p_.vertical || p_.no_jep) return false;
  for (int32_t x = a; x < b; ++x) {
    if (zone_is_cleared(pending_, row, x)) return true;
  }
  return false;
}

// Widens a .. b - 1 to take in the black runs of the row that overlap it
// (unchanged when none does).
void LinePass::widen_stroke(int32_t row, int32_t& a, int32_t& b) {
  int32_t na = a, nb = b;
  for (const Span& s : black(row)) {
    if (s.b <= a || s.a >= b) continue;
    na = std::min(na, s.a);
    nb = std::max(nb, s.b);
  }
  a = na;
  b = nb;
}

// The first black run of the row that overlaps a..b - 1.
bool LinePass::find_overlap(int32_t row, int32_t a, int32_t b, int32_t& c, int32_t& d) {
  if (row < 0 || row >= height_) return false;
  for (const Span& s : black(row)) {
    if (s.b <= a || s.a >= b) continue;
    c = s.a;
    d = s.b;
    return true;
  }
  return false;
}

void LinePass::reconstruct_strokes() {
  // Not at the page's edges: the band must start below row 1 and end above
  // the last three rows.
  if (band_top_ <= 1 || band_top_ + band_height_ >= height_ - 3) return;
  for (int32_t x = start_; x <= last_; ++x) {
    snap_top_[x] = top_[x];
    snap_bottom_[x] = bottom_[x];
  }
  // Plateaus: maximal runs of recorded columns with the same snapshot value.
  auto plateaus = [&](const std::vector<int32_t>& values, auto&& each) {
    int32_t x = start_;
    while (x <= last_) {
      if (snap_top_[x] < 0) {
        ++x;
        continue;
      }
      const int32_t x0 = x;
      const int32_t v = values[x];
      while (x <= last_ && snap_top_[x] >= 0 && values[x] == v) ++x;
      each(x0, x, v);
    }
  };
  if (!p_.no_top) {
    plateaus(snap_top_, [&](int32_t p0, int32_t p1, int32_t t) { trace_strokes_above(p0, p1, t); });
  }
  if (!p_.no_bottom) {
    plateaus(snap_bottom_,
             [&](int32_t p0, int32_t p1, int32_t b) { trace_strokes_below(p0, p1, b); });
  }
}

void LinePass::trace_strokes_above(int32_t p0, int32_t p1, int32_t t) {
  const int32_t clean = set_.clean_width;
  // Margin: a white row across the plateau separates what lies above it
  // from the line; nothing above it is erased.
  int32_t x0 = p0;
  for (;;) {
    int32_t best_end = -1, best_row = -1;
    for (int32_t r = std::min(t + clean - 1, height_ - 1); r >= t; --r) {
      const int32_t e = white_end(r, x0);
      if (e < 0) continue;
      if (e >= p1) {
        raise_tops(x0, p1, r);
        return;
      }
      if (e > best_end) {
        best_end = e;
        best_row = r;
      }
    }
    if (best_end > x0 + 4 * clean) {
      raise_tops(x0, best_end, best_row);
      x0 = best_end - clean;
      continue;
    }
    break;
  }
  // Strokes: the black runs of the row above the band that touch the line.
  const int32_t above = t - 1;
  if (above < 0) return;
  std::vector<Span> strokes;
  for (const Span& s : black(above)) {
    const int32_t a = std::max(s.a, x0), b = std::min(s.b, p1);
    if (a < b && !stroke_queued(above, a, b)) strokes.push_back({a, b});
  }
  for (Span st : strokes) {
    int32_t a = st.a, b = st.b;
    for (int32_t r = t; r <= t + clean - 3; ++r) widen_stroke(r, a, b);
    raise_tops(a, b, t + clean - 2);
    if (b - a > set_.reconstruct_width) continue;
    const int32_t at = recorded(a) ? a : std::max(a, start_);
    if (!recorded(at)) continue;
    int32_t c = 0, d = 0;
    if (find_overlap(snap_bottom_[at] + 1, a, b, c, d)) bridge_stroke(a, b, c, d);
  }
}

void LinePass::trace_strokes_below(int32_t p0, int32_t p1, int32_t bt) {
  const int32_t clean = set_.clean_width;
  int32_t x0 = p0;
  for (;;) {
    int32_t best_end = -1, best_row = -1;
    for (int32_t r = std::max(bt - clean + 1, 0); r <= bt; ++r) {
      const int32_t e = white_end(r, x0);
      if (e < 0) continue;
      if (e >= p1) {
        lower_bottoms(x0, p1, r);
        return;
      }
      if (e > best_end) {
        best_end = e;
        best_row = r;
      }
    }
    if (best_end > x0 + 4 * clean) {
      lower_bottoms(x0, best_end, best_row);
      x0 = best_end - clean;
      continue;
    }
    break;
  }
  const int32_t below = bt + 1;
  if (below >= height_) return;
  std::vector<Span> strokes;
  for (const Span& s : black(below)) {
    const int32_t a = std::max(s.a, x0), b = std::min(s.b, p1);
    if (a < b && !stroke_queued(below, a, b)) strokes.push_back({a, b});
  }
  for (Span st : strokes) {
    int32_t c = st.a, d = st.b;
    for (int32_t r = bt; r >= bt - clean + 3; --r) widen_stroke(r, c, d);
    lower_bottoms(c, d, bt - clean + 2);
    if (d - c > set_.reconstruct_width) continue;
    const int32_t at = recorded(c) ? c : std::max(c, start_);
    if (!recorded(at)) continue;
    int32_t a = 0, b = 0;
    if (find_overlap(snap_top_[at] - 1, c, d, a, b)) bridge_stroke(a, b, c, d);
  }
}

// Keeps a slanted bridge from the upper stroke a .. b - 1 to the lower
// stroke c .. d - 1 out of the erase: from the top, the kept columns of each
// row have their erase top moved below the row; from the bottom, their
// erase bottom above it.
void LinePass::bridge_stroke(int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t clean = set_.clean_width;
  const int32_t at = recorded(a) ? a : c;
  if (!recorded(at)) return;
  const int32_t n = snap_bottom_[at] - 2 * clean - snap_top_[at] + 2;
  if (n < 1) return;
  if (c > a && c - b >= n - 1) return;
  if (c < a && a - d >= n - 1) return;
  if (n > 4 && 3 * std::max(b - a, d - b) < n) return;
  auto ceil_div = [](int32_t x, int32_t y) { return (x + y - 1) / y; };
  // From the top.
  {
    const int32_t from = recorded(c) ? c : at;
    int32_t row = snap_top_[from] + clean;
    int32_t left = std::min(a, d), right = std::max(b, c);
    const int32_t step_l = a < c ? ceil_div(n, c - a) : 10000;
    const int32_t step_r = d < b ? ceil_div(n, b - d) : 10000;
    int32_t count_l = (step_l + 1) / 2, count_r = (step_r + 1) / 2;
    for (int32_t k = 0; k < n; ++k, ++row) {
      raise_tops(left, right, row + 1);
      if (--count_l == 0) {
        ++left;
        count_l = step_l;
      }
      if (--count_r == 0) {
        --right;
        count_r = step_r;
      }
    }
  }
  // From the bottom.
  {
    int32_t row = snap_bottom_[at] - clean;
    int32_t left = std::min(c, b), right = std::max(d, a);
    const int32_t step_l = c < a ? ceil_div(n, a - c) : 10000;
    const int32_t step_r = b < d ? ceil_div(n, d - b) : 10000;
    int32_t count_l = (step_l + 1) / 2, count_r = (step_r + 1) / 2;
    for (int32_t k = 0; k < n; ++k, --row) {
      lower_bottoms(left, right, row - 1);
      if (--count_l == 0) {
        ++left;
        count_l = step_l;
      }
      if (--count_r == 0) {
        --right;
        count_r = step_r;
      }
    }
  }
}

}  // namespace

LineSets line_sets_from_settings(const CleanSettings& s) {
  LineSets sets;
  LineSet& h = sets.horizontal;
  h.min_length = s.horzminlinelength;
  h.max_width = s.horzmaxlinewidth;
  h.max_gap = s.horzmaxlinegap;
  h.clean_width = s.horzcleanwidth;
  h.reconstruct_width = s.horzreconstruct ? s.horzreconstructwidth : 0;
  h.report_mode = s.horzreport;
  LineSet& v = sets.vertical;
  v.min_length = s.vertminlinelength;
  v.max_width = s.vertmaxlinewidth;
  v.max_gap = s.vertmaxlinegap;
  v.clean_width = s.vertcleanwidth;
  v.reconstruct_width = s.vertreconstruct ? s.vertreconstructwidth : 0;
  v.report_mode = s.vertreport;
  return sets;
}

LineRemovalParams line_removal_params(const LineSets& sets, const LineRemovalParams& flags,
                                      bool vertical, int32_t resolution) {
  LineRemovalParams p = flags;
  p.set = sets.of(vertical);
  p.vertical = vertical;
  p.resolution = resolution;
  p.report = sets.report;
  return p;
}

LineRemovalParams line_removal_params(const LineSets& sets, const OptionValues& options,
                                      bool vertical, int32_t resolution) {
  LineRemovalParams flags;
  flags.heavy = options.has(Opt::kLINE_HEAVY);
  flags.no_top = options.has(Opt::kNOTOP);
  flags.no_bottom = options.has(Opt::kNOBOTTOM);
  flags.no_jep = options.has(Opt::kNOJEP);
  return line_removal_params(sets, flags, vertical, resolution);
}

int32_t line_segment_min(const LineSet& set, int32_t resolution) {
  int32_t m = resolution / 10;
  if (m > set.min_length / 4) m = set.min_length;
  if (set.reconstruct_width > 0 && set.reconstruct_width > set.max_gap) m = set.reconstruct_width;
  return std::max(m, 1);
}

bool remove_lines(BitmapHeader* page, const LineRemovalParams& p, DespeckList& pending) {
  check_abort();
  if (!page || !page->lines || page->width == 0 || page->height == 0) return false;
  LinePass pass(page, p, pending);
  pass.run();
  return pass.stopped();
}

TransposedCopy::TransposedCopy(const BitmapHeader* page) : bitmap_(copy_bitmap(page)) {
  transpose_bitmap(bitmap_);
}

TransposedCopy::~TransposedCopy() {
  if (bitmap_) free_bitmap(bitmap_, true);
}

}  // namespace qz
