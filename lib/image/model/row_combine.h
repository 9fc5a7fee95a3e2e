// Boolean combination of two rows.
//
// combine_rows_* lay row b over row a from pixel x of a on (b's pixel i
// meets a's pixel x + i; a negative x drops b's first -x pixels) and
// combine the pixels: black when a or b is black (or), when both are (and),
// when exactly one is (xor). The result has a's width: a is unchanged
// outside the overlap and b beyond a's end is dropped. The result's run
// bytes are returned in the combine buffer, which stays valid until the next
// combine (copy it before then); combine_result_size gives its byte count
// including the two terminating zeros. The records' cursors are not moved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

const uint8_t* combine_rows_or(const LineRecord* a, const LineRecord* b, int32_t x);
const uint8_t* combine_rows_and(const LineRecord* a, const LineRecord* b, int32_t x);
const uint8_t* combine_rows_xor(const LineRecord* a, const LineRecord* b, int32_t x);
size_t combine_result_size();

}  // namespace qz
