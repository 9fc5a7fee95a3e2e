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

struct Scratch {
  std::vector<uint8_t> bits;
  std::vector<uint8_t> stripe;
  std::vector<uint8_t> row;
  std::vector<uint8_t> white;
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
    for (std::vector<uint8_t>* v : {&s.bits, &s.stripe, &s.row, &s.white}) {
      if (v->capacity() > kKeptScratch) std::vector<uint8_t>().swap(*v);
    }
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

// ---- Runs straight into the blocks --------------------------------------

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

// Reads one row's runs as changes of colour into a band of 64 rows laid
// out block by block (word g of row r at 64 g + r, all clear before):
// both ends of every black run flip their column's bit, those at or past
// the width none. The flips of the row so far (all) and those before the
// word being flipped (before) are kept in registers and their xor stored
// into the word at every flip, so that no flip waits on a load of the
// one before. Where the next two bytes are whole runs that cannot reach
// the width, both are taken at once.
inline void band_row_changes(const uint8_t* p, uint64_t* band, uint32_t r, uint64_t width) {
  if (!p) return;
  uint64_t word = 0;
  uint64_t all = 0;
  uint64_t before = 0;
  const auto flip = [&](uint64_t at) {
    const uint64_t k = at >> 6;
    before = k == word ? before : all;
    all ^= uint64_t{1} << (at & 63);
    band[k * 64 + r] = all ^ before;
    word = k;
  };
  const uint64_t pairs_below = width > kPairReach ? width - kPairReach : 0;
  uint64_t x = take_run_length(p);  // white, possibly empty
  for (;;) {
    while (x < pairs_below && whole_run(p[0]) && whole_run(p[1])) {
      flip(x);
      flip(x + p[0]);
      x += p[0] + p[1];
      p += 2;
    }
    if (x >= width || *p == 0) break;
    flip(x);
    x += take_run_length(p);  // black
    if (x >= width) break;
    flip(x);
    if (*p == 0) break;
    x += take_run_length(p);  // white
  }
}

// Turns the changes in a band's words into colours, row by row along the
// words (colour[r]: all ones where row r is black before the block, carried
// from block to block), inverts rows 0 .. rows - 1 when flip is all ones,
// and transposes each block of 64 x 64 into out + g * out_step (64 words).
// A block that comes out all white is neither transposed nor written:
// white[g * white_step] is set for it (cleared for the others). The band
// is left clear for the next one (only the blocks that had changes are
// cleared).
void finish_band(uint64_t* band, size_t groups, uint32_t rows, uint64_t flip, uint64_t* out, size_t out_step,
                 uint8_t* white, size_t white_step) {
  uint64_t colour[64] = {};
  uint64_t block[64];
  for (size_t g = 0; g < groups; ++g) {
    uint64_t* changes = band + 64 * g;
    uint64_t changed = 0;
    uint64_t seen = 0;
    for (uint32_t r = 0; r < 64; ++r) {
      block[r] = changes[r];
      changed |= block[r];
      seen |= colour[r];
    }
    if (changed) std::fill(changes, changes + 64, uint64_t{0});
    white[g * white_step] = 1;
    if (!flip && !(changed | seen)) continue;  // no changes, white before: white
    uint64_t any = 0;
    for (uint32_t r = 0; r < 64; ++r) {
      uint64_t w = prefix_xor(block[r]) ^ colour[r];
      colour[r] = static_cast<uint64_t>(-static_cast<int64_t>(w >> 63));
      if (r < rows) w ^= flip;
      block[r] = w;
      any |= w;
    }
    if (!any) continue;  // 64 x 64 white pixels
    transpose64(block);
    std::copy(block, block + 64, out + g * out_step);
    white[g * white_step] = 0;
  }
}

#if QZ_TURN_X86
#define QZ_TURN_TILES __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

bool cpu_turns_by_tiles() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  }();
  return ok;
}

// Transposes eight vectors as 8 x 8 lanes of 64 bits: lane i of vector j
// becomes lane j of vector i. Three rounds: round d takes lane q of vector
// i (bit d of i clear) from lane q ^ d of vector i | d where bit d of q is
// set, and the other way round for vector i | d.
QZ_TURN_TILES inline void transpose_lanes(__m512i v[8]) {
  alignas(64) static constexpr long long kLow[3][8] = {
      {0, 8, 2, 10, 4, 12, 6, 14}, {0, 1, 8, 9, 4, 5, 12, 13}, {0, 1, 2, 3, 8, 9, 10, 11}};
  alignas(64) static constexpr long long kHigh[3][8] = {
      {1, 9, 3, 11, 5, 13, 7, 15}, {2, 3, 10, 11, 6, 7, 14, 15}, {4, 5, 6, 7, 12, 13, 14, 15}};
  for (int round = 0; round < 3; ++round) {
    const int d = 1 << round;
    const __m512i low = _mm512_load_si512(kLow[round]);
    const __m512i high = _mm512_load_si512(kHigh[round]);
    for (int i = 0; i < 8; ++i) {
      if (i & d) continue;
      const __m512i x = v[i];
      const __m512i y = v[i | d];
      v[i] = _mm512_permutex2var_epi64(x, low, y);
      v[i | d] = _mm512_permutex2var_epi64(x, high, y);
    }
  }
}

// Copies the 64 result rows of a column of turned blocks (word b of row k
// at column[64 b + k], zero where white[b] is set) into rows of stride
// words (a multiple of 8, at least blocks): eight words of eight blocks at
// a time, as 8 x 8 lanes.
QZ_TURN_TILES void gather_rows_tiles(const uint64_t* column, const uint8_t* white, size_t blocks, uint64_t* rows,
                                     size_t stride) {
  for (size_t b = 0; b < blocks; b += 8) {
    const size_t n = std::min<size_t>(8, blocks - b);
    for (size_t k = 0; k < 64; k += 8) {
      __m512i v[8];
      for (size_t i = 0; i < 8; ++i) {
        v[i] = i < n && !white[b + i] ? _mm512_loadu_si512(column + 64 * (b + i) + k) : _mm512_setzero_si512();
      }
      transpose_lanes(v);
      for (size_t j = 0; j < 8; ++j) _mm512_storeu_si512(rows + (k + j) * stride + b, v[j]);
    }
  }
}

// finish_band for processors with AVX-512 VBMI and GFNI, a block in eight
// vectors of eight rows. The transposition goes by tiles of 8 x 8 bits:
// (1) in each vector i the bytes of one column of tiles are gathered into
// one 64-bit lane, last row first; (2) an affine transform over GF(2) with
// the matrix of byte k = 1 << k transposes the 8 x 8 bits of every lane:
// byte c of lane j of vector i is then bits 8i .. 8i + 7 of result row
// 8j + c; (3) the lanes are transposed across the vectors (lane i of
// vector j from lane j of vector i) and (4) the bytes of each vector as
// 8 x 8, which puts byte i of result row 8j + c at byte 8c + i of vector j.
QZ_TURN_TILES void finish_band_tiles(uint64_t* band, size_t groups, uint32_t rows, uint64_t flip, uint64_t* out,
                                     size_t out_step, uint8_t* white, size_t white_step) {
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
  const __m512i flips = _mm512_set1_epi64(static_cast<long long>(flip));
  // Every lane (the unmasked forms of these instructions leave GCC 12
  // warning of an undefined source).
  const __mmask64 every = ~__mmask64{0};
  const __mmask8 every8 = 0xFF;
  // The rows of each vector that are rows of the image (inverted by flip).
  __mmask8 inside[8];
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t n = rows > 8 * i ? std::min<uint32_t>(8, rows - 8 * i) : 0;
    inside[i] = static_cast<__mmask8>((1u << n) - 1);
  }
  __m512i colour[8];
  for (auto& c : colour) c = _mm512_setzero_si512();
  for (size_t g = 0; g < groups; ++g) {
    uint64_t* block = band + 64 * g;
    __m512i v[8];
    __m512i changed = _mm512_setzero_si512();
    __m512i seen = _mm512_setzero_si512();
    for (int i = 0; i < 8; ++i) {
      v[i] = _mm512_loadu_si512(block + 8 * i);
      changed = _mm512_or_si512(changed, v[i]);
      seen = _mm512_or_si512(seen, colour[i]);
    }
    if (_mm512_test_epi64_mask(changed, changed) != 0) {
      for (int i = 0; i < 8; ++i) _mm512_storeu_si512(block + 8 * i, _mm512_setzero_si512());
    }
    // A block without changes whose rows are all white before it stays
    // white (unless inverted).
    seen = _mm512_or_si512(seen, changed);
    white[g * white_step] = 1;
    if (!flip && _mm512_test_epi64_mask(seen, seen) == 0) continue;
    __m512i any = _mm512_setzero_si512();
    for (int i = 0; i < 8; ++i) {
      __m512i w = v[i];
      w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(every8, w, 1));
      w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(every8, w, 2));
      w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(every8, w, 4));
      w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(every8, w, 8));
      w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(every8, w, 16));
      w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(every8, w, 32));
      w = _mm512_xor_si512(w, colour[i]);
      colour[i] = _mm512_maskz_srai_epi64(every8, w, 63);
      w = _mm512_mask_xor_epi64(w, inside[i], w, flips);
      v[i] = w;
      any = _mm512_or_si512(any, w);
    }
    if (_mm512_test_epi64_mask(any, any) == 0) continue;  // 64 x 64 white pixels
    white[g * white_step] = 0;
    uint64_t* to = out + g * out_step;
    for (int i = 0; i < 8; ++i) {
      v[i] = _mm512_gf2p8affine_epi64_epi8(unit, _mm512_maskz_permutexvar_epi8(every, tile_columns, v[i]), 0);
    }
    transpose_lanes(v);
    for (int j = 0; j < 8; ++j) {
      _mm512_storeu_si512(to + 8 * j, _mm512_maskz_permutexvar_epi8(every, bytes8x8, v[j]));
    }
  }
}
#endif

// The rows of the turn, as turned_lines_whole_page builds them, with the
// runs read straight into the blocks: each band of 64 rows of the image
// is read into a band of blocks (the changes of colour of each row flipped
// in, then turned into colours) and each block transposed into the page
// of turned blocks, its 64 words together. Sixty-four result rows are then
// coded at a time, each gathered from its word of every block of its
// column of blocks (26 KiB for a page of 3,300 rows: in the cache).
LineRecord* turned_lines_by_bands(const BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert) {
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  ScratchLease lease;
  const size_t groups = (static_cast<size_t>(width) + 63) / 64;
  const size_t blocks = (static_cast<size_t>(height) + 63) / 64;
  // The turned blocks: block (g, b) holds word b of result rows 64 g ..
  // 64 g + 63.
  std::vector<uint8_t>& turned_bytes = scratch().bits;
  turned_bytes.resize(groups * blocks * 64 * 8);
  auto* turned = reinterpret_cast<uint64_t*>(turned_bytes.data());
  std::vector<uint8_t>& band_bytes = scratch().stripe;
  band_bytes.resize(groups * 64 * 8);
  auto* band = reinterpret_cast<uint64_t*>(band_bytes.data());
  // Blocks that came out white, which are neither written nor read back:
  // block (g, b) at g * blocks + b.
  std::vector<uint8_t>& white = scratch().white;
  white.resize(groups * blocks);
  const uint64_t flip = invert ? ~uint64_t{0} : 0;
#if QZ_TURN_X86
  const bool tiles = cpu_turns_by_tiles() && !test_hooks().quarter_turn_baseline_cpu;
#endif
  std::fill(band, band + groups * 64, uint64_t{0});  // each band leaves it clear
  // A page without columns turns to a page without lines: no band to turn
  // (and no block storage to point into).
  const size_t bands = groups == 0 ? 0 : blocks;
  for (size_t b = 0; b < bands; ++b) {
    const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(64, height - 64 * b));
    if (image->lines) {
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t at = static_cast<uint32_t>(64 * b) + r;
        band_row_changes(image->lines[bottom_up ? height - 1 - at : at].runs, band, r, width);
      }
    }
#if QZ_TURN_X86
    if (tiles) {
      finish_band_tiles(band, groups, rows, flip, turned + 64 * b, 64 * blocks, white.data() + b, blocks);
    } else {
      finish_band(band, groups, rows, flip, turned + 64 * b, 64 * blocks, white.data() + b, blocks);
    }
#else
    finish_band(band, groups, rows, flip, turned + 64 * b, 64 * blocks, white.data() + b, blocks);
#endif
    if (b % 4 == 3) yield_check();
  }
  auto* lines = QZ_ALLOC_ARRAY(LineRecord, width == 0 ? 1 : width);
  for (uint32_t x = 0; x < width; ++x) lines[x] = LineRecord{};
  // The 64 result rows of a column of blocks gathered, stride words each,
  // then coded.
  const size_t stride = (blocks + 7) / 8 * 8;
  std::vector<uint8_t>& row_bytes = scratch().row;
  row_bytes.resize(64 * 8 * stride + encode_bit_row_scratch(height));
  auto* rows = reinterpret_cast<uint64_t*>(row_bytes.data());
  uint8_t* code = row_bytes.data() + 64 * 8 * stride;
  BlockCarver carver;  // the result's rows, carved from shared chunks
  for (size_t g = 0; g < groups; ++g) {
    const uint64_t* column = turned + g * 64 * blocks;
    const uint8_t* column_white = white.data() + g * blocks;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(64, width - 64 * g));
#if QZ_TURN_X86
    if (tiles) {
      gather_rows_tiles(column, column_white, blocks, rows, stride);
    } else {
      for (uint32_t k = 0; k < count; ++k)
        for (size_t b = 0; b < blocks; ++b) rows[k * stride + b] = column_white[b] ? 0 : column[64 * b + k];
    }
#else
    for (uint32_t k = 0; k < count; ++k)
      for (size_t b = 0; b < blocks; ++b) rows[k * stride + b] = column_white[b] ? 0 : column[64 * b + k];
#endif
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t x = 64 * g + k;
      LineRecord& line = lines[reverse_rows ? width - 1 - x : x];
      line.runs = encode_bit_row(rows + k * stride, height, code, &carver);
      line_cursor_rewind(&line);
    }
  }
  return lines;
}

LineRecord* turned_lines(const BitmapHeader* image, bool bottom_up, bool reverse_rows, bool invert) {
  if (test_hooks().quarter_turn_whole_page) return turned_lines_whole_page(image, bottom_up, reverse_rows, invert);
  return turned_lines_by_bands(image, bottom_up, reverse_rows, invert);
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
