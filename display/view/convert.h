// Row conversion into the window's pixel layout and the colour reduction of
// true-colour rows for palette and bitonal windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzd {

// The window's layout: bits per pixel, planes, colour format (6100-6107),
// byte order (7300 low first, 7301 high first) and the 32-bit sub-format
// (6108, 6109 or 0).
struct WindowFormat {
  int32_t bits = 1, planes = 1, format = 6107, byte_order = 7300, extra = 0;
};

// Rows of 32-bit pixels (0, red, green, blue) into a true-colour or 16-bit
// window format: 11046 for more than one plane, 11084 for a format or depth
// that does not take them.
int convert_true_rows(const uint8_t* from, size_t from_stride, uint8_t* to, size_t to_stride, const WindowFormat& f,
                      int32_t width, int32_t rows);

// Rows of 16-bit palette indexes into the palette and bitonal layouts
// (6106, 6107) by bits x planes: 11046 for eight planes, 11084 otherwise.
int pack_index_rows(const uint16_t* from, size_t from_stride, uint8_t* to, size_t to_stride, const WindowFormat& f,
                    int32_t width, int32_t rows);

// The bytes one row of `width` pixels takes in the window layout (all
// planes).
size_t window_row_bytes(const WindowFormat& f, int32_t width);

// Colour reduction of 32-bit rows into palette indexes, by method 7000
// (nearest), 7001 (error diffusion, serpentine) or 7002 (ordered dither).
// For a bitonal window the index is 1 for white (0 when `invert`); for a
// palette window the inverse colour table (32768 entries by colour-cube
// cell) and the palette (red, green, blue, flag) give it.
struct Reducer {
  int method = 7001;
  bool bitonal = true;
  bool invert = false;
  const uint16_t* inverse = nullptr;
  const uint8_t* palette = nullptr;
  int32_t palette_count = 0;
  int32_t row = 0;  // rows reduced so far (the dither and serpentine phase)
  std::vector<int32_t> error;  // per column (x 3 channels for a palette)
  // 10002 for another method, 11048 when a palette window has no table.
  int check() const;
  void reduce(const uint8_t* pixels, int32_t width, uint16_t* out);
};

// The colour-cube cell of a colour.
inline uint32_t cube_cell(uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) * 1024 + (g >> 2) * 16 + (b >> 4); }

}  // namespace qzd
