/*
 * Paints many boxes into a mask in one sweep down its rows. Boxes sorted by top enter an open list
 * at their first row and leave after their last, and the open boxes' merged columns are what a row
 * gets painted with.
 */
#include "lib/clean/box_paint.h"

#include <algorithm>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/span_paint.h"

namespace qz {

void paint_boxes_black(BitmapHeader* mask, std::vector<PaintBox> boxes) {
  if (!mask->lines) return;
  if (test_hooks().box_masks_box_by_box) {
    for (const PaintBox& b : boxes) {
      mask_fill_rect(mask, b.left, b.top, b.right - b.left, b.bottom - b.top + 1, kBlack);
    }
    return;
  }
  // Clipped as mask_fill_rect clips; the boxes left over, by first row.
  size_t kept = 0;
  for (const PaintBox& b : boxes) {
    int32_t x = b.left, y = b.top, w = b.right - b.left, h = b.bottom - b.top + 1;
    if (!clip_rect_to_image(x, y, w, h, mask->width, mask->height)) continue;
    // Clipped boxes are packed to the front of the same vector. kept never passes the box being
    // read, and its values are already copied out, so no unread box is overwritten.
    boxes[kept++] = PaintBox{x, y, x + w, y + h - 1};
  }
  boxes.resize(kept);
  if (boxes.empty()) return;
  std::sort(boxes.begin(), boxes.end(),
            [](const PaintBox& a, const PaintBox& b) { return a.top < b.top; });
  std::vector<PaintBox> open;
  std::vector<Span> spans;
  size_t next = 0;
  const int32_t height = static_cast<int32_t>(mask->height);
  for (int32_t y = boxes.front().top; y < height && (next < boxes.size() || !open.empty()); ++y) {
    check_abort();
    bool added = false;
    while (next < boxes.size() && boxes[next].top <= y) {
      open.push_back(boxes[next++]);
      added = true;
    }
    const size_t before = open.size();
    std::erase_if(open, [y](const PaintBox& b) { return b.bottom < y; });
    // The spans carry over from the row above and are rebuilt only when a box came or went.
    if (added || open.size() != before) {
      std::sort(open.begin(), open.end(),
                [](const PaintBox& a, const PaintBox& b) { return a.left < b.left; });
      // The row's spans: the open boxes' columns, overlapping ones merged,
      // so the row is painted in one pass over its runs.
      spans.clear();
      for (const PaintBox& b : open) {
        // Adjoining boxes merge too: 0 to 10 and 10 to 15 become 0 to 15. The maximum keeps a wide
        // span from shrinking when a narrower box lies inside it.
        if (!spans.empty() && b.left <= spans.back().x1) {
          spans.back().x1 = std::max(spans.back().x1, b.right);
        } else {
          spans.push_back(Span{b.left, b.right, kBlack});
        }
      }
    }
    if (!spans.empty()) paint_spans(&mask->lines[y], mask->width, spans.data(), spans.size());
  }
}

void box_masks_box_by_box_for_tests(bool on) { test_hooks().box_masks_box_by_box = on; }

}  // namespace qz
