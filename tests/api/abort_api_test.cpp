// A caller's callback that answers -1 to a progress text stops the call.
#include <gtest/gtest.h>

#include <string>

#include "qz40m32.h"

#ifndef QZ_CORPUS_DIR
#define QZ_CORPUS_DIR ""
#endif

namespace {

std::string last_text;
int16_t stop_on_progress(int16_t level, const char* text) {
  // Each message overwrites the one before, so after a stopped load this holds whatever was sent
  // last, here the abort notice.
  last_text = text;
  return level == 2 ? -1 : 0;
}

TEST(AbortApi, ProgressCallbackStopsALoadAndTheNextLoadWorks) {
  const std::string page = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";
  ASSERT_EQ(MsgFctn(-1, stop_on_progress), 0);
  EXPECT_EQ(TbLoadImage(page.c_str(), nullptr), -1);
  EXPECT_EQ(last_text, "\nUSER INITIATED ABORT!\n");
  // Messages must leave the callback first: it would still answer -1 at level 2 and stop the
  // second load too.
  ASSERT_EQ(MsgSkip(-1), 0);
  int16_t handle = TbLoadImage(page.c_str(), nullptr);
  ASSERT_GE(handle, 0) << TbError();
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(handle, &stat, 0), 0);
  EXPECT_GT(stat.width, 0);
  EXPECT_EQ(FreeImage(handle), 0);
  EXPECT_EQ(TbDone(), 0);
}

}  // namespace
