#include "display/engine/lzw.h"

#include <cstring>

#include "display/engine/codes.h"

namespace qzd {
namespace {

void reset(LzwState& s) {
  s.width = s.min_size + 1;
  s.next = s.clear + 2;
  s.depth = 0;
  s.previous = 0;
  s.first = 0;
  s.ended = false;
  s.limit = s.gif ? 2 * s.clear : 2 * s.clear - 1;
}

uint8_t byte_at(const uint8_t* data, size_t bytes, uint64_t i) { return i < bytes ? data[i] : 0; }

int read_code(const LzwState& s, const uint8_t* data, size_t bytes, uint64_t* bit) {
  uint64_t i = *bit >> 3;
  unsigned shift = static_cast<unsigned>(*bit & 7);
  uint32_t mask = (1u << s.width) - 1;
  uint32_t v;
  if (s.gif) {
    v = byte_at(data, bytes, i) | uint32_t(byte_at(data, bytes, i + 1)) << 8 | uint32_t(byte_at(data, bytes, i + 2)) << 16;
    v = (v >> shift) & mask;
  } else {
    v = uint32_t(byte_at(data, bytes, i)) << 16 | uint32_t(byte_at(data, bytes, i + 1)) << 8 | byte_at(data, bytes, i + 2);
    v = (v >> (24 - shift - s.width)) & mask;
  }
  *bit += static_cast<uint64_t>(s.width);
  return static_cast<int>(v);
}

// After a clear code (or at the start): the first code that is not a
// clear code, taken as 0 when above it.
uint8_t after_clear(LzwState& s, const uint8_t* data, size_t bytes, uint64_t* bit) {
  reset(s);
  const uint64_t stop = static_cast<uint64_t>(bytes) * 8 + 64;
  int k = s.clear;
  while (k == s.clear && *bit < stop) k = read_code(s, data, bytes, bit);
  if (k >= s.clear) k = 0;
  s.previous = k;
  s.first = static_cast<uint8_t>(k);
  return s.first;
}

}  // namespace

int lzw_begin(LzwState& s, int min_size, bool gif) {
  if (gif ? (min_size < 1 || min_size > 8) : min_size != 8) return kDecompressionError;
  s.gif = gif;
  s.min_size = min_size;
  s.clear = 1 << min_size;
  s.end = s.clear + 1;
  reset(s);
  s.start = true;
  return kOk;
}

int lzw_decode_line(LzwState& s, const uint8_t* data, size_t bytes, uint64_t* bit, uint8_t* out, size_t n) {
  size_t o = 0;
  while (o < n) {
    if (s.start) {
      s.start = false;
      out[o++] = after_clear(s, data, bytes, bit);
      continue;
    }
    if (s.ended) break;
    if (s.depth > 0) {
      out[o++] = s.stack[--s.depth];
      continue;
    }
    int k = read_code(s, data, bytes, bit);
    if (k == s.clear) {
      out[o++] = after_clear(s, data, bytes, bit);
      continue;
    }
    if (k == s.end) {
      s.ended = true;
      break;
    }
    int code = k;
    int previous_next = k;
    if (k >= s.next) {
      // A code not yet in the table: the previous string and its first byte.
      s.stack[s.depth++] = s.first;
      code = s.previous;
      if (k > s.next) previous_next = 0;
    }
    while (code >= s.clear && s.depth < 4095) {
      s.stack[s.depth++] = s.suffix[code];
      code = s.prefix[code];
    }
    if (code >= s.clear) code = 0;  // only a damaged table runs this deep
    s.first = static_cast<uint8_t>(code);
    if (s.next < 4096) {
      s.prefix[s.next] = static_cast<uint16_t>(s.previous);
      s.suffix[s.next] = s.first;
      ++s.next;
      if (s.next >= s.limit && s.width < 12) {
        ++s.width;
        s.limit = s.gif ? 2 * s.limit : 2 * s.limit + 1;
      }
    }
    s.previous = previous_next;
    out[o++] = s.first;
  }
  if (o < n) std::memset(out + o, 0, n - o);  // after the end code the line reads zero
  return kOk;
}

}  // namespace qzd
