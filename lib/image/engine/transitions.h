// Rows as transition lists: the ascending pixel positions where the colour
// changes, starting white (a row that starts black has 0 first). This is
// the form the coders work on; these helpers convert it to and from run
// bytes and packed bit rows without visiting pixels one by one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::fax {

// Number of entries a transition buffer for `width` needs (every possible
// change plus the sentinels the coders look ahead into).
inline size_t transition_capacity(uint32_t width) { return size_t(width) + 8; }

// Run bytes (null: white row) to transitions, clipped or padded with white
// to `width`. Returns the count.
uint32_t runs_to_transitions(const uint8_t* runs, uint32_t width, uint32_t* out);

// Packed row, most significant bit first, 1 bits black; bits past the width
// are ignored. Returns the count.
uint32_t packed_to_transitions(const uint8_t* row, uint32_t width, uint32_t* out);

// Transitions to packed bits (1 = black), (width + 7) / 8 bytes.
void transitions_to_packed(const uint32_t* t, uint32_t n, uint32_t width, uint8_t* row);

// Bytes needed by transitions_to_runs for n transitions of a row of width.
inline size_t run_bytes_bound(uint32_t n, uint32_t width) { return size_t(n) + 3 + width / 255 + 2; }
// Transitions to run bytes with the two terminating zeros; returns the byte
// count (terminators included).
size_t transitions_to_runs(const uint32_t* t, uint32_t n, uint32_t width, uint8_t* out);

// Exchanges black and white: drops a leading 0 or inserts one. The buffer
// must hold n + 1 entries. Returns the new count.
uint32_t invert_transitions(uint32_t* t, uint32_t n);

}  // namespace qz::fax
