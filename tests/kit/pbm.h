// PBM (P4, binary) pages for fixtures: a 1 bit is black, rows packed
// MSB-first and padded to whole bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/naive_page.h"

namespace qz::test {

// Parses a P4 file's bytes (comments and any whitespace in the header are
// accepted). Returns false with the reason in error.
bool parse_pbm(const std::vector<uint8_t>& bytes, NaivePage& page, std::string* error);
// The P4 bytes of a page.
std::vector<uint8_t> format_pbm(const NaivePage& page);

// File forms of the two.
bool read_pbm(const std::string& path, NaivePage& page, std::string* error);
bool write_pbm(const std::string& path, const NaivePage& page, std::string* error);

// Packed MSB-first rows of a page (1 = black) and back.
std::vector<uint8_t> pack_row_msb(const std::vector<uint8_t>& pixels);
std::vector<uint8_t> unpack_row_msb(const uint8_t* packed, uint32_t width);

}  // namespace qz::test
