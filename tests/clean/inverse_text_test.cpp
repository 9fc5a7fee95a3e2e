// Inverse text: the parameters, how a box grows from line to line, boxes
// reversed and boxes left alone on hand-made pages (exact results), the
// density limit, the straightening of the edges, boxes at the page's edges,
// the reports, the deadline and out of memory in the middle, random pages
// against the pixel model, and the corpus page against its truth and under
// Leptonica's eyes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/clock.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/inverse_text.h"

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

// ---- Pages ---------------------------------------------------------------

// Black over columns x0 .. x1 - 1 of rows y0 .. y1 - 1.
void fill_rect(NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool black) {
  for (uint32_t y = y0; y < y1; ++y) page.fill(y, x0, x1, black);
}

// The page with columns x0 .. x1 - 1 of rows y0 .. y1 - 1 inverted.
NaivePage inverted_rect(const NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1,
                        uint32_t y1) {
  NaivePage r = page;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) r.set(x, y, !page.get(x, y));
  return r;
}

InverseTextParams params(int32_t min_height, int32_t seed_width, int32_t edge,
                         int32_t density = 200) {
  InverseTextParams p;
  p.min_height = min_height;
  p.seed_width = seed_width;
  p.edge = edge;
  p.density = density;
  return p;
}

class InverseTextTest : public NaivePageTest {
 protected:
  // The pending-change list the steps of a test register in.
  DespeckList pending;

  // Runs the step on the page with the pending-change list started for it;
  // applies the list as the pipeline does when apply is set.
  NaivePage run(const NaivePage& page, const InverseTextParams& p, bool apply = true) {
    BitmapHeader* image = page.to_bitmap();
    despeck_init(pending, image->width, image->height);
    EXPECT_EQ(fix_white_text(image, p, pending), 0);
    queued_ = despeck_requested(pending);
    if (apply && queued_) {
      despeck_horizontal(pending, image);
      despeck_vertical(pending, image);
      despeck_horizontal(pending, image);
    }
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    despeck_init(pending, 0, 0);
    return out;
  }
  bool queued_ = false;
};

// A 60 x 30 page with a box over columns 10 .. 49, rows 5 .. 24, holding
// two white "letters" on rows 10 .. 19.
NaivePage lettered_box() {
  NaivePage page(60, 30);
  fill_rect(page, 10, 5, 50, 25, true);
  fill_rect(page, 15, 10, 20, 20, false);
  fill_rect(page, 30, 10, 40, 20, false);
  return page;
}

// ---- Parameters ----------------------------------------------------------

TEST_F(InverseTextTest, ParamsComeFromTheSettingsAndTheDensityOption) {
  CleanSettings s;
  s.invheight = 50;
  s.invwidth = 300;
  s.invedge = 10;
  s.invreportlocation = 1;
  InverseTextParams p = inverse_text_params(s, OptionValues::from_store());
  EXPECT_EQ(p.min_height, 50);
  EXPECT_EQ(p.seed_width, 300);
  EXPECT_EQ(p.edge, 10);
  EXPECT_EQ(p.density, 200);
  EXPECT_TRUE(p.report);

  struct Case {
    int32_t invedge;
    const char* option;
    int32_t edge;
    int32_t density;
  };
  const Case cases[] = {
      {0, nullptr, 1, 200},           // edge never below 1
      {-5, nullptr, 1, 200},
      {3, "QZINV_DENSITY=0", 3, 0},   // the density test switched off
      {3, "QZINV_DENSITY=350", 3, 350},
  };
  for (const Case& c : cases) {
    option_store_clear();
    if (c.option) option_put(c.option);
    s.invedge = c.invedge;
    s.invreportlocation = 0;
    p = inverse_text_params(s, OptionValues::from_store());
    EXPECT_EQ(p.edge, c.edge) << c.invedge;
    EXPECT_EQ(p.density, c.density) << (c.option ? c.option : "");
    EXPECT_FALSE(p.report);
  }
  option_store_clear();
}

// ---- Growing a span ------------------------------------------------------

std::vector<Run> runs_of(const std::vector<std::pair<uint8_t, uint32_t>>& pieces) {
  std::vector<Run> row;
  uint32_t x = 0;
  for (auto [colour, length] : pieces) {
    row.push_back(Run{x, length, colour});
    x += length;
  }
  return row;
}

TEST(InverseNextSpan, ContinuesTheSpanWithRunsOfAtLeastEdgePixels) {
  constexpr uint8_t W = kWhite, B = kBlack;
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, uint32_t>> row;
    InverseSpan from;
    bool found;
    InverseSpan out;
  };
  const std::vector<Case> cases = {
      {"one run over the span: solid", {{W, 10}, {B, 40}, {W, 10}}, {10, 50}, true, {10, 50, true}},
      {"a wider run widens the span", {{W, 5}, {B, 50}, {W, 5}}, {10, 50}, true, {5, 55, true}},
      {"white inside: ends with the last run", {{W, 10}, {B, 5}, {W, 10}, {B, 15}, {W, 5}, {B, 5}, {W, 10}},
       {10, 50}, true, {10, 50, false}},
      {"a run shorter than edge opens nothing", {{W, 10}, {B, 1}, {W, 4}, {B, 35}, {W, 10}},
       {10, 50}, true, {15, 50, true}},
      {"a short run at the end does not count", {{W, 10}, {B, 10}, {W, 28}, {B, 1}, {W, 11}},
       {10, 50}, true, {10, 20, false}},
      {"runs ending at the span start are passed", {{B, 10}, {W, 10}, {B, 30}, {W, 10}},
       {10, 50}, true, {20, 50, true}},
      {"a run crossing the start opens the span", {{W, 5}, {B, 10}, {W, 30}, {B, 5}, {W, 10}},
       {10, 50}, true, {5, 50, false}},
      {"the last run may reach past the end", {{W, 10}, {B, 5}, {W, 30}, {B, 10}, {W, 5}},
       {10, 50}, true, {10, 55, false}},
      {"white over the span", {{W, 60}}, {10, 50}, false, {}},
      {"black only after the span", {{W, 50}, {B, 10}}, {10, 50}, false, {}},
      {"only runs shorter than edge", {{W, 10}, {B, 1}, {W, 5}, {B, 1}, {W, 43}}, {10, 50}, false, {}},
  };
  for (const Case& c : cases) {
    InverseSpan out;
    EXPECT_EQ(inverse_next_span(runs_of(c.row), c.from, 2, out), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

// ---- Boxes on hand-made pages -----------------------------------------------

TEST_F(InverseTextTest, ABoxOfWhiteLettersBecomesBlackLettersOnWhite) {
  const NaivePage page = lettered_box();
  NaivePage expected(60, 30);
  fill_rect(expected, 15, 10, 20, 20, true);
  fill_rect(expected, 30, 10, 40, 20, true);
  EXPECT_TRUE(same_page(expected, run(page, params(5, 20, 2))));
  EXPECT_TRUE(queued_);
  // Before the pending changes the box is exactly inverted; the outline
  // bands above and below it are queued as vertical specks of 3.
  EXPECT_TRUE(same_page(inverted_rect(page, 10, 5, 50, 25), run(page, params(5, 20, 2), false)));
}

// A page narrower than the seed width that is printed white on black (a
// cutting of reversed text) is one box: its black runs across the whole
// page seed it, and it comes out as black letters on white.
TEST_F(InverseTextTest, APageNarrowerThanTheSeedWidthPrintedWhiteOnBlackIsReversed) {
  NaivePage page(40, 30);
  fill_rect(page, 0, 0, 40, 30, true);
  fill_rect(page, 8, 10, 14, 20, false);
  fill_rect(page, 22, 10, 32, 20, false);
  NaivePage expected(40, 30);
  fill_rect(expected, 8, 10, 14, 20, true);
  fill_rect(expected, 22, 10, 32, 20, true);
  EXPECT_TRUE(same_page(expected, run(page, params(5, 300, 2))));
  // A page as wide as the seed width is still held to it: a black run of
  // 40 on a 60-wide page is no seed of 300.
  NaivePage wider(60, 30);
  fill_rect(wider, 0, 0, 40, 30, true);
  fill_rect(wider, 8, 10, 14, 20, false);
  EXPECT_TRUE(same_page(wider, run(wider, params(5, 300, 2))));
}

// With the letters test a box is reversed only when its white is like a
// row of letters: three white strokes or more a line, none longer than the
// box is high. A dark picture with a few light patches (one or two white
// runs a line) and a stave (lines of paper between black rules) stay as
// they are; without the test both were reversed.
TEST_F(InverseTextTest, OnlyWhiteLikeLettersMakesReversedText) {
  NaivePage letters(80, 30);
  fill_rect(letters, 10, 5, 70, 25, true);
  for (uint32_t x = 16; x < 64; x += 12) fill_rect(letters, x, 10, x + 4, 20, false);
  NaivePage want(80, 30);
  for (uint32_t x = 16; x < 64; x += 12) fill_rect(want, x, 10, x + 4, 20, true);

  NaivePage picture(80, 30);
  fill_rect(picture, 10, 5, 70, 25, true);
  fill_rect(picture, 20, 9, 32, 21, false);  // two light patches
  fill_rect(picture, 45, 12, 50, 18, false);

  NaivePage stave(200, 30);
  fill_rect(stave, 10, 5, 190, 25, true);
  for (uint32_t y = 7; y < 23; y += 4) fill_rect(stave, 12, y, 188, y + 2, false);
  fill_rect(stave, 60, 7, 64, 23, true);  // a stem across the paper

  InverseTextParams p = params(5, 20, 2);
  p.letters_only = true;
  EXPECT_TRUE(same_page(want, run(letters, p)));
  EXPECT_TRUE(same_page(picture, run(picture, p)));
  EXPECT_TRUE(same_page(stave, run(stave, p)));
  p.letters_only = false;
  EXPECT_FALSE(same_page(picture, run(picture, p)));
  EXPECT_FALSE(same_page(stave, run(stave, p)));
}

// White slits as narrow as letters but running down the whole box are the
// paper between the bars of a chart or a barcode, not letters.
TEST_F(InverseTextTest, WhiteThatRunsDownLikeRulesIsNotLetters) {
  NaivePage bars(200, 130);
  fill_rect(bars, 10, 5, 190, 125, true);
  for (uint32_t x = 14; x < 186; x += 8) fill_rect(bars, x, 10, x + 4, 120, false);
  InverseTextParams p = params(5, 20, 2);
  p.letters_only = true;
  EXPECT_TRUE(same_page(bars, run(bars, p)));
  // The same slits a letter high in rows are reversed text.
  NaivePage rows(200, 130);
  fill_rect(rows, 10, 5, 190, 125, true);
  NaivePage want(200, 130);
  for (uint32_t y = 10; y < 120; y += 20) {
    for (uint32_t x = 14; x < 186; x += 8) {
      fill_rect(rows, x, y, x + 4, y + 12, false);
      fill_rect(want, x, y, x + 4, y + 12, true);
    }
  }
  EXPECT_TRUE(same_page(want, run(rows, p)));
}

// A band of white letters whose black goes on upward past its top line
// (the foot of a chart's frame, whose pillars stand between white panels)
// is a strip of a larger object, not a box: it stays as it is. Before, the
// band alone was reversed, a cut straight across the frame. Pillars that
// cover at most a quarter of the band's top, or paper within the edge
// lines above it, leave the band a box of reversed text.
TEST_F(InverseTextTest, ABandWhoseBlackGoesOnPastItsEdgeIsNotABox) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> pillars;  // columns standing on the band
    uint32_t pillar_bottom;                               // one past their last row
    bool reversed;
  };
  const Case cases[] = {
      {{{10, 30}, {80, 120}, {170, 190}}, 50, false},  // 80 of 180 columns: a frame
      {{{10, 30}, {170, 190}}, 50, true},              // 40 of 180: the band's own corners
      {{{10, 30}, {80, 120}, {170, 190}}, 47, true},   // paper 3 lines above the band
  };
  for (const Case& c : cases) {
    NaivePage page(200, 80);
    for (const auto& [x0, x1] : c.pillars) fill_rect(page, x0, 5, x1, c.pillar_bottom, true);
    fill_rect(page, 10, 50, 190, 70, true);
    for (uint32_t x = 20; x < 180; x += 12) fill_rect(page, x, 55, x + 4, 65, false);
    InverseTextParams p = params(5, 50, 4);
    p.letters_only = true;
    const NaivePage expected = c.reversed ? inverted_rect(page, 10, 50, 190, 70) : page;
    EXPECT_TRUE(same_page(expected, run(page, p, false))) << c.pillars.size() << " pillars to "
                                                          << c.pillar_bottom;
  }
}

// Columns x .. x + w - 1 of rows y .. y + h - 1 of the page.
NaivePage part(const NaivePage& page, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  NaivePage r(w, h);
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t i = 0; i < w; ++i) r.set(i, j, page.get(x + i, y + j));
  return r;
}

// What stands against a heading bar is not the bar. A block beside the
// scan (the next page's heading bar) that butts the bar's end, runs higher
// and ends higher than the bar keeps its black; posts that stand on the
// bar's corners and share its foot are the bar's (the case of pillars
// above). A halftone whose top lies under the bar's last lines keeps its
// top as it was: a negative of it would be a stripe across the picture.
TEST_F(InverseTextTest, WhatStandsAgainstTheBarIsNotReversedWithIt) {
  struct Case {
    const char* what;
    uint32_t block_top, block_bottom;  // rows of the block at columns 340 .. 389 (0: none)
    bool picture;                      // a halftone over columns 150 .. 229, rows 60 .. 109
  };
  const Case cases[] = {
      {"a block beside the bar's end", 10, 64, false},
      {"a post on the bar's corner", 10, 70, false},
      {"a halftone under the bar's foot", 0, 0, true},
  };
  for (const Case& c : cases) {
    NaivePage page(400, 120);
    fill_rect(page, 20, 30, 340, 70, true);
    for (uint32_t x = 40; x < 320; x += 16) fill_rect(page, x, 38, x + 6, 56, false);
    // A nick in the bar's top line: the bar's own black seeds the box there,
    // and the block joins it only below (as on a scan where the two meet).
    page.fill(30, 330, 332, false);
    if (c.block_top) fill_rect(page, 340, c.block_top, 390, c.block_bottom, true);
    if (c.picture) {
      for (uint32_t y = 60; y < 110; ++y)
        for (uint32_t x = 150; x < 230; ++x) page.set(x, y, (x + y) % 4 != 0);
    }
    // Edges of 10 pixels, as at 300 dpi: the foot of the bar beyond the
    // block, 6 lines, is shorter than an edge.
    InverseTextParams p = params(20, 100, 10);
    p.letters_only = true;
    const NaivePage out = run(page, p, false);
    // The bar and its letters are reversed, away from what stands against it.
    EXPECT_TRUE(same_page(part(inverted_rect(page, 20, 30, 140, 70), 0, 0, 140, 120),
                          part(out, 0, 0, 140, 120)))
        << c.what;
    if (c.block_top) {
      const bool post = c.block_bottom == 70;
      const NaivePage want = post ? inverted_rect(page, 340, 30, 390, 70) : page;
      EXPECT_TRUE(same_page(part(want, 340, 0, 60, 120), part(out, 340, 0, 60, 120))) << c.what;
    }
    if (c.picture) {
      EXPECT_TRUE(same_page(part(page, 153, 60, 74, 60), part(out, 153, 60, 74, 60))) << c.what;
      EXPECT_TRUE(same_page(part(inverted_rect(page, 153, 30, 227, 60), 153, 30, 74, 30),
                            part(out, 153, 30, 74, 30)))
          << c.what;
    }
  }
}

// The same on a scan: the heading bar at the top of real/pageseg2 meets
// the next page's heading bar at the scan's right edge (columns 2404 ..
// 2551, which runs higher and ends six lines higher) and the top of a
// halftone cut into its foot (columns 1800 .. 2227 from line 233). The bar
// is reversed up to the other bar, and neither that nor the halftone's
// top is touched.
TEST_F(InverseTextTest, AScannedHeadingBarEndsAtWhatStandsAgainstIt) {
  const std::string file = page_file("real/pageseg2");
  if (file.empty()) GTEST_SKIP() << "real/pageseg2 missing";
  // Its top 400 lines hold the bar and what meets it.
  const NaivePage page = part(load_page(file), 0, 0, 2560, 400);
  InverseTextParams p = params(50, 300, 10);
  p.letters_only = true;
  const NaivePage out = run(page, p, false);
  EXPECT_TRUE(same_page(part(page, 2404, 150, 148, 100), part(out, 2404, 150, 148, 100)));
  EXPECT_TRUE(same_page(part(page, 1810, 236, 410, 12), part(out, 1810, 236, 410, 12)));
  // The bar itself is reversed: black before, white after.
  for (const uint32_t x : {1000u, 2000u, 2390u}) {
    EXPECT_TRUE(page.get(x, 200)) << x;
    EXPECT_FALSE(out.get(x, 200)) << x;
  }
}

// A scanned form of thick and thin rules holds no reversed text: the
// grid and the comb of rules ending on a thick one stay as they are.
TEST_F(InverseTextTest, AFormOfRulesIsLeftAlone) {
  const std::string file = page_file("real/testfax4");
  if (file.empty()) GTEST_SKIP() << "real/testfax4 missing";
  const NaivePage page = load_page(file);
  InverseTextParams p = params(50, 300, 10);
  p.letters_only = true;
  EXPECT_TRUE(same_page(page, run(page, p)));
}

TEST_F(InverseTextTest, TheOutlineBandsAreQueuedAsVerticalSpecks) {
  const NaivePage page = lettered_box();
  BitmapHeader* image = page.to_bitmap();
  despeck_init(pending, image->width, image->height);
  fix_white_text(image, params(5, 20, 2), pending);
  // Rows 2 .. 6 above the box, rows 23 .. 27 below it, columns 10 .. 49.
  for (int32_t y = 0; y < 30; ++y) {
    const bool band = (y >= 2 && y <= 6) || (y >= 23 && y <= 27);
    const ZoneList expected = band ? ZoneList{SpeckZone{10, 50, 3, 0}} : ZoneList{};
    EXPECT_EQ(vertical_zones(pending, y), expected) << "row " << y;
    EXPECT_TRUE(horizontal_zones(pending, y).empty()) << "row " << y;
  }
  free_naive_bitmap(image);
  despeck_init(pending, 0, 0);
}

// Pages that hold black but no inverse text: nothing changes and nothing
// is queued.
TEST_F(InverseTextTest, BoxesWithoutWhiteBetweenTwoBarsAreKept) {
  struct Case {
    const char* what;
    NaivePage page;
  };
  std::vector<Case> cases;
  {
    NaivePage p(60, 30);
    fill_rect(p, 10, 5, 50, 25, true);
    cases.push_back({"a solid black rectangle", p});
  }
  {
    NaivePage p = lettered_box();
    fill_rect(p, 10, 20, 50, 25, false);  // no bar below the letters
    cases.push_back({"a box open at the bottom", p});
  }
  {
    NaivePage p = lettered_box();
    fill_rect(p, 10, 5, 50, 10, false);  // letters reach the top: no bar above
    fill_rect(p, 10, 5, 15, 10, true);
    fill_rect(p, 20, 5, 30, 10, true);
    fill_rect(p, 40, 5, 50, 10, true);
    cases.push_back({"a box without a top bar", p});
  }
  {
    NaivePage p = lettered_box();
    cases.push_back({"a box lower than the minimum height", p});
  }
  {
    NaivePage p(60, 30);
    fill_rect(p, 10, 5, 30, 25, true);
    fill_rect(p, 15, 10, 20, 20, false);
    cases.push_back({"a box narrower than the seed width", p});
  }
  for (const Case& c : cases) {
    const int32_t min_height = std::string(c.what).find("minimum") != std::string::npos ? 21 : 5;
    EXPECT_TRUE(same_page(c.page, run(c.page, params(min_height, 20, 2)))) << c.what;
    EXPECT_FALSE(queued_) << c.what;
  }
}

// A candidate that fails is grown once: the lines below its seed that it
// covers start no candidate of their own.
TEST_F(InverseTextTest, ARejectedCandidateIsNotGrownAgain) {
  struct Case {
    const char* what;
    NaivePage page;
    int32_t min_height;
    int32_t candidates, reversed;
  };
  NaivePage solid(60, 30);
  fill_rect(solid, 10, 5, 50, 25, true);
  NaivePage two = lettered_box();
  fill_rect(two, 10, 26, 50, 30, true);  // a bar below, after a white line
  const Case cases[] = {
      {"a box too low", lettered_box(), 21, 1, 0},
      {"a solid rectangle", solid, 5, 1, 0},
      {"a box reversed", lettered_box(), 5, 1, 1},
      {"a box and a bar", two, 5, 2, 1},
  };
  for (const Case& c : cases) {
    BitmapHeader* image = c.page.to_bitmap();
    despeck_init(pending, image->width, image->height);
    InverseTextCounts counts{-1, -1};
    fix_white_text(image, params(c.min_height, 20, 2), pending, &counts);
    EXPECT_EQ(counts.candidates, c.candidates) << c.what;
    EXPECT_EQ(counts.reversed, c.reversed) << c.what;
    free_naive_bitmap(image);
    despeck_init(pending, 0, 0);
  }
}

// A frame 30 wide with borders 3 wide, one bar above and below and ten
// lines between: white 10 x inner, black 2 x 30 + 10 x 6.
NaivePage frame(uint32_t inner) {
  const uint32_t w = inner + 6;
  NaivePage page(w + 20, 20);
  fill_rect(page, 10, 4, 10 + w, 16, true);
  fill_rect(page, 13, 5, 13 + inner, 15, false);
  return page;
}

TEST_F(InverseTextTest, TheDensityLimitKeepsLightBoxes) {
  struct Case {
    uint32_t inner;     // 24: white 240 on black 120 (200%); 25: 250 on 122 (204%)
    int32_t density;
    bool reversed;
  };
  const Case cases[] = {
      {24, 200, true},  {25, 200, false}, {25, 0, true},
      {25, 204, true},  {25, 203, false}, {5, 10, false},
  };
  for (const Case& c : cases) {
    const NaivePage page = frame(c.inner);
    const NaivePage out = run(page, params(5, 20, 2, c.density), false);
    const NaivePage expected =
        c.reversed ? inverted_rect(page, 10, 4, 16 + c.inner, 16) : page;
    EXPECT_TRUE(same_page(expected, out)) << c.inner << " at " << c.density;
  }
}

TEST_F(InverseTextTest, TheDensityOptionReachesTheStep) {
  const NaivePage page = frame(25);
  for (const char* option : {"", "QZINV_DENSITY=0"}) {
    option_store_clear();
    if (*option) option_put(option);
    CleanSettings s;
    s.invheight = 5;
    s.invwidth = 20;
    s.invedge = 2;
    InverseTextParams p = inverse_text_params(s, OptionValues::from_store());
    EXPECT_TRUE(p.letters_only);
    p.letters_only = false;  // the frame's one hollow is no row of letters
    const NaivePage out = run(page, p, false);
    const bool reversed = *option != 0;
    EXPECT_TRUE(same_page(reversed ? inverted_rect(page, 10, 4, 41, 16) : page, out)) << option;
  }
  option_store_clear();
}

// ---- Straightening the edges -------------------------------------------------------

// A box (columns 10 .. 49, rows 4 .. 15, letters on rows 6 and 7) standing
// on a block of rows 16 .. 19 that reaches from column 0 to block_end.
NaivePage box_on_block(uint32_t block_end) {
  NaivePage page(60, 24);
  fill_rect(page, 10, 4, 50, 16, true);
  fill_rect(page, 17, 6, 22, 8, false);
  fill_rect(page, 30, 6, 35, 8, false);
  fill_rect(page, 0, 16, block_end, 20, true);
  return page;
}

NaivePage mirrored(const NaivePage& page) {
  NaivePage r = page;
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint32_t x = 0; x < page.width(); ++x) r.set(page.width() - 1 - x, y, page.get(x, y));
  return r;
}

// The block narrows the box's last line to its own end; the edge lines
// above it (5 at edge 5) are drawn in to that end too. Drawn in to a span
// narrower than the edge (the block ends at 14), they cut the box above
// them. The same with the page mirrored, for the starts.
TEST_F(InverseTextTest, ANarrowerBlockBelowDrawsTheEdgeIn) {
  for (bool mirror : {false, true}) {
    auto m = [mirror](const NaivePage& p) { return mirror ? mirrored(p) : p; };
    {
      const NaivePage page = box_on_block(30);
      NaivePage expected = inverted_rect(page, 10, 4, 50, 10);
      expected = inverted_rect(expected, 10, 10, 30, 16);
      expected = inverted_rect(expected, 0, 16, 30, 20);
      EXPECT_TRUE(same_page(m(expected), run(m(page), params(5, 20, 5), false))) << mirror;
    }
    {
      const NaivePage page = box_on_block(14);
      EXPECT_TRUE(same_page(m(inverted_rect(page, 10, 4, 50, 10)),
                            run(m(page), params(5, 20, 5), false)))
          << mirror;
      // A box of 6 lines is too low for a minimum of 7.
      EXPECT_TRUE(same_page(m(page), run(m(page), params(7, 20, 5), false))) << mirror;
    }
  }
}

// A heading under a rule, joined to it only by a narrow black bar that
// runs down through the white between them (the neighbouring page's edge
// on a scan), with a white letter that cuts the band's left edge off from
// top to bottom. The rule and the bar are no box: growth stops at the
// neck, so only the band is reversed, and the band is reversed whole, its
// left edge taken in across the letter. A mark beyond a gap wider than the
// least box height stays as it is. Before, the box grew from the rule
// through the bar, reversed the rule and left the band's left edge black.
TEST_F(InverseTextTest, AHeadingJoinedToARuleByANarrowBarIsReversedAlone) {
  NaivePage page(140, 50);
  fill_rect(page, 4, 4, 116, 8, true);     // the rule
  fill_rect(page, 100, 0, 108, 15, true);  // the bar, down into the band
  fill_rect(page, 10, 15, 112, 36, true);  // the band
  fill_rect(page, 30, 15, 36, 36, false);  // a letter across the whole band
  for (uint32_t x = 50; x < 100; x += 16) fill_rect(page, x, 20, x + 6, 30, false);
  fill_rect(page, 124, 20, 130, 26, true);  // a mark 12 pixels beside the band
  const NaivePage expected = inverted_rect(page, 10, 15, 112, 36);
  EXPECT_TRUE(same_page(expected, run(page, params(8, 20, 2), false)));
  // At a seed width of 60 the rule (112) is less than twice it: no neck,
  // the rule and the band grow into one box whose white is not letters.
  EXPECT_FALSE(same_page(expected, run(page, params(8, 60, 2), false)));
}

// Running out of memory while the rows are replaced: the fatal exit, and
// the page as it was.
TEST_F(InverseTextTest, OutOfMemoryLeavesThePage) {
  const NaivePage page = box_on_block(30);
  const NaivePage want = run(page, params(5, 20, 5), false);
  const int32_t id = mem_current_id();
  long k = 0;
  for (;; ++k) {
    BitmapHeader* image = page.to_bitmap(0);
    despeck_init(pending, image->width, image->height);
    set_last_error(0);
    const bool failed =
        fails_after_allocations(k, [&] { fix_white_text(image, params(5, 20, 5), pending); });
    mem_free_current();  // the call's work blocks, as the end of an export frees them
    mem_set_id(id);
    mem_verify_all();
    const NaivePage got = NaivePage::from_bitmap(*image);
    const bool queued = despeck_requested(pending);
    free_naive_bitmap(image);
    despeck_init(pending, 0, 0);
    if (!failed) {
      EXPECT_TRUE(same_page(want, got));
      break;
    }
    EXPECT_EQ(last_error(), QZ_ERR_OUT_OF_MEMORY) << k;
    EXPECT_TRUE(same_page(page, got)) << "failing after " << k;
    EXPECT_FALSE(queued) << k;
    ASSERT_LT(k, 100);
  }
  EXPECT_GT(k, 0);  // the rows that grew
}

// ---- Boxes at the page's edges ---------------------------------------------------

TEST_F(InverseTextTest, ABoxAtColumnZeroLosesTheLeadingEmptyRun) {
  struct Case {
    uint32_t box_end;               // the box covers columns 0 .. box_end - 1
    std::vector<int> before, after;  // the run bytes of a row with a letter
  };
  const Case cases[] = {
      {30, {0, 5, 5, 20, 10, 0, 0}, {5, 5, 30, 0, 0}},
      {40, {0, 5, 5, 30, 0, 0}, {5, 5, 30, 0, 0}},  // the whole width: no change at the end
  };
  for (const Case& c : cases) {
    NaivePage page(40, 14);
    fill_rect(page, 0, 2, c.box_end, 12, true);
    fill_rect(page, 5, 5, 10, 9, false);
    BitmapHeader* image = page.to_bitmap();
    EXPECT_EQ(row_ints(image->lines[6].runs), c.before);
    despeck_init(pending, image->width, image->height);
    fix_white_text(image, params(5, 20, 2), pending);
    EXPECT_EQ(row_ints(image->lines[6].runs), c.after) << c.box_end;
    EXPECT_EQ(row_ints(image->lines[2].runs), (std::vector<int>{40, 0, 0})) << c.box_end;
    NaivePage expected(40, 14);
    fill_rect(expected, 5, 5, 10, 9, true);
    EXPECT_TRUE(same_page(expected, NaivePage::from_bitmap(*image))) << c.box_end;
    free_naive_bitmap(image);
    despeck_init(pending, 0, 0);
  }
}

// The seed is the first run longer than the seed width: here line 1. The
// box grows up to line 0, which is reversed with the rest.
TEST_F(InverseTextTest, ABoxGrowsUpToLineZero) {
  NaivePage page(60, 20);
  page.fill(0, 10, 40, true);  // 30: not a seed at seed width 30
  page.fill(1, 10, 41, true);  // 31: the seed
  fill_rect(page, 10, 2, 40, 10, true);
  fill_rect(page, 15, 3, 20, 8, false);
  NaivePage expected(60, 20);
  fill_rect(expected, 15, 3, 20, 8, true);
  EXPECT_TRUE(same_page(expected, run(page, params(5, 30, 2))));
}

// A line whose border reaches a pixel or two past the box's edge: one
// pixel goes with the reversal, two stay.
TEST_F(InverseTextTest, APixelPastTheEdgeGoesWithTheBox) {
  for (uint32_t extra : {1u, 2u}) {
    NaivePage page = frame(24);  // columns 10 .. 39, rows 4 .. 15
    page.fill(10, 40, 40 + extra, true);
    NaivePage expected = inverted_rect(page, 10, 4, 40, 16);
    if (extra == 1) expected.set(40, 10, false);
    EXPECT_TRUE(same_page(expected, run(page, params(5, 20, 2), false))) << extra;
  }
}

// ---- Reports -----------------------------------------------------------------

TEST_F(InverseTextTest, EveryBoxReversedIsReportedWhenAsked) {
  NaivePage page(60, 70);
  fill_rect(page, 10, 5, 50, 25, true);
  fill_rect(page, 15, 10, 20, 20, false);
  fill_rect(page, 5, 40, 55, 60, true);
  fill_rect(page, 20, 45, 30, 55, false);
  InverseTextParams p = params(5, 20, 2);
  run(page, p);
  EXPECT_EQ(shown, "");
  p.report = true;
  run(page, p);
  EXPECT_EQ(shown,
            "INVERT: LINES 5 TO 24, COLUMNS 10 TO 50\n"
            "INVERT: LINES 40 TO 59, COLUMNS 5 TO 55\n");
  // Nothing reversed, nothing reported.
  shown.clear();
  run(page, params(21, 20, 2, 200));
  EXPECT_EQ(shown, "");
}

// ---- Failures ------------------------------------------------------------------

// The deadline passes at line 64, after a box above it was reversed: the
// page and the pending-change list stay as they were.
TEST_F(InverseTextTest, TheDeadlineLeavesThePageAndTheListAsTheyWere) {
  NaivePage page(60, 100);
  fill_rect(page, 10, 5, 50, 25, true);
  fill_rect(page, 15, 10, 20, 20, false);
  BitmapHeader* image = page.to_bitmap();
  despeck_init(pending, image->width, image->height);
  uint64_t now = 0;
  set_clock([&now] {
    const uint64_t t = now;
    now += 1000;
    return t;
  });
  deadline_set(2);  // passed at the second line check (line 64)
  EXPECT_THROW(fix_white_text(image, params(5, 20, 2), pending), LongJump);
  EXPECT_EQ(abort_code(), 1);
  deadline_clear();
  set_clock({});
  clear_abort_state();
  EXPECT_FALSE(despeck_requested(pending));
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*image)));
  // The same page runs through when there is time.
  fix_white_text(image, params(5, 20, 2), pending);
  EXPECT_TRUE(despeck_requested(pending));
  EXPECT_TRUE(same_page(inverted_rect(page, 10, 5, 50, 25), NaivePage::from_bitmap(*image)));
  free_naive_bitmap(image);
  despeck_init(pending, 0, 0);
}

TEST_F(InverseTextTest, EmptyPagesAreLeftAlone) {
  BitmapHeader empty;
  EXPECT_EQ(fix_white_text(&empty, params(5, 20, 2), pending), 0);
  EXPECT_EQ(fix_white_text(nullptr, params(5, 20, 2), pending), 0);
  const NaivePage white(50, 20);
  EXPECT_TRUE(same_page(white, run(white, params(0, 0, 0, 0))));
}

// ---- Random pages ----------------------------------------------------------------

// Random print around one or two boxes of white letters, each in a white
// margin of 8 pixels: each box comes out exactly inverted (before the
// pending changes), everything else as it was, and each is reported.
TEST_F(InverseTextTest, RandomPagesAgainstThePixelModel) {
  std::mt19937_64 rng(11);
  auto pick = [&rng](uint32_t lo, uint32_t hi) {
    return lo + static_cast<uint32_t>(rng() % (hi - lo + 1));
  };
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const uint32_t w = pick(80, 1300), h = pick(40, 160);
    NaivePage page = random_page(w, h, seed, PageStyle::Text);
    struct Box {
      uint32_t x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    const uint32_t count = seed % 3 == 0 && w >= 200 ? 2 : 1;
    for (uint32_t i = 0; i < count; ++i) {
      // Two boxes share the page's width: the left half and the right half.
      const uint32_t lo = count == 1 ? 0 : i * (w / 2) + (i ? 8 : 0);
      const uint32_t hi = count == 1 ? w : (i ? w : w / 2 - 8);
      uint32_t x0 = seed % 5 == 0 && i == 0 ? 0 : pick(lo, hi - 40);
      uint32_t x1 = seed % 7 == 0 && i + 1 == count ? hi : pick(x0 + 40, hi);
      const uint32_t y0 = pick(0, h - 14), y1 = pick(y0 + 12, std::min(h, y0 + 120));
      boxes.push_back({x0, y0, x1, y1});
    }
    for (const Box& b : boxes) {
      const uint32_t mx0 = b.x0 >= 8 ? b.x0 - 8 : 0, mx1 = std::min(w, b.x1 + 8);
      fill_rect(page, mx0, b.y0 >= 8 ? b.y0 - 8 : 0, mx1, std::min(h, b.y1 + 8), false);
    }
    std::string report;
    for (const Box& b : boxes) {
      fill_rect(page, b.x0, b.y0, b.x1, b.y1, true);
      // Letters 2 .. 12 wide and 3 .. 8 high inside the bars and borders.
      for (uint32_t n = pick(1, 1 + (b.x1 - b.x0) / 20); n > 0; --n) {
        const uint32_t lw = pick(2, 12), lh = pick(3, 8);
        if (b.x1 - b.x0 < 8 + lw || b.y1 - b.y0 < 6 + lh) continue;
        const uint32_t lx = pick(b.x0 + 4, b.x1 - 4 - lw), ly = pick(b.y0 + 3, b.y1 - 3 - lh);
        fill_rect(page, lx, ly, lx + lw, ly + lh, false);
      }
      if (b.y1 - b.y0 >= 9) page.fill(b.y0 + 4, b.x0 + 4, b.x0 + 6, false);  // at least one
      report += "INVERT: LINES " + std::to_string(b.y0) + " TO " + std::to_string(b.y1 - 1) +
                ", COLUMNS " + std::to_string(b.x0) + " TO " + std::to_string(b.x1) + "\n";
    }
    NaivePage expected = page;
    for (const Box& b : boxes) expected = inverted_rect(expected, b.x0, b.y0, b.x1, b.y1);
    InverseTextParams p = params(5, 30, 2);
    p.report = true;
    shown.clear();
    const NaivePage out = run(page, p, false);
    ASSERT_TRUE(same_page(expected, out)) << "seed " << seed << " width " << w;
    if (count == 1) {
      EXPECT_EQ(shown, report) << "seed " << seed;
    }
  }
}

// ---- The corpus page with the example settings ---------------------------------

// The example's keys and values, and its option words.
std::map<std::string, std::string> example_settings() {
  std::map<std::string, std::string> values;
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/examples/settings/inverse-text.ini");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

CleanSettings example_clean_settings() {
  auto v = example_settings();
  CleanSettings s;
  s.fixwhitetext = std::stoi(v["fixwhitetext"]);
  s.invheight = std::stoi(v["invheight"]);
  s.invwidth = std::stoi(v["invwidth"]);
  s.invedge = std::stoi(v["invedge"]);
  s.invreportlocation = std::stoi(v["invreportlocation"]);
  return s;
}

TEST(InverseTextExample, TheExampleSwitchesTheStepOn) {
  const CleanSettings s = example_clean_settings();
  EXPECT_EQ(s.fixwhitetext, 1);
  EXPECT_GT(s.invheight, 0);
  EXPECT_GT(s.invwidth, 0);
}

// As the pipeline runs it: the pending-change list started for the page,
// the step, then the list applied.
void example_inverse_text(BitmapHeader* page) {
  apply_call_options(example_settings()["options"].c_str());
  DespeckList pending;
  despeck_init(pending, page->width, page->height);
  fix_white_text(page, inverse_text_params(example_clean_settings(), OptionValues::from_store()),
                 pending);
  if (despeck_requested(pending)) {
    despeck_horizontal(pending, page);
    despeck_vertical(pending, page);
    despeck_horizontal(pending, page);
  }
}

QZ_PAGE_REGRESSION(InverseBand, example_inverse_text,
                   {{"inverse-band", 9.6}, {"clean-text", 0.0}});

#ifdef QZ_HAVE_LEPT

// The tallest black object Leptonica finds on the page (8-connected).
int32_t tallest_object(const NaivePage& page) {
  PIX* pix = pixCreate(static_cast<l_int32>(page.width()), static_cast<l_int32>(page.height()), 1);
  for (uint32_t y = 0; y < page.height(); ++y)
    for (uint32_t x = 0; x < page.width(); ++x)
      if (page.get(x, y)) pixSetPixel(pix, static_cast<l_int32>(x), static_cast<l_int32>(y), 1);
  BOXA* boxes = pixConnCompBB(pix, 8);
  int32_t tallest = 0;
  for (l_int32 i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
    tallest = std::max(tallest, static_cast<int32_t>(h));
  }
  boxaDestroy(&boxes);
  pixDestroy(&pix);
  return tallest;
}

// Leptonica sees the band as one object 300 lines high before the step;
// afterwards no object is taller than a line of text.
class InverseBandLeptonica : public PageRegressionTest {};

TEST_F(InverseBandLeptonica, FindsNoBandAfterTheStep) {
  const std::string file = page_file("inverse-band");
  if (file.empty()) GTEST_SKIP() << "inverse-band page missing";
  const NaivePage before = load_page(file);
  NaivePage after;
  ASSERT_TRUE(run_step_on_file(file, as_page_step(example_inverse_text), after));
  const int32_t tall_before = tallest_object(before), tall_after = tallest_object(after);
  std::printf("tallest object: %d lines before, %d after\n", tall_before, tall_after);
  EXPECT_GE(tall_before, 300);
  EXPECT_LT(tall_after, 60);
}

#endif  // QZ_HAVE_LEPT

}  // namespace
}  // namespace qz::test
