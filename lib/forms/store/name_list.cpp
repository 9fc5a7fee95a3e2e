/*
 * Keeps an owned array of texts in which the count can shrink and grow again without allocating.
 * Appending and assigning both go through SetCount, which alone allocates, so growth past the
 * capacity replaces the whole array and ends references to its elements.
 */
#include "lib/forms/store/name_list.h"

#include <memory>
#include <utility>

#include "qz40m32.h"

namespace qz {

// The member initializers have already made this list empty, which the assignment relies on.
NameList::NameList(const NameList& other) { *this = other; }

NameList& NameList::operator=(const NameList& other) {
  if (this == &other) return *this;
  SetCount(other.count_);
  for (int32_t i = 0; i < other.count_; ++i) texts_[i].assign(other.texts_[i]);
  return *this;
}

NameList::~NameList() { delete[] texts_; }

void NameList::swap(NameList& other) noexcept {
  std::swap(count_, other.count_);
  std::swap(capacity_, other.capacity_);
  std::swap(texts_, other.texts_);
  std::swap(step_, other.step_);
}

void NameList::SetCount(int32_t n) {
  if (n == count_) return;
  if (n < 0) raise_error(QZ_ERR_NEGATIVE_SIZE);
  if (n <= capacity_) {
    // Texts between the count and the capacity keep their old contents and reappear if the count
    // rises again.
    count_ = n;
    return;
  }
  // Held by the smart pointer so that an exception while copying frees the new array and leaves
  // the list as it was.
  std::unique_ptr<GrowString[]> fresh(new GrowString[static_cast<size_t>(n)]);
  for (int32_t i = 0; i < n; ++i) fresh[i].set_grow_step(kTextGrowStep);
  for (int32_t i = 0; i < count_; ++i) fresh[i].assign(texts_[i]);
  delete[] texts_;
  texts_ = fresh.release();
  capacity_ = n;
  count_ = n;
}

void NameList::Append(const char* text) {
  SetCount(count_ + 1);
  texts_[count_ - 1].assign_text(text);
}

void NameList::Append(const GrowString& text) {
  // Growing deletes the old array, and a reference into it would dangle.
  GrowString copy(text);  // text may be one of this list's own
  SetCount(count_ + 1);
  texts_[count_ - 1].assign(copy);
}

}  // namespace qz
