// Masks of many boxes are painted a row at a time, each row once; before,
// box by box. Both ways must give the same bytes: the painter itself on
// random boxes over random masks (overlapping, nested, empty and clipped
// boxes), and blob removal, pattern removal and line removal (whose pass
// with a maximum gap above 3 paints the boxes of a page's small objects)
// on random pages and on a window of every corpus page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kit/random_page.h"
#include "kit/row_bytes.h"
#include "lib/base/options.h"
#include "lib/clean/box_paint.h"
#include "lib/clean/crop.h"
#include "lib/clean/despeck.h"
#include "lib/clean/line_removal.h"
#include "lib/clean/pattern_removal.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/rect.h"
#include "lib/image/model/transpose.h"
#include "../objects/objects_kit.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class BoxPaintTest : public ObjectsTest {
 protected:
  void TearDown() override {
    box_masks_box_by_box_for_tests(false);
    ObjectsTest::TearDown();
  }

  // The rows of a copy of the page after step, painted each way.
  template <class Step>
  void expect_same_both_ways(const BitmapHeader* page, Step step, const std::string& what) {
    std::vector<std::vector<uint8_t>> rows[2];
    for (int old_way = 0; old_way < 2; ++old_way) {
      box_masks_box_by_box_for_tests(old_way != 0);
      BitmapHeader* copy = copy_bitmap(page);
      step(copy);
      rows[old_way] = row_bytes(*copy);
      free_bitmap(copy, true);
    }
    box_masks_box_by_box_for_tests(false);
    ASSERT_EQ(rows[0].size(), rows[1].size()) << what;
    for (size_t y = 0; y < rows[0].size(); ++y) ASSERT_EQ(rows[0][y], rows[1][y]) << what << ", row " << y;
  }
};

PatternRecord small_dots() {
  PatternRecord p;
  p.min_width = 1;
  p.max_width = 6;
  p.min_height = 1;
  p.max_height = 6;
  p.min_spacing = 2;
  p.max_spacing = 20;
  return p;
}

// Line removal in both directions with a maximum gap above 3, so each pass
// paints the boxes of the page's objects lower than the maximum width into
// its mask; the pending erase spans applied.
void remove_lines_with_gaps(BitmapHeader* page) {
  LineRemovalParams p;
  p.set.min_length = 60;
  p.set.max_width = 12;
  p.set.max_gap = 6;
  p.set.clean_width = 2;
  p.set.reconstruct_width = 10;
  p.resolution = 300;
  DespeckList pending;
  despeck_init(pending, page->width, page->height);
  remove_lines(page, p, pending);
  TransposedCopy transposed(page);
  p.vertical = true;
  remove_lines(transposed.bitmap(), p, pending);
  despeck_horizontal(pending, page);
  despeck_vertical(pending, page);
  despeck_horizontal(pending, page);
}

// A random page with broken rules drawn over it: rows and columns of dashes
// whose breaks the pass closes.
BitmapHeader* page_with_broken_rules(uint32_t w, uint32_t h, uint64_t seed, PageStyle style) {
  NaivePage page = random_page(w, h, seed, style);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (int n = 0; n < 6; ++n) {
    const uint32_t y = rng() % h, thick = 1 + rng() % 4;
    for (uint32_t x = 0; x < w; ++x) {
      if (x % 40 >= 36) continue;  // a break of 4 pixels every 40
      for (uint32_t t = 0; t < thick && y + t < h; ++t) page.set(x, y + t, true);
    }
    const uint32_t x = rng() % w;
    for (uint32_t yy = 0; yy < h; ++yy) {
      if (yy % 30 >= 27) continue;
      for (uint32_t t = 0; t < thick && x + t < w; ++t) page.set(x + t, yy, true);
    }
  }
  return page.to_bitmap();
}

TEST_F(BoxPaintTest, RandomBoxesOverRandomMasksGiveTheBytesOfBoxByBox) {
  std::mt19937 rng(9100);
  for (int n = 0; n < 40; ++n) {
    const uint32_t w = 20 + rng() % 300, h = 10 + rng() % 200;
    const NaivePage start = random_page(w, h, 9200 + n, n % 2 ? PageStyle::Noise : PageStyle::Text);
    BitmapHeader* mask = start.to_bitmap();
    std::vector<PaintBox> boxes;
    const int count = static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      // Boxes reaching past every edge, empty ones and wide ones.
      const int32_t x = static_cast<int32_t>(rng() % (w + 20)) - 10;
      const int32_t y = static_cast<int32_t>(rng() % (h + 20)) - 10;
      const int32_t bw = static_cast<int32_t>(rng() % (i % 7 ? 12 : w)) - 1;
      const int32_t bh = static_cast<int32_t>(rng() % 15) - 1;
      boxes.push_back(PaintBox{x, y, x + bw, y + bh});
    }
    expect_same_both_ways(
        mask, [&](BitmapHeader* b) { paint_boxes_black(b, boxes); }, "case " + std::to_string(n));
    free_naive_bitmap(mask);
  }
}

TEST_F(BoxPaintTest, BlobAndPatternRemovalGiveTheBytesOfBoxByBoxOnRandomPages) {
  BlobParams blobs;
  blobs.present = blobs.valid = true;
  blobs.min_pixels = 6;
  uint64_t seed = 9300;
  int32_t removed = 0;  // the pages must give the pattern rows to remove
  for (PageStyle style : {PageStyle::Text, PageStyle::Noise, PageStyle::Mixed}) {
    for (uint32_t size : {150u, 400u}) {
      const NaivePage page = random_page(size, size * 2 / 3, ++seed, style);
      BitmapHeader* image = page.to_bitmap();
      const std::string what = "seed " + std::to_string(seed);
      expect_same_both_ways(image, [&](BitmapHeader* b) { remove_blobs(b, blobs); }, what + " blobs");
      PatternReport reports[2];
      int k = 0;
      expect_same_both_ways(
          image,
          [&](BitmapHeader* b) {
            ASSERT_EQ(remove_pattern(b, nullptr, small_dots(), 0, nullptr, 0, &reports[k++]), 0);
          },
          what + " pattern");
      EXPECT_EQ(reports[0].removed, reports[1].removed) << what;
      EXPECT_EQ(reports[0].batches, reports[1].batches) << what;
      removed += reports[0].removed;
      free_naive_bitmap(image);
    }
  }
  EXPECT_GT(removed, 2 * kPatternBatch);
}

TEST_F(BoxPaintTest, LineRemovalGivesTheBytesOfBoxByBoxOnRandomPages) {
  uint64_t seed = 9400;
  for (PageStyle style : {PageStyle::Text, PageStyle::Noise, PageStyle::Mixed}) {
    for (uint32_t size : {160u, 420u}) {
      BitmapHeader* image = page_with_broken_rules(size, size * 3 / 4, ++seed, style);
      BitmapHeader* removed = copy_bitmap(image);
      remove_lines_with_gaps(removed);
      // The rules must be found, or the masks would not matter.
      EXPECT_NE(row_bytes(*removed), row_bytes(*image)) << "seed " << seed;
      free_bitmap(removed, true);
      expect_same_both_ways(image, remove_lines_with_gaps, "seed " + std::to_string(seed));
      free_naive_bitmap(image);
    }
  }
}

TEST_F(BoxPaintTest, BlobPatternAndLineRemovalGiveTheBytesOfBoxByBoxOnEveryCorpusPage) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() == ".tif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  BlobParams blobs;
  blobs.present = blobs.valid = true;
  blobs.min_pixels = 40;
  for (const auto& file : files) {
    const int16_t handle = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(handle, 0) << file;
    // A window of the page's middle: the box-by-box way takes time with
    // the square of the boxes on a row, and a page of noise or dots has
    // thousands.
    BitmapHeader* page = copy_bitmap(image_slot(handle)->bitmap);
    const int32_t w = std::min<int32_t>(static_cast<int32_t>(page->width), 1000);
    const int32_t h = std::min<int32_t>(static_cast<int32_t>(page->height), 700);
    const int32_t x = (static_cast<int32_t>(page->width) - w) / 2;
    const int32_t y = (static_cast<int32_t>(page->height) - h) / 2;
    crop_bitmap(page, Rect{x, y, x + w, y + h});
    const std::string what = file.filename().string();
    expect_same_both_ways(page, [&](BitmapHeader* b) { remove_blobs(b, blobs); }, what + " blobs");
    expect_same_both_ways(
        page, [&](BitmapHeader* b) { remove_pattern(b, nullptr, small_dots(), 0, nullptr, 0, nullptr); },
        what + " pattern");
    expect_same_both_ways(page, remove_lines_with_gaps, what + " lines");
    free_bitmap(page, true);
    FreeImage(handle);
  }
}

}  // namespace
}  // namespace qz::test
