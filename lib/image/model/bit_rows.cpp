#include "lib/image/model/bit_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/base/bit_io.h"
#include "lib/image/model/run_bytes.h"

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

// Up to eight bytes of the row as a word whose bit 63 is the leftmost pixel.
template <bool kMsbFirst>
inline uint64_t load_pixels(const uint8_t* p, size_t count) {
  uint64_t word = 0;
  if (count >= 8) {
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  } else {
    for (size_t i = 0; i < count; ++i) word |= uint64_t{p[i]} << (56 - 8 * i);
  }
  return kMsbFirst ? word : fax::reverse_bits_in_bytes(word);
}

// Walks the row 64 pixels at a time; each colour change ends a run.
template <bool kMsbFirst>
uint8_t* encode_row(const uint8_t* row, uint32_t width, int polarity) {
  std::vector<uint8_t>& scratch = encoder_scratch(width);
  uint8_t* out = scratch.data();
  uint64_t previous = polarity ? 1 : 0;  // bit value before each pixel; white first
  uint32_t run_start = 0;
  const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
  for (size_t i = 0; i < bytes; i += 8) {
    const uint32_t first = static_cast<uint32_t>(i * 8);
    const uint32_t valid = std::min<uint32_t>(64, width - first);
    const uint64_t word = load_pixels<kMsbFirst>(row + i, std::min<size_t>(8, bytes - i));
    uint64_t change = word ^ ((word >> 1) | (previous << 63));
    if (valid < 64) change &= ~(~uint64_t{0} >> valid);
    while (change) {
      const int k = std::countl_zero(change);
      const uint32_t at = first + static_cast<uint32_t>(k);
      out = put_run(out, at - run_start);
      run_start = at;
      change &= ~(uint64_t{1} << (63 - k));
    }
    previous = (word >> (64 - valid)) & 1;
  }
  out = put_run(out, width - run_start);
  *out++ = 0;
  *out++ = 0;
  return copy_run_bytes(scratch.data(), static_cast<size_t>(out - scratch.data()), kEncoderSpare);
}

// Pixels first .. end - 1 (within one word) as set bits, pixel 0 at bit 63.
inline uint64_t word_mask(uint32_t first, uint32_t end) {
  const uint64_t from = ~uint64_t{0} >> first;
  return end >= 64 ? from : from & ~(~uint64_t{0} >> end);
}

// Sets pixels from up to to (exclusive) in a row of words.
inline void set_pixels(uint64_t* words, uint32_t from, uint32_t to) {
  const uint32_t a = from >> 6;
  const uint32_t b = (to - 1) >> 6;
  if (a == b) {
    words[a] |= word_mask(from & 63, ((to - 1) & 63) + 1);
    return;
  }
  words[a] |= ~uint64_t{0} >> (from & 63);
  for (uint32_t i = a + 1; i < b; ++i) words[i] = ~uint64_t{0};
  words[b] |= word_mask(0, ((to - 1) & 63) + 1);
}

template <bool kMsbFirst>
void decode_row(const uint8_t* runs, uint8_t* out, uint32_t width, int polarity) {
  static std::vector<uint64_t> words;
  const size_t count = (static_cast<size_t>(width) + 63) / 64;
  words.assign(count, 0);
  // White is the set run when polarity is 1.
  bool set = polarity != 0;
  uint32_t x = 0;
  RunReader reader(runs);
  uint32_t length = 0;
  while (x < width && reader.next(length)) {
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(width, uint64_t{x} + length));
    if (set && end > x) set_pixels(words.data(), x, end);
    x = end;
    set = !set;
  }
  // Pixels the runs do not reach (null run bytes among them) are white.
  if (x < width && polarity) set_pixels(words.data(), x, width);
  const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
  for (size_t i = 0; i < count; ++i) {
    uint64_t word = words[i];
    if (!kMsbFirst) word = fax::reverse_bits_in_bytes(word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out + i * 8, &word, std::min<size_t>(8, bytes - i * 8));
  }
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

void reverse_bits(uint8_t* buffer, size_t count) { fax::reverse_bytes(buffer, count); }

}  // namespace qz
