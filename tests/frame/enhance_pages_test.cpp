// The whole clean-up pipeline with examples/settings/full-cleanup.ini on
// the corpus pages, scored against their truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kit/leptonica_skew.h"
#include "kit/page_regression.h"
#include "lib/frame/call_options.h"
#include "lib/frame/pipeline.h"
#include "lib/frame/working_image.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// The step: the control file read as qzenhance -c reads it, then the
// pipeline on the page checked out, with the file's option words in force.
void clean_with(const char* control) {
  uint8_t record[230] = {};
  char options[1024] = {};
  ASSERT_EQ(LoadControl(record, options, sizeof options, control), 0);
  int16_t handle = -1;
  for (int h = 0; h < kImageSlots; ++h) {
    if (image_checked_out(h)) handle = static_cast<int16_t>(h);
  }
  ASSERT_GE(handle, 0);
  set_pipeline_handle(handle);
  CallOptions words(options);
  EXPECT_EQ(run_pipeline(record, nullptr, "\x01", nullptr, nullptr, nullptr), 0);
}

void full_cleanup(WorkPage&) { clean_with(QZ_SOURCE_DIR "/examples/settings/full-cleanup.ini"); }
void forms_cleanup(WorkPage&) { clean_with(QZ_SOURCE_DIR "/examples/settings/forms.ini"); }

// The limits are the figures the pipeline reaches. full-cleanup.ini removes
// no lines (forms.ini does): ruled-lines keeps its rules and check boxes,
// and on inverse-band the band's top rows, which a line of text cuts off
// the reversed box, stay as a bar (forms.ini's line removal takes it:
// FormsCleanup below keeps the figures of both pages). The two skewed pages
// keep a difference beyond the straightening itself: the shears grow the
// page and move its content by half the growth (some 50 x 40 pixels at
// 1.7 degrees, 90 x 65 at 3.2), while the truth was turned about the
// page's centre.
QZ_PAGE_REGRESSION(FullCleanup, full_cleanup,
                   {{"clean-text", 0.0},
                    {"black-border", 0.0},
                    {"dot-shading", 6.3},
                    {"inverse-band", 9.56},
                    {"messy-scan", 31.3},
                    {"ruled-lines", 43.52},
                    {"skew-minus-3.2", 162.5},
                    {"skew-plus-1.7", 38.1},
                    {"specks", 2.43},
                    {"turned-90", 0.0},
                    {"upside-down", 0.0}});

QZ_PAGE_REGRESSION(FormsCleanup, forms_cleanup, {{"inverse-band", 4.66}, {"ruled-lines", 7.21}});

#ifdef QZ_HAVE_LEPT
// Every page comes out straight as Leptonica measures it, and the pages
// fed turned come out upright (scored against their truth above).
class FullCleanupSkew : public PageRegressionTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(FullCleanupSkew, LeavesAtMostATenthOfADegree) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << GetParam() << " missing";
  NaivePage out;
  ASSERT_TRUE(run_step_on_file(file, as_page_step(full_cleanup), out));
  const double skew = leptonica_skew(out);
  std::printf("%s: residual skew %.3f degrees\n", GetParam(), skew);
  EXPECT_LE(std::fabs(skew), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Pages, FullCleanupSkew,
                         ::testing::Values("clean-text", "black-border", "dot-shading",
                                           "inverse-band", "messy-scan", "ruled-lines",
                                           "skew-minus-3.2", "skew-plus-1.7", "specks",
                                           "turned-90", "upside-down", "real/feyn"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return page_test_name(info.param);
                         });
#endif

}  // namespace
}  // namespace qz::test
