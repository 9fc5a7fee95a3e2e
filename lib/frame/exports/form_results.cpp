/*
 * Computes a forms operation into a separate blank image and hands over the result by exchanging
 * bitmaps, so that a failure leaves the caller's image as it was. It also holds the shared refusal
 * for unsupported operations.
 */
#include "lib/frame/exports/form_results.h"

#include <utility>

#include "lib/base/errors.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {

int replace_with_result(int16_t handle, const ResultOperation& operation) {
  const ImageRecord* image = held_image_record(handle);
  if (!image || !image->bitmap || image_checked_out(handle)) {
    set_last_error(QZ_ERR_BAD_HANDLE);
    return -1;
  }
  const int16_t target = BlankImage(static_cast<int16_t>(image->bitmap->width),
                                    static_cast<int16_t>(image->bitmap->height),
                                    static_cast<int16_t>(image->x_resolution),
                                    static_cast<int16_t>(image->y_resolution));
  if (target < 0) return -1;
  int result = -1;
  int32_t code = 0;
  if (operation(target) != -1) {
    // Both records are looked up again because the operation may have freed or checked out either
    // image since the first lookup.
    ImageRecord* mine = held_image_record(handle);
    ImageRecord* made = held_image_record(target);
    if (mine && made && !image_checked_out(handle) && !image_checked_out(target)) {
      std::swap(mine->bitmap, made->bitmap);
      std::swap(mine->rows_borrowed, made->rows_borrowed);
      result = 0;
    } else {
      // The operation freed or checked out one of the two images.
      code = QZ_ERR_BAD_HANDLE;
    }
  } else {
    code = last_error();
  }
  if (valid_handle(target)) FreeImage(target);
  // Set after FreeImage, so that the code reported is the one saved above.
  if (result != 0) set_last_error(code);
  return result;
}

int not_available() {
  set_last_error(QZ_ERR_NOT_SUPPORTED);
  return -1;
}

}  // namespace qz
