// Zone extent records as the caller exchanges them, and the caller's
// zone-list blocks: a signed 16-bit count n followed by n 14-byte records
// (x, y, width, height as signed 16-bit, a 16-bit mark word, a signed
// 32-bit group index), allocated with the C allocator and owned by the
// caller.
#pragma once

#include <cstdint>

#include "lib/forms/repository/qi_blob.h"

namespace qz {

struct ZoneExtent {
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  uint16_t mark = 0;
  int32_t group = 0;
};

// Record i of a block (byte 2 + 14 i), read and written byte by byte.
ZoneExtent zone_extent_at(const uint8_t* block, int32_t i);
void set_zone_extent_at(uint8_t* block, int32_t i, const ZoneExtent& record);
int16_t zone_list_block_count(const uint8_t* block);

// left = x, top = y, right = x + width - 1, bottom = y + height - 1, and back.
EdgeRect rectangle_of(const ZoneExtent& record);
ZoneExtent extent_of(const EdgeRect& rectangle);

// Makes *holder a block with room for n records: a block whose count is
// at least n is kept as it is; otherwise the old block (if any) is freed
// and a new one of exactly 2 + 14 n bytes is allocated (malloc) with its
// count set to n. n outside 0 .. 32767 raises 4100; a refused allocation
// is the out-of-memory code with the old block freed and *holder null.
void ensure_zone_list(uint8_t** holder, int32_t n);

}  // namespace qz
