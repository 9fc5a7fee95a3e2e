// Columns as rows and transposition of the working image and of a header.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/masks.h"
#include "lib/image/model/transpose.h"

namespace qz::test {
namespace {

// The page under test is filled into current_image, and transpose_page writes its result through
// spare_image and exchanges the two headers. A test can therefore end with line storage on either
// header, so both are emptied here before the base fixture ends.
class TransposeTest : public NaivePageTest {
 protected:
  void TearDown() override {
    free_bitmap_lines(current_image);
    free_bitmap_lines(spare_image);
    NaivePageTest::TearDown();
  }
};

struct Size {
  uint32_t width;
  uint32_t height;
};
// Widths 7, 8 and 9 lie around a whole byte of packed pixels, and 254, 255 and 256 around the
// largest value one byte holds. The one-pixel and very long, narrow pages cover the extreme
// shapes.
const Size kSizes[] = {{1, 1},    {1, 9},     {7, 5},     {8, 8},     {9, 3},     {254, 6},
                       {255, 4},  {256, 5},   {510, 300}, {2550, 12}, {32767, 4}, {3, 600}};

TEST_F(TransposeTest, ColumnAsRow) {
  const NaivePage page = random_page(37, 600, 4);
  BitmapHeader* header = page.to_bitmap();
  struct Case {
    int x;
    int y0;
    int y1;
    int from;
    int to;
  };
  // Negative y0 is 0, y1 below y0 is the height, y1 is clipped.
  for (const Case& c : {Case{0, 0, 600, 0, 600}, Case{36, 10, 20, 10, 20}, Case{5, -4, 7, 0, 7},
                        Case{9, 300, 100, 300, 600}, Case{12, 550, 9000, 550, 600},
                        Case{20, 599, 600, 599, 600}, Case{20, 30, 30, 30, 30}}) {
    // For rows -4 to 7 the start becomes 0, so want holds rows 0..6. For 300 to 100 the end
    // becomes the height, 600. For 30 to 30 nothing is wanted, yet a run block must still come
    // back.
    uint8_t* runs = column_as_row(header, c.x, c.y0, c.y1);
    ASSERT_NE(runs, nullptr);
    std::vector<uint8_t> want;
    for (int y = c.from; y < c.to; ++y) want.push_back(page.get(c.x, y));
    std::vector<uint8_t> got;
    std::string why;
    EXPECT_TRUE(pixels_of_runs(runs, static_cast<uint32_t>(want.size()), got, &why)) << why;
    EXPECT_EQ(got, want) << "column " << c.x << " rows " << c.y0 << ".." << c.y1;
    // The block must have at least 20 bytes beyond those the row uses.
    EXPECT_GE(mem_block_size(runs), static_cast<long>(row_bytes(runs).size() + 20));
    mem_free(runs);
  }
  // The page has columns 0..36, so 37 is the first one past its right edge.
  EXPECT_EQ(column_as_row(header, 37, 0, 5), nullptr);
  EXPECT_EQ(column_as_row(header, -1, 0, 5), nullptr);
  free_naive_bitmap(header);
}

TEST_F(TransposeTest, HandMadePage) {
  // 4 x 3:  .XX.  /  X..X  /  ....
  NaivePage page(4, 3);
  page.set(1, 0, true);
  page.set(2, 0, true);
  page.set(0, 1, true);
  page.set(3, 1, true);
  page.fill_header(current_image);
  transpose_page(working_page());
  ASSERT_EQ(current_image->width, 3u);
  ASSERT_EQ(current_image->height, 4u);
  // Row 0 of the result is column 0 read downwards, white, black, white, so its runs are 1, 1, 1
  // and two closing zeros. Column 1 starts black, so its row opens with a white run of 0, then 1
  // black and 2 white.
  EXPECT_EQ(row_ints(current_image->lines[0].runs), (std::vector<int>{1, 1, 1, 0, 0}));
  EXPECT_EQ(row_ints(current_image->lines[1].runs), (std::vector<int>{0, 1, 2, 0, 0}));
  EXPECT_EQ(row_ints(current_image->lines[3].runs), (std::vector<int>{1, 1, 1, 0, 0}));
  EXPECT_EQ(shown, "\nPROCESSING ... ");
}

// Random pages against the naive transpose, built through packed bits and
// through runs; a second call without a change in between is only the
// exchange of the two headers.
class TransposeMethodTest : public TransposeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TransposeTest::SetUp();
    transpose_use_runs_only_for_tests(GetParam());
  }
  void TearDown() override {
    // The choice of method is not held in the fixture, so it must be put back or later tests would
    // run with it.
    transpose_use_runs_only_for_tests(false);
    TransposeTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(BitsAndRuns, TransposeMethodTest, ::testing::Bool());

TEST_P(TransposeMethodTest, RandomPagesAgreeAndTransposeBack) {
  for (const Size& s : kSizes) {
    // The seed comes from the size, so each size has its own page and a failure repeats.
    const NaivePage page = random_page(s.width, s.height, s.width * 13 + s.height);
    page.fill_header(current_image);
    // The address is kept because the exchange shows in the pointers: the first call must leave
    // another header current, the second must bring this one back.
    BitmapHeader* first = current_image;
    transpose_page(working_page());
    ASSERT_NE(current_image, first);
    ASSERT_TRUE(same_page(page.transposed(), NaivePage::from_bitmap(*current_image)))
        << s.width << "x" << s.height;
    // Rows are rewound.
    EXPECT_EQ(current_image->lines[0].pos - current_image->lines[0].len, 0u);
    transpose_page(working_page());
    EXPECT_EQ(current_image, first);
    ASSERT_TRUE(same_page(page, NaivePage::from_bitmap(*current_image)));
    free_bitmap_lines(current_image);
    free_bitmap_lines(spare_image);
  }
}

// Transpose, erase through a mask, transpose back: the erased pixels stay
// erased (an old transpose kept in the spare must never come back).
TEST_F(TransposeTest, ChangesBetweenTwoTransposesAreKept) {
  NaivePage page(30, 20);
  page.fill(3, 2, 25, true);
  page.fill(10, 0, 30, true);
  page.fill_header(current_image);
  transpose_page(working_page());
  // The mask takes its size from the transposed page, 20 wide and 30 high. Row 3 is now column 3,
  // inside the kept columns, while row 10 is column 10 and is erased. Only row 3 is expected after
  // turning back.
  BitmapHeader* mask = mask_create(current_image);  // all white: erases everything
  mask_fill_rect(mask, 0, 0, 5, 30, kBlack);        // but columns 0..4 (rows 0..4 before)
  mask_apply(current_image, mask);
  free_bitmap(mask, true);
  transpose_page(working_page());
  NaivePage expected(30, 20);
  expected.fill(3, 2, 25, true);
  EXPECT_TRUE(same_page(expected, NaivePage::from_bitmap(*current_image)));
}

TEST_P(TransposeMethodTest, EmptyAndNullRows) {
  NaivePage page(5, 0);
  page.fill_header(current_image);
  transpose_page(working_page());
  EXPECT_EQ(current_image->height, 5u);
  EXPECT_EQ(current_image->width, 0u);
  // With no source rows each result row has width 0: one white run of 0 and the two closing zeros.
  EXPECT_EQ(row_ints(current_image->lines[4].runs), (std::vector<int>{0, 0, 0}));
  free_bitmap_lines(current_image);
  free_bitmap_lines(spare_image);

  // Rows without run bytes are white.
  NaivePage three(6, 3);
  three.fill(1, 2, 4, true);
  three.fill_header(current_image);
  mem_free(current_image->lines[0].runs);
  // The pointer is cleared so that the freed bytes are not used or freed again. Row 0 had no black
  // pixels, so the expected page stays the same.
  current_image->lines[0].runs = nullptr;
  transpose_page(working_page());
  EXPECT_TRUE(same_page(three.transposed(), NaivePage::from_bitmap(*current_image)));
}

TEST_F(TransposeTest, AbortFlagStopsBeforeAnyChange) {
  const NaivePage page = random_page(40, 10, 3);
  page.fill_header(current_image);
  BitmapHeader* first = current_image;
  set_abort_code(1);
  EXPECT_THROW(transpose_page(working_page()), LongJump);
  // The code is cleared at once, so that it does not stop later work.
  set_abort_code(0);
  EXPECT_EQ(current_image, first);
  // The spare still has no lines, so the jump came before any result was built.
  EXPECT_EQ(spare_image->lines, nullptr);
}

TEST_P(TransposeMethodTest, TransposeBitmapKeepsTheWorkingImage) {
  const NaivePage page = random_page(300, 70, 9);
  BitmapHeader* header = page.to_bitmap();
  // Both pointers and their empty lines are checked after the call, since the given header alone
  // may change.
  BitmapHeader* cur = current_image;
  BitmapHeader* spare = spare_image;
  transpose_bitmap(header);
  EXPECT_EQ(current_image, cur);
  EXPECT_EQ(spare_image, spare);
  EXPECT_EQ(cur->lines, nullptr);
  EXPECT_EQ(spare->lines, nullptr);
  EXPECT_TRUE(same_page(page.transposed(), NaivePage::from_bitmap(*header)));
  transpose_bitmap(header);
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*header)));
  free_naive_bitmap(header);
}

}  // namespace
}  // namespace qz::test
