#include "lib/clean/skew_profile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "lib/base/errors.h"
#include "lib/image/model/run_cursor.h"

namespace qz {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kCoarseStep = 0.1;   // degrees between the slopes of the sweep
constexpr double kFineReach = 0.12;   // degrees either side of the sweep's best
constexpr double kFineStep = 0.02;    // degrees between the slopes of the fine sweep
constexpr int kSmoothReach = 2;       // fine slopes either side in the smoothing
constexpr int kFineMoves = 4;         // times the fine sweep may move on toward its top
constexpr uint32_t kCoarseLines = 4;  // the sweep reads every fourth line, bins as high
// Columns of a block, one piece: 32 for the fine sweep; 16 for the coarse
// one, where the pieces of an even texture (noise, a screen) would
// otherwise stand on a lattice whose columns meet the bins in step at
// some slope of the sweep (32 * tan 3.6 degrees = 2 lines).
constexpr uint32_t kBlock = 32;
constexpr uint32_t kCoarseBlock = 16;
// At most this many pieces (8 bytes each): a page of 300 dpi gives well
// under a quarter of it; a larger page is collected on every other line,
// or every fourth ...
constexpr uint64_t kMaxPieces = 2u << 20;
// The weight of a line at full weight (a block's pixels times it fit a
// piece's weight), and the part of the page's height over which the lines
// near its top and bottom edges come to full weight.
constexpr uint32_t kTaperOne = 64;
constexpr uint32_t kTaperPart = 16;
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
constexpr int kFixed = 16;  // fraction bits of a slope in fixed point

// A piece of a line: the black pixels of a block of columns, at their
// mean column.
struct Piece {
  uint16_t x;
  uint16_t weight;
  int32_t y;
};
static_assert(sizeof(Piece) == 8);

// Pieces of every step-th line in blocks of kBlock columns (all), and of
// every kCoarseLines * step-th line in blocks of kCoarseBlock (coarse).
struct Pieces {
  std::vector<Piece> all;
  std::vector<Piece> coarse;
  int64_t black = 0;
  uint32_t step = 1;
};

// The pieces of one line: its black pixels counted in blocks of columns,
// each block with pixels a piece at their mean column. However busy the
// line (dot screens), it gives at most one piece a block.
class LineBlocks {
 public:
  // block: a power of two.
  LineBlocks(uint32_t width, uint32_t block)
      : shift_(std::countr_zero(block)), count_((width >> shift_) + 1, 0),
        sum_((width >> shift_) + 1, 0) {}

  // Adds the pieces of line y of the page to out, their pixels weighed by
  // taper / kTaperOne; its black pixels to black.
  void add(const BitmapHeader* page, uint32_t y, uint32_t taper, std::vector<Piece>& out,
           int64_t& black) {
    touched_.clear();
    for (Run r : black_runs(page->lines[y])) {
      // Only pixels inside the width: the bins are sized for it.
      if (r.start >= page->width) break;
      uint32_t x = r.start;
      const uint32_t end = std::min(r.end(), page->width);
      while (x < end) {
        const uint32_t block = x >> shift_;
        const uint32_t stop = std::min(end, (block + 1) << shift_);
        const uint32_t n = stop - x;
        if (count_[block] == 0) touched_.push_back(block);
        count_[block] += n;
        sum_[block] += (uint64_t{x} + stop - 1) * n;  // twice the sum of the columns
        x = stop;
      }
    }
    for (uint32_t block : touched_) {
      const uint32_t n = count_[block];
      black += n;
      // A lone pixel in a block is a speck, or the tip of a stroke: it
      // tells nothing of the line and is not kept.
      if (n > 1 && taper > 0)
        out.push_back(Piece{static_cast<uint16_t>(sum_[block] / (2 * uint64_t{n})),
                            static_cast<uint16_t>(n * taper), static_cast<int32_t>(y)});
      count_[block] = 0;
      sum_[block] = 0;
    }
  }

 private:
  int shift_;  // the block width's power of two
  std::vector<uint32_t> count_;
  std::vector<uint64_t> sum_;
  std::vector<uint32_t> touched_;
};

Pieces collect_pieces(const BitmapHeader* page) {
  Pieces out;
  const size_t blocks = page->width / kBlock + 1;
  while (uint64_t{page->height / out.step + 1} * blocks > kMaxPieces && out.step < (1u << 20))
    out.step *= 2;
  LineBlocks line(page->width, kBlock), coarse(page->width, kCoarseBlock);
  int64_t counted = 0;
  const uint32_t coarse_step = out.step * kCoarseLines;
  // The lines near the top and bottom of the page weigh less, down to 0
  // at the edges: the page's own edges are level whatever the slope of its
  // text (a dark surround cut at the edge, noise up to the edge), and at
  // full weight would give a peak at slope 0.
  const uint32_t ramp = std::max<uint32_t>(page->height / kTaperPart, 1);
  for (uint32_t y = 0; y < page->height; y += out.step) {
    if ((y & 0xff) == 0) check_abort();
    const uint32_t from_edge = std::min(y, page->height - 1 - y);
    const uint32_t taper =
        from_edge >= ramp ? kTaperOne : static_cast<uint32_t>(uint64_t{from_edge} * kTaperOne / ramp);
    line.add(page, y, taper, out.all, out.black);
    if (y % coarse_step == 0) coarse.add(page, y, taper, out.coarse, counted);
  }
  return out;
}

// The sum of the squared differences of neighbouring bins over the whole
// profile, and their mean over the bins inside the page at every column.
struct Score {
  double all = 0;
  double inner = 0;
};

// Bins of the profile for one slope and its score. Shared, a piece's pixels go to the two
// bins around its place in proportion to how near it lies, so the score
// moves smoothly with the slope instead of in steps of a whole bin.
class Profile {
 public:
  // bin_height: a power of two.
  Profile(const BitmapHeader* page, uint32_t bin_height)
      : shift_(std::countr_zero(bin_height)), width_(page->width), height_(page->height) {
    const double reach = std::tan((kProfileMaxDegrees + 1.0) * kDegree);
    offset_ = static_cast<int64_t>(std::ceil(page->width * reach)) + 1;
    const int64_t span = int64_t{page->height} + 2 * offset_;
    bins_.assign(static_cast<size_t>((span >> shift_) + 3), 0);
  }

  // shared: pieces shared between two bins; else each goes whole into the
  // bin it falls in.
  Score score(const Piece* pieces, size_t count, double slope, bool shared) {
    std::fill(bins_.begin(), bins_.end(), 0);
    constexpr int64_t kOne = int64_t{1} << kFixed;
    const int64_t t = std::llround(slope * kOne);
    const int64_t base = offset_ << kFixed;
    int64_t* bins = bins_.data();
    if (!shared) {
      const int shift = shift_ + kFixed;
      for (size_t i = 0; i < count; ++i) {
        const Piece& p = pieces[i];
        bins[((int64_t{p.y} << kFixed) + int64_t{p.x} * t + base) >> shift] += p.weight;
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        const Piece& p = pieces[i];
        // The place in bins, kFixed bits of it a fraction of a bin.
        const int64_t v = ((int64_t{p.y} << kFixed) + int64_t{p.x} * t + base) >> shift_;
        const int64_t at = v >> kFixed;
        const int64_t part = (v & (kOne - 1)) * p.weight;
        bins[at] += int64_t{p.weight} * kOne - part;
        bins[at + 1] += part;
      }
    }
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
    const int64_t count_bins = static_cast<int64_t>(bins_.size());
    for (int64_t i = 1; i < count_bins; ++i) {
      const double d = static_cast<double>(bins[i] - bins[i - 1]);
      score.all += d * d;
      if (i > first && i <= last) {
        score.inner += d * d;
        ++pairs;
      }
    }
    if (pairs > 0) score.inner /= static_cast<double>(pairs);
    return score;
  }

 private:
  int shift_;  // the bin height's power of two
  uint32_t width_;
  uint32_t height_;
  int64_t offset_ = 0;
  std::vector<int64_t> bins_;
};

}  // namespace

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

SkewProfileResult profile_skew(const BitmapHeader* page) {
  SkewProfileResult result;
  if (!page || !page->lines || page->width == 0 || page->height < 4) return result;
  const Pieces pieces = collect_pieces(page);
  if (pieces.black < kMinBlackPixels || pieces.coarse.size() < kMinPieces) return result;

  // Coarse sweep: every fourth collected line, bins as high, each piece
  // whole in its bin.
  Profile coarse(page, pieces.step * kCoarseLines);
  const int steps = static_cast<int>(std::lround(kProfileMaxDegrees / kCoarseStep));
  std::vector<double> all, inner;
  all.reserve(2 * steps + 1);
  inner.reserve(2 * steps + 1);
  for (int i = -steps; i <= steps; ++i) {
    if (((i + steps) & 15) == 0) check_abort();
    const Score s = coarse.score(pieces.coarse.data(), pieces.coarse.size(),
                                 std::tan(i * kCoarseStep * kDegree), false);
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
  Profile fine(page, pieces.step);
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
      fine_scores.push_back(
          fine.score(pieces.all.data(), pieces.all.size(), std::tan(at * kDegree), true).all);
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
