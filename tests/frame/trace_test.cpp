#include <gtest/gtest.h>

#include <string>

#include "kit/frame_fixture.h"
#include "lib/base/messages.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

std::string trace;
int16_t (*inner)(int16_t, const char*) = nullptr;
int16_t capture(int16_t level, const char* text) {
  if (level == 6) trace += text;
  if (inner) inner(level, text);
  return 0;
}

class TraceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    trace.clear();
    inner = nullptr;
    MsgFctn(-1, capture);
  }
  void TearDown() override {
    inner = nullptr;
    LibraryTest::TearDown();
  }
};

TEST_F(TraceTest, GoldenLinesPerMode) {
  ASSERT_EQ(TbDebug(2), 0);
  trace.clear();
  MsgShow(3);
  MsgFctn(-1, capture);
  StringOpt("A=1", nullptr, 4);
  MsgFile(-7, "name");
  EXPECT_EQ(trace,
            "3 MSGSHOW\n"
            "-1 VALUE MSGFCTN\n"
            "[A=1] NULL 4 STRINGOPT\n"
            "-7 [name] MSGFILE\n");
  trace.clear();
  TbDebug(1);
  int32_t values[3] = {4, 5, 6};
  framed(call::ImageStat, [&] { trace_int_array(values, 3); }, [] { return 0; });
  TbDebug(2);
  framed(call::ImageStat, [&] { trace_int_array(values, 3); }, [] { return 0; });
  EXPECT_EQ(trace, "VALUE 3 IMAGESTAT\nO0 4 O1 5 O2 6 IMAGESTAT\n");
  trace.clear();
  TbDebug(0);
  MsgShow(2);
  MsgFctn(-1, capture);
  EXPECT_EQ(trace, "");
  EXPECT_EQ(console, "");
}

std::string level3;
std::string level5;
int16_t keep_levels_3_and_5(int16_t level, const char* text) {
  if (level == 3) level3 += text;
  if (level == 5) level5 += text;
  return 0;
}

TEST_F(TraceTest, SwitchingOnAnnouncesTheLevel) {
  level3.clear();
  inner = keep_levels_3_and_5;
  TbDebug(5);
  // The announcement goes out at level 3 (not part of the trace).
  EXPECT_EQ(trace, "");
  EXPECT_EQ(level3, "DEBUG TO 5, LINK DATE:May 28,1996\n");
  level3.clear();
  TbDebug(0);
  EXPECT_EQ(level3, "");
}

// Level 6 routed to a missing callback: writing the trace line is an error
// exit before any session exists. The call fails with -1 instead of letting
// the jump out of the library, and leaves no abort state behind.
TEST_F(TraceTest, FailingTraceDestinationFailsTheCallCleanly) {
  level5.clear();
  inner = keep_levels_3_and_5;
  ASSERT_EQ(MsgFctn(6, nullptr), 0);
  TbDebug(2);
  EXPECT_EQ(MsgShow(2), -1);
  EXPECT_EQ(level5, "CALLBACK NOT INITIALIZED");
  EXPECT_EQ(session_owner(), 0);
  EXPECT_EQ(abort_code(), 0);
  // The routing of the failed call was not changed.
  EXPECT_EQ(msg_destination(2), Destination::Callback);
  TbDebug(0);
  ASSERT_EQ(MsgFctn(6, capture), 0);
  TbDebug(2);
  trace.clear();
  EXPECT_EQ(MsgShow(3), 0);
  TbDebug(0);
  EXPECT_EQ(trace, "3 MSGSHOW\n");
  EXPECT_EQ(console, "");  // the failed line left the bookkeeping straight
}

TEST_F(TraceTest, NestedCallsAreNotTraced) {
  TbDebug(2);
  trace.clear();
  inner = [](int16_t level, const char*) -> int16_t {
    if (level == 3) MsgSend(1, "from callback");
    return 0;
  };
  framed(call::ImageStat, [] { trace_int(7); }, [] {
    msg_level3("x");
    return 0;
  });
  TbDebug(0);
  EXPECT_EQ(trace, "7 IMAGESTAT\n");
}

TEST_F(TraceTest, MatchObjectHasANameAndNoDebuggerError) {
  TbDebug(2);
  trace.clear();
  framed(call::MatchObject, [] {}, [] { return 0; });
  framed(call::MatchObject, [] {}, [] { return 0; });
  TbDebug(0);
  EXPECT_EQ(trace, "MATCHOBJECT\nMATCHOBJECT\n");
  EXPECT_EQ(console, "");
}

TEST_F(TraceTest, ObjectExportLinesShowTheirRecords) {
  // The pattern record's seven 16-bit words, the last as its two bytes;
  // the zone list's count and the first five values of each zone.
  const uint8_t pattern[14] = {2, 0, 5, 0, 3, 0, 0xFF, 0xFF, 8, 0, 16, 0, 9, 0xFE};
  const uint8_t zones[16] = {1, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0, 0, 3, 0, 0, 0};
  TbDebug(2);
  trace.clear();
  RmPattern(999, nullptr, pattern, 1);
  RmPattern(999, zones, nullptr, 0);
  MatchObject(999, 4, 998, 10, 20, 3, 2, nullptr);
  DetectUpright(999);
  TbDebug(0);
  EXPECT_EQ(trace,
            "999 NULL P: 2,5 3,-1 8,16 9,-2 1 RMPATTERN\n"
            "999 Z:1 Z0: 4,5,6,7,0 NULL 0 RMPATTERN\n"
            "999 4 998 10 20 3 2 NULL MATCHOBJECT\n"
            "999 DETECTUPRIGHT\n");
  EXPECT_EQ(console, "");
}

TEST_F(TraceTest, MemoryReportOnTheConsole) {
  TbDebug(3);
  EXPECT_NE(console.find(" BYTES CURRENTLY ALLOCATED BY TABULON"), std::string::npos);
  EXPECT_EQ(TbDebug(4), 0);
}

TEST_F(TraceTest, UnframedAbortOutsideASessionReturnsMinusOne) {
  inner = nullptr;
  MsgFctn(-1, [](int16_t level, const char*) -> int16_t { return level == 3 ? -1 : 0; });
  EXPECT_EQ(TbDebug(2), -1);
  EXPECT_EQ(abort_code(), 0);
  EXPECT_EQ(session_owner(), 0);
  set_trace_level(0);
}

}  // namespace
}  // namespace qz::test
