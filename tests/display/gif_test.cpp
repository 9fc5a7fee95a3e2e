/*
 * Builds small GIF files in memory with GifBuilder, opens them through the engine and compares the
 * decoded rows with rows computed here from the same indexes and colour table. In most tests the
 * path is the same: indexes go into the builder, the bytes into OpenedFile or open_gif, the handle
 * into page_rows, and through gives the rows to expect. Failing opens are also checked for a zero
 * handle and an unchanged live_blocks count. The last test swaps the roles: ImageMagick writes the
 * files and its own decoding is the reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/engine/codes.h"
#include "display/engine/gif.h"
#include "display/engine/line_fetch.h"
#include "raster_writer.h"

namespace {

using qzd::Handle;
using namespace qzd_test;

// The 0, R, G, B rows of indexes through a table of triples.
Bytes through(const Bytes& indexes, const Bytes& table) {
  Bytes out;
  // Index i reads table bytes i * 3 to i * 3 + 2, so each index has to be below the table's entry
  // count. Index 2 gives 0 followed by bytes 6, 7 and 8, and a row of w indexes becomes w * 4
  // bytes.
  for (uint8_t i : indexes) out.insert(out.end(), {0, table[i * 3], table[i * 3 + 1], table[i * 3 + 2]});
  return out;
}

// Repeatable indexes that stay below modulo, which has to fit the colour table in use. With step 3
// and modulo 16 they run 0, 3, 6, 9, 12, 15, 2, since 18 wraps to 2.
Bytes ramp(size_t n, int step = 1, int modulo = 256) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((int(i) * step) % modulo);
  return b;
}

// Opens one page straight through gif_open and hands back its code. The temporary file is removed
// before the caller decodes, so reading rows from the handle has to work after the path is gone.
// On success the caller owns the handle and frees it.
int open_gif(const Bytes& file, int32_t page, Handle* h) {
  std::string path = write_temp("g.gif", file);
  qzd::Context cx = qzd::begin_call();
  int code = qzd::gif_open(cx, path.c_str(), uint32_t(path.size()), h, page, nullptr);
  std::remove(path.c_str());
  return code;
}

TEST(DisplayGif, PagesDecodeThroughTheirColourTables) {
  const Bytes global = gif_table(16);
  const Bytes indexes = ramp(7 * 5, 3, 16);
  // The empty table argument leaves the image without colours of its own, so the expected rows
  // below use the global table. The last argument, 4, is the code size that holds 16 colours.
  OpenedFile img(GifBuilder("89a", 7, 5, global).image(7, 5, indexes, {}, false, 4).bytes(), "t.gif");
  ASSERT_EQ(img.code, 0);
  EXPECT_EQ(param(img.h, qzd::kParFileType), qzd::kFileGif89);
  EXPECT_EQ(param(img.h, qzd::kParWidth), 7);
  EXPECT_EQ(param(img.h, qzd::kParHeight), 5);
  EXPECT_EQ(param(img.h, qzd::kParBits), 8);
  EXPECT_EQ(param(img.h, qzd::kParBytesPerLine), 7);
  EXPECT_EQ(param(img.h, qzd::kParCompression), qzd::kCompLzw);
  EXPECT_EQ(param(img.h, qzd::kParColor), qzd::kColorNormal);
  EXPECT_EQ(param(img.h, qzd::kParPageCount), 1);
  EXPECT_EQ(param(img.h, qzd::kParPaletteSize), 16);
  int code = -1;
  EXPECT_EQ(page_rows(img.h, &code), through(indexes, global));
  EXPECT_EQ(code, 0);

  // Three images, each with its own table: any can be opened or selected.
  GifBuilder three("87a", 6, 4, gif_table(4));
  // Indexes reach 7 while the global table has 4 entries, so decoding with the global table could
  // not give the expected colours. The k * 20 argument sets the tables apart, which shows up a
  // page decoded with another page's table.
  for (int k = 0; k < 3; ++k) three.image(6, 4, ramp(24, k + 1, 8), gif_table(8, k * 20), false, 3);
  const Bytes file = three.bytes();
  OpenedFile all(file, "t.gif");
  ASSERT_EQ(all.code, 0);
  EXPECT_EQ(param(all.h, qzd::kParFileType), qzd::kFileGif87);
  EXPECT_EQ(param(all.h, qzd::kParPageCount), 3);
  // Starting at the last page and going back to the first shows that selection does not depend on
  // moving forward.
  for (int k : {2, 0, 1}) {
    ASSERT_EQ(qzd::gif_select_page(all.h, k), 0) << k;
    EXPECT_EQ(page_rows(all.h, &code), through(ramp(24, k + 1, 8), gif_table(8, k * 20))) << k;
  }
  // A page equal to the count is past the index.
  EXPECT_EQ(qzd::gif_select_page(all.h, 3), qzd::kBadPageNumber);
  EXPECT_EQ(qzd::gif_select_page(all.h, -1), qzd::kBadPageNumber);
  // The count is taken while the image above is still open, so only blocks from the opens below
  // can change it.
  size_t live = qzd::live_blocks();
  Handle h = 0;
  // The same page number gives a different code here than in gif_select_page: opening reports a
  // missing image, selecting a bad page. The handle stays 0.
  EXPECT_EQ(open_gif(file, 3, &h), qzd::kInvalidImageNumber);
  EXPECT_EQ(h, 0u);
  ASSERT_EQ(open_gif(file, 2, &h), 0);
  EXPECT_EQ(page_rows(h, &code), through(ramp(24, 3, 8), gif_table(8, 40)));
  qzd::free_image(h);
  EXPECT_EQ(qzd::live_blocks(), live);
}

TEST(DisplayGif, InterlacedRowsComeInDisplayOrder) {
  // The display row of each stored row, pass by pass; code sizes of a few
  // colours and of more (the page is decoded whole or line by line).
  for (const int m : {2, 5})
  for (int32_t height = 1; height <= 19; ++height) {
    // The four passes are built here independently of the engine. For height 10 they give 0, 8,
    // then 4, then 2, 6, then 1, 3, 5, 7, 9. Small heights leave passes empty: up to height 4 the
    // second pass has no row.
    std::vector<int32_t> order;
    for (int32_t y = 0; y < height; y += 8) order.push_back(y);
    for (int32_t y = 4; y < height; y += 8) order.push_back(y);
    for (int32_t y = 2; y < height; y += 4) order.push_back(y);
    for (int32_t y = 1; y < height; y += 2) order.push_back(y);
    ASSERT_EQ(order.size(), size_t(height));
    // Stored row k holds index k: display row order[k] must show it.
    Bytes stored;
    const int colours = 1 << m;
    // Each stored row is three equal pixels. The index wraps at the colour count, so with 4
    // colours stored rows 0 and 4 look alike; the direct check of gif_interlaced_row below tells
    // them apart.
    for (int32_t k = 0; k < height; ++k) stored.insert(stored.end(), 3, uint8_t(k % colours));
    Bytes table = gif_table(colours);
    OpenedFile img(GifBuilder("89a", 3, uint32_t(height), table).image(3, uint32_t(height), stored, {}, true, m).bytes(),
                   "t.gif");
    ASSERT_EQ(img.code, 0);
    int code = -1;
    Bytes rows = page_rows(img.h, &code);
    ASSERT_EQ(code, 0);
    for (int32_t k = 0; k < height; ++k) {
      EXPECT_EQ(qzd::gif_interlaced_row(k, height), order[size_t(k)]) << height << " " << k;
      Bytes want = through(Bytes(3, uint8_t(k % colours)), table);
      // A display row is 3 pixels of 4 bytes, so it starts at its row number times 12.
      EXPECT_EQ(Bytes(rows.begin() + order[size_t(k)] * 12, rows.begin() + order[size_t(k)] * 12 + 12), want)
          << height << " " << k << " code size " << m;
    }
    // The row order outlives a page selection.
    Handle same = 0;
    ASSERT_EQ(qzd::select_page(img.h, 0, 0, &same), 0);
    EXPECT_EQ(page_rows(img.h, &code), rows);
  }
}

// Pages whose coded data is several times the window rows are decoded
// from, plain and interlaced, with a long run of clear codes inside a row
// (more than the window holds: the data is then read whole) or without.
TEST(DisplayGif, LargePagesDecodeThroughTheWindow) {
  const uint32_t w = 700, h = 520;
  Bytes page(size_t{w} * h);
  uint32_t seed = 5;
  // The generator has a fixed seed, so every run sees the same page. The shift leaves nine bits
  // and the cast keeps the low eight. Such noise has few repeats for LZW to shorten, which keeps
  // the coded data large.
  for (uint8_t& v : page) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
  const Bytes table = gif_table(256);
  for (const bool interlaced : {false, true}) {
    for (const size_t clears : {size_t{0}, size_t{400000}}) {
      Bytes stored;
      for (int32_t k = 0; k < int32_t(h); ++k) {
        // Stored row k takes the display row it belongs to, so a correct decode gives back page in
        // both modes. This leans on gif_interlaced_row, whose order the interlace test checks on
        // its own.
        const size_t y = size_t(interlaced ? qzd::gif_interlaced_row(k, int32_t(h)) : k);
        stored.insert(stored.end(), page.begin() + long(y * w), page.begin() + long((y + 1) * w));
      }
      // The clear codes go in at pixel 700 * 300 + 123 = 210123, which is column 123 of stored row
      // 300. At nine bits each, 400000 of them take about 450000 bytes without yielding a pixel.
      const Bytes file = GifBuilder("89a", w, h, table)
                             .image(w, h, stored, {}, interlaced, 8, size_t{w} * 300 + 123, clears)
                             .bytes();
      OpenedFile img(file, "big.gif");
      ASSERT_EQ(img.code, 0);
      int code = -1;
      EXPECT_TRUE(page_rows(img.h, &code) == through(page, table)) << "interlaced " << interlaced << " clears " << clears;
      EXPECT_EQ(code, 0);
    }
  }
}

TEST(DisplayGif, ExtensionsAreListedByKind) {
  // Extensions stand both before and after the image, so listing them has to cover the whole file.
  // The 300-byte comment is longer than the 255 bytes one sub-block can hold.
  GifBuilder g("89a", 2, 1, gif_table(2));
  g.extension(0xFF, Bytes(11, 'N'))
      .extension(0xF9, {4, 0, 0, 0})
      .extension(0xFE, Bytes(300, 'c'))
      .image(2, 1, {0, 1}, {}, false, 2)
      .extension(0x01, Bytes(13, 0))
      .extension(0xFE, {});
  const Bytes file = g.bytes();
  OpenedFile img(file, "t.gif");
  ASSERT_EQ(img.code, 0);
  std::vector<qzd::GifBlock> list;
  ASSERT_EQ(qzd::gif_extensions(img.h, qzd::kGifComments, &list), 0);
  ASSERT_EQ(list.size(), 2u);
  // The length counts data bytes joined across sub-blocks, without their length bytes. The offset
  // is that of the '!' introducer, with the label one byte on. Entries come in file order, and an
  // empty comment is still listed.
  EXPECT_EQ(list[0].length, 300u);
  EXPECT_EQ(file[list[0].offset], '!');
  EXPECT_EQ(file[list[0].offset + 1], 0xFE);
  EXPECT_EQ(list[1].length, 0u);
  struct Kind {
    int kind;
    uint32_t length;
    uint8_t label;
  } kinds[] = {{qzd::kGifApplication, 11, 0xFF}, {qzd::kGifControl, 4, 0xF9}, {qzd::kGifPlainText, 13, 0x01}};
  for (const Kind& k : kinds) {
    // The list still holds entries from the previous call, so a size of 1 also shows that the call
    // replaces them instead of appending.
    ASSERT_EQ(qzd::gif_extensions(img.h, k.kind, &list), 0);
    ASSERT_EQ(list.size(), 1u) << k.kind;
    EXPECT_EQ(list[0].length, k.length) << k.kind;
    EXPECT_EQ(file[list[0].offset + 1], k.label) << k.kind;
  }
  EXPECT_EQ(qzd::gif_extensions(img.h, 7404, &list), qzd::kBadParameterValue);
  EXPECT_EQ(qzd::gif_extensions(img.h, qzd::kGifComments, nullptr), qzd::kNullPointer);
}

TEST(DisplayGif, ResolutionFromThePixelAspect) {
  // A nonzero aspect byte a means a width to height ratio of (a + 15) / 64, and the smaller
  // resolution stays at 100. So 49 gives 1, 113 gives 2 and 17 gives one half. For 255 the ratio
  // is about 4.2 and 400 is expected; 0 carries no ratio and gives 100 by 100.
  struct Case {
    uint8_t aspect;
    int32_t x, y;
  } cases[] = {{0, 100, 100}, {49, 100, 100}, {113, 200, 100}, {17, 100, 200}, {255, 400, 100}, {1, 100, 400}};
  for (const Case& c : cases) {
    OpenedFile img(GifBuilder("89a", 1, 1, gif_table(2), c.aspect).image(1, 1, {1}, {}, false, 2).bytes(), "t.gif");
    ASSERT_EQ(img.code, 0) << int(c.aspect);
    EXPECT_EQ(param(img.h, qzd::kParXRes), c.x) << int(c.aspect);
    EXPECT_EQ(param(img.h, qzd::kParYRes), c.y) << int(c.aspect);
  }
}

TEST(DisplayGif, FilesThatAreRefused) {
  const Bytes table = gif_table(4);
  Bytes wrong_version = GifBuilder("89b", 1, 1, table).image(1, 1, {0}, {}, false, 2).bytes();
  Bytes version_8 = GifBuilder("88a", 1, 1, table).image(1, 1, {0}, {}, false, 2).bytes();
  Bytes no_table = GifBuilder("89a", 1, 1, {}).image(1, 1, {0}, {}, false, 2).bytes();
  Bytes label = GifBuilder("89a", 1, 1, table).extension(0x02, {1}).image(1, 1, {0}, {}, false, 2).bytes();
  Bytes stray = GifBuilder("89a", 1, 1, table).image(1, 1, {0}, {}, false, 2).raw({'x'}).bytes();
  Bytes no_trailer = GifBuilder("89a", 1, 1, table).image(1, 1, {0}, {}, false, 2).bytes(false);
  Bytes no_image = GifBuilder("89a", 1, 1, table).bytes();
  Bytes cut_table = GifBuilder("89a", 1, 1, table).bytes();
  // The header and screen descriptor take 13 bytes, so 15 leaves two bytes of the 12-byte table.
  cut_table.resize(15);
  Bytes cut_blocks = GifBuilder("89a", 1, 1, table).extension(0xFE, Bytes(200, 'c')).bytes();
  // Only a few bytes follow the comment's data, so dropping 60 ends the file inside its 200-byte
  // sub-block.
  cut_blocks.resize(cut_blocks.size() - 60);
  struct Case {
    const char* what;
    // The cases refer to the arrays above without copying them, so those have to be named
    // variables that outlive the loop.
    const Bytes& file;
    int want;
  } cases[] = {{"version 89b", wrong_version, qzd::kWrongHeader},
               {"version 88a", version_8, qzd::kWrongHeader},
               {"no colour table", no_table, qzd::kImagePalette},
               {"extension label 2", label, qzd::kCorruptHeader},
               {"a stray byte", stray, qzd::kCorruptHeader},
               {"no trailer", no_trailer, qzd::kPartialRead},
               {"no image", no_image, qzd::kInvalidImageNumber},
               {"cut in the global table", cut_table, qzd::kPartialRead},
               {"cut in an extension", cut_blocks, qzd::kPartialRead}};
  size_t live = qzd::live_blocks();
  for (const Case& c : cases) {
    Handle h = 0;
    EXPECT_EQ(open_gif(c.file, 0, &h), c.want) << c.what;
    EXPECT_EQ(h, 0u) << c.what;
  }
  EXPECT_EQ(qzd::live_blocks(), live);
  // A code size outside 1..8 cannot be decoded.
  Bytes bad = GifBuilder("89a", 2, 1, table).image(2, 1, {0, 1}, {}, false, 2).bytes();
  // The offset passes 13 bytes of header and screen descriptor, 12 of global table and 10 of image
  // descriptor, landing at 35 on the code size byte.
  bad[13 + 12 + 10] = 9;
  OpenedFile nine(bad, "t.gif");
  // Opening succeeds despite the bad code size; the error comes out when the rows are decoded.
  ASSERT_EQ(nine.code, 0);
  int code = 0;
  page_rows(nine.h, &code);
  EXPECT_EQ(code, qzd::kDecompressionError);
  // Data that ends early: the rows after it read index 0.
  Bytes indexes = ramp(40, 1, 4);
  Bytes cut = GifBuilder("89a", 8, 5, table).image(8, 5, indexes, {}, false, 2).bytes();
  // The cut keeps the code size byte, the sub-block's length byte and three data bytes. The length
  // at offset 36 must then be lowered to 3, or the terminator and trailer added here would be
  // taken as pixel data.
  cut.resize(13 + 12 + 11 + 4);
  cut.push_back(0);
  cut.push_back(';');
  cut[13 + 12 + 11] = 3;  // the first sub-block keeps 3 bytes
  OpenedFile early(cut, "t.gif");
  ASSERT_EQ(early.code, 0);
  Bytes rows = page_rows(early.h, &code);
  ASSERT_EQ(code, 0);
  // The full image would end in index 39 % 4 = 3, so finding entry 0 in the last pixel shows that
  // it was filled in rather than decoded.
  EXPECT_EQ(Bytes(rows.end() - 4, rows.end()), (Bytes{0, table[0], table[1], table[2]}));
}

TEST(DisplayGif, LinesByNumberInAnyOrder) {
  const Bytes table = gif_table(256);
  // A row spans 300 * 7 = 2100 steps, which is 52 modulo 256, so each row starts 52 after the one
  // above. No two of the 40 rows are equal, and a wrong line cannot pass for the right one.
  const Bytes indexes = ramp(300 * 40, 7);
  OpenedFile img(GifBuilder("89a", 300, 40, table).image(300, 40, indexes, {}, true, 8).bytes(), "t.gif");
  ASSERT_EQ(img.code, 0);
  int code = -1;
  Bytes all = page_rows(img.h, &code);
  ASSERT_EQ(code, 0);
  qzd::DecodeState s;
  ASSERT_EQ(qzd::begin_decode(img.h, &s), 0);
  Bytes line(300 * 4);
  for (int32_t y : {40, 1, 17, 16, 2}) {
    ASSERT_EQ(qzd::fetch_lines(s, line.data(), y, 1), 0) << y;
    EXPECT_EQ(line, Bytes(all.begin() + (y - 1) * 1200, all.begin() + y * 1200)) << y;
  }
}

// -------------------------------------------------------------- peer

TEST(DisplayGif, PixelsEqualImageMagicks) {
  if (!have_convert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  const int w = 41, h = 29;
  std::string ppm = write_ppm("gsrc.ppm", w, h, pattern_rgb(w, h));
  struct Case {
    const char* what;
    // The options end in a format prefix without a space, because the output path is appended
    // directly to them.
    std::string options;
  } cases[] = {
      {"87a, 2 colours", "-colors 2 GIF87:"},     {"87a, 4 colours", "-colors 4 GIF87:"},
      {"8 colours", "-colors 8 gif:"},            {"16 colours", "-colors 16 gif:"},
      {"32 colours", "-colors 32 gif:"},          {"64 colours", "-colors 64 gif:"},
      {"128 colours", "-colors 128 gif:"},        {"256 colours", "-colors 256 gif:"},
      {"interlaced", "-colors 50 -interlace GIF gif:"},
      {"87a interlaced", "-colors 3 -interlace GIF GIF87:"},
  };
  for (const Case& c : cases) {
    std::string gif = raster_temp("peer.gif");
    ASSERT_TRUE(convert(ppm + " " + c.options + gif)) << c.what;
    Handle img = 0;
    ASSERT_EQ(open_path(gif, &img), 0) << c.what;
    int code = -1;
    // Both sides decode the same GIF, so the colours lost when convert reduces the palette do not
    // matter.
    EXPECT_EQ(rgb_of(page_rows(img, &code)), magick_rgb(gif)) << c.what;
    EXPECT_EQ(code, 0) << c.what;
    qzd::free_image(img);
    std::remove(gif.c_str());
  }
  // Three frames with tables of their own.
  std::vector<std::string> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(write_ppm("gf" + std::to_string(k) + ".ppm", w, h, pattern_rgb(w, h, k * 40)));
  std::string gif = raster_temp("frames.gif");
  ASSERT_TRUE(convert(frames[0] + " " + frames[1] + " " + frames[2] + " -colors 64 gif:" + gif));
  Handle img = 0;
  ASSERT_EQ(open_path(gif, &img), 0);
  EXPECT_EQ(param(img, qzd::kParPageCount), 3);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(qzd::gif_select_page(img, k), 0);
    int code = -1;
    EXPECT_EQ(rgb_of(page_rows(img, &code)), magick_rgb(gif, k)) << k;
  }
  EXPECT_EQ(qzd::gif_select_page(img, 3), qzd::kBadPageNumber);
  qzd::free_image(img);
  qzd::Context cx = qzd::begin_call();
  Handle third = 0;
  // Pages count from 0, so page 3 would be a fourth image. Opening is expected to give its own
  // code, unlike the selection above.
  EXPECT_EQ(qzd::gif_open(cx, gif.c_str(), uint32_t(gif.size()), &third, 3, nullptr), qzd::kInvalidImageNumber);
  std::remove(gif.c_str());
  for (const std::string& f : frames) std::remove(f.c_str());
  std::remove(ppm.c_str());
}

}  // namespace
