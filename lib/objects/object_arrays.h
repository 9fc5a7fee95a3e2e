// Growable arrays of fixed-size records, kept as a pointer, a count and a
// capacity (the object list and its companion lists use them). Blocks come
// from the tracked allocator; running out of memory takes the fatal exit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Appends one record. When *array is null a block of capacity records is
// allocated (a capacity below 2 becomes 10); when the count has reached the
// capacity the capacity grows by half. Returns the new record's index.
int32_t object_array_append(void** array, int32_t* count, int32_t* capacity, size_t record_size,
                            const void* record);

// Removes record index, moving the later records down. An index below 0 or
// at or beyond the count does nothing.
void object_array_remove(void* array, int32_t* count, size_t record_size, int32_t index);

// Typed form of the append.
template <class T>
int32_t array_append(T** array, int32_t* count, int32_t* capacity, const T& record) {
  void* raw = *array;
  int32_t index = object_array_append(&raw, count, capacity, sizeof(T), &record);
  *array = static_cast<T*>(raw);
  return index;
}

}  // namespace qz
