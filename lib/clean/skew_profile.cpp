#include "lib/clean/skew_profile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/skew_profile_parts.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/run_bytes.h"

// Code inlined whole where it is called (its loops kept in registers), and
// the AVX2 copy of the sweeps' additions, with GCC or Clang on x86-64.
#if defined(__x86_64__) && defined(__GNUC__)
#define QZ_PROFILE_X86 1
#define QZ_PROFILE_INLINE inline __attribute__((always_inline))
#define QZ_PROFILE_LAMBDA_INLINE __attribute__((always_inline))
#define QZ_PROFILE_NOINLINE __attribute__((noinline))
#else
#define QZ_PROFILE_X86 0
#define QZ_PROFILE_INLINE inline
#define QZ_PROFILE_LAMBDA_INLINE
#define QZ_PROFILE_NOINLINE
#endif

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
      : fine_(fine), coarse_(coarse), taper_(taper), divide_(divide) {
    fine_.start_line(static_cast<int32_t>(y));
    if (coarse_) coarse_->start_line(static_cast<int32_t>(y));
  }

  // Pixels x .. stop - 1, all inside one 16-column block.
  QZ_PROFILE_INLINE void add(uint32_t x, uint32_t stop) {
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

  // Pixels x .. stop - 1, all inside one 32-column block, on a line
  // without coarse pieces.
  QZ_PROFILE_INLINE void add_fine(uint32_t x, uint32_t stop) {
    const uint32_t block = x / kBlock;
    if (block != large_.block) {
      flush_large();
      large_ = Block{block};
    }
    const uint32_t n = stop - x;
    large_.count += n;
    large_.sum += (uint64_t{x} + stop - 1) * n;  // twice the sum of the columns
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

  QZ_PROFILE_INLINE void push(PieceList& list, const Block& b) const {
    list.push_entry(static_cast<uint16_t>(mean_column(b.sum, b.count, divide_)),
                    static_cast<uint16_t>(b.count * taper_));
  }
  QZ_PROFILE_INLINE void flush_small() {
    if (coarse_ && small_.count > 1) push(*coarse_, small_);
  }
  QZ_PROFILE_INLINE void flush_large() {
    if (large_.count > 1) push(fine_, large_);
  }

  PieceList& fine_;
  PieceList* coarse_;
  uint32_t taper_;
  bool divide_;  // each mean column by a division, the way before
  Block small_, large_;
};

// Calls black_run(start, end) on each black run of a line's run bytes
// (lib/image/model/bitmap.h) in turn, the runs black_runs gives, until it
// returns false. The bytes hold a white and a black run in turn, white
// first (a first white run of 0 when the line starts black), each a sum
// of bytes while they are 255, the line ended by a run of 0 (the first
// one excepted). A pair at a time, without a run's colour to follow.
template <class BlackRun>
inline void for_black_runs(const uint8_t* p, BlackRun black_run) {
  if (!p) return;
  uint32_t at = take_run_length(p);  // the first white run, of 0 too
  while (*p != 0) {
    const uint32_t start = at;
    at += take_run_length(p);
    if (!black_run(start, at)) return;
    if (*p == 0) return;
    at += take_run_length(p);
  }
}

}  // namespace

std::vector<Piece> PieceList::flat() const {
  std::vector<Piece> out;
  out.reserve(size());
  for (size_t l = 0; l < lines(); ++l) {
    for (size_t i = lines_[l].begin; i < line_end(l); ++i)
      out.push_back(Piece{static_cast<uint16_t>(entries_[i]),
                          static_cast<uint16_t>(entries_[i] >> 16), lines_[l].y});
  }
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
  // Room for a piece at every block of every line read: reserved, not
  // touched, so the lists never move and only what the page gives is
  // written.
  const size_t fine_lines = (uint64_t{page->height} + out.step - 1) / out.step;
  const size_t coarse_lines_read = (uint64_t{page->height} + coarse_step - 1) / coarse_step;
  out.all.reserve(std::min<uint64_t>(uint64_t{fine_lines} * blocks, kMaxPieces), fine_lines);
  out.coarse.reserve(std::min<uint64_t>(uint64_t{coarse_lines_read} * coarse_blocks, kMaxPieces),
                     coarse_lines_read);
  // The lines near the top and bottom of the page weigh less, down to 0
  // at the edges: the page's own edges are level whatever the slope of its
  // text (a dark surround cut at the edge, noise up to the edge), and at
  // full weight would give a peak at slope 0.
  const uint32_t ramp = std::max<uint32_t>(page->height / kTaperPart, 1);
  const uint32_t width = page->width;
  const bool plain = test_hooks().skew_profile_plain;
  const bool by_iterator = plain || test_hooks().skew_profile_run_iterator;
  for (uint32_t y = 0; y < page->height; y += out.step) {
    if ((y & 0xff) == 0) check_abort();
    const uint32_t from_edge = std::min(y, page->height - 1 - y);
    const uint32_t taper =
        from_edge >= ramp ? kTaperOne : static_cast<uint32_t>(uint64_t{from_edge} * kTaperOne / ramp);
    const bool coarse_line = y % coarse_step == 0;
    LineWalk walk(out.all, coarse_line ? &out.coarse : nullptr, y, taper, plain);
    // The runs of the line; pieces of 16 columns too on a line the coarse
    // sweep reads (on every line the way before), only those of 32
    // elsewhere, and none on a line of no weight (only its black pixels).
    const auto walk_line = [&]<int kPieces>() QZ_PROFILE_LAMBDA_INLINE {
      // The black run start .. end - 1; false once past the width.
      const auto black_run = [&](uint32_t start, uint32_t end) QZ_PROFILE_LAMBDA_INLINE {
        // Only pixels inside the width: the bins are sized for it.
        if (start >= width) return false;
        end = std::min(end, width);
        out.black += end - start;
        // Most runs lie inside one block (all of a screen's dots).
        if constexpr (kPieces == 16) {
          if (start / kCoarseBlock == (end - 1) / kCoarseBlock) [[likely]] {
            walk.add(start, end);
            return true;
          }
          for (uint32_t x = start; x < end;) {
            const uint32_t stop = std::min(end, (x / kCoarseBlock + 1) * kCoarseBlock);
            walk.add(x, stop);
            x = stop;
          }
        } else if constexpr (kPieces == 32) {
          if (start / kBlock == (end - 1) / kBlock) [[likely]] {
            walk.add_fine(start, end);
            return true;
          }
          for (uint32_t x = start; x < end;) {
            const uint32_t stop = std::min(end, (x / kBlock + 1) * kBlock);
            walk.add_fine(x, stop);
            x = stop;
          }
        }
        return true;
      };
      if (by_iterator) {
        for (Run r : black_runs(page->lines[y]))
          if (!black_run(r.start, r.end())) break;
      } else {
        for_black_runs(page->lines[y].runs, black_run);
      }
    };
    if (taper == 0) {
      walk_line.template operator()<0>();
    } else if (coarse_line || plain) {
      walk_line.template operator()<16>();
    } else {
      walk_line.template operator()<32>();
    }
    walk.finish();
  }
  return out;
}

size_t Profile::bins_needed(const BitmapHeader* page, uint32_t bin_height, double max_degrees,
                            uint32_t phases) {
  const int shift = std::countr_zero(bin_height);
  const int phase_shift = std::min(std::countr_zero(std::max<uint32_t>(phases, 1)), kMaxPhaseShift);
  const double reach = std::tan((max_degrees + 1.0) * (std::numbers::pi / 180.0));
  const int64_t offset = static_cast<int64_t>(std::ceil(page->width * reach)) + 1;
  const int64_t span = int64_t{page->height} + 2 * offset;
  return static_cast<size_t>(((span << phase_shift) >> shift) + (3 << phase_shift));
}

Profile::Profile(const BitmapHeader* page, uint32_t bin_height, double max_degrees, uint32_t phases,
                 int64_t* storage)
    : shift_(std::countr_zero(bin_height)),
      phase_shift_(std::min(std::countr_zero(std::max<uint32_t>(phases, 1)), kMaxPhaseShift)),
      width_(page->width),
      height_(page->height),
      n_(bins_needed(page, bin_height, max_degrees, phases)),
      bins_(storage) {
  const double reach = std::tan((max_degrees + 1.0) * (std::numbers::pi / 180.0));
  offset_ = static_cast<int64_t>(std::ceil(page->width * reach)) + 1;
}

Profile::Profile(const BitmapHeader* page, uint32_t bin_height, double max_degrees, uint32_t phases)
    : Profile(page, bin_height, max_degrees, phases, nullptr) {
  own_ = std::make_unique<int64_t[]>(n_);  // all 0
  bins_ = own_.get();
}

std::vector<int64_t> Profile::bins() const {
  std::vector<int64_t> out(n_, 0);
  std::copy(bins_ + used_from_, bins_ + used_to_, out.begin() + static_cast<ptrdiff_t>(used_from_));
  return out;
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

// The same over a list kept by line: add(entry, row) with row_of(y) of
// the piece's line, worked out once a line. Each stream keeps the line it
// is in and moves to the next one when it reaches that line's end (every
// line kept has pieces).
template <size_t n, class RowOf, class Add>
void in_line_streams(const PieceList& pieces, RowOf row_of, Add add) {
  const size_t count = pieces.size();
  if (count == 0) return;
  const uint32_t* entries = pieces.entries();
  const PieceList::Line* lines = pieces.line_data();
  const PieceList::Line* lines_end = lines + pieces.lines();
  // The line of piece i.
  const auto line_of = [&](size_t i) {
    return static_cast<size_t>(
        std::upper_bound(lines, lines_end, i,
                         [](size_t v, const PieceList::Line& l) { return v < l.begin; }) -
        lines - 1);
  };
  const size_t q = count / n;
  if (q > 0) {
    struct Cursor {
      const uint32_t* at;
      const uint32_t* end;  // of its line
      int64_t row;
      size_t line;
    };
    Cursor c[n];
    for (size_t k = 0; k < n; ++k) {
      c[k].line = line_of(k * q);
      c[k].at = entries + k * q;
      c[k].end = entries + pieces.line_end(c[k].line);
      c[k].row = row_of(lines[c[k].line].y);
    }
    const auto step = [&](Cursor& s) {
      if (s.at == s.end) [[unlikely]] {
        ++s.line;
        s.end = entries + pieces.line_end(s.line);
        s.row = row_of(lines[s.line].y);
      }
      add(*s.at++, s.row);
    };
    const auto in_turn = [&]<size_t... k>(std::index_sequence<k...>) {
      for (size_t i = 0; i < q; ++i) (step(c[k]), ...);
    };
    in_turn(std::make_index_sequence<n>{});
  }
  size_t i = n * q;
  if (i == count) return;
  size_t line = line_of(i);
  size_t end = pieces.line_end(line);
  int64_t row = row_of(lines[line].y);
  for (; i < count; ++i) {
    if (i == end) {
      ++line;
      end = pieces.line_end(line);
      row = row_of(lines[line].y);
    }
    add(entries[i], row);
  }
}

}  // namespace

void Profile::add_whole(const Piece* pieces, size_t count, int64_t t) {
  const int shift = shift_ + kFixed;
  const int phases = phase_shift_;
  const int64_t base = offset_ << kFixed;
  int64_t* bins = bins_;
  in_streams(pieces, count, plain_, [&](const Piece& p) {
    bins[(((int64_t{p.y} << kFixed) + int64_t{p.x} * t + base) << phases) >> shift] += p.weight;
  });
}

void Profile::add_shared(const Piece* pieces, size_t count, int64_t t) {
  constexpr int64_t kOne = int64_t{1} << kFixed;
  const int phases = phase_shift_;
  const int64_t base = offset_ << kFixed;
  int64_t* bins = bins_;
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

namespace {

// The additions of the two below with the shifts as constants: the bins'
// and the phases' powers of two of the coarse sweep at 300 dpi and above,
// from 150 dpi and below it, and of the fine sweep (a shift of -1: the
// profile's own, for the other sizes).
template <int kPhases, int kShift>
void add_whole_lines(const PieceList& pieces, int64_t t, int64_t base, int phases, int shift,
                     int64_t* bins) {
  if constexpr (kShift >= 0) {
    phases = kPhases;
    shift = kShift + kFixed;
  }
  in_line_streams<8>(
      pieces, [&](int32_t y) { return (int64_t{y} << kFixed) + base; },
      [&](uint32_t e, int64_t row) {
        bins[((row + int64_t{e & 0xffff} * t) << phases) >> shift] += e >> 16;
      });
}

template <int kPhases, int kShift>
void add_shared_lines(const PieceList& pieces, int64_t t, int64_t base, int phases, int shift,
                      int64_t* bins) {
  constexpr int64_t kOne = int64_t{1} << kFixed;
  if constexpr (kShift >= 0) {
    phases = kPhases;
    shift = kShift;
  }
  in_line_streams<8>(
      pieces, [&](int32_t y) { return (int64_t{y} << kFixed) + base; },
      [&](uint32_t e, int64_t row) {
        const int64_t weight = e >> 16;
        const int64_t v = ((row + int64_t{e & 0xffff} * t) << phases) >> shift;
        const int64_t at = v >> kFixed;
        const int64_t part = (v & (kOne - 1)) * weight;
        bins[at] += weight * kOne - part;
        bins[at + 1] += part;
      });
}

}  // namespace

// The same sums as the two above (the line's part of the place, y << kFixed
// plus the offset, is taken once a line).
void Profile::add_whole(const PieceList& pieces, int64_t t) {
  const int64_t base = offset_ << kFixed;
  const int phases = phase_shift_, shift = shift_ + kFixed;
  if (phase_shift_ == 0 && shift_ == 2) {
    add_whole_lines<0, 2>(pieces, t, base, phases, shift, bins_);
  } else if (phase_shift_ == 0 && shift_ == 1) {
    add_whole_lines<0, 1>(pieces, t, base, phases, shift, bins_);
  } else if (phase_shift_ == 0 && shift_ == 0) {
    add_whole_lines<0, 0>(pieces, t, base, phases, shift, bins_);
  } else {
    add_whole_lines<0, -1>(pieces, t, base, phases, shift, bins_);
  }
}

void Profile::add_shared(const PieceList& pieces, int64_t t) {
  const int64_t base = offset_ << kFixed;
  if (phase_shift_ == 2 && shift_ == 0) {
    add_shared_lines<2, 0>(pieces, t, base, phase_shift_, shift_, bins_);
  } else {
    add_shared_lines<0, -1>(pieces, t, base, phase_shift_, shift_, bins_);
  }
}

Score Profile::score(const PieceList& pieces, double slope, bool shared) {
  return score_with(pieces.min_y(), pieces.max_y(), pieces.size() > 0, slope, [&](int64_t t) {
    if (shared) {
      add_shared(pieces, t);
    } else {
      add_whole(pieces, t);
    }
  });
}

Score Profile::score(const std::vector<Piece>& pieces, double slope, bool shared) {
  int32_t min_y = INT32_MAX, max_y = INT32_MIN;
  for (const Piece& p : pieces) {
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return score_with(min_y, max_y, !pieces.empty(), slope, [&](int64_t t) {
    if (shared) {
      add_shared(pieces.data(), pieces.size(), t);
    } else {
      add_whole(pieces.data(), pieces.size(), t);
    }
  });
}

std::pair<int64_t, int64_t> Profile::inner_rows(double slope) const {
  // The inner score takes only bins that every column of the page
  // reaches: the top and bottom edges of the page itself are level at
  // slope 0 whatever the content, and give any busy page a peak there.
  const double drift = static_cast<double>(width_) * slope;
  const int64_t first =
      static_cast<int64_t>(std::ceil((offset_ + std::max(0.0, drift)) / (1 << shift_)));
  const int64_t last = static_cast<int64_t>(
      std::floor((offset_ + height_ + std::min(0.0, drift)) / (1 << shift_))) - 1;
  return {first, last};
}

namespace {

// The score of count whole bins, each stride values after the one before.
// The pairs before the page's inner bins, inside them and after them by
// loops of their own.
template <size_t stride>
Score whole_bins_score(const int64_t* bins, int64_t count, int64_t first, int64_t last) {
  Score score;
  const int64_t inner_from = std::clamp<int64_t>(first + 1, 1, std::max<int64_t>(count, 1));
  const int64_t inner_to = std::clamp<int64_t>(last + 1, inner_from, std::max<int64_t>(count, 1));
  const auto d_at = [&](int64_t i) {
    return static_cast<double>(bins[i * stride] - bins[(i - 1) * stride]);
  };
  double all = 0, inner = 0;
  for (int64_t i = 1; i < inner_from; ++i) {
    const double d = d_at(i);
    all += d * d;
  }
  for (int64_t i = inner_from; i < inner_to; ++i) {
    const double d = d_at(i);
    all += d * d;
    inner += d * d;
  }
  for (int64_t i = inner_to; i < count; ++i) {
    const double d = d_at(i);
    all += d * d;
  }
  score.all = all;
  score.inner = inner;
  const int64_t pairs = inner_to - inner_from;
  if (pairs > 0) score.inner /= static_cast<double>(pairs);
  return score;
}

// The additions of score_slopes. A piece of column x on a line y that is
// a multiple of the bin height, bins k = y / height, lies at bin
// k + ((base + x * t) >> shift) at slope t: the same bin as the one-slope
// way's ((y << kFixed) + base + x * t) >> shift, the line's part of the
// place being whole bins. Each slope's bin b sits at b * batch + slope,
// beside the other slopes' bin b.
//
// The bins of one piece at every slope of the batch (worked out together,
// in the lanes of a register where the processor has them), added to the
// bins of its line (row: bins + k * batch).
template <size_t batch>
QZ_PROFILE_INLINE void add_at_slopes(uint32_t e, int64_t* row, const int32_t* slope, int32_t base,
                                    int shift) {
  const int32_t x = static_cast<int32_t>(e & 0xffff);
  const int64_t weight = e >> 16;
  int32_t at[batch];
  for (size_t s = 0; s < batch; ++s)
    at[s] = ((base + x * slope[s]) >> shift) * static_cast<int32_t>(batch) + static_cast<int32_t>(s);
#pragma GCC unroll 8
  for (size_t s = 0; s < batch; ++s) row[at[s]] += weight;
}

// The same for shared pieces, with phases (the fine sweep's). A line y
// that is a multiple of the bin height starts at sub-bin
// (y >> shift) << phases, and the rest of the place,
// ((base + x * t) << phases) >> shift, holds the piece's sub-bin beyond
// the line's above its kFixed fraction bits and its share of the next
// sub-bin below them: the same split as the one-slope way's
// (((y << kFixed) + base + x * t) << phases) >> shift, the line's part
// being whole sub-bins. row is the bins of sub-bin lift >> kFixed beyond
// the line's first. The weight in kFixed bits and the share of it fit 32
// bits unsigned (a weight is below 2^16).
template <size_t batch>
QZ_PROFILE_INLINE void add_shared_at_slopes(uint32_t e, int64_t* row, const int32_t* slope,
                                           int32_t base, int phases, int shift, int32_t lift) {
  const int32_t x = static_cast<int32_t>(e & 0xffff);
  const uint32_t weight = e >> 16;
  int32_t at[batch];
  uint32_t part[batch];
  for (size_t s = 0; s < batch; ++s) {
    const int32_t v =
        (static_cast<int32_t>(static_cast<uint32_t>(base + x * slope[s]) << phases) >> shift) -
        lift;
    at[s] = (v >> kFixed) * static_cast<int32_t>(batch) + static_cast<int32_t>(s);
    part[s] = static_cast<uint32_t>(v & 0xffff) * weight;
  }
  const uint32_t whole = weight << kFixed;
#pragma GCC unroll 8
  for (size_t s = 0; s < batch; ++s) {
    row[at[s]] += whole - part[s];
    row[at[s] + batch] += part[s];
  }
}

// The pieces in two streams, the lines of the first and of the second
// half of the pieces in turn: a piece's bins are mostly those of the
// piece before on its line, and an addition waits for the one before to
// the same bin; the other stream's lie elsewhere.
template <size_t batch>
QZ_PROFILE_INLINE void add_side_by_side(const PieceList& pieces, const int32_t* t, int32_t base,
                                       int shift, int line_shift, int64_t* bins) {
  int32_t slope[batch];
  for (size_t s = 0; s < batch; ++s) slope[s] = t[s];
  const uint32_t* entries = pieces.entries();
  const PieceList::Line* lines = pieces.line_data();
  const size_t count = pieces.lines();
  const auto row_of = [&](size_t l) QZ_PROFILE_LAMBDA_INLINE {
    return bins + (static_cast<size_t>(lines[l].y) >> line_shift) * batch;
  };
  // The second stream starts at the line holding the middle piece.
  size_t mid = 0;
  while (mid < count && lines[mid].begin < pieces.size() / 2) ++mid;
  size_t la = 0, lb = mid;
  const uint32_t* a = entries;
  const uint32_t* a_end = count > 0 ? entries + pieces.line_end(0) : entries;
  const uint32_t* a_stop = mid < count ? entries + lines[mid].begin : entries + pieces.size();
  int64_t* ra = count > 0 ? row_of(0) : bins;
  const uint32_t* b = a_stop;
  const uint32_t* b_end = mid < count ? entries + pieces.line_end(mid) : b;
  const uint32_t* b_stop = entries + pieces.size();
  int64_t* rb = mid < count ? row_of(mid) : bins;
  // A stream's next piece: its line moved on when the piece starts the
  // next line.
  const auto next = [&](const uint32_t*& at, const uint32_t*& line_end, size_t& line, int64_t*& row)
                        QZ_PROFILE_LAMBDA_INLINE {
    if (at == line_end) {
      ++line;
      line_end = entries + pieces.line_end(line);
      row = row_of(line);
    }
    add_at_slopes<batch>(*at++, row, slope, base, shift);
  };
  while (a < a_stop && b < b_stop) {
    next(a, a_end, la, ra);
    next(b, b_end, lb, rb);
  }
  while (a < a_stop) next(a, a_end, la, ra);
  while (b < b_stop) next(b, b_end, lb, rb);
}

// The phased score (Profile) of one slope worked out a run of sub-bins
// at a time: the sub-bins from .. read_to - 1 in turn, the rest 0.
class PhasedScore {
 public:
  PhasedScore() = default;
  PhasedScore(int phase_shift, size_t from, size_t read_to, int64_t first, int64_t last)
      : phase_shift_(phase_shift),
        phases_(int64_t{1} << phase_shift),
        start_(static_cast<int64_t>(from)),
        stop_(static_cast<int64_t>(read_to)),
        first_(first),
        last_(last) {}
  int64_t phases() const { return phases_; }
  int64_t start() const { return start_; }
  // Sub-bins j .. end - 1 of those from .. read_to - 1 (the next ones in
  // turn), sub-bin g at bins[(g - bins_base) * stride]; the sub-bins
  // from j - phases on lie there too.
  void run(const int64_t* bins, int64_t bins_base, int64_t stride, int64_t j, int64_t end) {
    j = std::max(j, start_);
    end = std::min(end, stop_);
    if (j >= end) return;
    // Whole bins started at every phase: the bin ending at sub-bin j holds
    // sub-bins j - phases + 1 .. j, and it is set against the whole bin
    // before it, ending at j - phases.
    // The whole bins ending at the last phases sub-bins are kept in a
    // ring: the one ending at j - phases is the one it replaces.
    // Past the reachable bins the whole bins hold pieces for 2 * phases - 1
    // more sub-bins; before them every whole bin is 0.
    // The sub-bins in runs over which it is the same whether one phases
    // back is read, whether the pair counts and whether it lies inside the
    // page, each run by a loop without those tests.
    const int64_t bounds[] = {start_ + phases_, 2 * phases_ - 1, (first_ + 1) << phase_shift_,
                              (last_ + 1) << phase_shift_};
    const int64_t* at = bins + (j - bins_base) * stride;
    while (j < end) {
      int64_t next = end;
      for (const int64_t b : bounds)
        if (b > j && b < next) next = b;
      const bool back = j >= bounds[0];
      const bool counted = j >= bounds[1];
      const bool inside = j >= bounds[2] && j < bounds[3];
      const int key = (back ? 4 : 0) | (counted ? 2 : 0) | (inside ? 1 : 0);
      switch (key) {
        case 0: run_of<false, false, false>(at, stride, j, next); break;
        case 1: run_of<false, false, true>(at, stride, j, next); break;
        case 2: run_of<false, true, false>(at, stride, j, next); break;
        case 3: run_of<false, true, true>(at, stride, j, next); break;
        case 4: run_of<true, false, false>(at, stride, j, next); break;
        case 5: run_of<true, false, true>(at, stride, j, next); break;
        case 6: run_of<true, true, false>(at, stride, j, next); break;
        default: run_of<true, true, true>(at, stride, j, next); break;
      }
      at += (next - j) * stride;
      j = next;
    }
  }
  // The score, of a profile of count_bins sub-bins.
  Score finish(int64_t count_bins) const {
    Score score = score_;
    // Every pair inside the page counts, 0 or not.
    const int64_t pair_from = std::max(2 * phases_ - 1, (first_ + 1) << phase_shift_);
    const int64_t pair_to = std::min(count_bins - 1, ((last_ + 1) << phase_shift_) - 1);
    const int64_t pairs = std::max<int64_t>(pair_to - pair_from + 1, 0);
    score.all /= static_cast<double>(phases_);
    if (pairs > 0) score.inner /= static_cast<double>(pairs);
    return score;
  }

 private:
  int phase_shift_ = 0;
  int64_t phases_ = 1;
  int64_t start_ = 0, stop_ = 0;
  int64_t first_ = 0, last_ = 0;
  // Sub-bins j .. end - 1, the first at at: back, one phases back is
  // read; counted, the pair counts; inside, it lies inside the page.
  template <bool back, bool counted, bool inside>
  void run_of(const int64_t* at, int64_t stride, int64_t j, int64_t end) {
    const int64_t mask = phases_ - 1, behind = phases_ * stride;
    int64_t here = here_;
    double all = score_.all, inner = score_.inner;
    for (; j < end; ++j, at += stride) {
      here += *at;
      if constexpr (back) here -= at[-behind];
      const int64_t before = ring_[j & mask];
      ring_[j & mask] = here;
      if constexpr (counted) {
        const double d = static_cast<double>(here - before);
        all += d * d;
        if constexpr (inside) inner += d * d;
      }
    }
    here_ = here;
    score_.all = all;
    score_.inner = inner;
  }

  int64_t ring_[1 << kMaxPhaseShift] = {};
  int64_t here_ = 0;
  Score score_;
};

Score phased_score(const int64_t* bins, int64_t count_bins, int phase_shift, size_t from,
                   size_t read_to, int64_t first, int64_t last) {
  PhasedScore score(phase_shift, from, read_to, first, last);
  score.run(bins, 0, 1, static_cast<int64_t>(from), static_cast<int64_t>(read_to));
  return score.finish(count_bins);
}

// The shared pieces' sub-bins at the slopes of a batch side by side (sub-bin
// g of slope s at (g - base) * batch + s), held only over a window of the
// sub-bins that moves down the page with the lines: a line adds to a band
// of sub-bins from its own first on, no wider than the pieces' slope
// reaches across the page, and the lines come in order, so every sub-bin
// below the band of the line at hand is complete. Those are scored, in
// order, and the window moves on past them. The sub-bins of the whole
// page side by side would be eight times the one slope's, much more than
// the processor's caches hold, and all fresh memory on every measure.
class SharedWindow {
 public:
  static constexpr int64_t kBatch = Profile::kSlopeBatch;

  // lo and hi: the least and the greatest sub-bin beyond a line's first
  // that a piece adds to, at any slope of the batch (its share of the next
  // sub-bin included); first_line: the first line's first sub-bin;
  // scores: count slopes' scores.
  SharedWindow(std::vector<int64_t>& storage, int64_t lo, int64_t hi, int64_t first_line,
               PhasedScore* scores, size_t count)
      : lo_(lo), scores_(scores), count_(count), phases_(scores[0].phases()) {
    done_ = INT64_MAX;
    for (size_t s = 0; s < count; ++s) done_ = std::min(done_, scores[s].start());
    // Room for the band of one line, the phases before it that a score
    // reads, and as much again so that the window moves seldom.
    size_ = 2 * (hi - lo + 1 + phases_) + 256;
    const size_t need = static_cast<size_t>(size_ * kBatch);
    if (storage.size() < need) {
      storage.clear();
      storage.resize(need);
    }
    bins_ = storage.data();
    std::fill(bins_, bins_ + need, 0);
    base_ = std::min(first_line + lo, done_) - phases_;
  }

  // The bins of a line starting at sub-bin first, at its sub-bin lo (the
  // window moved on first when the line's band passes its end).
  int64_t* line(int64_t first, int64_t hi) {
    if (first + hi >= base_ + size_) move_to(first + lo_);
    return bins_ + (first + lo_ - base_) * kBatch;
  }

  // Scores the sub-bins up to stop - 1 (the lines all added).
  QZ_PROFILE_NOINLINE void finish(int64_t stop) { score_to(stop); }

 private:
  // Scores every slope's sub-bins up to stop - 1, in order, the window
  // moved on (0 past its end) as they pass it. Out of line: the scores'
  // sums are worked out in one place, whatever processor the additions
  // are compiled for.
  QZ_PROFILE_NOINLINE void score_to(int64_t stop) {
    while (done_ < stop) {
      const int64_t end = std::min(stop, base_ + size_);
      if (end <= done_) {
        shift_to(done_ - phases_);
        continue;
      }
      for (size_t s = 0; s < count_; ++s)
        scores_[s].run(bins_ + s, base_, kBatch, done_, end);
      done_ = end;
    }
  }

  // The window to start at sub-bin to (not before its start now).
  void shift_to(int64_t to) {
    const int64_t by = std::min(to - base_, size_);
    std::copy(bins_ + by * kBatch, bins_ + size_ * kBatch, bins_);
    std::fill(bins_ + (size_ - by) * kBatch, bins_ + size_ * kBatch, 0);
    base_ = to;
  }

  // Scores the sub-bins below next (no line to come adds to them) and
  // moves the window to start the phases before it (the scores read
  // them).
  QZ_PROFILE_NOINLINE void move_to(int64_t next) {
    score_to(next);
    shift_to(std::max(base_, next - phases_));
  }

  int64_t lo_;
  PhasedScore* scores_;
  size_t count_;
  int64_t phases_;
  int64_t size_ = 0;  // sub-bins in the window
  int64_t* bins_ = nullptr;
  int64_t base_ = 0;  // the page's sub-bin at the window's first
  int64_t done_ = 0;  // the next sub-bin to score
};

// The shared additions of a batch of slopes, the lines in order, through
// the window. t: the slopes (unused ones 0); the window's band lo .. hi.
template <size_t batch>
QZ_PROFILE_INLINE void add_shared_side_by_side(const PieceList& pieces, const int32_t* t,
                                              int32_t base, int phases, int shift, int64_t lo,
                                              int64_t hi, SharedWindow& window) {
  int32_t slope[batch];
  for (size_t s = 0; s < batch; ++s) slope[s] = t[s];
  const int32_t lift = static_cast<int32_t>(lo << kFixed);
  const uint32_t* entries = pieces.entries();
  const PieceList::Line* lines = pieces.line_data();
  for (size_t l = 0; l < pieces.lines(); ++l) {
    const int64_t first = (int64_t{lines[l].y} >> shift) << phases;
    int64_t* row = window.line(first, hi);
    const uint32_t* end = entries + pieces.line_end(l);
    for (const uint32_t* e = entries + lines[l].begin; e < end; ++e)
      add_shared_at_slopes<batch>(*e, row, slope, base, phases, shift, lift);
  }
}

void add_side_by_side_baseline(const PieceList& pieces, const int32_t* t, int32_t base, int shift,
                               int line_shift, int64_t* bins) {
  add_side_by_side<Profile::kSlopeBatch>(pieces, t, base, shift, line_shift, bins);
}

void add_shared_side_by_side_baseline(const PieceList& pieces, const int32_t* t, int32_t base,
                                      int phases, int shift, int64_t lo, int64_t hi,
                                      SharedWindow& window) {
  add_shared_side_by_side<Profile::kSlopeBatch>(pieces, t, base, phases, shift, lo, hi, window);
}

#if QZ_PROFILE_X86
// The same code with the bins of the eight slopes worked out in one
// register of eight lanes.
__attribute__((target("avx2"))) void add_side_by_side_avx2(const PieceList& pieces,
                                                             const int32_t* t, int32_t base,
                                                             int shift, int line_shift,
                                                             int64_t* bins) {
  add_side_by_side<Profile::kSlopeBatch>(pieces, t, base, shift, line_shift, bins);
}

__attribute__((target("avx2"))) void add_shared_side_by_side_avx2(
    const PieceList& pieces, const int32_t* t, int32_t base, int phases, int shift, int64_t lo,
    int64_t hi, SharedWindow& window) {
  add_shared_side_by_side<Profile::kSlopeBatch>(pieces, t, base, phases, shift, lo, hi, window);
}

bool cpu_has_avx2() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return ok;
}
#endif

bool use_avx2() {
#if QZ_PROFILE_X86
  return cpu_has_avx2() && !test_hooks().skew_profile_baseline_cpu;
#else
  return false;
#endif
}

}  // namespace

std::pair<size_t, size_t> Profile::used_bins(int32_t min_y, int32_t max_y, bool any,
                                             int64_t t) const {
  const size_t n = n_;
  // The bins the pieces can reach: from the first line's at its lowest
  // place across the width to the last line's at its highest, and the
  // next one that a shared piece adds to. With phases the bins are many
  // (four a line) and most of them lie in the margins that the sweep's
  // largest slope needs and the page's blank top and bottom: only the
  // reachable ones are cleared and scored (the rest are never touched).
  // The way before clears and scores them all.
  size_t from = 0, to = n;
  if (phase_shift_ > 0 && !plain_) {
    from = to = 0;
    if (any) {
      const int64_t base = offset_ << kFixed;
      const int64_t reach = int64_t{width_} * t;
      const auto bin_of = [&](int64_t y, int64_t across) {
        const int64_t v = (((y << kFixed) + across + base) << phase_shift_) >> shift_;
        return static_cast<size_t>(std::clamp<int64_t>(v >> kFixed, 0, static_cast<int64_t>(n)));
      };
      from = bin_of(min_y, std::min<int64_t>(reach, 0));
      to = std::min(bin_of(max_y, std::max<int64_t>(reach, 0)) + 2, n);
    }
  }
  const int64_t count_bins = static_cast<int64_t>(n);
  const int64_t phases = int64_t{1} << phase_shift_;
  // The bins the score reads: with phases, up to 2 * phases - 1 past the
  // reachable ones (0 there).
  const size_t read_to =
      phase_shift_ == 0
          ? n
          : static_cast<size_t>(std::min(static_cast<int64_t>(to) + 2 * phases, count_bins));
  return {from, read_to};
}

void Profile::score_slopes(const PieceList& pieces, const double* slopes, size_t count,
                           Score* out, bool shared) {
  constexpr size_t kBatch = kSlopeBatch;
  count = std::min(count, kBatch);
  plain_ = test_hooks().skew_profile_plain;
  const int line_shift = shift_;
  const int64_t line_mask = (int64_t{1} << line_shift) - 1;
  // Lines that are multiples of the bin height (in order, shared), and
  // every place base + x * t of a column below 2^16 (times the phases,
  // shared) within 32 bits. A lone slope takes the one-slope way, the
  // cheaper one.
  bool together = count > 1 && !plain_ &&
                  (shared ? phase_shift_ > 0 && !test_hooks().skew_profile_fine_one_slope
                          : phase_shift_ == 0 && !test_hooks().skew_profile_one_slope);
  int32_t t[kBatch] = {};
  const int64_t base = offset_ << kFixed;
  const int64_t times = shared ? int64_t{1} << phase_shift_ : 1;
  for (size_t s = 0; s < count && together; ++s) {
    const int64_t ts = std::llround(slopes[s] * (int64_t{1} << kFixed));
    const int64_t reach = int64_t{0xffff} * (ts < 0 ? -ts : ts);
    if ((base + reach) * times > INT32_MAX || (base - reach) * times < INT32_MIN) together = false;
    t[s] = static_cast<int32_t>(ts);
  }
  const PieceList::Line* lines = pieces.line_data();
  for (size_t l = 0; l < pieces.lines() && together; ++l) {
    if ((lines[l].y & line_mask) != 0 || lines[l].y < 0) together = false;
    if (shared && l > 0 && lines[l].y < lines[l - 1].y) together = false;
  }
  if (!together) {
    for (size_t s = 0; s < count; ++s) out[s] = score(pieces, slopes[s], shared);
    return;
  }
  const int32_t base32 = static_cast<int32_t>(base);
  if (shared) {
    score_shared_slopes(pieces, slopes, t, count, out);
    return;
  }
  if (side_by_side_.size() != n_ * kBatch) side_by_side_.resize(n_ * kBatch);
  std::fill(side_by_side_.begin(), side_by_side_.end(), 0);
  int64_t* bins = side_by_side_.data();
  const int shift = shift_ + kFixed;
#if QZ_PROFILE_X86
  if (use_avx2()) {
    add_side_by_side_avx2(pieces, t, base32, shift, line_shift, bins);
  } else {
    add_side_by_side_baseline(pieces, t, base32, shift, line_shift, bins);
  }
#else
  add_side_by_side_baseline(pieces, t, base32, shift, line_shift, bins);
#endif
  for (size_t s = 0; s < count; ++s) {
    const auto [first, last] = inner_rows(slopes[s]);
    out[s] = whole_bins_score<kBatch>(bins + s, static_cast<int64_t>(n_), first, last);
  }
}

void Profile::score_shared_slopes(const PieceList& pieces, const double* slopes, const int32_t* t,
                                  size_t count, Score* out) {
  constexpr size_t kBatch = kSlopeBatch;
  const int64_t base = offset_ << kFixed;
  const int phases = phase_shift_, shift = shift_;
  PhasedScore scores[kBatch];
  int64_t stop = 0;
  for (size_t s = 0; s < count; ++s) {
    const auto [from, read_to] = used_bins(pieces.min_y(), pieces.max_y(), pieces.size() > 0, t[s]);
    const auto [first, last] = inner_rows(slopes[s]);
    scores[s] = PhasedScore(phases, from, read_to, first, last);
    stop = std::max(stop, static_cast<int64_t>(read_to));
  }
  // The band of sub-bins beyond a line's first that its pieces add to, at
  // every slope of the batch (the unused ones at 0 too): the places of
  // the columns at its ends, 0 and the greatest column.
  uint32_t max_x = 0;
  const uint32_t* entries = pieces.entries();
  const size_t pieces_count = pieces.size();
  for (size_t i = 0; i < pieces_count; ++i) max_x = std::max(max_x, entries[i] & 0xffff);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (size_t s = 0; s < kBatch; ++s) {
    for (const int64_t x : {int64_t{0}, int64_t{max_x}}) {
      const int64_t at = (((base + x * t[s]) << phases) >> shift) >> kFixed;
      lo = std::min(lo, at);
      hi = std::max(hi, at + 1);
    }
  }
  const int64_t first_line =
      pieces.lines() > 0 ? (int64_t{pieces.line_data()[0].y} >> shift) << phases : 0;
  SharedWindow window(side_by_side_, lo, hi, first_line, scores, count);
  const int32_t base32 = static_cast<int32_t>(base);
#if QZ_PROFILE_X86
  if (use_avx2()) {
    add_shared_side_by_side_avx2(pieces, t, base32, phases, shift, lo, hi, window);
  } else {
    add_shared_side_by_side_baseline(pieces, t, base32, phases, shift, lo, hi, window);
  }
#else
  add_shared_side_by_side_baseline(pieces, t, base32, phases, shift, lo, hi, window);
#endif
  window.finish(stop);
  for (size_t s = 0; s < count; ++s) out[s] = scores[s].finish(static_cast<int64_t>(n_));
}

template <class Add>
Score Profile::score_with(int32_t min_y, int32_t max_y, bool any, double slope, Add add) {
  const int64_t t = std::llround(slope * (int64_t{1} << kFixed));
  plain_ = test_hooks().skew_profile_plain;
  const auto [from, read_to] = used_bins(min_y, max_y, any, t);
  if (own_) {
    // Bins of its own are 0 outside what the last score used.
    std::fill(bins_ + used_from_, bins_ + used_to_, 0);
  } else {
    std::fill(bins_ + from, bins_ + read_to, 0);
  }
  used_from_ = from;
  used_to_ = read_to;
  add(t);
  const int64_t* bins = bins_;
  const auto [first, last] = inner_rows(slope);
  const int64_t count_bins = static_cast<int64_t>(n_);
  if (phase_shift_ == 0) return whole_bins_score<1>(bins, count_bins, first, last);
  return phased_score(bins, count_bins, phase_shift_, from, read_to, first, last);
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

  // One block of bins serves both sweeps (the fine one needs the more);
  // a score clears only the bins it uses. The way before (test_hooks.h)
  // gives each sweep bins of its own, all cleared, and adds whole pieces.
  const bool before = test_hooks().skew_profile_whole_pieces || test_hooks().skew_profile_plain;
  const size_t need =
      std::max(Profile::bins_needed(page, pieces.step * lines, kProfileMaxDegrees),
               Profile::bins_needed(page, pieces.step, kProfileMaxDegrees, kFinePhases));
  std::unique_ptr<int64_t[]> block;
  std::vector<Piece> whole_coarse, whole_all;
  if (before) {
    whole_coarse = pieces.coarse.flat();
    whole_all = pieces.all.flat();
  } else {
    block = std::make_unique_for_overwrite<int64_t[]>(need);
  }
  const auto make_profile = [&](uint32_t bin_height, uint32_t phases) {
    return before ? Profile(page, bin_height, kProfileMaxDegrees, phases)
                  : Profile(page, bin_height, kProfileMaxDegrees, phases, block.get());
  };
  const auto score = [&](Profile& profile, bool fine, double slope) {
    if (before) return profile.score(fine ? whole_all : whole_coarse, slope, fine);
    return profile.score(fine ? pieces.all : pieces.coarse, slope, fine);
  };

  // Coarse sweep: every fourth collected line at 300 dpi, bins as high,
  // each piece whole in its bin.
  Profile coarse = make_profile(pieces.step * lines, 1);
  const int steps = static_cast<int>(std::lround(kProfileMaxDegrees / kCoarseStep));
  std::vector<double> all, inner;
  all.reserve(2 * steps + 1);
  inner.reserve(2 * steps + 1);
  if (before) {
    for (int i = -steps; i <= steps; ++i) {
      if (((i + steps) & 15) == 0) check_abort();
      const Score s = score(coarse, false, std::tan(i * kCoarseStep * kDegree));
      all.push_back(s.all);
      inner.push_back(s.inner);
    }
  } else {
    // Eight slopes a walk of the pieces.
    for (int i = -steps; i <= steps; i += static_cast<int>(Profile::kSlopeBatch)) {
      if (((i + steps) & 15) == 0) check_abort();
      const size_t count = std::min<size_t>(Profile::kSlopeBatch, static_cast<size_t>(steps - i + 1));
      double slopes[Profile::kSlopeBatch];
      Score scores[Profile::kSlopeBatch];
      for (size_t k = 0; k < count; ++k)
        slopes[k] = std::tan((i + static_cast<int>(k)) * kCoarseStep * kDegree);
      coarse.score_slopes(pieces.coarse, slopes, count, scores);
      for (size_t k = 0; k < count; ++k) {
        all.push_back(scores[k].all);
        inner.push_back(scores[k].inner);
      }
    }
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
  Profile fine = make_profile(pieces.step, kFinePhases);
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
    if (before) {
      for (int i = -fine_steps; i <= fine_steps; ++i) {
        if (((i + fine_steps) & 7) == 0) check_abort();
        const double at = centre + i * kFineStep;
        fine_scores.push_back(score(fine, true, std::tan(at * kDegree)).all);
      }
    } else {
      // Eight slopes a walk of the pieces.
      for (int i = -fine_steps; i <= fine_steps; i += static_cast<int>(Profile::kSlopeBatch)) {
        check_abort();
        const size_t count =
            std::min<size_t>(Profile::kSlopeBatch, static_cast<size_t>(fine_steps - i + 1));
        double slopes[Profile::kSlopeBatch];
        Score scores[Profile::kSlopeBatch];
        for (size_t k = 0; k < count; ++k)
          slopes[k] = std::tan((centre + (i + static_cast<int>(k)) * kFineStep) * kDegree);
        fine.score_slopes(pieces.all, slopes, count, scores, true);
        for (size_t k = 0; k < count; ++k) fine_scores.push_back(scores[k].all);
      }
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
