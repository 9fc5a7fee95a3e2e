// The despeckle passes on the specks page against its truth, at sizes 1
// and 2 across and down, with and without stroke protection (what
// ImageDespeck does with flags 6 and 14). The specks page starts at 80.8;
// size 1 protected keeps within 4% of the truth, size 2 unprotected cuts
// thin strokes (some 17%).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "lib/clean/despeck.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

auto despeck_step(int size, bool protect) {
  return [size, protect](BitmapHeader* page) {
    DespeckList pending;
    despeck_init(pending, page->width, page->height);
    if (protect) despeck_set_protect(pending, 3);
    despeck_add_zone(pending, 0, 0, static_cast<int32_t>(page->width),
                     static_cast<int32_t>(page->height), size, size);
    despeck_horizontal(pending, page);
    despeck_vertical(pending, page);
    despeck_horizontal(pending, page);
  };
}

QZ_PAGE_REGRESSION(Despeck1, despeck_step(1, false), {{"specks", 5.81}, {"clean-text", 4.85}});
QZ_PAGE_REGRESSION(Despeck1Protected, despeck_step(1, true), {{"specks", 3.72}, {"clean-text", 2.49}});
QZ_PAGE_REGRESSION(Despeck2, despeck_step(2, false), {{"specks", 17.6}, {"clean-text", 15.06}});
QZ_PAGE_REGRESSION(Despeck2Protected, despeck_step(2, true), {{"specks", 11.73}, {"clean-text", 9.70}});

// The same through the export, as a caller runs it: flags 6 (both
// directions), 14 with protection.
struct DespeckCase {
  int16_t size;
  int32_t flags;
  double max_score;
};

class DespeckExportPages : public PageRegressionTest,
                           public ::testing::WithParamInterface<DespeckCase> {};

TEST_P(DespeckExportPages, SpecksPageAgainstItsTruth) {
  const std::string file = page_file("specks"), truth = truth_file("specks");
  if (file.empty() || truth.empty()) GTEST_SKIP() << "specks page missing";
  const DespeckCase c = GetParam();
  const int16_t h = TbLoadImage(file.c_str(), "");
  ASSERT_GE(h, 0) << TbError();
  EXPECT_EQ(ImageDespeck(h, c.size, c.size, c.flags), 0) << TbError();
  const PageScore score = page_score(page_of(h), load_page(truth));
  std::printf("ImageDespeck(%d, %d, %d) on specks: %.2f%%\n", c.size, c.size, c.flags,
              score.percent);
  EXPECT_LE(score.percent, c.max_score);
  FreeImage(h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DespeckExportPages,
                         ::testing::Values(DespeckCase{1, 6, 5.81}, DespeckCase{1, 14, 3.72},
                                           DespeckCase{2, 6, 17.6}, DespeckCase{2, 14, 11.73}));

}  // namespace
}  // namespace qz::test
