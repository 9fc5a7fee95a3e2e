// The shared library as a caller sees it: only the public header.
#include <gtest/gtest.h>

#include <string>

#include "qz40m32.h"

namespace {

std::string got;
int16_t answer = 0;
int16_t callback(int16_t level, const char* text) {
  got += std::to_string(level) + ":" + text + ";";
  return answer;
}

TEST(SessionApi, MessagesReachTheCallbackThroughTheSharedLibrary) {
  ASSERT_EQ(MsgFctn(-1, callback), 0);
  // Cleared after registering, so the comparison below covers only the message sent next.
  got.clear();
  EXPECT_EQ(MsgSend(3, "hello"), 0);
  EXPECT_EQ(got, "3:hello;");
  // A result other than 0 shows that MsgSend hands back what the callback returned.
  answer = 9;
  EXPECT_EQ(MsgSend(1, "x"), 9);
  answer = 0;
  EXPECT_EQ(MsgShow(8), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(TbDone(), 0);
}

TEST(SessionApi, StringOptRoundTrip) {
  // Without a buffer the call only sets the words; the next one passes no words and only reads
  // them back.
  ASSERT_EQ(StringOpt("QZ_MAG=2 QZTIME=3", nullptr, 0), 0);
  char old[64] = {};
  ASSERT_EQ(StringOpt(nullptr, old, sizeof old), 0);
  EXPECT_STREQ(old, "QZ_MAG=2 QZTIME=3");
  EXPECT_EQ(TbDone(), 0);
}

}  // namespace
