// How much page a file's bytes can hold: every reader checks the size its
// header claims against the bytes of the file before anything is
// allocated for the page, so that the work of a page follows the bytes of
// the file, not the size a few header bytes can claim.
//
// A claim is counted in units of the reader's choice (bytes of packed
// rows, pixels, rows, coded blocks) beside the most units one byte of the
// format's data can give (for uncompressed data eight times its bytes, so
// that a file cut short still shows the rows it holds); a page claiming
// more than that, and more than the slack every page is given, is refused
// with 11002 "Invalid image size".
#pragma once

#include <cstdint>

#include "display/engine/codes.h"
#include "display/engine/frame.h"

namespace qzd {

// Units of packed rows or pixels any page may claim whatever its data.
constexpr uint64_t kClaimSlack = uint64_t{1} << 22;

// Most units of the page that one byte of data gives, by coding.
constexpr uint64_t kUncodedBytesPerByte = 8;      // bytes of rows (short data shows white)
constexpr uint64_t kPackBitsBytesPerByte = 64;    // a run of 128 in 2 bytes
constexpr uint64_t kLzwBytesPerByte = 4096;       // a 9-bit code for a string of up to 4096
constexpr uint64_t kPcxBytesPerByte = 32;         // a run of 63 in 2 bytes
constexpr uint64_t kJpegPixelsPerByte = 256;      // an 8 x 8 block in 2 bits at least
// A fax row can take one bit (a vertical 0 repeats the row above) whatever
// its width: pixels of fax-coded pages are bounded as eight rows of 32,768
// a byte, with a slack of 64 M pixels (a blank 1200-dpi A3 page).
constexpr uint64_t kFaxPixelsPerByte = uint64_t{1} << 18;
constexpr uint64_t kFaxSlackPixels = uint64_t{1} << 26;
constexpr uint64_t kBmpRunPixelsPerByte = 1024;   // runs of 255 in 2 bytes, rows skipped by escapes

// kOk when `units` of page can come out of `data_bytes` of data that give
// at most `per_byte` units each (or lie within the slack), else 11002.
inline int claim_fits(uint64_t units, uint64_t data_bytes, uint64_t per_byte, uint64_t slack = kClaimSlack) {
  if (data_bytes > (uint64_t{1} << 40)) return kOk;
  return units <= data_bytes * per_byte + slack ? kOk : kBadImageSize;
}

// As claim_fits with the size of an open file as the data.
inline int file_claim_fits(Context& cx, void* file, uint64_t units, uint64_t per_byte,
                           uint64_t slack = kClaimSlack) {
  int64_t size = 0;
  int code = file_size(cx, file, &size);
  if (code) return code;
  return claim_fits(units, size > 0 ? static_cast<uint64_t>(size) : 0, per_byte, slack);
}

}  // namespace qzd
