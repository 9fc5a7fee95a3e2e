// The border crop by convex hull: a page scanned on a dark background lies
// inside a dark border, often a little rotated. The crop takes the white
// area of every line (from its first white pixel after a leading black run
// to its last white pixel), finds the convex hull of those points,
// optionally straightens the image by the slope that makes the hull's box
// smallest, narrows the hull by margins, paints black everything outside
// it (the border's colour) and cuts the image to the hull's box.
//
// The hull is found on a copy of the image, smoothed by an opening and a
// closing, and applied to the caller's image (border_crop_run).
//
// Failures raise TbException (lib/base/tb_exception.h): 4117 for an image
// without width or height, 4100 and 4103 for negative point-list sizes,
// the image object's codes (4107 for an image over 20000 pixels either
// way) and the last-error code of a failed export.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/base/grow_array.h"
#include "lib/objects/tb_image.h"

namespace qz {

struct HullPoint {
  int32_t x = -1;
  int32_t y = -1;
  bool operator==(const HullPoint& o) const { return x == o.x && y == o.y; }
};

// A growable array of points that grows to exactly the size asked (new
// points are (-1, -1)); a negative size raises 4100.
class PointList : public GrowArray<HullPoint> {
 public:
  PointList() : GrowArray<HullPoint>(0) {}
  // Room for reserve points, none in use; a negative reserve raises 4103.
  explicit PointList(int32_t reserve);

  void Add(int32_t x, int32_t y) { push_back(HullPoint{x, y}); }
  // Finds the topmost point (smallest y, ties smallest x), keeps its index
  // and returns it; -1 for an empty list.
  int32_t FindTopmost();
  int32_t topmost() const { return topmost_; }

 private:
  int32_t topmost_ = -1;
};

// The convex hull of a set of points (Graham scan around the topmost
// point). The corners run around the hull without repeating the first;
// corners on a straight stretch between two others are left out. Fewer than
// 3 points give an empty hull.
class ConvexHull {
 public:
  explicit ConvexHull(const PointList& points);

  bool empty() const { return corners_.empty(); }
  PointList& corners() { return corners_; }
  const PointList& corners() const { return corners_; }

 private:
  PointList corners_;
  PointList work_;  // the input points, shifted by the pivot and sorted
};

// The box of a hull's corners, both ends inclusive.
struct HullBox {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
HullBox hull_box(const PointList& corners);

// The border crop on a copy of an image: the copy (behind a handle of its
// own, freed with the object) is smoothed and searched; the hull found is
// then applied to the image given to Straighten and CutToHull.
class BorderCrop : public TbImage {
 public:
  // Copies the image behind a new handle.
  explicit BorderCrop(TbImage& image);

  // Smooths the copy: an opening by open (erode, then grow) and a closing
  // by close (grow, then erode), each at most 100; 0 or less skips it.
  void Morph(int32_t close, int32_t open);
  // Collects the edge points of the copy's lines, last line first, and
  // builds the hull; 4117 for an image without width or height.
  void FindHull();
  // Finds the slope by which the hull's box is smallest; when it lies
  // between 0.003 and 0.3 in magnitude, shears image by it and moves the
  // hull's corners the way the shears move the image's pixels. A sheared
  // image that would exceed 20000 pixels either way raises 4107 before
  // the image changes.
  void Straighten(TbImage& image);
  // Moves the hull's corners toward its centre: the extreme corners by the
  // full margin, the others in proportion (negative margins move outward).
  // A hull whose box is under 3 pixels wide or high has no half size to
  // scale by and stays as it is.
  void Inset(int32_t left, int32_t right, int32_t top, int32_t bottom);
  // Paints black every pixel of image outside the hull (the hull clipped
  // to the image) and cuts the image to the box of what remains. An empty
  // hull, or one wholly outside the image, changes nothing.
  void CutToHull(TbImage& image);

  // Null until FindHull.
  const ConvexHull* hull() const { return hull_.get(); }

 private:
  std::unique_ptr<ConvexHull> hull_;
};

// The border crop of the image behind the handle: the copy is smoothed by
// opening and closing, the hull found on it, the caller's image
// straightened by it when flag is not 0, the hull narrowed by the four
// margins (left, right, top, bottom) and the caller's image cut to it.
// Width or height 0 raises 4117 and an image over 20000 pixels either way
// 4107, both before the copy is made. The copy's handle is released on
// every path. Returns 0.
int16_t border_crop_run(int16_t handle, int32_t opening, int32_t closing, int32_t margin1,
                        int32_t margin2, int32_t margin3, int32_t margin4, int32_t flag);

}  // namespace qz
