// Inverse text: the parameters, how a box grows from line to line, boxes
// reversed and boxes left alone on hand-made pages (exact results), the
// density limit, boxes at the page's edges, the reports, an abort in the
// middle, random pages against the pixel model, and the corpus page.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/clock.h"
#include "lib/base/errors.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/inverse_text.h"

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
  // Runs the step on the page with the pending-change list started for it;
  // applies the list as the pipeline does when apply is set.
  NaivePage run(const NaivePage& page, const InverseTextParams& p, bool apply = true) {
    BitmapHeader* image = page.to_bitmap();
    despeck_init(image->width, image->height);
    EXPECT_EQ(fix_white_text(image, p), 0);
    queued_ = despeck_requested();
    if (apply && queued_) {
      despeck_horizontal(image);
      despeck_vertical(image);
      despeck_horizontal(image);
    }
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    despeck_init(0, 0);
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
  InverseTextParams p = inverse_text_params(s);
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
    p = inverse_text_params(s);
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

TEST_F(InverseTextTest, TheOutlineBandsAreQueuedAsVerticalSpecks) {
  const NaivePage page = lettered_box();
  BitmapHeader* image = page.to_bitmap();
  despeck_init(image->width, image->height);
  fix_white_text(image, params(5, 20, 2));
  // Rows 2 .. 6 above the box, rows 23 .. 27 below it, columns 10 .. 49.
  for (int32_t y = 0; y < 30; ++y) {
    const bool band = (y >= 2 && y <= 6) || (y >= 23 && y <= 27);
    const ZoneList expected = band ? ZoneList{SpeckZone{10, 50, 3, 0}} : ZoneList{};
    EXPECT_EQ(vertical_zones(y), expected) << "row " << y;
    EXPECT_TRUE(horizontal_zones(y).empty()) << "row " << y;
  }
  free_naive_bitmap(image);
  despeck_init(0, 0);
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
    const NaivePage out = run(page, inverse_text_params(s), false);
    const bool reversed = *option != 0;
    EXPECT_TRUE(same_page(reversed ? inverted_rect(page, 10, 4, 41, 16) : page, out)) << option;
  }
  option_store_clear();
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
  despeck_init(page->width, page->height);
  fix_white_text(page, inverse_text_params(example_clean_settings()));
  if (despeck_requested()) {
    despeck_horizontal(page);
    despeck_vertical(page);
    despeck_horizontal(page);
  }
}

QZ_PAGE_REGRESSION(InverseBand, example_inverse_text,
                   {{"inverse-band", 9.6}, {"clean-text", 0.0}});

}  // namespace
}  // namespace qz::test
