/*
 * Makes repeatable pseudo-random rows and pages from a seed. One generator is passed by reference
 * through all the helpers, so each draw affects the ones after it, and adding or reordering draws
 * changes the pages that existing seeds give.
 */
#include "kit/random_page.h"

#include <random>

namespace qz::test {
namespace {

// Mostly lengths at or next to multiples of 255 (255, 510, 765), where a run's coding needs
// another continuing byte, plus very short runs.
constexpr uint32_t kLongLengths[] = {254, 255, 256, 510, 509, 511, 765, 1, 2, 253};

// Both ends are included: pick(rng, 1, 12) adds 0 to 11 to 1. The span is computed in 64 bits so
// that the full 32-bit range does not wrap to 0.
uint32_t pick(std::mt19937_64& rng, uint32_t low, uint32_t high) {
  return low + static_cast<uint32_t>(rng() % (uint64_t{high} - low + 1));
}

// Fills a row with alternating runs whose lengths come from next_length,
// starting with the given colour.
template <class NextLength>
void fill_runs(std::vector<uint8_t>& row, bool black, NextLength next_length) {
  size_t x = 0;
  // The last run is cut at the row's end. A zero length would only switch the colour, so
  // next_length must keep giving positive lengths for the loop to end.
  while (x < row.size()) {
    const size_t length = next_length(black);
    for (size_t k = 0; k < length && x < row.size(); ++k) row[x++] = black ? 1 : 0;
    black = !black;
  }
}

std::vector<uint8_t> make_row(uint32_t width, std::mt19937_64& rng, PageStyle style) {
  std::vector<uint8_t> row(width, 0);
  switch (style) {
    case PageStyle::Text:
      fill_runs(row, rng() % 8 == 0, [&rng](bool black) {
        return black ? pick(rng, 1, 12) : pick(rng, 1, rng() % 4 == 0 ? 400 : 40);
      });
      break;
    case PageStyle::Noise:
      for (uint8_t& p : row) p = rng() & 1;
      break;
    case PageStyle::LongRuns:
      fill_runs(row, rng() % 2 == 0, [&rng](bool) {
        return kLongLengths[rng() % (sizeof kLongLengths / sizeof kLongLengths[0])];
      });
      break;
    case PageStyle::Mixed:
      // The nested calls never pass Mixed, so the recursion is one level deep.
      switch (rng() % 8) {
        case 0: return make_row(width, rng, PageStyle::Noise);
        case 1: return make_row(width, rng, PageStyle::LongRuns);
        case 2: return row;  // all white
        case 3: return std::vector<uint8_t>(width, 1);  // all black
        case 4: {
          std::vector<uint8_t> r = make_row(width, rng, PageStyle::Text);
          if (!r.empty()) r[0] = 1;  // begins black
          return r;
        }
        default: return make_row(width, rng, PageStyle::Text);
      }
  }
  return row;
}

}  // namespace

std::vector<uint8_t> random_row(uint32_t width, uint64_t seed, PageStyle style) {
  std::mt19937_64 rng(seed);
  return make_row(width, rng, style);
}

NaivePage random_page(uint32_t width, uint32_t height, uint64_t seed, PageStyle style) {
  std::mt19937_64 rng(seed);
  NaivePage page(width, 0);
  for (uint32_t y = 0; y < height; ++y) {
    // The first row has no row above and draws nothing here, so it equals random_row for the same
    // width, seed and style.
    if (y > 0 && style != PageStyle::Noise && rng() % 4 == 0) {
      // The row above with a few pixels changed: strokes that run down.
      std::vector<uint8_t> row = page.row(y - 1);
      // Zero flips repeats the row exactly, and hitting one pixel twice restores it, so at most
      // four pixels differ.
      for (int k = pick(rng, 0, 4); k > 0; --k) row[rng() % width] ^= 1;
      page.add_row(std::move(row));
      continue;
    }
    page.add_row(make_row(width, rng, style));
  }
  return page;
}

}  // namespace qz::test
