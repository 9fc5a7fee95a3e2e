// Compression objects writing files with headers through the default file
// callbacks: TIFF pages (new and appended) read back by libtiff, the PCX,
// CALS, text-header and fax headers, the decimal fields, and the codes of
// the default callbacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec_helpers.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/base/bytes.h"
#include "lib/image/engine/lu_engine.h"
#include "lib/image/engine/lu_internal.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

// Drives compression objects from creation to the finished file. write_page creates an object of a
// given kind, names its output, passes the rows in two calls and destroys it; the tests then
// examine the file byte by byte, through libtiff, or with command-line tools where these are
// installed. An error can surface in the row calls or in the destroy, so write_page returns both
// codes, and files are read after the destroy. Callbacks can be installed without naming an
// object, so the fixture resets the library before and after each test.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The shell's command -v exits with 0 when it finds the name. Tests use the answer to skip
// themselves or to leave out the part that needs the tool.
bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class EngineHeadersTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    lu_reset_for_tests();
    // The process id gives each test process its own directory, which TearDown can then delete
    // whole without touching another run's files.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("engine_headers_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    lu_reset_for_tests();
    // Counted after the reset, so this checks that no object is left once the library has been
    // reset.
    EXPECT_EQ(lu_live_objects(), 0u);
    std::filesystem::remove_all(dir_);
    NaivePageTest::TearDown();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  struct Written {
    // -1 marks a step that was not reached. If the object cannot be created both codes stay -1,
    // which no test takes for success.
    int32_t compress = -1;
    int32_t destroy = -1;
  };

  // Codes page into the file name with an object of kind; 1 bits black
  // (no inversion) unless the pairs say otherwise. Rows go in two calls.
  static Written write_page(const std::string& name, int32_t kind, const NaivePage& page,
                            std::vector<int32_t> pairs) {
    std::vector<int32_t> all = {kCpWidth, int32_t(page.width()), kCpHeight,
                                int32_t(page.height()), kCpInvert, 3103};
    // The caller's pairs follow the defaults, and a later pair for the same parameter has to win:
    // the PCX test passes its own kCpInvert after the 3103 above.
    all.insert(all.end(), pairs.begin(), pairs.end());
    // Ends the list of pairs, so it must stay the last element, behind whatever the caller added.
    all.push_back(22999);
    Written w;
    LuHandle h = 0;
    EXPECT_EQ(LuCreateCompression(kind, 0, 0, &h, all.data()), 0);
    if (!h) return w;
    EXPECT_EQ(LuSetCompressionString(h, kCsOutputName, name.data(), int32_t(name.size())), 0);
    std::vector<uint8_t> rows;
    const int32_t stride = int32_t((page.width() + 7) / 8);
    for (uint32_t y = 0; y < page.height(); ++y) {
      std::vector<uint8_t> r = pack_row_msb(page.row(y));
      rows.insert(rows.end(), r.begin(), r.end());
    }
    // 41 rows are split into 20 and 21. The second call moves the data pointer on by 20 strides
    // and passes 20 as its first row. A page needs at least two rows for both calls to carry data.
    const int32_t first = int32_t(page.height()) / 2;
    w.compress = LuCompressPartialImage(h, rows.data(), 0, 0, 0, 0, int32_t(page.width()),
                                        first, stride);
    // After an error the second call is left out, so compress keeps the first code.
    if (w.compress == 0) {
      w.compress = LuCompressPartialImage(h, rows.data() + size_t(first) * size_t(stride), 0,
                                          first, 0, 0, int32_t(page.width()),
                                          int32_t(page.height()) - first, stride);
    }
    // Runs after a failed call as well, so the object is released and its own code can be checked.
    w.destroy = LuDestroyCompression(h);
    return w;
  }

  std::filesystem::path dir_;
};

// ---- Decimal fields ---------------------------------------------------------

TEST_F(EngineHeadersTest, DecimalFieldsPadWithZerosAndOverflowToStars) {
  // A value with more digits than the field has columns turns the whole field into stars: 100 in
  // two columns gives **. The sign is dropped, so -42 in five columns is 00042.
  const struct {
    int width;
    int64_t value;
    const char* text;
  } cases[] = {
      {6, 2480, "002480"}, {6, 3508, "003508"}, {3, 300, "300"},     {6, 1234567, "******"},
      {6, 123456, "123456"}, {4, 0, "0000"},    {5, -42, "00042"},   {2, 100, "**"},
      {4, 2048, "2048"},
  };
  for (const auto& c : cases) {
    // The zeroed buffer ends the string after the field, whether or not put_decimal writes a
    // terminator.
    char out[16] = {0};
    lu::put_decimal(out, c.width, c.value);
    EXPECT_EQ(std::string(out), c.text) << c.value;
  }
}

// ---- Default file callbacks ------------------------------------------------

TEST_F(EngineHeadersTest, DefaultFileCallbacksGiveTheirCodes) {
  LuProc open = lu::file_slot(kCbFileOpen);
  LuProc close = lu::file_slot(kCbFileClose);
  ASSERT_NE(open, nullptr);
  // file_slot hands back an untyped procedure pointer; slot_as gives it the signature it must be
  // called with.
  auto do_open = lu::slot_as<LuFileOpenFn>(open);
  auto do_close = lu::slot_as<LuFileCloseFn>(close);
  intptr_t file = -1;
  const std::string missing = path("missing.bin");
  // Modes 0 and 200 both need an existing file and give 10009 without one, while 7 is not a mode
  // at all and gives 10002. None of the three may leave a file behind.
  EXPECT_EQ(do_open(missing.data(), int32_t(missing.size()), 0, &file), 10009);
  EXPECT_EQ(do_open(missing.data(), int32_t(missing.size()), 200, &file), 10009);
  EXPECT_EQ(do_open(missing.data(), int32_t(missing.size()), 7, &file), 10002);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Mode 201 creates the file.
  ASSERT_EQ(do_open(missing.data(), int32_t(missing.size()), 201, &file), 0);
  EXPECT_TRUE(std::filesystem::exists(missing));
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // Five bytes written at offset 3 of an empty file extend it to 8 bytes, the size expected below.
  EXPECT_EQ(lu::write_exact(file, 3, bytes, 5), 0);
  int64_t size = 0;
  EXPECT_EQ(lu::slot_as<LuFileSizeFn>(lu::file_slot(kCbFileSize))(file, &size), 0);
  EXPECT_EQ(size, 8);
  uint8_t back[5] = {0};
  EXPECT_EQ(lu::read_exact(file, 3, back, 5), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(bytes, bytes + 5));
  EXPECT_EQ(lu::read_exact(file, 6, back, 5), 10013);  // only 2 bytes left
  // A negative offset has its own code, 10011, distinct from 10013 for a read that runs past the
  // end.
  EXPECT_EQ(lu::read_exact(file, -1, back, 1), 10011);
  EXPECT_EQ(lu::write_exact(file, -1, bytes, 1), 10011);
  EXPECT_EQ(do_close(file), 0);
  EXPECT_EQ(do_close(file), 10010);  // already closed

  // Reading-only handle: writing fails.
  ASSERT_EQ(do_open(missing.data(), int32_t(missing.size()), 0, &file), 0);
  EXPECT_EQ(lu::write_exact(file, 0, bytes, 1), 10022);
  EXPECT_EQ(do_close(file), 0);
}

// The draw callback is a plain function and cannot capture anything, so the rows are gathered
// here. The test clears the list before each file.
std::vector<std::vector<uint32_t>> g_drawn;
// Each row in the list is a count n, then n transitions, then three further words. A row with
// transitions 5 and 8 takes 1 + 2 + 3 = 6 words, and the next count follows directly.
int32_t collect_runs(void*, int32_t, int32_t, int32_t row_count, const uint32_t* list, int32_t,
                     int32_t) {
  for (int32_t i = 0; i < row_count; ++i) {
    uint32_t n = *list++;
    g_drawn.emplace_back(list, list + n);
    list += n + 3;
  }
  return 0;
}

TEST_F(EngineHeadersTest, ImagesReadThroughTheDefaultFileCallbacks) {
  const NaivePage page = random_page(300, 40, 12);
  const std::string name = path("drawn.tif");
  ASSERT_EQ(write_page(name, kKindTiff, page, {kCpScheme, kSchemeG4}).destroy, 0);
  // The second name does not exist, and the draw must then return 10009, the code of the default
  // open callback.
  for (const std::string& file : {name, path("absent.tif")}) {
    g_drawn.clear();
    LuHandle im = 0;
    // The file offset of 8 points just past the TIFF header, where the strip data begins. The
    // image thus reads the coded strip directly, and size and scheme have to be given here because
    // no directory is consulted.
    const int32_t pairs[] = {kIpImageWidth, 300, kIpImageHeight, 40, kIpImageXRes, 300,
                             kIpImageYRes, 300, kIpImageMode, kSchemeG4, kIpDrawRuns, 6000,
                             kIpFileOffset, 8, kIpWindowWidth, 300, kIpWindowHeight, 40,
                             kIpWindowXRes, 300, kIpWindowYRes, 300, 2999};
    ASSERT_EQ(LuCreateImage(3500, 0, 0, &im, pairs), 0);
    ASSERT_EQ(LuSetImageString(im, kIsImageName, file.data(), int32_t(file.size())), 0);
    ASSERT_EQ(LuSetImageCallback(im, kCbDrawRuns, lu_proc(collect_runs)), 0);
    const int32_t drawn = LuDrawImage(im, nullptr, 0, 0, 0, 0);
    // Destroyed before the result is examined, so the object is released for the absent file too.
    EXPECT_EQ(LuDestroy(im), 0);
    if (file != name) {
      EXPECT_EQ(drawn, 10009);
      continue;
    }
    ASSERT_EQ(drawn, 0);
    ASSERT_EQ(g_drawn.size(), 40u);
    for (uint32_t y = 0; y < 40; ++y) {
      std::vector<uint32_t> expected;
      for (uint32_t x = 0; x < 300; ++x) {
        // A transition is a pixel that differs from its left neighbour, with white assumed before
        // column 0. A row that starts black, black, white gives 0 and 2.
        if (page.row(y)[x] != (x ? page.row(y)[x - 1] : 0)) expected.push_back(x);
      }
      EXPECT_EQ(g_drawn[y], expected) << y;
    }
  }
}

TEST_F(EngineHeadersTest, NewOutputReplacesALongerOldFile) {
  const std::string name = path("old.pcx");
  write_all(name, std::vector<uint8_t>(100000, 0x55));
  const NaivePage page = random_page(40, 9, 3);
  Written w = write_page(name, kKindPcx, page, {});
  ASSERT_EQ(w.compress, 0);
  ASSERT_EQ(w.destroy, 0);
  // Had the old content not been cut off, the file would still have 100000 bytes. The new one
  // needs 128 for the header and nine rows of (40 + 15) / 16 * 2 = 6 bytes before coding.
  EXPECT_LT(std::filesystem::file_size(name), 1000u);
}

// ---- TIFF ---------------------------------------------------------------------

struct TiffField {
  uint16_t type;
  uint32_t count;
  uint32_t value;  // SHORT from the first two bytes
};

// Reads one entry of the first directory of a TIFF file, byte by byte.
bool find_field(const std::vector<uint8_t>& f, uint16_t tag, TiffField* out) {
  if (f.size() < 8) return false;
  const bool big = f[0] == 'M';
  uint32_t dir = get_file32(&f[4], big);
  if (dir + 2 > f.size()) return false;
  uint16_t n = get_file16(&f[dir], big);
  for (uint16_t i = 0; i < n; ++i) {
    // The entries start after the two-byte count and take 12 bytes each: tag at 0, type at 2,
    // count at 4, and the value or its offset at 8.
    const uint8_t* e = &f[dir + 2 + 12 * i];
    if (get_file16(e, big) != tag) continue;
    out->type = get_file16(e + 2, big);
    out->count = get_file32(e + 4, big);
    // A SHORT sits in the first two of the four value bytes. Read as four bytes in a big-endian
    // file, the value 2 would come out as 0x00020000.
    out->value = out->type == 3 ? get_file16(e + 8, big) : get_file32(e + 8, big);
    return true;
  }
  return false;
}

TEST_F(EngineHeadersTest, TiffSizesAbove31999AreLong) {
  const struct {
    uint32_t width;
    uint16_t type;
  } cases[] = {{32000, 4}, {31999, 3}};
  for (const auto& c : cases) {
    const std::string name = path("wide.tif");
    NaivePage page(c.width, 2);
    page.fill(1, 100, 200, true);
    Written w = write_page(name, kKindTiff, page, {kCpScheme, kSchemeG4});
    ASSERT_EQ(w.destroy, 0);
    const std::vector<uint8_t> f = read_all(name);
    TiffField field{};
    ASSERT_TRUE(find_field(f, 256, &field));
    EXPECT_EQ(field.type, c.type) << c.width;
    EXPECT_EQ(field.value, c.width);
    // The type is chosen for each field separately: a length of 2 stays SHORT even beside a width
    // of 32000 stored as LONG.
    ASSERT_TRUE(find_field(f, 257, &field));
    EXPECT_EQ(field.type, 3);
    EXPECT_EQ(field.value, 2u);
  }
}

TEST_F(EngineHeadersTest, TiffStripArraysFollowTheDirectoryOnlyForSeveralStrips) {
  const std::string name = path("strips.tif");
  const NaivePage page = random_page(50, 10, 11);
  // One strip: the offset and the count sit in the entries.
  ASSERT_EQ(write_page(name, kKindTiff, page, {kCpScheme, kSchemeRaw}).destroy, 0);
  std::vector<uint8_t> f = read_all(name);
  TiffField off{}, cnt{};
  ASSERT_TRUE(find_field(f, 273, &off));
  ASSERT_TRUE(find_field(f, 279, &cnt));
  EXPECT_EQ(off.count, 1u);
  EXPECT_EQ(off.value, 8u);
  EXPECT_EQ(cnt.value, 70u);  // 10 rows of 7 bytes
  EXPECT_EQ(get_le32(&f[4]), 78u);  // directory right after the data (even)

  // Two strips (rows per strip 5): both arrays after the directory.
  ASSERT_EQ(write_page(name, kKindTiff, page, {kCpScheme, kSchemeRaw, kCpRowsPerStrip, 5}).destroy, 0);
  f = read_all(name);
  ASSERT_TRUE(find_field(f, 273, &off));
  ASSERT_TRUE(find_field(f, 279, &cnt));
  EXPECT_EQ(off.count, 2u);
  EXPECT_EQ(cnt.count, 2u);
  const uint32_t dir = get_le32(&f[4]);
  const uint32_t entries = get_le16(&f[dir]);
  // The directory is a two-byte count, 12 bytes for each entry and a four-byte link to the next
  // directory; base is the first byte after it.
  const uint32_t base = dir + 2 + 12 * entries + 4;
  EXPECT_EQ(off.value, base);
  // The offsets array holds two LONG values, 8 bytes, so the array of byte counts starts right
  // behind it.
  EXPECT_EQ(cnt.value, base + 8);
  EXPECT_EQ(get_le32(&f[off.value]), 8u);
  // The strips lie next to each other: the first starts at 8 and holds 5 rows of 7 bytes, so the
  // second starts at 8 + 35 = 43.
  EXPECT_EQ(get_le32(&f[off.value + 4]), 43u);
  EXPECT_EQ(get_le32(&f[cnt.value]), 35u);
  EXPECT_EQ(get_le32(&f[cnt.value + 4]), 35u);
  EXPECT_EQ(get_le32(&f[dir + 2 + 12 * entries]), 0u);  // next directory
  TiffField rows{};
  ASSERT_TRUE(find_field(f, 278, &rows));
  EXPECT_EQ(rows.value, 5u);
}

#ifdef QZ_HAVE_LIBTIFF

// Pixels of directory `page` as libtiff gives them, 1 = black.
NaivePage libtiff_page(const std::string& name, int page) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(name.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded above and
  // an empty page goes back.
  if (!tif) return {};
  EXPECT_EQ(TIFFSetDirectory(tif, uint16_t(page)), 1);
  uint32_t width = 0, height = 0;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  NaivePage out(width, height);
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
  // Rows are read in order from 0, since libtiff cannot jump freely to a row inside a compressed
  // strip.
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
      ADD_FAILURE() << "libtiff cannot read row " << y;
      break;
    }
    for (uint32_t x = 0; x < width; ++x) {
      // libtiff delivers scanlines most significant bit first whatever the fill order of the file:
      // pixel 0 is bit 7 of byte 0, and pixel 9 is bit 6 of byte 1.
      bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
      out.set(x, y, photometric == 0 ? bit : !bit);
    }
  }
  TIFFClose(tif);
  return out;
}

int libtiff_pages(const std::string& name) {
  TIFF* tif = TIFFOpen(name.c_str(), "r");
  // A file that cannot be opened counts as 0 pages, so the caller's comparison fails.
  if (!tif) return 0;
  int n = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return n;
}

TEST_F(EngineHeadersTest, LibtiffReadsNewTiffPagesPixelForPixel) {
  const int32_t schemes[] = {kSchemeG3, kSchemeG3_2D, kSchemeG4, kSchemeRaw, kSchemeMH,
                             kSchemePackBits};
  const struct {
    int32_t byte_order, rows_per_strip, photometric, bit_order;
  } settings[] = {
      {23401, 0, 3100, 3201}, {23400, 0, 3100, 3201}, {23401, 7, 3102, 3200},
      {23400, 13, 3102, 3201}, {23400, 1, 3100, 3200},
  };
  const std::string name = path("new.tif");
  int seed = 1;
  for (int32_t scheme : schemes) {
    for (const auto& s : settings) {
      // The seed also changes the width, so the 30 combinations use 98 to 127 pixels and meet
      // every number of unused bits in the last byte.
      const NaivePage page = random_page(97 + seed, 41, seed);
      ++seed;
      // With black as 0 the rows are given complemented, so the pixels stay.
      NaivePage given = page;
      if (s.photometric == 3102) {
        for (uint32_t y = 0; y < page.height(); ++y)
          for (uint32_t x = 0; x < page.width(); ++x) given.set(x, y, !page.get(x, y));
      }
      Written w = write_page(name, kKindTiff, given,
                             {kCpScheme, scheme, kCpByteOrder, s.byte_order, kCpRowsPerStrip,
                              s.rows_per_strip, kCpPhotometric, s.photometric, kCpBitOrder,
                              s.bit_order, kCpXRes, 200, kCpYRes, 100});
      ASSERT_EQ(w.compress, 0);
      ASSERT_EQ(w.destroy, 0);
      EXPECT_EQ(read_all(name)[0], s.byte_order == 23400 ? 'M' : 'I');
      // Compared with page, not with given: libtiff_page applies the photometric tag, which undoes
      // the complement made above.
      EXPECT_TRUE(libtiff_page(name, 0) == page)
          << "scheme " << scheme << " order " << s.byte_order << " strip " << s.rows_per_strip;
      TIFF* tif = TIFFOpen(name.c_str(), "r");
      ASSERT_NE(tif, nullptr);
      float xres = 0, yres = 0;
      TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
      // The two resolutions differ, so values stored in each other's place would be noticed.
      EXPECT_EQ(xres, 200.0f);
      EXPECT_EQ(yres, 100.0f);
      TIFFClose(tif);
    }
  }
}

TEST_F(EngineHeadersTest, AppendedPagesReadBackWithTheOldOnesUnchanged) {
  for (int32_t order : {23401, 23400}) {
    const std::string ours = path("ours.tif");
    const NaivePage one = random_page(120, 30, 5);
    const NaivePage two = random_page(77, 19, 6);
    const NaivePage three = random_page(64, 8, 7);
    std::filesystem::remove(ours);
    // Without a page placement this starts a new file; the writes after it pass 23000 to add to
    // the end. They also repeat the byte order, because appending to a file of the other order is
    // refused with 12036.
    ASSERT_EQ(write_page(ours, kKindTiff, one, {kCpScheme, kSchemeG4, kCpByteOrder, order}).destroy, 0);
    ASSERT_EQ(write_page(ours, kKindTiff, two,
                         {kCpScheme, kSchemeG3_2D, kCpByteOrder, order, kCpPagePlacement, 23000})
                  .destroy,
              0);
    ASSERT_EQ(write_page(ours, kKindTiff, three,
                         {kCpScheme, kSchemePackBits, kCpByteOrder, order, kCpPagePlacement, 23000,
                          kCpRowsPerStrip, 3})
                  .destroy,
              0);
    // The three pages differ in size, content and scheme, so a wrong link or strip offset shows up
    // as a wrong page.
    ASSERT_EQ(libtiff_pages(ours), 3);
    EXPECT_TRUE(libtiff_page(ours, 0) == one) << order;
    EXPECT_TRUE(libtiff_page(ours, 1) == two) << order;
    EXPECT_TRUE(libtiff_page(ours, 2) == three) << order;

    // Onto a file written by tiffcp (its own layout), in the same order.
    if (!have_tool("tiffcp")) continue;
    const std::string theirs = path("theirs.tif");
    // -B makes tiffcp write big-endian and -L little-endian, which keeps its file in the order the
    // append below asks for.
    const std::string command = std::string("tiffcp ") + (order == 23400 ? "-B" : "-L") +
                                " -c g4 '" + ours + "' '" + theirs + "' 2>/dev/null";
    std::filesystem::remove(theirs);
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(write_page(theirs, kKindTiff, two,
                         {kCpScheme, kSchemeG4, kCpByteOrder, order, kCpPagePlacement, 23000})
                  .destroy,
              0);
    // Three copied pages and the new one, which must come last, at index 3.
    ASSERT_EQ(libtiff_pages(theirs), 4);
    EXPECT_TRUE(libtiff_page(theirs, 0) == one);
    EXPECT_TRUE(libtiff_page(theirs, 2) == three);
    EXPECT_TRUE(libtiff_page(theirs, 3) == two);
  }
}

#endif  // QZ_HAVE_LIBTIFF

TEST_F(EngineHeadersTest, TiffinfoFindsNothingToWarnAbout) {
  if (!have_tool("tiffinfo")) GTEST_SKIP() << "tiffinfo is not installed";
  const std::string name = path("checked.tif");
  const std::string log = path("tiffinfo.txt");
  const NaivePage page = random_page(90, 33, 17);
  for (int32_t order : {23401, 23400}) {
    std::filesystem::remove(name);
    ASSERT_EQ(write_page(name, kKindTiff, page,
                         {kCpScheme, kSchemeG3_2D, kCpByteOrder, order, kCpRowsPerStrip, 8,
                          kCpLeft, 5, kCpTop, 6})
                  .destroy,
              0);
    ASSERT_EQ(write_page(name, kKindTiff, page,
                         {kCpScheme, kSchemeG4, kCpByteOrder, order, kCpPagePlacement, 23000})
                  .destroy,
              0);
    // -D makes tiffinfo read the image data as well as the directories. Normal output is thrown
    // away and the error stream goes to the log, where one warning is enough to fail the test.
    const std::string command = "tiffinfo -D '" + name + "' > /dev/null 2> '" + log + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> text = read_all(log);
    EXPECT_EQ(std::string(text.begin(), text.end()), "") << order;
  }
}

TEST_F(EngineHeadersTest, AppendRefusesBadFilesAtTheFirstRowsAndLeavesThemAlone) {
  const std::string good = path("good.tif");
  const NaivePage page = random_page(30, 6, 9);
  ASSERT_EQ(write_page(good, kKindTiff, page, {kCpScheme, kSchemeG4, kCpByteOrder, 23400}).destroy, 0);
  const std::vector<uint8_t> big_endian = read_all(good);
  ASSERT_EQ(write_page(good, kKindTiff, page, {kCpScheme, kSchemeG4}).destroy, 0);
  const std::vector<uint8_t> little = read_all(good);
  const uint32_t dir = get_le32(&little[4]);
  // Position of the link to the next directory: after the two-byte count and the 12-byte entries.
  const uint32_t link = dir + 2 + 12 * get_le16(&little[dir]);

  // Returns a copy of the little-endian file with one 32-bit value replaced, so each case has a
  // single defect and little itself stays intact.
  auto patched = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> f = little;
    put_le32(&f[at], v);
    return f;
  };
  std::vector<uint8_t> short_count = little;
  // 65535 entries of 12 bytes would need 786420 bytes, far more than the file has.
  put_le16(&short_count[dir], 0xFFFF);  // entries beyond the end
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    int32_t code;
  } cases[] = {
      {"big-endian file", big_endian, 12036},
      {"not TIFF", std::vector<uint8_t>(64, 'x'), 12034},
      {"empty", {}, 12034},
      {"bad magic", [&] { auto f = little; f[2] = 43; return f; }(), 12034},
      {"first directory below 8", patched(4, 4), 12035},
      {"first directory beyond the end", patched(4, 1u << 30), 12035},
      {"directory linked to itself", patched(link, dir), 12035},
      {"next directory beyond the end", patched(link, uint32_t(little.size()) + 10), 12035},
      {"entry count past the end", short_count, 12035},
  };
  for (const auto& c : cases) {
    const std::string name = path("bad.tif");
    write_all(name, c.file);
    Written w = write_page(name, kKindTiff, page, {kCpScheme, kSchemeG4, kCpPagePlacement, 23000});
    // The refusal has to come from the row calls, while the destroy still returns 0. A directory
    // linked to itself must end in an error too, not in an endless walk along the chain.
    EXPECT_EQ(w.compress, c.code) << c.what;
    EXPECT_EQ(w.destroy, 0) << c.what;
    EXPECT_EQ(read_all(name), c.file) << c.what;
  }
}

TEST_F(EngineHeadersTest, SchemesOutsideAKindAreRefused) {
  const NaivePage page = random_page(16, 2, 1);
  const struct {
    int32_t kind, scheme, code;
  } cases[] = {
      {kKindCals, kSchemeG3, 12039},  {kKindCals, kSchemeRaw, 12039},
      {kKindFax, kSchemeG3_2D, 12039}, {kKindTextHeader, kSchemePackBits, 12039},
      {kKindTiff, kSchemeG3_2DOnce, 12039}, {kKindRawData, kSchemePcx, 10002},
  };
  for (const auto& c : cases) {
    const std::string name = path("refused.bin");
    // Removed before each case, so the last check shows that this case created no file.
    std::filesystem::remove(name);
    Written w = write_page(name, c.kind, page, {kCpScheme, c.scheme});
    EXPECT_EQ(w.compress, c.code) << c.kind << " " << c.scheme;
    EXPECT_EQ(w.destroy, 0);
    EXPECT_FALSE(std::filesystem::exists(name)) << c.kind << " " << c.scheme;
  }
}

TEST_F(EngineHeadersTest, PcxCornersAndResolutionsMustFitSixteenBits) {
  const NaivePage page = random_page(16, 2, 1);
  // The right and bottom corners are inclusive and must not exceed 65535. With 16 columns a left
  // of 65520 ends at exactly 65535 and 65521 is one too many; with 2 rows the highest top is
  // 65534.
  const struct {
    std::vector<int32_t> pairs;
    int32_t code;
  } cases[] = {
      {{kCpLeft, -1}, 12024},          {{kCpTop, -1}, 12024},
      {{kCpLeft, 65520}, 0},           {{kCpLeft, 65521}, 12024},
      {{kCpTop, 65534}, 0},            {{kCpTop, 65535}, 12024},
      {{kCpXRes, 65536}, 12024},       {{kCpYRes, 70000}, 12024},
  };
  for (const auto& c : cases) {
    const std::string name = path("range.pcx");
    std::filesystem::remove(name);
    Written w = write_page(name, kKindPcx, page, c.pairs);
    EXPECT_EQ(w.compress, c.code) << c.pairs[0] << " " << c.pairs[1];
    EXPECT_EQ(w.destroy, 0);
    // A refused page must not create the file, so its existence tells whether the values were
    // accepted.
    EXPECT_EQ(std::filesystem::exists(name), c.code == 0);
  }
}

// In-memory output through installed slots whose n-th write fails, either
// with an error or by writing one byte less than asked.
std::vector<uint8_t> g_memory;
int g_writes = 0;
// Number of the write that fails, counted from 1. The counter is raised before the comparison, so
// 0 never matches and lets all writes through.
int g_fail_at = 0;
bool g_short = false;
// There is one output at a time, so the name and mode are ignored and the handle is a fixed number
// that the other two callbacks do not look at.
int32_t memory_open(const char*, int32_t, int32_t, intptr_t* file) {
  *file = 7;
  return 0;
}
int32_t memory_close(intptr_t) { return 0; }
// A failing write either returns 10022 with nothing stored, or returns 0 but reports one byte less
// than asked. In the second case the caller can notice the loss only by comparing done with count.
int32_t memory_write(intptr_t, int64_t offset, const void* data, int32_t count, int32_t* done) {
  *done = 0;
  if (++g_writes == g_fail_at) {
    if (!g_short) return 10022;
    --count;
  }
  // Grows the buffer when a write passes its end; a write at a lower offset replaces bytes in
  // place, as in a file.
  if (g_memory.size() < size_t(offset) + size_t(count)) g_memory.resize(size_t(offset) + size_t(count));
  std::memcpy(g_memory.data() + offset, data, size_t(count));
  *done = count;
  return 0;
}

TEST_F(EngineHeadersTest, EveryFailedWriteIsReported) {
  LuSetCallback(kCbFileOpen, lu_proc(memory_open));
  LuSetCallback(kCbFileClose, lu_proc(memory_close));
  LuSetCallback(kCbWrite, lu_proc(memory_write));
  const NaivePage page = random_page(64, 20, 8);
  const struct {
    int32_t kind, scheme;
  } kinds[] = {{kKindTiff, kSchemeG4}, {kKindPcx, kSchemeRaw}, {kKindCals, kSchemeG4},
               {kKindTextHeader, kSchemeG3}, {kKindFax, kSchemeG4}};
  for (const auto& k : kinds) {
    g_memory.clear();
    g_writes = 0;
    // The first pass lets everything through and counts the writes. The loops below repeat the
    // same page and fail write 1, 2 and so on up to that count.
    g_fail_at = 0;
    Written ok = write_page("m", k.kind, page, {kCpScheme, k.scheme, kCpRowsPerStrip, 10});
    ASSERT_EQ(ok.compress, 0);
    ASSERT_EQ(ok.destroy, 0);
    const int writes = g_writes;
    ASSERT_GT(writes, 1);
    for (bool short_write : {false, true}) {
      for (int n = 1; n <= writes; ++n) {
        g_memory.clear();
        g_writes = 0;
        g_fail_at = n;
        g_short = short_write;
        Written w = write_page("m", k.kind, page, {kCpScheme, k.scheme, kCpRowsPerStrip, 10});
        // Some writes may happen as late as the destroy, so its code is taken when the row calls
        // gave none. 10022 is memory_write's own code passed on; 10021 stands for a short write.
        const int32_t first = w.compress ? w.compress : w.destroy;
        EXPECT_EQ(first, short_write ? 10021 : 10022) << k.kind << " write " << n;
      }
    }
  }
  g_fail_at = 0;
}

// ---- Fixed headers -------------------------------------------------------------

TEST_F(EngineHeadersTest, CalsHeaderGolden) {
  const std::string name = path("page.cal");
  NaivePage page(2480, 3508);
  page.fill(100, 10, 2000, true);
  ASSERT_EQ(write_page(name, kKindCals, page, {kCpScheme, kSchemeG4, kCpXRes, 300}).destroy, 0);
  const std::vector<uint8_t> f = read_all(name);
  // The header is 16 records of 128 bytes, 2048 in all, with the coded data after it.
  ASSERT_GT(f.size(), 2048u);
  const char* records[16] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE",
                             "figid: NONE",    "srcgph: NONE",   "doccls: NONE",
                             "rtype: 1",       "rorient: 000,270",
                             "rpelcnt: 002480,003508", "rdensty: 300", "notes: NONE",
                             "", "", "", "", ""};
  for (int i = 0; i < 16; ++i) {
    std::string expected = records[i];
    // Records are filled up with spaces and have no line ends, so an empty one is 128 spaces.
    expected.resize(128, ' ');
    EXPECT_EQ(std::string(f.begin() + i * 128, f.begin() + (i + 1) * 128), expected) << i;
  }
  if (have_tool("identify")) {
    const std::string out = path("id.txt");
    const std::string command =
        "identify -format '%w %h' 'CALS:" + name + "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> text = read_all(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "2480 3508");
  }
}

TEST_F(EngineHeadersTest, ImageMagickReadsCalsPixels) {
  if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const NaivePage page = random_page(203, 57, 21);
  const std::string name = path("random.cal");
  ASSERT_EQ(write_page(name, kKindCals, page, {kCpScheme, kSchemeG4}).destroy, 0);
  const std::string pbm = path("random.pbm");
  const std::string command =
      "convert 'CALS:" + name + "' 'PBM:" + pbm + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  NaivePage seen;
  std::string why;
  ASSERT_TRUE(read_pbm(pbm, seen, &why)) << why;
  EXPECT_TRUE(seen == page);
}

TEST_F(EngineHeadersTest, PcxHeaderAndRowsReadByNetpbm) {
  // Rows take an even number of bytes: widths 1 and 16 need 2, 17 needs 4 and 203 needs 26.
  for (uint32_t width : {1u, 16u, 17u, 203u}) {
    const NaivePage page = random_page(width, 23, width);
    const std::string name = path("page.pcx");
    // Default inversion: a 1 bit given is 0 (black) in the file.
    Written w = write_page(name, kKindPcx, page,
                           {kCpInvert, 3104, kCpLeft, 3, kCpTop, 4, kCpXRes, 200, kCpYRes, 100});
    ASSERT_EQ(w.compress, 0);
    ASSERT_EQ(w.destroy, 0);
    const std::vector<uint8_t> f = read_all(name);
    ASSERT_GE(f.size(), 128u);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 3);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(get_le16(&f[4]), 3);
    EXPECT_EQ(get_le16(&f[6]), 4);
    // The corners are inclusive: with left 3 a width of 17 ends at column 19, and with top 4 the
    // 23 rows end at 26.
    EXPECT_EQ(get_le16(&f[8]), 3 + width - 1);
    EXPECT_EQ(get_le16(&f[10]), 4 + 23 - 1);
    EXPECT_EQ(get_le16(&f[12]), 200);
    EXPECT_EQ(get_le16(&f[14]), 100);
    EXPECT_EQ(f[65], 1);
    EXPECT_EQ(get_le16(&f[66]), (width + 15) / 16 * 2);
    if (!have_tool("pcxtoppm")) continue;
    const std::string pbm = path("page.pbm");
    // -threshold stops pgmtopbm from dithering, so black and white pixels come through unchanged
    // and can be compared one by one.
    const std::string command = "pcxtoppm '" + name +
                                "' 2>/dev/null | ppmtopgm | pgmtopbm -threshold > '" + pbm + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    NaivePage seen;
    std::string why;
    ASSERT_TRUE(read_pbm(pbm, seen, &why)) << why;
    EXPECT_TRUE(seen == page) << width;
  }
}

TEST_F(EngineHeadersTest, TextHeaderFileGolden) {
  const struct {
    int32_t resolution;
    int32_t scheme;
    int32_t bit_order;
    const char* header;
  } cases[] = {
      {300, kSchemeG4, 3201, "20000000000004000040000040"},
      {0, kSchemeG3, 3200, "10000000000004000040000041"},
      {200, kSchemeRaw, 3201, "00000000000006000060000060"},
      {1300, kSchemeG4, 3201, "20000000000004000040000040"},
  };
  for (const auto& c : cases) {
    const std::string name = path("page.txh");
    NaivePage page(100, 100);
    page.fill(5, 0, 50, true);
    ASSERT_EQ(write_page(name, kKindTextHeader, page,
                         {kCpScheme, c.scheme, kCpXRes, c.resolution, kCpBitOrder, c.bit_order})
                  .destroy,
              0);
    const std::vector<uint8_t> f = read_all(name);
    ASSERT_GT(f.size(), 33u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 26), c.header) << c.resolution;
    EXPECT_EQ(f[26], 10);
    // Blocks of at most 2048 bytes, each behind its length, then 11 and 12.
    size_t at = 27, data = 0;
    // Each block is four decimal digits giving its length, then that many bytes. The loop stops
    // with two bytes left, and the check after it shows that the lengths lead exactly to the
    // trailer.
    while (at + 2 < f.size()) {
      const size_t length = std::stoul(std::string(f.begin() + long(at), f.begin() + long(at) + 4));
      EXPECT_LE(length, 2048u);
      EXPECT_GT(length, 0u);
      at += 4 + length;
      data += length;
    }
    EXPECT_EQ(at + 2, f.size());
    EXPECT_EQ(f[f.size() - 2], 11);
    EXPECT_EQ(f[f.size() - 1], 12);
    if (c.scheme == kSchemeRaw) {
      // 100 rows of 13 bytes; the length digits are not counted in data.
      EXPECT_EQ(data, 1300u);
    }
  }
}

TEST_F(EngineHeadersTest, FaxFileHeaderGolden) {
  const std::string name = path("page.fax");
  const NaivePage page = random_page(1728, 12, 4);
  ASSERT_EQ(write_page(name, kKindFax, page,
                       {kCpScheme, kSchemeRaw, kCpXRes, 204, kCpYRes, 196, kCpBitOrder, 3201})
                .destroy,
            0);
  const std::vector<uint8_t> f = read_all(name);
  // The header takes 512 bytes, and each of the 12 rows takes 1728 / 8 = 216.
  ASSERT_EQ(f.size(), 512u + 216u * 12u);
  // Starts as zeros, so comparing the whole header also checks that the bytes not set below are 0.
  std::vector<uint8_t> expected(512, 0);
  expected[0] = expected[1] = 220;
  put_le32(&expected[12], 12);
  put_le32(&expected[16], 1728);
  put_le32(&expected[20], 1);
  expected[24] = 1;
  expected[25] = 1;
  // The vertical resolution comes before the horizontal one; 196 and 204 differ, so a swap would
  // fail.
  put_le32(&expected[32], 196);
  put_le32(&expected[36], 204);
  const std::string text = "OHVFAX/Convert API";
  std::copy(text.begin(), text.end(), expected.begin() + 60);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 512), expected);
  // The raw rows follow as given.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 512, f.begin() + 512 + 216), pack_row_msb(page.row(0)));
}

}  // namespace
}  // namespace qz::test
