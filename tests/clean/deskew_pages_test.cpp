// ImageDeskew on the corpus and real pages: the skew Leptonica measures
// afterwards, and a straight page that comes back pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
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
