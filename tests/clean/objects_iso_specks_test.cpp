// Isolated-speck removal: random pages against a model of the box-marking
// rule, specks on the last rows, and the clean-up step's width options.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/random_page.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/isolated_specks.h"
#include "lib/image/io/image_table.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/image/model/bitmap_resize.h"
#include "../objects/objects_kit.h"

namespace qz::test {
namespace {

// Every object at most w wide (right - left) and h high has its box,
// columns left .. right and rows top .. bottom, marked; a black run of at
// most w pixels whose first column and the column after it are marked
// turns white.
NaivePage naive_iso(const NaivePage& page, int w, int h, bool diagonal) {
  const int width = static_cast<int>(page.width());
  std::vector<std::vector<uint8_t>> marks(page.height(), std::vector<uint8_t>(width + 1, 0));
  for (const NaiveObject& o : naive_objects(page, diagonal)) {
    if (o.right - o.left > w || o.bottom - o.top + 1 > h) continue;
    for (int y = o.top; y <= o.bottom; ++y) {
      for (int x = o.left; x <= o.right; ++x) marks[y][x] = 1;
    }
  }
  NaivePage out = page;
  for (uint32_t y = 0; y < page.height(); ++y) {
    for (int x = 0; x < width;) {
      if (!page.get(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && page.get(end, y)) ++end;
      if (end - x <= w && marks[y][x] && marks[y][end]) out.fill(y, x, end, false);
      x = end;
    }
  }
  return out;
}

class IsoSpeckTest : public ObjectsTest {
 protected:
  NaivePage run_iso(const NaivePage& page, int w, int h, bool diagonal, size_t spare = 7) {
    set_iso_speck_connectivity(diagonal ? -1 : 1);
    BitmapHeader* image = page.to_bitmap(spare);
    find_iso_specks(image, 0, nullptr, w, h);
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    return out;
  }
  // Runs the step in an export frame on the page as the working image
  // (the frame's teardown empties the working headers, so the page is
  // read back and freed inside the call).
  int16_t step_on(const NaivePage& page, const char* options, int16_t export_width,
                  NaivePage& after) {
    return framed(call::ImageDespeck, [] {}, [&] {
      apply_call_options(options);
      page.fill_header(current_image);
      isolated_specks(current_image, iso_speck_params(clean_settings(),
          OptionValues::from_store(), export_width));
      after = NaivePage::from_bitmap(*current_image);
      free_bitmap_lines(current_image);
      *current_image = BitmapHeader{};
      return 0;
    });
  }
  // Runs the step with the record's speck height and width both `speck`
  // and expects `want`; the record is reset after.
  void expect_step_gives(const NaivePage& page, const NaivePage& want, int speck,
                         const std::string& what) {
    clean_settings().despeckisolated = speck;
    clean_settings().despeckisolatedwidth = speck;
    NaivePage after;
    EXPECT_EQ(step_on(page, "", 0, after), 0) << what;
    EXPECT_TRUE(same_page(want, after)) << what;
    EXPECT_EQ(work_blocks(), 0u) << what;
    clean_settings().despeckisolated = 0;
    clean_settings().despeckisolatedwidth = 0;
  }
};

TEST_F(IsoSpeckTest, RandomPagesMatchTheBoxMarkingModel) {
  struct Case {
    uint32_t w, h;
    PageStyle style;
    int max_w, max_h;
  };
  const Case cases[] = {
      {80, 40, PageStyle::Text, 3, 3},    {120, 30, PageStyle::Noise, 2, 2},
      {97, 50, PageStyle::Mixed, 5, 4},   {61, 25, PageStyle::Text, 8, 1},
      {40, 60, PageStyle::Noise, 1, 5},   {300, 20, PageStyle::Text, 4, 30},
      {50, 7, PageStyle::Text, 6, 7},     {33, 90, PageStyle::Mixed, 12, 12},
  };
  uint64_t seed = 100;
  for (const Case& c : cases) {
    for (bool diagonal : {false, true}) {
      const NaivePage page = random_page(c.w, c.h, ++seed, c.style);
      const NaivePage expected = naive_iso(page, c.max_w, c.max_h, diagonal);
      ASSERT_TRUE(same_page(expected, run_iso(page, c.max_w, c.max_h, diagonal, seed % 2 ? 0 : 7)))
          << "seed " << seed << " diagonal " << diagonal;
      // Every object was complete and removed from the list.
      EXPECT_EQ(object_tables().count, 1);
    }
  }
}

TEST_F(IsoSpeckTest, SpecksOnTheLastRowsGoToo) {
  // A speck on the last row, one ending on it and one just above; the
  // stroke reaching the last row is too high and stays.
  const NaivePage page = page_of({"......#...", "......#...", ".##...#...", "......#.#.",
                                  "#..#..#.#."});
  EXPECT_TRUE(same_page(page_of({"......#...", "......#...", "......#...", "......#...",
                                 "......#..."}),
                        run_iso(page, 2, 2, false)));
  // A ring taller than the image.
  EXPECT_TRUE(same_page(NaivePage(10, 5), run_iso(page, 9, 9, false)));
}

TEST_F(IsoSpeckTest, ConnectivityDecidesWhatIsIsolated) {
  // Two dots touching at a corner: a 2 x 2 object with diagonal
  // connectivity (too big for 1 x 1), two specks without.
  const NaivePage page = page_of({"....", ".#..", "..#.", "...."});
  EXPECT_TRUE(same_page(NaivePage(4, 4), run_iso(page, 1, 1, false)));
  EXPECT_TRUE(same_page(page, run_iso(page, 1, 1, true)));
}

TEST_F(IsoSpeckTest, StepWidthFromSettingsExportAndOptions) {
  // Specks 1 .. 8 pixels wide, one row high, far apart.
  NaivePage page(120, 3);
  for (int w = 1; w <= 8; ++w) page.fill(1, 12 * w, 12 * w + w, true);
  auto widest_removed = [&](const NaivePage& after) {
    int widest = 0;
    for (int w = 1; w <= 8; ++w) {
      if (!after.get(12 * w, 1)) widest = w;
    }
    return widest;
  };
  struct Case {
    int iso;
    int16_t export_width;
    const char* options;
    int expected;
    int setting_width = 0;  // the record's isolated-speck width
  };
  const Case cases[] = {
      {3, 0, "", 4, 4},
      {3, 6, "", 6, 4},  // the export's width comes before the record's
      {3, 0, "", 2, -2},
      {3, 0, "ISO_WIDTH=5", 5, 4},
      {3, 0, "", 3},
      {3, 5, "", 5},
      {3, 5, "ISO_WIDTH=2", 2},
      {3, 0, "ISO_WIDTH=6", 6},
      {3, -5, "", 5},
      {3, -5, "ISO_WIDTH=-4", 4},
      {3, 5, "ISO_WIDTH=2 ISO_OR=7", 7},
      {3, 0, "ISO_OR=1", 1},
      {0, 5, "ISO_OR=7", 0},
  };
  for (const Case& c : cases) {
    shown.clear();
    clean_settings().despeckisolated = c.iso;
    clean_settings().despeckisolatedwidth = c.setting_width;
    NaivePage after;
    EXPECT_EQ(step_on(page, c.options, c.export_width, after), 0);
    EXPECT_EQ(widest_removed(after), c.expected)
        << c.iso << " " << c.export_width << " " << c.options;
    EXPECT_EQ(shown.find("\nFINDING ISOLATED SPECKS ... ") != std::string::npos, c.iso != 0)
        << c.options;
    EXPECT_EQ(work_blocks(), 0u);
    EXPECT_EQ(object_tables().list, nullptr);
  }
  clean_settings().despeckisolated = 0;
  clean_settings().despeckisolatedwidth = 0;
}

TEST_F(IsoSpeckTest, StepHeightIsTheSetting) {
  NaivePage page(30, 8);
  for (int y = 1; y <= 3; ++y) page.fill(y, 2, 3, true);    // 1 x 3
  for (int y = 1; y <= 4; ++y) page.fill(y, 10, 11, true);  // 1 x 4
  clean_settings().despeckisolated = 3;
  NaivePage after;
  EXPECT_EQ(step_on(page, "", 0, after), 0);
  EXPECT_FALSE(after.get(2, 2));
  EXPECT_TRUE(after.get(10, 2));
  EXPECT_EQ(work_blocks(), 0u);
  clean_settings().despeckisolated = 0;
}

// Specks that belong to a character stay: a dot above a stem and a full
// stop beside it on its lines, within a third of its height. A speck away
// from every character goes, and so do specks beside a character that lie
// in a field of other specks (noise, not a mark of the text; a pair is
// not a field at this resolution), and one that
// is neither above nor beside it. Speck sizes and a stem as a 75-dpi page
// has them: specks of 2 x 1, a stem 6 lines high.
TEST_F(IsoSpeckTest, MarksBesideACharacterStay) {
  NaivePage page(70, 20);
  auto stem = [&](int x) {
    for (int y = 8; y <= 13; ++y) page.fill(y, x, x + 2, true);
  };
  stem(10);
  page.set(10, 6, true);   // the dot of an i, a line above the stem
  page.set(13, 13, true);  // a full stop on the stem's last line
  stem(50);
  NaivePage want = page;
  page.set(30, 10, true);  // away from every character
  page.set(50, 6, true);   // a dot above the second stem, but with two
  page.set(53, 5, true);   // other specks close by
  page.set(47, 5, true);
  page.set(48, 15, true);  // below and left of the second stem
  expect_step_gives(page, want, 1, "marks beside a character");
}

// The marks of a low-resolution page (speck height 1) are a pixel each and
// every length is off by a pixel: an i's dot two lines above a stem of
// four, a full stop beside a stem of seven, and the two dots of a
// diaeresis stay. A dot halfway up beside a stem is noise at any
// resolution. At 300 dpi (speck height 3) a mark still needs a sixth of
// its character's height.
TEST_F(IsoSpeckTest, MarksOfALowResolutionPageStay) {
  struct Mark {
    int x, y, size;
    bool stays;
  };
  struct Case {
    const char* what;
    int speck_height, stem_width, stem_top, stem_bottom;
    std::vector<Mark> marks;
  };
  const Case cases[] = {
      {"dot two lines above a stem of four", 1, 2, 8, 11, {{10, 5, 1, true}}},
      {"full stop beside a stem of seven", 1, 2, 8, 14, {{13, 14, 1, true}}},
      {"diaeresis", 1, 4, 8, 13, {{10, 6, 1, true}, {12, 6, 1, true}}},
      {"dot halfway up beside a stem", 1, 2, 8, 13, {{13, 10, 1, false}}},
      {"noise beside a stem at 300 dpi", 3, 6, 8, 28, {{17, 26, 3, false}}},
  };
  for (const Case& c : cases) {
    NaivePage page(60, 34);
    for (int y = c.stem_top; y <= c.stem_bottom; ++y) page.fill(y, 10, 10 + c.stem_width, true);
    NaivePage want = page;
    for (const Mark& m : c.marks) {
      for (int y = m.y; y < m.y + m.size; ++y) {
        page.fill(y, m.x, m.x + m.size, true);
        if (m.stays) want.fill(y, m.x, m.x + m.size, true);
      }
    }
    expect_step_gives(page, want, c.speck_height, c.what);
  }
}

// A dot over (or under) a low letter that is joined to a tall one in one
// object, as Arabic script writes its words at 300 dpi (speck height 3): the
// dot is measured against the letter's black in its own columns, not the
// whole word's height. A dot over the tall stem is still measured against
// the stem, and a speck finer than a speck height goes. Only the word's own
// black in the dot's columns counts: not a mark of another object inside
// the word's box above the letter, and not the column just right of the
// dot, where the word's tail runs down.
TEST_F(IsoSpeckTest, ADotOverALowLetterOfAJoinedWordStays) {
  enum Extra { kNone, kMarkAbove, kTail };
  struct Case {
    const char* what;
    int x, y, size;
    Extra extra;
    bool stays;
  };
  const Case cases[] = {
      {"dot over the low letter", 51, 20, 3, kNone, true},
      {"dot under the low letter", 51, 43, 3, kNone, true},
      {"dot over the tall stem", 11, 4, 3, kNone, false},
      {"one pixel over the low letter", 52, 21, 1, kNone, false},
      {"dot between the letter and a mark in the word's box", 51, 20, 3, kMarkAbove, true},
      {"dot beside the column of the word's tail", 51, 20, 3, kTail, true},
  };
  for (const Case& c : cases) {
    NaivePage page(70, 60);
    for (int y = 10; y <= 39; ++y) page.fill(y, 10, 16, true);  // the stem, 30 tall
    for (int y = 34; y <= 39; ++y) page.fill(y, 10, 61, true);  // the joining stroke
    for (int y = 26; y <= 39; ++y) page.fill(y, 50, 56, true);  // the low letter, 14 tall
    // A mark of its own, 6 wide and 8 high, inside the word's box.
    if (c.extra == kMarkAbove) {
      for (int y = 10; y <= 16; ++y) page.fill(y, 50, 56, true);
    }
    // A tail down from the low letter in the column right of the dot.
    if (c.extra == kTail) {
      for (int y = 26; y <= 52; ++y) page.fill(y, 54, 57, true);
    }
    NaivePage want = page;
    for (int y = c.y; y < c.y + c.size; ++y) {
      page.fill(y, c.x, c.x + c.size, true);
      if (c.stays) want.fill(y, c.x, c.x + c.size, true);
    }
    expect_step_gives(page, want, 3, c.what);
  }
}

// A picture's stipple on a low-resolution page: one-pixel dots spread
// evenly between the strokes of a drawing stay. The same dots on blank
// paper are noise and go, and so do they beside the strokes on a 300-dpi
// page (speck height 3), where a scan's noise lies as densely by rules.
TEST_F(IsoSpeckTest, StippleAmongStrokesStaysAtLowResolution) {
  struct Case {
    const char* what;
    int speck_height;
    bool strokes, dots_stay;
  };
  const Case cases[] = {
      {"stipple between strokes, 75 dpi", 1, true, true},
      {"dots on blank paper, 75 dpi", 1, false, false},
      {"dots between rules, 300 dpi", 3, true, false},
  };
  for (const Case& c : cases) {
    NaivePage page(60, 40);
    if (c.strokes) {
      for (int y : {5, 6, 15, 16, 25, 26, 35, 36}) page.fill(y, 0, 60, true);
    }
    NaivePage want = page;
    for (int y : {9, 12, 19, 22, 29, 32}) {
      for (int x = 1; x < 60; x += 3) {
        page.set(x, y, true);
        if (c.dots_stay) want.set(x, y, true);
      }
    }
    expect_step_gives(page, want, c.speck_height, c.what);
  }
}

// A picture's stipple on a 300-dpi page (speck height 3): one-pixel dots,
// four to a 12 x 12 tile, beside the tile's own shape. Among the squares
// of a halftone (neither characters nor lines) they stay; among letters,
// rules or blank paper, or only one to a tile, they are a scan's noise and
// go; so do they above a scanner's border along the foot of the page.
TEST_F(IsoSpeckTest, StippleOfAPictureStaysAtFullResolution) {
  enum Shape { kSquare, kLetter, kRule, kNone, kBorder };
  struct Case {
    const char* what;
    Shape shape;
    int dots_per_tile;
    bool dots_stay;
  };
  const Case cases[] = {
      {"among a halftone's squares", kSquare, 4, true},
      {"among letters", kLetter, 4, false},
      {"among rules", kRule, 4, false},
      {"on blank paper", kNone, 4, false},
      {"thinly among squares", kSquare, 1, false},
      {"above a border", kBorder, 4, false},
  };
  for (const Case& c : cases) {
    NaivePage page(72, c.shape == kBorder ? 80 : 72);
    if (c.shape == kBorder) {
      for (int y = 72; y < 80; ++y) page.fill(y, 0, 72, true);
    }
    for (int ty = 0; ty < 72; ty += 12) {
      for (int tx = 0; tx < 72; tx += 12) {
        const int rows = c.shape == kSquare ? 8 : c.shape == kLetter ? 10 : c.shape == kRule ? 12 : 0;
        const int columns = c.shape == kRule ? 2 : 8;
        for (int y = ty; y < ty + rows; ++y) page.fill(y, tx, tx + columns, true);
      }
    }
    NaivePage want = page;
    for (int ty = 0; ty < 72; ty += 12) {
      for (int tx = 0; tx < 72; tx += 12) {
        for (int d = 0; d < c.dots_per_tile; ++d) {
          page.set(tx + 10, ty + 1 + 3 * d, true);
          if (c.dots_stay) want.set(tx + 10, ty + 1 + 3 * d, true);
        }
      }
    }
    expect_step_gives(page, want, 3, c.what);
  }
}

// A frame drawn round a block is a rule: its black is not a picture's,
// however many pixels it has, and noise along its inside goes, for a frame
// of more than 65,535 pixels as for a smaller one. A halftone joined into
// one large object (a comb of thin teeth from a bar, many runs a row) is a
// picture however thinly it covers its box: the dots among it stay.
TEST_F(IsoSpeckTest, NoiseInsideAFrameGoesWhateverTheFrameSize) {
  struct Case {
    const char* what;
    int width;
    bool comb, dots_stay;
  };
  const Case cases[] = {
      {"frame of 33,600 pixels", 1500, false, false},
      {"frame of 83,600 pixels", 4000, false, false},
      {"comb of 81,000 pixels", 1500, true, true},
  };
  for (const Case& c : cases) {
    NaivePage page(static_cast<uint32_t>(c.width + 20), 220);
    const int x0 = 10, x1 = 10 + c.width, y0 = 10, y1 = 210;
    for (int y = y0; y < y1; ++y) {
      if (y < y0 + 10 || (!c.comb && y >= y1 - 10)) {
        page.fill(y, x0, x1, true);
      } else if (c.comb) {
        for (int x = x0; x < x1; x += 10) page.fill(y, x, x + 2, true);
      } else {
        page.fill(y, x0, x0 + 10, true);
        page.fill(y, x1 - 10, x1, true);
      }
    }
    const NaivePage shapes = page;
    int64_t dots = 0;
    for (int y = 26; y <= 188; y += 6) {
      for (int x = 105; x <= 305; x += 10) {
        for (int k = 0; k < 4; ++k) page.set(x + k % 2, y + k / 2, true);
        dots += 4;
      }
    }
    // The shapes stay whole; of the dots, those at the field's corners
    // have too few others about them to be a picture's stipple.
    clean_settings().despeckisolated = 3;
    clean_settings().despeckisolatedwidth = 3;
    NaivePage after;
    EXPECT_EQ(step_on(page, "", 0, after), 0) << c.what;
    clean_settings().despeckisolated = 0;
    clean_settings().despeckisolatedwidth = 0;
    int64_t kept = 0;
    bool shapes_whole = true;
    for (uint32_t y = 0; y < page.height(); ++y) {
      for (uint32_t x = 0; x < page.width(); ++x) {
        if (shapes.get(x, y)) shapes_whole = shapes_whole && after.get(x, y);
        else if (after.get(x, y)) ++kept;
      }
    }
    EXPECT_TRUE(shapes_whole) << c.what;
    if (c.dots_stay) {
      EXPECT_GE(10 * kept, 9 * dots) << c.what;
    } else {
      EXPECT_EQ(kept, 0) << c.what;
    }
  }
}

}  // namespace
}  // namespace qz::test
