// Corrupt coded data: truncated strips, garbage and flipped bits end in an
// error or in well-formed rows, never in a read outside the data.
#include <gtest/gtest.h>

#include <random>

#include "codec_helpers.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"

namespace qz::test {
namespace {

class CodecCorruptTest : public NaivePageTest {
 protected:
  // Decodes data held in a block of exactly its size (so that a read past
  // it trips the sanitizer); checks that every filled row is well formed.
  int32_t decode_exact(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
                       int32_t mode, uint32_t* rows_done) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() ? data.size() : 1]);
    std::copy(data.begin(), data.end(), exact.get());
    BitmapHeader* bitmap = empty_bitmap(width, height);
    int32_t code = decode_strip(exact.get(), data.size(), width, height, StripCoding{mode, 0, 1},
                                bitmap->lines, rows_done);
    EXPECT_LE(*rows_done, height);
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < *rows_done; ++y) {
      std::string why;
      EXPECT_TRUE(pixels_of_runs(bitmap->lines[y].runs, width, pixels, &why)) << "row " << y << ": " << why;
    }
    for (uint32_t y = *rows_done; y < height; ++y) EXPECT_EQ(bitmap->lines[y].runs, nullptr);
    free_naive_bitmap(bitmap);
    return code;
  }
};

constexpr int32_t kModes[] = {1, 2, 3, 4, 5, 32773};

TEST_F(CodecCorruptTest, TruncatedStripsFailWithTheDecompressionCode) {
  NaivePage page = random_page(1000, 24, 31, PageStyle::Text);
  for (int32_t mode : kModes) {
    std::vector<uint8_t> data = encode_page(page, StripCoding{mode, 0, 1});
    for (size_t cut : {size_t(0), size_t(1), data.size() / 3, data.size() / 2, data.size() * 9 / 10}) {
      std::vector<uint8_t> part(data.begin(), data.begin() + ptrdiff_t(cut));
      uint32_t done = 0;
      EXPECT_EQ(decode_exact(part, 1000, 24, mode, &done), 11038) << "mode " << mode << " cut " << cut;
      EXPECT_LT(done, 24u);
    }
  }
}

TEST_F(CodecCorruptTest, GarbageNeverReadsOutsideTheData) {
  std::mt19937_64 random(7);
  for (int32_t mode : kModes) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> data(size_t(random() % 600));
      for (uint8_t& b : data) b = uint8_t(random());
      if (trial % 4 == 0) {
        for (uint8_t& b : data) b &= 0x0F;  // many zero bits: EOL look-alikes
      }
      uint32_t width = 1 + uint32_t(random() % 3000);
      uint32_t done = 0;
      int32_t code = decode_exact(data, width, 12, mode, &done);
      EXPECT_TRUE(code == 0 || code == 11038) << code;
      if (code == 0) {
        EXPECT_EQ(done, 12u);
      }
    }
  }
}

TEST_F(CodecCorruptTest, FlippedBitsEndInAnErrorOrWellFormedRows) {
  NaivePage page = random_page(2550, 16, 32);
  std::mt19937_64 random(8);
  for (int32_t mode : kModes) {
    std::vector<uint8_t> data = encode_page(page, StripCoding{mode, 0, 1});
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<uint8_t> bad = data;
      for (int flips = 0; flips < 3; ++flips) bad[random() % bad.size()] ^= uint8_t(1u << (random() % 8));
      uint32_t done = 0;
      int32_t code = decode_exact(bad, 2550, 16, mode, &done);
      EXPECT_TRUE(code == 0 || code == 11038) << code;
    }
  }
}

TEST_F(CodecCorruptTest, PackBitsPacketLongerThanTheRowIsRefused) {
  // Width 16: two bytes per row. A literal of three bytes, and a repeat of
  // three, both overrun the row.
  uint32_t done = 0;
  EXPECT_EQ(decode_exact({2, 1, 2, 3}, 16, 1, 32773, &done), 11038);
  EXPECT_EQ(decode_exact({0xFE, 0x55}, 16, 1, 32773, &done), 11038);
  EXPECT_EQ(decode_exact({0xFF, 0x55}, 16, 1, 32773, &done), 0);
}

TEST_F(CodecCorruptTest, BadArgumentsAreRefused) {
  std::vector<uint8_t> data = {0};
  LineRecord line{};
  uint32_t done = 7;
  EXPECT_EQ(decode_strip(data.data(), 1, 0, 1, StripCoding{4, 0, 1}, &line, &done), 11002);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(decode_strip(data.data(), 1, 100001, 1, StripCoding{4, 0, 1}, &line, &done), 11002);
  EXPECT_EQ(decode_strip(data.data(), 1, 8, 1, StripCoding{7, 0, 1}, &line, &done), 10002);
  std::vector<uint8_t> out;
  EXPECT_EQ(encode_strip(&line, 1, 8, StripCoding{4206, 0, 1}, out), 10002);
  EXPECT_EQ(encode_strip(&line, 1, 0, StripCoding{4, 0, 1}, out), 12024);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qz::test
