// Registration on scanned pages: after the step, the text block's left and
// top edges lie at the wanted margins. The edges are measured on the result
// pixel by pixel: the first column (row) with more than 9 black pixels that
// starts five in a row with at least 9, the threshold the step's histogram
// uses with its lowest floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/page_regression.h"
#include "lib/clean/registration.h"

namespace qz::test {
namespace {

constexpr int32_t kLeftMargin = 150;
constexpr int32_t kTopMargin = 120;

// The first index that starts a band of five counts, the first above 9 and
// the others at least 9, past the leading counts of 9 or more; -1 for none.
int32_t band_edge(const std::vector<int32_t>& counts) {
  size_t i = 0;
  while (i < counts.size() && counts[i] >= 9) ++i;
  for (; i + 5 <= counts.size(); ++i) {
    bool band = counts[i] > 9;
    for (size_t k = i + 1; k < i + 5 && band; ++k) band = counts[k] >= 9;
    if (band) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t left_text_edge(const NaivePage& page) {
  std::vector<int32_t> counts(page.width() / 2, 0);
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (uint32_t x = 0; x < counts.size(); ++x) counts[x] += page.get(x, y);
  }
  return band_edge(counts);
}

int32_t top_text_edge(const NaivePage& page) {
  std::vector<int32_t> counts((page.height() + 1) / 2, 0);
  for (uint32_t y = 0; y < counts.size(); ++y) {
    for (uint32_t x = 0; x < page.width(); ++x) counts[y] += page.get(x, y);
  }
  return band_edge(counts);
}

class RegistrationPages : public PageRegressionTest,
                          public ::testing::WithParamInterface<std::string> {};

TEST_P(RegistrationPages, TextEdgesLandAtTheMargins) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << GetParam() << " is missing";
  const NaivePage before = load_page(file);
  int32_t left = 0;
  int32_t top = 0;
  NaivePage after;
  ASSERT_TRUE(run_step_on_file(
      file,
      [&](WorkPage& page) {
        RegisterParams p;
        p.left.on = p.top.on = true;
        p.left.margin = kLeftMargin;
        p.top.margin = kTopMargin;
        p.x_resolution = page.state->x_resolution;
        p.y_resolution = page.state->y_resolution;
        left = register_horizontal(page, p);
        top = register_vertical(page, p);
        register_image(page, p);
      },
      after));
  ASSERT_GE(left, 0);
  ASSERT_GE(top, 0);
  // Only the top and left edges move.
  EXPECT_EQ(after.width(), before.width() - (left - kLeftMargin));
  EXPECT_EQ(after.height(), before.height() - (top - kTopMargin));
  EXPECT_EQ(left_text_edge(after), kLeftMargin);
  EXPECT_EQ(top_text_edge(after), kTopMargin);
}

// The longest black run of a row.
uint32_t longest_black(const NaivePage& page, uint32_t y) {
  uint32_t best = 0;
  uint32_t run = 0;
  for (uint32_t x = 0; x < page.width(); ++x) {
    run = page.get(x, y) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// The form's ruled lines as register lines, found by grouping long runs: the
// first vertical line at the left and the first horizontal line at the top
// land at the margins.
using RegistrationFormPage = PageRegressionTest;

TEST_F(RegistrationFormPage, RegisterLinesLandAtTheMargins) {
  const std::string file = page_file("ruled-lines");
  if (file.empty()) GTEST_SKIP() << "ruled-lines is missing";
  NaivePage after;
  ASSERT_TRUE(run_step_on_file(
      file,
      [&](WorkPage& page) {
        RegisterParams p;
        p.left.on = p.top.on = true;
        p.left.margin = kLeftMargin;
        p.top.margin = kTopMargin;
        p.left.line_length = 1000;
        p.top.line_length = 2000;
        p.old_regline = true;
        p.x_resolution = page.state->x_resolution;
        p.y_resolution = page.state->y_resolution;
        register_image(page, p);
      },
      after));
  EXPECT_GE(longest_black(after, kTopMargin), 2000u);
  EXPECT_LT(longest_black(after, kTopMargin - 1), 200u);
  const NaivePage turned = after.transposed();
  EXPECT_GE(longest_black(turned, kLeftMargin), 1000u);
  EXPECT_LT(longest_black(turned, kLeftMargin - 1), 100u);
}

// Upright pages whose text is straight: a plain page, one with a copier
// border at the left and top (the profiles pass over it), one with a black
// band, one with dot shading beside the text, and real pages.
INSTANTIATE_TEST_SUITE_P(Registration, RegistrationPages,
                         ::testing::Values("clean-text", "black-border", "inverse-band",
                                           "dot-shading", "upside-down", "real/form2",
                                           "real/lucasta.1.300", "real/table.15"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return page_test_name(info.param);
                         });

}  // namespace
}  // namespace qz::test
