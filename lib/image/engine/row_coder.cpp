/*
 * Turns pixel rows into fax, PackBits, PCX or raw bytes and hands them in batches to a flush
 * function. Both row entry points fill cur_ with the positions where the colour changes, starting
 * from white; code_current then runs the scheme's coder, pads the row and swaps cur_ with ref_,
 * the row above for two-dimensional coding. Call begin first, then code one row at a time, then
 * finish, which closes the last strip and writes the rest. The first flush error stays in error_
 * and stops further coding until the next begin.
 */
#include "lib/image/engine/row_coder.h"

#include <algorithm>

#include "lib/image/engine/fax_codes.h"
#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/transitions.h"

namespace qz::fax {
namespace {

// code_2d reads a few entries past the last change; they must hold the width so that its search
// for b1 stops.
constexpr int kSentinels = 4;

bool is_ccitt(int32_t scheme) {
  return scheme == kSchemeG3 || scheme == kSchemeG3_2D || scheme == kSchemeG4 ||
         scheme == kSchemeG3_2DOnce || scheme == kSchemeMH;
}

}  // namespace

int32_t RowCoder::begin(const CoderSetup& setup, FlushFn flush, void* context,
                        size_t flush_threshold) {
  s_ = setup;
  // The factor is a divisor in code_current, so 0 must not get through.
  if (s_.k_factor < 1) s_.k_factor = 1;
  flush_fn_ = flush;
  flush_context_ = context;
  flush_threshold_ = flush_threshold;
  tables_ = &encode_tables();
  rows_done_ = strip_rows_ = 0;
  any_strip_ended_ = false;
  strip_ends_.clear();
  error_ = 0;
  out_.reset();
  if (!is_ccitt(s_.scheme) && s_.scheme != kSchemeRaw && s_.scheme != kSchemePackBits &&
      s_.scheme != kSchemePcx) {
    return kLuUnsupported;
  }
  // Worst case of one coded row: about 7 bits a pixel in two-dimensional
  // coding, two bytes per byte in PackBits, plus EOL, fill and padding.
  row_reserve_ = size_t(s_.width) + 2 * size_t(s_.bytes_per_row) + s_.min_row_bits / 8 + 64;
  out_.reserve(row_reserve_);
  cur_.assign(transition_capacity(s_.width) + kSentinels, 0);
  ref_.assign(transition_capacity(s_.width) + kSentinels, 0);
  std::fill(ref_.begin(), ref_.begin() + kSentinels, s_.width);
  // Sized for the larger of two uses: transitions_to_packed fills by width, code_bytes reads
  // bytes_per_row.
  bytes_.assign(std::max<size_t>(s_.bytes_per_row, (size_t(s_.width) + 7) / 8) + 8, 0);
  return 0;
}

int32_t RowCoder::code_runs(const uint8_t* runs) {
  return code_current(runs_to_transitions(runs, s_.width, cur_.data()));
}

int32_t RowCoder::code_packed(const uint8_t* row) {
  return code_current(packed_to_transitions(row, s_.width, cur_.data()));
}

int32_t RowCoder::code_current(uint32_t n) {
  if (error_) return error_;
  if (s_.invert) n = invert_transitions(cur_.data(), n);
  if (flush(false)) return error_;
  out_.reserve(row_reserve_);
  uint64_t row_start = out_.bit_count();
  uint32_t* t = cur_.data();
  // Written after the inversion, which can change n.
  std::fill(t + n, t + n + kSentinels, s_.width);
  switch (s_.scheme) {
    case kSchemeG3:
      out_.put(kEolBits, kEolLength);
      code_1d(t, n);
      break;
    case kSchemeG3_2D: {
      // With a factor of 4, rows 0, 4 and 8 are one-dimensional with tag 1, the others
      // two-dimensional with tag 0.
      bool one_d = rows_done_ % uint32_t(s_.k_factor) == 0;
      out_.put((kEolBits << 1) | (one_d ? 1 : 0), kEolLength + 1);
      if (one_d) {
        code_1d(t, n);
      } else {
        code_2d(t);
      }
      break;
    }
    case kSchemeG4:
      code_2d(t);
      break;
    case kSchemeG3_2DOnce:
      // Only the first two rows of a strip carry an EOL, tagged 1 and then 0; later rows follow
      // without one.
      if (strip_rows_ == 0) {
        out_.put((kEolBits << 1) | 1, kEolLength + 1);
        code_1d(t, n);
      } else {
        if (strip_rows_ == 1) out_.put(kEolBits << 1, kEolLength + 1);
        code_2d(t);
      }
      break;
    case kSchemeMH:
      out_.align();
      code_1d(t, n);
      break;
    default:  // raw and PackBits
      transitions_to_packed(t, n, s_.width, bytes_.data());
      code_bytes(bytes_.data());
      break;
  }
  // The count includes the EOL: with a minimum of 96 bits, a row of 60 gets 36 zeros.
  uint64_t used = out_.bit_count() - row_start;
  if (used < s_.min_row_bits) out_.put_zeros(s_.min_row_bits - used);
  // The row becomes the reference of the next one.
  cur_.swap(ref_);
  ++rows_done_;
  // Must follow the swap, because end_strip overwrites ref_ with a white row.
  if (++strip_rows_ == s_.rows_per_strip && s_.rows_per_strip != 0) end_strip();
  return 0;
}

// Leaving the loop below 2624 keeps run >> 6 at 40 or less. A run of 5200 becomes 2560, 2560, 64
// and the terminating code for 16.
void RowCoder::put_run(int colour, uint32_t run) {
  const EncodeTables& tables = *tables_;
  while (run >= 2624) {
    const Code& c = tables.makeup[colour][40];
    out_.put(c.bits, c.length);
    run -= 2560;
  }
  if (run >= 64) {
    const Code& c = tables.makeup[colour][run >> 6];
    out_.put(c.bits, c.length);
    run &= 63;
  }
  const Code& c = tables.term[colour][run];
  out_.put(c.bits, c.length);
}

// Runs alternate from white, so a row that starts black gets a white run of 0 first. Changes 3 and
// 7 at width 10 give runs 3, 4, 3.
void RowCoder::code_1d(const uint32_t* t, uint32_t n) {
  uint32_t prev = 0;
  int colour = 0;
  for (uint32_t i = 0; i < n; ++i) {
    put_run(colour, t[i] - prev);
    prev = t[i];
    colour ^= 1;
  }
  put_run(colour, s_.width - prev);
}

void RowCoder::code_2d(const uint32_t* row) {
  const uint32_t* ref = ref_.data();
  const int32_t width = int32_t(s_.width);
  // Starting left of the row lets a reference change at pixel 0 count as b1.
  int32_t a0 = -1;
  int colour = 0;
  uint32_t ia = 0;  // index of a1: the first change of this row beyond a0
  uint32_t ib = 0;  // index of b1 candidate, always of the parity of colour
  while (a0 < width) {
    while (int32_t(ref[ib]) <= a0) ib += 2;
    int32_t b1 = int32_t(ref[ib]);
    int32_t b2 = int32_t(ref[ib + 1]);
    int32_t a1 = int32_t(row[ia]);
    if (b2 < a1) {
      out_.put(kPassCode.bits, kPassCode.length);
      a0 = b2;
      ib += 2;
      continue;
    }
    int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      // The table runs from -3 to 3, so d = 0 is entry 3.
      const Code& c = kVerticalCodes[d + 3];
      out_.put(c.bits, c.length);
      a0 = a1;
      colour ^= 1;
      ++ia;
      // The colour has flipped, so ib must change parity. With reference changes 4, 8, 9, b1 at 9
      // and a1 at 7, the 8 still lies beyond a0 and ib steps back to it.
      ib = (ib > 0 && int32_t(ref[ib - 1]) > a0) ? ib - 1 : ib + 1;
      continue;
    }
    int32_t a2 = int32_t(row[ia + 1]);
    out_.put(kHorizontalCode.bits, kHorizontalCode.length);
    // Before the first code a0 is -1, but the run counts from pixel 0: a1 = 5 gives 5, not 6.
    put_run(colour, uint32_t(a1 - std::max(a0, 0)));
    put_run(colour ^ 1, uint32_t(a2 - a1));
    a0 = a2;
    ia += 2;
  }
}

void RowCoder::code_bytes(const uint8_t* row) {
  size_t count = s_.bytes_per_row;
  out_.align();
  out_.finish_bytes();
  if (s_.scheme == kSchemeRaw) {
    for (size_t i = 0; i < count; ++i) out_.put(row[i], 8);
    return;
  }
  if (s_.scheme == kSchemePcx) {
    // PCX run length: a run of up to 63 equal bytes as 0xC0 + count and the
    // byte; a single byte below 0xC0 as itself. Runs stop at the row end.
    for (size_t i = 0; i < count;) {
      size_t run = 1;
      while (i + run < count && run < 63 && row[i + run] == row[i]) ++run;
      // A lone 0xC5 would read as a count, so it goes out as 0xC1 0xC5.
      if (run > 1 || row[i] >= 0xC0) out_.put(0xC0u | uint32_t(run), 8);
      out_.put(row[i], 8);
      i += run;
    }
    return;
  }
  // PackBits: runs of equal bytes as repeat packets (at most 128 bytes
  // each), every other byte as a one-byte literal.
  size_t i = 0;
  while (i < count) {
    uint8_t b = row[i];
    size_t j = i + 1;
    while (j < count && row[j] == b) ++j;
    size_t run = j - i;
    if (run >= 2) {
      // Header 129 repeats a byte 128 times. A run of 300 gives 128, 128 and 44, the last with
      // header 213.
      while (run > 128) {
        out_.put((129u << 8) | b, 16);
        run -= 128;
      }
      // A run of 129 leaves one byte over, which becomes a literal with header 0.
      uint32_t header = run == 1 ? 0u : uint32_t(uint8_t(1 - int(run)));
      out_.put((header << 8) | b, 16);
    } else {
      // The upper eight bits are 0, the header of a one-byte literal.
      out_.put(b, 16);
    }
    i = j;
  }
}

void RowCoder::end_strip() {
  switch (s_.scheme) {
    case kSchemeG3:
      for (int i = 0; i < 6; ++i) out_.put(kEolBits, kEolLength);
      break;
    case kSchemeG3_2D:
      for (int i = 0; i < 6; ++i) out_.put((kEolBits << 1) | 1, kEolLength + 1);
      break;
    case kSchemeG4:
    case kSchemeG3_2DOnce:
      out_.put(kEolBits, kEolLength);
      out_.put(kEolBits, kEolLength);
      break;
    default:
      break;
  }
  out_.finish_bytes();
  strip_ends_.push_back(out_.total());
  strip_rows_ = 0;
  any_strip_ended_ = true;
  // The next strip starts against a white row, so its coding does not depend on this strip's rows.
  std::fill(ref_.begin(), ref_.begin() + kSentinels, s_.width);
}

int32_t RowCoder::finish() {
  // With 2 rows per strip, 4 rows leave nothing to close here, while an image of no rows still
  // gets one strip.
  if (strip_rows_ > 0 || !any_strip_ended_) end_strip();
  flush(true);
  return error_;
}

int32_t RowCoder::flush(bool all) {
  if (error_) return error_;
  if (!all && out_.size() <= flush_threshold_) return 0;
  size_t count = out_.size();
  if (count == 0) return 0;
  // Reversed in place, which is fine only because these bytes are dropped right after the call,
  // even when it fails.
  if (s_.lsb_first) reverse_bytes(out_.data(), count);
  int32_t e = flush_fn_ ? flush_fn_(flush_context_, out_.data(), count) : 0;
  out_.drop_bytes();
  if (e) error_ = e;
  return error_;
}

}  // namespace qz::fax
