// LaserData: round trips in each compression and fill order with both
// resolutions kept, the header written, the strip stored in the bit order
// byte 13 declares, compressions refused, and damaged headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format_files.h"
#include "kit/handle_pages.h"
#include "kit/random_page.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class LaserDataFormat : public FormatTest {};

// Moves bit k to bit 7 - k, so 0xB0 (1011 0000) becomes 0x0D (0000 1101).
uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
  return r;
}

TEST_F(LaserDataFormat, CorpusAndRandomPagesRoundTripWithBothResolutions) {
  struct Source {
    std::string name;
    int16_t handle;
  };
  std::vector<Source> sources;
  // A file that does not load goes in as -1, and the ASSERT on the handle below stops the test
  // there.
  for (const std::string& in : corpus_files()) sources.push_back({in, load(in)});
  uint64_t seed = 31;
  for (uint32_t width : {1u, 17u, 1728u, 32767u}) {
    const NaivePage page = random_page(width, width > 2000 ? 4 : 53, seed++, PageStyle::Mixed);
    // The seed has already moved on here: width 1 sees 32 and takes 4, width 17 sees 33 and takes
    // 0x11, so the flags alternate over the widths.
    int16_t h = handle_of(page, static_cast<uint16_t>(seed % 2 ? 0x10 | 1 : 4), 200);
    // Unequal resolutions, 200 across and 100 down, show a swap of the two header fields, which
    // equal ones would hide.
    image_slot(h)->y_resolution = 100;
    sources.push_back({"random " + std::to_string(width), h});
  }
  for (const Source& s : sources) {
    ASSERT_GE(s.handle, 0) << s.name;
    const NaivePage page = page_of(s.handle);
    for (const char* word : {"-l4", "-l3", "-l2", "-l4f", "-l3F", "-lf2"}) {
      int16_t back = save_and_load(s.handle, path("p.ld"), word);
      ASSERT_GE(back, 0) << s.name << " " << word;
      EXPECT_TRUE(same_page(page, page_of(back))) << s.name << " " << word;
      EXPECT_EQ(x_resolution_of(back), x_resolution_of(s.handle)) << s.name;
      EXPECT_EQ(y_resolution_of(back), y_resolution_of(s.handle)) << s.name;
      EXPECT_EQ(image_slot(back)->file_type, 4);
      FreeImage(back);
    }
    FreeImage(s.handle);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(LaserDataFormat, HeaderAndStripInTheDeclaredBitOrder) {
  const NaivePage page = random_page(300, 70, 4, PageStyle::Text);
  int16_t h = handle_of(page, 4, 300);
  // 150 down against 300 across, so the checks at bytes 16 and 18 can tell the fields apart.
  image_slot(h)->y_resolution = 150;
  // The T.6 strip of the page, most significant bit first, white 0: the
  // body of a CALS file (ImageMagick reads those, see the CALS tests).
  ASSERT_EQ(SaveImage(h, path("p.cal").c_str(), "-c"), 0);
  const auto cals = read_file(path("p.cal"));
  // The body starts after the 2048 bytes of the CALS header.
  const std::vector<uint8_t> t6(cals.begin() + 2048, cals.end());
  struct Case {
    const char* word;
    uint8_t compression_byte, order_byte;
  };
  // The capital F goes with order byte 1 and the small f with 0; the digit picks the compression,
  // with 4 stored as 5.
  for (const Case& c : {Case{"-l4F", 5, 1}, Case{"-l4f", 5, 0}, Case{"-l3F", 3, 1}, Case{"-l2f", 2, 0}}) {
    ASSERT_EQ(SaveImage(h, path("p.ld").c_str(), c.word), 0) << shown;
    const auto file = read_file(path("p.ld"));
    ASSERT_GT(file.size(), 512u);
    EXPECT_EQ(le16_at(file, 0), 0xDCDCu);
    EXPECT_EQ(le16_at(file, 6), 70u);
    EXPECT_EQ(le16_at(file, 8), 300u);
    EXPECT_EQ(le16_at(file, 10), 1u);
    EXPECT_EQ(file[12], c.compression_byte) << c.word;
    EXPECT_EQ(file[13], c.order_byte) << c.word;
    EXPECT_EQ(le16_at(file, 16), 150u);
    EXPECT_EQ(le16_at(file, 18), 300u);
    // The field at 28 counts the whole file, the 512 header bytes included.
    EXPECT_EQ(le32_at(file, 28), file.size());
    for (size_t i = 32; i < 512; ++i) ASSERT_EQ(file[i], 0) << i;
    // The CALS body serves as reference for T.6 alone; for compression bytes 3 and 2 just the
    // header is checked.
    if (c.compression_byte == 5) {
      std::vector<uint8_t> expected = t6;
      // Order byte 0 means the lowest bit comes first, so each reference byte is mirrored before
      // the comparison.
      if (c.order_byte == 0) {
        for (uint8_t& b : expected) b = reversed(b);
      }
      EXPECT_EQ(std::vector<uint8_t>(file.begin() + 512, file.end()), expected) << c.word;
    }
  }
  FreeImage(h);
}

TEST_F(LaserDataFormat, CompressionsTheFormatCannotCarryAreRefused) {
  const NaivePage page = random_page(40, 30, 4, PageStyle::Mixed);
  for (uint16_t flags : {uint16_t{1}, uint16_t{5}}) {  // none, PackBits
    int16_t h = handle_of(page, flags, 300);
    for (const char* word : {"-l", "-l1", "-4l1"}) {
      // Text left in shown by an earlier save could satisfy the search below, so it is emptied
      // first.
      shown.clear();
      EXPECT_EQ(SaveImage(h, path("no.ld").c_str(), word), -1) << word;
      EXPECT_EQ(TbError(), 4002) << word;
      EXPECT_NE(shown.find("SORRY: THIS COMPRESSION SCHEME IS NOT SUPPORTED BY YOUR VERSION OF Clarvex (TM)"),
                std::string::npos)
          << shown;
      EXPECT_FALSE(std::filesystem::exists(path("no.ld"))) << word;
    }
    // An existing file stays as it was.
    write_file(path("old.ld"), {1, 2, 3});
    EXPECT_EQ(SaveImage(h, path("old.ld").c_str(), "-l"), -1);
    EXPECT_EQ(read_file(path("old.ld")), (std::vector<uint8_t>{1, 2, 3}));
    // The refusal must leave the image in memory as it was too.
    EXPECT_TRUE(same_page(page, page_of(h)));
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(LaserDataFormat, HeldHeaderBytesAreKeptAndCompressionByte4ReadsAsT6) {
  const NaivePage page = random_page(64, 40, 2, PageStyle::Mixed);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("a.ld").c_str(), "-l4"), 0);
  FreeImage(h);
  auto file = read_file(path("a.ld"));
  file[12] = 4;
  // Eight different values, 0xB4 to 0xBB, so that a shifted or partial copy shows.
  for (size_t i = 20; i < 28; ++i) file[i] = static_cast<uint8_t>(0xA0 + i);
  put_le16_at(file, 16, 0);  // vertical resolution 0: 300
  put_le16_at(file, 18, 0);
  write_file(path("a.ld"), file);
  h = load(path("a.ld"));
  ASSERT_GE(h, 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(x_resolution_of(h), 300);
  EXPECT_EQ(y_resolution_of(h), 300);
  // With no options the image goes out as LaserData again, and its held header supplies bytes 20
  // to 27.
  ASSERT_EQ(SaveImage(h, path("b.ld").c_str(), nullptr), 0) << shown;
  const auto out = read_file(path("b.ld"));
  // The compression byte is written afresh, 4 becoming 5, and is not taken from the held header.
  EXPECT_EQ(out[12], 5);
  for (size_t i = 20; i < 28; ++i) EXPECT_EQ(out[i], 0xA0 + i) << i;
  // A page is not appended to a LaserData file: refused, the file unchanged.
  EXPECT_EQ(SaveImage(h, path("b.ld").c_str(), "APPEND=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(read_file(path("b.ld")), out);
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(LaserDataFormat, DamagedHeadersAreRefusedWithACodeAndAMessage) {
  const NaivePage page = random_page(64, 40, 2, PageStyle::Mixed);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("good.ld").c_str(), "-l4"), 0);
  FreeImage(h);
  const auto good = read_file(path("good.ld"));
  struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    int code;
    const char* message;
  };
  // The cuts sit at the borders: 31 bytes is one short of the 32 that carry fields, and 512 bytes
  // is a whole header with nothing behind it. Sizes go straight into 16-bit fields, so 40000 and
  // 65535 reach the reader as numbers above the width of 32767 that the round trip accepts.
  const Damage table[] = {
      {"header cut short", [](auto& b) { b.resize(31); }, 4014, "Error: Corrupt file header"},
      {"magic DC 00", [](auto& b) { b[1] = 0; }, 4014, "Error: This image file is not in LaserData format"},
      {"compression 1", [](auto& b) { b[12] = 1; }, 4002,
       "SORRY: THIS COMPRESSION SCHEME IS NOT SUPPORTED BY YOUR VERSION OF Clarvex (TM)"},
      {"compression 0", [](auto& b) { b[12] = 0; }, 4002, "SORRY: THIS COMPRESSION SCHEME IS NOT SUPPORTED"},
      {"compression 6", [](auto& b) { b[12] = 6; }, 4002, "SORRY: THIS COMPRESSION SCHEME IS NOT SUPPORTED"},
      {"width 0", [](auto& b) { put_le16_at(b, 8, 0); }, 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"height 0", [](auto& b) { put_le16_at(b, 6, 0); }, 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"width 40000", [](auto& b) { put_le16_at(b, 8, 40000); }, 4014, "Image is too large."},
      {"height 65535", [](auto& b) { put_le16_at(b, 6, 65535); }, 4014, "Image is too large."},
      {"no strip", [](auto& b) { b.resize(512); }, 4014, "Error: Unexpected end of file"},
      {"strip of junk", [](auto& b) { std::fill(b.begin() + 512, b.end(), 0); }, 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    // A fresh copy for each row keeps one damage from adding to the next.
    auto bytes = good;
    d.change(bytes);
    write_file(path("bad.ld"), bytes);
    EXPECT_EQ(TbLoadImage(path("bad.ld").c_str(), nullptr), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.message), std::string::npos) << d.name << ": " << shown;
    // A load that gives up part way has to release its work blocks as well.
    EXPECT_EQ(work_blocks(), 0u) << d.name;
  }
}

}  // namespace
}  // namespace qz::test
