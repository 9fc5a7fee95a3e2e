// A save in CALS, raw fax, Pixel Map or LaserData that fails part way (the
// disk fills at any byte) returns -1 with 4004, leaves the old file and the
// image as they were, and keeps the image's held header for the next save.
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

class FormatWriteFailures : public FormatTest {
 protected:
  void TearDown() override {
    flex_fail_writes_after(-1);
    FormatTest::TearDown();
  }
};

TEST_F(FormatWriteFailures, EveryFailedByteLeavesFileImageAndHeaderAsTheyWere) {
  const NaivePage page = random_page(1728, 60, 14, PageStyle::Text);
  struct Case {
    const char* word;
    const char* name;
  };
  for (const Case& c : {Case{"-c", "a.cal"}, Case{"-h", "a.fax"}, Case{"-g", "g.pmp"}, Case{"-r", "r.pmp"},
                        Case{"-s", "s.pmp"}, Case{"-l4", "a.ld"}, Case{"-l3f", "b.ld"}}) {
    int16_t made = handle_of(page, 4, 200);
    ASSERT_EQ(SaveImage(made, path(c.name).c_str(), c.word), 0) << c.word;
    FreeImage(made);
    // A mark in the header that only the held header can bring back.
    auto marked = read_file(path(c.name));
    const std::string word = c.word;
    if (word == "-c") {
      const std::string figid = "figid: KEEP ME";
      std::copy(figid.begin(), figid.end(), marked.begin() + 3 * 128);
    } else if (word[1] == 'l') {
      marked.at(20) = 0x5A;
    } else if (word != "-h") {
      marked.at(9) = 0x80;  // a flags bit of no meaning
    }
    write_file(path(c.name), marked);
    // The image read from the file carries the format's header.
    int16_t h = load(path(c.name));
    ASSERT_GE(h, 0);
    const NaivePage before_page = page_of(h);
    const auto before = read_file(path(c.name));
    const std::string out = path(std::string("out-") + c.name);
    write_file(out, {9, 9, 9});
    for (long budget : {0L, 5L, 9L, 100L, 600L, static_cast<long>(before.size()) - 1}) {
      shown.clear();
      flex_fail_writes_after(budget);
      EXPECT_EQ(SaveImage(h, out.c_str(), nullptr), -1) << c.word << " " << budget;
      flex_fail_writes_after(-1);
      EXPECT_EQ(TbError(), 4004) << c.word << " " << budget;
      EXPECT_NE(shown.find("WRITE ERROR 12 WRITING "), std::string::npos) << c.word << " " << budget << shown;
      EXPECT_EQ(read_file(out), (std::vector<uint8_t>{9, 9, 9})) << c.word << " " << budget;
      EXPECT_TRUE(same_page(before_page, page_of(h))) << c.word << " " << budget;
      EXPECT_EQ(work_blocks(), 0u);
    }
    // The held header is still the input's: the same file comes out.
    ASSERT_EQ(SaveImage(h, out.c_str(), nullptr), 0) << c.word << shown;
    EXPECT_EQ(read_file(out), before) << c.word;
    FreeImage(h);
  }
  // The Pixel Map header has its own text.
  int16_t h = handle_of(page, 4, 200);
  shown.clear();
  flex_fail_writes_after(0);
  EXPECT_EQ(SaveImage(h, path("h.pmp").c_str(), "-s"), -1);
  flex_fail_writes_after(-1);
  EXPECT_NE(shown.find("WRITE ERROR 12 WRITING FILE HEADER\n"), std::string::npos) << shown;
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
