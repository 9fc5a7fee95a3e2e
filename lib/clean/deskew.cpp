#include "lib/clean/deskew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/model/shear.h"
#include "lib/clean/skew_profile.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/line_cursor.h"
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

std::vector<Run> closed_runs(const uint8_t* bytes, uint32_t factor) {
  factor = std::max<uint32_t>(factor, 2);
  std::vector<Run> out;
  for (Run r : runs(bytes)) {
    // A white gap after black shorter than F is filled: the black goes on.
    if (!r.black() && r.start > 0 && r.length < factor) r.colour = kBlack;
    if (!out.empty() && out.back().colour == r.colour) {
      out.back().length += r.length;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<Run> smeared_runs(const uint8_t* bytes, uint32_t factor) {
  factor = std::max<uint32_t>(factor, 2);
  std::vector<Run> out;
  for (Run r : closed_runs(bytes, factor)) {
    if (r.black() && r.length < factor) r.colour = kWhite;
    if (!out.empty() && out.back().colour == r.colour) {
      out.back().length += r.length;
    } else {
      out.push_back(r);
    }
  }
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
  for (uint32_t y = 0; y < height; ++y) {
    check_abort();
    lines[y] = line_of_runs(closed_runs(source->lines[y].runs, factor));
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

// Bytes of a row's runs before its terminator.
size_t coded_bytes(const uint8_t* bytes) {
  if (!bytes) return 0;
  RunReader reader(bytes);
  uint32_t length;
  while (reader.next(length)) {
  }
  return static_cast<size_t>(reader.position() - bytes);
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
    if (coded_bytes(page->lines[y].runs) >= 10) {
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
    shear_vertical(page, 1, skew);
    line_cursor_rewind_all(page);
    shear_horizontal(page, 1, across);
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
    if (size >= m && !checked.rest) {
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
