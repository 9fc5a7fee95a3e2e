/*
 * Converts zone records between the packed little-endian bytes of a caller's block and ZoneExtent
 * values, and between those and rectangles with inclusive edges. The accessors do not check the
 * index against the block's count, so callers must keep it in range. ensure_zone_list provides a
 * large enough block before records are stored into it.
 */
#include "lib/forms/repository/zone_records.h"

#include <cstdlib>

#include "lib/base/bytes.h"
#include "qz40m32.h"

namespace qz {

ZoneExtent zone_extent_at(const uint8_t* block, int32_t i) {
  const uint8_t* r = block + 2 + kZoneRecordSize * i;
  ZoneExtent z;
  z.x = static_cast<int16_t>(get_le16(r));
  z.y = static_cast<int16_t>(get_le16(r + 2));
  z.width = static_cast<int16_t>(get_le16(r + 4));
  z.height = static_cast<int16_t>(get_le16(r + 6));
  z.mark = get_le16(r + 8);
  z.group = static_cast<int32_t>(get_le32(r + 10));
  return z;
}

void set_zone_extent_at(uint8_t* block, int32_t i, const ZoneExtent& z) {
  uint8_t* r = block + 2 + kZoneRecordSize * i;
  put_le16(r, static_cast<uint16_t>(z.x));
  put_le16(r + 2, static_cast<uint16_t>(z.y));
  put_le16(r + 4, static_cast<uint16_t>(z.width));
  put_le16(r + 6, static_cast<uint16_t>(z.height));
  put_le16(r + 8, z.mark);
  put_le32(r + 10, static_cast<uint32_t>(z.group));
}

int16_t zone_list_block_count(const uint8_t* block) { return static_cast<int16_t>(get_le16(block)); }

EdgeRect rectangle_of(const ZoneExtent& z) {
  // Edges are inclusive: x 10 with width 5 gives right 14, and width 0 gives right = x - 1, which
  // extent_of turns back into 0.
  return EdgeRect{z.y, z.y + z.height - 1, z.x, z.x + z.width - 1};
}

// Mark and group stay 0, since a rectangle carries neither.
ZoneExtent extent_of(const EdgeRect& r) {
  ZoneExtent z;
  z.x = static_cast<int16_t>(r.left);
  z.y = static_cast<int16_t>(r.top);
  z.width = static_cast<int16_t>(r.right - r.left + 1);
  z.height = static_cast<int16_t>(r.bottom - r.top + 1);
  return z;
}

void ensure_zone_list(uint8_t** holder, int32_t n) {
  if (!holder) raise_error(kErrBadSelector);
  if (n < 0 || n > 32767) raise_error(QZ_ERR_NEGATIVE_SIZE);
  // A kept block keeps its larger count, so the count may exceed n.
  if (*holder && zone_list_block_count(*holder) >= n) return;
  std::free(*holder);
  *holder = nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(2 + kZoneRecordSize * n)));
  if (!block) raise_error(QZ_ERR_OUT_OF_MEMORY);
  // Only the count is set; the records hold no defined values until the caller stores them.
  put_le16(block, static_cast<uint16_t>(n));
  *holder = block;
}

}  // namespace qz
