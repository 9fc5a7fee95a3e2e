/*
 * Checks how messages of levels 0 to 7 are routed to the display, a file, a callback or nowhere,
 * and what a send returns in each case. A test sets routes with the Msg calls, sends text, then
 * looks where it landed: in shown or console, in the vector filled by the callback, or in a file
 * under a per-test directory. The callback's return value is set through a shared variable, which
 * lets tests play a user who aborts. File contents are read only after the levels have been routed
 * away from the file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

struct Sent {
  int level;
  std::string text;
};
// The callback receives only a level and a text, so it reports through these file-scope variables.
// SetUp resets both, or one test's messages and result would leak into the next.
std::vector<Sent> received;
int16_t callback_result = 0;
int16_t record(int16_t level, const char* text) {
  received.push_back({level, text});
  return callback_result;
}

class MessagesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    received.clear();
    callback_result = 0;
    // The test name in the path keeps the tests of this fixture out of each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("qz_msg_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    LibraryTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // A file that cannot be opened gives an empty string, so a missing log shows up as a failed
  // comparison.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir;
};

TEST_F(MessagesTest, RoutingTableSendsEachLevelToItsDestination) {
  const std::string file = (dir / "log.txt").string();
  ASSERT_EQ(MsgSkip(1), 0);
  ASSERT_EQ(MsgFile(3, file.c_str()), 0);
  ASSERT_EQ(MsgFctn(4, record), 0);
  struct Case {
    int level;
    Destination destination;
  } cases[] = {{0, Destination::Show},     {1, Destination::Skip}, {2, Destination::Show},
               {3, Destination::File},     {4, Destination::Callback},
               {5, Destination::Show},     {6, Destination::Show}, {7, Destination::Show}};
  for (const Case& c : cases) {
    EXPECT_EQ(msg_destination(c.level), c.destination) << "level " << c.level;
    std::string text("L");
    text.append(std::to_string(c.level)).append(";");
    EXPECT_EQ(MsgSend(static_cast<int16_t>(c.level), text.c_str()), 0);
  }
  EXPECT_EQ(shown, "L0;L2;L5;L6;L7;");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].level, 4);
  EXPECT_EQ(received[0].text, "L4;");
  // Level -1 addresses all levels. Taking level 3 off the file ends the stream's use, so its text
  // is on disk before it is read back.
  MsgShow(-1);
  EXPECT_EQ(slurp(file), "L3;");
}

TEST_F(MessagesTest, SharedFileStreamSurvivesUntilTheLastLevelLeaves) {
  const std::string file = (dir / "all.txt").string();
  ASSERT_EQ(MsgFile(-1, file.c_str()), 0);
  // Level 3 leaves the shared file while the others stay, so "two;" and "seven;" must still be
  // written.
  ASSERT_EQ(MsgSkip(3), 0);
  MsgSend(3, "skipped");
  MsgSend(2, "two;");
  MsgSend(7, "seven;");
  ASSERT_EQ(MsgSkip(-1), 0);
  EXPECT_EQ(slurp(file), "two;seven;");
  for (int level = 0; level < 8; ++level) EXPECT_EQ(msg_destination(level), Destination::Skip);
}

TEST_F(MessagesTest, RoutingErrors) {
  // Levels end at 7 and -1 means all of them, so 8 and -2 are the nearest bad values on either
  // side.
  EXPECT_EQ(MsgShow(8), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(MsgSkip(-2), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(MsgFile(2, (dir / "no" / "such" / "dir.txt").string().c_str()), -1);
  EXPECT_EQ(TbError(), 4004);
  // A bad level at send time is refused with a fresh code, not a stale one.
  set_last_error(0);
  EXPECT_EQ(MsgSend(9, "x"), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_NE(shown.find("INVALID MESSAGE LEVEL 9[x]"), std::string::npos);
}

TEST_F(MessagesTest, CallbackResultIsTheSendResult) {
  MsgFctn(-1, record);
  callback_result = 7;
  EXPECT_EQ(MsgSend(2, "abc"), 7);
  // A level-6 -1 stops nothing.
  callback_result = -1;
  EXPECT_EQ(MsgSend(6, "trace"), -1);
  EXPECT_EQ(session_owner(), 0);
}

TEST_F(MessagesTest, MissingCallbackIsAnErrorExit) {
  // A null callback is accepted when the route is set; the error comes only at the send.
  ASSERT_EQ(MsgFctn(2, nullptr), 0);
  EXPECT_EQ(MsgSend(2, "x"), -1);
  EXPECT_NE(shown.find("CALLBACK NOT INITIALIZED"), std::string::npos);
}

// A callback returning -1 at level 2 aborts the running export.
TEST_F(MessagesTest, UserAbortAtLevelTwoStopsTheExport) {
  MsgFctn(-1, record);
  callback_result = -1;
  bool reached_after = false;
  int16_t r = framed(
      call::ImageStat, [] {},
      [&] {
        // This block is not freed here, so the zero from work_blocks() below shows that the abort
        // released it.
        mem_set_id(kWorkId);
        (void)QZ_ALLOC(100);
        msg_level2("\nprogress");
        reached_after = true;
        return 0;
      });
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(reached_after);
  // At least the progress text and the abort notice arrive. The callback answers -1 to the notice
  // too, yet nothing follows it.
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.back().level, 5);
  EXPECT_EQ(received.back().text, "\nUSER INITIATED ABORT!\n");
  EXPECT_EQ(session_owner(), 0);
  EXPECT_EQ(abort_code(), 0);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(MessagesTest, LevelOneReturnsTheSendResultAndTextsAreCut) {
  MsgFctn(-1, record);
  callback_result = 3;
  EXPECT_EQ(msg_level1("%s", "x"), 3);
  // 5000 characters exceed each limit checked here: 999 for msg_level3, 499 for msg_format and
  // 1999 for msg_console.
  std::string huge(5000, 'a');
  msg_level3("%s", huge.c_str());
  EXPECT_EQ(received.back().text.size(), 999u);
  msg_format(4, "%s", huge.c_str());
  EXPECT_EQ(received.back().text.size(), 499u);
  msg_console("%s", huge.c_str());
  EXPECT_EQ(console, huge.substr(0, 1999));
  // A skipped level gets nothing, and its level-1 message gives 0.
  ASSERT_EQ(MsgSkip(1), 0);
  ASSERT_EQ(MsgSkip(2), 0);
  const size_t before = received.size();
  EXPECT_EQ(msg_level1("%s", "x"), 0);
  EXPECT_EQ(msg_level2("%s", huge.c_str()), 0);
  EXPECT_EQ(received.size(), before);
  // Level 3 is still routed to the callback, and a short text after the long ones carries no
  // remains of them.
  msg_level3("%s%d", "short ", 3);
  EXPECT_EQ(received.back().text, "short 3");
}

TEST_F(MessagesTest, ConsoleGoesThroughTheHook) {
  msg_console("wait %d", 5);
  EXPECT_EQ(console, "wait 5");
}

TEST_F(MessagesTest, TbDoneRestoresShowEverywhere) {
  MsgFctn(-1, record);
  TbDone();
  for (int level = 0; level < 8; ++level) EXPECT_EQ(msg_destination(level), Destination::Show);
}

// Running out of memory while routing a level to a file fails the call and
// closes the stream it opened: nothing holds it, so it must not stay open.
TEST_F(MessagesTest, FileRouteFailingForMemoryClosesItsStream) {
  // Listing the directory opens a descriptor of its own. It is counted in both calls, so it
  // cancels out in the comparison.
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const std::string file = (dir / "log.txt").string();
  const auto before = open_descriptors();
  mem_fail_after(0);
  EXPECT_EQ(MsgFile(3, file.c_str()), -1);
  // Allocation failures must be switched off again here, or the second MsgFile below would fail as
  // well.
  mem_fail_after(-1);
  EXPECT_EQ(TbError(), 4001);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_NE(msg_destination(3), Destination::File);
  ASSERT_EQ(MsgFile(3, file.c_str()), 0);
  MsgSend(3, "after;");
  MsgShow(-1);
  EXPECT_EQ(slurp(file), "after;");
}

}  // namespace
}  // namespace qz::test
