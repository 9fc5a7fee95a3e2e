/*
 * Computes integer percentages, with the trapezoid's differences widened to 64 bits so extreme
 * coordinates cannot overflow.
 */
#include "lib/image/model/percent.h"

namespace qz {

int16_t trapezoid_percent(int32_t x, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (x > a || x < d) return 0;
  // Here b < x <= a, so the divisor is above 0.
  if (x > b) return static_cast<int16_t>((int64_t{a} - x) * 100 / (int64_t{a} - b));
  if (x >= c) return 100;
  if (c == d) return 0;
  return static_cast<int16_t>((int64_t{x} - d) * 100 / (int64_t{c} - d));
}

int16_t percent_or(int16_t p, int16_t q) {
  const int32_t value = p + (100 - int32_t{p}) * q / 100;
  return static_cast<int16_t>(value > 100 ? 100 : value);
}

}  // namespace qz
