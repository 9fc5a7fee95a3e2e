// Images behind handles for the export tests: put a naive page behind a new
// handle, read a handle's image back, count what a failure left behind.
#pragma once

#include <gtest/gtest.h>

#include "kit/handle_pages.h"
#include "kit/naive_page.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/working_image.h"
#include "qz40m32.h"

namespace qz::test {

// A new handle holding the page (rows with `spare` bytes after their zeros),
// owned by the handle like any image.
inline int16_t handle_of(const NaivePage& page, size_t spare = 7) {
  const int16_t h = BlankImage(static_cast<int16_t>(page.width()), 1, 300, 300);
  EXPECT_GE(h, 0);
  if (h < 0) return h;
  ImageRecord* record = image_slot(h);
  free_bitmap(record->bitmap, true);
  record->bitmap = page.to_bitmap(spare);
  set_bitmap_owner(record->bitmap, kKeepId);
  mem_set_owner_id(record->bitmap, kKeepId);
  return h;
}

// Runs `call` with the n-th allocation failing, for n = 0, 1, ... until the
// call succeeds. After every failure the call must have returned -1 with
// 4001, left no work block and no block at all beyond what it found, and
// `intact()` must hold. Returns how many failures were tried.
template <class Call, class Intact>
long fail_each_allocation(Call call, Intact intact) {
  for (long k = 0;; ++k) {
    const size_t blocks = mem_count_blocks();
    mem_fail_after(k);
    const int16_t result = call();
    mem_fail_after(-1);
    if (result != -1) return k;
    EXPECT_EQ(TbError(), 4001) << "failing after " << k;
    EXPECT_EQ(mem_count_blocks_with_id(kWorkId), 0u) << "failing after " << k;
    EXPECT_EQ(mem_count_blocks(), blocks) << "failing after " << k;
    intact(k);
    if (k > 100000) {
      ADD_FAILURE() << "never succeeds";
      return k;
    }
  }
}

}  // namespace qz::test
