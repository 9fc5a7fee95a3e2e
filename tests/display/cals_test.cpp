/*
 * Builds small CALS files byte by byte and checks how the engine reads them. Header records and a
 * coded page are joined into one byte buffer, which is then parsed directly, opened through a
 * temporary file or opened from memory. Opening covers the header's values and error codes, while
 * damage in the coded page shows only when rows are read. Pixel tests code a random page, decode
 * it through the engine and compare the two, and the last test takes its files from ImageMagick
 * instead. Handles opened successfully are freed inside the test that opened them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitonal_kit.h"
#include "display/engine/cals.h"
#include "display/engine/detect.h"
#include "display/engine/line_fetch.h"

namespace {

using qzd::Handle;
using namespace qzd_test;

// A CALS file: the given header records (each padded to 128 bytes with
// spaces, 16 records in all), then the coded page at 2048.
Bytes cals_file(const std::vector<std::string>& records, const Bytes& data) {
  // 16 records of 128 bytes make 2048. Filling with spaces first pads short records and leaves
  // unused ones blank, so the coded page starts at 2048 however many records are given.
  Bytes out(2048, ' ');
  // Records after the 16th are dropped and a longer record is cut at 128 bytes, so neither can
  // write past the header.
  for (size_t i = 0; i < records.size() && i < 16; ++i) {
    std::memcpy(out.data() + i * 128, records[i].data(), records[i].size() < 128 ? records[i].size() : 128);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A complete header that opens without error for a positive size. Other tests rely on its layout:
// the type record must stay at index 2, and each record must start with its lower-case keyword.
std::vector<std::string> header(int32_t width, int32_t height, const std::string& orient = "000,270",
                                const std::string& density = "rdensty: 0300") {
  char pel[64];
  // Numbers are padded to six digits: 2550 by 3300 gives "rpelcnt: 002550,003300".
  std::snprintf(pel, sizeof pel, "rpelcnt: %06d,%06d", width, height);
  return {"srcdocid: NONE", "dstdocid: NONE", "rtype: 1", "rorient: " + orient, pel, density, "notes: NONE"};
}

class DisplayCals : public ReaderTest {};

// This suite has its own name because it needs no fixture, and GoogleTest does not allow TEST and
// TEST_F to share a suite name.
TEST(DisplayCalsHeader, KeywordsAndNumbers) {
  struct Case {
    std::vector<std::string> records;
    int32_t type, page, line, width, height, density;
  };
  const Case cases[] = {
      {{"rtype: 1", "rorient: 000,270", "rpelcnt: 002550,003300", "rdensty: 0300"}, 1, 0, 270, 2550, 3300, 300},
      // Keywords in any case, dtype as the type, numbers after any characters.
      {{"DTYPE: 1", "ROrient: x90 y180", "RPELCNT:=12;  34", "RdEnStY:200"}, 1, 90, 180, 12, 34, 200},
      // The last type record counts; a record with one number leaves the second 0.
      {{"rtype: 2", "dtype: 1", "rpelcnt: 17"}, 1, 0, 0, 17, 0, 0},
      // Only the first 10 records are looked at; other keywords are skipped.
      {{"srcdocid: 5", "a", "b", "c", "d", "e", "f", "g", "h", "rtype: 1", "rdensty: 400"}, 1, 0, 0, 0, 0, 0},
      // Numbers saturate at the largest 31-bit value.
      {{"rtype: 1", "rpelcnt: 99999999999999999999,000000000000000000007"}, 1, 0, 0, 2147483647, 7, 0},
      // No type record: 0.
      {{"rpelcnt: 1,1"}, 0, 0, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Bytes b = cals_file(c.records, {});
    // 1280 bytes are ten records of 128. In the fourth case "rtype: 1" is the tenth record, at
    // byte 1152, and is read; the density record starts at byte 1280 and is not, so density stays
    // 0.
    qzd::CalsHeader h = qzd::parse_cals_header(b.data(), 1280);
    EXPECT_EQ(h.raster_type, c.type) << c.records[0];
    EXPECT_EQ(h.page_orientation, c.page) << c.records[0];
    EXPECT_EQ(h.line_orientation, c.line) << c.records[0];
    EXPECT_EQ(h.width, c.width) << c.records[0];
    EXPECT_EQ(h.height, c.height) << c.records[0];
    EXPECT_EQ(h.density, c.density) << c.records[0];
  }
}

TEST_F(DisplayCals, ParametersFromTheHeader) {
  // Zero bytes are enough here because opening does not decode the page.
  Bytes data(64, 0);
  struct Case {
    std::string orient, density;
    int32_t rotation, mirror, resolution;
  };
  // Page orientation sets the rotation: 0 gives 4100, 90 gives 4103, 180 gives 4102, 270 gives
  // 4101, and 45 falls back to 4100. Line orientation 270 gives mirror 3800 and 90 gives 3801. A
  // density that is 0 or absent becomes 200.
  const Case cases[] = {
      {"000,270", "rdensty: 0300", 4100, 3800, 300}, {"090,270", "rdensty: 0200", 4103, 3800, 200},
      {"0,90", "rdensty: 0400", 4100, 3801, 400},    {"180,270", "notes: no density", 4102, 3800, 200},
      {"270,270", "rdensty: 0000", 4101, 3800, 200},  {"45,90", "rdensty: 72", 4100, 3801, 72},
  };
  for (const Case& c : cases) {
    int code = -1;
    Handle h = open(cals_file(header(2550, 3300, c.orient, c.density), data), "p.cal", &code);
    ASSERT_EQ(code, 0) << c.orient;
    EXPECT_EQ(param(h, qzd::kParFileType), qzd::kFileCals);
    EXPECT_EQ(param(h, qzd::kParWidth), 2550);
    EXPECT_EQ(param(h, qzd::kParHeight), 3300);
    EXPECT_EQ(param(h, qzd::kParXRes), c.resolution) << c.orient << " " << c.density;
    EXPECT_EQ(param(h, qzd::kParYRes), c.resolution);
    EXPECT_EQ(param(h, qzd::kParRotation), c.rotation) << c.orient;
    EXPECT_EQ(param(h, qzd::kParMirrorH), c.mirror) << c.orient;
    EXPECT_EQ(param(h, qzd::kParCompression), qzd::kCompG4);
    EXPECT_EQ(param(h, qzd::kParColor), qzd::kColorNormal);
    EXPECT_EQ(param(h, qzd::kParDirection), qzd::kReverse);
    EXPECT_EQ(param(h, 2004), 2048);
    EXPECT_EQ(param(h, qzd::kParBits), 1);
    EXPECT_EQ(qzd::free_image(h), 0);
  }
  // The caller's list comes after the header's values.
  int code = -1;
  // Only the horizontal resolution is overridden, so the vertical one must keep the header's 300.
  Handle h = open(cals_file(header(8, 8), data), "p.cal", &code, {qzd::kParXRes, 150, qzd::kParRotation, 4102});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(param(h, qzd::kParXRes), 150);
  EXPECT_EQ(param(h, qzd::kParYRes), 300);
  EXPECT_EQ(param(h, qzd::kParRotation), 4102);
  EXPECT_EQ(qzd::free_image(h), 0);
  // A depth set by the caller is not decoded as bitonal rows.
  h = open(cals_file(header(8, 8), data), "p.cal", &code, {qzd::kParBits, 8});
  ASSERT_EQ(code, 0);
  // The open accepts the depth of 8; the refusal comes when rows are asked for.
  page_rows(h, &code);
  EXPECT_EQ(code, qzd::kImageBits);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayCals, BadHeadersGiveTheirCodes) {
  Bytes data(64, 0);
  // Replaces a record instead of erasing it, so the records after it keep their positions.
  auto without = [](std::vector<std::string> r, const char* word) {
    for (std::string& s : r) {
      if (s.compare(0, std::strlen(word), word) == 0) s = "notes: gone";
    }
    return r;
  };
  Bytes cut = cals_file(header(8, 8), {});
  // Nine records end at byte 1152, so 1200 stops 48 bytes into the tenth (index 9), short of the
  // 1280 bytes the header parser is given above.
  cut.resize(1200);
  std::vector<std::string> type2 = header(8, 8);
  type2[2] = "rtype: 2";
  struct Case {
    const char* name;
    Bytes file;
    int code;
  };
  // The overlong numbers saturate at 2147483647 in the parser, and the open must refuse that value
  // as a size or a resolution.
  const Case cases[] = {
      {"raster type 2", cals_file(type2, data), qzd::kNotSupported},
      {"no type record", cals_file(without(header(8, 8), "rtype"), data), qzd::kNotSupported},
      {"no rpelcnt", cals_file(without(header(8, 8), "rpelcnt"), data), qzd::kBadImageSize},
      {"width 0", cals_file(header(0, 8), data), qzd::kBadImageSize},
      {"saturated height", cals_file({"srcdocid: x", "rtype: 1", "rpelcnt: 8,99999999999999"}, data), qzd::kBadImageSize},
      {"saturated density", cals_file({"srcdocid: x", "rtype: 1", "rpelcnt: 8,8", "rdensty: 99999999999"}, data),
       qzd::kBadImageResolution},
      {"header cut in record 9", cut, qzd::kPartialRead},
  };
  for (const Case& c : cases) EXPECT_EQ(open_code(c.file, "bad.cal"), c.code) << c.name;
  // A failing pair of the caller's list ends the open and frees the image.
  EXPECT_EQ(open_code(cals_file(header(8, 8), data), "bad.cal", {qzd::kParRotation, 17}), qzd::kBadRotation);
}

TEST_F(DisplayCals, RandomPagesDecodeToTheirPixels) {
  QZ_SKIP_WITHOUT_CODER();
  // A fixed seed gives the same pages on every run, so a failure can be repeated.
  std::mt19937 rng(5104);
  // Widths 37 and 613 are not multiples of 8, so each row ends in a partly used byte; 8 and 1728
  // fill theirs exactly.
  for (auto [w, h] : {std::pair{1, 1}, {8, 3}, {37, 21}, {613, 97}, {1728, 40}}) {
    BitPage p = random_bit_page(rng, w, h);
    int code = -1;
    Handle img = open(cals_file(header(w, h), g4_code(p)), "r.cal", &code);
    ASSERT_EQ(code, 0);
    Bytes rows = page_rows(img, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(same_pixels(rows, p)) << w << " x " << h;
    // Lines by number: the last, then the first again.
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

TEST_F(DisplayCals, AFileInMemoryReadsLikeTheFile) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(7);
  BitPage p = random_bit_page(rng, 100, 30);
  Bytes file = cals_file(header(100, 30), g4_code(p));
  Handle h = 0;
  // The list is passed as a bare pointer with no length beside it: one pair, then 3999 in last
  // place.
  const int32_t close_each_call[] = {2039, 5701, 3999};
  ASSERT_EQ(qzd::open_image_memory(file.data(), int64_t(file.size()), &h, close_each_call), 0);
  EXPECT_EQ(param(h, qzd::kParFileType), qzd::kFileCals);
  int code = -1;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass opens the bytes again
    Bytes rows = page_rows(h, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(same_pixels(rows, p));
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayCals, DamagedDataGivesADecodingErrorAndNothingLeaks) {
  QZ_SKIP_WITHOUT_CODER();
  std::mt19937 rng(9);
  BitPage p = random_bit_page(rng, 200, 60);
  Bytes g4 = g4_code(p);
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes garbage(g4.size());
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
  // The header is valid in each case, so the open succeeds and the error must come from reading
  // rows. With no data the file is exactly 2048 bytes long.
  const Case cases[] = {
      {"no data", {}},
      {"cut in half", Bytes(g4.begin(), g4.begin() + static_cast<long>(g4.size() / 2))},
      {"all zeros", Bytes(g4.size(), 0)},
  };
  for (const Case& c : cases) {
    int code = -1;
    Handle h = open(cals_file(header(200, 60), c.data), "d.cal", &code);
    ASSERT_EQ(code, 0) << c.name;
    page_rows(h, &code);
    EXPECT_EQ(code, qzd::kDecompressionError) << c.name;
    EXPECT_EQ(qzd::free_image(h), 0);
  }
  // Random bytes: a code or the page, never a crash.
  int code = -1;
  Handle h = open(cals_file(header(200, 60), garbage), "d.cal", &code);
  ASSERT_EQ(code, 0);
  // The code is deliberately not compared, since random bytes may happen to decode; the handle
  // must still free normally.
  page_rows(h, &code);
  EXPECT_EQ(qzd::free_image(h), 0);
}

// ImageMagick's CALS files read pixel for pixel as ImageMagick reads them.
TEST_F(DisplayCals, ImageMagickFilesDecodeToTheirPixels) {
  if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick convert";
  std::mt19937 rng(1);
  for (auto [w, h] : {std::pair{1, 1}, {37, 21}, {640, 480}, {1003, 77}}) {
    BitPage p = random_bit_page(rng, w, h);
    Bytes pbm;
    // A raw PBM has one whitespace byte between the height and the pixels, then rows packed eight
    // pixels to a byte, so the page's rows can be appended unchanged.
    std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    pbm.assign(head.begin(), head.end());
    pbm.insert(pbm.end(), p.rows.begin(), p.rows.end());
    std::string in = file(pbm, "im.pbm");
    std::string out = temp_file("im.cal");
    // convert creates this file, not file(), so its path is listed by hand, and before the command
    // runs so that a failed assertion cannot skip it.
    files_.push_back(out);
    std::string cmd = "convert " + in + " -density 300 cals:" + out + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Handle img = 0;
    ASSERT_EQ(qzd::open_image(out.c_str(), uint32_t(out.size()), &img, nullptr), 0);
    EXPECT_EQ(param(img, qzd::kParWidth), w);
    EXPECT_EQ(param(img, qzd::kParHeight), h);
    // 300 differs from the 200 used when no density is found, so this shows that the density
    // record was really read.
    EXPECT_EQ(param(img, qzd::kParXRes), 300);
    EXPECT_EQ(param(img, qzd::kParRotation), 4100);
    EXPECT_EQ(param(img, qzd::kParMirrorH), 3800);
    int code = -1;
    Bytes rows = page_rows(img, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(same_pixels(rows, p)) << w << " x " << h;
    EXPECT_EQ(qzd::free_image(img), 0);
  }
}

}  // namespace
