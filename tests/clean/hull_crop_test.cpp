// The border crop by convex hull: point lists, the hull, the steps of the
// crop object on hand-made and random pages, the driver and the
// ImageBorderCrop export on corpus pages, bad input and what a failing
// call leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kit/handle_pages.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/base/tb_exception.h"
#include "lib/clean/hull_crop.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

int32_t code_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const TbException& e) {
    return e.code();
  }
  return 0;
}

int used_slots() {
  int n = 0;
  for (int h = 0; h < kImageSlots; ++h) n += image_slot(h) != nullptr;
  return n;
}

PointList points_of(const std::vector<HullPoint>& v) {
  PointList list;
  for (const HullPoint& p : v) list.Add(p.x, p.y);
  return list;
}

std::vector<HullPoint> corners_of(const ConvexHull& hull) {
  return std::vector<HullPoint>(hull.corners().begin(), hull.corners().end());
}

class HullCropTest : public NaivePageTest {
 protected:
  // A new handle holding the page.
  int16_t handle_of(const NaivePage& page) { return new_handle_holding(page); }
  // ImageBorderCrop with IMCCROP set to value (none when null).
  int16_t border_crop(int16_t handle, const char* value) {
    const std::string word = value ? std::string("IMCCROP=") + value : std::string();
    StringOpt(value ? word.c_str() : nullptr, nullptr, 0);
    const int16_t r = ImageBorderCrop(handle);
    StringOpt(nullptr, nullptr, 0);
    return r;
  }
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

// A page of width x height, black except the white rectangle of columns
// left..right and lines top..bottom (inclusive), in which content is laid
// with a white margin of one pixel.
NaivePage framed_page(uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                      uint32_t right, uint32_t bottom, const NaivePage* content = nullptr) {
  NaivePage page(width, height, true);
  for (uint32_t y = top; y <= bottom; ++y) page.fill(y, left, right + 1, false);
  if (content) {
    for (uint32_t y = 0; y < content->height() && top + 1 + y < bottom; ++y) {
      for (uint32_t x = 0; x < content->width() && left + 1 + x < right; ++x) {
        if (content->get(x, y)) page.set(left + 1 + x, top + 1 + y, true);
      }
    }
  }
  return page;
}

// Columns left..right and lines top..bottom of a page.
NaivePage region(const NaivePage& page, uint32_t left, uint32_t top, uint32_t right,
                 uint32_t bottom) {
  return page.resized(-static_cast<int32_t>(top), -static_cast<int32_t>(page.width() - 1 - right),
                      -static_cast<int32_t>(page.height() - 1 - bottom),
                      -static_cast<int32_t>(left), false);
}

// ---- point lists --------------------------------------------------------------

TEST_F(HullCropTest, PointListsGrowToExactlyTheSizeAsked) {
  PointList list;
  list.SetLength(3);
  EXPECT_EQ(list.capacity(), 3);
  for (const HullPoint& p : list) EXPECT_TRUE((p == HullPoint{-1, -1}));
  list[0] = {4, 7};
  list.SetLength(5);
  EXPECT_EQ(list.capacity(), 5);
  EXPECT_TRUE((list[0] == HullPoint{4, 7}));
  EXPECT_TRUE((list[4] == HullPoint{-1, -1}));
  EXPECT_EQ(code_of([&] { list.SetLength(-1); }), 4100);
  EXPECT_EQ(list.length(), 5);

  PointList reserved(40);
  EXPECT_EQ(reserved.length(), 0);
  EXPECT_EQ(reserved.capacity(), 40);
  EXPECT_EQ(code_of([] { PointList bad(-1); }), 4103);
  EXPECT_EQ(PointList(0).capacity(), 0);
}

TEST_F(HullCropTest, TopmostPointIsTheSmallestLineThenTheSmallestColumn) {
  struct Case {
    std::vector<HullPoint> points;
    int32_t topmost;
  } cases[] = {
      {{}, -1},
      {{{5, 5}}, 0},
      {{{9, 3}, {4, 3}, {0, 8}}, 1},
      {{{9, 3}, {4, 3}, {4, 2}, {4, 2}}, 2},
      {{{-3, 0}, {-4, 1}, {-2, 0}}, 0},
  };
  for (Case& c : cases) {
    PointList list = points_of(c.points);
    EXPECT_EQ(list.FindTopmost(), c.topmost);
    EXPECT_EQ(list.topmost(), c.topmost);
  }
}

// ---- the hull -------------------------------------------------------------------

TEST_F(HullCropTest, HullsOfSmallPointSets) {
  struct Case {
    const char* what;
    std::vector<HullPoint> points;
    std::vector<HullPoint> corners;  // from the topmost point on
  } cases[] = {
      {"no points", {}, {}},
      {"two points", {{0, 0}, {5, 5}}, {}},
      {"a triangle", {{0, 9}, {9, 9}, {4, 0}}, {{4, 0}, {9, 9}, {0, 9}}},
      {"a square with inner and edge points",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}, {0, 5}, {5, 0}, {10, 4}, {3, 10}, {2, 7}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"duplicates", {{1, 1}, {1, 1}, {6, 1}, {6, 1}, {1, 6}, {1, 6}}, {{1, 1}, {6, 1}, {1, 6}}},
      {"points on one line", {{2, 0}, {2, 5}, {2, 9}, {2, 3}}, {{2, 0}, {2, 9}}},
      {"the edge points of an all-white 4 x 3 page",
       {{0, 2}, {3, 2}, {0, 1}, {3, 1}, {0, 0}, {3, 0}},
       {{0, 0}, {3, 0}, {3, 2}, {0, 2}}},
      {"a pivot with a tie on its line", {{7, 2}, {3, 2}, {5, 8}}, {{3, 2}, {7, 2}, {5, 8}}},
  };
  for (const Case& c : cases) {
    ConvexHull hull(points_of(c.points));
    const std::vector<HullPoint> got = corners_of(hull);
    ASSERT_EQ(got.size(), c.corners.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == c.corners[i]) << c.what << " corner " << i << ": " << got[i].x << ","
                                          << got[i].y;
    }
    EXPECT_EQ(hull.empty(), c.corners.empty()) << c.what;
  }
}

// Random point sets: every point lies inside the hull or on its edge,
// every corner is one of the points, and the corners turn the same way
// at every corner (strictly: no corner on a straight stretch).
TEST_F(HullCropTest, RandomHullsHoldEveryPointAndTurnOneWay) {
  std::mt19937_64 random(12);
  for (int round = 0; round < 200; ++round) {
    const int n = 3 + static_cast<int>(random() % 60);
    const int spread = 1 + static_cast<int>(random() % 200);
    std::vector<HullPoint> v;
    for (int i = 0; i < n; ++i) {
      v.push_back({static_cast<int32_t>(random() % spread), static_cast<int32_t>(random() % spread)});
    }
    ConvexHull hull(points_of(v));
    const std::vector<HullPoint> c = corners_of(hull);
    ASSERT_FALSE(c.empty());
    for (const HullPoint& corner : c) {
      EXPECT_NE(std::find(v.begin(), v.end(), corner), v.end()) << "round " << round;
    }
    auto turn = [](const HullPoint& o, const HullPoint& a, const HullPoint& b) {
      return (int64_t{a.x} - o.x) * (int64_t{b.y} - o.y) - (int64_t{a.y} - o.y) * (int64_t{b.x} - o.x);
    };
    const size_t k = c.size();
    if (k >= 3) {
      for (size_t i = 0; i < k; ++i) {
        EXPECT_GT(turn(c[i], c[(i + 1) % k], c[(i + 2) % k]), 0) << "round " << round << " corner " << i;
      }
      for (const HullPoint& p : v) {
        for (size_t i = 0; i < k; ++i) {
          EXPECT_GE(turn(c[i], c[(i + 1) % k], p), 0)
              << "round " << round << ": " << p.x << "," << p.y << " outside edge " << i;
        }
      }
    } else if (k == 2) {
      // Every point on one line: the two ends hold them all.
      for (const HullPoint& p : v) {
        EXPECT_EQ(turn(c[0], c[1], p), 0) << "round " << round;
        EXPECT_GE(p.y, std::min(c[0].y, c[1].y));
        EXPECT_LE(p.y, std::max(c[0].y, c[1].y));
      }
    } else {
      // Every point the same.
      for (const HullPoint& p : v) EXPECT_TRUE(p == c[0]) << "round " << round;
    }
  }
}

// ---- the steps on the crop object --------------------------------------------------

TEST_F(HullCropTest, FindHullTakesTheWhiteOfEveryLine) {
  struct Case {
    const char* what;
    NaivePage page;
    std::vector<HullPoint> corners;  // empty: an empty hull
  };
  NaivePage white(12, 8);
  NaivePage black(12, 8, true);
  NaivePage framed = framed_page(30, 20, 4, 3, 24, 15);
  // A page whose right side ends black on some lines: the last white
  // pixel before the black counts.
  NaivePage ragged = framed_page(30, 20, 4, 3, 24, 15);
  for (uint32_t y = 3; y <= 6; ++y) ragged.fill(y, 20, 30, true);
  // A white line only: two points on one line give no hull.
  NaivePage one_line(12, 8, true);
  one_line.fill(4, 2, 9, false);
  Case cases[] = {
      {"all white", white, {{0, 0}, {11, 0}, {11, 7}, {0, 7}}},
      {"all black", black, {}},
      {"white in a black frame", framed, {{4, 3}, {24, 3}, {24, 15}, {4, 15}}},
      {"a black notch at the top right", ragged, {{4, 3}, {19, 3}, {24, 7}, {24, 15}, {4, 15}}},
      {"one white line", one_line, {}},
  };
  for (Case& c : cases) {
    const int16_t h = handle_of(c.page);
    {
      TbImage image(h);
      BorderCrop crop(image);
      crop.FindHull();
      ASSERT_NE(crop.hull(), nullptr);
      const std::vector<HullPoint> got = corners_of(*crop.hull());
      ASSERT_EQ(got.size(), c.corners.size()) << c.what;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == c.corners[i]) << c.what << " corner " << i << ": " << got[i].x << ","
                                            << got[i].y;
      }
    }
    EXPECT_EQ(FreeImage(h), 0);
  }
}

TEST_F(HullCropTest, AnImageWithoutSizeHasNoHull) {
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{0, 0}}) {
    const int16_t handle = BlankImage(static_cast<int16_t>(w), static_cast<int16_t>(h), 300, 300);
    ASSERT_GE(handle, 0);
    {
      TbImage image(handle);
      BorderCrop crop(image);
      EXPECT_EQ(code_of([&] { crop.FindHull(); }), 4117) << w << " x " << h;
      EXPECT_EQ(used_slots(), 2);
    }
    EXPECT_EQ(used_slots(), 1);
    FreeImage(handle);
  }
}

// Inset moves the extreme corners by the full margin and the others in
// proportion; a hull too small to have a half size stays.
TEST_F(HullCropTest, InsetMovesCornersTowardTheCentre) {
  struct Case {
    const char* what;
    NaivePage page;
    int32_t left, right, top, bottom;
    std::vector<HullPoint> corners;
  };
  NaivePage framed = framed_page(60, 50, 10, 5, 49, 44);  // box 10..49 x 5..44, centre 29, 24
  NaivePage thin(60, 50, true);
  for (uint32_t y = 5; y <= 44; ++y) thin.fill(y, 20, 22, false);  // two columns wide
  Case cases[] = {
      {"no margins", framed, 0, 0, 0, 0, {{10, 5}, {49, 5}, {49, 44}, {10, 44}}},
      {"10 on the left", framed, 10, 0, 0, 0, {{20, 5}, {49, 5}, {49, 44}, {20, 44}}},
      {"every side", framed, 3, 4, 5, 6, {{13, 10}, {45, 10}, {45, 38}, {13, 38}}},
      {"outward", framed, -5, -5, -5, -5, {{5, 0}, {54, 0}, {54, 49}, {5, 49}}},
      {"a box two columns wide stays", thin, 1, 1, 1, 1, {{20, 5}, {21, 5}, {21, 44}, {20, 44}}},
  };
  for (Case& c : cases) {
    const int16_t h = handle_of(c.page);
    {
      TbImage image(h);
      BorderCrop crop(image);
      crop.FindHull();
      crop.Inset(c.left, c.right, c.top, c.bottom);
      const std::vector<HullPoint> got = corners_of(*crop.hull());
      ASSERT_EQ(got.size(), c.corners.size()) << c.what;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == c.corners[i]) << c.what << " corner " << i << ": " << got[i].x << ","
                                            << got[i].y;
      }
    }
    FreeImage(h);
  }
}

// A corner between the extremes moves in proportion to its distance from
// the centre.
TEST_F(HullCropTest, InsetMovesInnerCornersInProportion) {
  const int16_t h = BlankImage(100, 100, 300, 300);
  {
    TbImage image(h);
    BorderCrop crop(image);
    crop.FindHull();
    PointList& corners = const_cast<ConvexHull*>(crop.hull())->corners();
    // A hexagon in the box 0..80 x 0..80 (centre 40, 40, half sizes 40):
    // corners half way out move by half the margin, rounded.
    corners.clear();
    for (HullPoint p : {HullPoint{20, 0}, HullPoint{60, 0}, HullPoint{80, 40}, HullPoint{60, 80},
                        HullPoint{20, 80}, HullPoint{0, 40}}) {
      corners.Add(p.x, p.y);
    }
    crop.Inset(10, 10, 10, 10);
    const std::vector<HullPoint> want = {{25, 10}, {55, 10}, {70, 40}, {55, 70}, {25, 70}, {10, 40}};
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(corners[static_cast<int32_t>(i)] == want[i])
          << i << ": " << corners[static_cast<int32_t>(i)].x << "," << corners[static_cast<int32_t>(i)].y;
    }
  }
  FreeImage(h);
}

// CutToHull keeps the hull's own pixels, paints only what lies outside
// it and cuts the image to the hull's box (its last line and column kept).
TEST_F(HullCropTest, CutToHullKeepsTheHullAndItsBox) {
  struct Case {
    const char* what;
    NaivePage page;
    NaivePage expected;
  };
  NaivePage white = random_page(40, 30, 5, PageStyle::Text);
  for (uint32_t y = 0; y < 30; ++y) {
    white.set(0, y, false);
    white.set(39, y, false);
  }
  for (uint32_t x = 0; x < 40; ++x) {
    white.set(x, 0, false);
    white.set(x, 29, false);
  }
  NaivePage content = random_page(50, 40, 6, PageStyle::Text);
  NaivePage framed = framed_page(64, 48, 7, 3, 58, 45, &content);
  // A white triangle on black: the hull is the triangle, everything
  // outside it black, the box its bounding box.
  NaivePage triangle(20, 12, true);
  for (uint32_t y = 2; y <= 10; ++y) triangle.fill(y, 10 - (y - 2), 10 + (y - 2) + 1, false);
  NaivePage triangle_cut = region(triangle, 2, 2, 18, 10);
  Case cases[] = {
      {"white edges: nothing changes", white, white},
      {"a frame is cut away", framed, region(framed, 7, 3, 58, 45)},
      {"a triangle", triangle, triangle_cut},
  };
  for (Case& c : cases) {
    const int16_t h = handle_of(c.page);
    {
      TbImage image(h);
      BorderCrop crop(image);
      crop.FindHull();
      crop.CutToHull(image);
    }
    EXPECT_TRUE(same_page(c.expected, page_of(h))) << c.what;
    FreeImage(h);
  }
}

// Random content in frames of random sizes against the model: the result
// is exactly the frame's inside.
TEST_F(HullCropTest, RandomFramesAreCutAwayExactly) {
  std::mt19937_64 random(77);
  for (int round = 0; round < 25; ++round) {
    const uint32_t w = 20 + random() % 200, h = 20 + random() % 150;
    const uint32_t left = random() % (w / 3), right = w - 1 - random() % (w / 3);
    const uint32_t top = random() % (h / 3), bottom = h - 1 - random() % (h / 3);
    const NaivePage content = random_page(w, h, 1000 + round, PageStyle::Mixed);
    const NaivePage page = framed_page(w, h, left, top, right, bottom, &content);
    const int16_t handle = handle_of(page);
    ASSERT_EQ(border_crop(handle, nullptr), 0);
    EXPECT_TRUE(same_page(region(page, left, top, right, bottom), page_of(handle)))
        << "round " << round << ": " << w << " x " << h << " inside " << left << ".." << right
        << " x " << top << ".." << bottom;
    FreeImage(handle);
  }
}

// A page tilted on a black ground: straightening shears the image and the
// hull alike, so the cut keeps the page white and smaller than without.
TEST_F(HullCropTest, StraightenShearsImageAndHullAlike) {
  for (double slope : {0.04, -0.04, 0.12}) {
    // A white rectangle 300 x 200 tilted by the slope, on 420 x 360 black.
    NaivePage page(420, 360, true);
    for (int y = 0; y < 360; ++y) {
      for (int x = 0; x < 420; ++x) {
        const double u = (x - 210) + (y - 180) * slope;  // back to the rectangle's axes
        const double v = (y - 180) - (x - 210) * slope;
        if (u >= -150 && u < 150 && v >= -100 && v < 100) page.set(x, y, false);
      }
    }
    const int16_t plain = handle_of(page);
    const int16_t straightened = handle_of(page);
    ASSERT_EQ(border_crop(plain, "0,0,0,0"), 0);
    ASSERT_EQ(border_crop(straightened, "0,0,0,1"), 0);
    const NaivePage a = page_of(plain), b = page_of(straightened);
    uint64_t black = 0;
    for (uint32_t y = 0; y < b.height(); ++y) {
      for (uint32_t x = 0; x < b.width(); ++x) black += b.get(x, y);
    }
    SCOPED_TRACE(slope);
    EXPECT_LT(uint64_t{b.width()} * b.height(), uint64_t{a.width()} * a.height());
    // The sheared page is nearly the rectangle again, with black left
    // only along the edges the shears could not make straight.
    EXPECT_NEAR(b.width(), 300, 300 * std::abs(slope) + 4);
    EXPECT_NEAR(b.height(), 200, 200 * std::abs(slope) + 4);
    EXPECT_LT(black, uint64_t{b.width()} * b.height() / 20) << b.width() << " x " << b.height();
    FreeImage(plain);
    FreeImage(straightened);
  }
  // A straight page: the slope found is below 0.003 and nothing turns.
  const NaivePage page = framed_page(200, 150, 20, 10, 179, 139);
  const int16_t h = handle_of(page);
  ASSERT_EQ(border_crop(h, "0,0,0,1"), 0);
  EXPECT_TRUE(same_page(region(page, 20, 10, 179, 139), page_of(h)));
}

// The opening and closing work on the copy only; values above 100 act as
// 100.
TEST_F(HullCropTest, MorphSmoothsTheCopyAndStopsAtHundred) {
  NaivePage page = framed_page(300, 260, 20, 10, 279, 249);
  // A white scratch in the black border above the page: without a closing
  // the hull reaches up to it.
  page.fill(4, 100, 103, false);
  struct Case {
    const char* value;
    uint32_t top;
  } cases[] = {{"0,0,0,0", 4}, {"0,0,3,0", 10}, {"0,0,-3,0", 4}};
  for (const Case& c : cases) {
    const int16_t h = handle_of(page);
    ASSERT_EQ(border_crop(h, c.value), 0);
    const NaivePage got = page_of(h);
    EXPECT_EQ(got.height(), 249 - c.top + 1) << c.value;
    FreeImage(h);
  }

  const int16_t h = handle_of(random_page(260, 240, 9, PageStyle::Text));
  auto copy_after = [&](int32_t close, int32_t open) {
    TbImage image(h);
    BorderCrop crop(image);
    crop.Morph(close, open);
    const int16_t own = crop.LockHandle();
    const NaivePage smoothed = page_of(own);
    crop.UnlockHandle();
    return smoothed;
  };
  const NaivePage before = page_of(h);
  EXPECT_TRUE(same_page(copy_after(150, 0), copy_after(100, 0)));
  EXPECT_TRUE(same_page(copy_after(0, 32767), copy_after(0, 100)));
  EXPECT_FALSE(copy_after(0, 2) == before);
  EXPECT_TRUE(same_page(before, page_of(h)));  // the caller's image untouched
  EXPECT_EQ(used_slots(), 1);
}

// ---- the export -----------------------------------------------------------------

TEST_F(HullCropTest, ExportMarginsAndPagesWithoutBorder) {
  const NaivePage content = random_page(180, 120, 21, PageStyle::Text);
  const NaivePage page = framed_page(240, 170, 30, 20, 219, 149, &content);
  const NaivePage text = random_page(150, 100, 22, PageStyle::Text);
  NaivePage white_edged = text;
  for (uint32_t y = 0; y < 100; ++y) {
    white_edged.set(0, y, false);
    white_edged.set(149, y, false);
  }
  struct Case {
    const char* what;
    const NaivePage* page;
    const char* value;
    NaivePage expected;
  } cases[] = {
      {"no option", &page, nullptr, region(page, 30, 20, 219, 149)},
      {"zeros", &page, "0,0,0,0", region(page, 30, 20, 219, 149)},
      {"the margin alone", &page, "10", region(page, 40, 30, 209, 139)},
      {"margin 10", &page, "10,0,0,0", region(page, 40, 30, 209, 139)},
      {"margin -20 widens to the image's edges", &page, "-20,0,0,0", region(page, 10, 0, 239, 169)},
      {"white edges", &white_edged, nullptr, white_edged},
      {"white edges, margin -20", &white_edged, "-20,0,0,0", white_edged},
      {"all black", nullptr, "5,1,1,1", NaivePage(90, 70, true)},
      {"garbage option", &page, "%s%n", region(page, 30, 20, 219, 149)},
  };
  for (Case& c : cases) {
    const NaivePage& input = c.page ? *c.page : c.expected;
    const int16_t h = handle_of(input);
    EXPECT_EQ(border_crop(h, c.value), 0) << c.what;
    EXPECT_TRUE(same_page(c.expected, page_of(h))) << c.what;
    EXPECT_EQ(used_slots(), 1) << c.what;
    EXPECT_EQ(work_blocks(), 0u) << c.what;
    FreeImage(h);
  }
}

// Failing calls: the code, the caller's image as it was, no slot and no
// tracked block left behind.
TEST_F(HullCropTest, FailingCallsLeaveNothingBehind) {
  struct Case {
    const char* what;
    int16_t width, height;
    int16_t code;
  } cases[] = {
      {"no columns", 0, 10, 4117},
      {"no lines", 10, 0, 4117},
      {"nothing", 0, 0, 4117},
      {"20001 lines", 30, 20001, 4107},
      {"20001 columns", 20001, 3, 4107},
  };
  for (const Case& c : cases) {
    const size_t blocks = mem_count_blocks();
    const int16_t h = BlankImage(c.width, c.height, 300, 300);
    ASSERT_GE(h, 0);
    const NaivePage before = page_of(h);
    const size_t with_image = mem_count_blocks();
    EXPECT_EQ(border_crop(h, "10,2,2,1"), -1) << c.what;
    EXPECT_EQ(TbError(), c.code) << c.what;
    EXPECT_TRUE(same_page(before, page_of(h))) << c.what;
    EXPECT_EQ(used_slots(), 1) << c.what;
    EXPECT_EQ(mem_count_blocks(), with_image) << c.what;
    EXPECT_EQ(work_blocks(), 0u) << c.what;
    FreeImage(h);
    EXPECT_EQ(mem_count_blocks(), blocks) << c.what;
  }
  // A tall page tilted by 0.01 whose straightening would make it 20002
  // lines high: refused before the image changes.
  NaivePage tall(700, 19995, true);
  for (uint32_t y = 0; y < tall.height(); ++y) tall.fill(y, 100 + y / 100, 400 + y / 100, false);
  const int16_t h = handle_of(tall);
  const size_t blocks = mem_count_blocks();
  EXPECT_EQ(border_crop(h, "0,0,0,1"), -1);
  EXPECT_EQ(TbError(), 4107);
  EXPECT_TRUE(same_page(tall, page_of(h)));
  EXPECT_EQ(used_slots(), 1);
  EXPECT_EQ(mem_count_blocks(), blocks);
  // Without straightening it is only cut.
  EXPECT_EQ(border_crop(h, "0,0,0,0"), 0);
  EXPECT_EQ(page_of(h).width(), 499u);  // columns 100 .. 598
  FreeImage(h);

  EXPECT_EQ(border_crop(-1, nullptr), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(border_crop(999, nullptr), -1);
  EXPECT_EQ(TbError(), 4005);
}

// A failure after the copy exists (here a message callback that stops the
// call when the image is to be cut) still releases the copy's handle, and
// the caller's image is as it was: nothing is painted before the cut.
int stops = 0;
int16_t stop_at_resizing(int16_t, const char* text) {
  if (std::string(text).find("Resizing") == std::string::npos) return 0;
  ++stops;
  return -1;
}

TEST_F(HullCropTest, AFailureAfterTheCopyReleasesItsHandle) {
  const NaivePage content = random_page(60, 40, 31, PageStyle::Text);
  const NaivePage page = framed_page(80, 60, 10, 5, 69, 54, &content);
  const int16_t h = handle_of(page);
  const size_t blocks = mem_count_blocks();
  stops = 0;
  ASSERT_EQ(MsgFctn(2, stop_at_resizing), 0);
  const int16_t r = border_crop(h, "5,1,1,0");
  MsgFctn(2, nullptr);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(used_slots(), 1);
  EXPECT_EQ(mem_count_blocks(), blocks);
  EXPECT_EQ(work_blocks(), 0u);
  FreeImage(h);
}

// ---- corpus pages ------------------------------------------------------------------

class HullCropPagesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    reset_file_layer();
  }
  void TearDown() override {
    FreeAllImages();
    reset_file_layer();
    LibraryTest::TearDown();
  }
  int16_t load(const std::string& id) {
    const std::string file = page_file(id);
    if (file.empty()) return -1;
    return TbLoadImage(file.c_str(), nullptr);
  }
  int16_t crop(int16_t handle, const char* value) {
    const std::string word = value ? std::string("IMCCROP=") + value : std::string();
    StringOpt(value ? word.c_str() : nullptr, nullptr, 0);
    const int16_t r = ImageBorderCrop(handle);
    StringOpt(nullptr, nullptr, 0);
    return r;
  }
};

uint64_t black_of(const NaivePage& page) {
  uint64_t n = 0;
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint8_t p : page.row(y)) n += p;
  }
  return n;
}

// The black border (140 columns on the left, 90 lines at the top) is cut
// away: the result is the truth from column 140, line 90 on.
TEST_F(HullCropPagesTest, BlackBorderIsCutAway) {
  const int16_t h = load("black-border");
  const std::string truth_name = truth_file("black-border");
  if (h < 0 || truth_name.empty()) GTEST_SKIP() << "black-border page or truth missing";
  const NaivePage input = page_of(h);
  const NaivePage truth = load_page(truth_name);
  ASSERT_EQ(truth.width(), input.width());
  ASSERT_EQ(truth.height(), input.height());
  const NaivePage wanted = region(truth, 140, 90, truth.width() - 1, truth.height() - 1);
  {
    TbImage image(h);
    BorderCrop crop(image);
    crop.FindHull();
    const HullBox box = hull_box(crop.hull()->corners());
    std::printf("black-border: hull of %d corners, box columns %d..%d, lines %d..%d\n",
                crop.hull()->corners().length(), box.left, box.right, box.top, box.bottom);
    EXPECT_EQ(box.left, 140);
    EXPECT_EQ(box.top, 90);
    EXPECT_EQ(box.right, static_cast<int32_t>(input.width()) - 1);
    EXPECT_EQ(box.bottom, static_cast<int32_t>(input.height()) - 1);
  }
  for (const char* value : {static_cast<const char*>(nullptr), "0,0,0,0"}) {
    const int16_t page = ImageDuplicate(h);
    ASSERT_EQ(crop(page, value), 0);
    const NaivePage got = page_of(page);
    ASSERT_EQ(got.width(), wanted.width());
    ASSERT_EQ(got.height(), wanted.height());
    const double percent = 100.0 * static_cast<double>(differing_pixels(got, wanted, 0, 0)) /
                           static_cast<double>(black_of(wanted));
    std::printf("black-border with %s: %u x %u, %.3f%% differing from the truth's region\n",
                value ? value : "no IMCCROP", got.width(), got.height(), percent);
    EXPECT_LE(percent, 1.0);
    FreeImage(page);
  }
  // Margins of 10: every side 10 pixels smaller. Margins of -20: 20 more
  // on the left and at the top, where the border gives room.
  struct Case {
    const char* value;
    uint32_t left, top, right, bottom;
  } cases[] = {
      {"10,0,0,0", 150, 100, input.width() - 11, input.height() - 11},
      {"-20,0,0,0", 120, 70, input.width() - 1, input.height() - 1},
  };
  for (const Case& c : cases) {
    const int16_t page = ImageDuplicate(h);
    ASSERT_EQ(crop(page, c.value), 0);
    const NaivePage got = page_of(page);
    EXPECT_EQ(got.width(), c.right - c.left + 1) << c.value;
    EXPECT_EQ(got.height(), c.bottom - c.top + 1) << c.value;
    EXPECT_TRUE(same_page(region(input, c.left, c.top, c.right, c.bottom), got)) << c.value;
    FreeImage(page);
  }
}

// Pages without a dark surround come back unchanged, also with a negative
// margin.
TEST_F(HullCropPagesTest, CleanTextAndAnAllBlackPageAreUnchanged) {
  const int16_t h = load("clean-text");
  if (h < 0) GTEST_SKIP() << "clean-text page missing";
  const NaivePage input = page_of(h);
  for (const char* value : {static_cast<const char*>(nullptr), "0,0,0,0", "-20,0,0,0", "0,0,0,1"}) {
    const int16_t page = ImageDuplicate(h);
    ASSERT_EQ(crop(page, value), 0);
    EXPECT_TRUE(same_page(input, page_of(page))) << (value ? value : "no IMCCROP");
    FreeImage(page);
  }
  const int16_t black = BlankImage(static_cast<int16_t>(input.width()),
                                   static_cast<int16_t>(input.height()), 300, 300);
  const int16_t invert = ImageFlip(black, 10);
  ASSERT_EQ(invert, 0);
  const NaivePage all_black = page_of(black);
  ASSERT_EQ(black_of(all_black), uint64_t{input.width()} * input.height());
  ASSERT_EQ(crop(black, "10,3,3,1"), 0);
  EXPECT_TRUE(same_page(all_black, page_of(black)));
  EXPECT_EQ(used_slots(), 2);
}

}  // namespace
}  // namespace qz::test
