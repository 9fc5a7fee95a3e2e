// Appending pages and reading pages of long files: what a save or load
// learns of a file's directory chain is kept between calls (so page n costs
// no walk over the n - 1 pages before it), a long appended file reads back
// page by page, loops are still refused, and a file that changed behind
// what was kept is walked again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/file_guard.h"
#include "lib/base/test_hooks.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/tiff_chain.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

constexpr char kLoops[] = "\nTIFF DIRECTORY CHAIN OF THE OUTPUT FILE LOOPS; PAGE NOT APPENDED";

// Small distinct pages: page i of a book.
NaivePage book_page(uint32_t i) {
  return random_page(24 + i % 37, 1 + i % 3, 7000 + i, i % 2 ? PageStyle::Text : PageStyle::Mixed);
}

class TiffAppendChain : public FileTest {
 protected:
  // Saves the page at the end of the file (as its first page when first).
  void append(const NaivePage& page, const std::string& file, bool first, const char* more = "") {
    int16_t h = handle_of(page);
    std::string options = std::string(first ? "-t4 " : "-t4 APPEND=1 ") + more;
    ASSERT_EQ(SaveImage(h, file.c_str(), options.c_str()), 0) << TbError() << shown;
    FreeImage(h);
  }
  NaivePage load(const std::string& file, int page, int16_t* more = nullptr) {
    std::string options = "QZPAGE=" + std::to_string(page);
    int16_t h = TbLoadImage(file.c_str(), options.c_str());
    EXPECT_GE(h, 0) << "page " << page << " " << shown;
    if (h < 0) return NaivePage();
    NaivePage p = page_of(h);
    if (more) *more = TbMorePages(h);
    FreeImage(h);
    return p;
  }
  // The next-directory word of a directory of the file.
  static size_t link_of(const std::vector<uint8_t>& bytes, uint32_t directory) {
    TiffMaker m;
    return directory + 2 + 12 * m.get16(bytes, directory);
  }
};

#ifdef QZ_HAVE_LIBTIFF
// A page of the file as libtiff decodes it (index from 0).
NaivePage libtiff_page(const std::string& file, tdir_t index) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (!tif) return NaivePage();
  NaivePage page;
  if (TIFFSetDirectory(tif, index)) {
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    page = NaivePage(width, height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
        ADD_FAILURE() << "libtiff cannot read row " << y << " of page " << index;
        break;
      }
      for (uint32_t x = 0; x < width; ++x) {
        const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
        page.set(x, y, photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit);
      }
    }
  } else {
    ADD_FAILURE() << "libtiff finds no page " << index;
  }
  TIFFClose(tif);
  return page;
}
#endif

TEST_F(TiffAppendChain, TwoThousandAppendedPagesReadBackPageByPage) {
  constexpr uint32_t kPages = 2000;
  const std::string file = path("book.tif");
  std::vector<NaivePage> pages;
  const uint64_t steps_before = ChainReader::steps_taken();
  for (uint32_t i = 0; i < kPages; ++i) {
    pages.push_back(book_page(i));
    append(pages.back(), file, i == 0, "TIFF_PAGENUMS=1");
    if (HasFatalFailure()) return;
  }
  // No walk over the chain: a few directory headers read per page.
  EXPECT_LE(ChainReader::steps_taken() - steps_before, 3u * kPages);

  // Page numbers: the first page holds the total, the others their number.
  auto dirs = parse_tiff(read_file(file));
  ASSERT_EQ(dirs.size(), 100u);  // the parser stops at 100
  EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, kPages}));
  EXPECT_EQ(dirs[1].find(297)->numbers, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(dirs[99].find(297)->numbers, (std::vector<uint32_t>{99, 0}));

#ifdef QZ_HAVE_LIBTIFF
  {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), kPages);
    TIFFClose(tif);
    for (tdir_t i : {0u, 1u, 2u, 999u, 1998u, 1999u}) {
      EXPECT_TRUE(same_page(pages[i], libtiff_page(file, i))) << "libtiff, page " << i + 1;
    }
  }
#endif

  // The library, page after page as a caller does while TbMorePages says
  // so: every page, and no walk over the pages before.
  tiff_chain_forget_all();  // as a new process would find it
  const uint64_t read_before = ChainReader::steps_taken();
  for (uint32_t n = 1; n <= kPages; ++n) {
    int16_t more = -1;
    NaivePage back = load(file, static_cast<int>(n), &more);
    ASSERT_TRUE(same_page(pages[n - 1], back)) << "page " << n;
    ASSERT_EQ(more, n < kPages ? 1 : 0) << "page " << n;
  }
  EXPECT_LE(ChainReader::steps_taken() - read_before, 3u * kPages);
  // Pages in any order.
  for (int n : {1999, 7, 2000, 1000, 2, 1, 1500}) {
    EXPECT_TRUE(same_page(pages[n - 1], load(file, n))) << "page " << n;
  }
  shown.clear();
  EXPECT_EQ(TbLoadImage(file.c_str(), "QZPAGE=2001"), -1);
  EXPECT_NE(shown.find("\nPAGE 2001 NOT FOUND, 2000 PAGES IN TIFF FILE "), std::string::npos) << shown;
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(TiffAppendChain, BigEndianPagesAppendAndReadBackFromAForeignFile) {
  // A file the library did not write: the first append walks it once.
  TiffMaker m(true);
  std::vector<NaivePage> pages;
  std::vector<TiffPage> made;
  for (uint32_t i = 0; i < 40; ++i) {
    pages.push_back(book_page(i));
    made.push_back(m.raw_page(pages.back()));
  }
  const std::string file = path("mm.tif");
  write_file(file, m.build(made));
  for (uint32_t i = 40; i < 240; ++i) {
    pages.push_back(book_page(i));
    append(pages.back(), file, false);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(read_file(file)[0], 'M');
  for (int n : {1, 40, 41, 42, 120, 239, 240}) {
    EXPECT_TRUE(same_page(pages[n - 1], load(file, n))) << "page " << n;
  }
}

TEST_F(TiffAppendChain, PageNumbersAddedToALongFileMoveOnlyItsFirstDirectory) {
  // Pages without page numbers, then appends that ask for them: the first
  // directory is rewritten at the end of the file, the chain is kept.
  const std::string file = path("late.tif");
  std::vector<NaivePage> pages;
  for (uint32_t i = 0; i < 6; ++i) {
    pages.push_back(book_page(i));
    append(pages.back(), file, i == 0, i < 4 ? "" : "TIFF_PAGENUMS=1");
    if (HasFatalFailure()) return;
  }
  auto dirs = parse_tiff(read_file(file));
  ASSERT_EQ(dirs.size(), 6u);
  EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(dirs[4].find(297)->numbers, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(dirs[5].find(297)->numbers, (std::vector<uint32_t>{2, 0}));
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(same_page(pages[n - 1], load(file, n))) << "page " << n;
  // The same from a single page, whose directory is also the last one.
  const std::string one = path("one.tif");
  append(pages[0], one, true);
  append(pages[1], one, false, "TIFF_PAGENUMS=1");
  append(pages[2], one, false, "TIFF_PAGENUMS=1");
  dirs = parse_tiff(read_file(one));
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, 3}));
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(same_page(pages[n - 1], load(one, n))) << "page " << n;
}

TEST_F(TiffAppendChain, ALoopInTheOutputIsStillRefused) {
  TiffMaker m;
  const NaivePage a = book_page(1), b = book_page(2), c = book_page(3);
  // Page 3 points back at page 2.
  auto f = m.build({m.raw_page(a), m.raw_page(b), m.raw_page(c)});
  m.put32(f, link_of(f, m.directory_offset(2)), m.directory_offset(1));
  const std::string file = path("loop.tif");
  write_file(file, f);
  // Reading it first leaves what the reader learned in the cache.
  EXPECT_TRUE(same_page(c, load(file, 3)));
  for (int round = 0; round < 2; ++round) {
    shown.clear();
    int16_t h = handle_of(a);
    EXPECT_EQ(SaveImage(h, file.c_str(), "-t4 APPEND=1"), -1) << "round " << round;
    EXPECT_EQ(TbError(), 4004);
    EXPECT_NE(shown.find(kLoops), std::string::npos) << shown;
    FreeImage(h);
  }
  // A single page that is its own next page.
  auto one = m.build({m.raw_page(a)});
  m.put32(one, link_of(one, m.directory_offset(0)), m.directory_offset(0));
  write_file(path("self.tif"), one);
  shown.clear();
  int16_t h = handle_of(b);
  EXPECT_EQ(SaveImage(h, path("self.tif").c_str(), "-t4 APPEND=1"), -1);
  EXPECT_NE(shown.find(kLoops), std::string::npos) << shown;
  // A directory past the end of the file.
  auto broken = m.build({m.raw_page(a)});
  m.put32(broken, link_of(broken, m.directory_offset(0)), 0x7FFFFF00u);
  write_file(path("broken.tif"), broken);
  shown.clear();
  EXPECT_EQ(SaveImage(h, path("broken.tif").c_str(), "-t4 APPEND=1"), -1);
  EXPECT_NE(shown.find("OF THE OUTPUT FILE IS UNREADABLE"), std::string::npos) << shown;
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

// Sets the file's modification time (the change time moves on regardless).
void set_modified(const std::string& file, const struct timespec& when) {
  struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec modified(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

TEST_F(TiffAppendChain, AFileChangedBehindTheCacheIsWalkedAgain) {
  const std::string file = path("changed.tif");
  std::vector<NaivePage> pages;
  for (uint32_t i = 0; i < 4; ++i) {
    pages.push_back(book_page(i));
    append(pages.back(), file, i == 0);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(tiff_chain_records(), 1u);
  // Someone else makes page 1 its own next page. The size stays, and so
  // does the modification time (set back); the last pages are untouched,
  // so only the file's change time tells.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const struct timespec before = modified(file);
  auto bytes = read_file(file);
  TiffMaker m;
  const uint32_t first = m.get32(bytes, 4);
  m.put32(bytes, link_of(bytes, first), first);
  write_file(file, bytes);
  set_modified(file, before);
  shown.clear();
  int16_t h = handle_of(pages[0]);
  EXPECT_EQ(SaveImage(h, file.c_str(), "-t4 APPEND=1"), -1);
  EXPECT_NE(shown.find(kLoops), std::string::npos) << shown;
  FreeImage(h);

  // Replaced by another file of the same name: its own chain is used.
  append(pages[2], file, true);
  append(pages[3], file, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  TiffMaker other;
  write_file(file, other.build({other.raw_page(pages[1]), other.raw_page(pages[0]), other.raw_page(pages[2])}));
  append(pages[3], file, false);
  EXPECT_EQ(parse_tiff(read_file(file)).size(), 4u);
  const std::vector<int> order = {1, 0, 2, 3};
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(same_page(pages[order[n - 1]], load(file, n))) << "page " << n;

  // The reader: page 3 is read, then the file is rewritten with other
  // pages; page 3 is the new page 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  TiffMaker third;
  write_file(file, third.build({third.raw_page(pages[3]), third.raw_page(pages[2]), third.raw_page(pages[0])}));
  int16_t more = -1;
  EXPECT_TRUE(same_page(pages[0], load(file, 3, &more)));
  EXPECT_EQ(more, 0);
  EXPECT_TRUE(same_page(pages[2], load(file, 2)));
}

// A file cut short inside its chain: the last link leads past its end. The
// walk does not follow it into the bytes of the page being appended (it
// would read them as a directory and link the page into itself, a broken
// file saved as a success): the append fails and the file stays as it was.
TEST_F(TiffAppendChain, ALinkPastTheEndOfAFileCutShortIsNotFollowedIntoTheNewPage) {
  const std::string file = path("cut.tif");
  TiffMaker m;
  std::vector<uint8_t> bytes = m.build({m.raw_page(book_page(0)), m.raw_page(book_page(1)), m.raw_page(book_page(2))});
  const uint32_t third = m.directory_offset(2);
  ASSERT_EQ(m.get32(bytes, link_of(bytes, m.directory_offset(1))), third);
  bytes.resize(third);
  for (const bool old_path : {false, true}) {
    SCOPED_TRACE(old_path ? "strips written apart" : "strips held");
    test_hooks().append_writes_each_piece = old_path;
    write_file(file, bytes);
    shown.clear();
    const int16_t h = handle_of(book_page(3));
    EXPECT_EQ(SaveImage(h, file.c_str(), "-t4 APPEND=1"), -1);
    EXPECT_NE(shown.find("UNREADABLE"), std::string::npos) << shown;
    EXPECT_EQ(read_file(file), bytes);
    FreeImage(h);
  }
  test_hooks().append_writes_each_piece = false;
}

// A TIFF file places its pages by 32-bit offsets: an append that would
// end past 4 GB fails and leaves the file as it was. (Its later strip
// offsets were once cut to 32 bits and led back into the first page, and
// the save said it was done.) The file is a page followed by a hole up to
// just under 4 GB, which takes no room on the disk.
TEST_F(TiffAppendChain, AnAppendEndingPast4GBFailsAndLeavesTheFile) {
  const std::string file = path("huge.tif");
  const NaivePage page = random_page(2000, 300, 77, PageStyle::Noise);
  append(page, file, true);
  const std::vector<uint8_t> head = read_file(file);
  for (const long size : {4294967296L - 2000, 4294967296L + 5000}) {
    if (::truncate(file.c_str(), size) != 0) GTEST_SKIP() << "the file system holds no file of 4 GB";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (st.st_blocks * 512L > 64L * 1024 * 1024) GTEST_SKIP() << "the file system fills holes";
    shown.clear();
    const int16_t h = handle_of(page);
    EXPECT_EQ(SaveImage(h, file.c_str(), "-t4 -S APPEND=1"), -1) << size;
    FreeImage(h);
    EXPECT_EQ(TbError(), 4004) << size;
    EXPECT_NE(shown.find("PAST THE 4 GB ITS OFFSETS CAN REACH"), std::string::npos) << size << shown;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> start(head.size());
    EXPECT_EQ(std::fread(start.data(), 1, start.size(), f), start.size());
    std::fclose(f);
    EXPECT_EQ(start, head) << size;
    int16_t more = 0;
    EXPECT_TRUE(same_page(page, load(file, 1, &more)));
    EXPECT_EQ(more, 0);
  }
}

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// A long batch: every file is new to the process (a new name and inode;
// all 500 or 1,000 of a run are there at once). The cache
// keeps a few records however many files pass, and the heap after 1,500
// files is what it was after 500 (a record kept per file would be some
// 100 bytes each). malloc's own figure is not exact (blocks parked in its
// per-thread cache count as in use): the slack covers that, not a growth
// with the files.
TEST_F(TiffAppendChain, ABatchOfManyNewFilesHoldsNoMoreMemory) {
  const int16_t h = handle_of(book_page(1));
  const std::string first = path("batch.tif");
  ASSERT_EQ(SaveImage(h, first.c_str(), "-t4"), 0);
  const std::vector<uint8_t> bytes = read_file(first);
  FreeImage(h);
  auto heap = [] {
    return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes()
                                                   : mallinfo2().uordblks;
  };
  auto run = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string f = path("b" + std::to_string(i) + ".tif");
      write_file(f, bytes);
      const int16_t back = TbLoadImage(f.c_str(), "");
      ASSERT_GE(back, 0);
      FreeImage(back);
      ASSERT_LE(tiff_chain_records(), 8u);
      shown.clear();  // the fixture keeps the messages: not the library's memory
    }
    for (int i = from; i < to; ++i) std::remove(path("b" + std::to_string(i) + ".tif").c_str());
  };
  run(0, 500);
  const size_t settled = heap();
  run(500, 1500);
  const size_t later = heap();
  EXPECT_LE(later, settled + (__sanitizer_get_current_allocated_bytes ? 0 : 4096))
      << "grew by " << (later - settled) << " bytes over 1,000 files";
}

TEST_F(TiffAppendChain, TheCacheKeepsAFewFilesAndTbDoneEmptiesIt) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(path("f" + std::to_string(i) + ".tif"));
    append(book_page(i), files.back(), true);
    append(book_page(i + 1), files.back(), false);
  }
  EXPECT_LE(tiff_chain_records(), 8u);
  EXPECT_GE(tiff_chain_records(), 1u);
  // Every file still takes pages, cached or not.
  for (const std::string& f : files) append(book_page(3), f, false);
  for (const std::string& f : files) EXPECT_EQ(parse_tiff(read_file(f)).size(), 3u) << f;
  // A failed save forgets its file.
  int16_t h = handle_of(book_page(1));
  write_file(path("text.tif"), {'n', 'o', 't', ' ', 't', 'i', 'f', 'f'});
  EXPECT_EQ(SaveImage(h, path("text.tif").c_str(), "-t4 APPEND=1"), -1);
  FreeImage(h);
  TbDone();
  EXPECT_EQ(tiff_chain_records(), 0u);
}


// Appends sync the file for a run of pages, not before each link: the file
// is listed with a descriptor of its own that holds no lock (another
// writer takes the lock as soon as an append returns), at most four files
// are listed however many take pages, TbDone syncs and closes them all, and
// the file is byte for byte the one that appends synced page by page make.
TEST_F(TiffAppendChain, AppendsAreSyncedInRunsWithoutHoldingTheLock) {
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  TbDone();
  ASSERT_EQ(flex_unsynced_appended_files(), 0u);
  const auto before = open_descriptors();
  const std::string runs = path("runs.tif"), each = path("each.tif");
  append(book_page(0), runs, true);
  for (uint32_t i = 1; i <= 5; ++i) {
    append(book_page(i), runs, false);
    EXPECT_EQ(flex_unsynced_appended_files(), 1u);
    const int other = ::open(runs.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(try_lock_whole_file(other)) << "the lock outlived append " << i;
    ::close(other);
  }
  test_hooks().append_syncs_each_page = true;
  append(book_page(0), each, true);
  for (uint32_t i = 1; i <= 5; ++i) append(book_page(i), each, false);
  test_hooks().append_syncs_each_page = false;
  EXPECT_EQ(flex_unsynced_appended_files(), 1u) << "the page-by-page path listed its file";
  EXPECT_EQ(read_file(runs), read_file(each));
  for (int f = 0; f < 6; ++f) {
    const std::string name = path("many" + std::to_string(f) + ".tif");
    append(book_page(f), name, true);
    append(book_page(f + 1), name, false);
  }
  EXPECT_EQ(flex_unsynced_appended_files(), 4u);
  EXPECT_LE(open_descriptors(), before + 4);
  TbDone();
  EXPECT_EQ(flex_unsynced_appended_files(), 0u);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(parse_tiff(read_file(runs)).size(), 6u);
}

// The descriptor an append keeps for the next one is used only for the
// same file in the state our last append left. Between two of our appends
// someone else appends a page (another process, through the library),
// rewrites the file in place, puts a new file in its place, or removes
// it: our next page goes into the file the name leads to now, after the
// pages it holds, and the file the old descriptor leads to (reached by a
// second name) keeps its bytes.
TEST_F(TiffAppendChain, AFileChangedByAnotherBetweenOurAppendsIsNotWrittenThroughTheKeptDescriptor) {
  const std::vector<NaivePage> ours = {book_page(0), book_page(1), book_page(2)};
  const NaivePage theirs = book_page(3), other = book_page(4);
  enum class Change { kNone, kAppendedByAnotherProcess, kRewrittenInPlace, kReplaced, kRemoved };
  struct Case {
    Change change;
    std::vector<const NaivePage*> expected;  // the pages of the file after our third append
  };
  const Case cases[] = {
      {Change::kNone, {&ours[0], &ours[1], &ours[2]}},
      {Change::kAppendedByAnotherProcess, {&ours[0], &ours[1], &theirs, &ours[2]}},
      {Change::kRewrittenInPlace, {&other, &theirs, &ours[2]}},
      {Change::kReplaced, {&other, &ours[2]}},
      {Change::kRemoved, {&ours[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    const std::string file = path("kept.tif"), second = path("second-name.tif");
    std::remove(file.c_str());
    std::remove(second.c_str());
    append(ours[0], file, true);
    append(ours[1], file, false);
    ASSERT_EQ(flex_kept_append_descriptors(), 1u);
    ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
    const std::vector<uint8_t> two_pages = read_file(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TiffMaker m;
    switch (c.change) {
      case Change::kNone: break;
      case Change::kAppendedByAnotherProcess: {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
          const int16_t h = handle_of(theirs);
          ::_exit(SaveImage(h, file.c_str(), "-t4 APPEND=1") == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        break;
      }
      case Change::kRewrittenInPlace:
        write_file(file, m.build({m.raw_page(other), m.raw_page(theirs)}));
        break;
      case Change::kReplaced: {
        const std::string made = path("made.tif");
        write_file(made, m.build({m.raw_page(other)}));
        ASSERT_EQ(::rename(made.c_str(), file.c_str()), 0);
        break;
      }
      case Change::kRemoved: ASSERT_EQ(::unlink(file.c_str()), 0); break;
    }
    append(ours[2], file, false);
    if (HasFatalFailure()) return;
    ASSERT_EQ(parse_tiff(read_file(file)).size(), c.expected.size());
    for (size_t n = 0; n < c.expected.size(); ++n) {
      EXPECT_TRUE(same_page(*c.expected[n], load(file, static_cast<int>(n + 1)))) << "page " << n + 1;
    }
    if (c.change == Change::kReplaced || c.change == Change::kRemoved) {
      EXPECT_EQ(read_file(second), two_pages) << "the file no longer named was written";
    }
    EXPECT_EQ(flex_kept_append_descriptors(), 1u);
  }
  TbDone();
  EXPECT_EQ(flex_kept_append_descriptors(), 0u);
}

// Appends through the descriptor kept from the last append, with pread and
// pwrite at the position the output tracks, the header as the last append
// left it, the page's strips held to go out with its directory and the
// directory laid out straight from the page's entries, write the same
// bytes as appends that open the file each time, read its header, seek
// before every read and write, write each piece as it comes and lay the
// directory out from a sorted copy of its entries. The book of one case: pages made for it by pages(), saved as a
// new file and appended; both books of a case are compared.
class SamePathBytes : public TiffAppendChain {
 protected:
  // The book made the new way.
  std::vector<uint8_t> compare(const char* first, const char* more,
                               const std::function<std::vector<int16_t>()>& pages) {
    std::vector<uint8_t> books[2];
    for (const bool old_path : {false, true}) {
      const std::vector<int16_t> handles = pages();
      const std::string file = path(old_path ? "old.tif" : "fast.tif");
      test_hooks().append_reopens_each_call = old_path;
      test_hooks().output_seeks_each_io = old_path;
      test_hooks().append_reads_header_each_call = old_path;
      test_hooks().append_writes_each_piece = old_path;
      test_hooks().tiff_directory_built_from_copies = old_path;
      for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(SaveImage(handles[i], file.c_str(), i == 0 ? first : more), 0) << i << shown;
        FreeImage(handles[i]);
      }
      test_hooks().append_reopens_each_call = false;
      test_hooks().output_seeks_each_io = false;
      test_hooks().append_reads_header_each_call = false;
      test_hooks().append_writes_each_piece = false;
      test_hooks().tiff_directory_built_from_copies = false;
      books[old_path] = read_file(file);
      EXPECT_EQ(parse_tiff(books[old_path]).size(), handles.size());
    }
    EXPECT_TRUE(books[0] == books[1]) << more;
    return books[0];
  }
};

// Random pages in both byte orders, with and without page numbers.
TEST_F(SamePathBytes, RandomPages) {
  auto pages = [this] {
    std::vector<int16_t> h;
    for (uint32_t i = 0; i < 8; ++i) h.push_back(handle_of(book_page(i)));
    return h;
  };
  compare("-t4", "-t4 APPEND=1", pages);
  compare("-t4m TIFF_PAGENUMS=1", "-t1 APPEND=1 TIFF_PAGENUMS=1", pages);
  // The first page without page numbers: the second append moves the first
  // directory and rewrites the header, which the third must read anew.
  compare("-t4", "-t4 APPEND=1 TIFF_PAGENUMS=1", pages);
  compare("-t4m", "-t4 APPEND=1 TIFF_PAGENUMS=1", pages);
  // Uncompressed pages of more bytes than an append holds, between small
  // ones: the held bytes go out before the limit and the rest as it comes.
  compare("-t1", "-t1 APPEND=1", [] {
    std::vector<int16_t> h;
    h.push_back(handle_of(book_page(1)));
    NaivePage big(2900, 2900);  // white with a black diagonal
    for (uint32_t y = 0; y < 2900; ++y) big.set(y, y, true);
    h.push_back(handle_of(big));
    h.push_back(handle_of(book_page(2)));
    return h;
  });
}

// Pages read from files that carry many tags of their own, out of tag
// order (more than a page's directory usually holds, so the long table's
// sort is used too), with values inline and apart, text and an entry of
// an unknown type: the first save of each keeps them.
TEST_F(SamePathBytes, PagesWithManyTagsOutOfOrder) {
  for (const bool big : {false, true}) {
    for (const size_t extra_tags : {size_t{5}, size_t{90}}) {
      SCOPED_TRACE(std::string(big ? "MM " : "II ") + std::to_string(extra_tags) + " extra tags");
      TiffMaker m(big);
      std::vector<TiffPage> sources;
      for (uint32_t i = 0; i < 3; ++i) {
        std::vector<TiffTag> extra;
        for (size_t k = 0; k < extra_tags; ++k) {
          const uint16_t tag = static_cast<uint16_t>(65000 - 7 * k - i);
          switch (k % 4) {
            case 0: extra.push_back(m.shorts(tag, {static_cast<uint32_t>(k)})); break;
            case 1: extra.push_back(m.longs(tag, {1, 2, static_cast<uint32_t>(k)})); break;
            case 2: extra.push_back(m.ascii(tag, "tag " + std::to_string(k))); break;
            default: extra.push_back(TiffTag{tag, 13, 1, {1, 0, 0, 0}}); break;
          }
        }
        sources.push_back(m.raw_page(book_page(i), 0, extra));
      }
      const std::string source = path(big ? "tags_mm.tif" : "tags_ii.tif");
      write_file(source, m.build(sources));
      auto pages = [&source] {
        std::vector<int16_t> h;
        for (int n = 1; n <= 3; ++n) {
          const std::string options = "QZPAGE=" + std::to_string(n);
          h.push_back(TbLoadImage(source.c_str(), options.c_str()));
          EXPECT_GE(h.back(), 0) << n;
        }
        return h;
      };
      const std::vector<ParsedDirectory> book = parse_tiff(compare("-t4", "-t4 APPEND=1", pages));
      ASSERT_EQ(book.size(), 3u);
      for (const ParsedDirectory& d : book) EXPECT_GT(d.entries.size(), extra_tags);
      compare("-t4 TIFF_PAGENUMS=1", "-t4 APPEND=1 TIFF_PAGENUMS=1", pages);
    }
  }
}

// Every corpus page (strips longer than one write). Each book loads its
// pages (a page read from a file keeps tags of it for its first save).
TEST_F(SamePathBytes, CorpusPages) {
  if (present_corpus_pages().empty()) GTEST_SKIP() << kNoSharedPages;
  compare("-t4", "-t4 APPEND=1", [] {
    std::vector<int16_t> h;
    for (const std::string& id : present_corpus_pages()) {
      h.push_back(TbLoadImage(page_file(id).c_str(), nullptr));
      EXPECT_GE(h.back(), 0) << id;
    }
    return h;
  });
}

}  // namespace
}  // namespace qz::test
