// Raw fax: round trips at 1728 pixels, the fine-resolution byte, pages of
// any length up to the largest, data without an end-of-page code, libtiff's
// fax2tiff reading our files, damaged files, and pages too short to save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_files.h"
#include "kit/handle_pages.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class RawFaxFormat : public FormatTest {};

TEST_F(RawFaxFormat, CorpusPagesRoundTripInTheirFirst1728Columns) {
  const auto files = corpus_files();
  ASSERT_FALSE(files.empty());
  for (const std::string& in : files) {
    int16_t h = load(in);
    ASSERT_GE(h, 0) << in;
    const NaivePage page = page_of(h);
    int16_t back = save_and_load(h, path("page.fax"), "-h");
    ASSERT_GE(back, 0) << in;
    EXPECT_TRUE(same_page(page_at_width(page, 1728), page_of(back))) << in;
    EXPECT_EQ(x_resolution_of(back), 203) << in;
    EXPECT_EQ(y_resolution_of(back), y_resolution_of(h) > 144 ? 192 : 96) << in;
    // The image saved is the caller's, whole.
    EXPECT_TRUE(same_page(page, page_of(h))) << in;
    FreeImage(back);
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(RawFaxFormat, RandomPagesOfAnyWidthAndLengthRoundTrip) {
  struct Case {
    uint32_t width, height;
    uint16_t flags;  // the image's own compression: always written as T.4 one-dimensional
    uint16_t resolution;
    uint8_t fine_byte;
  };
  const Case cases[] = {{1728, 20, 4, 200, 0x40},  {1728, 1100, 1, 196, 0x40}, {100, 77, 0x18 | 4, 144, 0},
                        {3000, 50, 5, 300, 0x40},  {1728, 5000, 2, 98, 0},     {1, 25, 4, 145, 0x40}};
  uint64_t seed = 3;
  for (const Case& c : cases) {
    const NaivePage page = random_page(c.width, c.height, seed++, PageStyle::Mixed);
    int16_t h = handle_of(page, c.flags, c.resolution);
    int16_t back = save_and_load(h, path("r.fax"), "-h");
    ASSERT_GE(back, 0) << c.width << "x" << c.height;
    EXPECT_TRUE(same_page(page_at_width(page, 1728), page_of(back))) << c.width << "x" << c.height;
    const auto file = read_file(path("r.fax"));
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              (std::vector<uint8_t>{0, c.fine_byte, 0, 0, 0, 0, 0, 0}))
        << c.resolution;
    EXPECT_EQ(image_slot(back)->file_type, 8);
    // Saved again as it was read: the same bytes.
    ASSERT_EQ(SaveImage(back, path("again.fax").c_str(), nullptr), 0) << shown;
    EXPECT_EQ(read_file(path("again.fax")), file) << c.width << "x" << c.height;
    FreeImage(back);
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(RawFaxFormat, DataEndingWithoutTheEndOfPageKeepsItsRows) {
  const NaivePage page = random_page(1728, 400, 12, PageStyle::Text);
  int16_t h = handle_of(page, 4, 200);
  ASSERT_EQ(SaveImage(h, path("full.fax").c_str(), "-h"), 0);
  FreeImage(h);
  const auto full = read_file(path("full.fax"));
  // Cut at several places: every row before the cut is kept, the row the
  // cut goes through at most is lost.
  for (size_t keep : {full.size() - 9, full.size() / 2, full.size() / 5}) {
    auto cut = full;
    cut.resize(keep);
    write_file(path("cut.fax"), cut);
    shown.clear();
    int16_t back = load(path("cut.fax"));
    ASSERT_GE(back, 0) << keep;
    const NaivePage got = page_of(back);
    EXPECT_GE(got.height(), 20u) << keep;
    EXPECT_LE(got.height(), 400u) << keep;
    if (keep == full.size() - 9) {
      EXPECT_GE(got.height(), 399u);
    }
    for (uint32_t y = 0; y + 1 < got.height(); ++y) ASSERT_EQ(got.row(y), page.row(y)) << keep << " row " << y;
    FreeImage(back);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

// Raw fax data written bit by bit, least significant bit first: `rows`
// white rows (EOL, make-up 1728, terminating white 0), then the six EOLs
// of the end of page when asked.
std::vector<uint8_t> white_fax(uint32_t rows, bool end_of_page) {
  std::vector<uint8_t> out(8, 0);
  out[1] = 0x40;
  uint32_t filled = 0;
  auto put = [&](uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if (filled % 8 == 0) out.push_back(0);
      if ((bits >> i) & 1) out.back() = static_cast<uint8_t>(out.back() | (1 << (filled % 8)));
      ++filled;
    }
  };
  for (uint32_t r = 0; r < rows; ++r) {
    put(0x001, 12);        // EOL
    put(0b010011011, 9);   // white make-up 1728
    put(0b00110101, 8);    // white 0
  }
  if (end_of_page) {
    for (int i = 0; i < 6; ++i) put(0x001, 12);
  }
  return out;
}

TEST_F(RawFaxFormat, PagesGrowPastTheReservedRowsUpToTheLargest) {
  struct Case {
    uint32_t rows;
    bool end_of_page;
    int64_t height;  // -1: refused with "NO IMAGE"
  };
  const Case cases[] = {{19, true, -1},        {19, false, -1},       {20, true, 20},
                        {20, false, 20},       {4096, false, 4096},   {4097, true, 4097},
                        {5000, false, 5000},   {32767, true, 32767},  {33000, false, 32767}};
  for (const Case& c : cases) {
    shown.clear();
    write_file(path("w.fax"), white_fax(c.rows, c.end_of_page));
    int16_t h = TbLoadImage(path("w.fax").c_str(), nullptr);
    if (c.height < 0) {
      EXPECT_EQ(h, -1) << c.rows;
      EXPECT_EQ(TbError(), 4014) << c.rows;
      EXPECT_NE(shown.find("NO IMAGE"), std::string::npos) << shown;
      continue;
    }
    ASSERT_GE(h, 0) << c.rows << shown;
    EXPECT_TRUE(same_page(NaivePage(1728, static_cast<uint32_t>(c.height)), page_of(h))) << c.rows;
    EXPECT_EQ(y_resolution_of(h), 192);
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(RawFaxFormat, LibtiffFax2tiffReadsOurDataToTheSamePixels) {
  if (!have_program("fax2tiff") || !have_program("convert")) GTEST_SKIP() << "fax2tiff or ImageMagick missing";
  std::vector<NaivePage> pages;
  uint64_t seed = 70;
  for (uint32_t width : {1728u, 800u, 2000u}) pages.push_back(random_page(width, 90, seed++, PageStyle::Mixed));
  const auto files = corpus_files();
  ASSERT_FALSE(files.empty());
  const int16_t corpus = load(files.front());
  ASSERT_GE(corpus, 0);
  pages.push_back(page_of(corpus));
  FreeImage(corpus);
  for (const NaivePage& page : pages) {
    const uint32_t width = page.width();
    int16_t h = handle_of(page, 4, 200);
    ASSERT_EQ(SaveImage(h, path("ours.fax").c_str(), "-h"), 0) << shown;
    FreeImage(h);
    auto bytes = read_file(path("ours.fax"));
    write_file(path("body.g3"), std::vector<uint8_t>(bytes.begin() + 8, bytes.end()));
    // fax2tiff's default input: T.4 one-dimensional, least significant bit first, 1728 pixels.
    ASSERT_EQ(run_command("fax2tiff -o " + path("theirs.tif") + " " + path("body.g3") + " 2>/dev/null"), 0);
    ASSERT_EQ(run_command("convert " + path("theirs.tif") + " pbm:" + path("theirs.pbm")), 0);
    NaivePage theirs;
    std::string error;
    ASSERT_TRUE(read_pbm(path("theirs.pbm"), theirs, &error)) << error;
    // fax2tiff does not stop at the end-of-page code: its six EOLs come out
    // as five more white rows (each with a premature-EOL warning).
    ASSERT_EQ(theirs.height(), page.height() + 5) << width;
    for (uint32_t y = page.height(); y < theirs.height(); ++y) {
      EXPECT_EQ(theirs.row(y), std::vector<uint8_t>(1728, 0)) << y;
    }
    NaivePage top(1728, 0);
    for (uint32_t y = 0; y < page.height(); ++y) top.add_row(theirs.row(y));
    EXPECT_TRUE(same_page(page_at_width(page, 1728), top)) << "fax2tiff reading our raw fax, width " << width;
  }
}

TEST_F(RawFaxFormat, DamagedFilesAreRefusedWithACodeAndAMessage) {
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
    const char* message;
  };
  const Damage table[] = {
      {"two bytes", {0, 0}, 4014, "Error: Corrupt file header"},
      {"seven bytes", {0, 0x40, 0, 0, 0, 0, 0}, 4014, "Error: Corrupt file header"},
      {"header only", {0, 0x40, 0, 0, 0, 0, 0, 0}, 4014, "NO IMAGE"},
      {"ten rows", white_fax(10, true), 4014, "NO IMAGE"},
      {"no EOL anywhere", [] {
         std::vector<uint8_t> b(4000, 0x55);
         b[0] = b[1] = 0;
         return b;
       }(), 4014, "NO IMAGE"},
      {"zeros only", std::vector<uint8_t>(70000, 0), 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    write_file(path("bad.fax"), d.bytes);
    EXPECT_EQ(TbLoadImage(path("bad.fax").c_str(), nullptr), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.message), std::string::npos) << d.name << ": " << shown;
    EXPECT_EQ(work_blocks(), 0u) << d.name;
  }
}

// The read takes no page of fewer than 20 rows, so the save refuses one
// before the output opens: a file already there stays as it was.
TEST_F(RawFaxFormat, APageTooShortToReadBackIsNotSaved) {
  const NaivePage long_page = random_page(1728, 30, 4, PageStyle::Text);
  int16_t first = handle_of(long_page, 4, 200);
  ASSERT_EQ(SaveImage(first, path("kept.fax").c_str(), "-h"), 0);
  FreeImage(first);
  const auto before = read_file(path("kept.fax"));
  for (uint32_t lines : {1u, 10u, 19u, 20u}) {
    shown.clear();
    const NaivePage page = random_page(700, lines, lines, PageStyle::Mixed);
    int16_t h = handle_of(page, 4, 200);
    if (lines < 20) {
      EXPECT_EQ(SaveImage(h, path("kept.fax").c_str(), "-h"), -1) << lines;
      EXPECT_EQ(TbError(), 4004) << lines;
      EXPECT_NE(shown.find("A RAW FAX PAGE NEEDS 20 LINES OR MORE: THIS ONE HAS " + std::to_string(lines)),
                std::string::npos)
          << shown;
      EXPECT_EQ(read_file(path("kept.fax")), before) << lines;
      // Cut to fewer lines by the save's own option, the same.
      EXPECT_EQ(SaveImage(h, path("kept.fax").c_str(), "-h QZLEN=5"), -1) << lines;
      EXPECT_EQ(read_file(path("kept.fax")), before) << lines;
    } else {
      int16_t back = save_and_load(h, path("twenty.fax"), "-h");
      ASSERT_GE(back, 0) << shown;
      EXPECT_TRUE(same_page(page_at_width(page, 1728), page_of(back)));
      FreeImage(back);
    }
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(RawFaxFormat, AppendOntoAFileIsRefused) {
  const NaivePage page = random_page(1728, 30, 2, PageStyle::Text);
  int16_t h = handle_of(page, 4, 200);
  ASSERT_EQ(SaveImage(h, path("one.fax").c_str(), "-h"), 0);
  const auto before = read_file(path("one.fax"));
  EXPECT_EQ(SaveImage(h, path("one.fax").c_str(), "-h APPEND=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(read_file(path("one.fax")), before);
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
