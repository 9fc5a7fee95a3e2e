// A byte stream over a growable byte array: writes land at the position
// and grow the array, reads copy out and stop at the array's end. The
// source and sink of the compressed image data of stored values.
#pragma once

#include <cstdint>

#include "lib/base/tb_exception.h"

namespace qz {

class MemoryStream {
 public:
  // Reading and writing the array; position = start.
  static MemoryStream ReadWrite(GrowString* array, int32_t caller_word, int32_t start);
  // Reading only: a write raises 4117.
  static MemoryStream ReadOnly(const GrowString* array, int32_t caller_word, int32_t start);

  // Copies count bytes at the position, growing the array when they end
  // past it; a gap between the array's end and the position is zero-filled.
  // Raises 4117 on a read-only stream; a negative count raises 4100.
  void Write(const void* bytes, int32_t count);
  // Copies out at most count bytes from the position and advances; 0 at or
  // past the end. A null destination raises 4103.
  int32_t Read(void* destination, int32_t count);
  // origin 0: start + offset; 1: position + offset; 2: length + offset;
  // any other origin keeps the position. A position that would fall below 0
  // (or overflow) is refused: the position stays and the result is -1.
  // Result: position - start.
  int32_t Seek(int32_t offset, int32_t origin);

  int32_t position() const { return position_; }
  int32_t start() const { return start_; }
  int32_t caller_word() const { return caller_word_; }

 private:
  MemoryStream(GrowString* write, const GrowString* read, int32_t word, int32_t start)
      : write_(write), read_(read), caller_word_(word), position_(start), start_(start) {}

  GrowString* write_;
  const GrowString* read_;
  int32_t caller_word_;
  int32_t position_;
  int32_t start_;
};

}  // namespace qz
