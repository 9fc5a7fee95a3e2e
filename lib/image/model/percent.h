// Small fuzzy-membership helpers used by the forms code.
#pragma once

#include <cstdint>

namespace qz {

// Membership 0 .. 100 of x in the trapezoid d <= c <= b <= a: rising from
// d to c, 100 from c to b, falling to 0 at a; 0 outside d .. a.
int16_t trapezoid_percent(int32_t x, int32_t a, int32_t b, int32_t c, int32_t d);

// p + (100 - p) * q / 100 (truncating toward zero), at most 100.
int16_t percent_or(int16_t p, int16_t q);

}  // namespace qz
