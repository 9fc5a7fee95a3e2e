// Files the library saves, opened by the display engine: every format both
// read, in every compression, fill order, byte order and strip layout the
// save's letters choose, displays the pixels that were saved, and so does
// every page of a TIFF or DCX file the library appended pages to. (The engine
// reads no Pixel Map and no raw fax file, and of LaserData only the T.6
// coding: it takes the coding byte 2 for G3 where the library writes it
// for modified Huffman, and has no coding 3.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bitonal_kit.h"
#include "qz40m32.h"

namespace qzd_test {
namespace {

int16_t g_rows_left = 0;
int16_t give_rows() {
  const int16_t n = g_rows_left;
  g_rows_left = 0;
  return n;
}

// A library handle holding the page (ReadImage: first pixel in the high
// bit, a 1 bit black).
int16_t library_page(BitPage& p, int16_t resolution) {
  g_rows_left = static_cast<int16_t>(p.height);
  QzReadDescriptor d{210, static_cast<int16_t>(p.width), static_cast<int16_t>(p.height), resolution, resolution, 1,
                     p.rows.data(), give_rows};
  return ReadImage(&d);
}

// The page the engine shows: its rows in the file's order, turned upside
// down when the page is stored bottom-up (the mirror about the horizontal
// axis), and with set bits white under the inverted polarity.
Bytes displayed_rows(qzd::Handle h, const BitPage& like, int* code) {
  Bytes rows = page_rows(h, code);
  if (rows.size() != like.rows.size()) return rows;
  if (param(h, qzd::kParColor) == qzd::kColorInverted) {
    for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);
  }
  if (param(h, qzd::kParMirrorH) != qzd::kMirrorOff) {
    Bytes flipped;
    for (int32_t y = like.height - 1; y >= 0; --y) {
      const auto row = rows.begin() + static_cast<long>(like.row_bytes()) * y;
      flipped.insert(flipped.end(), row, row + static_cast<long>(like.row_bytes()));
    }
    rows.swap(flipped);
  }
  return rows;
}

// The engine opens the file and shows its pages (as many as there are),
// each with its pixels.
void expect_pages_displayed(const std::string& path, const std::vector<BitPage>& pages) {
  qzd::Handle shown = 0;
  ASSERT_EQ(qzd::open_image(path.c_str(), static_cast<uint32_t>(path.size()), &shown, nullptr), 0);
  if (pages.size() > 1) {
    // (The single-page readers keep no page count.)
    int32_t count = 0;
    ASSERT_EQ(qzd::get_parameter(shown, qzd::kParPageCount, &count), 0);
    EXPECT_EQ(count, static_cast<int32_t>(pages.size()));
  }
  for (int32_t i = 0; i < static_cast<int32_t>(pages.size()); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    if (i > 0) {
      ASSERT_EQ(qzd::select_file_page(shown, i), 0);
    }
    int code = -1;
    EXPECT_TRUE(same_pixels(displayed_rows(shown, pages[size_t(i)], &code), pages[size_t(i)]));
    EXPECT_EQ(code, 0);
  }
  qzd::free_image(shown);
}

class LibrarySaves : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    MsgSkip(-1);
  }
};

TEST_F(LibrarySaves, EverySavedFormatDisplaysThePixelsSaved) {
  const char* const formats[] = {"-t1",  "-t2", "-t3", "-t4", "-t1f", "-t2fm", "-t3fS", "-t4mI",
                                 "-t3N", "-t2S", "-b",  "-x",  "-c",   "-l4",   "-l4fm"};
  std::mt19937 rng(2026);
  for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>>{
           {1, 25}, {7, 30}, {33, 41}, {64, 20}, {203, 57}, {1728, 40}, {2551, 23}}) {
    BitPage page = random_bit_page(rng, width, height);
    const int16_t h = library_page(page, 200);
    ASSERT_GE(h, 0) << TbError();
    for (const char* letters : formats) {
      SCOPED_TRACE(std::string(letters) + " page " + std::to_string(width) + " x " + std::to_string(height));
      files_.push_back(temp_file(std::string("saved") + letters));
      const std::string& path = files_.back();
      ASSERT_EQ(SaveImage(h, path.c_str(), letters), 0) << TbError();
      expect_pages_displayed(path, {page});
    }
    FreeImage(h);
  }
}

TEST_F(LibrarySaves, EveryPageOfAnAppendedTiffFileDisplays) {
  std::mt19937 rng(7);
  files_.push_back(temp_file("pages.tif"));
  const std::string& path = files_.back();
  std::vector<BitPage> pages;
  const char* const letters[] = {"-t4", "-t3f APPEND=1", "-t1S APPEND=1", "-t2 APPEND=1"};
  for (int i = 0; i < 4; ++i) {
    pages.push_back(random_bit_page(rng, 40 + 97 * i, 30 + 11 * i));
    const int16_t h = library_page(pages.back(), 300);
    ASSERT_GE(h, 0);
    ASSERT_EQ(SaveImage(h, path.c_str(), letters[i]), 0) << TbError();
    FreeImage(h);
  }
  expect_pages_displayed(path, pages);
}

// DCX pages: the first saved as PCX and put in a DCX file of one page (the
// magic, a table of 1024 offsets, the page at 4100), the others appended
// by the library as DCX pages (their file type set to DCX).
TEST_F(LibrarySaves, EveryPageOfAnAppendedDcxFileDisplays) {
  std::mt19937 rng(11);
  std::vector<BitPage> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(random_bit_page(rng, 25 + 61 * i, 19 + 7 * i));
  files_.push_back(temp_file("first.pcx"));
  const std::string pcx = files_.back();
  int16_t h = library_page(pages[0], 300);
  ASSERT_GE(h, 0);
  ASSERT_EQ(SaveImage(h, pcx.c_str(), "-x"), 0) << TbError();
  FreeImage(h);
  std::FILE* in = std::fopen(pcx.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  Bytes dcx(4100, 0);
  const uint8_t head[8] = {0xB1, 0x68, 0xDE, 0x3A, 0x04, 0x10, 0, 0};
  std::copy(head, head + 8, dcx.begin());
  for (int c; (c = std::fgetc(in)) != EOF;) dcx.push_back(static_cast<uint8_t>(c));
  std::fclose(in);
  const std::string path = file(dcx, "pages.dcx");
  for (size_t i = 1; i < pages.size(); ++i) {
    h = library_page(pages[i], 300);
    ASSERT_GE(h, 0);
    QzImageStat st{};
    ASSERT_EQ(ImageStat(h, &st, 0), 0);
    st.file_type = 7;  // DCX
    ASSERT_EQ(ImageStat(h, &st, 1), 0);
    ASSERT_EQ(SaveImage(h, path.c_str(), "APPEND=1"), 0) << TbError();
    FreeImage(h);
  }
  expect_pages_displayed(path, pages);
}

}  // namespace
}  // namespace qzd_test
