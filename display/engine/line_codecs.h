// Line decoders for bitonal strips: PackBits, the CCITT one- and
// two-dimensional line codings (G3 and G4), and the conversion of a packed
// line to its list of colour changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzd {

// A change list of a line of width w: entries 0 and 1 are 0, then the
// positions (below w, ascending) where the colour changes, the first from
// white to black, then sentinels: w, w, w, w, w + 1, w + 1 after a decoded
// line, w, w, w + 1 after a converted packed line. A buffer of
// change_list_capacity(w) entries holds any line.
inline size_t change_list_capacity(int32_t width) { return static_cast<size_t>(width) + 10; }
constexpr int kChangeListLead = 2;

// A coded stream: bytes past its end read as 0. Codes are read from the
// eight bytes at the code's first byte where eight remain, else a byte at a
// time; bytewise reads every code a byte at a time (the way before the
// eight-byte reads, kept for the tests to compare against).
struct BitSource {
  const uint8_t* data;
  size_t bytes;
  bool bytewise = false;
};

// PackBits: control 0..127 copies the next n + 1 bytes, 129..255 repeats the
// next byte 257 - n times, 128 does nothing. A run passing `wanted` gives
// 11037. Source bytes past `source_bytes` read as 0. `used` receives the
// source bytes taken.
int packbits_decode(const uint8_t* source, size_t source_bytes, uint8_t* to, size_t wanted, size_t* used);

// Packed line (8 pixels a byte, most significant bit first, 1 black) to its
// change list; gives the entry count.
int32_t packed_to_changes(const uint8_t* packed, int32_t width, int32_t* changes);

// Change list to a packed line of (width + 7) / 8 bytes.
void changes_to_packed(const int32_t* changes, int32_t count, int32_t width, uint8_t* packed);

// One-dimensional (modified Huffman) line. `bit` is read and advanced.
// Gives false when the line was completed, true when the stream ran out or
// a code was not matched before the width was reached.
bool decode_line_1d(const BitSource& in, int32_t* changes, int32_t width, uint64_t* bit, int32_t* count);

// Two-dimensional line against the reference line's change list (a blank
// reference is the list of a white line), whose changes rise below the
// width as in every list made here.
bool decode_line_2d(const BitSource& in, int32_t* changes, const int32_t* reference, int32_t width, uint64_t* bit,
                    int32_t* count);

// The change list of a white line (the reference of a page's first line).
int32_t white_changes(int32_t width, int32_t* changes);

// Advances `bit` to just after the next end-of-line code (eleven or more
// zero bits and a one); false when the stream ends first.
bool skip_past_eol(const BitSource& in, uint64_t* bit);

// Decodes `rows` lines of a CCITT strip (4200, 4201, 4202 or 4205) into
// packed rows of `row_bytes` bytes. 11037 when a line cannot be decoded
// (G3 strips take up again at the next end-of-line code).
int decode_fax_strip(int compression, const BitSource& in, int32_t width, int32_t rows, uint8_t* out,
                     size_t row_bytes);

// Complements every byte of a row.
void invert_row(uint8_t* row, size_t bytes);

}  // namespace qzd
