// Small bitonal TIFF files written byte by byte for the pane tests: any
// number of pages, each a white page with a black frame and a black block
// at its upper left, so a drawn page is told from a blank one.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qz::app::testing {

inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Uncompressed, one strip per page, 200 dpi; white is 0.
inline void write_pages(const std::string& path, int pages, std::uint32_t width = 160, std::uint32_t height = 240) {
  std::string s = "II";
  put16(s, 42);
  std::size_t next_at = s.size();
  put32(s, 0);
  std::uint32_t row = (width + 7) / 8;
  for (int p = 0; p < pages; ++p) {
    // The pixels, then the resolution, then the directory.
    std::uint32_t strip = static_cast<std::uint32_t>(s.size());
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t b = 0; b < row; ++b) {
        std::uint8_t v = 0;
        for (int bit = 0; bit < 8; ++bit) {
          std::uint32_t x = b * 8 + static_cast<std::uint32_t>(bit);
          bool black = x < width && (x < 2 || y < 2 || x + 2 >= width || y + 2 >= height ||
                                     (x < width / 3 && y < height / 4 + static_cast<std::uint32_t>(p) * 8));
          if (black) v |= static_cast<std::uint8_t>(0x80 >> bit);
        }
        s += static_cast<char>(v);
      }
    std::uint32_t res = static_cast<std::uint32_t>(s.size());
    put32(s, 200);
    put32(s, 1);
    if (s.size() % 2) s += '\0';
    set32(s, next_at, static_cast<std::uint32_t>(s.size()));
    struct Entry {
      std::uint16_t tag, type;
      std::uint32_t value;
    };
    std::vector<Entry> entries = {{256, 4, width},       {257, 4, height}, {258, 3, 1},         {259, 3, 1},
                                  {262, 3, 0},           {273, 4, strip},  {277, 3, 1},         {278, 4, height},
                                  {279, 4, row * height}, {282, 5, res},   {283, 5, res},       {296, 3, 2}};
    put16(s, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
      put16(s, e.tag);
      put16(s, e.type);
      put32(s, 1);
      if (e.type == 3) {
        put16(s, e.value);
        put16(s, 0);
      } else {
        put32(s, e.value);
      }
    }
    next_at = s.size();
    put32(s, 0);
  }
  std::ofstream(path, std::ios::binary) << s;
}

}  // namespace qz::app::testing
