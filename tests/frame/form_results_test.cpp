// The result replacement of the form exports: the handle takes the image
// the operation drew into a blank of its size, or keeps its own when the
// operation fails; the blank never outlives the call.
#include <gtest/gtest.h>

#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/errors.h"
#include "lib/frame/exports/form_results.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class FormResultsTest : public LibraryTest {};

// Returns -1 when ImageStat fails, so a dead handle can't pass for a white image, whose count is
// 0.
int32_t black(int16_t h) {
  QzImageStat stat{};
  if (ImageStat(h, &stat, 0) != 0) return -1;
  return CountRect(h, 0, 0, stat.width, stat.height);
}

// Walks the whole slot table, so comparing a list taken before a call with one taken after it
// shows both a leaked blank and a lost handle.
std::vector<int> held_handles() {
  std::vector<int> out;
  for (int h = 0; h < kImageSlots; ++h) {
    if (valid_handle(h)) out.push_back(h);
  }
  return out;
}

TEST_F(FormResultsTest, ASucceedingOperationLeavesItsResultBehindTheHandle) {
  const int16_t h = BlankImage(40, 20, 200, 100);
  const int32_t inside[4] = {0, 0, 40, 20};
  ASSERT_EQ(BlackOut(h, inside), 0);
  const std::vector<int> before = held_handles();
  int16_t seen = -1;
  const int r = replace_with_result(h, [&](int16_t target) {
    seen = target;
    QzImageStat stat{};
    EXPECT_EQ(ImageStat(target, &stat, 0), 0);
    EXPECT_EQ(stat.width, 40);
    EXPECT_EQ(stat.height, 20);
    EXPECT_EQ(stat.x_resolution, 200);
    EXPECT_EQ(stat.y_resolution, 100);
    EXPECT_EQ(black(target), 0);
    // A box is left, top, width, height, so this one covers 4 * 5 = 20 pixels. The original was
    // blackened all over (40 * 20 = 800), so a count of 20 behind h afterwards shows that the
    // drawn image replaced it and was not merged into it.
    const int32_t box[4] = {2, 3, 4, 5};
    return static_cast<int>(BlackOut(target, box));
  });
  ASSERT_EQ(r, 0);
  EXPECT_NE(seen, h);
  EXPECT_EQ(black(h), 20);
  EXPECT_EQ(CountRect(h, 2, 3, 4, 5), 20);
  EXPECT_EQ(held_handles(), before);
  FreeImage(h);
}

TEST_F(FormResultsTest, AFailingOperationLeavesTheImageAndItsCode) {
  const int16_t h = BlankImage(16, 8, 300, 300);
  const int32_t box[4] = {1, 1, 2, 2};
  ASSERT_EQ(BlackOut(h, box), 0);
  const std::vector<int> before = held_handles();
  const int r = replace_with_result(h, [&](int16_t target) {
    // Blackens all 128 pixels of the target before failing; the count of 4 afterwards, from the 2
    // by 2 box, shows that none of this reached h.
    const int32_t all[4] = {0, 0, 16, 8};
    BlackOut(target, all);
    set_last_error(4401);
    return -1;
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(TbError(), 4401);
  EXPECT_EQ(black(h), 4);
  EXPECT_EQ(held_handles(), before);
  FreeImage(h);
}

TEST_F(FormResultsTest, ABadHandleRunsNothingAndNotAvailableAnswers4002) {
  bool ran = false;
  // This test has made no image, so handle 7 is refused before the operation gets a target.
  EXPECT_EQ(replace_with_result(7, [&](int16_t) {
              ran = true;
              return 0;
            }),
            -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(held_handles().empty());
  EXPECT_EQ(not_available(), -1);
  EXPECT_EQ(TbError(), QZ_ERR_NOT_SUPPORTED);
  EXPECT_EQ(FormStyle(0, 0, 0, nullptr, 0), -1);
  EXPECT_EQ(TbError(), 4002);
  EXPECT_EQ(FormSearch("forms.dat", nullptr, 0, 0), -1);
  EXPECT_EQ(TbError(), 4002);
}

}  // namespace
}  // namespace qz::test
