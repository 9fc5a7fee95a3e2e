// One input of the drawing fuzz target: the bytes are a file for the
// display engine (read from memory, as display_rows_input.h does) and a
// hash of them picks a drawing state: window depth and size, scales,
// scroll, orientation, display mode, resampling and reduction. The page is
// drawn into a window of the graphics stand-in. Shared with the seed replay
// test, which draws each seed at several states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/view/overlays.h"
#include "display/view/paint.h"
#include "display/view/scale.h"
#include "display_rows_input.h"
#include "platform/gdi/gdi.h"

namespace qzd_fuzz {

inline uint64_t input_hash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// Draws the input at the state `salt` picks with the input's hash; gives
// the drawing's code (or the open's).
inline int draw_one(const uint8_t* data, size_t size, uint64_t salt) {
  g_memory = Memory{data, size};
  qzd::Handle h = 0;
  int code = qzd::open_image("memory", 6, &h, nullptr);
  if (code) return code;
  uint64_t s = input_hash(data, size) ^ (salt * 0x9E3779B97F4A7C15ull);
  auto pick = [&](uint32_t n) {
    uint32_t v = uint32_t(s % n);
    s = s / n ^ (s << 29);
    return v;
  };
  static const int32_t kBits[] = {1, 32, 24, 16, 8, 4};
  static const int32_t kScales[] = {2048, 1024, 4096, 3000, 683, 16, 32768, 512, 100};
  int32_t bits = kBits[pick(6)];
  int32_t ww = int32_t(1 + pick(97)), wh = int32_t(1 + pick(83));
  const int32_t window[][2] = {{qzd::kParWindowWidth, ww},  {qzd::kParWindowHeight, wh}, {qzd::kParWindowXRes, 1 + int32_t(pick(300))},
                               {qzd::kParWindowYRes, 1 + int32_t(pick(300))}, {2106, bits}, {2107, 1},
                               {2116, bits == 16 ? 6100 + int32_t(pick(5)) : bits == 32 ? (pick(2) ? 6108 : 6105) : 6105},
                               {2119, pick(2) ? 7300 : 7301}, {2208, 5005 + int32_t(pick(4))}, {2210, 6900 + int32_t(pick(3))},
                               {2211, 7000 + int32_t(pick(3))}, {2212, 7100 + int32_t(pick(3))},
                               {qzd::kParScaleX, kScales[pick(9)]}, {qzd::kParScaleY, kScales[pick(9)]},
                               {qzd::kParScrollX, int32_t(pick(400)) - 100}, {qzd::kParScrollY, int32_t(pick(400)) - 100},
                               {qzd::kParDisplayMirrorH, pick(2) ? 3801 : 3800}, {qzd::kParDisplayMirrorV, pick(2) ? 3808 : 3807},
                               {qzd::kParDisplayRotation, 4100 + int32_t(pick(4))}, {2112, pick(5) ? 6001 : 6000},
                               {2050, pick(2) ? 4650 : 4651}, {qzd::kParStateBounds, pick(2) ? 4800 : 4801}};
  for (const auto& p : window) qzd::set_parameter(h, p[0], p[1]);
  if (bits <= 8 && bits > 1) qzd::set_parameter(h, 2108, 513 + int32_t(pick(2)));
  if (pick(3) == 0) qzd::set_transparent_colour(h, int32_t(pick(2) ? 0xFFFFFF : 0));
  qzd::apply_scale(h);
  qz::gdi::GdiBitmap bitmap = qz::gdi::CreateBitmap(ww, wh, 1, unsigned(bits == 4 ? 8 : bits), nullptr);
  qzd::WindowTarget target;
  target.target = qz::gdi::gdi_test_window_dc(bitmap);
  int32_t rect[4] = {0, 0, 0, 0};
  if (pick(3) == 0) rect[0] = int32_t(pick(50)), rect[1] = int32_t(pick(50)), rect[2] = int32_t(pick(60)), rect[3] = int32_t(pick(60));
  code = qzd::draw_image(h, &target, rect[0], rect[1], rect[2], rect[3]);
  qz::gdi::DeleteDC(target.target);
  qz::gdi::DeleteObject(bitmap);
  qzd::free_image(h);
  return code;
}

}  // namespace qzd_fuzz
