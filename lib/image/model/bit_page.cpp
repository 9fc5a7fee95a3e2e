#include "lib/image/model/bit_page.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define QZ_BIT_ROWS_X86 1
#else
#define QZ_BIT_ROWS_X86 0
#endif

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

namespace {

// ---- The processor ---------------------------------------------------------

// Parts of the read and the coder have copies compiled for instructions
// that not every x86-64 processor has, used when a check at run time finds
// them (the same results, fewer steps); the test hook keeps the copies for
// every processor in use, to hold the two to the same bits and bytes.
#if QZ_BIT_ROWS_X86
#define QZ_INLINE inline __attribute__((always_inline))
#define QZ_CARRY_LESS __attribute__((target("pclmul")))
#define QZ_FAST_READ __attribute__((target("pclmul,bmi,bmi2")))
// Carry-less multiply (the prefix xor in one step) and BMI2 (shifts by a
// register in one step).
bool cpu_reads_fast() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  }();
  return ok;
}
#else
#define QZ_INLINE inline
bool cpu_reads_fast() { return false; }
#endif

bool baseline_cpu() { return test_hooks().bit_rows_baseline_cpu; }

// ---- Changes to colours ------------------------------------------------------

// Bit i of the result is the xor of bits 0 .. i of w.
inline uint64_t prefix_xor_plain(uint64_t w) {
  w ^= w << 1;
  w ^= w << 2;
  w ^= w << 4;
  w ^= w << 8;
  w ^= w << 16;
  w ^= w << 32;
  return w;
}

#if QZ_BIT_ROWS_X86
// A carry-less product with all ones.
QZ_CARRY_LESS inline uint64_t prefix_xor_fast(uint64_t w) {
  const __m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(w)), _mm_set1_epi64x(-1), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(p));
}
#endif

// Words 0 .. used - 1 of a row of words words hold its changes of colour
// (the rest are clear); the row becomes its colours. No branch on the
// words: on a page of specks a test for a word without changes is missed
// as often as not.
// Inverted, the row becomes the opposite colours (the column before the
// row counts as black).
template <uint64_t (*Prefix)(uint64_t), bool Inverted = false>
QZ_INLINE void changes_to_colours(uint64_t* r, size_t used, size_t words) {
  uint64_t colour = Inverted ? ~uint64_t{0} : 0;  // all ones while the column before the word is black
  for (size_t k = 0; k < used; ++k) {
    const uint64_t c = Prefix(r[k]) ^ colour;
    r[k] = c;
    colour = static_cast<uint64_t>(-static_cast<int64_t>(c >> 63));
  }
  if (colour) std::fill(r + used, r + words, colour);
}

#if QZ_BIT_ROWS_X86
#define QZ_COLOUR_VECTORS __attribute__((target("avx512f,avx512bw")))

// changes_to_colours eight words at a time: the prefix xor of each word
// by shifts, whether each word flips the colour (its top bit after that),
// and the words after an odd count of such flips (with the colour before
// the eight) taken to the opposite colours; the last words masked. The
// words wait on each other through one mask of eight bits, where word by
// word each waits on the one before.
bool cpu_colours_in_vectors() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return ok;
}

// Tests: whether the words of a row read with flips in registers become
// colours eight at a time (the same bits).
bool colours_in_vectors() {
  return cpu_colours_in_vectors() && !baseline_cpu() && !test_hooks().bit_page_colours_word_by_word;
}

template <bool Inverted>
QZ_COLOUR_VECTORS void changes_to_colours_in_vectors(uint64_t* r, size_t used, size_t words) {
  unsigned colour = Inverted ? 0xFF : 0;  // 0xFF while the column before the eight words is black
  const __m512i ones = _mm512_set1_epi64(-1);
  const __m512i zero = _mm512_setzero_si512();
  for (size_t k = 0; k < used; k += 8) {
    const __mmask8 in = used - k >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << (used - k)) - 1);
    __m512i w = _mm512_maskz_loadu_epi64(in, r + k);
    // The masked shifts: the plain ones leave a lane undefined to the
    // compiler, which warns of it.
    w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(0xFF, w, 1));
    w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(0xFF, w, 2));
    w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(0xFF, w, 4));
    w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(0xFF, w, 8));
    w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(0xFF, w, 16));
    w = _mm512_xor_si512(w, _mm512_maskz_slli_epi64(0xFF, w, 32));
    // Bit i: word i flips the colour; then bit i: words 0 .. i together.
    unsigned odd = _mm512_cmplt_epi64_mask(w, zero);
    odd ^= odd << 1;
    odd ^= odd << 2;
    odd ^= odd << 4;
    const __mmask8 opposite = static_cast<__mmask8>((odd << 1) ^ colour);
    _mm512_mask_storeu_epi64(r + k, in, _mm512_mask_xor_epi64(w, opposite, w, ones));
    colour ^= 0u - ((odd >> 7) & 1u);
    colour &= 0xFF;
  }
  if (colour) std::fill(r + used, r + words, ~uint64_t{0});
}
#endif

// changes_to_colours, eight words at a time where the processor has the
// instructions for it and the flips reach that far (for fewer words the
// call and the masks cost more than they save: a white row narrowed has
// one word of flips).
template <uint64_t (*Prefix)(uint64_t), bool Inverted = false>
QZ_INLINE void make_colours(uint64_t* r, size_t used, size_t words) {
#if QZ_BIT_ROWS_X86
  if (used >= 8 && colours_in_vectors()) {
    changes_to_colours_in_vectors<Inverted>(r, used, words);
    return;
  }
#endif
  changes_to_colours<Prefix, Inverted>(r, used, words);
}

// Runs in pairs. Most bytes of a busy row are whole runs of 1 .. 254
// pixels (whole_run). Where the next two bytes are such runs and the pair
// cannot reach the width (kPairReach), the reads below take both at once:
// no test for the end of the row, for a long run or for the width on each
// run. The first byte that is not such a run, or the end of the row in
// reach, hands back to the loop run by run.

// Tests: whether the reads take runs in pairs (the same bits).
bool read_pairs() { return !test_hooks().bit_page_reads_run_by_run; }

// The larger of a and b with no branch: the compiler would branch on a
// choice, and where it decides whether a run vanishes (erosion of a page
// of specks) that goes either way.
QZ_INLINE uint64_t later_of(uint64_t a, uint64_t b) {
  return a ^ ((a ^ b) & (uint64_t{0} - static_cast<uint64_t>(a < b)));
}

// One row of the page read the way used (see read_rows): all, the xor of
// every flip of the row so far (bit at & 63 for column at), and before,
// all as it was before the first flip into the word being flipped, are
// kept in registers; their xor, the flips of that word, is stored into it
// at every flip (the last store into a word holds all its flips, no store
// waits on a load, the words without flips stay clear, and no branch
// asks whether a flip falls in another word), then the prefix xor. Each
// flip waits on one xor of the flip before it (before is picked beside
// it). Cleared, the way before, keeps the flips of the word alone and
// clears them when a flip falls in another word: two steps a flip, one
// after the other. r holds words words, all clear; past masks the bits
// past the width in the last word. Returns what read() reports for plain
// rows.
template <uint64_t (*Prefix)(uint64_t), bool Cleared>
QZ_INLINE uint32_t read_row_stored(const uint8_t* bytes, uint64_t* r, size_t words, uint32_t width,
                                   uint64_t past, bool pairs) {
  const uint8_t* p = bytes;
  uint32_t plain = 0;
  size_t word = 0;
  uint64_t all = 0;
  uint64_t before = 0;
  bool flipped = false;
  const auto flip = [&](uint64_t at) {
    const size_t k = static_cast<size_t>(at >> 6);
    if constexpr (Cleared) {
      all = (all & (uint64_t{0} - (k == word))) ^ uint64_t{1} << (at & 63);
      r[k] = all;
    } else {
      before = k == word ? before : all;
      all ^= uint64_t{1} << (at & 63);
      r[k] = all ^ before;
    }
    word = k;
    flipped = true;
  };
  uint64_t x = take_run_length(p);
  // Pairs of a black and a white run that end before the width.
  const uint64_t pairs_below = pairs && width > kPairReach ? width - kPairReach : 0;
  for (;;) {
    while (x < pairs_below && whole_run(p[0]) && whole_run(p[1])) {
      flip(x);
      flip(x + p[0]);
      x += p[0] + p[1];
      p += 2;
    }
    if (*p == 0) {
      if (x == width) plain = static_cast<uint32_t>(p - bytes) + 1;
      break;
    }
    const uint64_t length = take_run_length(p);
    if (x >= width) break;
    flip(x);
    x += length;
    if (x >= width) {
      if (x == width && *p == 0) plain = static_cast<uint32_t>(p - bytes) + 1;
      break;
    }
    flip(x);
    if (*p == 0) {
      if (x == width) plain = static_cast<uint32_t>(p - bytes) + 1;
      break;
    }
    x += take_run_length(p);
  }
  // The words past the last flip have the colour after it.
  if (words == 0 || !flipped) return plain;
  make_colours<Prefix>(r, word + 1, words);
  r[words - 1] &= ~past;
  return plain;
}

template <bool Cleared>
uint32_t read_row_plain(const uint8_t* bytes, uint64_t* r, size_t words, uint32_t width, uint64_t past) {
  return read_row_stored<prefix_xor_plain, Cleared>(bytes, r, words, width, past, read_pairs());
}
#if QZ_BIT_ROWS_X86
template <bool Cleared>
QZ_FAST_READ uint32_t read_row_fast(const uint8_t* bytes, uint64_t* r, size_t words, uint32_t width,
                                   uint64_t past) {
  return read_row_stored<prefix_xor_fast, Cleared>(bytes, r, words, width, past, read_pairs());
}
#endif

// The flips of a row stored the way read_row_stored stores them (the way
// used): all and before in registers, the flips of the word stored into it
// at every flip. word is the last word flipped.
template <uint64_t (*Prefix)(uint64_t)>
struct StoredFlips {
  uint64_t* r;
  size_t consumed = 0;  // the row's bytes read
  size_t word = 0;
  uint64_t all = 0;
  uint64_t before = 0;
  QZ_INLINE void operator()(uint64_t at) {
    const size_t k = static_cast<size_t>(at >> 6);
    before = k == word ? before : all;
    all ^= uint64_t{1} << (at & 63);
    r[k] = all ^ before;
    word = k;
  }
  // The flip at end, then the one at the later of start and end (the same
  // column twice, no flip, where they touch).
  QZ_INLINE void pair(uint64_t end, uint64_t start) {
    (*this)(end);
    (*this)(later_of(start, end));
  }
  // Takes no pairs in vectors (see ByteFlips).
  template <bool NextRun>
  QZ_INLINE void vector_pairs(const uint8_t*&, uint64_t&, uint64_t&, uint64_t, uint64_t, uint64_t) {}
  // The row's words from its flips (none when flipped is false: the row
  // stays as it was, clear, or the opposite colour throughout when
  // Inverted).
  template <bool Inverted>
  QZ_INLINE void finish(size_t words, uint64_t past, bool flipped) {
    if (!Inverted && !flipped) return;
    make_colours<Prefix, Inverted>(r, flipped ? word + 1 : 0, words);
    r[words - 1] &= ~past;
  }
};

// Tests: whether the widened and narrowed reads take the pairs after the
// first in the loop of their own below (the same bits).
bool read_pairs_tight() { return !test_hooks().bit_page_reads_pairs_untightened; }

// The pairs of a run to widen (at x, its widened start before columns
// before it, its widened end after columns past it) and the gap after it,
// as the widened and narrowed reads take them: while the run starts before
// pairs_below and both runs are whole (and a run follows them, when
// NextRun), the end of the widened run before is flipped (when one is
// open) and so is the later of the widened start and that end (where the
// two touch, the same column twice: they join). Once a run is open and
// the runs start at before or later (no widened start cut at the row's
// start), the pairs are taken in a loop that asks neither, with no
// loads but the pair's two bytes; tight false takes every pair in the
// first loop, as before.
template <bool NextRun, class Flip>
QZ_INLINE void widen_pairs(const uint8_t*& p, uint64_t& x, Flip& flip, bool& open, uint64_t& pending,
                           uint64_t pairs_below, uint64_t before, uint64_t after, bool tight) {
  while (x < pairs_below && whole_run(p[0]) && whole_run(p[1]) && (!NextRun || p[2] != 0)) {
    const uint64_t start = x > before ? x - before : 0;
    if (open) flip(pending);
    flip(later_of(start, pending));
    open = true;
    pending = x + p[0] + after;
    x += p[0] + p[1];
    p += 2;
    if (tight && x >= before) break;
  }
  if (!tight || !open || x < before || x >= pairs_below) return;
  // Counted from the widened start (x less before) on, which saves a
  // register and a subtraction a pair.
  const uint8_t* q = p;
  const uint64_t spread = before + after;
  const uint64_t starts_below = pairs_below - before;
  uint64_t start = x - before;
  uint64_t end = pending;
  // The vectors see where each pair's widened run ends and take pairs up
  // to the width (see vectors_to_width).
  const uint64_t width = pairs_below + kPairReach + after;
  flip.template vector_pairs<NextRun>(q, start, end, starts_below, width, spread);
  while (start < starts_below) {
    const uint64_t run = q[0];
    const uint64_t gap = q[1];
    if (!whole_run(static_cast<uint8_t>(run)) || !whole_run(static_cast<uint8_t>(gap))) break;
    if (NextRun && q[2] == 0) break;
    flip.pair(end, start);
    end = start + run + spread;
    start += run + gap;
    q += 2;
  }
  p = q;
  x = start + before;
  pending = end;
}

// One row read as read_row_stored does (the way used), each black run
// [s, e) painted as [s - left, e + right) cut to the row. The end of a widened run is
// flipped only once the next run's start is known: when that start falls
// at or before it the two runs touch, and the end and the start (moved up
// to the end) flip the same bit twice, which joins them with no branch.
// The columns flipped so never go down, so the flips gather as in
// read_row_stored.
template <class Flip>
QZ_INLINE void read_row_widened(const uint8_t* bytes, Flip& flip, size_t words, uint64_t width, uint64_t past,
                                uint64_t left, uint64_t right) {
  const uint8_t* p = bytes;
  bool open = false;     // a widened run was started
  uint64_t pending = 0;  // its end, not flipped yet
  uint64_t x = take_run_length(p);
  // Pairs of a black and a white run whose widened black run ends before
  // the width.
  const uint64_t pairs_below = read_pairs() && width > kPairReach + right ? width - kPairReach - right : 0;
  const bool tight = read_pairs_tight();
  while (*p != 0) {
    widen_pairs<false>(p, x, flip, open, pending, pairs_below, left, right, tight);
    if (*p == 0) break;
    const uint64_t length = take_run_length(p);
    if (x >= width) break;
    const uint64_t end = x + length;
    if (length != 0) {
      const uint64_t start = x > left ? x - left : 0;
      if (open) {
        flip(pending);
        flip(std::max(start, pending));
      } else {
        flip(std::max(start, pending));
        open = true;
      }
      pending = std::min(width, end + right);
      // Black to the width: every later run joins it.
      if (pending == width) break;
    }
    if (*p == 0) break;
    x = end + take_run_length(p);
  }
  if (open && pending < width) flip(pending);
  flip.template finish<false>(words, past, open);
  flip.consumed = static_cast<size_t>(p - bytes);
}

size_t read_widened_plain(const uint8_t* bytes, uint64_t* r, size_t words, uint64_t width, uint64_t past,
                        uint64_t left, uint64_t right) {
  StoredFlips<prefix_xor_plain> flip{r};
  read_row_widened(bytes, flip, words, width, past, left, right);
  return flip.consumed;
}
#if QZ_BIT_ROWS_X86
QZ_FAST_READ size_t read_widened_fast(const uint8_t* bytes, uint64_t* r, size_t words, uint64_t width,
                                    uint64_t past, uint64_t left, uint64_t right) {
  StoredFlips<prefix_xor_fast> flip{r};
  read_row_widened(bytes, flip, words, width, past, left, right);
  return flip.consumed;
}
#endif

// One row read as read_row_stored does (the way used), each black run
// [s, e) painted as [s + lead, e - trail), an end at a border of the row
// kept where it is (the border counts as black), and nothing where that
// leaves no column: read as the opposite row widened, as read_row_widened
// does, its white runs (and the missing columns after the last run, white
// as read() gives them) taken as black and each widened by trail columns
// before and lead after, cut at the borders; the colours are then the
// opposite ones. Erosion with the border black is the opposite of that
// growth with the border white, and the loop is the same, with no branch
// on whether a run vanishes.
template <class Flip>
QZ_INLINE void read_row_narrowed(const uint8_t* bytes, Flip& flip, size_t words, uint64_t width, uint64_t past,
                                 uint64_t lead, uint64_t trail) {
  const uint8_t* p = bytes;
  bool open = false;     // a widened white run was started
  uint64_t pending = 0;  // its end, not flipped yet
  // The white run [x, end) widened; false when it reaches the width (every
  // later run joins it).
  const auto widen = [&](uint64_t x, uint64_t end) {
    const uint64_t start = x > trail ? x - trail : 0;
    if (open) flip(pending);
    flip(later_of(start, pending));
    open = true;
    pending = std::min(width, end + lead);
    return pending < width;
  };
  uint64_t x = 0;  // where the white run starts
  // Pairs of a white and a black run, a run after them, whose widened
  // white run ends before the width.
  const uint64_t pairs_below = read_pairs() && width > kPairReach + lead ? width - kPairReach - lead : 0;
  const bool tight = read_pairs_tight();
  for (;;) {
    // widen(x, x + p[0]) a pair at a time, which cannot reach the width
    // there.
    widen_pairs<true>(p, x, flip, open, pending, pairs_below, trail, lead, tight);
    const uint64_t length = take_run_length(p);
    if (x >= width) break;
    // White to the width when the row ends with it.
    const bool last = *p == 0;
    const uint64_t end = last ? width : x + length;
    // Only the first white run can be empty.
    if (end != x && !widen(x, end)) break;
    if (last) break;
    x = end + take_run_length(p);
    if (*p == 0) {
      // The row ends black: the missing columns after it are white.
      if (x < width) widen(x, width);
      break;
    }
  }
  if (open && pending < width) flip(pending);
  flip.template finish<true>(words, past, open);
  flip.consumed = static_cast<size_t>(p - bytes);
}

size_t read_narrowed_plain(const uint8_t* bytes, uint64_t* r, size_t words, uint64_t width, uint64_t past,
                         uint64_t lead, uint64_t trail) {
  StoredFlips<prefix_xor_plain> flip{r};
  read_row_narrowed(bytes, flip, words, width, past, lead, trail);
  return flip.consumed;
}
#if QZ_BIT_ROWS_X86
QZ_FAST_READ size_t read_narrowed_fast(const uint8_t* bytes, uint64_t* r, size_t words, uint64_t width,
                                     uint64_t past, uint64_t lead, uint64_t trail) {
  StoredFlips<prefix_xor_fast> flip{r};
  read_row_narrowed(bytes, flip, words, width, past, lead, trail);
  return flip.consumed;
}

// Flips as bytes: a row of flip bytes, one a column, all zero between
// rows. A flip xors its column's byte with 1, as the stored flips xor its
// bit; a pair whose columns are known to be clear (the end of a widened
// run lies past every column flipped before it) is two plain stores, with
// no load and no word of flips kept in registers. The row's words are
// then made 64 columns at a time: a byte test gives the word's flips, the
// bytes are cleared for the next row, and the prefix xor gives the
// colours. Fewer steps a run than the stored flips on a busy row, for a
// few steps a word.
#define QZ_BYTE_FLIPS __attribute__((target("avx512f,avx512bw,avx512vbmi2,pclmul,popcnt,bmi,bmi2")))

// Tests: whether the widened and narrowed reads take pairs of runs 32 at
// a time in vectors (the same bits).
bool vector_pairs_on() { return !test_hooks().bit_page_reads_pairs_without_vectors; }

// Tests: whether the vectors take pairs up to the width, or only those
// that start below starts_below, as the loop pair by pair takes them, as
// before (the same bits).
bool vectors_to_width() { return !test_hooks().bit_page_vector_pairs_short_of_width; }

// The 32 columns from f of offsets (16 bits from start: from_f), those
// not in keep sent to the spare byte, into out.
QZ_BYTE_FLIPS QZ_INLINE void store_columns(__m512i offsets, __m512i from_f, __m512i to_spare, __mmask32 keep,
                                           uint32_t* out) {
  // The masked forms: the plain ones leave a lane undefined to the
  // compiler, which warns of it.
  const __m256i low_half = _mm512_maskz_extracti64x4_epi64(0xF, offsets, 0);
  const __m256i high_half = _mm512_maskz_extracti64x4_epi64(0xF, offsets, 1);
  const __m512i low = _mm512_add_epi32(_mm512_maskz_cvtepi16_epi32(0xFFFF, low_half), from_f);
  const __m512i high = _mm512_add_epi32(_mm512_maskz_cvtepi16_epi32(0xFFFF, high_half), from_f);
  _mm512_store_si512(out, _mm512_mask_mov_epi32(to_spare, static_cast<__mmask16>(keep), low));
  _mm512_store_si512(out + 16, _mm512_mask_mov_epi32(to_spare, static_cast<__mmask16>(keep >> 16), high));
}

// The loop of their own for pairs of runs in widen_pairs, with flips as
// bytes or listed, up to 32 pairs a vector: the 64 bytes at q are loaded
// (no further than the end of q's memory page, which is there wherever q
// is: the missing bytes load as 0, which is no whole run); the pairs
// taken are the leading ones whose run, gap (and, NextRun, the byte after
// them) are whole and whose widened run ends below the width (the loop
// run by run stops at a run reaching it), or, vectors_to_width() false (as
// before), whose widened start lies below starts_below (as in the loop
// pair by pair). Each pair's widened start and the end of the
// widened run before it (counted from start) come from a prefix sum of
// run + gap over the pairs; the pairs whose start lies past that end
// (apart) flip both columns, and the others none (both of their flips
// fall on one column in the loop pair by pair). store (one of the structs
// below) makes the flips: it is given each pair's widened start (at) and
// the end before it (ends_before), counted from start, and the pairs
// apart among those taken. Returns at once where fewer than kFewest pairs
// (the store's) can be taken, and at once where the vectors are switched
// off (vector_pairs_on()).
// The load may reach past the row's block (a copied row's block is exactly
// its bytes) into the rest of the memory page, whose bytes are never used:
// clang's address sanitizer, which checks masked loads, is told not to
// check this one. (GCC's does not check them, and a function it leaves
// unchecked leaves the stack poisoned where it is inlined.)
#if defined(__clang__)
#define QZ_PAGE_BOUNDED_LOADS __attribute__((no_sanitize("address")))
#else
#define QZ_PAGE_BOUNDED_LOADS
#endif
template <bool NextRun, unsigned kFewest, class Store>
QZ_BYTE_FLIPS QZ_PAGE_BOUNDED_LOADS void widen_pairs_in_vectors(const uint8_t*& q_ref, uint64_t& start_ref, uint64_t& end_ref,
                                          uint64_t starts_below, uint64_t width, uint64_t spread, Store& store) {
  if (!vector_pairs_on()) return;
  const bool ends_below = vectors_to_width();
  const uint64_t below_ref = ends_below ? width : starts_below;
  const uint8_t* q = q_ref;
  uint64_t start = start_ref;
  uint64_t end = end_ref;
  const __m512i lane = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                        12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
  const __m512i widen = _mm512_set1_epi16(static_cast<int16_t>(spread));
  while (start < below_ref) {
    const unsigned in_page = 4096 - static_cast<unsigned>(reinterpret_cast<uintptr_t>(q) & 4095);
    const __mmask64 loaded = in_page >= 64 ? ~__mmask64{0} : (__mmask64{1} << in_page) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(loaded, q);
    // Bytes 1 .. 254 are whole runs.
    const __mmask64 whole =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(1)), _mm512_set1_epi8(static_cast<char>(254)));
    const unsigned n = ~whole ? static_cast<unsigned>(_tzcnt_u64(~whole)) : 64;
    unsigned pairs = NextRun ? (n == 0 ? 0 : (n - 1) / 2) : n / 2;
    if (pairs < kFewest) break;
    const __m512i run = _mm512_and_si512(v, low_bytes);
    const __m512i pair = _mm512_add_epi16(run, _mm512_srli_epi16(v, 8));
    // The sum of the pairs up to each, itself included.
    __m512i sum = pair;
    for (unsigned k = 1; k < 32; k <<= 1) {
      const __m512i back = _mm512_sub_epi16(lane, _mm512_set1_epi16(static_cast<int16_t>(k)));
      sum = _mm512_add_epi16(sum, _mm512_maskz_permutexvar_epi16(~__mmask32{0} << k, back, sum));
    }
    const __m512i at = _mm512_sub_epi16(sum, pair);  // each pair's start, from start
    const __m512i ends = _mm512_add_epi16(_mm512_add_epi16(at, run), widen);  // each widened run's end
    // The ends rise by at most two runs a lane, so the first past room
    // (below 2^15) comes before any that would wrap past 2^16.
    const uint64_t room = std::min<uint64_t>(below_ref - start, 0x7FFF);
    const __mmask32 below =
        _mm512_cmplt_epu16_mask(ends_below ? ends : at, _mm512_set1_epi16(static_cast<int16_t>(room)));
    const unsigned under = ~below ? static_cast<unsigned>(_tzcnt_u32(~below)) : 32;
    pairs = std::min(pairs, under);
    if (pairs < kFewest) break;
    const __mmask32 taken = pairs == 32 ? ~__mmask32{0} : (__mmask32{1} << pairs) - 1;
    // The end before each pair: the one before, or the open run's end.
    const __m512i ends_before =
        _mm512_mask_permutexvar_epi16(_mm512_set1_epi16(static_cast<int16_t>(static_cast<int64_t>(end - start))),
                                      ~__mmask32{1}, _mm512_sub_epi16(lane, _mm512_set1_epi16(1)), ends);
    const __mmask32 apart = _mm512_mask_cmpgt_epi16_mask(taken, at, ends_before);
    store(at, ends_before, apart, start);
    const __m512i last = _mm512_set1_epi16(static_cast<int16_t>(pairs - 1));
    end = start + static_cast<uint16_t>(_mm512_cvtsi512_si32(_mm512_permutexvar_epi16(last, ends)));
    start += static_cast<uint16_t>(_mm512_cvtsi512_si32(_mm512_permutexvar_epi16(last, sum)));
    q += 2 * pairs;
  }
  q_ref = q;
  start_ref = start;
  end_ref = end;
}

// Stores of widen_pairs_in_vectors: every pair of the vector stores both
// of its bytes, the pairs not apart (and those not taken) into the spare
// byte at f[spare], past the rows and never read, so that no branch waits
// on how many pairs are apart; the vector then needs more pairs to be
// worth its fixed cost.
struct BytesByFixedCount {
  static constexpr unsigned kFewest = 12;
  uint8_t* f;
  uint32_t spare;
  QZ_BYTE_FLIPS QZ_INLINE void operator()(__m512i at, __m512i ends_before, __mmask32 apart, uint64_t start) {
    // The columns from f (start and the row's bytes fit 32 bits: see
    // ByteFlips::spare), the pairs not apart sent to the spare byte.
    alignas(64) uint32_t at_column[64];
    const __m512i from_f = _mm512_set1_epi32(static_cast<int>(start));
    const __m512i to_spare = _mm512_set1_epi32(static_cast<int>(spare));
    store_columns(ends_before, from_f, to_spare, apart, at_column);
    store_columns(at, from_f, to_spare, apart, at_column + 32);
#pragma GCC unroll 16
    for (unsigned i = 0; i < 64; ++i) f[at_column[i]] = 1;
  }
};

// The apart pairs packed first and as many stores made as there are.
struct BytesApart {
  static constexpr unsigned kFewest = 4;
  uint8_t* f;
  QZ_BYTE_FLIPS QZ_INLINE void operator()(__m512i at, __m512i ends_before, __mmask32 apart, uint64_t start) {
    alignas(64) int16_t from[32];
    alignas(64) int16_t to[32];
    _mm512_store_si512(from, _mm512_maskz_compress_epi16(apart, ends_before));
    _mm512_store_si512(to, _mm512_maskz_compress_epi16(apart, at));
    uint8_t* const base = f + start;
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u32(apart));
    for (unsigned i = 0; i < count; ++i) {
      base[from[i]] = 1;
      base[to[i]] = 1;
    }
  }
};

// The apart pairs' two columns each appended in order to a list of
// columns (16 bits; see ListedFlips): packed, put pair by pair in turn and
// stored whole, 64 columns, the list moved on by as many as there are.
struct ColumnsApart {
  static constexpr unsigned kFewest = 4;
  uint16_t*& out;
  QZ_BYTE_FLIPS QZ_INLINE void operator()(__m512i at, __m512i ends_before, __mmask32 apart, uint64_t start) {
    const __m512i from_start = _mm512_set1_epi16(static_cast<int16_t>(start));
    const __m512i ends = _mm512_add_epi16(_mm512_maskz_compress_epi16(apart, ends_before), from_start);
    const __m512i starts = _mm512_add_epi16(_mm512_maskz_compress_epi16(apart, at), from_start);
    // Lane 2i the end before pair i, lane 2i + 1 its start.
    const __m512i low = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8, 39, 7, 38, 6,
                                         37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
    const __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(16));
    _mm512_storeu_si512(out, _mm512_permutex2var_epi16(ends, low, starts));
    _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi16(ends, high, starts));
    out += 2 * _mm_popcnt_u32(apart);
  }
};

template <bool Inverted>
QZ_BYTE_FLIPS void flip_bytes_to_colours(uint8_t* f, uint64_t* r, size_t words, uint64_t past) {
  uint64_t colour = Inverted ? ~uint64_t{0} : 0;  // all ones while the column before the word is black
  const __m512i zero = _mm512_setzero_si512();
  for (size_t k = 0; k < words; ++k) {
    const __m512i v = _mm512_load_si512(f + 64 * k);
    const uint64_t flips = _mm512_test_epi8_mask(v, v);
    // A word without flips (clear bytes stay clear) has the colour before
    // it. Narrowed only: the words of a busy page widened are as often
    // without flips as not, and the branch, missed as often, cost more
    // than it saved there.
    if (Inverted && flips == 0) {
      r[k] = colour;
      continue;
    }
    _mm512_store_si512(f + 64 * k, zero);
    const uint64_t c = prefix_xor_fast(flips) ^ colour;
    r[k] = c;
    colour = static_cast<uint64_t>(-static_cast<int64_t>(c >> 63));
  }
  r[words - 1] &= ~past;
}

// Tests: whether the vectors' stores are a loop of a fixed count (the
// same bits).
bool fixed_stores_on() { return !test_hooks().bit_page_reads_pairs_stored_by_count; }

struct ByteFlips {
  uint8_t* f;  // 64-byte aligned, 64 bytes a word of the row
  // The spare byte, f[spare], past both rows of flip bytes (no further
  // than 2^31 bytes from f); 0 where there is none: no vector then stores
  // by a fixed count.
  uint32_t spare = 0;
  size_t consumed = 0;  // the row's bytes read
  QZ_INLINE void operator()(uint64_t at) { f[at] ^= 1; }
  template <bool NextRun>
  QZ_INLINE void vector_pairs(const uint8_t*& q, uint64_t& start, uint64_t& end, uint64_t starts_below,
                              uint64_t width, uint64_t spread) {
    if (!NextRun && spare != 0 && fixed_stores_on()) {
      // The widened read: most of its pairs are apart, and the loop of as
      // many stores as are apart, missed once a vector, made it slower
      // than pair by pair (a fifth on the messy page); stores by a fixed
      // count make it faster (a tenth).
      BytesByFixedCount store{f, spare};
      widen_pairs_in_vectors<NextRun, BytesByFixedCount::kFewest>(q, start, end, starts_below, width, spread,
                                                                  store);
    } else if (NextRun) {
      // The narrowed read: on a busy page most of its pairs join (the
      // white runs widened over short black ones) and set no byte, and
      // the stores of the apart pairs alone cost less than a fixed count
      // (a fifth less on the messy page).
      BytesApart store{f};
      widen_pairs_in_vectors<NextRun, BytesApart::kFewest>(q, start, end, starts_below, width, spread, store);
    }
  }
  // As StoredFlips::pair, where the byte at end and those after it are
  // clear: both stores set (apart) or both leave clear (touching).
  QZ_INLINE void pair(uint64_t end, uint64_t start) {
    const uint8_t apart = start > end;
    f[end] = apart;
    f[apart ? start : end] = apart;
  }
  // The flips stay in the bytes: flip_bytes_to_colours makes the row.
  // Keeps whether any was marked.
  template <bool Inverted>
  QZ_INLINE void finish(size_t, uint64_t, bool any) {
    flipped = any;
  }
  bool flipped = false;
};

// Both return the row's bytes read, flipped whether any flip was marked.
QZ_BYTE_FLIPS size_t read_widened_bytes(const uint8_t* bytes, uint8_t* f, uint32_t spare, bool& flipped, size_t words,
                                        uint64_t width, uint64_t past, uint64_t left, uint64_t right) {
  ByteFlips flip{f, spare};
  read_row_widened(bytes, flip, words, width, past, left, right);
  flipped = flip.flipped;
  return flip.consumed;
}
QZ_BYTE_FLIPS size_t read_narrowed_bytes(const uint8_t* bytes, uint8_t* f, uint32_t spare, bool& flipped,
                                         size_t words, uint64_t width, uint64_t past, uint64_t lead, uint64_t trail) {
  ByteFlips flip{f, spare};
  read_row_narrowed(bytes, flip, words, width, past, lead, trail);
  flipped = flip.flipped;
  return flip.consumed;
}

// The byte test into a mask (AVX-512 BW) beside the fast read's
// instructions.
bool cpu_flips_bytes() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return cpu_reads_fast() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  }();
  return ok;
}

// Flips listed: the columns a row flips are listed in order, 16 bits
// each (two of a pair that touch are the same column twice), with no
// store into a row of bytes a flip. The row's words are then made from
// the list 32 columns at a time, in vectors of 16 flips: flip i at column
// c gives the mask m_i of the columns from c & 31 to 31 of its word
// c >> 5, and the prefix xor S_i of the masks up to it is taken along the
// list. Where two flips fall in one word their masks' xor is that word's
// changes; so a word w's own changes are S at its last flip xor S at the
// last flip of the words before it, and the colour of w is that xor
// turned over where the columns before w are black, which is where bit 31
// of S before it is set (every mask holds bit 31, so bit 31 of S_i is the
// parity of the flips up to i). With T(w), S at the last flip of word w or
// of a word before it (0 before the first flip), the colour of word w is
// T(w) ^ T(w - 1) ^ (T(w - 1) >> 31 copied to every bit).
//
// The first pass keeps S at the last flip of each word with flips and the
// word (a packing of the lanes whose next flip falls in another word),
// the second marks those words in a byte each, and the third makes each
// vector of 16 words: T of each lane is the kept S of the count of marked
// words up to it (a popcount of the marks under it), or T of the vector
// before where none is.
#define QZ_LIST_FLIPS \
  __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx512vpopcntdq,pclmul,popcnt,bmi,bmi2")))

// The columns fit 16 bits, with room for the list's end marks.
static_assert(kMaxPageSide + 64 < 0xFFFF, "the listed columns are 16 bits");

// Work space of the reads with flips listed, for rows of width columns
// (words 64-bit words): see ListedFlips.
struct FlipLists {
  // The list of a row's columns: room for every flip a row can make
  // (two a run, a run a column, and the first), a vector's store of 64
  // past them and the 32 end marks.
  static size_t columns_size(uint64_t width) { return 2 * width + 8 + 64 + 32; }
  // S at the last flip of a word with flips, and the word; room for the
  // words of 32 columns and the vectors stored past them.
  static size_t kept_size(size_t words) { return 2 * words + 64; }
  // A byte a word of 32 columns, counted in whole vectors of 64.
  static size_t marks_size(size_t words) { return (2 * words + 63) / 64 * 64; }
  // Words (64-bit) of a block holding the lot, with room to align the
  // marks to 64 bytes.
  static size_t block_words(uint64_t width, size_t words) {
    return (2 * columns_size(width) + 8 * kept_size(words) + marks_size(words) + 64) / 8 + 1;
  }
  // The parts in a block of block_words(width, words) words.
  void place(uint64_t* block, size_t words) {
    marks = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
    kept_s = reinterpret_cast<uint32_t*>(marks + marks_size(words));
    kept_word = kept_s + kept_size(words);
    columns = reinterpret_cast<uint16_t*>(kept_word + kept_size(words));
  }
  uint8_t* marks = nullptr;  // all clear between rows
  uint32_t* kept_s = nullptr;
  uint32_t* kept_word = nullptr;
  uint16_t* columns = nullptr;
};

// The 16 columns listed at at, 32 bits each.
QZ_LIST_FLIPS QZ_INLINE __m512i sixteen_columns(const uint16_t* at) {
  return _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

// The row's words (words of 64 bits, the bits past the width cleared by
// past) from the n columns listed at the start of lists.columns: see
// above. Inverted: the colours are the opposite ones (the row's colour
// before its first flip is black).
template <bool Inverted>
QZ_LIST_FLIPS void listed_flips_to_colours(FlipLists& lists, size_t n, uint64_t* r, size_t words, uint64_t past) {
  // (The zero-masked forms of the intrinsics: the plain ones start from
  // an undefined vector the compiler warns of.)
  uint16_t* const columns = lists.columns;
  // End marks: columns of a word past any row, whose masks are never
  // kept (and the last flip of the row is seen as the last of its word).
  const __m512i end_marks = _mm512_set1_epi16(-1);
  _mm512_storeu_si512(columns + n, end_marks);
  const size_t count = 2 * words;  // words of 32 columns
  const __m512i ones = _mm512_set1_epi32(-1);
  const __m512i low5 = _mm512_set1_epi32(31);
  const __m512i zero = _mm512_setzero_si512();
  uint32_t* const kept_s = lists.kept_s;
  uint32_t* const kept_word = lists.kept_word;
  // First pass. The prefix xor of each vector is taken apart from the
  // vectors before, whose xor (carry) is added after: no vector waits on
  // the one before but for a scalar xor.
  uint32_t carry = 0;
  size_t kept = 0;
  __m512i c = sixteen_columns(columns);
  for (size_t i = 0; i < n; i += 16) {
    const __m512i next = sixteen_columns(columns + i + 16);
    __m512i m = _mm512_maskz_sllv_epi32(0xFFFF, ones, _mm512_and_si512(c, low5));
    const __m512i word = _mm512_maskz_srli_epi32(0xFFFF, c, 5);
    const __m512i next_word = _mm512_maskz_alignr_epi32(0xFFFF, _mm512_maskz_srli_epi32(0xFFFF, next, 5), word, 1);
    m = _mm512_xor_si512(m, _mm512_maskz_alignr_epi32(0xFFFF, m, zero, 15));
    m = _mm512_xor_si512(m, _mm512_maskz_alignr_epi32(0xFFFF, m, zero, 14));
    m = _mm512_xor_si512(m, _mm512_maskz_alignr_epi32(0xFFFF, m, zero, 12));
    m = _mm512_xor_si512(m, _mm512_maskz_alignr_epi32(0xFFFF, m, zero, 8));
    const uint32_t all = static_cast<uint32_t>(_mm_extract_epi32(_mm512_maskz_extracti32x4_epi32(0xF, m, 3), 3));
    m = _mm512_xor_si512(m, _mm512_set1_epi32(static_cast<int>(carry)));
    carry ^= all;
    const __mmask16 last = _mm512_cmpneq_epi32_mask(word, next_word);
    _mm512_storeu_si512(kept_s + kept, _mm512_maskz_compress_epi32(last, m));
    _mm512_storeu_si512(kept_word + kept, _mm512_maskz_compress_epi32(last, word));
    kept += static_cast<size_t>(_mm_popcnt_u32(last));
    c = next;
  }
  // Second pass: the words with flips marked (those of the row; the
  // words are in order, the end marks' last).
  uint8_t* const marks = lists.marks;
  for (size_t k = 0; k < kept; ++k) {
    const uint32_t w = kept_word[k];
    if (w >= count) break;
    marks[w] = 1;
  }
  // Third pass. Lane j of a vector of 16 words counts the marked words up
  // to it: mask j covers lanes 0 .. j.
  const __m512i up_to_lane = _mm512_set_epi32(0xFFFF, 0x7FFF, 0x3FFF, 0x1FFF, 0xFFF, 0x7FF, 0x3FF, 0x1FF, 0xFF, 0x7F,
                                              0x3F, 0x1F, 0xF, 0x7, 0x3, 0x1);
  const __m512i last_lane = _mm512_set1_epi32(15);
  const __m512i minus_one = _mm512_set1_epi32(-1);
  const __m512i invert = Inverted ? ones : zero;
  uint32_t* const out = reinterpret_cast<uint32_t*>(r);
  __m512i before = zero;  // T of the word before the vector, in every lane
  size_t from = 0;        // the kept S of the vector's first marked word
  for (size_t b = 0; b < count; b += 64) {
    const __m512i v = _mm512_load_si512(marks + b);
    uint64_t marked = _mm512_test_epi8_mask(v, v);
    _mm512_store_si512(marks + b, zero);
    for (size_t k = b; k < b + 64 && k < count; k += 16, marked >>= 16) {
      const uint32_t in_vector = static_cast<uint32_t>(marked & 0xFFFF);
      const __m512i s = _mm512_loadu_si512(kept_s + from);
      const __m512i in_lanes = _mm512_and_si512(_mm512_set1_epi32(static_cast<int>(in_vector)), up_to_lane);
      const __m512i up_to = _mm512_maskz_popcnt_epi32(0xFFFF, in_lanes);
      const __mmask16 have = _mm512_cmpgt_epi32_mask(up_to, zero);
      const __m512i t = _mm512_mask_permutexvar_epi32(before, have, _mm512_add_epi32(up_to, minus_one), s);
      const __m512i t_before = _mm512_maskz_alignr_epi32(0xFFFF, t, before, 15);
      const __m512i fill = _mm512_maskz_srai_epi32(0xFFFF, t_before, 31);
      const __m512i colours = _mm512_ternarylogic_epi32(t, t_before, fill, 0x96);  // the xor of the three
      const __m512i put = _mm512_xor_si512(colours, invert);
      const size_t left = count - k;
      if (left >= 16) {
        _mm512_storeu_si512(out + k, put);
      } else {
        _mm512_mask_storeu_epi32(out + k, static_cast<__mmask16>((1u << left) - 1), put);
      }
      before = _mm512_maskz_permutexvar_epi32(0xFFFF, last_lane, t);
      from += static_cast<size_t>(_mm_popcnt_u32(in_vector));
    }
  }
  r[words - 1] &= ~past;
}

// The flips of a row listed (see above), read with widen_pairs_in_vectors
// for the pairs it takes, into r.
struct ListedFlips {
  FlipLists& lists;
  uint64_t* r;
  uint16_t* out = lists.columns;
  size_t consumed = 0;  // the row's bytes read
  QZ_INLINE void operator()(uint64_t at) { *out++ = static_cast<uint16_t>(at); }
  // The flip at end, then the one at the later of start and end (the same
  // column twice, no flip, where they touch).
  QZ_INLINE void pair(uint64_t end, uint64_t start) {
    out[0] = static_cast<uint16_t>(end);
    out[1] = static_cast<uint16_t>(later_of(start, end));
    out += 2;
  }
  template <bool NextRun>
  QZ_INLINE void vector_pairs(const uint8_t*& q, uint64_t& start, uint64_t& end, uint64_t starts_below,
                              uint64_t width, uint64_t spread) {
    ColumnsApart store{out};
    widen_pairs_in_vectors<NextRun, ColumnsApart::kFewest>(q, start, end, starts_below, width, spread, store);
  }
  template <bool Inverted>
  QZ_INLINE void finish(size_t words, uint64_t past, bool) {
    listed_flips_to_colours<Inverted>(lists, static_cast<size_t>(out - lists.columns), r, words, past);
  }
};

// Both return the row's bytes read; every word of r is written.
QZ_LIST_FLIPS size_t read_widened_listed(const uint8_t* bytes, FlipLists& lists, uint64_t* r, size_t words,
                                         uint64_t width, uint64_t past, uint64_t left, uint64_t right) {
  ListedFlips flip{lists, r};
  read_row_widened(bytes, flip, words, width, past, left, right);
  return flip.consumed;
}
QZ_LIST_FLIPS size_t read_narrowed_listed(const uint8_t* bytes, FlipLists& lists, uint64_t* r, size_t words,
                                          uint64_t width, uint64_t past, uint64_t lead, uint64_t trail) {
  ListedFlips flip{lists, r};
  read_row_narrowed(bytes, flip, words, width, past, lead, trail);
  return flip.consumed;
}

bool cpu_lists_flips() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return cpu_flips_bytes() && __builtin_cpu_supports("avx512vpopcntdq");
  }();
  return ok;
}
#endif

}  // namespace

BitRowReader::BitRowReader(const BitmapHeader& page, uint64_t before, uint64_t after, bool narrowed)
    : page_(page),
      before_(before),
      after_(after),
      narrowed_(narrowed),
      words_((size_t{page.width} + 63) / 64),
      past_((page.width & 63) ? ~uint64_t{0} << (page.width & 63) : 0) {
#if QZ_BIT_ROWS_X86
  if (cpu_lists_flips() && !baseline_cpu() && !test_hooks().bit_page_reads_flips_stored &&
      !test_hooks().bit_page_reads_flips_in_bytes && words_ != 0) {
    list_block_.emplace(FlipLists::block_words(page.width, words_));
  } else if (cpu_flips_bytes() && !baseline_cpu() && !test_hooks().bit_page_reads_flips_stored && words_ != 0) {
    // Two rows of 64 bytes a word, a word of room for the spare byte after
    // them, and room to align them to 64.
    flip_block_.emplace(2 * words_ * 8 + 16);
    flips_[0] = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(flip_block_->data()) + 63) & ~uintptr_t{63});
    flips_[1] = flips_[0] + words_ * 64;
  }
#endif
}

BitRowReader::Marked BitRowReader::flip_row(uint32_t y, uint8_t* f) {
  const uint8_t* const bytes = page_.lines ? page_.lines[y].runs : nullptr;
  if (!bytes) return Marked::NullRow;
  bool flipped = false;
#if QZ_BIT_ROWS_X86
  // The spare byte just past the second row, when it lies within 2^31
  // bytes of f (the vectors count columns in 32 bits).
  const size_t spare = static_cast<size_t>(flips_[1] + words_ * 64 - f);
  const uint32_t spare_used = spare < (size_t{1} << 31) ? static_cast<uint32_t>(spare) : 0;
  last_bytes_ = (narrowed_ ? read_narrowed_bytes : read_widened_bytes)(bytes, f, spare_used, flipped, words_,
                                                                      page_.width, past_, before_, after_);
#else
  (void)f;
#endif
  return flipped ? Marked::Flips : Marked::NoFlips;
}

bool BitRowReader::dense() const {
  return last_bytes_ > kDenseBytesPerWord * words_ || test_hooks().bit_page_reads_bytes_every_row;
}

void BitRowReader::read(uint32_t y, uint64_t* r, bool clear) {
  if (words_ == 0) return;
#if QZ_BIT_ROWS_X86
  // A row after one of few runs: read with the flips in registers, which
  // costs nothing for the words without flips (a null row reads white).
  const auto read_in_registers = [&](const uint8_t* bytes) {
    std::fill(r, r + words_, uint64_t{0});
    if (bytes) {
      last_bytes_ =
          (narrowed_ ? read_narrowed_fast : read_widened_fast)(bytes, r, words_, page_.width, past_, before_, after_);
    }
  };
  if (list_block_) {
    const uint8_t* const bytes = page_.lines ? page_.lines[y].runs : nullptr;
    if (bytes && dense()) {
      FlipLists lists;
      lists.place(list_block_->data(), words_);
      last_bytes_ = (narrowed_ ? read_narrowed_listed : read_widened_listed)(bytes, lists, r, words_, page_.width,
                                                                            past_, before_, after_);
    } else {
      read_in_registers(bytes);
    }
    return;
  }
  if (flips_[0]) {
    // Row y's flips were marked with the read of the row before when it
    // was read; the flips of the row after are marked before row y's
    // bytes are turned into words, so that the stores of the bytes are
    // done by the time the words are made of them.
    if (ahead_ >= 0 && ahead_ != static_cast<int64_t>(y)) {
      std::memset(flips_[ahead_slot_], 0, words_ * 64);  // a row read out of turn
      ahead_ = -1;
    }
    int slot = 0;
    Marked marked = Marked::NullRow;
    if (ahead_ == static_cast<int64_t>(y)) {
      slot = ahead_slot_;
      marked = ahead_marked_;
    } else if (dense()) {
      marked = flip_row(y, flips_[0]);
    } else {
      read_in_registers(page_.lines ? page_.lines[y].runs : nullptr);
      return;
    }
    ahead_ = -1;
    if (y + 1 < page_.height && dense()) {
      ahead_slot_ = slot ^ 1;
      ahead_marked_ = flip_row(y + 1, flips_[ahead_slot_]);
      ahead_ = static_cast<int64_t>(y) + 1;
    }
    if (marked == Marked::NullRow || (marked == Marked::NoFlips && !narrowed_)) {
      std::fill(r, r + words_, uint64_t{0});  // white
    } else if (marked == Marked::NoFlips) {
      // Narrowed, no flip: black throughout (the opposite of a white row).
      std::fill(r, r + words_, ~uint64_t{0});
      r[words_ - 1] &= ~past_;
    } else if (narrowed_) {
      flip_bytes_to_colours<true>(flips_[slot], r, words_, past_);
    } else {
      flip_bytes_to_colours<false>(flips_[slot], r, words_, past_);
    }
    return;
  }
#endif
  const uint8_t* const bytes = page_.lines ? page_.lines[y].runs : nullptr;
  if (clear || !bytes) std::fill(r, r + words_, uint64_t{0});
  if (!bytes) return;
#if QZ_BIT_ROWS_X86
  if (cpu_reads_fast() && !baseline_cpu()) {
    (narrowed_ ? read_narrowed_fast : read_widened_fast)(bytes, r, words_, page_.width, past_, before_, after_);
    return;
  }
#endif
  (narrowed_ ? read_narrowed_plain : read_widened_plain)(bytes, r, words_, page_.width, past_, before_, after_);
}

void BitPage::read_spread(const BitmapHeader& page, uint64_t before, uint64_t after, bool narrowed) {
  if (!page.lines || words_ == 0) return;
  BitRowReader reader(page, before, after, narrowed);
  for (uint32_t y = 0; y < height_; ++y) {
    check_abort();
    reader.read(y, row(y), false);
  }
}

void BitPage::read_narrowed(const BitmapHeader& page, uint64_t lead, uint64_t trail) {
  read_spread(page, lead, trail, true);
}

void BitPage::read_widened(const BitmapHeader& page, uint64_t left, uint64_t right) {
  read_spread(page, left, right, false);
}

void BitPage::read(const BitmapHeader& page, uint32_t* plain) {
  if (plain) std::fill(plain, plain + height_, 0u);
  if (!page.lines) return;
  if (test_hooks().bit_page_gathers_flips) {
    read_rows<Flips::Gather>(page, plain);
  } else if (test_hooks().bit_page_clears_flips) {
    read_rows<Flips::Cleared>(page, plain);
  } else if (test_hooks().bit_page_flips_in_words) {
    read_rows<Flips::InWords>(page, plain);
  } else {
    read_rows<Flips::Stored>(page, plain);
  }
}

template <BitPage::Flips How>
void BitPage::read_rows(const BitmapHeader& page, uint32_t* plain) {
  const uint64_t past = (width_ & 63) ? ~uint64_t{0} << (width_ & 63) : 0;  // bits past the width
  [[maybe_unused]] const bool fast = cpu_reads_fast() && !baseline_cpu();
  for (uint32_t y = 0; y < height_; ++y) {
    check_abort();
    const uint8_t* const bytes = page.lines[y].runs;
    const uint8_t* p = bytes;
    if (!p) continue;
    if constexpr (How == Flips::Stored || How == Flips::Cleared) {
      constexpr bool cleared = How == Flips::Cleared;
#if QZ_BIT_ROWS_X86
      const uint32_t plain_bytes = fast ? read_row_fast<cleared>(bytes, row(y), words_, width_, past)
                                        : read_row_plain<cleared>(bytes, row(y), words_, width_, past);
#else
      const uint32_t plain_bytes = read_row_plain<cleared>(bytes, row(y), words_, width_, past);
#endif
      if (plain) plain[y] = plain_bytes;
      continue;
    }
    // Both ends of every black run flip their column's bit (an end at or
    // past the width none); a prefix xor along the words then turns the
    // changes into the colours. The ends of runs are strictly increasing
    // (only the first run may be empty), so no column is flipped twice.
    //
    // Stored, the way used, and Cleared, the way before it, are
    // read_row_stored above. InWords, kept for
    // the tests, flips the bit in its word at once: flips into the same
    // word wait on each other, through memory. Gather, the first way,
    // gathers the flips of one word in a register and stores them when a
    // flip falls in another word: a branch missed every few runs on a
    // page of specks.
    uint64_t* r = row(y);
    size_t word = 0;
    uint64_t flips = 0;
    const auto flip = [&](uint64_t at) {
      if constexpr (How == Flips::Gather) {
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
    // The first run is white and may be empty; then black and white runs
    // take turns, and a 0 where a run would start is the terminator.
    uint64_t x = take_run_length(p);
    for (;;) {
      if (*p == 0) {
        if (plain && x == width_) plain[y] = static_cast<uint32_t>(p - bytes) + 1;
        break;
      }
      const uint64_t length = take_run_length(p);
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
      x += take_run_length(p);
    }
    if (words_ == 0) continue;
    if constexpr (How == Flips::Gather) r[word] ^= flips;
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
void bit_page_clear_flips_for_tests(bool on) { test_hooks().bit_page_clears_flips = on; }

void bit_page_flips_in_words_for_tests(bool on) { test_hooks().bit_page_flips_in_words = on; }
void bit_page_read_run_by_run_for_tests(bool on) { test_hooks().bit_page_reads_run_by_run = on; }
void bit_page_read_pairs_untightened_for_tests(bool on) { test_hooks().bit_page_reads_pairs_untightened = on; }
void bit_page_read_flips_stored_for_tests(bool on) { test_hooks().bit_page_reads_flips_stored = on; }
void bit_page_read_bytes_every_row_for_tests(bool on) { test_hooks().bit_page_reads_bytes_every_row = on; }
void bit_page_read_flips_in_bytes_for_tests(bool on) { test_hooks().bit_page_reads_flips_in_bytes = on; }
void bit_page_vector_pairs_short_of_width_for_tests(bool on) {
  test_hooks().bit_page_vector_pairs_short_of_width = on;
}
void bit_page_colours_word_by_word_for_tests(bool on) { test_hooks().bit_page_colours_word_by_word = on; }
void bit_page_read_pairs_stored_by_count_for_tests(bool on) {
  test_hooks().bit_page_reads_pairs_stored_by_count = on;
}
void bit_page_read_pairs_without_vectors_for_tests(bool on) {
  test_hooks().bit_page_reads_pairs_without_vectors = on;
}
void bit_rows_baseline_cpu_for_tests(bool on) { test_hooks().bit_rows_baseline_cpu = on; }

namespace {

// The run bytes of the row up to its last run, which starts at the
// returned column; out is past them. One change of colour at a time.
uint32_t code_change_by_change(const uint64_t* row, uint32_t width, uint8_t*& out) {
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
  return run_start;
}

#if QZ_BIT_ROWS_X86
#define QZ_COMPRESS_BYTES \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2,lzcnt")))

// Not every compiler's processor check names it: bit 5 of ECX in the
// extended leaf 0x80000001.
bool cpu_has_lzcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
}

bool cpu_compresses_bytes() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           cpu_has_lzcnt();
  }();
  return ok;
}

// The run of length pixels at out, as put_run writes it, its bytes of
// 255 (up to 64 of them) by one masked store: no loop whose end depends on
// the run's length, which the branch would miss as often as lengths
// change; longer runs take whole stores of 64 first.
QZ_COMPRESS_BYTES QZ_INLINE uint8_t* put_run_masked(uint8_t* out, uint32_t length) {
  if (length >= 255) {
    uint32_t whole = length / 255;
    length -= 255 * whole;
    const __m512i all = _mm512_set1_epi8(static_cast<char>(0xFF));
    for (; whole > 64; whole -= 64, out += 64) _mm512_storeu_si512(out, all);
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, whole), all);
    out += whole;
  }
  *out++ = static_cast<uint8_t>(length);
  return out;
}

// The runs ending at the changes of word k (change not zero) coded at
// out, last the column where the run being coded starts: see
// code_compressed.
struct WordCoder {
  __m512i columns;
  __m512i before;
  QZ_COMPRESS_BYTES QZ_INLINE WordCoder() {
    alignas(64) static constexpr uint8_t kColumns[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    // Byte i of the vector moved to byte i + 1 (byte 0 keeps its own).
    alignas(64) static constexpr uint8_t kBefore[64] = {
        0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
        43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
    columns = _mm512_load_si512(kColumns);
    before = _mm512_load_si512(kBefore);
  }
  QZ_COMPRESS_BYTES QZ_INLINE void word(uint64_t change, size_t k, uint32_t& last, uint8_t*& out) const {
    const uint32_t base = static_cast<uint32_t>(64 * k);
    const __m512i at = _mm512_maskz_compress_epi8(change, columns);
    const __m512i runs = _mm512_sub_epi8(at, _mm512_mask_permutexvar_epi8(at, ~__mmask64{0}, before, at));
    uint32_t length = base + static_cast<uint32_t>(_tzcnt_u64(change)) - last;
    while (length >= 255) {
      *out++ = 255;
      length -= 255;
    }
    _mm512_storeu_si512(out, runs);
    out[0] = static_cast<uint8_t>(length);
    out += _mm_popcnt_u64(change);
    last = base + 63 - static_cast<uint32_t>(_lzcnt_u64(change));
  }
};

// The same bytes, and the row's last run after them (as encode_bit_row
// puts it after code_change_by_change), a word at a time: the columns of
// a word's changes are packed into the first bytes of a vector (a
// compress of the bytes 0 .. 63 under the word), each less the one before
// it gives the runs ending at the word's changes but the first, and the
// vector is stored whole (the bytes past the runs are written over, or lie
// past the row's bytes, in the room the caller gives). The run ending at
// the first change is written apart: it starts before the word and may be
// 255 or longer. The row's last run takes one masked store for its bytes
// of 255 (put_run_masked). No branch on each change. The changes of eight
// words are worked out at a time in a vector (each word's last column
// carried into the next lane, the columns past the width cleared) and
// stored for the words with changes to take one by one: a word without
// changes costs no step of its own, and the loop over a block's words with
// changes has no branch on each word to go wrong.
QZ_COMPRESS_BYTES void code_compressed(const uint64_t* row, uint32_t width, uint8_t*& out_ref) {
  uint8_t* out = out_ref;
  uint32_t last = 0;  // the column where the run being coded starts
  const size_t words = (size_t{width} + 63) / 64;
  const uint64_t last_mask = (width & 63) ? ~(~uint64_t{0} << (width & 63)) : ~uint64_t{0};
  const WordCoder coder;
  __m512i previous = _mm512_setzero_si512();  // the block before (its last lane)
  for (size_t k0 = 0; k0 < words; k0 += 8) {
    const size_t left = words - k0;
    const __mmask8 in = left >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << left) - 1);
    const __m512i w = _mm512_maskz_loadu_epi64(in, row + k0);
    // Lane i: word k0 + i - 1 (lane 0: the last word of the block before).
    // (The zero-masked forms: the plain ones start from an undefined vector
    // the compiler warns of.)
    const __m512i w_before = _mm512_maskz_alignr_epi64(0xFF, w, previous, 7);
    const __m512i change_vector =
        _mm512_xor_si512(w, _mm512_or_si512(_mm512_add_epi64(w, w), _mm512_maskz_srli_epi64(0xFF, w_before, 63)));
    previous = w;
    // A black run ending at the width changes colour just past the row.
    const __m512i changes_in = left > 8 ? change_vector
        : _mm512_mask_and_epi64(change_vector, static_cast<__mmask8>(1u << (left - 1)), change_vector,
                                _mm512_set1_epi64(static_cast<long long>(last_mask)));
    uint32_t busy = _mm512_mask_test_epi64_mask(in, changes_in, changes_in);
    if (!busy) continue;  // white or black throughout: nothing to store
    alignas(64) uint64_t changes[8];
    _mm512_store_si512(changes, changes_in);
    do {
      const uint32_t j = _tzcnt_u32(busy);
      const size_t k = k0 + j;
      busy = _blsr_u32(busy);
      coder.word(changes[j], k, last, out);
    } while (busy);
  }
  out_ref = put_run_masked(out, width - last);
}

// code_compressed the way before (kept for the tests and benchmarks to
// hold it to): each word without changes passed over by a branch, and the
// run ending at the first change written over the vector as a byte of its
// own. The columns of a word's changes are
// packed into the first bytes of a vector (a compress of the bytes 0 ..
// 63 under the word), each less the one before it gives the runs ending at
// the word's changes but the first, and the vector is stored whole (the
// bytes past the runs are written over, or lie past the row's bytes, in
// the scratch's room). The run ending at the first change is written
// apart: it starts before the word and may be 255 or longer. No branch on
// each change.
QZ_COMPRESS_BYTES void code_compressed_before(const uint64_t* row, uint32_t width, uint8_t*& out_ref) {
  uint8_t* out = out_ref;
  uint32_t last = 0;   // the column where the run being coded starts
  uint64_t carry = 0;  // the colour of the column before the word
  const size_t words = (size_t{width} + 63) / 64;
  const uint64_t last_mask = (width & 63) ? ~(~uint64_t{0} << (width & 63)) : ~uint64_t{0};
  const WordCoder coder;
  for (size_t k = 0; k < words; ++k) {
    const uint64_t w = row[k];
    uint64_t change = w ^ (w << 1 | carry);
    carry = w >> 63;
    // A black run ending at the width changes colour just past the row.
    if (k + 1 == words) change &= last_mask;
    if (change == 0) continue;
    coder.word(change, k, last, out);
  }
  out_ref = put_run_masked(out, width - last);
}
#endif

}  // namespace

uint8_t* encode_bit_row(const uint64_t* row, uint32_t width, uint8_t* scratch,
                        BlockCarver* carver) {
  // Straight into the row's block where the carver carves one of the most
  // bytes the coder may write; else into the scratch, then copied.
  const TestHooks& hooks = test_hooks();  // one call, not one a switch
  const size_t most = encode_bit_row_scratch(width);
  uint8_t* room = carver && !hooks.bit_rows_coded_in_scratch ? open_run_bytes(*carver, most) : nullptr;
  uint8_t* const start = room ? room : scratch;
  uint8_t* out = start;
#if QZ_BIT_ROWS_X86
  if (cpu_compresses_bytes() && !hooks.bit_rows_baseline_cpu) {
    // These put the row's last run too.
    if (hooks.bit_rows_coded_before) {
      code_compressed_before(row, width, out);
    } else {
      code_compressed(row, width, out);
    }
  } else {
    out = put_run(out, width - code_change_by_change(row, width, out));
  }
#else
  out = put_run(out, width - code_change_by_change(row, width, out));
#endif
  *out++ = 0;
  *out++ = 0;
  const size_t n = static_cast<size_t>(out - start);
  if (room) return close_run_bytes(*carver, room, n, PageStager::kRowSpare);
  return copy_run_bytes(scratch, n, PageStager::kRowSpare, carver);
}

void bit_rows_code_in_scratch_for_tests(bool on) { test_hooks().bit_rows_coded_in_scratch = on; }
void bit_rows_code_before_for_tests(bool on) { test_hooks().bit_rows_coded_before = on; }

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
