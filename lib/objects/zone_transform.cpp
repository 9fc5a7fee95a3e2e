/*
 * Maps points and zone lists through an offset, scale and shear transform, and computes inverse
 * transforms. zone_transform_set() stores the transform in g_current, which the point and scale
 * functions read, so it must run before them. extrapolate_zones() sets it itself and leaves it in
 * place for later calls, while zone_transform_invert() works on its arguments alone.
 */
#include "lib/objects/zone_transform.h"

#include <cmath>
#include <cstring>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"

namespace qz {
namespace {

// The current transform: the scales and shears as doubles, the offsets as
// 32-bit values.
struct CurrentTransform {
  double a_x = 0, b_x = 1, a_y = 0, b_y = 1;
  int32_t c_x = 0, c_y = 0;
};
CurrentTransform g_current;

// Truncates toward zero into 16 bits: beyond the range saturates, a value
// that is not a number gives 0.
int16_t saturate16(double v) {
  // Must come first: a NaN fails both comparisons below, and casting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// The cast restores the sign: bytes FF FF give -1.
int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(get_le16(p)); }
void put_i16(uint8_t* p, int32_t v) { put_le16(p, static_cast<uint16_t>(static_cast<int16_t>(v))); }

}  // namespace

int16_t zone_transform_set(const AlignTransform& record) {
  g_current.a_x = record.a_x;
  g_current.b_x = record.b_x;
  g_current.c_x = record.c_x;
  g_current.a_y = record.a_y;
  g_current.b_y = record.b_y;
  g_current.c_y = record.c_y;
  return 0;
}

void zone_transform_point(ZonePoint& point) {
  const CurrentTransform& t = g_current;
  const double X = (static_cast<double>(point.x) + t.c_x) * t.b_x;
  const double Y = (static_cast<double>(point.y) + t.c_y) * t.b_y;
  // Adding 0.5 before truncation rounds non-negative results to the nearest integer: 10.6 becomes
  // 11.
  point.x = saturate16(X + t.a_x * Y + 0.5);
  point.y = saturate16(t.a_y * X + Y + 0.5);
}

int32_t zone_scale_x(int32_t value) { return saturate16(value * g_current.b_x + 0.5); }
int32_t zone_scale_y(int32_t value) { return saturate16(value * g_current.b_y + 0.5); }

int zone_transform_invert(const AlignTransform& source, AlignTransform& destination) {
  const double a_x = source.a_x, b_x = source.b_x, a_y = source.a_y, b_y = source.b_y;
  const double c_x = source.c_x, c_y = source.c_y;
  // A determinant of 0, as with both shears equal to 1, collapses the plane onto a line and has no
  // inverse.
  const double d = 1.0 - a_y * a_x;
  const bool finite = std::isfinite(a_x) && std::isfinite(b_x) && std::isfinite(a_y) &&
                      std::isfinite(b_y);
  if (!finite || b_x == 0 || b_y == 0 || d == 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  AlignTransform r;
  r.a_x = static_cast<float>(-(a_x * b_y) / b_x);
  r.b_x = static_cast<float>(1.0 / (d * b_x));
  // The new offset is minus the image of the origin. With scale 2, offset 3 and no shear, 5 maps
  // to 16; the inverse has scale 0.5 and offset -6, and (16 - 6) * 0.5 gives 5.
  r.c_x = saturate16(-c_x * b_x - c_y * a_x * b_y);
  r.a_y = static_cast<float>(-(a_y * b_x) / b_y);
  r.b_y = static_cast<float>(1.0 / (d * b_y));
  r.c_y = saturate16(-c_y * b_y - c_x * a_y * b_x);
  // Factors too large or too small for single precision leave no usable
  // inverse either.
  if (!std::isfinite(r.a_x) || !std::isfinite(r.b_x) || !std::isfinite(r.a_y) ||
      !std::isfinite(r.b_y) || r.b_x == 0 || r.b_y == 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  // Written on success alone, so a failure leaves destination unchanged.
  destination = r;
  return 0;
}

int extrapolate_zones(const uint8_t* zones_in, const AlignTransform& record, uint8_t* zones_out) {
  if (!zones_in || !zones_out || get_i16(zones_in) < 0) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    return -1;
  }
  const int32_t count = get_i16(zones_in);
  zone_transform_set(record);
  put_i16(zones_out, count);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* in = zones_in + 2 + i * kZoneListEntryBytes;
    uint8_t* out = zones_out + 2 + i * kZoneListEntryBytes;
    const int32_t left = get_i16(in), top = get_i16(in + 2);
    const int32_t width = get_i16(in + 4), height = get_i16(in + 6);
    // The centre is moved and the size scaled separately, so a zone stays upright under shear. At
    // scale 2 without offset, left 100 and width 50 give centre 250, width 100 and left 200.
    ZonePoint centre{saturate16(left + width / 2), saturate16(top + height / 2)};
    zone_transform_point(centre);
    const int32_t new_width = zone_scale_x(width) < 0 ? 0 : zone_scale_x(width);
    const int32_t new_height = zone_scale_y(height) < 0 ? 0 : zone_scale_y(height);
    const int32_t new_left = centre.x - new_width / 2;
    const int32_t new_top = centre.y - new_height / 2;
    uint8_t rest[6];
    // Each entry is read in full before it is written, so both lists may be the same buffer.
    std::memcpy(rest, in + 8, sizeof rest);
    put_i16(out, new_left < 0 ? 0 : new_left);
    put_i16(out + 2, new_top < 0 ? 0 : new_top);
    put_i16(out + 4, new_width);
    put_i16(out + 6, new_height);
    std::memcpy(out + 8, rest, sizeof rest);
  }
  return 0;
}

}  // namespace qz
