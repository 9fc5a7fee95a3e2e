// Packed bit rows to run bytes and back, blank rows, row sizes, bit reversal.
#include <gtest/gtest.h>

#include <vector>

#include "kit/naive_page.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/model/bit_rows.h"

namespace qz::test {
namespace {

using BitRowsTest = NaivePageTest;

const uint32_t kWidths[] = {1, 7, 8, 9, 15, 16, 17, 254, 255, 256, 510, 2550, 20010, 32767};

std::vector<int> take(uint8_t* runs) {
  std::vector<int> bytes = row_ints(runs);
  mem_free(runs);
  return bytes;
}

TEST_F(BitRowsTest, EncodesHandMadeRows) {
  struct Case {
    std::vector<uint8_t> packed;
    uint32_t width;
    int polarity;
    bool msb;
    std::vector<int> runs;
  };
  const std::vector<uint8_t> white255(32, 0);
  const std::vector<Case> cases = {
      {{128}, 8, 0, true, {0, 1, 7, 0, 0}},
      {{0, 240}, 12, 0, true, {8, 4, 0, 0}},
      {{0, 240}, 12, 1, true, {0, 8, 4, 0, 0}},
      {{1}, 8, 0, false, {0, 1, 7, 0, 0}},
      {{0, 15}, 12, 0, false, {8, 4, 0, 0}},
      {{0xFF, 0x0F}, 12, 0, true, {0, 8, 4, 0, 0}},
      {{0x55}, 8, 0, true, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
      {{0xFF}, 3, 0, true, {0, 3, 0, 0}},
      {{}, 0, 0, true, {0, 0, 0}},
      {white255, 255, 0, true, {255, 0, 0, 0}},
      {white255, 256, 0, true, {255, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t* runs = c.msb ? encode_row_msb(c.packed.data(), c.width, c.polarity)
                          : encode_row_lsb(c.packed.data(), c.width, c.polarity);
    EXPECT_GE(mem_block_size(runs), static_cast<long>(c.runs.size() + 7)) << "7 spare bytes";
    EXPECT_EQ(take(runs), c.runs) << "width " << c.width << " polarity " << c.polarity;
  }
}

// The three packed bytes of a row 20 pixels wide, decoded into a buffer
// that starts out holding 9s.
std::vector<uint8_t> packed20(void (*decode)(const uint8_t*, uint8_t*, uint32_t, int),
                              const uint8_t* runs, int polarity) {
  uint8_t out[3] = {9, 9, 9};
  decode(runs, out, 20, polarity);
  return std::vector<uint8_t>(out, out + 3);
}

TEST_F(BitRowsTest, DecodesHandMadeRows) {
  const uint8_t black20[] = {0, 20, 0, 0};
  EXPECT_EQ(packed20(decode_row_msb, black20, 0), (std::vector<uint8_t>{255, 255, 240}));
  EXPECT_EQ(packed20(decode_row_lsb, black20, 0), (std::vector<uint8_t>{255, 255, 15}));
  EXPECT_EQ(packed20(decode_row_msb, black20, 1), (std::vector<uint8_t>{0, 0, 0}));
  const uint8_t row[] = {5, 3, 12, 0, 0};
  EXPECT_EQ(packed20(decode_row_msb, row, 0), (std::vector<uint8_t>{0x07, 0, 0}));
  EXPECT_EQ(packed20(decode_row_msb, row, 1), (std::vector<uint8_t>{0xF8, 0xFF, 0xF0}));
}

TEST_F(BitRowsTest, NullRowsDecodeWhiteInBothPolarities) {
  EXPECT_EQ(packed20(decode_row_msb, nullptr, 0), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(packed20(decode_row_msb, nullptr, 1), (std::vector<uint8_t>{255, 255, 240}));
  EXPECT_EQ(packed20(decode_row_lsb, nullptr, 1), (std::vector<uint8_t>{255, 255, 15}));
}

std::vector<uint8_t> reversed_bytes(std::vector<uint8_t> bytes) {
  reverse_bits(bytes.data(), bytes.size());
  return bytes;
}

// Every width, both bit orders and both polarities: the encoder agrees with
// the naive run bytes, and decoding gives back the packed row with the
// bits beyond the width cleared. Busy rows need far more than 20,012 bytes.
TEST_F(BitRowsTest, RoundTripsAgreeWithTheNaiveRow) {
  for (uint32_t width : kWidths) {
    for (PageStyle style : {PageStyle::Noise, PageStyle::LongRuns, PageStyle::Mixed}) {
      const std::vector<uint8_t> pixels = random_row(width, width * 31 + 7, style);
      const std::vector<int> expected_runs = row_ints(runs_of_pixels(pixels).data());
      std::vector<uint8_t> msb = pack_row_msb(pixels);
      std::vector<uint8_t> dirty = msb;
      if (width % 8) dirty.back() |= static_cast<uint8_t>(0xFF >> (width % 8));  // junk past the width
      for (int polarity : {0, 1}) {
        std::vector<uint8_t> in = dirty;
        std::vector<uint8_t> want = msb;
        if (polarity) {
          for (uint8_t& b : in) b = static_cast<uint8_t>(~b);
          for (uint8_t& b : want) b = static_cast<uint8_t>(~b);
          if (width % 8) want.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
          if (width % 8) in.back() ^= 1;  // junk past the width
        }
        ASSERT_EQ(take(encode_row_msb(in.data(), width, polarity)), expected_runs)
            << "msb width " << width << " polarity " << polarity;
        const std::vector<uint8_t> in_lsb = reversed_bytes(in);
        ASSERT_EQ(take(encode_row_lsb(in_lsb.data(), width, polarity)), expected_runs)
            << "lsb width " << width << " polarity " << polarity;
        const std::vector<uint8_t> runs = runs_of_pixels(pixels);
        std::vector<uint8_t> out(want.size() + 1, 0xAA);
        decode_row_msb(runs.data(), out.data(), width, polarity);
        EXPECT_EQ(out.back(), 0xAA) << "decoder wrote past its bytes";
        out.pop_back();
        ASSERT_EQ(out, want) << "msb decode width " << width << " polarity " << polarity;
        decode_row_lsb(runs.data(), out.data(), width, polarity);
        ASSERT_EQ(out, reversed_bytes(want)) << "lsb decode width " << width;
      }
    }
  }
}

TEST_F(BitRowsTest, BlankRows) {
  struct Case {
    uint32_t width;
    std::vector<int> runs;
  };
  const std::vector<Case> cases = {
      {300, {255, 45, 0, 0}}, {300, {255, 45, 0, 0}}, {0, {0, 0, 0}}, {20, {20, 0, 0}},
      {510, {255, 255, 0, 0, 0}}, {254, {254, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t* runs = new_blank_row(c.width);
    EXPECT_EQ(mem_block_size(runs), static_cast<long>(c.runs.size() + 5)) << "5 spare bytes";
    EXPECT_EQ(take(runs), c.runs) << "width " << c.width;
  }
  // Wider than the old 88-byte template could hold.
  for (uint32_t width : {21929u, 21930u, 32767u}) {
    uint8_t* runs = new_blank_row(width);
    std::vector<uint8_t> pixels;
    std::string why;
    EXPECT_TRUE(pixels_of_runs(runs, width, pixels, &why)) << why;
    EXPECT_EQ(mem_block_size(runs), static_cast<long>(width / 255 + 1 + 7));
    mem_free(runs);
  }
}

TEST_F(BitRowsTest, RowByteSize) {
  const std::vector<std::pair<std::vector<uint8_t>, size_t>> cases = {
      {{5, 3, 12, 0, 0}, 5}, {{255, 0, 0, 0}, 4},   {{0, 20, 0, 0}, 4},
      {{0, 0, 0}, 3},        {{0, 255, 0, 5, 0, 0}, 6}, {{3, 255, 0, 0, 0}, 5},
  };
  for (const auto& [bytes, size] : cases) {
    EXPECT_EQ(row_byte_size(bytes.data()), size) << ::testing::PrintToString(bytes);
  }
  EXPECT_EQ(row_byte_size(nullptr), 0u);
}

TEST_F(BitRowsTest, ReverseBits) {
  std::vector<uint8_t> bytes = {1, 3, 170, 0, 255, 128};
  reverse_bits(bytes.data(), 5);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{128, 192, 85, 0, 255, 128}));
  for (int i = 0; i < 256; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    reverse_bits(&b, 1);
    reverse_bits(&b, 1);
    EXPECT_EQ(b, i);
  }
}

}  // namespace
}  // namespace qz::test
