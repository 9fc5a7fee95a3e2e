// Display palettes: the two fixed 256-colour tables, default palettes and
// grey ramps of any size, the median cut of a colour histogram, and the
// inverse colour table (one window palette index per colour-cube cell)
// that colour reduction reads.
#pragma once

#include <cstdint>
#include <vector>

#include "display/engine/frame.h"

namespace qzd {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Table A (palette type 513) and table B (514), 256 entries each.
const Rgb* fixed_table(int which);  // 0 for A, 1 for B

// A default palette of n entries from a fixed table: the table for 256; a
// subset for fewer; the table and three colour ramps for more.
std::vector<Rgb> default_palette(int which, int32_t n);
// n greys: odd multiples of s = 256 / n first, then even ones, at most 255.
std::vector<Rgb> grey_ramp(int32_t n);

constexpr uint32_t kCubeCells = 32768;
// The inverse colour table of a palette: 32768 indexes by cube cell.
void build_inverse_table(const Rgb* palette, int32_t count, uint16_t* table);
// Median cut of a histogram of 32768 cube cells into `count` colours;
// missing entries come from table A.
std::vector<Rgb> median_cut(const uint16_t* histogram, int32_t count);

// Answers parameter 2108: 513 or 514 makes that fixed table the window
// palette (256 entries) with its inverse table, and keeps it when the
// image palette changes; 11095 for other values.
int set_window_table(Context& cx, ImageRecord& r, int32_t value);
// The palette hook: rebuilds the inverse table after the window palette
// changed, or derives the window palette from a changed image palette
// unless one was given.
void palette_changed(Handle h, int window);
// Makes the window palette (2117) the given colours with their inverse
// table.
int set_window_colours(Context& cx, ImageRecord& r, const std::vector<Rgb>& colours);

// Builds the window palette of `count` entries: 11093 when the image palette
// has fewer than 2 entries; a true-colour image (24 bits, or 8 bits in 3
// planes, or 1 bit in 24) whose window palette is smaller takes the median
// cut of its colour histogram, and its colour collection stops.
int build_window_palette(Handle h, int32_t count);

// Palette types 512 (the image's own, derived for an image of more than
// 8 bits a pixel without one by drawing it whole and cutting its colours), 513 (table A), 514 (table B), 515
// (16 system colours, then the image's): 11090 for another type, 11062
// for a bad first or count, 11091 for a format other than 6700. Bitonal
// images answer with table B.
int get_image_palette(Handle h, int32_t first, int32_t count, int type, int32_t* rgb, int format);

}  // namespace qzd
