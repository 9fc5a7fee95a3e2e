// Helpers of the zone tests: pages of black boxes behind handles, image
// objects that own their page, black pixel counts (code_of and the value
// helpers: kit/tb_values.h).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "kit/tb_values.h"
#include "lib/objects/tb_image.h"
#include "qz40m32.h"

namespace qz::test {

using Box = std::array<int32_t, 4>;  // left, top, width, height

// A white 300-dpi page with the black boxes.
inline int16_t page(int16_t width, int16_t height, std::initializer_list<Box> boxes) {
  const int16_t h = BlankImage(width, height, 300, 300);
  for (const Box& b : boxes) BlackOut(h, b.data());
  return h;
}

// An image object that owns the page: its handle goes with the object.
inline TbImage* owned(int16_t handle) {
  auto* image = new TbImage(handle);
  image->SetProperty(kPropWrapsHandle, 0);
  return image;
}

// Black pixels in the rectangle.
inline int32_t black(int16_t h, int32_t x, int32_t y, int32_t w, int32_t hh) {
  return CountRect(h, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                   static_cast<int16_t>(hh));
}

}  // namespace qz::test
