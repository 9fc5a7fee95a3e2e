// A page under processing: the header that holds its rows and the spare
// header that whole-page rebuilds (transposition) fill before the two are
// exchanged. Steps take the page they work on; only the session frame knows
// which page is the working image.
#pragma once

#include <cstdint>
#include <utility>

#include "lib/image/model/bitmap.h"

namespace qz {

// State that follows a page between the file layer and the clean-up steps:
// its resolutions, the size it was read at, and the file reader's
// per-image header block (the global it lives in while a call works on it,
// and the block).
struct WorkingState {
  uint16_t x_resolution = 0;
  uint16_t y_resolution = 0;
  // The size recorded when the image was read (by PreLoadImage), for the
  // size options SIZE_SAME, SIZE_SAMEW and SIZE_SAMEH; 0 when none was.
  // It belongs to the image: it comes with it at check-out and goes back
  // at check-in, so no other image's read can leave it behind.
  uint32_t original_width = 0;
  uint32_t original_height = 0;
  void** reader_slot = nullptr;
  void* reader_block = nullptr;
};

struct WorkPage {
  BitmapHeader* image = nullptr;
  BitmapHeader* spare = nullptr;
  WorkingState* state = nullptr;
  void swap() { std::swap(image, spare); }
};

}  // namespace qz
