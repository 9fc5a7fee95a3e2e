// Orientation: the landscape check and step on hand-made pages (portrait,
// landscape, undecided, failures), the upside-down check (end test, edge
// test, too few lines, "UPNOENVELOPE"), the orientation state and its
// revert, base-line envelopes and the nearest neighbour.
#include "lib/clean/orientation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bit_rows.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/tracking.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

using OrientationTest = NaivePageTest;

// Parameters of a page at res dpi with both steps on.
OrientationParams params_at(uint16_t res) {
  OrientationParams p;
  p.landscape = p.upside_down = true;
  p.x_resolution = p.y_resolution = res;
  return p;
}

NaivePage turned(const NaivePage& page, const char* letters) {
  BitmapHeader* b = page.to_bitmap();
  rotate_image(b, letters);
  NaivePage out = NaivePage::from_bitmap(*b);
  free_naive_bitmap(b);
  return out;
}

// Fills rows y0 .. y1 - 1 from x0 to x1 with black dashes of `on` pixels
// and white breaks of `off` (a run of letters at 100 dpi: the breaks are
// shorter than the runs the landscape count takes for gaps).
void dashes(NaivePage& page, uint32_t y0, uint32_t y1, uint32_t x0, uint32_t x1, uint32_t on = 10,
            uint32_t off = 3) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; x += on + off) page.fill(y, x, std::min(x + on, x1), true);
  }
}
// A dashed column x from row y0 to y1.
void column_dashes(NaivePage& page, uint32_t x, uint32_t y0, uint32_t y1) {
  for (uint32_t y = y0; y < y1; ++y) page.set(x, y, (y - y0) % 13 < 10);
}

// A letter-size portrait page at 100 dpi full of text lines: 15 rows high,
// every 40 rows, from row 40 down to the foot.
NaivePage portrait_page() {
  NaivePage page(850, 1100);
  for (uint32_t y = 40; y + 15 <= 1080; y += 40) dashes(page, y, y + 15, 40, 810);
  return page;
}

// ---- Landscape ----------------------------------------------------------------

struct LandscapeRun {
  int32_t result;
  NaivePage page;
  std::string shown;
};

TEST_F(OrientationTest, PortraitPageStaysAndLandscapePageIsTurnedUpright) {
  const NaivePage portrait = portrait_page();
  // Every text line crosses the 18 sample columns.
  {
    BitmapHeader* b = portrait.to_bitmap();
    EXPECT_EQ(landscape_line_count(b, 100), 26 * 18);
    free_naive_bitmap(b);
  }
  struct Case {
    const char* name;
    NaivePage input;
    int32_t result;
    const NaivePage& want;
    const char* shown;
    int32_t state;
  };
  const NaivePage landscape = turned(portrait, "1");
  // One text line, turned a quarter, with dashed edges that keep some rows
  // busy either way: too few lines turned back (18 of 22, ratio 16), but
  // clearly more than none.
  NaivePage one_line(850, 1100);
  dashes(one_line, 1040, 1055, 40, 810);
  column_dashes(one_line, 0, 0, 1100);
  NaivePage few_lines = turned(one_line, "1");
  dashes(few_lines, 849, 850, 0, 1100);
  const NaivePage few_lines_upright = turned(few_lines, "3");
  for (const Case& c :
       {Case{"portrait", portrait, -2, portrait, "\nCHECKING FOR LANDSCAPE ... PORTRAIT", 0},
        Case{"landscape", landscape, 0, portrait,
             "\nCHECKING FOR LANDSCAPE ... \nPROCESSING ...  LANDSCAPE 0", 1},
        Case{"few lines, more when turned", few_lines, 0, few_lines_upright,
             "\nCHECKING FOR LANDSCAPE ... \nPROCESSING ...  LANDSCAPE 0", 1}}) {
    SCOPED_TRACE(c.name);
    int32_t turns = 0;
    BitmapHeader* b = c.input.to_bitmap();
    EXPECT_EQ(detect_landscape(b, params_at(100)), c.result);
    free_naive_bitmap(b);
    b = c.input.to_bitmap();
    ImageRecord record;
    ASSERT_EQ(start_tracks(&record, kDefaultTrackCapacity), 0);
    set_tracked_record(&record);
    shown.clear();
    landscape_step(b, params_at(100), turns);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(turns, c.state);
    EXPECT_TRUE(same_page(c.want, NaivePage::from_bitmap(*b)));
    // A kept turn is recorded once; the measuring copy's turn is not.
    EXPECT_EQ(record.track_count, c.state);
    set_tracked_record(nullptr);
    free_tracks(&record);
    free_naive_bitmap(b);
  }
}

// The line count pixel by pixel: per row, the white stretches (white runs
// joined across black breaks of at most 2 res / 300 pixels, a 150th of an
// inch) of at least res / 2 pixels mark the work image black; per sample
// column, the white runs of more than res / 20 and fewer than 4 res / 10
// rows between black runs of more than res / 20.
int32_t naive_line_count(const NaivePage& page, uint32_t res) {
  const uint32_t w = page.width(), h = page.height();
  std::vector<std::vector<uint8_t>> work(h, std::vector<uint8_t>(w, 0));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w;) {
      if (page.get(x, y)) {
        ++x;
        continue;
      }
      // A stretch from x: extend over black breaks of at most a 150th of
      // an inch followed by white.
      uint32_t end = x;
      while (end < w && !page.get(end, y)) ++end;
      for (;;) {
        uint32_t b = end;
        while (b < w && page.get(b, y)) ++b;
        if (b == end || b - end > 2 * res / 300 || b == w) break;
        uint32_t e = b;
        while (e < w && !page.get(e, y)) ++e;
        end = e;
      }
      if (end - x >= res / 2) {
        for (uint32_t i = x; i < end; ++i) work[y][i] = 1;
      }
      x = end;
    }
  }
  int32_t count = 0;
  for (int k = 1; k <= 18; ++k) {
    const uint32_t c = static_cast<uint32_t>(uint64_t{w} * k / 20);
    if (c >= w) continue;
    std::vector<std::pair<uint8_t, uint32_t>> rs;  // (black, length)
    for (uint32_t y = 0; y < h; ++y) {
      if (rs.empty() || rs.back().first != work[y][c]) rs.push_back({work[y][c], 0});
      ++rs.back().second;
    }
    for (size_t i = 1; i + 1 < rs.size(); ++i) {
      if (rs[i].first || rs[i].second <= res / 20 || rs[i].second >= 4 * res / 10) continue;
      if (rs[i - 1].second > res / 20 && rs[i + 1].second > res / 20) ++count;
    }
  }
  return count;
}

TEST_F(OrientationTest, LineCountMatchesTheNaiveModelOnRandomPages) {
  struct Case {
    uint32_t width, height, res;
    PageStyle style;
  };
  for (const Case& c :
       {Case{300, 200, 40, PageStyle::Text}, Case{500, 120, 60, PageStyle::Mixed},
        Case{97, 300, 20, PageStyle::Mixed}, Case{640, 90, 100, PageStyle::LongRuns},
        Case{200, 150, 8, PageStyle::Noise}}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " seed " << seed);
      // Whole rows blank now and then, so that lines stand apart.
      NaivePage page = random_page(c.width, c.height, seed, c.style);
      for (uint32_t y = 0; y < c.height; ++y) {
        if ((y * 7 + seed) % 11 < 4) page.fill(y, 0, c.width, false);
      }
      BitmapHeader* b = page.to_bitmap();
      EXPECT_EQ(landscape_line_count(b, static_cast<uint16_t>(c.res)),
                naive_line_count(page, c.res));
      free_naive_bitmap(b);
    }
  }
}

// Every corpus page checked at 300 dpi as loaded (check(page, 300, id)) and
// again turned by the given turn code.
template <class Check>
void check_corpus_pages_and_turned(const Check& check, const char* turn) {
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    BitmapHeader* page = image_slot(handle)->bitmap;
    check(page, 300, id);
    rotate_image(page, turn);
    check(page, 300, id + " turned");
    FreeImage(handle);
  }
}

// The line count reads each row's run bytes as they come; it counts as
// the count that copied every row's runs first, and as the one that read
// them through the run range, on random pages of every style
// (among them rows that end short of the width, rows that run past it and
// rows without bytes) and on every corpus page, upright and turned.
TEST_F(OrientationTest, StreamingLineCountCountsAsTheRowCopies) {
  struct RowCopies {
    RowCopies() { landscape_count_by_row_copies_for_tests(true); }
    ~RowCopies() { landscape_count_by_row_copies_for_tests(false); }
  };
  struct RunRanges {
    RunRanges() { landscape_count_by_run_ranges_for_tests(true); }
    ~RunRanges() { landscape_count_by_run_ranges_for_tests(false); }
  };
  const auto check = [](const BitmapHeader* page, uint16_t res, const std::string& what) {
    const int32_t got = landscape_line_count(page, res);
    int32_t want = 0, by_ranges = 0;
    {
      RowCopies hook;
      want = landscape_line_count(page, res);
    }
    {
      RunRanges hook;
      by_ranges = landscape_line_count(page, res);
    }
    landscape_count_reads_whole_rows_for_tests(true);
    const int32_t whole_rows = landscape_line_count(page, res);
    landscape_count_reads_whole_rows_for_tests(false);
    EXPECT_EQ(got, want) << what << " at " << res;
    EXPECT_EQ(by_ranges, want) << what << " at " << res << " through the run ranges";
    EXPECT_EQ(whole_rows, want) << what << " at " << res << " reading whole rows";
  };
  std::mt19937_64 rng(4141);
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 700);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 160);
    NaivePage page = random_page(w, h, rng(), static_cast<PageStyle>(round % 4));
    for (uint32_t y = 0; y < h; ++y) {
      if (rng() % 3 == 0) page.fill(y, 0, w, false);
    }
    BitmapHeader* b = page.to_bitmap();
    // Rows without bytes read as white; the width moved off the rows'
    // length leaves them short of it or running past it.
    std::vector<uint8_t*> held(h, nullptr);
    for (uint32_t y = 0; y < h; ++y) {
      if (rng() % 9 == 0) std::swap(held[y], b->lines[y].runs);
    }
    const uint32_t width = b->width;
    const int shift = static_cast<int>(rng() % 3);
    if (shift == 1) b->width += 1 + static_cast<uint32_t>(rng() % 300);
    if (shift == 2) b->width -= static_cast<uint32_t>(rng() % w);
    const std::string what = "random " + std::to_string(round) + " " + std::to_string(w) + "x" +
                             std::to_string(h) + " width " + std::to_string(b->width);
    for (const uint16_t res : {uint16_t{6}, uint16_t{40}, static_cast<uint16_t>(1 + rng() % 300)}) {
      check(b, res, what);
    }
    b->width = width;
    for (uint32_t y = 0; y < h; ++y) {
      if (held[y]) std::swap(held[y], b->lines[y].runs);
    }
    free_naive_bitmap(b);
  }
  check_corpus_pages_and_turned(check, "3");
}

TEST_F(OrientationTest, NoClearlyBetterCountAfterTheTurnTurnsBack) {
  // Dashed borders at the foot, the left and the right: busy rows in both
  // orientations but no text line anywhere: both ratios 0, undecided.
  NaivePage empty(850, 1100);
  dashes(empty, 1099, 1100, 0, 850);
  column_dashes(empty, 0, 0, 1100);
  column_dashes(empty, 849, 0, 1100);
  // One text line near the foot: 18 of the 22 lines expected (ratio 16)
  // against none turned: portrait after all.
  NaivePage one_line(850, 1100);
  dashes(one_line, 1040, 1055, 40, 810);
  column_dashes(one_line, 0, 0, 1100);
  // The same line alone: turned, no row is busy, so the whole turned page
  // is its blank foot and expects no line at all; that is no better count.
  NaivePage footer(850, 1100);
  dashes(footer, 1040, 1055, 40, 810);
  struct Case {
    const char* name;
    const NaivePage& page;
    int32_t result;
    const char* shown;
  };
  for (const Case& c :
       {Case{"no lines", empty, -3, "\nCHECKING FOR LANDSCAPE ... \nPROCESSING ... (0,0)"},
        Case{"one line", one_line, -2,
             "\nCHECKING FOR LANDSCAPE ... \nPROCESSING ... (16,0)PORTRAIT"},
        Case{"only a footer", footer, -2,
             "\nCHECKING FOR LANDSCAPE ... \nPROCESSING ... (16,0)PORTRAIT"}}) {
    SCOPED_TRACE(c.name);
    int32_t turns = 0;
    ImageRecord record;
    ASSERT_EQ(start_tracks(&record, kDefaultTrackCapacity), 0);
    set_tracked_record(&record);
    BitmapHeader* b = c.page.to_bitmap();
    EXPECT_EQ(detect_landscape(b, params_at(100)), c.result);
    shown.clear();
    landscape_step(b, params_at(100), turns);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(turns, 0);
    // The page is as it was, and no turn was recorded.
    EXPECT_TRUE(same_page(c.page, NaivePage::from_bitmap(*b)));
    EXPECT_EQ(record.track_count, 0);
    set_tracked_record(nullptr);
    free_tracks(&record);
    free_naive_bitmap(b);
  }
}

TEST_F(OrientationTest, UnreasonableExpectationFails) {
  // A page under one inch, a sensitivity that expects nothing, resolutions
  // of 0 (no division by them), and a page too narrow for the turned pass:
  // each fails with the page unchanged.
  NaivePage short_page(850, 99);
  dashes(short_page, 40, 55, 40, 810);
  NaivePage narrow(90, 1100);
  dashes(narrow, 1099, 1100, 0, 90, 2, 1);
  struct Case {
    const char* name;
    const NaivePage& page;
    uint16_t x_res, y_res;
    int32_t sensitivity;
    std::string turn;  // the text of the turn for the second pass
  };
  for (const Case& c :
       {Case{"under one inch", short_page, 100, 100, 20, ""},
        Case{"sensitivity 4 on one inch", short_page, 100, 90, 4, ""},
        Case{"vertical resolution 0", portrait_page(), 100, 0, 20, ""},
        Case{"horizontal resolution 0", portrait_page(), 0, 100, 20, ""},
        Case{"turned page under one inch", narrow, 100, 100, 20, "\nPROCESSING ... "}}) {
    SCOPED_TRACE(c.name);
    int32_t turns = 0;
    OrientationParams p = params_at(100);
    p.x_resolution = c.x_res;
    p.y_resolution = c.y_res;
    p.landscape_sensitivity = c.sensitivity;
    BitmapHeader* b = c.page.to_bitmap();
    shown.clear();
    EXPECT_EQ(detect_landscape(b, p), -1);
    EXPECT_EQ(shown, c.turn + "\nTECH_UP has unreasonable value");
    shown.clear();
    landscape_step(b, p, turns);
    EXPECT_EQ(shown,
              "\nCHECKING FOR LANDSCAPE ... " + c.turn + "\nTECH_UP has unreasonable valueFAILED");
    EXPECT_EQ(turns, 0);
    EXPECT_TRUE(same_page(c.page, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

// A user abort at the report of a kept turn: the page is turned, and the
// state says so (the revert must know it).
TEST_F(OrientationTest, AbortAtTheLandscapeReportKeepsTheState) {
  const NaivePage portrait = portrait_page();
  BitmapHeader* b = turned(portrait, "1").to_bitmap();
  int32_t turns = 0;
  ASSERT_EQ(msg_route_callback(2,
                               [](int16_t, const char* text) -> int16_t {
                                 return std::string(text) == " LANDSCAPE 0" ? -1 : 0;
                               }),
            0);
  EXPECT_THROW(landscape_step(b, params_at(100), turns), LongJump);
  msg_release_all();
  clear_abort_state();
  EXPECT_EQ(turns, 1);
  EXPECT_TRUE(same_page(portrait, NaivePage::from_bitmap(*b)));
  free_naive_bitmap(b);
}

TEST_F(OrientationTest, StepsThatAreOffDoNothing) {
  const NaivePage landscape = turned(portrait_page(), "1");
  for (int variant = 0; variant < 4; ++variant) {
    OrientationParams p = params_at(100);
    p.landscape = p.upside_down = variant & 1;
    p.landscape_sensitivity = p.upside_down_sensitivity = (variant & 2) ? 0 : 5;
    if (p.landscape_active()) continue;
    BitmapHeader* b = landscape.to_bitmap();
    shown.clear();
    int32_t turns = 0;
    landscape_step(b, p, turns);
    upside_down_step(b, p, turns);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(same_page(landscape, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

// A 4 x 5 inch page of text at 300 dpi: lines a tenth of an inch high every
// fifth of an inch, of letters made of 4-pixel stems 6 pixels apart, words
// 26 pixels apart. Sampled to a lower resolution the stems and the spaces
// between them shrink to a pixel or two, as a scan's do.
NaivePage text_page_300() {
  NaivePage page(1200, 1500);
  for (uint32_t y = 90; y + 30 <= 1400; y += 60) {
    for (uint32_t y1 = y; y1 < y + 30; ++y1) {
      for (uint32_t x = 90; x + 10 <= 1110; x += 10) {
        if ((x - 90) % 80 < 60) page.fill(y1, x, x + 4, true);  // 6 stems a word
      }
    }
  }
  return page;
}

// The page as a scan at res dpi would show it: every pixel the nearest of
// the 300-dpi page's (as ImageMagick's -sample makes it).
NaivePage sampled(const NaivePage& page, uint32_t res) {
  NaivePage out(page.width() * res / 300, page.height() * res / 300);
  for (uint32_t y = 0; y < out.height(); ++y) {
    for (uint32_t x = 0; x < out.width(); ++x) out.set(x, y, page.get(x * 300 / res, y * 300 / res));
  }
  return out;
}

// The landscape check measures in inches: the same page at 300, 150, 100
// and 75 dpi stays upright, and turned a quarter it is turned back, at every
// resolution. (Black breaks of a fixed two pixels inside a white stretch
// bridged whole text lines at 150 dpi and below, so the upright page
// showed too few lines and was turned.)
TEST_F(OrientationTest, LandscapeCheckGivesTheSameAnswerAtEveryResolution) {
  const NaivePage page = text_page_300();
  for (const uint32_t res : {300u, 150u, 100u, 75u}) {
    SCOPED_TRACE(::testing::Message() << res << " dpi");
    const NaivePage upright = sampled(page, res);
    const OrientationParams p = params_at(static_cast<uint16_t>(res));
    BitmapHeader* b = upright.to_bitmap();
    EXPECT_EQ(detect_landscape(b, p), -2);
    EXPECT_TRUE(same_page(upright, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
    b = turned(upright, "1").to_bitmap();
    EXPECT_GE(detect_landscape(b, p), 0);
    EXPECT_TRUE(same_page(upright, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

// ---- Upside down ----------------------------------------------------------

// Text bars at 100 dpi, 20 rows high, every 40 rows: `lines` of them, all
// starting at column 50 and ending at ragged columns. Bumps (10 x 8) every
// 80 columns below the bars (rough lower edge) or above them.
enum class Bumps { None, Below, Above, Mixed };
NaivePage bar_page(int lines, Bumps bumps = Bumps::None) {
  NaivePage page(850, 40 * lines + 60);
  for (int i = 0; i < lines; ++i) {
    const uint32_t y = 30 + 40 * i;
    const uint32_t right = 500 + (i * 97) % 280;  // ends in different buckets
    for (uint32_t r = y; r < y + 20; ++r) page.fill(r, 50, right, true);
    if (bumps == Bumps::None) continue;
    for (uint32_t x = 60; x + 10 < right; x += 80) {
      const bool below = bumps == Bumps::Below || (bumps == Bumps::Mixed && i % 2 == 0);
      const uint32_t top = below ? y + 20 : y - 8;
      for (uint32_t r = top; r < top + 8; ++r) page.fill(r, x, x + 10, true);
    }
  }
  return page;
}

TEST_F(OrientationTest, EndsOfTheLinesTellWhichWayUp) {
  struct Case {
    const char* name;
    NaivePage page;
    int32_t result;
  };
  // Flush right ends alone do not turn a page (right-aligned columns have
  // them upright); with the lower edges clearly the rougher they do.
  const NaivePage upright = bar_page(15);
  const NaivePage ascenders = bar_page(15, Bumps::Above);
  for (const Case& c :
       {Case{"left ends flush", upright, 0}, Case{"right ends flush", turned(upright, "2"), -1},
        Case{"right ends flush, rough lower edges", turned(ascenders, "2"), 1},
        Case{"14 lines: fewer than 3 x 5", bar_page(14), -1},
        Case{"14 lines turned", turned(bar_page(14), "2"), -1},
        Case{"no text", NaivePage(300, 300), -1}}) {
    SCOPED_TRACE(c.name);
    BitmapHeader* b = c.page.to_bitmap();
    EXPECT_EQ(detect_upside_down(b, params_at(100)), c.result);
    EXPECT_TRUE(same_page(c.page, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

TEST_F(OrientationTest, EdgeTestAloneWithUpNoEnvelope) {
  // Flush left, ragged right, and a rough lower edge: the ends say
  // upright; the edges alone say upside down.
  const NaivePage rough_below = bar_page(15, Bumps::Below);
  const NaivePage rough_above = bar_page(15, Bumps::Above);
  const NaivePage flat = bar_page(15);
  const NaivePage mixed = bar_page(15, Bumps::Mixed);  // 8 rough below, 7 above
  struct Case {
    const char* name;
    const NaivePage& page;
    bool option;
    int32_t result;
  };
  for (const Case& c :
       {Case{"ends decide", rough_below, false, 0}, Case{"rough lower edges", rough_below, true, 1},
        Case{"rough upper edges", rough_above, true, -1}, Case{"flat edges", flat, true, -1},
        Case{"8 lines for, 7 against", mixed, true, -1}}) {
    SCOPED_TRACE(c.name);
    option_store_clear();
    if (c.option) option_put("UPNOENVELOPE=1");
    CleanSettings settings;
    settings.autoupright = 1;
    WorkingState state;
    state.x_resolution = state.y_resolution = 100;
    const OrientationParams p = orientation_params(settings, OptionValues::from_store(), state);
    EXPECT_EQ(p.no_envelope, c.option);
    BitmapHeader* b = c.page.to_bitmap();
    EXPECT_EQ(detect_upside_down(b, p), c.result);
    free_naive_bitmap(b);
  }
  option_store_clear();
}

TEST_F(OrientationTest, UpsideDownStepTexts) {
  const NaivePage upright = bar_page(15, Bumps::Above);
  const NaivePage upside_down = turned(upright, "2");
  struct Case {
    const char* name;
    const NaivePage& page;
    const char* shown;
    const NaivePage& want;
    int32_t state;
  };
  for (const Case& c : {Case{"upright", upright, "\nUPSIDEDOWN DETECTION: ... OK", upright, 0},
                        Case{"upside down", upside_down,
                             "\nUPSIDEDOWN DETECTION: ... TURNING ... DONE", upright, 2},
                        Case{"too few lines", bar_page(14), "\nUPSIDEDOWN DETECTION: ... UNSURE",
                             bar_page(14), 0}}) {
    SCOPED_TRACE(c.name);
    int32_t turns = 0;
    BitmapHeader* b = c.page.to_bitmap();
    shown.clear();
    upside_down_step(b, params_at(100), turns);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(turns, c.state);
    EXPECT_TRUE(same_page(c.want, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

// A failure anywhere in a step (out of memory, an abort) leaves the page,
// the state and the tracks as they were.
// The landscape check builds the turned rows straight from the page; it
// decides, turns and reports as the way before, which turned a copy of
// the page, on random landscape and portrait pages (text lines in either
// direction, rows without bytes) and on every corpus page, as it is and
// turned a quarter.
TEST_F(OrientationTest, TurnFromThePageDecidesAsTheTurnOfACopy) {
  struct CopyHook {
    CopyHook() { landscape_turns_a_copy_for_tests(true); }
    ~CopyHook() { landscape_turns_a_copy_for_tests(false); }
  };
  // The step on a fresh bitmap of the page: its result, page and messages.
  const auto run = [this](const BitmapHeader* source, uint16_t res) {
    BitmapHeader* b = copy_bitmap(source);
    shown.clear();
    int32_t turns = 0;
    OrientationParams p = params_at(res);
    p.landscape_sensitivity = 5;
    landscape_step(b, p, turns);
    const int32_t result = turns;
    // The rows as run bytes (a row without bytes stays without).
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < b->height; ++y) {
      const uint8_t* r = b->lines[y].runs;
      rows.emplace_back(r, r ? r + row_byte_size(r) : r);
    }
    struct Run {
      int32_t result;
      uint32_t width;
      std::vector<std::vector<uint8_t>> rows;
      std::string shown;
    } r{result, b->width, std::move(rows), shown};
    free_bitmap(b, true);
    return r;
  };
  int turned_pages = 0, turns_built = 0;
  const auto check = [&](const BitmapHeader* page, uint16_t res, const std::string& what) {
    const auto got = run(page, res);
    // The two ways part only at the turn; a step that settled the page
    // before it (no "PROCESSING", the turn's message, shown) went the same
    // way on both, and the copy's run is spared (on ASan builds above all).
    if (got.shown.find("PROCESSING") == std::string::npos) {
      EXPECT_EQ(got.result, 0) << what;
      return;
    }
    ++turns_built;
    const auto want = [&] {
      CopyHook hook;
      return run(page, res);
    }();
    EXPECT_EQ(got.result, want.result) << what;
    EXPECT_EQ(got.shown, want.shown) << what;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_TRUE(got.rows == want.rows) << what;
    if (got.result == 1) ++turned_pages;
  };
  std::mt19937_64 rng(4142);
  for (int round = 0; round < 12; ++round) {
    const uint32_t w = 200 + static_cast<uint32_t>(rng() % 500);
    const uint32_t h = 200 + static_cast<uint32_t>(rng() % 500);
    NaivePage page = random_page(w, h, rng(), static_cast<PageStyle>(round % 4));
    // Text lines across the page, every 20 rows; half the pages turned.
    for (uint32_t y = 10; y + 8 <= h; y += 20) dashes(page, y, y + 8, 10, w - 10, 6, 2);
    if (round % 2) page = turned(page, "1");
    BitmapHeader* b = page.to_bitmap();
    std::vector<uint8_t*> held(b->height, nullptr);
    for (uint32_t y = 0; y < b->height; ++y) {
      if (rng() % 11 == 0) std::swap(held[y], b->lines[y].runs);
    }
    check(b, 50, "random " + std::to_string(round));
    for (uint32_t y = 0; y < b->height; ++y) {
      if (held[y]) std::swap(held[y], b->lines[y].runs);
    }
    free_naive_bitmap(b);
  }
  check_corpus_pages_and_turned(check, "1");
  EXPECT_GT(turned_pages, 8);
  EXPECT_GT(turns_built, turned_pages);  // also turns that were not kept
}

TEST_F(OrientationTest, FailureLeavesThePageAsItWas) {
  NaivePage small(300, 400);
  for (uint32_t y = 40; y + 15 <= 370; y += 40) dashes(small, y, y + 15, 40, 260);
  const NaivePage landscape = turned(small, "1");
  const NaivePage upright = bar_page(15, Bumps::Above);
  const NaivePage upside_down = turned(upright, "2");
  struct Case {
    const char* name;
    const NaivePage& page;
    const NaivePage& want;
    void (*step)(BitmapHeader*, const OrientationParams&, int32_t&);
    int32_t state;
  };
  const long id = mem_current_id();
  for (const Case& c : {Case{"landscape", landscape, small, landscape_step, 1},
                        Case{"upside down", upside_down, upright, upside_down_step, 2}}) {
    SCOPED_TRACE(c.name);
    // An abort met on the way.
    {
      int32_t turns = 0;
      BitmapHeader* b = c.page.to_bitmap(0);
      set_abort_code(2);
      EXPECT_THROW(c.step(b, params_at(100), turns), LongJump);
      clear_abort_state();
      EXPECT_EQ(turns, 0);
      EXPECT_TRUE(same_page(c.page, NaivePage::from_bitmap(*b)));
      free_naive_bitmap(b);
    }
    long k = 0;
    for (;; ++k) {
      int32_t turns = 0;
      ImageRecord record;
      ASSERT_EQ(start_tracks(&record, kDefaultTrackCapacity), 0);
      set_tracked_record(&record);
      BitmapHeader* b = c.page.to_bitmap(0);
      const bool failed = fails_after_allocations(k, [&] { c.step(b, params_at(100), turns); });
      // A step done leaves no work block; what a failed turn leaves goes
      // with the call's end, as in an export.
      if (!failed) {
        EXPECT_EQ(mem_count_blocks_with_id(kWorkId), 0u) << k;
      }
      mem_verify_all();
      mem_free_current();
      mem_set_id(id);
      const NaivePage got = NaivePage::from_bitmap(*b);
      free_naive_bitmap(b);
      set_tracked_record(nullptr);
      const int32_t tracks = record.track_count;
      free_tracks(&record);
      if (!failed) {
        EXPECT_TRUE(same_page(c.want, got));
        EXPECT_EQ(turns, c.state);
        EXPECT_EQ(tracks, 1);
        break;
      }
      EXPECT_EQ(last_error(), QZ_ERR_OUT_OF_MEMORY) << k;
      EXPECT_TRUE(same_page(c.page, got)) << "failing after " << k;
      EXPECT_EQ(turns, 0) << k;
      EXPECT_EQ(tracks, 0) << k;
      ASSERT_LT(k, 20000);
    }
    EXPECT_GT(k, 100);  // the turned rows
  }
}

TEST_F(OrientationTest, HalfTurnAfterQuarterTurnRevertsToTheInput) {
  // The page came in turned 270 degrees clockwise from upright; the
  // landscape turn makes it upside down and the upside-down step upright.
  // The revert must give back the page as it came in.
  NaivePage upright(850, 1100);
  for (int i = 0; i < 26; ++i) {
    const uint32_t y = 40 + 40 * i;
    const uint32_t right = 500 + (i * 97) % 280;
    dashes(upright, y, y + 15, 40, right);
    for (uint32_t x = 60; x + 10 < right; x += 80) {  // ascenders
      for (uint32_t r = y - 8; r < y; ++r) upright.fill(r, x, x + 10, true);
    }
  }
  const NaivePage input = turned(upright, "3");
  int32_t turns = 0;
  BitmapHeader* b = input.to_bitmap();
  OrientationParams p = params_at(100);
  landscape_step(b, p, turns);
  EXPECT_EQ(turns, 1);
  EXPECT_TRUE(same_page(turned(upright, "2"), NaivePage::from_bitmap(*b)));
  upside_down_step(b, p, turns);
  EXPECT_EQ(turns, 3);
  EXPECT_TRUE(same_page(upright, NaivePage::from_bitmap(*b)));

  // Turned half again by someone else and found upside down once more: a
  // quarter turn left to revert.
  rotate_image(b, "2");
  upside_down_step(b, p, turns);
  EXPECT_EQ(turns, 1);
  EXPECT_TRUE(same_page(upright, NaivePage::from_bitmap(*b)));

  // Without the revert switch nothing turns (and the state is spent).
  revert_orientation(b, p, turns);
  EXPECT_EQ(turns, 0);
  EXPECT_TRUE(same_page(upright, NaivePage::from_bitmap(*b)));
  free_naive_bitmap(b);

  struct Case {
    const char* name;
    const NaivePage& input;
    bool landscape;
  };
  const NaivePage upside_down = turned(upright, "2");
  for (const Case& c :
       {Case{"quarter and half", input, true}, Case{"half only", upside_down, false},
        Case{"quarter only", turned(upright, "1"), true}}) {
    SCOPED_TRACE(c.name);
    turns = 0;
    b = c.input.to_bitmap();
    p.revert = true;
    p.landscape = c.landscape;
    landscape_step(b, p, turns);
    upside_down_step(b, p, turns);
    EXPECT_TRUE(same_page(upright, NaivePage::from_bitmap(*b)));
    revert_orientation(b, p, turns);
    EXPECT_EQ(turns, 0);
    EXPECT_TRUE(same_page(c.input, NaivePage::from_bitmap(*b)));
    free_naive_bitmap(b);
  }
}

TEST_F(OrientationTest, ParamsFromSettingsAndOptions) {
  option_store_clear();
  CleanSettings settings;
  WorkingState state;
  state.x_resolution = 200;
  state.y_resolution = 100;
  OrientationParams p = orientation_params(settings, OptionValues::from_store(), state);
  EXPECT_FALSE(p.landscape_active());
  EXPECT_FALSE(p.upside_down_active());
  EXPECT_EQ(p.landscape_sensitivity, 20);
  EXPECT_EQ(p.upside_down_sensitivity, 5);
  EXPECT_FALSE(p.no_envelope || p.old_rotate || p.revert || p.deskew_after_turn);
  EXPECT_EQ(p.x_resolution, 200);
  EXPECT_EQ(p.y_resolution, 100);

  settings.autoportrait = settings.autoupright = settings.textdeskew = 1;
  settings.landscape_limit = 0;  // on, but with no sensitivity: does not run
  settings.upright_limit = 7;
  option_put("OLD_ROTATE=1");
  option_put("UNROTATE=1");
  p = orientation_params(settings, OptionValues::from_store(), state);
  EXPECT_FALSE(p.landscape_active());
  EXPECT_TRUE(p.upside_down_active());
  EXPECT_EQ(p.upside_down_sensitivity, 7);
  EXPECT_TRUE(p.old_rotate && p.revert && p.deskew_after_turn);
  option_store_clear();
  settings.autorevert = 1;
  EXPECT_TRUE(orientation_params(settings, OptionValues::from_store(), state).revert);
}

// ---- Envelopes ----------------------------------------------------------------

NaivePage picture(const std::vector<std::string>& rows) {
  NaivePage page(static_cast<uint32_t>(rows[0].size()), 0);
  for (const std::string& r : rows) {
    std::vector<uint8_t> px;
    for (char ch : r) px.push_back(ch == '#');
    page.add_row(px);
  }
  return page;
}

struct Box {
  int first_row, left, width, height;
  std::vector<std::pair<int, int>> spans;
  bool operator==(const Box&) const = default;
};
std::vector<Box> boxes(const std::vector<Envelope>& es) {
  std::vector<Box> out;
  for (const Envelope& e : es) {
    Box b{e.first_row, e.left, e.width, e.height, {}};
    for (int k = 0; k < e.span_count; ++k) b.spans.push_back({e.spans[k].start, e.spans[k].end});
    EXPECT_EQ(e.spans[e.span_count].start, -1);
    out.push_back(b);
  }
  return out;
}

TEST_F(OrientationTest, EnvelopesOfAHandMadeImage) {
  const NaivePage page = picture({
      "##..##......#",  //
      "##..##..###..",  //
      "######..#.#..",  //
      "........#.#..",  //
      "..#.....###..",  //
      "..#..........",  //
  });
  BitmapHeader* b = page.to_bitmap();
  const std::vector<Box> got = boxes(build_envelopes(b));
  const std::vector<Box> want = {
      // A "U": two columns merged where the bottom joins them.
      {0, 0, 6, 3, {{0, 6}, {0, 6}, {0, 6}}},
      {0, 12, 1, 1, {{12, 13}}},
      // A ring: one envelope, its span over both sides.
      {1, 8, 3, 4, {{8, 11}, {8, 11}, {8, 11}, {8, 11}}},
      {4, 2, 1, 2, {{2, 3}, {2, 3}}},
  };
  EXPECT_EQ(got, want);
  free_naive_bitmap(b);
}

TEST_F(OrientationTest, EnvelopesCoverEveryBlackPixelOnRandomPages) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const NaivePage page =
        random_page(120 + seed * 13, 90, seed, seed % 2 ? PageStyle::Text : PageStyle::Mixed);
    BitmapHeader* b = page.to_bitmap();
    const std::vector<Envelope> es = build_envelopes(b);
    // Per row, the envelopes' spans hold every black pixel and start and
    // end on black; each envelope's extent is that of its spans. (Spans of
    // two envelopes may overlap on rows above the row where the runs that
    // joined them met: a merge joins the spans row by row.)
    std::vector<std::vector<std::pair<int, int>>> spans(page.height());
    for (const Envelope& e : es) {
      int lo = 1 << 30, hi = -1;
      for (int k = 0; k < e.span_count; ++k) {
        spans[e.first_row + k].push_back({e.spans[k].start, e.spans[k].end});
        lo = std::min<int>(lo, e.spans[k].start);
        hi = std::max<int>(hi, e.spans[k].end);
      }
      EXPECT_EQ(e.left, lo);
      EXPECT_EQ(e.width, hi - lo);
      EXPECT_EQ(e.height, e.span_count);
    }
    for (size_t i = 1; i < es.size(); ++i) {
      EXPECT_TRUE(es[i - 1].first_row < es[i].first_row ||
                  (es[i - 1].first_row == es[i].first_row && es[i - 1].left <= es[i].left));
    }
    for (uint32_t y = 0; y < page.height(); ++y) {
      std::vector<uint8_t> covered(page.width(), 0);
      for (auto [s, e] : spans[y]) {
        EXPECT_TRUE(page.get(s, y));
        EXPECT_TRUE(page.get(e - 1, y));
        for (int x = s; x < e; ++x) covered[x] = 1;
      }
      for (uint32_t x = 0; x < page.width(); ++x) {
        if (page.get(x, y)) {
          EXPECT_TRUE(covered[x]) << x << "," << y;
        }
      }
    }
    free_naive_bitmap(b);
  }
}

// The upside-down check's smeared copy made straight from the page's runs
// against a copy of the page smeared and thinned row by row: the same black
// runs on every row and the same envelopes, on random pages (with runs of
// every length about the smear's and the thinning's, and the same decision
// there) at resolutions from 60 to 400 dpi, and on every corpus page.
TEST_F(OrientationTest, SmearFromThePageIsTheSmearOfACopy) {
  size_t envelopes = 0;
  const auto same = [&envelopes](const BitmapHeader* b, uint16_t res, const std::string& what,
                                 bool decide) {
    // The decisions with the end test and with the edge test alone.
    const auto decisions = [b, res] {
      OrientationParams p = params_at(res);
      p.upside_down_sensitivity = 1;
      const int32_t ends = detect_upside_down(b, p);
      p.no_envelope = true;
      return std::pair{ends, detect_upside_down(b, p)};
    };
    const UpsideDownSmear direct = upside_down_smear(b, res);
    const auto decided = decide ? decisions() : std::pair{0, 0};
    upside_down_smears_a_copy_for_tests(true);
    const UpsideDownSmear copied = upside_down_smear(b, res);
    const auto decided_copy = decide ? decisions() : std::pair{0, 0};
    upside_down_smears_a_copy_for_tests(false);
    EXPECT_EQ(decided, decided_copy) << what;
    envelopes += direct.envelopes.size();
    ASSERT_EQ(direct.rows.size(), copied.rows.size()) << what;
    for (size_t y = 0; y < direct.rows.size(); ++y) {
      ASSERT_EQ(direct.rows[y].size(), copied.rows[y].size()) << what << ", row " << y;
      for (size_t i = 0; i < direct.rows[y].size(); ++i) {
        ASSERT_EQ(direct.rows[y][i].start, copied.rows[y][i].start) << what << ", row " << y;
        ASSERT_EQ(direct.rows[y][i].end, copied.rows[y][i].end) << what << ", row " << y;
      }
    }
    ASSERT_EQ(direct.envelopes.size(), copied.envelopes.size()) << what;
    for (size_t i = 0; i < direct.envelopes.size(); ++i) {
      const Envelope& a = direct.envelopes[i];
      const Envelope& c = copied.envelopes[i];
      ASSERT_TRUE(a.first_row == c.first_row && a.left == c.left && a.width == c.width &&
                  a.height == c.height && a.span_count == c.span_count)
          << what << ", envelope " << i;
      for (int k = 0; k < a.span_count; ++k) {
        ASSERT_TRUE(a.spans[k].start == c.spans[k].start && a.spans[k].end == c.spans[k].end)
            << what << ", envelope " << i << " span " << k;
      }
    }
  };
  std::mt19937_64 rng(5741);
  const uint16_t resolutions[] = {60, 100, 150, 200, 300, 400};
  for (int round = 0; round < 12; ++round) {
    const uint16_t res = resolutions[round % 6];
    const uint32_t w = 150 + static_cast<uint32_t>(rng() % 400);
    const uint32_t h = 40 + static_cast<uint32_t>(rng() % 120);
    NaivePage page = random_page(w, h, rng(), round % 2 ? PageStyle::Text : PageStyle::Noise);
    // Bars of dashes whose black and white lengths lie about the smear's
    // and the thinning's at this resolution, some reaching the row's ends.
    const uint32_t factor = std::max(2, res * 70 / 300), thin = res * 20 / 300;
    for (int bar = 0; bar < 4; ++bar) {
      const uint32_t y0 = static_cast<uint32_t>(rng() % h);
      const uint32_t y1 = std::min(h, y0 + 1 + static_cast<uint32_t>(rng() % 20));
      const uint32_t on = std::max<uint32_t>(1, thin + static_cast<uint32_t>(rng() % 5) - 2);
      const uint32_t off = std::max<uint32_t>(1, factor + static_cast<uint32_t>(rng() % 5) - 2);
      const uint32_t x0 = bar == 0 ? 0 : static_cast<uint32_t>(rng() % w);
      dashes(page, y0, y1, x0, bar == 1 ? w : x0 + static_cast<uint32_t>(rng() % (w - x0 + 1)), on,
             off);
    }
    BitmapHeader* b = page.to_bitmap();
    same(b, res, "round " + std::to_string(round), true);
    free_naive_bitmap(b);
  }
  EXPECT_GT(envelopes, 0u);
  for (const std::string& id : present_corpus_pages()) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    // The corpus pages' decisions come from the rows and envelopes
    // compared here (the page tests pin them).
    same(image_slot(handle)->bitmap, 300, id, false);
    FreeImage(handle);
  }
}

TEST_F(OrientationTest, EnvelopeWhoseSpanCountIsWrongEndsTheCall) {
  Envelope e;
  e.left = 3;
  e.width = 4;
  envelope_add_span(e);
  envelope_add_span(e);
  e.span_count = 3;
  shown.clear();
  set_last_error(0);
  EXPECT_THROW(envelope_close(e), LongJump);
  EXPECT_EQ(last_error(), 4666);
  EXPECT_NE(shown.find("\nENVELOPE STACK ERROR, COUNT 2 SHOULD MATCH LENGTH 3"), std::string::npos)
      << shown;
  clear_abort_state();
  e.span_count = 2;
  envelope_close(e);
  EXPECT_EQ(e.left, 3);
  EXPECT_EQ(e.width, 4);
  EXPECT_EQ(e.height, 2);
}

// ---- Nearest neighbour ---------------------------------------------------

// The nearest neighbour pixel by pixel, from its rules.
int32_t naive_neighbour(const NaivePage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t d, int16_t* distance) {
  const int32_t rows = static_cast<int32_t>(page.height());
  const int32_t cols = static_cast<int32_t>(page.width());
  auto black = [&](int32_t px, int32_t py) {
    return px >= 0 && py >= 0 && px < cols && py < rows && page.get(px, py);
  };
  const int32_t cx = x + w / 2, cy = y + h / 2;
  int32_t above = -1, below = -1, left = -1, right = -1;
  for (int32_t a = 1; a <= d + 1 && y > 0 && y - a >= 0; ++a) {
    if (black(cx, y - a)) {
      above = a;
      break;
    }
  }
  for (int32_t b = 1; b <= d && y + h + b < rows; ++b) {
    if (black(cx, y + h + b)) {
      below = b;
      break;
    }
  }
  if (below > 0) {
    if (above > 0) *distance = static_cast<int16_t>(std::min(above, below));
    return above > 0 && above < below ? 1 : 2;
  }
  if (above > 0) return 1;
  for (int32_t a = 1; a <= d + 1 && x - a >= 0; ++a) {
    if (black(x - a, cy)) {
      left = a;
      break;
    }
  }
  for (int32_t b = 1; b <= d && x + w + b < cols; ++b) {
    if (black(x + w + b, cy)) {
      right = b;
      break;
    }
  }
  if (right > 0) {
    if (left > 0) *distance = static_cast<int16_t>(std::min(left, right));
    return left > 0 && left <= right ? 3 : 4;
  }
  return left > 0 ? 3 : 0;
}

TEST_F(OrientationTest, NearestNeighbourMatchesTheNaiveModelOnRandomPages) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const NaivePage page = random_page(90, 70, seed, PageStyle::Text);
    BitmapHeader* b = page.to_bitmap();
    for (int32_t i = 0; i < 300; ++i) {
      const int32_t x = static_cast<int32_t>((i * 37 + seed * 11) % 95) - 2;
      const int32_t y = static_cast<int32_t>((i * 53 + seed * 7) % 75) - 2;
      const int32_t w = 1 + i % 9, h = 1 + (i / 9) % 7, d = 1 + i % 17;
      int16_t got_d = -7, want_d = -7;
      const int32_t want = naive_neighbour(page, x, y, w, h, d, &want_d);
      EXPECT_EQ(nearest_neighbour(b, x, y, w, h, d, &got_d), want)
          << x << "," << y << " " << w << "x" << h << " d " << d;
      EXPECT_EQ(got_d, want_d) << x << "," << y << " " << w << "x" << h << " d " << d;
    }
    free_naive_bitmap(b);
  }
}

TEST_F(OrientationTest, NearestNeighbourInFourDirections) {
  // A 3 x 3 box at (10, 10); its middle column 11, middle row 11. Pixels
  // are put around it per case.
  struct Pixel {
    uint32_t x, y;
  };
  struct Case {
    const char* name;
    std::vector<Pixel> pixels;
    int32_t left, top, max;
    int32_t result;
    int16_t distance;  // -1: not written
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 10, 10, 15, 0, -1},
      {"above only", {{11, 7}}, 10, 10, 15, 1, -1},
      {"below only", {{11, 16}}, 10, 10, 15, 2, -1},
      {"below nearer", {{11, 2}, {11, 15}}, 10, 10, 15, 2, 2},
      {"above nearer", {{11, 8}, {11, 20}}, 10, 10, 15, 1, 2},
      {"as near: below", {{11, 7}, {11, 16}}, 10, 10, 15, 2, 3},
      {"below beyond reach", {{11, 30}}, 10, 10, 15, 0, -1},
      {"left only", {{5, 11}}, 10, 10, 15, 3, -1},
      {"right only", {{20, 11}}, 10, 10, 15, 4, -1},
      {"right nearer", {{2, 11}, {15, 11}}, 10, 10, 15, 4, 2},
      {"as near: left", {{7, 11}, {16, 11}}, 10, 10, 15, 3, 3},
      {"column beats row", {{11, 5}, {12, 11}}, 10, 10, 15, 1, -1},
      {"off the middle column", {{10, 5}}, 10, 10, 15, 0, -1},
      // A box at the top edge looks only down, left and right.
      {"top edge: below", {{11, 5}}, 10, 0, 15, 2, -1},
      {"top edge: left", {{3, 1}}, 10, 0, 15, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NaivePage page(40, 40);
    for (const Pixel& px : c.pixels) page.set(px.x, px.y, true);
    BitmapHeader* b = page.to_bitmap();
    int16_t distance = -1;
    EXPECT_EQ(nearest_neighbour(b, c.left, c.top, 3, 3, c.max, &distance), c.result);
    EXPECT_EQ(distance, c.distance);
    free_naive_bitmap(b);
  }
}

}  // namespace
}  // namespace qz::test
