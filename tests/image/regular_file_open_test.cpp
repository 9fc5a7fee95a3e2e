// Files the library reads by moving about in them (pages, stores, tables,
// alignment records) open only when they are regular files: a pipe
// without a writer does not hold the open up, a device or a directory is
// refused with its own errno, and a regular file opens (and is created
// where asked) with the descriptor in blocking mode. A save to a device
// that cannot be positioned fails with its reason. A control file, read
// from start to end, may be a pipe, but is read to a bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/base/file_guard.h"
#include "qz40m32.h"

namespace {

class RegularFileOpen : public testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::TempDir() + "qz_regular_open_" + std::to_string(::getpid()) + "_";
    file_ = base_ + "page.bin";
    pipe_ = base_ + "pipe";
    made_ = base_ + "made.bin";
    FILE* f = std::fopen(file_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("bytes", f);
    std::fclose(f);
    ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
  }
  void TearDown() override {
    for (const std::string& name : {file_, pipe_, made_}) std::remove(name.c_str());
  }
  std::string base_, file_, pipe_, made_;
};

TEST_F(RegularFileOpen, OnlyARegularFileOpensAndNothingWaitsForAWriter) {
  struct Case {
    std::string name;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {file_, O_RDONLY, 0},
      {file_, O_RDWR, 0},
      {made_, O_RDWR | O_CREAT, 0},
      {pipe_, O_RDONLY, ESPIPE},
      {pipe_, O_RDWR, ESPIPE},
      {"/dev/zero", O_RDONLY, ESPIPE},
      {"/dev/null", O_RDONLY, ESPIPE},
      {testing::TempDir(), O_RDONLY, EISDIR},
      {base_ + "missing", O_RDONLY, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    const int fd = qz::open_regular_file(c.name.c_str(), c.flags, 0600);
    if (c.error == 0) {
      ASSERT_GE(fd, 0) << c.name << ": errno " << errno;
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name << " was left non-blocking";
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name << " is inherited by children";
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.name;
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
}

// Through the exports: a page and an alignment record given as a pipe
// without a writer end at once in an error with a message.
TEST_F(RegularFileOpen, ExportsRefuseAPipeAtOnce) {
  MsgSkip(-1);
  EXPECT_LT(TbLoadImage(pipe_.c_str(), ""), 0);
  EXPECT_EQ(TbError(), QZ_ERR_UNREADABLE);
  uint8_t transform[20] = {};
  EXPECT_EQ(GetAlignInfo(nullptr, transform, pipe_.c_str()), -1);
  EXPECT_EQ(TbError(), QZ_ERR_UNREADABLE);
  TbDone();
}

std::vector<std::string> g_messages;
int16_t keep_message(int16_t, const char* text) {
  g_messages.emplace_back(text);
  return 0;
}

// A page saved to a device that takes every seek and stays where it is
// (/dev/null, always at 0) fails as a seek that cannot be made, with its
// reason, not as a write error of no reason; the device stays as it is.
TEST_F(RegularFileOpen, ASaveToADeviceThatCanNotBePositionedFailsWithItsReason) {
  ASSERT_EQ(MsgFctn(-1, keep_message), 0);
  const int16_t page = BlankImage(64, 8, 300, 300);
  ASSERT_GE(page, 0);
  g_messages.clear();
  EXPECT_EQ(SaveImage(page, "/dev/null", "-t4"), -1);
  EXPECT_EQ(TbError(), QZ_ERR_WRITE_FAILED);
  std::string all;
  for (const std::string& m : g_messages) all += m;
  EXPECT_NE(all.find("WRITE ERROR 32 WRITING IMAGE"), std::string::npos) << all;
  EXPECT_NE(all.find("ILLEGAL SEEK"), std::string::npos) << all;
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  FreeImage(page);
  MsgFctn(-1, nullptr);
  TbDone();
}

// A control file is read whole, to at most 64 MiB: a device that never
// ends fills no memory, a larger file is refused before it is read, and a
// pipe without a writer reads at once as empty (the defaults).
TEST_F(RegularFileOpen, AControlFileIsReadToABound) {
  const std::string large = base_ + "large.ini";
  FILE* f = std::fopen(large.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(::truncate(large.c_str(), (off_t{64} << 20) + 1), 0);
  struct Case {
    const char* what;
    std::string name;
    int16_t result;
  } cases[] = {
      {"a device that never ends", "/dev/zero", -1},
      {"a file over 64 MiB", large, -1},
      {"a pipe without a writer", pipe_, 0},
      {"an empty device", "/dev/null", 0},
  };
  for (const Case& c : cases) {
    uint8_t record[230];
    char options[64] = "?";
    EXPECT_EQ(LoadControl(record, options, sizeof options, c.name.c_str()), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(record[0], 210) << c.what << ": not the defaults";
      EXPECT_EQ(options[0], 0) << c.what;
    } else {
      EXPECT_EQ(TbError(), QZ_ERR_UNREADABLE) << c.what;
    }
  }
  std::remove(large.c_str());
  TbDone();
}

}  // namespace
