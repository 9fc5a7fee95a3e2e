/*
 * Prints, for each regression page, the orientation state and the messages left by the landscape
 * step and then the upside-down step; it sets no expectations of its own.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "kit/page_regression.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/clean/orientation.h"
#include "lib/clean/decode_settings.h"
namespace qz::test {
namespace {
class OrientExplore : public PageRegressionTest {};
TEST_F(OrientExplore, Pages) {
  for (const std::string& id : all_pages()) {
    std::string f = page_file(id);
    if (f.empty()) continue;
    NaivePage out;
    run_step_on_file(f, [&](WorkPage& page) {
      CleanSettings cs; cs.autoportrait = cs.autoupright = 1;
      OrientationParams p = orientation_params(cs, *page.state);
      // Reset for each page so that the printed state belongs to this page alone.
      reset_orientation_state();
      shown.clear();
      landscape_step(page.image, p);
      upside_down_step(page.image, p);
      // Newlines become bars so that each page's messages stay on one line.
      std::string t = shown; for (auto& ch : t) if (ch == '\n') ch = '|';
      std::printf("%-22s state %d  %s\n", id.c_str(), orientation_state(), t.c_str());
    }, out);
  }
}
}
}
