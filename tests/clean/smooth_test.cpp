// Smoothing and doubling: hand-made edges, the run at column 0 of a row
// that starts black, random pages against a pixel model of the pass, the
// export ImageSmooth (the amount back to 0 on every exit), and the
// doubling mask of QZ_DOUBLE.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/row_bytes.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/smooth.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// ---- The model -------------------------------------------------------------

// The end (exclusive) of the stretch of one colour that holds column x.
uint32_t stretch_end(const std::vector<uint8_t>& row, uint32_t x) {
  uint32_t e = x;
  while (e < row.size() && row[e] == row[x]) ++e;
  return e;
}

// One pass along the rows, pixel by pixel: the runs of each row are found
// by scanning it, the row above is the one smoothed already.
NaivePage model_pass(const NaivePage& page, int n) {
  NaivePage r = page;
  if (n <= 0) return r;
  for (uint32_t y = 1; y + 1 < page.height(); ++y) {
    const std::vector<uint8_t>& above = r.row(y - 1);
    const std::vector<uint8_t>& below = page.row(y + 1);
    const std::vector<uint8_t> row = page.row(y);
    std::vector<uint32_t> starts;  // run starts, then the width
    for (uint32_t x = 0; x < row.size(); x = stretch_end(row, x)) starts.push_back(x);
    starts.push_back(static_cast<uint32_t>(row.size()));
    const size_t count = starts.size() - 1;
    for (size_t i = 1; i < count;) {
      const uint32_t s = starts[i], e = starts[i + 1];
      if (e - s <= static_cast<uint32_t>(n) && i + 1 < count && stretch_end(above, s - 1) > e &&
          stretch_end(below, s - 1) > e && above[s - 1] != below[s - 1]) {
        r.fill(y, s, starts[i + 2], row[s - 1] != 0);
        i += 2;
      } else {
        ++i;
      }
    }
  }
  return r;
}

NaivePage model_step(const NaivePage& page, int n) {
  return model_pass(model_pass(page, n).transposed(), n).transposed();
}

NaivePage page_of_rows(const std::vector<std::string>& rows) {
  NaivePage p(static_cast<uint32_t>(rows.at(0).size()), 0);
  for (const std::string& r : rows) {
    std::vector<uint8_t> row;
    for (char c : r) row.push_back(c == '#' ? 1 : 0);
    p.add_row(row);
  }
  return p;
}

class SmoothTest : public NaivePageTest {
 protected:
  template <class Op>
  NaivePage run(const NaivePage& page, Op op) {
    BitmapHeader* b = page.to_bitmap(0);
    op(b);
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    return out;
  }
  NaivePage pass(const NaivePage& page, int n) {
    return run(page, [&](BitmapHeader* b) { smooth_pass(b, n); });
  }
  NaivePage step(const NaivePage& page, int n) {
    return run(page, [&](BitmapHeader* b) { smooth_step(b, SmoothParams{n}); });
  }
};

// ---- Hand-made edges -------------------------------------------------------------

TEST_F(SmoothTest, ShortRunsOnAStepOfAnEdgeGo) {
  struct Case {
    const char* what;
    int n;
    std::vector<std::string> page;
    std::string middle;  // the middle row afterwards
  } cases[] = {
      {"a bump below a black edge goes", 1,
       {"##########", "....#.....", ".........."}, ".........."},
      {"a notch above a white edge fills", 2,
       {"##########", "###..#####", ".........."}, "##########"},
      {"the colours may be the other way round", 1,
       {"..........", "....#.....", "##########"}, ".........."},
      {"a run longer than the amount stays", 1,
       {"##########", "....##....", ".........."}, "....##...."},
      {"a run of exactly the amount goes", 2,
       {"##########", "....##....", ".........."}, ".........."},
      {"above and below of one colour: it stays", 1,
       {"##########", "....#.....", "##########"}, "....#....."},
      {"the line above ends at the run's end: it stays", 1,
       {"#####.....", "....#.....", ".........."}, "....#....."},
      {"the line below ends at the run's end: it stays", 1,
       {"##########", "....#.....", "#####....."}, "....#....."},
      {"the last run has none after it: it stays", 1,
       {"##########", ".........#", ".........."}, ".........#"},
      // The run at column 0 of a row that starts black has no column
      // before it: it stays; one column further it goes.
      {"a row that starts black keeps its first run", 1,
       {"##########", "#.........", ".........."}, "#........."},
      {"the same run at column 1 goes", 1,
       {"##########", ".#........", ".........."}, ".........."},
      // After a merge the walk goes on after the merged run: the next
      // black run is a candidate of its own.
      {"two bumps in a row both go", 1,
       {"##########", "..#.#.....", ".........."}, ".........."},
  };
  for (const Case& c : cases) {
    const NaivePage page = page_of_rows(c.page);
    const NaivePage want = page_of_rows({c.page[0], c.middle, c.page[2]});
    EXPECT_TRUE(same_page(want, pass(page, c.n))) << c.what;
    EXPECT_TRUE(same_page(want, model_pass(page, c.n))) << c.what;
  }
}

TEST_F(SmoothTest, FirstAndLastRowsAndSmallPagesStay) {
  // Bumps on the first and last rows have no row beyond them.
  const NaivePage page =
      page_of_rows({"....#.....", "##########", "..........", "##########", "....#....."});
  EXPECT_TRUE(same_page(page, pass(page, 3)));
  for (const NaivePage& small : {NaivePage(0, 0), NaivePage(5, 0), NaivePage(0, 4),
                                 page_of_rows({"#.#.#"}), page_of_rows({"#.#", ".#."})}) {
    EXPECT_TRUE(same_page(small, pass(small, 2)));
    EXPECT_TRUE(same_page(small, step(small, 2)));
  }
}

TEST_F(SmoothTest, TheStepSmoothsRowsThenColumns) {
  // A one-pixel bump on a vertical edge goes in the column pass.
  const NaivePage page = page_of_rows({"##...", "##...", "###..", "##...", "##..."});
  const NaivePage want = page_of_rows({"##...", "##...", "##...", "##...", "##..."});
  EXPECT_TRUE(same_page(page, pass(page, 1)));
  shown.clear();
  EXPECT_TRUE(same_page(want, step(page, 1)));
  EXPECT_EQ(shown, "\nSMOOTHING ... \nPROCESSING ... \nPROCESSING ... ");
  // An amount of 0 or less reports and changes nothing.
  for (int n : {0, -1, -32768}) {
    shown.clear();
    EXPECT_TRUE(same_page(page, step(page, n)));
    EXPECT_EQ(shown, "");
  }
}

TEST_F(SmoothTest, RandomPagesAgreeWithTheModel) {
  uint64_t seed = 40;
  for (PageStyle style : {PageStyle::Text, PageStyle::Noise, PageStyle::Mixed, PageStyle::LongRuns}) {
    for (auto [w, h] : {std::pair{61u, 40u}, std::pair{300u, 25u}, std::pair{3u, 50u}}) {
      const NaivePage page = random_page(w, h, ++seed, style);
      for (int n : {1, 2, 3, 6}) {
        EXPECT_TRUE(same_page(model_pass(page, n), pass(page, n))) << w << " " << n;
        EXPECT_TRUE(same_page(model_step(page, n), step(page, n))) << w << " " << n;
      }
    }
  }
}

// Real scans: pieces of corpus pages (text, specks, dot shading) against
// the model.
TEST_F(SmoothTest, CorpusPiecesAgreeWithTheModel) {
  for (const char* id : {"messy-scan", "dot-shading", "specks"}) {
    const std::string file = page_file(id);
    if (file.empty()) GTEST_SKIP() << id << " is missing";
    const NaivePage whole = load_page(file);
    ASSERT_GE(whole.width(), 1000u);
    ASSERT_GE(whole.height(), 1500u);
    NaivePage piece(600, 0);
    for (uint32_t y = 1000; y < 1400; ++y) {
      piece.add_row(std::vector<uint8_t>(whole.row(y).begin() + 300, whole.row(y).begin() + 900));
    }
    bool changed = false;
    for (int n : {1, 2, 4}) {
      const NaivePage want = model_step(piece, n);
      EXPECT_TRUE(same_page(want, step(piece, n))) << id << " " << n;
      changed = changed || !(want == piece);
    }
    EXPECT_TRUE(changed) << id << ": smoothing found nothing to do";
  }
}

// ---- Rows of bits against the runs --------------------------------------------------

// A page of ragged edges: each row is the one above with a few short
// stretches flipped, now and then a fresh row; so rows and columns both
// hold long runs with steps of a pixel or a few on their edges.
NaivePage ragged_page(uint32_t w, uint32_t h, uint64_t seed) {
  std::mt19937_64 rng(seed);
  NaivePage p(w, 0);
  std::vector<uint8_t> row(w);
  for (uint32_t y = 0; y < h; ++y) {
    if (y == 0 || rng() % 16 == 0) {
      uint8_t c = rng() & 1;
      for (uint32_t x = 0; x < w; ++x) {
        if (rng() % 40 == 0) c ^= 1;
        row[x] = c;
      }
    }
    for (uint64_t flips = w ? rng() % (w / 8 + 2) : 0; flips > 0; --flips) {
      const uint32_t at = static_cast<uint32_t>(rng() % w);
      const uint32_t len = 1 + static_cast<uint32_t>(rng() % (rng() % 4 ? 2 : 9));
      for (uint32_t x = at; x < std::min(w, at + len); ++x) row[x] ^= 1;
    }
    p.add_row(row);
  }
  return p;
}

// Smooths copies of the page with the header's width set to width (rows
// longer than it are cut, shorter ones end white) on rows of bits and on
// the runs, and expects the same bytes in every row. Returns whether the
// step changed the page.
bool paths_agree(const BitmapHeader& page, uint32_t width, int n, const std::string& what) {
  struct RunsOnly {
    RunsOnly() { smooth_use_runs_only_for_tests(true); }
    ~RunsOnly() { smooth_use_runs_only_for_tests(false); }
  };
  BitmapHeader* bits = copy_bitmap(&page);
  BitmapHeader* runs = copy_bitmap(&page);
  bits->width = runs->width = width;
  const std::vector<std::vector<uint8_t>> before = row_bytes(*bits);
  smooth_step(bits, SmoothParams{n});
  {
    RunsOnly hook;
    smooth_step(runs, SmoothParams{n});
  }
  const std::vector<std::vector<uint8_t>> got = row_bytes(*bits);
  const std::vector<std::vector<uint8_t>> want = row_bytes(*runs);
  EXPECT_EQ(bits->width, runs->width) << what;
  size_t differ = 0;
  for (size_t y = 0; y < std::min(got.size(), want.size()); ++y) {
    if (got[y] != want[y] && ++differ <= 3) ADD_FAILURE() << what << ": row " << y << " differs";
  }
  EXPECT_EQ(got.size(), want.size()) << what;
  free_bitmap(bits, true);
  free_bitmap(runs, true);
  return want != before;
}

// Both passes on rows of bits give the bytes of the passes on the runs:
// random pages of every style, widths and heights on both sides of 64
// (the words and the 64 x 64 transposes), amounts beyond a word, rows
// longer and shorter than the page's width, and every corpus page.
TEST_F(SmoothTest, RowsOfBitsGiveTheBytesOfTheRuns) {
  std::mt19937_64 rng(41);
  const uint32_t sides[] = {0, 1, 2, 3, 5, 63, 64, 65, 127, 128, 129, 300};
  int changed = 0;
  for (int round = 0; round < 160; ++round) {
    const uint32_t w = round < 144 ? sides[round % 12] : 1 + static_cast<uint32_t>(rng() % 700);
    const uint32_t h = round < 144 ? sides[(round / 12) % 12] : 1 + static_cast<uint32_t>(rng() % 200);
    const NaivePage page = round % 5 == 4 && w > 0 ? random_page(w, h, rng(), static_cast<PageStyle>(round % 4))
                                          : ragged_page(w, h, rng());
    const int n = std::array{1, 1, 2, 3, 6, 70, 200}[round % 7];
    // The width as the page's, cut by a few pixels, or past the rows.
    const int64_t cut = std::array<int64_t, 4>{0, 0, -3, 9}[(round / 5) % 4];
    const uint32_t width = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{w} + cut));
    const std::string what = std::to_string(w) + "x" + std::to_string(h) + " n " + std::to_string(n) +
                             " width " + std::to_string(width);
    BitmapHeader* b = page.to_bitmap();
    changed += paths_agree(*b, width, n, what);
    free_naive_bitmap(b);
  }
  EXPECT_GT(changed, 60);
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) {
    const int16_t h = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(h, 0) << id;
    const BitmapHeader& page = *image_slot(h)->bitmap;
    paths_agree(page, page.width, id == pages[0] ? 3 : 1, id);
    FreeImage(h);
  }
}

TEST_F(SmoothTest, TheAmountComesFromTheSettings) {
  CleanSettings settings;
  EXPECT_EQ(smooth_params(settings).amount, 0);
  settings.smooth = 4;
  EXPECT_EQ(smooth_params(settings).amount, 4);
}

TEST_F(SmoothTest, AnAbortOrFailureLeavesThePage) {
  const NaivePage page = random_page(80, 30, 9, PageStyle::Noise);
  const int32_t id = mem_current_id();
  long k = 0;
  for (;; ++k) {
    BitmapHeader* b = page.to_bitmap(0);
    const bool failed = fails_after_allocations(k, [&] { smooth_step(b, SmoothParams{2}); });
    mem_set_id(id);
    EXPECT_EQ(mem_count_blocks_with_id(kWorkId), 0u) << k;
    const NaivePage got = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    if (!failed) {
      EXPECT_TRUE(same_page(model_step(page, 2), got));
      break;
    }
    EXPECT_TRUE(same_page(page, got)) << "failing after " << k;
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(k, 30);
}

// ---- ImageSmooth --------------------------------------------------------------------

class SmoothExportTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

TEST_F(SmoothExportTest, SmoothsForTheCallOnly) {
  const NaivePage page = random_page(130, 45, 50, PageStyle::Noise);
  const int16_t h = handle_of(page, 0);
  ASSERT_EQ(ImageSmooth(h, 2), 0);
  EXPECT_TRUE(same_page(model_step(page, 2), page_of(h)));
  EXPECT_EQ(clean_settings().smooth, 0);
  // 0 and a negative amount change nothing.
  const NaivePage once = page_of(h);
  for (int16_t n : {0, -3}) {
    ASSERT_EQ(ImageSmooth(h, n), 0);
    EXPECT_TRUE(same_page(once, page_of(h)));
  }
  clean_settings().smooth = 5;  // left by an earlier run
  EXPECT_EQ(ImageSmooth(-1, 2), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(clean_settings().smooth, 0);
  EXPECT_EQ(ImageSmooth(1000, 2), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(SmoothExportTest, OutOfMemoryLeavesTheImageAndTheAmountAt0) {
  const NaivePage page = random_page(70, 30, 51, PageStyle::Text);
  const int16_t h = handle_of(page, 0);
  const long failures = fail_each_allocation(
      [&] { return ImageSmooth(h, 3); },
      [&](long k) {
        EXPECT_TRUE(same_page(page, page_of(h))) << "failing after " << k;
        EXPECT_EQ(clean_settings().smooth, 0) << "failing after " << k;
      });
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(same_page(model_step(page, 3), page_of(h)));
  EXPECT_EQ(clean_settings().smooth, 0);
}

// ---- Doubling ---------------------------------------------------------------------------

TEST_F(SmoothTest, TheDoublingMaskOfQzDouble) {
  struct Case {
    const char* value;  // null: the option absent
    int mask;
  } cases[] = {{nullptr, 3}, {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"7", 3},
               {"x", 3},     {"", 3},  {"12", 3}, {"1x", 1}, {"-1", 3}};
  for (const Case& c : cases) {
    option_remove("QZ_DOUBLE");
    if (c.value) option_put((std::string("QZ_DOUBLE=") + c.value).c_str());
    EXPECT_EQ(double_params(
        OptionValues::from_store()).mask, c.mask) << (c.value ? c.value : "absent");
  }
  option_remove("QZ_DOUBLE");
}

TEST_F(SmoothTest, DoublingByTheMask) {
  const NaivePage page = random_page(37, 11, 60, PageStyle::Mixed);
  auto doubled = [&](bool taller, bool wider) {
    NaivePage r(wider ? 74 : 37, taller ? 22 : 11);
    for (uint32_t y = 0; y < r.height(); ++y)
      for (uint32_t x = 0; x < r.width(); ++x)
        r.set(x, y, page.get(wider ? x / 2 : x, taller ? y / 2 : y));
    return r;
  };
  EXPECT_TRUE(same_page(page, run(page, [](BitmapHeader* b) { double_step(b, DoubleParams{0}); })));
  EXPECT_TRUE(same_page(doubled(true, false), run(page, [](BitmapHeader* b) { double_step(b, DoubleParams{1}); })));
  EXPECT_TRUE(same_page(doubled(false, true), run(page, [](BitmapHeader* b) { double_step(b, DoubleParams{2}); })));
  EXPECT_TRUE(same_page(doubled(true, true), run(page, [](BitmapHeader* b) { double_step(b, DoubleParams{3}); })));
  // Through the option: "1" doubles only the height, "7" and "x" both.
  for (auto [value, taller, wider] : {std::tuple{"1", true, false}, std::tuple{"7", true, true},
                                      std::tuple{"x", true, true}, std::tuple{"0", false, false}}) {
    option_put((std::string("QZ_DOUBLE=") + value).c_str());
    EXPECT_TRUE(same_page(doubled(taller, wider),
                          run(page, [](BitmapHeader* b) { double_step(b, double_params(
                              OptionValues::from_store())); })))
        << value;
  }
  option_remove("QZ_DOUBLE");
}

// A page that would pass 32,767 either way is left as it is.
TEST_F(SmoothTest, DoublingBeyondTheLargestPageIsRefused) {
  const NaivePage wide = random_page(16384, 2, 61, PageStyle::Text);
  shown.clear();
  EXPECT_TRUE(same_page(wide, run(wide, [](BitmapHeader* b) { double_step(b, DoubleParams{3}); })));
  EXPECT_EQ(shown, "\nDOUBLING TO 32768 x 4 REFUSED: THE NEW SIZE IS ABOVE 32767");
  // Only the height doubles: that fits.
  EXPECT_EQ(run(wide, [](BitmapHeader* b) { double_step(b, DoubleParams{1}); }).height(), 4u);
  const NaivePage tall(2, 16384);
  EXPECT_TRUE(same_page(tall, run(tall, [](BitmapHeader* b) { double_step(b, DoubleParams{1}); })));
  EXPECT_EQ(run(NaivePage(16383, 1), [](BitmapHeader* b) { double_step(b, DoubleParams{3}); }).width(),
            32766u);
}

}  // namespace
}  // namespace qz::test
