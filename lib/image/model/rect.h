// The rectangle of new code: half-open, columns x0 .. x1 - 1 and rows
// y0 .. y1 - 1, so that widths and heights are plain differences and
// adjacent rectangles share no pixel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lib/image/model/bitmap.h"

namespace qz {

struct Rect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  static Rect of_size(int32_t x, int32_t y, int32_t width, int32_t height) {
    return Rect{x, y, x + width, y + height};
  }
  int32_t width() const { return x1 - x0; }
  int32_t height() const { return y1 - y0; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  Rect intersect(const Rect& o) const {
    return Rect{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  bool operator==(const Rect&) const = default;
};

// The whole page as a rectangle.
inline Rect page_rect(const BitmapHeader& page) {
  return Rect{0, 0, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height)};
}

}  // namespace qz
