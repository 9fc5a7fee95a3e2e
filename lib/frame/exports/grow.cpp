// Dilation and erosion exports: ImageGrow, ImageErode.
#include <cstdio>

#include "lib/base/memory.h"
#include "lib/clean/dilate.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

// The command text of the dilation driver for a mode (0 both directions,
// horizontal first; 1 vertical; 2 horizontal; 3 both, vertical first), or
// false for a mode above 3.
bool step_text(bool grow, uint16_t mode, int16_t size, char (&text)[32]) {
  const char h = grow ? 'H' : 'h';
  const char v = grow ? 'V' : 'v';
  switch (mode) {
    case 0: std::snprintf(text, sizeof text, "%c%d%c%d", h, size, v, size); return true;
    case 1: std::snprintf(text, sizeof text, "%c%d", v, size); return true;
    case 2: std::snprintf(text, sizeof text, "%c%d", h, size); return true;
    case 3: std::snprintf(text, sizeof text, "%c%d%c%d", v, size, h, size); return true;
    default: return false;
  }
}

int grow_or_erode(bool grow, int16_t handle, int16_t size, uint16_t mode) {
  if (!held_image_record(handle)) return -1;
  char text[32];
  if (!step_text(grow, mode, size, text)) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  AllocIdScope work(kWorkId);
  WorkingImageCheckout out(handle, 0);
  if (!out.ok()) return -1;
  // The driver is all or nothing: a failure inside leaves the image as it
  // was, and the guard checks it back in.
  const int result = dilate_image(current_image, 0, 0, text);
  if (out.check_in() != 0) return -1;
  return result;
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t ImageGrow(int16_t handle, int16_t size, uint16_t mode) {
  return framed(
      call::ImageGrow,
      [&] {
        trace_int(handle);
        trace_int(size);
        trace_int(mode);
      },
      [&] { return grow_or_erode(true, handle, size, mode); });
}

int16_t ImageErode(int16_t handle, int16_t size, uint16_t mode) {
  return framed(
      call::ImageErode,
      [&] {
        trace_int(handle);
        trace_int(size);
        trace_int(mode);
      },
      [&] { return grow_or_erode(false, handle, size, mode); });
}

}  // extern "C"
