// Dot-shading finder: a dithered band is found and its dots removed, text
// alone is not, the dot count check (QZ_DOTVERIFY), low resolutions and
// zones at the page's edge; the corpus page against its truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/dot_shading.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// 300 dpi: dot gap 10, dot spacing 20, line gap 5.
ShadeParams params_300() {
  ShadeParams p;
  p.resolution = 300;
  p.min_width = 300;
  p.min_height = 50;
  p.max_speck = 5;
  return p;
}

// 2 x 2 dots every 6 columns and lines over x0 .. x1 - 1, y0 .. y1 - 1.
void dither(NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    if ((y - y0) % 6 >= 2) continue;
    for (uint32_t x = x0; x + 2 <= x1; x += 6) page.fill(y, x, x + 2, true);
  }
}

// Vertical strokes 3 wide every 7 columns: short runs and short gaps on
// every line, but no dots down the columns.
void hatch(NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x + 3 <= x1; x += 7) page.fill(y, x, x + 3, true);
  }
}

// Blocks of "text": letters 12 wide and 30 high, 16 apart, in lines.
void text(NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t top = y0; top + 30 <= y1; top += 45) {
    for (uint32_t x = x0; x + 12 <= x1; x += 28) {
      for (uint32_t y = top; y < top + 30; ++y) page.fill(y, x, x + 12, true);
    }
  }
}

// A letter 20 wide and 40 high on the band of dither(page, 100, 60, ...).
void letter(NaivePage& page) {
  for (uint32_t y = 90; y < 130; ++y) page.fill(y, 280, 300, true);
}

class DotShadingTest : public NaivePageTest {
 protected:
  // The pending-change list the steps of a test register in.
  DespeckList pending;

  // despeck_init, the finder and (when it registered anything) the passes.
  NaivePage clean(const NaivePage& page, const ShadeParams& p) {
    BitmapHeader* image = page.to_bitmap();
    despeck_init(pending, image->width, image->height);
    find_shaded_zones(image, p, pending);
    registered_ = despeck_requested(pending);
    if (registered_) {
      despeck_horizontal(pending, image);
      despeck_vertical(pending, image);
      despeck_horizontal(pending, image);
    }
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    return out;
  }
  std::vector<ShadeZone> scan(const NaivePage& page, const ShadeParams& p) {
    BitmapHeader* image = page.to_bitmap();
    std::vector<ShadeZone> zones = shade_scan(image, p);
    free_naive_bitmap(image);
    return zones;
  }
  bool registered_ = false;
};

uint64_t black_in(const NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  uint64_t n = 0;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) n += page.get(x, y) ? 1 : 0;
  return n;
}

TEST_F(DotShadingTest, DitheredBandIsFoundAndItsDotsRemovedKeepingText) {
  NaivePage page(600, 220);
  dither(page, 100, 60, 500, 160);
  // A letter inside the band.
  for (uint32_t y = 90; y < 130; ++y) page.fill(y, 280, 300, true);
  const std::vector<ShadeZone> zones = scan(page, params_300());
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_LE(zones[0].x0, 100);
  EXPECT_GE(zones[0].x1, 498);
  EXPECT_LE(zones[0].y0, 60);
  EXPECT_GE(zones[0].y1, 150);
  EXPECT_EQ(zones[0].size, 2);

  const NaivePage out = clean(page, params_300());
  EXPECT_TRUE(registered_);
  // The dots are gone, the letter stays whole.
  EXPECT_EQ(black_in(out, 0, 0, 600, 220), black_in(out, 280, 90, 300, 130));
  EXPECT_EQ(black_in(out, 280, 90, 300, 130), 20u * 40u);
}

// A halftone picture: dots of one screen whose size follows the grey, from
// pale dots far apart through the grey of the shading band to dark dots
// that merge into runs longer than a dot, across x0 .. x1 - 1.
void halftone(NaivePage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  const uint32_t quarter = (x1 - x0) / 4;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint32_t row = (y - y0) % 6;
    for (uint32_t x = x0; x + 6 <= x1; x += 6) {
      const uint32_t grey = (x - x0) / quarter;  // 0 pale .. 3 dark
      const uint32_t width = grey == 0 ? 1 : grey == 1 ? 2 : grey == 2 ? 4 : 5;
      if (row < (grey == 0 ? 1u : grey == 1 ? 2u : 4u)) page.fill(y, x, x + width, true);
    }
  }
}

// The finder keeps its line's runs and its counters from one line and zone
// to the next and holds the last ten stretch ends in a ring; it finds the
// stretches and zones it found copying each line and making them anew, on
// random pages with dithered bands of random dot sizes and spacings over
// random content and on every corpus page, at 300 and 150 dpi and with the
// largest dot from 1 to 9.
TEST_F(DotShadingTest, ReusedRowsFindWhatCopiedRowsFind) {
  struct Copied {
    Copied() { shade_rows_copied_for_tests(true); }
    ~Copied() { shade_rows_copied_for_tests(false); }
  };
  const auto same_segments = [](const std::vector<ShadeSegment>& a,
                                const std::vector<ShadeSegment>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ShadeSegment& x, const ShadeSegment& y) {
                        return x.line == y.line && x.x0 == y.x0 && x.x1 == y.x1 &&
                               x.dot_size == y.dot_size && x.state == y.state;
                      });
  };
  const auto check = [&](const BitmapHeader* page, const ShadeParams& p, const std::string& what) {
    const std::vector<ShadeSegment> segments = shade_segments(page, p);
    const std::vector<ShadeZone> zones = shade_scan(page, p);
    {
      // The chains reading every segment of their lines, as before they
      // passed over those left and right of their window at once.
      shade_chain_every_segment_for_tests(true);
      const std::vector<ShadeZone> every = shade_scan(page, p);
      shade_chain_every_segment_for_tests(false);
      EXPECT_EQ(zones, every) << what << " (every segment)";
      // The lines' runs read through the run range, as before they were
      // read from the run bytes directly.
      shade_rows_by_run_range_for_tests(true);
      const std::vector<ShadeSegment> ranged = shade_segments(page, p);
      shade_rows_by_run_range_for_tests(false);
      EXPECT_TRUE(same_segments(segments, ranged)) << what << " (run range)";
      // The gaps looked for run by run, as before only white runs were.
      shade_gaps_run_by_run_for_tests(true);
      const std::vector<ShadeSegment> by_run = shade_segments(page, p);
      shade_gaps_run_by_run_for_tests(false);
      EXPECT_TRUE(same_segments(segments, by_run)) << what << " (run by run)";
    }
    Copied hook;
    EXPECT_TRUE(same_segments(segments, shade_segments(page, p))) << what;
    EXPECT_EQ(zones, shade_scan(page, p)) << what;
  };
  std::mt19937_64 rng(4142);
  for (int round = 0; round < 24; ++round) {
    const uint32_t w = 200 + static_cast<uint32_t>(rng() % 600);
    const uint32_t h = 60 + static_cast<uint32_t>(rng() % 140);
    NaivePage page = random_page(w, h, rng(), round % 2 ? PageStyle::Text : PageStyle::Mixed);
    for (uint32_t y = 0; y < h; ++y) {
      if (rng() % 2 == 0) page.fill(y, 0, w, false);
    }
    for (int band = 0; band < 3; ++band) {
      const uint32_t x0 = static_cast<uint32_t>(rng() % w), y0 = static_cast<uint32_t>(rng() % h);
      const uint32_t x1 = x0 + static_cast<uint32_t>(rng() % (w - x0 + 1));
      const uint32_t y1 = y0 + static_cast<uint32_t>(rng() % (h - y0 + 1));
      const uint32_t dot = 1 + static_cast<uint32_t>(rng() % 6);
      const uint32_t step = dot + 1 + static_cast<uint32_t>(rng() % 8);
      for (uint32_t y = y0; y < y1; ++y) {
        if ((y - y0) % step >= dot) continue;
        for (uint32_t x = x0 + (y / step) % 2 * step / 2; x + dot <= x1; x += step) {
          page.fill(y, x, x + dot, true);
        }
      }
    }
    BitmapHeader* b = page.to_bitmap();
    ShadeParams p = params_300();
    p.min_width = static_cast<int32_t>(rng() % 200);
    p.min_height = static_cast<int32_t>(rng() % 40);
    p.max_speck = 1 + static_cast<int32_t>(rng() % 9);
    if (round % 3 == 0) p.resolution = 150;
    check(b, p, "random " + std::to_string(round) + " " + std::to_string(w) + "x" +
                    std::to_string(h) + " speck " + std::to_string(p.max_speck));
    free_naive_bitmap(b);
  }
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    check(image_slot(handle)->bitmap, params_300(), id);
    FreeImage(handle);
  }
}

TEST_F(DotShadingTest, AHalftonePictureIsNotShading) {
  // Its dots are found like a band's, but their count changes from cell to
  // cell with the grey: removing them would erase the picture.
  NaivePage page(600, 220);
  halftone(page, 100, 60, 500, 160);
  ASSERT_EQ(scan(page, params_300()).size(), 1u);
  EXPECT_EQ(clean(page, params_300()), page);
  EXPECT_FALSE(registered_);
  // The same band in one grey, with a letter on it, is shading.
  NaivePage band(600, 220);
  dither(band, 100, 60, 500, 160);
  for (uint32_t y = 90; y < 130; ++y) band.fill(y, 280, 300, true);
  EXPECT_NE(clean(band, params_300()), band);
  EXPECT_TRUE(registered_);
}

// Diagonal hatching: thin strokes that cut every line and every column
// into short runs, evenly spread like a screen's dots, but joined corner
// to corner into long lines. It is line art, not shading, and stays whole;
// before, each hatching below was erased.
TEST_F(DotShadingTest, DiagonalHatchingIsNotShading) {
  struct Case {
    const char* what;
    uint32_t step;    // columns a stroke moves per line
    uint32_t period;  // columns between strokes along a line
    uint32_t width;   // black columns of a stroke on a line
  };
  const Case cases[] = {
      {"45 degrees, 1 pixel in 4", 1, 4, 1},
      {"27 degrees, 2 pixels in 7", 2, 7, 2},
  };
  for (const Case& c : cases) {
    NaivePage page(900, 500);
    for (uint32_t y = 100; y < 400; ++y) {
      for (uint32_t x = 100; x < 700; ++x) {
        if ((x + c.step * y) % c.period < c.width) page.set(x, y, true);
      }
    }
    ASSERT_EQ(scan(page, params_300()).size(), 1u) << c.what;
    EXPECT_EQ(clean(page, params_300()), page) << c.what;
    EXPECT_FALSE(registered_) << c.what;
  }
}

// A screen is shading when it shades text: once its dots go, letters are
// left. A flat tint with nothing on it, or with a block taller than a
// letter (a chart's bar, over a third of an inch), is a picture and stays
// whole; before, each was erased down to what stood on it.
TEST_F(DotShadingTest, ATintWithNoTextOnItIsNotShading) {
  enum On { kNothing, kLetter, kBar, kShortBar };
  struct Case {
    const char* what;
    On on;
    int32_t y_resolution;  // 0: as the horizontal
    bool shading;
  };
  // Heights are measured at the vertical resolution: a bar 64 lines high
  // is a letter's height (under a third of an inch) at 300 dpi and too
  // tall for one at 150 lines an inch, whatever the horizontal resolution.
  const Case cases[] = {
      {"nothing on the tint", kNothing, 0, false},
      {"a letter on it", kLetter, 0, true},
      {"a bar 24 x 120 on it", kBar, 0, false},
      {"a bar 24 x 64 at 300 x 300 dpi", kShortBar, 300, true},
      {"a bar 24 x 64 at 300 x 150 dpi", kShortBar, 150, false},
  };
  for (const Case& c : cases) {
    NaivePage page(600, 260);
    dither(page, 100, 40, 500, 220);
    NaivePage left(600, 260);
    for (NaivePage* p : {&page, &left}) {
      if (c.on == kLetter) letter(*p);
      if (c.on == kBar || c.on == kShortBar) {
        for (uint32_t y = 70; y < (c.on == kBar ? 190u : 134u); ++y) p->fill(y, 262, 286, true);
      }
    }
    ShadeParams params = params_300();
    params.y_resolution = c.y_resolution;
    ASSERT_EQ(scan(page, params).size(), 1u) << c.what;
    const NaivePage out = clean(page, params);
    EXPECT_EQ(registered_, c.shading) << c.what;
    EXPECT_EQ(out, c.shading ? left : page) << c.what;
  }
}

TEST_F(DotShadingTest, TextAloneIsNotFound) {
  NaivePage page(700, 400);
  text(page, 20, 20, 680, 380);
  EXPECT_TRUE(scan(page, params_300()).empty());
  EXPECT_EQ(clean(page, params_300()), page);
  EXPECT_FALSE(registered_);
}

TEST_F(DotShadingTest, SmallBandsAreNotFound) {
  // Narrower than deshadewidth, then not higher than deshadeheight.
  NaivePage narrow(600, 220);
  dither(narrow, 100, 60, 390, 160);
  EXPECT_TRUE(scan(narrow, params_300()).empty());
  NaivePage low(600, 220);
  dither(low, 100, 60, 500, 100);
  EXPECT_TRUE(scan(low, params_300()).empty());
}

TEST_F(DotShadingTest, DotCountDecidesUnlessTheZoneIsTallerThanDotVerify) {
  struct Case {
    const char* what;
    bool hatched;  // vertical strokes instead of dots
    int32_t dot_verify;
    bool registered;
  };
  const Case cases[] = {
      {"dots counted", false, 20000, true},
      {"strokes hold no dots", true, 20000, false},
      {"0 takes every zone", true, 0, true},
      {"taller than the limit", true, 99, true},
      {"as tall as the limit", true, 120, false},
  };
  for (const Case& c : cases) {
    NaivePage page(600, 220);
    if (c.hatched) {
      hatch(page, 100, 60, 500, 160);
    } else {
      dither(page, 100, 60, 500, 160);
      letter(page);
    }
    ShadeParams p = params_300();
    ASSERT_EQ(scan(page, p).size(), 1u) << c.what;
    p.dot_verify = c.dot_verify;
    const NaivePage out = clean(page, p);
    EXPECT_EQ(registered_, c.registered) << c.what;
    if (!c.registered) {
      EXPECT_EQ(out, page) << c.what;
    }
  }
}

TEST_F(DotShadingTest, BelowFifteenDotsPerInchNothingIsFound) {
  NaivePage page(600, 220);
  dither(page, 100, 60, 500, 160);
  for (int32_t r : {0, 1, 14}) {
    for (int32_t density : {-3, 0, 3}) {
      ShadeParams p = params_300();
      p.resolution = r;
      p.density = density;
      EXPECT_TRUE(scan(page, p).empty()) << r << " dpi, density " << density;
      EXPECT_EQ(clean(page, p), page);
      EXPECT_FALSE(registered_);
    }
  }
}

TEST_F(DotShadingTest, ZoneAtTheRightEdgeEndsAtTheWidth) {
  NaivePage page(500, 220);
  dither(page, 100, 60, 500, 160);
  letter(page);
  BitmapHeader* image = page.to_bitmap();
  despeck_init(pending, image->width, image->height);
  ShadeParams p = params_300();
  ASSERT_TRUE(shade_zone_verify(image, p, {100, 60, 900, 159, 2}, pending));
  const ZoneList& zones = horizontal_zones(pending, 100);
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].x0, 100);
  EXPECT_EQ(zones[0].x1, 500);
  EXPECT_EQ(zones[0].size, 2);
  free_naive_bitmap(image);
}

TEST_F(DotShadingTest, AdjustedSizesAreNeverNegative) {
  NaivePage page(600, 220);
  dither(page, 100, 60, 500, 160);
  letter(page);
  BitmapHeader* image = page.to_bitmap();
  despeck_init(pending, image->width, image->height);
  ShadeParams p = params_300();
  p.horz_adjust = -10;
  p.vert_adjust = 1;
  ASSERT_TRUE(shade_zone_verify(image, p, {100, 60, 500, 159, 2}, pending));
  EXPECT_TRUE(horizontal_zones(pending, 100).empty());
  ASSERT_EQ(vertical_zones(pending, 100).size(), 1u);
  EXPECT_EQ(vertical_zones(pending, 100)[0].size, 3);
  free_naive_bitmap(image);
}

TEST_F(DotShadingTest, ParamsComeFromSettingsAndOptions) {
  CleanSettings s;
  s.deshadeheight = 50;
  s.deshadewidth = 300;
  s.maxspecksize = 5;
  s.protect = 2;
  ShadeParams p = shade_params(s, OptionValues::from_store(), 300);
  EXPECT_EQ(p.y_resolution, 0);
  EXPECT_EQ(shade_params(s, OptionValues::from_store(), 200, 100).y_resolution, 100);
  EXPECT_EQ(p.dot_verify, 20000);
  EXPECT_EQ(p.density, 0);
  EXPECT_EQ(p.protect, 2);
  EXPECT_EQ(p.min_width, 300);
  apply_call_options("QZ_DOTVERIFY=0 QZ_DENSITY=3 PROTECT=1");
  p = shade_params(s, OptionValues::from_store(), 300);
  EXPECT_EQ(p.dot_verify, 0);
  EXPECT_EQ(p.density, 3);
  EXPECT_EQ(p.protect, 1);
}

// ---- The corpus page with the example settings ---------------------------------

// The example's keys and values.
std::map<std::string, int32_t> example_settings() {
  std::map<std::string, int32_t> values;
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/examples/settings/dot-shading.ini");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos || line.rfind("options", 0) == 0) {
      continue;
    }
    values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
  }
  return values;
}

TEST(DotShadingExample, TheExampleSwitchesTheFinderOn) {
  auto v = example_settings();
  EXPECT_EQ(v["deshade"], 1);
  EXPECT_GT(v["maxspecksize"], 0);
}

// As the pipeline runs it: despeckle preparation, the finder, the passes.
void example_dot_shading(WorkPage& page) {
  auto v = example_settings();
  CleanSettings s;
  s.deshade = v["deshade"];
  s.deshadeheight = v["deshadeheight"];
  s.deshadewidth = v["deshadewidth"];
  s.maxspecksize = v["maxspecksize"];
  s.horzadjust = v["horzadjust"];
  s.vertadjust = v["vertadjust"];
  s.protect = v["protect"];
  BitmapHeader* image = page.image;
  DespeckList pending;
  despeck_init(pending, image->width, image->height);
  if (s.deshade != 0) find_shaded_zones(image, shade_params(s,
      OptionValues::from_store(), page.state->x_resolution), pending);
  if (despeck_requested(pending)) {
    despeck_horizontal(pending, image);
    despeck_vertical(pending, image);
    despeck_horizontal(pending, image);
  }
}

QZ_PAGE_REGRESSION(DotShading, example_dot_shading,
                   {{"dot-shading", 4.6}, {"clean-text", 0.0}});

// Every corpus page through the example's dot shading, byte for byte as
// the hashes were taken when the zone check still copied each line of a
// zone (its cursors now read the run bytes in place).
QZ_GOLDEN_REGRESSION(DotShadingPages, example_dot_shading, (corpus_pages()));

}  // namespace
}  // namespace qz::test
