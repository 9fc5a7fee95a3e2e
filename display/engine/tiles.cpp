// Tile attributes of a tiled image: colour, direction and the two values
// of each tile's entry in the tile table.
#include <cstring>
#include <initializer_list>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/line_fetch.h"
#include "display/engine/record_parts.h"

namespace qzd {

namespace {

// Finds a tile's entry in the tile table. On kOk the table stays locked and the caller must
// release it with mem_unlock2; the range checks come before the lock, so a refused index leaves
// nothing to undo. Entries lie row by row after the header: with 4 tiles across, row 2, column 1
// is entry 2 * 4 + 1 = 9.
int tile_entry(Context& cx, ImageRecord& r, int32_t row, int32_t column, uint8_t** entry, uint8_t** base) {
  if (!is_tiled_type(r.type) || !r.tile_table) return kMustBeTiled;
  int32_t across = get_value(r, kParTilesAcross), down = get_value(r, kParTilesDown);
  if (row < 0 || column < 0 || row >= down || column >= across) return kBadTileIndex;
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, r.tile_table, &p);
  if (code) return code;
  *base = static_cast<uint8_t*>(p);
  *entry = *base + kTileHeaderBytes + (static_cast<uint64_t>(row) * across + column) * kTileEntryBytes;
  return kOk;
}

}  // namespace

// An entry holds colour in byte 0, direction in byte 1, a 16-bit value in bytes 2-3 and a 32-bit
// value from byte 4. *value is written only when the item is known.
int tile_query(Handle h, int32_t row, int32_t column, int item, int32_t* value) {
  Context cx = begin_call();
  if (!value) return kNullParameterPointer;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  uint8_t *e = nullptr, *base = nullptr;
  int code = tile_entry(cx, *lock, row, column, &e, &base);
  if (code) return code;
  switch (item) {
    case kTileColor: *value = e[0] ? kColorInverted : kColorNormal; break;
    case kTileDirection: *value = e[1] ? kForward : kReverse; break;
    // memcpy because the entry is a plain byte pointer with no promise of alignment.
    case kTileValue32: { int32_t v; std::memcpy(&v, e + 4, 4); *value = v; break; }
    case kTileValue16: { int16_t v; std::memcpy(&v, e + 2, 2); *value = v; break; }
    // Sets the code instead of returning, so that the table is still unlocked below.
    default: code = kBadParameterNumber;
  }
  mem_unlock2(cx, lock->own, lock->tile_table);
  int code2 = lock.release();
  return code ? code : code2;
}

// A negative row or column stands for all of them: in a table 4 across and 3 down, row -1 with
// column 2 changes entries 2, 6 and 10. Item and value are checked before the image is locked.
int set_tile_attribute(Handle h, int32_t row, int32_t column, int item, int32_t value) {
  Context cx = begin_call();
  if (item == kTileColor && !in_range(value, 3100, 3102)) return kBadColor;
  if (item == kTileDirection && !in_list(value, {3200, 3201})) return kBadCompressedDirection;
  if (item < kTileColor || item > kTileValue16) return kBadParameterNumber;
  ImageLock lock(cx, h);
  if (lock.code()) return lock.code();
  ImageRecord& r = *lock;
  if (!is_tiled_type(r.type) || !r.tile_table) return kMustBeTiled;
  int32_t across = get_value(r, kParTilesAcross), down = get_value(r, kParTilesDown);
  // Only the upper bounds are tested, since negative indexes select whole rows or columns.
  if (row >= down || column >= across) return kBadTileIndex;
  void* p = nullptr;
  int code = mem_lock2(cx, r.own, r.tile_table, &p);
  if (code) return code;
  uint8_t* base = static_cast<uint8_t*>(p) + kTileHeaderBytes;
  for (int32_t y = row < 0 ? 0 : row; y < (row < 0 ? down : row + 1); ++y) {
    for (int32_t x = column < 0 ? 0 : column; x < (column < 0 ? across : column + 1); ++x) {
      uint8_t* e = base + (static_cast<uint64_t>(y) * across + x) * kTileEntryBytes;
      switch (item) {
        case kTileColor:
          // Flips each selected tile by its own state, so a mixed selection stays mixed.
          if (value == kColorToggle) e[0] ^= 1;
          else e[0] = value == kColorInverted ? 1 : 0;
          break;
        case kTileDirection: e[1] = value == kForward ? 1 : 0; break;
        case kTileValue32: std::memcpy(e + 4, &value, 4); break;
        // Only the low 16 bits are kept; tile_query sign-extends them, so 65535 reads back as -1.
        default: { int16_t v = static_cast<int16_t>(value); std::memcpy(e + 2, &v, 2); }
      }
    }
  }
  code = mem_unlock2(cx, r.own, r.tile_table);
  int code2 = lock.release();
  return code ? code : code2;
}

}  // namespace qzd
