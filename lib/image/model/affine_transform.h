// A two-dimensional affine transform of page coordinates in fixed point,
// 4096 = 1.0. A point (x, y) maps to
//   x' = (sx x + kx y) / 4096 + tx,   y' = (ky x + sy y) / 4096 + ty.
// The forms code builds transforms from translations, shears and scalings,
// composes them, checks that the result is plausible and exports it as an
// alignment transform record.
//
// Products are taken in 64 bits (the record's offsets in 128), so every
// value of the fields is safe, and results agree with 32-bit arithmetic
// wherever that does not overflow. A result that does not fit its field
// raises TbException kTransformOutOfRange and leaves the target as it was.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"
#include "lib/base/tb_exception.h"
#include "lib/image/model/align_transform.h"

namespace qz {

// The unit of the scales and cross terms.
constexpr int32_t kAffineOne = 4096;

struct AffineTransform {
  int32_t tx = 0;           // translation in pixels
  int32_t ty = 0;
  int32_t sx = kAffineOne;  // scales, 4096 = 1.0
  int32_t sy = kAffineOne;
  int32_t kx = 0;           // cross terms, 4096 = 1.0: x gains kx / 4096 of y
  int32_t ky = 0;           //                          y gains ky / 4096 of x
  int32_t count = 0;        // added up by compose

  // The identity.
  AffineTransform() = default;
  void reset() { *this = AffineTransform(); }

  // This transform T becomes "T first, then a". The linear part is kept to
  // 12 fractional bits: each sum of two products is cut to 1/64 toward zero,
  // then divided by 64 rounding half away from zero. count adds up.
  void compose(const AffineTransform& a);

  // Compose with the elementary transform of the given fields (identity
  // elsewhere, count 0).
  void translate(int32_t dx, int32_t dy);
  void shear(int32_t kx, int32_t ky);
  void scale(int32_t sx, int32_t sy);

  // Fills the record: a_x = kx / sy, b_x = sx / 4096, a_y = ky / sx,
  // b_y = sy / 4096 (a quotient by 0 gives 0), and (c_x, c_y) the
  // translation carried back through the linear part L, truncated toward
  // zero: L (c_x, c_y) = (tx, ty), that is c_x = 4096 (tx sy - ty kx) / D and
  // c_y = 4096 (ty sx - tx ky) / D with D = sx sy - kx ky; both 0 when D is 0.
  // So x' = b_x (x + c_x) + a_x b_y (y + c_y) and
  // y' = a_y b_x (x + c_x) + b_y (y + c_y) up to the truncation of c.
  // An offset beyond 16 bits raises kTransformOutOfRange; the record is
  // then unchanged.
  void to_formula(AlignTransform& record) const;

  // 0 when 80 < sx, sy < 204801 and -2049 < kx, ky < 2049 (scales above
  // 0.0195 up to 50, cross terms within 0.5); otherwise 1. The translation
  // is not checked.
  int is_implausible() const;

  bool operator==(const AffineTransform&) const = default;
};

}  // namespace qz
