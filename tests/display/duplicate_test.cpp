// Duplicating an image into a second view: the view modes' arithmetic,
// copies that draw like their source and outlive it, failures that leave
// the target as it was, and the wrapper's copy.
#include <gtest/gtest.h>

#include <random>

#include "display/engine/test_hooks.h"
#include "display/view/duplicate.h"
#include "display/view/geometry.h"
#include "display/view/image_wrapper.h"
#include "display/view/overlays.h"
#include "display/view/rect_list.h"
#include "display/view/rects.h"
#include "view_kit.h"

namespace {

using view_test::Opened;
using view_test::Page;
using view_test::Window;

int32_t get(qzd::Handle h, int number) {
  int32_t v = 0;
  EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
  return v;
}

// A blank target with a window of its own.
qzd::Handle blank_target(int32_t w, int32_t h) {
  const int32_t params[] = {qzd::kParWindowWidth, w,   qzd::kParWindowHeight, h, qzd::kParWindowXRes, 300,
                            qzd::kParWindowYRes,  300, 2106,                  32, qzd::kParListEnd};
  qzd::Handle t = 0;
  EXPECT_EQ(qzd::create_image(qzd::kTypePlain2, 0, 0, &t, params), 0);
  return t;
}

// The window bitmap of an image drawn whole into a w x h window of 32 bits.
std::vector<long> drawn(qzd::Handle h, int32_t w, int32_t hgt) {
  Window win(w, hgt, 32);
  EXPECT_EQ(qzd::draw_image(h, &win.target, 0, 0, 0, 0), 0);
  std::vector<long> out;
  for (int32_t y = 0; y < hgt; ++y)
    for (int32_t x = 0; x < w; ++x) out.push_back(win.pixel(x, y));
  return out;
}

// Shows a selection frame in a window of the image.
void show_selection(qzd::Handle h, int32_t x, int32_t y, int32_t w, int32_t hgt) {
  Window win(get(h, qzd::kParWindowWidth), get(h, qzd::kParWindowHeight), 32);
  ASSERT_EQ(qzd::set_next_selection(h, 4902, x, y, w, hgt), 0);
  ASSERT_EQ(qzd::update_selection(h, &win.target), 0);
  ASSERT_EQ(get(h, 2800), 4902);
}

struct Source {
  Opened img;
  Source(const Page& p, bool tiled, int32_t w, int32_t h) : img(view_test::tiff_of(p, tiled)) {
    view_test::setup_window(img, w, h, 32);
    img.set(qzd::kParScaleX, 2048);
    img.set(qzd::kParScaleY, 2048);
  }
};

Page page_of(bool colour, int32_t w = 300, int32_t h = 200) {
  std::mt19937 rng(7);
  return view_test::random_page(rng, w, h, colour);
}

TEST(Duplicate, ViewModesSetScaleAndScroll) {
  Page p = page_of(false);
  struct Case {
    int32_t mode, target_w, target_h;
    int32_t scale_x, scale_y;  // expected
  };
  // Source: window 200 x 100, scales 3000 and 2500, scroll 37, 11.
  const Case cases[] = {
      // 3301: scales by the window ratio, rounded; the top-left point kept.
      {qzd::kDupSameScale, 400, 100, (3000 * 400 + 100) / 200, 2500},
      {qzd::kDupSameScale, 200, 300, 3000, (2500 * 300 + 50) / 100},
      {qzd::kDupSameScale, 200, 100, 3000, 2500},
      {qzd::kDupSameScale, 200000, 100, 32768, 2500},  // held at 16 times
  };
  for (const Case& c : cases) {
    Source src(p, false, 200, 100);
    src.img.set(qzd::kParScaleX, 3000);
    src.img.set(qzd::kParScaleY, 2500);
    src.img.set(qzd::kParScrollX, 37);
    src.img.set(qzd::kParScrollY, 11);
    qzd::Handle t = blank_target(c.target_w, c.target_h);
    ASSERT_EQ(qzd::duplicate_image(src.img.h, t, c.mode), 0) << c.target_w;
    EXPECT_EQ(get(t, qzd::kParScaleX), c.scale_x) << c.target_w;
    EXPECT_EQ(get(t, qzd::kParScaleY), c.scale_y) << c.target_w;
    int64_t px = (3000 / 2 + 37 * 2048) / 3000, py = (2500 / 2 + 11 * 2048) / 2500;
    if (c.scale_x < 32768) {
      EXPECT_EQ(get(t, qzd::kParScrollX), (c.scale_x * px + 1024) / 2048);
      EXPECT_EQ(get(t, qzd::kParScrollY), (c.scale_y * py + 1024) / 2048);
    }
    // The target keeps its window and shows no selection.
    EXPECT_EQ(get(t, qzd::kParWindowWidth), c.target_w);
    EXPECT_EQ(get(t, 2800), 4900);
    EXPECT_EQ(qzd::free_image(t), 0);
  }
}

TEST(Duplicate, SameAreaAndSelectionZoomOntoTheSourceWindow) {
  Page p = page_of(false);
  Source src(p, false, 200, 100);
  src.img.set(qzd::kParScaleX, 2048);
  src.img.set(qzd::kParScaleY, 2048);
  // 3300 into a window twice as large shows the same area: the image point
  // at the source window's far corner lands at the target's.
  qzd::Handle t = blank_target(400, 200);
  ASSERT_EQ(qzd::duplicate_image(src.img.h, t, qzd::kDupSameArea), 0);
  EXPECT_EQ(get(t, qzd::kParScaleX), 4096);
  EXPECT_EQ(get(t, qzd::kParScaleY), 4096);
  int32_t ix = 0, iy = 0;
  ASSERT_EQ(qzd::convert_point(t, qzd::kWindowToImage, 399, 199, &ix, &iy), 0);
  EXPECT_EQ(ix, 199);
  EXPECT_EQ(iy, 99);
  // 3302 without a selection is 3300.
  qzd::Handle u = blank_target(400, 200);
  ASSERT_EQ(qzd::duplicate_image(src.img.h, u, qzd::kDupSelection), 0);
  for (int n : {qzd::kParScaleX, qzd::kParScaleY, qzd::kParScrollX, qzd::kParScrollY}) EXPECT_EQ(get(u, n), get(t, n));
  // With a shown selection of 50 x 25 at (20, 10) the target zooms onto it.
  show_selection(src.img.h, 70, 35, -50, -25);
  qzd::Handle v = blank_target(400, 200);
  ASSERT_EQ(qzd::duplicate_image(src.img.h, v, qzd::kDupSelection), 0);
  EXPECT_EQ(get(v, qzd::kParScaleX), 2048 * 8);
  ASSERT_EQ(qzd::convert_point(v, qzd::kWindowToImage, 200, 100, &ix, &iy), 0);
  EXPECT_EQ(ix, 45);
  EXPECT_EQ(iy, 22);
  EXPECT_EQ(get(v, 2800), 4900);  // the copy shows none
  for (qzd::Handle h : {t, u, v}) EXPECT_EQ(qzd::free_image(h), 0);
}

int no_rectangle(qzd::RectangleRecord*) { return 0; }

// A copy draws like its source in a window of the same size, and each
// draws the same after the other is freed (under the sanitizers a shared
// block would be used after free or freed twice).
TEST(Duplicate, CopyDrawsLikeTheSourceAndOutlivesIt) {
  struct Case {
    bool colour, tiled;
  };
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    for (bool free_source_first : {true, false}) {
      Page p = page_of(c.colour, 300, 280);
      auto src = std::make_unique<Source>(p, c.tiled, 120, 90);
      src->img.set(qzd::kParScaleX, 1500);
      src->img.set(qzd::kParScaleY, 1500);
      src->img.set(qzd::kParScrollX, 20);
      // A rectangle and its callback (an image service, copied too).
      int32_t item = -1;
      ASSERT_EQ(qzd::add_keyed_rectangle(src->img.h, 1, &item), 0);
      ASSERT_EQ(qzd::set_image_service(src->img.h, 3621, reinterpret_cast<qzd::ServiceFn>(&no_rectangle)), 0);
      std::vector<long> before = drawn(src->img.h, 120, 90);
      qzd::Handle t = blank_target(120, 90);
      ASSERT_EQ(qzd::duplicate_image(src->img.h, t, qzd::kDupSameScale), 0);
      EXPECT_EQ(drawn(t, 120, 90), before) << c.colour << c.tiled;
      int32_t words[qzd::kRectWords];
      EXPECT_EQ(qzd::find_keyed_rectangle(t, 1, item, words), 0);
      if (free_source_first) {
        // The image only: the page's bytes (a file in memory) stay.
        EXPECT_EQ(qzd::free_image(src->img.h), 0);
        src->img.h = 0;
        EXPECT_EQ(drawn(t, 120, 90), before);
        EXPECT_EQ(qzd::free_image(t), 0);
      } else {
        EXPECT_EQ(qzd::free_image(t), 0);
        EXPECT_EQ(drawn(src->img.h, 120, 90), before);
      }
    }
  }
}

TEST(Duplicate, RefusalsLeaveTheTargetAsItWas) {
  Page p = page_of(false);
  Source src(p, false, 200, 100);
  Source other(page_of(true, 40, 30), false, 200, 100);
  std::vector<long> before = drawn(other.img.h, 200, 100);
  struct Case {
    qzd::Handle source, target;
    int32_t mode;
    int code;
  };
  const Case cases[] = {
      {src.img.h, other.img.h, 9999, 11010},
      {src.img.h, other.img.h, 3401, 11010},
      {src.img.h ^ 0x00F00000u, other.img.h, qzd::kDupSameArea, qzd::kBadHandle},
      {src.img.h, 0, qzd::kDupSameArea, qzd::kBadHandle},
      {src.img.h, src.img.h, qzd::kDupSameArea, qzd::kBadParameterValue},
  };
  for (const Case& c : cases) EXPECT_EQ(qzd::duplicate_image(c.source, c.target, c.mode), c.code) << c.mode;
  // An empty selection shown in the source cannot be zoomed onto.
  show_selection(src.img.h, 10, 10, 0, 5);
  EXPECT_EQ(qzd::duplicate_image(src.img.h, other.img.h, qzd::kDupSelection), qzd::kInvalidWidth);
  EXPECT_EQ(get(other.img.h, qzd::kParWidth), 40);
  EXPECT_EQ(drawn(other.img.h, 200, 100), before);
  // A fit method fits the copy.
  ASSERT_EQ(qzd::duplicate_image(src.img.h, other.img.h, 3403), 0);
  EXPECT_EQ(get(other.img.h, qzd::kParWidth), 300);
  EXPECT_EQ(get(other.img.h, qzd::kParScaleX), 100 * 2048 / 200);  // the height fit is the smaller
}

// Every allocation failing in turn: the code, the target untouched and no
// block left behind; then the copy succeeds.
TEST(Duplicate, EachAllocationFailingLeavesNothingBehind) {
  Page p = page_of(false);
  Source src(p, true, 100, 80);
  int32_t id = -1;
  ASSERT_EQ(qzd::add_overlay(src.img.h, &id), 0);
  Opened o(view_test::tiff_of(page_of(false, 20, 10), false));
  ASSERT_EQ(qzd::set_overlay_attribute(src.img.h, qzd::kOverlayImage, id, int32_t(o.h)), 0);
  o.h = 0;  // the overlay table's now
  Source other(page_of(true, 40, 30), false, 100, 80);
  std::vector<long> before = drawn(other.img.h, 100, 80);
  const size_t live = qzd::live_blocks();
  int n = 1;
  for (;; ++n) {
    qzd::test_hooks::AllocationFault::arm(n);
    int code = qzd::duplicate_image(src.img.h, other.img.h, qzd::kDupSameScale);
    qzd::test_hooks::AllocationFault::disarm();
    if (code == 0) break;
    ASSERT_EQ(code, qzd::kNoMemory) << n;
    EXPECT_EQ(qzd::live_blocks(), live) << n;
    EXPECT_EQ(get(other.img.h, qzd::kParWidth), 40) << n;
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(n, 3);  // the texts, the tile table, the overlay and its blocks
  EXPECT_EQ(drawn(other.img.h, 100, 80), drawn(src.img.h, 100, 80));
  int32_t ids[4], count = 0;
  ASSERT_EQ(qzd::overlay_ids(other.img.h, ids, 4, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST(Duplicate, WrapperCopyShowsTheWholeImageInItsOwnWindow) {
  Page p = page_of(false, 1000, 250);
  Opened o(view_test::tiff_of(p, false));  // its bytes outlive both images
  view_test::setup_window(o, 200, 100, 32);
  qzd::ImageWrapper original;
  ASSERT_EQ(original.core().adopt(o.h), 0);
  o.h = 0;
  original.set(qzd::kParScaleX, 2048);
  original.set(qzd::kParScaleY, 2048);
  auto copy = std::make_unique<qzd::ImageWrapper>(original);
  ASSERT_EQ(copy->result(), 0);
  ASSERT_NE(copy->handle(), 0u);
  ASSERT_NE(copy->handle(), original.handle());
  // The blank's window, the image fitted whole (3403).
  EXPECT_EQ(get(copy->handle(), qzd::kParWindowWidth), 500);
  EXPECT_EQ(get(copy->handle(), qzd::kParWindowHeight), 500);
  EXPECT_EQ(get(copy->handle(), qzd::kParScaleX), 500 * 2048 / 1000);
  // Freeing the original leaves the copy drawable, and the other way round.
  std::vector<long> shown = drawn(copy->handle(), 500, 500);
  EXPECT_EQ(original.free(), 0);
  EXPECT_EQ(drawn(copy->handle(), 500, 500), shown);
  // A copy of a wrapper without an image holds none.
  qzd::ImageWrapper empty;
  qzd::ImageWrapper none(empty);
  EXPECT_EQ(none.result(), qzd::kBadHandle);
  EXPECT_EQ(none.handle(), 0u);
}

}  // namespace
