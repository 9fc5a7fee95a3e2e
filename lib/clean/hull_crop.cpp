#include "lib/clean/hull_crop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "lib/base/tb_exception.h"
#include "lib/image/model/image_line.h"
#include "qz40m32.h"

namespace qz {
namespace {

// Corners moved by margins stay within this distance of the image, so
// that rasterising an edge takes a bounded number of steps.
constexpr int64_t kFar = int64_t{1} << 20;
// The largest width and height of an image object.
constexpr int64_t kMaxSide = 20000;

int64_t cross(const HullPoint& o, const HullPoint& a, const HullPoint& b) {
  return (int64_t{a.x} - o.x) * (int64_t{b.y} - o.y) - (int64_t{a.y} - o.y) * (int64_t{b.x} - o.x);
}

// 0 for directions from the positive x axis up to (not including) the
// negative x axis, turning toward positive y; 1 for the rest.
int half_plane(const HullPoint& p) { return (p.y < 0 || (p.y == 0 && p.x < 0)) ? 1 : 0; }

// Order of points around the origin: by direction, nearer first.
bool around_origin(const HullPoint& a, const HullPoint& b) {
  const int ha = half_plane(a), hb = half_plane(b);
  if (ha != hb) return ha < hb;
  const HullPoint origin{0, 0};
  const int64_t c = cross(origin, a, b);
  if (c != 0) return c > 0;
  const int64_t da = int64_t{a.x} * a.x + int64_t{a.y} * a.y;
  const int64_t db = int64_t{b.x} * b.x + int64_t{b.y} * b.y;
  return da < db;
}

// p / h rounded to the nearest, halves away from zero (h > 0).
int64_t scaled_margin(int64_t p, int64_t h) { return (p + (p >= 0 ? h / 2 : -(h / 2))) / h; }

int64_t clamp_far(int64_t v) { return std::max(-kFar, std::min(v, kFar)); }

// Area of the box of the corners sheared by slope t.
double sheared_box_area(const PointList& corners, double t) {
  double min_u = std::numeric_limits<double>::max(), max_u = -min_u;
  double min_v = min_u, max_v = -min_u;
  for (const HullPoint& c : corners) {
    const double u = c.x - c.y * t;
    const double v = c.x * t + c.y;
    min_u = std::min(min_u, u);
    max_u = std::max(max_u, u);
    min_v = std::min(min_v, v);
    max_v = std::max(max_v, v);
  }
  return (max_u - min_u + 1) * (max_v - min_v + 1);
}

// The number of bands (or step lines) of a shear by n / d that lie at or
// before position pos: the k with c_(k-1) <= pos, c_k = (n / 2 + (k + 1) d)
// / n, at most limit.
int64_t steps_before(int64_t pos, int64_t n, int64_t d, int64_t limit) {
  const int64_t m = n * (pos + 1) - n / 2;
  if (m <= 1) return 0;
  return std::min((m - 1) / d, limit);
}

}  // namespace

// ---- points and hull --------------------------------------------------------

PointList::PointList(int32_t reserve) : GrowArray<HullPoint>(0) {
  if (reserve < 0) raise_error(kErrBadSelector);
  if (reserve > 0) {
    SetLength(reserve);
    SetLength(0);
  }
}

int32_t PointList::FindTopmost() {
  topmost_ = -1;
  for (int32_t i = 0; i < length(); ++i) {
    const HullPoint& p = (*this)[i];
    if (topmost_ < 0) {
      topmost_ = i;
      continue;
    }
    const HullPoint& best = (*this)[topmost_];
    if (p.y < best.y || (p.y == best.y && p.x < best.x)) topmost_ = i;
  }
  return topmost_;
}

ConvexHull::ConvexHull(const PointList& points) {
  if (points.length() < 3) return;
  work_.Assign(points);
  const HullPoint pivot = work_[work_.FindTopmost()];
  for (HullPoint& p : work_) {
    p.x -= pivot.x;
    p.y -= pivot.y;
  }
  std::sort(work_.begin(), work_.end(), around_origin);
  // Room for every point, so that adding corners never copies.
  corners_.SetLength(work_.length() + 1);
  corners_.SetLength(0);
  const HullPoint origin{0, 0};
  corners_.push_back(origin);
  for (const HullPoint& p : work_) {
    if (p == origin) continue;
    // Keep left turns only: a point on the line through the last two
    // corners, or to its right, ends the last corner.
    while (corners_.length() >= 2 && cross(corners_[corners_.length() - 2], corners_.back(), p) <= 0) {
      corners_.SetLength(corners_.length() - 1);
    }
    corners_.push_back(p);
  }
  for (HullPoint& c : corners_) {
    c.x += pivot.x;
    c.y += pivot.y;
  }
  corners_.FindTopmost();
}

HullBox hull_box(const PointList& corners) {
  HullBox box;
  if (corners.empty()) return box;
  box.left = box.right = corners[0].x;
  box.top = box.bottom = corners[0].y;
  for (const HullPoint& c : corners) {
    box.left = std::min(box.left, c.x);
    box.right = std::max(box.right, c.x);
    box.top = std::min(box.top, c.y);
    box.bottom = std::max(box.bottom, c.y);
  }
  return box;
}

// ---- the border crop --------------------------------------------------------

BorderCrop::BorderCrop(TbImage& image) : TbImage(image) {}

void BorderCrop::Morph(int32_t close, int32_t open) {
  close = std::min(close, 100);
  open = std::min(open, 100);
  if (open > 0) {
    Erode(open);
    Grow(open);
  }
  if (close > 0) {
    Grow(close);
    Erode(close);
  }
}

void BorderCrop::FindHull() {
  const int32_t w = width();
  const int32_t h = height();
  if (w <= 0 || h <= 0) raise_error(kErrNoRecord);
  hull_.reset();
  PointList points(2 * (w + h));
  PositionList p;
  const int32_t last = w - 1;
  for (int32_t y = h - 1; y >= 0; --y) {
    Row(y)->Decode(p);
    const int32_t n = p.length();
    if (n == 0) {
      // A line without run bytes is white.
      points.Add(0, y);
      points.Add(last, y);
      continue;
    }
    const bool starts_white = p[0] > 0;
    if (starts_white) {
      points.Add(0, y);
    } else if (n > 2) {
      points.Add(std::min(p[1], last), y);  // the first white pixel
    }
    if (starts_white || n > 2) {
      // Spans alternate white (even) and black (odd); span i ends at p[i].
      const int32_t end = (n - 1) % 2 == 0 ? p[n - 1] : p[n - 2];
      points.Add(std::min(end - 1, last), y);  // the last white pixel
    }
  }
  hull_ = std::make_unique<ConvexHull>(points);
}

void BorderCrop::Straighten(TbImage& image) {
  if (!hull_ || hull_->empty()) return;
  PointList& corners = hull_->corners();
  double t = 0, best_area = sheared_box_area(corners, 0);
  for (double s = 0.2; s > 0.003; s *= 0.5) {
    double best_t = t;
    for (double f : {-0.3, 0.3, -0.6, 0.6, -1.0, 1.0}) {
      const double a = sheared_box_area(corners, t + f * s);
      if (a < best_area) {
        best_area = a;
        best_t = t + f * s;
      }
    }
    t = best_t;
  }
  if (std::fabs(t) < 0.003 || std::fabs(t) > 0.3) return;

  // The image's shears work on the slope in thousandths; the corners move
  // the way those shears move pixels: first the columns down by their
  // band (the left side when t is negative), then the lines right by the
  // step lines below them.
  const int64_t w = image.width(), h = image.height();
  const int32_t ratio = static_cast<int32_t>(t * 1000);
  if (ratio == 0) return;
  const bool positive = ratio > 0;
  const int64_t n = std::abs(ratio), d = 1000;
  const int64_t drop = std::max<int64_t>((d / 2 + w * n) / d, 0);
  const int64_t sheared_height = h + (drop >= 1 ? drop : 0);
  const int64_t steps = std::max<int64_t>((sheared_height * n - 1) / d, 0);
  // The image object holds no image over 20000 pixels either way: refuse
  // before the image changes rather than after.
  if (sheared_height > kMaxSide || w + steps > kMaxSide) raise_error(kErrAboveMaximum);
  image.Skew(t);
  for (HullPoint& c : corners) {
    int64_t y = c.y;
    if (drop >= 1) {
      const int64_t band = steps_before(c.x, n, d, drop);
      y += positive ? band : drop - band;
    }
    int64_t x = c.x;
    if (steps >= 1) {
      const int64_t passed = steps_before(y, n, d, steps);
      x += positive ? steps - passed : passed;
    }
    c.x = static_cast<int32_t>(clamp_far(x));
    c.y = static_cast<int32_t>(clamp_far(y));
  }
}

void BorderCrop::Inset(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  if (!hull_ || hull_->empty()) return;
  PointList& corners = hull_->corners();
  const HullBox box = hull_box(corners);
  const int64_t cx = (int64_t{box.left} + box.right) / 2;
  const int64_t cy = (int64_t{box.top} + box.bottom) / 2;
  const int64_t hx = cx - box.left, hy = cy - box.top;
  if (hx == 0 || hy == 0) return;
  for (HullPoint& c : corners) {
    int64_t x = c.x, y = c.y;
    if (x < cx) {
      x += scaled_margin((cx - x) * left, hx);
    } else {
      x -= scaled_margin((x - cx) * right, hx);
    }
    if (y < cy) {
      y += scaled_margin((cy - y) * top, hy);
    } else {
      y -= scaled_margin((y - cy) * bottom, hy);
    }
    c.x = static_cast<int32_t>(clamp_far(x));
    c.y = static_cast<int32_t>(clamp_far(y));
  }
}

void BorderCrop::CutToHull(TbImage& image) {
  if (!hull_ || hull_->empty()) return;
  const PointList& corners = hull_->corners();
  const int32_t w = image.width(), h = image.height();
  if (w <= 0 || h <= 0) return;
  // The leftmost and rightmost hull column of every line of the image.
  std::vector<int64_t> lo(static_cast<size_t>(h), std::numeric_limits<int64_t>::max());
  std::vector<int64_t> hi(static_cast<size_t>(h), std::numeric_limits<int64_t>::min());
  auto mark = [&](int64_t x, int64_t y) {
    if (y < 0 || y >= h) return;
    lo[static_cast<size_t>(y)] = std::min(lo[static_cast<size_t>(y)], x);
    hi[static_cast<size_t>(y)] = std::max(hi[static_cast<size_t>(y)], x);
  };
  const int32_t n = corners.length();
  for (int32_t i = 0; i < n; ++i) {
    const HullPoint& a = corners[i];
    const HullPoint& b = corners[(i + 1) % n];
    // Integer steps along the longer axis; the error term decides the
    // steps of the other one.
    int64_t x = a.x, y = a.y;
    const int64_t dx = std::llabs(int64_t{b.x} - a.x), dy = std::llabs(int64_t{b.y} - a.y);
    const int64_t sx = b.x >= a.x ? 1 : -1, sy = b.y >= a.y ? 1 : -1;
    if (dx >= dy) {
      int64_t error = dx / 2;
      for (int64_t k = 0; k <= dx; ++k) {
        mark(x, y);
        x += sx;
        error += dy;
        if (dx > 0 && error >= dx) {
          error -= dx;
          y += sy;
        }
      }
    } else {
      int64_t error = dy / 2;
      for (int64_t k = 0; k <= dy; ++k) {
        mark(x, y);
        y += sy;
        error += dx;
        if (error >= dy) {
          error -= dy;
          x += sx;
        }
      }
    }
    mark(b.x, b.y);
  }
  // The hull clipped to the image, line by line, and its box.
  int32_t top = -1, bottom = -1, left = w, right = -1;
  for (int32_t y = 0; y < h; ++y) {
    auto& l = lo[static_cast<size_t>(y)];
    auto& r = hi[static_cast<size_t>(y)];
    if (l > r) continue;
    l = std::max<int64_t>(l, 0);
    r = std::min<int64_t>(r, w - 1);
    if (l > r) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, static_cast<int32_t>(l));
    right = std::max(right, static_cast<int32_t>(r));
  }
  if (top < 0) return;
  // The cut first: it is the step that can be refused or stopped, and then
  // the image is still as it was. Then black outside the hull on every
  // line of the box.
  const int32_t cut_top = -top, cut_bottom = bottom + 1 - h;
  const int32_t cut_left = -left, cut_right = right + 1 - w;
  if (cut_top != 0 || cut_bottom != 0 || cut_left != 0 || cut_right != 0) {
    image.Resize(cut_top, cut_bottom, cut_left, cut_right);
  }
  const int32_t last = right - left;
  for (int32_t y = top; y <= bottom; ++y) {
    const int64_t l = lo[static_cast<size_t>(y)], r = hi[static_cast<size_t>(y)];
    if (l > r) continue;
    const auto x0 = static_cast<int32_t>(l - left), x1 = static_cast<int32_t>(r - left);
    if (x0 > 0) image.DrawLine(0, y - top, x0 - 1, y - top);
    if (x1 < last) image.DrawLine(x1 + 1, y - top, last, y - top);
  }
}

// ---- the driver -------------------------------------------------------------

int16_t border_crop_run(int16_t handle, int32_t opening, int32_t closing, int32_t margin1,
                        int32_t margin2, int32_t margin3, int32_t margin4, int32_t flag) {
  TbImage image(handle);
  // The limits, before a copy is made: a size over 20000 fails in the
  // properties (4107), an empty image here.
  const int32_t w = image.width(), h = image.height();
  if (w <= 0 || h <= 0) raise_error(kErrNoRecord);
  // The copy's handle goes with the object, on every path out.
  BorderCrop crop(image);
  crop.Morph(closing, opening);
  crop.FindHull();
  if (flag != 0) crop.Straighten(image);
  crop.Inset(margin1, margin2, margin3, margin4);
  crop.CutToHull(image);
  return 0;
}

}  // namespace qz
