// The edge export: ImageResize.
#include "lib/base/messages.h"
#include "lib/frame/session.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz {
namespace {

int resize_image(int16_t handle, int16_t left, int16_t right, int16_t top, int16_t bottom,
                 int32_t flags) {
  ImageRecord* record = held_image_record(handle);
  if (!record) return -1;
  if (!record->bitmap) {
    set_last_error(QZ_ERR_BAD_HANDLE);
    return -1;
  }
  msg_level2("\nResizing Image...");
  // The image's own bitmap is resized in place (no check-out); new edges
  // are white, or black when they are to come out white after the
  // inversion below.
  const bool invert = (flags & 1) != 0;
  // The resize's own result is right + left, negative for every cut from
  // the sides: a refusal is told by the limits, asked first.
  if (!resize_fits(record->bitmap, top, right, bottom, left)) {
    msg_level3("\nIMAGE RESIZING FAILED, IMAGE SIZE ESTREMES EXCEEDED\n");
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  {
    // In place, so the change is recorded on this image's own tracks (and
    // on no image another export has out).
    TrackedRecordScope tracked(record);
    resize_bitmap(record->bitmap, top, right, bottom, left, invert ? kBlack : kWhite);
  }
  // The inversion changes no geometry and records nothing.
  if (invert && ImageFlip(handle, 10) != 0) return -1;
  msg_level2("done");
  return 0;
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t ImageResize(int16_t handle, int16_t left, int16_t right, int16_t top, int16_t bottom,
                    int32_t flags) {
  return framed(
      call::ImageResize,
      [&] {
        trace_int(handle);
        trace_int(left);
        trace_int(right);
        trace_int(top);
        trace_int(bottom);
        trace_int(flags);
      },
      [&] { return resize_image(handle, left, right, top, bottom, flags); });
}

}  // extern "C"
