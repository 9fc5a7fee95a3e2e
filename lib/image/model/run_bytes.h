// Helpers for reading and writing run bytes without a line cursor.
//
// RunReader walks the runs of a row one at a time (the first run white and
// possibly empty); RunWriter assembles canonical run bytes from coloured
// lengths, merging neighbours of the same colour and writing the empty
// first white run for a row that starts black. Both are used by the row
// editors, combiners, transposition and resizing, and are available to any
// module that rebuilds rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

// Sequential reader of a row's run bytes. Null run bytes read as a row
// without runs.
class RunReader {
 public:
  explicit RunReader(const uint8_t* runs) : p_(runs) {}
  // Reads the next run into length and returns true; returns false at the
  // row's terminator. The first call returns the first (white, possibly
  // empty) run; colour() gives the colour of the run just read.
  bool next(uint32_t& length) {
    if (!p_) return false;
    uint32_t v = *p_;
    if (v == 0 && !first_) return false;  // the terminator
    ++p_;
    uint32_t total = 0;
    while (v == 255) {
      total += 255;
      v = *p_++;
    }
    first_ = false;
    colour_ = static_cast<uint8_t>(~colour_ & 3);
    length = total + v;
    return true;
  }
  uint8_t colour() const { return colour_; }
  // Pointer to the byte after the last one read.
  const uint8_t* position() const { return p_; }

 private:
  const uint8_t* p_;
  bool first_ = true;
  uint8_t colour_ = kBlack;  // toggled to white by the first run
};

// Builds canonical run bytes into a byte vector.
class RunWriter {
 public:
  // Clears out and starts a row.
  explicit RunWriter(std::vector<uint8_t>& out);
  // Appends length pixels of colour (kWhite or kBlack; anything else counts
  // as white). A run of the pending colour grows; a length of 0 is ignored.
  void add(uint8_t colour, uint32_t length);
  // Writes the pending run and the two terminating zeros (a row of width 0
  // becomes 0, 0, 0). The writer must not be used afterwards.
  void finish();
  // Pixels added so far.
  uint64_t width() const { return width_; }
  // Runs written so far (the empty first run included).
  size_t runs() const { return runs_; }

 private:
  void emit(uint32_t length);
  std::vector<uint8_t>& out_;
  uint8_t pending_colour_ = kWhite;
  uint64_t pending_ = 0;
  uint64_t width_ = 0;
  size_t runs_ = 0;
  bool wrote_any_ = false;
};

// Writes one run of length L as floor(L / 255) bytes of 255 and L mod 255;
// returns the pointer after the last byte written.
inline uint8_t* put_run(uint8_t* out, uint32_t length) {
  while (length >= 255) {
    *out++ = 255;
    length -= 255;
  }
  *out++ = static_cast<uint8_t>(length);
  return out;
}
// Number of bytes put_run writes for a run of this length.
inline size_t run_byte_count(uint32_t length) { return length / 255 + 1; }

// Copies n bytes into a new tracked block of n + spare bytes (the spare
// bytes zeroed). Out of memory takes the fatal exit.
uint8_t* copy_run_bytes(const uint8_t* bytes, size_t n, size_t spare);

// Width of a row's run bytes (the sum of its runs); 0 for null.
uint64_t run_bytes_width(const uint8_t* runs);

}  // namespace qz
