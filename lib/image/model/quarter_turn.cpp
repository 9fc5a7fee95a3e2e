#include "lib/image/model/quarter_turn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/run_bytes.h"

// The turn goes through packed bits: pixel x of a row is bit x % 64 of the
// row's little-endian 64-bit word x / 64 (so bit x % 8 of byte x / 8), a
// set bit is black. Rows are padded with zeros to whole words.
namespace qz {
namespace {

// Spare bytes behind every new row.
constexpr size_t kRowSpare = 7;
// Rows between two deadline checks.
constexpr uint32_t kRowsPerYield = 256;
// Work areas larger than this are given back after a turn; smaller ones
// are kept for the next page.
constexpr size_t kKeptScratch = size_t{16} << 20;

inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void store_word(uint8_t* p, uint64_t w) { std::memcpy(p, &w, 8); }

// Transposes a 64 x 64 block of bits: bit c of a[r] (row r, column c)
// goes to bit r of a[c]. Six rounds, each exchanging the off-diagonal
// halves of ever smaller squares.
inline void transpose64(uint64_t a[64]) {
  static constexpr uint64_t kMasks[6] = {0x00000000FFFFFFFFULL, 0x0000FFFF0000FFFFULL,
                                         0x00FF00FF00FF00FFULL, 0x0F0F0F0F0F0F0F0FULL,
                                         0x3333333333333333ULL, 0x5555555555555555ULL};
  for (int round = 0; round < 6; ++round) {
    const unsigned j = 32u >> round;
    const uint64_t m = kMasks[round];
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k | j] ^= t;
      a[k] ^= t << j;
    }
  }
}

// Sets bits from up to end (exclusive) of a packed row.
inline void set_span(uint8_t* out, uint64_t from, uint64_t end) {
  while (from < end) {
    const uint64_t index = from >> 6;
    const uint64_t stop = std::min<uint64_t>(end, (index + 1) << 6);
    const unsigned n = static_cast<unsigned>(stop - from);
    const uint64_t bits = (n == 64 ? ~0ULL : (1ULL << n) - 1) << (from & 63);
    store_word(out + 8 * index, load_word(out + 8 * index) | bits);
    from = stop;
  }
}

// Packs a row of run bytes into width bits of out (all zero beforehand);
// pixels its runs do not reach stay white.
void unpack_runs(const uint8_t* runs, uint8_t* out, uint32_t width) {
  RunReader reader(runs);
  uint64_t x = 0;
  uint32_t length = 0;
  while (x < width && reader.next(length)) {
    if (reader.colour() == kBlack) set_span(out, x, std::min<uint64_t>(x + length, width));
    x += length;
  }
}

// Run bytes of a packed row of width bits (set = black, or white when
// invert), written into out, which holds width + 3 bytes; returns the end.
// The colour changes of 64 pixels are found at once; stretches of one
// colour are passed over 256 pixels at a time.
uint8_t* pack_runs(const uint8_t* packed, uint32_t width, bool invert, uint8_t* out) {
  const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
  const uint64_t flip = invert ? ~0ULL : 0;
  uint64_t run_start = 0;
  uint64_t carry = 0;  // the last pixel looked at, 1 when black
  for (size_t at = 0; at < bytes; at += 8) {
    const uint64_t same = (carry ? ~0ULL : 0) ^ flip;
    while (at + 32 <= bytes &&
           ((load_word(packed + at) ^ same) | (load_word(packed + at + 8) ^ same) |
            (load_word(packed + at + 16) ^ same) | (load_word(packed + at + 24) ^ same)) == 0) {
      at += 32;
    }
    if (at >= bytes) break;
    const uint64_t word = load_word(packed + at) ^ flip;
    uint64_t changes = word ^ ((word << 1) | carry);
    carry = word >> 63;
    const uint64_t base = at * 8;
    while (changes) {
      const uint64_t change = base + static_cast<uint64_t>(__builtin_ctzll(changes));
      if (change >= width) break;
      out = put_run(out, static_cast<uint32_t>(change - run_start));
      run_start = change;
      changes &= changes - 1;
    }
  }
  out = put_run(out, static_cast<uint32_t>(width - run_start));  // the last run
  *out++ = 0;
  *out++ = 0;
  return out;
}

struct Scratch {
  std::vector<uint8_t> bits;
  std::vector<uint8_t> stripe;
  std::vector<uint8_t> row;
};
Scratch& scratch() {
  static Scratch kept;
  return kept;
}

// Gives back work areas that grew too large when the turn ends, however
// it ends.
class ScratchLease {
 public:
  ScratchLease() = default;
  ~ScratchLease() {
    Scratch& s = scratch();
    for (std::vector<uint8_t>* v : {&s.bits, &s.stripe, &s.row}) {
      if (v->capacity() > kKeptScratch) std::vector<uint8_t>().swap(*v);
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
};

}  // namespace

namespace {

// The rows of the image's turn (as quarter_turn_image describes it), built
// without touching the image: a block of width line records.
LineRecord* turned_lines(const BitmapHeader* image, bool bottom_up, bool reverse_rows,
                         bool invert) {
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  ScratchLease lease;
  // The image as packed rows in the order its columns are read, padded
  // with white to whole blocks of 64 rows.
  const size_t in_words = (static_cast<size_t>(width) + 63) / 64;
  const size_t in_stride = 8 * in_words;
  const size_t blocks = (static_cast<size_t>(height) + 63) / 64;
  const size_t out_words = blocks;
  std::vector<uint8_t>& bits = scratch().bits;
  bits.assign(blocks * 64 * in_stride, 0);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t y = bottom_up ? height - 1 - r : r;
    if (image->lines) unpack_runs(image->lines[y].runs, bits.data() + r * in_stride, width);
    if (r % kRowsPerYield == kRowsPerYield - 1) yield_check();
  }
  // Sixty-four columns at a time become sixty-four packed result rows (a
  // stripe small enough to stay in the cache), then run bytes. Every row
  // of the result is built before the image changes.
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, width == 0 ? 1 : width);
  for (uint32_t x = 0; x < width; ++x) lines[x] = LineRecord{};
  std::vector<uint8_t>& stripe = scratch().stripe;
  stripe.resize(64 * 8 * out_words);
  std::vector<uint8_t>& row = scratch().row;
  row.resize(static_cast<size_t>(height) + 3);
  BlockCarver carver;  // the result's rows, carved from shared chunks
  uint64_t block[64];
  for (size_t g = 0; g < in_words; ++g) {
    std::fill(stripe.begin(), stripe.end(), uint8_t{0});
    for (size_t b = 0; b < blocks; ++b) {
      const uint8_t* first = bits.data() + 64 * b * in_stride + 8 * g;
      uint64_t any = 0;
      for (uint32_t r = 0; r < 64; ++r) {
        block[r] = load_word(first + r * in_stride);
        any |= block[r];
      }
      if (!any) continue;  // 64 x 64 white pixels
      transpose64(block);
      for (uint32_t c = 0; c < 64; ++c) store_word(stripe.data() + (c * out_words + b) * 8, block[c]);
    }
    for (uint32_t c = 0; c < 64; ++c) {
      const uint64_t x = 64 * g + c;
      if (x >= width) break;
      LineRecord& line = lines[reverse_rows ? width - 1 - x : x];
      const uint8_t* end = pack_runs(stripe.data() + c * out_words * 8, height, invert, row.data());
      line.runs = copy_run_bytes(row.data(), static_cast<size_t>(end - row.data()), kRowSpare, &carver);
      line_cursor_rewind(&line);
    }
  }
  return lines;
}

// Frees a block of line records and their rows when the scope ends unless
// released (an out-of-memory exit or an abort while the turn is handed on).
class LinesGuard {
 public:
  LinesGuard(LineRecord* lines, uint32_t count) : lines_(lines), count_(count) {}
  ~LinesGuard() {
    if (!lines_) return;
    BitmapHeader h;
    h.lines = lines_;
    h.height = count_;
    free_bitmap_lines(&h);
  }
  LinesGuard(const LinesGuard&) = delete;
  LinesGuard& operator=(const LinesGuard&) = delete;
  LineRecord* release() {
    LineRecord* l = lines_;
    lines_ = nullptr;
    return l;
  }

 private:
  LineRecord* lines_;
  uint32_t count_;
};

}  // namespace

void quarter_turn_image(BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert) {
  BitmapHeader turned;
  quarter_turn_into(image, bottom_up, reverse_rows, invert, &turned);
  free_bitmap_lines(image);
  image->lines = turned.lines;
  image->height = turned.height;
  image->width = turned.width;
}

void quarter_turn_into(const BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert,
                       BitmapHeader* out) {
  check_abort();
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  msg_level2("\nPROCESSING ... ");
  LinesGuard lines(turned_lines(image, bottom_up, reverse_rows, invert), width);
  yield_check();
  *out = BitmapHeader{};
  out->lines = lines.release();
  out->height = width;
  out->width = height;
}

}  // namespace qz
