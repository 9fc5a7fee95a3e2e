// The codecs against libtiff: strips we code decode in libtiff to the same
// pixels, and strips libtiff codes decode here to the same pixels, in every
// compression, both fill orders and both photometric values.
#ifdef QZ_HAVE_LIBTIFF
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec_helpers.h"
#include "kit/pbm.h"
#include "kit/random_page.h"

namespace qz::test {
namespace {

// Sends random pages through a temporary TIFF file in both directions: strips coded by encode_page
// are stored raw and decoded by libtiff, and strips coded by libtiff are read raw and decoded by
// decode_page. for_each_coding walks the combinations and hands each to a callback that first
// writes path_ and then reads it back, so both halves must be given the same strip height,
// photometric and fill values. Two further tests run both decoders over TIFF files that already
// exist and compare the pixels.
struct TiffCase {
  int32_t mode;  // library compression number
  uint16_t compression;
  // Goes into GROUP3OPTIONS, which set_tags writes for COMPRESSION_CCITTFAX3 alone; the other
  // entries leave it 0 and unused.
  uint32_t t4_options;
  const char* name;
};
// libtiff has one compression value for both kinds of G3, and bit 0 of the options selects
// two-dimensional coding. Mode 3 therefore pairs with options 0 and mode 5 with options 1.
constexpr TiffCase kCases[] = {
    {2, COMPRESSION_CCITTRLE, 0, "MH"},      {3, COMPRESSION_CCITTFAX3, 0, "G3 1-D"},
    {5, COMPRESSION_CCITTFAX3, 1, "G3 2-D"}, {4, COMPRESSION_CCITTFAX4, 0, "G4"},
    {32773, COMPRESSION_PACKBITS, 0, "PackBits"}, {1, COMPRESSION_NONE, 0, "none"},
};

class CodecLibtiffTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    TIFFSetWarningHandler(nullptr);
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("codec_" + std::to_string(::getpid()) + ".tif");
  }
  void TearDown() override {
    std::filesystem::remove(path_);
    NaivePageTest::TearDown();
  }

  // Has to run before the first strip is written, because libtiff fixes the file's layout from
  // these tags at that point.
  void set_tags(TIFF* tif, const NaivePage& page, uint32_t rows_per_strip, const TiffCase& c,
                int photometric, int fill) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height());
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 photometric ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, fill == 1 ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    // The options tag belongs to the G3 codec, and libtiff accepts it only once that codec is
    // selected, so this must stay after the COMPRESSION tag.
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.t4_options);
  }

  // Packed rows as libtiff gives them: 1 = black with photometric 0.
  static std::vector<uint8_t> packed_rows(const NaivePage& page, uint32_t first, uint32_t count,
                                          int photometric) {
    std::vector<uint8_t> out;
    for (uint32_t y = first; y < first + count; ++y) {
      std::vector<uint8_t> packed = pack_row_msb(page.row(y));
      if (photometric) {
        for (uint8_t& b : packed) b = uint8_t(~b);
        // The complement also sets the unused bits of the last byte, so they are cleared again. At
        // width 5 a white row becomes 0xFF, and the low byte of 0xFF00 >> 5 is 0xF8, which keeps
        // the five pixels.
        if (page.width() & 7) packed.back() &= uint8_t(0xFF00 >> (page.width() & 7));
      }
      out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
  }

  // Writes the page with our coder, one strip per rows_per_strip rows.
  void write_ours(const NaivePage& page, uint32_t rows_per_strip, const TiffCase& c,
                  int photometric, int fill) {
    TIFF* tif = TIFFOpen(path_.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    set_tags(tif, page, rows_per_strip, c, photometric, fill);
    StripCoding coding{c.mode, photometric, fill};
    // The last strip may be shorter: 20 rows at 7 per strip start at 0, 7 and 14 and hold 7, 7 and
    // 6 rows.
    for (uint32_t first = 0, strip = 0; first < page.height(); first += rows_per_strip, ++strip) {
      uint32_t count = std::min(rows_per_strip, page.height() - first);
      // Each strip is coded as a page of its own, since TIFF strips decode independently. A
      // two-dimensional row must not refer to a row of the strip before it.
      NaivePage part(page.width(), 0);
      for (uint32_t y = first; y < first + count; ++y) part.add_row(page.row(y));
      std::vector<uint8_t> data = encode_page(part, coding);
      // A raw write stores the bytes untouched, so encode_page must already have applied the fill
      // order named in the tag. A failed ASSERT leaves just this helper; for_each_coding notices
      // it after the callback.
      ASSERT_GE(TIFFWriteRawStrip(tif, strip, data.data(), tmsize_t(data.size())), 0);
    }
    TIFFClose(tif);
  }

  // Reads the file back with libtiff and compares strip by strip.
  void check_libtiff_reads(const NaivePage& page, uint32_t rows_per_strip, int photometric,
                           const std::string& what) {
    // The "c" turns off strip chopping. Without it libtiff may present a large uncompressed strip
    // as several small ones, and the strip numbers and sizes used below would no longer match the
    // file.
    TIFF* tif = TIFFOpen(path_.c_str(), "rc");
    ASSERT_NE(tif, nullptr) << what;
    const size_t row_bytes = (page.width() + 7) / 8;
    std::vector<uint8_t> buffer(row_bytes * rows_per_strip + 16);
    for (uint32_t first = 0, strip = 0; first < page.height(); first += rows_per_strip, ++strip) {
      uint32_t count = std::min(rows_per_strip, page.height() - first);
      tmsize_t got = TIFFReadEncodedStrip(tif, strip, buffer.data(), tmsize_t(buffer.size()));
      // The size follows the rows really in the strip: at width 64, 20 rows in strips of 7 give
      // 56, 56 and 48 bytes.
      ASSERT_EQ(got, tmsize_t(row_bytes * count)) << what << " strip " << strip;
      std::vector<uint8_t> expected = packed_rows(page, first, count, photometric);
      for (uint32_t y = 0; y < count; ++y) {
        // Bits past the width are not part of the image.
        for (size_t i = 0; i < row_bytes; ++i) {
          uint8_t mask = 0xFF;
          // Width 2551 uses seven bits of its last byte, so the mask there is 0xFE; width 64 ends
          // on a byte edge and keeps 0xFF.
          if (i == row_bytes - 1 && (page.width() & 7)) mask = uint8_t(0xFF00 >> (page.width() & 7));
          ASSERT_EQ(buffer[y * row_bytes + i] & mask, expected[y * row_bytes + i] & mask)
              << what << " row " << first + y << " byte " << i;
        }
      }
    }
    TIFFClose(tif);
  }

  // Writes the page with libtiff's coder.
  void write_libtiff(const NaivePage& page, uint32_t rows_per_strip, const TiffCase& c,
                     int photometric, int fill) {
    TIFF* tif = TIFFOpen(path_.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    set_tags(tif, page, rows_per_strip, c, photometric, fill);
    for (uint32_t first = 0, strip = 0; first < page.height(); first += rows_per_strip, ++strip) {
      uint32_t count = std::min(rows_per_strip, page.height() - first);
      // The rows go in most significant bit first for both fill orders; libtiff itself turns the
      // coded bytes to the order in the tag.
      std::vector<uint8_t> rows = packed_rows(page, first, count, photometric);
      ASSERT_GE(TIFFWriteEncodedStrip(tif, strip, rows.data(), tmsize_t(rows.size())), 0);
    }
    TIFFClose(tif);
  }

  // Decodes every raw strip of the file with our decoder.
  NaivePage read_ours(uint32_t width, uint32_t height, uint32_t rows_per_strip, int32_t mode,
                      int photometric, int fill) {
    TIFF* tif = TIFFOpen(path_.c_str(), "rc");
    EXPECT_NE(tif, nullptr);
    NaivePage page(width, 0);
    if (!tif) return page;
    StripCoding coding{mode, photometric, fill};
    for (uint32_t first = 0, strip = 0; first < height; first += rows_per_strip, ++strip) {
      uint32_t count = std::min(rows_per_strip, height - first);
      tmsize_t size = TIFFRawStripSize(tif, strip);
      std::vector<uint8_t> data(size_t(size > 0 ? size : 0));
      // A raw read does not undo the fill order, so the decoder has to learn it from coding.
      TIFFReadRawStrip(tif, strip, data.data(), size);
      NaivePage part = decode_page(data, width, count, coding);
      for (uint32_t y = 0; y < part.height(); ++y) page.add_row(part.row(y));
    }
    TIFFClose(tif);
    return page;
  }

  // One coding of one random page, with its description for failures.
  struct Coding {
    // Refers to the page local to for_each_coding, so a Coding must not be kept after check
    // returns.
    const NaivePage& page;
    const TiffCase& c;
    int photometric;
    int fill;
    uint32_t rows_per_strip;
    std::string what;
  };

  // Calls check(coding) for random pages of many widths in every
  // compression, both fill orders, both photometric values and two strip
  // sizes; stops at the first fatal failure.
  template <class Check>
  void for_each_coding(uint64_t seed, Check check) {
    // 1, 5, 2551 and 32767 leave unused bits in the last byte, the others do not. Only 9000 and
    // 32767 can hold a run longer than 2560, the longest make-up code.
    const uint32_t widths[] = {1, 5, 64, 1728, 2551, 9000, 32767};
    for (uint32_t width : widths) {
      const uint32_t height = width > 5000 ? 6 : 20;
      NaivePage page = random_page(width, height, seed++);
      for (const TiffCase& c : kCases) {
        for (int fill : {1, 2}) {
          for (int photometric : {0, 1}) {
            // A height of 20 gives one strip and then three. A height of 6 is below 7, so both
            // sizes give a single strip, but with a different ROWSPERSTRIP value.
            for (uint32_t rows_per_strip : {height, 7u}) {
              std::string what = std::string(c.name) + " width " + std::to_string(width) +
                                 " fill " + std::to_string(fill) + " photometric " +
                                 std::to_string(photometric) + " rps " +
                                 std::to_string(rows_per_strip);
              check(Coding{page, c, photometric, fill, rows_per_strip, what});
              // An ASSERT inside check returns from that function alone; without this test the
              // loops would go on through the rest of the 336 combinations.
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }

  std::filesystem::path path_;
};

TEST_F(CodecLibtiffTest, LibtiffDecodesOurStrips) {
  for_each_coding(100, [&](const Coding& k) {
    write_ours(k.page, k.rows_per_strip, k.c, k.photometric, k.fill);
    check_libtiff_reads(k.page, k.rows_per_strip, k.photometric, k.what);
  });
}

TEST_F(CodecLibtiffTest, WeDecodeLibtiffStrips) {
  for_each_coding(200, [&](const Coding& k) {
    write_libtiff(k.page, k.rows_per_strip, k.c, k.photometric, k.fill);
    NaivePage back = read_ours(k.page.width(), k.page.height(), k.rows_per_strip, k.c.mode,
                               k.photometric, k.fill);
    ASSERT_TRUE(same_page(k.page, back)) << k.what;
  });
}

// A corpus page: our decoder gives libtiff's pixels, and our G4 coder gives
// libtiff's bytes.
TEST_F(CodecLibtiffTest, CorpusPageDecodesAndRecodesLikeLibtiff) {
  std::string file = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  if (!tif) GTEST_SKIP() << "no corpus page";
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  // The default for an absent tag is the largest 32-bit value, so a single-strip file without it
  // still passes the check against height.
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  ASSERT_EQ(compression, COMPRESSION_CCITTFAX4);
  ASSERT_GE(rows_per_strip, height) << "one strip expected";
  std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif, 0)));
  TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size()));
  const size_t row_bytes = (width + 7) / 8;
  std::vector<uint8_t> pixels(row_bytes * height);
  ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size())),
            tmsize_t(pixels.size()));
  TIFFClose(tif);

  // Fill order 1 is fixed here, not read from the file, so the corpus page has to be stored most
  // significant bit first.
  NaivePage ours = decode_page(raw, width, height, StripCoding{4, 0, 1});
  NaivePage theirs(width, 0);
  for (uint32_t y = 0; y < height; ++y) theirs.add_row(unpack_row_msb(&pixels[y * row_bytes], width));
  ASSERT_TRUE(same_page(theirs, ours));

  std::vector<uint8_t> recoded = encode_page(ours, StripCoding{4, 0, 1});
  EXPECT_EQ(recoded.size(), raw.size());
  // Equal bytes ask for more than equal pixels: the choice of codes, the end-of-page code and the
  // padding must agree too.
  EXPECT_TRUE(recoded == raw);
}

// Files that tiffcp wrote (tests/tools/codec_tiffcp.sh puts them in the
// directory named by QZ_CODEC_TIFFCP_DIR): every strip decodes to exactly
// the pixels libtiff decodes.
TEST_F(CodecLibtiffTest, TiffcpFilesDecodeLikeLibtiff) {
  const char* dir = std::getenv("QZ_CODEC_TIFFCP_DIR");
  if (!dir) GTEST_SKIP() << "run by tests/tools/codec_tiffcp.sh";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    TIFF* tif = TIFFOpen(entry.path().c_str(), "rc");
    ASSERT_NE(tif, nullptr) << entry.path();
    ++files;
    uint32_t width = 0, height = 0, rows_per_strip = 0, t4 = 0;
    uint16_t compression = 0, photometric = 0, fill = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4);
    // G3 is split by bit 0 of its options, and t4 starts at 0 so that a missing tag means
    // one-dimensional. The other compressions share their number with the library's mode.
    int32_t mode = compression == COMPRESSION_CCITTFAX3 ? ((t4 & 1) ? 5 : 3) : compression;
    StripCoding coding{mode, photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0, fill};
    // An absent tag reads as 4294967295 rows. Cutting it to the height keeps the buffer to one
    // page and keeps first from wrapping round in the loop.
    rows_per_strip = std::min(rows_per_strip, height);
    const size_t row_bytes = (width + 7) / 8;
    std::vector<uint8_t> pixels(row_bytes * rows_per_strip);
    for (uint32_t strip = 0, first = 0; first < height; ++strip, first += rows_per_strip) {
      uint32_t count = std::min(rows_per_strip, height - first);
      std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif, strip)));
      TIFFReadRawStrip(tif, strip, raw.data(), tmsize_t(raw.size()));
      ASSERT_EQ(TIFFReadEncodedStrip(tif, strip, pixels.data(), tmsize_t(pixels.size())),
                tmsize_t(row_bytes * count));
      NaivePage theirs(width, 0);
      for (uint32_t y = 0; y < count; ++y) {
        std::vector<uint8_t> row = unpack_row_msb(&pixels[y * row_bytes], width);
        // libtiff returns the stored bits without applying the photometric tag, while decode_page
        // gives 1 for black, so a page with black as 0 is flipped before the comparison.
        if (coding.photometric) {
          for (uint8_t& p : row) p ^= 1;
        }
        theirs.add_row(row);
      }
      ASSERT_TRUE(same_page(theirs, decode_page(raw, width, count, coding)))
          << entry.path() << " strip " << strip;
    }
    TIFFClose(tif);
  }
  // An empty directory would otherwise pass without a single comparison.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace qz::test
#endif
