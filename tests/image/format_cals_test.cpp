// CALS raster type 1: round trips of corpus and random pages, the header
// records written and kept, ImageMagick both ways, and damaged headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_files.h"
#include "kit/handle_pages.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Adds nothing to FormatTest. The separate class gives these tests a suite name of their own.
class CalsFormat : public FormatTest {};

// Cuts out one 128-byte header record, counted from 0: record 9 is bytes 1152 to 1279. There is no
// bounds check, so the file must hold at least (index + 1) * 128 bytes.
std::string record(const std::vector<uint8_t>& file, int index) {
  return std::string(file.begin() + index * 128, file.begin() + index * 128 + 128);
}

// Fills the text with spaces to a full record. The text must not be longer than 128 characters, as
// the unsigned subtraction would wrap.
std::string padded(const std::string& text) { return text + std::string(128 - text.size(), ' '); }

TEST_F(CalsFormat, CorpusPagesRoundTripWithSizeAndResolution) {
  const auto files = corpus_files();
  ASSERT_FALSE(files.empty());
  for (const std::string& in : files) {
    int16_t h = load(in);
    ASSERT_GE(h, 0) << in;
    const NaivePage page = page_of(h);
    int16_t back = save_and_load(h, path("page.cal"), "-c");
    ASSERT_GE(back, 0) << in;
    EXPECT_TRUE(same_page(page, page_of(back))) << in;
    EXPECT_EQ(x_resolution_of(back), x_resolution_of(h)) << in;
    // Compared with the x resolution on purpose: the header has a single density record, so both
    // axes come back with the same value.
    EXPECT_EQ(y_resolution_of(back), x_resolution_of(h)) << in;
    FreeImage(back);
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(CalsFormat, RandomPagesOfEveryCompressionAndPhotometricAreWrittenT6) {
  struct Case {
    uint32_t width, height;
    uint16_t flags;  // the image's own format words: compression, fill order, photometric
    uint16_t resolution;
  };
  // Widths 1, 7 and 301 end inside a byte, 64 ends on one, and 32767 is one below the width
  // refused as too large. The flags vary how the image is described in memory, which must not show
  // in the file.
  const Case cases[] = {{1, 1, 4, 300},   {7, 3, 1, 200},      {301, 97, 0x18 | 3, 150},
                        {2544, 40, 5, 400}, {64, 64, 0x10 | 2, 72}, {32767, 2, 4, 300}};
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const NaivePage page = random_page(c.width, c.height, seed++, PageStyle::Mixed);
    int16_t h = handle_of(page, c.flags, c.resolution);
    int16_t back = save_and_load(h, path("r.cal"), "-c");
    ASSERT_GE(back, 0) << c.width;
    EXPECT_TRUE(same_page(page, page_of(back))) << c.width;
    EXPECT_EQ(x_resolution_of(back), c.resolution);
    EXPECT_EQ(y_resolution_of(back), c.resolution);
    // Read back as CALS, T.6, upright, white 0, fill order 1.
    EXPECT_EQ(image_slot(back)->file_type, 11);
    // The same value is expected for all input flags, because the loaded image describes the file
    // and not the image it was saved from.
    EXPECT_EQ(image_slot(back)->file_flags, 4);
    // Saved again in its own format (no letters): the same file.
    const auto first = read_file(path("r.cal"));
    // Null options keep the format the image was read in. Equal bytes then show that header
    // records and coded rows both survive a load and a save.
    ASSERT_EQ(SaveImage(back, path("again.cal").c_str(), nullptr), 0) << shown;
    EXPECT_EQ(read_file(path("again.cal")), first) << c.width;
    FreeImage(back);
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(CalsFormat, NewHeaderRecordsAndTheirOffsets) {
  const NaivePage page = random_page(2544, 3300, 5, PageStyle::Text);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("a.cal").c_str(), "-c"), 0) << shown;
  const auto file = read_file(path("a.cal"));
  // The header is 16 records of 128 bytes, 2048 in all, so a longer file has a body and the record
  // lookups below stay inside it.
  ASSERT_GT(file.size(), 2048u);
  // Listed in file order, as the index is the record number. Width and height are padded with
  // zeros to six digits, the density to four.
  const char* expected[] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                            "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: 000,270",
                            "rpelcnt: 002544,003300", "rdensty: 0300"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(record(file, i), padded(expected[i])) << i;
  EXPECT_EQ(record(file, 10).substr(0, 7), "notes: ");
  EXPECT_GT(record(file, 10).find("Quenmar"), 7u);
  // Blank records fill the header up to its fixed 2048 bytes.
  for (int i = 11; i < 16; ++i) EXPECT_EQ(record(file, i), std::string(128, ' ')) << i;
  FreeImage(h);
}

TEST_F(CalsFormat, InputHeaderRecordsReachTheOutputAndDensityZeroReadsAs300) {
  const NaivePage page = random_page(120, 50, 9, PageStyle::Text);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("in.cal").c_str(), "-c"), 0);
  FreeImage(h);
  auto file = read_file(path("in.cal"));
  const std::string figid = padded("figid: FIG-17");
  const std::string density = padded("rdensty: 0000");
  // Whole padded records are replaced, at bytes 384 and 1152, so nothing of the old text remains
  // and the body does not move.
  std::copy(figid.begin(), figid.end(), file.begin() + 3 * 128);
  std::copy(density.begin(), density.end(), file.begin() + 9 * 128);
  write_file(path("in.cal"), file);

  h = load(path("in.cal"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(x_resolution_of(h), 300);
  EXPECT_EQ(y_resolution_of(h), 300);
  EXPECT_TRUE(same_page(page, page_of(h)));
  // Cut to 100 x 40 by the size options: records 8 and 9 follow the image,
  // the others are the input's.
  ASSERT_EQ(SaveImage(h, path("out.cal").c_str(), "SIZE_MAXW=100 SIZE_MAXH=40"), 0) << shown;
  const auto out = read_file(path("out.cal"));
  EXPECT_EQ(record(out, 3), figid);
  EXPECT_EQ(record(out, 8), padded("rpelcnt: 000100,000040"));
  // The input record said 0000. The output states the 300 that the image was given on loading, not
  // the text of the input.
  EXPECT_EQ(record(out, 9), padded("rdensty: 0300"));
  // Saved as TIFF, the image keeps no CALS records for a later CALS save.
  ASSERT_EQ(SaveImage(h, path("x.tif").c_str(), "-t"), 0);
  ASSERT_EQ(SaveImage(h, path("fresh.cal").c_str(), "-c"), 0);
  // The FIG-17 of the input is gone and the default is written, although the handle is still the
  // same one.
  EXPECT_EQ(record(read_file(path("fresh.cal")), 3), padded("figid: NONE"));
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(CalsFormat, ImageMagickReadsOurPixelsAndWeReadItsCals) {
  if (!have_program("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  uint64_t seed = 40;
  // 1, 9 and 333 pixels leave a partly filled last byte, while 1728 is exactly 216 bytes.
  for (uint32_t width : {1u, 9u, 333u, 1728u}) {
    const NaivePage page = random_page(width, 61, seed++, PageStyle::Mixed);
    int16_t h = handle_of(page, 4, 200);
    ASSERT_EQ(SaveImage(h, path("ours.cal").c_str(), "-c"), 0) << shown;
    FreeImage(h);
    ASSERT_EQ(run_command("convert " + path("ours.cal") + " pbm:" + path("ours.pbm")), 0);
    NaivePage theirs;
    std::string error;
    ASSERT_TRUE(read_pbm(path("ours.pbm"), theirs, &error)) << error;
    EXPECT_TRUE(same_page(page, theirs)) << "ImageMagick reading our CALS, width " << width;

    ASSERT_TRUE(write_pbm(path("in.pbm"), page, &error)) << error;
    // The cals: prefix names the output format. The density given here must come back as the
    // resolution, which tests the density record as another program writes it.
    ASSERT_EQ(run_command("convert " + path("in.pbm") + " -density 150 cals:" + path("theirs.cal")), 0);
    int16_t back = load(path("theirs.cal"));
    ASSERT_GE(back, 0);
    EXPECT_TRUE(same_page(page, page_of(back))) << "our reading of ImageMagick's CALS, width " << width;
    EXPECT_EQ(x_resolution_of(back), 150);
    FreeImage(back);
  }
  // A whole corpus page.
  const auto files = corpus_files();
  ASSERT_FALSE(files.empty());
  int16_t h = load(files.front());
  ASSERT_GE(h, 0);
  ASSERT_EQ(SaveImage(h, path("page.cal").c_str(), "-c"), 0) << shown;
  ASSERT_EQ(run_command("convert " + path("page.cal") + " pbm:" + path("page.pbm")), 0);
  NaivePage theirs;
  std::string error;
  ASSERT_TRUE(read_pbm(path("page.pbm"), theirs, &error)) << error;
  EXPECT_TRUE(same_page(page_of(h), theirs)) << files.front();
  FreeImage(h);
}

// One row of the damage table. The bytes are copied over the good file in place, so at plus their
// length must stay within it; the cut to size comes afterwards.
struct Damage {
  const char* name;
  size_t at;            // where the bytes go
  std::string bytes;    // written at `at`
  long size;            // the file cut to this size when >= 0
  int code;
  const char* message;
};

TEST_F(CalsFormat, DamagedHeadersAreRefusedWithACodeAndAMessage) {
  const NaivePage page = random_page(100, 60, 3, PageStyle::Mixed);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("good.cal").c_str(), "-c"), 0);
  FreeImage(h);
  const auto good = read_file(path("good.cal"));
  // The sizes sit in record 8, at byte 1024. The width digits start after the 9 characters of the
  // label, at 1033, and the height digits after six digits and a comma, at 1040. A size of 2047 is
  // one byte short of the header, and 2048 is a header with no body.
  const Damage table[] = {
      {"header cut short", 0, "", 2047, 4014, "Error: Corrupt file header"},
      {"only the first byte", 0, "", 1, 4014, "Error: Corrupt file header"},
      {"not srcdocid", 0, "srcdocXX", -1, 4014, "Error: This image file is not in CALS format"},
      {"width 0", 1033, "000000", -1, 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"height 0", 1040, "000000", -1, 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"no digits", 1033, "abcdef", -1, 4014, "IMAGE WIDTH OR LENGTH IS 0"},
      {"width 32768", 1033, "032768", -1, 4014, "Image is too large."},
      {"height 999999", 1040, "999999", -1, 4014, "Image is too large."},
      {"no body", 0, "", 2048, 4014, "Error: Unexpected end of file"},
      {"body of junk", 2048, std::string(64, '\x00'), 2048 + 64, 4014, "NO IMAGE"},
  };
  for (const Damage& d : table) {
    shown.clear();
    auto bytes = good;
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<long>(d.at));
    // Cutting after the copy leaves exactly the 64 zero bytes as the body in the junk case.
    if (d.size >= 0) bytes.resize(static_cast<size_t>(d.size));
    write_file(path("bad.cal"), bytes);
    EXPECT_EQ(TbLoadImage(path("bad.cal").c_str(), nullptr), -1) << d.name;
    EXPECT_EQ(TbError(), d.code) << d.name;
    EXPECT_NE(shown.find(d.message), std::string::npos) << d.name << ": " << shown;
    EXPECT_EQ(work_blocks(), 0u) << d.name;
  }
}

TEST_F(CalsFormat, ABodyCutShortKeepsItsRowsAndSaysSo) {
  const NaivePage page = random_page(200, 300, 8, PageStyle::Text);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("full.cal").c_str(), "-c"), 0);
  FreeImage(h);
  auto bytes = read_file(path("full.cal"));
  // Keeps the full header and half of the coded body, so the header still announces 300 rows.
  bytes.resize(2048 + (bytes.size() - 2048) / 2);
  write_file(path("half.cal"), bytes);
  shown.clear();
  int16_t back = load(path("half.cal"));
  ASSERT_GE(back, 0);
  const NaivePage got = page_of(back);
  EXPECT_GT(got.height(), 10u);
  // Only a range can be checked, because the number of rows in half the body depends on how well
  // each row compresses.
  EXPECT_LT(got.height(), 300u);
  EXPECT_EQ(got.width(), 200u);
  EXPECT_NE(shown.find("IMAGE LENGTH ERROR: READ"), std::string::npos) << shown;
  // The rows before the cut are the page's (the last one may be cut itself).
  for (uint32_t y = 0; y + 1 < got.height(); ++y) EXPECT_EQ(got.row(y), page.row(y)) << y;
  FreeImage(back);
}

TEST_F(CalsFormat, AppendOntoAFileIsRefusedAndLeavesItAsItWas) {
  const NaivePage page = random_page(50, 30, 2, PageStyle::Mixed);
  int16_t h = handle_of(page, 4, 300);
  ASSERT_EQ(SaveImage(h, path("one.cal").c_str(), "-c"), 0);
  const auto before = read_file(path("one.cal"));
  shown.clear();
  EXPECT_EQ(SaveImage(h, path("one.cal").c_str(), "-c APPEND=1"), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_NE(shown.find("CAN NOT APPEND A PAGE TO"), std::string::npos) << shown;
  // The refusal must come before anything is written, or the existing page would be damaged.
  EXPECT_EQ(read_file(path("one.cal")), before);
  // An empty file takes the page as a new file.
  write_file(path("empty.cal"), {});
  // The same option succeeds here, so it is the existing content that causes the refusal and not
  // APPEND itself.
  int16_t back = save_and_load(h, path("empty.cal"), "-c APPEND=1");
  ASSERT_GE(back, 0);
  EXPECT_TRUE(same_page(page, page_of(back)));
  FreeImage(back);
  FreeImage(h);
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
