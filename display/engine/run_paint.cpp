/*
 * Paints the black runs of one decoded line into a row of destination bits, taking source
 * positions to columns through a map. Both public painters go through one shared loop and differ
 * only in what happens to a run the map squeezes to no column. Bits are only ever set, so white
 * stays as the caller left the row.
 */
#include "display/engine/run_paint.h"

#include <cstring>

#include "display/engine/codes.h"
#include "display/engine/line_codecs.h"

namespace qzd {
namespace {

// Sets bits s .. e - 1 of a row kept as bytes in pixel order.
void set_bits(uint8_t* row, int32_t s, int32_t e) {
  // With s = 3 and e = 6 both ends fall in byte 0: head is 0x1F, tail is 0xFC, and their overlap
  // 0x1C sets bits 3, 4 and 5.
  if (e <= s) return;
  int32_t a = s >> 3, b = (e - 1) >> 3;
  uint8_t head = static_cast<uint8_t>(0xFF >> (s & 7));
  uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((e - 1) & 7)));
  if (a == b) {
    row[a] |= head & tail;
    return;
  }
  row[a] |= head;
  if (b > a + 1) std::memset(row + a + 1, 0xFF, static_cast<size_t>(b - a - 1));
  row[b] |= tail;
}

int paint(const int32_t* changes, int32_t count, int32_t width, uint32_t* words, int32_t first_column,
          int32_t dest_width, const int32_t* map, bool black_wins) {
  uint8_t* row = reinterpret_cast<uint8_t*>(words);
  // Entries from the lead on; the sentinels close the last run at the width.
  for (int32_t k = kChangeListLead; k + 1 < count; k += 2) {
    int32_t a = changes[k];
    if (a >= width) break;
    int32_t b = changes[k + 1] > width ? width : changes[k + 1];
    if (b <= first_column) continue;
    int32_t s = map[a < first_column ? first_column : a];
    if (a < first_column && map[b] == 0) continue;
    // The map never falls, so once a run starts past the row every later one does too.
    if (s >= dest_width) break;
    int32_t e = map[b];
    if (e < s) return kDecompressionError;
    if (e == s) {
      // The gap after the last run reaches to the line's width. A collapsed run of 2 pixels is
      // dropped before a gap of 3 but painted before a gap of 1.
      int32_t next = k + 2 < count ? changes[k + 2] : width;
      if (next > width) next = width;
      if (!black_wins && (b - a) <= (next - b)) continue;
      e = s + 1;
    }
    set_bits(row, s, e < dest_width ? e : dest_width);
  }
  return kOk;
}

}  // namespace

int paint_runs_black_wins(const int32_t* changes, int32_t count, int32_t width, uint32_t* row, int32_t first_column,
                          int32_t dest_width, const int32_t* column_map) {
  return paint(changes, count, width, row, first_column, dest_width, column_map, true);
}

int paint_runs_white_preferring(const int32_t* changes, int32_t count, int32_t width, uint32_t* row,
                                int32_t first_column, int32_t dest_width, const int32_t* column_map) {
  return paint(changes, count, width, row, first_column, dest_width, column_map, false);
}

}  // namespace qzd
