#include <gtest/gtest.h>

#include <cstdint>

#include "kit/frame_fixture.h"
#include "lib/base/clock.h"
#include "lib/base/options.h"

namespace qz::test {
namespace {

class DeadlineTest : public LibraryTest {
 protected:
  void TearDown() override {
    deadline_clear();
    set_clock({});
    option_store_clear();
    LibraryTest::TearDown();
  }
};

// A time limit of any size counts from now and never wraps round to a
// deadline that has already passed.
TEST_F(DeadlineTest, HugeTimeLimitsDoNotWrap) {
  uint64_t now = 5'000;
  set_clock([&] { return now; });
  struct Case {
    const char* option;
    uint64_t still_running;  // a time at which the run may go on
  };
  const Case cases[] = {
      {"QZTIME=9223372036854775807", UINT64_MAX - 1},
      {"QZTIME=99999999999999999999999", UINT64_MAX - 1},  // beyond a long
      {"QZTIME=18446744073709552", UINT64_MAX - 1},        // x 1000 passes 2^64
      {"QZTIME=4294968", 4'294'968'000},                   // x 1000 passes 2^32
  };
  for (const Case& c : cases) {
    now = 5'000;
    option_store_clear();
    option_put(c.option);
    deadline_set_from_options();
    EXPECT_TRUE(deadline_active()) << c.option;
    EXPECT_FALSE(deadline_passed()) << c.option;
    now = c.still_running;
    EXPECT_FALSE(deadline_passed()) << c.option;
  }
}

}  // namespace
}  // namespace qz::test
