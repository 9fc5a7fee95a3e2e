#include "lib/image/model/quarter_turn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QZ_TURN_X86 1
#else
#define QZ_TURN_X86 0
#endif

#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/image/model/bit_page.h"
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

// A row of the image read across, 64 columns at a time, straight from its
// run bytes.
struct RowCursor {
  const uint8_t* p;  // the bytes of the run after the one being read
  uint64_t next;     // the column where the run being read ends
  uint64_t black;    // all ones while the run being read is black
};

struct Scratch {
  std::vector<uint8_t> bits;
  std::vector<uint8_t> stripe;
  std::vector<uint8_t> row;
  std::vector<RowCursor> cursors;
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
    if (s.cursors.capacity() * sizeof(RowCursor) > kKeptScratch) std::vector<RowCursor>().swap(s.cursors);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
};

}  // namespace

namespace {

// The rows of the image's turn (as quarter_turn_image describes it), built
// without touching the image: a block of width line records. The way
// before the turn read the runs straight into its blocks: the whole image
// unpacked into packed rows first, then read back 64 columns at a time.
LineRecord* turned_lines_whole_page(const BitmapHeader* image, bool bottom_up, bool reverse_rows,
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

// A column where no colour changes.
constexpr uint64_t kNever = ~uint64_t{0};

// Bit i of the result is the xor of bits 0 .. i of w.
inline uint64_t prefix_xor(uint64_t w) {
  w ^= w << 1;
  w ^= w << 2;
  w ^= w << 4;
  w ^= w << 8;
  w ^= w << 16;
  w ^= w << 32;
  return w;
}

// The length of the run whose bytes start at p, which is left past them.
inline uint64_t take_run(const uint8_t*& p) {
  uint32_t v = *p++;
  uint64_t length = v;
  while (v == 255) {
    v = *p++;
    length += v;
  }
  return length;
}

// A cursor at column 0 of a row (null bytes: a white row).
inline RowCursor start_row(const uint8_t* runs) {
  if (!runs) return RowCursor{nullptr, kNever, 0};
  const uint8_t* p = runs;
  const uint64_t first = take_run(p);  // white, possibly empty
  return RowCursor{p, first, 0};
}

// The 64 pixels from column base of the cursor's row (set = black), for a
// cursor whose run ends inside them; the cursor moves to column base + 64.
// Every end of a run inside the word flips the colour from its column on:
// the flips' prefix xor, over the colour at base, is the word. An empty
// run flips its column twice, that is not at all. After the last run the
// row is white. Pixels past the width come out as the runs make them:
// they turn into rows of the result that are never coded.
inline uint64_t cross_word(RowCursor& c, uint64_t base) {
  const uint64_t start = c.black;
  const uint64_t end = base + 64;
  uint64_t flips = 0;
  do {
    if (*c.p == 0) {  // the terminator: white from here on
      if (c.black) flips ^= uint64_t{1} << (c.next - base);
      c.black = 0;
      c.next = kNever;
      break;
    }
    flips ^= uint64_t{1} << (c.next - base);
    c.black = ~c.black;
    c.next += take_run(c.p);
  } while (c.next < end);
  return start ^ prefix_xor(flips);
}

#if QZ_TURN_X86
#define QZ_TURN_GFNI __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

bool cpu_turns_by_tiles() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  }();
  return ok;
}

// transpose64 by tiles of 8 x 8 bits, for processors with AVX-512 VBMI and
// GFNI. Vector i holds rows 8i .. 8i + 7. (1) In each vector, the bytes of
// one column of tiles are gathered into one 64-bit lane, last row first.
// (2) An affine transform over GF(2) with the matrix of byte i = 1 << i
// transposes the 8 x 8 bits of every lane: byte c of lane j of vector i is
// then bits 8i .. 8i + 7 of result row 8j + c. (3) The lanes are
// transposed across the vectors (lane i of vector j from lane j of vector
// i) and (4) the bytes of each vector transposed as 8 x 8, which puts byte
// i of result row 8j + c at byte 8c + i of vector j.
QZ_TURN_GFNI void transpose64_tiles(uint64_t a[64]) {
  alignas(64) static constexpr uint8_t kTileColumns[64] = {
      56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
      10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36, 28, 20, 12, 4,  61, 53, 45, 37,
      29, 21, 13, 5,  62, 54, 46, 38, 30, 22, 14, 6,  63, 55, 47, 39, 31, 23, 15, 7};
  alignas(64) static constexpr uint8_t kBytes8x8[64] = {
      0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42,
      50, 58, 3, 11, 19, 27, 35, 43, 51, 59, 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29,
      37, 45, 53, 61, 6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
  const __m512i tile_columns = _mm512_load_si512(kTileColumns);
  const __m512i bytes8x8 = _mm512_load_si512(kBytes8x8);
  const __m512i unit = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ULL));
  __m512i v[8];
  for (int i = 0; i < 8; ++i) {
    const __m512i rows = _mm512_loadu_si512(a + 8 * i);
    v[i] = _mm512_gf2p8affine_epi64_epi8(unit, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, tile_columns, rows), 0);
  }
  // Lanes across vectors in three rounds: round d exchanges lane q of
  // vector i (bit d of q set, of i clear) with lane q ^ d of vector i | d.
  for (int d = 1; d < 8; d <<= 1) {
    alignas(64) long long low[8];
    alignas(64) long long high[8];
    for (int q = 0; q < 8; ++q) {
      low[q] = (q & d) ? 8 + (q ^ d) : q;
      high[q] = (q & d) ? 8 + q : (q ^ d);
    }
    const __m512i low_index = _mm512_load_si512(low);
    const __m512i high_index = _mm512_load_si512(high);
    for (int i = 0; i < 8; ++i) {
      if (i & d) continue;
      const __m512i x = v[i];
      const __m512i y = v[i | d];
      v[i] = _mm512_permutex2var_epi64(x, low_index, y);
      v[i | d] = _mm512_permutex2var_epi64(x, high_index, y);
    }
  }
  for (int j = 0; j < 8; ++j) _mm512_storeu_si512(a + 8 * j, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, bytes8x8, v[j]));
}
#endif

// The rows of the turn, as turned_lines_whole_page builds them, read
// straight from the run bytes: sixty-four columns at a time, every row of
// the image goes on from where its cursor stopped into one word of a block
// of 64 x 64 pixels, which is transposed into a stripe of 64 result rows;
// the stripe is coded before the next one is read. No copy of the whole
// image is made: the work areas are a cursor per row and one stripe.
LineRecord* turned_lines_by_columns(const BitmapHeader* image, bool bottom_up, bool reverse_rows,
                                    bool invert) {
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  ScratchLease lease;
  const size_t groups = (static_cast<size_t>(width) + 63) / 64;
  const size_t blocks = (static_cast<size_t>(height) + 63) / 64;
  const size_t out_words = blocks;
  // The rows in the order their columns are read.
  std::vector<RowCursor>& cursors = scratch().cursors;
  cursors.resize(height);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t y = bottom_up ? height - 1 - r : r;
    cursors[r] = start_row(image->lines ? image->lines[y].runs : nullptr);
  }
  yield_check();
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, width == 0 ? 1 : width);
  for (uint32_t x = 0; x < width; ++x) lines[x] = LineRecord{};
  std::vector<uint8_t>& stripe_bytes = scratch().stripe;
  stripe_bytes.resize(64 * 8 * out_words);
  auto* stripe = reinterpret_cast<uint64_t*>(stripe_bytes.data());
  std::vector<uint8_t>& row = scratch().row;
  row.resize(encode_bit_row_scratch(height));
  const uint64_t flip = invert ? ~uint64_t{0} : 0;
#if QZ_TURN_X86
  const bool tiles = cpu_turns_by_tiles() && !test_hooks().quarter_turn_baseline_cpu;
#endif
  BlockCarver carver;  // the result's rows, carved from shared chunks
  alignas(64) uint64_t block[64];
  for (size_t g = 0; g < groups; ++g) {
    const uint64_t base = 64 * g;
    std::fill(stripe, stripe + 64 * out_words, uint64_t{0});
    for (size_t b = 0; b < blocks; ++b) {
      RowCursor* c = cursors.data() + 64 * b;
      const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(64, height - 64 * b));
      uint64_t any = 0;
      for (uint32_t r = 0; r < rows; ++r) {
        uint64_t w = c[r].black;
        if (c[r].next < base + 64) w = cross_word(c[r], base);
        w ^= flip;
        block[r] = w;
        any |= w;
      }
      if (!any) continue;  // 64 x 64 white pixels
      for (uint32_t r = rows; r < 64; ++r) block[r] = 0;
#if QZ_TURN_X86
      if (tiles) {
        transpose64_tiles(block);
      } else {
        transpose64(block);
      }
#else
      transpose64(block);
#endif
      for (uint32_t k = 0; k < 64; ++k) stripe[k * out_words + b] = block[k];
    }
    for (uint32_t k = 0; k < 64; ++k) {
      const uint64_t x = base + k;
      if (x >= width) break;
      LineRecord& line = lines[reverse_rows ? width - 1 - x : x];
      line.runs = encode_bit_row(stripe + k * out_words, height, row.data(), &carver);
      line_cursor_rewind(&line);
    }
  }
  return lines;
}

LineRecord* turned_lines(const BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert) {
  if (test_hooks().quarter_turn_whole_page) return turned_lines_whole_page(image, bottom_up, reverse_rows, invert);
  return turned_lines_by_columns(image, bottom_up, reverse_rows, invert);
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

void quarter_turn_whole_page_for_tests(bool on) { test_hooks().quarter_turn_whole_page = on; }
void quarter_turn_baseline_cpu_for_tests(bool on) { test_hooks().quarter_turn_baseline_cpu = on; }

}  // namespace qz
