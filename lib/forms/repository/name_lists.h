// Stored form of the name lists of a repository form (zone names, zone
// group names, group names): a 32-bit count, then the entries from the last
// to the first, each as its 32-bit length (the NUL counted) and its bytes
// reversed (the NUL first). An empty list is four zero bytes.
#pragma once

#include <cstdint>

#include "lib/base/tb_exception.h"
#include "lib/forms/store/name_list.h"

namespace qz {

// Appends the stored form of the list (the buffer's own grow step).
void encode_name_list(GrowString& buffer, const NameList& list);
// Replaces the list by the one stored at position and moves the position
// past it. A negative count raises 4100; a count or a length the value
// cannot hold, or a text that does not end in its NUL, raises 4108. On any
// failure the list and the position are left as they were.
void decode_name_list(const GrowString& value, NameList& list, int32_t& position);

}  // namespace qz
