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
// its resolutions and the file reader's per-image header block (the global
// it lives in while a call works on it, and the block).
struct WorkingState {
  uint16_t x_resolution = 0;
  uint16_t y_resolution = 0;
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
