#include <gtest/gtest.h>

#include "kit/frame_fixture.h"
#include "lib/frame/call_table.h"
#include "lib/frame/memory.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

class SessionTest : public LibraryTest {};

TEST_F(SessionTest, ExportClaimsAndReleasesTheSession) {
  EXPECT_EQ(MsgShow(2), 0);
  EXPECT_EQ(session_owner(), 0);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(SessionTest, TbErrorReturnsLow16Bits) {
  set_last_error(0x12345);
  EXPECT_EQ(TbError(), 0x2345);
  set_last_error(4006);
  EXPECT_EQ(TbError(), 4006);
}

TEST_F(SessionTest, CallTableIsComplete) {
  int n = 0;
  const CallInfo* t = call_table(&n);
  EXPECT_EQ(n, 73);
  for (int i = 0; i < n; ++i) {
    if (t[i].id != call::ReserveImageSlot) {
      EXPECT_NE(t[i].trace_name, nullptr) << t[i].export_name;
    }
  }
  EXPECT_STREQ(find_call(call::SubImage)->trace_name, "SubImage");
  EXPECT_STREQ(find_call(call::TbLoadImage)->trace_name, "LOADIMAGE");
  EXPECT_EQ(find_call(65), nullptr);
}

}  // namespace
}  // namespace qz::test
