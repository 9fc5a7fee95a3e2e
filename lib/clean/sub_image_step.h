// The sub-image step: cuts the page down to a rectangle of lines and
// columns and can frame the result with a white margin.
#pragma once

#include <cstdint>

#include "lib/clean/decode_settings.h"
#include "lib/image/model/bitmap.h"

namespace qz {

// Lines top .. bottom - 1 and columns left .. right - 1 are kept (bottom
// or right 0: to the end of the page); pad white pixels are then added on
// every side (0: none).
struct SubImageParams {
  int32_t top = 0, bottom = 0, left = 0, right = 0, pad = 0;
};
SubImageParams sub_image_params(const CleanSettings& settings);

// Cuts the page to the rectangle, in place, and records the crop for
// transform tracking (the tracked record). Refuses, with
// "\nSUB-IMAGE VALUES OUT OF RANGE\n" at level 3, an empty or negative
// rectangle or one that starts at or past the page's last line or column;
// then returns -1 with the page unchanged. Edges past the page are brought
// back to it with a "CANNOT EXPAND" note. Returns 0 once cut.
int32_t sub_image_step(BitmapHeader* page, const SubImageParams& p);

}  // namespace qz
