// Shared by the fuzz targets that run programs of calls on pages made from
// their input: the input read a byte at a time, a page handed to ReadImage
// in one block of packed rows, and a page's rows taken back through
// WriteImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qz40m32.h"

namespace qz_fuzz {

// The input, read a byte at a time (0 past its end).
struct ProgramInput {
  const uint8_t* data;
  size_t size, at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int16_t i16() {
    const uint16_t lo = byte();
    return int16_t(uint16_t(lo | byte() << 8));
  }
};

inline int16_t& rows_left() {
  static int16_t left = 0;
  return left;
}

inline int16_t give_rows() {
  const int16_t n = rows_left();
  rows_left() = 0;
  return n;
}

// A new handle holding the packed rows (first pixel in the high bit, a 1
// bit black) of a page width x height, or -1.
inline int16_t page_of_rows(std::vector<uint8_t>& rows, int width, int height) {
  rows_left() = int16_t(height);
  QzReadDescriptor d{210, int16_t(width), int16_t(height), 300, 300, 1, rows.data(), give_rows};
  return ReadImage(&d);
}

inline std::vector<uint8_t>& written_rows() {
  static std::vector<uint8_t> rows;
  return rows;
}

inline std::vector<uint8_t>& row_block() {
  static std::vector<uint8_t> block(1 << 16);
  return block;
}

inline int16_t collect_rows(int32_t count) {
  if (count < 0 || size_t(count) > row_block().size()) std::abort();
  written_rows().insert(written_rows().end(), row_block().begin(), row_block().begin() + count);
  return 0;
}

// WriteImage's answer for the page's rows (1 bits black, padded to whole
// bytes), left in *rows; the descriptor gets the width and height written.
inline int16_t rows_of_page(int16_t handle, QzWriteDescriptor* d, std::vector<uint8_t>* rows) {
  *d = QzWriteDescriptor{};
  d->marker = 210;
  d->orientation = 1;
  d->block_size = static_cast<uint32_t>(row_block().size());
  d->data = row_block().data();
  d->write_rows = collect_rows;
  written_rows().clear();
  const int16_t rc = WriteImage(handle, d);
  rows->swap(written_rows());
  return rc;
}

}  // namespace qz_fuzz
