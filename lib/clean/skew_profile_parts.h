// The inner parts of the projection-profile skew measure
// (lib/clean/skew_profile.h): the pieces collected from the run bytes and
// the score of one slope. Apart so that the tests can hold them against
// straightforward models pixel by pixel; nothing else uses them.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz::skew_profile_parts {

// Columns of a block, one piece: 32 for the fine sweep; 16 for the coarse
// one, where the pieces of an even texture (noise, a screen) would
// otherwise stand on a lattice whose columns meet the bins in step at
// some slope of the sweep (32 * tan 3.6 degrees = 2 lines).
inline constexpr uint32_t kBlock = 32;
inline constexpr uint32_t kCoarseBlock = 16;
inline constexpr uint32_t kCoarseLines = 4;  // the sweep reads every fourth line, bins as high
// The coarse sweep's lines (and bin height) for a page of this vertical
// resolution: kCoarseLines at 300 dpi and above (or unknown, 0), and the
// same height in inches below it, at least 1: 2 from 150 dpi, else 1.
// Bins four lines high at 75 dpi would be as high as a line of small
// text, and reading every fourth line would miss most of its letters.
uint32_t coarse_lines(uint32_t y_resolution);
// At most this many pieces (4 bytes each, and 8 a line with pieces) a
// page, and half as many coarse ones: a page of 300 dpi gives well under a
// quarter of it; a larger page is collected on every other line, or every
// fourth ...
inline constexpr uint64_t kMaxPieces = 2u << 20;
// The weight of a line at full weight (a block's pixels times it fit a
// piece's weight), and the part of the page's height over which the lines
// near its top and bottom edges come to full weight.
inline constexpr uint32_t kTaperOne = 64;
inline constexpr uint32_t kTaperPart = 16;

// A piece of a line: the black pixels of a block of columns, at their
// mean column, weighed by the line's taper.
struct Piece {
  uint16_t x;
  uint16_t weight;
  int32_t y;
  bool operator==(const Piece&) const = default;
};
static_assert(sizeof(Piece) == 8);

// Pieces by line: each piece's column and weight in four bytes, and for
// each line with pieces its number and where its pieces begin. The
// list is read by every slope of both sweeps; at half the bytes of whole
// pieces it touches half the fresh memory (whose first touch is slow).
// collect_pieces reserves room for the most pieces a page can give, so
// the list never moves what it holds; pushing past the room still works.
class PieceList {
 public:
  struct Line {
    int32_t y;
    uint32_t begin;  // the index of its first piece
  };

  // Room for this many pieces and lines; memory the pieces do not reach
  // is never touched.
  void reserve(size_t pieces, size_t lines) {
    entries_.reserve(pieces);
    lines_.reserve(lines);
  }
  // The pieces pushed next lie on line y (a line without any is not kept).
  void start_line(int32_t y) {
    pending_ = true;
    pending_y_ = y;
  }
  // A piece on the line last started.
  void push_entry(uint16_t x, uint16_t weight) {
    if (pending_) [[unlikely]] open_line();
    entries_.push_back(uint32_t{x} | uint32_t{weight} << 16);
  }
  // A piece; a line of its own unless it lies on the line of the piece before.
  void push(Piece p) {
    if (pending_ ? p.y != pending_y_ : lines_.empty() || lines_.back().y != p.y) start_line(p.y);
    push_entry(p.x, p.weight);
  }
  // The least and the greatest line of the pieces (of an empty list:
  // INT32_MAX and INT32_MIN).
  int32_t min_y() const { return min_y_; }
  int32_t max_y() const { return max_y_; }
  size_t size() const { return entries_.size(); }
  // The lines with pieces, in the order they were started.
  size_t lines() const { return lines_.size(); }
  const Line* line_data() const { return lines_.data(); }
  // The pieces: column in the low 16 bits, weight in the high 16.
  const uint32_t* entries() const { return entries_.data(); }
  // The index past the last piece of line l.
  size_t line_end(size_t l) const { return l + 1 < lines_.size() ? lines_[l + 1].begin : size(); }
  std::vector<Piece> flat() const;

 private:
  void open_line() {
    lines_.push_back(Line{pending_y_, static_cast<uint32_t>(entries_.size())});
    min_y_ = std::min(min_y_, pending_y_);
    max_y_ = std::max(max_y_, pending_y_);
    pending_ = false;
  }

  std::vector<uint32_t> entries_;
  std::vector<Line> lines_;
  bool pending_ = false;
  int32_t pending_y_ = 0;
  int32_t min_y_ = INT32_MAX;
  int32_t max_y_ = INT32_MIN;
};

// Pieces of every step-th line in blocks of kBlock columns (all), and of
// every coarse * step-th line in blocks of kCoarseBlock (coarse; coarse a
// power of two).
// A block with a single black pixel (a speck, the tip of a stroke) gives
// no piece; black counts every black pixel inside the width of the lines
// read. Lines within height / kTaperPart of the top or bottom edge weigh
// less, down to 0 at the edge (and then give no piece).
struct Pieces {
  PieceList all;
  PieceList coarse;
  int64_t black = 0;
  uint32_t step = 1;
};
Pieces collect_pieces(const BitmapHeader* page, uint32_t coarse = kCoarseLines);

// The sum of the squared differences of neighbouring bins over the whole
// profile, and their mean over the bins inside the page at every column.
struct Score {
  double all = 0;
  double inner = 0;
};

// The bins of the profile for one slope and its score. Each piece adds
// its weight to the bin at y + x * slope (slope in 16 fraction bits);
// shared, a piece's weight goes to the two bins around its place in
// proportion to how near it lies, so the score moves smoothly with the
// slope instead of in steps of a whole bin.
//
// Shared, the score of a profile whose bins start at whole lines favours
// slope 0: there every piece of a line lies at the same place in its bin,
// on its edge, and a level edge of text falls into one bin; at any other
// slope the pieces lie at all places in their bins and the edge is shared
// between two (the sum of the squared differences of a step lying a part
// f into a bin is (1 - f)^2 + f^2: 1 at f = 0, 2/3 on the mean over f).
// A page whose lines drift by a pixel or two over its width scores best
// at 0. With phases > 1 the pieces go into bins 1 / phases high, and the
// score is the mean of the scores of the whole bins started at each of
// the phases offsets: every slope is taken at the same mix of places in
// the bins, and 0 has no such start.
class Profile {
 public:
  // bin_height and phases: powers of two (phases at most 16). The bins of
  // its own, all 0 to start with.
  Profile(const BitmapHeader* page, uint32_t bin_height, double max_degrees, uint32_t phases = 1);
  // The bins in storage of at least bins_needed(...) values that the
  // caller keeps while the profile is used (one block serves profiles
  // used one after the other). The storage need not be cleared: a score
  // clears the bins it adds to and reads, and no others are touched.
  Profile(const BitmapHeader* page, uint32_t bin_height, double max_degrees, uint32_t phases,
          int64_t* storage);
  static size_t bins_needed(const BitmapHeader* page, uint32_t bin_height, double max_degrees,
                            uint32_t phases = 1);

  Score score(const PieceList& pieces, double slope, bool shared);
  // The scores of count slopes (at most kSlopeBatch), the same as
  // score(pieces, slopes[i], shared) each, in one walk of the pieces: each
  // piece adds to the bins of every slope, kept side by side (the bins of
  // a bin's slopes in one place). Whole pieces in a profile without
  // phases (the coarse sweep's) and shared ones in a profile with phases
  // (the fine sweep's) take this way when their lines are multiples of the
  // bin height; others, and a lone slope, are scored one at a time, as
  // in the ways before (lib/base/test_hooks.h). bins() stays the last
  // score's.
  static constexpr size_t kSlopeBatch = 8;
  void score_slopes(const PieceList& pieces, const double* slopes, size_t count, Score* out,
                    bool shared = false);
  // The same from whole pieces in the order given, the way before the
  // pieces were kept by line (lib/base/test_hooks.h).
  Score score(const std::vector<Piece>& pieces, double slope, bool shared);
  // The bins of the last score (1 / phases of a bin high when shared).
  std::vector<int64_t> bins() const;
  // Rows of the page above the first bin, the bin height's power of two,
  // and that of the phases.
  int64_t offset() const { return offset_; }
  int shift() const { return shift_; }
  int phase_shift() const { return phase_shift_; }

 private:
  // The rows of the inner score at this slope: bins first + 1 .. last
  // pair with the bin before.
  std::pair<int64_t, int64_t> inner_rows(double slope) const;
  // The bins a score at slope t (in fixed point) clears, adds to and
  // reads, from .. to - 1, of pieces on lines min_y .. max_y (any: there
  // are pieces).
  std::pair<size_t, size_t> used_bins(int32_t min_y, int32_t max_y, bool any, int64_t t) const;
  // score_slopes of shared pieces, t the slopes in fixed point.
  void score_shared_slopes(const PieceList& pieces, const double* slopes, const int32_t* t,
                           size_t count, Score* out);
  template <class Add>
  Score score_with(int32_t min_y, int32_t max_y, bool any, double slope, Add add);
  void add_whole(const Piece* pieces, size_t count, int64_t t);
  void add_shared(const Piece* pieces, size_t count, int64_t t);
  void add_whole(const PieceList& pieces, int64_t t);
  void add_shared(const PieceList& pieces, int64_t t);

  int shift_;
  int phase_shift_;
  uint32_t width_;
  uint32_t height_;
  int64_t offset_ = 0;
  size_t n_ = 0;  // bins
  std::unique_ptr<int64_t[]> own_;
  int64_t* bins_ = nullptr;
  // The bins the last score cleared, added to and read; the rest are
  // not kept (0 when the storage is the profile's own).
  size_t used_from_ = 0;
  size_t used_to_ = 0;
  bool plain_ = false;  // the additions four at a time, the way before
  std::vector<int64_t> side_by_side_;  // the bins of score_slopes (shared: a window of them)
};

}  // namespace qz::skew_profile_parts
