// Row decoder: reads coded rows of one engine scheme from a BitReader and
// gives each row as a transition list.
#pragma once

#include <cstdint>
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

 private:
  bool find_eol();
  bool at_eol() const;
  // Moves past the EOL at the row start (or the next one found): kRow, or
  // the status that ends the image when none is found.
  RowStatus pass_eol();
  // These work on a local copy of the reader (see LocalReader).
  int32_t decode_run(BitReader& in, int colour) const;
  bool uncompressed(BitReader& in, uint32_t* out, uint32_t& k, uint32_t& pos, int& colour) const;
  bool decode_1d(uint32_t* out, uint32_t* n);
  bool decode_2d(uint32_t* out, uint32_t* n, bool* end_of_page);
  RowStatus decode_bytes(uint32_t* out, uint32_t* n);
  RowStatus g3_row(uint32_t* out, uint32_t* n);
  RowStatus g3_2d_row(uint32_t* out, uint32_t* n);
  RowStatus finish_row(RowStatus status, const uint32_t* out, uint32_t n);
  uint32_t repair_from_reference(uint32_t* out, uint32_t n);

  int32_t scheme_ = 0;
  uint32_t width_ = 0;
  uint32_t bytes_per_row_ = 0;
  BitReader* in_ = nullptr;
  const DecodeTables* tables_ = nullptr;
  const ModeEntry* modes_ = nullptr;
  std::vector<uint32_t> ref_;  // previous row's transitions + sentinels
  uint32_t ref_count_ = 0;
  std::vector<uint8_t> bytes_;
  uint32_t rows_ = 0;
  bool error_flag_ = false;  // scheme 4201: the last row could not be decoded
};

}  // namespace qz::fax
