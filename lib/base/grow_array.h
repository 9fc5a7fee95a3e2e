// A typed growable array: a length in use, a capacity, a buffer owned by the
// array and a grow step, the least number of elements added when the array
// must grow (10 for a default-constructed array, 0 for a copy, which then
// grows to exactly what is asked).
//
// SetLength(n): nothing when n is the length; a negative n raises 4100 and
// changes nothing; an n within the capacity only moves the length (elements
// past it are kept); otherwise the capacity becomes length + step when the
// step is not 0 and n is below length + step, else n, the first
// min(n, length) elements move over and the old buffer is released. New
// elements are value-initialised (zero for numbers and pointers).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "qz40m32.h"

namespace qz {

// Throws TbException (lib/base/tb_exception.h).
[[noreturn]] void raise_error(int32_t code);

template <class T>
class GrowArray {
 public:
  explicit GrowArray(int32_t grow_step = 10) : step_(grow_step) {}
  GrowArray(const GrowArray& other) : step_(0) { Assign(other); }
  GrowArray& operator=(const GrowArray& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  GrowArray(GrowArray&& other) noexcept { swap(other); }
  GrowArray& operator=(GrowArray&& other) noexcept {
    if (this != &other) {
      GrowArray gone(std::move(other));
      swap(gone);
    }
    return *this;
  }
  ~GrowArray() { delete[] buffer_; }

  void SetLength(int32_t n) {
    if (n == length_) return;
    if (n < 0) raise_error(QZ_ERR_NEGATIVE_SIZE);
    if (n <= capacity_) {
      length_ = n;
      return;
    }
    const int32_t cap = (step_ != 0 && n < length_ + step_) ? length_ + step_ : n;
    std::unique_ptr<T[]> fresh(new T[static_cast<size_t>(cap)]());
    for (int32_t i = 0; i < length_; ++i) fresh[i] = std::move(buffer_[i]);
    delete[] buffer_;
    buffer_ = fresh.release();
    capacity_ = cap;
    length_ = n;
  }
  // Copies the other array's elements (its length, not its capacity).
  void Assign(const GrowArray& other) { Assign(other.buffer_, other.length_); }
  void Assign(const T* items, int32_t n) {
    if (n > 0 && items >= buffer_ && items < buffer_ + capacity_) {
      // The source lies inside this array: growing would release it.
      GrowArray copy(0);
      copy.Assign(items, n);
      Assign(copy);
      return;
    }
    SetLength(n);
    for (int32_t i = 0; i < n; ++i) buffer_[i] = items[i];
  }
  // Adds one element at the end.
  void push_back(const T& item) {
    T copy = item;  // item may live in this array
    SetLength(length_ + 1);
    buffer_[length_ - 1] = std::move(copy);
  }
  // Removes element i by moving the last element into its place.
  void remove_swap_last(int32_t i) {
    if (i != length_ - 1) buffer_[i] = std::move(buffer_[length_ - 1]);
    buffer_[length_ - 1] = T();
    --length_;
  }
  void clear() { length_ = 0; }
  void set_grow_step(int32_t step) { step_ = step; }

  int32_t length() const { return length_; }
  int32_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  int32_t capacity() const { return capacity_; }
  int32_t grow_step() const { return step_; }
  T* data() { return buffer_; }
  const T* data() const { return buffer_; }
  T& operator[](int32_t i) { return buffer_[i]; }
  const T& operator[](int32_t i) const { return buffer_[i]; }
  T& back() { return buffer_[length_ - 1]; }
  const T& back() const { return buffer_[length_ - 1]; }
  T* begin() { return buffer_; }
  T* end() { return buffer_ + length_; }
  const T* begin() const { return buffer_; }
  const T* end() const { return buffer_ + length_; }

  void swap(GrowArray& other) noexcept {
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(buffer_, other.buffer_);
    std::swap(step_, other.step_);
  }

 private:
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  T* buffer_ = nullptr;
  int32_t step_ = 0;
};

}  // namespace qz
