// Helpers for reading and writing run bytes without a line cursor.
//
// RunWriter is the row writer: every new row is assembled through it. It
// takes coloured lengths in pixel order, merges neighbours of the same
// colour, ignores zero lengths, writes the empty first white run of a row
// that starts black and the two terminating zeros, and hands the row out as
// bytes or as a tracked block of exactly the row's size (plus any spare
// bytes asked for). PageStager (lib/image/model/page_stager.h) takes its rows.
//
// RunReader walks the runs of a row one at a time (the first run white and
// possibly empty). New code reads rows with runs() (lib/image/model/run_cursor.h)
// instead; RunReader stays for the code that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz {

class BlockCarver;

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

// Builds canonical run bytes.
class RunWriter {
 public:
  // A writer into a buffer of its own.
  RunWriter();
  // A writer into out, which is cleared (the row's bytes stay there).
  explicit RunWriter(std::vector<uint8_t>& out);
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // Clears the buffer and starts a new row.
  void reset();
  // Appends length pixels of colour (kWhite or kBlack; anything else counts
  // as white). A run of the pending colour grows; a length of 0 is ignored.
  void add(uint8_t colour, uint32_t length);
  // Appends colour up to pixel width (nothing when the row is that wide).
  void fill_to(uint64_t width, uint8_t colour = kWhite);
  // Writes the pending run and the two terminating zeros (a row of width 0
  // becomes 0, 0, 0). Nothing more may be added until reset().
  void finish();
  bool finished() const { return finished_; }
  // The bytes written so far; after finish() the whole row with both zeros.
  const std::vector<uint8_t>& bytes() const { return *out_; }
  // Finishes the row when that was not done, and returns a new tracked
  // block (current allocation id) holding exactly the row's bytes followed
  // by spare zero bytes, carved by carver when one is given (see
  // copy_run_bytes). Out of memory takes the fatal exit.
  uint8_t* new_block(size_t spare = 0, BlockCarver* carver = nullptr);
  // Pixels added so far.
  uint64_t width() const { return width_; }
  // Runs written so far (the empty first run included).
  size_t runs() const { return runs_; }

 private:
  void emit(uint32_t length);
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_;
  uint8_t pending_colour_ = kWhite;
  uint64_t pending_ = 0;
  uint64_t width_ = 0;
  size_t runs_ = 0;
  bool wrote_any_ = false;
  bool finished_ = false;
};

// The length of the run whose bytes start at p (bytes of 255 go on into
// the next byte), p left past them. Only where a run is known to start,
// not at the terminator. Always inlined: the fast reads compiled for other
// instructions call it in their inner loops.
[[gnu::always_inline]] inline uint32_t take_run_length(const uint8_t*& p) {
  uint32_t v = *p++;
  uint32_t length = v;
  while (v == 255) {
    v = *p++;
    length += v;
  }
  return length;
}
// A byte that is a whole run of 1 .. 254 pixels (0 ends the row, 255 goes
// on in the next byte): the fast reads take such bytes two at a time.
[[gnu::always_inline]] inline bool whole_run(uint8_t b) { return static_cast<uint8_t>(b - 1) < 254; }
// Two whole runs reach at most this far.
constexpr uint64_t kPairReach = 2 * 254;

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
// bytes zeroed), carved by carver when one is given (the rows of one page
// being built: see BlockCarver). Out of memory takes the fatal exit.
uint8_t* copy_run_bytes(const uint8_t* bytes, size_t n, size_t spare, BlockCarver* carver = nullptr);
// A row coded straight into its carved block, for a coder that knows at
// most how many bytes it writes (and may write past its row's bytes):
//   uint8_t* room = open_run_bytes(carver, most);
//   ... n row bytes written at room, and any bytes up to room + most ...
//   uint8_t* block = close_run_bytes(carver, room, n, spare);  // n + spare <= most
// gives the block copy_run_bytes(room, n, spare, &carver) would give, with
// no copy. A null room (see BlockCarver::open): code elsewhere and copy.
uint8_t* open_run_bytes(BlockCarver& carver, size_t most);
uint8_t* close_run_bytes(BlockCarver& carver, uint8_t* room, size_t n, size_t spare);

// Width of a row's run bytes (the sum of its runs); 0 for null.
uint64_t run_bytes_width(const uint8_t* runs);

}  // namespace qz
