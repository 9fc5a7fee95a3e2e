// The skew Leptonica measures on a page (tests built with Leptonica only).
#pragma once

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>

#include <cmath>

#include "kit/naive_page.h"

namespace qz::test {

// pixFindSkew on the page, in degrees (NaN when it finds none).
inline double leptonica_skew(const NaivePage& page) {
  PIX* pix = pixCreate(static_cast<int>(page.width()), static_cast<int>(page.height()), 1);
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint32_t x = 0; x < page.width(); ++x)
      if (page.get(x, y)) pixSetPixel(pix, static_cast<int>(x), static_cast<int>(y), 1);
  l_float32 angle = 0, confidence = 0;
  const l_int32 failed = pixFindSkew(pix, &angle, &confidence);
  pixDestroy(&pix);
  return failed ? NAN : static_cast<double>(angle);
}

}  // namespace qz::test
#endif
