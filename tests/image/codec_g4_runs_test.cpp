// G4 strips decoded straight into run bytes give the bytes, codes and row
// counts of the general row decoder: on random pages in both bit orders and
// both photometric values, damaged copies of them, the hand-made strips of
// the fuzz seeds and every corpus page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec_helpers.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"

#ifdef QZ_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace qz::test {
namespace {

// One decoding of a strip: the result, the rows filled and each row's block.
struct Decoded {
  int32_t code = -1;
  uint32_t rows_done = 0;
  std::vector<std::vector<uint8_t>> rows;
};

Decoded decode(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
               const StripCoding& coding, bool row_decoder_only) {
  // An exact-size copy, so that a read past the data trips the sanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() ? data.size() : 1]);
  std::copy(data.begin(), data.end(), exact.get());
  BitmapHeader* bitmap = empty_bitmap(width, height);
  decode_strip_use_row_decoder_only_for_tests(row_decoder_only);
  Decoded d;
  d.code = decode_strip(exact.get(), data.size(), width, height, coding, bitmap->lines, &d.rows_done);
  decode_strip_use_row_decoder_only_for_tests(false);
  for (uint32_t y = 0; y < d.rows_done; ++y) {
    const uint8_t* runs = bitmap->lines[y].runs;
    d.rows.emplace_back(runs, runs + mem_block_size(runs));
  }
  free_naive_bitmap(bitmap);
  return d;
}

// Both roads over one strip; the first row that differs is named.
void expect_same(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
                 const StripCoding& coding, const std::string& what) {
  const Decoded general = decode(data, width, height, coding, true);
  const Decoded direct = decode(data, width, height, coding, false);
  EXPECT_EQ(direct.code, general.code) << what;
  ASSERT_EQ(direct.rows_done, general.rows_done) << what;
  for (uint32_t y = 0; y < general.rows_done; ++y) {
    ASSERT_EQ(direct.rows[y], general.rows[y]) << what << ", row " << y;
  }
}

class CodecG4RunsTest : public NaivePageTest {};

TEST_F(CodecG4RunsTest, RandomPagesAndDamagedCopiesGiveTheRowDecodersBytes) {
  struct Case {
    uint32_t width;
    uint32_t height;
    PageStyle style;
  };
  const Case cases[] = {
      {1, 9, PageStyle::Mixed},        {2, 9, PageStyle::Noise},      {7, 12, PageStyle::Mixed},
      {64, 20, PageStyle::Noise},      {255, 16, PageStyle::LongRuns}, {256, 16, PageStyle::Mixed},
      {511, 24, PageStyle::LongRuns},  {1000, 30, PageStyle::Text},   {2550, 24, PageStyle::Mixed},
      {2550, 12, PageStyle::Noise},    {5000, 8, PageStyle::LongRuns},
  };
  std::mt19937_64 random(41);
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const NaivePage page = random_page(c.width, c.height, ++seed, c.style);
    for (int photometric : {0, 1}) {
      for (int fill_order : {1, 2}) {
        const StripCoding coding{4, photometric, fill_order};
        const std::vector<uint8_t> data = encode_page(page, coding);
        const std::string what = "width " + std::to_string(c.width) + " photometric " +
                                 std::to_string(photometric) + " fill order " +
                                 std::to_string(fill_order);
        expect_same(data, c.width, c.height, coding, what);
        // Fewer rows than coded, and more (the rest after the EOFB white).
        expect_same(data, c.width, c.height / 2, coding, what + ", half the rows");
        expect_same(data, c.width, c.height + 3, coding, what + ", more rows");
        // Cut short, and with bits flipped: the same codes, the same rows.
        for (size_t cut : {data.size() / 2, data.size() - 1}) {
          std::vector<uint8_t> part(data.begin(), data.begin() + ptrdiff_t(cut));
          expect_same(part, c.width, c.height, coding, what + ", cut at " + std::to_string(cut));
        }
        for (int trial = 0; trial < 6; ++trial) {
          std::vector<uint8_t> bad = data;
          for (int flips = 0; flips < 2; ++flips) bad[random() % bad.size()] ^= uint8_t(1u << (random() % 8));
          expect_same(bad, c.width, c.height, coding, what + ", flipped, trial " + std::to_string(trial));
        }
      }
    }
  }
}

TEST_F(CodecG4RunsTest, FuzzSeedsGiveTheRowDecodersBytes) {
  // The hand-made strips (runs of no pixels, pass modes at the row's end,
  // EOLs inside rows, uncompressed mode, ...) with their own sizes, and
  // every seed also read as G4 at a few widths.
  const std::filesystem::path dir = std::filesystem::path(QZ_SOURCE_DIR) / "fuzz/seeds/codec_decode_fuzz";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seed.size() < 4) continue;
    ++seen;
    const std::vector<uint8_t> strip(seed.begin() + 4, seed.end());
    const uint32_t width = 1 + ((uint32_t(seed[1]) << 8 | seed[2]) % 5000);
    const uint32_t rows = 1 + seed[3] % 64;
    const std::string name = entry.path().filename().string();
    for (int fill_order : {1, 2}) {
      for (uint32_t w : {width, 1u, 9u, 300u}) {
        expect_same(strip, w, rows, StripCoding{4, 0, fill_order},
                    name + " width " + std::to_string(w) + " fill order " + std::to_string(fill_order));
      }
    }
  }
  EXPECT_GT(seen, 0) << dir;
}

#ifdef QZ_HAVE_LIBTIFF
TEST_F(CodecG4RunsTest, EveryCorpusPageGivesTheRowDecodersBytes) {
  TIFFSetWarningHandler(nullptr);
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() != ".tif") continue;
    TIFF* tif = TIFFOpen(entry.path().c_str(), "r");
    ASSERT_NE(tif, nullptr) << entry.path();
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, photometric = 0, fill_order = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
    if (compression == COMPRESSION_CCITTFAX4 && TIFFNumberOfStrips(tif) == 1) {
      std::vector<uint8_t> strip(size_t(TIFFRawStripSize(tif, 0)));
      TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
      ++seen;
      expect_same(strip, width, height, StripCoding{4, photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0, fill_order},
                  entry.path().filename().string());
    }
    TIFFClose(tif);
  }
  EXPECT_GT(seen, 0);
}
#endif

}  // namespace
}  // namespace qz::test
