// ImageDeskew on the corpus and real pages: the skew Leptonica measures
// afterwards, corpus pages turned through a sweep of angles, and a
// straight page that comes back pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "lib/clean/deskew.h"
#include "lib/image/model/run_cursor.h"
#include "qz40m32.h"

#include "kit/leptonica_skew.h"

namespace qz::test {
namespace {

class DeskewPagesTest : public PageRegressionTest {};

#ifdef QZ_HAVE_LEPT
struct SkewCase {
  const char* page;
  double bound;        // degrees Leptonica may still find
  const char* report;  // the skew texts the step sends
};

class DeskewLeptonica : public DeskewPagesTest, public ::testing::WithParamInterface<SkewCase> {};

TEST_P(DeskewLeptonica, LeavesAtMostTheBound) {
  const std::string page = GetParam().page;
  const std::string file = page_file(page);
  if (file.empty()) GTEST_SKIP() << page << " missing";
  const int16_t h = TbLoadImage(file.c_str(), "");
  ASSERT_GE(h, 0) << TbError();
  const double before = leptonica_skew(page_of(h));
  EXPECT_GE(ImageDeskew(h, 300, 600, 0), 0) << TbError();
  const double after = leptonica_skew(page_of(h));
  std::printf("%s: skew %.3f -> %.3f degrees%s\n", page.c_str(), before, after, shown.c_str());
  EXPECT_LE(std::fabs(after), GetParam().bound) << "before " << before;
  EXPECT_NE(shown.find(GetParam().report), std::string::npos) << shown;
  FreeImage(h);
}

INSTANTIATE_TEST_SUITE_P(Pages, DeskewLeptonica,
                         // All three skews are extreme (below 600 / 5) and rechecked,
                         // and each page is straight after the first shear.
                         // skew-plus-1.7: the bars' 1 in -33 agrees with the profile
                         // (1 / t = -33.7). skew-minus-3.2: the bars find 1 in 19, the
                         // profile 1 in 18 (3.20 degrees), which is taken. feyn: the
                         // bars find 1 in -67, the profile 1 in -61 (0.94 degrees).
                         ::testing::Values(SkewCase{"skew-plus-1.7", 0.1, "\nSKEW: 1 in -33"},
                                           SkewCase{"skew-minus-3.2", 0.1, "\nSKEW: 1 in 18"},
                                           SkewCase{"real/feyn", 0.1, "\nSKEW: 1 in -61"}),
                         [](const ::testing::TestParamInfo<SkewCase>& info) {
                           return page_test_name(info.param.page);
                         });

// A Leptonica page as a naive page.
NaivePage naive_of_pix(PIX* pix) {
  NaivePage page(static_cast<uint32_t>(pixGetWidth(pix)), static_cast<uint32_t>(pixGetHeight(pix)));
  const l_int32 wpl = pixGetWpl(pix);
  const l_uint32* data = pixGetData(pix);
  for (uint32_t y = 0; y < page.height(); ++y) {
    const l_uint32* line = data + y * wpl;
    std::vector<uint8_t>& row = page.row(y);
    for (uint32_t x = 0; x < page.width(); ++x) row[x] = GET_DATA_BIT(line, x) ? 1 : 0;
  }
  return page;
}

// Corpus pages turned by Leptonica through the angles of a sweep, then
// deskewed with the settings of examples/settings/full-cleanup.ini
// (mindetectlength 400, maxacceptableskew 300): Leptonica finds at most
// 0.1 degree left on every one. Specks, dot screens and ruled lines
// mislead the bar-following measure; the profile measure sets it right.
// (messy-scan is left to the pipeline test: its black border, uncropped
// here, leads Leptonica's own measure astray.)
class DeskewTurnedPages : public DeskewPagesTest,
                          public ::testing::WithParamInterface<const char*> {};

// The page as a Leptonica image, set from its runs.
PIX* pix_of_bitmap(const BitmapHeader& page) {
  PIX* pix = pixCreate(static_cast<l_int32>(page.width), static_cast<l_int32>(page.height), 1);
  l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < page.height; ++y) {
    l_uint32* line = data + y * wpl;
    for (qz::Run r : black_runs(page.lines[y]))
      for (uint32_t x = r.start; x < r.end() && x < page.width; ++x) SET_DATA_BIT(line, x);
  }
  return pix;
}

double residual_skew(const BitmapHeader& page) {
  PIX* pix = pix_of_bitmap(page);
  l_float32 angle = 0, confidence = 0;
  const l_int32 failed = pixFindSkew(pix, &angle, &confidence);
  pixDestroy(&pix);
  return failed ? NAN : static_cast<double>(angle);
}

TEST_P(DeskewTurnedPages, LeaveAtMostATenthOfADegree) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << GetParam() << " missing";
  PIX* pix = pixRead(file.c_str());
  ASSERT_NE(pix, nullptr);
  DeskewParams p;
  p.min_detect_length = 400;
  p.max_acceptable_skew = 300;
  p.factor = 70;
  p.x_resolution = p.y_resolution = 300;
  for (double degrees : {-4.5, -2.3, -0.9, -0.4, 0.25, 0.6, 1.2, 2.7, 5.0}) {
    PIX* turned = pixRotate(pix, static_cast<l_float32>(degrees * M_PI / 180.0),
                            L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
    ASSERT_NE(turned, nullptr);
    const NaivePage page = naive_of_pix(turned);
    pixDestroy(&turned);
    BitmapHeader* b = page.to_bitmap();
    const double before = residual_skew(*b);
    shown.clear();
    EXPECT_EQ(deskew_page(b, p), 0) << degrees << shown;
    const double after = residual_skew(*b);
    std::printf("%s turned %.2f: skew %.3f -> %.3f degrees\n", GetParam(), degrees, before, after);
    EXPECT_LE(std::fabs(after), 0.1) << GetParam() << " turned " << degrees << shown;
    free_naive_bitmap(b);
  }
  pixDestroy(&pix);
}

INSTANTIATE_TEST_SUITE_P(Pages, DeskewTurnedPages,
                         ::testing::Values("clean-text", "specks", "dot-shading", "ruled-lines",
                                           "inverse-band"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return page_test_name(info.param);
                         });
#endif

TEST_F(DeskewPagesTest, StraightPageComesBackPixelForPixel) {
  const std::string file = page_file("clean-text");
  if (file.empty()) GTEST_SKIP() << "clean-text missing";
  const int16_t h = TbLoadImage(file.c_str(), "");
  ASSERT_GE(h, 0) << TbError();
  const NaivePage before = page_of(h);
  EXPECT_GE(ImageDeskew(h, 300, 600, 0), -1);
  EXPECT_TRUE(same_page(before, page_of(h)));
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
