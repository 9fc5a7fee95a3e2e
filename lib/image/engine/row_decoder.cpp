#include "lib/image/engine/row_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "lib/base/test_hooks.h"
#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/transitions.h"
#include "lib/image/model/run_bytes.h"

namespace qz::fax {
namespace {

constexpr int kSentinels = 6;

// Changing elements a row may hold: libtiff's run array for two-dimensional
// coding (twice the width plus one, rounded up to 32), plus some room.
uint32_t change_limit(uint32_t width) {
  uint64_t runs = 2 * ((uint64_t(width) + 1 + 31) & ~uint64_t(31)) + 8;
  return uint32_t(std::min<uint64_t>(runs, uint64_t(UINT32_MAX) / 2));
}

// A copy of the decoder's reader for an inner loop, stored back when the
// loop is left: the copy lives in registers, the reader behind a pointer
// would be reloaded after every store into the row.
class LocalReader {
 public:
  explicit LocalReader(BitReader* shared) : shared_(shared), local_(*shared) {}
  ~LocalReader() { *shared_ = local_; }
  LocalReader(const LocalReader&) = delete;
  LocalReader& operator=(const LocalReader&) = delete;
  BitReader& get() { return local_; }

 private:
  BitReader* shared_;
  BitReader local_;
};

// Consumes 0 bits up to and including the next 1 bit; returns the count of
// 0 bits (at most about 2^30), or -1 when the data ends first.
int skip_to_one(BitReader& in) {
  int zeros = 0;
  for (;;) {
    in.fill();
    uint64_t w = in.window();
    int lz = w ? std::countl_zero(w) : 64;
    if (lz > 32) {
      in.consume(32);
      if (in.overran()) return -1;
      zeros = std::min(zeros + 32, 1 << 30);
      continue;
    }
    in.consume(lz + 1);  // the 1 bit is data: nothing past the end was taken
    return std::min(zeros + lz, 1 << 30);
  }
}

}  // namespace

int32_t RowDecoder::begin(int32_t scheme, uint32_t width, BitReader* input) {
  if (scheme < kSchemeG3 || scheme > kSchemeBlack) return kLuUnsupported;
  scheme_ = scheme;
  width_ = width;
  bytes_per_row_ = (width + 7) / 8;
  in_ = input;
  tables_ = &decode_tables();
  modes_ = mode_table();
  const bool ccitt = scheme == kSchemeG3 || scheme == kSchemeG3_2D || scheme == kSchemeG4 ||
                     scheme == kSchemeG3_2DOnce || scheme == kSchemeMH;
  limit_ = ccitt ? change_limit(width) : 0;
  // Element 0 (before the first), the elements (up to limit_ + 4 after the
  // end of a row), the sentinels and what a decoder looks past them. Only
  // entry 0 and the sentinels are read before they are written: the rest
  // is left as it comes (a decoder is made for every strip).
  const size_t size = ccitt ? size_t(limit_) + 8 + 2 * kSentinels : 0;
  if (size > buffer_size_) {
    cur_ = std::make_unique_for_overwrite<uint32_t[]>(size);
    ref_ = std::make_unique_for_overwrite<uint32_t[]>(size);
    buffer_size_ = size;
  }
  if (ccitt) {
    cur_[0] = ref_[0] = 0;
    std::fill(ref_.get() + 1, ref_.get() + 1 + kSentinels, width);  // a white row
  }
  cur_count_ = 0;
  prev_.assign(scheme == kSchemeG3 ? transition_capacity(width) : 0, 0);
  prev_count_ = 0;
  bytes_.assign(bytes_per_row_ + 8, 0);
  rows_ = 0;
  error_flag_ = false;
  page_ended_ = false;
  return 0;
}

RowStatus RowDecoder::next_row(uint32_t* out, uint32_t* n) {
  *n = 0;
  cur_count_ = 0;
  if (page_ended_) return RowStatus::kEndOfPage;
  RowStatus status = RowStatus::kRow;
  bool end_of_page = false;
  bool bytes = false;
  switch (scheme_) {
    case kSchemeG3:
      status = g3_row(out, n);
      break;
    case kSchemeG3_2D:
      status = g3_2d_row(out, n);
      break;
    case kSchemeG4:
      if (!decode_2d(out, n, &end_of_page)) status = RowStatus::kBadData;
      break;
    case kSchemeG3_2DOnce:
      in_->fill();
      if (rows_ <= 1) {
        // Row 0 starts with EOL + tag 1, row 1 with EOL + tag 0.
        uint32_t expected = (kEolBits << 1) | (rows_ == 0 ? 1 : 0);
        if (in_->peek(kEolLength + 1) != expected) {
          status = RowStatus::kBadData;
          break;
        }
        in_->consume(kEolLength + 1);
      }
      if (rows_ == 0) {
        if (!decode_1d(out, n)) status = RowStatus::kBadData;
      } else if (!decode_2d(out, n, rows_ > 1 ? &end_of_page : nullptr)) {
        status = RowStatus::kBadData;
      }
      break;
    case kSchemeMH:
      in_->align();
      if (!decode_1d(out, n)) status = RowStatus::kBadData;
      break;
    case kSchemeWhite:
      break;
    case kSchemeBlack:
      out[0] = 0;
      *n = width_ ? 1 : 0;
      break;
    default:
      bytes = true;
      status = decode_bytes(out, n);
      break;
  }
  if (end_of_page) status = RowStatus::kEndOfPage;
  if (in_->read_failed()) return RowStatus::kReadError;
  if (status != RowStatus::kRow) return status;
  // The byte schemes must find the whole row in the data. A coded row may
  // end in 0 bits past the data's end that the writer left off (libtiff
  // reads them as 0 too); a code that needs more than that has failed.
  if (bytes && in_->overran()) return RowStatus::kBadData;
  if (limit_ != 0) {
    // The row's changing elements become the reference of the next one.
    std::fill(cur_.get() + 1 + cur_count_, cur_.get() + 1 + cur_count_ + kSentinels, width_);
    cur_.swap(ref_);
  }
  if (!prev_.empty()) {
    std::memcpy(prev_.data(), out, size_t(*n) * sizeof *out);
    prev_count_ = *n;
  }
  ++rows_;
  return RowStatus::kRow;
}

bool RowDecoder::at_eol() const { return in_->peek(kEolLength) == kEolBits; }

bool RowDecoder::find_eol() {
  for (;;) {
    int zeros = skip_to_one(*in_);
    if (zeros < 0) return false;
    if (zeros >= 11) return true;
  }
}

RowStatus RowDecoder::pass_eol() {
  in_->fill();
  if (at_eol()) {
    in_->consume(kEolLength);
    return RowStatus::kRow;
  }
  if (find_eol()) return RowStatus::kRow;
  return in_->read_failed() ? RowStatus::kReadError : RowStatus::kBadData;
}

RowDecoder::AfterEol RowDecoder::after_eol(bool tagged) const {
  // No row's data starts with 11 0 bits: they begin another EOL (fill
  // bits may precede it). Six EOLs in a row are the RTC, and so are two or
  // more up to the end of the data; fewer with data after them are rows
  // without data, white (as libtiff reads them). One EOL with nothing
  // after it is a cut strip.
  in_->fill();
  uint64_t w = in_->window();
  if ((w ? std::countl_zero(w) : 64) < 11) return AfterEol::kData;
  BitReader look = *in_;
  for (int eols = 1; eols < 6; ++eols) {
    int zeros = skip_to_one(look);
    if (zeros < 0) return eols > 1 ? AfterEol::kPageEnd : AfterEol::kCut;
    if (zeros < 11) return AfterEol::kEmptyRow;
    if (tagged) {
      look.fill();
      look.consume(1);
    }
  }
  return AfterEol::kPageEnd;
}

RowStatus RowDecoder::g3_row(uint32_t* out, uint32_t* n) {
  if (RowStatus s = pass_eol(); s != RowStatus::kRow) return s;
  switch (after_eol(false)) {
    case AfterEol::kPageEnd:
      return RowStatus::kEndOfPage;
    case AfterEol::kCut:
      return RowStatus::kBadData;
    case AfterEol::kEmptyRow:
      return RowStatus::kRow;
    case AfterEol::kData:
      break;
  }
  // Bits between the row's end and the next EOL are skipped by the EOL
  // search, as libtiff skips them.
  if (!decode_1d(out, n)) {
    if (in_->overran()) return RowStatus::kBadData;
    *n = repair_from_reference(out, *n);
  }
  return RowStatus::kRow;
}

RowStatus RowDecoder::g3_2d_row(uint32_t* out, uint32_t* n) {
  if (RowStatus s = pass_eol(); s != RowStatus::kRow) return s;
  in_->fill();
  bool one_d = in_->peek(1) == 1;
  in_->consume(1);
  switch (after_eol(true)) {
    case AfterEol::kPageEnd:
      return RowStatus::kEndOfPage;
    case AfterEol::kCut:
      return RowStatus::kBadData;
    case AfterEol::kEmptyRow:
      return RowStatus::kRow;
    case AfterEol::kData:
      break;
  }
  bool ok;
  if (one_d) {
    ok = decode_1d(out, n);
  } else {
    ok = !error_flag_ && decode_2d(out, n, nullptr);
  }
  if (ok) {
    if (one_d) error_flag_ = false;
  } else {
    if (in_->overran()) return RowStatus::kBadData;
    *n = 0;  // the row becomes white until a one-dimensional row decodes
    cur_count_ = 0;
    error_flag_ = true;
  }
  return RowStatus::kRow;
}

uint32_t RowDecoder::repair_from_reference(uint32_t* out, uint32_t n) {
  // Keep the decoded changes while they stay within 3 pixels of the row
  // above, then take the rest of the row from the row above.
  const uint32_t* ref = prev_.data();
  uint32_t i = 0;
  while (i < n && i < prev_count_) {
    uint32_t a = out[i], b = ref[i];
    if ((a > b ? a - b : b - a) > 3) break;
    ++i;
  }
  while (i > 0 && i < prev_count_ && ref[i] <= out[i - 1]) --i;
  std::memcpy(out + i, ref + i, size_t(prev_count_ - i) * sizeof *out);
  return std::max(i, prev_count_);
}

uint32_t RowDecoder::end_row(uint32_t* raw, uint32_t k, uint32_t a0) const {
  // libtiff's clean-up of a row that does not end at the width: the runs
  // that end past it are dropped, last first, and the row is completed
  // with white (after a black run of no pixels when a white run ends it).
  if (a0 != width_) {
    while (a0 > width_ && k > 0) {
      --k;
      a0 = k ? raw[k - 1] : 0;
    }
    if (a0 < width_) {
      if (k & 1) raw[k++] = a0;
      raw[k++] = width_;
    }
  }
  return k;
}

uint32_t RowDecoder::normalise(const uint32_t* raw, uint32_t k, uint32_t* out, bool twins) const {
  // Elements come in ascending order; two at one place (a run of no
  // pixels) cancel, and those at the width end the row. Without two at one
  // place (twins false: the decoder saw no run of no pixels after the
  // first element) the elements inside the row are the changes.
  if (!twins) {
    while (k > 0 && raw[k - 1] >= width_) --k;
    std::memcpy(out, raw, size_t(k) * sizeof *out);
    return k;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < k; ++i) {
    uint32_t p = raw[i];
    if (p >= width_) break;
    if (n > 0 && out[n - 1] == p) {
      --n;
    } else {
      out[n++] = p;
    }
  }
  return n;
}

int32_t RowDecoder::decode_run(BitReader& in, int colour) const {
  // Any number of make-up codes, then a terminating code. Past the row's
  // end the length no longer matters (such a run is dropped whole), so it
  // is held at width + 1 and cannot overflow. Returns -1 for a bad code in
  // place of the run, -2 for a bad code after make-up codes.
  const DecodeEntry* first = tables_->first[colour];
  const DecodeEntry* second = tables_->second[colour];
  const uint32_t cap = width_ + 1;
  uint32_t run = 0;
  bool makeup = false;
  for (;;) {
    in.fill();
    uint64_t w = in.window();
    DecodeEntry e = first[w >> (64 - kFirstBits)];
    if (e.kind == kSecondLevel) {
      e = second[(uint32_t(e.value) << kSecondBits) |
                 uint32_t((w >> (64 - kFirstBits - kSecondBits)) & ((1u << kSecondBits) - 1))];
    }
    if (e.kind == kTerminating) {
      in.consume(e.length);
      return int32_t(std::min(run + e.value, cap));
    }
    if (e.kind != kMakeup) return makeup ? -2 : -1;
    in.consume(e.length);
    makeup = true;
    run = std::min(run + e.value, cap);
  }
}

bool RowDecoder::uncompressed(BitReader& in, uint32_t* raw, uint32_t& k, uint32_t& pos) const {
  // Pixels one code at a time: n 0 bits then a 1 stand for n white pixels
  // and a black one (n < 5) or five white pixels (n = 5); 6 to 10 0 bits, a
  // 1 and a tag bit end the mode after n - 6 white pixels, the tag giving
  // the colour of the next run. The colour at pos is that of run k.
  auto change = [&] {
    if (k >= limit_) return false;
    raw[k++] = pos;
    return true;
  };
  auto paint = [&](uint32_t count, uint32_t c) {
    if (count == 0) return true;
    if (count > width_ - pos) return false;
    if (c != (k & 1) && !change()) return false;
    pos += count;
    return true;
  };
  for (;;) {
    in.fill();
    uint64_t w = in.window();
    int zeros = w ? std::countl_zero(w) : 64;
    if (zeros > 10 || in.overran()) return false;
    if (zeros <= 5) {
      in.consume(zeros + 1);
      if (!paint(uint32_t(zeros), 0)) return false;
      if (zeros < 5 && !paint(1, 1)) return false;
      continue;
    }
    uint32_t tag = uint32_t((w >> (64 - zeros - 2)) & 1);
    in.consume(zeros + 2);
    if (!paint(uint32_t(zeros - 6), 0)) return false;
    // At the row's end no run follows.
    return tag == (k & 1) || pos >= width_ || change();
  }
}

bool RowDecoder::decode_1d(uint32_t* out, uint32_t* n) {
  LocalReader local(in_);
  BitReader& in = local.get();
  uint32_t* raw = cur_.get() + 1;
  const uint32_t width = width_;
  uint32_t a0 = 0;
  uint32_t k = 0;
  bool twins = false;  // a run of no pixels after the first element
  bool ok = true;
  while (a0 < width) {
    if (k >= limit_) {
      ok = false;
      break;
    }
    const uint32_t colour = k & 1;
    int32_t r = decode_run(in, int(colour));
    if (r == -1 && in.peek(12) == 0x00F) {
      // Uncompressed mode in place of a run code, from a0 in the colour of
      // run k.
      in.consume(12);
      twins = true;  // its elements are not looked at one by one
      if (!uncompressed(in, raw, k, a0)) {
        ok = false;
        break;
      }
      continue;
    }
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0 && k > 0) twins = true;
    a0 += uint32_t(r);
    raw[k++] = a0;
    // libtiff drops a white and a black run of no pixels each inside a row.
    if (colour == 1 && a0 < width && raw[k - 2] == a0 && (k > 2 ? raw[k - 3] : 0) == a0) k -= 2;
  }
  if (!ok) {
    // What was decoded (all of it inside the row), for the G3 repair.
    *n = normalise(raw, k, out, true);
    return false;
  }
  cur_count_ = end_row(raw, k, a0);
  *n = normalise(raw, cur_count_, out, twins || a0 != width);
  return true;
}

bool RowDecoder::decode_2d(uint32_t* out, uint32_t* n, bool* end_of_page) {
  // libtiff's reading of T.4/T.6 two-dimensional coding: a0 starts at 0;
  // b1 is the reference element j, kept of the colour that a change from
  // a0's colour makes, and moved past a0 (by two, keeping the colour) before
  // each code once this row has an element, not before; elements at one
  // place (runs of no pixels) count one by one.
  LocalReader local(in_);
  BitReader& in = local.get();
  const uint32_t* b = ref_.get() + 1;  // b[-1] is 0
  uint32_t* raw = cur_.get() + 1;
  const uint32_t width = width_;
  const uint32_t limit = limit_;
  const ModeEntry* const modes = modes_;
  uint32_t a0 = 0;
  uint32_t k = 0;
  ptrdiff_t j = 0;
  bool twins = false;  // a run of no pixels after the first element
  // (a0 is inside the row here, the sentinels past it.)
  auto find_b1 = [&] {
    while (b[j] <= a0) j += 2;
  };
  while (a0 < width) {
    if (k >= limit) return false;
    in.fill();
    const ModeEntry& m = modes[in.peek(7)];
    switch (m.mode) {
      case kModeVertical: {
        if (k) find_b1();
        // b1 >= a0 here: only a VL code can go back past a0, and then it is
        // bad. Past the width, a1 is dropped by end_row.
        const int32_t a1 = int32_t(b[j]) + m.delta;
        if (a1 <= int32_t(a0)) {
          if (a1 < int32_t(a0)) return false;
          if (k) twins = true;
        }
        a0 = uint32_t(a1);
        // libtiff moves b1 on by one element, back by one after VL, and then
        // past a0 before the next code: straight to where that ends.
        j = b[j - 1] > a0 ? j - 1 : j + 1;
        in.consume(m.length);
        raw[k++] = a0;
        break;
      }
      case kModePass:
        if (k) find_b1();
        in.consume(m.length);
        a0 = b[j + 1];
        j += 2;
        break;
      case kModeHorizontal: {
        in.consume(m.length);
        const int colour = int(k & 1);
        int32_t r1 = decode_run(in, colour);
        int32_t r2 = r1 < 0 ? -1 : decode_run(in, colour ^ 1);
        if (r2 < 0) return false;
        if (r1 == 0 || r2 == 0) twins = true;
        a0 += uint32_t(r1);
        raw[k++] = a0;
        a0 += uint32_t(r2);
        raw[k++] = a0;
        break;
      }
      case kModeExtension: {
        // 0000001 111: uncompressed mode from a0; other extensions are bad.
        if (in.peek(10) != 0x00F) return false;
        in.consume(10);
        if (!uncompressed(in, raw, k, a0)) return false;
        twins = true;  // its elements are not looked at one by one
        j = ptrdiff_t(k & 1);
        while (b[j] <= a0 && b[j] < width) j += 2;
        break;
      }
      default: {
        // Seven 0 bits: bad unless eleven make an EOL where the page may
        // end. At the start of a row it is the EOFB; inside a row libtiff
        // completes the row (run k to where the pixels a pass mode moved
        // over begin, those in the other colour) and reads no further.
        if (!end_of_page || in.peek(11) != 0) return false;
        in.consume(11);
        if (in.overran()) return false;  // 0 bits past the data are no EOL
        if (rows_ == 0) {
          // libtiff refuses a strip that ends before its first row; 0 bits
          // up to the end of the data are no EOFB there.
          BitReader look = in;
          if (skip_to_one(look) < 0) return false;
        }
        if (k == 0 && a0 == 0) {
          *end_of_page = true;
          *n = 0;
          return true;
        }
        const uint32_t passed = a0 - (k ? raw[k - 1] : 0);
        raw[k++] = width - passed;
        if (passed) raw[k++] = width;
        page_ended_ = true;
        cur_count_ = k;
        *n = normalise(raw, k, out, true);
        return true;
      }
    }
  }
  cur_count_ = end_row(raw, k, a0);
  *n = normalise(raw, cur_count_, out, twins || a0 != width);
  return true;
}

namespace {

// Fills the window to at least 56 bits from whole words; false when fewer
// than 8 bytes are left (the caller leaves the row to the general reader).
[[gnu::always_inline]] inline bool fill_words(const uint8_t*& p, const uint8_t* end, uint64_t& w,
                                              int64_t& bits, bool lsb) {
  if (end - p < 8) return false;
  uint64_t x = load_be64(p);
  if (lsb) x = reverse_bits_in_bytes(x);
  w |= x >> bits;
  p += (63 - bits) >> 3;
  bits |= 56;
  return true;
}

}  // namespace

namespace {

// The direct loop's codes by the next 10 bits, in one small entry: two
// vertical codes, or a pass code and a vertical one, where both lie whole
// in those bits (dense rows are mostly such codes, and one look-up then
// serves two of them), else the first code's kind. A pair's shift is that
// of both codes.
enum PlainKind : uint8_t {
  kPlainPair,
  kPlainVertical,
  kPlainHorizontal,
  kPlainPass,
  kPlainPassVertical,  // a pass code and a vertical code after it
  kPlainOther,
};
struct PlainCodes {
  int8_t delta;   // a1 - b1 of the (first) vertical code
  int8_t delta2;  // a1 - b1 of a pair's second code
  uint8_t length; // bits the code (or the pair) takes
  uint8_t kind;
};
constexpr int kPlainBits = 10;

// The vertical code at the top of the n-bit value v: its index in
// kVerticalCodes, or -1.
constexpr int vertical_at(uint32_t v, int n) {
  for (int d = 0; d < 7; ++d) {
    const Code c = kVerticalCodes[d];
    if (c.length <= n && (v >> (n - c.length)) == c.bits) return d;
  }
  return -1;
}

constexpr std::array<PlainCodes, 1u << kPlainBits> make_plain_codes() {
  std::array<PlainCodes, 1u << kPlainBits> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    const uint32_t top7 = i >> (kPlainBits - 7);
    auto starts = [top7](Code c) { return (top7 >> (7 - c.length)) == c.bits; };
    PlainCodes m{0, 0, 0, kPlainOther};
    if (const int d = vertical_at(i, kPlainBits); d >= 0) {
      const int rest = kPlainBits - kVerticalCodes[d].length;
      const int d2 = vertical_at(i & ((1u << rest) - 1), rest);
      if (d2 >= 0) {
        m = PlainCodes{int8_t(d - 3), int8_t(d2 - 3),
                       uint8_t(kVerticalCodes[d].length + kVerticalCodes[d2].length), kPlainPair};
      } else {
        m = PlainCodes{int8_t(d - 3), 0, kVerticalCodes[d].length, kPlainVertical};
      }
    } else if (starts(kHorizontalCode)) {
      m = PlainCodes{0, 0, kHorizontalCode.length, kPlainHorizontal};
    } else if (starts(kPassCode)) {
      const int rest = kPlainBits - kPassCode.length;
      const int d = vertical_at(i & ((1u << rest) - 1), rest);
      if (d >= 0) {
        m = PlainCodes{int8_t(d - 3), 0, uint8_t(kPassCode.length + kVerticalCodes[d].length),
                       kPlainPassVertical};
      } else {
        m = PlainCodes{0, 0, kPassCode.length, kPlainPass};
      }
    }
    table[i] = m;
  }
  return table;
}

constexpr std::array<PlainCodes, 1u << kPlainBits> kPlainCodes = make_plain_codes();

// A horizontal pair's codes by the 12 bits after the horizontal code, one
// table for each colour of the first run: where the first run's
// terminating code and the second run's lie whole in those bits, both runs
// and the bits the two take; where a make-up code of the first colour
// starts them, its run / 64 and its length (the pair after it is looked up
// again in the same table); else 0. A pair's entry is its length << 12 |
// first run << 6 | second run; a make-up code's has 0 as its second run.
// Pairs with a run of no pixels have no entry: the loop leaves them to the
// run-by-run reading, and with both runs at least 1 a pair cannot land
// before the least place of its first element.
constexpr int kPairBits = 12;
using PairTable = std::array<uint16_t, 1u << kPairBits>;

constexpr uint16_t pair_entry(int length, uint32_t first, uint32_t second) {
  return uint16_t(uint32_t(length) << 12 | first << 6 | second);
}

constexpr PairTable make_pair_table(int first_colour) {
  const auto& firsts = first_colour ? kBlackCodes : kWhiteCodes;
  const auto& seconds = first_colour ? kWhiteCodes : kBlackCodes;
  PairTable table{};
  auto fill = [&table](uint32_t bits, int length, uint16_t entry) {
    const uint32_t from = bits << (kPairBits - length);
    for (uint32_t i = 0; i < (1u << (kPairBits - length)); ++i) table[from + i] = entry;
  };
  auto makeups = [&fill](const auto& codes) {
    for (const RunCode& m : codes) {
      if (m.run >= 64 && m.length <= kPairBits) {
        fill(m.bits, m.length, pair_entry(m.length, uint32_t(m.run / 64), 0));
      }
    }
  };
  makeups(firsts);
  makeups(kExtendedMakeup);
  for (const RunCode& c1 : firsts) {
    if (c1.run < 1 || c1.run >= 64) continue;
    for (const RunCode& c2 : seconds) {
      if (c2.run < 1 || c2.run >= 64 || c1.length + c2.length > kPairBits) continue;
      fill(uint32_t(c1.bits) << c2.length | c2.bits, c1.length + c2.length,
           pair_entry(c1.length + c2.length, uint32_t(c1.run), uint32_t(c2.run)));
    }
  }
  return table;
}

// Indexed by the first run's colour (0 white).
constexpr std::array<PairTable, 2> kHorizontalPairs = {make_pair_table(0), make_pair_table(1)};

// fill_words with the bit order fixed at compile time.
template <bool kLsb>
[[gnu::always_inline]] inline bool refill(const uint8_t*& p, const uint8_t* end, uint64_t& w,
                                          int64_t& bits) {
  if (end - p < 8) [[unlikely]] return false;
  uint64_t x = load_be64(p);
  if constexpr (kLsb) x = reverse_bits_in_bytes(x);
  w |= x >> bits;
  p += (63 - bits) >> 3;
  bits |= 56;
  return true;
}

// The run bytes of one run; runs below 255 pixels take one byte.
[[gnu::always_inline]] inline uint8_t* put_short_run(uint8_t* out, uint32_t run) {
  if (run >= 255) [[unlikely]] return put_run(out, run);
  *out = uint8_t(run);
  return out + 1;
}

// One plain G4 row (see next_g4_runs) from the reader position s: its
// elements into raw[0..*count), its run bytes (without the two zeros) from
// *out on. False, with s left alone, for any row the loop does not take.
// raw[-1] and b[-1] are 0.
//
// Every element lies above the one before, inside [0, width]: a vertical
// code or a horizontal pair must land at low or past it, low is past the
// last element, and a0 never goes back (a pass that would move it back is
// refused). So a row holds at most width + 1 elements, below the
// change limit that sizes raw, and no run is negative.
//
// b1 is a pointer into b and the elements are written through a pointer:
// with the last element read back from behind that pointer, the loop's
// state fits in registers.
//
// With kPairs a horizontal pair of short runs is read in one or two
// look-ups of kHorizontalPairs; without it (the test hook
// g4_horizontal_run_by_run) every pair is read a run at a time, as before.
// Each form is a function of its own (called once a row): inlined
// together, the forms' loops were laid out and given registers worse.
template <bool kLsb, bool kPairs>
[[gnu::noinline]] bool plain_g4_row(BitReader::Words& s, const uint32_t* b, uint32_t* const raw, const uint32_t width,
                  const DecodeTables& tables, uint8_t** out_at, uint32_t* count) {
  const uint8_t* p = s.p;
  const uint8_t* const end = s.end;
  uint64_t w = s.window;
  int64_t bits = s.bits;
  uint8_t* out = *out_at;
  uint32_t a0 = 0;
  // The least place the next element may take: a0 at the row's start and
  // after a pass, one past a0 after an element (a second element there
  // would make a run of no pixels, left to decode_2d).
  uint32_t low = 0;
  uint32_t* e = raw;  // where the next element goes; e[-1] is the last (0 before the first)
  const uint32_t* b1 = b;  // past a0 at each code once the row has an element

  // One run of any number of make-up codes and a terminating code; false
  // for a bad code or too little data. (The colour is fixed at compile
  // time, so that the tables are at fixed places from one base.)
  auto run_of = [&]<int kColour>(uint32_t& run) __attribute__((always_inline)) {
    const DecodeEntry* first = tables.first[kColour];
    const DecodeEntry* second = tables.second[kColour];
    const uint32_t cap = width + 1;
    uint32_t total = 0;
    for (;;) {
      DecodeEntry c = first[w >> (64 - kFirstBits)];
      if (c.kind == kSecondLevel) {
        c = second[(uint32_t(c.value) << kSecondBits) |
                   uint32_t((w >> (64 - kFirstBits - kSecondBits)) & ((1u << kSecondBits) - 1))];
      }
      w <<= c.length;
      bits -= c.length;
      if (c.kind == kTerminating) [[likely]] {
        run = std::min(total + c.value, cap);
        return true;
      }
      if (c.kind != kMakeup) return false;
      total = std::min(total + c.value, cap);
      if (!refill<kLsb>(p, end, w, bits)) return false;
    }
  };
  // One vertical code: a1 in [low, width]; going back past a0, a run of
  // no pixels and an end past the row are left to decode_2d (one unsigned
  // compare covers all three). libtiff then moves b1 on by one element,
  // back by one after a VL code that went before it.
  auto vertical = [&](int32_t delta) __attribute__((always_inline)) {
    const uint32_t a1 = *b1 + uint32_t(delta);
    if (a1 - low > width - low) return false;
    out = put_short_run(out, a1 - e[-1]);
    *e++ = a1;
    a0 = a1;
    low = a1 + 1;
    if (b1[-1] > a1) [[unlikely]] {
      --b1;
    } else {
      ++b1;
    }
    return true;
  };

  for (;;) {
    // At least 32 bits at each mode code: a mode and two terminating codes.
    if (bits < 32 && !refill<kLsb>(p, end, w, bits)) return false;
    const PlainCodes m = kPlainCodes[w >> (64 - kPlainBits)];
    if (m.kind <= kPlainVertical) [[likely]] {
      // One vertical code, or two.
      if (!vertical(m.delta)) return false;
      if (a0 == width) [[unlikely]] {
        // The row ends at the first code: the bits after it are the next
        // row's.
        const int length = kVerticalCodes[m.delta + 3].length;
        w <<= length;
        bits -= length;
        break;
      }
      while (*b1 <= a0) b1 += 2;
      if (m.kind == kPlainPair) {
        if (!vertical(m.delta2)) return false;
        w <<= m.length;
        bits -= m.length;
        if (a0 == width) break;
        while (*b1 <= a0) b1 += 2;
      } else {
        w <<= m.length;
        bits -= m.length;
      }
    } else if (m.kind == kPlainHorizontal) {
      if constexpr (kPairs) {
        // The mode code and two terminating codes take at most 27 of the
        // 32 bits in the window, a make-up code before them included.
        const uint16_t* const pairs = kHorizontalPairs[(e - raw) & 1].data();
        const uint64_t v = w << kHorizontalCode.length;
        // (A make-up code is tested with a branch: reading past it without
        // one, a second look-up after every pair's first, made the pages
        // of few horizontal codes slower, and the specks no faster.)
        const uint32_t first = pairs[v >> (64 - kPairBits)];
        uint32_t h = first;
        uint32_t makeup = 0;  // the make-up code's length
        uint32_t r1 = 0;
        if ((first & 63) == 0 && first != 0) {
          // A make-up code (its entry below bit 12 is its run), then the
          // pair after it.
          makeup = first >> 12;
          r1 = first & 0xFFF;
          h = pairs[(v << makeup) >> (64 - kPairBits)];
        }
        if (h & 63) [[likely]] {
          const uint32_t used = kHorizontalCode.length + makeup + (h >> 12);
          r1 += (h >> 6) & 63;
          const uint32_t r2 = h & 63;
          const uint32_t e1 = a0 + r1;
          const uint32_t e2 = e1 + r2;
          // Both runs are at least 1: e1 is past low, and only the end
          // can be wrong.
          if (e2 > width) return false;
          w <<= used;
          bits -= used;
          const uint32_t last = e[-1];
          e[0] = e1;
          e[1] = e2;
          e += 2;
          out = put_short_run(out, e1 - last);
          *out++ = uint8_t(r2);
          a0 = e2;
          low = e2 + 1;
          if (a0 == width) break;
          while (*b1 <= a0) b1 += 2;
          continue;
        }
      }
      w <<= m.length;
      bits -= m.length;
      uint32_t r1 = 0, r2 = 0;
      if (((e - raw) & 1) == 0) {
        if (!run_of.template operator()<0>(r1) || !run_of.template operator()<1>(r2)) return false;
      } else {
        if (!run_of.template operator()<1>(r1) || !run_of.template operator()<0>(r2)) return false;
      }
      const uint32_t last = e[-1];
      const uint32_t e1 = a0 + r1;
      const uint32_t e2 = e1 + r2;
      if (e1 < low || r2 == 0 || e2 > width) return false;
      e[0] = e1;
      e[1] = e2;
      e += 2;
      out = put_short_run(out, e1 - last);
      out = put_short_run(out, r2);
      a0 = e2;
      low = e2 + 1;
      if (a0 == width) break;
      while (*b1 <= a0) b1 += 2;
    } else if (m.kind == kPlainPass || m.kind == kPlainPassVertical) {
      const uint32_t next = b1[1];
      if (next < a0) return false;
      a0 = low = next;
      b1 += 2;
      if (a0 >= width) [[unlikely]] {
        w <<= kPassCode.length;
        bits -= kPassCode.length;
        break;
      }
      if (e != raw) {
        while (*b1 <= a0) b1 += 2;
      }
      if (m.kind == kPlainPassVertical) {
        if (!vertical(m.delta)) return false;
        w <<= m.length;
        bits -= m.length;
        if (a0 == width) break;
        while (*b1 <= a0) b1 += 2;
      } else {
        w <<= m.length;
        bits -= m.length;
      }
    } else {
      return false;  // extension, EOL, EOFB or a bad code
    }
  }
  if (a0 != width) return false;
  const uint32_t last = e[-1];
  if (e == raw || last != width) out = put_run(out, width - last);
  *out_at = out;
  *count = uint32_t(e - raw);
  s.p = p;
  s.window = w;
  s.bits = bits;
  return true;
}

}  // namespace

bool RowDecoder::next_g4_runs(uint8_t* runs, size_t* length) {
  // decode_2d's reading of the codes, kept to the rows whose elements all
  // differ and end at the width, so that each element is a run written as
  // it is read. The reader lives in locals of a loop made for each bit
  // order.
  if (test_hooks().g4_runs_before_tables) return next_g4_runs_before(runs, length);
  if (scheme_ != kSchemeG4 || page_ended_ || in_->read_failed()) return false;
  BitReader::Words s = in_->words();
  const uint32_t* b = ref_.get() + 1;  // b[-1] is 0
  uint32_t* raw = cur_.get() + 1;
  uint8_t* out = runs;
  uint32_t k = 0;
  bool ok;
  if (test_hooks().g4_horizontal_run_by_run) {
    ok = s.lsb ? plain_g4_row<true, false>(s, b, raw, width_, *tables_, &out, &k)
               : plain_g4_row<false, false>(s, b, raw, width_, *tables_, &out, &k);
  } else {
    ok = s.lsb ? plain_g4_row<true, true>(s, b, raw, width_, *tables_, &out, &k)
               : plain_g4_row<false, true>(s, b, raw, width_, *tables_, &out, &k);
  }
  if (!ok) return false;
  *out++ = 0;
  *out++ = 0;
  *length = size_t(out - runs);
  in_->set_words(s);
  // As next_row ends a row: its elements become the reference.
  cur_count_ = k;
  std::fill(cur_.get() + 1 + k, cur_.get() + 1 + k + kSentinels, width_);
  cur_.swap(ref_);
  ++rows_;
  return true;
}

bool RowDecoder::next_g4_runs_before(uint8_t* runs, size_t* length) {
  // decode_2d's reading of the codes, kept to the rows whose elements all
  // differ and end at the width, so that each element is a run written as
  // it is read. The reader lives in locals: at least 32 bits are in the
  // window at each mode code, enough for a mode and two terminating codes
  // (3 + 13 + 13); it is filled again after every make-up code.
  if (scheme_ != kSchemeG4 || page_ended_ || in_->read_failed()) return false;
  BitReader::Words s = in_->words();
  const uint8_t* p = s.p;
  const uint8_t* const end = s.end;
  uint64_t w = s.window;
  int64_t bits = s.bits;
  const bool lsb = s.lsb;
  const uint32_t* b = ref_.get() + 1;  // b[-1] is 0
  uint32_t* raw = cur_.get() + 1;
  const uint32_t width = width_;
  const uint32_t limit = limit_;
  const uint32_t cap = width + 1;
  const ModeEntry* const modes = modes_;
  const DecodeTables& tables = *tables_;
  uint8_t* out = runs;
  uint32_t a0 = 0;
  uint32_t k = 0;
  uint32_t last = 0;  // the last element, 0 before the first
  ptrdiff_t j = 0;

  // (Both helpers are inlined so that the reader's words stay in registers.)
  auto emit = [&](uint32_t run) __attribute__((always_inline)) { out = put_run(out, run); };
  // One run of any number of make-up codes and a terminating code; false
  // for a bad code or too little data.
  auto run_of = [&](int colour, uint32_t& run) __attribute__((always_inline)) {
    const DecodeEntry* first = tables.first[colour];
    const DecodeEntry* second = tables.second[colour];
    uint32_t total = 0;
    for (;;) {
      DecodeEntry e = first[w >> (64 - kFirstBits)];
      if (e.kind == kSecondLevel) {
        e = second[(uint32_t(e.value) << kSecondBits) |
                   uint32_t((w >> (64 - kFirstBits - kSecondBits)) & ((1u << kSecondBits) - 1))];
      }
      w <<= e.length;
      bits -= e.length;
      if (e.kind == kTerminating) [[likely]] {
        run = std::min(total + e.value, cap);
        return true;
      }
      if (e.kind != kMakeup) return false;
      total = std::min(total + e.value, cap);
      if (!fill_words(p, end, w, bits, lsb)) return false;
    }
  };

  while (a0 < width) {
    if (k >= limit) return false;
    if (bits < 32 && !fill_words(p, end, w, bits, lsb)) return false;
    const ModeEntry m = modes[w >> 57];
    if (m.mode == kModeVertical && m.delta == 0) {
      // A row of 1 bits is a row of V0 codes: each takes the next element
      // of the reference row, so they are read together.
      const int64_t ones = std::min<int64_t>(std::countl_one(w), bits);
      int64_t used = 0;
      while (used < ones) {
        if (k) {
          while (b[j] <= a0) j += 2;
        }
        const uint32_t a1 = b[j];
        if (a1 < a0 || (k && a1 == a0) || a1 > width) return false;
        a0 = a1;
        // After V0, b1 moves on by one (back by one only where the
        // reference row has elements out of order).
        if (b[j - 1] > a0) [[unlikely]] {
          --j;
        } else {
          ++j;
        }
        raw[k++] = a0;
        emit(a0 - last);
        last = a0;
        ++used;
        if (a0 == width) break;
        if (k >= limit) return false;
      }
      w <<= used;
      bits -= used;
    } else if (m.mode == kModeVertical) {
      if (k) {
        while (b[j] <= a0) j += 2;
      }
      const int32_t a1 = int32_t(b[j]) + m.delta;
      // Going back past a0, a run of no pixels and an end past the row are
      // left to decode_2d.
      if (a1 < int32_t(a0) || (k && a1 == int32_t(a0)) || a1 > int32_t(width)) return false;
      a0 = uint32_t(a1);
      if (b[j - 1] > a0) {
        --j;
      } else {
        ++j;
      }
      w <<= m.length;
      bits -= m.length;
      raw[k++] = a0;
      emit(a0 - last);
      last = a0;
    } else if (m.mode == kModeHorizontal) {
      w <<= m.length;
      bits -= m.length;
      const int colour = int(k & 1);
      uint32_t r1 = 0, r2 = 0;
      if (!run_of(colour, r1) || !run_of(colour ^ 1, r2)) return false;
      const uint32_t e1 = a0 + r1;
      const uint32_t e2 = e1 + r2;
      if ((k && e1 == last) || r2 == 0 || e2 > width) return false;
      raw[k++] = e1;
      raw[k++] = e2;
      emit(e1 - last);
      emit(r2);
      a0 = last = e2;
    } else if (m.mode == kModePass) {
      if (k) {
        while (b[j] <= a0) j += 2;
      }
      w <<= m.length;
      bits -= m.length;
      a0 = b[j + 1];
      j += 2;
    } else {
      return false;  // extension, EOL, EOFB or a bad code
    }
  }
  if (a0 != width) return false;
  if (k == 0 || last != width) emit(width - last);
  *out++ = 0;
  *out++ = 0;
  *length = size_t(out - runs);
  in_->set_words(BitReader::Words{p, end, w, bits, lsb});
  // As next_row ends a row: its elements become the reference.
  cur_count_ = k;
  std::fill(cur_.get() + 1 + k, cur_.get() + 1 + k + kSentinels, width);
  cur_.swap(ref_);
  ++rows_;
  return true;
}

RowStatus RowDecoder::decode_bytes(uint32_t* out, uint32_t* n) {
  in_->align();
  uint8_t* row = bytes_.data();
  const size_t need = bytes_per_row_;
  size_t got = 0;
  if (scheme_ == kSchemeRaw) {
    while (got < need) row[got++] = in_->byte();
  } else if (scheme_ == kSchemePackBits) {
    while (got < need) {
      if (in_->overran()) return RowStatus::kBadData;
      uint8_t h = in_->byte();
      if (h < 128) {
        size_t count = size_t(h) + 1;
        if (count > need - got) return RowStatus::kBadData;
        for (size_t i = 0; i < count; ++i) row[got++] = in_->byte();
      } else if (h > 128) {
        size_t count = 257 - size_t(h);
        if (count > need - got) return RowStatus::kBadData;
        std::memset(row + got, in_->byte(), count);
        got += count;
      }
      // 128 is a no-op header.
    }
  } else {  // PCX
    while (got < need) {
      if (in_->overran()) return RowStatus::kBadData;
      uint8_t b = in_->byte();
      if (b < 192) {
        row[got++] = b;
        continue;
      }
      size_t count = b & 63;
      if (count == 0) return RowStatus::kZeroCount;
      if (count > need - got) return RowStatus::kBadData;
      std::memset(row + got, in_->byte(), count);
      got += count;
    }
  }
  *n = packed_to_transitions(row, width_, out);
  return RowStatus::kRow;
}

}  // namespace qz::fax
