// The checked entry points behind the wrappers: scroll steps in their
// three units, positions, scroll bars and thumbs, the scroll delta, zoom by
// a factor at the limits, the zoom ratio as a fraction, turning about the
// centre, the rectangle list by key, selections, error texts; and the
// wrappers' checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/view/entries.h"
#include "display/view/geometry.h"
#include "display/view/rects.h"
#include "display/view/image_wrapper.h"
#include "display/view/rect_list.h"
#include "display/view/scale.h"

namespace {

// A blank image of w x h at 100 dpi shown in a window of ww x wh (100 dpi),
// scales 2048 and scroll 0, the scroll held inside the image.
struct View {
  // The View owns this handle and frees it when it goes out of scope. A copy would free the same
  // handle twice, so make a new View for each image.
  qzd::Handle h = 0;
  View(int32_t w, int32_t hgt, int32_t ww, int32_t wh, bool bounded = true) {
    // Pairs of parameter number and value, ended by 3999. The size and resolution go in with the
    // creation; the window and scales are set afterwards on the finished image.
    const int32_t params[] = {2010, w, 2005, hgt, 2011, 100, 2012, 100, 3999};
    EXPECT_EQ(qzd::create_image(qzd::kTypePlain3, 0, 0, &h, params), 0);
    set(qzd::kParWindowWidth, ww);
    set(qzd::kParWindowHeight, wh);
    set(qzd::kParWindowXRes, 100);
    set(qzd::kParWindowYRes, 100);
    set(qzd::kParScaleX, 2048);
    set(qzd::kParScaleY, 2048);
    set(qzd::kParStateBounds, bounded ? 4800 : 4801);
  }
  ~View() { qzd::free_image(h); }
  // The ASSERT leaves just this function, so after a failed set the calling test goes on. It needs
  // a void function, which is why get and the constructor use EXPECT.
  void set(int n, int32_t v) const { ASSERT_EQ(qzd::set_parameter(h, n, v), 0) << n; }
  int32_t get(int n) const {
    int32_t v = 0;
    EXPECT_EQ(qzd::get_parameter(h, n, &v), 0);
    return v;
  }
  std::pair<int32_t, int32_t> scroll() const { return {get(qzd::kParScrollX), get(qzd::kParScrollY)}; }
};

// Horizontal window steps above 40 go to a multiple of 8 by (amount + 3) & ~7: 41 gives 44 & ~7 =
// 40, and 45 gives 48. Image units are first converted by the scale, where 2048 is one to one, and
// thousandths by the window's size on the axis that moves.
TEST(ViewEntries, ScrollStepUnitsAndRounding) {
  const struct {
    int32_t amount;
    int unit;
    int32_t dirs, scale;
    int32_t dx, dy;
  } cases[] = {
      {41, qzd::kUnitWindow, qzd::kScrollRight, 2048, 40, 0},   // above 40: a multiple of 8
      {44, qzd::kUnitWindow, qzd::kScrollRight, 2048, 40, 0},   // (44 + 3) & ~7
      {45, qzd::kUnitWindow, qzd::kScrollRight, 2048, 48, 0},
      {40, qzd::kUnitWindow, qzd::kScrollRight, 2048, 40, 0},   // 40 stays
      {13, qzd::kUnitWindow, qzd::kScrollRight, 2048, 13, 0},
      {0, qzd::kUnitWindow, qzd::kScrollRight, 2048, 1, 0},     // 0 moves by 1
      {50, qzd::kUnitWindow, qzd::kScrollDown, 2048, 0, 50},    // vertical steps are not rounded
      {10, qzd::kUnitImage, qzd::kScrollRight, 1024, 5, 0},     // (10 x 1024 + 1024) / 2048
      {3, qzd::kUnitImage, qzd::kScrollDown, 1024, 0, 2},       // (3 x 1024 + 1024) / 2048 = 2
      {1, qzd::kUnitImage, qzd::kScrollDown, 100, 0, 1},        // 0 becomes 1
      {25, qzd::kUnitThousandths, qzd::kScrollRight, 2048, 25, 0},  // (25 x 1000 + 500) / 1000
      {100, qzd::kUnitThousandths, qzd::kScrollDown, 2048, 0, 40},  // (100 x 400 + 500) / 1000
      {7, qzd::kUnitWindow, qzd::kScrollRight | qzd::kScrollDown, 2048, 7, 7},
  };
  for (const auto& c : cases) {
    // Bounds are off and the scroll starts at 100, so that the change in scroll is the bare step,
    // with no limit taking part.
    View v(5000, 4000, 1000, 400, false);
    v.set(qzd::kParScaleX, c.scale);
    v.set(qzd::kParScaleY, c.scale);
    v.set(qzd::kParScrollX, 100);
    v.set(qzd::kParScrollY, 100);
    ASSERT_EQ(qzd::scroll_step(v.h, c.amount, c.unit, c.dirs), 0);
    EXPECT_EQ(v.scroll(), std::make_pair(100 + c.dx, 100 + c.dy)) << c.amount << " " << c.unit;
  }
  View v(5000, 4000, 1000, 400);
  v.set(qzd::kParScrollX, 100);
  // The left step of 41 is rounded to 40, so x goes from 100 to 60. The direction is carried by
  // the flags, which is why a negative amount is refused below, although 0 is accepted and moves
  // by 1.
  ASSERT_EQ(qzd::scroll_step(v.h, 41, qzd::kUnitWindow, qzd::kScrollLeft | qzd::kScrollUp), 0);
  EXPECT_EQ(v.scroll(), std::make_pair(60, 0));  // up from 0 held at 0
  EXPECT_EQ(qzd::scroll_step(v.h, -1, qzd::kUnitWindow, qzd::kScrollLeft), qzd::kBadScrollAmount);
  EXPECT_EQ(qzd::scroll_step(v.h, 1, 4003, qzd::kScrollLeft), qzd::kBadScrollUnit);
  EXPECT_EQ(qzd::scroll_step(v.h, 1, qzd::kUnitWindow, 0x4103), qzd::kBadParameterValue);
  EXPECT_EQ(qzd::scroll_step(0, 1, qzd::kUnitWindow, qzd::kScrollLeft), qzd::kBadHandle);
}

// At scale 2048 the far edges are 5000 - 1000 = 4000 and 2000 - 400 = 1600, and the centres are
// half of these. The odd starting values 55 and 77 show which axis was left alone. The two centre
// methods differ: the horizontal one leaves y as it is.
TEST(ViewEntries, PositionMethods) {
  const struct {
    int h, v;
    int32_t x, y;
  } cases[] = {
      {qzd::kPosLeft, qzd::kPosTop, 0, 0},
      {qzd::kPosRight, qzd::kPosBottom, 4000, 1600},
      {qzd::kPosCentre, qzd::kPosKeep, 2000, 77},
      {qzd::kPosKeep, qzd::kPosCentre, 2000, 800},  // vertical centre centres both
      {qzd::kPosKeep, qzd::kPosKeep, 55, 77},
  };
  for (const auto& c : cases) {
    View v(5000, 2000, 1000, 400);
    v.set(qzd::kParScrollX, 55);
    v.set(qzd::kParScrollY, 77);
    ASSERT_EQ(qzd::set_position(v.h, c.h, c.v), 0);
    EXPECT_EQ(v.scroll(), std::make_pair(c.x, c.y)) << c.h << " " << c.v;
  }
  // Without the bounds flag the far edges are still the image's ends.
  View free_view(5000, 2000, 1000, 400, false);
  ASSERT_EQ(qzd::set_position(free_view.h, qzd::kPosRight, qzd::kPosBottom), 0);
  EXPECT_EQ(free_view.scroll(), std::make_pair(4000, 1600));
  // Each axis has its own error code, so a caller can tell which of the two methods was wrong.
  EXPECT_EQ(qzd::set_position(free_view.h, 3902, qzd::kPosTop), qzd::kBadHorizontalMethod);
  EXPECT_EQ(qzd::set_position(free_view.h, qzd::kPosLeft, 3900), qzd::kBadVerticalMethod);
}

TEST(ViewEntries, ScrollBarsAndThumbs) {
  // A wanted range of 0 asks for the automatic one: image less window, at most 32767. For the
  // 100000 wide image 99000 is cut to 32767. The thumb takes the last place, range - 1, just at
  // the very end of the image, and 0 just at the start, so a scroll of 99 out of 100 gives 98.
  const struct {
    int32_t width, window, scroll, want_range, range, thumb;
  } cases[] = {
      {5000, 1000, 0, 0, 4000, 0},
      {100000, 1000, 0, 0, 32767, 0},
      {1100, 1000, 0, 0, 100, 0},
      {1100, 1000, 100, 0, 100, 99},    // at the end: range - 1
      {1100, 1000, 1, 0, 100, 1},       // at least 1
      {1100, 1000, 99, 0, 100, 98},     // at most range - 2
      {5000, 1000, 2000, 0, 4000, 2000},
      {5000, 1000, 2000, 50, 50, 25},
      {800, 1000, 0, 0, 0, 0},          // fits: range 0
  };
  for (const auto& c : cases) {
    View v(c.width, 300, c.window, 300);
    v.set(qzd::kParScrollX, c.scroll);
    // The vertical range is left automatic, and since the height equals the window's it has to
    // come out as 0. The thumbs start at -1, a value that no row expects.
    int32_t range[2] = {c.want_range, 0}, thumb[2] = {-1, -1};
    ASSERT_EQ(qzd::scroll_bar(v.h, range, thumb), 0);
    EXPECT_EQ(range[0], c.range) << c.width << " " << c.scroll;
    EXPECT_EQ(thumb[0], c.thumb) << c.width << " " << c.scroll;
    EXPECT_EQ(range[1], 0);
  }
  View v(5000, 2000, 1000, 400);
  int32_t bad[2] = {-1, 0}, thumb[2];
  EXPECT_EQ(qzd::scroll_bar(v.h, bad, thumb), qzd::kBadScrollRange);
  // Thumbs back to positions: thumb x (extent - window) / (range - 1).
  ASSERT_EQ(qzd::set_scroll_from_thumb(v.h, qzd::kThumbHorizontal | qzd::kThumbVertical, 50, 101, 3, 4), 0);
  EXPECT_EQ(v.scroll(), std::make_pair(2000, 1600));
  ASSERT_EQ(qzd::set_scroll_from_thumb(v.h, qzd::kThumbHorizontal, 7, 1, 0, 0), 0);
  EXPECT_EQ(v.scroll().first, 0);  // a range of 1 or less: 0
  // A range of 0 is automatic here too, unlike the range of 1 above, which gives position 0.
  ASSERT_EQ(qzd::set_scroll_from_thumb(v.h, qzd::kThumbVertical, 0, 0, 800, 0), 0);
  EXPECT_EQ(v.scroll().second, 800 * 1600 / 1599);  // automatic range 1600
}

TEST(ViewEntries, ScrollDeltaSinceThePaint) {
  View v(5000, 2000, 1000, 400);
  int32_t dx = 0, dy = 0;
  EXPECT_EQ(qzd::scroll_delta(v.h, &dx, &dy), qzd::kRepaintWhole);  // nothing painted
  ASSERT_EQ(qzd::mark_painted(v.h), 0);
  // 30 is below the rounding limit, so both axes move by exactly 30. The delta is the painted
  // scroll less the present one, 0 - 30 = -30: the distance the window's contents have to travel,
  // left and up.
  ASSERT_EQ(qzd::scroll_step(v.h, 30, qzd::kUnitWindow, qzd::kScrollRight | qzd::kScrollDown), 0);
  ASSERT_EQ(qzd::scroll_delta(v.h, &dx, &dy), 0);
  EXPECT_EQ(dx, -30);
  EXPECT_EQ(dy, -30);
  // Scale, rotation, window width and mirroring each change the picture in a way that moving the
  // old pixels cannot make good. One such change since the paint is enough to ask for a whole
  // repaint, even with the scroll untouched.
  for (auto [n, value] : std::initializer_list<std::pair<int, int32_t>>{
           {qzd::kParScaleX, 4096}, {qzd::kParDisplayRotation, 4101}, {qzd::kParWindowWidth, 999},
           {qzd::kParDisplayMirrorH, 3801}}) {
    View w(5000, 2000, 1000, 400);
    ASSERT_EQ(qzd::mark_painted(w.h), 0);
    w.set(n, value);
    EXPECT_EQ(qzd::scroll_delta(w.h, &dx, &dy), qzd::kRepaintWhole) << n;
  }
  qzd::forget_painted(v.h);
}

// The new scale is (factor x scale + 500) / 1000, held between 16 and 32768. For example 666 x
// 2048 gives 1364, and 500 x 17 gives 9, which is raised to 16. Standing at a limit counts as
// success; kZoomUnchanged is for a factor other than 1000 whose effect is lost in rounding, as
// with 1001 at scale 20.
TEST(ViewEntries, ZoomByFactorAtTheLimits) {
  const struct {
    int32_t scale, factor, result, after;
  } cases[] = {
      {2048, 1500, 0, 3072},
      {2048, 1000, 0, 2048},
      {32768, 1500, 0, 32768},  // at the top: nothing
      {16, 666, 0, 16},         // at the bottom: nothing
      {30000, 1500, 0, 32768},  // limited
      {17, 500, 0, 16},
      {2048, 666, 0, 1364},
      {20, 1001, qzd::kZoomUnchanged, 20},  // (1001 x 20 + 500) / 1000 = 20
  };
  for (const auto& c : cases) {
    View v(500, 400, 200, 200);
    v.set(qzd::kParScaleX, c.scale);
    v.set(qzd::kParScaleY, c.scale);
    EXPECT_EQ(qzd::zoom_by_factor(v.h, c.factor), c.result) << c.scale << " " << c.factor;
    EXPECT_EQ(v.get(qzd::kParScaleX), c.after) << c.scale << " " << c.factor;
  }
  // The image point at the window's centre stays there.
  View v(4000, 4000, 200, 200);
  v.set(qzd::kParScrollX, 1000);
  v.set(qzd::kParScrollY, 500);
  // The centre lies 100 pixels into the window, so at double scale x becomes (1000 + 100) x 2 -
  // 100 = 2100 and y becomes (500 + 100) x 2 - 100 = 1100.
  ASSERT_EQ(qzd::zoom_by_factor(v.h, 2000), 0);
  EXPECT_EQ(v.scroll(), std::make_pair(2100, 1100));
  EXPECT_EQ(qzd::zoom_by_factor(v.h, 0), qzd::kBadParameterValue);
}

// The fraction is 2048 / scale, image pixels to window pixels, in small whole numbers that lead
// back to the scale. For 683 it is 3 to 1, as 2048 / 3 rounds to 683; for 1000 it is 43 to 21, as
// 2048 x 21 / 43 rounds to 1000.
TEST(ViewEntries, ZoomRatioFraction) {
  const struct {
    int32_t scale, first, second;
  } cases[] = {
      {2048, 1, 1}, {1024, 2, 1}, {683, 3, 1}, {4096, 1, 2}, {3072, 2, 3}, {16, 125, 1}  /* 2048 / 125 rounds to 16 */, {32768, 1, 16}, {1000, 43, 21},
  };
  for (const auto& c : cases) {
    int32_t f = 0, s = 0;
    ASSERT_EQ(qzd::zoom_ratio_of_scale(c.scale, &f, &s), 0);
    EXPECT_EQ(std::make_pair(f, s), std::make_pair(c.first, c.second)) << c.scale;
  }
  View v(500, 400, 200, 200);
  v.set(qzd::kParScaleX, 4096);
  v.set(qzd::kParScaleY, 1024);
  int32_t f = 0, s = 0;
  ASSERT_EQ(qzd::zoom_ratio_fraction(v.h, &f, &s), 0);
  EXPECT_EQ(std::make_pair(f, s), std::make_pair(2, 1));  // the smaller scale
}

// The scales differ on purpose: a turn from upright to sideways exchanges the axes, so X and Y
// must swap or the image would be stretched the other way.
TEST(ViewEntries, RotateKeepsTheCentre) {
  View v(1000, 600, 200, 100);
  v.set(qzd::kParScaleX, 2048);
  v.set(qzd::kParScaleY, 4096);
  v.set(qzd::kParScrollX, 300);
  v.set(qzd::kParScrollY, 200);
  int32_t before[2];
  // (100, 50) is the centre of the 200 x 100 window. Converting the same window point before and
  // after the turn must give the same image point. One pixel of difference is allowed for the
  // rounding in scale and scroll.
  ASSERT_EQ(qzd::convert_point(v.h, 3001, 100, 50, &before[0], &before[1]), 0);
  ASSERT_EQ(qzd::rotate_centred(v.h, 4101), 0);
  EXPECT_EQ(v.get(qzd::kParScaleX), 4096);  // exchanged
  EXPECT_EQ(v.get(qzd::kParScaleY), 2048);
  int32_t after[2];
  ASSERT_EQ(qzd::convert_point(v.h, 3001, 100, 50, &after[0], &after[1]), 0);
  EXPECT_NEAR(after[0], before[0], 1);
  EXPECT_NEAR(after[1], before[1], 1);
  ASSERT_EQ(qzd::rotate_centred(v.h, 4103), 0);  // sideways to sideways: kept
  EXPECT_EQ(v.get(qzd::kParScaleX), 4096);
  EXPECT_EQ(qzd::rotate_centred(v.h, 4104), qzd::kBadRotation);
}

TEST(ViewEntries, RectangleListByKey) {
  View v(100, 100, 100, 100);
  int32_t item = 0;
  ASSERT_EQ(qzd::add_keyed_rectangle(v.h, 2, &item), 0);
  item = 5;
  ASSERT_EQ(qzd::add_keyed_rectangle(v.h, 2, &item), 0);
  // Item -1 asks for the next number in that level and is replaced by the number given. Level 2
  // holds 0 and 5, so this gives 6; the empty level 1 below gives 0. The gap from 1 to 4 is not
  // filled.
  item = -1;
  ASSERT_EQ(qzd::add_keyed_rectangle(v.h, 2, &item), 0);
  EXPECT_EQ(item, 6);
  item = -1;
  ASSERT_EQ(qzd::add_keyed_rectangle(v.h, 1, &item), 0);
  EXPECT_EQ(item, 0);
  item = 5;
  EXPECT_EQ(qzd::add_keyed_rectangle(v.h, 2, &item), qzd::kRectExists);
  item = -2;
  EXPECT_EQ(qzd::add_keyed_rectangle(v.h, 2, &item), qzd::kBadRectItem);
  EXPECT_EQ(qzd::add_keyed_rectangle(v.h, -1, &item), qzd::kBadRectLevel);
  EXPECT_EQ(qzd::add_keyed_rectangle(v.h, 1, nullptr), qzd::kNullPointer);
  std::vector<std::pair<int32_t, int32_t>> seen;
  // The first two words of an entry are its level and item, the key by which the list is sorted.
  // Returning 0 lets the run go on.
  auto collect = [&](const int32_t* w) {
    seen.emplace_back(w[0], w[1]);
    return 0;
  };
  // Level 1 was added last and still comes first, so the place follows from the key and not from
  // the order of adding.
  ASSERT_EQ(qzd::enumerate_rectangles(v.h, qzd::kEnumFirstToLast, qzd::kEveryLevel, -1, 0, -1, 0, collect), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 0}, {2, 5}, {2, 6}}));
  int32_t words[qzd::kRectWords];
  ASSERT_EQ(qzd::find_keyed_rectangle(v.h, 2, 6, words), 0);
  EXPECT_EQ(words[15], 5500);
  // Attributes; re-keying moves the entry into its place.
  ASSERT_EQ(qzd::set_rectangle_attribute(v.h, 2, 5, 2702, 40), 0);
  // Changing the level moves entry (2, 5) to (0, 5). The attribute 2702 is set before this, while
  // the old key still finds the entry; afterwards it answers to the new key alone.
  ASSERT_EQ(qzd::set_rectangle_attribute(v.h, 2, 5, 2700, 0), 0);
  // Giving item 0 the number 6 would make two entries with the key (2, 6), so the change is
  // refused and the entry keeps its place, as the backward listing below shows.
  EXPECT_EQ(qzd::set_rectangle_attribute(v.h, 2, 0, 2701, 6), qzd::kRectExists);
  EXPECT_EQ(qzd::set_rectangle_attribute(v.h, 2, 0, 2701, 100001), qzd::kBadRectItem);
  EXPECT_EQ(qzd::set_rectangle_attribute(v.h, 2, 0, 2712, 1), qzd::kBadParameterNumber);
  const int32_t list[] = {2703, 9, 2711, 5501, 3999};
  // Here -1 means the last item of the level, which is now 6; the words read back from (2, 6) show
  // it. Deleting does not accept -1.
  ASSERT_EQ(qzd::set_rectangle_attributes(v.h, 2, -1, list), 0);
  EXPECT_EQ(qzd::set_rectangle_attributes(v.h, 2, -1, nullptr), qzd::kNullPointer);
  seen.clear();
  ASSERT_EQ(qzd::enumerate_rectangles(v.h, qzd::kEnumLastToFirst, qzd::kEveryLevel, -1, 0, -1, 0, collect), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{2, 6}, {2, 0}, {1, 0}, {0, 5}}));
  ASSERT_EQ(qzd::find_keyed_rectangle(v.h, 0, 5, words), 0);
  EXPECT_EQ(words[2], 40);
  ASSERT_EQ(qzd::find_keyed_rectangle(v.h, 2, 6, words), 0);
  EXPECT_EQ(words[3], 9);
  EXPECT_EQ(words[14], 5501);
  // Filters by x and y.
  seen.clear();
  // Looks for x 40 and y 0. Entry (0, 5) had its x set to 40; (2, 6) has y 9, and the other two
  // are still at x 0.
  ASSERT_EQ(qzd::enumerate_rectangles(v.h, qzd::kEnumFirstToLast, qzd::kEveryLevel, 40, 1, 0, 1, collect), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 5}}));
  EXPECT_EQ(qzd::enumerate_rectangles(v.h, qzd::kEnumFirstToLast, 1, -1, 0, 3, 1, collect), qzd::kBadParameterValue);
  EXPECT_EQ(qzd::enumerate_rectangles(v.h, 5602, 1, -1, 0, -1, 0, collect), qzd::kBadParameterValue);
  // A visitor's error stops the run.
  int calls = 0;
  // The visitor returns 77 on its second call. The run ends there and hands that value to the
  // caller, although more entries would follow.
  EXPECT_EQ(qzd::enumerate_rectangles(v.h, qzd::kEnumFirstToLast, qzd::kEveryLevel, -1, 0, -1, 0,
                                      [&](const int32_t*) { return ++calls == 2 ? 77 : 0; }),
            77);
  EXPECT_EQ(calls, 2);
  // Deleting.
  EXPECT_EQ(qzd::delete_keyed_rectangle(v.h, 2, 7), qzd::kRectNotFound);
  EXPECT_EQ(qzd::delete_keyed_rectangle(v.h, 2, -1), qzd::kBadRectItem);
  for (auto [l, i] : std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {1, 0}, {2, 0}, {2, 6}})
    ASSERT_EQ(qzd::delete_keyed_rectangle(v.h, l, i), 0);
  // Once the last entry is deleted the list itself is gone, so the error differs from
  // kRectNotFound, which a list with other entries gives.
  EXPECT_EQ(qzd::delete_keyed_rectangle(v.h, 2, 6), qzd::kNoRectList);
  // A list out of order (made by the unkeyed add) is refused.
  int32_t a[16] = {3, 0}, b[16] = {1, 0};
  ASSERT_EQ(qzd::add_rectangle(v.h, a), 0);
  ASSERT_EQ(qzd::add_rectangle(v.h, b), 0);
  item = -1;
  // The new level 4 would fit at the end, after 3 and 1, yet the add is refused: the order of the
  // whole list is checked, not just the place of the new entry.
  EXPECT_EQ(qzd::add_keyed_rectangle(v.h, 4, &item), qzd::kRectListOrder);
}

TEST(ViewEntries, SelectionPointsAndState) {
  View v(100, 100, 100, 100);
  int32_t out[4];
  EXPECT_EQ(qzd::current_selection(v.h, out), qzd::kNoSelection);
  // Selection points arrive in window coordinates, and the origin is subtracted: x 50 and 20
  // become 40 and 10. The end lies left of the start, and the result is put in order as left 10,
  // top 40, width 30, height 20.
  v.set(qzd::kParWindowOriginX, 10);
  ASSERT_EQ(qzd::set_selection_start(v.h, 50, 40), 0);
  ASSERT_EQ(qzd::set_selection_end(v.h, 20, 60), 0);
  EXPECT_EQ(qzd::current_selection(v.h, out), qzd::kNoSelection);  // no shape yet
  // A selection needs both its points and a shape. Setting the state to 4900 further down takes
  // the shape away, and with it the selection.
  ASSERT_EQ(qzd::set_selection_state(v.h, 4902), 0);
  ASSERT_EQ(qzd::current_selection(v.h, out), 0);
  EXPECT_EQ((std::vector<int32_t>(out, out + 4)), (std::vector<int32_t>{10, 40, 30, 20}));
  EXPECT_EQ(qzd::set_selection_state(v.h, 4906), qzd::kBadParameterValue);
  ASSERT_EQ(qzd::set_selection_state(v.h, 4900), 0);
  EXPECT_EQ(qzd::current_selection(v.h, out), qzd::kNoSelection);
}

TEST(ViewEntries, ErrorTextsAndUseParameter) {
  char buf[64];
  int32_t n = -1;
  ASSERT_EQ(qzd::error_text(11009, buf, &n, sizeof buf), 0);
  EXPECT_STREQ(buf, qzd::code_text(11009));
  EXPECT_EQ(n, int32_t(std::strlen(buf)));
  // A code without a text of its own gets a general one, chosen by its range: 11499 falls among
  // the decompression errors, 19100 does not.
  ASSERT_EQ(qzd::error_text(11499, buf, &n, sizeof buf), 0);
  EXPECT_STREQ(buf, "Unknown Lucernis decompression error");
  ASSERT_EQ(qzd::error_text(19100, buf, &n, sizeof buf), 0);
  EXPECT_STREQ(buf, "Unknown Lucernis error");
  // The size includes the closing zero. With 1 there is room for nothing else, and with 8 the text
  // is cut to the 7 letters of "Unknown". The length given back is that of the cut text, without
  // the zero.
  ASSERT_EQ(qzd::error_text(19100, buf, &n, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(n, 0);
  ASSERT_EQ(qzd::error_text(19100, buf, &n, 8), 0);
  EXPECT_STREQ(buf, "Unknown");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(qzd::error_text(19100, nullptr, &n, 8), qzd::kNullParameterPointer);
  // The mark is kept per parameter number, outside any image: 5202 sets it and 5201 clears it. The
  // test clears it again, so nothing is left for later tests.
  EXPECT_EQ(qzd::use_parameter(3600, 5202), 0);
  EXPECT_TRUE(qzd::parameter_used(3600));
  EXPECT_EQ(qzd::use_parameter(3600, 5201), 0);
  EXPECT_FALSE(qzd::parameter_used(3600));
  EXPECT_EQ(qzd::use_parameter(3600, 5203), qzd::kBadUseMode);
  EXPECT_EQ(qzd::use_parameter(3599, 5202), qzd::kBadParameterValue);
}

// The two check levels: the core refuses without an image (and create
// with one); the wrapper checks pointers and ranges first. Both keep the
// last result.
TEST(ViewWrappers, ChecksAtBothLevels) {
  qzd::ImageWrapper w;
  int32_t v = 0;
  EXPECT_EQ(w.get(2010, &v), qzd::kBadHandle);
  EXPECT_EQ(w.core().result(), qzd::kBadHandle);
  // The null pointer is caught in the wrapper, so its result changes while the core still holds
  // kBadHandle from the call before. Using two different errors is what makes the levels tell
  // apart.
  EXPECT_EQ(w.get(2010, nullptr), qzd::kNullPointer);
  EXPECT_EQ(w.result(), qzd::kNullPointer);
  EXPECT_EQ(w.core().result(), qzd::kBadHandle);  // not reached
  EXPECT_EQ(w.free(), qzd::kBadHandle);
  EXPECT_EQ(w.create(3499, 1, 1), qzd::kBadParameterValue);
  EXPECT_EQ(w.create(3502, 0, 5), qzd::kBadParameterValue);
  const int32_t params[] = {2010, 300, 2005, 200, 2011, 100, 2012, 100, 3999};
  ASSERT_EQ(w.create(3504, 0, 0, params), 0);
  // The arguments are the same as in the successful call, so they pass the wrapper's checks. It is
  // the core that refuses, because an image is already held and would be lost.
  EXPECT_EQ(w.create(3504, 0, 0, params), qzd::kBadHandle);
  ASSERT_EQ(w.get(2010, &v), 0);
  EXPECT_EQ(v, 300);
  EXPECT_EQ(w.get(0, &v), qzd::kBadParameterValue);
  EXPECT_EQ(w.convert_point(3006, 0, 0, &v, &v), qzd::kBadParameterValue);
  EXPECT_EQ(w.paint(nullptr, 0, 0, 0, 0), qzd::kNullPointer);
  qzd::WindowTarget target;
  EXPECT_EQ(w.paint(&target, -1, 0, 0, 0), qzd::kBadParameterValue);
  EXPECT_EQ(w.zoom_factor(0), qzd::kBadParameterValue);
  EXPECT_EQ(w.rotate(4099), qzd::kBadParameterValue);
  EXPECT_EQ(w.page(4704), qzd::kBadParameterValue);
  EXPECT_EQ(w.open_page(-1), qzd::kBadParameterValue);
  int32_t rgb[3];
  EXPECT_EQ(w.palette(0, 0, 4097, rgb), qzd::kBadParameterValue);
  EXPECT_EQ(w.palette(0, 1, 4095, rgb), qzd::kBadParameterValue);
  char buf[8];
  // 10000 is the lowest code accepted, so 9999 fails on the code alone. The next two calls use
  // 10000 to reach the checks of the size and the pointer.
  EXPECT_EQ(w.error_text(9999, buf, &v, 8), qzd::kBadParameterValue);
  EXPECT_EQ(w.error_text(10000, buf, &v, 0), qzd::kBadParameterValue);
  EXPECT_EQ(w.error_text(10000, nullptr, &v, 8), qzd::kNullPointer);
  EXPECT_EQ(w.open(nullptr), qzd::kNullPointer);
  int32_t item = -1;
  ASSERT_EQ(w.add_rect(1, &item), 0);
  EXPECT_EQ(w.enumerate(qzd::kEnumFirstToLast, qzd::kEveryLevel, -1, 0, -1, 0), 11072);  // no visitor
  int visits = 0;
  // The visitor is a plain function, so the lambda cannot capture anything and the counter travels
  // as the user value. The counter must outlive every enumeration made while this visitor is set.
  w.core().set_visitor(
      [](qzd::Handle, const int32_t*, intptr_t user) {
        ++*reinterpret_cast<int*>(user);
        return 0;
      },
      reinterpret_cast<intptr_t>(&visits));
  ASSERT_EQ(w.enumerate(qzd::kEnumFirstToLast, qzd::kEveryLevel, -1, 0, -1, 0), 0);
  EXPECT_EQ(visits, 1);
  ASSERT_EQ(w.free(), 0);
  EXPECT_EQ(w.handle(), 0u);
  // A failed open must leave the wrapper without an image, so that a later create or open is not
  // refused with kBadHandle.
  EXPECT_NE(w.open("/nonexistent/file.tif"), 0);
  EXPECT_EQ(w.handle(), 0u);
}

}  // namespace
