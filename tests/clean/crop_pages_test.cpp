// The crops on the corpus and the real pages: ImageWhiteCrop with
// "QZWHITE=1,15" against Leptonica's pixClipToForeground (the box of every
// black pixel, grown by the margin of one line and column each way where
// the page has room), blob removal against a model on Leptonica's
// components, and ImageBlackCrop with the black-border example's options on
// the black-border page against its truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "lib/clean/crop.h"
#include "lib/clean/rect_crop.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

class WhiteCropPages : public PageRegressionTest,
                       public ::testing::WithParamInterface<std::string> {};

TEST_P(WhiteCropPages, SizeIsTheForegroundBoxAndAMargin) {
#ifndef QZ_HAVE_LEPT
  GTEST_SKIP() << "Leptonica missing";
#else
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << "page missing";
  PIX* pix = pixRead(file.c_str());
  ASSERT_NE(pix, nullptr);
  BOX* box = nullptr;
  ASSERT_EQ(pixClipToForeground(pix, nullptr, &box), 0);
  ASSERT_NE(box, nullptr);
  l_int32 bx = 0, by = 0, bw = 0, bh = 0;
  boxGetGeometry(box, &bx, &by, &bw, &bh);
  const l_int32 width = pixGetWidth(pix), height = pixGetHeight(pix);
  boxDestroy(&box);
  pixDestroy(&pix);

  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0) << TbError();
  const NaivePage before = page_of(h);
  ASSERT_EQ(before.width(), static_cast<uint32_t>(width));
  ASSERT_EQ(before.height(), static_cast<uint32_t>(height));
  ASSERT_EQ(ImageWhiteCrop(h, 0, "QZWHITE=1,15"), 0) << TbError();
  const NaivePage after = page_of(h);
  const int x0 = std::max(bx - 1, 0), y0 = std::max(by - 1, 0);
  const int x1 = std::min(bx + bw + 1, width), y1 = std::min(by + bh + 1, height);
  std::printf("%s: %dx%d, foreground %d,%d %dx%d, cut to %ux%u\n", GetParam().c_str(), width,
              height, bx, by, bw, bh, after.width(), after.height());
  EXPECT_EQ(after.width(), static_cast<uint32_t>(x1 - x0));
  EXPECT_EQ(after.height(), static_cast<uint32_t>(y1 - y0));
  // The pixels are the page's own, moved by the cut.
  bool same = true;
  for (uint32_t y = 0; y < after.height() && same; ++y) {
    for (uint32_t x = 0; x < after.width() && same; ++x) {
      same = after.get(x, y) == before.get(x + x0, y + y0);
    }
  }
  EXPECT_TRUE(same);
  FreeImage(h);
#endif
}

INSTANTIATE_TEST_SUITE_P(All, WhiteCropPages, ::testing::ValuesIn(all_pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return page_test_name(info.param);
                         });

// Blob removal through ImageBlackCrop ("QZBLACK=0" turns the border crop
// off) against a model built on Leptonica's pixConnComp: objects of at
// least 2000 pixels filled to half their box or more go (and of 150
// pixels filled to 70 percent), with everything outside the boxes of the
// objects that stay. The pixel counts are taken
// as the object engine keeps them (saturating at 65535).
class BlobPages : public PageRegressionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BlobPages, AgreeWithLeptonicasComponents) {
#ifndef QZ_HAVE_LEPT
  GTEST_SKIP() << "Leptonica missing";
#else
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << "page missing";
  PIX* pix = pixRead(file.c_str());
  ASSERT_NE(pix, nullptr);
  PIXA* parts = nullptr;
  BOXA* boxes = pixConnComp(pix, &parts, 4);
  ASSERT_NE(boxes, nullptr);
  const l_int32 n = boxaGetCount(boxes);
  std::vector<l_int32> counts(static_cast<size_t>(n), 0);
  for (l_int32 i = 0; i < n; ++i) {
    PIX* part = pixaGetPix(parts, i, L_CLONE);
    pixCountPixels(part, &counts[static_cast<size_t>(i)], nullptr);
    pixDestroy(&part);
  }
  for (auto [min_pixels, percent] : {std::pair{2000, 50}, {150, 70}}) {
    PIX* mask = pixCreate(pixGetWidth(pix), pixGetHeight(pix), 1);
    int blobs = 0;
    for (l_int32 i = 0; i < n; ++i) {
      l_int32 x = 0, y = 0, w = 0, h = 0;
      boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
      const int64_t pixels = std::min<l_int32>(counts[static_cast<size_t>(i)], 65535);
      const int64_t area = int64_t{w} * h;
      const bool stays = pixels < min_pixels ||
                         (pixels * 100 / area < percent &&
                          (pixels != 65535 || area >= 6553500 / percent));
      if (stays) {
        pixRasterop(mask, x, y, w, h, PIX_SET, nullptr, 0, 0);
      } else {
        ++blobs;
      }
    }
    PIX* want = blobs > 0 ? pixAnd(nullptr, pix, mask) : pixClone(pix);
    const int16_t handle = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(handle, 0) << TbError();
    const std::string options =
        "QZBLACK=0 QZ_RMBLOB=" + std::to_string(min_pixels) + "," + std::to_string(percent);
    ASSERT_EQ(ImageBlackCrop(handle, options.c_str()), 0) << TbError();
    const NaivePage got = page_of(handle);
    FreeImage(handle);
    ASSERT_EQ(got.width(), static_cast<uint32_t>(pixGetWidth(want)));
    ASSERT_EQ(got.height(), static_cast<uint32_t>(pixGetHeight(want)));
    uint64_t differ = 0, black = 0;
    for (uint32_t y = 0; y < got.height(); ++y) {
      for (uint32_t x = 0; x < got.width(); ++x) {
        l_uint32 v = 0;
        pixGetPixel(want, static_cast<l_int32>(x), static_cast<l_int32>(y), &v);
        differ += (v != 0) != got.get(x, y);
        black += v != 0;
      }
    }
    std::printf("%s, %s: %d objects, %d blobs, %llu black pixels kept, %llu differ\n",
                GetParam().c_str(), options.c_str(), n, blobs,
                static_cast<unsigned long long>(black), static_cast<unsigned long long>(differ));
    EXPECT_EQ(differ, 0u) << options;
    pixDestroy(&want);
    pixDestroy(&mask);
  }
  boxaDestroy(&boxes);
  pixaDestroy(&parts);
  pixDestroy(&pix);
#endif
}

INSTANTIATE_TEST_SUITE_P(All, BlobPages, ::testing::ValuesIn(all_pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return page_test_name(info.param);
                         });

// The black-border page: a copier border of 140 columns at the left and
// 90 lines at the top. The black crop with the example's options
// (examples/settings/black-border.ini) whitens the border and keeps the
// text where it is; the page keeps its size.
TEST_F(PageRegressionTest, BlackCropOfTheBlackBorderPage) {
  const std::string file = page_file("black-border"), truth_name = truth_file("black-border");
  if (file.empty() || truth_name.empty()) GTEST_SKIP() << "black-border page missing";
  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0) << TbError();
  const NaivePage before = page_of(h);
  ASSERT_EQ(ImageBlackCrop(h, "QZBLACK=10 QZ_BORDER=500,500,10,4,4"), 0) << TbError();
  const NaivePage after = page_of(h);
  FreeImage(h);
  const NaivePage truth = load_page(truth_name);
  ASSERT_EQ(after.width(), before.width());
  ASSERT_EQ(after.height(), before.height());

  // The border is gone: the corner and the left and top bands are white.
  uint64_t border_black = 0, border_before = 0;
  for (uint32_t y = 0; y < after.height(); ++y) {
    for (uint32_t x = 0; x < after.width(); ++x) {
      if (x >= 130 && y >= 80) continue;
      border_black += after.get(x, y);
      border_before += before.get(x, y);
    }
  }
  std::printf("black-border: border band %llu black pixels before, %llu after\n",
              static_cast<unsigned long long>(border_before),
              static_cast<unsigned long long>(border_black));
  EXPECT_GT(border_before, 100000u);
  EXPECT_EQ(border_black, 0u);

  // The text is kept where it is: the result against the truth, aligned
  // by the best shift (the page keeps its size, so all of it is compared).
  const PageScore score = page_score(after, truth);
  std::printf("black-border: %.3f%% of %llu truth pixels differ at shift %d,%d\n", score.percent,
              static_cast<unsigned long long>(score.truth_black), score.dx, score.dy);
  EXPECT_LE(score.percent, 1.0);
}

}  // namespace
}  // namespace qz::test

namespace qz::test {
namespace {

// The border crop by profiles alone (cropblack with a gap size of 10, at
// the corpus pages' 300 dpi).
void profile_crop(BitmapHeader* page) {
  CropParams p;
  p.all_sides = true;
  p.depth = 10;
  p.x_resolution = 300;
  crop_step(page, p);
}

// As scanned, black-border scores 224% and messy-scan (skewed, specks and
// borders) 581%.
QZ_PAGE_REGRESSION(ProfileCrop, profile_crop,
                   {{"black-border", 0.01}, {"clean-text", 0.0}, {"messy-scan", 345.0}});

}  // namespace
}  // namespace qz::test

namespace qz::test {
namespace {

// A page laid on a black surround (200 columns and lines each side, the
// page's own edges straight) comes back exactly from the rectangular crop.
// (Pages with dark edges of their own lose them with the surround, and a
// page narrower than about 300 pixels has too few lines that count as
// page: the measures are in pixels of a full-size scan.)
TEST_F(PageRegressionTest, RectCropGivesBackAPageLaidOnASurround) {
  for (const char* name : {"clean-text", "dot-shading", "skew-plus-1.7"}) {
    const std::string file = page_file(name);
    if (file.empty()) continue;
    const NaivePage page = load_page(file);
    const NaivePage surrounded = page.resized(200, 200, 200, 200, true);
    BitmapHeader* b = surrounded.to_bitmap();
    RectCropParams p;
    p.on = true;
    p.x_resolution = p.y_resolution = 300;
    EXPECT_EQ(rect_crop(b, p), 0) << name;
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b))) << name;
    free_naive_bitmap(b);
  }
}

}  // namespace
}  // namespace qz::test

namespace qz::test {
namespace {

#ifdef QZ_HAVE_LEPT
NaivePage naive_of(PIX* pix) {
  NaivePage page(static_cast<uint32_t>(pixGetWidth(pix)), static_cast<uint32_t>(pixGetHeight(pix)));
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) {
      l_uint32 v = 0;
      pixGetPixel(pix, static_cast<l_int32>(x), static_cast<l_int32>(y), &v);
      if (v) page.set(x, y, true);
    }
  }
  return page;
}

PIX* pix_of(const NaivePage& page) {
  PIX* pix = pixCreate(static_cast<int>(page.width()), static_cast<int>(page.height()), 1);
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) {
      if (page.get(x, y)) pixSetPixel(pix, static_cast<int>(x), static_cast<int>(y), 1);
    }
  }
  return pix;
}
#endif

// The clean page on a black surround, turned by Leptonica (the corners
// brought in black): the rectangular crop turns it back to within a
// fraction of a degree, as Leptonica measures the text, and cuts it to
// about the page's size.
TEST_F(PageRegressionTest, RectCropStraightensATurnedPageOnASurround) {
#ifndef QZ_HAVE_LEPT
  GTEST_SKIP() << "Leptonica missing";
#else
  const std::string file = page_file("clean-text");
  if (file.empty()) GTEST_SKIP() << "page missing";
  PIX* page = pixRead(file.c_str());
  ASSERT_NE(page, nullptr);
  const l_int32 w = pixGetWidth(page), h = pixGetHeight(page);
  PIX* framed = pixAddBorder(page, 200, 1);
  for (double degrees : {3.2, -3.2}) {
    PIX* turned = pixRotate(framed, static_cast<l_float32>(degrees * 3.14159265358979 / 180.0),
                            L_ROTATE_SAMPLING, L_BRING_IN_BLACK, 0, 0);
    ASSERT_NE(turned, nullptr);
    const NaivePage before = naive_of(turned);
    pixDestroy(&turned);
    BitmapHeader* b = before.to_bitmap();
    RectCropParams p;
    p.on = true;
    p.x_resolution = p.y_resolution = 300;
    EXPECT_EQ(rect_crop(b, p), 0);
    const NaivePage after = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    PIX* result = pix_of(after);
    l_float32 angle = 0, confidence = 0;
    ASSERT_EQ(pixFindSkew(result, &angle, &confidence), 0);
    pixDestroy(&result);
    std::printf("turned %.1f degrees: %ux%u cut to %ux%u, Leptonica finds %.2f degrees\n", degrees,
                before.width(), before.height(), after.width(), after.height(), angle);
    EXPECT_LT(std::abs(angle), 0.5) << degrees;
    EXPECT_NEAR(after.width(), w, w * 0.03) << degrees;
    EXPECT_NEAR(after.height(), h, h * 0.03) << degrees;
  }
  pixDestroy(&framed);
  pixDestroy(&page);
#endif
}

}  // namespace
}  // namespace qz::test
