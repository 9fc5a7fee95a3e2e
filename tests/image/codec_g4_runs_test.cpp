// G4 strips decoded straight into run bytes give the bytes, codes and row
// counts of the general row decoder, through the direct loop, through it
// with its horizontal pairs read a run at a time, and through that loop as
// it was before its tables (test hooks): on random pages in both
// bit orders and both photometric values, damaged copies of them, random
// streams of codes, the hand-made strips of the fuzz seeds and every corpus
// page.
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
#include "lib/base/test_hooks.h"
#include "lib/image/engine/fax_codes.h"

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

// The roads a G4 strip can take: every row through the general row
// decoder, plain rows through the direct loop, through the direct loop
// with every horizontal pair read a run at a time, or through the direct
// loop as it was before its tables were cut down.
enum class Road { kGeneral, kDirect, kDirectRunByRun, kDirectBefore };

Decoded decode(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
               const StripCoding& coding, Road road) {
  // An exact-size copy, so that a read past the data trips the sanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() ? data.size() : 1]);
  std::copy(data.begin(), data.end(), exact.get());
  BitmapHeader* bitmap = empty_bitmap(width, height);
  decode_strip_use_row_decoder_only_for_tests(road == Road::kGeneral);
  test_hooks().g4_runs_before_tables = road == Road::kDirectBefore;
  test_hooks().g4_horizontal_run_by_run = road == Road::kDirectRunByRun;
  Decoded d;
  d.code = decode_strip(exact.get(), data.size(), width, height, coding, bitmap->lines, &d.rows_done);
  decode_strip_use_row_decoder_only_for_tests(false);
  test_hooks().g4_runs_before_tables = false;
  test_hooks().g4_horizontal_run_by_run = false;
  for (uint32_t y = 0; y < d.rows_done; ++y) {
    const uint8_t* runs = bitmap->lines[y].runs;
    d.rows.emplace_back(runs, runs + mem_block_size(runs));
  }
  free_naive_bitmap(bitmap);
  return d;
}

// The three roads over one strip; the first row that differs is named.
void expect_same(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
                 const StripCoding& coding, const std::string& what) {
  const Decoded general = decode(data, width, height, coding, Road::kGeneral);
  for (Road road : {Road::kDirect, Road::kDirectRunByRun, Road::kDirectBefore}) {
    const Decoded direct = decode(data, width, height, coding, road);
    const std::string name = what + (road == Road::kDirect           ? ", direct"
                                     : road == Road::kDirectRunByRun ? ", direct run by run"
                                                                     : ", direct as before");
    EXPECT_EQ(direct.code, general.code) << name;
    ASSERT_EQ(direct.rows_done, general.rows_done) << name;
    for (uint32_t y = 0; y < general.rows_done; ++y) {
      ASSERT_EQ(direct.rows[y], general.rows[y]) << name << ", row " << y;
    }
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

// Random streams of two-dimensional codes, mostly vertical ones as on a
// busy page: pairs of them that end a row or fail at either code, passes
// to the row's end, runs of no pixels, horizontal pairs with make-up codes,
// EOLs, extensions and bad codes, in MSB-first order.
class CodeStream {
 public:
  void put(fax::Code c) {
    for (int i = c.length - 1; i >= 0; --i) bit((c.bits >> i) & 1);
  }
  void run(int colour, uint32_t length) {
    const fax::EncodeTables& t = fax::encode_tables();
    if (length >= 64) put(t.makeup[colour][std::min<uint32_t>(length / 64, 40)]);
    put(t.term[colour][length % 64]);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = bytes_;
    if (used_) out.push_back(uint8_t(pending_ << (8 - used_)));
    return out;
  }

 private:
  void bit(uint32_t b) {
    pending_ = uint8_t(pending_ << 1 | b);
    if (++used_ == 8) {
      bytes_.push_back(pending_);
      pending_ = 0;
      used_ = 0;
    }
  }
  std::vector<uint8_t> bytes_;
  uint8_t pending_ = 0;
  int used_ = 0;
};

TEST_F(CodecG4RunsTest, RandomCodeStreamsGiveTheRowDecodersBytes) {
  std::mt19937 random(4242);
  for (int trial = 0; trial < 300; ++trial) {
    const uint32_t width = 1 + random() % (trial < 200 ? 40 : 700);
    CodeStream stream;
    const int codes = 50 + int(random() % 400);
    for (int i = 0; i < codes; ++i) {
      const uint32_t pick = random() % 100;
      if (pick < 45) {
        stream.put(fax::kVerticalCodes[3]);  // V0
      } else if (pick < 80) {
        stream.put(fax::kVerticalCodes[random() % 7]);
      } else if (pick < 88) {
        stream.put(fax::kPassCode);
      } else if (pick < 97) {
        stream.put(fax::kHorizontalCode);
        const int colour = int(random() % 2);
        const uint32_t longest = random() % 4 ? 8 : width + 70;
        stream.run(colour, random() % (longest + 1));
        stream.run(colour ^ 1, random() % (longest + 1));
      } else if (pick < 98) {
        stream.put(fax::Code{0x001, 12});  // EOL
      } else if (pick < 99) {
        stream.put(fax::Code{0x0F, 10});  // extension: uncompressed mode
      } else {
        stream.put(fax::Code{0x0, 7});  // a bad code
      }
    }
    const std::vector<uint8_t> data = stream.bytes();
    const uint32_t rows = 1 + random() % 40;
    const std::string what = "trial " + std::to_string(trial) + " width " + std::to_string(width);
    expect_same(data, width, rows, StripCoding{4, 0, 1}, what);
    expect_same(data, width, rows, StripCoding{4, 1, 1}, what + ", photometric 1");
  }
}

TEST_F(CodecG4RunsTest, EveryPairOfShortRunsGivesTheRowDecodersBytes) {
  // Horizontal pairs of every two terminating codes of both colour orders,
  // alone and after a make-up code (short, long and extended ones): the
  // pairs the direct loop reads in one or two look-ups and those about
  // them it leaves to the run-by-run reading. Each row of pairs follows a
  // white row and ends with a V0 code at the width, so that a pair read
  // wrongly still gives a row the direct loop takes. A row of white-first
  // pairs starts at the row's start; a row of black-first pairs starts
  // with a V0 code below a row whose first elements are 1 and 2.
  constexpr uint32_t kWidth = 20000;
  CodeStream stream;
  uint32_t rows = 0;
  auto pair = [&](int colour, uint32_t r1, uint32_t r2) {
    stream.put(fax::kHorizontalCode);
    stream.run(colour, r1);
    stream.run(colour ^ 1, r2);
  };
  auto v0 = [&] { stream.put(fax::kVerticalCodes[3]); };
  // A white row below any row: a horizontal pair of a white run of the
  // width (make-up codes of 2560 first) and a black run of no pixels.
  auto white_row = [&] {
    stream.put(fax::kHorizontalCode);
    uint32_t length = kWidth;
    for (; length >= 2560 + 64; length -= 2560) stream.put(fax::encode_tables().makeup[0][40]);
    stream.run(0, length);
    stream.run(1, 0);
  };
  for (int colour : {0, 1}) {
    for (uint32_t makeup : {0u, 1u, 2u, 27u, 28u, 33u, 40u}) {
      // Each row holds half the second runs of one first run; after a
      // make-up code, every fifth first run and every seventh second run.
      for (uint32_t r1_half = 0; r1_half < 128; r1_half += makeup ? 5 : 1) {
        const uint32_t r1 = r1_half / 2;
        const uint32_t step = makeup ? 7 : 1;
        white_row();
        ++rows;
        if (colour == 1) {
          pair(0, 1, 1);  // the row 1, 2, width
          v0();
          ++rows;
          v0();
        }
        for (uint32_t r2 = r1_half % 2 * 32; r2 < r1_half % 2 * 32 + 32; r2 += step) {
          pair(colour, makeup * 64 + r1, r2);
        }
        v0();
        ++rows;
      }
    }
  }
  const std::vector<uint8_t> msb = stream.bytes();
  std::vector<uint8_t> lsb = msb;
  for (uint8_t& byte : lsb) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | ((byte >> i) & 1) << (7 - i));
    byte = r;
  }
  // The strip is sound: every row decodes.
  const Decoded general = decode(msb, kWidth, rows, StripCoding{4, 0, 1}, Road::kGeneral);
  EXPECT_EQ(general.code, 0);
  EXPECT_EQ(general.rows_done, rows);
  expect_same(msb, kWidth, rows, StripCoding{4, 0, 1}, "pairs, fill order 1");
  expect_same(lsb, kWidth, rows, StripCoding{4, 0, 2}, "pairs, fill order 2");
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
