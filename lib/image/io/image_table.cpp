/*
 * Maps small integer handles to heap-allocated image records through one fixed array. Lookups by
 * handle go through a bounds-checked accessor, while allocating, storing and freeing each bump a
 * counter kept beside the slot, so a holder of a handle can notice that the image behind it was
 * replaced.
 */
#include "lib/image/io/image_table.h"

#include <cstdio>
#include <new>

#include "lib/base/memory.h"
#include "lib/base/errors.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/io/file_held_header.h"
#include "lib/image/model/image_objects.h"
#include "lib/image/model/tracking.h"

namespace qz {
namespace {
ImageRecord* table[kImageSlots] = {};
}  // namespace

ImageRecord* image_slot(int handle) {
  if (handle < 0 || handle >= kImageSlots) return nullptr;
  return table[handle];
}

ImageRecord* held_image_record(int handle) {
  ImageRecord* record = image_slot(handle);
  if (!record || !record->bitmap) {
    set_last_error(QZ_ERR_BAD_HANDLE);
    return nullptr;
  }
  return record;
}

// Emptying a slot does not reset its counter: a handle freed and then allocated again reads two
// higher than before.
static unsigned generations[kImageSlots];

void set_image_slot(int handle, ImageRecord* record) {
  if (handle >= 0 && handle < kImageSlots) {
    table[handle] = record;
    ++generations[handle];
  }
}

unsigned image_slot_generation(int handle) {
  return handle >= 0 && handle < kImageSlots ? generations[handle] : 0;
}

bool valid_handle(int handle) { return image_slot(handle) != nullptr; }

int alloc_image_slot() {
  for (int h = 0; h < kImageSlots; ++h) {
    if (table[h]) continue;
    void* block = QZ_ALLOC(sizeof(ImageRecord));
    mem_set_owner_id(block, kKeepId);
    table[h] = new (block) ImageRecord{};
    ++generations[h];
    return h;
  }
  set_last_error(QZ_ERR_NO_FREE_SLOT);
  return -1;
}

int free_image(int handle) {
  ImageRecord* r = image_slot(handle);
  if (!r) return -1;
  // The slot is emptied before the record is torn down, so a lookup of this handle during the
  // release calls below finds nothing.
  table[handle] = nullptr;
  ++generations[handle];
  free_bitmap(r->bitmap, r->rows_borrowed == 0);
  if (r->owned_file_name) {
    std::remove(r->owned_file_name);
    mem_free(r->owned_file_name);
  }
  free_tracks(r);
  free_image_objects(r);
  if (r->reader_slot) {
    hand_back_held_header(r->reader_slot, r->reader_block);
    r->reader_slot = nullptr;
    r->reader_block = nullptr;
  }
  mem_free(r);
  return 0;
}

}  // namespace qz
