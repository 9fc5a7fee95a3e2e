/*
 * Checks that lines of a bilevel TIFF, fetched as lists of colour changes, match the pixels that
 * went in. A page made in memory is coded by libtiff and opened; begin_runs prepares a RunState,
 * fetch_run_line leaves one line in it, and packed_of turns that line back into bytes to compare.
 * A change list holds two leading zeros, the columns where the colour flips and six sentinels. The
 * RunState serves one reader, while the run cache stays with the handle and outlasts it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/line_codecs.h"
#include "display/engine/run_fetch.h"
#include "tiff_writer.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using qzd::Handle;
using Bytes = std::vector<uint8_t>;

// repair_line merges a badly decoded line with the line above it. In the first case 11, 21 and 41
// lie next to 10, 20 and 40 and are kept, 99 meets nothing, and so 50, 70 and 80 come from the
// reference.
TEST(DisplayRunRepair, KeepsWhatAgreesAndTakesTheRestFromAbove) {
  const int32_t w = 100;
  std::vector<int32_t> ref = {0, 0, 10, 20, 40, 50, 70, 80, w, w, w, w, w + 1, w + 1};
  struct Case {
    const char* name;
    std::vector<int32_t> decoded;  // changes only
    std::vector<int32_t> want;
  };
  // Agreement may resume after a mismatch: 15 and 16 stay because 21 still meets 20 after them,
  // and 40 and 50 are left out because 69 and 79 meet 70 and 80. What is passed over is a pair, so
  // black and white do not swap.
  const Case cases[] = {
      {"first changes agree", {11, 21, 41, 99}, {11, 21, 41, 50, 70, 80}},
      {"an extra pair passed over", {11, 15, 16, 21, 60}, {11, 15, 16, 21, 40, 50, 70, 80}},
      {"a missing pair passed over", {11, 21, 69, 79, 85}, {11, 21, 69, 79}},
      {"nothing agrees", {30, 33}, {10, 20, 40, 50, 70, 80}},
      {"falling changes end the decoded part", {11, 9, 30}, {11, 20, 40, 50, 70, 80}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> d = {0, 0};
    d.insert(d.end(), c.decoded.begin(), c.decoded.end());
    d.insert(d.end(), {w, w, w, w, w + 1, w + 1});
    std::vector<int32_t> out(qzd::change_list_capacity(w));
    int32_t n = qzd::repair_line(d.data(), int32_t(d.size()), ref.data(), int32_t(ref.size()), w, out.data());
    std::vector<int32_t> got(out.begin() + 2, out.begin() + n - 6);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

#ifdef QZ_HAVE_LIBTIFF

struct Page {
  int32_t width, height;
  Bytes rows;
};

// Blocks 11 pixels wide and 5 rows high, one in three black, with about one pixel in 19 flipped.
// Bits go most significant first with 1 as black: x = 9 sets 0x40 in the second byte. Bits past
// the width stay 0, so whole bytes can be compared.
Page random_page(std::mt19937& rng, int32_t width, int32_t height) {
  size_t rb = size_t((width + 7) / 8);
  Page p{width, height, Bytes(rb * size_t(height), 0)};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bool black = ((x / 11 + y / 5) % 3 == 0) != (rng() % 19 == 0);
      if (black) p.rows[size_t(y) * rb + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return p;
}

std::string write_libtiff(const Page& p, int compression, uint32_t options, uint32_t rows_per_strip,
                          const std::string& name) {
  std::string path = ::testing::TempDir() + "qzd_runs_" + std::to_string(::getpid()) + name;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
  size_t rb = size_t((p.width + 7) / 8);
  for (int32_t y = 0; y < p.height; ++y) {
    // TIFFWriteScanline takes a buffer it may change, so it gets a copy and the page stays good
    // for comparison.
    Bytes row(p.rows.begin() + long(rb) * y, p.rows.begin() + long(rb) * (y + 1));
    TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
  }
  TIFFClose(t);
  return path;
}

Bytes packed_of(const qzd::RunState& s) {
  Bytes row(size_t((s.width + 7) / 8));
  qzd::changes_to_packed(s.current, s.current_count, s.width, row.data());
  return row;
}

// Takes the engine's count of live blocks before each test and expects the same count afterwards,
// so a test that leaves out free_image fails in TearDown.
class DisplayRunFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = qzd::live_blocks();
    TIFFSetWarningHandler(nullptr);
  }
  void TearDown() override {
    for (const std::string& p : files_) std::remove(p.c_str());
    EXPECT_EQ(qzd::live_blocks(), live_);
  }
  Handle open(const std::string& path) {
    // Noted before the open, so the file is removed even if the open fails.
    files_.push_back(path);
    Handle h = 0;
    EXPECT_EQ(qzd::open_image(path.c_str(), uint32_t(path.size()), &h, nullptr), 0) << path;
    return h;
  }
  size_t live_ = 0;
  std::vector<std::string> files_;
};

// Each coding is read as one strip of 47 rows and as strips of 16, 16 and 15. The width of 203
// takes 26 bytes with 5 spare bits, so lines that end inside a byte are covered.
TEST_F(DisplayRunFetch, LinesOfEveryCodingMatchTheirPixels) {
  struct Case {
    const char* name;
    int compression;
    uint32_t options;
  };
  const Case cases[] = {
      {"G4", COMPRESSION_CCITTFAX4, 0},
      {"G3", COMPRESSION_CCITTFAX3, 0},
      {"G3 fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
      {"G3 2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
      {"MH", COMPRESSION_CCITTRLE, 0},
      {"PackBits", COMPRESSION_PACKBITS, 0},
      {"none", COMPRESSION_NONE, 0},
  };
  std::mt19937 rng(21);
  Page p = random_page(rng, 203, 47);
  size_t rb = size_t((p.width + 7) / 8);
  for (const Case& c : cases) {
    for (uint32_t rps : {47u, 16u}) {
      Handle h = open(write_libtiff(p, c.compression, c.options, rps, std::string(c.name) + ".tif"));
      qzd::RunState s;
      ASSERT_EQ(qzd::begin_runs(h, 3 * qzd::change_list_capacity(p.width) * 20, &s), 0) << c.name;
      for (int32_t y = 0; y < p.height; ++y) {
        ASSERT_EQ(qzd::fetch_run_line(s, y), 0) << c.name << " line " << y;
        ASSERT_EQ(packed_of(s), Bytes(p.rows.begin() + long(rb) * y, p.rows.begin() + long(rb) * (y + 1)))
            << c.name << " rows per strip " << rps << " line " << y;
      }
      ASSERT_EQ(qzd::fetch_run_line(s, 3), 0) << c.name;  // earlier than the batch: from the run cache
      EXPECT_EQ(packed_of(s), Bytes(p.rows.begin() + long(rb) * 3, p.rows.begin() + long(rb) * 4));
      ASSERT_EQ(qzd::fetch_run_line(s, p.height), 0);         // outside: white, and primes again
      EXPECT_EQ(s.current_count, 8);  // the lead, no change, the sentinels
      ASSERT_EQ(qzd::fetch_run_line(s, 3), 0);
      EXPECT_EQ(packed_of(s), Bytes(p.rows.begin() + long(rb) * 3, p.rows.begin() + long(rb) * 4));
      EXPECT_EQ(qzd::free_image(h), 0);
    }
  }
}

// With the mark set, each line comes out as the negative of the page. The width of 200 fills 25
// bytes exactly; spare bits would break the comparison with complemented whole bytes.
TEST_F(DisplayRunFetch, InvertedDataMarkComplementsTheCodedBytes) {
  std::mt19937 rng(5);
  Page p = random_page(rng, 200, 12);
  const size_t rb = 25;
  Handle h = open(write_libtiff(p, COMPRESSION_NONE, 0, 5, "inverted.tif"));
  ASSERT_EQ(qzd::set_parameter(h, 2046, 6501), 0);
  qzd::RunState s;
  ASSERT_EQ(qzd::begin_runs(h, 1 << 14, &s), 0);
  s.inverted_data = true;
  for (int32_t y = 0; y < p.height; ++y) {
    ASSERT_EQ(qzd::fetch_run_line(s, y), 0) << y;
    Bytes want(p.rows.begin() + long(rb) * y, p.rows.begin() + long(rb) * (y + 1));
    for (uint8_t& b : want) b = uint8_t(~b);
    ASSERT_EQ(packed_of(s), want) << "line " << y;
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayRunFetch, EndOfPageCodesMakeLaterLinesWhite) {
  // Strips coded for 20 rows, declared as 30: the return to control of G3
  // and the end of block of G4 end the page.
  std::mt19937 rng(4);
  Page p = random_page(rng, 64, 20);
  for (int comp : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
    std::string coded = write_libtiff(p, comp, 0, 20, "eop-src.tif");
    files_.push_back(coded);
    TIFF* t = TIFFOpen(coded.c_str(), "r");
    Bytes raw(size_t(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(t);
    if (comp == COMPRESSION_CCITTFAX3) {
      // Return to control: six end-of-line codes after the last line.
      for (int k = 0; k < 3; ++k) raw.insert(raw.end(), {0x00, 0x10, 0x01});
    }
    qzd_test::TiffWriter w;
    int b = w.block(raw);
    w.page(qzd_test::TiffPage{{{256, 4, {64}, {}}, {257, 4, {30}, {}}, {258, 3, {1}, {}},
                               {259, 3, {comp == COMPRESSION_CCITTFAX3 ? 3u : 4u}, {}}, {262, 3, {0}, {}},
                               {273, 4, {0}, {b}}, {277, 3, {1}, {}}, {278, 4, {30}, {}},
                               {279, 4, {uint32_t(raw.size())}, {}}}});
    std::string path = ::testing::TempDir() + "qzd_runs_eop_" + std::to_string(::getpid()) + ".tif";
    w.write(path);
    Handle h = open(path);
    qzd::RunState s;
    ASSERT_EQ(qzd::begin_runs(h, 4096, &s), 0);
    for (int32_t y = 0; y < 30; ++y) {
      ASSERT_EQ(qzd::fetch_run_line(s, y), 0) << comp << " line " << y;
      if (y >= 20) {
        EXPECT_EQ(s.current_count, 8) << comp << " line " << y;
      }
    }
    // The first line without data is 20, counted from 0, and end_of_page holds that number plus
    // one.
    EXPECT_EQ(s.end_of_page, 21) << comp;
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}

// begin_runs accepts the short buffer; the shortage is reported by the first fetch. The zeros
// checked below show that no entry was stored before that.
TEST_F(DisplayRunFetch, ARunBufferTooSmallIsRefusedBeforeWriting) {
  std::mt19937 rng(8);
  Page p = random_page(rng, 300, 4);
  Handle h = open(write_libtiff(p, COMPRESSION_CCITTFAX4, 0, 4, "small.tif"));
  qzd::RunState s;
  ASSERT_EQ(qzd::begin_runs(h, 300, &s), 0);  // one line needs 310 entries
  EXPECT_EQ(qzd::fetch_run_line(s, 0), 11081);
  for (int32_t v : s.run_buffer) ASSERT_EQ(v, 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayRunFetch, AFailedLineIsReportedWhenItIsAskedFor) {
  std::mt19937 rng(12);
  Page p = random_page(rng, 120, 40);
  std::string src = write_libtiff(p, COMPRESSION_CCITTFAX4, 0, 40, "cut-src.tif");
  files_.push_back(src);
  TIFF* t = TIFFOpen(src.c_str(), "r");
  Bytes raw(size_t(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
  TIFFClose(t);
  raw.resize(raw.size() / 2);
  qzd_test::TiffWriter w;
  int b = w.block(raw);
  w.page(qzd_test::TiffPage{{{256, 4, {120}, {}}, {257, 4, {40}, {}}, {258, 3, {1}, {}}, {259, 3, {4}, {}},
                             {262, 3, {0}, {}}, {273, 4, {0}, {b}}, {277, 3, {1}, {}}, {278, 4, {40}, {}},
                             {279, 4, {uint32_t(raw.size())}, {}}}});
  std::string path = ::testing::TempDir() + "qzd_runs_cut_" + std::to_string(::getpid()) + ".tif";
  w.write(path);
  Handle h = open(path);
  qzd::RunState s;
  ASSERT_EQ(qzd::begin_runs(h, 1 << 16, &s), 0);
  ASSERT_EQ(qzd::fetch_run_line(s, 0), 0);
  size_t rb = 15;
  EXPECT_EQ(packed_of(s), Bytes(p.rows.begin(), p.rows.begin() + long(rb)));
  int code = 0;
  int32_t y = 1;
  for (; y < 40 && code == 0; ++y) code = qzd::fetch_run_line(s, y);
  EXPECT_EQ(code, 11037);
  EXPECT_GT(y, 5);
  EXPECT_EQ(qzd::fetch_run_line(s, 39), 11037);
  EXPECT_EQ(qzd::free_image(h), 0);
}

#endif

}  // namespace

#ifdef QZ_HAVE_LIBTIFF
namespace {

// Random bytes give about 1,000 changes in a line of 1,999 pixels, which at four bytes an entry is
// the 4 KB a line that the budgets below are built on.
class DisplayRunCache : public DisplayRunFetch {
 protected:
  // A noisy page in strips of 16 rows: many changes a line.
  void SetUp() override {
    DisplayRunFetch::SetUp();
    std::mt19937 rng(31);
    page_ = Page{1999, 120, Bytes(250 * 120, 0)};
    for (auto& b : page_.rows) b = uint8_t(rng());
    // 1,999 pixels leave one spare bit in 250 bytes; it is cleared because the rows are compared
    // as whole bytes.
    for (int32_t y = 0; y < page_.height; ++y) page_.rows[size_t(y) * 250 + 249] &= 0xFE;
  }
  Handle open_page(const std::vector<int32_t>& params) {
    Handle h = open(write_libtiff(page_, COMPRESSION_CCITTFAX4, 0, 16, "cache.tif"));
    for (size_t i = 0; i + 1 < params.size(); i += 2) EXPECT_EQ(qzd::set_parameter(h, params[i], params[i + 1]), 0);
    return h;
  }
  Bytes row(int32_t y) const { return Bytes(page_.rows.begin() + 250L * y, page_.rows.begin() + 250L * (y + 1)); }
  Page page_;
};

// 120 lines of about 4 KB come to some 480,000 bytes, so the whole page fits the budget of
// 500,000. Parameter 2401 gives the bytes held; 2402 reads 5801 while lines are still to come and
// 5800 once the page is complete.
TEST_F(DisplayRunCache, LinesPassedAreServedAndANewStateResumes) {
  Handle h = open_page({2400, 500000});  // two blocks: 300,000 and 200,000 bytes
  {
    qzd::RunState s;
    ASSERT_EQ(qzd::begin_runs(h, 1 << 16, &s), 0);
    for (int32_t y = 0; y < 50; ++y) ASSERT_EQ(qzd::fetch_run_line(s, y), 0);
    ASSERT_EQ(qzd::fetch_run_line(s, 5), 0);  // before the batch: from the cache
    EXPECT_EQ(packed_of(s), row(5));
    ASSERT_EQ(qzd::fetch_run_line(s, 50), 0);  // the batch is still there
    EXPECT_EQ(packed_of(s), row(50));
  }
  int32_t held = 0, complete = 0;
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 300000);  // 60 lines of about 4 KB fit the first block
  ASSERT_EQ(qzd::get_parameter(h, 2402, &complete), 0);
  EXPECT_EQ(complete, 5801);
  {
    // A second state starts after the last stored line, with it as reference.
    qzd::RunState s;
    ASSERT_EQ(qzd::begin_runs(h, 1 << 16, &s), 0);
    // The requests jump from 61 to 90 and on to 119. G4 codes a line against the one above, so the
    // lines between are decoded on the way, and reaching 119 completes the page.
    for (int32_t y : {3, 40, 59, 60, 61, 90, 119}) {
      ASSERT_EQ(qzd::fetch_run_line(s, y), 0) << y;
      EXPECT_EQ(packed_of(s), row(y)) << y;
    }
  }
  int32_t use = 0;
  ASSERT_EQ(qzd::get_parameter(h, 2046, &use), 0);
  EXPECT_EQ(use, 6500);
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 500000);  // the second block, within the budget
  ASSERT_EQ(qzd::get_parameter(h, 2402, &complete), 0);
  EXPECT_EQ(complete, 5800);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayRunCache, WithoutTheCacheEarlierLinesAreRefused) {
  Handle h = open_page({2046, 6501});
  qzd::RunState s;
  ASSERT_EQ(qzd::begin_runs(h, 1 << 16, &s), 0);
  for (int32_t y = 0; y <= 30; ++y) ASSERT_EQ(qzd::fetch_run_line(s, y), 0);
  EXPECT_EQ(qzd::fetch_run_line(s, 5), 10023);
  EXPECT_EQ(qzd::free_image(h), 0);
}

// A budget of 1,000 bytes raises no error: the lines still come out right, past the first strip of
// 16 too, and parameter 2046 then reads 6501, the value for no cache.
TEST_F(DisplayRunCache, ABudgetBelow1024SwitchesItOffQuietly) {
  Handle h = open_page({2400, 1000});
  qzd::RunState s;
  ASSERT_EQ(qzd::begin_runs(h, 1 << 16, &s), 0);
  for (int32_t y = 0; y < 25; ++y) {
    ASSERT_EQ(qzd::fetch_run_line(s, y), 0);
    ASSERT_EQ(packed_of(s), row(y)) << y;
  }
  int32_t use = 0, held = -1;
  ASSERT_EQ(qzd::get_parameter(h, 2046, &use), 0);
  EXPECT_EQ(use, 6501);
  ASSERT_EQ(qzd::get_parameter(h, 2401, &held), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

}  // namespace
#endif
