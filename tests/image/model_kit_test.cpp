// The test kit itself: PBM files, the naive page's run bytes and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/pbm.h"
#include "kit/random_page.h"

namespace qz::test {
namespace {

using KitTest = NaivePageTest;

// Each row is packed with the leftmost pixel in the top bit, 1 for black, and padded to a whole
// byte, so 10 pixels take two bytes. 0xC0 0x40 is 11000000 01, read as B2 W7 B1, and the low six
// bits of the second byte are padding.
TEST_F(KitTest, PbmParsesHeadersWithCommentsAndRoundTrips) {
  const std::string text = "P4\n# made by hand\n10 # width\n 2\n";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  for (uint8_t b : {0xC0, 0x40, 0x00, 0x80}) bytes.push_back(b);
  NaivePage page;
  std::string error;
  ASSERT_TRUE(parse_pbm(bytes, page, &error)) << error;
  EXPECT_EQ(page.width(), 10u);
  EXPECT_EQ(page.height(), 2u);
  EXPECT_EQ(describe_runs(page.row(0)), "B2 W7 B1");
  EXPECT_EQ(describe_runs(page.row(1)), "W8 B1 W1");

  // 77 is not a multiple of 8, so the round trip also covers the padding bits.
  const NaivePage random = random_page(77, 9, 5);
  NaivePage back;
  ASSERT_TRUE(parse_pbm(format_pbm(random), back, &error)) << error;
  EXPECT_TRUE(same_page(random, back));
  const std::string path = ::testing::TempDir() + "kit_page.pbm";
  ASSERT_TRUE(write_pbm(path, random, &error)) << error;
  ASSERT_TRUE(read_pbm(path, back, &error)) << error;
  EXPECT_TRUE(same_page(random, back));
  std::remove(path.c_str());
}

TEST_F(KitTest, PbmRefusesBadFiles) {
  NaivePage page;
  std::string error;
  // In turn: a different magic number, a header without sizes, a height that is no number, and
  // pixel data that stops early, since 16 by 2 needs four bytes and two are there.
  for (const std::string text : {"P1\n1 1\n0", "P4\n", "P4\n8 x\n", "P4\n16 2\nab"}) {
    EXPECT_FALSE(parse_pbm(std::vector<uint8_t>(text.begin(), text.end()), page, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(read_pbm("/nonexistent/page.pbm", page, &error));
}

TEST_F(KitTest, RunBytesOfPixelsAndTheirChecks) {
  EXPECT_EQ(runs_of_pixels({0, 0, 1, 1, 1, 0}), (std::vector<uint8_t>{2, 3, 1, 0, 0}));
  EXPECT_EQ(runs_of_pixels({1, 1}), (std::vector<uint8_t>{0, 2, 0, 0}));
  EXPECT_EQ(runs_of_pixels({}), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(runs_of_pixels(std::vector<uint8_t>(510, 0)), (std::vector<uint8_t>{255, 255, 0, 0, 0}));
  std::vector<uint8_t> pixels;
  std::string why;
  // The runs add up to 8, so the same bytes are refused for a width of 9 and for a width of 7.
  const uint8_t short_row[] = {5, 3, 0, 0};
  EXPECT_FALSE(pixels_of_runs(short_row, 9, pixels, &why));
  EXPECT_EQ(why, "runs add up to 8, width is 9");
  const uint8_t long_row[] = {5, 3, 0, 0};
  EXPECT_FALSE(pixels_of_runs(long_row, 7, pixels, &why));
  // The runs before the zero already fill the width of 8, but a single zero followed by 7 is not
  // the two-zero end marker.
  const uint8_t one_zero[] = {5, 3, 0, 7};
  EXPECT_FALSE(pixels_of_runs(one_zero, 8, pixels, &why));
  EXPECT_FALSE(pixels_of_runs(nullptr, 8, pixels, &why));

  // Pages survive the trip through tracked bitmaps.
  for (uint32_t width : {1u, 255u, 256u, 32767u}) {
    const NaivePage page = random_page(width, 5, width);
    BitmapHeader* header = page.to_bitmap(0);
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*header)));
    // The bitmap is allocated for this page alone, so each pass frees its own.
    free_naive_bitmap(header);
  }
}

// One black pixel at 17 in a blank row of 30 gives W17 B1 W12, and the message must name the row,
// the column and the runs. Pages of different width are unequal even when both are blank.
TEST_F(KitTest, SamePageNamesTheFirstDifference) {
  NaivePage a(30, 4);
  NaivePage b = a;
  b.set(17, 2, true);
  const ::testing::AssertionResult result = same_page(a, b);
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("1 of 4 rows differ"), std::string::npos) << message;
  EXPECT_NE(message.find("row 2 differs first at x 17"), std::string::npos) << message;
  EXPECT_NE(message.find("W17 B1 W12"), std::string::npos) << message;
  EXPECT_FALSE(same_page(a, NaivePage(31, 4)));
  EXPECT_EQ(random_page(300, 6, 1), random_page(300, 6, 1)) << "seeded pages repeat";
  EXPECT_FALSE(random_page(300, 6, 1) == random_page(300, 6, 2));
}

}  // namespace
}  // namespace qz::test
