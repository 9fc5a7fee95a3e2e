/*
 * Reverses the byte order of a 2-, 4- or 8-byte field in place.
 */
#include "lib/base/bytes.h"

#include <utility>

namespace qz {

void swap2(uint8_t* p) { std::swap(p[0], p[1]); }

void swap4(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

void swap8(uint8_t* p) {
  for (int i = 0; i < 4; ++i) std::swap(p[i], p[7 - i]);
}

}  // namespace qz
