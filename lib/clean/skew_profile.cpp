#include "lib/clean/skew_profile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/skew_profile_parts.h"
#include "lib/image/model/run_cursor.h"

namespace qz {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kCoarseStep = 0.1;   // degrees between the slopes of the sweep
constexpr double kFineReach = 0.12;   // degrees either side of the sweep's best
constexpr double kFineStep = 0.02;    // degrees between the slopes of the fine sweep
constexpr int kSmoothReach = 2;       // fine slopes either side in the smoothing
constexpr int kFineMoves = 4;         // times the fine sweep may move on toward its top
// The fine sweep's bins are started at this many places within a bin
// (lib/clean/skew_profile_parts.h, Profile): one start favours slope 0.
constexpr uint32_t kFinePhases = 4;
constexpr int64_t kMinBlackPixels = 2000;
constexpr size_t kMinPieces = 100;
// The peak (the mean of its score and its neighbours') must stand this
// far above the median of the sweep: a text page gives several times the
// flat level, noise barely varies with the slope.
constexpr double kMinPeakRatio = 2.5;
// Coarse slopes by which the peaks of the whole profile and of its inner
// part may differ.
constexpr int kPeakAgreement = 2;
// Coarse slopes at each end of the sweep where a peak is not taken: a
// page turned further than the sweep reaches has its best there.
constexpr int kEndSteps = 3;

}  // namespace

namespace skew_profile_parts {

namespace {

constexpr int kFixed = 16;  // fraction bits of a slope in fixed point
constexpr int kMaxPhaseShift = 4;  // at most 16 phases

// The mean column of a block's pixels: sum (twice the sum of their
// columns) / (2 * count), rounded down. A division takes the walk much of
// its time; a block's count is at most kBlock, so the quotient is a
// multiplication by the rounded-up 2^32 / (2 * count) instead, exact while
// sum stays under 2^22 (the error, under sum / 2^32 < 1 / 1024, stays
// below the least step 1 / 64 of a quotient to the next whole number).
struct Reciprocals {
  uint64_t of[2 * kBlock + 1] = {};
  constexpr Reciprocals() {
    for (uint64_t d = 1; d <= 2 * kBlock; ++d) of[d] = ((uint64_t{1} << 32) + d - 1) / d;
  }
};
constexpr Reciprocals kReciprocals;

inline uint64_t mean_column(uint64_t sum, uint32_t count, bool divide) {
  const uint64_t d = 2 * uint64_t{count};
  if (sum < (uint64_t{1} << 22) && count <= kBlock && !divide) [[likely]]
    return (sum * kReciprocals.of[d]) >> 32;
  return sum / d;
}

// Adds the black pixels of one line to the fine and coarse pieces in a
// single walk of its runs. The runs come left to right, so the blocks do
// too: a block is complete, and becomes a piece, once a run passes it.
// A 32-column block is the sum of its two 16-column halves.
class LineWalk {
 public:
  LineWalk(PieceList& fine, PieceList* coarse, uint32_t y, uint32_t taper, bool divide)
      : fine_(fine), coarse_(coarse), y_(static_cast<int32_t>(y)), taper_(taper), divide_(divide) {}

  // Pixels x .. stop - 1, all inside one 16-column block.
  void add(uint32_t x, uint32_t stop) {
    const uint32_t block = x / kCoarseBlock;
    if (block != small_.block) {
      flush_small();
      small_ = Block{block};
      if (block / 2 != large_.block) {
        flush_large();
        large_ = Block{block / 2};
      }
    }
    const uint32_t n = stop - x;
    const uint64_t sum = (uint64_t{x} + stop - 1) * n;  // twice the sum of the columns
    small_.count += n;
    small_.sum += sum;
    large_.count += n;
    large_.sum += sum;
  }

  void finish() {
    flush_small();
    flush_large();
  }

 private:
  struct Block {
    uint32_t block = UINT32_MAX;
    uint32_t count = 0;
    uint64_t sum = 0;
  };

  Piece piece(const Block& b) const {
    return Piece{static_cast<uint16_t>(mean_column(b.sum, b.count, divide_)),
                 static_cast<uint16_t>(b.count * taper_), y_};
  }
  void flush_small() {
    if (coarse_ && small_.count > 1) coarse_->push(piece(small_));
  }
  void flush_large() {
    if (large_.count > 1) fine_.push(piece(large_));
  }

  PieceList& fine_;
  PieceList* coarse_;
  int32_t y_;
  uint32_t taper_;
  bool divide_;  // each mean column by a division, the way before
  Block small_, large_;
};

}  // namespace

void PieceList::grow() {
  const size_t capacity = capacity_of(chunks_.size());
  chunks_.push_back(std::make_unique_for_overwrite<Piece[]>(capacity));
  current_ = chunks_.back().get();
  before_ += fill_;
  fill_ = 0;
  capacity_ = capacity;
}

std::vector<Piece> PieceList::flat() const {
  std::vector<Piece> out;
  out.reserve(size());
  for (size_t i = 0; i < chunks(); ++i) out.insert(out.end(), chunk(i), chunk(i) + chunk_size(i));
  return out;
}

uint32_t coarse_lines(uint32_t y_resolution) {
  if (y_resolution == 0 || y_resolution >= 300) return kCoarseLines;
  return y_resolution >= 150 ? 2 : 1;
}

Pieces collect_pieces(const BitmapHeader* page, uint32_t coarse) {
  Pieces out;
  coarse = std::max<uint32_t>(coarse, 1);
  const size_t blocks = page->width / kBlock + 1;
  const size_t coarse_blocks = page->width / kCoarseBlock + 1;
  // The coarse pieces of every fourth line stay within about half the bound; a
  // coarse sweep that reads more of the lines (a low resolution) is held
  // to the same.
  const auto too_many = [&](uint32_t step) {
    if (uint64_t{page->height / step + 1} * blocks > kMaxPieces) return true;
    return coarse < kCoarseLines &&
           uint64_t{page->height / (uint64_t{step} * coarse) + 1} * coarse_blocks > kMaxPieces / 2;
  };
  while (too_many(out.step) && out.step < (1u << 20)) out.step *= 2;
  const uint32_t coarse_step = out.step * coarse;
  // The lines near the top and bottom of the page weigh less, down to 0
  // at the edges: the page's own edges are level whatever the slope of its
  // text (a dark surround cut at the edge, noise up to the edge), and at
  // full weight would give a peak at slope 0.
  const uint32_t ramp = std::max<uint32_t>(page->height / kTaperPart, 1);
  const uint32_t width = page->width;
  const bool plain = test_hooks().skew_profile_plain;
  for (uint32_t y = 0; y < page->height; y += out.step) {
    if ((y & 0xff) == 0) check_abort();
    const uint32_t from_edge = std::min(y, page->height - 1 - y);
    const uint32_t taper =
        from_edge >= ramp ? kTaperOne : static_cast<uint32_t>(uint64_t{from_edge} * kTaperOne / ramp);
    // A line of no weight gives no pieces, only its black pixels.
    LineWalk walk(out.all, y % coarse_step == 0 ? &out.coarse : nullptr, y, taper, plain);
    for (Run r : black_runs(page->lines[y])) {
      // Only pixels inside the width: the bins are sized for it.
      if (r.start >= width) break;
      const uint32_t end = std::min(r.end(), width);
      out.black += end - r.start;
      if (taper == 0) continue;
      for (uint32_t x = r.start; x < end;) {
        const uint32_t stop = std::min(end, (x / kCoarseBlock + 1) * kCoarseBlock);
        walk.add(x, stop);
        x = stop;
      }
    }
    walk.finish();
  }
  return out;
}

Profile::Profile(const BitmapHeader* page, uint32_t bin_height, double max_degrees,
                 uint32_t phases)
    : shift_(std::countr_zero(bin_height)),
      phase_shift_(std::min(std::countr_zero(std::max<uint32_t>(phases, 1)), kMaxPhaseShift)),
      width_(page->width),
      height_(page->height) {
  const double reach = std::tan((max_degrees + 1.0) * (std::numbers::pi / 180.0));
  offset_ = static_cast<int64_t>(std::ceil(page->width * reach)) + 1;
  const int64_t span = int64_t{page->height} + 2 * offset_;
  bins_.assign(static_cast<size_t>(((span << phase_shift_) >> shift_) + (3 << phase_shift_)), 0);
}

namespace {

// Calls add on every piece, in n streams taken from the n parts of the
// pieces in turn. Neighbouring pieces of a line mostly fall into one bin,
// and adding them one after the other makes each addition wait for the
// one before; pieces a part of the list apart lie on lines far apart.
// The bins are sums of whole numbers, so the order does not change them.
template <size_t n, class Add>
void in_streams(const Piece* pieces, size_t count, Add add) {
  const size_t q = count / n;
  for (size_t i = 0; i < q; ++i) {
    for (size_t k = 0; k < n; ++k) add(pieces[k * q + i]);
  }
  for (size_t i = n * q; i < count; ++i) add(pieces[i]);
}

// Eight streams keep more additions under way than four (the way before,
// kept for the tests and the benchmark).
template <class Add>
void in_streams(const Piece* pieces, size_t count, bool plain, Add add) {
  if (plain) {
    in_streams<4>(pieces, count, add);
  } else {
    in_streams<8>(pieces, count, add);
  }
}

}  // namespace

void Profile::add_whole(const Piece* pieces, size_t count, int64_t t) {
  const int shift = shift_ + kFixed;
  const int phases = phase_shift_;
  const int64_t base = offset_ << kFixed;
  int64_t* bins = bins_.data();
  in_streams(pieces, count, plain_, [&](const Piece& p) {
    bins[(((int64_t{p.y} << kFixed) + int64_t{p.x} * t + base) << phases) >> shift] += p.weight;
  });
}

void Profile::add_shared(const Piece* pieces, size_t count, int64_t t) {
  constexpr int64_t kOne = int64_t{1} << kFixed;
  const int phases = phase_shift_;
  const int64_t base = offset_ << kFixed;
  int64_t* bins = bins_.data();
  in_streams(pieces, count, plain_, [&](const Piece& p) {
    // The place in bins (of a phase's height), kFixed bits of it a
    // fraction of a bin.
    const int64_t v = (((int64_t{p.y} << kFixed) + int64_t{p.x} * t + base) << phases) >> shift_;
    const int64_t at = v >> kFixed;
    const int64_t part = (v & (kOne - 1)) * p.weight;
    bins[at] += int64_t{p.weight} * kOne - part;
    bins[at + 1] += part;
  });
}

Score Profile::score(const PieceList& pieces, double slope, bool shared) {
  const int64_t t = std::llround(slope * (int64_t{1} << kFixed));
  plain_ = test_hooks().skew_profile_plain;
  const size_t n = bins_.size();
  // The bins the pieces can reach: from the first line's at its lowest
  // place across the width to the last line's at its highest, and the
  // next one that a shared piece adds to. With phases the bins are many
  // (four a line) and most of them lie in the margins that the sweep's
  // largest slope needs and the page's blank top and bottom: only the
  // reachable ones are cleared and scored (the rest stay 0 and would add
  // nothing). The way before clears and scores them all.
  size_t from = 0, to = n;
  if (phase_shift_ > 0 && !plain_) {
    from = to = 0;
    if (pieces.size() > 0) {
      const int64_t base = offset_ << kFixed;
      const int64_t reach = int64_t{width_} * t;
      const auto bin_of = [&](int64_t y, int64_t across) {
        const int64_t v = (((y << kFixed) + across + base) << phase_shift_) >> shift_;
        return static_cast<size_t>(std::clamp<int64_t>(v >> kFixed, 0, static_cast<int64_t>(n)));
      };
      from = bin_of(pieces.min_y(), std::min<int64_t>(reach, 0));
      to = std::min(bin_of(pieces.max_y(), std::max<int64_t>(reach, 0)) + 2, n);
    }
  }
  if (used_to_ > used_from_)
    std::fill(bins_.begin() + static_cast<ptrdiff_t>(used_from_),
              bins_.begin() + static_cast<ptrdiff_t>(used_to_), 0);
  used_from_ = from;
  used_to_ = to;
  for (size_t c = 0; c < pieces.chunks(); ++c) {
    if (shared) {
      add_shared(pieces.chunk(c), pieces.chunk_size(c), t);
    } else {
      add_whole(pieces.chunk(c), pieces.chunk_size(c), t);
    }
  }
  const int64_t* bins = bins_.data();
  // The inner score takes only bins that every column of the page
  // reaches: the top and bottom edges of the page itself are level at
  // slope 0 whatever the content, and give any busy page a peak there.
  const double drift = static_cast<double>(width_) * slope;
  const int64_t first =
      static_cast<int64_t>(std::ceil((offset_ + std::max(0.0, drift)) / (1 << shift_)));
  const int64_t last = static_cast<int64_t>(
      std::floor((offset_ + height_ + std::min(0.0, drift)) / (1 << shift_))) - 1;
  Score score;
  int64_t pairs = 0;
  const int64_t count_bins = static_cast<int64_t>(n);
  if (phase_shift_ == 0) {
    for (int64_t i = 1; i < count_bins; ++i) {
      const double d = static_cast<double>(bins[i] - bins[i - 1]);
      score.all += d * d;
      if (i > first && i <= last) {
        score.inner += d * d;
        ++pairs;
      }
    }
  } else {
    // Whole bins started at every phase: the bin ending at sub-bin j holds
    // sub-bins j - phases + 1 .. j, and it is set against the whole bin
    // before it, ending at j - phases.
    // The whole bins ending at the last phases sub-bins are kept in a
    // ring: the one ending at j - phases is the one it replaces.
    // Past the reachable bins the whole bins hold pieces for 2 * phases - 1
    // more sub-bins; before them every whole bin is 0.
    const int64_t phases = int64_t{1} << phase_shift_;
    const int64_t mask = phases - 1;
    int64_t ring[1 << kMaxPhaseShift] = {};
    int64_t here = 0;
    const int64_t start = static_cast<int64_t>(from);
    const int64_t stop = std::min(static_cast<int64_t>(to) + 2 * phases, count_bins);
    for (int64_t j = start; j < stop; ++j) {
      here += bins[j] - (j - phases >= start ? bins[j - phases] : 0);
      const int64_t before = ring[j & mask];
      ring[j & mask] = here;
      if (j < 2 * phases - 1) continue;
      const double d = static_cast<double>(here - before);
      score.all += d * d;
      const int64_t i = j >> phase_shift_;
      if (i > first && i <= last) score.inner += d * d;
    }
    // Every pair inside the page counts, 0 or not.
    const int64_t pair_from = std::max(2 * phases - 1, (first + 1) << phase_shift_);
    const int64_t pair_to = std::min(count_bins - 1, ((last + 1) << phase_shift_) - 1);
    pairs = std::max<int64_t>(pair_to - pair_from + 1, 0);
    score.all /= static_cast<double>(phases);
  }
  if (pairs > 0) score.inner /= static_cast<double>(pairs);
  return score;
}

}  // namespace skew_profile_parts

double skew_degrees(int32_t skew) {
  if (skew == 0) return 0;
  return std::atan(1.0 / skew) / kDegree;
}

int32_t skew_of_slope(double slope) {
  if (slope == 0) return 0;
  const double n = std::round(1.0 / slope);
  if (!(std::fabs(n) < static_cast<double>(std::numeric_limits<int32_t>::max()))) return 0;
  return static_cast<int32_t>(n);
}

SkewProfileResult profile_skew(const BitmapHeader* page, uint32_t y_resolution) {
  using namespace skew_profile_parts;
  SkewProfileResult result;
  if (!page || !page->lines || page->width == 0 || page->height < 4) return result;
  const uint32_t lines = coarse_lines(y_resolution);
  const Pieces pieces = collect_pieces(page, lines);
  if (pieces.black < kMinBlackPixels || pieces.coarse.size() < kMinPieces) return result;

  // Coarse sweep: every fourth collected line at 300 dpi, bins as high,
  // each piece whole in its bin.
  Profile coarse(page, pieces.step * lines, kProfileMaxDegrees);
  const int steps = static_cast<int>(std::lround(kProfileMaxDegrees / kCoarseStep));
  std::vector<double> all, inner;
  all.reserve(2 * steps + 1);
  inner.reserve(2 * steps + 1);
  for (int i = -steps; i <= steps; ++i) {
    if (((i + steps) & 15) == 0) check_abort();
    const Score s = coarse.score(pieces.coarse, std::tan(i * kCoarseStep * kDegree), false);
    all.push_back(s.all);
    inner.push_back(s.inner);
  }
  const int best = static_cast<int>(std::max_element(all.begin(), all.end()) - all.begin()) - steps;
  const int inner_best =
      static_cast<int>(std::max_element(inner.begin(), inner.end()) - inner.begin()) - steps;
  std::vector<double> sorted = inner;
  std::nth_element(sorted.begin(), sorted.begin() + steps, sorted.end());
  const double flat = sorted[steps];
  // The peak with its two neighbours: a text page's peak is broader than
  // one slope of the sweep, noise can spike at a single one.
  double peak = 0;
  for (int i = inner_best - 1; i <= inner_best + 1; ++i)
    peak += inner[std::clamp(i, -steps, steps) + steps] / 3;
  result.peak_ratio = flat > 0 ? peak / flat : 0;
  // Confident: a peak well above the flat level inside the page, where the
  // whole profile has its peak too, and not at the end of the sweep (the
  // true one may lie beyond).
  const bool agree = std::abs(best - inner_best) <= kPeakAgreement;
  const bool inside = std::abs(best) <= steps - kEndSteps;
  result.confident = inside && agree && result.peak_ratio >= kMinPeakRatio;
  if (!result.confident) return result;

  // Fine sweep around the best: every collected line, bins one step high,
  // each piece shared between the two bins around its place.
  // The score of a rastered line wavers within about a bin's drift over
  // the width (a pair of peaks either side of the true slope), so the fine
  // scores are smoothed before their top is taken.
  Profile fine(page, pieces.step, kProfileMaxDegrees, kFinePhases);
  const int fine_steps = static_cast<int>(std::lround(kFineReach / kFineStep)) + kSmoothReach;
  double centre = best * kCoarseStep;
  std::vector<double> fine_scores, smooth;
  int n = 0, top = 0;
  // The coarse bins are high against the lines of a page of low
  // resolution, and their best can miss the top by more than the fine
  // sweep reaches (feyn at 150 dpi: 0.2 degree): a top in the outermost
  // slopes of the fine sweep lies beyond it, and the sweep moves on to it.
  for (int move = 0;; ++move) {
    fine_scores.clear();
    fine_scores.reserve(2 * fine_steps + 1);
    for (int i = -fine_steps; i <= fine_steps; ++i) {
      if (((i + fine_steps) & 7) == 0) check_abort();
      const double at = centre + i * kFineStep;
      fine_scores.push_back(fine.score(pieces.all, std::tan(at * kDegree), true).all);
    }
    n = static_cast<int>(fine_scores.size());
    smooth.assign(fine_scores.size(), 0);
    for (int i = 0; i < n; ++i) {
      double sum = 0, weights = 0;
      for (int k = -kSmoothReach; k <= kSmoothReach; ++k) {
        if (i + k < 0 || i + k >= n) continue;
        const double w = kSmoothReach + 1 - std::abs(k);
        sum += w * fine_scores[i + k];
        weights += w;
      }
      smooth[i] = sum / weights;
    }
    top = 0;
    for (int i = 1; i < n; ++i)
      if (smooth[i] > smooth[top]) top = i;
    const bool beyond = top < kSmoothReach || top >= n - kSmoothReach;
    if (!beyond || move == kFineMoves) break;
    const double next = centre + (top - fine_steps) * kFineStep;
    if (std::fabs(next) > kProfileMaxDegrees) break;
    centre = next;
  }
  double angle = centre + (top - fine_steps) * kFineStep;
  // Between the fine slopes: the top of the parabola through the best
  // and its two neighbours.
  if (top > 0 && top < n - 1) {
    const double a = smooth[top - 1], b = smooth[top], c = smooth[top + 1];
    const double denom = a - 2 * b + c;
    if (denom < 0) angle += std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) * kFineStep;
  }
  result.degrees = angle;
  result.slope = std::tan(angle * kDegree);
  result.skew = skew_of_slope(result.slope);
  return result;
}

}  // namespace qz
