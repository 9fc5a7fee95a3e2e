// Counting export: CountRect.
#include "lib/clean/count_black.h"
#include "lib/image/io/image_table.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

using namespace qz;

extern "C" {

int32_t CountRect(int16_t handle, int16_t column, int16_t first_line, int16_t column_count,
                  int16_t line_count) {
  return framed<int32_t>(
      call::CountRect,
      [&] {
        trace_int(handle);
        trace_int(column);
        trace_int(first_line);
        trace_int(column_count);
        trace_int(line_count);
      },
      [&]() -> int32_t {
        const ImageRecord* record = held_image_record(handle);
        if (!record) return -1;
        // Read where the image is held: nothing is checked out.
        return count_black(record->bitmap, column, first_line, column_count, line_count);
      });
}

}  // extern "C"
