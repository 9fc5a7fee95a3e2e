/*
 * Appends to and removes from an array that the caller holds as pointer, count and capacity,
 * moving the records as raw bytes, so their type must be trivially copyable.
 */
#include "lib/objects/object_arrays.h"

#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/errors.h"

namespace qz {

int32_t object_array_append(void** array, int32_t* count, int32_t* capacity, size_t record_size,
                            const void* record) {
  if (*array == nullptr) {
    if (*capacity < 2) *capacity = 10;
    if (*count < 0 || *count > *capacity) *count = 0;
    *array = QZ_ALLOC(static_cast<size_t>(*capacity) * record_size);
  }
  if (*count >= *capacity) {
    // Growing by half gives 50, 75, 112; a capacity of 1 would stay at 1, so count + 1 takes over.
    int32_t grown = *capacity + *capacity / 2;
    if (grown <= *count) grown = *count + 1;
    *array = mem_realloc(*array, static_cast<size_t>(grown) * record_size);
    if (*array == nullptr) fatal_out_of_memory();
    *capacity = grown;
  }
  auto* bytes = static_cast<uint8_t*>(*array);
  // The record is read after the block may have moved, so it must not lie inside the array.
  std::memcpy(bytes + static_cast<size_t>(*count) * record_size, record, record_size);
  return (*count)++;
}

void object_array_remove(void* array, int32_t* count, size_t record_size, int32_t index) {
  if (array == nullptr || index < 0 || index >= *count) return;
  auto* bytes = static_cast<uint8_t*>(array);
  const size_t later = static_cast<size_t>(*count - index - 1) * record_size;
  std::memmove(bytes + static_cast<size_t>(index) * record_size,
               bytes + static_cast<size_t>(index + 1) * record_size, later);
  --*count;
}

}  // namespace qz
