// BMP files: pages saved with "-b" and read back, hand-made files of every
// layout the reader takes (header sizes, palettes, top-down rows, bodies
// that end early), a table of damaged headers, and ImageMagick both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/image/io/flex_io.h"
#include "lib/image/io/format_bmp.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

// Stores the low 16 bits of v in little-endian order, the byte order of BMP header fields. The
// vector must already reach past at + 1, since at() throws instead of growing it.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
// Lowest byte first: 62, which is 0x3E, is stored as 3E 00 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// The inverse of put32. The top byte is widened to uint32_t before the shift because a plain
// uint8_t promotes to int, where a value of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// A one-bit BMP of the page built byte by byte: an information header of
// info_size bytes, palette entry 0 black when black_first, rows top-down
// when top_down (negative height), rows_kept rows of the body (all: -1).
struct BmpLayout {
  uint32_t info_size = 40;
  bool black_first = false;
  bool top_down = false;
  // Pixels per metre, as the header stores them. 11811 * 0.0254 is 299.9994, so a reader must
  // round to nearest to get 300 dpi from the default.
  int32_t x_ppm = 11811, y_ppm = 11811;
  long rows_kept = -1;
  // Goes into the header field only. make_bmp still writes a one-bit body and a two-entry palette,
  // which is enough for files that are to be refused by their depth.
  uint16_t bits = 1;
};

// Builds the header as zeros, fills in the fields by offset, then appends the rows in file order.
// Fields not set here, such as the compression field, stay 0. info_size must be at least 32, or
// the palette would overwrite the resolution fields, which end at byte 45.
std::vector<uint8_t> make_bmp(const NaivePage& page, const BmpLayout& s = {}) {
  // Rows are padded to whole 32-bit words: 45 pixels give (45 + 31) / 32 = 2 words, or 8 bytes,
  // and 70 pixels give 3 words, or 12 bytes.
  const uint32_t stride = ((page.width() + 31) / 32) * 4;
  // The palette follows the 14-byte file header and the information header: byte 54 for a 40-byte
  // header, byte 122 for a 108-byte one. Two entries of 4 bytes then put the pixels at 62 or 130.
  const uint32_t palette_at = 14 + s.info_size;
  const uint32_t data_at = palette_at + 8;
  std::vector<uint8_t> b(data_at, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 10, data_at);
  put32(b, 14, s.info_size);
  put32(b, 18, page.width());
  // A top-down file stores the height negated in two's complement, so 23 rows become 0xFFFFFFE9.
  put32(b, 22, s.top_down ? static_cast<uint32_t>(-static_cast<int32_t>(page.height())) : page.height());
  put16(b, 26, 1);
  put16(b, 28, s.bits);
  // Gives the size of the full body even when rows_kept shortens it, so a shortened file still
  // announces all its rows.
  put32(b, 34, stride * page.height());
  put32(b, 38, static_cast<uint32_t>(s.x_ppm));
  put32(b, 42, static_cast<uint32_t>(s.y_ppm));
  // The entry for 0 bits, then the one for 1 bits.
  const uint8_t zero = s.black_first ? 0 : 0xFF;
  // Only the three colour bytes are set. The fourth byte of each entry is reserved and keeps its
  // 0.
  for (int i = 0; i < 3; ++i) {
    b[palette_at + i] = zero;
    b[palette_at + 4 + i] = static_cast<uint8_t>(0xFF - zero);
  }
  const uint32_t rows = s.rows_kept < 0 ? page.height() : static_cast<uint32_t>(s.rows_kept);
  for (uint32_t i = 0; i < rows; ++i) {
    // i counts rows in file order and y is the page row stored there. With 30 rows bottom-up, i =
    // 0 is page row 29, so a small rows_kept keeps the bottom of the page, while top-down it keeps
    // the top.
    const uint32_t y = s.top_down ? i : page.height() - 1 - i;
    std::vector<uint8_t> row(stride, 0);
    for (uint32_t x = 0; x < page.width(); ++x) {
      const bool bit = page.get(x, y) != s.black_first;  // a 1 bit is the colour of entry 1
      if (bit) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // Written last because the length is known only after the rows are appended. It is the real
  // length, also for a body with fewer rows than the header announces.
  put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

bool have_convert() {
  // The static runs the shell command once per process. Exit status 0 means the shell found a
  // convert program.
  static const bool have = std::system("command -v convert >/dev/null 2>&1") == 0;
  return have;
}

class BmpFiles : public FileTest {
 protected:
  // Saves the handle with the options, loads the file back and checks the
  // pixels, size and resolution against the handle's.
  void round_trip(int16_t h, const std::string& file, const char* options, const std::string& label) {
    const ImageRecord* r = image_slot(h);
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here.
    ASSERT_EQ(SaveImage(h, file.c_str(), options), 0) << label << " " << TbError() << shown;
    int16_t back = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(back, 0) << label << " " << TbError() << shown;
    EXPECT_TRUE(same_page(page_of(h), page_of(back))) << label;
    EXPECT_EQ(image_slot(back)->x_resolution, r->x_resolution) << label;
    EXPECT_EQ(image_slot(back)->y_resolution, r->y_resolution) << label;
    EXPECT_EQ(image_slot(back)->file_type, 9) << label;
    FreeImage(back);
    // The caller still holds h at this point, so the count must return to 0 even while an image is
    // open.
    EXPECT_EQ(work_blocks(), 0u) << label;
  }

  // Writes the bytes to a file and loads it through the library. With a handle pointer the caller
  // receives the open image and must free it; without one it is freed here, after its pixels are
  // taken. A failed load records a test failure, returns an empty page and leaves *handle
  // untouched.
  NaivePage load(const std::vector<uint8_t>& bytes, int16_t* handle = nullptr) {
    const std::string file = path("in.bmp");
    write_file(file, bytes);
    int16_t h = TbLoadImage(file.c_str(), nullptr);
    EXPECT_GE(h, 0) << TbError() << shown;
    if (h < 0) return NaivePage();
    NaivePage page = page_of(h);
    if (handle) {
      *handle = h;
    } else {
      FreeImage(h);
    }
    return page;
  }
};

TEST_F(BmpFiles, RandomPagesOfEveryRowPaddingRoundTripWithTheirResolution) {
  // Widths around the 32-bit row padding, a one-pixel page, a wide one;
  // resolutions the pixels-per-metre fields must bring back exactly.
  struct Case {
    uint32_t width, height;
    uint16_t x_dpi, y_dpi;
    PageStyle style;
  };
  // Widths 31 and 32 both fill one 4-byte word, 33 needs a second. 32767 is the widest page, as
  // the damaged header table has 32768 refused, and 65535 is the largest resolution a 16-bit field
  // can hold.
  const Case cases[] = {{1, 1, 300, 300, PageStyle::Mixed},     {7, 3, 72, 72, PageStyle::Noise},
                        {31, 40, 200, 100, PageStyle::Mixed},   {32, 33, 1, 71, PageStyle::Noise},
                        {33, 17, 299, 301, PageStyle::LongRuns}, {257, 60, 600, 1200, PageStyle::Text},
                        {2550, 40, 203, 196, PageStyle::Mixed}, {32767, 3, 65535, 4000, PageStyle::Noise}};
  for (const Case& c : cases) {
    // The seed comes from the size, so a failing case gives the same page on the next run.
    const NaivePage page = random_page(c.width, c.height, c.width * 31 + c.height, c.style);
    int16_t h = handle_of(page);
    image_slot(h)->x_resolution = c.x_dpi;
    image_slot(h)->y_resolution = c.y_dpi;
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
    round_trip(h, path("page.bmp"), "-b", label);
    // The file is the plain layout: 62 bytes of header, rows padded to 32
    // bits, white at palette entry 0.
    const std::vector<uint8_t> f = read_file(path("page.bmp"));
    const uint32_t stride = ((c.width + 31) / 32) * 4;
    // For 33 x 17 this is 62 + 8 * 17 = 198 bytes. It is an ASSERT because the checks below index
    // into the file.
    ASSERT_EQ(f.size(), 62u + stride * c.height) << label;
    EXPECT_EQ(get32(f, 2), f.size()) << label;
    EXPECT_EQ(get32(f, 10), 62u) << label;
    EXPECT_EQ(get32(f, 14), 40u) << label;
    EXPECT_EQ(get32(f, 18), c.width) << label;
    EXPECT_EQ(get32(f, 22), c.height) << label;
    EXPECT_EQ(get32(f, 34), stride * c.height) << label;
    // Shows that the field goes through the conversion function. The conversion itself is checked
    // over its range in the next test.
    EXPECT_EQ(get32(f, 38), static_cast<uint32_t>(bmp_pixels_per_metre(c.x_dpi))) << label;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 62),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}))
        << label;
    // The last row comes first.
    const std::vector<uint8_t> last = pack_row_msb(page.row(c.height - 1));
    // Compares only as many bytes as the packed row has, starting right after the header.
    EXPECT_TRUE(std::equal(last.begin(), last.end(), f.begin() + 62)) << label;
    FreeImage(h);
  }
}

TEST_F(BmpFiles, EveryResolutionComesBackFromItsPixelsPerMetre) {
  for (int dpi = 1; dpi <= 5000; ++dpi) {
    // Going to pixels per metre and back must be exact for whole dpi values, otherwise a page
    // saved repeatedly would drift in resolution.
    ASSERT_EQ(bmp_dpi_of(bmp_pixels_per_metre(dpi)), dpi);
  }
  // Values other writers use: 2835 and 2834 are 72 dpi, 3780 is 96.
  EXPECT_EQ(bmp_dpi_of(2835), 72);
  // 2834 * 0.0254 is 71.98 and 2835 * 0.0254 is 72.01, so both reach 72 only by rounding to
  // nearest.
  EXPECT_EQ(bmp_dpi_of(2834), 72);
  EXPECT_EQ(bmp_dpi_of(3780), 96);
  // Zero, negative values and values that round to 0 dpi carry no usable resolution and give the
  // default of 300.
  EXPECT_EQ(bmp_dpi_of(0), 300);
  EXPECT_EQ(bmp_dpi_of(-11811), 300);
  EXPECT_EQ(bmp_dpi_of(10), 300);  // under half a dot per inch
  // About 54.5 million dpi by the arithmetic, held at the largest 16-bit value instead of
  // wrapping.
  EXPECT_EQ(bmp_dpi_of(0x7FFFFFFF), 65535);
}

TEST_F(BmpFiles, CorpusPagesRoundTripAsBmp) {
  if (present_corpus_pages().empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : present_corpus_pages()) {
    int16_t h = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(h, 0) << id << shown;
    round_trip(h, path("corpus.bmp"), "-b", id);
    // Saved again in the format it was read in, without a flag.
    int16_t b = TbLoadImage(path("corpus.bmp").c_str(), nullptr);
    ASSERT_GE(b, 0);
    round_trip(b, path("again.bmp"), nullptr, id + " again");
    // Equal bytes show that reading a BMP and saving it loses nothing, header fields included.
    EXPECT_EQ(read_file(path("corpus.bmp")), read_file(path("again.bmp"))) << id;
    FreeImage(b);
    FreeImage(h);
  }
}

TEST_F(BmpFiles, LayoutsOfTheReaderAsATable) {
  // 45 pixels leave 19 bits of padding in an 8-byte row, so a reader that takes padding for
  // pixels, or gets the stride wrong, fails in each layout.
  const NaivePage page = random_page(45, 23, 5, PageStyle::Mixed);
  struct Case {
    const char* name;
    BmpLayout layout;
    uint16_t x_dpi, y_dpi;
  };
  BmpLayout top_down;
  top_down.top_down = true;
  BmpLayout black_first;
  black_first.black_first = true;
  BmpLayout v4;  // ImageMagick's header: the palette after 108 bytes
  v4.info_size = 108;
  v4.black_first = true;
  BmpLayout v5;
  v5.info_size = 124;
  v5.top_down = true;
  BmpLayout no_resolution;
  no_resolution.x_ppm = 0;
  // A zero on one axis and a negative value on the other, so both ways of having no resolution are
  // tried in one file.
  no_resolution.y_ppm = -5;
  BmpLayout unequal;
  // 7874 and 3937 pixels per metre round to 200 and 100 dpi. Unequal values would reveal swapped
  // axes.
  unequal.x_ppm = 7874;
  unequal.y_ppm = 3937;
  const Case cases[] = {{"bottom-up, white first", {}, 300, 300},
                        {"top-down (negative height)", top_down, 300, 300},
                        {"black first", black_first, 300, 300},
                        {"108-byte header", v4, 300, 300},
                        {"124-byte header, top-down", v5, 300, 300},
                        {"no resolution", no_resolution, 300, 300},
                        {"200 x 100 dpi", unequal, 200, 100}};
  for (const Case& c : cases) {
    // Starts at -1 because load leaves the handle alone when it fails, and the check below then
    // skips the record lookups.
    int16_t h = -1;
    EXPECT_TRUE(same_page(page, load(make_bmp(page, c.layout), &h))) << c.name;
    if (h < 0) continue;
    EXPECT_EQ(image_slot(h)->x_resolution, c.x_dpi) << c.name;
    EXPECT_EQ(image_slot(h)->y_resolution, c.y_dpi) << c.name;
    EXPECT_EQ(image_slot(h)->file_type, 9) << c.name;
    EXPECT_EQ(image_slot(h)->more_pages, 0) << c.name;
    FreeImage(h);
  }
}

TEST_F(BmpFiles, ABodyThatEndsEarlyKeepsItsRows) {
  const NaivePage page = random_page(70, 30, 9, PageStyle::Mixed);
  for (bool top_down : {false, true}) {
    BmpLayout s;
    s.top_down = top_down;
    s.rows_kept = 12;
    std::vector<uint8_t> f = make_bmp(page, s);
    // Twelve rows of 12 bytes are 144; without the last 5 there are 139, and 139 / 12 gives 11
    // whole rows.
    f.erase(f.end() - 5, f.end());  // the twelfth row is cut: eleven are whole
    // Messages from the first pass would otherwise satisfy the search in the second one.
    shown.clear();
    const NaivePage got = load(f);
    EXPECT_NE(shown.find("IMAGE LENGTH ERROR, 11 of 30 LINES READ"), std::string::npos) << shown;
    // Bottom-up, the rows read are the bottom of the page; top-down, its top.
    NaivePage want(70, 0);
    // Bottom-up, the eleven rows are page rows 19 to 29; the loaded page must hold them in upright
    // order.
    const uint32_t first = top_down ? 0 : 30 - 11;
    for (uint32_t y = first; y < first + 11; ++y) want.add_row(page.row(y));
    EXPECT_TRUE(same_page(want, got)) << (top_down ? "top-down" : "bottom-up");
  }
}

TEST_F(BmpFiles, DamagedHeadersAreRefusedWithCodeAndText) {
  const NaivePage page = random_page(40, 10, 3, PageStyle::Mixed);
  const std::vector<uint8_t> good = make_bmp(page);
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
    const char* text;
  };
  // Applies one change to a fresh copy of the good file, so the damages do not add up from row to
  // row.
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  BmpLayout eight_bits;
  eight_bits.bits = 8;
  BmpLayout twenty_four;
  twenty_four.bits = 24;
  // The good file has 62 header bytes and 10 rows of 8, 142 in all. The cuts fall one byte short
  // of the 14-byte file header, inside the information header, after one palette entry, and 3
  // bytes into the first row. The colour count in the message is 2 to the power of the bit depth,
  // hence 1 for 0 bits. The lowest int is a case of its own because negating it overflows.
  const std::vector<Damage> table = {
      {"file header cut", std::vector<uint8_t>(good.begin(), good.begin() + 13), 4014, "Error: Corrupt file header"},
      {"not BM", with([](auto& b) { b[1] = 'A'; }), 4014, "Error: This image file is not in Bitmap format"},
      {"information header cut", std::vector<uint8_t>(good.begin(), good.begin() + 40), 4014,
       "Error: Corrupt bitmap header"},
      {"palette cut", std::vector<uint8_t>(good.begin(), good.begin() + 58), 4014, "Error: Corrupt bitmap header"},
      {"header size 12", with([](auto& b) { put32(b, 14, 12); }), 4014, "Error: Corrupt bitmap header"},
      {"header size 39", with([](auto& b) { put32(b, 14, 39); }), 4014, "Error: Corrupt bitmap header"},
      {"header size past the file", with([](auto& b) { put32(b, 14, 0xFFFFFFF0u); }), 4014,
       "Error: Corrupt bitmap header"},
      {"data past the file", with([](auto& b) { put32(b, 10, 100000); }), 4014, "Error: Could not find bitmap data"},
      {"data at the very end", with([&](auto& b) { put32(b, 10, static_cast<uint32_t>(good.size())); }), 4014,
       "Error: Could not find bitmap data"},
      {"8 bits", make_bmp(page, eight_bits), 4014, "Error: Bitmap must be monochrome. Has 256 colors instead."},
      {"24 bits", make_bmp(page, twenty_four), 4014,
       "Error: Bitmap must be monochrome. Has 16777216 colors instead."},
      {"32 bits", with([](auto& b) { put16(b, 28, 32); }), 4014,
       "Error: Bitmap must be monochrome. Has 4294967296 colors instead."},
      {"0 bits", with([](auto& b) { put16(b, 28, 0); }), 4014, "Error: Bitmap must be monochrome. Has 1 colors instead."},
      {"bits beyond any format", with([](auto& b) { put16(b, 28, 0xFFFF); }), 4014, "Error: Corrupt bitmap header"},
      {"width 0", with([](auto& b) { put32(b, 18, 0); }), 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"height 0", with([](auto& b) { put32(b, 22, 0); }), 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"width 32768", with([](auto& b) { put32(b, 18, 32768); }), 4014, "Image is too large."},
      {"negative width", with([](auto& b) { put32(b, 18, 0xFFFFFFF0u); }), 4014, "Image is too large."},
      {"height -32768", with([](auto& b) { put32(b, 22, 0xFFFF8000u); }), 4014, "Image is too large."},
      {"height of the lowest int", with([](auto& b) { put32(b, 22, 0x80000000u); }), 4014, "Image is too large."},
      {"height 2^31 - 1", with([](auto& b) { put32(b, 22, 0x7FFFFFFFu); }), 4014, "Image is too large."},
      {"no rows", std::vector<uint8_t>(good.begin(), good.begin() + 62 + 3), 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    const std::string file = path("damaged.bmp");
    write_file(file, d.bytes);
    EXPECT_EQ(TbLoadImage(file.c_str(), nullptr), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.text), std::string::npos) << d.name << ": " << shown;
    // A refusal at any stage must give back its work memory and, as the next line checks, leave no
    // handle open.
    EXPECT_EQ(work_blocks(), 0u) << d.name;
    for (int h = 0; h < 5; ++h) EXPECT_FALSE(valid_handle(h)) << d.name;
  }
}

TEST_F(BmpFiles, AFailedSaveLeavesTheOldFileAndAppendIsRefused) {
  const NaivePage page = random_page(300, 80, 4, PageStyle::Noise);
  const NaivePage other = random_page(100, 20, 5, PageStyle::Text);
  int16_t h = handle_of(page), o = handle_of(other);
  const std::string target = path("old.bmp");
  ASSERT_EQ(SaveImage(o, target.c_str(), "-b"), 0);
  const std::vector<uint8_t> old_bytes = read_file(target);
  // 300 pixels need ten 32-bit words, so 40 bytes a row, and the whole file has 3262 bytes.
  const long total = 62 + 40 * 80;  // the new file's bytes
  // The failure points cover nothing written, a cut header, a header without pixels, one byte of
  // pixels, half the file, and a single byte missing at the end.
  for (long n : {0L, 10L, 62L, 63L, total / 2, total - 1}) {
    flex_fail_writes_after(n);
    EXPECT_EQ(SaveImage(h, target.c_str(), "-b"), -1) << n;
    // -1 switches the simulated failure off again, so that it does not reach the later saves.
    flex_fail_writes_after(-1);
    EXPECT_EQ(TbError(), 4004) << n;
    EXPECT_EQ(read_file(target), old_bytes) << n;
    // The failed save must not alter the image in memory either, since the same handle is saved
    // again below.
    EXPECT_TRUE(same_page(page, page_of(h))) << n;
  }
  shown.clear();
  EXPECT_EQ(SaveImage(h, target.c_str(), "APPEND=1 -b"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("A BMP FILE HOLDS ONE PAGE"), std::string::npos) << shown;
  EXPECT_EQ(read_file(target), old_bytes);
  // An empty file or none takes the page as a new file.
  std::filesystem::remove(target);
  EXPECT_EQ(SaveImage(h, target.c_str(), "APPEND=1 -b"), 0) << shown;
  int16_t back = TbLoadImage(target.c_str(), nullptr);
  EXPECT_TRUE(same_page(page, page_of(back)));
  FreeImage(back);
  FreeImage(h);
  FreeImage(o);
}

TEST_F(BmpFiles, ImageMagickReadsOursAndWeReadItsBilevelBmp) {
  if (!have_convert()) GTEST_SKIP() << "convert is not installed";
  const NaivePage page = random_page(333, 71, 21, PageStyle::Mixed);
  int16_t h = handle_of(page);
  ASSERT_EQ(SaveImage(h, path("ours.bmp").c_str(), "-b"), 0);
  FreeImage(h);
  // Single quotes keep a path with spaces together as one shell argument.
  const std::string to_pbm = "convert '" + path("ours.bmp") + "' '" + path("ours.pbm") + "'";
  ASSERT_EQ(std::system(to_pbm.c_str()), 0);
  NaivePage seen;
  std::string why;
  ASSERT_TRUE(read_pbm(path("ours.pbm"), seen, &why)) << why;
  EXPECT_TRUE(same_page(page, seen)) << "ImageMagick's reading of our BMP";

  // ImageMagick writes a bilevel page as a one-bit BMP with a 108-byte
  // header; its default for other pages is 24 bits a pixel, refused.
  std::string error;
  ASSERT_TRUE(write_pbm(path("page.pbm"), page, &error)) << error;
  const std::string bilevel = "convert '" + path("page.pbm") + "' -type bilevel '" + path("magick.bmp") + "'";
  const std::string full = "convert '" + path("page.pbm") + "' '" + path("magick24.bmp") + "'";
  ASSERT_EQ(std::system(bilevel.c_str()), 0);
  ASSERT_EQ(std::system(full.c_str()), 0);
  const std::vector<uint8_t> magick = read_file(path("magick.bmp"));
  // get32 throws when it reads past the end, so a short file is stopped here with a plain test
  // failure.
  ASSERT_GT(magick.size(), 30u);
  // Confirms that the file really has the longer header, so the load below tests a palette that
  // does not start at byte 54.
  EXPECT_EQ(get32(magick, 14), 108u);
  EXPECT_TRUE(same_page(page, load(magick))) << "our reading of ImageMagick's BMP";
  shown.clear();
  EXPECT_EQ(TbLoadImage(path("magick24.bmp").c_str(), nullptr), -1);
  EXPECT_EQ(TbError(), 4014);
  EXPECT_NE(shown.find("Error: Bitmap must be monochrome. Has 16777216 colors instead."), std::string::npos);
}

}  // namespace
}  // namespace qz::test
