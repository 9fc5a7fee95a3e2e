// Magnification: the column map on hand-made rows, shrinking that keeps
// every black run, the vertical repeat and drop, exact sizes, refused
// factors, random pages against a model that paints pixel rows, tracks,
// and the export ImageMagnify (twice the size and back, bad targets, out
// of memory).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/magnify.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// ---- The model -------------------------------------------------------------

uint32_t column_map(uint64_t x, uint64_t old_width, uint64_t new_width) {
  if (x == 0) return 0;
  if (x == old_width) return static_cast<uint32_t>(new_width);
  return static_cast<uint32_t>((x * new_width + old_width / 2) / old_width);
}

// The runs of a pixel row, found by scanning it: {start, end, black}.
struct PixelRun {
  uint32_t start, end;
  bool black;
};
std::vector<PixelRun> scan_runs(const std::vector<uint8_t>& row) {
  std::vector<PixelRun> out;
  for (uint32_t x = 0; x < row.size();) {
    uint32_t e = x;
    while (e < row.size() && row[e] == row[x]) ++e;
    out.push_back({x, e, row[x] != 0});
    x = e;
  }
  return out;
}

// Old pixel x covers new pixels map[x] .. map[x + 1] - 1.
NaivePage model_widen(const NaivePage& p, uint32_t w2) {
  NaivePage r(w2, p.height());
  for (uint32_t y = 0; y < p.height(); ++y)
    for (uint32_t x = 0; x < p.width(); ++x)
      if (p.get(x, y)) r.fill(y, column_map(x, p.width(), w2), column_map(x + 1, p.width(), w2), true);
  return r;
}

// Every black run [a, b) is painted over [map[a], map[b]), at least one
// pixel, its start at most the last column.
NaivePage model_shrink(const NaivePage& p, uint32_t w2) {
  NaivePage r(w2, p.height());
  for (uint32_t y = 0; y < p.height(); ++y) {
    for (const PixelRun& run : scan_runs(p.row(y))) {
      if (!run.black) continue;
      int64_t a = column_map(run.start, p.width(), w2);
      int64_t b = column_map(run.end, p.width(), w2);
      if (a > w2 - 1) a = w2 - 1;
      if (b <= a) b = a + 1;
      r.fill(y, a, b, true);
    }
  }
  return r;
}

// Every run end e moves to floor(e * factor).
NaivePage model_old(const NaivePage& p, double factor, uint32_t w2) {
  NaivePage r(w2, p.height());
  for (uint32_t y = 0; y < p.height(); ++y) {
    for (const PixelRun& run : scan_runs(p.row(y))) {
      if (!run.black) continue;
      r.fill(y, static_cast<int64_t>(std::floor(run.start * factor)),
             static_cast<int64_t>(std::floor(run.end * factor)), true);
    }
  }
  return r;
}

// The old row of every new row, the accumulator walked as described.
std::vector<int64_t> model_rows(uint32_t count, double factor) {
  std::vector<int64_t> rows;
  double acc = 0;
  if (factor > 1) {
    for (uint32_t k = 1; k <= count; ++k) {
      rows.push_back(k - 1);
      while (acc < k) {
        rows.push_back(k - 1);
        acc += 1 / (factor - 1);
      }
    }
  } else {
    for (uint32_t k = 0; k < count; ++k) {
      if (acc < k) {
        acc += 1 / (1 - factor);
      } else {
        rows.push_back(k);
      }
    }
  }
  return rows;
}

// The page's rows in that order; -1 (or beyond the page) a white row.
NaivePage pick_rows(const NaivePage& p, const std::vector<int64_t>& rows) {
  NaivePage r(p.width(), 0);
  for (int64_t y : rows) {
    if (y >= 0 && y < p.height()) {
      r.add_row(p.row(static_cast<uint32_t>(y)));
    } else {
      r.add_row(std::vector<uint8_t>(p.width(), 0));
    }
  }
  return r;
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

// A page whose row y holds one black pixel at column y (the rows are told
// apart by it).
NaivePage numbered_rows(uint32_t count) {
  NaivePage p(count, count);
  for (uint32_t y = 0; y < count; ++y) p.set(y, y, true);
  return p;
}

class MagnifyTest : public NaivePageTest {
 protected:
  // Runs op on a bitmap of the page (rows in blocks of exactly their size,
  // so an overrun trips the guard) and reads the result back.
  template <class Op>
  NaivePage run(const NaivePage& page, Op op, int* result = nullptr) {
    BitmapHeader* b = page.to_bitmap(0);
    const int r = op(b);
    if (result) *result = r;
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    return out;
  }
  NaivePage horizontal(const NaivePage& page, double factor, bool old = false, int* result = nullptr) {
    return run(page, [&](BitmapHeader* b) { return magnify_horizontal(b, factor, {old}); }, result);
  }
  NaivePage vertical(const NaivePage& page, double factor, int* result = nullptr) {
    return run(page, [&](BitmapHeader* b) { return magnify_vertical(b, factor); }, result);
  }
  NaivePage to_size(const NaivePage& page, int32_t w, int32_t h, bool old = false,
                    int* result = nullptr) {
    return run(page, [&](BitmapHeader* b) { return magnify_to_size(b, w, h, {old}); }, result);
  }
};

// ---- Hand-made rows ----------------------------------------------------------

TEST_F(MagnifyTest, WideningMovesEveryBoundaryByTheColumnMap) {
  // 100 -> 150: a boundary at column 1 moves to (150 + 50) / 100 = 2, one at
  // column 3 to (450 + 50) / 100 = 5.
  NaivePage page(100, 1);
  page.fill(0, 1, 3, true);
  NaivePage want(150, 1);
  want.fill(0, 2, 5, true);
  EXPECT_TRUE(same_page(want, horizontal(page, 1.5)));
  EXPECT_TRUE(same_page(want, to_size(page, 150, 0)));
  EXPECT_EQ(column_map(1, 100, 150), 2u);
  EXPECT_EQ(column_map(3, 100, 150), 5u);

  // A row that starts black and one that ends black keep both ends.
  const NaivePage edges = page_of_rows({"##..#..###"});
  EXPECT_TRUE(same_page(page_of_rows({"###...##...#####"}), horizontal(edges, 1.6)));
  EXPECT_TRUE(same_page(model_widen(edges, 16), horizontal(edges, 1.6)));
}

TEST_F(MagnifyTest, ShrinkingKeepsEveryBlackRun) {
  struct Case {
    const char* row;
    int32_t new_width;
    const char* want;
  } cases[] = {
      // Half keeps a 1-pixel run as a 1-pixel run.
      {"...#......", 5, "..#.."},
      // A run in the last column maps to the new width at half or less:
      // it stays inside the row, on the last column.
      {".........#", 5, "....#"},
      {"#........#", 3, "#.#"},
      {"...........#", 3, "..#"},
      // Runs that meet after the map merge; a gap of one closes.
      {"##.##.....", 4, "##.."},
      {"#.#.#.#.#.", 5, "#####"},
      // A row that starts black.
      {"###.......", 5, "##..."},
      // Every pixel black and every pixel white.
      {"##########", 3, "###"},
      {"..........", 3, "..."},
      // Down to one column: any black pixel makes it black.
      {"....#.....", 1, "#"},
      {"..........", 1, "."},
  };
  for (const Case& c : cases) {
    const NaivePage page = page_of_rows({c.row});
    const NaivePage want = page_of_rows({c.want});
    int result = 5;
    EXPECT_TRUE(same_page(want, run(page, [&](BitmapHeader* b) { return shrink_width(b, c.new_width); },
                                    &result)))
        << c.row << " to " << c.new_width;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(same_page(want, to_size(page, c.new_width, 0))) << c.row;
    EXPECT_TRUE(same_page(model_shrink(page, c.new_width), want)) << c.row;
  }
  // The factor routine takes the integer part of width x factor: 10 x 0.5.
  EXPECT_TRUE(same_page(page_of_rows({"....#"}), horizontal(page_of_rows({".........#"}), 0.5)));
}

TEST_F(MagnifyTest, TheEarlierMethodMovesRunEndsByTheFactor) {
  struct Case {
    const char* row;
    double factor;
    const char* want;
  } cases[] = {
      // Ends 2, 3, 7, 10 move to 3, 4, 10, 15.
      {"..#....###", 1.5, "...#......#####"},
      // Ends 2, 3, 4 move to 0, 1, 1: the run [3, 4) vanishes.
      {"##.#......", 0.4, "...."},
      // A row that starts black keeps its black start.
      {"###.......", 0.5, "#...."},
  };
  for (const Case& c : cases) {
    const std::string want = c.want;
    const NaivePage page = page_of_rows({c.row});
    shown.clear();
    int result = 5;
    const NaivePage got = horizontal(page, c.factor, true, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "\nHORIZONTAL MAGNIFICATION") << c.row;
    EXPECT_TRUE(same_page(model_old(page, c.factor, static_cast<uint32_t>(want.size())), got)) << c.row;
    EXPECT_TRUE(same_page(page_of_rows({want}), got)) << c.row;
  }

  // The option selects the method.
  EXPECT_FALSE(magnify_params(OptionValues::from_store()).old_method);
  option_put("OLD_MAGNIFY=1");
  EXPECT_TRUE(magnify_params(OptionValues::from_store()).old_method);
  option_remove("OLD_MAGNIFY");
}

TEST_F(MagnifyTest, VerticalFactorsRepeatAndDropLines) {
  struct Case {
    uint32_t count;
    double factor;
    std::vector<int64_t> rows;
  } cases[] = {
      {5, 2, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}},
      {6, 0.5, {0, 2, 4}},
      {5, 0.5, {0, 2, 4}},
      {4, 1.5, {0, 0, 1, 2, 2, 3}},
      {3, 1.5, {0, 0, 1, 2, 2}},
      {6, 0.75, {0, 2, 3, 4}},
      {2, 3, {0, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const NaivePage page = numbered_rows(c.count);
    shown.clear();
    int result = 5;
    EXPECT_TRUE(same_page(pick_rows(page, c.rows), vertical(page, c.factor, &result)))
        << c.count << " x " << c.factor;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "\nVERTICAL MAGNIFICATION");
    EXPECT_EQ(model_rows(c.count, c.factor), c.rows) << c.count << " x " << c.factor;
  }
}

TEST_F(MagnifyTest, FactorsThatChangeNothing) {
  const NaivePage page = random_page(40, 12, 1, PageStyle::Text);
  for (double factor : {0.0, -1.0, -0.5, 1.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
    for (bool old : {false, true}) {
      shown.clear();
      int result = 5;
      EXPECT_TRUE(same_page(page, horizontal(page, factor, old, &result))) << factor;
      EXPECT_EQ(result, 0);
      EXPECT_EQ(shown, "") << factor;
    }
    // The earlier method's own entry reports whatever the factor.
    shown.clear();
    EXPECT_TRUE(same_page(page, run(page, [&](BitmapHeader* b) { return magnify_horizontal_old(b, factor); })));
    EXPECT_EQ(shown, "\nHORIZONTAL MAGNIFICATION") << factor;
    shown.clear();
    int result = 5;
    EXPECT_TRUE(same_page(page, vertical(page, factor, &result))) << factor;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "\nVERTICAL MAGNIFICATION");
  }
  // Targets of 0 and the page's own size.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{40, 0}, std::pair{0, 12}, std::pair{40, 12}}) {
    shown.clear();
    int result = 5;
    EXPECT_TRUE(same_page(page, to_size(page, w, h, false, &result)));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "");
  }
}

// A factor that gives a page without pixels or lines, or one above 32,767
// either way, leaves the page as it is with a level-3 message.
TEST_F(MagnifyTest, SizesOutOfRangeAreRefusedAndLeaveThePage) {
  const NaivePage page = random_page(50, 10, 2, PageStyle::Mixed);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<int(BitmapHeader*)> op;
    const char* message;
  } cases[] = {
      {"width 0", [](BitmapHeader* b) { return magnify_horizontal(b, 0.01, {}); },
       "\nHORIZONTAL MAGNIFICATION BY 0.01 REFUSED: THE NEW SIZE IS OUTSIDE 1..32767"},
      {"width 0, earlier method", [](BitmapHeader* b) { return magnify_horizontal(b, 0.01, {true}); },
       "\nHORIZONTAL MAGNIFICATION\nHORIZONTAL MAGNIFICATION BY 0.01 REFUSED: THE NEW SIZE IS OUTSIDE "
       "1..32767"},
      {"width 50000", [](BitmapHeader* b) { return magnify_horizontal(b, 1000, {}); },
       "\nHORIZONTAL MAGNIFICATION BY 1000 REFUSED: THE NEW SIZE IS OUTSIDE 1..32767"},
      {"width 32775", [](BitmapHeader* b) { return magnify_horizontal(b, 655.5, {}); },
       "\nHORIZONTAL MAGNIFICATION BY 655.5 REFUSED: THE NEW SIZE IS OUTSIDE 1..32767"},
      {"infinite width", [inf](BitmapHeader* b) { return magnify_horizontal(b, inf, {}); },
       "\nHORIZONTAL MAGNIFICATION BY inf REFUSED: THE NEW SIZE IS OUTSIDE 1..32767"},
      {"shrink to 0", [](BitmapHeader* b) { return shrink_width(b, 0); },
       "\nSHRINKING TO WIDTH 0 REFUSED: THE NEW SIZE IS OUTSIDE 1..32767"},
      {"no lines", [](BitmapHeader* b) { return magnify_vertical(b, 0.05); },
       "\nVERTICAL MAGNIFICATION\nVERTICAL MAGNIFICATION BY 0.05 REFUSED: THE NEW SIZE IS OUTSIDE "
       "1..32767"},
      {"32770 lines", [](BitmapHeader* b) { return magnify_vertical(b, 3277); },
       "\nVERTICAL MAGNIFICATION\nVERTICAL MAGNIFICATION BY 3277 REFUSED: THE NEW SIZE IS OUTSIDE "
       "1..32767"},
      {"infinite lines", [inf](BitmapHeader* b) { return magnify_vertical(b, inf); },
       "\nVERTICAL MAGNIFICATION\nVERTICAL MAGNIFICATION BY inf REFUSED: THE NEW SIZE IS OUTSIDE "
       "1..32767"},
      {"negative target", [](BitmapHeader* b) { return magnify_to_size(b, -1, 5, {}); },
       "\nMAGNIFICATION TO -1 x 5 REFUSED: THE NEW SIZE IS OUTSIDE 0..32767"},
      {"target 70000", [](BitmapHeader* b) { return magnify_to_size(b, 10, 70000, {}); },
       "\nMAGNIFICATION TO 10 x 70000 REFUSED: THE NEW SIZE IS OUTSIDE 0..32767"},
  };
  for (const Case& c : cases) {
    shown.clear();
    int result = 5;
    EXPECT_TRUE(same_page(page, run(page, c.op, &result))) << c.what;
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(shown, c.message) << c.what;
  }
  // The widest page is made.
  EXPECT_EQ(horizontal(random_page(5, 3, 3, PageStyle::Noise), 6553.5).width(), 32767u);
}

TEST_F(MagnifyTest, MagnifyToSizeGivesTheExactSize) {
  const NaivePage page = random_page(97, 41, 4, PageStyle::Mixed);
  for (bool old : {false, true}) {
    for (auto [w, h] : {std::pair{194, 82}, std::pair{48, 20}, std::pair{300, 41}, std::pair{97, 100},
                        std::pair{1, 1}, std::pair{13, 7}, std::pair{96, 40}, std::pair{98, 42}}) {
      const NaivePage got = to_size(page, w, h, old);
      ASSERT_EQ(got.width(), static_cast<uint32_t>(w));
      ASSERT_EQ(got.height(), static_cast<uint32_t>(h));
      // Horizontally by the method for the factor, vertically by the
      // accumulator, cut or padded with white at the bottom.
      NaivePage across = page;
      if (w != 97) {
        across = old ? model_old(page, static_cast<double>(w) / 97, w)
                     : w > 97 ? model_widen(page, w) : model_shrink(page, w);
      }
      std::vector<int64_t> rows;
      if (h == 41) {
        for (int64_t y = 0; y < 41; ++y) rows.push_back(y);
      } else {
        rows = model_rows(41, static_cast<double>(h) / 41);
        rows.resize(h, -1);
      }
      EXPECT_TRUE(same_page(pick_rows(across, rows), got)) << w << " x " << h << " old " << old;
    }
  }
}

TEST_F(MagnifyTest, PagesWithoutPixelsOrLinesBecomeWhite) {
  const NaivePage empty_rows(0, 6);
  EXPECT_TRUE(same_page(NaivePage(9, 6), to_size(empty_rows, 9, 0)));
  EXPECT_TRUE(same_page(NaivePage(9, 6), to_size(empty_rows, 9, 0, true)));
  const NaivePage no_lines(7, 0);
  EXPECT_TRUE(same_page(NaivePage(7, 4), to_size(no_lines, 0, 4)));
  EXPECT_TRUE(same_page(NaivePage(3, 2), to_size(NaivePage(0, 0), 3, 2)));
  // The factor routines have nothing to scale there: refused.
  int result = 5;
  EXPECT_TRUE(same_page(empty_rows, horizontal(empty_rows, 2, false, &result)));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(same_page(no_lines, vertical(no_lines, 2, &result)));
  EXPECT_EQ(result, -1);
}

// ---- Random pages --------------------------------------------------------------

TEST_F(MagnifyTest, RandomPagesAgreeWithTheModel) {
  uint64_t seed = 100;
  for (PageStyle style : {PageStyle::Mixed, PageStyle::Noise, PageStyle::LongRuns, PageStyle::Text}) {
    for (uint32_t width : {1u, 7u, 64u, 333u, 1021u}) {
      const NaivePage page = random_page(width, 23, ++seed, style);
      for (double f : {2.0, 0.5, 1.5, 0.3, 3.7, 0.77, 1.01, 0.999, 1.0 / 3}) {
        const double w2 = std::floor(width * f);
        if (w2 >= 1) {
          const uint32_t nw = static_cast<uint32_t>(w2);
          const NaivePage want =
              nw == width ? page : f > 1 ? model_widen(page, nw) : model_shrink(page, nw);
          EXPECT_TRUE(same_page(want, horizontal(page, f))) << width << " x " << f;
          EXPECT_TRUE(same_page(model_old(page, f, nw), horizontal(page, f, true)))
              << width << " x " << f;
        }
        const double h2 = std::floor(23 * f);
        if (h2 >= 1) {
          EXPECT_TRUE(same_page(pick_rows(page, model_rows(23, f)), vertical(page, f)))
              << width << " x " << f;
        }
      }
    }
  }
}

// Twice the size repeats every pixel and line; half of that is the page.
TEST_F(MagnifyTest, TwiceTheSizeAndBack) {
  for (PageStyle style : {PageStyle::Mixed, PageStyle::Noise, PageStyle::LongRuns}) {
    const NaivePage page = random_page(517, 31, 7, style);
    NaivePage twice(1034, 62);
    for (uint32_t y = 0; y < 62; ++y)
      for (uint32_t x = 0; x < 1034; ++x) twice.set(x, y, page.get(x / 2, y / 2));
    const NaivePage got = to_size(page, 1034, 62);
    EXPECT_TRUE(same_page(twice, got));
    EXPECT_TRUE(same_page(page, to_size(got, 517, 31)));
    EXPECT_TRUE(same_page(twice, vertical(horizontal(page, 2), 2)));
    EXPECT_TRUE(same_page(page, vertical(horizontal(twice, 0.5), 0.5)));
  }
}

// ---- Tracks, failures ------------------------------------------------------------

TEST_F(MagnifyTest, EveryChangeOfSizeIsTracked) {
  auto* record = static_cast<ImageRecord*>(QZ_ALLOC(sizeof(ImageRecord)));
  *record = ImageRecord{};
  ASSERT_EQ(start_tracks(record, 10), 0);
  record->track_width = 40;
  record->track_height = 20;
  set_tracked_record(record);
  BitmapHeader* b = NaivePage(40, 20).to_bitmap();
  int32_t x = 0, y = 0;

  ASSERT_EQ(magnify_to_size(b, 0, 0, {}), 0);
  EXPECT_EQ(record->track_count, 0);
  ASSERT_EQ(magnify_to_size(b, 80, 40, {}), 0);
  EXPECT_EQ(record->track_count, 2);
  ASSERT_TRUE(track_point(record, 10, 5, &x, &y));
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 10);
  ASSERT_EQ(magnify_horizontal(b, 0.5, {}), 0);
  ASSERT_EQ(magnify_vertical(b, 0.5), 0);
  EXPECT_EQ(record->track_count, 4);
  ASSERT_TRUE(track_point(record, 10, 5, &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5);
  // A refusal records nothing.
  EXPECT_EQ(magnify_horizontal(b, 0.001, {}), -1);
  EXPECT_EQ(record->track_count, 4);

  free_naive_bitmap(b);
  free_tracks(record);
  mem_free(record);
}

TEST_F(MagnifyTest, OutOfMemoryTakesTheFatalExitAndLeavesThePage) {
  const NaivePage page = random_page(120, 20, 9, PageStyle::Text);
  for (auto [w, h] : {std::pair{240, 40}, std::pair{60, 10}, std::pair{0, 33}}) {
    long k = 0;
    const int32_t id = mem_current_id();
    for (;; ++k) {
      BitmapHeader* b = page.to_bitmap(0);
      set_last_error(0);
      const bool failed = fails_after_allocations(k, [&] { magnify_to_size(b, w, h, {}); });
      mem_set_id(id);
      EXPECT_EQ(mem_count_blocks_with_id(kWorkId), 0u) << k;
      const NaivePage got = NaivePage::from_bitmap(*b);
      free_naive_bitmap(b);
      if (!failed) {
        EXPECT_EQ(got.width(), static_cast<uint32_t>(w ? w : 120));
        break;
      }
      EXPECT_EQ(last_error(), QZ_ERR_OUT_OF_MEMORY) << k;
      EXPECT_TRUE(same_page(page, got)) << "failing after " << k;
      ASSERT_LT(k, 1000);
    }
    EXPECT_GT(k, 3);
  }
}

// ---- The export ---------------------------------------------------------------------

class MagnifyExportTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

TEST_F(MagnifyExportTest, TwiceTheSizeAndBackThroughTheExport) {
  const NaivePage page = random_page(211, 37, 21, PageStyle::Mixed);
  const int16_t h = handle_of(page, 0);
  ASSERT_EQ(TbStartTracking(h), 0);
  ASSERT_EQ(ImageMagnify(h, 422, 74), 0);
  NaivePage twice(422, 74);
  for (uint32_t y = 0; y < 74; ++y)
    for (uint32_t x = 0; x < 422; ++x) twice.set(x, y, page.get(x / 2, y / 2));
  EXPECT_TRUE(same_page(twice, page_of(h)));
  int32_t x = 0, y = 0;
  ASSERT_EQ(TbTrackPoint(h, 100, 30, &x, &y), 0);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 60);
  ASSERT_EQ(ImageMagnify(h, 211, 37), 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  // 0 keeps a dimension.
  ASSERT_EQ(ImageMagnify(h, 0, 74), 0);
  EXPECT_TRUE(same_page(pick_rows(page, model_rows(37, 2)), page_of(h)));
  ASSERT_EQ(ImageMagnify(h, 0, 0), 0);
  EXPECT_EQ(page_of(h).height(), 74u);
  EXPECT_EQ(work_blocks(), 0u);
}

// Targets the library cannot hold are refused before anything changes: a
// width of 70000 is not taken for its low 16 bits (4464).
TEST_F(MagnifyExportTest, TargetsOutsideTheRangeAreRefused) {
  const NaivePage page = random_page(60, 20, 22, PageStyle::Text);
  const int16_t h = handle_of(page);
  struct Case {
    int32_t width;
    uint32_t height;
  } cases[] = {{70000, 0},      {-1, 0},          {32768, 10},          {0, 70000},
               {0, 32768},      {0, 0xFFFFFFFFu}, {INT32_MIN, 0x8000u}, {INT32_MAX, 5}};
  for (const Case& c : cases) {
    set_last_error(0);
    EXPECT_EQ(ImageMagnify(h, c.width, c.height), -1) << c.width << " " << c.height;
    EXPECT_EQ(TbError(), 4006);
    EXPECT_TRUE(same_page(page, page_of(h)));
  }
  EXPECT_EQ(ImageMagnify(-1, 10, 10), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(ImageMagnify(999, 10, 10), -1);
  EXPECT_EQ(TbError(), 4005);
  // The largest target is made.
  ASSERT_EQ(ImageMagnify(h, 32767, 1), 0);
  EXPECT_EQ(page_of(h).width(), 32767u);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(MagnifyExportTest, OutOfMemoryLeavesTheImageAsItWas) {
  const NaivePage page = random_page(90, 25, 23, PageStyle::Text);
  const int16_t h = handle_of(page, 0);
  const long failures = fail_each_allocation(
      [&] { return ImageMagnify(h, 180, 50); },
      [&](long k) { EXPECT_TRUE(same_page(page, page_of(h))) << "failing after " << k; });
  EXPECT_GT(failures, 2);
  EXPECT_EQ(page_of(h).width(), 180u);
}

}  // namespace
}  // namespace qz::test
