// A naive bit-per-pixel page: the oracle that run-coded results are checked
// against. Pixels are plain booleans (true = black), one byte each, with no
// knowledge of runs; the run-byte conversions below are written
// independently of the library's own codecs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/image/model/bitmap.h"

namespace qz::test {

class NaivePage {
 public:
  NaivePage() = default;
  // A width x height page, all white (or all black).
  NaivePage(uint32_t width, uint32_t height, bool black = false);

  uint32_t width() const { return width_; }
  uint32_t height() const { return static_cast<uint32_t>(rows_.size()); }
  bool get(uint32_t x, uint32_t y) const { return rows_.at(y).at(x) != 0; }
  void set(uint32_t x, uint32_t y, bool black) { rows_.at(y).at(x) = black ? 1 : 0; }
  // Sets pixels x0 .. x1 - 1 of row y (clipped to the width).
  void fill(uint32_t y, int64_t x0, int64_t x1, bool black);
  // One row as 0/1 bytes.
  const std::vector<uint8_t>& row(uint32_t y) const { return rows_.at(y); }
  std::vector<uint8_t>& row(uint32_t y) { return rows_.at(y); }
  void add_row(std::vector<uint8_t> row);  // row.size() must equal width()

  // Page geometry operations done pixel by pixel.
  NaivePage transposed() const;
  NaivePage resized(int32_t top, int32_t right, int32_t bottom, int32_t left, bool black) const;

  // A tracked bitmap (header, line array and run bytes, all tracked blocks)
  // holding this page; rows are rewound and each row block has spare bytes
  // after its two zeros (0 makes blocks exactly as long as the row, so that
  // an overrun trips the allocator's guard). Free it with free_naive_bitmap.
  BitmapHeader* to_bitmap(size_t spare = 7) const;
  // Fills header (whose fields are overwritten, lines tracked blocks) with
  // this page, e.g. the working image.
  void fill_header(BitmapHeader* header, size_t spare = 7) const;
  // Reads a bitmap; rows that are not well-formed run bytes of the header's
  // width fail the test that calls it (with the row and the reason).
  static NaivePage from_bitmap(const BitmapHeader& header);

  bool operator==(const NaivePage& other) const = default;

 private:
  uint32_t width_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
};

// Canonical run bytes of a 0/1 pixel row (the first run white, 255 bytes
// continuing a run, two zeros at the end).
std::vector<uint8_t> runs_of_pixels(const std::vector<uint8_t>& pixels);
// Decodes run bytes, checking the format: every run after the first at
// least 1 pixel, runs adding up to width, and the two terminating zeros.
// Returns false with the reason in why when the bytes are not well formed.
bool pixels_of_runs(const uint8_t* runs, uint32_t width, std::vector<uint8_t>& pixels,
                    std::string* why);
// Run bytes up to and including the two terminating zeros, as a vector.
std::vector<uint8_t> row_bytes(const uint8_t* runs);

// A line record over a new tracked block holding bytes and then spare zero
// bytes, rewound; free_row frees the block.
LineRecord tracked_row(const std::vector<uint8_t>& bytes, size_t spare = 7);
void free_row(LineRecord& line);
// A row's run bytes through the two terminating zeros, as ints (readable
// in failure messages).
std::vector<int> row_ints(const uint8_t* runs);

// Frees a bitmap made by to_bitmap (rows, line array, header).
void free_naive_bitmap(BitmapHeader* header);

// Compares two pages: success, or a message that names the size mismatch
// or the first differing rows with their first differing column and both
// rows' runs around it.
::testing::AssertionResult same_page(const NaivePage& expected, const NaivePage& actual);

// Text of a 0/1 row's runs, e.g. "W5 B3 W12", for messages.
std::string describe_runs(const std::vector<uint8_t>& pixels);

// Fixture for tests of the image model: a fresh library state (as
// LibraryTest) and a check that the test leaves exactly as many tracked
// blocks as it found (the row builder is released first).
class NaivePageTest : public LibraryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  size_t blocks_at_start_ = 0;
};

}  // namespace qz::test
