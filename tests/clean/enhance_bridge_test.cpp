/*
 * Checks that enhance_bridge hands its record to the installed pipeline driver and passes back the
 * result, and that it fails with a code when none is installed. A fake driver stores its arguments
 * in a shared variable, which the test then compares.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/frame_fixture.h"
#include "lib/clean/enhance_bridge.h"

namespace qz::test {
namespace {

struct Seen {
  const uint8_t* record;
  const char* options;
  std::string input;
  const char* output;
  const void* in;
  void* out;
} seen;

int32_t fake_driver(const uint8_t* record, const char* options, const char* input,
                    const char* output, const void* in, void* out) {
  // A std::string cannot be built from a null pointer, so null becomes "<null>", whose six
  // characters fail the size check of 1.
  seen = {record, options, input ? input : "<null>", output, in, out};
  return 1;
}

class EnhanceBridgeTest : public LibraryTest {
 protected:
  void TearDown() override {
    // The test without a driver relies on none being left installed by an earlier test.
    set_pipeline_driver(nullptr);
    LibraryTest::TearDown();
  }
};

TEST_F(EnhanceBridgeTest, PassesTheRecordAloneAndReturnsTheDriversResult) {
  uint8_t record[230] = {210, 0};
  set_pipeline_driver(fake_driver);
  EXPECT_EQ(enhance_bridge(record), 1);
  EXPECT_EQ(seen.record, record);
  EXPECT_EQ(seen.options, nullptr);
  EXPECT_EQ(seen.input.size(), 1u);  // a one-byte marker, not a file name
  EXPECT_EQ(seen.output, nullptr);
  EXPECT_EQ(seen.in, nullptr);
  EXPECT_EQ(seen.out, nullptr);
}

TEST_F(EnhanceBridgeTest, WithoutADriverTheRunFailsWithACode) {
  uint8_t record[230] = {210, 0};
  EXPECT_EQ(enhance_bridge(record), 2);
  EXPECT_EQ(TbError(), 4002);
  EXPECT_NE(shown.find("PIPELINE NOT AVAILABLE"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
