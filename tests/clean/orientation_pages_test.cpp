// Orientation on the test pages: the landscape and upside-down steps as
// the pipeline runs them with "OLD_ROTATE" bring the turned pages back
// upright (against their truth); with "UNROTATE" the page ends as it was
// scanned; and the decisions on every page are pinned by golden hashes.
#include <gtest/gtest.h>

#include <string>

#include "kit/page_regression.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/orientation.h"

namespace qz::test {
namespace {

// Both automatic turns on, the older checks chosen, and the revert when
// asked for; the orientation state of the run is left for the caller.
void orientation_steps(WorkPage& page, bool unrotate) {
  option_put("OLD_ROTATE=1");
  if (unrotate) option_put("UNROTATE=1");
  CleanSettings settings;
  settings.autoportrait = 1;
  settings.autoupright = 1;
  const OrientationParams p = orientation_params(settings, *page.state);
  reset_orientation_state();
  ASSERT_TRUE(p.old_rotate);
  landscape_step(page.image, p);
  upside_down_step(page.image, p);
  option_remove("OLD_ROTATE");
  option_remove("UNROTATE");
}

auto upright = [](WorkPage& page) { orientation_steps(page, false); };
QZ_PAGE_REGRESSION(OldRotate, upright, {{"turned-90", 0.0}, {"upside-down", 0.0}, {"clean-text", 0.0}});
QZ_GOLDEN_REGRESSION(OldRotate, upright, (all_pages()));

class UnrotateTest : public PageRegressionTest,
                     public ::testing::WithParamInterface<std::pair<const char*, int32_t>> {};

// The turns the steps make are undone at the end: the page as scanned.
TEST_P(UnrotateTest, PageEndsAsScanned) {
  const std::string file = page_file(GetParam().first);
  if (file.empty()) GTEST_SKIP() << "no page " << GetParam().first;
  const NaivePage scanned = load_page(file);
  NaivePage result, reverted;
  int32_t state = -1;
  ASSERT_TRUE(run_step_on_file(
      file,
      [&](WorkPage& page) {
        orientation_steps(page, true);
        state = orientation_state();
        CleanSettings settings;
        option_put("UNROTATE=1");
        const OrientationParams p = orientation_params(settings, *page.state);
        option_remove("UNROTATE");
        ASSERT_TRUE(p.revert);
        revert_orientation(page.image, p);
      },
      result));
  EXPECT_EQ(state, GetParam().second);
  EXPECT_EQ(orientation_state(), 0);
  EXPECT_TRUE(same_page(scanned, result));
}
INSTANTIATE_TEST_SUITE_P(Orientation, UnrotateTest,
                         ::testing::Values(std::pair<const char*, int32_t>{"turned-90", 1},
                                           std::pair<const char*, int32_t>{"upside-down", 2},
                                           std::pair<const char*, int32_t>{"clean-text", 0}),
                         [](const auto& info) { return page_test_name(info.param.first); });

}  // namespace
}  // namespace qz::test
