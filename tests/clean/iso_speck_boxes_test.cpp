// The isolated-speck step takes each object's box as soon as the object is
// complete, paints its masks a row at a time, reads the removed pixels
// only on the rows the pass changed and puts kept specks back only on
// their rows, reading the page before the pass through its line records
// and the rows the pass handed over; before, it found a whole table of the
// page's objects first, painted the masks box by box, copied the page and
// combined whole pages.
// Both ways must leave the same page: every corpus page and random pages,
// four- and eight-connected objects, speck heights of one pixel (where the
// stipple rule counts specks) and more.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kit/random_page.h"
#include "lib/base/options.h"
#include "lib/clean/isolated_specks.h"
#include "lib/frame/session.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "../objects/objects_kit.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class IsoSpeckBoxesTest : public ObjectsTest {
 protected:
  void TearDown() override {
    isolated_specks_use_whole_table_for_tests(false);
    isolated_specks_paint_box_by_box_for_tests(false);
    isolated_specks_whole_page_logic_for_tests(false);
    isolated_specks_copy_before_for_tests(false);
    isolated_specks_characters_whole_page_for_tests(false);
    isolated_specks_by_object_finder_for_tests(false);
    set_iso_speck_connectivity(0);
    ObjectsTest::TearDown();
  }

  // The page's rows as run bytes after the step, by the way asked for.
  std::vector<std::vector<uint8_t>> after_step(const BitmapHeader* page, const IsoSpeckParams& p,
                                               const char* options, bool whole_table,
                                               bool copy_before = false,
                                               bool characters_whole_page = false) {
    isolated_specks_use_whole_table_for_tests(whole_table);
    isolated_specks_paint_box_by_box_for_tests(whole_table);
    isolated_specks_whole_page_logic_for_tests(whole_table);
    isolated_specks_copy_before_for_tests(copy_before);
    isolated_specks_characters_whole_page_for_tests(characters_whole_page);
    std::vector<std::vector<uint8_t>> rows;
    const int16_t result = framed(call::ImageDespeck, [] {}, [&] {
      apply_call_options(options);
      BitmapHeader* copy = copy_bitmap(page);
      isolated_specks(copy, p);
      for (uint32_t y = 0; y < copy->height; ++y) rows.push_back(row_bytes(copy->lines[y].runs));
      free_bitmap(copy, true);
      return 0;
    });
    EXPECT_EQ(result, 0);
    return rows;
  }

  // The page's rows after the speck finder's pass, its specks found through
  // the object finder's table (by_table) or straight from the run bytes,
  // the objects eight-connected (diagonal) or four-connected.
  std::vector<std::vector<uint8_t>> after_finder(const BitmapHeader* page, const IsoSpeckParams& p,
                                                 bool diagonal, bool by_table) {
    isolated_specks_by_object_finder_for_tests(by_table);
    set_iso_speck_connectivity(diagonal ? -1 : 0);
    std::vector<std::vector<uint8_t>> rows;
    const int16_t result = framed(call::ImageDespeck, [] {}, [&] {
      BitmapHeader* copy = copy_bitmap(page);
      objects_keep_order();
      find_iso_specks(copy, 0, nullptr, p.width, p.height);
      objects_free();
      for (uint32_t y = 0; y < copy->height; ++y) rows.push_back(row_bytes(copy->lines[y].runs));
      free_bitmap(copy, true);
      return 0;
    });
    EXPECT_EQ(result, 0);
    isolated_specks_by_object_finder_for_tests(false);
    set_iso_speck_connectivity(0);
    return rows;
  }
  void expect_same_finders(const BitmapHeader* page, const IsoSpeckParams& p,
                           const std::string& what, std::initializer_list<bool> ways = {false, true}) {
    for (const bool diagonal : ways) {
      const auto lean = after_finder(page, p, diagonal, false);
      const auto table = after_finder(page, p, diagonal, true);
      ASSERT_EQ(lean.size(), table.size()) << what;
      for (size_t y = 0; y < lean.size(); ++y) {
        if (lean[y] != row_bytes(page->lines[y].runs)) ++rows_cleaned_;
      }
      for (size_t y = 0; y < table.size(); ++y) {
        ASSERT_EQ(lean[y], table[y]) << what << (diagonal ? " diagonal" : "") << ", row " << y;
      }
    }
  }

  size_t rows_cleaned_ = 0;  // rows the finders changed, over the calls

  // The whole way copies the page before the pass; with copied_too the
  // streamed way with only that copy is compared as well.
  void expect_same_both_ways(const BitmapHeader* page, const IsoSpeckParams& p, const char* options,
                             const std::string& what, bool copied_too = false) {
    const auto streamed = after_step(page, p, options, false);
    const auto whole = after_step(page, p, options, true);
    ASSERT_EQ(streamed.size(), whole.size()) << what;
    for (size_t y = 0; y < whole.size(); ++y) {
      ASSERT_EQ(streamed[y], whole[y]) << what << ", row " << y;
    }
    if (!copied_too) return;
    const auto copied = after_step(page, p, options, false, true);
    ASSERT_EQ(copied.size(), whole.size()) << what;
    for (size_t y = 0; y < whole.size(); ++y) {
      ASSERT_EQ(copied[y], whole[y]) << what << " (page before copied), row " << y;
    }
  }
};

TEST_F(IsoSpeckBoxesTest, RandomPagesGiveTheBytesOfTheWholeTable) {
  struct Case {
    uint32_t w, h;
    PageStyle style;
    int speck_height, speck_width;
  };
  const Case cases[] = {
      {300, 200, PageStyle::Text, 1, 1},  {250, 180, PageStyle::Noise, 1, 2},
      {400, 150, PageStyle::Mixed, 3, 3}, {200, 300, PageStyle::Text, 2, 4},
      {517, 90, PageStyle::Noise, 3, 2},  {120, 400, PageStyle::Mixed, 1, 1},
  };
  uint64_t seed = 4100;
  for (const Case& c : cases) {
    const NaivePage page = random_page(c.w, c.h, ++seed, c.style);
    BitmapHeader* image = page.to_bitmap();
    for (const char* options : {"", "OBJ_DIAG"}) {
      expect_same_both_ways(image, IsoSpeckParams{c.speck_height, static_cast<int16_t>(c.speck_width)},
                            options, "seed " + std::to_string(seed) + " " + options, true);
    }
    free_naive_bitmap(image);
  }
}

// Where few specks are left alone and none lies in a crowd, the step looks
// for their characters only in windows around them. Pages of print-like
// blocks (characters of every size the step takes, and larger ones), long
// rules and frames that run through the windows, and a few specks: beside
// characters, far from them, in pairs, at the page's edges. The page after
// the step is the one the whole page's objects give.
TEST_F(IsoSpeckBoxesTest, CharactersNearLoneSpecksGiveTheBytesOfTheWholePage) {
  std::mt19937_64 rng(4143);
  for (int round = 0; round < 12; ++round) {
    const int sh = 1 + static_cast<int>(rng() % 3);  // the speck height
    const uint32_t w = 900 + static_cast<uint32_t>(rng() % 600);
    const uint32_t h = 700 + static_cast<uint32_t>(rng() % 400);
    NaivePage page(w, h);
    auto box = [&](int64_t x0, int64_t y0, int64_t bw, int64_t bh) {
      for (int64_t y = std::max<int64_t>(y0, 0); y < std::min<int64_t>(y0 + bh, h); ++y)
        page.fill(static_cast<uint32_t>(y), std::max<int64_t>(x0, 0),
                  std::min<int64_t>(x0 + bw, w), true);
    };
    // Blocks from a speck height to twenty, some hollow (a frame's sides).
    for (int n = 0; n < 150; ++n) {
      const int64_t bw = sh * (1 + static_cast<int64_t>(rng() % 40));
      const int64_t bh = sh * (1 + static_cast<int64_t>(rng() % 20));
      const int64_t x = static_cast<int64_t>(rng() % w) - 10, y = static_cast<int64_t>(rng() % h) - 10;
      box(x, y, bw, bh);
      if (rng() % 4 == 0 && bw > 2 * sh && bh > 2 * sh) {
        for (int64_t yy = y + sh; yy < std::min<int64_t>(y + bh - sh, h); ++yy)
          if (yy >= 0) page.fill(static_cast<uint32_t>(yy), std::max<int64_t>(x + sh, 0),
                                 std::min<int64_t>(x + bw - sh, w), false);
      }
    }
    // Rules across the page.
    for (int n = 0; n < 3; ++n) box(0, static_cast<int64_t>(rng() % h), w, 1 + static_cast<int64_t>(rng() % 2));
    // A few specks with white around them: at the page's edges, anywhere,
    // and over (or beside) a character of their own.
    for (int n = 0; n < 6; ++n) {
      const int64_t sw = 1 + static_cast<int64_t>(rng() % (2 * sh + 1));
      const int64_t sv = 1 + static_cast<int64_t>(rng() % (sh + 1));
      int64_t x = static_cast<int64_t>(rng() % w), y = static_cast<int64_t>(rng() % h);
      if (n == 0) x = 0;
      if (n == 1) y = h - sv;
      if (n >= 3) {
        const int64_t cw = sh * (1 + static_cast<int64_t>(rng() % 10));
        const int64_t ch = sh * (3 + static_cast<int64_t>(rng() % 14));
        const int64_t gap = 2 + static_cast<int64_t>(rng() % (3 * sh + 1));
        if (n % 2) {
          box(x - cw / 2, y + sv + gap, cw, ch);  // under the speck: a dot
        } else {
          box(x + sw + gap, y + sv - ch, cw, ch);  // beside it: a full stop
        }
      }
      for (int64_t yy = std::max<int64_t>(y - 1, 0); yy < std::min<int64_t>(y + sv + 1, h); ++yy)
        page.fill(static_cast<uint32_t>(yy), std::max<int64_t>(x - 1, 0),
                  std::min<int64_t>(x + sw + 1, w), false);
      box(x, y, sw, sv);
    }
    BitmapHeader* image = page.to_bitmap();
    const IsoSpeckParams p{sh, static_cast<int16_t>(2 * sh)};
    for (const char* options : {"", "OBJ_DIAG"}) {
      const std::string what = "round " + std::to_string(round) + " " + options;
      const auto near = after_step(image, p, options, false);
      const auto whole = after_step(image, p, options, false, false, true);
      ASSERT_EQ(near.size(), whole.size()) << what;
      for (size_t y = 0; y < whole.size(); ++y) ASSERT_EQ(near[y], whole[y]) << what << ", row " << y;
    }
    free_naive_bitmap(image);
  }
}

TEST_F(IsoSpeckBoxesTest, EveryCorpusPageGivesTheBytesOfTheWholeTable) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() == ".tif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int n = 0;
  for (const auto& file : files) {
    const int16_t handle = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(handle, 0) << file;
    // Speck heights of one and three pixels in turn, and in turn four-
    // and eight-connected objects.
    const IsoSpeckParams p = n % 2 ? IsoSpeckParams{3, 3} : IsoSpeckParams{1, 1};
    expect_same_both_ways(image_slot(handle)->bitmap, p, n / 2 % 2 ? "OBJ_DIAG" : "",
                          file.filename().string());
    FreeImage(handle);
    ++n;
  }
}

// The specks found straight from the run bytes, with only the boxes of the
// pieces still open kept, against the object finder and its table of every
// object: random pages of every style, every corpus page, four- and
// eight-connected objects, specks from one pixel to wider than high and
// higher than wide.
TEST_F(IsoSpeckBoxesTest, SpecksFromRunBytesGiveTheBytesOfTheObjectFinder) {
  struct Case {
    uint32_t w, h;
    PageStyle style;
    int speck_height, speck_width;
  };
  const Case cases[] = {
      {300, 200, PageStyle::Text, 1, 1},  {250, 180, PageStyle::Noise, 1, 2},
      {400, 150, PageStyle::Mixed, 3, 3}, {200, 300, PageStyle::Text, 2, 4},
      {517, 90, PageStyle::Noise, 3, 2},  {120, 400, PageStyle::Mixed, 5, 0},
      {333, 77, PageStyle::Noise, 4, 6},  {64, 64, PageStyle::Mixed, 0, 3},
  };
  uint64_t seed = 5700;
  for (const Case& c : cases) {
    const NaivePage page = random_page(c.w, c.h, ++seed, c.style);
    BitmapHeader* image = page.to_bitmap();
    expect_same_finders(image, IsoSpeckParams{c.speck_height, static_cast<int16_t>(c.speck_width)},
                        "seed " + std::to_string(seed));
    free_naive_bitmap(image);
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QZ_CORPUS_DIR)) {
    if (entry.path().extension() == ".tif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int n = 0;
  for (const auto& file : files) {
    const int16_t handle = TbLoadImage(file.c_str(), nullptr);
    ASSERT_GE(handle, 0) << file;
    // Speck sizes and connectivities in turn (the full clean-up's are
    // three high, four wide, eight-connected).
    const IsoSpeckParams p = n % 2 ? IsoSpeckParams{3, 4} : IsoSpeckParams{1, 1};
    expect_same_finders(image_slot(handle)->bitmap, p, file.filename().string(), {n / 2 % 2 == 0});
    ++n;
    FreeImage(handle);
  }
  EXPECT_GT(rows_cleaned_, 100u);  // the pages held specks to find
}

}  // namespace
}  // namespace qz::test
