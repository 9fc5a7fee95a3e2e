/*
 * Frees a record's two object blocks, then resets the state so no freed pointer stays behind.
 */
#include "lib/image/model/image_objects.h"

#include "lib/base/memory.h"

namespace qz {

void free_image_objects(ImageRecord* record) {
  if (!record) return;
  ImageObjects& o = record->object_state;
  if (o.list) mem_free(o.list);
  if (o.tall) mem_free(o.tall);
  o = ImageObjects{};
}

}  // namespace qz
