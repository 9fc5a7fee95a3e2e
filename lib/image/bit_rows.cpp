#include "lib/image/bit_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "lib/frame/memory.h"
#include "lib/frame/session.h"
#include "lib/image/run_bytes.h"

namespace qz {
namespace {

// Spare bytes after the two terminating zeros of encoded rows.
constexpr size_t kEncoderSpare = 7;

// Scratch for one encoded row. A row of width pixels needs at most
// width + 3 run bytes (every run of length L >= 1 takes at most L bytes,
// the empty first run one byte, plus the two zeros).
std::vector<uint8_t>& encoder_scratch(uint32_t width) {
  static std::vector<uint8_t> scratch;
  const size_t need = static_cast<size_t>(width) + 3;
  if (scratch.size() < need) scratch.resize(need);
  return scratch;
}

// Encoder state: the pending run, the bit value it has, and the output.
struct Encoder {
  uint8_t* out;
  uint32_t pending;
  uint32_t value;  // bit value of the pending run

  // Takes the first count pixels of bits, whose leftmost pixel is bit 7.
  inline void take(uint32_t bits, int count) {
    while (count > 0) {
      // Bits that differ from the pending value, within the count.
      const uint32_t diff = (bits ^ (value ? 0xFFu : 0u)) & (0xFFu << (8 - count)) & 0xFFu;
      if (diff == 0) {
        pending += static_cast<uint32_t>(count);
        return;
      }
      const int same = std::countl_zero(static_cast<uint8_t>(diff));
      pending += static_cast<uint32_t>(same);
      out = put_run(out, pending);
      value ^= 1;
      pending = 0;
      bits = (bits << same) & 0xFFu;
      count -= same;
    }
  }
};

template <bool kMsbFirst>
uint8_t* encode_row(const uint8_t* row, uint32_t width, int polarity) {
  std::vector<uint8_t>& scratch = encoder_scratch(width);
  const uint8_t* reverse = kMsbFirst ? nullptr : bit_reversal_table();
  Encoder e{scratch.data(), 0, polarity ? 1u : 0u};
  const uint8_t* p = row;
  const uint8_t* const end = row + width / 8;
  while (p < end) {
    const uint8_t same = e.value ? 0xFF : 0x00;
    // Eight bytes of the pending colour at a time.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word == (e.value ? ~uint64_t{0} : uint64_t{0})) {
        e.pending += 64;
        p += 8;
        continue;
      }
    }
    const uint8_t byte = *p++;
    if (byte == same) {
      e.pending += 8;
    } else if (byte == static_cast<uint8_t>(~same)) {
      e.out = put_run(e.out, e.pending);
      e.value ^= 1;
      e.pending = 8;
    } else {
      e.take(kMsbFirst ? byte : reverse[byte], 8);
    }
  }
  if (const int rest = static_cast<int>(width % 8)) e.take(kMsbFirst ? *p : reverse[*p], rest);
  uint8_t* out = put_run(e.out, e.pending);
  *out++ = 0;
  *out++ = 0;
  return copy_run_bytes(scratch.data(), static_cast<size_t>(out - scratch.data()), kEncoderSpare);
}

// Sets pixels from up to to (exclusive) to 1 bits.
template <bool kMsbFirst>
void set_bits(uint8_t* out, uint32_t from, uint32_t to) {
  auto mask_from = [](uint32_t bit) -> uint8_t {  // bits bit..7 of a byte in pixel order
    return kMsbFirst ? static_cast<uint8_t>(0xFF >> bit) : static_cast<uint8_t>(0xFF << bit);
  };
  if (from >= to) return;
  uint32_t first = from / 8;
  const uint32_t last = (to - 1) / 8;
  if (first == last) {
    const uint32_t end_bit = (to - 1) % 8 + 1;
    out[first] |= static_cast<uint8_t>(mask_from(from % 8) & ~mask_from(end_bit));
    return;
  }
  if (from % 8) {
    out[first] |= mask_from(from % 8);
    ++first;
  }
  const uint32_t end_bit = (to - 1) % 8 + 1;
  if (end_bit < 8) {
    std::memset(out + first, 0xFF, last - first);
    out[last] |= static_cast<uint8_t>(~mask_from(end_bit));
  } else {
    std::memset(out + first, 0xFF, last - first + 1);
  }
}

template <bool kMsbFirst>
void decode_row(const uint8_t* runs, uint8_t* out, uint32_t width, int polarity) {
  std::memset(out, 0, (static_cast<size_t>(width) + 7) / 8);
  // White is the set run when polarity is 1.
  bool set = polarity != 0;
  uint32_t x = 0;
  RunReader reader(runs);
  uint32_t length = 0;
  while (x < width && reader.next(length)) {
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(width, uint64_t{x} + length));
    if (set) set_bits<kMsbFirst>(out, x, end);
    x = end;
    set = !set;
  }
  // Pixels the runs do not reach (null run bytes among them) are white.
  if (x < width && polarity) set_bits<kMsbFirst>(out, x, width);
}

}  // namespace

uint8_t* encode_row_msb(const uint8_t* row, uint32_t width, int polarity) {
  return encode_row<true>(row, width, polarity);
}

uint8_t* encode_row_lsb(const uint8_t* row, uint32_t width, int polarity) {
  return encode_row<false>(row, width, polarity);
}

void decode_row_msb(const uint8_t* runs, uint8_t* out, uint32_t width, int polarity) {
  decode_row<true>(runs, out, width, polarity);
}

void decode_row_lsb(const uint8_t* runs, uint8_t* out, uint32_t width, int polarity) {
  decode_row<false>(runs, out, width, polarity);
}

uint8_t* new_blank_row(uint32_t width) {
  // The run bytes of the last width asked for, with the two zeros and five
  // spare zero bytes, sized from the width.
  static std::vector<uint8_t> blank;
  static int64_t blank_width = -1;
  if (static_cast<int64_t>(width) != blank_width) {
    blank.assign(run_byte_count(width) + 7, 0);
    put_run(blank.data(), width);
    blank_width = width;
  }
  return copy_run_bytes(blank.data(), blank.size(), 0);
}

size_t row_byte_size(const uint8_t* runs) {
  check_abort();
  if (!runs) return 0;
  size_t i = 1;
  while (runs[i] != 0 || runs[i - 1] == 255) ++i;
  return i + 2;
}

const uint8_t* bit_reversal_table() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    static constexpr uint8_t kMasks[8] = {128, 64, 32, 16, 8, 4, 2, 1};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (i & (1 << bit)) r |= kMasks[bit];
      }
      t[i] = r;
    }
    return t;
  }();
  return table.data();
}

void reverse_bits(uint8_t* buffer, size_t count) {
  const uint8_t* table = bit_reversal_table();
  for (size_t i = 0; i < count; ++i) buffer[i] = table[buffer[i]];
}

}  // namespace qz
