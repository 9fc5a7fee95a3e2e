/*
 * Checks how the display engine opens and decodes several small raster formats: a text line before
 * the data, a 512-byte header, bands, chained directories, a front and back pair, and a stream of
 * records. A page of random bits is coded, wrapped by a writer from the test kit, opened through
 * the engine and compared with the source in size, fields and pixels. In the formats with several
 * pages the handle keeps a current page, so param and page_rows answer for the page selected last.
 * The refusal tests damage a small file or one header field and compare the code that opening
 * returns.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitonal_kit.h"
#include "display/engine/bitonal_grid.h"
#include "display/engine/chain_raster.h"
#include "display/engine/line_fetch.h"
#include "display/engine/record_stream.h"
#include "display/engine/two_image.h"
#include "raster_writers.h"

namespace {

using qzd::Handle;
using namespace qzd_test;

#ifdef QZ_HAVE_LIBTIFF
Bytes g3_code(const BitPage& p) { return libtiff_code(p, COMPRESSION_CCITTFAX3, 0); }
#else
// Without libtiff this stub keeps the case tables compiling. The tests that call it run
// QZ_SKIP_WITHOUT_CODER first, so its empty bytes are not meant to reach a decoder.
Bytes g3_code(const BitPage&) { return {}; }
#endif

// The two helpers differ in who owns the handle: expect_page opens and frees its own image, while
// expect_rows borrows one that the test has opened, moved to a page and must free itself.
class DisplayOtherRasters : public ReaderTest {
 protected:
  // Opens, checks the file type and decodes the first page against `p`.
  void expect_page(const Bytes& file, int file_type, const BitPage& p, const std::string& what) {
    // Starting at -1 keeps an open that never stores a code from passing as success.
    int code = -1;
    Handle h = open(file, "f.bin", &code);
    // A failed ASSERT returns from this helper only, so a caller looping over cases goes on to the
    // next one; `what` names the case in the output.
    ASSERT_EQ(code, 0) << what;
    EXPECT_EQ(param(h, qzd::kParFileType), file_type) << what;
    EXPECT_EQ(param(h, qzd::kParWidth), p.width) << what;
    EXPECT_EQ(param(h, qzd::kParHeight), p.height) << what;
    Bytes rows = page_rows(h, &code);
    EXPECT_EQ(code, 0) << what;
    EXPECT_TRUE(same_pixels(rows, p)) << what;
    EXPECT_EQ(qzd::free_image(h), 0);
  }
  // Decodes the current page of an open image against `p`.
  static void expect_rows(Handle h, const BitPage& p, const std::string& what) {
    EXPECT_EQ(param(h, qzd::kParWidth), p.width) << what;
    EXPECT_EQ(param(h, qzd::kParHeight), p.height) << what;
    // Reset to -1 for the same reason as in expect_page: the 0 checked below must come from the
    // decode.
    int code = -1;
    Bytes rows = page_rows(h, &code);
    EXPECT_EQ(code, 0) << what;
    EXPECT_TRUE(same_pixels(rows, p)) << what;
  }
};

// ---------------------------------------------------------------- 5106

TEST_F(DisplayOtherRasters, PdaLinesGiveCodingSizeAndResolution) {
  QZ_SKIP_WITHOUT_CODER();
  // The seed is fixed, so a failing page comes back bit for bit on the next run.
  std::mt19937 rng(5106);
  BitPage p = random_bit_page(rng, 203, 47);
  struct Case {
    std::string line;
    Bytes data;
  };
  // The first field picks the coding: 0 plain rows, 1 G3, 2 G4. The decoded page has to be the
  // same 203 x 47 pixels in each case.
  const Case cases[] = {
      {"0,203,47,0,document 0001 page", p.rows},
      {"1,203,47,0,document 0001 page", g3_code(p)},
      {"2,203,47,0,document 0001 page", g4_code(p)},
      // The scale divides the size: 812 / 4 = 203, 188 / 4 = 47.
      {"2,812,188,4,document 0001 page", g4_code(p)},
  };
  for (const Case& c : cases) expect_page(pda_file(c.line, c.data), qzd::kFilePda, p, c.line);
  struct Params {
    std::string line;
    int32_t compression, resolution, width, height;
  };
  // The resolution is 1200 divided by the scale. Scale 3 gives 400 and cuts 203 x 47 to 67 x 15,
  // dropping the remainders; scale 0 leaves the size alone and reads as 300. A height field of 0
  // opens as 4080 lines.
  const Params params[] = {
      {"0,203,47,0,document 0001 page", qzd::kCompNone, 300, 203, 47},
      {"1,203,47,3,document 0001 page", qzd::kCompG3, 400, 67, 15},
      {"2,1000,0,0,document 0001 page", qzd::kCompG4, 300, 1000, 4080},
      {"2,1000,99999999999999,1,document 01", qzd::kCompG4, 1200, 1000, 0},  // saturated: refused
  };
  for (const Params& c : params) {
    int code = -1;
    // No data follows the line, so these fields have to come from the text alone.
    Handle h = open(pda_file(c.line, {}), "p.pda", &code);
    // A height of 0 in the table marks a line that must be refused. There is no image to query or
    // free then, hence the continue.
    if (c.height == 0) {
      EXPECT_EQ(code, qzd::kBadImageSize) << c.line;
      continue;
    }
    ASSERT_EQ(code, 0) << c.line;
    EXPECT_EQ(param(h, qzd::kParCompression), c.compression) << c.line;
    EXPECT_EQ(param(h, qzd::kParXRes), c.resolution) << c.line;
    EXPECT_EQ(param(h, qzd::kParYRes), c.resolution) << c.line;
    EXPECT_EQ(param(h, qzd::kParWidth), c.width) << c.line;
    EXPECT_EQ(param(h, qzd::kParHeight), c.height) << c.line;
    // Parameter 2004 is where the data starts, just past the line feed. The first line has 29
    // characters, so it gives 30.
    EXPECT_EQ(param(h, 2004), static_cast<int32_t>(c.line.size() + 1));
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}

TEST_F(DisplayOtherRasters, PdaLinesThatAreNotSupported) {
  struct Case {
    const char* name;
    Bytes file;
    int code;
  };
  std::string long_line = "2,100,100,0," + std::string(1011, 'x');  // 1023 characters: the line feed is byte 1023
  // One more character moves the line feed from byte 1023 to byte 1024, which is the first
  // position refused.
  std::string too_long = long_line + "x";
  // Limits are tried on both sides: 24 characters fail and 25 pass. The lines with a bad field are
  // longer than 25 characters, so their code comes from the field and not from the length. For
  // scale 1201 the integer division 1200 / 1201 would leave a resolution of 0.
  const Case cases[] = {
      {"24 characters", pda_file("2,100,100,0,abcdefghijkl", {}), qzd::kPdaNotSupported},
      {"25 characters", pda_file("2,100,100,0,abcdefghijklm", {}), 0},
      {"no line feed", Bytes(2000, '2'), qzd::kPdaNotSupported},
      {"line feed at byte 1023", pda_file(long_line, {}), 0},
      {"line feed at byte 1024", pda_file(too_long, {}), qzd::kPdaNotSupported},
      {"coding field 21", pda_file("21,100,100,0,abcdefghijklm", {}), qzd::kPdaNotSupported},
      {"width 0", pda_file("2,0,100,0,abcdefghijklmnopq", {}), qzd::kBadImageSize},
      {"scale above 1200", pda_file("2,10000,100,1201,abcdefghijkl", {}), qzd::kBadImageResolution},
  };
  for (const Case& c : cases) EXPECT_EQ(open_code(c.file, "bad.pda"), c.code) << c.name;
}

// ---------------------------------------------------------------- 5107

TEST_F(DisplayOtherRasters, Header512PagesInEachCoding) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5107);
  BitPage p = random_bit_page(rng, 150, 33);
  struct Case {
    const char* name;
    uint8_t coding, msb_first;
    Bytes data;
    int32_t compression, direction;
  };
  // The last case stores the G4 code through reversed_bytes with msb_first 0. It must give the
  // same pixels as the case above it, but report kForward where the others report kReverse.
  const Case cases[] = {
      {"uncompressed", 1, 1, p.rows, qzd::kCompNone, qzd::kReverse},
      {"G3", 2, 1, g3_code(p), qzd::kCompG3, qzd::kReverse},
      {"G4", 5, 1, g4_code(p), qzd::kCompG4, qzd::kReverse},
      {"G4 least significant bit first", 5, 0, reversed_bytes(g4_code(p)), qzd::kCompG4, qzd::kForward},
  };
  for (const Case& c : cases) {
    // The two resolutions differ, so a reader that swapped the axes would fail the checks below.
    Header512 h{150, 33, 200, 100};
    h.coding = c.coding;
    h.msb_first = c.msb_first;
    Bytes file = header512_file(h, c.data);
    expect_page(file, qzd::kFileHeader512, p, c.name);
    int code = -1;
    // expect_page has already freed its own image, so the file is opened a second time to look at
    // the fields it does not check.
    Handle img = open(file, "h.512", &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(param(img, qzd::kParCompression), c.compression) << c.name;
    EXPECT_EQ(param(img, qzd::kParDirection), c.direction) << c.name;
    EXPECT_EQ(param(img, qzd::kParXRes), 200);
    EXPECT_EQ(param(img, qzd::kParYRes), 100);
    // The data starts right behind the fixed header, at byte 512.
    EXPECT_EQ(param(img, 2004), 512);
    EXPECT_EQ(param(img, qzd::kParColor), qzd::kColorNormal);
    EXPECT_EQ(qzd::free_image(img), 0);
  }
}

TEST_F(DisplayOtherRasters, Header512Checks) {
  // Starts from a header that is accepted and lets the case change one field, so the code can be
  // put down to that field. The "good" case changes nothing and proves the starting point.
  auto with = [](auto change) {
    Header512 h{64, 64, 300, 300};
    change(h);
    return header512_file(h, {});
  };
  Bytes cut = header512_file(Header512{64, 64, 300, 300}, {});
  // 300 bytes end inside the 512-byte header.
  cut.resize(300);
  struct Case {
    const char* name;
    Bytes file;
    int code;
  };
  const Case cases[] = {
      {"byte 10 is 2", with([](Header512& h) { h.byte10 = 2; }), qzd::kNotSupported},
      {"word 20 set", with([](Header512& h) { h.word20 = 1; }), qzd::kNotSupported},
      {"word 22 set", with([](Header512& h) { h.word22 = 256; }), qzd::kNotSupported},
      {"coding 3", with([](Header512& h) { h.coding = 3; }), qzd::kNotSupported},
      {"height 0", with([](Header512& h) { h.height = 0; }), qzd::kBadImageSize},
      {"header cut", cut, qzd::kWrongHeader},
      {"good", with([](Header512&) {}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(open_code(c.file, "bad.512"), c.code) << c.name;
}

// ---------------------------------------------------------------- 5108

TEST_F(DisplayOtherRasters, BandedPagesDecodeBandByBand) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5108);
  // The shapes cover a short last band (100 lines in bands of 32 leave 4), a width that does not
  // fill its last byte (17), and a band height greater than the page (64 for 10 lines).
  for (auto [w, h, band] : {std::tuple{300, 100, 32}, {17, 5, 2}, {64, 10, 64}}) {
    BitPage p = random_bit_page(rng, w, h);
    std::vector<Bytes> bands;
    // Bands are coded separately, and the last one holds just the lines that are left. With h 100
    // and band 32, y reaches 96, and 96 + 32 is past 100, so the part has 100 - 96 = 4 lines.
    for (int32_t y = 0; y < h; y += band) bands.push_back(g4_code(p.part(0, y, w, y + band > h ? h - y : band)));
    Bytes file = banded_file(300, uint32_t(w), uint32_t(h), uint32_t(band), bands);
    expect_page(file, qzd::kFileBanded, p, std::to_string(w) + " x " + std::to_string(h));
    int code = -1;
    Handle img = open(file, "b.pbit", &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(param(img, qzd::kParTilesAcross), 1);
    EXPECT_EQ(param(img, qzd::kParTilesDown), static_cast<int32_t>(bands.size()));
    EXPECT_EQ(param(img, qzd::kParTileWidth), w);
    // A band taller than the page is reported with the page's height: 64 over 10 lines gives 10.
    EXPECT_EQ(param(img, qzd::kParTileHeight), band < h ? band : h);
    int32_t v = 0;
    ASSERT_EQ(qzd::tile_query(img, 0, 0, qzd::kTileDirection, &v), 0);
    EXPECT_EQ(v, qzd::kReverse);
    ASSERT_EQ(qzd::tile_query(img, 0, 0, qzd::kTileValue16, &v), 0);
    EXPECT_EQ(v, qzd::kCompG4);
    // Lines by number: the last band, then the first.
    qzd::DecodeState s;
    ASSERT_EQ(qzd::begin_decode(img, &s), 0);
    Bytes line(p.row_bytes());
    ASSERT_EQ(qzd::fetch_lines(s, line.data(), h, 1), 0);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), p.rows.end() - static_cast<long>(p.row_bytes())));
    ASSERT_EQ(qzd::fetch_lines(s, line.data(), 1, 1), 0);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), p.rows.begin()));
    EXPECT_EQ(qzd::free_image(img), 0);
  }
}

TEST_F(DisplayOtherRasters, BandedHeaderChecks) {
  Bytes band(10, 0);
  Bytes cut_table = banded_file(300, 64, 64, 8, {band, band, band, band, band, band, band, band});
  // The band table starts at byte 60. Twelve bytes of it are left, too few for eight bands.
  cut_table.resize(60 + 12);
  Bytes short_header = banded_file(300, 64, 64, 8, {band});
  short_header.resize(40);
  Bytes far_table = banded_file(300, 64, 64, 64, {band});
  // Moves the table's offset, held big-endian at byte 20, to just under 4 GiB, far beyond this
  // small file.
  put_be(far_table, 20, 0xFFFFFFF0u, 4);
  Bytes huge_bands = banded_file(300, 64, 64, 32, {band, band});
  // Overwrites the first table entry. 0xFFFFFFF0 is 16 below 2^32, so adding 16 or more to it in
  // 32 bits would wrap round to a small number that looks valid.
  put_be(huge_bands, 60, 0xFFFFFFF0u, 4);
  struct Case {
    const char* name;
    Bytes file;
    int code;
  };
  // A band height of 0 has to be caught before the lines are divided by it. The file with ten
  // million bands also lacks most of its table, yet the code wanted is kNoMemory and not
  // kCorruptHeader, so the band count is judged before the table's extent.
  const Case cases[] = {
      {"band height 0", banded_file(300, 64, 64, 0, {band}), qzd::kCorruptHeader},
      {"band table cut", cut_table, qzd::kCorruptHeader},
      {"band table past the end", far_table, qzd::kCorruptHeader},
      {"bands past 32-bit offsets", huge_bands, qzd::kCorruptHeader},
      {"header cut", short_header, qzd::kWrongHeader},
      {"height 0", banded_file(300, 64, 0, 8, {}), qzd::kBadImageSize},
      {"ten million bands", banded_file(300, 64, 10000000, 1, {band}), qzd::kNoMemory},
      {"resolution 0", banded_file(0, 64, 8, 8, {band}), qzd::kBadImageResolution},
  };
  for (const Case& c : cases) EXPECT_EQ(open_code(c.file, "bad.pbit"), c.code) << c.name;
}

// ---------------------------------------------------------------- 5109, 5110

TEST_F(DisplayOtherRasters, ChainPagesInBothByteOrdersAndBehindTheTextHeader) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5109);
  BitPage a = random_bit_page(rng, 120, 40), b = random_bit_page(rng, 33, 70);
  Bytes ga = g4_code(a);
  for (bool big : {false, true}) {
    for (bool text : {false, true}) {
      std::string what = std::string(big ? "MM" : "II") + (text ? " behind text" : "");
      // Tags are numbered as in TIFF: 282 is the x resolution and 296 its unit. No y resolution is
      // added here, and the reader is expected to answer 300 for it while x reads 200.
      ChainPage first{chain_entries(120, 40, 4, uint32_t(ga.size()), {{282, 3, 1, 200}, {296, 3, 1, 2}}), ga};
      // This page differs from the first in size and coding, so a field left over from page 0
      // shows up after the switch.
      ChainPage second{chain_entries(33, 70, 1, uint32_t(b.rows.size())), b.rows};
      Bytes file = chain_file({first, second}, big, text);
      int code = -1;
      Handle h = open(file, "c.iin", &code);
      ASSERT_EQ(code, 0) << what;
      EXPECT_EQ(param(h, qzd::kParFileType), text ? qzd::kFileChainText : qzd::kFileChain) << what;
      EXPECT_EQ(param(h, qzd::kParPageCount), 2) << what;
      EXPECT_EQ(param(h, qzd::kParCompression), qzd::kCompG4);
      EXPECT_EQ(param(h, qzd::kParXRes), 200);
      EXPECT_EQ(param(h, qzd::kParYRes), 300);
      expect_rows(h, a, what + " page 0");
      ASSERT_EQ(qzd::chain_select_page(h, 1), 0) << what;
      EXPECT_EQ(param(h, qzd::kParCompression), qzd::kCompNone);
      expect_rows(h, b, what + " page 1");
      EXPECT_EQ(qzd::chain_select_page(h, 2), qzd::kInternalError);
      EXPECT_EQ(qzd::chain_select_page(h, -1), qzd::kInternalError);
      EXPECT_EQ(param(h, qzd::kParWidth), 33);  // a refused page leaves the one selected
      // Going back checks that a selection loads the page's own size and coding again, not just
      // that moving forward works.
      ASSERT_EQ(qzd::chain_select_page(h, 0), 0);
      expect_rows(h, a, what + " page 0 again");
      EXPECT_EQ(qzd::free_image(h), 0);
    }
  }
  // Opening at a page: page 1 opens the second, page 2 of 2 is 11032.
  std::string path = file(chain_file({{chain_entries(120, 40, 4, uint32_t(ga.size())), ga},
                                      {chain_entries(33, 70, 1, uint32_t(b.rows.size())), b.rows}},
                                     false),
                          "pages.iin");
  qzd::Context cx = qzd::begin_call();
  Handle h = 0;
  // The page argument counts from 0, and the opened image must already stand on that page without
  // a select call.
  ASSERT_EQ(qzd::chain_open(cx, path.c_str(), uint32_t(path.size()), &h, 1, nullptr, false, 0), 0);
  expect_rows(h, b, "opened at page 1");
  EXPECT_EQ(qzd::free_image(h), 0);
  EXPECT_EQ(qzd::chain_open(cx, path.c_str(), uint32_t(path.size()), &h, 2, nullptr, false, 0),
            qzd::kInvalidImageNumber);
  // A refused open leaves 0 in the handle, so the caller has nothing to free.
  EXPECT_EQ(h, 0u);
  // Page select is for chain rasters only.
  EXPECT_EQ(qzd::two_image_select_page(0, 0), qzd::kBadHandle);
}

TEST_F(DisplayOtherRasters, ChainDirectoryChecks) {
  Bytes d(16, 0);
  // Builds a file of one 16 x 8 page. The entries passed in are the point of the case, so the rest
  // of the directory stays valid.
  auto one = [&](std::vector<ChainEntry> extra, uint32_t compression = 4) {
    return chain_file({{chain_entries(16, 8, compression, 16, std::move(extra)), d}}, false);
  };
  // The last argument links the chain back to page 0. A reader that followed links without a limit
  // or a check would never reach an end.
  Bytes loop = chain_file({{chain_entries(16, 8, 4, 16), d}, {chain_entries(16, 8, 4, 16), d}}, false, false, 0);
  Bytes low_first = one({});
  // Bytes 4 to 7 hold the offset of the first directory. The value 4 would put it inside the
  // 8-byte file header.
  put_le(low_first, 4, 4, 4);
  Bytes empty_dir = one({});
  // get_le32 finds the first directory, whose first two bytes are its entry count. Changing the
  // count alone leaves the entries in place, here and in wide_dir.
  put_le(empty_dir, get_le32(empty_dir), 0, 2);
  Bytes wide_dir = one({});
  put_le(wide_dir, get_le32(wide_dir), 76, 2);
  // Has just a width and a height entry, so nothing tells where the page's data lies.
  Bytes no_strip = chain_file({{{{256, 4, 1, 16}, {257, 4, 1, 8}}, d}}, false);
  struct Case {
    const char* name;
    Bytes file;
    int code;
  };
  // Tiles pass when a single one covers the 16 x 8 page; 8 x 8 tiles would need two. The private
  // tags need two values: in 33465 both 16-bit values are packed into the four-byte value field,
  // and a count of 1 is refused.
  const Case cases[] = {
      {"bits 2", one({{258, 3, 1, 2}}), qzd::kNotSupported},
      {"samples 3", one({{277, 3, 1, 3}}), qzd::kNotSupported},
      {"resolution unit 4", one({{296, 3, 1, 4}}), qzd::kNotSupported},
      {"resolution unit 3", one({{296, 3, 1, 3}}), 0},
      {"compression 5", one({}, 5), qzd::kCorruptHeader},
      {"compression 3", one({}, 3), qzd::kCorruptHeader},
      {"tiles smaller than the page", one({{322, 3, 1, 8}, {323, 3, 1, 8}}), qzd::kNotSupported},
      {"one tile of the page", one({{322, 3, 1, 16}, {323, 3, 1, 8}}), 0},
      {"private tags of two values", one({{33465, 3, 2, 0x00010002}, {33466, 4, 2, 0}, {33467, 4, 2, 0}}), 0},
      {"private tag of one value", one({{33465, 3, 1, 7}}), qzd::kCorruptHeader},
      {"ASCII width", one({{256, 2, 1, 0}}), qzd::kCorruptHeader},
      {"no strip offset", no_strip, qzd::kCorruptHeader},
      {"chain loop", loop, qzd::kCorruptHeader},
      {"first directory below 8", low_first, qzd::kCorruptHeader},
      {"no entries", empty_dir, qzd::kCorruptHeader},
      {"76 entries", wide_dir, qzd::kCorruptHeader},
  };
  for (const Case& c : cases) EXPECT_EQ(open_code(c.file, "bad.iin"), c.code) << c.name;
  // 999 directories are read; 1000 are refused.
  for (int n : {999, 1000}) {
    // The pages carry no data, since the limit concerns the number of directories and nothing is
    // decoded.
    std::vector<ChainPage> pages(static_cast<size_t>(n), ChainPage{chain_entries(16, 8, 4, 16), {}});
    int code = -1;
    Handle h = open(chain_file(pages, true), "many.iin", &code);
    if (n == 999) {
      ASSERT_EQ(code, 0);
      EXPECT_EQ(param(h, qzd::kParPageCount), 999);
      // Pages count from 0, so 998 is the last of 999 and shows that the whole chain was kept.
      EXPECT_EQ(qzd::chain_select_page(h, 998), 0);
      EXPECT_EQ(qzd::free_image(h), 0);
    } else {
      EXPECT_EQ(code, qzd::kCorruptHeader);
    }
  }
  // A version word other than 0x314E is not this format.
  Bytes wrong = one({});
  // In this little-endian file byte 2 is the low byte of the version word, so 0x314E becomes
  // 0x3158. The reader is called directly, so the code checked is its own and not that of file
  // type detection.
  wrong[2] = 'X';
  std::string path = file(wrong, "wrong.iin");
  qzd::Context cx = qzd::begin_call();
  Handle h = 0;
  EXPECT_EQ(qzd::chain_open(cx, path.c_str(), uint32_t(path.size()), &h, 0, nullptr, false, 0), qzd::kWrongHeader);
}

// ---------------------------------------------------------------- 5111

TEST_F(DisplayOtherRasters, FrontAndBackPages) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5111);
  // The header gives widths in bytes, so they have to be multiples of 8: 12 bytes make 96 pixels
  // and 5 bytes make 40.
  BitPage front = random_bit_page(rng, 96, 50), back = random_bit_page(rng, 40, 31);
  Bytes both = two_image_file(0, 12, 50, g4_code(front), 5, 31, g4_code(back));
  int code = -1;
  Handle h = open(both, "t.fb", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(param(h, qzd::kParFileType), qzd::kFileTwoImage);
  EXPECT_EQ(param(h, qzd::kParPageCount), 2);
  EXPECT_EQ(param(h, qzd::kParXRes), 200);  // resolution 0 in the header
  EXPECT_EQ(param(h, qzd::kParCompression), qzd::kCompG4);
  expect_rows(h, front, "front");
  ASSERT_EQ(qzd::two_image_select_page(h, 1), 0);
  expect_rows(h, back, "back");
  EXPECT_EQ(qzd::two_image_select_page(h, 2), qzd::kInternalError);
  EXPECT_EQ(qzd::two_image_select_page(h, -1), qzd::kInternalError);
  Handle same = 0;
  // The general select_page reports a page out of range with its own code, unlike the reader's
  // function above, which gives kInternalError.
  EXPECT_EQ(qzd::select_page(h, 0, 2, &same), qzd::kBadPageNumber);
  EXPECT_EQ(qzd::free_image(h), 0);
  // Without a back image, or one without a size: one page.
  for (const Bytes& f : {two_image_file(300, 12, 50, g4_code(front), 0, 0, {}),
                         two_image_file(300, 12, 50, g4_code(front), 0, 0, Bytes(5, 0))}) {
    // The second file does have five bytes of back data but a back size of 0 x 0. It must still
    // count as one page.
    h = open(f, "one.fb", &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(param(h, qzd::kParPageCount), 1);
    EXPECT_EQ(param(h, qzd::kParXRes), 300);
    expect_rows(h, front, "front only");
    EXPECT_EQ(qzd::two_image_select_page(h, 1), qzd::kInternalError);
    EXPECT_EQ(qzd::free_image(h), 0);
  }
  std::string path = file(two_image_file(300, 12, 50, g4_code(front), 0, 0, {}), "p.fb");
  qzd::Context cx = qzd::begin_call();
  EXPECT_EQ(qzd::two_image_open(cx, path.c_str(), uint32_t(path.size()), &h, 1, nullptr), qzd::kInvalidImageNumber);
  Bytes cut = two_image_file(300, 12, 50, {}, 0, 0, {});
  cut.resize(100);
  EXPECT_EQ(open_code(cut, "cut.fb"), qzd::kWrongHeader);
  // A width of 0 bytes is a size error even though data is present.
  EXPECT_EQ(open_code(two_image_file(300, 0, 50, Bytes(8, 0), 0, 0, {}), "w0.fb"), qzd::kBadImageSize);
}

// ---------------------------------------------------------------- 5105

TEST_F(DisplayOtherRasters, RecordStreamPagesFromTheirDataRecords) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5105);
  BitPage a = random_bit_page(rng, 130, 45), b = random_bit_page(rng, 64, 20);
  Bytes stream;
  add_record(stream, {0xA1, 1, 2, 3});  // a record of another kind before the first page
  add_record(stream, {});                // an empty record
  add_page_record(stream, 130, 45, 300, 300);
  add_data_records(stream, g4_code(a), 37);
  // A record of another kind and an empty one stand between the pages. They must neither count as
  // pages nor disturb the code of page 0.
  add_record(stream, {0xA7, 9});
  add_record(stream, {});
  add_page_record(stream, 64, 20, 200, 100);
  add_data_records(stream, g4_code(b), 5);
  int code = -1;
  Handle h = open(stream, "r.rec", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(param(h, qzd::kParFileType), qzd::kFileRecords);
  EXPECT_EQ(param(h, qzd::kParPageCount), 2);
  expect_rows(h, a, "page 0");
  ASSERT_EQ(qzd::record_stream_select_page(h, 1), 0);
  EXPECT_EQ(param(h, qzd::kParXRes), 200);
  EXPECT_EQ(param(h, qzd::kParYRes), 100);
  expect_rows(h, b, "page 1");
  EXPECT_EQ(qzd::record_stream_select_page(h, 2), qzd::kInternalError);
  EXPECT_EQ(qzd::record_stream_select_page(h, -1), qzd::kInternalError);
  EXPECT_EQ(qzd::free_image(h), 0);
  // The same file from memory.
  ASSERT_EQ(qzd::open_image_memory(stream.data(), int64_t(stream.size()), &h, nullptr), 0);
  expect_rows(h, a, "page 0 from memory");
  EXPECT_EQ(qzd::free_image(h), 0);
  // Opening at page 1; page 2 of 2 is 11032.
  std::string path = file(stream, "pages.rec");
  qzd::Context cx = qzd::begin_call();
  ASSERT_EQ(qzd::record_stream_open(cx, path.c_str(), uint32_t(path.size()), &h, 1, nullptr), 0);
  expect_rows(h, b, "opened at page 1");
  EXPECT_EQ(qzd::free_image(h), 0);
  EXPECT_EQ(qzd::record_stream_open(cx, path.c_str(), uint32_t(path.size()), &h, 2, nullptr),
            qzd::kInvalidImageNumber);
}

TEST_F(DisplayOtherRasters, RecordStreamChecks) {
  Bytes good;
  add_page_record(good, 16, 8, 300, 300);
  add_data_records(good, Bytes(6, 0), 3);
  Bytes bad_introducer = good;
  // The page record fills bytes 0 to 11, so byte 12 is the introducer of the record after it.
  bad_introducer[12] = 0xB0;  // the first data record
  Bytes past_end = good;
  add_record(past_end, Bytes(10, 0xA4));
  // The last record keeps its stated length but loses its final four bytes, so it reaches past the
  // end of the file.
  past_end.resize(past_end.size() - 4);
  Bytes no_pages;
  // A well-formed stream that has no page. The code is therefore kInvalidImageNumber, as for any
  // page that does not exist, and not kCorruptHeader.
  add_record(no_pages, {0xA4, 1, 2});
  Bytes short_page;
  // 0xA3 marks a page record. This one stops after width 16 and height 8, before the resolutions.
  add_record(short_page, {0xA3, 0, 16, 0, 8});
  Bytes no_data;
  // Opening reads the page record and succeeds; the lack of data is found when the page is
  // decoded.
  add_page_record(no_data, 16, 8, 300, 300);
  struct Case {
    const char* name;
    Bytes file;
    int open_code;
    int decode_code;
  };
  const Case cases[] = {
      {"introducer missing", bad_introducer, qzd::kCorruptHeader, 0},
      {"record past the end", past_end, qzd::kCorruptHeader, 0},
      {"no page records", no_pages, qzd::kInvalidImageNumber, 0},
      {"page record of 5 bytes", short_page, qzd::kCorruptHeader, 0},
      {"page without data", no_data, 0, qzd::kDecompressionError},
      {"lone introducer", Bytes{0xA0}, qzd::kCorruptHeader, 0},
  };
  for (const Case& c : cases) {
    int code = -1;
    Handle h = open(c.file, "bad.rec", &code);
    EXPECT_EQ(code, c.open_code) << c.name;
    // The decode code matters just for files that open, so the 0 in the rows of refused files is
    // never compared.
    if (!h) continue;
    page_rows(h, &code);
    EXPECT_EQ(code, c.decode_code) << c.name;
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}

}  // namespace
