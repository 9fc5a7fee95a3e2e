// A scanned frame as a packed device-independent bitmap: the 40-byte
// information header, the colour table (black and white at depth 1, 256
// greys at depth 8, none for colour), then the rows bottom-up, each padded
// to 32 bits, colour as BGR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace twain {

struct ScanFrame {
  int width = 0;            // pixels per line
  int height = 0;           // lines
  int depth = 0;            // 1 or 8 bits per sample
  bool colour = false;      // interleaved RGB samples
  int bytes_per_line = 0;   // of the scanner's rows
  double dpi_x = 0, dpi_y = 0;
};

// Bytes of one DIB row of the frame, padded to 32 bits.
size_t dib_stride(const ScanFrame& f);
// Size of the whole packed bitmap; 0 when the frame is not one we can hold
// (bad depth, empty, or more than `limit` bytes).
size_t dib_size(const ScanFrame& f, size_t limit);
// Writes the header and colour table of the packed bitmap into `out`.
void write_dib_header(const ScanFrame& f, std::uint8_t* out);
// Writes scanner row `y` (top-down, bytes_per_line bytes, SANE's 1 black at
// depth 1) into its place in the packed bitmap at `out`.
void write_dib_row(const ScanFrame& f, int y, const std::uint8_t* src, std::uint8_t* out);

}  // namespace twain
