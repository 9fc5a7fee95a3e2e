// Drawing a baseline JPEG page: the decoder's working buffers come from
// the handle memory when the drawing is prepared, and a memory failure at
// any of them gives its code and leaves nothing behind.
#include <gtest/gtest.h>

#include <vector>

#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/test_hooks.h"
#include "display/view/paint.h"
#include "jpeg_writer.h"
#include "view_kit.h"

namespace {

using namespace view_test;

// A grey 16 x 16 stream of four flat blocks (quantisation 1: a DC value of
// 8 d gives 128 + d).
std::vector<uint8_t> four_blocks() {
  qzd_test::JpegWriter w;
  w.soi();
  w.dqt(0);
  w.sof(16, 16, {{1, 0x11, 0}});
  w.standard_tables();
  w.sos({1});
  for (int dc : {80, -160, 240, -80}) {  // predictors 80, -80, 160, 80
    w.dc(dc);
    w.eob();
  }
  w.eoi();
  return w.out;
}

bool drawn_right(const Window& win) {
  const long grey[4] = {138, 118, 148, 138};
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      long g = grey[(y / 8) * 2 + x / 8];
      if ((win.pixel(x, y) & 0xFFFFFF) != (g | g << 8 | g << 16)) return false;
    }
  return true;
}

TEST(ViewJpegDraw, EveryMemoryFailureGivesItsCodeAndLeavesNothing) {
  const std::vector<uint8_t> bytes = four_blocks();
  size_t live = qzd::live_blocks();
  // Every allocation of a request fails in turn, up to the count a whole
  // request makes.
  int failures = 0, total = 0;
  for (int fail = 0; fail <= total; ++fail) {  // 0: none fails, to count them
    SCOPED_TRACE(fail);
    {
      Opened img(bytes);
      setup_window(img, 16, 16, 32);
      img.set(qzd::kParScaleX, 2048);
      img.set(qzd::kParScaleY, 2048);
      Window win(16, 16, 32);
      qzd::test_hooks::AllocationFault::arm(fail);
      int code = qzd::draw_image(img.h, &win.target, 0, 0, 0, 0);
      qzd::test_hooks::AllocationFault::disarm();
      if (fail == 0) total = qzd::test_hooks::AllocationFault::count();
      if (code == 0) {
        EXPECT_TRUE(drawn_right(win));
      } else {
        EXPECT_EQ(code, qzd::kNoMemory);
        ++failures;
        // The next request makes the buffers again.
        ASSERT_EQ(qzd::draw_image(img.h, &win.target, 0, 0, 0, 0), 0);
        EXPECT_TRUE(drawn_right(win));
      }
    }
    EXPECT_EQ(qzd::live_blocks(), live);
  }
  // The strip, the coefficient rows, the work areas and the column tables
  // fail the request; the MCU-row index is only a help.
  EXPECT_EQ(failures, 4);
}

}  // namespace
