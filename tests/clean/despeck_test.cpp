// Despeckle: zone registration, the horizontal and vertical passes on
// hand-made pages and on random pages against a pixel model, stroke
// protection, and the ImageDespeck export.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/despeck.h"
#include "lib/clean/isolated_specks.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

using Zones = std::vector<SpeckZone>;

class DespeckTest : public NaivePageTest {
 protected:
  // The pending-change list the steps of a test register in.
  DespeckList pending;

  // Runs the unit of passes on the page with the tables as registered.
  NaivePage run_passes(const NaivePage& page) {
    BitmapHeader* image = page.to_bitmap();
    despeck_horizontal(pending, image);
    despeck_vertical(pending, image);
    despeck_horizontal(pending, image);
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    return out;
  }
};

// ---- Pixel model -------------------------------------------------------------

// Horizontal: a black run of at most s pixels that ends after x0 and at or
// before x1 turns white; a negative size whitens x0 .. x1 - 1.
void naive_horizontal(NaivePage& page, uint32_t y, const Zones& zones) {
  const std::vector<uint8_t> before = page.row(y);
  const int width = static_cast<int>(page.width());
  std::vector<uint8_t> removed(before.size(), 0);
  for (const SpeckZone& z : zones) {
    if (z.size < 0) continue;
    for (int x = 0; x < width;) {
      int e = x + 1;
      while (e < width && before[e] == before[x]) ++e;
      if (before[x] && e > z.x0 && e <= z.x1 && e - x <= z.size) {
        std::fill(removed.begin() + x, removed.begin() + e, 1);
      }
      x = e;
    }
  }
  for (int x = 0; x < width; ++x) {
    if (removed[x]) page.set(x, y, false);
  }
  for (const SpeckZone& z : zones) {
    if (z.size < 0) page.fill(y, z.x0, z.x1, false);
  }
}

// Vertical, line by line from the top: in a column black on line y and
// white above, the pixels from y down to just above the lowest white pixel
// of lines y + 1 .. y + s turn white. Specks only on lines 1 .. h - w - 4;
// clears on every line.
void naive_vertical(NaivePage& page, const std::vector<Zones>& table, int w) {
  const int h = static_cast<int>(page.height());
  for (int y = 0; y < h; ++y) {
    for (const SpeckZone& z : table[y]) {
      if (z.size < 0) {
        page.fill(y, z.x0, z.x1, false);
        continue;
      }
      if (z.size == 0 || y < 1 || y >= h - w - 3) continue;
      for (int x = z.x0; x < z.x1; ++x) {
        if (page.get(x, y - 1) || !page.get(x, y)) continue;
        for (int r = z.size + 1; r >= 2; --r) {
          if (!page.get(x, y + r - 1)) {
            for (int q = 1; q < r; ++q) page.set(x, y + q - 1, false);
            break;
          }
        }
      }
    }
  }
}

std::vector<Zones> table_of(const DespeckList& pending, bool horizontal, uint32_t height) {
  std::vector<Zones> t;
  for (uint32_t y = 0; y < height; ++y) {
    t.push_back(horizontal ? horizontal_zones(pending, static_cast<int32_t>(y))
                           : vertical_zones(pending, static_cast<int32_t>(y)));
  }
  return t;
}

// ---- Zone lists ----------------------------------------------------------------

TEST_F(DespeckTest, ZoneInsertionTable) {
  struct Case {
    const char* what;
    Zones in;
    int a, b, s, t;
    Zones want;
  };
  const std::vector<Case> cases = {
      {"into an empty list", {}, 2, 5, 3, 0, {{2, 5, 3, 0}}},
      {"before and after others", {{0, 2, 1, 0}, {8, 9, 1, 0}}, 3, 5, 2, 1,
       {{0, 2, 1, 0}, {3, 5, 2, 1}, {8, 9, 1, 0}}},
      {"larger over smaller: only the overlap", {{0, 10, 1, 0}}, 3, 5, 4, 0,
       {{0, 3, 1, 0}, {3, 5, 4, 0}, {5, 10, 1, 0}}},
      {"smaller over larger: the gaps, the one after the last too",
       {{2, 4, 5, 0}, {6, 8, 5, 1}}, 0, 12, 2, 0,
       {{0, 2, 2, 0}, {2, 4, 5, 0}, {4, 6, 2, 0}, {6, 8, 5, 1}, {8, 12, 2, 0}}},
      {"same size merges, the new tag", {{2, 6, 3, 0}}, 4, 9, 3, 1, {{2, 9, 3, 1}}},
      {"same size inside", {{2, 9, 3, 0}}, 4, 6, 3, 0, {{2, 9, 3, 0}}},
      {"clear wins over every size", {{0, 4, 7, 0}, {6, 9, 1, 0}}, 2, 7, -1, 0,
       {{0, 2, 7, 0}, {2, 7, -1, 0}, {7, 9, 1, 0}}},
      {"a size never beats a clear", {{3, 5, -1, 0}}, 0, 8, 18, 0,
       {{0, 3, 18, 0}, {3, 5, -1, 0}, {5, 8, 18, 0}}},
      {"touching intervals do not overlap", {{0, 3, 1, 0}}, 3, 5, 9, 0,
       {{0, 3, 1, 0}, {3, 5, 9, 0}}},
      {"covered whole", {{1, 2, 1, 0}, {3, 4, 2, 0}}, 0, 6, 3, 0, {{0, 6, 3, 0}}},
  };
  for (const Case& c : cases) {
    Zones out;
    zone_list_insert(c.in, c.a, c.b, static_cast<int16_t>(c.s), static_cast<int16_t>(c.t), out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// Random registrations against a per-column model of the winning size.
TEST_F(DespeckTest, RandomRegistrationsMatchPerColumnSizes) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int width = 40;
    std::vector<int> size(width, 0);  // 0: no zone
    Zones list;
    for (int k = 0; k < 8; ++k) {
      const int a = static_cast<int>(rng() % width);
      const int b = a + 1 + static_cast<int>(rng() % (width - a));
      const int s = static_cast<int>(rng() % 6) - 1;
      if (s == 0) continue;
      Zones out;
      zone_list_insert(list, a, b, static_cast<int16_t>(s), 0, out);
      list = out;
      for (int x = a; x < b; ++x) {
        if (size[x] == 0 || s == -1 || (size[x] != -1 && s > size[x])) size[x] = s;
      }
    }
    std::vector<int> got(width, 0);
    int last_end = 0;
    for (const SpeckZone& z : list) {
      ASSERT_LT(z.x0, z.x1);
      ASSERT_GE(z.x0, last_end) << "ordered and disjoint";
      last_end = z.x1;
      for (int x = z.x0; x < z.x1; ++x) got[x] = z.size;
    }
    ASSERT_EQ(got, size) << "round " << round;
  }
}

TEST_F(DespeckTest, RegistrationClampsToThePage) {
  struct Case {
    const char* what;
    uint32_t width, height;
    int x0, y0, x1, y1, h, v;
    int first_line, last_line;
    SpeckZone want;  // horizontal zone when h != 0, else vertical
  };
  const std::vector<Case> cases = {
      {"x1 is one past the last column", 10, 4, 2, 0, 7, 3, 1, 0, 0, 3, {2, 7, 1, 0}},
      {"tall page: x1 clamped to the width", 10, 40, 0, 0, 40, 39, 0, 2, 0, 39, {0, 10, 2, 0}},
      {"wide page: the last column kept", 50, 5, 0, 0, 50, 5, 2, 0, 0, 4, {0, 50, 2, 0}},
      {"x1 <= x0 at the right edge: the last column", 10, 4, 12, 1, 3, 1, 1, 0, 1, 1,
       {9, 10, 1, 0}},
      {"x1 == x0: the one column", 10, 4, 4, 1, 4, 1, 0, 3, 1, 1, {4, 5, 3, 0}},
      {"y1 < y0 on the last line", 10, 4, 0, 3, 10, 2, 1, 0, 2, 3, {0, 10, 1, 0}},
      {"one line: y0 not -1", 10, 1, 0, 0, 10, -5, 1, 0, 0, 0, {0, 10, 1, 0}},
      {"vertical size 25 is 18", 10, 4, 0, 0, 10, 3, 0, 25, 0, 3, {0, 10, 18, 0}},
      {"vertical size -30 clears", 10, 4, 0, 0, 10, 3, 0, -30, 0, 3, {0, 10, -1, 0}},
  };
  for (const Case& c : cases) {
    despeck_init(pending, c.width, c.height);
    despeck_add_zone(pending, c.x0, c.y0, c.x1, c.y1, c.h, c.v);
    for (int y = 0; y < static_cast<int>(c.height); ++y) {
      const Zones& l = c.h != 0 ? horizontal_zones(pending, y) : vertical_zones(pending, y);
      const Zones& other = c.h != 0 ? vertical_zones(pending, y) : horizontal_zones(pending, y);
      EXPECT_TRUE(other.empty()) << c.what;
      if (y >= c.first_line && y <= c.last_line) {
        EXPECT_EQ(l, Zones{c.want}) << c.what << " line " << y;
      } else {
        EXPECT_TRUE(l.empty()) << c.what << " line " << y;
      }
    }
    EXPECT_TRUE(despeck_requested(pending));
  }
  despeck_init(pending, 10, 4);
  despeck_add_zone(pending, 0, 0, 10, 3, 0, 25);
  EXPECT_EQ(despeck_window_height(pending), 18);
}

TEST_F(DespeckTest, ZoneIsClearedReadsTheVerticalClears) {
  despeck_init(pending, 20, 5);
  despeck_add_zone(pending, 3, 1, 8, 2, 0, -1);
  despeck_add_zone(pending, 10, 1, 15, 2, 0, 2);
  EXPECT_FALSE(zone_is_cleared(pending, 2, 1));
  EXPECT_TRUE(zone_is_cleared(pending, 3, 1));
  EXPECT_TRUE(zone_is_cleared(pending, 7, 2));
  EXPECT_FALSE(zone_is_cleared(pending, 8, 2));
  EXPECT_FALSE(zone_is_cleared(pending, 11, 1));  // a size, not a clear
  EXPECT_FALSE(zone_is_cleared(pending, 4, 0));
  EXPECT_FALSE(zone_is_cleared(pending, 4, 9));
}

// ---- The passes on hand-made pages -----------------------------------------------

TEST_F(DespeckTest, HorizontalRunsOfTheSizeGoOneLongerStays) {
  for (int s = 1; s <= 4; ++s) {
    NaivePage page(60, 3);
    page.fill(1, 5, 5 + s, true);        // size s: removed
    page.fill(1, 20, 21 + s, true);      // s + 1: kept
    page.fill(1, 53 - s, 53, true);      // ends one past the zone: kept
    despeck_init(pending, 60, 3);
    despeck_add_zone(pending, 0, 0, 52, 2, s, 0);
    NaivePage want = page;
    want.fill(1, 5, 5 + s, false);
    EXPECT_TRUE(same_page(want, run_passes(page))) << "size " << s;
  }
}

TEST_F(DespeckTest, VerticalRunsOfTheSizeGoOneLongerStays) {
  for (int s = 1; s <= 4; ++s) {
    NaivePage page(30, 30);
    for (int y = 3; y < 3 + s; ++y) page.set(4, y, true);       // size s
    for (int y = 3; y < 4 + s; ++y) page.set(10, y, true);      // s + 1
    despeck_init(pending, 30, 30);
    despeck_add_zone(pending, 0, 0, 30, 29, 0, s);
    NaivePage want = page;
    for (int y = 3; y < 3 + s; ++y) want.set(4, y, false);
    EXPECT_TRUE(same_page(want, run_passes(page))) << "size " << s;
  }
}

// A ruled line on line 0 and on the last line goes with a clear zone, in
// either table; specks there stay (no line above, no window below).
TEST_F(DespeckTest, ClearZonesWhitenEveryLine) {
  for (bool vertical : {false, true}) {
    NaivePage page(20, 8);
    page.fill(0, 0, 20, true);
    page.fill(7, 0, 20, true);
    page.fill(3, 2, 18, true);
    despeck_init(pending, 20, 8);
    despeck_add_zone(pending, 0, 0, 20, 0, vertical ? 0 : -1, vertical ? -1 : 0);
    despeck_add_zone(pending, 0, 7, 20, 7, vertical ? 0 : -1, vertical ? -1 : 0);
    despeck_add_zone(pending, 5, 3, 9, 3, vertical ? 0 : -1, vertical ? -1 : 0);
    NaivePage want = page;
    want.fill(0, 0, 20, false);
    want.fill(7, 0, 20, false);
    want.fill(3, 5, 9, false);
    EXPECT_TRUE(same_page(want, run_passes(page))) << (vertical ? "vertical" : "horizontal");
  }
}

// With protection a vertical stroke crossing a horizontal zone survives the
// first horizontal pass; the second pass uses a third of the size.
TEST_F(DespeckTest, ProtectedZonesKeepStrokes) {
  NaivePage page(40, 30);
  for (int y = 2; y < 28; ++y) page.fill(y, 10, 13, true);  // a stroke 3 wide, 26 high
  page.fill(15, 30, 33, true);                              // a speck 3 wide
  page.fill(20, 30, 31, true);                              // a speck 1 wide
  {
    despeck_init(pending, 40, 30);
    despeck_add_zone(pending, 0, 0, 40, 29, 3, 0);
    NaivePage want = page;
    for (int y = 2; y < 28; ++y) want.fill(y, 10, 13, false);
    want.fill(15, 30, 33, false);
    want.fill(20, 30, 31, false);
    EXPECT_TRUE(same_page(want, run_passes(page))) << "unprotected: the stroke goes";
  }
  {
    despeck_init(pending, 40, 30);
    despeck_set_protect(pending, 1);
    despeck_add_zone(pending, 0, 0, 40, 29, 3, 0);
    NaivePage want = page;
    // The stroke's ends are within 3 lines of its tips: not protected there.
    for (int y : {2, 3, 4, 5, 24, 25, 26, 27}) want.fill(y, 10, 13, false);
    want.fill(15, 30, 33, false);
    want.fill(20, 30, 31, false);
    EXPECT_TRUE(same_page(want, run_passes(page))) << "protected";
  }
}

TEST_F(DespeckTest, ProtectedVerticalZonesKeepLongHorizontalRuns) {
  NaivePage page(40, 40);
  for (int y = 10; y < 12; ++y) page.fill(y, 4, 30, true);  // a rule 2 high
  page.set(35, 20, true);
  despeck_init(pending, 40, 40);
  despeck_set_protect(pending, 2);
  despeck_add_zone(pending, 0, 0, 40, 39, 0, 2);
  NaivePage want = page;
  // Only the rule's ends (within 2 columns of them) are cleaned.
  for (int y = 10; y < 12; ++y) {
    want.fill(y, 4, 6, false);
    want.fill(y, 28, 30, false);
  }
  want.set(35, 20, false);
  EXPECT_TRUE(same_page(want, run_passes(page)));
}

// ---- Random pages against the model ------------------------------------------------

TEST_F(DespeckTest, RandomPagesMatchThePixelModel) {
  struct Case {
    uint32_t width, height;
    PageStyle style;
  };
  const std::vector<Case> cases = {{37, 41, PageStyle::Noise},
                                   {300, 60, PageStyle::Text},
                                   {513, 40, PageStyle::Mixed},
                                   {9, 70, PageStyle::Noise}};
  uint64_t seed = 11;
  for (const Case& c : cases) {
    for (int round = 0; round < 6; ++round, ++seed) {
      const NaivePage page = random_page(c.width, c.height, seed, c.style);
      std::mt19937_64 rng(seed);
      despeck_init(pending, c.width, c.height);
      for (int k = 0; k < 6; ++k) {
        const int x0 = static_cast<int>(rng() % c.width);
        const int x1 = x0 + static_cast<int>(rng() % (c.width + 3));
        const int y0 = static_cast<int>(rng() % c.height);
        const int y1 = y0 + static_cast<int>(rng() % c.height);
        const int h = static_cast<int>(rng() % 7) - 1;
        const int v = static_cast<int>(rng() % 7) - 1;
        despeck_add_zone(pending, x0, y0, x1, y1, h, v);
      }
      const std::vector<Zones> horizontal = table_of(pending, true, c.height);
      const std::vector<Zones> vertical = table_of(pending, false, c.height);
      NaivePage want = page;
      for (uint32_t y = 0; y < c.height; ++y) naive_horizontal(want, y, horizontal[y]);
      naive_vertical(want, vertical, despeck_window_height(pending));
      EXPECT_TRUE(same_page(want, run_passes(page))) << "seed " << seed;
      for (uint32_t y = 0; y < c.height; ++y) {
        EXPECT_TRUE(horizontal_zones(pending, static_cast<int32_t>(y)).empty());
        EXPECT_TRUE(vertical_zones(pending, static_cast<int32_t>(y)).empty());
      }
    }
  }
}

// ---- The export --------------------------------------------------------------------

class ImageDespeckTest : public NaivePageTest {};

TEST_F(ImageDespeckTest, NegativeZoneSizesAreRefused) {
  NaivePage page(50, 20);
  page.fill(5, 3, 40, true);
  page.set(20, 12, true);
  const int16_t h = handle_of(page);
  for (auto [first, second, flags] : {std::tuple{-1, 0, 4}, {0, -1, 2}, {-2, -2, 14}}) {
    EXPECT_EQ(ImageDespeck(h, static_cast<int16_t>(first), static_cast<int16_t>(second), flags),
              -1);
    EXPECT_EQ(TbError(), QZ_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(same_page(page, page_of(h)));
  }
  // A size of 1 across: the lone pixel goes, the long run stays.
  EXPECT_EQ(ImageDespeck(h, 1, 0, 4), 0);
  NaivePage want = page;
  want.set(20, 12, false);
  EXPECT_TRUE(same_page(want, page_of(h)));
  FreeImage(h);
}

TEST_F(ImageDespeckTest, SizesGoToTheirTables) {
  NaivePage page(40, 30);
  page.fill(10, 5, 7, true);                             // 2 across, 1 down
  for (int y = 15; y < 17; ++y) page.set(20, y, true);   // 1 across, 2 down
  for (int y = 20; y < 25; ++y) page.fill(y, 30, 35, true);  // 5 x 5
  struct Case {
    int first, second, flags;
    bool across_goes, down_goes;
  };
  for (const Case& c : std::vector<Case>{{2, 0, 4, true, true},
                                         {1, 0, 4, false, true},
                                         {0, 2, 2, true, true},
                                         {0, 1, 2, true, false},
                                         {1, 1, 6, true, true}}) {
    const int16_t h = handle_of(page);
    ASSERT_EQ(ImageDespeck(h, static_cast<int16_t>(c.first), static_cast<int16_t>(c.second),
                           c.flags),
              0);
    NaivePage want = page;
    if (c.across_goes) want.fill(10, 5, 7, false);
    if (c.down_goes) {
      for (int y = 15; y < 17; ++y) want.set(20, y, false);
    }
    EXPECT_TRUE(same_page(want, page_of(h)))
        << c.first << " " << c.second << " " << c.flags;
    FreeImage(h);
  }
}

// Diagonal connectivity: two pixels touching at a corner are one object of
// 2 x 2; with 4-connectivity two specks of 1 x 1.
TEST_F(ImageDespeckTest, DiagonalIsolatedSpecksAndTheSettingsGoBackToZero) {
  NaivePage page(40, 40);
  page.set(10, 10, true);
  page.set(11, 11, true);
  for (auto [flags, goes] : {std::pair{1, true}, {1 | 32, false}}) {
    const int16_t h = handle_of(page);
    ASSERT_EQ(ImageDespeck(h, 1, 1, flags), 0);
    const NaivePage after = page_of(h);
    EXPECT_EQ(after.get(10, 10), !goes) << flags;
    EXPECT_EQ(after.get(11, 11), !goes) << flags;
    EXPECT_EQ(iso_speck_connectivity(), 0);
    EXPECT_EQ(clean_settings().despeckisolated, 0);
    FreeImage(h);
  }
  // A 2 x 2 diagonal speck goes with diagonal connectivity at size 2.
  const int16_t h = handle_of(page);
  ASSERT_EQ(ImageDespeck(h, 2, 2, 1 | 32), 0);
  EXPECT_TRUE(same_page(NaivePage(40, 40), page_of(h)));
  FreeImage(h);
}

TEST_F(ImageDespeckTest, BadHandle) {
  EXPECT_EQ(ImageDespeck(999, 1, 1, 6), -1);
  EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
}

}  // namespace
}  // namespace qz::test
