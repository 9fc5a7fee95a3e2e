#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/bmp.h"
#include "display/engine/codes.h"
#include "display/engine/page_decoder.h"
#include "raster_writer.h"

namespace {

using qzd::Handle;
using namespace qzd_test;

BmpLayout layout_of(int32_t width, int32_t height, uint32_t bits, Bytes data) {
  BmpLayout s;
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.data = std::move(data);
  return s;
}

// A palette of `n` stored entries (blue, green, red, 0): entry i is red
// i * 10 + 1, green 100 + i, blue 200 - i.
Bytes stored_palette(int n, int entry_bytes = 4) {
  Bytes p;
  for (int i = 0; i < n; ++i) {
    p.insert(p.end(), {uint8_t(200 - i), uint8_t(100 + i), uint8_t(i * 10 + 1)});
    if (entry_bytes == 4) p.push_back(0);
  }
  return p;
}
Bytes argb_of_entry(int i) { return {0, uint8_t(i * 10 + 1), uint8_t(100 + i), uint8_t(200 - i)}; }

Bytes rows_of(const OpenedFile& img) {
  int code = -1;
  Bytes rows = page_rows(img.h, &code);
  EXPECT_EQ(code, 0);
  return rows;
}

TEST(DisplayBmp, TrueColourRowsInFileOrderAsZeroRedGreenBlue) {
  // 2 x 2 at 24 bits: rows padded to 8 bytes, stored bottom row first.
  Bytes data = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  OpenedFile img(bmp_file(layout_of(2, 2, 24, data)), "t.bmp");
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParFileType), qzd::kFileBmp);
  EXPECT_EQ(param(img.h, qzd::kParMirrorH), 3801);
  EXPECT_EQ(param(img.h, qzd::kParBits), 24);
  EXPECT_EQ(param(img.h, qzd::kParBytesPerLine), 8);
  EXPECT_EQ(param(img.h, qzd::kParCompression), qzd::kCompNone);
  EXPECT_EQ(param(img.h, 2004), 54);
  EXPECT_EQ(param(img.h, 2003), 16);
  EXPECT_EQ(rows_of(img), (Bytes{0, 3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10}));
  // 32 bits: blue, green, red and a byte that is dropped.
  OpenedFile wide(bmp_file(layout_of(2, 1, 32, {1, 2, 3, 99, 4, 5, 6, 98})), "t.bmp");
  ASSERT_EQ(wide.code, 0);
  EXPECT_EQ(rows_of(wide), (Bytes{0, 3, 2, 1, 0, 6, 5, 4}));
  // A negative height: rows stored top-down, no mirror.
  OpenedFile down(bmp_file(layout_of(1, -2, 24, {1, 2, 3, 0, 4, 5, 6, 0})), "t.bmp");
  ASSERT_EQ(down.code, 0);
  EXPECT_EQ(param(down.h, qzd::kParHeight), 2);
  EXPECT_EQ(param(down.h, qzd::kParMirrorH), 3800);
  EXPECT_EQ(rows_of(down), (Bytes{0, 3, 2, 1, 0, 6, 5, 4}));
  // Rows the file does not hold read 0.
  OpenedFile cut(bmp_file(layout_of(1, 2, 24, {1, 2, 3, 0})), "t.bmp");
  ASSERT_EQ(cut.code, 0);
  EXPECT_EQ(rows_of(cut), (Bytes{0, 3, 2, 1, 0, 0, 0, 0}));
}

TEST(DisplayBmp, SixteenAndThirtyTwoBitMasks) {
  // Compression 0 at 16 bits is 5-5-5: 0x7C00 red, 0x03E0 green, 0x001F blue.
  OpenedFile plain(bmp_file(layout_of(2, 1, 16, {0x00, 0x7C, 0x1F, 0x02})), "t.bmp");
  ASSERT_EQ(plain.code, 0);
  // 0x021F: red 0, green 16 (0x84 widened), blue 31 (0xFF).
  EXPECT_EQ(rows_of(plain), (Bytes{0, 255, 0, 0, 0, 0, 0x84, 255}));
  // Compression 3 after a 40-byte header: the three masks that follow it (5-6-5).
  BmpLayout s = layout_of(2, 1, 16, {0x00, 0xF8, 0xE0, 0x07});
  s.compression = 3;
  s.masks = {0xF800, 0x07E0, 0x001F};
  OpenedFile masked(bmp_file(s), "t.bmp");
  ASSERT_EQ(masked.code, 0);
  EXPECT_EQ(rows_of(masked), (Bytes{0, 255, 0, 0, 0, 0, 255, 0}));
  // The same masks inside a 108-byte header.
  s.header = 108;
  OpenedFile v4(bmp_file(s), "t.bmp");
  ASSERT_EQ(v4.code, 0);
  EXPECT_EQ(rows_of(v4), (Bytes{0, 255, 0, 0, 0, 0, 255, 0}));
  // The masks outlive a page selection.
  Handle same = 0;
  ASSERT_EQ(qzd::select_page(v4.h, 0, 0, &same), 0);
  EXPECT_EQ(rows_of(v4), (Bytes{0, 255, 0, 0, 0, 0, 255, 0}));
  // 32 bits with masks: here red is the low byte.
  BmpLayout t = layout_of(1, 1, 32, {0x11, 0x22, 0x33, 0x44});
  t.compression = 3;
  t.masks = {0x000000FF, 0x0000FF00, 0xFF000000};
  OpenedFile wide(bmp_file(t), "t.bmp");
  ASSERT_EQ(wide.code, 0);
  EXPECT_EQ(rows_of(wide), (Bytes{0, 0x11, 0x22, 0x44}));
  // A zero mask is a corrupt header.
  s.masks = {0xF800, 0, 0x001F};
  OpenedFile zero(bmp_file(s), "t.bmp");
  EXPECT_EQ(zero.code, qzd::kCorruptHeader);
}

TEST(DisplayBmp, PalettesAndPolarity) {
  // 4 bits: high nibble first, through the palette.
  BmpLayout s = layout_of(3, 1, 4, {0x12, 0xF0, 0, 0});
  s.palette = stored_palette(16);
  OpenedFile four(bmp_file(s), "t.bmp");
  ASSERT_EQ(four.code, 0);
  EXPECT_EQ(param(four.h, qzd::kParPaletteSize), 16);
  Bytes want;
  for (int i : {1, 2, 15}) {
    Bytes e = argb_of_entry(i);
    want.insert(want.end(), e.begin(), e.end());
  }
  EXPECT_EQ(rows_of(four), want);
  // "Colours used" sizes the palette.
  BmpLayout u = layout_of(2, 1, 8, {0, 2, 0, 0});
  u.used = 3;
  u.palette = stored_palette(3);
  OpenedFile used(bmp_file(u), "t.bmp");
  ASSERT_EQ(used.code, 0);
  EXPECT_EQ(param(used.h, qzd::kParPaletteSize), 3);
  // 1 bit: black first keeps 0 as black (3102); white first makes 1 black (3100).
  for (bool white_first : {false, true}) {
    BmpLayout b = layout_of(8, 1, 1, {0xA5, 0, 0, 0});
    b.palette = white_first ? Bytes{255, 255, 255, 0, 0, 0, 0, 0} : Bytes{0, 0, 0, 0, 255, 255, 255, 0};
    OpenedFile one(bmp_file(b), "t.bmp");
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(param(one.h, qzd::kParColor), white_first ? qzd::kColorNormal : qzd::kColorInverted);
    EXPECT_EQ(rows_of(one), Bytes{0xA5});
  }
}

TEST(DisplayBmp, RunLengthCodes) {
  // RLE8, 5 x 3: a run, an end of line, stored pixels (odd count, padded),
  // a move, and the end of the page; skipped pixels are index 0.
  BmpLayout s = layout_of(5, 3, 8, {3, 7, 0, 0,                 // row 0: 7 7 7 . .
                             0, 3, 1, 2, 3, 0,           // row 1: 1 2 3
                             0, 2, 1, 1,                 // move to x 4, row 2
                             9, 4,                       // 4 and five dropped past the width
                             0, 1});
  s.compression = 1;
  s.palette = stored_palette(256);
  OpenedFile rle8(bmp_file(s), "t.bmp");
  ASSERT_EQ(rle8.code, 0);
  EXPECT_EQ(param(rle8.h, qzd::kParCompression), qzd::kCompBmpRuns);
  const int want8[] = {7, 7, 7, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 4};
  Bytes want;
  for (int i : want8) {
    Bytes e = argb_of_entry(i);
    want.insert(want.end(), e.begin(), e.end());
  }
  EXPECT_EQ(rows_of(rle8), want);
  // RLE4, 6 x 2: a run alternates its two nibbles; 3 stored pixels take
  // two bytes (a whole 16-bit word, no pad), 5 take three and a pad.
  BmpLayout f = layout_of(6, 2, 4, {5, 0x12, 0, 0,     // 1 2 1 2 1 .
                             0, 3, 0x34, 0x50,  // 3 4 5
                             0, 5, 0x66, 0x77, 0x80, 0,  // 6 6 7 (7 8 past the width)
                             0, 1});
  f.compression = 2;
  f.palette = stored_palette(16);
  OpenedFile rle4(bmp_file(f), "t.bmp");
  ASSERT_EQ(rle4.code, 0);
  const int want4[] = {1, 2, 1, 2, 1, 0, 3, 4, 5, 6, 6, 7};
  want.clear();
  for (int i : want4) {
    Bytes e = argb_of_entry(i);
    want.insert(want.end(), e.begin(), e.end());
  }
  EXPECT_EQ(rows_of(rle4), want);
  // Codes that run off the end of the file stop there.
  BmpLayout cut = s;
  cut.data = {200, 9, 0};
  OpenedFile short_data(bmp_file(cut), "t.bmp");
  ASSERT_EQ(short_data.code, 0);
  EXPECT_EQ(rows_of(short_data).size(), 5u * 3 * 4);
}

TEST(DisplayBmp, ResolutionFromPixelsPerMetre) {
  struct Case {
    int32_t x, y, want_x, want_y;
  } cases[] = {{2835, 2835, 72, 72},   {11811, 3937, 300, 100}, {0, 2835, 75, 75},  {-5, 2835, 75, 75},
               {2835, 3900100, 75, 75}, {3, 3, 75, 75},          {3937, 0, 75, 75}};
  for (const Case& c : cases) {
    BmpLayout s = layout_of(1, 1, 24, {1, 2, 3, 0});
    s.xppm = c.x;
    s.yppm = c.y;
    OpenedFile img(bmp_file(s), "t.bmp");
    ASSERT_EQ(img.code, 0) << c.x;
    EXPECT_EQ(param(img.h, qzd::kParXRes), c.want_x) << c.x << " " << c.y;
    EXPECT_EQ(param(img.h, qzd::kParYRes), c.want_y) << c.x << " " << c.y;
  }
}

TEST(DisplayBmp, HeadersThatAreRefused) {
  struct Case {
    const char* what;
    void (*change)(BmpLayout&);
    int want;
  } cases[] = {
      {"header 124", [](BmpLayout& s) { s.header = 124; }, qzd::kCorruptHeader},
      {"header 52", [](BmpLayout& s) { s.header = 52; }, qzd::kCorruptHeader},
      {"header 36", [](BmpLayout& s) { s.header = 36; }, 0},
      {"compression 4", [](BmpLayout& s) { s.compression = 4; }, qzd::kCorruptHeader},
      {"compression 3 at 8 bits", [](BmpLayout& s) { s.compression = 3; s.masks = {1, 2, 4}; }, qzd::kCorruptHeader},
      {"RLE8 at 4 bits", [](BmpLayout& s) { s.bits = 4; s.compression = 1; }, qzd::kCorruptHeader},
      {"2 bits", [](BmpLayout& s) { s.bits = 2; s.palette = stored_palette(4); }, qzd::kCorruptHeader},
      {"2 planes", [](BmpLayout& s) { s.planes = 2; }, qzd::kCorruptHeader},
      {"colours used above 2 to the bits", [](BmpLayout& s) { s.used = 257; s.palette = stored_palette(257); },
       qzd::kCorruptHeader},
      {"palette past the data", [](BmpLayout& s) { s.used = 100; s.data_offset = 54 + 4 * 50; }, qzd::kCorruptHeader},
      {"data offset inside the header", [](BmpLayout& s) { s.data_offset = 20; }, qzd::kCorruptHeader},
      {"width 0", [](BmpLayout& s) { s.width = 0; }, qzd::kBadImageSize},
      {"RLE with a negative height", [](BmpLayout& s) { s.height = -1; s.compression = 1; }, qzd::kCorruptHeader},
  };
  size_t live = qzd::live_blocks();
  for (const Case& c : cases) {
    BmpLayout s = layout_of(4, 1, 8, {0, 1, 2, 3});
    s.palette = stored_palette(256);
    c.change(s);
    OpenedFile img(bmp_file(s), "t.bmp");
    EXPECT_EQ(img.code, c.want) << c.what;
    if (c.want) {
      EXPECT_EQ(img.h, 0u) << c.what;
    }
  }
  // 24 bits with 300 colours used.
  BmpLayout t = layout_of(1, 1, 24, {1, 2, 3, 0});
  t.used = 300;
  t.palette = stored_palette(300);
  OpenedFile many(bmp_file(t), "t.bmp");
  EXPECT_EQ(many.code, qzd::kCorruptHeader);
  // A data offset past the end of the file.
  Bytes past = bmp_file(layout_of(1, 1, 24, {1, 2, 3, 0}));
  put32(past, 10, 100000);
  OpenedFile beyond(past, "t.bmp");
  EXPECT_EQ(beyond.code, qzd::kCorruptHeader);
  OpenedFile tiny(Bytes{'B', 'M', 0, 0}, "t.bmp");
  EXPECT_EQ(tiny.code, qzd::kCorruptHeader);
  EXPECT_EQ(qzd::live_blocks(), live);
}

// -------------------------------------------------------------- OS/2

BmpLayout os2(uint32_t header, uint8_t fill) {
  BmpLayout s = layout_of(4, 1, 8, {fill, 1, 2, 3});
  s.header = header;
  s.palette = stored_palette(256, header == 12 ? 3 : 4);
  return s;
}

TEST(DisplayBmp, Os2HeadersAndBitmapArrays) {
  OpenedFile small(bmp_file(os2(12, 9)), "t.bmp");
  ASSERT_EQ(small.code, 0);
  EXPECT_EQ(param(small.h, qzd::kParFileType), qzd::kFileBitmapArray);
  EXPECT_EQ(param(small.h, qzd::kParXRes), 75);
  Bytes want;
  for (int i : {9, 1, 2, 3}) {
    Bytes e = argb_of_entry(i);
    want.insert(want.end(), e.begin(), e.end());
  }
  EXPECT_EQ(rows_of(small), want);
  OpenedFile big(bmp_file(os2(64, 9)), "t.bmp");
  ASSERT_EQ(big.code, 0);
  EXPECT_EQ(rows_of(big), want);
  BmpLayout units = os2(64, 9);
  units.os2_units = 1;
  OpenedFile bad_units(bmp_file(units), "t.bmp");
  EXPECT_EQ(bad_units.code, qzd::kCorruptHeader);
  BmpLayout deep = os2(12, 9);
  deep.bits = 32;
  OpenedFile no32(bmp_file(deep), "t.bmp");
  EXPECT_EQ(no32.code, qzd::kCorruptHeader);

  // A three-element array opens the third bitmap.
  Bytes array = bitmap_array({bmp_file(os2(12, 4)), bmp_file(os2(64, 5)), bmp_file(os2(12, 6))});
  OpenedFile third(array, "t.bmp");
  ASSERT_EQ(third.code, 0);
  EXPECT_EQ(param(third.h, qzd::kParFileType), qzd::kFileBitmapArray);
  int code = -1;
  Bytes rows = page_rows(third.h, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(Bytes(rows.begin(), rows.begin() + 4), argb_of_entry(6));
  // A chain that goes back, or stays at its element, is refused (it would
  // never end), as is a last element holding a Windows header.
  size_t live = qzd::live_blocks();
  const int64_t second = 14 + int64_t(bmp_file(os2(12, 4)).size());
  OpenedFile loop(bitmap_array({bmp_file(os2(12, 4)), bmp_file(os2(12, 5)), bmp_file(os2(12, 6))}, {-1, -1, second}),
                  "t.bmp");
  EXPECT_EQ(loop.code, qzd::kCorruptHeader);
  OpenedFile same(bitmap_array({bmp_file(os2(12, 4)), bmp_file(os2(12, 5))}, {-1, second}), "t.bmp");
  EXPECT_EQ(same.code, qzd::kCorruptHeader);
  OpenedFile not_element(bitmap_array({bmp_file(os2(12, 4)), bmp_file(os2(12, 5))}, {second + 1}), "t.bmp");
  EXPECT_EQ(not_element.code, qzd::kCorruptHeader);
  OpenedFile windows(bitmap_array({bmp_file(os2(12, 4)), bmp_file(layout_of(1, 1, 24, {1, 2, 3, 0}))}), "t.bmp");
  EXPECT_EQ(windows.code, qzd::kNotSupported);
  EXPECT_EQ(qzd::live_blocks(), live);
}

TEST(DisplayBmp, EarlyWindowsBitmaps) {
  // Type 0, 10 x 2, 2 bytes a row, 1 plane of 1 bit.
  Bytes f;
  for (uint32_t v : {0u, 10u, 2u, 2u}) add16(f, v);
  f.insert(f.end(), {1, 1, 0xF0, 0x3F, 0x0F, 0xC0});
  OpenedFile img(f, "t.bmp");
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParFileType), qzd::kFileBmp);
  EXPECT_EQ(param(img.h, 2004), 10);
  EXPECT_EQ(param(img.h, qzd::kParXRes), 75);
  EXPECT_EQ(param(img.h, qzd::kParMirrorH), 3801);
  EXPECT_EQ(rows_of(img), (Bytes{0xF0, 0x3F, 0x0F, 0xC0}));
  // Bytes per row below what the width needs.
  put16(f, 6, 1);
  OpenedFile narrow(f, "t.bmp");
  EXPECT_EQ(narrow.code, qzd::kCorruptHeader);
}

// A stored row far longer than its pixels need: the band read at once
// stays near 4 MB of stored rows (65535 rows of 32767 bytes once made it
// 2 GB for a file of 22 bytes).
TEST(DisplayBmp, BandsAreSizedByTheStoredRowsToo) {
  Bytes f;
  for (uint32_t v : {0u, 255u, 65535u, 32767u}) add16(f, v);
  f.insert(f.end(), {1, 1, 0xFF, 0x00});
  OpenedFile img(f, "t.bmp");
  ASSERT_EQ(img.code, 0);
  qzd::Context cx = qzd::begin_call();
  qzd::ImageLock lock(cx, img.h);
  ASSERT_EQ(lock.code(), 0);
  qzd::PageDecoder d;
  ASSERT_EQ(d.setup(cx, *lock), 0);
  EXPECT_LE(uint64_t(d.th) * 32767, uint64_t{4} << 20);
  EXPECT_GE(d.th, 1);
}

// -------------------------------------------------------------- peer

TEST(DisplayBmp, PixelsEqualImageMagicks) {
  if (!have_convert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  const int w = 37, h = 23;
  std::string ppm = write_ppm("bsrc.ppm", w, h, pattern_rgb(w, h));
  struct Case {
    const char* what;
    std::string options;
    int32_t bits, compression, file_type;
  } cases[] = {
      {"24 bits", "BMP3:", 24, qzd::kCompNone, qzd::kFileBmp},
      {"8 bits, RLE8", "-colors 200 BMP3:", 8, qzd::kCompBmpRuns, qzd::kFileBmp},
      {"8 bits stored", "-colors 200 -compress none BMP3:", 8, qzd::kCompNone, qzd::kFileBmp},
      {"4 bits", "-colors 12 BMP3:", 4, qzd::kCompNone, qzd::kFileBmp},
      {"1 bit", "-monochrome BMP3:", 1, qzd::kCompNone, qzd::kFileBmp},
      {"OS/2 24 bits", "BMP2:", 24, qzd::kCompNone, qzd::kFileBitmapArray},
      {"OS/2 8 bits", "-colors 100 BMP2:", 8, qzd::kCompNone, qzd::kFileBitmapArray},
  };
  for (const Case& c : cases) {
    std::string bmp = raster_temp("peer.bmp");
    ASSERT_TRUE(convert(ppm + " " + c.options + bmp)) << c.what;
    Handle img = 0;
    ASSERT_EQ(open_path(bmp, &img), 0) << c.what;
    EXPECT_EQ(param(img, qzd::kParBits), c.bits) << c.what;
    EXPECT_EQ(param(img, qzd::kParCompression), c.compression) << c.what;
    EXPECT_EQ(param(img, qzd::kParFileType), c.file_type) << c.what;
    int code = -1;
    Bytes rows = page_rows(img, &code);
    ASSERT_EQ(code, 0) << c.what;
    // Ours are in the file's order (bottom-up): flip to compare; 1-bit
    // rows are bits, 0 black under polarity 3102.
    Bytes ours;
    const size_t row = c.bits == 1 ? (w + 7) / 8 : size_t(w) * 4;
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* r = rows.data() + row * size_t(y);
      for (int x = 0; x < w; ++x) {
        if (c.bits == 1) {
          bool set = (r[x / 8] >> (7 - x % 8)) & 1;
          bool black = param(img, qzd::kParColor) == qzd::kColorInverted ? !set : set;
          ours.insert(ours.end(), 3, black ? 0 : 255);
        } else {
          ours.insert(ours.end(), r + x * 4 + 1, r + x * 4 + 4);
        }
      }
    }
    EXPECT_EQ(ours, magick_rgb(bmp)) << c.what;
    qzd::free_image(img);
    std::remove(bmp.c_str());
  }
  std::remove(ppm.c_str());
}

}  // namespace
