#include "lib/image/model/affine_transform.h"

#include <limits>

#include "lib/base/tb_exception.h"

namespace qz {

namespace {

// A product of two fields, one of them possibly less 4096, is below 2^62 +
// 2^43 in size and fits 64 bits; the sum of two such products may not, but
// then the result is far outside 32 bits anyway.
int64_t sum_of_products(int64_t a, int64_t b, int64_t c, int64_t d) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a * b, c * d, &sum)) raise_error(kTransformOutOfRange);
  return sum;
}

// From 1/64 of a unit to the unit, rounding half away from zero.
int64_t round_64ths(int64_t v) { return v >= 0 ? (v + 32) / 64 : -((32 - v) / 64); }

int32_t to_field(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    raise_error(kTransformOutOfRange);
  }
  return static_cast<int32_t>(v);
}

float quotient(int32_t n, int32_t d) {
  // The double quotient of two 32-bit values rounds to the float nearest the
  // exact quotient.
  return d == 0 ? 0.0f : static_cast<float>(static_cast<double>(n) / d);
}

__extension__ typedef __int128 Int128;

int16_t carried_back(int32_t t, int32_t s, int32_t u, int32_t k, Int128 det) {
  if (det == 0) return 0;
  const Int128 c = (Int128{t} * s - Int128{u} * k) * kAffineOne / det;
  if (c < std::numeric_limits<int16_t>::min() || c > std::numeric_limits<int16_t>::max()) {
    raise_error(kTransformOutOfRange);
  }
  return static_cast<int16_t>(c);
}

}  // namespace

void AffineTransform::compose(const AffineTransform& a) {
  // Everything is worked out before any field changes: a may be this
  // transform, and a result out of range leaves it as it was.
  const AffineTransform& t = *this;
  // The linear part in units of 1/64 (of 1/4096).
  const int64_t sx64 = sum_of_products(t.sx, a.sx, t.ky, a.kx) / 64;
  const int64_t kx64 = sum_of_products(t.kx, a.sx, t.sy, a.kx) / 64;
  const int64_t ky64 = sum_of_products(t.sx, a.ky, t.ky, a.sy) / 64;
  const int64_t sy64 = sum_of_products(t.kx, a.ky, t.sy, a.sy) / 64;
  // The translation in units of 1/64 of a pixel.
  const int64_t tx64 = sum_of_products(int64_t{a.sx} - kAffineOne, t.tx, a.kx, t.ty) / 64 +
                       (int64_t{a.tx} + t.tx) * 64;
  const int64_t ty64 = sum_of_products(int64_t{a.sy} - kAffineOne, t.ty, a.ky, t.tx) / 64 +
                       (int64_t{a.ty} + t.ty) * 64;
  AffineTransform r;
  r.sx = to_field(round_64ths(sx64));
  r.kx = to_field(round_64ths(kx64));
  r.ky = to_field(round_64ths(ky64));
  r.sy = to_field(round_64ths(sy64));
  r.tx = to_field(round_64ths(tx64));
  r.ty = to_field(round_64ths(ty64));
  r.count = to_field(int64_t{t.count} + a.count);
  *this = r;
}

void AffineTransform::translate(int32_t dx, int32_t dy) {
  AffineTransform e;
  e.tx = dx;
  e.ty = dy;
  compose(e);
}

void AffineTransform::shear(int32_t kx_, int32_t ky_) {
  AffineTransform e;
  e.kx = kx_;
  e.ky = ky_;
  compose(e);
}

void AffineTransform::scale(int32_t sx_, int32_t sy_) {
  AffineTransform e;
  e.sx = sx_;
  e.sy = sy_;
  compose(e);
}

void AffineTransform::to_formula(AlignTransform& record) const {
  const Int128 det = Int128{sx} * sy - Int128{kx} * ky;
  const int16_t c_x = carried_back(tx, sy, ty, kx, det);
  const int16_t c_y = carried_back(ty, sx, tx, ky, det);
  record.a_x = quotient(kx, sy);
  record.b_x = quotient(sx, kAffineOne);
  record.c_x = c_x;
  record.a_y = quotient(ky, sx);
  record.b_y = quotient(sy, kAffineOne);
  record.c_y = c_y;
}

int AffineTransform::is_implausible() const {
  const bool scales = 80 < sx && sx < 204801 && 80 < sy && sy < 204801;
  const bool cross = -2049 < kx && kx < 2049 && -2049 < ky && ky < 2049;
  return scales && cross ? 0 : 1;
}

}  // namespace qz
