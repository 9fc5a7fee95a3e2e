#include "lib/clean/dot_shading.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/despeck.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/run_bytes.h"

namespace qz {
namespace {

// The distances of the finder, from the resolution and the density.
struct ShadeGaps {
  int32_t dot_gap = 0;      // white runs shorter than this separate dots
  int32_t dot_spacing = 0;  // a screen has a run byte every this many columns
  int32_t line_gap = 0;     // lines of one zone are at most this far apart
};

ShadeGaps shade_gaps(const ShadeParams& p) {
  const int32_t r = p.resolution;
  ShadeGaps s{r / 30, r / 15, r / 60};
  const int32_t n = p.density;
  if (n > 0) {
    s.dot_gap = std::max(1, s.dot_gap - (n * s.dot_gap) / 10);
    s.line_gap = std::max(1, s.line_gap);
    s.line_gap = s.line_gap - (n * s.line_gap) / 10;
  } else if (n < 0) {
    s.dot_gap = s.dot_gap + ((n - 1) * s.dot_gap) / 10;
    s.line_gap = s.line_gap + ((n - 1) * s.line_gap) / 10;
  }
  return s;
}

std::vector<Run> line_runs(const BitmapHeader* page, uint32_t y) {
  std::vector<Run> row;
  if (page->lines[y].runs == nullptr) return row;
  for (Run r : runs(page->lines[y])) row.push_back(r);
  return row;
}

// The runs of line y into `row`, whose memory is kept from line to line
// (a fresh vector each line when the tests ask for the first way).
void read_line_runs(const BitmapHeader* page, uint32_t y, std::vector<Run>& row) {
  if (test_hooks().shade_rows_copied) {
    row = line_runs(page, y);
    return;
  }
  row.clear();
  const uint8_t* q = page->lines[y].runs;
  if (q == nullptr) return;
  if (test_hooks().shade_rows_by_run_range) {
    for (Run r : runs(page->lines[y])) row.push_back(r);
    return;
  }
  // The run bytes read in pairs, a white run and the black one after it,
  // as the run range yields them: a byte of 255 continues a run, a 0 after
  // the first run ends the row, and the first white run is left out when
  // it has no pixels.
  uint32_t x = 0;
  for (;;) {
    uint32_t length = take_run_length(q);
    if (length != 0) row.push_back(Run{x, length, kWhite});
    x += length;
    if (*q == 0) return;
    length = take_run_length(q);
    row.push_back(Run{x, length, kBlack});
    x += length;
    if (*q == 0) return;
  }
}

// Bytes a run takes in a row: a byte of 255 per whole 255, then the rest.
int32_t run_byte_count(uint32_t length) { return static_cast<int32_t>(length / 255 + 1); }

// The dot size of the stretch of runs first .. last (inclusive), columns
// x0 .. x1 - 1: -1 when it holds too few runs or a black run longer than a
// dot, 0 with no black run at all (ignored), else the median black length.
// `counts` is room for the count of each length, kept between calls (made
// anew on the first way).
int32_t stretch_dot_size(const std::vector<Run>& row, size_t first, size_t last, int32_t x0,
                         int32_t x1, const ShadeParams& p, const ShadeGaps& s, bool& ignore,
                         std::vector<int32_t>& counts, bool first_way) {
  ignore = false;
  int32_t bytes = 0;
  for (size_t i = first; i <= last; ++i) bytes += run_byte_count(row[i].length);
  if (bytes < (x1 - x0) / s.dot_spacing) return -1;
  if (first_way) counts = std::vector<int32_t>();
  counts.assign(static_cast<size_t>(p.max_speck) + 1, 0);
  int32_t total = 0;
  int32_t longest = 0;
  const int64_t last_start = row[last].start;
  for (size_t i = first; i <= last; ++i) {
    const Run& r = row[i];
    if (!r.black()) continue;
    const int32_t len = static_cast<int32_t>(r.length);
    if (len <= p.max_speck) {
      ++counts[static_cast<size_t>(len)];
      ++total;
    }
    const int64_t gap = static_cast<int64_t>(r.end()) - last_start;
    if (gap < -1 || gap > 1) longest = std::max(longest, len);
    if (longest > p.max_speck) return -1;
  }
  if (total == 0) {
    ignore = true;
    return -1;
  }
  int32_t sum = 0;
  for (int32_t len = 0; len <= p.max_speck; ++len) {
    sum += counts[static_cast<size_t>(len)];
    if (sum >= (total + 1) / 2) return len;
  }
  return p.max_speck;
}

// The first bin with the largest count among 0 .. max_speck - 1, one bin
// up when the next bin's count is more than a tenth of it.
int32_t dot_size_peak(const std::vector<int64_t>& hist, int32_t max_speck) {
  int32_t peak = 0;
  for (int32_t i = 1; i < max_speck; ++i) {
    if (hist[static_cast<size_t>(i)] > hist[static_cast<size_t>(peak)]) peak = i;
  }
  if (peak + 1 <= max_speck &&
      hist[static_cast<size_t>(peak + 1)] * 10 > hist[static_cast<size_t>(peak)]) {
    ++peak;
  }
  return peak;
}

// Extreme of the last ten values pushed, held in a ring of ten (in a
// deque, as first written, when the tests ask for it).
class SlidingExtreme {
 public:
  // The deque is made only for the first way: an empty deque allocates.
  SlidingExtreme(bool max, bool first_way) : max_(max), queue_(first_way) {
    if (queue_) values_.emplace();
  }
  int32_t push(int32_t v) {
    if (queue_) {
      std::deque<int32_t>& values = *values_;
      values.push_back(v);
      if (values.size() > 10) values.pop_front();
      return max_ ? *std::max_element(values.begin(), values.end())
                  : *std::min_element(values.begin(), values.end());
    }
    ring_[next_] = v;
    next_ = next_ == ring_.size() - 1 ? 0 : next_ + 1;
    if (held_ < ring_.size()) ++held_;
    if (held_ == ring_.size()) {
      // A full ring: the extreme of a fixed ten, which the compiler lays out
      // without a loop.
      int32_t e = ring_[0];
      for (size_t i = 1; i < ring_.size(); ++i) e = max_ ? std::max(e, ring_[i]) : std::min(e, ring_[i]);
      return e;
    }
    const auto end = ring_.begin() + static_cast<ptrdiff_t>(held_);
    return max_ ? *std::max_element(ring_.begin(), end) : *std::min_element(ring_.begin(), end);
  }

 private:
  bool max_;
  bool queue_;
  std::array<int32_t, 10> ring_{};
  size_t next_ = 0;  // where the next value goes
  size_t held_ = 0;  // values held, at most ten
  std::optional<std::deque<int32_t>> values_;
};

// A screen of shading is one grey: its dots are spread evenly over the
// zone, letters on it hide only part of a cell's dots. A halftone picture
// or an engraving is many greys: its highlights hold no dots, its shadows
// and hatching merge them into long runs. The zone (clamped as
// shade_zone_verify clamps it) is cut into square cells of two dot
// spacings; the black of runs no longer than size + 2 counts as dots. The
// zone is evenly spread when nine cells in ten hold between half and twice
// the median cell's dots, and that median holds some.
bool dots_evenly_spread(const BitmapHeader* page, const ShadeGaps& s, const ShadeZone& z,
                        int32_t size) {
  const int32_t cell = std::max(4, 2 * s.dot_spacing);
  const int32_t across = std::max(1, (z.x1 - z.x0) / cell);
  const int32_t down = std::max(1, (z.y1 - z.y0 + 1) / cell);
  const int32_t x_end = std::min(z.x1, z.x0 + across * cell);
  const int32_t y_end = std::min(z.y1 + 1, z.y0 + down * cell);
  std::vector<int64_t> dots(static_cast<size_t>(across) * static_cast<size_t>(down), 0);
  for (int32_t y = z.y0; y < y_end; ++y) {
    if ((y & 63) == 0) check_abort();
    int64_t* cells = &dots[static_cast<size_t>((y - z.y0) / cell) * static_cast<size_t>(across)];
    for (const Run& r : line_runs(page, static_cast<uint32_t>(y))) {
      if (static_cast<int32_t>(r.start) >= x_end) break;
      if (!r.black() || static_cast<int32_t>(r.length) > size + 2) continue;
      const int32_t a = std::max(z.x0, static_cast<int32_t>(r.start));
      const int32_t b = std::min(x_end, static_cast<int32_t>(r.end()));
      for (int32_t x = a; x < b; ++x) ++cells[(x - z.x0) / cell];
    }
  }
  std::vector<int64_t> sorted = dots;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  if (median == 0) return false;
  const auto even = std::count_if(dots.begin(), dots.end(), [median](int64_t d) {
    return 2 * d >= median && d <= 2 * median;
  });
  return even * 10 >= static_cast<int64_t>(dots.size()) * 9;
}

// A speck of the zone: the box (right and bottom inclusive) and black of
// runs joined line by line.
struct ZoneSpeck {
  int32_t left, top, right, bottom;
  int64_t black;
};

// Joins the zone's black runs that pass `take` (by length) into specks line
// by line (pieces of neighbouring lines touching at a corner join) and
// hands each finished speck to `done`. Only the specks still open are
// kept: those with a piece on the line before (and this line's new
// pieces). A speck with no piece on a line is complete and handed on then,
// so the memory follows the pieces of two lines, not the zone's black.
template <class Take, class Done>
void zone_specks(const BitmapHeader* page, const ShadeZone& z, Take take, Done done) {
  struct Speck {
    int32_t parent;
    ZoneSpeck box;
  };
  std::vector<Speck> specks, open;
  std::vector<int32_t> renumbered;
  auto find = [&specks](int32_t i) {
    while (specks[static_cast<size_t>(i)].parent != i) {
      Speck& sp = specks[static_cast<size_t>(i)];
      sp.parent = specks[static_cast<size_t>(sp.parent)].parent;
      i = sp.parent;
    }
    return i;
  };
  auto join = [&](int32_t a, int32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    ZoneSpeck& sa = specks[static_cast<size_t>(a)].box;
    const ZoneSpeck& sb = specks[static_cast<size_t>(b)].box;
    sa.left = std::min(sa.left, sb.left);
    sa.top = std::min(sa.top, sb.top);
    sa.right = std::max(sa.right, sb.right);
    sa.bottom = std::max(sa.bottom, sb.bottom);
    sa.black += sb.black;
    specks[static_cast<size_t>(b)].parent = a;
  };
  // The runs taken on the line before and on this line: columns and speck.
  struct Piece {
    int32_t a, b, speck;
  };
  std::vector<Piece> before, now;
  for (int32_t y = z.y0; y <= z.y1; ++y) {
    if ((y & 63) == 0) check_abort();
    now.clear();
    for (const Run& r : line_runs(page, static_cast<uint32_t>(y))) {
      if (static_cast<int32_t>(r.start) >= z.x1) break;
      if (!r.black() || !take(static_cast<int32_t>(r.length))) continue;
      const int32_t a = std::max(z.x0, static_cast<int32_t>(r.start));
      const int32_t b = std::min(z.x1, static_cast<int32_t>(r.end()));
      if (a >= b) continue;
      const int32_t id = static_cast<int32_t>(specks.size());
      specks.push_back({id, {a, y, b - 1, y, b - a}});
      now.push_back({a, b, id});
    }
    // Pieces of neighbouring lines touch when their columns overlap or
    // meet at a corner.
    size_t k = 0;
    for (const Piece& p : now) {
      while (k < before.size() && before[k].b < p.a) ++k;
      for (size_t m = k; m < before.size() && before[m].a <= p.b; ++m) {
        join(p.speck, before[m].speck);
      }
    }
    // The specks this line's pieces belong to stay open, renumbered in
    // order; every other speck is complete.
    renumbered.assign(specks.size(), -1);
    open.clear();
    for (Piece& p : now) {
      const int32_t root = find(p.speck);
      int32_t& to = renumbered[static_cast<size_t>(root)];
      if (to < 0) {
        to = static_cast<int32_t>(open.size());
        open.push_back(specks[static_cast<size_t>(root)]);
        open.back().parent = to;
      }
      p.speck = to;
    }
    for (size_t i = 0; i < specks.size(); ++i) {
      if (specks[i].parent == static_cast<int32_t>(i) && renumbered[i] < 0) done(specks[i].box);
    }
    std::swap(specks, open);
    std::swap(before, now);
  }
  for (const Speck& sp : specks) done(sp.box);  // each open speck is its own root
}

// The dots of a screen stand apart: each is its own small speck. The
// short strokes of line art do not: on each line they look like dots, but
// they join, corner to corner, line after line, into long lines (diagonal
// hatching, an engraving's strokes). The black of runs no longer than
// size + 2 in the zone is joined into specks; the zone is a screen when at
// least half of that black lies in specks at most twice size + 2 wide and
// high.
bool dots_stand_apart(const BitmapHeader* page, const ShadeZone& z, int32_t size) {
  const int32_t longest = size + 2;
  const int32_t small = 2 * longest;
  int64_t dots = 0, all = 0;
  zone_specks(page, z, [longest](int32_t length) { return length <= longest; },
              [&](const ZoneSpeck& sp) {
                all += sp.black;
                if (sp.right - sp.left + 1 <= small && sp.bottom - sp.top + 1 <= small) {
                  dots += sp.black;
                }
              });
  return all > 0 && 2 * dots >= all;
}

// A screen shades text: once its dots go, letters are left. A flat tint
// with nothing on it (a chart's grey, a box of colour) is a picture of its
// own and stays. The black of runs longer than size + 2 in the zone is
// joined into shapes; of the shapes at least twice size + 2 high (lower
// ones are dots of the screen run together), those no higher than a third
// of an inch are text (letters, or words and lines whose letters the dots
// join); the dots shade text when text holds at least half of that black.
// Heights are lines, so the third of an inch is one of the vertical
// resolution.
bool dots_leave_text(const BitmapHeader* page, const ShadeZone& z, int32_t size,
                     int32_t y_resolution) {
  const int32_t longest = size + 2;
  int64_t letters = 0, all = 0;
  zone_specks(page, z, [longest](int32_t length) { return length > longest; },
              [&](const ZoneSpeck& sp) {
                const int32_t h = sp.bottom - sp.top + 1;
                if (h < 2 * longest) return;  // a screen's dots that ran together
                all += sp.black;
                if (3 * h <= y_resolution) letters += sp.black;
              });
  return all > 0 && 2 * letters >= all;
}

}  // namespace

ShadeParams shade_params(const CleanSettings& settings, const OptionValues& options,
                         int32_t x_resolution, int32_t y_resolution) {
  ShadeParams p;
  p.resolution = x_resolution;
  p.y_resolution = y_resolution;
  p.density = static_cast<int32_t>(options.number(Opt::kQZ_DENSITY, 0));
  p.dot_verify = static_cast<int32_t>(options.number(Opt::kQZ_DOTVERIFY, 20000));
  p.min_height = settings.deshadeheight;
  p.min_width = settings.deshadewidth;
  p.max_speck = std::clamp(settings.maxspecksize, 0, 32767);
  p.horz_adjust = settings.horzadjust;
  p.vert_adjust = settings.vertadjust;
  p.protect = static_cast<int32_t>(options.number(Opt::kPROTECT, settings.protect));
  p.report = settings.deshadereportlocation != 0;
  return p;
}

namespace {

// The segments of the page into `segments` (emptied first).
void fill_shade_segments(const BitmapHeader* page, const ShadeParams& p,
                         std::vector<ShadeSegment>& segments) {
  segments.clear();
  const ShadeGaps s = shade_gaps(p);
  if (s.dot_spacing <= 0 || page == nullptr) return;
  segments.reserve(100);
  std::vector<Run> row;
  std::vector<int32_t> counts;
  const bool first_way = test_hooks().shade_rows_copied;
  const bool run_by_run = first_way || test_hooks().shade_gaps_run_by_run;
  for (uint32_t y = 0; y < page->height; ++y) {
    if ((y & 63) == 0) check_abort();
    read_line_runs(page, y, row);
    const size_t n = row.size();
    size_t from = 0;  // where the search for a short gap starts
    while (from < n) {
      size_t i = from;
      if (run_by_run) {
        while (i < n && !(!row[i].black() && static_cast<int32_t>(row[i].length) < s.dot_gap)) ++i;
      } else {
        // The runs alternate in colour: from the first white run on, only
        // every second run can be a gap.
        if (i < n && row[i].black()) ++i;
        while (i < n && static_cast<int32_t>(row[i].length) >= s.dot_gap) i += 2;
        i = std::min(i, n);
      }
      if (i == n) break;
      // A dot just before the first gap belongs to the stretch.
      size_t first = i;
      int32_t x0 = static_cast<int32_t>(row[i].end());
      if (i > 0 && row[i - 1].black() && row[i - 1].length < 255 &&
          static_cast<int32_t>(row[i - 1].length) <= p.max_speck) {
        first = i - 1;
        x0 = static_cast<int32_t>(row[i - 1].start);
      } else {
        first = i + 1;
      }
      size_t j = i;
      if (run_by_run) {
        while (j < n && !(!row[j].black() && static_cast<int32_t>(row[j].length) > s.dot_gap)) ++j;
      } else {
        // Run i is a short gap, so the first long one is a later white run.
        j = i + 2;
        while (j < n && static_cast<int32_t>(row[j].length) <= s.dot_gap) j += 2;
        j = std::min(j, n);
      }
      const bool line_done = j == n;
      const int32_t x1 = line_done ? static_cast<int32_t>(row.back().end())
                                   : static_cast<int32_t>(row[j].start);
      from = j + 1;
      if (x1 < x0) {
        msg_level3("\nSHOULDN'T HAPPEN (%d)", static_cast<int>(y));
        break;
      }
      if (x1 - x0 >= p.max_speck && first < j) {
        bool ignore = false;
        const int32_t size =
            stretch_dot_size(row, first, j - 1, x0, x1, p, s, ignore, counts, first_way);
        if (!ignore) segments.push_back({static_cast<int32_t>(y), x0, x1, size, 0});
      }
      if (line_done) break;
    }
  }
}

// The segment list of shade_scan, kept from page to page: a page of text
// has tens of thousands of segments, and a list grown afresh on every
// call costs the first touch of its memory each time. A list larger than
// kKeptSegments entries is given back when the scan ends.
constexpr size_t kKeptSegments = size_t{1} << 18;
std::vector<ShadeSegment>& kept_segments() {
  static std::vector<ShadeSegment> kept;
  return kept;
}
struct SegmentsLease {
  SegmentsLease() = default;
  SegmentsLease(const SegmentsLease&) = delete;
  SegmentsLease& operator=(const SegmentsLease&) = delete;
  ~SegmentsLease() {
    std::vector<ShadeSegment>& kept = kept_segments();
    if (kept.capacity() > kKeptSegments) std::vector<ShadeSegment>().swap(kept);
  }
};

}  // namespace

std::vector<ShadeSegment> shade_segments(const BitmapHeader* page, const ShadeParams& p) {
  std::vector<ShadeSegment> segments;
  fill_shade_segments(page, p, segments);
  return segments;
}

std::vector<ShadeZone> shade_scan(const BitmapHeader* page, const ShadeParams& p) {
  std::vector<ShadeZone> zones;
  const ShadeGaps s = shade_gaps(p);
  if (s.dot_spacing <= 0 || page == nullptr) return zones;
  // The first way makes the list anew on every call.
  std::vector<ShadeSegment> fresh;
  SegmentsLease lease;
  const bool first_way = test_hooks().shade_rows_copied;
  std::vector<ShadeSegment>& seg = first_way ? fresh : kept_segments();
  fill_shade_segments(page, p, seg);
  // Where each line's segments end in the list (the first segment of a
  // later line), for the chains' search.
  const bool line_skips = !test_hooks().shade_chain_every_segment;
  std::vector<size_t> line_end;
  if (line_skips) {
    line_end.assign(size_t{page->height} + 1, seg.size());
    for (size_t m = 0; m < seg.size(); ++m) line_end[static_cast<size_t>(seg[m].line)] = m + 1;
  }
  const size_t bins = static_cast<size_t>(p.max_speck) + 1;
  std::vector<int64_t> hist;
  for (size_t k = 0; k < seg.size(); ++k) {
    if (seg[k].state != 0 || seg[k].dot_size == -1) continue;
    if ((k & 255) == 0) check_abort();
    seg[k].state = 1;
    int32_t first_line = seg[k].line, last_line = seg[k].line;
    SlidingExtreme starts(false, first_way), ends(true, first_way);
    int32_t run_start = starts.push(seg[k].x0), run_end = ends.push(seg[k].x1);
    int32_t box0 = seg[k].x0, box1 = seg[k].x1;
    if (first_way) hist = std::vector<int64_t>();
    hist.assign(bins, 0);
    hist[static_cast<size_t>(seg[k].dot_size)] += seg[k].x1 - seg[k].x0;
    for (size_t m = k + 1; m < seg.size() && seg[m].line <= last_line + s.line_gap; ++m) {
      ShadeSegment& t = seg[m];
      if (line_skips) {
        // A line's segments lie apart, left to right, and the window moves
        // only when a segment joins: the segments of the line left of the
        // window are passed over at once, and a segment right of it ends
        // the line's search, as one by one none of them would join.
        if (t.x0 >= run_end) {
          m = line_end[static_cast<size_t>(t.line)] - 1;
          continue;
        }
        if (t.x1 <= run_start) {
          const auto past = std::partition_point(
              seg.begin() + static_cast<ptrdiff_t>(m),
              seg.begin() + static_cast<ptrdiff_t>(line_end[static_cast<size_t>(t.line)]),
              [run_start](const ShadeSegment& u) { return u.x1 <= run_start; });
          m = static_cast<size_t>(past - seg.begin()) - 1;
          continue;
        }
      }
      if (t.state != 0 || t.x1 <= run_start || t.x0 >= run_end) continue;
      t.state = 2;
      last_line = t.line;
      if (t.dot_size != -1) hist[static_cast<size_t>(t.dot_size)] += t.x1 - t.x0;
      run_start = starts.push(t.x0);
      run_end = ends.push(t.x1);
      if (run_end - run_start < p.min_width / 3) break;
      box0 = std::min(box0, run_start);
      box1 = std::max(box1, run_end);
    }
    if (box1 - box0 > p.min_width && last_line - first_line > p.min_height) {
      const int32_t size = dot_size_peak(hist, p.max_speck);
      zones.push_back({box0 - size, first_line - size, box1, last_line, size});
    }
  }
  return zones;
}

bool shade_zone_verify(const BitmapHeader* page, const ShadeParams& p, ShadeZone z,
                       DespeckList& pending) {
  const ShadeGaps s = shade_gaps(p);
  if (s.dot_spacing <= 0 || page == nullptr || page->width == 0 || page->height == 0) {
    return false;
  }
  const int32_t w = static_cast<int32_t>(page->width);
  const int32_t h = static_cast<int32_t>(page->height);
  // Clamped as despeck_add_zone clamps: columns half-open, lines inclusive.
  z.x0 = std::clamp(z.x0, 0, w - 1);
  z.x1 = std::min(z.x1, w);
  if (z.x1 <= z.x0) z.x1 = z.x0 + 1;
  z.y0 = std::max(z.y0, 0);
  z.y1 = std::min(z.y1, h - 1);
  if (z.y1 < z.y0) z.y1 = z.y0;
  int32_t size = std::max(z.size, 0);
  if (z.y1 - z.y0 <= p.dot_verify) {
    const int64_t area = static_cast<int64_t>(z.x1 - z.x0) * (z.y1 - z.y0);
    const int64_t need =
        std::max<int64_t>(10, area / (static_cast<int64_t>(s.dot_spacing) * s.dot_spacing));
    const int32_t top = size + 3;
    std::vector<int64_t> hist(static_cast<size_t>(top) + 1, 0);
    // A cursor into each line's run bytes at the run holding column x0,
    // read on as the columns go right: the zone's lines are never copied
    // (a line of a dot screen holds a run every few pixels, and a zone may
    // be the height of the page).
    const size_t lines = static_cast<size_t>(z.y1 - z.y0);
    std::vector<RunIterator> cur;
    cur.reserve(lines);
    for (size_t l = 0; l < lines; ++l) {
      const uint32_t y = static_cast<uint32_t>(z.y0) + static_cast<uint32_t>(l);
      RunIterator i(page->lines[y].runs, false);
      while (i != std::default_sentinel && static_cast<int32_t>(i->end()) <= z.x0) ++i;
      cur.push_back(i);
    }
    int64_t count = 0;
    for (int32_t x = z.x0; x < z.x1 && count < need; ++x) {
      if ((x & 63) == 0) check_abort();
      int32_t c = top;
      for (size_t l = 0; l < lines && count < need; ++l) {
        RunIterator& i = cur[l];
        if (i != std::default_sentinel && static_cast<int32_t>(i->end()) <= x) ++i;
        const bool covers = i != std::default_sentinel && static_cast<int32_t>(i->start) <= x &&
                            static_cast<int32_t>(i->end()) > x;
        if (covers && !i->black()) {
          if (c > 0 && c < top) {
            ++count;
            ++hist[static_cast<size_t>(c)];
          }
          c = 0;
        } else if (covers) {
          if (static_cast<int32_t>(i->length) > size + 2) c = top;
          c = std::min(c + 1, top);
          ++i;
        } else {
          c = top;
        }
      }
    }
    if (count < need) return false;
    // The height of the dots counted: the first bin from the top at which
    // the count passes a tenth of the dots.
    const int64_t k = std::max<int64_t>(3, count / 10);
    int64_t sum = 0;
    for (int32_t b = top; b >= 0; --b) {
      sum += hist[static_cast<size_t>(b)];
      if (sum > k) {
        if (b < size) size = b;
        break;
      }
    }
    if (!dots_evenly_spread(page, s, z, size) || !dots_stand_apart(page, z, size) ||
        !dots_leave_text(page, z, size, p.y_resolution > 0 ? p.y_resolution : p.resolution)) {
      return false;
    }
  }
  if (p.report) {
    msg_level1("SHADE: LINES %d TO %d, COLUMNS %d to %d, SIZE %d\n", static_cast<int>(z.y0),
               static_cast<int>(z.y1), static_cast<int>(z.x0), static_cast<int>(z.x1),
               static_cast<int>(size));
  }
  despeck_set_protect(pending, p.protect & 3);
  despeck_add_zone(pending, z.x0, z.y0, z.x1, z.y1, std::max(0, p.horz_adjust + size),
                   std::max(0, p.vert_adjust + size));
  return true;
}

int find_shaded_zones(const BitmapHeader* page, const ShadeParams& p, DespeckList& pending) {
  check_abort();
  msg_level2("\nFINDING DOT SHADED ZONES ... ");
  for (const ShadeZone& z : shade_scan(page, p)) shade_zone_verify(page, p, z, pending);
  yield_check();
  return 0;
}

}  // namespace qz

namespace qz {

void shade_rows_copied_for_tests(bool on) { test_hooks().shade_rows_copied = on; }

void shade_chain_every_segment_for_tests(bool on) { test_hooks().shade_chain_every_segment = on; }

void shade_rows_by_run_range_for_tests(bool on) { test_hooks().shade_rows_by_run_range = on; }

void shade_gaps_run_by_run_for_tests(bool on) { test_hooks().shade_gaps_run_by_run = on; }

}  // namespace qz
