#include "lib/image/model/bit_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/base/memory.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"

namespace qz {

TrackedWords::TrackedWords(size_t count) {
  const size_t bytes = std::max<size_t>(1, count) * sizeof(uint64_t);
  p_ = static_cast<uint64_t*>(QZ_ALLOC(bytes));
  std::memset(p_, 0, bytes);
}

TrackedWords::~TrackedWords() { mem_free(p_); }

BitPage::BitPage(uint32_t width, uint32_t height)
    : width_(width), height_(height), words_((size_t{width} + 63) / 64), bits_(words_ * height) {}

void BitPage::read(const BitmapHeader& page, uint32_t* plain) {
  if (plain) std::fill(plain, plain + height_, 0u);
  if (!page.lines) return;
  if (test_hooks().bit_page_gathers_flips) {
    read_rows<true>(page, plain);
  } else {
    read_rows<false>(page, plain);
  }
}

template <bool Gather>
void BitPage::read_rows(const BitmapHeader& page, uint32_t* plain) {
  const uint64_t past = (width_ & 63) ? ~uint64_t{0} << (width_ & 63) : 0;  // bits past the width
  for (uint32_t y = 0; y < height_; ++y) {
    check_abort();
    const uint8_t* const bytes = page.lines[y].runs;
    const uint8_t* p = bytes;
    if (!p) continue;
    // Both ends of every black run flip their column's bit (an end at or
    // past the width none); a prefix xor along the words then turns the
    // changes into the colours. Each flip goes straight into its word
    // (the page starts white): flips into different words do not wait on
    // each other, and there is no branch on where a flip falls, which on a
    // page of specks (a few runs a word) is missed at every few runs.
    // Gather, the first way, kept for the tests, gathers the flips of one
    // word in a register and stores them when a flip falls in another.
    uint64_t* r = row(y);
    size_t word = 0;
    uint64_t flips = 0;
    const auto flip = [&](uint64_t at) {
      if constexpr (Gather) {
        const size_t k = static_cast<size_t>(at >> 6);
        if (k != word) {
          r[word] ^= flips;
          flips = 0;
          word = k;
        }
        flips ^= uint64_t{1} << (at & 63);
      } else {
        r[at >> 6] ^= uint64_t{1} << (at & 63);
      }
    };
    // The next run's length; p is past it. Only called where a run is
    // known to start (not at the terminator).
    const auto run_length = [&p]() {
      uint32_t v = *p++;
      uint64_t length = v;
      while (v == 255) {
        v = *p++;
        length += v;
      }
      return length;
    };
    // The first run is white and may be empty; then black and white runs
    // take turns, and a 0 where a run would start is the terminator.
    uint64_t x = run_length();
    for (;;) {
      if (*p == 0) {
        if (plain && x == width_) plain[y] = static_cast<uint32_t>(p - bytes) + 1;
        break;
      }
      const uint64_t length = run_length();
      if (x >= width_) break;
      flip(x);
      x += length;
      if (x >= width_) {
        if (plain && x == width_ && *p == 0) plain[y] = static_cast<uint32_t>(p - bytes) + 1;
        break;
      }
      flip(x);
      if (*p == 0) {
        if (plain && x == width_) plain[y] = static_cast<uint32_t>(p - bytes) + 1;
        break;
      }
      x += run_length();
    }
    if (words_ == 0) continue;
    if constexpr (Gather) r[word] ^= flips;
    uint64_t colour = 0;  // all ones while the column before the word is black
    for (size_t k = 0; k < words_; ++k) {
      uint64_t w = r[k];
      if (w == 0) {  // no run ends here: the word has the colour before it
        r[k] = colour;
        continue;
      }
      w ^= w << 1;
      w ^= w << 2;
      w ^= w << 4;
      w ^= w << 8;
      w ^= w << 16;
      w ^= w << 32;
      w ^= colour;
      r[k] = w;
      colour = static_cast<uint64_t>(-static_cast<int64_t>(w >> 63));
    }
    r[words_ - 1] &= ~past;
  }
}

void bit_page_gather_flips_for_tests(bool on) { test_hooks().bit_page_gathers_flips = on; }

uint8_t* encode_bit_row(const uint64_t* row, uint32_t width, uint8_t* scratch) {
  uint8_t* out = scratch;
  uint32_t run_start = 0;
  uint64_t carry = 0;  // the colour of the column before the word
  const size_t words = (size_t{width} + 63) / 64;
  for (size_t k = 0; k < words; ++k) {
    const uint64_t w = row[k];
    uint64_t change = w ^ (w << 1 | carry);
    carry = w >> 63;
    // A black run ending at the width changes colour just past the row.
    if (k + 1 == words && (width & 63)) change &= ~(~uint64_t{0} << (width & 63));
    while (change) {
      const uint32_t at = static_cast<uint32_t>(64 * k) + static_cast<uint32_t>(std::countr_zero(change));
      const uint32_t length = at - run_start;
      if (length < 255) {
        *out++ = static_cast<uint8_t>(length);
      } else {
        out = put_run(out, length);
      }
      run_start = at;
      change &= change - 1;
    }
  }
  out = put_run(out, width - run_start);
  *out++ = 0;
  *out++ = 0;
  return copy_run_bytes(scratch, static_cast<size_t>(out - scratch), PageStager::kRowSpare);
}

void transpose_bits_64(uint64_t* a) {
  // Swaps the off-diagonal quarters of ever smaller squares: 32 x 32
  // first, then the four 16 x 16 squares inside each quarter, and so on.
  uint64_t m = 0x00000000FFFFFFFFull;
  for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

}  // namespace qz
