/*
 * Decodes whole pages to rows and holds the strip decoders behind them. The page loop sets up a
 * page decoder, decodes one row of tiles at a time into its band and hands the rows to the
 * caller's sink from the top down. Strips are decoded by compression into a buffer of fixed size,
 * with fax and PackBits passed to the line codecs and LZW done here.
 */
#include "display/engine/rows.h"

#include <cstring>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/line_codecs.h"
#include "display/engine/line_fetch.h"
#include "display/engine/page_decoder.h"
#include "display/engine/tiff.h"

namespace qzd {

// Swaps nibbles, then bit pairs, then single bits: 0xB0 becomes 0x0B, 0x0E and at last 0x0D.
uint8_t reversed_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Decodes one tile's coded bytes into rows of `row_bytes` (as stored).
int decode_tile(int compression, const uint8_t* data, size_t bytes, int32_t width, int32_t rows, size_t row_bytes,
                uint8_t* out) {
  size_t wanted = row_bytes * static_cast<size_t>(rows);
  switch (compression) {
    case kCompNone:
      std::memset(out, 0, wanted);
      if (bytes && wanted) std::memcpy(out, data, bytes < wanted ? bytes : wanted);  // past the data reads 0
      return kOk;
    case kCompPackBits:
      return packbits_decode(data, bytes, out, wanted, nullptr);
    case kCompLzw:
      return lzw_decode_tiff(data, bytes, out, wanted);
    case kCompG3:
    case kCompG3TwoD:
    case kCompG4:
    case kCompMH:
      return decode_fax_strip(compression, BitSource{data, bytes}, width, rows, out, row_bytes);
    default:
      return kCompressionNotSupported;
  }
}

int lzw_decode_tiff(const uint8_t* data, size_t bytes, uint8_t* out, size_t wanted) {
  // The clear code 256 opens a stream. Written least significant bit first it gives a byte 0 and
  // then a set low bit; in the order read here the first byte would be 0x80.
  if (bytes >= 2 && data[0] == 0 && (data[1] & 1)) return kNotSupported;  // old bit-reversed coding
  constexpr int kClear = 256, kEnd = 257;
  // Every string of the table was written to the output once, where its
  // code was decoded: an entry is the place and length of that copy, and a
  // new entry is the previous string and the byte after it.
  struct Entry {
    uint32_t pos;
    uint32_t len;
  };
  std::vector<Entry> table(4096);
  uint64_t bit = 0;
  const uint64_t end_bits = static_cast<uint64_t>(bytes) * 8;
  int width = 9, next = 258, previous = -1;
  size_t prev_pos = 0, prev_len = 0;
  size_t got = 0;
  while (got < wanted) {
    // Missing bytes read as 0, so a stream without an end code may run 64 bits over before it is
    // refused.
    if (bit >= end_bits + 64) return kDecompressionError;  // long past the data
    uint64_t i = bit >> 3;
    uint32_t w;
    if (i + 3 <= bytes) {
      w = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    } else {
      w = 0;
      for (int k = 0; k < 3; ++k) w = (w << 8) | (i + k < bytes ? data[i + k] : 0);
    }
    // A code starts at most 7 bits into its first byte and has at most 12 bits, so 24 bits hold
    // it. At bit 9 with width 9 the shift is 24 - 9 - 1 = 14.
    int code = static_cast<int>((w >> (24 - width - (bit & 7))) & ((1u << width) - 1));
    bit += static_cast<uint64_t>(width);
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      next = 258;
      previous = -1;
      continue;
    }
    size_t pos = got, len;
    if (code < 256) {
      out[got] = static_cast<uint8_t>(code);
      len = 1;
    } else if (previous < 0 || code > next) {
      return kDecompressionError;
    } else if (code < next) {
      len = table[static_cast<size_t>(code)].len;
      size_t from = table[static_cast<size_t>(code)].pos;
      size_t n = len < wanted - got ? len : wanted - got;
      if (n <= 16) {
        for (size_t k = 0; k < n; ++k) out[got + k] = out[from + k];
      } else {
        // An entry below `next` ends at or before `got`, so source and target do not overlap.
        std::memcpy(out + got, out + from, n);
      }
    } else {  // the entry being made: the previous string and its first byte
      len = prev_len + 1;
      size_t n = len < wanted - got ? len : wanted - got;
      for (size_t k = 0; k < n; ++k) out[got + k] = k < prev_len ? out[prev_pos + k] : out[prev_pos];
    }
    if (previous >= 0 && next < 4096) {
      // The output is contiguous, so the byte after the previous string is the first of the
      // current one. With strings of one byte at 0 and 1, entry 258 is place 0, length 2.
      table[static_cast<size_t>(next)] = Entry{static_cast<uint32_t>(prev_pos), static_cast<uint32_t>(prev_len + 1)};
      ++next;
      // Widens one code early: once entry 510 is stored, `next` is 511 and codes take 10 bits.
      if (next >= (1 << width) - 1 && width < 12) ++width;
    }
    got += len < wanted - got ? len : wanted - got;
    prev_pos = pos;
    prev_len = len;
    previous = code;
  }
  // An end code before the strip is full leaves the rest 0.
  if (got < wanted) std::memset(out + got, 0, wanted - got);
  return kOk;
}

int output_row_bytes(Handle h, uint32_t* bytes) {
  Context cx = begin_call();
  if (!bytes) return kNullPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  int64_t width = get_value(*lock, kParWidth);
  int32_t bits = get_value(*lock, kParBits);
  // Packed rows round up to whole bytes: 10 pixels of 1 bit take 2 bytes, while at 8 bits they
  // take 40.
  int64_t n = (bits == 1 || bits == 2) ? (width * bits + 7) / 8 : width * 4;
  if (n > 0xFFFFFFF) return kTooWide;
  *bytes = static_cast<uint32_t>(n);
  return lock.release();
}

int read_page_rows(Handle h, RowSink sink, void* user) {
  Context cx = begin_call();
  if (!sink) return kNullPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  PageDecoder d;
  int code = d.setup(cx, *lock);
  if (code) return code;
  // The work buffers a drawing request makes, held for the whole page.
  DecodeBuffers buffers;
  if ((code = make_decode_buffers(cx, buffers))) return code;
  for (int32_t ty = 0; ty < d.down && !code; ++ty) {
    int32_t rows = 0;
    if ((code = d.decode(cx, ty, &rows))) break;
    for (int32_t y = 0; y < rows; ++y) {
      code = sink(user, ty * d.th + y, d.band.data() + static_cast<size_t>(d.out_row) * y, static_cast<uint32_t>(d.out_row));
      if (code) break;
    }
  }
  // Reached after a decoding error or a stop by the sink as well, so the buffers are given back;
  // the earlier error wins over one from the release.
  int released = release_decode_buffers(cx, buffers);
  if (code) return code;
  if (released) return released;
  return lock.release();
}

}  // namespace qzd
