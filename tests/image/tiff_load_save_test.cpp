// Loading and saving TIFF pages: every compression and layout the flag
// letters select, orientations, page numbers, held tags, and what a failed
// save leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/io/save_image.h"
#include "qz40m32.h"
#include "tiff_test_files.h"

namespace qz::test {
namespace {

// Saves images with option words, inspects the written directories with parse_tiff, then loads the
// file back and compares it pixel by pixel with the page it started from. Pages start as a
// NaivePage that handle_of puts behind a handle, or as a file from TiffMaker when the input needs
// tags or layouts of its own. What a load remembers (byte order, strip rows, Orientation, extra
// tags) is tested by saving with null options. A handle stays occupied until FreeImage, while
// shown and the error code carry over from call to call, so some checks clear shown first.
class TiffLoadSave : public FileTest {
 protected:
  // Saves the handle with the option string and loads the file back.
  NaivePage save_and_load(int16_t handle, const std::string& file, const char* options) {
    // The file is loaded back with null options, so compression, fill order and layout have to be
    // learned from the file alone. The caller keeps its handle and only the reloaded one is freed
    // here. The checks are non-fatal because the function returns a page.
    EXPECT_EQ(SaveImage(handle, file.c_str(), options), 0) << options << " " << TbError();
    EXPECT_EQ(work_blocks(), 0u);
    int16_t back = TbLoadImage(file.c_str(), nullptr);
    EXPECT_GE(back, 0) << options << " " << TbError() << shown;
    NaivePage page = page_of(back);
    FreeImage(back);
    return page;
  }
};

TEST_F(TiffLoadSave, EveryCompressionFillOrderByteOrderAndStripLayoutRoundTrips) {
  // Neither dimension is round: 301 pixels leave 5 in the last byte of a row, and 97 rows leave a
  // single row for the fourth strip of 32.
  const NaivePage page = random_page(301, 97, 7, PageStyle::Mixed);
  int16_t h = handle_of(page);
  for (char c : {'1', '2', '3', '4'}) {
    for (char fill : {'F', 'f'}) {
      for (char order : {'i', 'm'}) {
        for (char strips : {'N', 'S', 'I'}) {
          std::string word = std::string("-t") + c + fill + order + strips;
          std::string file = path("out.tif");
          EXPECT_TRUE(same_page(page, save_and_load(h, file, word.c_str()))) << word;
          std::vector<uint8_t> bytes = read_file(file);
          ASSERT_GE(bytes.size(), 8u);
          EXPECT_EQ(bytes[0], order == 'm' ? 'M' : 'I') << word;
          auto dirs = parse_tiff(bytes);
          ASSERT_EQ(dirs.size(), 1u) << word;
          const ParsedDirectory& d = dirs[0];
          // The digits of -t1 to -t4 equal the TIFF Compression values: 1 uncompressed, 2 modified
          // Huffman, 3 Group 3, 4 Group 4.
          EXPECT_EQ(d.find(259)->numbers.at(0), static_cast<uint32_t>(c - '0')) << word;
          EXPECT_EQ(d.find(266)->numbers.at(0), fill == 'f' ? 2u : 1u) << word;
          uint32_t rows = strips == 'N' ? 97 : strips == 'S' ? 32 : 1;
          EXPECT_EQ(d.find(278)->numbers.at(0), rows) << word;
          EXPECT_EQ(d.find(273)->count, (97 + rows - 1) / rows) << word;
          EXPECT_EQ(d.find(279)->count, (97 + rows - 1) / rows) << word;
          // Entries ascend by tag.
          for (size_t i = 1; i < d.entries.size(); ++i) EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
        }
      }
    }
  }
  // The image behind the handle is what it was.
  EXPECT_TRUE(same_page(page, page_of(h)));
  FreeImage(h);
}

TEST_F(TiffLoadSave, PackBitsInputIsSavedAsPackBitsAndWidePagesFitEveryBuffer) {
  // Compression code 5 in the flags word stands for PackBits.
  const NaivePage page = random_page(203, 40, 11, PageStyle::Mixed);
  // The 5 lives only in the image's flags; in a file, 5 would mean LZW, and PackBits is written as
  // 32773.
  int16_t h = handle_of(page, 5);
  EXPECT_TRUE(same_page(page, save_and_load(h, path("pb.tif"), nullptr)));
  auto dirs = parse_tiff(read_file(path("pb.tif")));
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].find(259)->numbers.at(0), 32773u);

  // Fill order 2: the whole coded strip is stored bit-reversed, packet
  // headers included, so that it is the fill-order-1 strip with every
  // byte reversed; either byte order, one strip or strips of 32 rows.
  for (const char* layout : {"N", "S"}) {
    // Neither word has a -t, so the compression stays the PackBits of the handle and only fill
    // order, byte order and strips change.
    const std::string plain_word = std::string("-F") + layout;
    const std::string reversed_word = std::string("-fm") + layout;
    EXPECT_TRUE(same_page(page, save_and_load(h, path("pb1.tif"), plain_word.c_str())));
    EXPECT_TRUE(same_page(page, save_and_load(h, path("pb2.tif"), reversed_word.c_str())));
    const auto one = read_file(path("pb1.tif"));
    const auto two = read_file(path("pb2.tif"));
    const auto d1 = parse_tiff(one).at(0);
    const auto d2 = parse_tiff(two).at(0);
    EXPECT_EQ(d2.find(259)->numbers.at(0), 32773u);
    EXPECT_EQ(d2.find(266)->numbers.at(0), 2u);
    ASSERT_EQ(d1.find(273)->count, d2.find(273)->count) << layout;
    for (uint32_t s = 0; s < d1.find(273)->count; ++s) {
      const uint32_t at1 = d1.find(273)->numbers.at(s), at2 = d2.find(273)->numbers.at(s);
      const uint32_t n = d1.find(279)->numbers.at(s);
      // Reversing bits does not change the length, so the strips can be compared byte by byte at
      // the same index.
      ASSERT_EQ(d2.find(279)->numbers.at(s), n) << layout << " strip " << s;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t b = one.at(at1 + i), r = 0;
        // Bit k moves to bit 7 - k: a packet header of 0xFE is stored as 0x7F, and 0x01 as 0x80.
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
        ASSERT_EQ(two.at(at2 + i), r) << layout << " strip " << s << " byte " << i;
      }
    }
  }
  FreeImage(h);

  // Busy rows as wide as the format allows: every buffer is sized from the
  // width (a PackBits strip of noise is larger than any fixed buffer).
  const NaivePage wide = random_page(32767, 20, 3, PageStyle::Noise);
  h = handle_of(wide, 5);
  EXPECT_TRUE(same_page(wide, save_and_load(h, path("wide-pb.tif"), "-S")));
  EXPECT_TRUE(same_page(wide, save_and_load(h, path("wide-raw.tif"), "-t1f")));
  EXPECT_TRUE(same_page(wide, save_and_load(h, path("wide-g4.tif"), "-t4m")));
  EXPECT_TRUE(same_page(wide, save_and_load(h, path("wide-g3.tif"), "-t3")));
  FreeImage(h);
}

std::vector<uint8_t> unpack_bits(const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < coded.size();) {
    // The header is a signed byte. 0 to 127 means that n + 1 literal bytes follow (2 gives 3
    // bytes); -1 to -127 means the next byte is repeated 1 - n times (0xFE is -2 and gives 3
    // copies); -128 stands for nothing, and only the header is consumed.
    int n = static_cast<int8_t>(coded[i++]);
    if (n >= 0) {
      // Expects the whole literal packet to be present in coded. The decoder is written here
      // separately from the library, so that a mistake in the encoder cannot cancel itself out.
      out.insert(out.end(), coded.begin() + static_cast<long>(i), coded.begin() + static_cast<long>(i) + n + 1);
      i += static_cast<size_t>(n) + 1;
    } else if (n != -128) {
      out.insert(out.end(), static_cast<size_t>(1 - n), coded.at(i++));
    }
  }
  return out;
}

TEST(TiffPackBits, RowsOfEveryRunLengthCodeWithinTheBound) {
  // The lengths gather around 128 and 256, since a packet covers at most 128 bytes and the split
  // into packets changes there.
  for (long length : {1L, 2L, 3L, 127L, 128L, 129L, 130L, 255L, 256L, 257L, 1000L, 4096L}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<uint8_t> row(static_cast<size_t>(length));
      for (long i = 0; i < length; ++i) {
        // Pattern 0 is one long run. Pattern 1 never has two equal neighbours, as they differ by
        // 37 modulo 256. Pattern 2 changes value every 3 bytes. Pattern 3 has runs of 129, one
        // more than a packet holds, each followed by two single bytes.
        row[i] = pattern == 0 ? 0 : pattern == 1 ? static_cast<uint8_t>(i * 37 + 1)
                 : pattern == 2 ? static_cast<uint8_t>((i / 3) & 1 ? 0xFF : 0x00)
                                : static_cast<uint8_t>((i % 131) < 129 ? 0xAA : i);
      }
      // The 16 spare bytes take up a small overshoot, so that it is reported by the bound check
      // below and not written outside the vector.
      std::vector<uint8_t> coded(static_cast<size_t>(packbits_bound(length)) + 16, 0xEE);
      long n = packbits_encode_row(row.data(), length, coded.data());
      ASSERT_LE(n, packbits_bound(length)) << length << " " << pattern;
      coded.resize(static_cast<size_t>(n));
      EXPECT_EQ(unpack_bits(coded), row) << length << " " << pattern;
    }
  }
}

// The upright pixel of an image stored with a TIFF Orientation value.
bool upright_pixel(const NaivePage& stored, int orientation, uint32_t x, uint32_t y) {
  // w and h are the stored dimensions, while x and y count in the upright image. For orientations
  // 5 to 8 the axes change places, so x must be below h and y below w.
  const uint32_t w = stored.width(), h = stored.height();
  switch (orientation) {
    case 2: return stored.get(w - 1 - x, y);
    case 3: return stored.get(w - 1 - x, h - 1 - y);
    case 4: return stored.get(x, h - 1 - y);
    case 5: return stored.get(y, x);
    // For a stored page of 37 x 23, upright (0, 0) reads stored (0, 22), the bottom left corner,
    // and upright (22, 0) reads stored (0, 0): a quarter turn clockwise.
    case 6: return stored.get(y, h - 1 - x);
    case 7: return stored.get(w - 1 - y, h - 1 - x);
    case 8: return stored.get(w - 1 - y, x);
    default: return stored.get(x, y);
  }
}

TEST_F(TiffLoadSave, EveryOrientationLoadsUprightAndSavesBackAsStored) {
  // The sides differ and neither is a multiple of 8, so swapped dimensions or padding bits turned
  // into the picture cannot go unnoticed.
  const NaivePage stored = random_page(37, 23, 5, PageStyle::Text);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    TiffMaker m;
    std::string in = path("orient.tif");
    write_file(in, m.build({m.raw_page(stored, 0, {m.shorts(274, {static_cast<uint32_t>(orientation)})})}));
    int16_t h = TbLoadImage(in.c_str(), nullptr);
    ASSERT_GE(h, 0) << orientation << shown;
    const bool turned = orientation >= 5;
    // Orientations 5 to 8 exchange the sides: 37 x 23 as stored becomes 23 x 37 upright.
    NaivePage expected(turned ? stored.height() : stored.width(), turned ? stored.width() : stored.height());
    for (uint32_t y = 0; y < expected.height(); ++y) {
      for (uint32_t x = 0; x < expected.width(); ++x) expected.set(x, y, upright_pixel(stored, orientation, x, y));
    }
    NaivePage upright = page_of(h);
    EXPECT_TRUE(same_page(expected, upright)) << "Orientation " << orientation;

    // Saved back: the same Orientation and the stored rows, uncompressed.
    std::string out = path("orient-out.tif");
    ASSERT_EQ(SaveImage(h, out.c_str(), nullptr), 0) << TbError();
    // The file gets the rows in their stored direction, but the image behind the handle must still
    // be upright after the save.
    EXPECT_TRUE(same_page(upright, page_of(h))) << "the save changed the image, " << orientation;
    auto bytes = read_file(out);
    auto dirs = parse_tiff(bytes);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].find(274)->numbers.at(0), static_cast<uint32_t>(orientation));
    // The width tag gives the stored 37 also for the turned orientations, where the image in
    // memory is 23 wide.
    EXPECT_EQ(dirs[0].find(256)->numbers.at(0), stored.width());
    uint32_t strip = dirs[0].find(273)->numbers.at(0);
    std::vector<uint8_t> rows = packed_rows(stored, 0, stored.height());
    // Keeps the comparison below inside the file: 23 rows of 5 bytes are 115 bytes from the
    // strip's start.
    ASSERT_LE(strip + rows.size(), bytes.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), bytes.begin() + strip)) << "Orientation " << orientation;
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(TiffLoadSave, BigEndianShortStripTablesAndResolutionsAreRead) {
  const NaivePage page = random_page(50, 30, 9, PageStyle::Mixed);
  TiffMaker m(true);
  // A row of 50 pixels takes 7 bytes, and 30 rows in strips of 7 make four full strips and one of
  // 2 rows. The vertical resolution is 0/0, which must be replaced by a default without being
  // divided.
  TiffPage p = m.raw_page(page, 7, {m.rational(282, 200, 1), m.rational(283, 0, 0)});
  p.add_strip_tags = false;
  std::vector<uint8_t> bytes;
  {
    // Strip tables of SHORT values (offsets are known once built: build
    // once with LONG tables to learn them).
    TiffMaker probe(true);
    auto first = probe.build({probe.raw_page(page, 7)});
    uint32_t e = probe.entry_offset(first, 0, 273);
    // Five LONG offsets are 20 bytes, so the entry's value field points to a table, from which the
    // loop reads them one at a time.
    uint32_t at = probe.get32(first, e + 8);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < 5; ++i) {
      offsets.push_back(probe.get32(first, at + 4 * i));
      counts.push_back(i < 4 ? 7 * 7 : 2 * 7);
    }
    // A SHORT holds at most 65535. The whole page is only 30 x 7 = 210 bytes of data, so the
    // offsets fit.
    p.tags.push_back(m.shorts(273, offsets));
    p.tags.push_back(m.shorts(279, counts));
    bytes = m.build({p});
  }
  write_file(path("be.tif"), bytes);
  int16_t h = TbLoadImage(path("be.tif").c_str(), nullptr);
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(page, page_of(h)));
  ImageRecord* r = image_slot(h);
  EXPECT_EQ(r->x_resolution, 200);
  EXPECT_EQ(r->y_resolution, 300);
  EXPECT_NE(shown.find("\nNO VERTICAL RESOLUTION -- USING 300 "), std::string::npos);
  EXPECT_EQ(r->file_flags & 0x40, 0x40);  // big-endian remembered
  // Saved by default: big-endian again, strips of the input's 7 rows.
  EXPECT_TRUE(same_page(page, save_and_load(h, path("be-out.tif"), nullptr)));
  auto out = read_file(path("be-out.tif"));
  EXPECT_EQ(out[0], 'M');
  // The options are null, so the 7 rows a strip can only come from what the load kept with the
  // image.
  EXPECT_EQ(parse_tiff(out).at(0).find(278)->numbers.at(0), 7u);
  FreeImage(h);
}

TEST_F(TiffLoadSave, EachImageKeepsItsOwnInputStrips) {
  // Two inputs in strips of 8 and 5 rows, loaded one after the other: each
  // is saved in its own strips, also on a second save and after a third
  // file was read.
  const NaivePage a = random_page(40, 30, 21, PageStyle::Mixed);
  const NaivePage b = random_page(36, 30, 22, PageStyle::Mixed);
  TiffMaker m;
  write_file(path("a.tif"), m.build({m.raw_page(a, 8)}));
  write_file(path("b.tif"), m.build({m.raw_page(b, 5)}));
  write_file(path("c.tif"), m.build({m.raw_page(b)}));
  int16_t ha = TbLoadImage(path("a.tif").c_str(), nullptr);
  int16_t hb = TbLoadImage(path("b.tif").c_str(), nullptr);
  ASSERT_GE(ha, 0);
  ASSERT_GE(hb, 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(SaveImage(ha, path("a-out.tif").c_str(), nullptr), 0) << TbError();
    ASSERT_EQ(SaveImage(hb, path("b-out.tif").c_str(), nullptr), 0) << TbError();
    const auto da = parse_tiff(read_file(path("a-out.tif"))).at(0);
    const auto db = parse_tiff(read_file(path("b-out.tif"))).at(0);
    EXPECT_EQ(da.find(278)->numbers.at(0), 8u) << round;
    // 30 rows make 4 strips of 8 (the last has 6 rows) and 6 strips of 5.
    EXPECT_EQ(da.find(273)->count, 4u) << round;
    EXPECT_EQ(db.find(278)->numbers.at(0), 5u) << round;
    EXPECT_EQ(db.find(273)->count, 6u) << round;
    // This load puts a file with a different layout between the two rounds; a strip size kept in
    // one shared place would be replaced by it, and the second round would show that.
    int16_t hc = TbLoadImage(path("c.tif").c_str(), nullptr);
    ASSERT_GE(hc, 0);
    FreeImage(hc);
  }
  FreeImage(ha);
  FreeImage(hb);
}

TEST_F(TiffLoadSave, PagesOfAMultiPageFileAreSelectedByQzpage) {
  std::vector<NaivePage> pages;
  TiffMaker m;
  std::vector<TiffPage> tiff_pages;
  for (uint32_t i = 0; i < 3; ++i) {
    pages.push_back(random_page(40 + i, 20 + i, 100 + i, PageStyle::Mixed));
    // PageNumber holds the page counted from 0 and the total, so the pages carry {0, 3}, {1, 3}
    // and {2, 3}, while QZPAGE counts from 1.
    tiff_pages.push_back(m.raw_page(pages.back(), 8, {m.shorts(297, {i, 3})}));
  }
  write_file(path("three.tif"), m.build(tiff_pages));
  // Pages 1, 2, 3 in order (the walk's cache), then page 2 again.
  for (int n : {1, 2, 3, 2, 1, 3}) {
    std::string options = "QZPAGE=" + std::to_string(n);
    int16_t h = TbLoadImage(path("three.tif").c_str(), options.c_str());
    ASSERT_GE(h, 0) << n << shown;
    EXPECT_TRUE(same_page(pages[n - 1], page_of(h))) << "page " << n;
    EXPECT_EQ(TbMorePages(h), n < 3 ? 1 : 0) << "page " << n;
    FreeImage(h);
  }
  // shown is not cleared inside the loop, so these two messages may come from any of its six
  // loads.
  EXPECT_NE(shown.find("(PAGE 2) "), std::string::npos);
  EXPECT_NE(shown.find("MORE PAGES [3] "), std::string::npos);
  shown.clear();
  EXPECT_EQ(TbLoadImage(path("three.tif").c_str(), "QZPAGE=5"), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_NE(shown.find("\nPAGE 5 NOT FOUND, 3 PAGES IN TIFF FILE "), std::string::npos) << shown;
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(TiffLoadSave, ThePageWalksCacheBelongsToTheFileItWasMadeIn) {
  // Four pages; a second file of the same size is the first with page 1
  // left out of the chain (its header points at the second directory), so
  // that it has three pages at the same offsets.
  std::vector<NaivePage> pages;
  TiffMaker m;
  std::vector<TiffPage> tiff_pages;
  for (uint32_t i = 0; i < 4; ++i) {
    pages.push_back(random_page(30 + i, 10 + i, 200 + i, PageStyle::Mixed));
    tiff_pages.push_back(m.raw_page(pages.back()));
  }
  std::vector<uint8_t> four = m.build(tiff_pages);
  std::vector<uint8_t> three = four;
  // Only the header changes. The first page's directory and strips remain in the file but outside
  // the chain, so page n of this file is page n + 1 of the other: its page 3 is pages[3].
  m.put32(three, 4, m.directory_offset(1));
  write_file(path("four.tif"), four);
  write_file(path("three.tif"), three);

  // Page 3 of the first file leaves the walk's place at its third page;
  // page 4 of the second file does not exist, and once came back as the
  // first file's page 4 from that place.
  int16_t h = TbLoadImage(path("four.tif").c_str(), "QZPAGE=3");
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(pages[2], page_of(h)));
  FreeImage(h);
  shown.clear();
  EXPECT_EQ(TbLoadImage(path("three.tif").c_str(), "QZPAGE=4"), -1);
  EXPECT_NE(shown.find("\nPAGE 4 NOT FOUND, 3 PAGES IN TIFF FILE "), std::string::npos) << shown;
  h = TbLoadImage(path("three.tif").c_str(), "QZPAGE=3");
  ASSERT_GE(h, 0) << shown;
  EXPECT_TRUE(same_page(pages[3], page_of(h)));
  FreeImage(h);

  // The same name rewritten between two reads: the walk starts afresh.
  h = TbLoadImage(path("four.tif").c_str(), "QZPAGE=3");
  ASSERT_GE(h, 0);
  FreeImage(h);
  // The new content has the same name and the same length as the old, so neither can tell the walk
  // that its remembered place no longer holds.
  write_file(path("four.tif"), three);
  EXPECT_EQ(TbLoadImage(path("four.tif").c_str(), "QZPAGE=4"), -1);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(TiffLoadSave, AppendedPagesGetPageNumbersAndKeepTheChain) {
  std::vector<NaivePage> pages;
  for (uint32_t i = 0; i < 3; ++i) pages.push_back(random_page(64 + 3 * i, 30 + i, 40 + i, PageStyle::Text));
  std::string file = path("book.tif");
  for (uint32_t i = 0; i < 3; ++i) {
    int16_t h = handle_of(pages[i]);
    // The first save creates the file, the later ones add to it. Parsing after each save checks
    // the chain and the ascending tag order at each stage and not just at the end.
    const char* options = i == 0 ? "-t4" : "-t4 APPEND=1 TIFF_PAGENUMS=1";
    ASSERT_EQ(SaveImage(h, file.c_str(), options), 0) << TbError() << shown;
    FreeImage(h);
    auto dirs = parse_tiff(read_file(file));
    ASSERT_EQ(dirs.size(), i + 1);
    for (const ParsedDirectory& d : dirs) {
      for (size_t k = 1; k < d.entries.size(); ++k) EXPECT_LT(d.entries[k - 1].tag, d.entries[k].tag);
    }
    if (i == 1) {
      // The second save also reaches back into page 1: its PageNumber must show a total of 2, and
      // NewSubfileType 2 marks it as one page of several.
      EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, 2}));
      EXPECT_EQ(dirs[0].find(254)->numbers, (std::vector<uint32_t>{2}));
      EXPECT_EQ(dirs[1].find(297)->numbers, (std::vector<uint32_t>{1, 2}));
    }
    if (i == 2) {
      // The third save raises the total on page 1 to 3, while the new page gives its own total as
      // 0, which in TIFF means that the total is not known.
      EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, 3}));
      EXPECT_EQ(dirs[2].find(297)->numbers, (std::vector<uint32_t>{2, 0}));
    }
  }
  for (int n = 1; n <= 3; ++n) {
    std::string options = "QZPAGE=" + std::to_string(n);
    int16_t h = TbLoadImage(file.c_str(), options.c_str());
    ASSERT_GE(h, 0) << n << shown;
    EXPECT_TRUE(same_page(pages[n - 1], page_of(h))) << "page " << n;
    EXPECT_EQ(TbMorePages(h), n < 3 ? 1 : 0);
    FreeImage(h);
  }
}

TEST_F(TiffLoadSave, APageNumberOfTheWrongTypeIsLeftAloneWhenAppending) {
  // The first page's PageNumber holds LONG values: it is not rewritten as
  // if it held SHORTs; the new page goes without page numbers.
  const NaivePage first = random_page(40, 12, 51), second = random_page(44, 10, 52);
  TiffMaker m;
  std::string file = path("odd.tif");
  // Two LONG values take 8 bytes and stand outside the entry, whereas two SHORTs fit inside it.
  // Writing SHORTs over the value field would destroy the offset.
  write_file(file, m.build({m.raw_page(first, 0, {m.longs(297, {0, 1})})}));
  int16_t h = handle_of(second);
  // The page is still appended and the save returns 0; only the numbering is given up, with a
  // message.
  ASSERT_EQ(SaveImage(h, file.c_str(), "-t4 APPEND=1 TIFF_PAGENUMS=1"), 0) << TbError() << shown;
  FreeImage(h);
  EXPECT_NE(shown.find("\nClarvex was unable to include a page number tag\n"), std::string::npos) << shown;
  auto dirs = parse_tiff(read_file(file));
  ASSERT_EQ(dirs.size(), 2u);
  // Type 4 is LONG: both the type and the values of the old page must be untouched.
  EXPECT_EQ(dirs[0].find(297)->type, 4);
  EXPECT_EQ(dirs[0].find(297)->numbers, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(dirs[1].find(297), nullptr);
  int16_t back = TbLoadImage(file.c_str(), "QZPAGE=2");
  ASSERT_GE(back, 0) << shown;
  EXPECT_TRUE(same_page(second, page_of(back)));
  FreeImage(back);
}

TEST_F(TiffLoadSave, AppendTakesTheFilesByteOrderAndRefusesByteOrderLetters) {
  const NaivePage a = random_page(30, 10, 1), b = random_page(33, 12, 2);
  int16_t h = handle_of(a);
  ASSERT_EQ(SaveImage(h, path("two.tif").c_str(), "-t4m"), 0);
  FreeImage(h);
  h = handle_of(b);
  // The i asks for little-endian in a file that begins with MM. The letter is reported and
  // ignored, because a TIFF file has one byte order for all its pages.
  ASSERT_EQ(SaveImage(h, path("two.tif").c_str(), "-t4i APPEND=1"), 0);
  EXPECT_NE(shown.find("Can not change BYTE ORDER in multi-page tiff"), std::string::npos);
  FreeImage(h);
  auto bytes = read_file(path("two.tif"));
  EXPECT_EQ(bytes[0], 'M');
  int16_t second = TbLoadImage(path("two.tif").c_str(), "QZPAGE=2");
  ASSERT_GE(second, 0) << shown;
  EXPECT_TRUE(same_page(b, page_of(second)));
  FreeImage(second);
}

TEST_F(TiffLoadSave, TagsOfTheInputReachOnlyTheFirstSave) {
  const NaivePage page = random_page(20, 8, 4);
  TiffMaker m;
  write_file(path("tagged.tif"),
             m.build({m.raw_page(page, 0, {m.ascii(269, "Invoice 7"), m.ascii(305, "Scanner X")})}));
  int16_t h = TbLoadImage(path("tagged.tif").c_str(), nullptr);
  ASSERT_GE(h, 0);
  ASSERT_EQ(SaveImage(h, path("first.tif").c_str(), nullptr), 0);
  // The second save uses the same handle and options as the first, so what differs between the
  // files comes from the input's tags having gone out with the first.
  ASSERT_EQ(SaveImage(h, path("second.tif").c_str(), nullptr), 0);
  auto first = parse_tiff(read_file(path("first.tif"))).at(0);
  auto second = parse_tiff(read_file(path("second.tif"))).at(0);
  ASSERT_NE(first.find(269), nullptr);
  EXPECT_EQ(first.find(269)->text, "Invoice 7");
  // The input's Software text is not replaced but gets the library's own words in front of it.
  EXPECT_EQ(first.find(305)->text, "Clarvex(TM) Enhanced Scanner X");
  EXPECT_EQ(second.find(269), nullptr);
  // "Clarvex(TM) Enhanced" is 20 characters: stored with its NUL, count 21.
  EXPECT_EQ(second.find(305)->count, 21u);
  EXPECT_EQ(second.find(305)->text, "Clarvex(TM) Enhanced");
  // The first directory sits at 8; its data area follows the next-directory word.
  EXPECT_EQ(second.offset, 8u);
  size_t n = second.entries.size();
  auto bytes = read_file(path("second.tif"));
  uint32_t lowest = 0xFFFFFFFF;
  for (const ParsedEntry& e : second.entries) {
    // The entry's place in the directory gives the position of its value field: 8 for the header,
    // 2 for the count, 12 for each entry before it, and 8 within it. The default TiffMaker reads
    // little-endian, which is the order of this file.
    if (e.tag == 305) lowest = TiffMaker().get32(bytes, 8 + 2 + 12 * (&e - &second.entries[0]) + 8);
  }
  // The directory ends after its n entries and the 4-byte offset of the next one. With 10 entries
  // that is 8 + 2 + 120 + 4 = 134, and the text may not begin before it.
  EXPECT_GE(lowest, 8 + 2 + 12 * n + 4);

  // A resolution the input gave as a fraction per centimetre is kept exactly.
  write_file(path("cm.tif"), m.build({m.raw_page(page, 0, {m.rational(282, 11811, 100), m.rational(283, 11811, 100),
                                                          m.shorts(296, {3})})}));
  int16_t cm = TbLoadImage(path("cm.tif").c_str(), nullptr);
  ASSERT_GE(cm, 0);
  ASSERT_EQ(SaveImage(cm, path("cm-out.tif").c_str(), "-t4"), 0);
  auto kept = parse_tiff(read_file(path("cm-out.tif"))).at(0);
  EXPECT_EQ(kept.find(282)->numbers, (std::vector<uint32_t>{11811, 100}));
  EXPECT_EQ(kept.find(283)->numbers, (std::vector<uint32_t>{11811, 100}));
  EXPECT_EQ(kept.find(296)->numbers, (std::vector<uint32_t>{3}));
  FreeImage(cm);

  // With QZ_ONCE a file already marked is refused.
  EXPECT_EQ(TbLoadImage(path("first.tif").c_str(), "QZ_ONCE=1"), -1);
  EXPECT_NE(shown.find("Image already fixed"), std::string::npos);
  FreeImage(h);
}

TEST_F(TiffLoadSave, HeldHeadersGoWithTheirImages) {
  const NaivePage page = random_page(20, 8, 4);
  TiffMaker m;
  write_file(path("in.tif"), m.build({m.raw_page(page, 0, {m.ascii(269, "Held")})}));
  // Taken after the input file is written and before the first load, so blocks above this number
  // belong to the loaded images.
  const size_t blocks = mem_count_blocks();
  std::vector<int16_t> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(TbLoadImage(path("in.tif").c_str(), nullptr));
  // Leaves the handles in different states before all are freed together: one saved, one
  // duplicated, one only loaded, and the duplicate itself.
  ASSERT_EQ(SaveImage(handles[1], path("out.tif").c_str(), nullptr), 0);
  int16_t copy = ImageDuplicate(handles[0]);
  ASSERT_GE(copy, 0);
  // Shows that the counter does rise with open images; otherwise the equal counts below would
  // prove nothing.
  EXPECT_GT(mem_count_blocks(), blocks);
  FreeAllImages();
  EXPECT_EQ(mem_count_blocks(), blocks);
  for (int i = 0; i < 2; ++i) handles[i] = TbLoadImage(path("in.tif").c_str(), nullptr);
  FreeImage(handles[0]);
  FreeImage(handles[1]);
  EXPECT_EQ(mem_count_blocks(), blocks);
}

TEST_F(TiffLoadSave, QzlenAndBoundShapeTheFileNotTheImage) {
  const NaivePage page = random_page(1700, 300, 12, PageStyle::Text);
  int16_t h = handle_of(page);
  ASSERT_EQ(SaveImage(h, path("len.tif").c_str(), "QZLEN=100"), 0);
  // Rounds the width up to a multiple of 32: 1700 lies between 53 x 32 = 1696 and 54 x 32 = 1728,
  // so the file is 1728 wide.
  ASSERT_EQ(SaveImage(h, path("bound.tif").c_str(), "BOUND=32"), 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  FreeImage(h);
  int16_t a = TbLoadImage(path("len.tif").c_str(), nullptr);
  int16_t b = TbLoadImage(path("bound.tif").c_str(), nullptr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(image_slot(a)->bitmap->height, 100u);
  EXPECT_EQ(image_slot(b)->bitmap->width, 1728u);
  NaivePage padded = page_of(b);
  for (uint32_t y = 0; y < page.height(); ++y) {
    // Columns from 1700 on must be 0. The comparison x < 1700 comes first so that page.get is not
    // asked for a column the page does not have.
    for (uint32_t x = 0; x < 1728; ++x) ASSERT_EQ(padded.get(x, y), x < 1700 && page.get(x, y)) << x << "," << y;
  }
  FreeImage(a);
  FreeImage(b);
}

int32_t failing_after = 0;
int32_t written = 0;
int32_t failing_write(int32_t, const void*, int32_t count) {
  // A request that would cross the limit fails as a whole and leaves the total alone: with a limit
  // of 150 and 108 bytes taken, a request for 60 gets -1 while one for 42 still succeeds.
  if (written + count > failing_after) return -1;
  written += count;
  return count;
}
// Opens nothing and returns a fixed number, which the other hooks ignore. The corrupt-file tests
// have functions of the same names; the unnamed namespaces keep the two sets apart when both are
// linked.
int32_t counting_open(const char*, int32_t, int32_t) { return 3; }
int32_t counting_close(int32_t) { return 0; }
int32_t counting_seek(int32_t, int32_t offset, int32_t origin) {
  // No position is kept: a seek from the start answers with the offset asked for, and any other
  // origin with the number of bytes taken so far, as if the file ended there.
  return origin == 0 ? offset : written;
}

TEST_F(TiffLoadSave, AFailedSaveLeavesTheImageAndItsTagsAsTheyWere) {
  const NaivePage stored = random_page(45, 31, 21, PageStyle::Mixed);
  TiffMaker m;
  // Orientation 6 makes the save turn the rows for the file, so a failure part of the way through
  // could leave the image turned, not just the file incomplete.
  write_file(path("in.tif"), m.build({m.raw_page(stored, 0, {m.shorts(274, {6}), m.ascii(269, "Kept")})}));
  int16_t h = TbLoadImage(path("in.tif").c_str(), nullptr);
  ASSERT_GE(h, 0);
  const NaivePage upright = page_of(h);

  // The output cannot be created.
  EXPECT_EQ(SaveImage(h, (dir + "/no/such/dir/out.tif").c_str(), nullptr), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("CREATING"), std::string::npos);
  EXPECT_TRUE(same_page(upright, page_of(h)));
  EXPECT_EQ(work_blocks(), 0u);

  // The write hook fails in the middle of the strips.
  FlexOpenInit(counting_open);
  FlexCloseInit(counting_close);
  FlexWriteInit(failing_write);
  FlexLseekInit(counting_seek);
  // A stored row of 45 pixels takes 6 bytes, so 31 uncompressed rows need 186 bytes. The limit of
  // 150 cannot hold them, and the save must fail whatever else it writes.
  failing_after = 150;
  written = 0;
  EXPECT_EQ(SaveImage(h, "hooked.tif", "-t1 FLEX_WRITE=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("WRITE ERROR"), std::string::npos);
  EXPECT_TRUE(same_page(upright, page_of(h)));
  EXPECT_EQ(work_blocks(), 0u);

  // A BOUND that rounds the width past 32 bits (it once wrapped to 5
  // pixels) or past the widest image the library reads back.
  for (const char* bound : {"4294967301", "40000"}) {
    shown.clear();
    const std::string words = std::string("BOUND=") + bound;
    EXPECT_EQ(SaveImage(h, path("wide.tif").c_str(), words.c_str()), -1) << bound;
    EXPECT_EQ(TbError(), 4006);
    EXPECT_NE(shown.find(std::string("BOUND ") + bound + " MAKES THE WIDTH TOO LARGE"), std::string::npos)
        << shown;
    // The width is refused before the output is created, so no empty file stays behind.
    EXPECT_FALSE(std::filesystem::exists(path("wide.tif")));
    EXPECT_TRUE(same_page(upright, page_of(h)));
    EXPECT_EQ(work_blocks(), 0u);
  }

  // The image still saves, with the input's tags.
  ASSERT_EQ(SaveImage(h, path("out.tif").c_str(), "-t1"), 0) << shown;
  EXPECT_TRUE(same_page(upright, page_of(h)));
  auto d = parse_tiff(read_file(path("out.tif"))).at(0);
  ASSERT_NE(d.find(269), nullptr);
  EXPECT_EQ(d.find(269)->text, "Kept");
  EXPECT_EQ(d.find(274)->numbers.at(0), 6u);
  int16_t back = TbLoadImage(path("out.tif").c_str(), nullptr);
  EXPECT_TRUE(same_page(upright, page_of(back)));
  FreeImage(back);
  FreeImage(h);
}

TEST_F(TiffLoadSave, NamesAndWordsTheLibraryRefuses) {
  const NaivePage page = random_page(10, 10, 1);
  int16_t h = handle_of(page);
  // Store names reach the forms store: a missing store cannot be read.
  const std::string store = " ##### " + path("store.qzs") + " ##### images/one";
  // The store does not exist yet, so the load has to fail. The save that follows creates it, and
  // then the same name loads.
  EXPECT_EQ(TbLoadImage(store.c_str(), nullptr), -1);
  EXPECT_EQ(TbError(), 4102);
  EXPECT_EQ(SaveImage(h, store.c_str(), nullptr), 0);
  const int16_t stored = TbLoadImage(store.c_str(), nullptr);
  EXPECT_TRUE(same_page(page, page_of(stored)));
  FreeImage(stored);
  std::string many;
  // Nineteen words are more than an option string may hold; the save is refused with 4006 instead
  // of using the first few.
  for (int i = 0; i < 19; ++i) many += "-t ";
  EXPECT_EQ(SaveImage(h, path("x.tif").c_str(), many.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  // Written straight into the image's record. The value is put back to 1 before the next save,
  // which would otherwise be refused for the same reason.
  image_slot(h)->file_type = 3;  // a type code no writer has
  EXPECT_EQ(SaveImage(h, path("x.tif").c_str(), nullptr), -1);
  EXPECT_NE(shown.find("\nSORRY, SAVE FORMAT IS NOT SUPPORTED BY THIS PRODUCT"), std::string::npos);
  image_slot(h)->file_type = 1;
  // An unknown letter is only reported; the rest of the word still counts and the save succeeds.
  EXPECT_EQ(SaveImage(h, path("x.tif").c_str(), "-t4Q"), 0);
  EXPECT_NE(shown.find("UNKNOWN FLAG ENTITY Q "), std::string::npos);
  // A name beginning with "-" asks for batch reading; through the export
  // no input names follow, so nothing is read.
  EXPECT_EQ(TbLoadImage("-M", "-t4"), -1);
  EXPECT_EQ(TbLoadImage("-Q", nullptr), -1);
  EXPECT_NE(shown.find("NO FILES FOUND IN EXECUTION REQUEST"), std::string::npos);
  EXPECT_EQ(TbLoadImage("", nullptr), -1);
  EXPECT_EQ(TbLoadImage(nullptr, nullptr), -1);
  EXPECT_EQ(SaveImage(999, path("x.tif").c_str(), nullptr), -1);
  EXPECT_EQ(TbError(), 4005);
  // After all the refused calls the image itself must be unchanged.
  EXPECT_TRUE(same_page(page, page_of(h)));
  FreeImage(h);
}

}  // namespace
}  // namespace qz::test
