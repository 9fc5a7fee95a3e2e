// The page regression kit itself: the shifted difference against a
// pixel-by-pixel count, the coarse-to-fine search against every shift, the
// golden hash and file, and a step run on a page file.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/image/model/rotate.h"

namespace qz::test {
namespace {

// Pixels that differ with result pixel (x, y) laid on truth (x + dx, y + dy),
// counted over both pages' areas one pixel at a time.
uint64_t naive_differing(const NaivePage& result, const NaivePage& truth, int dx, int dy) {
  auto truth_at = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < int(truth.width()) && y < int(truth.height()) &&
           truth.get(x, y);
  };
  auto result_at = [&](int x, int y) {
    x -= dx;
    y -= dy;
    return x >= 0 && y >= 0 && x < int(result.width()) && y < int(result.height()) &&
           result.get(x, y);
  };
  const int x0 = std::min(0, dx), y0 = std::min(0, dy);
  const int x1 = std::max<int>(truth.width(), result.width() + dx);
  const int y1 = std::max<int>(truth.height(), result.height() + dy);
  uint64_t count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) count += truth_at(x, y) != result_at(x, y);
  return count;
}

// The page moved by (dx, dy) on a canvas of the same size (pixels moved
// off it are lost).
NaivePage moved(const NaivePage& page, int dx, int dy) {
  NaivePage out(page.width(), page.height());
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint32_t x = 0; x < page.width(); ++x) {
      const int64_t tx = int64_t{x} + dx, ty = int64_t{y} + dy;
      if (page.get(x, y) && tx >= 0 && ty >= 0 && tx < page.width() && ty < page.height())
        out.set(uint32_t(tx), uint32_t(ty), true);
    }
  return out;
}

TEST(PageScoreTest, ShiftedDifferenceCountsEveryPixelOfBothPages) {
  // Widths around the 64-bit words, shifts to the reach and past word edges.
  struct Case {
    uint32_t result_width, result_height, truth_width, truth_height;
  };
  const Case cases[] = {{1, 1, 1, 1},     {63, 9, 64, 9},   {65, 7, 64, 11},
                        {130, 5, 129, 6}, {200, 4, 70, 8},  {64, 3, 193, 3}};
  const int shifts[] = {-65, -64, -63, -33, -1, 0, 1, 2, 31, 63, 64, 65};
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const NaivePage result = random_page(c.result_width, c.result_height, seed++, PageStyle::Noise);
    const NaivePage truth = random_page(c.truth_width, c.truth_height, seed++, PageStyle::Noise);
    for (int dx : shifts)
      for (int dy : {-5, -1, 0, 3}) {
        ASSERT_EQ(differing_pixels(result, truth, dx, dy), naive_differing(result, truth, dx, dy))
            << c.result_width << "x" << c.result_height << " on " << c.truth_width << "x"
            << c.truth_height << " shifted " << dx << "," << dy;
      }
  }
}

TEST(PageScoreTest, ExhaustiveScoreIsTheFewestDifferencesOverEveryShift) {
  const NaivePage truth = random_page(90, 40, 7, PageStyle::Text);
  const NaivePage result = moved(truth, 5, -3);
  const PageScore s = page_score_exhaustive(result, truth, 6);
  uint64_t fewest = UINT64_MAX;
  for (int dy = -6; dy <= 6; ++dy)
    for (int dx = -6; dx <= 6; ++dx)
      fewest = std::min(fewest, naive_differing(result, truth, dx, dy));
  EXPECT_EQ(s.differing, fewest);
  EXPECT_EQ(s.shifts_tried, 13 * 13);
  EXPECT_EQ(naive_differing(result, truth, s.dx, s.dy), s.differing);
}

// The coarse-to-fine search finds the minimum that trying every shift
// finds, on text-like pages moved anywhere in reach, with noise added and
// text taken away, and on pages of other sizes.
TEST(PageScoreTest, SearchFindsWhatEveryShiftFinds) {
  std::mt19937_64 random(2024);
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const NaivePage truth = random_page(420, 260, seed, PageStyle::Text);
    const int dx = int(random() % 129) - 64, dy = int(random() % 129) - 64;
    NaivePage result = moved(truth, -dx, -dy);
    for (int k = 0; k < 300; ++k) {  // specks, and text lost
      result.set(uint32_t(random() % 420), uint32_t(random() % 260), k % 2 == 0);
    }
    if (seed % 3 == 0) result = result.resized(0, -37, 11, 0, false);
    const PageScore fast = page_score(result, truth);
    const PageScore every = page_score_exhaustive(result, truth);
    EXPECT_EQ(fast.differing, every.differing)
        << "seed " << seed << " moved " << dx << "," << dy << ": search found " << fast.dx
        << "," << fast.dy << ", every shift " << every.dx << "," << every.dy;
    EXPECT_EQ(naive_differing(result, truth, fast.dx, fast.dy), fast.differing);
    EXPECT_LT(fast.shifts_tried, 2500);  // of 129 x 129
  }
}

TEST(PageScoreTest, PercentOfTheTruthsBlackPixels) {
  NaivePage truth(10, 10);
  for (uint32_t x = 0; x < 8; ++x) truth.set(x, 4, true);
  NaivePage result = truth;
  result.set(9, 9, true);
  result.set(0, 4, false);
  const PageScore s = page_score(result, truth);
  EXPECT_EQ(s.truth_black, 8u);
  EXPECT_EQ(s.differing, 2u);
  EXPECT_DOUBLE_EQ(s.percent, 25.0);
  EXPECT_EQ(page_score(NaivePage(10, 10), NaivePage(10, 10)).percent, 0.0);
}

TEST(PageHashTest, HashesSizeAndCanonicalRuns) {
  // FNV-1a 64 of width 3 and height 1 (4 bytes each, low first), then the
  // row's runs: white 1, black 2, and the two zeros.
  NaivePage page(3, 1);
  page.set(1, 0, true);
  page.set(2, 0, true);
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : {3, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0}) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  EXPECT_EQ(page_hash(page), h);
  EXPECT_EQ(hash_text(h).size(), 16u);

  // Every pixel and the page's shape count.
  const NaivePage text = random_page(300, 40, 3, PageStyle::Text);
  NaivePage flipped = text;
  flipped.set(299, 39, !text.get(299, 39));
  EXPECT_NE(page_hash(text), page_hash(flipped));
  EXPECT_EQ(page_hash(text), page_hash(NaivePage(text)));
  EXPECT_NE(page_hash(NaivePage(10, 2)), page_hash(NaivePage(20, 1)));
  EXPECT_NE(page_hash(NaivePage(600, 1)), page_hash(NaivePage(599, 1)));
}

class GoldenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("qz-golden-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(GoldenFileTest, UpdatesKeepOtherPagesInOrder) {
  const std::string file = (dir / "Step.txt").string();
  EXPECT_TRUE(read_golden(file).empty());
  update_golden(file, "specks", "00000000000000aa");
  update_golden(file, "real/feyn", "00000000000000bb");
  update_golden(file, "specks", "00000000000000cc");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"real/feyn", "00000000000000bb"}, {"specks", "00000000000000cc"}};
  EXPECT_EQ(read_golden(file), want);
}

TEST_F(GoldenFileTest, UpdatesSideBySideLoseNoLine) {
  const std::string file = (dir / "Step.txt").string();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&file, i] {
      for (int k = 0; k < 5; ++k) update_golden(file, "page" + std::to_string(i), hash_text(k));
    });
  for (std::thread& t : threads) t.join();
  const auto lines = read_golden(file);
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& [page, hash] : lines) EXPECT_EQ(hash, hash_text(4)) << page;
}

TEST(PageFilesTest, PageIdsFindTheirFiles) {
  EXPECT_EQ(page_file("no-such-page"), "");
  EXPECT_EQ(page_file("real/no-such-page"), "");
  EXPECT_EQ(truth_file("real/feyn"), "");
  if (truth_file("clean-text").empty()) GTEST_SKIP() << kNoSharedPages;
  EXPECT_NE(truth_file("clean-text"), "");
  EXPECT_NE(page_file("clean-text"), truth_file("clean-text"));
  EXPECT_EQ(page_test_name("real/lucasta.1.300"), "real_lucasta_1_300");
}

// A sample page of the checkout, so the plumbing is checked without the
// shared pages.
const std::string kSample = std::string(QZ_SOURCE_DIR) + "/examples/pages/clean-text.tif";

TEST_F(PageRegressionTest, StepsRunOnTheLoadedPageEitherWay) {
  const NaivePage page = load_page(kSample);
  ASSERT_GT(page.height(), 0u);
  NaivePage turned, mirrored;
  ASSERT_TRUE(run_step_on_file(
      kSample, as_page_step([](BitmapHeader* image) { rotate_image(image, "1"); }), turned));
  ASSERT_TRUE(run_step_on_file(
      kSample, as_page_step([](WorkPage& work) { rotate_image(work.image, "M"); }), mirrored));
  EXPECT_TRUE(same_page(page.transposed(), [&] {
    NaivePage t = turned;  // a quarter turn clockwise mirrored is the transpose
    NaivePage m(t.width(), t.height());
    for (uint32_t y = 0; y < t.height(); ++y)
      for (uint32_t x = 0; x < t.width(); ++x) m.set(x, y, t.get(t.width() - 1 - x, y));
    return m;
  }()));
  for (uint32_t y = 0; y < page.height(); y += 97)
    for (uint32_t x = 0; x < page.width(); x += 13)
      ASSERT_EQ(mirrored.get(x, y), page.get(page.width() - 1 - x, y)) << x << "," << y;
  EXPECT_EQ(page_score(mirrored, mirrored).percent, 0.0);
}

TEST_F(PageRegressionTest, StepThatLeavesThroughAnErrorExitFailsTheTest) {
  ::testing::TestPartResultArray failures;
  NaivePage result;
  bool ran = true;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    ran = run_step_on_file(kSample, as_page_step([](WorkPage&) { error_exit_plain("stop"); }),
                           result);
  }
  EXPECT_FALSE(ran);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("the step failed"),
            std::string::npos);
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
