/*
 * Converts alignment transforms, rectangles and rows between the forms code's types and the byte
 * layouts of the imaging calls. Rectangles go through a one-entry zone list, and rows become lists
 * of colour-change positions built from their runs.
 */
#include "lib/forms/repository/align_records.h"

#include "lib/base/bytes.h"
#include "lib/clean/align_info.h"
#include "lib/image/model/run_bytes.h"
#include "qz40m32.h"

namespace qz {

AlignTransform identity_transform() {
  AlignTransform t;
  t.a_x = 0.0f;
  t.b_x = 1.0f;
  t.c_x = 0;
  t.a_y = 0.0f;
  t.b_y = 1.0f;
  t.c_y = 0;
  return t;
}

AlignTransform transform_from_bytes(const uint8_t* bytes) { return read_align_transform(bytes); }

void translate_transform(AlignTransform& t, int16_t dx, int16_t dy) {
  t.c_x = static_cast<int16_t>(t.c_x + dx);
  t.c_y = static_cast<int16_t>(t.c_y + dy);
}

EdgeRect map_rectangle(const EdgeRect& r, const AlignTransform& t) {
  uint8_t zone[2 + kZoneRecordSize] = {};
  put_le16(zone, 1);
  put_le16(zone + 2, static_cast<uint16_t>(r.left));
  // Edges are inclusive while a zone stores width and height, hence the 1 added here and taken off
  // again in the result: left 10 and right 19 make width 10.
  put_le16(zone + 4, static_cast<uint16_t>(r.top));
  put_le16(zone + 6, static_cast<uint16_t>(r.right - r.left + 1));
  put_le16(zone + 8, static_cast<uint16_t>(r.bottom - r.top + 1));
  uint8_t transform[20];
  write_align_transform(t, transform);
  uint8_t mapped[2 + kZoneRecordSize] = {};
  if (ExtrapolateZones(zone, transform, mapped) == -1) raise_error(kErrMapRectangle);
  // The cast through int16_t restores the sign, so a zone mapped to the left of or above the
  // origin keeps its negative position.
  const int32_t x = static_cast<int16_t>(get_le16(mapped + 2));
  const int32_t y = static_cast<int16_t>(get_le16(mapped + 4));
  const int32_t w = static_cast<int16_t>(get_le16(mapped + 6));
  const int32_t h = static_cast<int16_t>(get_le16(mapped + 8));
  return EdgeRect{y, y + h - 1, x, x + w - 1};
}

void line_decode_positions(const uint8_t* line, PositionList& positions) {
  QiImageLine(const_cast<uint8_t*>(line)).Decode(positions);
}

void line_extract_span(const uint8_t* line, PositionList& positions, int32_t x0, int32_t x1) {
  if (x1 < x0) raise_error(kErrBadSelector);
  const int64_t w = int64_t{x1} - x0 + 1;
  PositionList fresh(10);
  RunReader reader(line);
  uint32_t length = 0;
  int64_t end = 0;
  bool started = false;
  while (reader.next(length)) {
    end += length;
    // end is the column just past the current run. For 5 white, 10 black and 5 white columns with
    // x0 = 8 and x1 = 17, the black run opens the window with 0 and adds 7, and the last white run
    // is cut to 10.
    if (!started) {
      if (end <= x0) continue;  // the run ends at or left of the window
      started = true;
      if (reader.colour() == kBlack) fresh.push_back(0);
    }
    if (end - x0 >= w) {
      fresh.push_back(static_cast<int32_t>(w));
      positions.swap(fresh);
      return;
    }
    fresh.push_back(static_cast<int32_t>(end - x0));
  }
  raise_error(kErrBadValue);  // the row ends before the window does
}

void zone_span_paint(int32_t left, int32_t right, PositionList& positions) {
  insert_black_span(positions, left, right);
}

}  // namespace qz
