#include "lib/clean/registration.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/clean/crop.h"
#include "lib/clean/deskew.h"
#include "lib/clean/line_removal.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/tracking.h"
#include "lib/image/model/transpose.h"

namespace qz {
namespace {

// ---- Small helpers ---------------------------------------------------------

// An int32_t work array in one tracked block of the current id, zeroed,
// freed on every exit (out of memory takes the fatal exit).
class WorkArray {
 public:
  explicit WorkArray(size_t count)
      : data_(QZ_ALLOC_ARRAY(int32_t, std::max<size_t>(count, 1))), count_(count) {
    std::fill(data_, data_ + std::max<size_t>(count, 1), 0);
  }
  ~WorkArray() { mem_free(data_); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  int32_t* get() { return data_; }
  int32_t& operator[](size_t i) { return data_[i]; }
  size_t size() const { return count_; }

 private:
  int32_t* data_;
  size_t count_;
};

// Run bytes made by column_as_row, freed on every exit.
class ColumnRow {
 public:
  ColumnRow(BitmapHeader* page, int32_t x) : bytes_(column_as_row(page, x, 0, -1)) {}
  ~ColumnRow() {
    if (bytes_) mem_free(bytes_);
  }
  ColumnRow(const ColumnRow&) = delete;
  ColumnRow& operator=(const ColumnRow&) = delete;
  const uint8_t* get() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// The runs of a row over exactly width pixels: runs past the width are cut
// and pixels the runs do not reach are a white run at the end.
void row_runs(const uint8_t* bytes, uint32_t width, std::vector<Run>& out) {
  out.clear();
  for (Run r : runs(bytes)) {
    if (r.start >= width) break;
    r.length = std::min(r.length, width - r.start);
    out.push_back(r);
  }
  const uint32_t end = out.empty() ? 0 : out.back().end();
  if (end < width) {
    if (!out.empty() && !out.back().black()) {
      out.back().length += width - end;
    } else {
      out.push_back(Run{end, width - end, kWhite});
    }
  }
}

// The run of a row (as row_runs gives it) that holds column x; runs.size()
// when x lies past the row.
size_t run_holding(const std::vector<Run>& row, int64_t x) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (x < row[i].end()) return i;
  }
  return row.size();
}

// A point on the straight ramp from `from` at 0 to `to` at span (the
// deskew's margins at the two ends of the page), not less than floor.
int64_t ramp(uint32_t from, uint32_t to, int64_t at, int64_t span, int64_t floor) {
  const int64_t a = from;
  const int64_t b = to;
  const int64_t v = span > 0 ? a + (b - a) * at / span : a;
  return std::max(v, floor);
}

// The line tracer's report state of the running register-line search.
struct LineReportState {
  int32_t limit = 0;
  int32_t skip = 0;
  int32_t found = 0;
};
LineReportState line_report;

// A register line searched by line tracing.
struct RegisterLineSearch {
  bool vertical = false;  // a vertical line (left reference): the "VERT" pass on the transpose
  int32_t min_length = 0;
  int32_t max_width = 20;
  int32_t max_gap = 0;
  int32_t limit = 0;      // positions beyond it end the search
  int32_t skip = 0;       // positions below it are passed over
  int32_t not_found = 0;  // the page's size + 1
  int32_t resolution = 0;  // along the line, dots per inch
  LineRemovalParams flags;  // the line pass's option flags
};

// Runs line removal's pass for a register-line search (report mode 2,
// clean width 0, no reconstruction, register_line_report as the callback of
// the search's own line sets) and gives the line found: its position, or 0
// when there is none.
int32_t trace_register_line(WorkPage& page, const RegisterLineSearch& s) {
  register_line_report_start(s.limit, s.skip, s.not_found);
  {
    LineSets sets;
    LineSet& set = sets.of(s.vertical);
    set.min_length = s.min_length;
    set.max_width = s.max_width;
    set.max_gap = s.max_gap;
    set.report_mode = 2;  // report only: nothing is queued for removal
    sets.report = register_line_report;
    const LineRemovalParams lp = line_removal_params(sets, s.flags, s.vertical, s.resolution);
    // Report mode 2 queues nothing: the list stays empty.
    DespeckList unused;
    if (s.vertical) {
      TransposedCopy transposed(page.image);
      remove_lines(transposed.bitmap(), lp, unused);
    } else {
      remove_lines(page.image, lp, unused);
    }
  }
  const int32_t found = register_line_found();
  return found >= s.not_found ? 0 : found;
}

// The shifts that can be made: a shift at or beyond the line count (width)
// would cut away more than the page holds, and one that grows the page
// past the largest size cannot be made; neither is made in its direction.
void fit_shifts(const BitmapHeader* page, int32_t& rows, int32_t& columns) {
  const int64_t height = page->height;
  const int64_t width = page->width;
  if (rows > 0 && rows >= height) {
    msg_level3(
        "\nREGISTRATION SHIFT OF %d LINES IS BEYOND THE %u LINES OF THE IMAGE -- NOT SHIFTED", rows,
        page->height);
    rows = 0;
  } else if (rows < 0 && !page_size_fits(width, height - rows)) {
    msg_level3("\nREGISTRATION SHIFT OF %d LINES MAKES THE IMAGE TOO LARGE -- NOT SHIFTED", rows);
    rows = 0;
  }
  if (columns > 0 && columns >= width) {
    msg_level3(
        "\nREGISTRATION SHIFT OF %d COLUMNS IS BEYOND THE %u COLUMNS OF THE IMAGE -- NOT SHIFTED",
        columns, page->width);
    columns = 0;
  } else if (columns < 0 && !page_size_fits(width - columns, height)) {
    msg_level3("\nREGISTRATION SHIFT OF %d COLUMNS MAKES THE IMAGE TOO LARGE -- NOT SHIFTED",
               columns);
    columns = 0;
  }
}

// Makes the shifts of both methods: add-only turns a positive shift into 0,
// then the page moves and the move is tracked.
void apply_register_shift(BitmapHeader* page, const RegisterParams& p, int32_t rows,
                          int32_t columns) {
  if (p.top.add_only && rows > 0) rows = 0;
  if (p.left.add_only && columns > 0) columns = 0;
  fit_shifts(page, rows, columns);
  msg_level2("\nREGISTERING %d & %d ", rows, columns);
  if (shift_image(page, rows, columns) != 0) {
    check_abort();  // leaves through the frame: the page is as it was
    return;
  }
  track_crop(nullptr, -rows, 0, -columns, 0);
  if (rows != 0 || columns != 0) page->transpose_stale = 1;
}

// A white stretch of at least n pixels: white runs joined across black
// breaks of at most gap pixels, the breaks counted in.
bool has_white_stretch(const std::vector<Run>& row, int64_t n, uint32_t gap) {
  int64_t start = -1;
  for (const Run& r : row) {
    if (!r.black()) {
      if (start < 0) start = r.start;
      if (int64_t{r.end()} - start >= n) return true;
    } else if (r.length > gap) {
      start = -1;
    }
  }
  return false;
}

// The older measure over line_count lines of width pixels; row(y, out)
// gives line y's runs as row_runs does.
int32_t measure_old(int64_t line_count, int64_t width, int32_t margin, int32_t run_length,
                    const std::function<void(int64_t, std::vector<Run>&)>& row) {
  if (margin == kRegisterOff) return 0;
  const int64_t run = std::min<int64_t>(run_length, width - 30);
  const int64_t start = std::min<int64_t>(600, line_count / 2);
  int64_t blank = -1;
  int64_t rule = -1;
  int64_t dark = -1;
  std::vector<Run> runs_of_line;
  for (int64_t y = start; y >= 1; --y) {
    check_abort();
    row(y, runs_of_line);
    if (blank < 0) {
      for (const Run& r : runs_of_line) {
        if (!r.black() && int64_t{r.length} > width - 100) {
          blank = y;
          break;
        }
      }
    }
    if (y >= 22) {
      for (const Run& r : runs_of_line) {
        if (r.black() && int64_t{r.length} > width / 4) {
          rule = y;
          break;
        }
      }
    }
    if (run > 0 && !has_white_stretch(runs_of_line, run, 4)) {
      if (y >= 22) {
        dark = y;
      } else if (y == 21) {
        dark = -1;
      }
    }
    if (y == 21 && rule >= 0) break;
  }
  int64_t reference = blank >= 0 && (rule < 0 || blank <= rule) ? blank : rule;
  if (dark >= 0) reference = dark;
  if (reference < 0) return 0;
  return static_cast<int32_t>(std::max<int64_t>(reference - margin, 0));
}

// A run of the grouping search and the group it joined.
struct GroupRun {
  int32_t first = 0, last = 0;
  size_t group = 0;
};

struct RunGroup {
  int32_t left = 0, right = 0;          // extent across
  int32_t first_pos = 0, last_pos = 0;  // rows (columns) along
  int32_t runs = 0;
  int32_t reached_at = -1;        // where the extent first reached the length
  size_t merged_into = SIZE_MAX;  // a group merged into another
};

// The grouping search over positions skip .. skip + count / 4 - 1 (not past
// the last one); line(pos, out) gives the runs of one row (column).
int32_t group_register_line(int64_t count, int64_t length, int64_t skip, int64_t min_run,
                            const std::function<void(int64_t, std::vector<Run>&)>& line) {
  skip = std::max<int64_t>(skip, 0);
  const int64_t end = std::min(count, count / 4 + skip);
  std::vector<RunGroup> groups;
  std::vector<GroupRun> previous;
  std::vector<GroupRun> current;
  std::vector<Run> row;
  auto root = [&groups](size_t g) {
    while (groups[g].merged_into != SIZE_MAX) g = groups[g].merged_into;
    return g;
  };
  for (int64_t pos = skip; pos < end; ++pos) {
    check_abort();
    line(pos, row);
    current.clear();
    for (const Run& r : row) {
      if (!r.black() || int64_t{r.length} <= min_run) continue;
      GroupRun run{static_cast<int32_t>(r.start), static_cast<int32_t>(r.end()) - 1, SIZE_MAX};
      for (const GroupRun& below : previous) {
        if (below.first > run.last || run.first > below.last) continue;
        const size_t g = root(below.group);
        if (run.group == SIZE_MAX) {
          run.group = g;
        } else if (g != run.group) {
          // Two groups meet: the later one joins the earlier.
          const size_t keep = std::min(g, run.group);
          const size_t gone = std::max(g, run.group);
          RunGroup& k = groups[keep];
          const RunGroup& o = groups[gone];
          k.left = std::min(k.left, o.left);
          k.right = std::max(k.right, o.right);
          k.first_pos = std::min(k.first_pos, o.first_pos);
          k.last_pos = std::max(k.last_pos, o.last_pos);
          k.runs += o.runs;
          if (o.reached_at >= 0 && (k.reached_at < 0 || o.reached_at < k.reached_at)) {
            k.reached_at = o.reached_at;
          }
          groups[gone].merged_into = keep;
          run.group = keep;
        }
      }
      if (run.group == SIZE_MAX) {
        groups.push_back(RunGroup{run.first, run.last, static_cast<int32_t>(pos),
                                  static_cast<int32_t>(pos), 0, -1, SIZE_MAX});
        run.group = groups.size() - 1;
      }
      RunGroup& g = groups[run.group];
      g.left = std::min(g.left, run.first);
      g.right = std::max(g.right, run.last);
      g.last_pos = static_cast<int32_t>(pos);
      ++g.runs;
      if (g.reached_at < 0 && int64_t{g.right} - g.left + 1 >= length) {
        g.reached_at = static_cast<int32_t>(pos);
      }
      current.push_back(run);
    }
    // A group that reached the length more than 32 positions ago is the
    // line: the topmost (leftmost) of those.
    int64_t best = -1;
    for (const RunGroup& g : groups) {
      if (g.merged_into != SIZE_MAX || g.reached_at < 0 || pos - g.reached_at <= 32) continue;
      if (best < 0 || g.first_pos < best) best = g.first_pos;
    }
    if (best >= 0) return static_cast<int32_t>(best);
    // Runs of this position keep their group's root for the next one.
    for (GroupRun& r : current) r.group = root(r.group);
    previous.swap(current);
  }
  return 0;
}

}  // namespace

// ---- Parameters --------------------------------------------------------------

RegisterParams register_params(const CleanSettings& s, const OptionValues& options,
                               const WorkingState& state) {
  RegisterParams p;
  const bool hreg = options.has(Opt::kQZ_HREG);
  const bool vreg = options.has(Opt::kQZ_VREG);
  const char* oldreg = options.text(Opt::kOLDREG);
  p.older_method = s.layout == 0;
  if (options.has(Opt::kNEWREG)) p.older_method = false;
  if (oldreg) p.older_method = true;
  if (hreg || vreg) p.older_method = false;
  const bool forced = hreg || vreg;
  p.given_column = static_cast<int32_t>(options.number(Opt::kQZ_HREG, 0));
  p.given_row = static_cast<int32_t>(options.number(Opt::kQZ_VREG, 0));
  p.given = p.given_column != 0 || p.given_row != 0;
  p.x_resolution = state.x_resolution;
  p.y_resolution = state.y_resolution;

  auto positive = [](long v) { return static_cast<int32_t>(std::clamp<long>(v, 0, INT32_MAX)); };
  const long skip_all = options.has(Opt::kQZ_REGSKIP) ? options.number(Opt::kQZ_REGSKIP, 0) : -1;

  RegisterAxis& l = p.left;
  l.on = s.horizontalregister != 0;
  // A margin cannot lie outside the image: a negative one counts as 0.
  l.margin = l.on || forced ? std::max(s.resultantleftmargin, 0) : kRegisterOff;
  l.central_focus = s.horzcentralfocus != 0;
  l.add_only = s.horzaddonly != 0;
  l.ignore_holes = s.horzignoreholes != 0;
  l.line_length = positive(options.number(Opt::kQZREG_HLINE, s.horzlineregister));
  if (s.horzlineregwidth != 0) l.line_width = s.horzlineregwidth;
  if (options.has(Opt::kHREGLINE_WIDTH)) {
    l.line_width = static_cast<int32_t>(options.number(Opt::kHREGLINE_WIDTH, 20));
  } else if (options.has(Opt::kHREGLINE_THICK)) {
    l.line_width = static_cast<int32_t>(options.number(Opt::kHREGLINE_THICK, 20));
  }
  l.line_gap = static_cast<int32_t>(options.number(Opt::kHREGLINE_GAP, s.horzlinereggap));
  l.skip = positive(options.number(Opt::kQZ_REGSKIP_H, skip_all >= 0 ? skip_all : s.horzregskip));
  l.old_run_length = oldreg ? static_cast<int32_t>(options.number(Opt::kOLDREG, 0)) : s.horzregmode;

  RegisterAxis& t = p.top;
  t.on = s.verticalregister != 0;
  t.margin = t.on || forced ? std::max(s.resulantuppermargin, 0) : kRegisterOff;
  t.central_focus = s.vertcentralfocus != 0;
  t.add_only = s.vertaddonly != 0;
  t.line_length = positive(options.number(Opt::kQZREG_VLINE, s.vertlineregister));
  if (s.vertlineregwidth != 0) t.line_width = s.vertlineregwidth;
  if (options.has(Opt::kVREGLINE_WIDTH)) {
    t.line_width = static_cast<int32_t>(options.number(Opt::kVREGLINE_WIDTH, 20));
  } else if (options.has(Opt::kVREGLINE_THICK)) {
    t.line_width = static_cast<int32_t>(options.number(Opt::kVREGLINE_THICK, 20));
  }
  t.line_gap = static_cast<int32_t>(options.number(Opt::kVREGLINE_GAP, s.vertlinereggap));
  t.skip = positive(options.number(Opt::kQZ_REGSKIP_V, skip_all >= 0 ? skip_all : s.vertregskip));
  t.old_run_length = oldreg ? static_cast<int32_t>(options.number(Opt::kOLDREG, 0)) : s.vertregmode;

  long gap = options.has(Opt::kQZREG_GAP) ? std::max(options.number(Opt::kQZREG_GAP, 5), 2L) : 5;
  if (state.x_resolution >= 2) gap = std::min<long>(gap, state.x_resolution);
  p.gap = static_cast<int32_t>(std::min<long>(gap, INT32_MAX));
  const long floor_min = options.number(Opt::kQZREG_MIN, 3);
  const long band = options.number(Opt::kQZREG_WIDTH, 5);
  p.floor_min = static_cast<int32_t>(std::clamp<long>(floor_min, 1, INT32_MAX));
  p.band = static_cast<int32_t>(std::clamp<long>(band, 1, INT32_MAX));
  p.old_regline = options.has(Opt::kOLD_REGLINE);
  p.line_pass = line_removal_params(LineSets{}, options, false, 0);
  return p;
}

// ---- Edge profiles ---------------------------------------------------------

void left_edge_profile(const BitmapHeader* page, int32_t first, int32_t last, int32_t skip,
                       const RegisterParams& p, int32_t* out) {
  const int64_t width = page->width;
  const int64_t gap = p.gap;
  std::vector<Run> row;
  for (int32_t y = first; y < last; ++y) {
    check_abort();
    const int64_t x = ramp(p.skew_margins.top, p.skew_margins.bottom, y, page->height, skip);
    int64_t depth = width;
    if (x < width) {
      row_runs(page->lines ? page->lines[y].runs : nullptr, page->width, row);
      size_t i = run_holding(row, x);
      if (i < row.size() && !row[i].black() && int64_t{row[i].end()} - x > gap) {
        depth = x;  // white enough where the page starts: no border here
      } else {
        // The border ends where the next white run longer than the gap starts.
        for (++i; i < row.size(); ++i) {
          if (!row[i].black() && int64_t{row[i].length} > gap) {
            depth = row[i].start;
            break;
          }
        }
      }
    }
    out[y - first] = static_cast<int32_t>(depth);
  }
  smooth_profile_spikes(out, last - first, p.gap);
}

void top_edge_profile(const BitmapHeader* page, int32_t first, int32_t last, int32_t skip,
                      const RegisterParams& p, int32_t* out) {
  const int64_t height = page->height;
  const int32_t n = last - first;
  if (n <= 0) return;
  // Each column walks down from its start row until more than the gap of
  // white in a row, or the last row; its value is the last black row seen.
  std::vector<int64_t> start(static_cast<size_t>(n));
  std::vector<int64_t> last_black(static_cast<size_t>(n), -1);
  std::vector<int64_t> white(static_cast<size_t>(n), 0);
  std::vector<int32_t> active;
  int64_t top = height;
  for (int32_t i = 0; i < n; ++i) {
    start[i] = ramp(p.skew_margins.left, p.skew_margins.right, first + i, page->width, skip);
    top = std::min(top, start[i]);
    active.push_back(i);
  }
  std::vector<uint8_t> black(static_cast<size_t>(n));
  for (int64_t y = top; y < height && !active.empty(); ++y) {
    check_abort();
    std::fill(black.begin(), black.end(), 0);
    if (page->lines) {
      for (Run r : black_runs(page->lines[y])) {
        const int64_t a = std::max<int64_t>(r.start, first);
        const int64_t b = std::min<int64_t>(r.end(), last);
        for (int64_t x = a; x < b; ++x) black[x - first] = 1;
      }
    }
    size_t kept = 0;
    for (int32_t i : active) {
      if (y >= start[i]) {
        if (black[i]) {
          last_black[i] = y;
          white[i] = 0;
        } else if (++white[i] > p.gap) {
          continue;  // this column is done
        }
      }
      active[kept++] = i;
    }
    active.resize(kept);
  }
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<int32_t>(last_black[i] >= 0 ? last_black[i] : start[i]);
  }
  smooth_profile_spikes(out, n, p.gap);
}

void smooth_profile_spikes(int32_t* profile, int32_t count, int32_t gap) {
  const int32_t step = std::max(gap / 5, 1);
  for (int32_t i = 0; i + 1 < count;) {
    if (int64_t{profile[i + 1]} - profile[i] > step) {
      const int32_t n = crop_find_spike(profile, count, i, step, gap, true);
      if (n != 0) {
        const int32_t to = i + n < count ? std::min(profile[i], profile[i + n]) : profile[i];
        for (int32_t k = i; k < i + n; ++k) profile[k] = to;
        i += n;
        continue;
      }
    }
    ++i;
  }
}

// ---- Histogram edge --------------------------------------------------------

int32_t histogram_edge(const int32_t* h, int32_t count, bool ignore_holes,
                       const RegisterParams& p) {
  if (count <= 0) return -1;
  int64_t floor = h[0];
  for (int32_t i = 1; i < count && floor >= 2; ++i) floor = std::min<int64_t>(floor, h[i]);
  floor = std::max<int64_t>(floor, p.floor_min);
  if (floor > p.x_resolution / 4) return -1;
  const int64_t t = 3 * floor;
  int32_t from = 0;
  while (from < count && h[from] >= t) ++from;
  if (from == count) return -1;
  for (;;) {
    int32_t edge = -1;
    for (int32_t i = from; i < count && edge < 0; ++i) {
      if (h[i] <= t || int64_t{i} + p.band > count) continue;
      bool band = true;
      for (int32_t k = i; k < i + p.band && band; ++k) band = h[k] >= t;
      if (band) edge = i;
    }
    if (edge < 0 || !ignore_holes) return edge;
    // A short dip within an inch after the edge: the edge was a punch hole.
    const int64_t end = std::min<int64_t>(int64_t{edge} + p.x_resolution, count - 1);
    int32_t dip_end = -1;
    for (int64_t j = edge; j <= end && dip_end < 0; ++j) {
      if (h[j] >= t) continue;
      int64_t k = j;
      while (k < count && h[k] <= t) ++k;
      if (k < count && k - j < p.band) dip_end = static_cast<int32_t>(k);
      j = k;
    }
    if (dip_end < 0) return edge;
    from = dip_end;
    ignore_holes = false;
  }
}

// ---- References --------------------------------------------------------------

int32_t register_horizontal(WorkPage& page, const RegisterParams& p) {
  if (!p.left.on) return -1;
  BitmapHeader* image = page.image;
  if (p.left.line_length != 0) {
    if (p.old_regline) {
      return find_register_column_line(image, p.left.line_length, p.left.skip, p.y_resolution);
    }
    return register_to_vertical_line(page, p, p.left.line_length, p.left.skip);
  }
  const int32_t height = static_cast<int32_t>(image->height);
  int32_t first = 0;
  int32_t last = height;
  if (p.left.central_focus) {
    first = height / 4;
    last = height - height / 4;
  }
  WorkArray profile(static_cast<size_t>(std::max(last - first, 0)));
  left_edge_profile(image, first, last, p.left.skip, p, profile.get());
  // Per column up to the middle, the rows whose black (past their border)
  // covers it.
  const int32_t mid = static_cast<int32_t>(image->width / 2);
  WorkArray histogram(static_cast<size_t>(mid) + 1);
  std::vector<Run> row;
  for (int32_t y = first; y < last; ++y) {
    check_abort();
    const int64_t after = int64_t{profile[y - first]} + 1;
    if (after >= image->width) continue;
    row_runs(image->lines ? image->lines[y].runs : nullptr, image->width, row);
    for (size_t i = run_holding(row, after); i < row.size(); ++i) {
      const Run& r = row[i];
      if (r.start >= static_cast<uint32_t>(mid)) break;
      if (!r.black()) continue;
      ++histogram[r.start];
      --histogram[std::min<uint32_t>(r.end(), mid)];
    }
  }
  for (int32_t x = 1; x < mid; ++x) histogram[x] += histogram[x - 1];
  return histogram_edge(histogram.get(), mid, p.left.ignore_holes, p);
}

int32_t register_vertical(WorkPage& page, const RegisterParams& p) {
  if (!p.top.on) return -1;
  BitmapHeader* image = page.image;
  const int32_t length = p.top.line_length;
  const int32_t skip = p.top.skip;
  if (length != 0) {
    if (p.old_regline) return find_register_row_line(image, length, skip);
    msg_level2("\nREGISTER TO HORIZONTAL LINE...");
    RegisterLineSearch s;
    s.vertical = false;
    s.min_length = length;
    s.max_width = p.top.line_width;
    s.max_gap = p.top.line_gap;
    s.limit = static_cast<int32_t>(image->height / 4) + skip;
    s.skip = skip;
    s.not_found = static_cast<int32_t>(image->height) + 1;
    s.resolution = p.x_resolution;
    s.flags = p.line_pass;
    return trace_register_line(page, s);
  }
  const int32_t width = static_cast<int32_t>(image->width);
  int32_t first = 0;
  int32_t last = width;
  if (p.top.central_focus) {
    first = width / 4;
    last = 3 * width / 4;
  }
  WorkArray profile(static_cast<size_t>(std::max(last - first, 0)));
  top_edge_profile(image, first, last, skip, p, profile.get());
  // Per row of the upper half, the black pixels below their column's border.
  const int32_t rows = static_cast<int32_t>((int64_t{image->height} + 1) / 2);
  WorkArray histogram(static_cast<size_t>(rows));
  for (int32_t y = 0; y < rows && image->lines; ++y) {
    check_abort();
    int32_t n = 0;
    for (Run r : black_runs(image->lines[y])) {
      const int64_t a = std::max<int64_t>(r.start, first);
      const int64_t b = std::min<int64_t>(r.end(), last);
      for (int64_t x = a; x < b; ++x) n += profile[x - first] < y;
    }
    histogram[y] = n;
  }
  return histogram_edge(histogram.get(), rows, false, p);
}

int32_t register_to_vertical_line(WorkPage& page, const RegisterParams& p, int32_t length,
                                  int32_t skip) {
  msg_level2("\nREGISTER TO VERTICAL LINE...");
  RegisterLineSearch s;
  s.vertical = true;
  s.min_length = length;
  s.max_width = p.left.line_width;
  s.max_gap = p.left.line_gap;
  s.limit = static_cast<int32_t>(page.image->width / 4) + skip;
  s.skip = skip;
  s.not_found = static_cast<int32_t>(page.image->width) + 1;
  s.resolution = p.y_resolution;
  s.flags = p.line_pass;
  return trace_register_line(page, s);
}

// ---- Register lines --------------------------------------------------------

void register_line_report_start(int32_t limit, int32_t skip, int32_t not_found) {
  line_report = LineReportState{limit, skip, not_found};
}

int16_t register_line_report(int32_t start, int32_t position, int32_t length, int32_t thickness) {
  (void)start;
  (void)length;
  (void)thickness;
  const int32_t pos = static_cast<int16_t>(position);
  if (pos > line_report.limit) return -1;  // past the band: the search is over
  if (pos < line_report.skip) return 0;    // inside the skip: go on
  line_report.found = std::min(line_report.found, pos);
  return -1;
}

int32_t register_line_found() { return line_report.found; }

int32_t find_register_row_line(const BitmapHeader* page, int32_t length, int32_t skip) {
  const int64_t min_run = length / 10;
  return group_register_line(
      page->height, length, skip, min_run, [page](int64_t y, std::vector<Run>& out) {
        row_runs(page->lines ? page->lines[y].runs : nullptr, page->width, out);
      });
}

int32_t find_register_column_line(BitmapHeader* page, int32_t length, int32_t skip,
                                  uint16_t y_resolution) {
  const int64_t min_run = std::min<int64_t>(length / 10, y_resolution / 4);
  return group_register_line(page->width, length, skip, min_run,
                             [page](int64_t x, std::vector<Run>& out) {
                               ColumnRow column(page, static_cast<int32_t>(x));
                               row_runs(column.get(), page->height, out);
                             });
}

// ---- Older method ------------------------------------------------------------

int32_t register_measure_old(const BitmapHeader* image, int32_t margin, int32_t run_length) {
  return measure_old(image->height, image->width, margin, run_length,
                     [image](int64_t y, std::vector<Run>& out) {
                       row_runs(image->lines ? image->lines[y].runs : nullptr, image->width, out);
                     });
}

void register_shift_old(BitmapHeader* page, const RegisterParams& p, int32_t top_value,
                        int32_t left_value) {
  apply_register_shift(page, p, top_value, left_value);
}

// ---- Shifting ----------------------------------------------------------------

int shift_image(BitmapHeader* page, int32_t rows, int32_t columns) {
  if (abort_code() != 0) return -1;
  fit_shifts(page, rows, columns);
  if (rows == 0 && columns == 0) {
    line_cursor_rewind_all(page);
    return 0;
  }
  const int64_t height = int64_t{page->height} - rows;
  const int64_t width = int64_t{page->width} - columns;
  PageStager stager(page, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  RunWriter writer;
  for (int64_t y = 0; y < height; ++y) {
    if (abort_code() != 0) return -1;  // the stager frees what it built
    writer.reset();
    const int64_t from = y + rows;
    if (from >= 0 && page->lines) {
      if (columns < 0) writer.add(kWhite, static_cast<uint32_t>(-columns));
      for (Run r : runs(page->lines[from])) {
        const int64_t a = std::max<int64_t>(r.start, columns);
        const int64_t b = std::min<int64_t>(r.end(), page->width);
        if (b > a) writer.add(r.colour, static_cast<uint32_t>(b - a));
      }
    }
    writer.fill_to(static_cast<uint64_t>(width));
    stager.set_row(static_cast<uint32_t>(y), writer);
  }
  if (abort_code() != 0) return -1;
  stager.commit();
  return 0;
}

// ---- The step ----------------------------------------------------------------

int register_image(WorkPage& page, const RegisterParams& p) {
  check_abort();
  int32_t left = 0;
  int32_t top = 0;
  if (p.given) {
    left = p.given_column;
    top = p.given_row;
  } else {
    left = register_horizontal(page, p);
    top = register_vertical(page, p);
  }
  const int32_t rows = top == -1 ? 0 : static_cast<int32_t>(int64_t{top} - p.top.margin);
  const int32_t columns = left == -1 ? 0 : static_cast<int32_t>(int64_t{left} - p.left.margin);
  apply_register_shift(page.image, p, rows, columns);
  return 0;
}

int register_run(WorkPage& page, const RegisterParams& p) {
  if (!p.older_method) return register_image(page, p);
  check_abort();
  BitmapHeader* image = page.image;
  // The left reference on the page's columns (the lines of its transpose),
  // made only as the measure reads them.
  const int32_t left =
      measure_old(image->width, image->height, p.left.margin, p.left.old_run_length,
                  [image](int64_t x, std::vector<Run>& out) {
                    ColumnRow column(image, static_cast<int32_t>(x));
                    row_runs(column.get(), image->height, out);
                  });
  const int32_t top = register_measure_old(image, p.top.margin, p.top.old_run_length);
  register_shift_old(image, p, top, left);
  return 0;
}

}  // namespace qz
