// Reading the image behind a handle as a naive page.
#pragma once

#include <gtest/gtest.h>

#include "kit/naive_page.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/image/model/bitmap_resize.h"
#include "qz40m32.h"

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

// A new handle whose image is the page, at the given resolutions; the rows
// carry the keep id like any held image's.
inline int16_t new_handle_holding(const NaivePage& page, int16_t x_resolution = 300,
                                  int16_t y_resolution = 300) {
  const int16_t h = BlankImage(static_cast<int16_t>(page.width()), static_cast<int16_t>(page.height()),
                               x_resolution, y_resolution);
  EXPECT_GE(h, 0);
  ImageRecord* record = image_slot(h);
  const int32_t old = mem_set_id(kKeepId);
  free_bitmap_lines(record->bitmap);
  page.fill_header(record->bitmap);
  mem_set_id(old);
  return h;
}

}  // namespace qz::test
