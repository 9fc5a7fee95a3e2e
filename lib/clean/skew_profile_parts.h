// The inner parts of the projection-profile skew measure
// (lib/clean/skew_profile.h): the pieces collected from the run bytes and
// the score of one slope. Apart so that the tests can hold them against
// straightforward models pixel by pixel; nothing else uses them.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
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
// At most this many pieces (8 bytes each) a page, and half as many coarse
// ones: a page of 300 dpi gives well under a quarter of it; a larger page
// is collected on every other line, or every fourth ...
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

// Pieces in the order they were added, kept in chunks: the list grows
// without copying what it holds (a dot screen gives a piece at nearly
// every block of every line). The chunks double in size up to
// kChunk << kDoublings pieces: a busy page takes few of them, and the
// large ones are blocks the allocator keeps at hand for the next page
// instead of handing fresh memory, whose first touch is slow, each time.
class PieceList {
 public:
  static constexpr size_t kChunk = 8192;
  static constexpr size_t kDoublings = 4;

  PieceList() = default;
  // A list moved from is empty (it no longer writes into the chunks it gave up).
  PieceList(PieceList&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        current_(other.current_),
        fill_(other.fill_),
        capacity_(other.capacity_),
        before_(other.before_),
        min_y_(other.min_y_),
        max_y_(other.max_y_) {
    other.reset();
  }
  PieceList& operator=(PieceList&& other) noexcept {
    if (this != &other) {
      chunks_ = std::move(other.chunks_);
      current_ = other.current_;
      fill_ = other.fill_;
      capacity_ = other.capacity_;
      before_ = other.before_;
      min_y_ = other.min_y_;
      max_y_ = other.max_y_;
      other.reset();
    }
    return *this;
  }

  void push(Piece p) {
    if (fill_ == capacity_) [[unlikely]] grow();
    current_[fill_++] = p;
    min_y_ = std::min(min_y_, p.y);
    max_y_ = std::max(max_y_, p.y);
  }
  // The least and the greatest line of the pieces (of an empty list:
  // INT32_MAX and INT32_MIN).
  int32_t min_y() const { return min_y_; }
  int32_t max_y() const { return max_y_; }
  size_t size() const { return before_ + fill_; }
  size_t chunks() const { return chunks_.size(); }
  const Piece* chunk(size_t i) const { return chunks_[i].get(); }
  size_t chunk_size(size_t i) const { return i + 1 == chunks_.size() ? fill_ : capacity_of(i); }
  // The pieces chunk i holds when full.
  static size_t capacity_of(size_t i) { return kChunk << std::min(i, kDoublings); }
  std::vector<Piece> flat() const;

 private:
  // A new chunk at the end, out of line so that push stays small.
  void grow();
  void reset() {
    chunks_.clear();
    current_ = nullptr;
    fill_ = capacity_ = before_ = 0;
    min_y_ = INT32_MAX;
    max_y_ = INT32_MIN;
  }

  std::vector<std::unique_ptr<Piece[]>> chunks_;
  Piece* current_ = nullptr;  // the last chunk
  size_t fill_ = 0;           // pieces in it
  size_t capacity_ = 0;       // and its size
  size_t before_ = 0;         // pieces in the chunks before it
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
  // bin_height and phases: powers of two (phases at most 16).
  Profile(const BitmapHeader* page, uint32_t bin_height, double max_degrees, uint32_t phases = 1);

  Score score(const PieceList& pieces, double slope, bool shared);
  // The bins of the last score (1 / phases of a bin high when shared).
  const std::vector<int64_t>& bins() const { return bins_; }
  // Rows of the page above the first bin, the bin height's power of two,
  // and that of the phases.
  int64_t offset() const { return offset_; }
  int shift() const { return shift_; }
  int phase_shift() const { return phase_shift_; }

 private:
  void add_whole(const Piece* pieces, size_t count, int64_t t);
  void add_shared(const Piece* pieces, size_t count, int64_t t);

  int shift_;
  int phase_shift_;
  uint32_t width_;
  uint32_t height_;
  int64_t offset_ = 0;
  std::vector<int64_t> bins_;
  // Bins the last score may have added to, cleared before the next.
  size_t used_from_ = 0;
  size_t used_to_ = 0;
  bool plain_ = false;  // the additions four at a time, the way before
};

}  // namespace qz::skew_profile_parts
