// Packed bit rows to run bytes and back, blank rows, row sizes, bit
// reversal, and pages read into rows of bits.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/pbm.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bit_page.h"
#include "lib/image/model/bit_rows.h"
#include "qz40m32.h"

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
// ---- A page read into rows of bits ------------------------------------------

// What BitPage::read gives for a page: every row's words and what it
// reports for plain rows.
struct ReadPage {
  std::vector<uint64_t> words;
  std::vector<uint32_t> plain;
  bool operator==(const ReadPage&) const = default;
};

ReadPage read_page(const BitmapHeader& b, bool gather) {
  struct Gathering {
    explicit Gathering(bool on) { bit_page_gather_flips_for_tests(on); }
    ~Gathering() { bit_page_gather_flips_for_tests(false); }
  } gathering(gather);
  BitPage bits(b.width, b.height);
  ReadPage got;
  got.plain.resize(b.height);
  bits.read(b, got.plain.data());
  got.words.assign(bits.row(0), bits.row(0) + bits.words() * b.height);
  return got;
}

// Flips stored into their words as they come give the bits and plain rows
// of flips gathered a word at a time: random pages of every style around
// word and 255 boundaries, hand-made rows that end short of the width, run
// past it or hold runs of 255, and every corpus page.
TEST_F(BitRowsTest, PagesReadIntoBitsAsWhenFlipsWereGathered) {
  std::mt19937_64 rng(5041);
  const uint32_t widths[] = {1, 63, 64, 65, 255, 256, 700, 2550};
  for (int round = 0; round < 48; ++round) {
    const uint32_t w = widths[round % std::size(widths)];
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 20);
    BitmapHeader* b = random_page(w, h, rng(), static_cast<PageStyle>(round % 4)).to_bitmap(0);
    EXPECT_TRUE(read_page(*b, false) == read_page(*b, true)) << w << "x" << h << " round " << round;
    free_naive_bitmap(b);
  }
  // Rows of run bytes as they may come from elsewhere, 300 wide.
  std::vector<std::vector<uint8_t>> rows = {
      {0, 0},                          // no runs
      {0, 255, 45, 0, 0},              // black to the width
      {10, 20, 0, 0},                  // short of the width, ending black
      {10, 20, 30, 0, 0},              // short, ending white
      {200, 90, 40, 5, 0, 0},          // past the width
      {255, 0, 20, 25, 0, 0},          // a white run of 255
      {5, 255, 255, 10, 0, 0},         // a black run past the width
      {0, 1, 1, 1, 1, 1, 1, 0, 0},     // single pixels from column 0
  };
  BitmapHeader page;
  page.width = 300;
  page.height = static_cast<uint32_t>(rows.size()) + 1;  // and a null row
  std::vector<LineRecord> lines(page.height);
  for (size_t y = 0; y < rows.size(); ++y) lines[y].runs = rows[y].data();
  page.lines = lines.data();
  EXPECT_TRUE(read_page(page, false) == read_page(page, true));
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    EXPECT_TRUE(read_page(*image_slot(handle)->bitmap, false) == read_page(*image_slot(handle)->bitmap, true)) << id;
    FreeImage(handle);
  }
}

}  // namespace qz::test
