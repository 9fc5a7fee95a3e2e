// Reading a row's runs as values: the way new code walks a row.
//
//   for (Run r : runs(line)) { pixels r.start .. r.end() - 1 are r.colour }
//   for (Run r : black_runs(line)) { ... only the black runs ... }
//
// The range reads the run bytes (lib/image/model/bitmap.h) and nothing else: the
// line record's own cursor fields (lib/image/model/line_cursor.h) are neither read
// nor changed, so a const row can be walked, and two walks of one row can
// run side by side.
//
// Only runs of at least one pixel are yielded. The empty first white run of
// a row that begins black is skipped, so the first run yielded is black and
// starts at 0; runs alternate in colour and each starts where the one before
// ended. A row whose bytes are null, or whose runs add up to 0, yields
// nothing. Pixels beyond the last run (a row shorter than its image) are
// white: the range does not know the width and does not yield them.
// (Inside a GoogleTest body, Run names the test's own Run(): write qz::Run.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "lib/image/model/bitmap.h"

namespace qz {

// One run of a row: pixels start up to start + length - 1 in colour.
struct Run {
  uint32_t start = 0;
  uint32_t length = 0;
  uint8_t colour = kWhite;  // kWhite or kBlack

  uint32_t end() const { return start + length; }
  bool black() const { return colour == kBlack; }
  friend bool operator==(const Run&, const Run&) = default;
};

// Input iterator over the runs of one row's bytes; compares equal to
// std::default_sentinel once the row's terminator was read.
class RunIterator {
 public:
  using value_type = Run;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::input_iterator_tag;

  RunIterator() = default;
  // black_only: white runs are passed over (their pixels still count).
  RunIterator(const uint8_t* bytes, bool black_only) : p_(bytes), black_only_(black_only) {
    advance();
  }

  const Run& operator*() const { return run_; }
  const Run* operator->() const { return &run_; }
  RunIterator& operator++() {
    advance();
    return *this;
  }
  void operator++(int) { advance(); }
  bool operator==(std::default_sentinel_t) const { return p_ == nullptr; }

 private:
  // Reads runs until one to yield; at the terminator p_ becomes null.
  void advance() {
    while (p_) {
      uint32_t v = *p_;
      if (v == 0 && !first_) {
        p_ = nullptr;  // the terminator
        return;
      }
      ++p_;
      uint32_t length = v;
      while (v == 255) {
        v = *p_++;
        length += v;
      }
      const uint8_t colour = first_ ? kWhite : static_cast<uint8_t>(~next_.colour & 3);
      first_ = false;
      next_.colour = colour;
      const uint32_t start = next_.start;
      next_.start = start + length;
      if (length == 0 || (black_only_ && colour != kBlack)) continue;
      run_ = Run{start, length, colour};
      return;
    }
  }

  const uint8_t* p_ = nullptr;  // next byte to read; null once ended
  Run run_;                     // the run yielded
  Run next_;                    // start and colour of the last run read
  bool first_ = true;
  bool black_only_ = false;
};

// The runs of a row, for a range-for (std::ranges::input_range).
class RunRange {
 public:
  RunRange(const uint8_t* bytes, bool black_only) : bytes_(bytes), black_only_(black_only) {}
  RunIterator begin() const { return RunIterator(bytes_, black_only_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const uint8_t* bytes_;
  bool black_only_;
};

// Every non-empty run of the row, white and black.
inline RunRange runs(const uint8_t* bytes) { return RunRange(bytes, false); }
inline RunRange runs(const LineRecord& line) { return RunRange(line.runs, false); }
// The black runs only.
inline RunRange black_runs(const uint8_t* bytes) { return RunRange(bytes, true); }
inline RunRange black_runs(const LineRecord& line) { return RunRange(line.runs, true); }

}  // namespace qz
