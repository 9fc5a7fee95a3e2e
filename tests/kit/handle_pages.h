// Reading the image behind a handle as a naive page.
#pragma once

#include <gtest/gtest.h>

#include "kit/naive_page.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"

namespace qz::test {

// The page behind the handle; a handle without an image fails the test and
// gives an empty page. The allocator's guards are checked first, so an
// overrun shows where it happened rather than later.
inline NaivePage page_of(int16_t handle) {
  const ImageRecord* record = image_slot(handle);
  if (!record || !record->bitmap) {
    ADD_FAILURE() << "handle " << handle << " holds no image";
    return NaivePage();
  }
  mem_verify_all();
  return NaivePage::from_bitmap(*record->bitmap);
}

}  // namespace qz::test
