/*
 * Checks the PCX reader and the DCX reader, which holds several PCX pages behind a table of
 * offsets. A PcxSpec describes a header, pcx_runs codes the line bytes, and the file built from
 * them is opened, queried and decoded to rows that are compared byte by byte. Several tests
 * compare live_blocks before and after, so images they open have to be freed before the final
 * count. The header test also changes a setting shared by later opens and must put it back. The
 * last test compares with ImageMagick and is skipped when convert is not installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/line_fetch.h"
#include "display/engine/pcx.h"
#include "raster_writer.h"

namespace {

using qzd::Handle;
using namespace qzd_test;

using Opened = OpenedFile;

// Two lines of 8 pixels, one bit in one plane.
PcxSpec bitonal(uint32_t width, uint32_t height, uint32_t line) {
  PcxSpec s;
  // The header stores inclusive corners, so 12 pixels give xmax 11. A width or height of 0 would
  // wrap round here; the test for width 0 sets xmin and xmax itself.
  s.xmax = width - 1;
  s.ymax = height - 1;
  s.bytes_per_line = line;
  return s;
}

TEST(DisplayPcx, BitonalRowsAreTheStoredBits) {
  // 12 x 3, 2 bytes a line: the pad bits of each line are kept as stored.
  Bytes data = {0x0F, 0xF0, 0xAA, 0x55, 0x00, 0xFF};
  Opened img(pcx_file(bitonal(12, 3, 2), pcx_runs(data)));
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParFileType), qzd::kFilePcx);
  EXPECT_EQ(param(img.h, qzd::kParWidth), 12);
  EXPECT_EQ(param(img.h, qzd::kParHeight), 3);
  EXPECT_EQ(param(img.h, qzd::kParBits), 1);
  EXPECT_EQ(param(img.h, qzd::kParPlanes), 1);
  EXPECT_EQ(param(img.h, qzd::kParCompression), qzd::kCompPcxRuns);
  EXPECT_EQ(param(img.h, qzd::kParColor), qzd::kColorInverted);
  EXPECT_EQ(param(img.h, 2004), 128);
  // Parameter 2003 counts the header together with the coded data. The DCX test below relies on
  // the same sum for one page's size.
  EXPECT_EQ(param(img.h, 2003), int32_t(128 + pcx_runs(data).size()));
  EXPECT_EQ(param(img.h, qzd::kParPaletteSize), 0);
  int code = -1;
  // Comparing whole bytes covers the padding too: the second line ends in 0x55, whose low four
  // bits lie beyond pixel 12.
  EXPECT_EQ(page_rows(img.h, &code), data);
  EXPECT_EQ(code, 0);
}

TEST(DisplayPcx, RunsCrossLineEndsAndStopAtTheBuffer) {
  // 8 x 3, one byte a line: one run of 2 fills lines 1 and 2; the last
  // run asks for 60 bytes where one line is left.
  Bytes coded = {0xC2, 0x81, 0xFC, 0x3C};
  Opened img(pcx_file(bitonal(8, 3, 1), coded));
  ASSERT_EQ(img.code, 0);
  int code = -1;
  EXPECT_EQ(page_rows(img.h, &code), (Bytes{0x81, 0x81, 0x3C}));
  EXPECT_EQ(code, 0);
  // Data that ends early: the lines after it read 0.
  Opened cut(pcx_file(bitonal(8, 3, 1), Bytes{0x7E}));
  ASSERT_EQ(cut.code, 0);
  EXPECT_EQ(page_rows(cut.h, &code), (Bytes{0x7E, 0x00, 0x00}));
}

TEST(DisplayPcx, PlanesAndPalettesGivePixels) {
  // 4 planes of 1 bit: plane k is bit k of the index.
  Bytes pal(48);
  // Red, green and blue follow different formulas, so swapped channels or a wrong index would not
  // match.
  for (int i = 0; i < 16; ++i) {
    pal[i * 3] = uint8_t(i * 16 + 1);
    pal[i * 3 + 1] = uint8_t(i);
    pal[i * 3 + 2] = uint8_t(255 - i);
  }
  PcxSpec s = bitonal(8, 1, 1);
  s.planes = 4;
  s.header_palette = pal;
  // Pixel x has index x + 8 * (x & 1) ... built from the planes below.
  Bytes planes = {0xAA, 0xCC, 0xF0, 0x0F};
  Opened img(pcx_file(s, pcx_runs(planes)));
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParBits), 4);
  EXPECT_EQ(param(img.h, qzd::kParPaletteSize), 16);
  int code = -1;
  Bytes rows = page_rows(img.h, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(rows.size(), 32u);
  for (int x = 0; x < 8; ++x) {
    int index = 0;
    // Bit 7 - x of plane k becomes bit k of the index. For x = 0 the planes give 1, 1, 1 and 0, so
    // the index is 7 and the pixel is 0, 113, 7, 248.
    for (int k = 0; k < 4; ++k) index |= ((planes[k] >> (7 - x)) & 1) << k;
    // Decoded colour pixels take four bytes: a zero, then red, green and blue. Eight pixels make
    // the 32 bytes checked above.
    EXPECT_EQ(rows[x * 4], 0);
    EXPECT_EQ(rows[x * 4 + 1], pal[index * 3]) << x;
    EXPECT_EQ(rows[x * 4 + 2], pal[index * 3 + 1]) << x;
    EXPECT_EQ(rows[x * 4 + 3], pal[index * 3 + 2]) << x;
  }
  // One plane of 4 bits (high nibble first), with the grey steps 0x00,
  // 0x10 .. 0xF0 in the header taken as the full ramp 0, 17 .. 255.
  PcxSpec g = bitonal(3, 1, 2);
  g.bits = 4;
  for (int i = 0; i < 48; ++i) g.header_palette[i] = uint8_t((i / 3) * 0x10);
  // The nibbles 1, 15 and 8 are the three pixels; the last nibble is padding. Index 8 is stored as
  // 0x80 but must come out as 8 * 17 = 136.
  Opened grey(pcx_file(g, pcx_runs({0x1F, 0x80})));
  ASSERT_EQ(grey.code, 0);
  rows = page_rows(grey.h, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(rows, (Bytes{0, 17, 17, 17, 0, 255, 255, 255, 0, 136, 136, 136}));
}

TEST(DisplayPcx, EightBitPaletteIsTheTrailer) {
  PcxSpec s = bitonal(4, 2, 4);
  s.bits = 8;
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[i * 3] = uint8_t(i);
    pal[i * 3 + 1] = uint8_t(255 - i);
    pal[i * 3 + 2] = uint8_t(i / 2);
  }
  Bytes data = {0, 1, 200, 255, 7, 7, 7, 7};
  Opened img(pcx_file(s, pcx_runs(data), pal));
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParPaletteSize), 256);
  int code = -1;
  Bytes rows = page_rows(img.h, &code);
  ASSERT_EQ(code, 0);
  Bytes want;
  // Index 200, for example, becomes 0, 200, 55, 100.
  for (uint8_t i : data) want.insert(want.end(), {0, pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]});
  EXPECT_EQ(rows, want);
  // Without the 12 before it the trailer is no palette.
  Bytes bad = pcx_file(s, pcx_runs(data), pal);
  // The palette takes the last 768 bytes, so the marker is 769 bytes from the end.
  bad[bad.size() - 769] = 11;
  Opened no(bad);
  EXPECT_EQ(no.code, qzd::kImagePalette);
}

TEST(DisplayPcx, ScreenSizesAndThePageSizeGive75) {
  // Besides 0, the known screen sizes and the page's own 16 x 2 are not believed as resolutions.
  // The last row, 640 x 481, misses a screen size by one line and is kept, so both numbers have to
  // match.
  struct Case {
    uint32_t x, y;
    int32_t want_x, want_y;
  } cases[] = {{0, 0, 75, 75},         {640, 480, 75, 75}, {640, 350, 75, 75}, {800, 600, 75, 75},
               {1024, 768, 75, 75},    {1280, 1024, 75, 75}, {16, 2, 75, 75},   {300, 300, 300, 300},
               {200, 100, 200, 100},   {640, 481, 640, 481}};
  for (const Case& c : cases) {
    PcxSpec s = bitonal(16, 2, 2);
    s.xres = c.x;
    s.yres = c.y;
    Opened img(pcx_file(s, pcx_runs(Bytes(4, 0))));
    ASSERT_EQ(img.code, 0) << c.x << "x" << c.y;
    EXPECT_EQ(param(img.h, qzd::kParXRes), c.want_x) << c.x << "x" << c.y;
    EXPECT_EQ(param(img.h, qzd::kParYRes), c.want_y) << c.x << "x" << c.y;
  }
}

TEST(DisplayPcx, HeadersThatAreRefused) {
  struct Case {
    const char* what;
    void (*change)(PcxSpec&);
    int strict, lenient;  // with 2022 = 5300, and with the default 5301
  } cases[] = {
      {"version 4", [](PcxSpec& s) { s.version = 4; }, qzd::kWrongHeader, 0},
      {"version 0", [](PcxSpec& s) { s.version = 0; }, qzd::kWrongHeader, 0},
      {"version 3", [](PcxSpec& s) { s.version = 3; }, 0, 0},
      {"encoding 0", [](PcxSpec& s) { s.encoding = 0; }, qzd::kWrongHeader, 0},
      {"palette information 3", [](PcxSpec& s) { s.palette_info = 3; }, qzd::kImagePalette, 0},
      {"Xmax below Xmin - 1", [](PcxSpec& s) { s.xmin = 10; s.xmax = 8; }, qzd::kInvalidWidth, qzd::kInvalidWidth},
      {"width 65536", [](PcxSpec& s) { s.xmin = 0; s.xmax = 65535; }, qzd::kInvalidWidth, qzd::kInvalidWidth},
      {"Ymax below Ymin - 1", [](PcxSpec& s) { s.ymin = 5; s.ymax = 1; }, qzd::kInvalidHeight, qzd::kInvalidHeight},
      {"2 bits", [](PcxSpec& s) { s.bits = 2; }, qzd::kImagePalette, qzd::kImagePalette},
      {"1 bit in 3 planes", [](PcxSpec& s) { s.planes = 3; }, qzd::kImagePalette, qzd::kImagePalette},
      {"1 bit in 2 planes", [](PcxSpec& s) { s.planes = 2; }, qzd::kImagePalette, qzd::kImagePalette},
      {"8 bits in 2 planes", [](PcxSpec& s) { s.bits = 8; s.planes = 2; }, qzd::kImagePlanes, qzd::kImagePlanes},
      {"3 bits in 3 planes", [](PcxSpec& s) { s.bits = 3; s.planes = 3; }, qzd::kImageBits, qzd::kImageBits},
      {"4 bits in 3 planes", [](PcxSpec& s) { s.bits = 4; s.planes = 3; }, qzd::kNotSupported, qzd::kNotSupported},
      {"bytes per line below the width", [](PcxSpec& s) { s.xmax = 16; }, qzd::kCorruptHeader, qzd::kCorruptHeader},
      {"bytes per line 0", [](PcxSpec& s) { s.bytes_per_line = 0; }, qzd::kCorruptHeader, qzd::kCorruptHeader},
      {"width 0", [](PcxSpec& s) { s.xmin = 5; s.xmax = 4; }, qzd::kBadImageSize, qzd::kBadImageSize},
  };
  size_t live = qzd::live_blocks();
  for (const Case& c : cases) {
    PcxSpec s = bitonal(16, 2, 2);
    c.change(s);
    // The filler 0x11 is no run count, and 64 bytes are more than the four this page needs, so the
    // data gives no reason to refuse the file.
    Bytes file = pcx_file(s, Bytes(64, 0x11));
    for (int strict = 0; strict < 2; ++strict) {
      // Handle 0 makes this a general setting and not one of an open image, so it applies to the
      // pcx_open below.
      ASSERT_EQ(qzd::set_parameter(0, qzd::kParChecksum, strict ? qzd::kChecksumOn : qzd::kChecksumOff), 0);
      // Straight to the reader: detection itself wants encoding 1.
      std::string path = write_temp("h.pcx", file);
      qzd::Context cx = qzd::begin_call();
      Handle h = 0;
      EXPECT_EQ(qzd::pcx_open(cx, path.c_str(), uint32_t(path.size()), &h, nullptr), strict ? c.strict : c.lenient)
          << c.what << (strict ? " (strict)" : "");
      // Lenient opens often succeed where strict ones fail. Those images must be freed here or the
      // count of live blocks at the end is off.
      if (h) qzd::free_image(h);
      std::remove(path.c_str());
    }
    // The check alone, on the header.
    Bytes h = pcx_header(s);
    // The header check covers the version, encoding, palette information, corners and planes.
    // Codes for unsupported, corrupt and empty images come from later steps of the open, so it
    // must answer 0 for them: "4 bits in 3 planes" passes here.
    EXPECT_EQ(qzd::pcx_header_check(h.data(), false), c.strict == qzd::kNotSupported || c.strict == qzd::kCorruptHeader || c.strict == qzd::kBadImageSize ? 0 : c.strict)
        << c.what;
  }
  // Restores the default, since the last pass of the loop left the strict setting on for whatever
  // test runs next.
  qzd::set_parameter(0, qzd::kParChecksum, qzd::kChecksumOff);
  // A file shorter than a header.
  Bytes shortfile = pcx_header(bitonal(8, 1, 1));
  // 100 bytes are fewer than the 128 of a full header.
  shortfile.resize(100);
  Opened cut(shortfile);
  EXPECT_EQ(cut.code, qzd::kWrongHeader);
  EXPECT_EQ(qzd::live_blocks(), live);
}

TEST(DisplayPcx, LinesByNumberDecodeAgainFromTheStart) {
  Bytes data;
  // Both bytes differ from line to line, so a wrong line cannot match. The second is 0xC0 or more
  // and has to be coded as a run of one, or it would be taken for a count.
  for (int y = 0; y < 40; ++y) data.insert(data.end(), {uint8_t(y), uint8_t(0xC0 + y)});
  Opened img(pcx_file(bitonal(16, 40, 2), pcx_runs(data)));
  ASSERT_EQ(img.code, 0);
  qzd::DecodeState s;
  ASSERT_EQ(qzd::begin_decode(img.h, &s), 0);
  Bytes line(2);
  // The order tries the next line (30, 31), a step back (2), a jump ahead (40) and back to the
  // start (1). Run-coded lines have no index, so going back means decoding again from the
  // beginning.
  for (int32_t y : {30, 31, 2, 40, 1}) {
    ASSERT_EQ(qzd::fetch_lines(s, line.data(), y, 1), 0) << y;
    EXPECT_EQ(line, (Bytes{uint8_t(y - 1), uint8_t(0xC0 + y - 1)})) << y;
  }
}

// -------------------------------------------------------------- DCX

Bytes small_page(uint8_t fill) {
  // The second line is the complement of the first, so 0x11 gives the rows 0x11 and 0xEE and pages
  // are easy to tell apart.
  PcxSpec s = bitonal(8, 2, 1);
  return pcx_file(s, pcx_runs({fill, uint8_t(~fill)}));
}

TEST(DisplayDcx, PagesOpenAndSelect) {
  Bytes file = dcx_file({small_page(0x11), small_page(0x22)});
  Opened img(file, "t.dcx");
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParFileType), qzd::kFileDcx);
  EXPECT_EQ(param(img.h, qzd::kParPageCount), 2);
  int code = -1;
  EXPECT_EQ(page_rows(img.h, &code), (Bytes{0x11, 0xEE}));
  // The first page's range ends at the second page.
  EXPECT_EQ(param(img.h, 2003), int32_t(small_page(0x11).size()));
  ASSERT_EQ(qzd::dcx_select_page(img.h, 1), 0);
  EXPECT_EQ(page_rows(img.h, &code), (Bytes{0x22, 0xDD}));
  EXPECT_EQ(code, 0);
  // The last page runs to the end of the file.
  EXPECT_EQ(param(img.h, 2003), int32_t(small_page(0x22).size()));
  EXPECT_EQ(qzd::dcx_select_page(img.h, 2), qzd::kInternalError);
  EXPECT_EQ(qzd::dcx_select_page(img.h, -1), qzd::kInternalError);
  ASSERT_EQ(qzd::dcx_select_page(img.h, 0), 0);
  EXPECT_EQ(page_rows(img.h, &code), (Bytes{0x11, 0xEE}));
  // Opened at a page: the third of two is 11032.
  qzd::Context cx = qzd::begin_call();
  Handle h = 0;
  // Counted while img is still open, so its blocks are part of both counts.
  size_t live = qzd::live_blocks();
  EXPECT_EQ(qzd::dcx_open(cx, img.path.c_str(), uint32_t(img.path.size()), &h, 2, nullptr), qzd::kInvalidImageNumber);
  EXPECT_EQ(h, 0u);
  ASSERT_EQ(qzd::dcx_open(cx, img.path.c_str(), uint32_t(img.path.size()), &h, 1, nullptr), 0);
  EXPECT_EQ(page_rows(h, &code), (Bytes{0x22, 0xDD}));
  qzd::free_image(h);
  EXPECT_EQ(qzd::live_blocks(), live);
  // A page that cannot be read leaves the image on the page it was on.
  Bytes bad_page = small_page(0x55);
  // Byte 3 of the PCX header is the number of bits. The page's place in the DCX stays valid, and
  // the fault shows when its header is read.
  bad_page[3] = 2;  // 2 bits
  OpenedFile mixed(dcx_file({small_page(0x66), bad_page}), "t.dcx");
  ASSERT_EQ(mixed.code, 0);
  EXPECT_EQ(qzd::dcx_select_page(mixed.h, 1), qzd::kImagePalette);
  // The failed select must not have replaced the size, data range or palette of page 0.
  EXPECT_EQ(page_rows(mixed.h, &code), (Bytes{0x66, 0x99}));
  // A PCX image is no DCX.
  Opened pcx(small_page(0x33));
  EXPECT_EQ(qzd::dcx_select_page(pcx.h, 0), qzd::kBadImageType);
}

TEST(DisplayDcx, TablesThatAreRefused) {
  Bytes page = small_page(0x44);
  // 1023 pages and then the zero entry are read; without the zero entry
  // the table is refused.
  Bytes most = dcx_file(std::vector<Bytes>(1023, page));
  Bytes full = most;
  // Overwrites the closing zero with 4100, the first byte after the table of 1024 entries. That is
  // a real page start, so the missing zero is what gets the file refused.
  put32(full, 4 + 4 * 1023, 4 + 4 * 1024);
  Bytes none;
  add32(none, 0x3ADE68B1);
  // The closing zero comes first, so the table is well formed but lists no page.
  add32(none, 0);
  none.insert(none.end(), page.begin(), page.end());
  Bytes inside;  // the first page starts inside the table
  add32(inside, 0x3ADE68B1);
  // Offset 4 is the position of this very entry.
  add32(inside, 4);
  add32(inside, 0);
  inside.insert(inside.end(), page.begin(), page.end());
  Bytes cut;  // the file ends inside the table
  add32(cut, 0x3ADE68B1);
  // The entry promises a page at 12, but the file ends at byte 8 with no closing zero.
  add32(cut, 12);
  Bytes past = dcx_file({page});  // a page offset past the end of the file
  // Byte 4 is the first table entry, right after the signature.
  put32(past, 4, 100000);
  struct Case {
    const char* what;
    Bytes file;
    int want;
  } cases[] = {{"1023 entries, no zero", full, qzd::kCorruptHeader},
               {"1023 entries and the zero", most, 0},
               {"no page", none, qzd::kCorruptHeader},
               {"page inside the table", inside, qzd::kCorruptHeader},
               {"cut inside the table", cut, qzd::kWrongHeader},
               {"page past the end", past, qzd::kWrongHeader}};
  // The images opened in the loop go out of scope on each pass, so the count must be back at this
  // value for refused and accepted tables alike.
  size_t live = qzd::live_blocks();
  for (const Case& c : cases) {
    Opened img(c.file, "t.dcx");
    EXPECT_EQ(img.code, c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(param(img.h, qzd::kParPageCount), 1023) << c.what;
    }
  }
  EXPECT_EQ(qzd::live_blocks(), live);
}

// -------------------------------------------------------------- peer

TEST(DisplayPcx, PixelsEqualImageMagicks) {
  if (!have_convert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  const int w = 37, h = 23;
  std::string ppm = write_ppm("src.ppm", w, h, pattern_rgb(w, h));
  // The bits are what the reader should report for the file convert writes. The second case adds
  // alpha to get a fourth plane, and 16 colours still arrive as 8 bits.
  struct Case {
    const char* what;
    std::string options;
    int32_t bits;
  } cases[] = {{"24 bits", "", 24},
               {"4 planes of 8 bits", "-alpha set -channel A -evaluate set 50% +channel", 32},
               {"256 colours", "-colors 200", 8},
               {"16 colours", "-colors 16", 8}};
  for (const Case& c : cases) {
    std::string pcx = raster_temp("peer.pcx");
    ASSERT_TRUE(convert(ppm + " " + c.options + " pcx:" + pcx)) << c.what;
    Handle img = 0;
    ASSERT_EQ(open_path(pcx, &img), 0) << c.what;
    EXPECT_EQ(param(img, qzd::kParBits), c.bits) << c.what;
    int code = -1;
    Bytes ours = rgb_of(page_rows(img, &code));
    EXPECT_EQ(code, 0);
    // The peer reads the same PCX and not the source picture, so colours lost by -colors do not
    // count as differences.
    EXPECT_EQ(ours, magick_rgb(pcx)) << c.what;
    qzd::free_image(img);
    std::remove(pcx.c_str());
  }
  // A DCX of two pages.
  std::string other = write_ppm("src2.ppm", w, h, pattern_rgb(w, h, 5));
  std::string dcx = raster_temp("peer.dcx");
  ASSERT_TRUE(convert(ppm + " " + other + " -colors 100 dcx:" + dcx));
  Handle img = 0;
  ASSERT_EQ(open_path(dcx, &img), 0);
  EXPECT_EQ(param(img, qzd::kParPageCount), 2);
  for (int page = 0; page < 2; ++page) {
    ASSERT_EQ(qzd::dcx_select_page(img, page), 0);
    int code = -1;
    EXPECT_EQ(rgb_of(page_rows(img, &code)), magick_rgb(dcx, page)) << page;
  }
  qzd::free_image(img);
  std::remove(dcx.c_str());
  std::remove(ppm.c_str());
  std::remove(other.c_str());
}

}  // namespace
