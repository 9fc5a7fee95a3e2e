// Helpers shared by the codec tests: strips of naive pages through the
// memory coder, and bitmaps to decode into.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/naive_page.h"
#include "lib/image/engine/strip_codec.h"

namespace qz::test {

// Codes a page as one strip; fails the test on a coder error.
std::vector<uint8_t> encode_page(const NaivePage& page, const StripCoding& coding);

// A bitmap of `height` empty line records of `width` for a decoder to fill
// (tracked; free with free_naive_bitmap).
BitmapHeader* empty_bitmap(uint32_t width, uint32_t height);

// Decodes one strip into a page; *code receives the decoder's result.
NaivePage decode_page(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
                      const StripCoding& coding, int32_t* code = nullptr);

// Bits of a byte string as '0'/'1' characters (for exact code checks).
std::string bit_string(const std::vector<uint8_t>& bytes);

}  // namespace qz::test
