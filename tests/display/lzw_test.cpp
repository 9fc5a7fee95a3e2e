#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "display/engine/lzw.h"
#include "display/engine/rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain LZW encoder: GIF packs codes from the least significant bit and
// widens when the table reaches 2^width; TIFF packs from the most
// significant bit and widens one code early. A full table is cleared.
Bytes encode(const Bytes& in, int m, bool gif) {
  Bytes out;
  uint64_t acc = 0;
  int held = 0;
  const int clear = 1 << m;
  int width = m + 1, next = clear + 2;
  auto emit = [&](int code) {
    if (gif) {
      acc |= uint64_t(code) << held;
      held += width;
      while (held >= 8) {
        out.push_back(uint8_t(acc));
        acc >>= 8;
        held -= 8;
      }
    } else {
      acc = acc << width | uint64_t(code);
      held += width;
      while (held >= 8) {
        out.push_back(uint8_t(acc >> (held - 8)));
        held -= 8;
      }
    }
  };
  auto grow = [&] {
    if (next >= (1 << width) - (gif ? 0 : 1) && width < 12) ++width;
  };
  std::map<std::pair<int, int>, int> table;
  emit(clear);
  int w = -1;
  for (uint8_t b : in) {
    if (w < 0) {
      w = b;
      continue;
    }
    auto it = table.find({w, b});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    emit(w);
    grow();
    if (next < 4096) {
      table[{w, b}] = next++;
    } else {
      emit(clear);
      table.clear();
      width = m + 1;
      next = clear + 2;
    }
    w = b;
  }
  if (w >= 0) {
    emit(w);
    grow();
  }
  emit(clear + 1);
  if (held) out.push_back(uint8_t(gif ? acc : acc << (8 - held)));
  return out;
}

// Decodes `in_size` bytes in lines of `line` bytes.
Bytes decode(const Bytes& coded, int m, bool gif, size_t total, size_t line) {
  auto s = std::make_unique<qzd::LzwState>();
  EXPECT_EQ(qzd::lzw_begin(*s, m, gif), 0);
  Bytes out(total);
  uint64_t bit = 0;
  for (size_t at = 0; at < total; at += line) {
    size_t n = total - at < line ? total - at : line;
    EXPECT_EQ(qzd::lzw_decode_line(*s, coded.data(), coded.size(), &bit, out.data() + at, n), 0);
  }
  return out;
}

TEST(DisplayLzw, RandomDataRoundTripsLineByLine) {
  std::mt19937 rng(4211);
  struct Case {
    bool gif;
    int m;
    size_t size, line;
    int alphabet;
  };
  const Case cases[] = {
      {true, 2, 3000, 37, 3},      {true, 4, 20000, 100, 16},  {true, 8, 60000, 640, 256},
      {true, 8, 60000, 17, 2},     {true, 3, 200000, 999, 8},  {false, 8, 60000, 640, 256},
      {false, 8, 70000, 33, 3},    {false, 8, 9, 4, 256},
  };
  for (const Case& c : cases) {
    Bytes data(c.size);
    for (uint8_t& b : data) b = uint8_t(rng() % unsigned(c.alphabet));
    // Runs make long strings and codes not yet in the table.
    for (size_t i = 0; i + 40 < data.size(); i += 97) std::fill(data.begin() + long(i), data.begin() + long(i) + 40, data[i]);
    Bytes coded = encode(data, c.m, c.gif);
    ASSERT_EQ(decode(coded, c.m, c.gif, data.size(), c.line), data) << c.gif << " m=" << c.m << " size " << c.size;
    if (!c.gif) {
      // The strip decoder reads the same codes.
      Bytes whole(data.size());
      ASSERT_EQ(qzd::lzw_decode_tiff(coded.data(), coded.size(), whole.data(), whole.size()), 0);
      EXPECT_EQ(whole, data);
    }
  }
}

TEST(DisplayLzw, HandMadeCodesWithACodeNotYetInTheTable) {
  // GIF, m = 2: clear 4, end 5. Codes 4, 1, 6, 6, 5 (3 bits each, least
  // significant bit first): 1; then 6 is not yet in the table: 1 1 and
  // the table gets 6 = "1 1"; then 6 again: 1 1; then the end.
  const int codes[] = {4, 1, 6, 6, 5};
  uint32_t acc = 0;
  int held = 0;
  for (int c : codes) {
    acc |= uint32_t(c) << held;
    held += 3;
  }
  Bytes coded = {uint8_t(acc), uint8_t(acc >> 8)};
  Bytes out = decode(coded, 2, true, 8, 3);
  EXPECT_EQ(out, (Bytes{1, 1, 1, 1, 1, 0, 0, 0}));  // past the end: zero
}

TEST(DisplayLzw, StringsWrittenWholeEqualStringsFromTheStackOnRandomCodes) {
  // A string that fits the line is written in place; one that runs past
  // it goes through the stack. Lines of one byte take the second path for
  // every longer string, a line of the whole output the first: on random
  // codes (unknown codes, codes past the table, clears, widening) both
  // give the same bytes.
  std::mt19937 rng(4212);
  for (int round = 0; round < 60; ++round) {
    Bytes coded(size_t(200 + rng() % 3000));
    for (uint8_t& b : coded) b = uint8_t(rng());
    const bool gif = round % 2;
    const int m = gif ? 1 + int(rng() % 8) : 8;
    const size_t total = 20000;
    Bytes one = decode(coded, m, gif, total, 1);
    EXPECT_EQ(decode(coded, m, gif, total, total), one) << "round " << round;
    EXPECT_EQ(decode(coded, m, gif, total, 1 + rng() % 50), one) << "round " << round;
  }
}

// The whole-output decoder against the line decoder: the same bytes on
// encoded data (long strings from runs, clears of a full table) and on
// random codes (codes not yet in the table or past it, clears, widening,
// the end code, data that runs out), for every code size, with the output
// cut inside a string and the slack past it left alone.
TEST(DisplayLzw, WholeOutputCopiesGiveTheLineDecodersBytes) {
  std::mt19937 rng(4213);
  auto whole = [](const Bytes& coded, int m, bool gif, size_t total) {
    auto s = std::make_unique<qzd::LzwState>();
    EXPECT_EQ(qzd::lzw_begin(*s, m, gif), 0);
    Bytes out(total + qzd::kLzwWholeSlack, 0xA5);
    EXPECT_EQ(qzd::lzw_decode_whole(*s, coded.data(), coded.size(), out.data(), total), 0);
    out.resize(total);
    return out;
  };
  for (int round = 0; round < 120; ++round) {
    const bool gif = round % 4 != 3;
    const int m = gif ? 1 + round % 8 : 8;
    Bytes coded;
    if (round % 3 == 0) {
      Bytes data(size_t(1000 + rng() % 30000));
      const unsigned alphabet = 1u << (1 + rng() % m);
      for (uint8_t& b : data) b = uint8_t(rng() % alphabet);
      for (size_t i = 0; i + 60 < data.size(); i += 1 + rng() % 300) {
        std::fill(data.begin() + long(i), data.begin() + long(i) + long(rng() % 60), data[i]);
      }
      coded = encode(data, m, gif);
    } else {
      coded.resize(size_t(rng() % 4000));
      for (uint8_t& b : coded) b = uint8_t(rng());
    }
    const size_t total = 1 + rng() % 40000;
    EXPECT_EQ(whole(coded, m, gif, total), decode(coded, m, gif, total, 1 + rng() % 700))
        << "round " << round << " m=" << m << " gif " << gif;
  }
}

TEST(DisplayLzw, CodeSizeFromTheFileIsChecked) {
  auto s = std::make_unique<qzd::LzwState>();
  struct Case {
    int m;
    bool gif;
    int want;
  };
  const Case cases[] = {{0, true, 11037}, {1, true, 0},    {8, true, 0},     {9, true, 11037},
                        {-3, true, 11037}, {8, false, 0}, {7, false, 11037}, {12, false, 11037}};
  for (const Case& c : cases) EXPECT_EQ(qzd::lzw_begin(*s, c.m, c.gif), c.want) << c.m << " " << c.gif;
}

TEST(DisplayLzw, DamagedDataEndsInZerosNotPastTheBuffer) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes coded(size_t(rng() % 64));
    for (uint8_t& b : coded) b = uint8_t(rng());
    bool gif = round % 2;
    Bytes out = decode(coded, 8, gif, 5000, 123);
    EXPECT_EQ(out.size(), 5000u);
  }
  // A stream of clear codes only: the line is zero, the reading stops.
  Bytes clears;
  uint64_t acc = 0;
  int held = 0;
  for (int i = 0; i < 30; ++i) {  // 9-bit clear codes, most significant bit first
    acc = acc << 9 | 256;
    held += 9;
    while (held >= 8) {
      clears.push_back(uint8_t(acc >> (held - 8)));
      held -= 8;
    }
  }
  Bytes out = decode(clears, 8, false, 10, 10);
  EXPECT_EQ(out, Bytes(10, 0));
}

}  // namespace
