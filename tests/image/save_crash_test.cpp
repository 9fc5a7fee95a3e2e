// A process killed at any write of a save, and two processes writing one
// file: what the file holds afterwards. A child process runs the save and
// ends at its n-th write (after none or half of that write's bytes) through
// the file layer's crash seam; the parent then reads the file: every page
// (every control value) is the old or the new one, the chain is whole, and
// the next save works and clears what the dead child left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/handle_pages.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/file_guard.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

// Runs the save in a child that ends at its n-th write after `part` bytes
// of it. True when the child ended there; false when the save finished
// first (n is past its last write).
bool killed_at(long n, long part, const std::function<int()>& save) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    crash_at_write(n, part);
    ::_exit(save() == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCrashExit) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save failed at write " << n;
  return false;
}

class SaveCrash : public FileTest {
 protected:
  void TearDown() override {
    crash_at_write(-1, 0);
    set_lock_wait_ms(-1);
    FileTest::TearDown();
  }
  std::set<std::string> temporaries() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".qztmp") == 0) out.insert(name);
    }
    return out;
  }
  // The pages of the file as the library reads them, up to the first that
  // does not load (which must be a page that is not there).
  std::vector<NaivePage> pages_of(const std::string& file) {
    std::vector<NaivePage> out;
    for (int n = 1;; ++n) {
      const std::string options = "QZPAGE=" + std::to_string(n);
      const int16_t h = TbLoadImage(file.c_str(), options.c_str());
      if (h < 0) {
        EXPECT_NE(shown.find("PAGE " + std::to_string(n) + " NOT FOUND"), std::string::npos)
            << "page " << n << " is unreadable: " << shown;
        shown.clear();
        return out;
      }
      out.push_back(page_of(h));
      FreeImage(h);
    }
  }
};

// Appending page 3 to a file of two, killed at every write: pages 1 and 2
// stay, page 3 is there whole or not at all, an independent parse of the
// chain agrees, and the next append puts its page last. Without page
// numbers, with them on a file that has none (the first directory is
// copied) and on one that has them (rewritten in place).
TEST_F(SaveCrash, AnAppendKilledAtEveryWriteLeavesTheOldPagesOrTheNewOne) {
  const std::vector<NaivePage> pages = {random_page(120, 30, 1, PageStyle::Text),
                                        random_page(100, 40, 2, PageStyle::Mixed),
                                        random_page(90, 35, 3, PageStyle::Noise)};
  const std::string file = path("book.tif");
  struct Case {
    const char* first;
    const char* append;
  };
  for (const Case c : {Case{"-t4", "-t4 APPEND=1"}, Case{"-t4", "-t1 APPEND=1 TIFF_PAGENUMS=1"},
                       Case{"-t4 TIFF_PAGENUMS=1", "-t4 APPEND=1 TIFF_PAGENUMS=1"}}) {
    SCOPED_TRACE(c.append);
    std::filesystem::remove(file);
    std::vector<int16_t> h;
    for (const NaivePage& p : pages) h.push_back(handle_of(p));
    ASSERT_EQ(SaveImage(h[0], file.c_str(), c.first), 0) << shown;
    ASSERT_EQ(SaveImage(h[1], file.c_str(), c.append), 0) << shown;
    const std::vector<uint8_t> old_bytes = read_file(file);
    int kills = 0;
    for (long n = 0;; ++n) {
      bool killed = false;
      for (long part : {0L, 3L}) {
        write_file(file, old_bytes);
        if (!killed_at(n, part, [&] { return SaveImage(h[2], file.c_str(), c.append); })) break;
        killed = true;
        ++kills;
        SCOPED_TRACE("killed at write " + std::to_string(n) + " after " + std::to_string(part) + " bytes");
        const std::vector<NaivePage> now = pages_of(file);
        ASSERT_TRUE(now.size() == 2 || now.size() == 3) << now.size() << " pages";
        for (size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(same_page(pages[i], now[i])) << "page " << i + 1;
        EXPECT_EQ(parse_tiff(read_file(file)).size(), now.size());
        // The next append works and its page comes last.
        ASSERT_EQ(SaveImage(h[2], file.c_str(), c.append), 0) << shown;
        const std::vector<NaivePage> after = pages_of(file);
        ASSERT_EQ(after.size(), now.size() + 1);
        EXPECT_TRUE(same_page(pages[2], after.back()));
      }
      if (!killed) break;
    }
    EXPECT_GE(kills, 6) << "the append made fewer writes than it should";
    for (int16_t x : h) FreeImage(x);
  }
}

// A replacement killed at every write leaves the old file byte for byte
// and its new file beside it; the next save of the target removes that.
TEST_F(SaveCrash, AReplacementKilledLeavesTheOldFileAndTheNextSaveClearsItsTemporary) {
  const NaivePage old_page = random_page(80, 20, 4, PageStyle::Text);
  const NaivePage new_page = random_page(70, 25, 5, PageStyle::Text);
  const std::string file = path("page.tif");
  const int16_t a = handle_of(old_page), b = handle_of(new_page);
  ASSERT_EQ(SaveImage(a, file.c_str(), "-t4"), 0);
  const std::vector<uint8_t> old_bytes = read_file(file);
  for (long n = 0;; ++n) {
    if (!killed_at(n, 2, [&] { return SaveImage(b, file.c_str(), "-t4"); })) break;
    ASSERT_EQ(read_file(file), old_bytes) << "killed at write " << n;
    ASSERT_EQ(temporaries().size(), 1u) << "killed at write " << n;
  }
  // The next save, an append here, removes the dead child's new file.
  ASSERT_EQ(SaveImage(a, file.c_str(), "-t4 APPEND=1"), 0);
  EXPECT_TRUE(temporaries().empty()) << *temporaries().begin();
  // A live writer's temporary is not touched.
  const std::string live = path(".page.tif." + std::to_string(::getppid()) + "-7.qztmp");
  write_file(live, {1, 2, 3});
  ASSERT_EQ(SaveImage(a, file.c_str(), "-t4"), 0);
  EXPECT_TRUE(std::filesystem::exists(live));
  FreeImage(a);
  FreeImage(b);
}

// SaveControl killed at every write: the file reads back as the old
// settings and options or the new ones, never a mix or a cut file; the
// next save clears the dead child's temporary.
TEST_F(SaveCrash, ASaveControlKilledAtEveryWriteLeavesTheOldOrTheNewSettings) {
  const std::string file = path("settings.ini");
  write_file(file, std::vector<uint8_t>{'[', 'O', 't', 'h', 'e', 'r', ']', '\n', 'k', '=', 'v', '\n'});
  uint8_t old_record[230] = {210, 0}, new_record[230] = {210, 0};
  for (int i = 2; i < 230; i += 7) new_record[i] = static_cast<uint8_t>(i);
  const std::string old_options = "OLD=1";
  const std::string new_options = "NEW=2 " + std::string(300, 'x');
  ASSERT_EQ(SaveControl(old_record, old_options.c_str(), file.c_str()), 0);
  const std::vector<uint8_t> old_bytes = read_file(file);
  ASSERT_EQ(SaveControl(new_record, new_options.c_str(), file.c_str()), 0);
  const std::vector<uint8_t> new_bytes = read_file(file);
  int kills = 0;
  for (long n = 0;; ++n) {
    write_file(file, old_bytes);
    if (!killed_at(n, 5, [&] { return SaveControl(new_record, new_options.c_str(), file.c_str()); })) break;
    ++kills;
    const std::vector<uint8_t> now = read_file(file);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "killed at write " << n;
    char options[512] = {};
    uint8_t record[230] = {};
    ASSERT_EQ(LoadControl(record, options, sizeof options, file.c_str()), 0);
    EXPECT_TRUE(std::string(options) == old_options || std::string(options) == new_options);
    // The child's new file stays until the next save (the next child's).
    EXPECT_EQ(temporaries().size(), 1u) << "killed at write " << n;
  }
  EXPECT_GE(kills, 10);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(read_file(file), new_bytes);
}

// A control file whose directory may not be written: no new file can be
// made beside it, so the save is refused and the file stays whole (it is
// not rewritten in place, where a failure part way would cut it).
TEST_F(SaveCrash, ASaveControlWithoutAWritableDirectoryIsRefusedAndTheFileStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "directory rights do not bind the superuser";
  const std::string sub = path("locked");
  std::filesystem::create_directory(sub);
  const std::string file = sub + "/settings.ini";
  uint8_t record[230] = {210, 0};
  ASSERT_EQ(SaveControl(record, "A=1", file.c_str()), 0);
  const std::vector<uint8_t> before = read_file(file);
  ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
  EXPECT_EQ(SaveControl(record, "A=2", file.c_str()), -1);
  EXPECT_EQ(TbError(), 4004);
  ::chmod(sub.c_str(), 0755);
  EXPECT_EQ(read_file(file), before);
}

// Another writer that holds the file's lock past the wait: the append and
// the control save fail with 4004 and a message, and the files are as
// they were.
TEST_F(SaveCrash, AWriterThatKeepsTheLockMakesTheSecondFailWithACode) {
  const std::string tif = path("held.tif"), ini = path("held.ini");
  const int16_t h = handle_of(random_page(60, 20, 6, PageStyle::Text));
  ASSERT_EQ(SaveImage(h, tif.c_str(), "-t4"), 0);
  uint8_t record[230] = {210, 0};
  ASSERT_EQ(SaveControl(record, "A=1", ini.c_str()), 0);
  const std::vector<uint8_t> tif_bytes = read_file(tif), ini_bytes = read_file(ini);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int a = ::open(tif.c_str(), O_RDWR), b = ::open(ini.c_str(), O_RDWR);
    const bool held = lock_whole_file(a) && lock_whole_file(b);
    char c = held ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::sleep(30);  // ended by the parent
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  set_lock_wait_ms(100);
  EXPECT_EQ(SaveImage(h, tif.c_str(), "-t4 APPEND=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("ANOTHER WRITER HELD IT LOCKED"), std::string::npos) << shown;
  EXPECT_EQ(SaveControl(record, "A=2", ini.c_str()), -1);
  EXPECT_EQ(TbError(), 4004);
  // A replacement waits for the lock too, and leaves no file behind.
  EXPECT_EQ(SaveImage(h, tif.c_str(), "-t4"), -1);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(read_file(tif), tif_bytes);
  EXPECT_EQ(read_file(ini), ini_bytes);
  EXPECT_TRUE(temporaries().empty());
  FreeImage(h);
}

// Two processes appending to one file (made by whichever comes first),
// three runs: every append that returned 0 is in the file once, the chain
// is whole, and an append that failed said why.
TEST_F(SaveCrash, TwoProcessesAppendingToOneFileLoseNoSavedPage) {
  constexpr int kPages = 25;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string file = path("shared" + std::to_string(run) + ".tif");
    const std::string log = path("log" + std::to_string(run));
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int writer = 0; writer < 2; ++writer) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Page i of writer w is (20 + i) x (10 + w) pixels: its size names it.
        std::string lines;
        for (int i = 0; i < kPages; ++i) {
          const int16_t h = BlankImage(static_cast<int16_t>(20 + i), static_cast<int16_t>(10 + writer), 200, 200);
          const int r = SaveImage(h, file.c_str(), i % 2 ? "-t4 APPEND=1 TIFF_PAGENUMS=1" : "-t4 APPEND=1");
          lines += std::to_string(writer) + " " + std::to_string(i) + " " + std::to_string(r) + " " +
                   std::to_string(r == 0 ? 0 : TbError()) + "\n";
          FreeImage(h);
        }
        write_file(log + "." + std::to_string(writer), std::vector<uint8_t>(lines.begin(), lines.end()));
        ::_exit(0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::multiset<std::pair<int, int>> saved;  // (width, height)
    for (int writer = 0; writer < 2; ++writer) {
      const std::vector<uint8_t> bytes = read_file(log + "." + std::to_string(writer));
      std::istringstream in(std::string(bytes.begin(), bytes.end()));
      int w, i, r, code;
      while (in >> w >> i >> r >> code) {
        if (r == 0) {
          saved.insert({20 + i, 10 + w});
        } else {
          EXPECT_EQ(code, 4004) << "writer " << w << " page " << i;
        }
      }
    }
    std::multiset<std::pair<int, int>> found;
    for (const NaivePage& p : pages_of(file)) found.insert({int(p.width()), int(p.height())});
    EXPECT_EQ(found, saved);
    EXPECT_EQ(parse_tiff(read_file(file)).size(), std::min<size_t>(saved.size(), 100));
  }
}

}  // namespace
}  // namespace qz::test
