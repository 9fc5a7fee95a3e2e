// The last-error word as a caller sees it: a call that succeeds leaves the
// code of the last failure in place, and a call that fails sets its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qz40m32.h"
#include "qz40m32_errors.h"

#ifndef QZ_CORPUS_DIR
#define QZ_CORPUS_DIR ""
#endif

namespace {

// The process id keeps two runs of the test binary at the same time from sharing a file.
std::string temp_file(const std::string& leaf) {
  return testing::TempDir() + "qz_last_error_" + std::to_string(::getpid()) + "_" + leaf;
}

const std::string kPage = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";

// Rows of a 16-pixel image handed over in one block.
uint8_t g_rows[2 * 2] = {0xF0, 0x0F, 0x00, 0xFF};
int16_t g_rows_left = 0;
// Gives the row count once and 0 on any further call, so a reader that asks again is told there
// are no more rows. The count has to be refilled before each ReadImage.
int16_t give_all_rows() {
  const int16_t n = g_rows_left;
  g_rows_left = 0;
  return n;
}

class LastError : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MsgSkip(-1), 0); }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    EXPECT_EQ(TbDone(), 0);
  }
  // The name is remembered before the file exists, so TearDown removes it even when an ASSERT ends
  // the test early. A leftover of the same name goes first.
  std::string file(const std::string& leaf) {
    files_.push_back(temp_file(leaf));
    std::remove(files_.back().c_str());
    return files_.back();
  }
  std::vector<std::string> files_;
};

struct Failure {
  const char* what;
  std::function<int16_t()> call;
  int16_t code;
};

// Calls that fail with a code other than the one a failed read gives.
std::vector<Failure> earlier_failures() {
  return {
      {"MsgShow(8)", [] { return MsgShow(8); }, QZ_ERR_BAD_ARGUMENT},
      {"FreeImage(-1)", [] { return FreeImage(-1); }, QZ_ERR_BAD_HANDLE},
  };
}

TEST_F(LastError, SuccessfulCallsLeaveTheCodeOfTheLastFailure) {
  struct Success {
    const char* what;
    std::function<bool()> call;  // true when the call succeeded (and cleaned up)
  };
  // Freeing the image is part of the success, so FreeImage too must leave the old code in place. A
  // negative handle is not freed.
  auto loaded = [](int16_t handle) { return handle >= 0 && FreeImage(handle) == 0; };
  const std::vector<Success> successes = {
      {"TbLoadImage of a good page", [&] { return loaded(TbLoadImage(kPage.c_str(), nullptr)); }},
      {"TbLoadImage with call options",
       [&] { return loaded(TbLoadImage(kPage.c_str(), "QZPAGE=1")); }},
      {"ReadImage of rows in memory",
       [&] {
         QzReadDescriptor d{210, 16, 2, 200, 200, 0, g_rows, give_all_rows};
         // 16 one-bit pixels take 2 bytes, so the 2 rows are the 4 bytes of g_rows. Without the
         // refill the second round of the outer loop would hand over 0 rows.
         g_rows_left = 2;
         return loaded(ReadImage(&d));
       }},
  };
  for (const Failure& before : earlier_failures()) {
    for (const Success& s : successes) {
      SCOPED_TRACE(std::string(before.what) + " then " + s.what);
      // The failure is repeated before each success, so no pair depends on what the pair before it
      // left.
      ASSERT_EQ(before.call(), -1);
      ASSERT_EQ(TbError(), before.code);
      ASSERT_TRUE(s.call()) << TbError();
      EXPECT_EQ(TbError(), before.code) << qz_error_text(TbError());
    }
  }
}

TEST_F(LastError, AFailedReadAfterASuccessfulOneReportsItsOwnCode) {
  const std::string garbage = file("garbage.tif");
  {
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("XY this is no image file at all", f);
    std::fclose(f);
  }
  const struct {
    const char* what;
    std::function<int16_t()> call;
  } failed_reads[] = {
      {"TbLoadImage of a file that is no image", [&] { return TbLoadImage(garbage.c_str(), nullptr); }},
      {"TbLoadImage of a missing file",
       [&] { return TbLoadImage(temp_file("absent.tif").c_str(), nullptr); }},
  };
  for (const auto& failed : failed_reads) {
    SCOPED_TRACE(failed.what);
    ASSERT_EQ(MsgShow(8), -1);
    const int16_t good = TbLoadImage(kPage.c_str(), nullptr);
    ASSERT_GE(good, 0);
    // The code is still the one from MsgShow just before the read, so the code seen after it can
    // only be the read's own.
    ASSERT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
    EXPECT_EQ(failed.call(), -1);
    EXPECT_EQ(TbError(), QZ_ERR_UNREADABLE) << qz_error_text(TbError());
    // The good image stays open across the failed read, and its handle must still be valid
    // afterwards.
    EXPECT_EQ(FreeImage(good), 0);
  }
}

}  // namespace
