// Baseline JPEG decoding: Huffman decoding of MCU rows with the MCU-row
// index, the scaled integer inverse transform, chroma replication and the
// YCbCr conversion into 0, R, G, B output rows.
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "display/engine/codes.h"
#include "display/engine/input_window.h"
#include "display/engine/jpeg.h"
#include "display/engine/test_hooks.h"
#include "display/engine/tiff.h"

namespace qzd {
namespace {

// Natural index of each zigzag position; the 16 entries past 63 keep a
// run that ends exactly at the block's end inside the table.
constexpr uint8_t kZigzag[64 + 16] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
                                      63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr int kLookBits = 9;

// A Huffman table ready for decoding: codes of up to 9 bits by direct
// lookup, longer ones by the largest code of each length.
struct Huffman {
  uint16_t look[1 << kLookBits];  // length << 8 | symbol, 0 for a longer code
  int32_t maxcode[18];            // -1 for a length without codes
  int32_t valoffset[17];
  uint8_t symbols[256];
};

void build_huffman(const JpegHuffmanTable& table, Huffman* t) {
  std::memset(t, 0, sizeof *t);
  std::memcpy(t->symbols, table.symbols, sizeof t->symbols);
  int32_t code = 0, p = 0;
  for (int l = 1; l <= 16; ++l) {
    int n = table.counts[l];
    if (n) {
      t->valoffset[l] = p - code;
      for (int i = 0; i < n; ++i, ++p, ++code) {
        if (l <= kLookBits) {
          int shift = kLookBits - l;
          for (int j = 0; j < (1 << shift); ++j) {
            t->look[(code << shift) + j] = static_cast<uint16_t>(l << 8 | table.symbols[p & 255]);
          }
        }
      }
      t->maxcode[l] = code - 1;
    } else {
      t->maxcode[l] = -1;
    }
    code <<= 1;
  }
  t->maxcode[17] = 0x7FFFFFFF;
}

inline int32_t extend(uint32_t v, int n) {
  return (v < (1u << (n - 1))) ? static_cast<int32_t>(v) - (1 << n) + 1 : static_cast<int32_t>(v);
}

// The combined table: for each kFastBits-bit peek, the code it starts with
// and, where the code and its magnitude bits both fit, the value too.
// An entry holds the bits it uses (0 for a code longer than kFastBits) in
// bits 0-5, kWithValue, the symbol in bits 8-15 and the extended value as
// a signed 16-bit number in bits 16-31.
constexpr int kFastBits = 10;
constexpr uint32_t kWithValue = 64;
struct FastHuffman {
  uint32_t e[1 << kFastBits];
};

// `dc`: the symbol is the magnitude's size (one above 15 is left to the
// caller to refuse); else it is a run and a size.
void build_fast(const JpegHuffmanTable& table, bool dc, FastHuffman* t) {
  std::memset(t, 0, sizeof *t);
  uint32_t code = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < table.counts[l]; ++i, ++p, ++code) {
      if (l > kFastBits) continue;
      const uint32_t symbol = table.symbols[p & 255];
      const int size = dc ? static_cast<int>(symbol) : static_cast<int>(symbol & 15);
      const int spare = kFastBits - l;
      for (uint32_t j = 0; j < (1u << spare); ++j) {
        uint32_t entry = static_cast<uint32_t>(l) | symbol << 8;
        if (size > 0 && size <= 15 && l + size <= kFastBits) {
          const uint32_t v = (j >> (spare - size)) & ((1u << size) - 1);
          const auto value = static_cast<uint16_t>(static_cast<int16_t>(extend(v, size)));
          entry = static_cast<uint32_t>(l + size) | kWithValue | symbol << 8 | uint32_t{value} << 16;
        }
        t->e[code << spare | j] = entry;
      }
    }
    code <<= 1;
  }
}

inline bool has_ff_byte(uint64_t v) {
  const uint64_t x = ~v;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap64(v);
#endif
}

// Clears a block of 64 coefficients in place (inline stores: a call to
// memset for 128 bytes costs more than the stores).
inline void zero_block(int16_t* block) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), zero);
#else
  std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// The decoder's position in the coded data: what the MCU-row index records.
struct BitState {
  int64_t pos = 0;     // coded-data position of the next byte to load
  uint64_t acc = 0;    // bits loaded and not yet used: the low `nbits`
  int32_t nbits = 0;
  bool marker = false;  // a marker (or the data's end) stops the data at pos
  bool at_end = false;  // the stop is the end of the coded data, not a marker
  int32_t zeros = 0;    // of the bits held, the zero bits loaded past that end
  int32_t pred[3] = {0, 0, 0};
  int32_t countdown = 0;  // MCUs before the next restart marker
  bool recorded = false;
};
static_assert(std::is_trivially_copyable_v<BitState>);

// The image's MCU-row index block: this header, then one BitState a row.
struct IndexHeader {
  uint32_t magic;  // kIndexMagic
  int32_t page;
  int64_t base;  // file offset of the stream
  int64_t scan_offset;
  int32_t width, height;
  int32_t rows;     // entries
  int32_t indexed;  // entries recorded: always a prefix of the rows
};
constexpr uint32_t kIndexMagic = 0x4A504749;  // "JPGI"
constexpr uint64_t kMaxIndexBytes = 16777216;

// YCbCr to RGB in 16-bit fixed point (the JFIF equations).
struct ColorTables {
  int32_t cr_r[256], cb_b[256], cr_g[256], cb_g[256];
  uint8_t limit[1280];  // v + 512 clamped to 0..255, for v from -512
  ColorTables() {
    for (int i = 0; i < 1280; ++i) limit[i] = static_cast<uint8_t>(i < 512 ? 0 : i > 767 ? 255 : i - 512);
    for (int i = 0; i < 256; ++i) {
      int x = i - 128;
      cr_r[i] = static_cast<int32_t>((int64_t{kYccCrR} * x + 32768) >> 16);
      cb_b[i] = static_cast<int32_t>((int64_t{kYccCbB} * x + 32768) >> 16);
      cr_g[i] = -kYccCrG * x;
      cb_g[i] = -kYccCbG * x + 32768;
    }
  }
};
const ColorTables& color_tables() {
  static const ColorTables t;
  return t;
}

inline uint8_t clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

class JpegSource final : public BandSource {
 public:
  JpegHeader h;
  bool strict = false;  // a coded-data end before its recorded end is an error
  int32_t mcu_w = 8, mcu_h = 8, across = 1, mcu_rows = 1;
  Huffman dc[3], ac[3];
  // The combined tables by table number, and each component's.
  FastHuffman fast_dc[2], fast_ac[2];
  const FastHuffman* fdc[3] = {nullptr, nullptr, nullptr};
  const FastHuffman* fac[3] = {nullptr, nullptr, nullptr};
  bool bytewise = false;  // a byte a refill and a code a lookup (tests)
  bool counted = false;   // the bits held counted after each code (tests)
  int32_t scaled[3][64];
  uint16_t limits[3][64];  // the vector transform's coefficient limits
  bool vector = false;     // the vector transform and conversion are used
  bool low_terms = true;   // its shorter passes for blocks of low terms only
  // The working buffers, per component, from the context's handle memory:
  // made in order when the source is made (a drawing's preparation), each
  // step undone with the ones before it when it fails, and released in
  // reverse order with the source.
  enum Step { kStrip, kCoefficients, kWork, kColumns, kSteps };
  struct Held {
    Handle handle = 0;
    uint8_t* data = nullptr;
  };
  Held held[kSteps][3];
  // The strip: the samples of one MCU row.
  uint8_t* plane(int c) const { return held[kStrip][c].data; }
  // The coefficient block being decoded: it is transformed into the strip
  // as soon as it is whole, while it is still in the cache.
  int16_t* coef(int c) const { return reinterpret_cast<int16_t*>(held[kCoefficients][c].data); }
  // The work area: whether that block has AC terms.
  uint8_t* nonzero_ac(int c) const { return held[kWork][c].data; }
  // Output column to the component's sample column.
  const int32_t* xmap(int c) const { return reinterpret_cast<const int32_t*>(held[kColumns][c].data); }
  size_t blocks[3] = {0, 0, 0};
  int32_t blocks_across[3] = {0, 0, 0};
  std::vector<BitState> index;
  int32_t indexed = 1;  // entries recorded: always a prefix of the rows
  int32_t saved = 1;    // entries the image's index block holds
  Handle owner = 0, index_block = 0;  // the image and its index block (0: none)
  int32_t index_page = 0;
  int64_t index_base = 0;
  int32_t live_row = -1;  // the row the live state decodes next, -1 none
  BitState s;
  CodedData data;
  InputWindow w{65536};
  JpegSourceStats stats;

  JpegSource() = default;
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;
  ~JpegSource() override {
    Context cx = begin_call();
    for (int step = kSteps - 1; step >= 0; --step) release_step(cx, step);
  }

  // A cleared block of `bytes` (at least 1), held locked.
  static int make_held(Context& cx, uint64_t bytes, Held* b) {
    Handle made = 0;
    if (int code = mem_alloc(cx, bytes ? bytes : 1, &made)) return code;
    void* p = nullptr;
    if (int code = mem_lock(cx, made, &p)) {
      mem_free(cx, made);
      return code;
    }
    std::memset(p, 0, static_cast<size_t>(bytes));
    b->handle = made;
    b->data = static_cast<uint8_t*>(p);
    return kOk;
  }
  void release_step(Context& cx, int step) {
    for (int c = 2; c >= 0; --c) {
      Held& b = held[step][c];
      if (!b.handle) continue;
      mem_unlock(cx, b.handle);
      mem_free(cx, b.handle);
      b = Held{};
    }
  }
  // Makes the buffers of one step for every component; on a failure that
  // step and the ones before it are released, latest first.
  int make_step(Context& cx, int step) {
    for (int c = 0; c < h.components; ++c) {
      uint64_t bytes = step == kStrip          ? blocks[c] * 64
                       : step == kCoefficients ? 64 * sizeof(int16_t)
                       : step == kWork         ? 1
                                               : uint64_t(h.width) * sizeof(int32_t);
      if (int code = make_held(cx, bytes, &held[step][c])) {
        for (int s = step; s >= 0; --s) release_step(cx, s);
        return code;
      }
    }
    return kOk;
  }

  int setup(Context& cx, ImageRecord& r, int64_t base, int32_t page) {
    strict = get_value(r, kParChecksum) == kChecksumOn;
    vector = jpeg_vector_usable();
    bytewise = test_hooks::bytewise_jpeg_huffman_forced();
    counted = test_hooks::counted_jpeg_bits_forced();
    low_terms = !test_hooks::full_jpeg_transform_forced();
    for (int n = 0; n < 2; ++n) {
      if (h.dc[n].present) build_fast(h.dc[n], true, &fast_dc[n]);
      if (h.ac[n].present) build_fast(h.ac[n], false, &fast_ac[n]);
    }
    mcu_w = 8 * h.hmax;
    mcu_h = 8 * h.vmax;
    across = (h.width + mcu_w - 1) / mcu_w;
    mcu_rows = (h.height + mcu_h - 1) / mcu_h;
    for (int c = 0; c < h.components; ++c) {
      const JpegComponent& k = h.comp[c];
      build_huffman(h.dc[k.td], &dc[c]);
      build_huffman(h.ac[k.ta], &ac[c]);
      fdc[c] = &fast_dc[k.td];
      fac[c] = &fast_ac[k.ta];
      jpeg_scale_quant(h.quant[k.tq], scaled[c]);
      jpeg_idct_limits(scaled[c], limits[c]);
      blocks_across[c] = across * k.h;
      blocks[c] = static_cast<size_t>(blocks_across[c]) * k.v;
    }
    index.assign(static_cast<size_t>(mcu_rows), BitState{});
    index[0].countdown = h.restart_interval;
    index[0].recorded = true;
    data.offset = h.scan_offset;
    // The strip, the coefficient rows and the work areas; then the image's
    // MCU-row index is taken up (an image without one decodes all the
    // same); then the sample-column tables.
    for (int step : {kStrip, kCoefficients, kWork}) {
      if (int code = make_step(cx, step)) return code;
    }
    attach_index(cx, r, base, page);
    if (int code = make_step(cx, kColumns)) return code;
    for (int c = 0; c < h.components; ++c) {
      int32_t hx = h.hmax / h.comp[c].h;
      int32_t* m = reinterpret_cast<int32_t*>(held[kColumns][c].data);
      for (int32_t x = 0; x < h.width; ++x) m[x] = x / hx;
    }
    return kOk;
  }

  // Takes up the image's index of this page, or starts one; an image
  // without one (memory refused) decodes all the same.
  void attach_index(Context& cx, ImageRecord& r, int64_t base, int32_t page) {
    index_page = page;
    index_base = base;
    uint64_t bytes = sizeof(IndexHeader) + uint64_t(mcu_rows) * sizeof(BitState);
    if (bytes > kMaxIndexBytes) return;
    void* p = nullptr;
    if (r.reader_index && mem_lock2(cx, r.own, r.reader_index, &p) == kOk) {
      auto* head = static_cast<IndexHeader*>(p);
      bool same = head->magic == kIndexMagic && head->page == page && head->base == base &&
                  head->scan_offset == h.scan_offset && head->width == h.width && head->height == h.height &&
                  head->rows == mcu_rows && head->indexed >= 1 && head->indexed <= mcu_rows;
      if (same) {
        std::memcpy(static_cast<void*>(index.data()), head + 1, static_cast<size_t>(head->indexed) * sizeof(BitState));
        indexed = saved = head->indexed;
      }
      mem_unlock2(cx, r.own, r.reader_index);
      if (same) {
        owner = r.own;
        index_block = r.reader_index;
        return;
      }
    }
    if (r.reader_index) {
      mem_free2(cx, r.own, r.reader_index);
      r.reader_index = 0;
    }
    Handle made = 0;
    if (mem_alloc2(cx, r.own, bytes, &made) != kOk) return;
    if (mem_lock2(cx, r.own, made, &p) != kOk) {
      mem_free2(cx, r.own, made);
      return;
    }
    IndexHeader head{kIndexMagic, page, base, h.scan_offset, h.width, h.height, mcu_rows, 1};
    std::memcpy(p, &head, sizeof head);
    std::memcpy(static_cast<IndexHeader*>(p) + 1, index.data(), sizeof(BitState));
    mem_unlock2(cx, r.own, made);
    r.reader_index = made;
    owner = r.own;
    index_block = made;
    saved = 1;
  }

  int32_t band_rows() const override { return mcu_h; }

  int decode_band(Context& cx, void* file, int32_t band, uint8_t* out, size_t row_bytes, int32_t* rows) override {
    *rows = 0;
    if (band < 0 || band >= mcu_rows) return kInternalError;
    if (!file) return kNoFile;
    int32_t resume = band < indexed - 1 ? band : indexed - 1;
    if (live_row != resume) {
      s = index[static_cast<size_t>(resume)];
      seek(s.pos);
      live_row = resume;
    }
    for (int32_t row = live_row; row <= band; ++row) {
      int code = decode_row(cx, file, row == band);
      if (code) {
        live_row = -1;
        save_index(cx);
        return code;
      }
      ++stats.rows_decoded;
      live_row = row + 1;
      if (row + 1 < mcu_rows && row + 1 == indexed) {
        BitState& e = index[static_cast<size_t>(row + 1)];
        e = s;
        e.pos = w.position + w.read;
        e.recorded = true;
        ++indexed;
      }
    }
    save_index(cx);
    int32_t n = h.height - band * mcu_h;
    if (n > mcu_h) n = mcu_h;
    convert(out, row_bytes, n);
    ++stats.bands_made;
    *rows = n;
    return kOk;
  }

 private:
  // Adds the rows recorded since the last save to the image's index.
  void save_index(Context& cx) {
    if (!index_block || indexed <= saved) return;
    void* p = nullptr;
    if (mem_lock2(cx, owner, index_block, &p) != kOk) {
      index_block = 0;  // the image let go of it: the source keeps its own
      return;
    }
    auto* head = static_cast<IndexHeader*>(p);
    // Only into the index of this stream's page (the image may have moved
    // to another page since).
    if (head->magic == kIndexMagic && head->page == index_page && head->base == index_base &&
        head->scan_offset == h.scan_offset && head->rows == mcu_rows && head->indexed < indexed) {
      auto* entries = reinterpret_cast<BitState*>(head + 1);
      std::memcpy(static_cast<void*>(entries + head->indexed), index.data() + head->indexed,
                  static_cast<size_t>(indexed - head->indexed) * sizeof(BitState));
      head->indexed = indexed;
    }
    mem_unlock2(cx, owner, index_block);
    saved = indexed;
  }

  // Points the window at a coded-data position.
  void seek(int64_t pos) {
    if (pos >= w.position && pos <= w.position + w.length && !(data.ended && pos > data.length)) {
      w.read = static_cast<uint32_t>(pos - w.position);
      return;
    }
    w.position = pos;
    w.length = w.read = w.bit = 0;
    data.ended = false;
    data.expected = -1;
  }

  // Makes at least `need` bytes from the read position available, or
  // meets the data's end: then 11037 when strict, else the data stops
  // there (zero bits follow).
  int more(Context& cx, void* file, uint32_t need) {
    if (!data.ended) {
      int code = refill_input(cx, file, data, w, uint64_t{static_cast<uint32_t>(w.bytes.size())} * 8);
      if (code) return code;
    }
    if (data.ended && w.position + w.read + need > data.length) {
      s.marker = true;
      s.at_end = true;
    }
    return kOk;
  }

  bool available(uint32_t need) const {
    if (w.length - w.read < need) return false;
    return !(data.ended && w.position + w.read + need > data.length);
  }

  // Loads the next whole bytes that fit into the accumulator at once, when
  // the window holds 8 bytes of data before any marker and none is 0xFF
  // (a stuffed byte or a marker's); false, with nothing loaded, otherwise.
  inline bool refill_whole(uint64_t& acc, int32_t& nbits) { return refill_whole_to(acc, nbits, whole_limit()); }

  // The window position before which refill_whole may load: the bytes held
  // of the data, none after a marker. It holds until the window moves (a
  // call of `fill`) or a marker is met (only `fill` meets one).
  uint32_t whole_limit() const {
    if (s.marker) return 0;
    if (!data.ended) return w.length;
    const int64_t in_data = data.length - w.position;
    return in_data <= 0 ? 0 : in_data < int64_t{w.length} ? static_cast<uint32_t>(in_data) : w.length;
  }

  // refill_whole with the window's limit at hand.
  inline bool refill_whole_to(uint64_t& acc, int32_t& nbits, uint32_t limit) {
    if (uint64_t{w.read} + 8 > limit) return false;
    const uint64_t v = load_be64(w.bytes.data() + w.read);
    if (has_ff_byte(v)) return false;
    const int k = (63 - nbits) >> 3;  // at most 63 bits held: see block_fast
    acc = acc << (8 * k) | v >> (64 - 8 * k);
    nbits += 8 * k;
    w.read += static_cast<uint32_t>(k);
    return true;
  }

  // refill_whole_to on a marked `top` (see block_fast) in place: the same
  // bytes loaded, the marker moved below them.
  inline bool refill_marked(uint64_t& top, uint32_t limit) {
    const uint32_t read = w.read;
    if (uint64_t{read} + 8 > limit) return false;
    const uint64_t v = load_be64(w.bytes.data() + read);
    if (has_ff_byte(v)) return false;
    const int held = 63 - __builtin_ctzll(top);  // the marker is set: top is not 0
    const int k = (63 - held) >> 3;
    const int now = held + 8 * k;
    // The new bits after the held ones (the marker cleared), then the bits
    // past the loaded bytes cleared and the marker set below them.
    top = (top & (top - 1)) | v >> held;
    top = (top >> (63 - now) | 1) << (63 - now);
    w.read = read + static_cast<uint32_t>(k);
    return true;
  }

  // Loads bytes into the accumulator until it holds more than 55 bits (and
  // at most 63, leaving room for block_fast's marker bit).
  int fill(Context& cx, void* file) {
    if (!bytewise && s.nbits <= 55 && refill_whole(s.acc, s.nbits)) return kOk;
    while (s.nbits <= 55) {
      if (s.marker) {
        s.acc <<= 8;
        s.nbits += 8;
        if (s.at_end) s.zeros += 8;
        continue;
      }
      if (!available(1)) {
        int code = more(cx, file, 1);
        if (code) return code;
        continue;
      }
      uint8_t b = w.bytes[w.read];
      if (b != 0xFF) {
        ++w.read;
        s.acc = s.acc << 8 | b;
        s.nbits += 8;
        continue;
      }
      if (!available(2)) {
        int code = more(cx, file, 2);
        if (code) return code;
        continue;
      }
      uint8_t n = w.bytes[w.read + 1];
      if (n == 0xFF) {
        ++w.read;  // a fill byte before a marker
        continue;
      }
      if (n != 0) {
        s.marker = true;
        continue;
      }
      w.read += 2;  // a stuffed 0xFF
      s.acc = s.acc << 8 | 0xFF;
      s.nbits += 8;
    }
    return kOk;
  }

  inline uint32_t bits(int n) {
    s.nbits -= n;
    return static_cast<uint32_t>(s.acc >> s.nbits) & ((1u << n) - 1);
  }

  // One symbol; 11053 for a code the table does not hold. The accumulator
  // holds at least 32 bits.
  inline int symbol(const Huffman& t, int* out) {
    uint32_t peek = static_cast<uint32_t>(s.acc >> (s.nbits - kLookBits)) & ((1u << kLookBits) - 1);
    uint16_t e = t.look[peek];
    if (e) {
      s.nbits -= e >> 8;
      *out = e & 0xFF;
      return kOk;
    }
    int l = kLookBits + 1;
    int32_t code = static_cast<int32_t>(s.acc >> (s.nbits - l)) & ((1 << l) - 1);
    while (l <= 16 && code > t.maxcode[l]) {
      ++l;
      code = static_cast<int32_t>(s.acc >> (s.nbits - l)) & ((1 << l) - 1);
    }
    if (l > 16) return kInvalidSymbol;
    s.nbits -= l;
    *out = t.symbols[(t.valoffset[l] + code) & 255];
    return kOk;
  }

  // One block by the combined tables: a code and its magnitude bits in one
  // lookup where they fit, else the code by the lookup and its bits after
  // it, else the code by `symbol`. The bit state is held in locals and
  // stored back around every call that uses it. The bits not yet used are
  // also kept at the top of `top`, so that a lookup is one shift of it and
  // using bits another.
  //
  // With `kMarked`, a 1 bit is kept in `top` just below the bits held (the
  // accumulator holds at most 63), so the count of bits held is not
  // updated after each code: fewer than 32 are held exactly when the low
  // half of `top` is zero, and the count is found again from the marker's
  // place where it is needed. The loop's chain from one code to the next is
  // then a shift, a load and a shift by the entry itself. Without it, the
  // count is kept beside (the form the marker replaced, kept for tests).
  //
  // The marked `top` also lives from block to block in `*live` (decode_row
  // keeps it): the bit state's `acc` and `nbits` are then brought up to date
  // only around the calls that use them, and by decode_row at the row's end.
  template <bool kMarked>
  int block_fast(Context& cx, void* file, int c, int16_t* out, uint8_t* nonzero, uint64_t* live) {
    zero_block(out);
    int code;
    uint64_t acc = 0;
    int32_t nbits = 0;
    uint64_t top = 0;
    // `top` from `acc` and `nbits` (at least 1 and at most 63 held).
    auto make_top = [&] {
      top = acc << (64 - nbits);
      if constexpr (kMarked) top |= uint64_t{1} << (63 - nbits);
    };
    // `acc` and `nbits` from a marked `top`.
    auto from_top = [&] {
      if constexpr (kMarked) {
        nbits = 63 - __builtin_ctzll(top);
        acc = nbits ? top >> (64 - nbits) : 0;
      }
    };
    uint32_t limit = whole_limit();
    // The bits held refilled through the bit state by `fill` (at the data's
    // end, a marker or a 0xFF byte near): a code when it fails.
    auto fill_through_state = [&] {
      s.acc = acc;
      s.nbits = nbits;
      const int r = fill(cx, file);
      if (r) return r;
      acc = s.acc;
      nbits = s.nbits;
      limit = whole_limit();
      return 0;
    };
    if constexpr (kMarked) {
      top = *live;
      if (static_cast<uint32_t>(top) == 0 && !refill_marked(top, limit)) {
        from_top();
        if ((code = fill_through_state())) return code;
        make_top();
      }
    } else {
      if (s.nbits < 32 && (code = fill(cx, file))) return code;
      acc = s.acc;
      nbits = s.nbits;  // at least 32 here and after every refill
      limit = whole_limit();
      make_top();
    }
    auto use = [&](int n) {
      if constexpr (!kMarked) nbits -= n;
      top <<= n;
    };
    auto take = [&](int n) {
      const auto v = static_cast<uint32_t>(top >> (64 - n));
      use(n);
      return v;
    };
    // A code the combined table does not hold, by the longer search.
    auto slow_symbol = [&](const Huffman& t, int* out_symbol) {
      from_top();
      s.acc = acc;
      s.nbits = nbits;
      int r = symbol(t, out_symbol);
      nbits = s.nbits;
      make_top();
      return r;
    };
    uint32_t e = fdc[c]->e[top >> (64 - kFastBits)];
    int32_t diff = 0;
    if (e & kWithValue) {
      use(e & 63);
      diff = static_cast<int16_t>(e >> 16);
    } else {
      int t = 0;
      if (e) {
        use(e & 63);
        t = (e >> 8) & 255;
      } else if ((code = slow_symbol(dc[c], &t))) {
        return code;
      }
      if (t > 15) return kInvalidSymbol;
      diff = t ? extend(take(t), t) : 0;
    }
    s.pred[c] = static_cast<int16_t>(static_cast<uint16_t>(s.pred[c] + diff));
    out[0] = static_cast<int16_t>(s.pred[c]);
    bool any = false;
    const FastHuffman& fa = *fac[c];
    for (int k = 1; k < 64;) {
      if (kMarked ? static_cast<uint32_t>(top) == 0 : nbits < 32) {
        if (kMarked && refill_marked(top, limit)) goto refilled;
        from_top();
        if (!refill_whole_to(acc, nbits, limit) && (code = fill_through_state())) return code;
        make_top();
      }
    refilled:
      e = fa.e[top >> (64 - kFastBits)];
      if (e & kWithValue) {
        use(e & 63);
        k += (e >> 12) & 15;
        if (k > 63) return kInvalidSymbol;  // a run past the block's end
        out[kZigzag[k]] = static_cast<int16_t>(e >> 16);
        any = true;
        ++k;
        continue;
      }
      int rs = 0;
      if (e) {
        use(e & 63);
        rs = (e >> 8) & 255;
      } else if ((code = slow_symbol(ac[c], &rs))) {
        return code;
      }
      int run = rs >> 4, size = rs & 15;
      if (size) {
        k += run;
        if (k > 63) return kInvalidSymbol;
        out[kZigzag[k]] = static_cast<int16_t>(extend(take(size), size));
        any = true;
        ++k;
      } else if (run == 15) {
        k += 16;
        if (k > 64) return kInvalidSymbol;
      } else {
        break;
      }
    }
    *nonzero = any ? 1 : 0;
    if constexpr (kMarked) {
      *live = top;
      // Zero bits past the data's end are held only after it was met.
      if (s.zeros) {
        from_top();
        if (s.zeros > nbits) {
          if (strict) return kDecompressionError;
          s.zeros = nbits;
        }
      }
      return kOk;
    }
    s.acc = acc;
    s.nbits = nbits;
    if (s.zeros > s.nbits) {
      if (strict) return kDecompressionError;
      s.zeros = s.nbits;
    }
    return kOk;
  }

  // The bit state as a marked `top` for block_fast, and back.
  uint64_t marked_top() const {
    const uint64_t marker = uint64_t{1} << (63 - s.nbits);
    return s.nbits ? s.acc << (64 - s.nbits) | marker : marker;
  }
  void from_marked(uint64_t top) {
    s.nbits = 63 - __builtin_ctzll(top);
    s.acc = s.nbits ? top >> (64 - s.nbits) : 0;
  }

  // One block a code at a time (the form the combined tables replace).
  int block(Context& cx, void* file, int c, int16_t* out, uint8_t* nonzero) {
    std::memset(out, 0, 64 * sizeof(int16_t));
    int code;
    if (s.nbits < 32 && (code = fill(cx, file))) return code;
    int t = 0;
    if ((code = symbol(dc[c], &t))) return code;
    if (t > 15) return kInvalidSymbol;
    int32_t diff = t ? extend(bits(t), t) : 0;
    // The predictor is kept as a 16-bit coefficient.
    s.pred[c] = static_cast<int16_t>(static_cast<uint16_t>(s.pred[c] + diff));
    out[0] = static_cast<int16_t>(s.pred[c]);
    bool any = false;
    const Huffman& a = ac[c];
    for (int k = 1; k < 64;) {
      if (s.nbits < 32 && (code = fill(cx, file))) return code;
      int rs = 0;
      if ((code = symbol(a, &rs))) return code;
      int run = rs >> 4, size = rs & 15;
      if (size) {
        k += run;
        if (k > 63) return kInvalidSymbol;  // a run past the block's end
        out[kZigzag[k]] = static_cast<int16_t>(extend(bits(size), size));
        any = true;
        ++k;
      } else if (run == 15) {
        k += 16;
        if (k > 64) return kInvalidSymbol;
      } else {
        break;
      }
    }
    *nonzero = any ? 1 : 0;
    if (s.zeros > s.nbits) {
      // The block used bits past the end of the coded data: the file was cut.
      if (strict) return kDecompressionError;
      s.zeros = s.nbits;
    }
    return kOk;
  }

  // At a restart: drop the bits of the partial byte, find the next marker;
  // a restart marker is consumed and the DC predictors start again at 0.
  int restart(Context& cx, void* file) {
    s.acc = 0;
    s.nbits = 0;
    s.zeros = 0;
    for (;;) {
      if (!available(2)) {
        if (!s.at_end) {
          int code = more(cx, file, 2);
          if (code) return code;
        }
        if (!available(2)) {
          if (!s.at_end) continue;
          if (strict) return kDecompressionError;  // the data ends where a marker was due
          break;
        }
      }
      uint8_t a = w.bytes[w.read], b = w.bytes[w.read + 1];
      if (a == 0xFF && b >= 0xD0 && b <= 0xD7) {
        w.read += 2;
        s.marker = false;
        break;
      }
      if (a == 0xFF && b != 0 && b != 0xFF) {
        s.marker = true;  // another marker: the data stops here
        break;
      }
      ++w.read;
    }
    for (int32_t& p : s.pred) p = 0;
    s.countdown = h.restart_interval;
    return kOk;
  }

  // Decodes an MCU row; with `emit`, transforms its blocks into the strip.
  int decode_row(Context& cx, void* file, bool emit) {
    int code;
    // The marked form's bit buffer, kept across blocks (a failed row's
    // state is not used again: decode_band starts over from its index).
    const bool marked = !bytewise && !counted;
    uint64_t top = marked ? marked_top() : 0;
    for (int32_t mx = 0; mx < across; ++mx) {
      if (h.restart_interval) {
        if (s.countdown == 0) {
          if (marked) from_marked(top);
          if ((code = restart(cx, file))) return code;
          if (marked) top = marked_top();
        }
        --s.countdown;
      }
      for (int c = 0; c < h.components; ++c) {
        const JpegComponent& k = h.comp[c];
        for (int by = 0; by < k.v; ++by) {
          for (int bx = 0; bx < k.h; ++bx) {
            int16_t* to = coef(c);
            uint8_t* flag = nonzero_ac(c);
            code = bytewise  ? block(cx, file, c, to, flag)
                   : counted ? block_fast<false>(cx, file, c, to, flag, nullptr)
                             : block_fast<true>(cx, file, c, to, flag, &top);
            if (code) return code;
            if (emit) transform(c, by, mx * k.h + bx);
          }
        }
      }
    }
    if (marked) from_marked(top);
    return kOk;
  }

  // The decoded block of component `c` into the strip at block row `by`,
  // block column `bx`.
  void transform(int c, int by, int32_t bx) {
    const int stride = blocks_across[c] * 8;
    uint8_t* to = plane(c) + static_cast<size_t>(by) * 8 * static_cast<size_t>(stride) + static_cast<size_t>(bx) * 8;
    const int16_t* k = coef(c);
    if (*nonzero_ac(c)) {
      if (!vector || !jpeg_idct_vector(k, scaled[c], limits[c], to, stride, low_terms)) jpeg_idct(k, scaled[c], to, stride);
    } else {
      // Only the DC term: a flat block.
      uint8_t v = clamp255((int64_t{k[0]} * scaled[c][0] + (128 << 11) + 1024) >> 11);
      for (int y = 0; y < 8; ++y) std::memset(to + y * stride, v, 8);
    }
  }

  void convert(uint8_t* out, size_t row_bytes, int32_t rows) {
    const int32_t width = h.width;
    if (h.components == 1) {
      int stride = blocks_across[0] * 8;
      for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* p = plane(0) + static_cast<size_t>(y) * stride;
        uint8_t* o = out + static_cast<size_t>(y) * row_bytes;
        for (int32_t x = vector ? jpeg_grey_row_vector(p, width, o) : 0; x < width; ++x) {
          o[4 * x] = 0;
          o[4 * x + 1] = o[4 * x + 2] = o[4 * x + 3] = p[x];
        }
      }
      return;
    }
    const ColorTables& t = color_tables();
    const uint8_t* lim = t.limit + 512;
    // Chroma replicated by 1 or 2 across beside full-width luma: the
    // column of a chroma sample by a shift; other factors by the map.
    const int32_t hy = h.hmax / h.comp[0].h, hc = h.hmax / h.comp[1].h;
    const int shift = (hy == 1 && hc == h.hmax / h.comp[2].h && (hc == 1 || hc == 2)) ? hc - 1 : -1;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* row[3];
      for (int c = 0; c < 3; ++c) {
        int32_t vy = h.vmax / h.comp[c].v;
        row[c] = plane(c) + static_cast<size_t>(y / vy) * blocks_across[c] * 8;
      }
      uint8_t* o = out + static_cast<size_t>(y) * row_bytes;
      auto put = [&](int32_t x, int yy, int cb, int cr) {
        uint32_t r = lim[yy + t.cr_r[cr]];
        uint32_t g = lim[yy + ((t.cb_g[cb] + t.cr_g[cr]) >> 16)];
        uint32_t b = lim[yy + t.cb_b[cb]];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uint32_t px = r << 16 | g << 8 | b;  // bytes 0, R, G, B in memory
#else
        uint32_t px = r << 8 | g << 16 | b << 24;  // bytes 0, R, G, B in memory
#endif
        std::memcpy(o + 4 * x, &px, 4);
      };
      if (shift >= 0) {
        int32_t x = vector ? jpeg_ycc_row_vector(row[0], row[1], row[2], shift, width, o) : 0;
        for (; x < width; ++x) put(x, row[0][x], row[1][x >> shift], row[2][x >> shift]);
      } else {
        const int32_t* m0 = xmap(0);
        const int32_t* m1 = xmap(1);
        const int32_t* m2 = xmap(2);
        for (int32_t x = 0; x < width; ++x) put(x, row[0][m0[x]], row[1][m1[x]], row[2][m2[x]]);
      }
    }
  }
};

}  // namespace

void jpeg_scale_quant(const uint16_t* quant, int32_t* scaled) {
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double su = u ? std::sqrt(2.0) * std::cos(u * M_PI / 16) : 1.0;
      double sv = v ? std::sqrt(2.0) * std::cos(v * M_PI / 16) : 1.0;
      scaled[u * 8 + v] = quant[u * 8 + v] * static_cast<int32_t>(std::lround(256 * su * sv));
    }
  }
}

void jpeg_idct(const int16_t* coef, const int32_t* scaled, uint8_t* out, int stride) {
  // Arai, Agui and Nakajima's transform with its multipliers in 8-bit
  // fixed point; the dequantised values carry 8 fractional bits and the
  // 2-D result 3 more (the factor 8), so outputs are descaled by 11 bits.
  // 64-bit arithmetic keeps any coefficient of a damaged stream in range.
  auto mul = [](int64_t v, int64_t c) { return (v * c + 128) >> 8; };
  int64_t ws[64];
  for (int col = 0; col < 8; ++col) {
    int64_t in[8];
    if ((coef[8 + col] | coef[16 + col] | coef[24 + col] | coef[32 + col] | coef[40 + col] | coef[48 + col] |
         coef[56 + col]) == 0) {
      // Only the column's first term: the column is flat.
      int64_t v = int64_t{coef[col]} * scaled[col] + (col == 0 ? int64_t{128} << 11 : 0);
      for (int r = 0; r < 8; ++r) ws[r * 8 + col] = v;
      continue;
    }
    for (int r = 0; r < 8; ++r) in[r] = int64_t{coef[r * 8 + col]} * scaled[r * 8 + col];
    if (col == 0) in[0] += int64_t{128} << 11;  // the level shift
    int64_t t0 = in[0], t1 = in[2], t2 = in[4], t3 = in[6];
    int64_t t10 = t0 + t2, t11 = t0 - t2;
    int64_t t13 = t1 + t3, t12 = mul(t1 - t3, 362) - t13;
    t0 = t10 + t13;
    t3 = t10 - t13;
    t1 = t11 + t12;
    t2 = t11 - t12;
    int64_t z13 = in[5] + in[3], z10 = in[5] - in[3], z11 = in[1] + in[7], z12 = in[1] - in[7];
    int64_t t7 = z11 + z13;
    int64_t o11 = mul(z11 - z13, 362);
    int64_t z5 = mul(z10 + z12, 473);
    int64_t o10 = mul(z12, 277) - z5;
    int64_t o12 = mul(z10, -669) + z5;
    int64_t t6 = o12 - t7, t5 = o11 - t6, t4 = o10 + t5;
    ws[0 * 8 + col] = t0 + t7;
    ws[7 * 8 + col] = t0 - t7;
    ws[1 * 8 + col] = t1 + t6;
    ws[6 * 8 + col] = t1 - t6;
    ws[2 * 8 + col] = t2 + t5;
    ws[5 * 8 + col] = t2 - t5;
    ws[4 * 8 + col] = t3 + t4;
    ws[3 * 8 + col] = t3 - t4;
  }
  for (int r = 0; r < 8; ++r) {
    const int64_t* in = ws + r * 8;
    int64_t t0 = in[0], t1 = in[2], t2 = in[4], t3 = in[6];
    int64_t t10 = t0 + t2, t11 = t0 - t2;
    int64_t t13 = t1 + t3, t12 = mul(t1 - t3, 362) - t13;
    t0 = t10 + t13;
    t3 = t10 - t13;
    t1 = t11 + t12;
    t2 = t11 - t12;
    int64_t z13 = in[5] + in[3], z10 = in[5] - in[3], z11 = in[1] + in[7], z12 = in[1] - in[7];
    int64_t t7 = z11 + z13;
    int64_t o11 = mul(z11 - z13, 362);
    int64_t z5 = mul(z10 + z12, 473);
    int64_t o10 = mul(z12, 277) - z5;
    int64_t o12 = mul(z10, -669) + z5;
    int64_t t6 = o12 - t7, t5 = o11 - t6, t4 = o10 + t5;
    uint8_t* o = out + r * stride;
    auto put = [](int64_t v) { return clamp255((v + 1024) >> 11); };
    o[0] = put(t0 + t7);
    o[7] = put(t0 - t7);
    o[1] = put(t1 + t6);
    o[6] = put(t1 - t6);
    o[2] = put(t2 + t5);
    o[5] = put(t2 - t5);
    o[4] = put(t3 + t4);
    o[3] = put(t3 - t4);
  }
}

int make_jpeg_source(Context& cx, ImageRecord& r, std::unique_ptr<BandSource>* out) {
  out->reset();
  int64_t base = 0;
  int32_t page = 0;
  int32_t type = get_value(r, kParFileType);
  if (type == kFileJpeg) {
    page = r.page;
  } else if (type == kFileTiff && get_value(r, kParCompression) == kCompJpeg) {
    uint32_t offset = 0;
    int code = tiff_jpeg_stream(cx, r, &offset);
    if (code) return code;
    base = offset;
  } else {
    return kNotSupported;
  }
  int code = kOk;
  if (!r.file_open && (code = open_image_file(cx, r))) return code;
  auto source = std::make_unique<JpegSource>();
  if ((code = jpeg_parse(cx, r.file, base, page, &source->h, nullptr))) return code;
  // The stream must be the image the record describes.
  if (source->h.width != get_value(r, kParWidth) || source->h.height != get_value(r, kParHeight)) {
    return kCorruptHeader;
  }
  if ((code = source->setup(cx, r, base, page))) return code;
  *out = std::move(source);
  return kOk;
}

int jpeg_source_stats(const BandSource* source, JpegSourceStats* out) {
  const auto* j = dynamic_cast<const JpegSource*>(source);
  if (!j || !out) return kInternalError;
  *out = j->stats;
  out->rows_indexed = j->indexed;
  return kOk;
}

}  // namespace qzd
