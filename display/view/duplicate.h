// Duplicating an image into a second view: the target becomes an
// independent image with its own copies of the source's blocks, keeping
// its handle and its window, and its scale and scroll are then set from
// the source's by a view mode.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

enum DuplicateMode : int32_t {
  kDupSameArea = 3300,   // the target shows what the source window shows
  kDupSameScale = 3301,  // the source's scale and scroll, for the target's window size
  kDupSelection = 3302,  // zoomed onto the source's shown selection (else as 3300)
};

// Copies `source` into `target` and sets the target's view by `mode`: a
// view mode 3300-3302, or a fit method (3400, 3402-3405) applied to the
// copy; anything else is 11010. 11009 for a bad handle, 11095 when both are
// the same image; the source must be ready to draw and the target have a
// valid window. Caches (decoded lines and runs, a reader's index) are not
// copied: the copy reads its file again. On failure the target is as it
// was and nothing is left allocated.
int duplicate_image(Handle source, Handle target, int32_t mode);

}  // namespace qzd
