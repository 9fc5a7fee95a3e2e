// Row decoder: reads coded rows of one engine scheme from a BitReader and
// gives each row as a transition list.
//
// The CCITT schemes read every code sequence libtiff's decoder reads
// without an error, to the same pixels: any number of make-up codes
// (extended ones included) before a terminating code; runs and vertical
// codes that end past the row (libtiff drops the runs that end past it,
// the last first, and completes the row in white); runs of no pixels, kept
// as changing elements of the reference row as libtiff keeps them (some
// encoders rely on that); fill and junk before a G3 EOL; EOLs without a
// row between them (white rows) and RTC with fill; EOFB after fill; an EOL
// inside a G4 row (the row is completed as libtiff completes it, and the
// page ends). Where libtiff only warns, three cases differ on purpose: a
// G3 row cut short by an EOL is repaired like a row with a bad code
// (scheme 4200: from the row above; 4201: white until a 1-D row), where
// libtiff completes it in white; a pass mode from the reference row's last
// element ends the row here, where libtiff reads what an older row left
// past its runs; and data that ends before the last row is an error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/base/bit_io.h"
#include "lib/image/engine/fax_codes.h"

namespace qz::fax {

enum class RowStatus {
  kRow,        // a row was decoded (possibly repaired, for G3)
  kEndOfPage,  // RTC / EOFB: no further rows
  kBadData,    // a bad or truncated row that ends the image (11038)
  kZeroCount,  // a PCX repeat count of 0 (11055)
  kReadError,  // the input could not be read
};

class RowDecoder {
 public:
  // Schemes 4200-4209; returns 0, or 10002 for another scheme.
  int32_t begin(int32_t scheme, uint32_t width, BitReader* input);
  // Decodes the next row into out (room for transition_capacity(width)
  // entries); *n is its count.
  RowStatus next_row(uint32_t* out, uint32_t* n);
  // G4 only: decodes the next row straight into run bytes (the runs and the
  // two terminating zeros; room for run_bytes_bound(width + 1, width)) when
  // it is coded plainly: no run of no pixels inside the row, nothing past
  // its end, no extension or EOL, and at least 8 bytes of data left at each
  // read. *length is the byte count. Gives the row next_row would give.
  // Returns false, with the decoder left as it was, for any other row:
  // next_row then decodes it. A horizontal pair of short runs is read in
  // one look-up (two after a make-up code); the test hook
  // g4_horizontal_run_by_run reads every pair a run at a time, as before.
  bool next_g4_runs(uint8_t* runs, size_t* length);
  // next_g4_runs as it was before its loop was cut down (one mode table of
  // three fields, a limit check at every code, the bit order looked at in
  // every refill); the test hook g4_runs_before_tables picks it, to check
  // the two against each other.
  bool next_g4_runs_before(uint8_t* runs, size_t* length);

 private:
  // What follows the EOL (and tag bit) at the start of a G3 row.
  enum class AfterEol { kData, kEmptyRow, kPageEnd, kCut };

  bool find_eol();
  bool at_eol() const;
  // Moves past the EOL at the row start (or the next one found): kRow, or
  // the status that ends the image when none is found.
  RowStatus pass_eol();
  AfterEol after_eol(bool tagged) const;
  // These work on a local copy of the reader (see LocalReader).
  int32_t decode_run(BitReader& in, int colour) const;
  bool uncompressed(BitReader& in, uint32_t* raw, uint32_t& k, uint32_t& pos) const;
  bool decode_1d(uint32_t* out, uint32_t* n);
  bool decode_2d(uint32_t* out, uint32_t* n, bool* end_of_page);
  RowStatus decode_bytes(uint32_t* out, uint32_t* n);
  RowStatus g3_row(uint32_t* out, uint32_t* n);
  RowStatus g3_2d_row(uint32_t* out, uint32_t* n);
  uint32_t end_row(uint32_t* raw, uint32_t k, uint32_t a0) const;
  uint32_t normalise(const uint32_t* raw, uint32_t k, uint32_t* out, bool twins) const;
  uint32_t repair_from_reference(uint32_t* out, uint32_t n);

  int32_t scheme_ = 0;
  uint32_t width_ = 0;
  uint32_t bytes_per_row_ = 0;
  uint32_t limit_ = 0;  // most changing elements a coded row may give
  BitReader* in_ = nullptr;
  const DecodeTables* tables_ = nullptr;
  const ModeEntry* modes_ = nullptr;
  // Changing elements of the row being decoded and of the reference row,
  // as coded: every run ends in one, runs of no pixels included (libtiff
  // keeps them, and encoders rely on it). Entry 0 is a 0 before the first
  // element; sentinels equal to the width follow the last.
  std::unique_ptr<uint32_t[]> cur_;
  std::unique_ptr<uint32_t[]> ref_;
  size_t buffer_size_ = 0;
  uint32_t cur_count_ = 0;
  std::vector<uint32_t> prev_;  // scheme 4200: the previous row's transitions
  uint32_t prev_count_ = 0;
  std::vector<uint8_t> bytes_;
  uint32_t rows_ = 0;
  bool error_flag_ = false;  // scheme 4201: the last row could not be decoded
  bool page_ended_ = false;  // an EOL inside a G4 row ended the page
};

}  // namespace qz::fax
