// Row coder: codes rows, given as transition lists or packed bytes, in one
// of the engine's schemes and hands the coded bytes to a flush function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/base/bit_io.h"
#include "lib/image/engine/fax_codes.h"

namespace qz::fax {

struct CoderSetup {
  int32_t scheme = 4202;
  uint32_t width = 0;
  uint32_t bytes_per_row = 0;   // packed row size for raw and PackBits output
  bool invert = false;          // complement rows before coding
  bool lsb_first = false;       // reverse the bits of every output byte
  int32_t k_factor = 4;         // scheme 4201: every k-th row one-dimensional
  uint32_t min_row_bits = 0;    // pad shorter rows (EOL included) with 0 bits
  uint32_t rows_per_strip = 0;  // 0: one strip
};

class RowCoder {
 public:
  // Receives whole coded bytes; returns 0 or an engine code.
  using FlushFn = int32_t (*)(void* context, const uint8_t* data, size_t count);

  // Returns 0, or 10002 for a scheme without a coder.
  int32_t begin(const CoderSetup& setup, FlushFn flush, void* context, size_t flush_threshold);
  // Codes one packed row (most significant bit first, 1 bits black).
  int32_t code_packed(const uint8_t* row);
  // Codes one row given as run bytes (null: white).
  int32_t code_runs(const uint8_t* runs);
  // Ends the current strip (when it has rows, or when nothing was coded at
  // all) and writes out everything. Returns the first flush failure.
  int32_t finish();
  // Bytes produced up to the end of each strip ended so far.
  const std::vector<uint64_t>& strip_ends() const { return strip_ends_; }

 private:
  int32_t code_current(uint32_t n);  // codes cur_[0..n) after inversion
  void put_run(int colour, uint32_t run);
  void code_1d(const uint32_t* t, uint32_t n);
  void code_2d(const uint32_t* row);  // row ends with sentinels
  void code_bytes(const uint8_t* row);
  void end_strip();
  int32_t flush(bool all);

  CoderSetup s_{};
  FlushFn flush_fn_ = nullptr;
  void* flush_context_ = nullptr;
  size_t flush_threshold_ = 0;
  size_t row_reserve_ = 0;
  const EncodeTables* tables_ = nullptr;
  CodeBuffer out_;
  std::vector<uint32_t> cur_;  // current row's transitions (+ sentinels)
  std::vector<uint32_t> ref_;  // reference row's transitions (+ sentinels)
  std::vector<uint8_t> bytes_;  // packed row for the byte schemes
  uint32_t rows_done_ = 0;
  uint32_t strip_rows_ = 0;
  bool any_strip_ended_ = false;
  std::vector<uint64_t> strip_ends_;
  int32_t error_ = 0;
};

}  // namespace qz::fax
