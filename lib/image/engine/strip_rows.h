// Turns decoded transition lists into the run bytes of line records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz {

class RowSink {
 public:
  // invert: the coded data has black as 0 (rows are inverted as they come).
  RowSink(uint32_t width, bool invert);
  // Buffer the decoder fills (room for every change of a row).
  uint32_t* transitions() { return transitions_.data(); }
  // New run bytes (tracked allocation, `spare` bytes after the two zeros)
  // of the n transitions in transitions().
  uint8_t* decoded_row(uint32_t n, size_t spare = 7);
  // Buffer a decoder writes run bytes into (room for any row).
  uint8_t* run_buffer() { return scratch_.data() + 1; }
  // New run bytes (as decoded_row) of the `length` run bytes in
  // run_buffer().
  uint8_t* decoded_runs(size_t length, size_t spare = 7);
  // New run bytes of a white row.
  uint8_t* blank_row();

 private:
  uint32_t width_;
  bool invert_;
  std::vector<uint32_t> transitions_;
  std::vector<uint8_t> scratch_;
};

}  // namespace qz
