/*
 * Builds tiled one-bit raster files from random pages, opens them and compares the decoded rows
 * with the page they came from. tiles_of() cuts a page into G4-coded tiles, maker_raster() wraps
 * them in a header and a table of records, and the reader must put the page together again from
 * the records' positions. Other tests query single tiles, mix tiles of two resolutions, and hand
 * in headers, tables and grids that must be refused with a given code. The last one places a
 * raster inside a TIFF and opens it from a file and from memory.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitonal_kit.h"
#include "display/engine/maker_raster.h"
#include "display/engine/test_hooks.h"
#include "maker_raster_writer.h"
#include "tiff_writer.h"

namespace {

using qzd::Handle;
using namespace qzd_test;

// The tiles of a page in a grid of tw x th: with `exact` the right and
// bottom tiles are coded at the size left, else at the full tile size
// (padded white). Every third tile is stored least significant bit first.
std::vector<MakerTile> tiles_of(const BitPage& p, uint16_t tw, uint16_t th, bool exact, uint16_t res) {
  std::vector<MakerTile> out;
  int k = 0;
  for (int32_t y = 0; y < p.height; y += th) {
    for (int32_t x = 0; x < p.width; x += tw) {
      // A page 300 wide in tiles of 64 has its last column at x = 256: 44 wide with `exact`, else
      // 64.
      uint16_t w = exact && x + tw > p.width ? uint16_t(p.width - x) : tw;
      uint16_t h = exact && y + th > p.height ? uint16_t(p.height - y) : th;
      MakerTile t{w, h, uint16_t(x), uint16_t(y), res, res, g4_code(p.part(x, y, w, h))};
      // Picks tiles 2, 5, 8 and so on, counted from 0 row by row. The flag and the reversed bytes
      // must change together, or the tile would be decoded in the wrong bit order.
      if (k++ % 3 == 2) {
        t.bit_order = 1;
        t.data = reversed_bytes(t.data);
      }
      out.push_back(t);
    }
  }
  return out;
}

class DisplayMakerRaster : public ReaderTest {};

// Tiles on whole bytes of the band decode straight into it, others (and
// all, with the test switch) through a tile buffer: both give the page's
// pixels. Tile widths off the byte grid and padded right tiles take the
// buffer; a right tile ending at an edge off the byte grid does not.
TEST_F(DisplayMakerRaster, TiledPagesDecodeToTheirPixels) {
  // Tests that take their tiles from g4_code() need the coder; the test of refused files further
  // down runs without it, on plain zero bytes.
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5103);
  struct Case {
    int32_t width, height;
    uint16_t tw, th;
    bool exact;
  };
  // Width 100 in tiles of 12 puts tiles at x = 12, 36 and so on, off the byte grid. Width 203 in
  // tiles of 40 starts them all on whole bytes; with `exact` its last tile is 3 pixels wide and
  // ends off the byte grid at the page's edge.
  const Case cases[] = {
      {300, 200, 64, 64, true}, {300, 200, 64, 64, false}, {256, 128, 128, 32, false},
      {77, 5, 8, 2, true},      {1, 1, 16, 16, false},     {1000, 70, 512, 64, true},
      {100, 30, 12, 10, true},  {100, 30, 12, 10, false},  {203, 40, 40, 16, true},
      {203, 40, 40, 16, false},
  };
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "through a tile buffer" : "in place where it can");
    qzd::test_hooks::force_tiles_through_copy(copied);
    for (const Case& c : cases) {
      BitPage p = random_bit_page(rng, c.width, c.height);
      auto tiles = tiles_of(p, c.tw, c.th, c.exact, 300);
      int code = -1;
      Handle h = open(maker_raster(uint16_t(c.width), uint16_t(c.height), 300, 300, tiles), "t.ohv", &code);
      ASSERT_EQ(code, 0) << c.width << " " << c.exact;
      EXPECT_EQ(param(h, qzd::kParFileType), qzd::kFileMakerRaster);
      EXPECT_EQ(param(h, qzd::kParTileWidth), c.tw);
      EXPECT_EQ(param(h, qzd::kParTileHeight), c.th);
      // Rounded up: 300 pixels in tiles of 64 give (300 + 63) / 64 = 5 columns.
      EXPECT_EQ(param(h, qzd::kParTilesAcross), (c.width + c.tw - 1) / c.tw);
      EXPECT_EQ(param(h, qzd::kParTilesDown), (c.height + c.th - 1) / c.th);
      // A right column ending at the edge is exact, whatever the bottom row does.
      EXPECT_EQ(param(h, 2049), c.exact || c.width % c.tw == 0 ? 7201 : 7200);
      EXPECT_EQ(param(h, qzd::kParColor), qzd::kColorInverted);
      EXPECT_EQ(param(h, qzd::kParXRes), 300);
      Bytes rows = page_rows(h, &code);
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(same_pixels(rows, p)) << c.width << " x " << c.height << (c.exact ? " exact" : " padded");
      EXPECT_EQ(qzd::free_image(h), 0);
    }
  }
  qzd::test_hooks::force_tiles_through_copy(false);
}

TEST_F(DisplayMakerRaster, TileAttributesAndMissingTiles) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(3);
  BitPage p = random_bit_page(rng, 128, 64);
  auto tiles = tiles_of(p, 64, 32, false, 200);
  // Taken out after coding, so the tile at row 1, column 0 was still the third one and keeps its
  // reversed bits.
  tiles.erase(tiles.begin() + 1);  // row 0, column 1 has no record: it reads white
  int code = -1;
  Handle h = open(maker_raster(128, 64, 200, 200, tiles), "a.ohv", &code);
  ASSERT_EQ(code, 0);
  int32_t v = 0;
  ASSERT_EQ(qzd::tile_query(h, 0, 0, qzd::kTileDirection, &v), 0);
  EXPECT_EQ(v, qzd::kReverse);  // most significant bit first
  ASSERT_EQ(qzd::tile_query(h, 1, 0, qzd::kTileDirection, &v), 0);
  EXPECT_EQ(v, qzd::kForward);  // the third tile, least significant bit first
  ASSERT_EQ(qzd::tile_query(h, 0, 0, qzd::kTileColor, &v), 0);
  EXPECT_EQ(v, qzd::kColorNormal);
  ASSERT_EQ(qzd::tile_query(h, 0, 0, qzd::kTileValue16, &v), 0);
  EXPECT_EQ(v, qzd::kCompG4);
  ASSERT_EQ(qzd::tile_query(h, 0, 0, qzd::kTileValue32, &v), 0);
  // A header of 15 bytes, then the three records of 18 left after the erase: the first tile's data
  // starts at 69. The tile without a record gives 0 below.
  EXPECT_EQ(v, 15 + 18 * 3);
  ASSERT_EQ(qzd::tile_query(h, 0, 1, qzd::kTileValue32, &v), 0);
  EXPECT_EQ(v, 0);
  Bytes rows = page_rows(h, &code);
  EXPECT_EQ(code, 0);
  BitPage want = p;
  for (int32_t y = 0; y < 32; ++y) {
    // A row is 128 / 8 = 16 bytes; bytes 8 to 15 of rows 0 to 31 belong to the missing tile and
    // become white.
    for (int32_t x = 64; x < 128; ++x) want.rows[size_t(y) * 16 + size_t(x / 8)] = 0;
  }
  EXPECT_TRUE(same_pixels(rows, want));
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayMakerRaster, RecordsAtAnotherResolutionAreSkipped) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(4);
  BitPage p200 = random_bit_page(rng, 96, 40), p400 = random_bit_page(rng, 192, 80);
  // The 400 tiles first and their data damaged: only the 200 tiles are read.
  std::vector<MakerTile> tiles = tiles_of(p400, 64, 40, true, 400);
  for (MakerTile& t : tiles) t.data.assign(t.data.size(), 0);
  for (MakerTile& t : tiles_of(p200, 64, 40, true, 200)) tiles.push_back(t);
  int code = -1;
  Handle h = open(maker_raster(96, 40, 200, 200, tiles), "r.ohv", &code);
  ASSERT_EQ(code, 0);
  // 96 x 40 in tiles of 64 x 40 is 2 by 1; had the 400 tiles been counted, 192 x 80 would give 3
  // by 2.
  EXPECT_EQ(param(h, qzd::kParTilesAcross), 2);
  EXPECT_EQ(param(h, qzd::kParTilesDown), 1);
  Bytes rows = page_rows(h, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(same_pixels(rows, p200));
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayMakerRaster, HeadersAndGridsThatDoNotFitGiveTheirCodes) {
  const Bytes d(8, 0);
  auto t = [&](uint16_t w, uint16_t h, uint16_t x, uint16_t y) { return MakerTile{w, h, x, y, 300, 300, d}; };
  MakerTile g3 = t(64, 64, 0, 0);
  g3.coding = 2;
  struct Case {
    const char* name;
    Bytes file;
    int code;
  };
  Bytes bad_magic = maker_raster(64, 64, 300, 300, {t(64, 64, 0, 0)});
  bad_magic[2] = 'X';
  Bytes byte4 = maker_raster(64, 64, 300, 300, {t(64, 64, 0, 0)});
  byte4[4] = 1;
  Bytes cut_table = maker_raster(64, 64, 300, 300, {t(64, 64, 0, 0), t(64, 64, 0, 0)});
  // Keeps the header, the first record of 18 bytes and 2 bytes of the second, so the table ends
  // inside a record.
  cut_table.resize(15 + 20);
  // On a page of 128 in tiles of 64, y = 640 is tile row 10 and x = 192 is column 3, where only 0
  // and 1 exist. Width 100 leaves 36 for the right column, so a right tile may be 36 or 64 wide,
  // but not 40, and not both on one page. 65535 in tiles of 16 is 4096 each way, 16777216 tiles,
  // which fails with 10003 rather than 11028.
  const Case cases[] = {
      {"x 100 with tile width 64", maker_raster(200, 64, 300, 300, {t(64, 64, 0, 0), t(64, 64, 100, 0)}), 11028},
      {"y off the grid", maker_raster(128, 128, 300, 300, {t(64, 64, 0, 0), t(64, 64, 0, 30)}), 11028},
      {"tile row outside the grid", maker_raster(128, 128, 300, 300, {t(64, 64, 0, 0), t(64, 64, 0, 640)}), 11028},
      {"tile column outside the grid", maker_raster(128, 128, 300, 300, {t(64, 64, 0, 0), t(64, 64, 192, 0)}), 11028},
      {"tile width 0", maker_raster(128, 128, 300, 300, {t(0, 64, 0, 0)}), 11028},
      {"tile height 0", maker_raster(128, 128, 300, 300, {t(64, 0, 0, 0)}), 11028},
      {"narrow inner tile", maker_raster(128, 64, 300, 300, {t(64, 64, 0, 0), t(32, 64, 64, 0), t(64, 64, 96, 0)}),
       11028},
      {"short inner tile", maker_raster(128, 128, 300, 300, {t(64, 64, 0, 0), t(64, 32, 0, 64), t(64, 64, 64, 64)}),
       11028},
      {"exact and padded edges", maker_raster(100, 128, 300, 300, {t(64, 64, 0, 0), t(36, 64, 64, 0), t(64, 64, 64, 64)}),
       11028},
      {"padded edge of another width", maker_raster(100, 64, 300, 300, {t(64, 64, 0, 0), t(40, 64, 64, 0)}), 11028},
      {"coding other than G4", maker_raster(64, 64, 300, 300, {g3}), 11028},
      {"no tile at the header's resolution", maker_raster(64, 64, 200, 200, {t(64, 64, 0, 0)}), 11028},
      {"no records", maker_raster(64, 64, 300, 300, {}), 11028},
      {"width 0", maker_raster(0, 64, 300, 300, {t(64, 64, 0, 0)}), 11028},
      {"grid of 16.7 million tiles", maker_raster(65535, 65535, 300, 300, {t(16, 16, 0, 0)}), 10003},
      {"resolution 0", maker_raster(64, 64, 0, 0, {MakerTile{64, 64, 0, 0, 0, 0, d}}), 11003},
      {"wrong magic", bad_magic, 11054},  // not detected as the raster
      {"byte 4 not 0", byte4, 11033},
      {"header cut", Bytes{'O', 'H', 'V', 0, 0, 1}, 11033},
      {"table cut", cut_table, 11027},
  };
  for (const Case& c : cases) EXPECT_EQ(open_code(c.file, "bad.ohv"), c.code) << c.name;
}

TEST_F(DisplayMakerRaster, ARasterInsideATiffReadsAtTheRecordsOffsets) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(5113);
  BitPage p = random_bit_page(rng, 150, 90);
  // The writer puts the first block at offset 8: the raster starts there.
  Bytes raster = maker_raster(150, 90, 300, 300, tiles_of(p, 64, 32, true, 300), 8);
  for (bool big : {false, true}) {
    TiffWriter w(big);
    int b = w.block(raster);
    // The directory gives no tile size; the 3 columns expected below come from the raster's own
    // records, 150 pixels in tiles of 64.
    w.page(TiffPage{{{256, 4, {150}, {}}, {257, 4, {90}, {}}, {259, 3, {15823}, {}}, {273, 4, {0}, {b}}}});
    std::string path = file(w.bytes(), "e.tif");
    Handle h = 0;
    ASSERT_EQ(qzd::open_image(path.c_str(), uint32_t(path.size()), &h, nullptr), 0) << big;
    EXPECT_EQ(param(h, qzd::kParWidth), 150);
    EXPECT_EQ(param(h, qzd::kParTilesAcross), 3);
    int code = -1;
    Bytes rows = page_rows(h, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(same_pixels(rows, p)) << big;
    EXPECT_EQ(qzd::free_image(h), 0);
    // The same file from memory.
    Bytes bytes = w.bytes();
    ASSERT_EQ(qzd::open_image_memory(bytes.data(), int64_t(bytes.size()), &h, nullptr), 0);
    rows = page_rows(h, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(same_pixels(rows, p));
    EXPECT_EQ(qzd::free_image(h), 0);
  }
  // The embedded open on a TIFF of another compression, and damaged directories.
  qzd::Context cx = qzd::begin_call();
  // Starts nonzero so that the check for 0 below proves that the failed open cleared it.
  Handle h = 7;
  TiffWriter plain;
  int b = plain.block(Bytes(8, 0));
  plain.page(TiffPage{{{256, 4, {8}, {}}, {257, 4, {8}, {}}, {259, 3, {4}, {}}, {273, 4, {0}, {b}}}});
  std::string path = file(plain.bytes(), "plain.tif");
  EXPECT_EQ(qzd::embedded_raster_open(cx, path.c_str(), uint32_t(path.size()), &h, nullptr), 11033);
  EXPECT_EQ(h, 0u);
  // The header points at offset 8, where the directory has an entry count of 0.
  Bytes no_entries = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  path = file(no_entries, "empty.tif");
  EXPECT_EQ(qzd::embedded_raster_open(cx, path.c_str(), uint32_t(path.size()), &h, nullptr), 11027);
  // The directory offset is 4, which lies inside the 8-byte header itself.
  Bytes low_first = {'I', 'I', 42, 0, 4, 0, 0, 0, 0, 0};
  path = file(low_first, "low.tif");
  EXPECT_EQ(qzd::embedded_raster_open(cx, path.c_str(), uint32_t(path.size()), &h, nullptr), 11027);
  TiffWriter ascii;
  // Tag 259 has type 2, text, with six characters where a number is expected.
  ascii.page(TiffPage{{{259, 2, {'a', 'b', 'c', 'd', 'e', 0}, {}}}});
  path = file(ascii.bytes(), "ascii.tif");
  EXPECT_EQ(qzd::embedded_raster_open(cx, path.c_str(), uint32_t(path.size()), &h, nullptr), 11027);
}

}  // namespace
