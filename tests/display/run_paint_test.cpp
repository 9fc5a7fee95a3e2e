/*
 * Checks how a change list is painted as black bits into a row of 32-bit words, through a map from
 * source to destination columns. The tests build a list and a map, paint into a zeroed row and
 * compare the bits. Two painters are compared, which differ in what they do with a black run that
 * the map shrinks to no width.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "display/engine/line_codecs.h"
#include "display/engine/run_paint.h"

namespace {

std::vector<int32_t> line(std::vector<int32_t> changes, int32_t width) {
  std::vector<int32_t> l = {0, 0};
  l.insert(l.end(), changes.begin(), changes.end());
  l.insert(l.end(), {width, width, width, width, width + 1, width + 1});
  return l;
}

// The map has width + 1 entries because a change may lie at the width itself, as the end of a last
// black run. At 1:16, column 17 maps to 1.
std::vector<int32_t> scale_map(int32_t width, int32_t num, int32_t den) {
  std::vector<int32_t> m(size_t(width) + 1);
  for (int32_t x = 0; x <= width; ++x) m[size_t(x)] = x * num / den;
  return m;
}

std::string bits(const std::vector<uint32_t>& row, int32_t n) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(row.data());
  std::string s;
  for (int32_t x = 0; x < n; ++x) s += ((b[x / 8] >> (7 - x % 8)) & 1) ? '1' : '.';
  return s;
}

// In the first case 16 and 17 both map to column 1, so the run has no width left. The black-wins
// painter still sets that column; the white-preferring one drops it because the gap of 11 is
// longer than the run.
TEST(DisplayRunPaint, CollapsedRunsByForm) {
  struct Case {
    const char* name;
    std::vector<int32_t> changes;
    int32_t width, num, den;
    const char* black_wins;
    const char* white_preferring;
  };
  const Case cases[] = {
      // One black pixel then a white gap of 11, at a 1:16 reduction.
      {"1 black, gap 11", {16, 17}, 28, 1, 16, ".1", ".."},
      // One black pixel with no gap after it: both paint it.
      {"1 black, gap 0", {29}, 30, 1, 16, ".1", ".1"},
      // Three black pixels, then a gap of 2: longer than its gap.
      {"3 black, gap 2", {17, 20, 22, 23}, 30, 1, 16, ".1", ".1"},
      {"1:1", {2, 5, 9, 10}, 12, 1, 1, "..111....1..", "..111....1.."},
      {"black to the end", {6}, 8, 1, 1, "......11", "......11"},
      {"starts black", {0, 3}, 8, 1, 2, "1...", "1..."},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> l = line(c.changes, c.width);
    std::vector<int32_t> map = scale_map(c.width, c.num, c.den);
    int32_t dest = (c.width * c.num + c.den - 1) / c.den;
    std::vector<uint32_t> a(4, 0), b(4, 0);
    ASSERT_EQ(qzd::paint_runs_black_wins(l.data(), int32_t(l.size()), c.width, a.data(), 0, dest, map.data()), 0);
    ASSERT_EQ(qzd::paint_runs_white_preferring(l.data(), int32_t(l.size()), c.width, b.data(), 0, dest, map.data()), 0);
    EXPECT_EQ(bits(a, dest), c.black_wins) << c.name;
    EXPECT_EQ(bits(b, dest), c.white_preferring) << c.name;
  }
}

TEST(DisplayRunPaint, FirstColumnClipAndFallingMap) {
  std::vector<int32_t> l = line({1, 3, 6, 9}, 12);
  std::vector<int32_t> map(13);
  for (int32_t x = 0; x <= 12; ++x) map[size_t(x)] = x < 4 ? 0 : x - 4;  // columns from source 4
  std::vector<uint32_t> row(1, 0);
  ASSERT_EQ(qzd::paint_runs_black_wins(l.data(), int32_t(l.size()), 12, row.data(), 4, 5, map.data()), 0);
  EXPECT_EQ(bits(row, 5), "..111");  // run 1..3 ends before column 4; 6..9 clipped to 5 columns
  std::vector<int32_t> falling(13, 5);
  // The run 6..9 now maps to 5..2, an end before its start, which is refused with 11037.
  falling[9] = 2;
  EXPECT_EQ(qzd::paint_runs_black_wins(l.data(), int32_t(l.size()), 12, row.data(), 0, 8, falling.data()), 11037);
}

TEST(DisplayRunPaint, OneToOneMatchesThePackedLine) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 100; ++trial) {
    int32_t width = 1 + int32_t(rng() % 200);
    std::vector<uint8_t> packed(size_t((width + 7) / 8));
    for (auto& b : packed) b = uint8_t(rng());
    // Clears the bits past the width, which the painter leaves 0. For width % 8 = 3 the mask's low
    // byte is 0xE0, keeping three pixels.
    if (width % 8) packed.back() &= uint8_t(0xFF00 >> (width % 8));
    std::vector<int32_t> ch(qzd::change_list_capacity(width));
    int32_t n = qzd::packed_to_changes(packed.data(), width, ch.data());
    std::vector<int32_t> map = scale_map(width, 1, 1);
    std::vector<uint32_t> row(size_t(width / 32 + 1), 0);
    ASSERT_EQ(qzd::paint_runs_black_wins(ch.data(), n, width, row.data(), 0, width, map.data()), 0);
    ASSERT_EQ(std::memcmp(row.data(), packed.data(), packed.size()), 0) << width;
  }
}

}  // namespace
