// Conversion between packed bit rows and run bytes.
//
// A packed row of width pixels holds (width + 7) / 8 bytes; MSB-first puts
// the leftmost pixel in bit 7 of the first byte, LSB-first in bit 0.
// polarity is the bit value that stands for white: 0 means a 1 bit is black,
// 1 means a 0 bit is black. Run bytes always begin with a white run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Encodes a packed row into new run bytes (a tracked block with 7 spare
// bytes after the row; owned by the caller). Bits beyond the width are
// ignored. Any width up to 32,767 (and beyond) is served.
uint8_t* encode_row_msb(const uint8_t* row, uint32_t width, int polarity);
uint8_t* encode_row_lsb(const uint8_t* row, uint32_t width, int polarity);

// Decodes run bytes into (width + 7) / 8 packed bytes. Bits beyond the
// width are written 0. Null run bytes decode as an all-white row.
void decode_row_msb(const uint8_t* runs, uint8_t* out, uint32_t width, int polarity);
void decode_row_lsb(const uint8_t* runs, uint8_t* out, uint32_t width, int polarity);

// New run bytes of one white run of width pixels (5 spare bytes after the
// two terminating zeros). Width 0 gives 0, 0, 0.
uint8_t* new_blank_row(uint32_t width);

// Bytes of a row's run bytes including the two terminating zeros (0 for
// null). Tests the abort flag.
size_t row_byte_size(const uint8_t* runs);

// Reverses the bit order of each of the first count bytes in place.
void reverse_bits(uint8_t* buffer, size_t count);

}  // namespace qz
