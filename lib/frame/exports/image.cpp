// Image handle exports: BlankImage, ImageDuplicate, SubImage, FreeImage,
// FreeAllImages, TbMorePages, DebugImgStats.
#include <new>

#include "lib/image/model/cut_sub_image.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/row_stager.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "lib/forms/forms_state.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "qz40m32.h"

namespace qz {
namespace {

// A slot being filled by an export. Everything built for it carries the
// work id until commit(); if the export fails first, the record goes to the
// teardown with the rest and the slot is empty again.
class NewImageSlot {
 public:
  NewImageSlot() : handle_(alloc_image_slot()) {}
  // Undoes a slot that never reached commit(). A negative handle means that no slot was obtained
  // or that commit() has already run, so there is nothing to undo. The record pointer is fetched
  // first because emptying the slot drops the table's pointer to it, and the record must still be
  // given the work id.
  ~NewImageSlot() {
    if (handle_ < 0) return;
    ImageRecord* record = image_slot(handle_);
    set_image_slot(handle_, nullptr);
    if (record) mem_set_owner_id(record, kWorkId);
  }
  // Two guards on one handle would let the destructor of one empty a slot that the other had
  // committed, so copying is ruled out.
  NewImageSlot(const NewImageSlot&) = delete;
  NewImageSlot& operator=(const NewImageSlot&) = delete;

  int handle() const { return handle_; }
  ImageRecord* record() const { return image_slot(handle_); }
  // The image is complete: it and its rows now belong to the handle.
  int commit() {
    ImageRecord* r = record();
    // The rows and the header are retagged by separate calls. Either one left with the work id
    // would go to the teardown while the handle still pointed at it.
    if (r->bitmap) {
      set_bitmap_owner(r->bitmap, kKeepId);
      mem_set_owner_id(r->bitmap, kKeepId);
    }
    const int h = handle_;
    // A handle of -1 disarms the destructor, so the number to return is saved in h first.
    handle_ = -1;
    return h;
  }

 private:
  int handle_;
};

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

int16_t BlankImage(int16_t width, int16_t height, int16_t x_resolution, int16_t y_resolution) {
  return framed(
      call::BlankImage,
      [&] {
        trace_int(width);
        trace_int(height);
        trace_int(x_resolution);
        trace_int(y_resolution);
      },
      [&] {
        // Zero is accepted for either side. Refusing negatives here, before a slot is taken, also
        // keeps the casts to uint32_t below from wrapping: a height of -1 would become 4294967295
        // rows.
        if (width < 0 || height < 0) {
          set_last_error(QZ_ERR_BAD_ARGUMENT);
          return -1;
        }
        // The slot is taken before the work id comes into force, and commit() later retags the
        // bitmap and its rows but not the record.
        NewImageSlot slot;
        if (slot.handle() < 0) return -1;
        AllocIdScope work(kWorkId);
        ImageRecord* record = slot.record();
        record->x_resolution = static_cast<uint16_t>(x_resolution);
        record->y_resolution = static_cast<uint16_t>(y_resolution);
        record->file_type = 1;
        record->file_flags = 4;
        BitmapHeader* header = new_bitmap(static_cast<uint32_t>(height), static_cast<uint32_t>(width));
        record->bitmap = header;
        // Each line gets a run row of its own at the full width. A height of 0 skips the loop and
        // still gives an image with a handle.
        for (uint32_t y = 0; y < header->height; ++y) {
          header->lines[y].runs = new_blank_row(header->width);
        }
        // The rows were stored straight into the lines, so the cursors can be set to their starts
        // only once the loop is done.
        line_cursor_rewind_all(header);
        return slot.commit();
      });
}

int16_t ImageDuplicate(int16_t handle) {
  return framed(
      call::ImageDuplicate, [&] { trace_int(handle); },
      [&] {
        const ImageRecord* source = held_image_record(handle);
        if (!source) return -1;
        NewImageSlot slot;
        if (slot.handle() < 0) return -1;
        AllocIdScope work(kWorkId);
        ImageRecord* copy = slot.record();
        *copy = *source;
        // The struct assignment also copied the source's pointers. They are cleared before
        // copy_bitmap runs, so that a failure there cannot leave this record pointing at rows, a
        // file name, tracks or reader data that belong to the source. The duplicate therefore
        // starts without objects and with tracking off.
        copy->bitmap = nullptr;
        copy->rows_borrowed = 0;
        copy->owned_file_name = nullptr;
        copy->object_state = ImageObjects{};
        copy->track_count = 0;
        copy->tracks = nullptr;
        copy->tracking_on = 0;
        copy->reader_slot = nullptr;
        copy->reader_block = nullptr;
        copy->bitmap = copy_bitmap(source->bitmap);
        return slot.commit();
      });
}

int16_t SubImage(int16_t handle, int16_t x, int16_t y, int16_t width, int16_t height,
                 int16_t pad) {
  return framed(
      call::SubImage,
      [&] {
        trace_int(handle);
        trace_int(x);
        trace_int(y);
        trace_int(width);
        trace_int(height);
        trace_int(pad);
      },
      [&] {
        const ImageRecord* source = held_image_record(handle);
        if (!source) return -1;
        NewImageSlot slot;
        if (slot.handle() < 0) return -1;
        AllocIdScope work(kWorkId);
        ImageRecord* record = slot.record();
        // Only the resolution and the file type and flags are carried over; the source's objects
        // and tracks are not.
        record->x_resolution = source->x_resolution;
        record->y_resolution = source->y_resolution;
        record->file_type = source->file_type;
        record->file_flags = source->file_flags;
        // The header starts zeroed and is filled by cut_sub_image. If the cut fails, the early
        // return leaves it to the slot's destructor and the work id.
        record->bitmap = new (QZ_ALLOC(sizeof(BitmapHeader))) BitmapHeader{};
        // Cursor positions are kept in the source's own line records, so an earlier walk may have
        // left them partway along a row.
        line_cursor_rewind_all(source->bitmap);
        if (cut_sub_image(source->bitmap, record->bitmap, x, y, width, height, pad) != 0) return -1;
        return slot.commit();
      });
}

int16_t FreeImage(int16_t handle) {
  return framed(
      call::FreeImage, [&] { trace_int(handle); },
      [&] {
        // An image that an export is working on cannot be freed under it.
        if (!valid_handle(handle) || image_checked_out(handle)) {
          set_last_error(QZ_ERR_BAD_HANDLE);
          return -1;
        }
        return free_image(handle);
      });
}

int16_t FreeAllImages(void) {
  return framed(
      call::FreeAllImages, [] {},
      [] {
        forms_cache_clear();
        free_images_not_checked_out();
        return 0;
      });
}

int16_t TbMorePages(int16_t handle) {
  const ImageRecord* record = image_slot(handle);
  // A slot without a record gives 0, the same answer as an image whose more_pages is 0, and no
  // error code is set here.
  return record ? static_cast<int16_t>(record->more_pages) : 0;
}

int16_t DebugImgStats(int16_t handle) {
  return unframed([handle] {
    const ImageRecord* record = held_image_record(handle);
    if (!record) return -1;
    const BitmapHeader* image = record->bitmap;
    long runs = 0;
    long bytes = 0;
    // An image without a line table is reported as 0 runs and 0 bytes.
    for (uint32_t y = 0; image->lines && y < image->height; ++y) {
      // The walk uses a copy of the line record, so counting does not move the image's own cursor.
      LineRecord walk = image->lines[y];
      line_cursor_rewind(&walk);
      while (!walk.at_end) {
        ++runs;
        line_cursor_next(&walk);
      }
      bytes += static_cast<long>(row_byte_size(walk.runs));
    }
    msg_level3("\nThe image is made of %ld runs, which occupy %ld bytes in run-length", runs,
               bytes);
    return 0;
  });
}

}  // extern "C"
