/*
 * Checks the TIFF side of the engine: which files are recognised and opened, what an open page
 * sets, and which bytes come out. Most tests describe a page as a list of tags through strip_page,
 * have TiffWriter put it in a file and open that through the DisplayTiff fixture, then ask for
 * parameters, tag values or rows. The fixture compares the engine's block count around each test,
 * so opened handles must be freed and a refused open must leave nothing behind. Type detection and
 * the LZW decoder are also run straight on bytes in memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/engine/codes.h"
#include "display/engine/detect.h"
#include "display/engine/frame.h"
#include "display/engine/rows.h"
#include "display/engine/tiff.h"
#include "tiff_writer.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using qzd::Handle;
using qzd_test::Tag;
using qzd_test::TiffPage;
using qzd_test::TiffWriter;
using Bytes = std::vector<uint8_t>;

// The process id keeps names apart when several runs share the temporary directory.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "qzd_" + std::to_string(::getpid()) + "_" + name;
}

// Tags of a one-strip page; `extra` replaces tags of the same number or is
// added, and the list is kept in ascending order.
TiffPage strip_page(int32_t width, int32_t height, int block, std::vector<Tag> extra = {}) {
  // The ten tags of a plain page: 1 bit, uncompressed (259 is 1), min-is-white (262 is 0), a
  // single strip as high as the page, 300 by 300 resolution. An entry holds the tag number, field
  // type, values and, for offsets, the blocks they refer to.
  std::vector<Tag> tags = {
      {256, 4, {uint32_t(width)}, {}}, {257, 4, {uint32_t(height)}, {}}, {258, 3, {1}, {}},
      {259, 3, {1}, {}},              {262, 3, {0}, {}},                {273, 4, {0}, {block}},
      {277, 3, {1}, {}},              {278, 4, {uint32_t(height)}, {}}, {282, 5, {300, 1}, {}},
      {283, 5, {300, 1}, {}},
  };
  for (const Tag& e : extra) {
    bool replaced = false;
    for (Tag& t : tags) {
      if (t.tag == e.tag) {
        t = e;
        replaced = true;
      }
    }
    if (!replaced) tags.push_back(e);
  }
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  // Tag 0 marks a tag to drop.
  std::vector<Tag> kept;
  for (const Tag& t : tags) {
    if (t.type != 0) kept.push_back(t);
  }
  return TiffPage{kept};
}
// Makes an entry of type 0. In strip_page it first replaces the tag of the same number and is then
// filtered out by that type, so the finished page lacks the tag.
Tag drop(uint16_t tag) { return Tag{tag, 0, {}, {}}; }

// Remembers the number of live blocks and the files made, and checks and removes them after the
// test. A file name may be used again within a test; the later file takes the place of the earlier
// one.
class DisplayTiff : public ::testing::Test {
 protected:
  void SetUp() override { live_ = qzd::live_blocks(); }
  void TearDown() override {
    for (const std::string& p : files_) std::remove(p.c_str());
    EXPECT_EQ(qzd::live_blocks(), live_) << "blocks leaked";
  }
  std::string file(TiffWriter& w, const std::string& name) {
    files_.push_back(temp_path(name));
    return w.write(files_.back());
  }
  std::string raw_file(const Bytes& b, const std::string& name) {
    files_.push_back(temp_path(name));
    std::FILE* f = std::fopen(files_.back().c_str(), "wb");
    // An empty file is a wanted case, and the data pointer of an empty vector may be null.
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return files_.back();
  }
  int open(const std::string& path, Handle* h) {
    return qzd::open_image(path.c_str(), static_cast<uint32_t>(path.size()), h, nullptr);
  }
  // All output rows of the current page.
  int rows(Handle h, Bytes* out) {
    out->clear();
    // The callback reaches the output vector through the user pointer and appends what it is
    // given, so the rows end up one after another without gaps.
    return qzd::read_page_rows(
        h,
        [](void* user, int32_t, const uint8_t* data, uint32_t bytes) {
          auto* o = static_cast<Bytes*>(user);
          o->insert(o->end(), data, data + bytes);
          return 0;
        },
        out);
  }
  // Starts from -1, so a failed call gives a value that the tests do not expect, in addition to
  // the failed check here.
  int32_t get(Handle h, int number) {
    int32_t v = -1;
    EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
    return v;
  }
  size_t live_ = 0;
  std::vector<std::string> files_;
};

struct OpenCase {
  const char* name;
  std::function<void(TiffWriter&)> build;
  int code;
};

TEST_F(DisplayTiff, PagesThatAreRefusedAndTheirCodes) {
  Bytes strip(64, 0);
  std::vector<Tag> many;
  // 66 extra tags on top of the ten from strip_page make the 76 entries of the case below.
  for (uint16_t t = 1000; t < 1000 + 66; ++t) many.push_back(Tag{t, 3, {1}, {}});
  const OpenCase cases[] = {
      {"2-bit uncompressed", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), {{258, 3, {2}, {}}})); }, 11028},
      {"76 entries", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), many)); }, 11027},
      {"predictor 2", [&](TiffWriter& w) {
         w.page(strip_page(8, 8, w.block(strip), {{258, 3, {8}, {}}, {262, 3, {1}, {}}, {259, 3, {5}, {}}, {317, 3, {2}, {}}}));
       }, 11028},
      {"planar 2 with 3 samples", [&](TiffWriter& w) {
         w.page(strip_page(8, 2, w.block(strip), {{258, 3, {8}, {}}, {262, 3, {2}, {}}, {277, 3, {3}, {}}, {284, 3, {2}, {}}}));
       }, 11028},
      {"1-bit LZW", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), {{259, 3, {5}, {}}})); }, 11028},
      {"unknown compression", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), {{259, 3, {7}, {}}})); }, 11027},
      {"bits of an unreadable type", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), {{258, 2, {1}, {}}})); }, 11027},
      {"no strip offsets", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), {drop(273)})); }, 11027},
      {"two strips without RowsPerStrip", [&](TiffWriter& w) {
         // Two offsets with no rows per strip (278) leave the split of the page unknown. A page
         // with a single strip may lack the tag, as ParametersAPageSets shows.
         int b = w.block(strip);
         w.page(strip_page(8, 8, b, {drop(278), {273, 4, {0, 0}, {b, b}}}));
       }, 11027},
      {"fewer offsets than strips", [&](TiffWriter& w) {
         // Nine rows at three a strip need three offsets, and two are given.
         int b = w.block(strip);
         w.page(strip_page(8, 9, b, {{278, 4, {3}, {}}, {273, 4, {0, 0}, {b, b}}}));
       }, 11027},
      {"width 0", [&](TiffWriter& w) { w.page(strip_page(0, 8, w.block(strip))); }, 11002},
      {"height 0", [&](TiffWriter& w) { w.page(strip_page(8, 0, w.block(strip))); }, 11002},
      {"width above 10,000,000", [&](TiffWriter& w) { w.page(strip_page(10000001, 1, w.block(strip))); }, 11002},
      {"palette without ColorMap", [&](TiffWriter& w) {
         w.page(strip_page(8, 8, w.block(strip), {{258, 3, {8}, {}}, {262, 3, {3}, {}}}));
       }, 11093},
      {"four samples", [&](TiffWriter& w) {
         w.page(strip_page(8, 2, w.block(strip), {{258, 3, {8}, {}}, {262, 3, {2}, {}}, {277, 3, {4}, {}}}));
       }, 11028},
      {"JPEG process 14", [&](TiffWriter& w) { w.page(strip_page(8, 8, w.block(strip), {{512, 3, {14}, {}}})); }, 11028},
  };
  for (const OpenCase& c : cases) {
    TiffWriter w;
    c.build(w);
    // Starts at 99 so that the 0 checked below must have been written by the refused open.
    Handle h = 99;
    EXPECT_EQ(open(file(w, "refused.tif"), &h), c.code) << c.name;
    EXPECT_EQ(h, 0u) << c.name;
  }
}

// In order: a wrong magic number, a directory offset of 4 that points into the 8-byte header, a
// header cut after 5 bytes, and a good header whose directory would begin at byte 8, just where
// the file ends. The last three calls check the arguments: null path, length 0, null handle.
TEST_F(DisplayTiff, HeaderChecks) {
  Bytes good = {'I', 'I', 42, 0, 8, 0, 0, 0};
  qzd::Context cx = qzd::begin_call();
  Handle h = 0;
  std::string wrong = raw_file({'I', 'I', 43, 0, 8, 0, 0, 0}, "h1.tif");
  EXPECT_EQ(qzd::tiff_open(cx, wrong.c_str(), uint32_t(wrong.size()), &h, 0, nullptr), 11033);
  std::string low = raw_file({'M', 'M', 0, 42, 0, 0, 0, 4}, "h2.tif");
  EXPECT_EQ(qzd::tiff_open(cx, low.c_str(), uint32_t(low.size()), &h, 0, nullptr), 11027);
  std::string cut = raw_file({'I', 'I', 42, 0, 8}, "h3.tif");
  EXPECT_EQ(qzd::tiff_open(cx, cut.c_str(), uint32_t(cut.size()), &h, 0, nullptr), 11033);
  std::string nodir = raw_file(good, "h4.tif");  // a directory past the end
  EXPECT_EQ(qzd::tiff_open(cx, nodir.c_str(), uint32_t(nodir.size()), &h, 0, nullptr), 11027);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(qzd::open_image(nullptr, 3, &h, nullptr), 11029);
  EXPECT_EQ(qzd::open_image("x", 0, &h, nullptr), 11030);
  EXPECT_EQ(qzd::open_image("x", 1, nullptr, nullptr), 11031);
}

TEST_F(DisplayTiff, ParametersAPageSets) {
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    std::vector<std::pair<int, int32_t>> want;
  };
  // Resolutions are rounded and kept in range: 401/2 is 200.5 and gives 201, 7/0 gives 1, and both
  // 0 and 200000 fall back to 300. The position of 1/2 becomes pixels at the resolution of 300, so
  // 150. Orientation 9 is no valid value and gives the same result as the default.
  const Case cases[] = {
      {"defaults", {}, {{2040, 5101}, {2006, 4203}, {2010, 16}, {2005, 3}, {2034, 1}, {2011, 300}, {2000, 3100},
                        {2001, 3201}, {2019, 4100}, {2020, 3800}, {2018, 2}}},
      {"resolution 0 and 200000", {{282, 5, {0, 1}, {}}, {283, 5, {200000, 1}, {}}}, {{2011, 300}, {2012, 300}}},
      {"resolution rounded", {{282, 5, {401, 2}, {}}, {283, 5, {7, 0}, {}}}, {{2011, 201}, {2012, 1}}},
      {"orientation 6", {{274, 3, {6}, {}}}, {{2019, 4101}, {2020, 3800}}},
      {"orientation 5", {{274, 3, {5}, {}}}, {{2019, 4101}, {2020, 3801}}},
      {"orientation 9", {{274, 3, {9}, {}}}, {{2019, 4100}, {2020, 3800}}},
      {"min-is-black, lsb first", {{262, 3, {1}, {}}, {266, 3, {2}, {}}}, {{2000, 3102}, {2001, 3200}}},
      {"G3 2D", {{259, 3, {3}, {}}, {292, 4, {1}, {}}}, {{2006, 4201}}},
      {"G3", {{259, 3, {3}, {}}}, {{2006, 4200}}},
      {"MH", {{259, 3, {2}, {}}}, {{2006, 4205}}},
      {"PackBits", {{259, 3, {32773}, {}}}, {{2006, 4206}}},
      {"grey 8", {{258, 3, {8}, {}}, {262, 3, {1}, {}}}, {{2034, 8}, {2018, 16}, {2047, 256}}},
      {"RGB", {{258, 3, {8, 8, 8}, {}}, {262, 3, {2}, {}}, {277, 3, {3}, {}}}, {{2034, 24}, {2018, 48}}},
      {"one strip without RowsPerStrip", {drop(278)}, {{2005, 3}}},
      {"position", {{286, 5, {1, 2}, {}}}, {{2036, 150}, {2037, 0}}},
  };
  for (const Case& c : cases) {
    TiffWriter w;
    // 200 bytes are enough for the largest of these pages, the RGB one with 16 x 3 x 3 = 144.
    w.page(strip_page(16, 3, w.block(Bytes(200, 0)), c.tags));
    Handle h = 0;
    ASSERT_EQ(open(file(w, "params.tif"), &h), 0) << c.name;
    for (auto [number, value] : c.want) EXPECT_EQ(get(h, number), value) << c.name << " " << number;
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}

TEST_F(DisplayTiff, PagesOfAChain) {
  TiffWriter w(true);
  // Page i is 8 + i pixels wide and named "p" and its index, so the width (2010) tells which page
  // is current and tag 269 which page was read.
  for (int i = 0; i < 3; ++i) w.page(strip_page(8 + i, 2, w.block(Bytes(8, uint8_t(i))), {{269, 2, {'p', uint32_t('0' + i), 0}, {}}}));
  std::string path = file(w, "three.tif");
  Handle h = 0;
  ASSERT_EQ(open(path, &h), 0);
  EXPECT_EQ(get(h, 2303), 3);
  EXPECT_EQ(qzd::tiff_select_page(h, 5), 11056);
  EXPECT_EQ(qzd::tiff_select_page(h, 3), 11056);
  EXPECT_EQ(qzd::tiff_select_page(h, -1), 11056);
  EXPECT_EQ(get(h, 2010), 8);  // a refused page leaves the page as it was
  ASSERT_EQ(qzd::tiff_select_page(h, 2), 0);
  EXPECT_EQ(get(h, 2010), 10);
  char name[8] = {};
  uint32_t n = 0;
  // Reads from page 1 while page 2 is the current one: the page argument counts from 0 and is
  // independent of the selection.
  ASSERT_EQ(qzd::read_tag_value(h, 269, 1, name, sizeof name, &n), 0);
  EXPECT_STREQ(name, "p1");
  EXPECT_EQ(qzd::read_tag_value(h, 269, 3, name, sizeof name, &n), 11056);
  EXPECT_EQ(qzd::free_image(h), 0);
  // The page count is found by a walk when asked first.
  ASSERT_EQ(open(path, &h), 0);
  // Here a page is selected before the count is known, and a refused page 4 must not spoil the
  // count of 3 asked for afterwards.
  ASSERT_EQ(qzd::tiff_select_page(h, 1), 0);
  EXPECT_EQ(qzd::tiff_select_page(h, 4), 11056);
  EXPECT_EQ(get(h, 2303), 3);
  EXPECT_EQ(qzd::free_image(h), 0);
}

// The last directory points back to the first. Opening works, since the first page is sound; the
// walk that counts the pages has to notice the circle and end with 11027 instead of running on.
TEST_F(DisplayTiff, ALoopingChainEnds) {
  TiffWriter w;
  int b = w.block(Bytes(8, 0));
  w.page(strip_page(8, 2, b));
  w.page(strip_page(8, 2, b));
  w.loop_to(0);
  Handle h = 0;
  ASSERT_EQ(open(file(w, "loop.tif"), &h), 0);
  int32_t pages = 0;
  EXPECT_EQ(qzd::get_parameter(h, 2303, &pages), 11027);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayTiff, TagValuesAndTypes) {
  TiffWriter w(true);
  w.page(strip_page(16, 3, w.block(Bytes(6, 0)),
                    {{305, 2, {'q', 'z', 0}, {}}, {320, 3, {}, {}}, {33000, 3, {1, 2, 65535}, {}}, {33001, 5, {3, 4, 5, 6}, {}}}));
  // A tag with no values is still a tag; drop the ColorMap stand-in.
  Handle h = 0;
  ASSERT_EQ(open(file(w, "tags.tif"), &h), 0);
  uint16_t shorts[4] = {};
  uint32_t n = 0;
  ASSERT_EQ(qzd::read_tag_value(h, 33000, 0, shorts, sizeof shorts, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(shorts[0], 1);
  EXPECT_EQ(shorts[2], 65535);
  ASSERT_EQ(qzd::read_tag_value(h, 33000, 0, shorts, 5, &n), 0);  // cut to whole values
  EXPECT_EQ(n, 2u);
  // One byte cannot hold even one SHORT, so nothing is read and the size is refused with 11095.
  EXPECT_EQ(qzd::read_tag_value(h, 33000, 0, shorts, 1, &n), 11095);
  // A rational is two 32-bit numbers, so the four words hold two values and n is 2, not 4.
  uint32_t rational[4] = {};
  ASSERT_EQ(qzd::read_tag_value(h, 33001, 0, rational, sizeof rational, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(rational[0], 3u);
  EXPECT_EQ(rational[3], 6u);
  uint32_t width = 0;
  ASSERT_EQ(qzd::read_tag_value(h, 256, 0, &width, 4, &n), 0);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(qzd::read_tag_value(h, 0, 0, &width, 4, &n), 11095);
  EXPECT_EQ(qzd::read_tag_value(h, 300, 0, &width, 4, &n), 11096);
  EXPECT_EQ(qzd::read_tag_value(h, 256, 0, nullptr, 4, &n), 10000);
  int32_t found = 0, type = 0;
  uint32_t size = 0;
  // The size is in bytes: two rationals of 8 bytes make 16, and for the text tag 305 the closing
  // zero is counted, giving 3.
  ASSERT_EQ(qzd::read_tag_type(h, 33001, 0, &found, &type, &size), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(type, 7504);
  EXPECT_EQ(size, 16u);
  ASSERT_EQ(qzd::read_tag_type(h, 305, 0, &found, &type, &size), 0);
  EXPECT_EQ(type, 7501);
  EXPECT_EQ(size, 3u);
  // A tag that is absent gives a code and also sets found to 0, so either can be tested.
  EXPECT_EQ(qzd::read_tag_type(h, 306, 0, &found, &type, &size), 11096);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(qzd::read_tag_type(h, 256, 0, nullptr, &type, &size), 10000);
  EXPECT_EQ(qzd::free_image(h), 0);
  Handle plain = 0;
  // An image that was created and not opened from a TIFF has no tags to read, hence 11000.
  ASSERT_EQ(qzd::create_image(3500, 0, 0, &plain, nullptr), 0);
  EXPECT_EQ(qzd::read_tag_value(plain, 256, 0, &width, 4, &n), 11000);
  EXPECT_EQ(qzd::free_image(plain), 0);
}

TEST_F(DisplayTiff, PackBitsStripOf128Bytes) {
  // A line of 1024 pixels: 128 bytes in one literal run (control 127),
  // then a line from a run of 128 (control 129).
  Bytes coded = {127};
  Bytes line(128);
  for (int i = 0; i < 128; ++i) line[size_t(i)] = uint8_t(i * 37 + 1);
  coded.insert(coded.end(), line.begin(), line.end());
  coded.push_back(128);  // a no-op between the lines
  // A control n above 128 repeats the next byte 257 - n times: 257 - 129 = 128 copies.
  coded.push_back(129);
  coded.push_back(0xF0);
  TiffWriter w;
  w.page(strip_page(1024, 2, w.block(coded), {{259, 3, {32773}, {}}}));
  Handle h = 0;
  ASSERT_EQ(open(file(w, "pb128.tif"), &h), 0);
  Bytes out;
  ASSERT_EQ(rows(h, &out), 0);
  Bytes want = line;
  want.insert(want.end(), 128, 0xF0);
  EXPECT_EQ(out, want);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayTiff, ShortStripOffsetsAndWhiteTiles) {
  // Three strips of two rows, offsets as SHORT; the second strip's offset is
  // 0 and reads white.
  TiffWriter w;
  int a = w.block(Bytes{0xFF, 0x0F});
  int c = w.block(Bytes{0x81, 0x18});
  // Block -1 stands for no block and leaves that offset 0. With five rows at two a strip the third
  // strip supplies a single row, so its second byte, 0x18, must not appear in the output.
  w.page(strip_page(8, 5, a, {{273, 3, {0, 0, 0}, {a, -1, c}}, {278, 4, {2}, {}}}));
  Handle h = 0;
  ASSERT_EQ(open(file(w, "short.tif"), &h), 0);
  EXPECT_EQ(get(h, 2016), 1);
  EXPECT_EQ(get(h, 2017), 3);
  int32_t comp = 0;
  // The strip without data reports 4207 as its compression, although the page's tag says
  // uncompressed.
  ASSERT_EQ(qzd::tile_query(h, 1, 0, 2503, &comp), 0);
  EXPECT_EQ(comp, 4207);
  Bytes out;
  ASSERT_EQ(rows(h, &out), 0);
  EXPECT_EQ(out, (Bytes{0xFF, 0x0F, 0x00, 0x00, 0x81}));
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayTiff, BigEndianPaletteTakesTheHighBytes) {
  // Entries whose high and low bytes differ; then a map of small values.
  for (bool small : {false, true}) {
    // A ColorMap lists the 16 reds, then the greens, then the blues, as 16-bit values. For index
    // 14 the first map has 0xE007, 0xF199 and 0x1234, and the high bytes 0xE0, 0xF1 and 0x12 are
    // wanted. In the second map no value goes above 255, and the values are then taken as they
    // stand.
    std::vector<uint32_t> map(3 * 16);
    for (uint32_t i = 0; i < 16; ++i) {
      map[i] = small ? i : (i * 16) << 8 | 0x07;          // red
      map[16 + i] = small ? 200 + i : (255 - i) << 8 | 0x99;  // green
      map[32 + i] = small ? 7 : 0x1234;                    // blue
    }
    TiffWriter w(true);
    w.page(strip_page(4, 1, w.block(Bytes{0x01, 0xEF}),
                      {{258, 3, {4}, {}}, {262, 3, {3}, {}}, {320, 3, map, {}}}));
    Handle h = 0;
    ASSERT_EQ(open(file(w, "pal.tif"), &h), 0);
    EXPECT_EQ(get(h, 2047), 16);
    Bytes out;
    ASSERT_EQ(rows(h, &out), 0);
    ASSERT_EQ(out.size(), 16u);
    // The bytes 0x01 and 0xEF hold these four 4-bit pixels, high half first. Each gives four
    // output bytes: a 0, then red, green and blue.
    const uint8_t index[4] = {0, 1, 14, 15};
    for (int x = 0; x < 4; ++x) {
      uint8_t i = index[x];
      EXPECT_EQ(out[size_t(x) * 4], 0);
      EXPECT_EQ(out[size_t(x) * 4 + 1], small ? i : i * 16) << small << " " << x;
      EXPECT_EQ(out[size_t(x) * 4 + 2], small ? 200 + i : 255 - i) << small << " " << x;
      EXPECT_EQ(out[size_t(x) * 4 + 3], small ? 7 : 0x12) << small << " " << x;
    }
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}

// These pages open, since their tags are sound, and the damage shows when the rows are read. Coded
// data that breaks off or makes no sense gives 11037, while an uncompressed strip that is too
// short is no error. 10,000,000 is the largest width accepted; one more is refused above.
TEST_F(DisplayTiff, DamagedDataGivesACode) {
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    Bytes data;
    int32_t width, height;
    int code;
  };
  const Case cases[] = {
      {"G4 line that never ends", {{259, 3, {4}, {}}}, Bytes(40, 0), 64, 4, 11037},
      {"G4 of bad codes", {{259, 3, {4}, {}}}, Bytes(40, 0x01), 64, 4, 11037},
      {"truncated G3", {{259, 3, {3}, {}}, {279, 4, {2}, {}}}, Bytes{0x00, 0x10}, 64, 4, 11037},
      {"PackBits run past the strip", {{259, 3, {32773}, {}}}, Bytes{0x80, 0x81, 0x00}, 8, 2, 11037},
      {"truncated uncompressed reads 0", {}, Bytes{0xFF}, 8, 3, 0},
      {"width 10,000,000", {}, Bytes{0xFF}, 10000000, 1, 0},
  };
  for (const Case& c : cases) {
    TiffWriter w;
    w.page(strip_page(c.width, c.height, w.block(c.data), c.tags));
    Handle h = 0;
    ASSERT_EQ(open(file(w, "damaged.tif"), &h), 0) << c.name;
    Bytes out;
    // Whether or not the read fails, the handle still has to be freed, and the fixture then finds
    // a block left over from a broken-off decode.
    EXPECT_EQ(rows(h, &out), c.code) << c.name;
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}

struct DetectCase {
  const char* name;
  Bytes probe;
  int code;
  int type;
};

// Fills up with spaces to pad bytes but does not shorten: "srcdocid: x" with a pad of 160 gets 149
// spaces.
Bytes text(const char* s, size_t pad = 0) {
  Bytes b(s, s + std::strlen(s));
  b.resize(std::max(b.size(), pad), ' ');
  return b;
}

TEST(DisplayDetect, EveryTestInItsOrder) {
  Bytes cals_crlf = text("srcdocid: x", 160);
  // CR LF at offset 128 is what separates type 5110 from the plain 5104 with the same opening
  // text.
  cals_crlf[128] = 13;
  cals_crlf[129] = 10;
  // Several probes fit two types and fix the order of the tests: "0xPBIT" has the one-line
  // header's first digit as well as PBIT at offset 2, and the header wins. "IIN2BM" shows that a
  // failed match on its first letters ends the search. Unknown input gives 11054 together with
  // type 5100.
  const DetectCase cases[] = {
      {"TIFF II", {'I', 'I', 42, 0, 8, 0, 0, 0}, 0, 5101},
      {"TIFF MM", {'M', 'M', 0, 42, 0, 0, 0, 8}, 0, 5101},
      {"II 0 42 is not TIFF", {'I', 'I', 0, 42, 0, 0, 0, 8}, 11054, 5100},
      {"IIN1", text("IIN1xxxx"), 0, 5109},
      {"MM1N", text("MM1Nxxxx"), 0, 5109},
      {"IIN2 stops", text("IIN2BM"), 11054, 5100},
      {"0x80 0", {0x80, 0, 5}, 0, 5111},
      {"PCX", {0x0A, 5, 1, 8}, 0, 5102},
      {"PCX version 16 is not", {0x0A, 16, 1, 8}, 11054, 5100},
      {"DCX", {0xB1, 0x68, 0xDE, 0x3A}, 0, 5117},
      {"maker's raster", {'O', 'H', 'V', 0}, 0, 5103},
      {"512-byte header", {0xDC, 0xDC, 1}, 0, 5107},
      {"CALS", text("srcdocid: x", 160), 0, 5104},
      {"CALS with CR LF at 128", cals_crlf, 0, 5110},
      {"CALS specversion", text("specversion: 1"), 0, 5104},
      {"PBIT", text("xxPBIT..."), 0, 5108},
      {"JPEG", {0xFF, 0xD8, 0xFF}, 0, 5114},
      {"GIF87a", text("GIF87a"), 0, 5115},
      {"GIF89a", text("GIF89a"), 0, 5116},
      {"GIF90a", text("GIF90a"), 11054, 5100},
      {"BMP", text("BM...."), 0, 5118},
      {"two zero bytes", {0, 0}, 0, 5118},
      {"bitmap array", text("BA...."), 0, 5119},
      {"one-line header", text("1 anything"), 0, 5106},
      {"'0' over PBIT", text("0xPBIT"), 0, 5106},
      {"'2' over GIF", text("2IF89a"), 0, 5106},
      {"0xA0", {0xA0, 0x80, 0}, 0, 5105},
      {"empty", {}, 11054, 5100},
      {"one zero byte", {0}, 11054, 5100},
      {"one byte '1'", {'1'}, 0, 5106},
      {"GIF8 cut short", text("GIF8"), 11054, 5100},
      {"unknown", text("hello"), 11054, 5100},
  };
  for (const DetectCase& c : cases) {
    // 0 is none of the expected types, so a call that fails without setting the type is noticed.
    int type = 0;
    EXPECT_EQ(qzd::detect_probe(c.probe.data(), c.probe.size(), &type), c.code) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST_F(DisplayTiff, DetectionOfFiles) {
  int type = 0;
  qzd::Context cx = qzd::begin_call();
  std::string empty = raw_file({}, "empty");
  EXPECT_EQ(qzd::detect_file_type(cx, empty.c_str(), uint32_t(empty.size()), &type), 11054);
  std::string one = raw_file({0}, "one");
  EXPECT_EQ(qzd::detect_file_type(cx, one.c_str(), uint32_t(one.size()), &type), 11054);
  EXPECT_EQ(qzd::detect_file_type(cx, "/no/such/file", 13, &type), 10009);
  EXPECT_EQ(qzd::detect_file_type(cx, nullptr, 13, &type), 11029);
  EXPECT_EQ(qzd::detect_file_type(cx, "x", 0, &type), 11030);
  EXPECT_EQ(qzd::detect_file_type(cx, "x", 1, nullptr), 10000);
  // A TIFF whose first directory has compression 15823.
  TiffWriter w;
  w.page(strip_page(8, 1, w.block(Bytes(1, 0)), {{259, 3, {15823}, {}}}));
  std::string embedded = file(w, "embedded.tif");
  ASSERT_EQ(qzd::detect_file_type(cx, embedded.c_str(), uint32_t(embedded.size()), &type), 0);
  EXPECT_EQ(type, 5113);
  // Starts non-zero, so the check at the end shows that failed opens set the handle to 0.
  Handle h = 5;
  EXPECT_EQ(open(embedded, &h), 11033);  // its strip holds no raster header
  std::string bmp = raw_file(text("BM...."), "x.bmp");
  EXPECT_EQ(open(bmp, &h), 11027);  // the bitmap reader: cut inside its header
  EXPECT_EQ(h, 0u);
}

TEST(DisplayLzw, CodesOfATableAndBadCodes) {
  // 9-bit codes, most significant bit first: clear, 'a', 'b', 258 ("ab"),
  // 260 (the entry being made: "ab" + its own first byte), end.
  auto pack = [](std::vector<std::pair<uint32_t, int>> codes) {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [c, w] : codes) {
      acc = (acc << w) | c;
      n += w;
      while (n >= 8) {
        out.push_back(uint8_t(acc >> (n - 8)));
        n -= 8;
      }
    }
    if (n) out.push_back(uint8_t(acc << (8 - n)));
    return out;
  };
  // 'a' and 'b' make entry 258, "ab". Code 258 writes "ab" and makes 259, "ba". Code 260 is used
  // before it exists: it is the last string, "ab", plus its own first letter, "aba". Together that
  // is "abababa", seven bytes.
  Bytes coded = pack({{256, 9}, {'a', 9}, {'b', 9}, {258, 9}, {260, 9}, {257, 9}});
  // Filled with 0xEE so that the two zeros expected after the seven decoded bytes must come from
  // the decoder.
  Bytes out(9, 0xEE);
  ASSERT_EQ(qzd::lzw_decode_tiff(coded.data(), coded.size(), out.data(), 9), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("abababa") + std::string(2, '\0'));
  // After the clear code and one letter the next free entry is 258, so 300 lies beyond the table.
  Bytes bad = pack({{256, 9}, {'a', 9}, {300, 9}});
  EXPECT_EQ(qzd::lzw_decode_tiff(bad.data(), bad.size(), out.data(), 9), 11037);
  // Bytes 00 01 are the clear code 256 written least significant bit first, the older bit order,
  // which is refused with 11028 and not misread.
  Bytes old = {0x00, 0x01, 0x02};
  EXPECT_EQ(qzd::lzw_decode_tiff(old.data(), old.size(), out.data(), 9), 11028);
  // Random bytes never run past the output.
  std::mt19937 rng(3);
  // The result code is not looked at, since random input may decode or fail; what counts is that
  // writing stays within o.
  for (int trial = 0; trial < 200; ++trial) {
    Bytes junk(rng() % 300);
    for (auto& b : junk) b = uint8_t(rng());
    Bytes o(rng() % 2000 + 1);
    qzd::lzw_decode_tiff(junk.data(), junk.size(), o.data(), o.size());
  }
}

#ifdef QZ_HAVE_LIBTIFF
// Strips of 20, 20 and 17 rows each start a new LZW table. The widths run from a single byte a row
// to 700, where a full strip holds 14,000 pixels.
TEST_F(DisplayTiff, LzwPagesCodedByLibtiff) {
  std::mt19937 rng(5);
  for (int32_t width : {1, 33, 700}) {
    int32_t height = 57;
    Bytes pixels(size_t(width) * height);
    // Smooth areas and noise so that long strings and resets both occur.
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) pixels[size_t(y) * width + x] = uint8_t((x / 5 + y / 3) * 7 + ((rng() % 9 == 0) ? rng() : 0));
    }
    std::string path = temp_path("lzw.tif");
    files_.push_back(path);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 20);
    for (int32_t y = 0; y < height; ++y) TIFFWriteScanline(t, pixels.data() + size_t(y) * width, uint32_t(y), 0);
    TIFFClose(t);
    Handle h = 0;
    ASSERT_EQ(open(path, &h), 0);
    Bytes out;
    ASSERT_EQ(rows(h, &out), 0);
    // Each grey pixel comes out as four bytes, a 0 and three equal colours, so checking the byte
    // at offset 1 is enough to find the grey value.
    ASSERT_EQ(out.size(), pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_EQ(out[i * 4 + 1], pixels[i]) << "width " << width << " pixel " << i;
    }
    EXPECT_EQ(qzd::free_image(h), 0);
  }
}
#endif

}  // namespace
