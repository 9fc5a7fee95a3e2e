/*
 * Shared guards for the format readers and writers: each refusal records its error number before
 * taking the error exit, while a short read is only reported back through the count.
 */
#include "lib/image/io/format_checks.h"

#include "lib/base/errors.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/model/bitmap.h"

namespace qz {

void check_read_size(int64_t width, int64_t height) {
  if (!page_size_fits(width, height)) format_error("Image is too large.");
  if (width == 0 || height == 0) {
    set_last_error(QZ_ERR_IMAGE_FORMAT);
    error_exit_plain("\nIMAGE WIDTH OR LENGTH IS 0 (%u x %u)", static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
  }
}

void check_write_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    error_exit_plain("\nAN EMPTY IMAGE (%u x %u) CAN NOT BE SAVED", width, height);
  }
}

// One read may deliver less than asked, so the rest is requested until count is reached. End of
// file and a read failure both just stop the loop; callers compare the result with count.
int read_fully(int file, uint8_t* buffer, int count) {
  int got = 0;
  while (got < count) {
    int n = flex_read_bytes(file, buffer + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

void format_error(const char* text) {
  set_last_error(QZ_ERR_IMAGE_FORMAT);
  error_exit_plain("%s", text);
}

}  // namespace qz
