// Packed bit rows to run bytes and back, blank rows, row sizes, bit
// reversal, and pages read into rows of bits.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "lib/image/model/run_bytes.h"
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

// The ways of reading a page into rows of bits, and of coding rows of bits
// into run bytes: the one used (on this processor), the one with only the
// instructions every processor of the family has (which codes as before),
// the reads that take every run alone, and the earlier ways of reading
// kept for the tests.
enum class Way { Used, BaselineCpu, RunByRun, FlipsCleared, FlipsInWords, Gathered, Untightened, FlipsStored, PairsWithoutVectors,
                 DenseWayEveryRow, InBytes, InBytesEveryRow, CoderBefore, StoredByCount, ColoursWordByWord,
                 VectorsShortOfWidth };
const Way kWays[] = {Way::Used,         Way::BaselineCpu,  Way::RunByRun,         Way::FlipsCleared,
                     Way::FlipsInWords, Way::Gathered,     Way::ColoursWordByWord};
const char* way_name(Way w) {
  switch (w) {
    case Way::Used: return "used";
    case Way::BaselineCpu: return "baseline cpu";
    case Way::RunByRun: return "run by run";
    case Way::FlipsCleared: return "flips cleared";
    case Way::FlipsInWords: return "flips in words";
    case Way::Gathered: return "gathered";
    case Way::Untightened: return "pairs untightened";
    case Way::FlipsStored: return "flips stored";
    case Way::PairsWithoutVectors: return "pairs without vectors";
    case Way::DenseWayEveryRow: return "dense way every row";
    case Way::InBytes: return "flips in bytes";
    case Way::InBytesEveryRow: return "flips in bytes every row";
    case Way::CoderBefore: return "coder before";
    case Way::StoredByCount: return "pairs stored by count";
    case Way::ColoursWordByWord: return "colours word by word";
    case Way::VectorsShortOfWidth: return "vectors short of the width";
  }
  return "?";
}

struct UseWay {
  explicit UseWay(Way w) { set(w); }
  ~UseWay() { set(Way::Used); }
  static void set(Way w) {
    bit_rows_baseline_cpu_for_tests(w == Way::BaselineCpu);
    bit_page_read_run_by_run_for_tests(w == Way::RunByRun);
    bit_page_clear_flips_for_tests(w == Way::FlipsCleared);
    bit_page_flips_in_words_for_tests(w == Way::FlipsInWords);
    bit_page_gather_flips_for_tests(w == Way::Gathered);
    bit_page_read_pairs_untightened_for_tests(w == Way::Untightened);
    bit_page_read_flips_stored_for_tests(w == Way::FlipsStored);
    bit_page_read_pairs_without_vectors_for_tests(w == Way::PairsWithoutVectors);
    bit_page_read_bytes_every_row_for_tests(w == Way::DenseWayEveryRow || w == Way::InBytesEveryRow);
    // The stores by count are a way of marking flips in bytes.
    bit_page_read_flips_in_bytes_for_tests(w == Way::InBytes || w == Way::InBytesEveryRow ||
                                           w == Way::StoredByCount);
    bit_rows_code_before_for_tests(w == Way::CoderBefore);
    bit_page_read_pairs_stored_by_count_for_tests(w == Way::StoredByCount);
    bit_page_colours_word_by_word_for_tests(w == Way::ColoursWordByWord);
    bit_page_vector_pairs_short_of_width_for_tests(w == Way::VectorsShortOfWidth);
  }
};

// Rows of run bytes as they may come from elsewhere, for a page 300 wide.
std::vector<std::vector<uint8_t>> hand_made_rows() {
  return {
      {0, 0},                          // no runs
      {0, 255, 45, 0, 0},              // black to the width
      {10, 20, 0, 0},                  // short of the width, ending black
      {10, 20, 30, 0, 0},              // short, ending white
      {200, 90, 40, 5, 0, 0},          // past the width
      {255, 0, 20, 25, 0, 0},          // a white run of 255
      {5, 255, 255, 10, 0, 0},         // a black run past the width
      {0, 1, 1, 1, 1, 1, 1, 0, 0},     // single pixels from column 0
      {63, 1, 0, 0},                   // a pixel ending the first word
      {64, 1, 0, 0},                   // a pixel starting the second
      {0, 64, 0, 0},                   // black over the first word only
      {0, 255, 45, 0, 0, 9, 9, 0, 0},  // bytes after the terminator
      {5, 0, 3, 4, 0, 0},              // an empty black run amid others
      {5, 3, 0, 4, 2, 0, 0},           // an empty white run amid others
      {255, 0, 45, 1, 0, 0},           // a pixel at the last column
  };
}

ReadPage read_page(const BitmapHeader& b, Way way) {
  UseWay use(way);
  BitPage bits(b.width, b.height);
  ReadPage got;
  got.plain.resize(b.height);
  bits.read(b, got.plain.data());
  got.words.assign(bits.row(0), bits.row(0) + bits.words() * b.height);
  return got;
}

// Every way of reading gives the bits and plain rows of flips gathered a
// word at a time: random pages of every style around word and 255
// boundaries, hand-made rows that end short of the width, run past it or
// hold runs of 255, and every corpus page.
TEST_F(BitRowsTest, PagesReadIntoBitsAsWhenFlipsWereGathered) {
  const auto same_every_way = [](const BitmapHeader& b) {
    const ReadPage want = read_page(b, Way::Gathered);
    for (Way way : kWays) {
      if (!(read_page(b, way) == want)) return std::string(way_name(way));
    }
    return std::string();
  };
  std::mt19937_64 rng(5041);
  const uint32_t widths[] = {1, 63, 64, 65, 127, 128, 129, 255, 256, 700, 2550};
  for (int round = 0; round < 66; ++round) {
    const uint32_t w = widths[round % std::size(widths)];
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 20);
    BitmapHeader* b = random_page(w, h, rng(), static_cast<PageStyle>(round % 4)).to_bitmap(0);
    EXPECT_EQ(same_every_way(*b), "") << w << "x" << h << " round " << round;
    free_naive_bitmap(b);
  }
  std::vector<std::vector<uint8_t>> rows = hand_made_rows();
  BitmapHeader page;
  page.width = 300;
  page.height = static_cast<uint32_t>(rows.size()) + 1;  // and a null row
  std::vector<LineRecord> lines(page.height);
  for (size_t y = 0; y < rows.size(); ++y) lines[y].runs = rows[y].data();
  page.lines = lines.data();
  EXPECT_EQ(same_every_way(page), "");
  // The hand-made rows one at a time, each followed by a null row: a flip
  // or a word left behind by a row would show in the next.
  for (size_t y = 0; y < rows.size(); ++y) {
    BitmapHeader two = page;
    two.height = 2;
    two.lines = &lines[y];
    EXPECT_EQ(same_every_way(two), "") << "row " << y;
  }
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    EXPECT_EQ(same_every_way(*image_slot(handle)->bitmap), "") << id;
    FreeImage(handle);
  }
}

// A row of 0/1 pixels as words of bits (bit i of word k is column 64k + i).
std::vector<uint64_t> bits_of_pixels(const std::vector<uint8_t>& pixels) {
  std::vector<uint64_t> words((pixels.size() + 63) / 64 + 1, 0);
  for (size_t x = 0; x < pixels.size(); ++x) words[x >> 6] |= uint64_t{pixels[x] != 0} << (x & 63);
  return words;
}

// encode_bit_row in one way, with a scratch of exactly the size asked
// for and fenced bytes after it that must stay as they were.
std::vector<int> encode_way(const uint64_t* row, uint32_t width, Way way) {
  UseWay use(way);
  const size_t size = encode_bit_row_scratch(width);
  std::vector<uint8_t> scratch(size + 16, 0x5A);
  std::vector<int> got = take(encode_bit_row(row, width, scratch.data()));
  for (size_t i = size; i < scratch.size(); ++i) {
    if (scratch[i] != 0x5A) return {-1};  // written past the scratch
  }
  return got;
}

// Both ways of coding rows of bits give the canonical run bytes of the
// row, and write nothing past the scratch: random rows of every style and
// width (runs near multiples of 255 that start before a word and end in
// it, words of many changes), rows of every pixel changing colour, plain
// rows, and every row of every corpus page.
TEST_F(BitRowsTest, RowsOfBitsCodedAlikeEveryWay) {
  const auto check_row = [](const std::vector<uint8_t>& pixels) {
    const uint32_t width = static_cast<uint32_t>(pixels.size());
    const std::vector<int> want = row_ints(runs_of_pixels(pixels).data());
    const std::vector<uint64_t> bits = bits_of_pixels(pixels);
    for (Way way : {Way::Used, Way::BaselineCpu, Way::CoderBefore}) {
      const std::vector<int> got = encode_way(bits.data(), width, way);
      if (got != want) return std::string(way_name(way)) + " width " + std::to_string(width);
    }
    return std::string();
  };
  for (uint32_t width : kWidths) {
    if (width > 2550) continue;  // the wide rows below
    for (PageStyle style : {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns, PageStyle::Mixed}) {
      for (uint64_t seed = 0; seed < 4; ++seed) {
        ASSERT_EQ(check_row(random_row(width, width * 131 + seed, style)), "") << static_cast<int>(style);
      }
    }
  }
  for (uint32_t width : {20010u, 32767u}) {
    ASSERT_EQ(check_row(random_row(width, width, PageStyle::Noise)), "");
    ASSERT_EQ(check_row(random_row(width, width, PageStyle::LongRuns)), "");
  }
  for (uint32_t width : {1u, 2u, 63u, 64u, 65u, 700u}) {
    for (uint8_t first : {0, 1}) {
      std::vector<uint8_t> alternate(width);
      for (uint32_t x = 0; x < width; ++x) alternate[x] = static_cast<uint8_t>((x & 1) ^ first);
      ASSERT_EQ(check_row(alternate), "") << "alternating from " << int{first};
      ASSERT_EQ(check_row(std::vector<uint8_t>(width, first)), "") << "plain " << int{first};
    }
  }
  // Runs of 255 pixels and more, whose bytes of 255 are put by one masked
  // store (exactly 64 of them at 16,320) or by whole stores first (past
  // 64): as a row's only run, white and black, and inside a row.
  for (uint32_t length : {254u, 255u, 256u, 509u, 510u, 16319u, 16320u, 16321u, 16574u, 16575u, 16576u, 32761u}) {
    ASSERT_EQ(check_row(std::vector<uint8_t>(length, 0)), "") << "white " << length;
    ASSERT_EQ(check_row(std::vector<uint8_t>(length, 1)), "") << "black " << length;
    std::vector<uint8_t> inside(length + 6, 0);
    std::fill_n(inside.begin(), 3, uint8_t{1});
    std::fill_n(inside.end() - 3, 3, uint8_t{1});
    ASSERT_EQ(check_row(inside), "") << "inside " << length;
  }
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    const BitmapHeader& b = *image_slot(handle)->bitmap;
    BitPage bits(b.width, b.height);
    bits.read(b);
    std::vector<uint8_t> scratch(encode_bit_row_scratch(b.width));
    bool same = true;
    for (uint32_t y = 0; y < b.height && same; ++y) {
      const std::vector<int> used = take(encode_bit_row(bits.row(y), b.width, scratch.data()));
      for (Way way : {Way::BaselineCpu, Way::CoderBefore}) {
        UseWay other(way);
        same = same && used == take(encode_bit_row(bits.row(y), b.width, scratch.data()));
        EXPECT_TRUE(same) << id << " row " << y << " " << way_name(way);
      }
    }
    FreeImage(handle);
  }
}

// A row of width pixels whose runs have random lengths of about mean
// pixels each (from a run a pixel to rows of a single colour), starting
// white or black.
std::vector<uint8_t> row_of_runs(uint32_t width, double mean, std::mt19937_64& rng) {
  std::vector<uint8_t> pixels(width);
  std::geometric_distribution<uint32_t> extra(1.0 / mean);
  uint8_t colour = static_cast<uint8_t>(rng() & 1);
  for (uint32_t x = 0; x < width;) {
    const uint32_t length = std::min(width - x, 1 + extra(rng));
    std::fill_n(pixels.begin() + x, length, colour);
    x += length;
    colour ^= 1;
  }
  return pixels;
}

// The bytes of a tracked block, whole.
std::vector<uint8_t> block_bytes(const uint8_t* block) {
  return std::vector<uint8_t>(block, block + mem_block_size(block));
}

// Rows coded straight into blocks carved for them are the blocks coded
// into a scratch and copied (the way before): the same bytes and sizes,
// the bytes in use and the peak alike, the blocks carved one after the
// other with their guards whole, for rows of every density and width
// (runs of 255 and more, rows of one colour, widths off a multiple of 64,
// rows too wide to carve) and every row of every corpus page.
TEST_F(BitRowsTest, RowsCodedIntoCarvedBlocksAsThroughAScratch) {
  // Codes the rows into blocks of one carver, kept until all are made.
  struct Coded {
    std::vector<std::vector<uint8_t>> blocks;
    long in_use = 0;
    long peak = 0;
    bool operator==(const Coded&) const = default;
  };
  const auto code = [](const std::vector<std::vector<uint64_t>>& rows, uint32_t width, bool in_scratch) {
    bit_rows_code_in_scratch_for_tests(in_scratch);
    const long in_use = mem_in_use();
    mem_reset_peak();
    std::vector<uint8_t> scratch(encode_bit_row_scratch(width));
    std::vector<uint8_t*> made;
    {
      BlockCarver carver;
      for (const std::vector<uint64_t>& r : rows) made.push_back(encode_bit_row(r.data(), width, scratch.data(), &carver));
    }
    Coded c;
    c.in_use = mem_in_use() - in_use;
    c.peak = mem_peak() - in_use;
    mem_verify_all();
    for (uint8_t* b : made) {
      c.blocks.push_back(block_bytes(b));
      mem_free(b);
    }
    bit_rows_code_in_scratch_for_tests(false);
    return c;
  };
  std::mt19937_64 rng(2026);
  for (uint32_t width : {1u, 2u, 63u, 64u, 65u, 127u, 200u, 255u, 256u, 511u, 2550u, 3300u, 7000u, 9000u, 20010u}) {
    std::vector<std::vector<uint64_t>> rows;
    std::vector<std::vector<int>> want;
    for (double mean : {1.0, 1.5, 3.0, 8.0, 40.0, 200.0, 254.0, 255.0, 256.0, 600.0, 5000.0}) {
      for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> pixels = row_of_runs(width, mean, rng);
        rows.push_back(bits_of_pixels(pixels));
        want.push_back(row_ints(runs_of_pixels(pixels).data()));
      }
    }
    for (uint8_t colour : {0, 1}) {
      const std::vector<uint8_t> plain(width, colour);
      rows.push_back(bits_of_pixels(plain));
      want.push_back(row_ints(runs_of_pixels(plain).data()));
    }
    const Coded in_place = code(rows, width, false);
    ASSERT_TRUE(in_place == code(rows, width, true)) << width;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(row_ints(in_place.blocks[i].data()), want[i]) << width << " row " << i;
    }
  }
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    const BitmapHeader& b = *image_slot(handle)->bitmap;
    BitPage bits(b.width, b.height);
    bits.read(b);
    std::vector<std::vector<uint64_t>> rows;
    for (uint32_t y = 0; y < b.height; ++y) rows.emplace_back(bits.row(y), bits.row(y) + bits.words());
    EXPECT_TRUE(code(rows, b.width, false) == code(rows, b.width, true)) << id;
    FreeImage(handle);
  }
}

// The rows read() gives, each black pixel widened by left columns before
// it and right after it, the columns cut at the borders: the row or-ed
// with itself moved by every column d from -left to right.
std::vector<uint64_t> widened_model(const BitmapHeader& b, uint64_t left, uint64_t right) {
  BitPage bits(b.width, b.height);
  bits.read(b);
  const size_t words = bits.words();
  std::vector<uint64_t> out(words * b.height, 0);
  // The 64 columns from column c on (outside the row white; the bits past
  // the width are clear).
  const auto columns = [&](const uint64_t* r, int64_t c) {
    const auto word = [&](int64_t i) { return i < 0 || i >= static_cast<int64_t>(words) ? 0 : r[i]; };
    const int64_t q = c >= 0 ? c / 64 : -((63 - c) / 64);
    const unsigned sh = static_cast<unsigned>(c - 64 * q);
    return sh == 0 ? word(q) : word(q) >> sh | word(q + 1) << (64 - sh);
  };
  for (uint32_t y = 0; y < b.height; ++y) {
    const uint64_t* r = bits.row(y);
    for (size_t k = 0; k < words; ++k) {
      uint64_t v = 0;
      for (int64_t d = -static_cast<int64_t>(left); d <= static_cast<int64_t>(right); ++d) {
        v |= columns(r, static_cast<int64_t>(64 * k) - d);
      }
      // Columns past the width stay white.
      if (k + 1 == words && (b.width & 63)) v &= ~(~uint64_t{0} << (b.width & 63));
      out[y * words + k] = v;
    }
  }
  return out;
}

// The ways of the widened and narrowed reads.
const Way kSpreadWays[] = {Way::Used,          Way::Untightened,         Way::BaselineCpu,      Way::RunByRun,
                           Way::FlipsStored,   Way::PairsWithoutVectors, Way::DenseWayEveryRow, Way::InBytes,
                           Way::InBytesEveryRow, Way::StoredByCount,     Way::ColoursWordByWord,
                           Way::VectorsShortOfWidth};

// The pages the reads that widen or narrow runs are checked on: rounds
// random pages of every style at the given widths (check(page, name)), the
// hand-made rows one by one (check), and every corpus page (whole(page)
// true when the read gives the model's rows; only one way of reading, the
// pages being large).
template <size_t N, class Check, class Whole>
void for_each_read_page(uint64_t seed, const uint32_t (&widths)[N], int rounds, const Check& check,
                        const Whole& whole) {
  std::mt19937_64 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    const uint32_t w = widths[round % N];
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 12);
    BitmapHeader* b = random_page(w, h, rng(), static_cast<PageStyle>(round % 4)).to_bitmap(0);
    check(*b, std::to_string(w) + "x" + std::to_string(h));
    free_naive_bitmap(b);
  }
  std::vector<std::vector<uint8_t>> rows = hand_made_rows();
  std::vector<LineRecord> lines(2);
  for (size_t y = 0; y < rows.size(); ++y) {
    BitmapHeader page;
    page.width = 300;
    page.height = 2;  // and a null row after it
    lines[0].runs = rows[y].data();
    page.lines = lines.data();
    check(page, "row " + std::to_string(y));
  }
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    EXPECT_TRUE(whole(*image_slot(handle)->bitmap)) << id;
    FreeImage(handle);
  }
}

std::vector<uint64_t> read_widened_page(const BitmapHeader& b, uint64_t left, uint64_t right, Way way) {
  UseWay use(way);
  BitPage bits(b.width, b.height);
  bits.read_widened(b, left, right);
  return std::vector<uint64_t>(bits.row(0), bits.row(0) + bits.words() * b.height);
}

// Runs read wider (the horizontal growth taken into the read) give the
// rows read as they are and then widened pixel by pixel, both ways of the
// processor: widenings that join runs across gaps shorter, equal and
// longer than they are, cut at both borders, on random pages of every
// style around word boundaries, the hand-made rows (empty runs, runs past
// the width, runs of 255) one by one, and every corpus page.
TEST_F(BitRowsTest, RunsReadWiderGiveTheRowsWidened) {
  const uint64_t widenings[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {3, 2}, {31, 31}, {62, 1}};
  const auto check = [&](const BitmapHeader& b, const std::string& what) {
    for (const auto& lr : widenings) {
      const std::vector<uint64_t> want = widened_model(b, lr[0], lr[1]);
      for (Way way : kSpreadWays) {
        EXPECT_EQ(read_widened_page(b, lr[0], lr[1], way), want)
            << what << " widened " << lr[0] << "," << lr[1] << " " << way_name(way);
      }
    }
  };
  const uint32_t widths[] = {1, 2, 63, 64, 65, 127, 128, 129, 255, 256, 700};
  for_each_read_page(4142, widths, 44, check, [](const BitmapHeader& b) {
    return read_widened_page(b, 1, 1, Way::Used) == widened_model(b, 1, 1);
  });
}

// The rows read() gives, each black pixel kept only where lead columns
// before it and trail after it are black too (outside the row black): the
// row and-ed with itself moved by every column d from -lead to trail.
std::vector<uint64_t> narrowed_model(const BitmapHeader& b, uint64_t lead, uint64_t trail) {
  BitPage bits(b.width, b.height);
  bits.read(b);
  const size_t words = bits.words();
  const uint64_t past = (b.width & 63) ? ~uint64_t{0} << (b.width & 63) : 0;
  std::vector<uint64_t> out(words * b.height, 0);
  for (uint32_t y = 0; y < b.height; ++y) {
    const uint64_t* r = bits.row(y);
    // The 64 columns from column c on (outside the row black, the bits
    // past the width too).
    const auto word = [&](int64_t i) {
      if (i < 0 || i >= static_cast<int64_t>(words)) return ~uint64_t{0};
      return static_cast<size_t>(i) + 1 == words ? r[i] | past : r[i];
    };
    const auto columns = [&](int64_t c) {
      const int64_t q = c >= 0 ? c / 64 : -((63 - c) / 64);
      const unsigned sh = static_cast<unsigned>(c - 64 * q);
      return sh == 0 ? word(q) : word(q) >> sh | word(q + 1) << (64 - sh);
    };
    for (size_t k = 0; k < words; ++k) {
      uint64_t v = ~uint64_t{0};
      for (int64_t d = -static_cast<int64_t>(lead); d <= static_cast<int64_t>(trail); ++d) {
        v &= columns(static_cast<int64_t>(64 * k) + d);
      }
      if (k + 1 == words) v &= ~past;
      out[y * words + k] = v;
    }
  }
  return out;
}

std::vector<uint64_t> read_narrowed_page(const BitmapHeader& b, uint64_t lead, uint64_t trail, Way way) {
  UseWay use(way);
  BitPage bits(b.width, b.height);
  bits.read_narrowed(b, lead, trail);
  return std::vector<uint64_t>(bits.row(0), bits.row(0) + bits.words() * b.height);
}

// Runs read narrower (the horizontal erosion taken into the read) give the
// rows read as they are and then eroded pixel by pixel, both ways of the
// processor: runs that vanish, runs kept at either border, runs joined
// across empty white runs (one run of pixels), on random pages of every
// style around word boundaries, the hand-made rows one by one, and every
// corpus page.
TEST_F(BitRowsTest, RunsReadNarrowerGiveTheRowsEroded) {
  const uint64_t narrowings[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}, {3, 2}, {31, 31}, {62, 1}};
  const auto check = [&](const BitmapHeader& b, const std::string& what) {
    for (const auto& lt : narrowings) {
      const std::vector<uint64_t> want = narrowed_model(b, lt[0], lt[1]);
      for (Way way : kSpreadWays) {
        EXPECT_EQ(read_narrowed_page(b, lt[0], lt[1], way), want)
            << what << " narrowed " << lt[0] << "," << lt[1] << " " << way_name(way);
      }
    }
  };
  const uint32_t widths[] = {1, 2, 3, 63, 64, 65, 127, 128, 129, 255, 256, 700};
  for_each_read_page(4143, widths, 48, check, [](const BitmapHeader& b) {
    return read_narrowed_page(b, 1, 1, Way::Used) == narrowed_model(b, 1, 1);
  });
}

// Reads that take whole runs in pairs give the bits of the reads run by
// run, plain, widened and narrowed, on rows of bytes made at random rather
// than from pixels: busy rows of short runs, runs of every length (255
// and longer, runs of 254 just short of it), rows that end short of the
// width, at it and past it (with bytes after the end that must not be read
// as runs), and the end of a row or a long run falling at every place of a
// pair,
// on pages a little wider than a pair of runs can reach and wider.
TEST_F(BitRowsTest, RunsReadInPairsGiveTheBitsOfRunsReadOneByOne) {
  std::mt19937_64 rng(4144);
  // Busy rows are mostly short runs, with a long one now and then: long
  // stretches of whole runs, read in vectors of pairs.
  bool busy = false;
  const auto run = [&](std::vector<uint8_t>& row, bool first) {
    const uint32_t pick = busy && rng() % 48 != 0 ? 0 : static_cast<uint32_t>(rng() % 16);
    uint32_t length = pick < 10 ? 1 + static_cast<uint32_t>(rng() % 12)
                      : pick < 12 ? 250 + static_cast<uint32_t>(rng() % 10)
                      : pick < 15 ? 1 + static_cast<uint32_t>(rng() % 254)
                                  : 255 * (1 + static_cast<uint32_t>(rng() % 2)) + static_cast<uint32_t>(rng() % 3);
    if (first && rng() % 4 == 0) length = 0;
    row.resize(row.size() + run_byte_count(length));
    put_run(row.data() + row.size() - run_byte_count(length), length);
    return length;
  };
  for (uint32_t width : {509u, 512u, 515u, 600u, 1100u, 2551u, 32767u}) {
    const uint32_t height = 24;
    std::vector<std::vector<uint8_t>> rows(height);
    std::vector<LineRecord> lines(height);
    for (uint32_t y = 0; y < height; ++y) {
      // Rows end short of the width, near it, or well past it.
      const uint64_t reach = width / 2 + rng() % (width + 600);
      std::vector<uint8_t>& row = rows[y];
      busy = y % 3 != 0;
      uint64_t sum = 0;
      for (bool first = true; sum < reach || row.empty(); first = false) {
        sum += run(row, first);
      }
      // The end, and bytes after it that no read may take.
      row.insert(row.end(), {0, 9, 9, 0, 0});
      lines[y].runs = y % 11 == 10 ? nullptr : row.data();
    }
    BitmapHeader page;
    page.width = width;
    page.height = height;
    page.lines = lines.data();
    const std::string what = "width " + std::to_string(width);
    EXPECT_TRUE(read_page(page, Way::Used) == read_page(page, Way::RunByRun)) << what;
    EXPECT_TRUE(read_page(page, Way::BaselineCpu) == read_page(page, Way::RunByRun)) << what;
    for (uint64_t a : {0u, 1u, 2u, 7u, 62u}) {
      for (uint64_t b : {0u, 1u, 3u, 62u}) {
        const std::vector<uint64_t> widened = read_widened_page(page, a, b, Way::RunByRun);
        const std::vector<uint64_t> narrowed = read_narrowed_page(page, a, b, Way::RunByRun);
        for (Way way : {Way::Used, Way::Untightened, Way::FlipsStored, Way::PairsWithoutVectors,
                        Way::DenseWayEveryRow, Way::InBytes, Way::InBytesEveryRow, Way::StoredByCount,
                        Way::ColoursWordByWord, Way::VectorsShortOfWidth}) {
          EXPECT_EQ(read_widened_page(page, a, b, way), widened)
              << what << " widened " << a << "," << b << " " << way_name(way);
          EXPECT_EQ(read_narrowed_page(page, a, b, way), narrowed)
              << what << " narrowed " << a << "," << b << " " << way_name(way);
        }
      }
    }
  }
}

// Every corpus page widened and narrowed by 0 .. 3 columns each side
// gives the same bits every way of the fast reads: flips in bytes on the
// busy rows (their pairs in vectors with stores by a fixed count, or as
// many as are apart), on every row, or in registers, and the words made
// eight or one at a time.
TEST_F(BitRowsTest, CorpusPagesReadWidenedAndNarrowedAlikeEveryWay) {
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    const BitmapHeader& b = *image_slot(handle)->bitmap;
    for (uint64_t before = 0; before <= 3; ++before) {
      for (uint64_t after = 0; after <= 3; ++after) {
        const std::vector<uint64_t> widened = read_widened_page(b, before, after, Way::RunByRun);
        const std::vector<uint64_t> narrowed = read_narrowed_page(b, before, after, Way::RunByRun);
        for (Way way : {Way::Used, Way::DenseWayEveryRow, Way::InBytes, Way::InBytesEveryRow, Way::StoredByCount,
                        Way::ColoursWordByWord}) {
          EXPECT_TRUE(read_widened_page(b, before, after, way) == widened)
              << id << " widened " << before << "," << after << " " << way_name(way);
          EXPECT_TRUE(read_narrowed_page(b, before, after, way) == narrowed)
              << id << " narrowed " << before << "," << after << " " << way_name(way);
        }
      }
    }
    EXPECT_TRUE(read_page(b, Way::Used) == read_page(b, Way::ColoursWordByWord)) << id;
    FreeImage(handle);
  }
}

}  // namespace qz::test
