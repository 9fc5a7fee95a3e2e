// Releasing the black objects an image record keeps (ImageObjects,
// lib/image/model/bitmap.h). The records themselves are the object
// finder's (lib/clean); here they are only blocks to free.
#pragma once

#include "lib/image/model/bitmap.h"

namespace qz {

// Frees the object list and the tall-object list of the record and clears
// every field (the group counter too).
void free_image_objects(ImageRecord* record);

}  // namespace qz
