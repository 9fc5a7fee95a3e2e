// PackBits coding of packed rows (TIFF compression 32773).
#include "lib/image/io/save_image.h"

namespace qz {

long packbits_encode_row(const uint8_t* row, long n, uint8_t* out) {
  long o = 0;
  long i = 0;
  while (i < n) {
    // A run of at least 3 equal bytes is coded as a repeat.
    long run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out[o++] = static_cast<uint8_t>(257 - run);
      out[o++] = row[i];
      i += run;
      continue;
    }
    // Literal bytes up to the next run of 3 or the 128-byte limit.
    long start = i;
    long count = 0;
    while (i < n && count < 128) {
      if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i;
      ++count;
    }
    out[o++] = static_cast<uint8_t>(count - 1);
    for (long k = 0; k < count; ++k) out[o++] = row[start + k];
  }
  return o;
}

}  // namespace qz
