#include "lib/clean/white_crop.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/rect.h"
#include "lib/image/model/run_cursor.h"

namespace qz {
namespace {

// The number of entries before the first window of `block` consecutive
// counts of at least `block`, reading count(i) for i = 0, 1, ... up to n
// (the entries from the front, or from the back); none when there is no
// window. Stops at the first window, so that a page with content near its
// edge is not read through.
template <class Count>
std::optional<int64_t> cut_before_window(int64_t n, int32_t block, Count count) {
  if (block <= 0) return 0;
  int64_t run = 0;
  for (int64_t i = 0; i < n; ++i) {
    run = count(i) >= static_cast<uint32_t>(block) ? run + 1 : 0;
    if (run == block) return i - block + 1;
  }
  return std::nullopt;
}

// Black pixels of a line inside the width.
uint32_t line_count(const BitmapHeader* page, uint32_t y) {
  check_abort();
  uint32_t n = 0;
  for (Run r : black_runs(page->lines[y])) {
    if (r.start >= page->width) break;
    n += std::min(r.end(), page->width) - r.start;
  }
  return n;
}

// Black pixels of every column over lines first .. last - 1.
std::vector<uint32_t> column_counts(const BitmapHeader* page, uint32_t first, uint32_t last) {
  std::vector<int64_t> delta(size_t{page->width} + 1, 0);
  for (uint32_t y = first; y < last; ++y) {
    check_abort();
    for (Run r : black_runs(page->lines[y])) {
      if (r.start >= page->width) break;
      ++delta[r.start];
      --delta[std::min(r.end(), page->width)];
    }
  }
  std::vector<uint32_t> counts(page->width, 0);
  int64_t level = 0;
  for (uint32_t x = 0; x < page->width; ++x) {
    level += delta[x];
    counts[x] = static_cast<uint32_t>(level);
  }
  return counts;
}

int no_image() {
  msg_level3("\nWHITECROP FOUND NO IMAGE");
  return -1;
}

}  // namespace

WhiteCropParams white_crop_params(const CleanSettings& settings) {
  return WhiteCropParams{settings.cropwhite, settings.white_crop_block,
                         settings.white_crop_sides};
}

void white_crop_step(BitmapHeader* page, const WhiteCropParams& p) {
  if (p.margin == 0) return;
  msg_level2("\nWHITECROP ... ");
  white_crop(page, p.margin, p.block, p.sides);
}

int white_crop(BitmapHeader* page, int32_t margin, int32_t block, int32_t sides) {
  check_abort();
  const int64_t m = std::max(margin, 0);
  const int64_t height = page->height;
  const int64_t width = page->width;
  if (!page->lines || height == 0 || width == 0) return no_image();
  int64_t top = 0, bottom = 0, left = 0, right = 0;
  if (sides & (kWhiteCropTop | kWhiteCropBottom)) {
    // A page without a window from the top has none from the bottom: the
    // top is searched whichever side is asked for.
    const std::optional<int64_t> cut_top = cut_before_window(
        height, block, [&](int64_t i) { return line_count(page, static_cast<uint32_t>(i)); });
    if (!cut_top) return no_image();
    if (sides & kWhiteCropTop) top = std::max<int64_t>(*cut_top - m, 0);
    if (sides & kWhiteCropBottom) {
      const std::optional<int64_t> cut = cut_before_window(height, block, [&](int64_t i) {
        return line_count(page, static_cast<uint32_t>(height - 1 - i));
      });
      if (!cut) return no_image();
      bottom = std::max<int64_t>(*cut - m, 0);
    }
    if (top + bottom >= height) return no_image();
  }
  // The columns are judged on the lines the top and bottom cuts keep. When
  // they show no content the top and bottom cuts still hold.
  int result = 0;
  if (sides & (kWhiteCropLeft | kWhiteCropRight)) {
    const std::vector<uint32_t> counts =
        column_counts(page, static_cast<uint32_t>(top), static_cast<uint32_t>(height - bottom));
    const int64_t n = static_cast<int64_t>(counts.size());
    std::optional<int64_t> cut_left = 0, cut_right = 0;
    if (sides & kWhiteCropLeft) {
      cut_left = cut_before_window(n, block, [&](int64_t i) { return counts[static_cast<size_t>(i)]; });
    }
    if (sides & kWhiteCropRight) {
      cut_right = cut_before_window(
          n, block, [&](int64_t i) { return counts[static_cast<size_t>(n - 1 - i)]; });
    }
    if (cut_left && cut_right) {
      left = std::max<int64_t>(*cut_left - m, 0);
      right = std::max<int64_t>(*cut_right - m, 0);
    }
    if (!cut_left || !cut_right || left + right >= width) {
      left = right = 0;
      result = no_image();
    }
  }
  if (top == 0 && bottom == 0 && left == 0 && right == 0) return result;
  crop_bitmap(page, Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                         static_cast<int32_t>(width - right),
                         static_cast<int32_t>(height - bottom)});
  yield_check();
  return result;
}

}  // namespace qz
