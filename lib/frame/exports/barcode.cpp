// Barcode export: ReadBarcode.
#include <cstdint>

#include "lib/base/errors.h"
#include "lib/forms/barcode.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

using namespace qz;

extern "C" {

int16_t ReadBarcode(int16_t handle, int16_t left, int16_t top, int16_t width, int16_t height,
                    int16_t flags, char* text) {
  return framed(
      call::ReadBarcode,
      [&] {
        trace_int(handle);
        trace_int(left);
        trace_int(top);
        trace_int(width);
        trace_int(height);
        trace_int(flags);
      },
      [&]() -> int {
        // An unknown handle returns before the bad-argument error is set, so that error stands
        // only for the checks below.
        const ImageRecord* record = held_image_record(handle);
        if (!record) return -1;
        // Set ahead of the checks because each of them returns a bare -1.
        set_last_error(QZ_ERR_BAD_ARGUMENT);
        const BitmapHeader* bitmap = record->bitmap;
        const uint16_t bits = static_cast<uint16_t>(flags);
        if (left < 0 || top < 0 || bitmap == nullptr) return -1;
        // The rectangle may end exactly at the page edge: on a page 1000 wide, left 900 with width
        // 100 passes and width 101 is refused.
        if (int32_t{left} + width > static_cast<int64_t>(bitmap->width)) return -1;
        if (int32_t{top} + height > static_cast<int64_t>(bitmap->height)) return -1;
        // Only bits 0, 1 and 8 may be set, and at least one must be: 0x102 passes, 4 and 0 do not.
        if (bits == 0 || (bits & ~0x103u) != 0 || text == nullptr) return -1;
        // Read where the image is held: nothing is changed.
        return read_barcode(bitmap, left, top, width, height, bits, text) == 0 ? 0 : -1;
      });
}

}  // extern "C"
