// Each row's run bytes of a page, for tests that compare two ways of
// building the same rows byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/image/model/bitmap.h"

namespace qz::test {

// Each row's run bytes, the two terminating zeros included.
std::vector<std::vector<uint8_t>> row_bytes(const BitmapHeader& b);

}  // namespace qz::test
