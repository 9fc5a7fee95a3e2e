/*
 * Turns the sub-image settings into a rectangle and cuts the page to it in place. Both axes are
 * checked before the crop is recorded and any row is touched, so a refusal leaves the page alone.
 * Rows are cut before columns, so the column edits run only on the rows that stay. Padding comes
 * last, on the page already cut.
 */
#include "lib/clean/sub_image_step.h"

#include <cstring>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/line_edit.h"
#include "lib/image/model/tracking.h"

namespace qz {

SubImageParams sub_image_params(const CleanSettings& settings) {
  return SubImageParams{settings.subimagetopedge, settings.subimagebottomedge,
                        settings.subimageleftedge, settings.subimagerightedge,
                        settings.subimagepad};
}

int32_t sub_image_step(BitmapHeader* page, const SubImageParams& p) {
  check_abort();
  msg_level2("\nlines %d to %d columns %d to %d ... ", p.top, p.bottom, p.left, p.right);
  // Signed 64-bit copies let the edge differences below go negative without wrapping.
  const int64_t height = page->height;
  const int64_t width = page->width;
  const int64_t top = p.top;
  const int64_t left = p.left;
  // The line count asked for, from the bottom edge as given: 0 or a bottom
  // past the page gives a count that cuts nothing at the bottom.
  const int64_t keep_lines = int64_t{p.bottom} - top;
  int64_t bottom = p.bottom == 0 ? height : p.bottom;
  // Every check is made before anything changes, and a rectangle must
  // start inside the page.
  if (top < 0 || bottom <= top || top >= height) {
    msg_level3("\nSUB-IMAGE VALUES OUT OF RANGE\n");
    return -1;
  }
  int64_t right = p.right == 0 ? width : p.right;
  if (left < 0 || right <= left || left >= width) {
    msg_level3("\nSUB-IMAGE VALUES OUT OF RANGE\n");
    return -1;
  }
  if (bottom > height) {
    msg_level3("\nSUB-IMAGE CANNOT EXPAND -- BOTTOM EDGE IS %d\n", static_cast<int>(height));
    bottom = height;
  }
  if (right > width) {
    msg_level3("\nSUB-IMAGE CANNOT EXPAND -- RIGHT COLUMN IS %d\n", static_cast<int>(width));
    right = width;
  }
  track_crop(nullptr, static_cast<int32_t>(-top), static_cast<int32_t>(bottom - height),
             static_cast<int32_t>(-left), static_cast<int32_t>(right - width));

  // Lines. Nothing below allocates, so the page is never left half cut.
  LineRecord* lines = page->lines;
  uint32_t new_height = page->height;
  if (top > 0) {
    // The dropped rows' runs are freed first, because the move overwrites the records that point
    // to them.
    for (int64_t y = 0; y < top; ++y) mem_free(lines[y].runs);
    new_height = static_cast<uint32_t>(height - top);
    std::memmove(lines, lines + top, sizeof(LineRecord) * new_height);
  }
  if (keep_lines > 0 && keep_lines < new_height) {
    for (int64_t y = int64_t{new_height} - 1; y >= keep_lines; --y) mem_free(lines[y].runs);
    new_height = static_cast<uint32_t>(keep_lines);
  }
  page->height = new_height;

  // Columns.
  uint32_t new_width = page->width;
  if (left > 0) {
    for (uint32_t y = 0; y < new_height; ++y) line_drop_left(&lines[y], static_cast<int32_t>(left));
    new_width = static_cast<uint32_t>(width - left);
  }
  // Unlike keep_lines, this uses the resolved and clamped edge, so it is at least 1; a right of 0
  // gives new_width and truncates nothing.
  const int64_t keep_columns = right - left;
  if (keep_columns > 0 && keep_columns < new_width) {
    for (uint32_t y = 0; y < new_height; ++y) {
      if (!lines[y].runs) continue;
      line_truncate(&lines[y], static_cast<int32_t>(keep_columns));
      line_cursor_rewind(&lines[y]);
    }
    new_width = static_cast<uint32_t>(keep_columns);
  }
  page->width = new_width;

  if (p.pad != 0) resize_bitmap(page, p.pad, p.pad, p.pad, p.pad, kWhite);
  return 0;
}

}  // namespace qz
