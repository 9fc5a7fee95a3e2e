// The line-by-line LZW decoder of compression 4211: codes least significant
// bit first for GIF files, most significant bit first (widening one code
// early) for TIFF files. Its state lives across lines of a page or strip.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzd {

struct LzwState {
  bool gif = false;
  int min_size = 8;  // m: the clear code is 2^m
  int clear = 256, end = 257;
  int width = 9, limit = 511, next = 258;
  int previous = 0;
  uint8_t first = 0;
  int depth = 0;  // bytes pending on the stack
  bool start = true, ended = false;
  uint16_t prefix[4096];
  uint16_t length[4096];  // bytes in each code's string
  uint8_t suffix[4096];
  uint8_t stack[4096];
};

// Starts a page or strip: m from the file, 1 to 8 for GIF and 8 for TIFF,
// else 11037.
int lzw_begin(LzwState& s, int min_size, bool gif);

// Decodes one line of `n` bytes from bit `*bit` of the coded data (bytes
// past its end read as zero) and advances `*bit` by the bits used. After
// the end code the rest of the line, and every later line, is zero.
int lzw_decode_line(LzwState& s, const uint8_t* data, size_t bytes, uint64_t* bit, uint8_t* out, size_t n);

// Bytes `out` must hold past the `n` of lzw_decode_whole.
constexpr size_t kLzwWholeSlack = 16;

// Decodes a whole page or strip of `n` bytes at once from a state just
// begun (lzw_begin): the bytes lzw_decode_line gives for the same data,
// line after line. Each table entry also records where its string was
// last written, so a code's string is copied from the output already made
// instead of walked back through its prefixes. `out` holds n +
// kLzwWholeSlack bytes (the copies run over by up to 16).
int lzw_decode_whole(LzwState& s, const uint8_t* data, size_t bytes, uint8_t* out, size_t n);

}  // namespace qzd
