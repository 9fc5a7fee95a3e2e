// The inner parts of the projection-profile skew measure held against
// straightforward models: the pieces against a count of the page's pixels
// block by block, the bins of a score against adding the pieces one at a
// time in the order they were collected, the score against the bins
// gathered at each start. Random pages of every style and
// width, and every corpus page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/skew_profile.h"
#include "lib/clean/skew_profile_parts.h"

namespace qz::test {
namespace {

using namespace qz::skew_profile_parts;

// The pieces of a page counted pixel by pixel: for each line read, each
// block of columns with at least two black pixels is a piece at the
// floor of their mean column, weighed by the line's taper.
struct ModelPieces {
  std::vector<Piece> all, coarse;
  int64_t black = 0;
};

ModelPieces model_pieces(const NaivePage& page, uint32_t step, uint32_t coarse = kCoarseLines) {
  ModelPieces out;
  const uint32_t h = page.height(), w = page.width();
  const uint32_t ramp = std::max<uint32_t>(h / kTaperPart, 1);
  for (uint32_t y = 0; y < h; y += step) {
    const uint32_t edge = std::min(y, h - 1 - y);
    const uint32_t taper = edge >= ramp ? kTaperOne : edge * kTaperOne / ramp;
    const std::vector<uint8_t>& row = page.row(y);
    for (uint32_t x = 0; x < w; ++x) out.black += row[x];
    auto blocks = [&](uint32_t size, std::vector<Piece>& into) {
      for (uint32_t x0 = 0; x0 < w; x0 += size) {
        uint32_t n = 0;
        uint64_t sum = 0;
        for (uint32_t x = x0; x < std::min(w, x0 + size); ++x) {
          if (row[x]) {
            ++n;
            sum += x;
          }
        }
        if (n > 1 && taper > 0)
          into.push_back(Piece{static_cast<uint16_t>(sum / n), static_cast<uint16_t>(n * taper),
                               static_cast<int32_t>(y)});
      }
    };
    blocks(kBlock, out.all);
    if (y % (step * coarse) == 0) blocks(kCoarseBlock, out.coarse);
  }
  return out;
}

void expect_model_pieces(const NaivePage& page, const std::string& what,
                         uint32_t coarse = kCoarseLines) {
  BitmapHeader* b = page.to_bitmap();
  const Pieces got = collect_pieces(b, coarse);
  free_naive_bitmap(b);
  ASSERT_EQ(got.step, 1u) << what;
  const ModelPieces want = model_pieces(page, got.step, coarse);
  EXPECT_EQ(got.black, want.black) << what;
  EXPECT_TRUE(got.all.flat() == want.all) << what << ": " << got.all.size() << " pieces, model "
                                          << want.all.size();
  EXPECT_TRUE(got.coarse.flat() == want.coarse) << what << ": " << got.coarse.size()
                                                << " coarse pieces, model " << want.coarse.size();
}

TEST(SkewProfileParts, PiecesOfRandomPagesMatchTheirPixels) {
  // Widths on and off the block edges, every style (noise: a piece in
  // nearly every block of every line).
  const struct {
    uint32_t width, height;
    PageStyle style;
  } cases[] = {{1, 40, PageStyle::Mixed},      {31, 70, PageStyle::Noise},
               {33, 90, PageStyle::Mixed},     {500, 300, PageStyle::Text},
               {1024, 200, PageStyle::Noise},  {1283, 500, PageStyle::Mixed},
               {700, 400, PageStyle::LongRuns}, {2047, 150, PageStyle::Noise}};
  uint64_t seed = 41;
  for (const auto& c : cases) {
    expect_model_pieces(random_page(c.width, c.height, ++seed, c.style),
                        std::to_string(c.width) + " x " + std::to_string(c.height));
  }
}

// The coarse sweep of a page below 300 dpi reads more of its lines: every
// second line from 150 dpi, every line below.
TEST(SkewProfileParts, CoarseLinesFollowTheResolution) {
  EXPECT_EQ(coarse_lines(0), kCoarseLines);
  EXPECT_EQ(coarse_lines(300), kCoarseLines);
  EXPECT_EQ(coarse_lines(600), kCoarseLines);
  EXPECT_EQ(coarse_lines(299), 2u);
  EXPECT_EQ(coarse_lines(150), 2u);
  EXPECT_EQ(coarse_lines(149), 1u);
  EXPECT_EQ(coarse_lines(75), 1u);
  // A coarse sweep that reads every line is held to the same bound on its
  // pieces as one that reads every fourth: on a page wide enough it
  // collects every other line.
  {
    const NaivePage wide(16000, 1500);
    BitmapHeader* b = wide.to_bitmap();
    EXPECT_EQ(collect_pieces(b, kCoarseLines).step, 1u);
    EXPECT_EQ(collect_pieces(b, 1).step, 2u);
    free_naive_bitmap(b);
  }
  uint64_t seed = 77;
  for (uint32_t coarse : {1u, 2u}) {
    for (PageStyle style : {PageStyle::Text, PageStyle::Noise}) {
      expect_model_pieces(random_page(517, 203, ++seed, style),
                          "every " + std::to_string(coarse) + " lines", coarse);
    }
  }
}

TEST(SkewProfileParts, PiecesOfEveryCorpusPageMatchTheirPixels) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) expect_model_pieces(load_page(page_file(id)), id);
}

// Pieces as a list, in the order given.
PieceList list_of(const std::vector<Piece>& pieces) {
  PieceList list;
  for (const Piece& p : pieces) list.push(p);
  return list;
}

// The bins of one slope with every piece added in turn.
std::vector<int64_t> model_bins(const Profile& shape, const std::vector<Piece>& pieces,
                                double slope, bool shared) {
  std::vector<int64_t> bins(shape.bins().size(), 0);
  const int64_t one = int64_t{1} << 16;
  const int64_t t = std::llround(slope * one);
  const int64_t base = shape.offset() * one;
  for (const Piece& p : pieces) {
    // In lines times the phases, 16 bits of fraction.
    const int64_t place = (int64_t{p.y} * one + int64_t{p.x} * t + base) << shape.phase_shift();
    if (!shared) {
      bins[static_cast<size_t>(place >> (shape.shift() + 16))] += p.weight;
      continue;
    }
    const int64_t v = place >> shape.shift();
    const int64_t part = (v % one) * p.weight;
    bins[static_cast<size_t>(v / one)] += p.weight * one - part;
    bins[static_cast<size_t>(v / one + 1)] += part;
  }
  return bins;
}

// The score of bins 1 / phases of a bin high: for each of the phases
// starts, the sub-bins gathered into whole bins (those before the first
// start gathered into a bin of their own), and the sum of the squared
// differences of neighbouring whole bins; the mean over the starts.
double model_score(const std::vector<int64_t>& bins, uint32_t phases) {
  double total = 0;
  for (uint32_t start = 0; start < phases; ++start) {
    std::vector<int64_t> whole((bins.size() + 2 * phases) / phases + 1, 0);
    for (size_t j = 0; j < bins.size(); ++j) whole[(j + phases - start) / phases] += bins[j];
    for (size_t k = 1; k < whole.size(); ++k) {
      const double d = static_cast<double>(whole[k] - whole[k - 1]);
      total += d * d;
    }
  }
  return total / phases;
}

TEST(SkewProfileParts, BinsMatchAddingEachPieceInTurn) {
  // Random pieces over a page (counts not a multiple of the eight streams,
  // some under eight), in the order drawn (a line for nearly every piece)
  // and a line at a time.
  std::mt19937_64 draw(4141);
  const uint32_t width = 2550, height = 3300;
  NaivePage shape(width, 8);
  BitmapHeader* header = shape.to_bitmap();
  header->height = height;  // the profile reads only the size
  for (size_t count :
       {size_t{0}, size_t{3}, size_t{1001}, size_t{8191}, size_t{8197}, size_t{24578}}) {
    std::vector<Piece> pieces(count);
    for (Piece& p : pieces)
      p = Piece{static_cast<uint16_t>(draw() % width), static_cast<uint16_t>(draw() % 2049),
                static_cast<int32_t>(draw() % height)};
    const PieceList list = list_of(pieces);
    // The same pieces a line at a time, as collect_pieces keeps them.
    std::vector<Piece> by_line = pieces;
    std::stable_sort(by_line.begin(), by_line.end(),
                     [](const Piece& a, const Piece& b) { return a.y < b.y; });
    const PieceList lines = list_of(by_line);
    ASSERT_TRUE(lines.flat() == by_line);
    ASSERT_TRUE(list.flat() == pieces);
    for (uint32_t bin_height : {1u, 4u, 8u}) {
      for (uint32_t phases : {1u, 4u}) {
        Profile profile(header, bin_height, kProfileMaxDegrees, phases);
        // Bins in a block shared with a profile of other bins and left
        // dirty: a score clears what it uses, the rest is never read.
        const size_t need =
            std::max(Profile::bins_needed(header, bin_height, kProfileMaxDegrees, phases),
                     Profile::bins_needed(header, 1, kProfileMaxDegrees, 4));
        std::vector<int64_t> block(need, int64_t{0x5a5a5a5a5a5a});
        Profile other(header, 1, kProfileMaxDegrees, 4, block.data());
        other.score(list, 0.05, true);
        Profile in_block(header, bin_height, kProfileMaxDegrees, phases, block.data());
        for (double degrees : {-6.0, -2.35, 0.0, 0.02, 3.7, 6.0}) {
          const double slope = std::tan(degrees * M_PI / 180);
          for (bool shared : {false, true}) {
            const std::string what = std::to_string(count) + " pieces, bins of " +
                                     std::to_string(bin_height) + ", " + std::to_string(phases) +
                                     " phases, " + std::to_string(degrees) + " degrees" +
                                     (shared ? ", shared" : "");
            const Score score = profile.score(list, slope, shared);
            const std::vector<int64_t> want = model_bins(profile, pieces, slope, shared);
            EXPECT_EQ(profile.bins(), want) << what;
            const double model = model_score(want, phases);
            EXPECT_NEAR(score.all, model, 1e-12 * model) << what;
            const auto expect_same = [&](const Score& got, const std::string& way) {
              EXPECT_EQ(got.all, score.all) << what << ", " << way;
              EXPECT_EQ(got.inner, score.inner) << what << ", " << way;
            };
            // The way before clears and scores every bin: the same score.
            test_hooks().skew_profile_plain = true;
            expect_same(profile.score(list, slope, shared), "plain");
            test_hooks().skew_profile_plain = false;
            // Whole pieces in the order given, and the pieces by line.
            expect_same(profile.score(pieces, slope, shared), "whole pieces");
            expect_same(profile.score(lines, slope, shared), "by line");
            EXPECT_EQ(profile.bins(), want) << what << ", by line";
            expect_same(in_block.score(lines, slope, shared), "in a shared block");
            EXPECT_EQ(in_block.bins(), want) << what << ", in a shared block";
          }
        }
      }
    }
  }
  header->height = 8;
  free_naive_bitmap(header);
}

TEST(SkewProfileParts, SlopesSideBySideMatchOneAtATime) {
  // Random pieces on lines that are multiples of the bin height (as the
  // sweeps' are), scored a batch of slopes at a time, whole and shared, by
  // the AVX2 code and by the code for any processor, against each slope
  // alone: the same scores to the last bit. Batches of every size, slopes
  // to both ends of the sweep, columns up to the widest a piece can have,
  // lines near both edges only; a line off the bins' grid, whole pieces
  // with phases, shared ones without, and shared ones on lines out of
  // order take the slopes one at a time.
  std::mt19937_64 draw(5656);
  const uint32_t width = 2550, height = 3300;
  NaivePage shape(width, 8);
  BitmapHeader* header = shape.to_bitmap();
  header->height = height;
  for (uint32_t bin_height : {1u, 2u, 4u, 16u}) {
    for (size_t count : {size_t{0}, size_t{5}, size_t{7001}}) {
      std::vector<Piece> pieces(count);
      for (Piece& p : pieces)
        p = Piece{static_cast<uint16_t>(draw() % width), static_cast<uint16_t>(draw() % 1025),
                  static_cast<int32_t>(draw() % (height / bin_height) * bin_height)};
      if (count > 0) pieces.back().x = static_cast<uint16_t>(width - 1);
      std::stable_sort(pieces.begin(), pieces.end(),
                       [](const Piece& a, const Piece& b) { return a.y < b.y; });
      std::vector<Piece> off_grid = pieces;
      if (bin_height > 1 && count > 0) off_grid.back().y += 1;
      // Lines out of order (the shared slopes take their lines in order).
      std::vector<Piece> out_of_order = pieces;
      if (count > 0) std::rotate(out_of_order.begin(), out_of_order.begin() + count / 2, out_of_order.end());
      // Pieces only near the top and the bottom, a blank page between them:
      // the shared slopes' window of bins jumps over the blank.
      std::vector<Piece> apart = pieces;
      for (Piece& p : apart)
        if (p.y >= 200 && p.y < static_cast<int32_t>(height) - 200)
          p.y = p.y < static_cast<int32_t>(height / 2) ? 100 : static_cast<int32_t>(height) - 100;
      std::stable_sort(apart.begin(), apart.end(),
                       [](const Piece& a, const Piece& b) { return a.y < b.y; });
      for (const std::vector<Piece>* which : {&pieces, &off_grid, &out_of_order, &apart}) {
        const PieceList list = list_of(*which);
        const std::string kind = which == &off_grid       ? ", a line off the grid"
                                 : which == &out_of_order ? ", lines out of order"
                                 : which == &apart        ? ", a blank between"
                                                          : "";
        for (uint32_t phases : {1u, 4u}) {
          Profile profile(header, bin_height, kProfileMaxDegrees, phases);
          for (size_t batch = 1; batch <= Profile::kSlopeBatch; batch += 3) {
            for (double from : {-6.0, -0.3, 5.3}) {
              double slopes[Profile::kSlopeBatch];
              for (size_t k = 0; k < batch; ++k)
                slopes[k] = std::tan(std::min(from + 0.1 * static_cast<double>(k), 6.0) * M_PI / 180);
              for (bool shared : {false, true}) {
                // Whole pieces as before; shared ones with the sweep's
                // phases, and without them on the pieces as drawn.
                if (shared ? phases == 1 && which != &pieces
                           : which == &out_of_order || which == &apart)
                  continue;
                // The shared slopes of bins of 2 and 16 lines take the same
                // code as those of 1 and 4; a batch of 4 lies between 1 and 7.
                if (shared && (bin_height == 2 || bin_height == 16 || batch == 4)) continue;
                const std::string what =
                    std::to_string(count) + " pieces, bins of " + std::to_string(bin_height) +
                    ", " + std::to_string(phases) + " phases, " + std::to_string(batch) +
                    " slopes from " + std::to_string(from) + kind + (shared ? ", shared" : "");
                for (bool baseline : {false, true}) {
                  test_hooks().skew_profile_baseline_cpu = baseline;
                  Score got[Profile::kSlopeBatch];
                  profile.score_slopes(list, slopes, batch, got, shared);
                  test_hooks().skew_profile_baseline_cpu = false;
                  for (size_t k = 0; k < batch; ++k) {
                    const Score want = profile.score(list, slopes[k], shared);
                    EXPECT_EQ(got[k].all, want.all) << what << ", slope " << k << (baseline ? ", baseline" : "");
                    EXPECT_EQ(got[k].inner, want.inner) << what << ", slope " << k << (baseline ? ", baseline" : "");
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  header->height = 8;
  free_naive_bitmap(header);
}

// The measure the way before (lib/base/test_hooks.h: plain, each mean
// column by a division and the additions four at a time; whole pieces,
// the sweeps adding eight-byte pieces into bins of each sweep's own; the
// coarse sweep's slopes side by side by the code for any processor) and
// now: the same pieces and the same answer to the last bit on random pages
// of every style and on sloping word lines, the same answer on every
// corpus page. The pieces are compared too with with_pieces.
void expect_same_both_ways(const NaivePage& page, uint32_t resolution, const std::string& what,
                           bool with_pieces = true,
                           bool TestHooks::*way = &TestHooks::skew_profile_plain) {
  BitmapHeader* b = page.to_bitmap();
  test_hooks().*way = true;
  const SkewProfileResult plain = profile_skew(b, resolution);
  test_hooks().*way = false;
  const SkewProfileResult now = profile_skew(b, resolution);
  if (with_pieces) {
    test_hooks().*way = true;
    const Pieces plain_pieces = collect_pieces(b, coarse_lines(resolution));
    test_hooks().*way = false;
    const Pieces pieces = collect_pieces(b, coarse_lines(resolution));
    EXPECT_TRUE(pieces.all.flat() == plain_pieces.all.flat()) << what;
    EXPECT_TRUE(pieces.coarse.flat() == plain_pieces.coarse.flat()) << what;
  }
  free_naive_bitmap(b);
  EXPECT_EQ(now.confident, plain.confident) << what;
  EXPECT_EQ(now.degrees, plain.degrees) << what;
  EXPECT_EQ(now.skew, plain.skew) << what;
  EXPECT_EQ(now.peak_ratio, plain.peak_ratio) << what;
}

TEST(SkewProfileParts, TheWayBeforeGivesTheSameAnswers) {
  const struct {
    uint32_t width, height, resolution;
    PageStyle style;
  } cases[] = {{33, 90, 0, PageStyle::Mixed},       {900, 700, 300, PageStyle::Text},
               {1283, 500, 150, PageStyle::Noise},   {700, 400, 75, PageStyle::LongRuns},
               {2047, 300, 0, PageStyle::Text},      {640, 480, 100, PageStyle::Mixed}};
  uint64_t seed = 5300;
  for (const auto& c : cases) {
    const NaivePage page = random_page(c.width, c.height, ++seed, c.style);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    expect_same_both_ways(page, c.resolution, what);
    expect_same_both_ways(page, c.resolution, what + ", whole pieces", false,
                          &TestHooks::skew_profile_whole_pieces);
    expect_same_both_ways(page, c.resolution, what + ", any processor", false,
                          &TestHooks::skew_profile_baseline_cpu);
    expect_same_both_ways(page, c.resolution, what + ", fine slopes one at a time", false,
                          &TestHooks::skew_profile_fine_one_slope);
  }
  // Word lines sloping both ways give confident answers to compare.
  for (double degrees : {-2.5, 0.3, 4.0}) {
    NaivePage page(1500, 1200);
    const double t = std::tan(degrees * M_PI / 180);
    for (uint32_t top = 60; top + 80 < 1200; top += 45)
      for (uint32_t x = 40; x < 1460; ++x) {
        if ((x / 70) % 3 == 2) continue;  // gaps between words
        const int64_t lift = static_cast<int64_t>(std::floor(x * t));
        for (uint32_t dy = 0; dy < 14; ++dy) {
          const int64_t y = int64_t{top} + dy - lift;
          if (y >= 0 && y < 1200) page.set(x, static_cast<uint32_t>(y), true);
        }
      }
    expect_same_both_ways(page, 300, "word lines at " + std::to_string(degrees));
    expect_same_both_ways(page, 300, "word lines at " + std::to_string(degrees) + ", whole pieces",
                          false, &TestHooks::skew_profile_whole_pieces);
    for (uint32_t resolution : {150u, 75u})
      expect_same_both_ways(page, resolution,
                            "word lines at " + std::to_string(degrees) + ", " +
                                std::to_string(resolution) + " dpi",
                            true);
    for (uint32_t resolution : {300u, 150u, 75u})
      expect_same_both_ways(page, resolution,
                            "word lines at " + std::to_string(degrees) + ", " +
                                std::to_string(resolution) + " dpi, fine slopes one at a time",
                            false, &TestHooks::skew_profile_fine_one_slope);
  }
}

// The way before (plain: the sweeps' slopes one at a time, the runs
// through the iterator, ...), the sweeps' slopes side by side by the code
// for any processor, and the fine sweep's slopes one at a time: the same
// answers on every corpus page, each page loaded once. (The pieces of every corpus page are held
// to their pixels above.)
TEST(SkewProfileParts, TheWayBeforeGivesTheSameAnswersOnEveryCorpusPage) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) {
    BitmapHeader* b = load_page(page_file(id)).to_bitmap();
    const SkewProfileResult now = profile_skew(b);
    for (bool TestHooks::*way : {&TestHooks::skew_profile_plain, &TestHooks::skew_profile_baseline_cpu,
                                 &TestHooks::skew_profile_fine_one_slope}) {
      test_hooks().*way = true;
      const SkewProfileResult before = profile_skew(b);
      test_hooks().*way = false;
      const std::string what = id + (way == &TestHooks::skew_profile_plain           ? ", plain"
                                     : way == &TestHooks::skew_profile_baseline_cpu ? ", any processor"
                                                                                     : ", fine slopes one at a time");
      EXPECT_EQ(now.confident, before.confident) << what;
      EXPECT_EQ(now.degrees, before.degrees) << what;
      EXPECT_EQ(now.skew, before.skew) << what;
      EXPECT_EQ(now.peak_ratio, before.peak_ratio) << what;
    }
    free_naive_bitmap(b);
  }
}

TEST(SkewProfileParts, WholePiecesGiveTheSameAnswersOnEveryCorpusPage) {
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages)
    expect_same_both_ways(load_page(page_file(id)), 0, id, false,
                          &TestHooks::skew_profile_whole_pieces);
}

}  // namespace
}  // namespace qz::test
