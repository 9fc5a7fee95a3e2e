// A load whose system reads fail part way (the disk gives an I/O error at
// any byte) returns -1 with 4003 and "READ ERROR 22 READING IMAGE", in
// every format: a failed read is not the end of the file, so a page cut
// short, or the first page of a book said to be its last, never comes back
// as a page read whole. A read that does not fail loads the page as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_files.h"
#include "kit/handle_pages.h"
#include "kit/random_page.h"
#include "lib/image/io/flex_io.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class FormatReadFailures : public FormatTest {
 protected:
  void TearDown() override {
    flex_fail_reads_after(-1);
    FormatTest::TearDown();
  }
};

TEST_F(FormatReadFailures, AFailedReadAtAnyByteFailsTheLoad) {
  const NaivePage first = random_page(300, 90, 21, PageStyle::Text);
  const NaivePage second = random_page(300, 90, 22, PageStyle::Noise);
  struct Case {
    const char* save;  // save words of both pages
    const char* name;
    bool two_pages;    // the second page appended (the first then has more pages)
    int page;          // the page loaded
  };
  for (const Case& c : {Case{"-t4", "g4.tif", true, 1}, Case{"-t4", "g4b.tif", true, 2},
                        Case{"-t1", "raw.tif", true, 1}, Case{"-t3", "g3.tif", false, 1},
                        Case{"-c", "a.cal", false, 1}, Case{"-h", "a.fax", false, 1},
                        Case{"-g", "g.pmp", false, 1}, Case{"-l4", "a.ld", false, 1},
                        Case{"-x", "a.pcx", false, 1}, Case{"-b", "a.bmp", false, 1}}) {
    const std::string file = path(c.name);
    int16_t made = handle_of(first, 4, 200);
    ASSERT_EQ(SaveImage(made, file.c_str(), c.save), 0) << c.name << shown;
    FreeImage(made);
    if (c.two_pages) {
      made = handle_of(second, 4, 200);
      ASSERT_EQ(SaveImage(made, file.c_str(), (std::string(c.save) + " APPEND=1").c_str()), 0) << c.name;
      FreeImage(made);
    }
    const std::string options = "QZPAGE=" + std::to_string(c.page);
    // Raw fax has no width of its own: its pages are read 1728 wide.
    NaivePage expected = c.page == 1 ? first : second;
    if (std::string(c.save) == "-h") expected = page_at_width(expected, 1728);
    const int more = c.two_pages && c.page == 1 ? 1 : 0;
    // A load may read a byte more than once (the first bytes to tell the
    // format, then again with the header): budgets up to a few times the
    // file, until one is enough.
    const long size = static_cast<long>(read_file(file).size());
    int failed = 0;
    bool loaded = false;
    for (long budget = 0; budget <= 4 * size && !loaded; ++budget) {
      shown.clear();
      flex_fail_reads_after(budget);
      const int16_t h = TbLoadImage(file.c_str(), options.c_str());
      flex_fail_reads_after(-1);
      if (h < 0) {
        EXPECT_EQ(TbError(), 4003) << c.name << " " << budget;
        EXPECT_NE(shown.find("READ ERROR 22 READING IMAGE\nI/O ERROR"), std::string::npos)
            << c.name << " " << budget << shown;
        ++failed;
      } else {
        loaded = true;
        EXPECT_TRUE(same_page(expected, page_of(h))) << c.name << " " << budget;
        EXPECT_EQ(TbMorePages(h), more) << c.name << " " << budget;
        FreeImage(h);
      }
      EXPECT_EQ(work_blocks(), 0u) << c.name << " " << budget;
    }
    // Failing reads at the first byte fail; reads that all succeed load.
    EXPECT_GT(failed, 0) << c.name;
    EXPECT_TRUE(loaded) << c.name;
    const int16_t h = TbLoadImage(file.c_str(), options.c_str());
    ASSERT_GE(h, 0) << c.name;
    EXPECT_TRUE(same_page(expected, page_of(h))) << c.name;
    FreeImage(h);
  }
}

// An append reads the file's chain of pages before it adds one: a read the
// disk fails there fails the save and leaves the file byte for byte, or
// the save (whose reads did not fail) adds the page after the others.
TEST_F(FormatReadFailures, AnAppendWhoseReadsFailLeavesTheFileAsItWas) {
  const NaivePage first = random_page(300, 90, 31, PageStyle::Text);
  const NaivePage added = random_page(300, 90, 32, PageStyle::Noise);
  const std::string file = path("book.tif");
  int16_t made = handle_of(first, 4, 200);
  ASSERT_EQ(SaveImage(made, file.c_str(), "-t4"), 0) << shown;
  ASSERT_EQ(SaveImage(made, file.c_str(), "-t4 APPEND=1"), 0) << shown;
  FreeImage(made);
  const std::vector<uint8_t> before = read_file(file);
  const int16_t h = handle_of(added, 4, 200);
  bool saved = false;
  int failed = 0;
  for (long budget = 0; budget <= 4 * static_cast<long>(before.size()) && !saved; ++budget) {
    shown.clear();
    flex_fail_reads_after(budget);
    const int16_t r = SaveImage(h, file.c_str(), "-t4 APPEND=1");
    flex_fail_reads_after(-1);
    if (r != 0) {
      ++failed;
      EXPECT_EQ(read_file(file), before) << budget;
      continue;
    }
    saved = true;
    for (int page = 1; page <= 3; ++page) {
      const int16_t p = TbLoadImage(file.c_str(), ("QZPAGE=" + std::to_string(page)).c_str());
      ASSERT_GE(p, 0) << budget << " " << page << shown;
      EXPECT_TRUE(same_page(page == 3 ? added : first, page_of(p))) << budget << " " << page;
      FreeImage(p);
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(saved);
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
