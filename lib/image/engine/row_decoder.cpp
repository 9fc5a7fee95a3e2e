#include "lib/image/engine/row_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/transitions.h"

namespace qz::fax {
namespace {

constexpr int kSentinels = 6;

// Appends a change; a change at the position of the last one means a run of
// length 0 and cancels it.
inline void emit(uint32_t* out, uint32_t& k, uint32_t pos) {
  if (k > 0 && out[k - 1] == pos) {
    --k;
  } else {
    out[k++] = pos;
  }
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

}  // namespace

int32_t RowDecoder::begin(int32_t scheme, uint32_t width, BitReader* input) {
  if (scheme < kSchemeG3 || scheme > kSchemeBlack) return kLuUnsupported;
  scheme_ = scheme;
  width_ = width;
  bytes_per_row_ = (width + 7) / 8;
  in_ = input;
  tables_ = &decode_tables();
  modes_ = mode_table();
  ref_.assign(transition_capacity(width) + 2 * kSentinels, width);
  ref_count_ = 0;
  bytes_.assign(bytes_per_row_ + 8, 0);
  rows_ = 0;
  error_flag_ = false;
  return 0;
}

RowStatus RowDecoder::next_row(uint32_t* out, uint32_t* n) {
  *n = 0;
  RowStatus status = RowStatus::kRow;
  bool end_of_page = false;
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
      status = decode_bytes(out, n);
      break;
  }
  if (end_of_page) status = RowStatus::kEndOfPage;
  if (in_->read_failed()) return RowStatus::kReadError;
  if (status != RowStatus::kRow) return status;
  if (in_->overran()) return RowStatus::kBadData;  // the data ended inside the row
  std::memcpy(ref_.data(), out, size_t(*n) * sizeof *out);
  std::fill(ref_.begin() + *n, ref_.begin() + *n + kSentinels, width_);
  ref_count_ = *n;
  ++rows_;
  return RowStatus::kRow;
}

bool RowDecoder::at_eol() const { return in_->peek(kEolLength) == kEolBits; }

bool RowDecoder::find_eol() {
  int zeros = 0;
  for (;;) {
    in_->fill();
    if (in_->overran() || in_->read_failed()) return false;
    uint64_t w = in_->window();
    int lz = w ? std::countl_zero(w) : 64;
    if (lz > 32) {
      zeros += 32;
      in_->consume(32);
      continue;
    }
    zeros += lz;
    in_->consume(lz + 1);
    if (zeros >= 11) return !in_->overran();
    zeros = 0;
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

RowStatus RowDecoder::g3_row(uint32_t* out, uint32_t* n) {
  if (RowStatus s = pass_eol(); s != RowStatus::kRow) return s;
  in_->fill();
  if (at_eol()) return RowStatus::kEndOfPage;  // RTC
  bool ok = decode_1d(out, n);
  if (ok) {
    in_->fill();
    ok = in_->peek(8) == 0;  // an EOL (or fill) must follow
  }
  if (!ok) {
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
  in_->fill();
  if (at_eol()) return RowStatus::kEndOfPage;  // RTC
  bool ok;
  if (one_d) {
    ok = decode_1d(out, n);
  } else {
    ok = !error_flag_ && decode_2d(out, n, nullptr);
  }
  if (in_->overran()) return RowStatus::kBadData;
  if (ok) {
    if (one_d) error_flag_ = false;
  } else {
    *n = 0;  // the row becomes white until a one-dimensional row decodes
    error_flag_ = true;
  }
  return RowStatus::kRow;
}

uint32_t RowDecoder::repair_from_reference(uint32_t* out, uint32_t n) {
  // Keep the decoded changes while they stay within 3 pixels of the row
  // above, then take the rest of the row from the row above.
  uint32_t i = 0;
  while (i < n && i < ref_count_) {
    uint32_t a = out[i], b = ref_[i];
    if ((a > b ? a - b : b - a) > 3) break;
    ++i;
  }
  while (i > 0 && i < ref_count_ && ref_[i] <= out[i - 1]) --i;
  std::memcpy(out + i, ref_.data() + i, size_t(ref_count_ - i) * sizeof *out);
  return std::max(i, ref_count_);
}

int32_t RowDecoder::decode_run(BitReader& in, int colour) const {
  const DecodeEntry* first = tables_->first[colour];
  const DecodeEntry* second = tables_->second[colour];
  uint32_t run = 0;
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
      return int32_t(run + e.value);
    }
    if (e.kind != kMakeup) return -1;
    in.consume(e.length);
    run += e.value;
    if (run > width_) return -1;
  }
}

bool RowDecoder::uncompressed(BitReader& in, uint32_t* out, uint32_t& k, uint32_t& pos,
                              int& colour) const {
  // Pixels one code at a time: n 0 bits then a 1 stand for n white pixels
  // and a black one (n < 5) or five white pixels (n = 5); 6 to 10 0 bits, a
  // 1 and a tag bit end the mode after n - 6 white pixels, the tag giving
  // the colour of the next run.
  auto paint = [&](uint32_t count, int c) {
    if (count == 0) return true;
    if (count > width_ - pos) return false;
    if (c != colour) emit(out, k, pos);
    colour = c;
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
    int tag = int((w >> (64 - zeros - 2)) & 1);
    in.consume(zeros + 2);
    if (!paint(uint32_t(zeros - 6), 0)) return false;
    if (tag != colour && pos < width_) {  // at the row's end no run follows
      emit(out, k, pos);
      colour = tag;
    }
    return true;
  }
}

bool RowDecoder::decode_1d(uint32_t* out, uint32_t* n) {
  LocalReader local(in_);
  BitReader& in = local.get();
  uint32_t pos = 0;
  uint32_t k = 0;
  int colour = 0;
  while (pos < width_) {
    int32_t r = decode_run(in, colour);
    if (r < 0 && in.peek(12) == 0x00F) {
      // Uncompressed mode in place of a run code. The pixel at pos starts
      // a run of this colour: its change is already in the list.
      in.consume(12);
      int pixel = colour;
      if (!uncompressed(in, out, k, pos, pixel)) {
        *n = k;
        return false;
      }
      colour = pixel;
      if (pos < width_) continue;
      break;
    }
    if (r < 0 || uint32_t(r) > width_ - pos) {
      *n = k;
      return false;
    }
    pos += uint32_t(r);
    if (pos < width_) emit(out, k, pos);
    colour ^= 1;
  }
  *n = k;
  return true;
}

bool RowDecoder::decode_2d(uint32_t* out, uint32_t* n, bool* end_of_page) {
  LocalReader local(in_);
  BitReader& in = local.get();
  const uint32_t* ref = ref_.data();
  const int32_t width = int32_t(width_);
  int32_t a0 = -1;
  int colour = 0;
  uint32_t ib = 0;
  uint32_t k = 0;
  while (a0 < width) {
    in.fill();
    const ModeEntry& m = modes_[in.peek(7)];
    switch (m.mode) {
      case kModeVertical: {
        while (int32_t(ref[ib]) <= a0) ib += 2;
        int32_t a1 = int32_t(ref[ib]) + m.delta;
        if (a1 < 0 || a1 > width || a1 < a0) {
          *n = k;
          return false;
        }
        in.consume(m.length);
        if (a1 < width) emit(out, k, uint32_t(a1));
        a0 = a1;
        colour ^= 1;
        ib = (ib > 0 && int32_t(ref[ib - 1]) > a0) ? ib - 1 : ib + 1;
        break;
      }
      case kModePass:
        while (int32_t(ref[ib]) <= a0) ib += 2;
        in.consume(m.length);
        a0 = int32_t(ref[ib + 1]);
        ib += 2;
        break;
      case kModeHorizontal: {
        in.consume(m.length);
        int32_t r1 = decode_run(in, colour);
        int32_t r2 = r1 < 0 ? -1 : decode_run(in, colour ^ 1);
        int32_t a1 = std::max(a0, 0) + r1;
        if (r2 < 0 || a1 + r2 > width) {
          *n = k;
          return false;
        }
        int32_t a2 = a1 + r2;
        if (a1 < width) emit(out, k, uint32_t(a1));
        if (a2 < width) emit(out, k, uint32_t(a2));
        a0 = a2;
        break;
      }
      case kModeExtension: {
        // 0000001 111: uncompressed mode from a0; other extensions are bad.
        if (in.peek(10) != 0x00F) {
          *n = k;
          return false;
        }
        in.consume(10);
        uint32_t pos = uint32_t(std::max(a0, 0));
        if (!uncompressed(in, out, k, pos, colour)) {
          *n = k;
          return false;
        }
        a0 = int32_t(pos);
        if (a0 >= width) break;  // the row ended inside uncompressed mode
        ib = uint32_t(colour);
        while (int32_t(ref[ib]) <= a0) ib += 2;
        break;
      }
      default:
        // Seven 0 bits: an EOL at the start of a row ends the page (EOFB);
        // anything else is a bad row.
        if (end_of_page && a0 < 0 && in.peek(kEolLength) == kEolBits) {
          *end_of_page = true;
          *n = 0;
          return true;
        }
        *n = k;
        return false;
    }
  }
  *n = k;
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
