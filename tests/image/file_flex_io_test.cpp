// Caller file hooks, the output buffer and preloaded data.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

// A file system in memory, reached only through the five hooks.
struct MemoryFiles {
  std::map<std::string, std::vector<uint8_t>> files;
  struct Open {
    std::string name;
    long position = 0;
  };
  std::map<int32_t, Open> open;
  int32_t next = 10;
  std::vector<std::string> opened_names;
  std::vector<int32_t> write_sizes;
};
MemoryFiles* fs = nullptr;

int32_t mem_open(const char* name, int32_t flags, int32_t) {
  fs->opened_names.push_back(name);
  auto it = fs->files.find(name);
  if (it == fs->files.end()) {
    if (!(flags & 0x0100)) return -1;
    fs->files[name];
  } else if (flags & 0x0200) {
    it->second.clear();
  }
  fs->open[fs->next] = {name, 0};
  return fs->next++;
}
int32_t mem_close(int32_t file) { return fs->open.erase(file) ? 0 : -1; }
int32_t mem_read(int32_t file, void* buffer, int32_t count) {
  auto& o = fs->open.at(file);
  auto& bytes = fs->files[o.name];
  long n = std::max<long>(0, std::min<long>(count, static_cast<long>(bytes.size()) - o.position));
  std::copy_n(bytes.begin() + o.position, n, static_cast<uint8_t*>(buffer));
  o.position += n;
  return static_cast<int32_t>(n);
}
int32_t mem_write(int32_t file, const void* data, int32_t count) {
  auto& o = fs->open.at(file);
  auto& bytes = fs->files[o.name];
  if (bytes.size() < static_cast<size_t>(o.position + count)) bytes.resize(o.position + count);
  std::copy_n(static_cast<const uint8_t*>(data), count, bytes.begin() + o.position);
  o.position += count;
  fs->write_sizes.push_back(count);
  return count;
}
int32_t mem_lseek(int32_t file, int32_t offset, int32_t origin) {
  auto& o = fs->open.at(file);
  long base = origin == 0 ? 0 : origin == 1 ? o.position : static_cast<long>(fs->files[o.name].size());
  o.position = base + offset;
  return static_cast<int32_t>(o.position);
}

class FileFlexIo : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    fs = &files;
  }
  void TearDown() override {
    fs = nullptr;
    FileTest::TearDown();
  }
  void register_all() {
    EXPECT_EQ(FlexOpenInit(mem_open), 0);
    EXPECT_EQ(FlexCloseInit(mem_close), 0);
    EXPECT_EQ(FlexReadInit(mem_read), 0);
    EXPECT_EQ(FlexWriteInit(mem_write), 0);
    EXPECT_EQ(FlexLseekInit(mem_lseek), 0);
  }
  MemoryFiles files;
};

TEST_F(FileFlexIo, WithAllFiveHooksALoadAndASaveTouchNoFile) {
  register_all();
  const NaivePage a = random_page(90, 33, 5), b = random_page(70, 21, 6);
  TiffMaker m;
  files.files["virtual/in.tif"] = m.build({m.raw_page(a, 8)});
  const auto before = std::filesystem::current_path();
  int16_t h = TbLoadImage("virtual/in.tif", "FLEX_IO=1");
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(a, page_of(h)));
  ASSERT_EQ(SaveImage(h, "virtual/out.tif", "FLEX_IO=1 -t4"), 0) << shown;
  int16_t second = handle_of(b);
  ASSERT_EQ(SaveImage(second, "virtual/out.tif", "FLEX_IO=1 -t3 APPEND=1 TIFF_PAGENUMS=1"), 0) << shown;
  EXPECT_FALSE(std::filesystem::exists("virtual"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(std::filesystem::current_path(), before);
  for (const std::string& name : files.opened_names) EXPECT_EQ(name.rfind("virtual/", 0), 0u) << name;

  int16_t p1 = TbLoadImage("virtual/out.tif", "FLEX_READ=1 QZPAGE=1");
  int16_t p2 = TbLoadImage("virtual/out.tif", "FLEX_READ=1 QZPAGE=2");
  ASSERT_GE(p1, 0) << shown;
  ASSERT_GE(p2, 0) << shown;
  EXPECT_TRUE(same_page(a, page_of(p1)));
  EXPECT_TRUE(same_page(b, page_of(p2)));
  EXPECT_EQ(TbMorePages(p1), 1);
  EXPECT_TRUE(files.open.empty()) << "every file the hooks opened was closed";
  for (int16_t x : {h, second, p1, p2}) FreeImage(x);
}

TEST_F(FileFlexIo, PagesAppendedAndReadThroughTheHooksFollowTheChain) {
  // Files behind the hooks have no identity: nothing is kept of their
  // chains but the page read last, for the page after it. Pages in order,
  // then out of order, then another file under the hooks.
  register_all();
  std::vector<NaivePage> pages;
  for (uint32_t i = 0; i < 60; ++i) {
    pages.push_back(random_page(30 + i % 11, 1 + i % 4, 300 + i));
    int16_t h = handle_of(pages.back());
    ASSERT_EQ(SaveImage(h, "book.tif", i == 0 ? "FLEX_IO=1 -t4" : "FLEX_IO=1 -t4 APPEND=1"), 0) << shown;
    FreeImage(h);
  }
  auto load = [&](const char* name, int n, int16_t* more) {
    std::string options = "FLEX_READ=1 QZPAGE=" + std::to_string(n);
    int16_t h = TbLoadImage(name, options.c_str());
    EXPECT_GE(h, 0) << n << shown;
    if (h < 0) return NaivePage();
    NaivePage p = page_of(h);
    *more = TbMorePages(h);
    FreeImage(h);
    return p;
  };
  int16_t more = -1;
  for (int n = 1; n <= 60; ++n) {
    ASSERT_TRUE(same_page(pages[n - 1], load("book.tif", n, &more))) << n;
    EXPECT_EQ(more, n < 60 ? 1 : 0) << n;
  }
  for (int n : {5, 6, 3, 60, 59, 2}) EXPECT_TRUE(same_page(pages[n - 1], load("book.tif", n, &more))) << n;
  // A second file whose page 3 comes after page 2 of the first.
  TiffMaker m;
  files.files["other.tif"] = m.build({m.raw_page(pages[10]), m.raw_page(pages[11]), m.raw_page(pages[12])});
  EXPECT_TRUE(same_page(pages[1], load("book.tif", 2, &more)));
  EXPECT_TRUE(same_page(pages[12], load("other.tif", 3, &more)));
  EXPECT_EQ(more, 0);
  EXPECT_TRUE(files.open.empty());
  EXPECT_EQ(work_blocks(), 0u);
}

// A write hook that fails once the file holds 200 bytes.
int32_t filling_write(int32_t file, const void* data, int32_t count) {
  const auto& o = fs->open.at(file);
  if (o.position + count > 200) return -1;
  return mem_write(file, data, count);
}

TEST_F(FileFlexIo, WithWriteHooksTheBytesGoToTheCallerUnderTheTargetName) {
  // The library stages only its own files: through the hooks it opens the
  // name it was given (create and truncate, as before), writes and closes;
  // it renames, removes and cuts nothing. The caller learns of a failure
  // from the save's result.
  register_all();
  int16_t h = handle_of(random_page(300, 80, 12, PageStyle::Noise));
  files.files["virtual/out.tif"] = {1, 2, 3};
  ASSERT_EQ(SaveImage(h, "virtual/out.tif", "FLEX_WRITE=1 -t1"), 0) << shown;
  EXPECT_EQ(files.opened_names, std::vector<std::string>{"virtual/out.tif"});
  const std::vector<uint8_t> saved = files.files["virtual/out.tif"];
  EXPECT_GT(saved.size(), 3u);
  EXPECT_EQ(FlexWriteInit(filling_write), 0);
  EXPECT_EQ(SaveImage(h, "virtual/out.tif", "FLEX_WRITE=1 -t1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files.count("virtual/out.tif"), 1u) << "the caller's file is the caller's to keep or drop";
  EXPECT_EQ(SaveImage(h, "virtual/out.tif", "FLEX_WRITE=1 APPEND=1 -t1"), -1);
  EXPECT_TRUE(files.open.empty());
  for (const std::string& name : files.opened_names) EXPECT_EQ(name, "virtual/out.tif");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(work_blocks(), 0u);
  FreeImage(h);
}

// A write hook that, on its first call, tries a save and a load of other
// images from inside the running save.
int16_t nested_handle = -1;
int nested_save = 1, nested_load = 1, nested_codes = 0;
int32_t nesting_write(int32_t file, const void* data, int32_t count) {
  if (nested_save == 1) {
    nested_save = SaveImage(nested_handle, "virtual/inner.tif", "FLEX_WRITE=1 OUTPUT_BUFFER=300 -t4");
    nested_codes = TbError();
    nested_load = TbLoadImage("virtual/outer.tif", "FLEX_READ=1");
    nested_codes = nested_codes * 10000 + TbError();
  }
  return mem_write(file, data, count);
}

TEST_F(FileFlexIo, ASaveOrLoadFromInsideARunningSaveIsRefusedAndTheSaveCompletes) {
  // The format settings, the held TIFF directory and the outputs serve one
  // save at a time: a save started from the hook once took the running
  // save's directory away (a crash).
  register_all();
  EXPECT_EQ(FlexWriteInit(nesting_write), 0);
  const NaivePage outer = random_page(400, 120, 13, PageStyle::Noise);
  int16_t h = handle_of(outer);
  nested_handle = handle_of(random_page(90, 40, 14, PageStyle::Mixed));
  nested_save = nested_load = 1;
  ASSERT_EQ(SaveImage(h, "virtual/outer.tif", "FLEX_WRITE=1 OUTPUT_BUFFER=1000 -t1"), 0) << shown;
  EXPECT_EQ(nested_save, -1);
  EXPECT_EQ(nested_load, -1);
  EXPECT_EQ(nested_codes, 4004 * 10000 + 4003);
  EXPECT_NE(shown.find("ANOTHER CAN NOT START INSIDE IT"), std::string::npos) << shown;
  EXPECT_EQ(files.files.count("virtual/inner.tif"), 0u);
  EXPECT_TRUE(files.open.empty());
  EXPECT_EQ(FlexWriteInit(mem_write), 0);
  int16_t a = TbLoadImage("virtual/outer.tif", "FLEX_READ=1");
  ASSERT_GE(a, 0) << shown;
  EXPECT_TRUE(same_page(outer, page_of(a)));
  EXPECT_EQ(work_blocks(), 0u);
  for (int16_t x : {h, nested_handle, a}) FreeImage(x);
}

// A read hook that reports 16 bytes more than it was asked for when asked
// for more than 4096 (the strip reads).
int32_t overclaiming_read(int32_t file, void* buffer, int32_t count) {
  int32_t n = mem_read(file, buffer, count);
  return n > 0 && count > 4096 ? count + 16 : n;
}

TEST_F(FileFlexIo, AReadHookClaimingMoreThanItWasAskedForFailsTheRead) {
  // A G3 strip of noise, far over 32767 bytes, is read in pieces: the
  // overclaim once moved the next piece 16 bytes on and left bytes never
  // read in the strip.
  int16_t noise = handle_of(random_page(1000, 200, 7, PageStyle::Noise));
  ASSERT_EQ(SaveImage(noise, path("noise.tif").c_str(), "-t3"), 0);
  FreeImage(noise);
  files.files["big.tif"] = read_file(path("noise.tif"));
  ASSERT_GT(files.files["big.tif"].size(), 40000u);
  register_all();
  EXPECT_EQ(FlexReadInit(overclaiming_read), 0);
  EXPECT_EQ(TbLoadImage("big.tif", "FLEX_READ=1"), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_NE(shown.find("WARNING--BAD IMAGE DATA, TRUNCATING IMAGE!"), std::string::npos) << shown;
  EXPECT_NE(shown.find("READ ERROR 22 READING IMAGE\nI/O ERROR"), std::string::npos) << shown;
  EXPECT_TRUE(files.open.empty());
  EXPECT_EQ(work_blocks(), 0u);
}

// A read hook that gives at most 7 bytes a call, as a read of a pipe
// or socket may: fewer bytes than asked are not the end of the file (nor
// fewer bytes taken a failed write).
int32_t trickling_read(int32_t file, void* buffer, int32_t count) {
  return mem_read(file, buffer, std::min<int32_t>(count, 7));
}

// A write hook that takes at most 5 bytes a call.
int32_t trickling_write(int32_t file, const void* data, int32_t count) {
  return mem_write(file, data, std::min<int32_t>(count, 5));
}

TEST_F(FileFlexIo, HooksGivingOrTakingFewerBytesThanAskedAreAskedAgain) {
  register_all();
  EXPECT_EQ(FlexReadInit(trickling_read), 0);
  EXPECT_EQ(FlexWriteInit(trickling_write), 0);
  const NaivePage first = random_page(900, 200, 51, PageStyle::Noise);
  const NaivePage second = random_page(700, 150, 52, PageStyle::Text);
  for (const char* save : {"-t4", "-t3", "-t1", "-x", "-b", "-c"}) {
    SCOPED_TRACE(save);
    files.files.clear();
    int16_t a = handle_of(first), b = handle_of(second);
    ASSERT_EQ(SaveImage(a, "book", (std::string(save) + " FLEX_WRITE=1").c_str()), 0) << shown;
    const bool book = std::string(save).rfind("-t", 0) == 0;
    if (book) {
      ASSERT_EQ(SaveImage(b, "book", (std::string(save) + " FLEX_WRITE=1 APPEND=1").c_str()), 0) << shown;
    }
    FreeImage(a);
    FreeImage(b);
    ASSERT_GT(files.files["book"].size(), 3000u);
    for (int page = 1; page <= (book ? 2 : 1); ++page) {
      shown.clear();
      const int16_t h = TbLoadImage("book", ("FLEX_READ=1 QZPAGE=" + std::to_string(page)).c_str());
      ASSERT_GE(h, 0) << shown;
      EXPECT_TRUE(same_page(page == 1 ? first : second, page_of(h))) << page << shown;
      EXPECT_EQ(TbMorePages(h), book && page == 1 ? 1 : 0);
      FreeImage(h);
    }
    EXPECT_TRUE(files.open.empty());
  }
  EXPECT_EQ(work_blocks(), 0u);
}

// A read hook whose storage fails once `failing_after` bytes have been
// read: the read that would pass them gives -1, as the system's read does.
long failing_after = -1;
int32_t failing_read(int32_t file, void* buffer, int32_t count) {
  if (failing_after >= 0 && count > failing_after) return -1;
  const int32_t n = mem_read(file, buffer, count);
  if (failing_after >= 0) failing_after -= n;
  return n;
}

TEST_F(FileFlexIo, AReadHookThatFailsFailsTheLoadInsteadOfEndingThePage) {
  // A hook's -1 is the caller's storage failing, not the end of the file:
  // the page it cut short, or the first page of a book said to be its
  // last, never comes back as a page read whole.
  register_all();
  EXPECT_EQ(FlexReadInit(failing_read), 0);
  const NaivePage first = random_page(400, 120, 41, PageStyle::Noise);
  const NaivePage second = random_page(400, 120, 42, PageStyle::Text);
  TiffMaker m;
  files.files["book.tif"] = m.build({m.raw_page(first, 8), m.raw_page(second, 8)});
  const long size = static_cast<long>(files.files["book.tif"].size());
  for (const int page : {1, 2}) {
    const std::string options = "FLEX_READ=1 QZPAGE=" + std::to_string(page);
    const NaivePage& expected = page == 1 ? first : second;
    int failed = 0;
    bool loaded = false;
    for (long budget = 0; budget <= 4 * size && !loaded; budget += 97) {
      shown.clear();
      failing_after = budget;
      const int16_t h = TbLoadImage("book.tif", options.c_str());
      failing_after = -1;
      EXPECT_TRUE(files.open.empty()) << options << " " << budget;
      EXPECT_EQ(work_blocks(), 0u) << options << " " << budget;
      if (h < 0) {
        ++failed;
        EXPECT_EQ(TbError(), 4003) << options << " " << budget;
        EXPECT_NE(shown.find("READ ERROR 22 READING IMAGE\nI/O ERROR"), std::string::npos)
            << options << " " << budget << shown;
        continue;
      }
      loaded = true;
      EXPECT_TRUE(same_page(expected, page_of(h))) << options << " " << budget;
      EXPECT_EQ(TbMorePages(h), page == 1 ? 1 : 0) << options;
      FreeImage(h);
    }
    EXPECT_GT(failed, 0) << options;
    EXPECT_TRUE(loaded) << options;
  }
}

TEST_F(FileFlexIo, EmptyHooksFailTheCallInsteadOfCallingNothing) {
  TiffMaker m;
  files.files["in.tif"] = m.build({m.raw_page(random_page(10, 10, 1))});
  EXPECT_EQ(TbLoadImage("in.tif", "FLEX_READ=1"), -1);  // no open hook
  EXPECT_EQ(FlexOpenInit(mem_open), 0);
  EXPECT_EQ(FlexCloseInit(mem_close), 0);
  EXPECT_EQ(TbLoadImage("in.tif", "FLEX_READ=1"), -1);  // no read hook
  EXPECT_TRUE(files.open.empty());
  int16_t h = handle_of(random_page(10, 10, 2));
  EXPECT_EQ(SaveImage(h, "out.tif", "FLEX_WRITE=1"), -1);  // no write or seek hook
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(work_blocks(), 0u);
  FreeImage(h);
}

TEST_F(FileFlexIo, RegistrationSetsTheCodeOnlyForAnEmptyHook) {
  set_last_error(1234);
  EXPECT_EQ(FlexReadInit(mem_read), 0);
  EXPECT_EQ(TbError(), 1234);
  EXPECT_EQ(flex_read, mem_read);
  EXPECT_EQ(FlexReadInit(nullptr), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(flex_read, nullptr);
  for (int16_t r : {FlexOpenInit(nullptr), FlexCloseInit(nullptr), FlexWriteInit(nullptr), FlexLseekInit(nullptr)}) {
    EXPECT_EQ(r, -1);
  }
}

TEST_F(FileFlexIo, TheOutputBufferHandsTheHookWholeBuffers) {
  register_all();
  option_put("FLEX_WRITE=1");
  option_put("OUTPUT_BUFFER=4096");
  flex_set_mode();
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  int file = flex_open_write("buffered", kOpenReadWrite | kOpenCreate, 0);
  ASSERT_GE(file, 0);
  // One write larger than two buffers, then small pieces.
  EXPECT_EQ(flex_write_bytes(file, data.data(), 9000), 9000);
  EXPECT_EQ(files.write_sizes, (std::vector<int32_t>{4096, 4096}));
  EXPECT_EQ(flex_write_bytes(file, data.data() + 9000, 1000), 1000);
  EXPECT_EQ(flex_close_write(file), 0);
  EXPECT_EQ(files.write_sizes, (std::vector<int32_t>{4096, 4096, 1808}));
  EXPECT_EQ(files.files["buffered"], data);
  option_remove("FLEX_WRITE");
  option_remove("OUTPUT_BUFFER");

  // A whole save through the buffer writes the same file as without it.
  const NaivePage page = random_page(500, 200, 8, PageStyle::Noise);
  int16_t h = handle_of(page);
  ASSERT_EQ(SaveImage(h, "plain.tif", "FLEX_WRITE=1 -t1S"), 0);
  files.write_sizes.clear();
  ASSERT_EQ(SaveImage(h, "buffered.tif", "FLEX_WRITE=1 OUTPUT_BUFFER=1000 -t1S"), 0);
  EXPECT_EQ(files.files["plain.tif"], files.files["buffered.tif"]);
  for (int32_t n : files.write_sizes) EXPECT_LE(n, 1000);
  FreeImage(h);
}

TEST_F(FileFlexIo, PreloadedBlocksAreReadAsOneFile) {
  const NaivePage page = random_page(123, 45, 9);
  TiffMaker m;
  std::vector<uint8_t> bytes = m.build({m.raw_page(page, 10)});
  // Three blocks of the caller's, read as one file.
  const size_t cut1 = 100, cut2 = bytes.size() / 2;
  ASSERT_EQ(PreFlexImage(bytes.data(), cut1), 0);
  ASSERT_EQ(PreFlexImage(bytes.data() + cut1, static_cast<int32_t>(cut2 - cut1)), 0);
  ASSERT_EQ(PreFlexImage(bytes.data() + cut2, static_cast<int32_t>(bytes.size() - cut2)), 0);
  EXPECT_TRUE(preflex_has_chain());
  EXPECT_EQ(work_blocks(), 0u);
  option_put("PREFLEX=1");
  flex_set_mode();
  EXPECT_EQ(flex_seek(0, 0, 2), static_cast<long>(bytes.size()));
  option_remove("PREFLEX");
  int16_t h = TbLoadImage("not a file name", "PREFLEX=1");
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_FALSE(preflex_has_chain());  // the read's close dropped it
  FreeImage(h);

  EXPECT_EQ(TbLoadImage("again", "PREFLEX=1"), -1);  // nothing preloaded now
  EXPECT_EQ(PreFlexImage(nullptr, 10), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_EQ(PreFlexImage(bytes.data(), 0), -1);
}

TEST_F(FileFlexIo, TheBufferedStreamReadsBytesInOrderAndSeeks) {
  std::vector<uint8_t> bytes(25000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  write_file(path("stream.bin"), bytes);
  flex_set_mode();
  ASSERT_EQ(flex_stream_open(path("stream.bin").c_str()), 1);
  EXPECT_EQ(flex_stream_open(path("stream.bin").c_str()), 0);  // already open
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(flex_stream_getc(1), bytes[i]) << i;
  EXPECT_EQ(flex_stream_getc(1), -1);
  EXPECT_EQ(flex_stream_seek(1, 12345, 0), 12345);
  EXPECT_EQ(flex_stream_getc(1), bytes[12345]);
  EXPECT_EQ(flex_stream_getc(2), -1);
  EXPECT_EQ(flex_stream_seek(2, 0, 0), -1);
  flex_stream_close(1);
  EXPECT_EQ(flex_stream_getc(1), -1);
  EXPECT_EQ(flex_stream_open(path("missing.bin").c_str()), 0);
}

}  // namespace
}  // namespace qz::test
