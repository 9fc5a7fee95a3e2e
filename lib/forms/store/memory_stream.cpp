/*
 * Moves bytes between a caller's buffers and a growable array through one position that Write,
 * Read and Seek share. The stream keeps only pointers to the array, which must outlive it. Seek
 * may go past the end without changing the array; a later Write there fills the gap.
 */
#include "lib/forms/store/memory_stream.h"

#include <cstring>

#include "qz40m32.h"

namespace qz {

MemoryStream MemoryStream::ReadWrite(GrowString* array, int32_t caller_word, int32_t start) {
  return MemoryStream(array, array, caller_word, start);
}

MemoryStream MemoryStream::ReadOnly(const GrowString* array, int32_t caller_word, int32_t start) {
  // The null write pointer is what marks the stream read-only for Write.
  return MemoryStream(nullptr, array, caller_word, start);
}

void MemoryStream::Write(const void* bytes, int32_t count) {
  if (!write_) raise_error(kErrNoRecord);
  if (count < 0 || position_ < 0) raise_error(QZ_ERR_NEGATIVE_SIZE);
  if (count == 0) return;
  // Summed in 64 bits so that a position near INT32_MAX cannot wrap before the check.
  const int64_t end = int64_t{position_} + count;
  if (end > INT32_MAX) raise_error(QZ_ERR_NEGATIVE_SIZE);
  const int32_t old_length = write_->length();
  // With length 10, position 12 and count 4, the array grows to 16 and bytes 10 and 11 are zeroed.
  if (end > old_length) {
    write_->set_size(static_cast<int32_t>(end));
    // Bytes between the old end and the position were never written.
    if (position_ > old_length) std::memset(write_->data() + old_length, 0, static_cast<size_t>(position_ - old_length));
  }
  std::memmove(write_->data() + position_, bytes, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
}

int32_t MemoryStream::Read(void* destination, int32_t count) {
  const int32_t length = read_ ? read_->length() : 0;
  // Tested before the destination, so past the end even a null destination gives 0.
  if (position_ > length) return 0;
  if (!destination) raise_error(kErrBadSelector);
  if (count <= 0 || position_ < 0) return 0;
  // With length 10, position 7 and count 5, n is 3.
  const int32_t n = count < length - position_ ? count : length - position_;
  if (n > 0) std::memcpy(destination, read_->data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t MemoryStream::Seek(int32_t offset, int32_t origin) {
  int64_t base;
  switch (origin) {
    case 0: base = start_; break;
    case 1: base = position_; break;
    case 2: base = read_ ? read_->length() : 0; break;
    default: return position_ - start_;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  position_ = static_cast<int32_t>(target);
  return position_ - start_;
}

}  // namespace qz
