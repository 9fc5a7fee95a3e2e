// Black-border crop: the QZ_BORDER values, projection histograms against
// the pixel model, border detection on hand-made pages, and the corpus.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/border_crop.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

TEST(BorderValues, OnlyCompleteValuesInRangeAreUsable) {
  struct Case {
    const char* text;
    bool usable;
    int32_t skip;
  };
  const Case cases[] = {
      {"500,500,10,4,4", true, 0},
      {"500,500,10,4,4,30", true, 30},
      {"500,500,10,2.5,3", true, 0},
      {"500,500,10,4", false, 0},          // a divisor missing
      {"500,500", false, 0},
      {"", false, 0},
      {"500,500,0,4,4", false, 0},         // bin size 0
      {"500,500,40000,4,4", false, 0},     // a bin larger than any page
      {"500,500,10,2,4", false, 0},        // the window would be empty
      {"500,500,10,4,1.5", false, 0},      // or inverted
      {"500,500,10,0,4", false, 0},
      {"500,500,10,-4,4", false, 0},
      {"500,500,10,4,4,-10", false, -10},  // a negative edge skip
  };
  for (const Case& c : cases) {
    const BorderCropParams p = parse_border_values(c.text);
    EXPECT_EQ(p.usable, c.usable) << c.text;
    if (c.usable) {
      EXPECT_EQ(p.edge_skip, c.skip) << c.text;
    }
  }
  EXPECT_FALSE(parse_border_values(nullptr).usable);
  const BorderCropParams p = parse_border_values("300,700,5,3.5,6");
  EXPECT_EQ(p.column_level, 300u);
  EXPECT_EQ(p.row_level, 700u);
  EXPECT_EQ(p.bin_size, 5u);
  EXPECT_DOUBLE_EQ(p.h_divisor, 3.5);
  EXPECT_DOUBLE_EQ(p.v_divisor, 6.0);
}

class BorderCropTest : public NaivePageTest {
 protected:
  // Runs the crop on the page; gives the page after it and the edges.
  NaivePage crop(const NaivePage& page, const BorderCropParams& p, BorderEdges* edges = nullptr) {
    BitmapHeader* image = page.to_bitmap();
    const BorderEdges e = border_crop(image, p);
    if (edges) *edges = e;
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    return out;
  }
};

TEST_F(BorderCropTest, HistogramsMatchThePixelModelOnRandomPages) {
  std::mt19937_64 rng(104);
  for (int round = 0; round < 40; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 600);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 60);
    const NaivePage page = random_page(w, h, rng());
    const uint32_t bin = 1 + static_cast<uint32_t>(rng() % 20);
    auto real = [&](uint32_t span) {
      return static_cast<double>(rng() % (4 * span + 40)) / 4.0 - 5.0;
    };
    double top = real(h), bottom = real(h), left = real(w), right = real(w);
    if (round % 4 == 0) {  // whole numbers too
      left = static_cast<double>(rng() % w);
      right = left + static_cast<double>(rng() % w);
    }
    std::vector<uint32_t> rows(h / bin + 1), columns(w / bin + 1);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (!page.get(x, y)) continue;
        if (x >= left && x < right) ++rows[y / bin];
        if (y > top && y < bottom) ++columns[x / bin];
      }
    }
    BitmapHeader* image = page.to_bitmap();
    {
      ProjectionHistograms hist(h / bin + 1, w / bin + 1);
      projection_histograms(image, top, bottom, left, right, bin, hist);
      const std::vector<uint32_t> got_rows(hist.rows(), hist.rows() + hist.row_bins());
      const std::vector<uint32_t> got_columns(hist.columns(),
                                              hist.columns() + hist.column_bins());
      EXPECT_EQ(got_rows, rows) << w << "x" << h << " bin " << bin << " window " << left << ".."
                                << right;
      EXPECT_EQ(got_columns, columns) << w << "x" << h << " bin " << bin << " band " << top
                                      << ".." << bottom;
    }
    free_naive_bitmap(image);
  }
}

// A 100 x 95 page framed by a border: rows 0..9 and 85..94, columns 0..14
// and 90..99, with two blocks of text inside. 95 lines of bins of 5 leave
// an empty bin after the last full one.
NaivePage bordered_page() {
  NaivePage page(100, 95);
  for (uint32_t y = 0; y < 95; ++y) {
    if (y < 10 || y >= 85) {
      page.fill(y, 0, 100, true);
      continue;
    }
    page.fill(y, 0, 15, true);
    page.fill(y, 90, 100, true);
    if (y >= 30 && y < 35) page.fill(y, 30, 70, true);
    if (y >= 50 && y < 53) page.fill(y, 40, 85, true);
  }
  return page;
}

NaivePage painted(NaivePage page, int top, int bottom, int left, int right) {
  for (uint32_t y = 0; y < page.height(); ++y) {
    const int yy = static_cast<int>(y);
    if (yy < top || yy >= bottom) {
      page.fill(y, 0, page.width(), false);
      continue;
    }
    page.fill(y, 0, left, false);
    page.fill(y, right, page.width(), false);
  }
  return page;
}

TEST_F(BorderCropTest, FindsAndWhitensABorderOnEverySide) {
  BorderEdges e;
  const NaivePage page = bordered_page();
  const NaivePage after = crop(page, parse_border_values("500,500,5,4,4"), &e);
  // Top: bin 2 (rows 10..14) is the first clear one and bin 3 holds no
  // more: its far edge. Bottom: the scan starts at bin 18, the last full
  // one, and finds bin 16 clear with bin 15 not below it: its middle.
  // Left: bin 3 clear, bin 4 no fuller: its far edge. Right: bin 17
  // clear, but bin 16 holds text: its middle.
  EXPECT_EQ(e.top, 15);
  EXPECT_EQ(e.bottom, 82);
  EXPECT_EQ(e.left, 20);
  EXPECT_EQ(e.right, 87);
  EXPECT_TRUE(same_page(painted(page, 15, 82, 20, 87), after));
  EXPECT_NE(shown.find("\nDETECTING BORDER...DONE\nCROPPING 15, 82, 20, 87"), std::string::npos)
      << shown;
}

TEST_F(BorderCropTest, EdgeSkipStartsTheSearchInside) {
  // Skipping 10 lines and columns passes over the first two bins at every
  // edge: the top scan starts at bin 2, the bottom one at bin 16.
  BorderEdges e;
  const NaivePage page = bordered_page();
  crop(page, parse_border_values("500,500,5,4,4,10"), &e);
  EXPECT_EQ(e.top, 15);
  EXPECT_EQ(e.bottom, 82);
  EXPECT_EQ(e.left, 20);
  EXPECT_EQ(e.right, 87);
  // 20 lines: the top scan starts at bin 4, past the border's clear bin.
  crop(page, parse_border_values("500,500,5,4,4,20"), &e);
  EXPECT_EQ(e.top, 25);
}

TEST_F(BorderCropTest, PagesWithoutABorderOrAllBorder) {
  struct Case {
    const char* what;
    NaivePage page;
    BorderEdges edges;
  };
  NaivePage text(100, 95);
  for (uint32_t y = 40; y < 50; ++y) text.fill(y, 30, 60, true);
  NaivePage black(100, 95, true);
  // Black everywhere but a white band of columns 80..84: the left and right
  // scans meet in bin 16 and would whiten every column.
  NaivePage band(100, 95, true);
  for (uint32_t y = 0; y < 95; ++y) band.fill(y, 80, 85, false);
  std::vector<Case> cases;
  // No border: the top scan stops at bin 0 (bin 1 holds no more): one bin.
  cases.push_back({"text", text, {5, 92, 5, 100}});
  // Every bin black: nothing qualifies, nothing is painted.
  cases.push_back({"black", black, {0, 95, 0, 100}});
  cases.push_back({"band", band, {0, 95, 82, 82}});
  for (const Case& c : cases) {
    BorderEdges e;
    const NaivePage after = crop(c.page, parse_border_values("500,500,5,4,4"), &e);
    EXPECT_EQ(e.top, c.edges.top) << c.what;
    EXPECT_EQ(e.bottom, c.edges.bottom) << c.what;
    EXPECT_EQ(e.left, c.edges.left) << c.what;
    EXPECT_EQ(e.right, c.edges.right) << c.what;
    EXPECT_TRUE(same_page(c.page, after)) << c.what;
  }
}

TEST_F(BorderCropTest, UnusableValuesLeaveThePage) {
  const NaivePage page = bordered_page();
  for (const char* text : {"500,500,0,4,4", "500,500,5,2,4", "500,500,5,4,4,-5", "500,500,5"}) {
    shown.clear();
    BorderEdges e;
    EXPECT_TRUE(same_page(page, crop(page, parse_border_values(text), &e))) << text;
    EXPECT_EQ(e.top + e.bottom + e.left + e.right, 0) << text;
    EXPECT_NE(shown.find("QZ_BORDER NEEDS"), std::string::npos) << text;
    EXPECT_EQ(shown.find("CROPPING"), std::string::npos) << text;
  }
}

TEST_F(BorderCropTest, PaintBorderWhiteZeroSkipsItsPart) {
  const NaivePage page(40, 20, true);
  struct Case {
    int top, bottom, left, right;
  };
  const Case cases[] = {{0, 0, 0, 0}, {3, 0, 0, 0}, {0, 15, 0, 0}, {0, 0, 7, 0},
                        {0, 0, 0, 33}, {2, 18, 5, 35}, {0, 0, 0, 40}};
  for (const Case& c : cases) {
    BitmapHeader* image = page.to_bitmap();
    paint_border_white(image, c.top, c.bottom, c.left, c.right);
    const NaivePage after = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    const int bottom = c.bottom == 0 ? 20 : c.bottom;
    const int right = c.right == 0 ? 40 : c.right;
    EXPECT_TRUE(same_page(painted(page, c.top, bottom, c.left, right), after))
        << c.top << " " << c.bottom << " " << c.left << " " << c.right;
  }
}

TEST_F(BorderCropTest, ShowHistSendsTheBins) {
  NaivePage page(20, 20);
  BorderCropParams p = parse_border_values("500,500,10,4,4");
  p.show_histograms = true;
  crop(page, p);
  EXPECT_NE(shown.find("0\n0..0..\n-------------------------------------------\n0\n0..0.."),
            std::string::npos)
      << shown;
}

// The QZ_BORDER word of the black-border example's option words.
std::string example_border_word() {
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/examples/settings/black-border.ini");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("options=", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    std::string word;
    while (words >> word) {
      if (word.rfind("QZ_BORDER=", 0) == 0) return word;
    }
  }
  return "";
}

TEST(BorderExample, TheExampleGivesUsableValues) {
  const std::string word = example_border_word();
  ASSERT_FALSE(word.empty());
  EXPECT_TRUE(parse_border_values(word.c_str() + 10).usable) << word;
}

void example_border_crop(BitmapHeader* page) {
  apply_call_options(example_border_word().c_str());
  border_crop(page, border_crop_params(OptionValues::from_store()));
}

QZ_PAGE_REGRESSION(BlackBorder, example_border_crop,
                   {{"black-border", 1.0}, {"clean-text", 0.0}});

}  // namespace
}  // namespace qz::test
