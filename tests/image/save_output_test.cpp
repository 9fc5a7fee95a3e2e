// What a save leaves on disk when it fails: the user's file as it was.
// Overwrites go to a new file that is renamed over the target only when it
// is complete; appends that fail are cut back to the old bytes. The write
// failures come from the file layer's test seam (a disk that is full after
// N bytes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

std::vector<std::pair<int, std::string>>* levels = nullptr;
int16_t collect_levels(int16_t level, const char* text) {
  if (levels) levels->emplace_back(level, text);
  return 0;
}

class SaveOutput : public FileTest {
 protected:
  void TearDown() override {
    flex_fail_writes_after(-1);
    levels = nullptr;
    FileTest::TearDown();
  }
  // The names in the test's directory.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  // Bytes a successful save of the handle with the options writes to a
  // copy of `file`: the smallest write budget it succeeds with.
  long bytes_written(int16_t h, const std::string& file, const char* options) {
    const std::string copy = path("measure.tif");
    long lo = 0, hi = 1L << 24;
    while (lo < hi) {
      const long mid = (lo + hi) / 2;
      std::filesystem::remove(copy);
      if (std::filesystem::exists(file)) std::filesystem::copy_file(file, copy);
      flex_fail_writes_after(mid);
      const bool saved = SaveImage(h, copy.c_str(), options) == 0;
      flex_fail_writes_after(-1);
      if (saved) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    std::filesystem::remove(copy);
    shown.clear();
    return lo;
  }
};

// Budgets that fail at the first byte, inside the header, all through the
// strips, and inside every write of the last 700 bytes (the directory and,
// for an append, the link, the page numbers and the first directory's copy
// that are patched into or added to the old pages; no write there is
// shorter than 2 bytes).
std::vector<long> failure_points(long total) {
  std::vector<long> out = {0, 1, 7, 8, 9};
  for (long n = 10; n < total; n += 97) out.push_back(n);
  for (long n = std::max(0L, total - 700); n < total; n += 2) out.push_back(n);
  return out;
}

TEST_F(SaveOutput, AFailedOverwriteLeavesTheOldFileByteForByte) {
  const NaivePage old_page = random_page(120, 40, 3, PageStyle::Mixed);
  const NaivePage new_page = random_page(300, 90, 4, PageStyle::Noise);
  int16_t a = handle_of(old_page);
  int16_t b = handle_of(new_page);
  const std::string target = path("orig.tif");
  ASSERT_EQ(SaveImage(a, target.c_str(), "-t4"), 0) << shown;
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::vector<uint8_t> old_bytes = read_file(target);

  for (const char* options : {"-t1", "-t4S", "-t1 OUTPUT_BUFFER=1000"}) {
    const long total = bytes_written(b, target, options);
    for (long n : failure_points(total)) {
      shown.clear();
      flex_fail_writes_after(n);
      EXPECT_EQ(SaveImage(b, target.c_str(), options), -1) << options << " fails after " << n;
      flex_fail_writes_after(-1);
      EXPECT_EQ(TbError(), 4004) << options << " " << n;
      EXPECT_NE(shown.find("DISK FULL"), std::string::npos) << shown;
      ASSERT_EQ(read_file(target), old_bytes) << options << " fails after " << n;
      ASSERT_EQ(names(), std::set<std::string>{"orig.tif"}) << "only the new file is removed";
      EXPECT_EQ(work_blocks(), 0u);
    }
  }
  // The image behind the handle is untouched and still saves; the new
  // file takes the old file's mode.
  EXPECT_TRUE(same_page(new_page, page_of(b)));
  ASSERT_EQ(SaveImage(b, target.c_str(), "-t4"), 0) << shown;
  EXPECT_EQ(names(), std::set<std::string>{"orig.tif"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int16_t back = TbLoadImage(target.c_str(), nullptr);
  ASSERT_GE(back, 0) << shown;
  EXPECT_TRUE(same_page(new_page, page_of(back)));
  for (int16_t h : {a, b, back}) FreeImage(h);
}

TEST_F(SaveOutput, AFailedSaveToANewNameLeavesNoFile) {
  int16_t h = handle_of(random_page(64, 20, 5));
  const std::string target = path("new.tif");
  for (long n : {0L, 5L, 100L}) {
    flex_fail_writes_after(n);
    EXPECT_EQ(SaveImage(h, target.c_str(), "-t1"), -1);
    flex_fail_writes_after(-1);
    EXPECT_TRUE(names().empty()) << n;
  }
  // A new file gets 0666 less the umask, as a plain create would.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(SaveImage(h, target.c_str(), "-t1"), 0) << shown;
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  FreeImage(h);
}

TEST_F(SaveOutput, AFailedAppendCutsTheFileBackToItsOldBytes) {
  const NaivePage p1 = random_page(200, 60, 6, PageStyle::Mixed);
  const NaivePage p2 = random_page(180, 50, 7, PageStyle::Text);
  const NaivePage p3 = random_page(150, 70, 8, PageStyle::Noise);
  int16_t h1 = handle_of(p1), h2 = handle_of(p2), h3 = handle_of(p3);
  const std::string target = path("pages.tif");

  // Without page numbers (the last directory's link is patched), with
  // page numbers on a file that has none (the first directory is copied
  // and the header repointed) and on one that has them (the first
  // directory's entries are rewritten in place).
  struct Case {
    const char* first;   // options of the first page's save
    const char* append;  // options of the failing appends
  };
  for (const Case c : {Case{"-t4", "APPEND=1 -t1"}, Case{"-t4", "APPEND=1 TIFF_PAGENUMS=1 -t1"},
                       Case{"-t4 TIFF_PAGENUMS=1", "APPEND=1 TIFF_PAGENUMS=1 -t4"}}) {
    std::filesystem::remove(target);
    ASSERT_EQ(SaveImage(h1, target.c_str(), c.first), 0) << shown;
    ASSERT_EQ(SaveImage(h2, target.c_str(), c.append), 0) << shown;
    const std::vector<uint8_t> old_bytes = read_file(target);
    const long total = bytes_written(h3, target, c.append);
    ASSERT_GT(total, 0);
    for (long n : failure_points(total)) {
      flex_fail_writes_after(n);
      EXPECT_EQ(SaveImage(h3, target.c_str(), c.append), -1) << c.append << " fails after " << n;
      flex_fail_writes_after(-1);
      EXPECT_EQ(TbError(), 4004);
      const std::vector<uint8_t> now = read_file(target);
      ASSERT_EQ(now.size(), old_bytes.size()) << c.append << " fails after " << n;
      ASSERT_EQ(now, old_bytes) << c.append << " fails after " << n;
      EXPECT_EQ(names(), std::set<std::string>{"pages.tif"});
      EXPECT_EQ(work_blocks(), 0u);
    }
    // The file still takes the page.
    ASSERT_EQ(SaveImage(h3, target.c_str(), c.append), 0) << shown;
    const NaivePage* pages[] = {&p1, &p2, &p3};
    for (int n = 1; n <= 3; ++n) {
      const std::string options = "QZPAGE=" + std::to_string(n);
      int16_t back = TbLoadImage(target.c_str(), options.c_str());
      ASSERT_GE(back, 0) << c.append << " page " << n << shown;
      EXPECT_TRUE(same_page(*pages[n - 1], page_of(back))) << c.append << " page " << n;
      FreeImage(back);
    }
  }
  for (int16_t h : {h1, h2, h3}) FreeImage(h);
}

TEST_F(SaveOutput, AnOutputBufferThatCanNotBeHadLeavesTheFileAsItWas) {
  // The output is open when its buffer (OUTPUT_BUFFER) is allocated: the
  // out-of-memory exit there still undoes it, and an append is cut back to
  // its old length, not to none.
  int16_t h = handle_of(random_page(50, 20, 15));
  const std::string target = path("kept.tif");
  ASSERT_EQ(SaveImage(h, target.c_str(), "-t4"), 0) << shown;
  const std::vector<uint8_t> old_bytes = read_file(target);
  for (const char* options : {"OUTPUT_BUFFER=99999999999", "APPEND=1 OUTPUT_BUFFER=99999999999"}) {
    EXPECT_EQ(SaveImage(h, target.c_str(), options), -1) << options;
    EXPECT_EQ(read_file(target), old_bytes) << options;
    EXPECT_EQ(names(), std::set<std::string>{"kept.tif"}) << options;
    EXPECT_EQ(work_blocks(), 0u);
  }
  FreeImage(h);
}

TEST_F(SaveOutput, AFileThatCanNotBeWrittenIsNotReplaced) {
  // A rename needs only the directory's rights: a save must still need the
  // right to write the file it replaces, as writing it in place did. Root
  // writes every file, so as root the save runs in a child that is nobody,
  // in a directory anyone may write.
  int16_t h = handle_of(random_page(30, 10, 9));
  const std::string target = path("locked.tif");
  write_file(target, {1, 2, 3});
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  auto attempt = [&]() -> int {
    int faults = 0;
    if (SaveImage(h, target.c_str(), nullptr) != -1) faults |= 1;
    if (SaveImage(h, target.c_str(), "APPEND=1") != -1) faults |= 2;
    if (TbError() != 4004) faults |= 4;
    return faults;
  };
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: appended to, 4: wrong code, 100: no nobody";
  } else {
    EXPECT_EQ(attempt(), 0);
  }
  EXPECT_EQ(read_file(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(names(), std::set<std::string>{"locked.tif"});
  FreeImage(h);
}

TEST_F(SaveOutput, ASymbolicLinkIsFollowedAndKept) {
  int16_t h = handle_of(random_page(30, 10, 10));
  const std::string real = path("real.tif"), link = path("link.tif");
  write_file(real, {9, 9, 9});
  std::filesystem::create_symlink("real.tif", link);
  flex_fail_writes_after(20);
  EXPECT_EQ(SaveImage(h, link.c_str(), "-t1"), -1);
  flex_fail_writes_after(-1);
  EXPECT_EQ(read_file(real), (std::vector<uint8_t>{9, 9, 9}));
  ASSERT_EQ(SaveImage(h, link.c_str(), "-t1"), 0) << shown;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_GT(std::filesystem::file_size(real), 3u);
  EXPECT_EQ(names(), (std::set<std::string>{"link.tif", "real.tif"}));
  FreeImage(h);
}

TEST_F(SaveOutput, AFailedCreateGivesTheSystemsReasonAtTheErrorLevel) {
  int16_t h = handle_of(random_page(30, 10, 11));
  std::vector<std::pair<int, std::string>> got;
  levels = &got;
  ASSERT_EQ(MsgFctn(-1, collect_levels), 0);

  // A reason the library has a text for: its own text stays as it was.
  const std::string missing = dir + "/no/such/dir/out.tif";
  EXPECT_EQ(SaveImage(h, missing.c_str(), nullptr), -1);
  EXPECT_EQ(TbError(), 4004);
  auto has = [&](int level, const std::string& text) {
    for (const auto& [l, t] : got) {
      if (l == level && t.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(3, "\nFAILIRE 1 CREATING " + missing + "\nFILE NOT FOUND\n"));
  // The error level names the file that could not be made: the new file
  // beside the target.
  const std::string temp_head = "CAN NOT CREATE " + dir + "/no/such/dir/.out.tif.";
  EXPECT_TRUE(has(5, temp_head)) << "the temporary is not named";
  EXPECT_TRUE(has(5, std::string(".qztmp: ") + std::strerror(ENOENT)));

  // A reason without a library text (a loop of symbolic links): the
  // system's reason is still given.
  got.clear();
  std::filesystem::create_symlink("loop-b", path("loop-a"));
  std::filesystem::create_symlink("loop-a", path("loop-b"));
  const std::string loop = path("loop-a");
  EXPECT_EQ(SaveImage(h, loop.c_str(), nullptr), -1);
  EXPECT_TRUE(has(3, "FAILURE 0 CREATING " + loop));
  EXPECT_TRUE(has(5, loop + ": " + std::strerror(ELOOP)));
  EXPECT_TRUE(std::filesystem::is_symlink(loop));
  MsgShow(-1);
  FreeImage(h);
}

TEST_F(SaveOutput, AFailedBatchReadLeavesNoBatchNameForTheNextSave) {
  // A name beginning with "-" asks for batch reading; through the export no
  // input names follow and the read fails. A later save still writes to the
  // name it is given (it once wrote "<dir>/" or ".fix").
  int16_t h = handle_of(random_page(30, 10, 12));
  const std::string batch_dir = "-D" + dir;
  EXPECT_EQ(TbLoadImage(batch_dir.c_str(), nullptr), -1);
  ASSERT_EQ(SaveImage(h, path("out.tif").c_str(), nullptr), 0) << shown;
  EXPECT_EQ(TbLoadImage("-M", nullptr), -1);
  ASSERT_EQ(SaveImage(h, path("out2.tif").c_str(), nullptr), 0) << shown;
  EXPECT_EQ(names(), (std::set<std::string>{"out.tif", "out2.tif"}));
  EXPECT_FALSE(std::filesystem::exists(".fix"));
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
