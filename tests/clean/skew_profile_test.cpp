// The skew measure by projection profiles: known slopes on hand-made bar
// pages, no confidence on noise or a blank page, the sign against the
// bar-following measure, and corpus pages turned by Leptonica.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/clean/deskew.h"
#include "lib/clean/skew_profile.h"
#include "lib/image/model/run_cursor.h"
#include "lib/image/model/tracking.h"

#ifdef QZ_HAVE_LEPT
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

using SkewProfileTest = NaivePageTest;

// Text-like lines of words rising to the right by one line in 'skew'
// pixels (falling for a negative skew): words of 60 to 180 pixels with gaps
// of 20, 12 lines high, a line every 40. The word lengths are drawn from a
// fixed sequence so that the words of different lines do not line up.
NaivePage sloped_words(uint32_t width, uint32_t height, double skew) {
  NaivePage p(width, height);
  uint32_t draw = 7;
  for (int64_t top = -int64_t{height}; top < 2 * int64_t{height}; top += 40) {
    uint32_t x0 = 40 + (draw % 50);
    while (true) {
      draw = draw * 1103515245u + 12345u;
      const uint32_t word = 60 + (draw >> 16) % 121;
      if (x0 + word + 40 > width) break;
      for (uint32_t x = x0; x < x0 + word; ++x) {
        const int64_t lift = static_cast<int64_t>(std::floor(double(x) / skew));
        for (uint32_t dy = 0; dy < 12; ++dy) {
          const int64_t y = top + dy - lift;
          if (y >= 20 && y + 20 < int64_t{height}) p.set(x, static_cast<uint32_t>(y), true);
        }
      }
      x0 += word + 20;
    }
  }
  return p;
}

SkewProfileResult measure(const NaivePage& page) {
  BitmapHeader* b = page.to_bitmap();
  const SkewProfileResult r = profile_skew(b);
  free_naive_bitmap(b);
  return r;
}

TEST_F(SkewProfileTest, KnownSlopesOfWordLines) {
  // Long lines at a known slope: N within one, the angle within 0.02 degree.
  for (int skew : {12, -12, 25, -33, 60, -100, 250, -400}) {
    const SkewProfileResult r = measure(sloped_words(2400, 1400, skew));
    ASSERT_TRUE(r.confident) << skew << " ratio " << r.peak_ratio;
    const double want = std::atan(1.0 / skew) * 180 / M_PI;
    EXPECT_NEAR(r.degrees, want, 0.02) << skew;
    if (std::abs(skew) <= 100) {
      EXPECT_NEAR(r.skew, skew, 1) << skew;
    }
    EXPECT_GT(r.peak_ratio, 2.0) << skew;
  }
  // Level lines: straight, whichever side of 0 the peak falls on.
  const SkewProfileResult level = measure(sloped_words(2400, 1400, 1 << 30));
  ASSERT_TRUE(level.confident);
  EXPECT_NEAR(level.degrees, 0, 0.01);
  EXPECT_TRUE(level.skew == 0 || std::abs(level.skew) > 5000) << level.skew;
}

TEST_F(SkewProfileTest, NoConfidenceOnNoiseOrABlankPage) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const SkewProfileResult r = measure(random_page(1200, 900, seed, PageStyle::Noise));
    EXPECT_FALSE(r.confident) << seed << " ratio " << r.peak_ratio;
  }
  // Sparse specks: random isolated dots.
  NaivePage specks(2000, 1500);
  uint64_t s = 12345;
  for (int i = 0; i < 20000; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t x = static_cast<uint32_t>((s >> 33) % 1998), y = static_cast<uint32_t>((s >> 13) % 1498);
    specks.set(x, y, true);
    specks.set(x + 1, y, true);
    specks.set(x, y + 1, true);
  }
  const SkewProfileResult sr = measure(specks);
  EXPECT_FALSE(sr.confident) << "ratio " << sr.peak_ratio;
  const SkewProfileResult blank = measure(NaivePage(2000, 1500));
  EXPECT_FALSE(blank.confident);
  EXPECT_EQ(blank.skew, 0);
  // A page too small to hold a line.
  EXPECT_FALSE(measure(NaivePage(10, 3, true)).confident);
}

// 1 in 12.4 (4.6 degrees): the first shear can only take 1 in 12, which
// leaves 0.16 degree, 1 in more than the largest skew of 300. The recheck
// removes that rest too, and the page comes out level.
TEST_F(SkewProfileTest, TheRecheckRemovesTheRestOfAWholeN) {
  BitmapHeader* b = sloped_words(2400, 1400, 12.4).to_bitmap();
  ImageRecord record;
  ASSERT_EQ(start_tracks(&record, 10), 0);
  set_tracked_record(&record);
  DeskewParams p;
  p.min_detect_length = 400;
  p.max_acceptable_skew = 300;
  p.factor = 70;
  shown.clear();
  EXPECT_EQ(deskew_page(b, p), 0) << shown;
  ASSERT_EQ(record.track_count, 2) << shown;
  EXPECT_EQ(record.tracks->entries[0].data[1], 12) << shown;
  EXPECT_GT(std::abs(record.tracks->entries[1].data[1]), 300) << shown;
  EXPECT_NE(shown.find("\nREMOVING SKEW ... "), std::string::npos) << shown;
  const SkewProfileResult after = profile_skew(b);
  ASSERT_TRUE(after.confident);
  EXPECT_LT(std::fabs(after.degrees), 0.03);
  set_tracked_record(nullptr);
  free_tracks(&record);
  free_naive_bitmap(b);
}

// Dotted lines, a line every 30 rows, a 3 x 3 dot every 75 columns (every
// upper_spacing in the upper half): the upper half's lines slope by upper
// degrees, the lower half's by lower (positive: rising to the right). The
// dots are too far apart for the smearing to join, so only the profile
// measure sees the lines.
NaivePage dotted_halves(uint32_t width, uint32_t height, double upper, double lower,
                        uint32_t upper_spacing) {
  NaivePage p(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const bool up = y < height / 2;
    const double t = std::tan((up ? upper : lower) * M_PI / 180);
    const uint32_t spacing = up ? upper_spacing : 75;
    for (uint32_t x = 20; x + 23 < width; ++x) {
      // The line through this pixel, measured at the left edge.
      const double at = y + x * t;
      if (std::fmod(at + 3000, 30.0) < 3 && (x + y / 30 * 17) % spacing < 3) p.set(x, y, true);
    }
  }
  return p;
}

// A page whose halves slope opposite ways has no one skew (handwriting, a
// curved book page): the whole profile's peak is not taken, and with no
// skew from the bars the page keeps its pixels. Halves that slope the same
// way, or one half by less than the largest skew left alone (1 in 300,
// 0.19 degree), are still straightened by the profile's skew.
TEST_F(SkewProfileTest, HalvesSlopingApartAreNotTurned) {
  struct Case {
    double upper, lower;
    bool turned;
    uint32_t upper_spacing = 75;
  };
  for (const Case& c : {Case{0.4, -0.6, false}, Case{-0.5, 0.3, false}, Case{-0.6, -0.6, true},
                        Case{-0.3, -0.6, true}, Case{0.3, 0.6, true},
                        Case{0.1, -0.6, true, 225}}) {
    SCOPED_TRACE(testing::Message() << c.upper << " / " << c.lower);
    const NaivePage page = dotted_halves(2000, 1600, c.upper, c.lower, c.upper_spacing);
    const SkewProfileResult whole = measure(page);
    ASSERT_TRUE(whole.confident) << whole.peak_ratio;
    ASSERT_GT(std::fabs(whole.degrees), 0.2);
    BitmapHeader* b = page.to_bitmap();
    ImageRecord record;
    ASSERT_EQ(start_tracks(&record, 10), 0);
    set_tracked_record(&record);
    DeskewParams p;
    p.min_detect_length = 400;
    p.max_acceptable_skew = 300;
    p.factor = 70;
    shown.clear();
    const int result = deskew_page(b, p);
    if (c.turned) {
      EXPECT_EQ(result, 0) << shown;
      ASSERT_GE(record.track_count, 1) << shown;
      EXPECT_NEAR(skew_degrees(record.tracks->entries[0].data[1]), whole.degrees, 0.05) << shown;
    } else {
      EXPECT_EQ(result, -1) << shown;
      EXPECT_EQ(record.track_count, 0) << shown;
      EXPECT_TRUE(NaivePage::from_bitmap(*b) == page);
    }
    set_tracked_record(nullptr);
    free_tracks(&record);
    free_naive_bitmap(b);
  }
}

// Rows whose runs run past the width, and rows without runs: only the
// pixels inside the width count, and nothing is read or written outside.
TEST_F(SkewProfileTest, RowsPastTheWidthOrWithoutRuns) {
  const NaivePage page = sloped_words(1600, 900, 40);
  BitmapHeader* b = page.to_bitmap();
  const SkewProfileResult want = profile_skew(b);
  LineRecord saved[2] = {b->lines[100], b->lines[101]};
  // Row 100: white 1530 (six bytes of 255 and a 0), then black 3060 (twelve
  // of 255 and a 0), far past the width of 1600; row 101: no bytes.
  b->lines[100] = tracked_row({255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255,
                               255, 255, 255, 255, 255, 0, 0, 0});
  b->lines[101].runs = nullptr;
  const SkewProfileResult r = profile_skew(b);
  EXPECT_EQ(r.confident, want.confident);
  EXPECT_NEAR(r.degrees, want.degrees, 0.03);
  free_row(b->lines[100]);
  b->lines[100] = saved[0];
  b->lines[101] = saved[1];
  free_naive_bitmap(b);
}

TEST(SkewProfileUnits, SlopesAndDegrees) {
  EXPECT_EQ(skew_of_slope(0), 0);
  EXPECT_EQ(skew_of_slope(0.01), 100);
  EXPECT_EQ(skew_of_slope(-1.0 / 33.4), -33);
  EXPECT_EQ(skew_of_slope(1e-12), 0);  // beyond any 1 in N
  EXPECT_DOUBLE_EQ(skew_degrees(0), 0);
  EXPECT_NEAR(skew_degrees(57), 1.005, 0.001);
  EXPECT_NEAR(skew_degrees(-57), -1.005, 0.001);
}

#ifdef QZ_HAVE_LEPT
// A Leptonica page as a naive page.
NaivePage naive_of(PIX* pix) {
  NaivePage page(static_cast<uint32_t>(pixGetWidth(pix)), static_cast<uint32_t>(pixGetHeight(pix)));
  const l_int32 wpl = pixGetWpl(pix);
  const l_uint32* data = pixGetData(pix);
  for (uint32_t y = 0; y < page.height(); ++y) {
    const l_uint32* line = data + y * wpl;
    std::vector<uint8_t>& row = page.row(y);
    for (uint32_t x = 0; x < page.width(); ++x) row[x] = GET_DATA_BIT(line, x) ? 1 : 0;
  }
  return page;
}

// A corpus page turned by Leptonica (positive degrees: clockwise, so the
// lines fall to the right).
NaivePage turned_page(const std::string& id, double degrees) {
  const std::string file = page_file(id);
  if (file.empty()) return NaivePage();
  PIX* pix = pixRead(file.c_str());
  if (!pix) return NaivePage();
  PIX* turned = pixRotate(pix, static_cast<l_float32>(degrees * M_PI / 180.0), L_ROTATE_SAMPLING,
                          L_BRING_IN_WHITE, 0, 0);
  NaivePage page = naive_of(turned);
  pixDestroy(&turned);
  pixDestroy(&pix);
  return page;
}

// Corpus pages turned by Leptonica: the profile finds the page's own
// skew (as measured unturned) less the turn to within 0.03 degree (a
// clockwise turn makes the lines fall: negative). messy-scan's text
// slopes by about -0.9 degree inside a level black border; turned by 5
// degrees it lies beyond the sweep.
TEST_F(SkewProfileTest, TurnedCorpusPages) {
  for (const char* id :
       {"clean-text", "specks", "dot-shading", "ruled-lines", "inverse-band", "messy-scan"}) {
    const NaivePage level = turned_page(id, 0.0);
    if (level.height() == 0) GTEST_SKIP() << id << " missing";
    const SkewProfileResult base = measure(level);
    ASSERT_TRUE(base.confident) << id;
    for (double degrees : {-4.5, -2.3, -0.4, 0.25, 1.2, 5.0}) {
      const double want = base.degrees - degrees;
      const SkewProfileResult r = measure(turned_page(id, degrees));
      if (std::fabs(want) < kProfileMaxDegrees - 0.5) {
        EXPECT_TRUE(r.confident) << id << " " << degrees << " ratio " << r.peak_ratio;
      }
      if (r.confident) {
        EXPECT_NEAR(r.degrees, want, 0.03) << id << " " << degrees;
      }
    }
  }
}

// feyn sampled down to 150 dpi: the coarse sweep's bins are high against
// its lines and their best misses the top by more than the fine sweep
// reaches; the fine sweep moves on to it and finds the page's own skew.
TEST_F(SkewProfileTest, APageSampledDownKeepsItsSkew) {
  const std::string file = page_file("real/feyn");
  if (file.empty()) GTEST_SKIP() << "real/feyn missing";
  PIX* pix = pixRead(file.c_str());
  ASSERT_NE(pix, nullptr);
  const SkewProfileResult full = measure(naive_of(pix));
  ASSERT_TRUE(full.confident);
  for (float scale : {0.5f, 0.25f}) {
    PIX* small = pixScaleBySampling(pix, scale, scale);
    const SkewProfileResult r = measure(naive_of(small));
    pixDestroy(&small);
    if (scale == 0.5f) {
      ASSERT_TRUE(r.confident);
    }
    if (r.confident) {
      EXPECT_NEAR(r.degrees, full.degrees, 0.06) << scale;
    }
  }
  pixDestroy(&pix);
}

// feyn sampled down to 150 and 75 dpi (from each of the first four lines
// of the page: which lines a sampling keeps is chance), measured at its
// resolution: the coarse sweep reads as much of the page in inches as at
// 300 dpi, and the profile is confident at every sampling and finds the
// page's own skew. Deskewed at its resolution, the 150-dpi page sampled
// from the second line comes out straight; the 75-dpi one, whose skew
// moves its text by under a pixel over a word, is left as it stands.
TEST_F(SkewProfileTest, LowResolutionPagesMeasuredAtTheirResolution) {
  const std::string file = page_file("real/feyn");
  if (file.empty()) GTEST_SKIP() << "real/feyn missing";
  PIX* pix = pixRead(file.c_str());
  ASSERT_NE(pix, nullptr);
  const SkewProfileResult full = measure(naive_of(pix));
  ASSERT_TRUE(full.confident);
  for (const uint32_t dpi : {150u, 75u}) {
    for (const l_int32 from : {0, 1, 2, 3}) {
      const float scale = static_cast<float>(dpi) / 300.0f;
      PIX* moved = pixTranslate(nullptr, pix, 0, -from, L_BRING_IN_WHITE);
      PIX* small = pixScaleBySampling(moved, scale, scale);
      pixDestroy(&moved);
      const NaivePage page = naive_of(small);
      pixDestroy(&small);
      BitmapHeader* b = page.to_bitmap();
      const SkewProfileResult r = profile_skew(b, dpi);
      EXPECT_TRUE(r.confident) << dpi << " dpi from line " << from << ", ratio " << r.peak_ratio;
      if (r.confident) {
        EXPECT_NEAR(r.degrees, full.degrees, 0.06) << dpi << " dpi from line " << from;
      }
      if (from == 1) {
        DeskewParams p;
        p.min_detect_length = static_cast<int32_t>(400 * dpi / 300);
        p.max_acceptable_skew = 300;
        p.factor = std::max<uint32_t>(dpi * 70 / 300, 2);
        p.x_resolution = p.y_resolution = static_cast<uint16_t>(dpi);
        EXPECT_EQ(deskew_page(b, p), 0);
        if (dpi == 75) {
          // Under a pixel over a word at 75 dpi: left as it stands.
          EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*b)));
        } else {
          // Straight: Leptonica's measure on the page sampled back up to
          // 300 dpi finds at most a tenth of a degree left.
          PIX* out = pixCreate(static_cast<l_int32>(b->width), static_cast<l_int32>(b->height), 1);
          l_uint32* data = pixGetData(out);
          const l_int32 wpl = pixGetWpl(out);
          for (uint32_t y = 0; y < b->height; ++y)
            for (qz::Run run : black_runs(b->lines[y]))
              for (uint32_t x = run.start; x < run.end() && x < b->width; ++x)
                SET_DATA_BIT(data + y * wpl, x);
          const float up_scale = 300.0f / static_cast<float>(dpi);
          PIX* up = pixScaleBySampling(out, up_scale, up_scale);
          l_float32 angle = 0, confidence = 0;
          ASSERT_EQ(pixFindSkew(up, &angle, &confidence), 0);
          EXPECT_LE(std::fabs(angle), 0.1) << "confidence " << confidence;
          pixDestroy(&up);
          pixDestroy(&out);
        }
      }
      free_naive_bitmap(b);
    }
  }
  pixDestroy(&pix);
}

// Small turns are not pulled to level. Bins that start at whole lines
// favour slope 0, where a line's pixels all meet the bins' edges alike:
// a page whose lines drift by two or three pixels over its width read as
// straight. table.15 (150 dpi) has one long rule, two lines thick, that
// rises by a line over its 900 columns (about +0.08 degree); turned by a
// tenth of a degree or two either way, the profile follows the turn.
TEST_F(SkewProfileTest, SmallTurnsAreNotPulledToLevel) {
  const NaivePage level = turned_page("real/table.15", 0.0);
  if (level.height() == 0) GTEST_SKIP() << "real/table.15 missing";
  const auto at_150 = [](const NaivePage& page) {
    BitmapHeader* b = page.to_bitmap();
    const SkewProfileResult r = profile_skew(b, 150);
    free_naive_bitmap(b);
    return r;
  };
  const SkewProfileResult base = at_150(level);
  ASSERT_TRUE(base.confident);
  EXPECT_GT(base.degrees, 0.04);
  EXPECT_LT(base.degrees, 0.13);
  for (double degrees : {-0.17, -0.12, 0.12, 0.17}) {
    const SkewProfileResult r = at_150(turned_page("real/table.15", degrees));
    ASSERT_TRUE(r.confident) << degrees;
    EXPECT_NEAR(r.degrees, base.degrees - degrees, 0.035) << degrees;
  }
}

// A turn beyond the sweep: the best lies at its end, which is not taken.
TEST_F(SkewProfileTest, TurnsBeyondTheSweepAreNotTaken) {
  for (double degrees : {-8.0, 8.0}) {
    const NaivePage page = turned_page("clean-text", degrees);
    if (page.height() == 0) GTEST_SKIP() << "clean-text missing";
    const SkewProfileResult r = measure(page);
    EXPECT_FALSE(r.confident) << degrees << ": " << r.degrees << " ratio " << r.peak_ratio;
  }
}
#endif

}  // namespace
}  // namespace qz::test
