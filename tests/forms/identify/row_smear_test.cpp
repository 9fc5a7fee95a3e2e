// The x features' smearing walk against ImageGrow then ImageErode in mode
// 2, pixel for pixel, on random pages and the corpus pages; made in place
// and from a page into another image.
#include "lib/forms/identify/row_smear.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/handle_pages.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/run_cursor.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class RowSmearTest : public LibraryTest {};

// The page smeared both ways; the exports' page first. The walk made from
// the page into an image of another size (its rows replaced) must give
// the walk's page too, and leave the page as it was.
std::pair<NaivePage, NaivePage> smeared(const NaivePage& page, int16_t grow, int16_t erode) {
  const int16_t by_exports = new_handle_holding(page);
  const int16_t by_walk = new_handle_holding(page);
  const int16_t source = new_handle_holding(page);
  const int16_t into = BlankImage(3, 2, 300, 300);
  EXPECT_EQ(ImageGrow(by_exports, grow, 2), 0);
  EXPECT_EQ(ImageErode(by_exports, erode, 2), 0);
  grow_then_erode_rows(image_slot(by_walk)->bitmap, grow, erode);
  grow_then_erode_rows(image_slot(source)->bitmap, image_slot(into)->bitmap, grow, erode);
  std::pair<NaivePage, NaivePage> out{page_of(by_exports), page_of(by_walk)};
  EXPECT_TRUE(page_of(into) == out.second);
  EXPECT_TRUE(page_of(source) == page);
  FreeImage(by_exports);
  FreeImage(by_walk);
  FreeImage(source);
  FreeImage(into);
  return out;
}

TEST_F(RowSmearTest, RandomPagesGiveThePixelsOfGrowThenErode) {
  struct Case {
    uint32_t width;
    PageStyle style;
  };
  const Case pages[] = {{1, PageStyle::Mixed},  {2, PageStyle::Noise},  {63, PageStyle::Mixed},
                        {64, PageStyle::Text},  {65, PageStyle::Noise}, {129, PageStyle::LongRuns},
                        {700, PageStyle::Text}, {700, PageStyle::Mixed}};
  // Amounts 0 (taken as 1), odd and even, and past twice the width.
  const int16_t amounts[][2] = {{0, 0}, {1, 2}, {2, 1}, {5, 21}, {3, 8}, {21, 5}, {64, 3}, {1500, 7}, {4, 1500}};
  uint64_t seed = 4100;
  for (const Case& c : pages) {
    const NaivePage page = random_page(c.width, 12, ++seed, c.style);
    for (const auto& a : amounts) {
      SCOPED_TRACE("width " + std::to_string(c.width) + ", grow " + std::to_string(a[0]) + ", erode " +
                   std::to_string(a[1]));
      const auto [exports, walk] = smeared(page, a[0], a[1]);
      ASSERT_TRUE(walk == exports);
    }
  }
}

// The first row whose black runs differ between the pages, or -1 when
// none does (and the sizes agree).
int64_t first_differing_row(const BitmapHeader& a, const BitmapHeader& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  for (uint32_t y = 0; y < a.height; ++y) {
    std::vector<Run> ra, rb;
    for (Run r : black_runs(a.lines[y])) ra.push_back(r);
    for (Run r : black_runs(b.lines[y])) rb.push_back(r);
    if (ra != rb) return y;
  }
  return -1;
}

TEST_F(RowSmearTest, CorpusPagesGiveTheRunsOfGrowThenErode) {
  if (present_corpus_pages().empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& name : present_corpus_pages()) {
    SCOPED_TRACE(name);
    const int16_t by_exports = TbLoadImage(page_file(name).c_str(), nullptr);
    ASSERT_GE(by_exports, 0) << TbError();
    const int16_t by_walk = ImageDuplicate(by_exports);
    ASSERT_GE(by_walk, 0) << TbError();
    // The amounts of the x features at 300 dpi.
    EXPECT_EQ(ImageGrow(by_exports, 5, 2), 0);
    EXPECT_EQ(ImageErode(by_exports, 21, 2), 0);
    grow_then_erode_rows(image_slot(by_walk)->bitmap, 5, 21);
    EXPECT_EQ(first_differing_row(*image_slot(by_walk)->bitmap, *image_slot(by_exports)->bitmap), -1);
    FreeImage(by_exports);
    FreeImage(by_walk);
  }
}

}  // namespace
}  // namespace qz::test
