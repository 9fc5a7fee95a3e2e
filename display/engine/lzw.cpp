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

// Codes one bit wider once the table reaches the limit of their width (at
// most 12 bits). The decoders keep these in locals: the output may alias
// the state.
inline void widen(bool gif, int next, int& width, int& limit, uint32_t& mask) {
  if (next >= limit && width < 12) {
    ++width;
    limit = gif ? 2 * limit : 2 * limit + 1;
    mask = (1u << width) - 1;
  }
}

uint8_t byte_at(const uint8_t* data, size_t bytes, uint64_t i) { return i < bytes ? data[i] : 0; }

int read_code(const LzwState& s, const uint8_t* data, size_t bytes, uint64_t* bit) {
  uint64_t i = *bit >> 3;
  unsigned shift = static_cast<unsigned>(*bit & 7);
  uint32_t mask = (1u << s.width) - 1;
  uint32_t b0, b1, b2;
  if (i + 2 < bytes) {  // the usual case: all three bytes inside the data
    b0 = data[i];
    b1 = data[i + 1];
    b2 = data[i + 2];
  } else {
    b0 = byte_at(data, bytes, i);
    b1 = byte_at(data, bytes, i + 1);
    b2 = byte_at(data, bytes, i + 2);
  }
  uint32_t v;
  if (s.gif) {
    v = (b0 | b1 << 8 | b2 << 16) >> shift & mask;
  } else {
    v = (b0 << 16 | b1 << 8 | b2) >> (24 - shift - s.width) & mask;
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

// Adds the previous string plus the first byte of the current one.
void add_entry(LzwState& s) {
  if (s.next >= 4096) return;
  s.prefix[s.next] = static_cast<uint16_t>(s.previous);
  s.length[s.next] = static_cast<uint16_t>((s.previous < s.clear ? 1 : s.length[s.previous]) + 1);
  s.suffix[s.next] = s.first;
  ++s.next;
  if (s.next >= s.limit && s.width < 12) {
    ++s.width;
    s.limit = s.gif ? 2 * s.limit : 2 * s.limit + 1;
  }
}

}  // namespace

int lzw_begin(LzwState& s, int min_size, bool gif) {
  if (gif ? (min_size < 1 || min_size > 8) : min_size != 8) return kDecompressionError;
  s.gif = gif;
  s.min_size = min_size;
  s.clear = 1 << min_size;
  s.end = s.clear + 1;
  for (int c = 0; c < s.clear; ++c) s.length[c] = 1;
  reset(s);
  s.start = true;
  return kOk;
}

int lzw_decode_line(LzwState& s, const uint8_t* data, size_t bytes, uint64_t* bit_io, uint8_t* out, size_t n) {
  size_t o = 0;
  uint64_t bit = *bit_io;
  const int clear = s.clear;
  const uint64_t fast_end = bytes >= 3 ? (static_cast<uint64_t>(bytes) - 3) * 8 : 0;
  while (o < n) {
    if (s.start) {
      s.start = false;
      out[o++] = after_clear(s, data, bytes, &bit);
      continue;
    }
    if (s.ended) break;
    if (s.depth > 0) {
      out[o++] = s.stack[--s.depth];
      continue;
    }
    // The hot loop keeps the table's state in locals: the output bytes may
    // alias anything, so fields read through `s` would be reloaded after
    // every store.
    int width = s.width, limit = s.limit, next = s.next, previous = s.previous;
    uint8_t first = s.first;
    uint32_t mask = (1u << width) - 1;
    int k = 0;
    bool spill = false;
    while (o < n) {
      if (bit < fast_end) {
        const uint64_t i = bit >> 3;
        const unsigned shift = static_cast<unsigned>(bit & 7);
        const uint32_t v = s.gif ? uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16
                                 : uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]);
        k = static_cast<int>(s.gif ? v >> shift & mask : v >> (24 - shift - width) & mask);
        bit += static_cast<uint64_t>(width);
      } else {
        s.width = width;
        k = read_code(s, data, bytes, &bit);
      }
      if (k == clear || k == clear + 1) break;
      int code = k;
      int previous_next = k;
      const bool unknown = k >= next;
      if (unknown) {
        // A code not yet in the table: the previous string and its first byte.
        code = previous;
        if (k > next) previous_next = 0;
      }
      const size_t length = code < clear ? 1 : s.length[code];
      if (length + (unknown ? 1 : 0) > n - o) {
        spill = true;
        break;
      }
      // The whole string fits the line: written in place from its last byte
      // back to its first.
      if (unknown) out[o + length] = first;
      int c = code;
      for (size_t j = length - 1; j > 0; --j) {
        out[o + j] = s.suffix[c];
        c = s.prefix[c];
      }
      first = static_cast<uint8_t>(c < clear ? c : 0);
      out[o] = first;
      o += length + (unknown ? 1 : 0);
      if (next < 4096) {
        s.prefix[next] = static_cast<uint16_t>(previous);
        s.length[next] = static_cast<uint16_t>((previous < clear ? 1 : s.length[previous]) + 1);
        s.suffix[next] = first;
        ++next;
        widen(s.gif, next, width, limit, mask);
      }
      previous = previous_next;
    }
    s.width = width;
    s.limit = limit;
    s.next = next;
    s.previous = previous;
    s.first = first;
    if (o >= n && !spill) break;
    if (k == clear) {
      out[o++] = after_clear(s, data, bytes, &bit);
      continue;
    }
    if (k == clear + 1) {
      s.ended = true;
      break;
    }
    // The string of code k runs past the line: its tail waits on the stack
    // for the next line.
    int code = k;
    int previous_next = k;
    if (k >= s.next) {
      s.stack[s.depth++] = s.first;
      code = s.previous;
      if (k > s.next) previous_next = 0;
    }
    while (code >= clear && s.depth < 4095) {
      s.stack[s.depth++] = s.suffix[code];
      code = s.prefix[code];
    }
    if (code >= clear) code = 0;  // only a damaged table runs this deep
    s.first = static_cast<uint8_t>(code);
    out[o++] = s.first;
    add_entry(s);
    s.previous = previous_next;
  }
  *bit_io = bit;
  if (o < n) std::memset(out + o, 0, n - o);  // after the end code the line reads zero
  return kOk;
}

}  // namespace qzd

namespace qzd {
namespace {

constexpr uint32_t kNowhere = 0xFFFFFFFF;

// Copies `length` bytes from an earlier place of the output, 16 at a time:
// the source ends before `to` starts, so bytes read past the string are
// output already made (or overwritten later), never part of it.
inline void copy_earlier(uint8_t* to, const uint8_t* from, size_t length) {
  if (length <= 8) {
    // Byte loads: each is forwarded from the store that wrote it, where a
    // wide load across several recent stores would wait for them all.
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
    return;
  }
  for (size_t i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 16);
}

}  // namespace

int lzw_decode_whole(LzwState& s, const uint8_t* data, size_t bytes, uint8_t* out, size_t n) {
  if (n == 0) return kOk;
  if (n >= kNowhere) return kDecompressionError;  // places are 32-bit
  // Each entry in one word: where its string was last written (kNowhere
  // when the output never held it, which only damaged data makes), its
  // length, prefix and last byte. One store a code, 8 bytes apart: tables
  // written a byte or two a code keep pace with the output and can alias
  // its copies for long stretches.
  uint64_t table[4096];
  auto where_of = [](uint64_t e) { return static_cast<uint32_t>(e); };
  auto length_of = [](uint64_t e) { return static_cast<size_t>(e >> 32 & 0xFFF); };
  auto prefix_of = [](uint64_t e) { return static_cast<int>(e >> 44 & 0xFFF); };
  auto suffix_of = [](uint64_t e) { return static_cast<uint8_t>(e >> 56); };
  const int clear = s.clear;
  uint64_t bit = 0;
  size_t o = 0;
  // The place and validity of the last string written, the previous code's.
  size_t prev_at = 0;
  bool prev_valid = false;
  auto restart = [&]() {
    s.start = false;
    prev_at = o;
    out[o++] = after_clear(s, data, bytes, &bit);
    prev_valid = true;
  };
  restart();
  const uint64_t fast_end = bytes >= 3 ? (static_cast<uint64_t>(bytes) - 3) * 8 : 0;
  // The coder's state in locals, put back around the clear handling.
  int width = s.width, limit = s.limit, next = s.next, previous = s.previous;
  uint8_t first = s.first;
  uint32_t mask = (1u << width) - 1;
  while (o < n) {
    int k;
    if (bit < fast_end) {
      const uint64_t i = bit >> 3;
      const unsigned shift = static_cast<unsigned>(bit & 7);
      const uint32_t v = s.gif ? uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16
                               : uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]);
      k = static_cast<int>(s.gif ? v >> shift & mask : v >> (24 - shift - width) & mask);
      bit += static_cast<uint64_t>(width);
    } else {
      s.width = width;
      k = read_code(s, data, bytes, &bit);
    }
    if (k == clear) {
      restart();
      width = s.width, limit = s.limit, next = s.next, previous = s.previous;
      first = s.first;
      mask = (1u << width) - 1;
      continue;
    }
    if (k == clear + 1) {
      s.ended = true;
      break;
    }
    int code = k;
    int previous_next = k;
    const bool unknown = k >= next;
    if (unknown) {
      code = previous;
      if (k > next) previous_next = 0;
    }
    const size_t at = o;
    size_t length = 1;
    if (code < clear) {
      out[o] = static_cast<uint8_t>(code);
    } else {
      const uint64_t e = table[code];
      length = length_of(e);
      if (where_of(e) != kNowhere) {
        copy_earlier(out + o, out + where_of(e), length < n - o ? length : n - o);
      } else {
        // Walked back through its prefixes, as the line decoder does, into
        // the room left; then it has a place.
        int c = code;
        for (size_t j = length - 1; j > 0; --j) {
          if (o + j < n) out[o + j] = suffix_of(table[c]);
          c = prefix_of(table[c]);
        }
        out[o] = static_cast<uint8_t>(c < clear ? c : 0);
        if (o + length <= n) table[code] = (e & ~uint64_t{0xFFFFFFFF}) | o;
      }
    }
    const uint8_t new_first = out[o];
    if (unknown && o + length < n) out[o + length] = first;
    o += length + (unknown ? 1 : 0);
    if (o > n) o = n;
    if (next < 4096) {
      const size_t prev_length = previous < clear ? 1 : length_of(table[previous]);
      // The previous string followed by this one's first byte was written
      // where the previous string was, when that was it.
      const uint64_t where = prev_valid ? prev_at : kNowhere;
      table[next] = where | uint64_t(prev_length + 1) << 32 | uint64_t(previous) << 44 | uint64_t(new_first) << 56;
      ++next;
      widen(s.gif, next, width, limit, mask);
    }
    // What was just written is the string of `previous_next` when that is
    // the code decoded (and, for a code not yet in the table, when the byte
    // put after the previous string is the one the new entry ends with).
    prev_at = at;
    prev_valid = previous_next == k && (!unknown || first == new_first);
    previous = previous_next;
    first = new_first;
  }
  s.width = width;
  s.limit = limit;
  s.next = next;
  s.previous = previous;
  s.first = first;
  if (o < n) std::memset(out + o, 0, n - o);
  return kOk;
}

}  // namespace qzd
