/*
 * Reverses the bit order inside bytes, in place: whole groups of eight go through a 64-bit word,
 * the last zero to seven through a table built once, on first use.
 */
#include "lib/base/bit_io.h"

#include <array>

namespace qz::fax {

const uint8_t* reversed_bytes_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int bit = 0; bit < 8; ++bit) {
        // Bit 0 lands on 0x80, so 0x03 becomes 0xC0.
        if (i & (1 << bit)) r |= uint8_t(0x80 >> bit);
      }
      t[size_t(i)] = r;
    }
    return t;
  }();
  return table.data();
}

void reverse_bytes(uint8_t* data, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    w = reverse_bits_in_bytes(w);
    std::memcpy(data + i, &w, 8);
  }
  const uint8_t* table = reversed_bytes_table();
  for (; i < count; ++i) data[i] = table[data[i]];
}

}  // namespace qz::fax
