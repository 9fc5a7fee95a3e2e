// Page exports: ImageFlip, ImbedImage, BlackOut, ImageStat.
#include <algorithm>
#include <cstddef>
#include <string>

#include "lib/image/model/image_logic.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/tracking.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/objects/black_objects.h"
#include "lib/image/model/bitmap_resize.h"
#include "qz40m32.h"

namespace qz {
namespace {

static_assert(sizeof(QzImageStat) == 20);
static_assert(offsetof(QzImageStat, width) == 8);
static_assert(offsetof(QzImageStat, object_count) == 12);
static_assert(offsetof(QzImageStat, last_object_id) == 16);

// The letters of an ImageFlip code: mirror first, then upside down, then
// the base. False for a code that is not one (nothing is done then): the
// whole code is read before anything is done.
bool flip_letters(int code, std::string& letters) {
  if (code < 0 || code > 313) return false;
  if (code >= 200) {
    letters += 'M';
    code -= 200;
  }
  if (code >= 100) {
    letters += 'U';
    code -= 100;
  }
  if (code == 0) return true;
  const char* base = turn_code_letters(code);
  if (!base) return false;
  letters += base;
  return true;
}

// The combine of ImbedImage, done on a copy of the target that replaces
// the target's rows only once it is complete: a failure on the way leaves
// both images as they were.
int imbed(ImageRecord* target, ImageRecord* source, int32_t column, int32_t line, int mode) {
  const int op = mode & ~4;
  const bool inverted = (mode & 4) != 0;
  BitmapHeader* tb = target->bitmap;
  BitmapHeader* sb = source->bitmap;
  const int64_t need_width = int64_t{sb->width} + column;
  const int64_t need_height = int64_t{sb->height} + line;
  if (op < kLogicAnd || op > kLogicXor ||
      !page_size_fits(std::max<int64_t>(need_width, tb->width),
                      std::max<int64_t>(need_height, tb->height))) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const bool same = target == source;
  AllocIdScope work_id(kWorkId);
  BitmapHeader* work = copy_bitmap(tb);
  if (need_width > work->width) fit_bitmap_width(work, static_cast<uint32_t>(need_width));
  if (need_height > work->height) extend_bitmap_height(work, static_cast<uint32_t>(need_height));
  BitmapHeader* src = same ? work : sb;
  if (inverted) {
    if (!same) {
      src = copy_bitmap(sb);
      mask_invert(src);
    }
    mask_invert(work);
  }
  const int result = combine_images(work, src, column, line, op);
  if (inverted) {
    mask_invert(work);
    if (!same) free_bitmap(src, true);
  }
  // Commit: the target takes the finished rows; a target that grew records
  // the lines and columns added at its bottom and right on its own tracks.
  const int32_t added_lines = static_cast<int32_t>(int64_t{work->height} - tb->height);
  const int32_t added_columns = static_cast<int32_t>(int64_t{work->width} - tb->width);
  if (target->rows_borrowed) {
    mem_free(tb->lines);
    tb->lines = nullptr;
    target->rows_borrowed = 0;
  } else {
    free_bitmap_lines(tb);
  }
  tb->lines = work->lines;
  tb->height = work->height;
  tb->width = work->width;
  set_bitmap_owner(tb, kKeepId);
  mem_free(work);
  if (added_lines != 0 || added_columns != 0) track_crop(target, 0, added_lines, 0, added_columns);
  return result;
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t ImageFlip(int16_t handle, int16_t code) {
  return framed(
      call::ImageFlip,
      [&] {
        trace_int(handle);
        trace_int(code);
      },
      [&] {
        if (!held_image_record(handle)) return -1;
        std::string letters;
        if (!flip_letters(code, letters)) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        AllocIdScope work(kWorkId);
        // Flips and inversion edit the rows in place (a grown row keeps its
        // owner), so the rows keep their ids while out: no row has to be
        // handed to the held id and back. A quarter turn builds new rows and
        // leaves the old ones in the spare header, which the held id marks
        // as the image's own for the check-in to release.
        WorkingImageCheckout out(handle, turn_letters_edit_in_place(letters.c_str()) ? 1 : 0);
        if (!out.ok()) return -1;
        rotate_image_all_or_nothing(current_image, letters.c_str());
        return out.check_in();
      });
}

int16_t ImbedImage(int16_t target, int16_t source, int16_t column, int16_t line, int16_t mode) {
  return framed(
      call::ImbedImage,
      [&] {
        trace_int(target);
        trace_int(source);
        trace_int(column);
        trace_int(line);
        trace_int(mode);
      },
      [&] {
        ImageRecord* t = held_image_record(target);
        if (!t) return -1;
        ImageRecord* s = held_image_record(source);
        if (!s) return -1;
        return imbed(t, s, column, line, mode);
      });
}

int16_t BlackOut(int16_t handle, const int32_t* rectangle) {
  return framed(
      call::BlackOut,
      [&] {
        trace_int(handle);
        trace_pointer(rectangle);
      },
      [&] {
        const ImageRecord* record = held_image_record(handle);
        if (!record) return -1;
        if (!rectangle) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        int32_t x = static_cast<int16_t>(rectangle[0] & 0xFFFF);
        int32_t y = static_cast<int16_t>(rectangle[1] & 0xFFFF);
        int32_t w = static_cast<int16_t>(rectangle[2] & 0xFFFF);
        int32_t h = static_cast<int16_t>(rectangle[3] & 0xFFFF);
        const BitmapHeader* image = record->bitmap;
        if (!clip_rect_to_image(x, y, w, h, image->width, image->height)) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        AllocIdScope work(kWorkId);
        WorkingImageCheckout out(handle, 0);
        if (!out.ok()) return -1;
        paint_rect_all_or_nothing(current_image, x, y, w, h, kBlack);
        return out.check_in();
      });
}

int16_t ImageStat(int16_t handle, QzImageStat* stat, int16_t set) {
  return framed(
      call::ImageStat,
      [&] {
        trace_int(handle);
        trace_image_stat(stat);
      },
      [&] {
        ImageRecord* record = held_image_record(handle);
        if (!record) return -1;
        if (!stat) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        if (set != 0) {
          record->x_resolution = static_cast<uint16_t>(stat->x_resolution);
          record->y_resolution = static_cast<uint16_t>(stat->y_resolution);
          record->file_type = static_cast<uint16_t>(stat->file_type);
          record->file_flags = static_cast<uint16_t>(stat->file_flags);
        }
        int32_t objects = 0;
        int32_t last_id = 0;
        image_object_stats(*record, &objects, &last_id);
        stat->x_resolution = static_cast<int16_t>(record->x_resolution);
        stat->y_resolution = static_cast<int16_t>(record->y_resolution);
        stat->file_type = static_cast<int16_t>(record->file_type);
        stat->file_flags = static_cast<int16_t>(record->file_flags);
        stat->width = static_cast<int16_t>(record->bitmap->width & 0xFFFF);
        stat->height = static_cast<int16_t>(record->bitmap->height & 0xFFFF);
        stat->object_count = objects;
        stat->last_object_id = last_id;
        return 0;
      });
}

}  // extern "C"
