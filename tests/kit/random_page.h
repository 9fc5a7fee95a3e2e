// Seeded random pages for checking the image model against the naive page.
// The same seed gives the same page on every machine (std::mt19937_64 and
// integer arithmetic only).
#pragma once

#include <cstdint>

#include "kit/naive_page.h"

namespace qz::test {

enum class PageStyle {
  Text,      // short black strokes among long white gaps, like print
  Noise,     // every pixel random (the busiest rows possible)
  LongRuns,  // runs of 254, 255, 256, 510 and other lengths near 255 multiples
  Mixed,     // each row picks one of the above, or all white, all black,
             // or a row that begins black
};

// A width x height page (any width from 1 to 32,767 and beyond).
NaivePage random_page(uint32_t width, uint32_t height, uint64_t seed,
                      PageStyle style = PageStyle::Mixed);

// One random 0/1 row of the given style.
std::vector<uint8_t> random_row(uint32_t width, uint64_t seed, PageStyle style);

}  // namespace qz::test
