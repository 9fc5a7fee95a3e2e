// AVX2 forms of the JPEG inverse transform and the YCbCr conversion. They
// compute exactly what the scalar forms in jpeg_decode.cpp compute, in
// 32-bit lanes instead of 64-bit scalars: a block is taken only when every
// dequantised coefficient is at most kIdctInputLimit in size, which keeps
// every intermediate value inside 32 bits (the 2-D growth of the butterfly
// is below 1300; 1300 x (2^20 + the level shift) < 2^31). A rounded
// product (v x c + 128) >> 8 is formed as (v >> 8) x c + ((v & 255) x c +
// 128) >> 8, which is the same value without a 64-bit product.
//
// The functions carry their own target attribute, so the rest of the
// engine is built for the baseline CPU; the decoder calls them only after
// jpeg_vector_usable() has said the CPU runs them.
#include <cstring>

#include "display/engine/jpeg.h"
#include "display/engine/test_hooks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZD_JPEG_AVX2 1
#endif

namespace qzd {

namespace {
constexpr int32_t kIdctInputLimit = 1 << 20;
}  // namespace

void jpeg_idct_limits(const int32_t* scaled, uint16_t* limits) {
  for (int i = 0; i < 64; ++i) {
    int64_t m = scaled[i] > 0 ? kIdctInputLimit / scaled[i] : 32767;
    limits[i] = static_cast<uint16_t>(m > 32767 ? 32767 : m);
  }
}

#ifdef QZD_JPEG_AVX2

bool jpeg_vector_usable() {
  static const bool cpu = __builtin_cpu_supports("avx2");
  return cpu && !test_hooks::scalar_jpeg_forced();
}

namespace {

#define QZD_AVX2 __attribute__((target("avx2")))
// The helpers are inlined whole, so their vectors stay in registers.
#define QZD_AVX2_INLINE __attribute__((target("avx2"), always_inline))
// The short fixed loops over a block's vectors are unrolled whole, so their
// arrays live in registers instead of the stack.
#define QZD_UNROLL _Pragma("GCC unroll 8")

// (v x c + 128) >> 8 for any 32-bit v whose result fits, c up to 1023.
QZD_AVX2_INLINE inline __m256i rounded_mul(__m256i v, int32_t c) {
  const __m256i k = _mm256_set1_epi32(c);
  __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(v, 8), k);
  __m256i low = _mm256_mullo_epi32(_mm256_and_si256(v, _mm256_set1_epi32(255)), k);
  return _mm256_add_epi32(high, _mm256_srai_epi32(_mm256_add_epi32(low, _mm256_set1_epi32(128)), 8));
}

// The odd half's last steps and the outputs of one pass of the 8-point
// transform: e0..e3 the even half's results, z10, z12, t7 and o11 the odd
// half's first ones (shared by the full pass and the pass of low terms).
QZD_AVX2_INLINE inline void butterfly_finish(__m256i e0, __m256i e1, __m256i e2, __m256i e3, __m256i z10,
                                             __m256i z12, __m256i t7, __m256i o11, __m256i* out) {
  const __m256i z5 = rounded_mul(_mm256_add_epi32(z10, z12), 473);
  const __m256i o10 = _mm256_sub_epi32(rounded_mul(z12, 277), z5);
  const __m256i o12 = _mm256_add_epi32(rounded_mul(z10, -669), z5);
  const __m256i t6 = _mm256_sub_epi32(o12, t7), t5 = _mm256_sub_epi32(o11, t6), t4 = _mm256_add_epi32(o10, t5);
  out[0] = _mm256_add_epi32(e0, t7);
  out[7] = _mm256_sub_epi32(e0, t7);
  out[1] = _mm256_add_epi32(e1, t6);
  out[6] = _mm256_sub_epi32(e1, t6);
  out[2] = _mm256_add_epi32(e2, t5);
  out[5] = _mm256_sub_epi32(e2, t5);
  out[4] = _mm256_add_epi32(e3, t4);
  out[3] = _mm256_sub_epi32(e3, t4);
}

// One pass of the 8-point transform over 8 lanes: in[0..7] to out[0..7].
QZD_AVX2_INLINE inline void butterfly(const __m256i* in, __m256i* out) {
  __m256i t0 = in[0], t1 = in[2], t2 = in[4], t3 = in[6];
  __m256i t10 = _mm256_add_epi32(t0, t2), t11 = _mm256_sub_epi32(t0, t2);
  __m256i t13 = _mm256_add_epi32(t1, t3);
  __m256i t12 = _mm256_sub_epi32(rounded_mul(_mm256_sub_epi32(t1, t3), 362), t13);
  t0 = _mm256_add_epi32(t10, t13);
  t3 = _mm256_sub_epi32(t10, t13);
  t1 = _mm256_add_epi32(t11, t12);
  t2 = _mm256_sub_epi32(t11, t12);
  __m256i z13 = _mm256_add_epi32(in[5], in[3]), z10 = _mm256_sub_epi32(in[5], in[3]);
  __m256i z11 = _mm256_add_epi32(in[1], in[7]), z12 = _mm256_sub_epi32(in[1], in[7]);
  __m256i t7 = _mm256_add_epi32(z11, z13);
  __m256i o11 = rounded_mul(_mm256_sub_epi32(z11, z13), 362);
  butterfly_finish(t0, t1, t2, t3, z10, z12, t7, o11, out);
}

QZD_AVX2_INLINE inline void transpose(__m256i* m) {
  __m256i a0 = _mm256_unpacklo_epi32(m[0], m[1]), a1 = _mm256_unpackhi_epi32(m[0], m[1]);
  __m256i a2 = _mm256_unpacklo_epi32(m[2], m[3]), a3 = _mm256_unpackhi_epi32(m[2], m[3]);
  __m256i a4 = _mm256_unpacklo_epi32(m[4], m[5]), a5 = _mm256_unpackhi_epi32(m[4], m[5]);
  __m256i a6 = _mm256_unpacklo_epi32(m[6], m[7]), a7 = _mm256_unpackhi_epi32(m[6], m[7]);
  __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  m[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  m[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  m[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  m[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  m[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  m[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  m[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  m[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// Whether every |coefficient| is within its limit (-32768 counts as 32768).
QZD_AVX2_INLINE inline bool within_limits(const int16_t* coef, const uint16_t* limits) {
  __m256i over = _mm256_setzero_si256();
  QZD_UNROLL for (int i = 0; i < 64; i += 16) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + i));
    __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limits + i));
    over = _mm256_or_si256(over, _mm256_subs_epu16(_mm256_abs_epi16(c), l));
  }
  return _mm256_testz_si256(over, over);
}

// Two 8-byte rows from a 128-bit half.
QZD_AVX2_INLINE inline void put_two(__m128i rows, uint8_t* out, int stride) {
  // Both stores take any alignment (the upper half is moved down first:
  // a double store would require eight-byte alignment).
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_unpackhi_epi64(rows, rows));
}

// The block's samples from the row pass's columns (column j in cols[j],
// one row a lane), descaled, clamped and stored row by row. The columns
// are made bytes first and turned into rows as bytes: a transpose of 64
// bytes instead of 64 words.
QZD_AVX2_INLINE inline void put_block(const __m256i* cols, uint8_t* out, int stride) {
  const __m256i round = _mm256_set1_epi32(1024);
  __m256i r[8];
  QZD_UNROLL for (int j = 0; j < 8; ++j) r[j] = _mm256_srai_epi32(_mm256_add_epi32(cols[j], round), 11);
  // Per 128-bit lane (rows 0-3, rows 4-7): the four rows of column 0, then
  // of columns 1, 2 and 3 (and 4 to 7 in `right`).
  __m256i left = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
  __m256i right = _mm256_packus_epi16(_mm256_packs_epi32(r[4], r[5]), _mm256_packs_epi32(r[6], r[7]));
  // Each lane to four rows of four columns.
  const __m256i by_row = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                          9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  left = _mm256_shuffle_epi8(left, by_row);
  right = _mm256_shuffle_epi8(right, by_row);
  // Whole rows: 0 and 1 (4 and 5 in the high lane), then 2 and 3 (6, 7).
  const __m256i first = _mm256_unpacklo_epi32(left, right), second = _mm256_unpackhi_epi32(left, right);
  put_two(_mm256_castsi256_si128(first), out, stride);
  put_two(_mm256_castsi256_si128(second), out + 2 * stride, stride);
  put_two(_mm256_extracti128_si256(first, 1), out + 4 * stride, stride);
  put_two(_mm256_extracti128_si256(second, 1), out + 6 * stride, stride);
}

// One pass of the 8-point transform for inputs in[4..7] all zero: the
// butterfly above with those terms dropped, each remaining step the same
// operation on the same values (z10 = in[5] - in[3] is still formed as
// 0 - in[3], so the product by -669 is taken exactly as above).
QZD_AVX2_INLINE inline void butterfly_low4(const __m256i* in, __m256i* out) {
  const __m256i t0 = in[0], t1 = in[2];
  const __m256i t12 = _mm256_sub_epi32(rounded_mul(t1, 362), t1);
  const __m256i s0 = _mm256_add_epi32(t0, t1), s3 = _mm256_sub_epi32(t0, t1);
  const __m256i s1 = _mm256_add_epi32(t0, t12), s2 = _mm256_sub_epi32(t0, t12);
  const __m256i z10 = _mm256_sub_epi32(_mm256_setzero_si256(), in[3]), z12 = in[1];
  const __m256i t7 = _mm256_add_epi32(in[1], in[3]);
  const __m256i o11 = rounded_mul(_mm256_sub_epi32(in[1], in[3]), 362);
  butterfly_finish(s0, s1, s2, s3, z10, z12, t7, o11, out);
}

}  // namespace

QZD_AVX2 bool jpeg_idct_vector(const int16_t* coef, const int32_t* scaled, const uint16_t* limits, uint8_t* out,
                               int stride, bool low_terms_pass) {
  if (!within_limits(coef, limits)) return false;
  const __m256i shift = _mm256_setr_epi32(128 << 11, 0, 0, 0, 0, 0, 0, 0);  // the level shift
  __m256i m[8], w[8];
  // A block whose terms all lie in the first four rows and columns (most
  // blocks of a page that are not flat): half of each pass is zeros.
  const __m256i rows03 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef));
  const __m256i rows47 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 32)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 48)));
  const __m256i rows03b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16));
  const __m256i right = _mm256_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1);
  const __m256i outside = _mm256_or_si256(rows47, _mm256_and_si256(_mm256_or_si256(rows03, rows03b), right));
  if (low_terms_pass && _mm256_testz_si256(outside, outside)) {
    QZD_UNROLL for (int r = 0; r < 4; ++r) {
      __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + r * 8)));
      m[r] = _mm256_mullo_epi32(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scaled + r * 8)));
    }
    m[0] = _mm256_add_epi32(m[0], shift);
    butterfly_low4(m, w);  // the columns: lanes 4-7 stay zero
    transpose(w);          // so w[4..7] are zero here
    butterfly_low4(w, m);
    put_block(m, out, stride);
    return true;
  }
  QZD_UNROLL for (int r = 0; r < 8; ++r) {
    __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + r * 8)));
    m[r] = _mm256_mullo_epi32(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scaled + r * 8)));
  }
  m[0] = _mm256_add_epi32(m[0], shift);
  butterfly(m, w);  // the columns, one a lane
  transpose(w);
  butterfly(w, m);  // the rows, one a lane
  put_block(m, out, stride);
  return true;
}

namespace {

// Sixteen luma samples (or eight, the rest 0) and their chroma samples, by
// 1 or 2 across, as 16-bit lanes.
QZD_AVX2_INLINE inline __m256i widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
QZD_AVX2_INLINE inline __m256i widen8_16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
QZD_AVX2_INLINE inline __m256i widen8_doubled(const uint8_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v, v));
}
QZD_AVX2_INLINE inline __m256i widen4_doubled(const uint8_t* p) {
  int32_t four;
  std::memcpy(&four, p, 4);
  __m128i v = _mm_cvtsi32_si128(four);
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v, v));
}

// (a x ka + b x kb + add) >> 16 in 32-bit lanes for the 16-bit lanes a
// and b, packed back to 16 bits: exact, since every product fits.
QZD_AVX2_INLINE inline __m256i pair_product(__m256i a, __m256i b, __m256i k, __m256i add) {
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), add);
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), add);
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

constexpr int32_t pair(int32_t low, int32_t high) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                              static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}

// Sixteen pixels from 16-bit luma and chroma lanes, as 0, R, G, B in two
// 32-byte halves. The multipliers above 2^15 are split into a whole part,
// added as a sum, and a fraction in the 16-bit products:
//   (91881 x cr + 32768) >> 16 = cr + (26345 x cr + 32768) >> 16,
//   (116130 x cb + 32768) >> 16 = 2 cb + (-14942 x cb + 32768) >> 16,
//   (-22554 x cb - 46802 x cr + 32768) >> 16
//     = -cr + (-22554 x cb + 18734 x cr + 32768) >> 16,
// which are the scalar tables' values exactly (a multiple of 2^16 leaves
// the shift).
// The chroma's parts of R, G and B, one a 16-bit lane.
struct ChromaTerms {
  __m256i r, g, b;
};
QZD_AVX2_INLINE inline ChromaTerms chroma_terms(__m256i cb, __m256i cr) {
  static_assert(kYccCrR == 65536 + 26345 && kYccCbB == 2 * 65536 - 14942 && kYccCrG == 65536 - 18734 &&
                kYccCbG == 22554);
  const __m256i centre = _mm256_set1_epi16(128), zero = _mm256_setzero_si256();
  const __m256i xb = _mm256_sub_epi16(cb, centre), xr = _mm256_sub_epi16(cr, centre);
  const __m256i half = _mm256_set1_epi16(16384);  // x 2 in the products: 32768
  ChromaTerms t;
  t.r = _mm256_add_epi16(xr, pair_product(xr, half, _mm256_set1_epi32(pair(26345, 2)), zero));
  t.b = _mm256_add_epi16(_mm256_add_epi16(xb, xb), pair_product(xb, half, _mm256_set1_epi32(pair(-14942, 2)), zero));
  t.g = _mm256_sub_epi16(pair_product(xb, xr, _mm256_set1_epi32(pair(-kYccCbG, 18734)), _mm256_set1_epi32(32768)), xr);
  return t;
}

// Sixteen pixels from 16-bit luma lanes and their chroma terms, as 0, R,
// G, B in two 32-byte halves.
QZD_AVX2_INLINE inline void put_pixels(__m256i yy, const ChromaTerms& t, uint8_t* out, bool both) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i r = _mm256_add_epi16(yy, t.r), g = _mm256_add_epi16(yy, t.g), b = _mm256_add_epi16(yy, t.b);
  // Clamped to bytes; per 128-bit lane: R then G, and B twice.
  const __m256i rg = _mm256_packus_epi16(r, g), bb = _mm256_packus_epi16(b, b);
  const __m256i zr = _mm256_unpacklo_epi8(zero, rg), gb = _mm256_unpackhi_epi8(rg, bb);
  const __m256i low = _mm256_unpacklo_epi16(zr, gb), high = _mm256_unpackhi_epi16(zr, gb);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, 0x20));
  if (both) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(low, high, 0x31));
}

// Each of sixteen 16-bit terms twice: the first eight's for the first
// sixteen pixels, the last eight's for the next sixteen.
QZD_AVX2_INLINE inline void doubled(__m256i v, __m256i* first, __m256i* second) {
  const __m256i quarters = _mm256_permute4x64_epi64(v, 0xD8);  // 0, 2, 1, 3
  *first = _mm256_unpacklo_epi16(quarters, quarters);
  *second = _mm256_unpackhi_epi16(quarters, quarters);
}

}  // namespace

QZD_AVX2 int32_t jpeg_ycc_row_vector(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int shift,
                                     int32_t width, uint8_t* out) {
  if (shift != 0 && shift != 1) return 0;
  int32_t x = 0;
  if (shift) {
    // Chroma by 2 across: the terms of sixteen chroma samples serve 32
    // pixels.
    for (; x + 32 <= width; x += 32) {
      const ChromaTerms t = chroma_terms(widen16(cb + x / 2), widen16(cr + x / 2));
      ChromaTerms first, second;
      doubled(t.r, &first.r, &second.r);
      doubled(t.g, &first.g, &second.g);
      doubled(t.b, &first.b, &second.b);
      put_pixels(widen16(y + x), first, out + 4 * x, true);
      put_pixels(widen16(y + x + 16), second, out + 4 * x + 64, true);
    }
  }
  for (; x + 16 <= width; x += 16) {
    __m256i b = shift ? widen8_doubled(cb + x / 2) : widen16(cb + x);
    __m256i r = shift ? widen8_doubled(cr + x / 2) : widen16(cr + x);
    put_pixels(widen16(y + x), chroma_terms(b, r), out + 4 * x, true);
  }
  if (x + 8 <= width) {
    __m256i b = shift ? widen4_doubled(cb + x / 2) : widen8_16(cb + x);
    __m256i r = shift ? widen4_doubled(cr + x / 2) : widen8_16(cr + x);
    put_pixels(widen8_16(y + x), chroma_terms(b, r), out + 4 * x, false);
    x += 8;
  }
  return x;
}

namespace {

// Eight samples as 32-bit lanes.
QZD_AVX2 inline __m256i widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

QZD_AVX2 int32_t jpeg_grey_row_vector(const uint8_t* y, int32_t width, uint8_t* out) {
  const __m256i spread = _mm256_set1_epi32(0x01010100);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i px = _mm256_mullo_epi32(widen8(y + x), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), px);
  }
  return x;
}

#else  // no vector forms on this CPU family

bool jpeg_vector_usable() { return false; }
bool jpeg_idct_vector(const int16_t*, const int32_t*, const uint16_t*, uint8_t*, int, bool) { return false; }
int32_t jpeg_ycc_row_vector(const uint8_t*, const uint8_t*, const uint8_t*, int, int32_t, uint8_t*) { return 0; }
int32_t jpeg_grey_row_vector(const uint8_t*, int32_t, uint8_t*) { return 0; }

#endif

}  // namespace qzd
