// The handle table: 1000 slots, each empty or holding an image record.
#pragma once

#include "lib/image/model/bitmap.h"
#include "lib/image/model/bitmap_resize.h"

namespace qz {

constexpr int kImageSlots = 1000;

// The record behind a handle, or null for a bad handle or an empty slot.
ImageRecord* image_slot(int handle);
// The record behind a handle that holds its image (not checked out), or
// null with last error QZ_ERR_BAD_HANDLE.
ImageRecord* held_image_record(int handle);
void set_image_slot(int handle, ImageRecord* record);
bool valid_handle(int handle);
// Lowest empty slot, given a zeroed record (keep id); -1 with QZ_ERR_NO_FREE_SLOT when all
// 1000 slots are in use.
int alloc_image_slot();
// Frees the record behind the handle (rows unless borrowed, line array,
// header, owned file, tracks, black objects) and empties its slot; 0, or -1 for a bad handle.
int free_image(int handle);
// A number that changes whenever the slot is filled, emptied or given
// another record, so that a holder of a handle can tell that the image
// behind it is no longer the one it saw (0 for a bad handle).
unsigned image_slot_generation(int handle);

}  // namespace qz
