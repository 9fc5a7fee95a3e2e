// A list of texts: directory listings, zone and group names. The list owns
// its texts; texts past the count stay allocated for reuse.
#pragma once

#include <cstdint>

#include "lib/base/tb_exception.h"

namespace qz {

// The grow step the forms code gives its texts and byte arrays.
constexpr int32_t kTextGrowStep = 10;

class NameList {
 public:
  NameList() = default;
  NameList(const NameList& other);
  NameList& operator=(const NameList& other);
  ~NameList();

  // n equal to the count: nothing; negative: raises 4100 and changes
  // nothing; within the capacity: only the count moves; otherwise exactly
  // n texts are allocated (the grow step is not used), the first
  // min(n, count) texts are copied over and the old array is released.
  void SetCount(int32_t n);
  // SetCount(count + 1) and the text as the new last name.
  void Append(const char* text);
  void Append(const GrowString& text);

  // Exchanges the two lists' texts, counts and capacities.
  void swap(NameList& other) noexcept;

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  int32_t grow_step() const { return step_; }
  GrowString& operator[](int32_t i) { return texts_[i]; }
  const GrowString& operator[](int32_t i) const { return texts_[i]; }

 private:
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  GrowString* texts_ = nullptr;
  int32_t step_ = kTextGrowStep;
};

}  // namespace qz
