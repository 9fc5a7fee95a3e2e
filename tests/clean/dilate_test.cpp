// Dilation and erosion and the exports ImageGrow and ImageErode: hand-made
// rows, the command table, random pages against a naive model that works
// the literal way (erosion as growth of the inverted page, the driver
// inverting between commands), and the sizes and failures that once broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/row_bytes.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/base/test_hooks.h"
#include "lib/base/options.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/dilate.h"
#include "lib/frame/session.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/page_stager.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// ---- The naive model -------------------------------------------------------

NaivePage inverted(const NaivePage& p) {
  NaivePage r = p;
  for (uint32_t y = 0; y < p.height(); ++y)
    for (uint32_t x = 0; x < p.width(); ++x) r.set(x, y, !p.get(x, y));
  return r;
}

// Every black pixel x also blackens x - n / 2 .. x + (n - n / 2): pixel x
// is black when a pixel of x - (n - n / 2) .. x + n / 2 was (counted with
// prefix sums, so that wide pages stay quick).
NaivePage naive_grow_h(const NaivePage& p, int64_t n) {
  if (n <= 0) return p;
  NaivePage r = p;
  const int64_t w = p.width();
  std::vector<int64_t> before(w + 1);
  for (uint32_t y = 0; y < p.height(); ++y) {
    const std::vector<uint8_t>& row = p.row(y);
    for (int64_t x = 0; x < w; ++x) before[x + 1] = before[x] + row[x];
    for (int64_t x = 0; x < w; ++x) {
      const int64_t a = std::clamp<int64_t>(x - (n - n / 2), 0, w);
      const int64_t b = std::clamp<int64_t>(x + n / 2 + 1, 0, w);
      r.row(y)[x] = before[b] - before[a] > 0;
    }
  }
  return r;
}

// Every black pixel of row y also blackens rows y - (m + 1) / 2 .. y + m / 2:
// row j is black where a row of j - m / 2 .. j + (m + 1) / 2 was.
NaivePage naive_grow_v(const NaivePage& p, int64_t m) {
  if (m <= 0) return p;
  NaivePage r = p;
  const int64_t h = p.height();
  const uint32_t w = p.width();
  std::vector<std::vector<int32_t>> above(h + 1, std::vector<int32_t>(w, 0));
  for (int64_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) above[y + 1][x] = above[y][x] + p.row(static_cast<uint32_t>(y))[x];
  for (int64_t j = 0; j < h; ++j) {
    const int64_t a = std::clamp<int64_t>(j - m / 2, 0, h);
    const int64_t b = std::clamp<int64_t>(j + (m + 1) / 2 + 1, 0, h);
    for (uint32_t x = 0; x < w; ++x) r.row(static_cast<uint32_t>(j))[x] = above[b][x] - above[a][x] > 0;
  }
  return r;
}

// Horizontal erosion, run by run: start + (n + 1) / 2 to
// end - n / 2, a run at column 0 keeping its start and one reaching the
// line end keeping its end.
NaivePage naive_erode_h(const NaivePage& p, int64_t n) {
  if (n <= 0) return p;
  NaivePage r(p.width(), p.height());
  const int64_t w = p.width();
  for (uint32_t y = 0; y < p.height(); ++y) {
    for (int64_t x = 0; x < w;) {
      if (!p.get(static_cast<uint32_t>(x), y)) {
        ++x;
        continue;
      }
      int64_t end = x;
      while (end < w && p.get(static_cast<uint32_t>(end), y)) ++end;
      const int64_t a = x == 0 ? 0 : x + (n + 1) / 2;
      const int64_t b = end == w ? w : end - n / 2;
      if (a < b) r.fill(y, a, b, true);
      x = end;
    }
  }
  return r;
}

// The command driver done the literal way: erosion is growth of the
// inverted page, and the commands keep the page inverted between them.
NaivePage naive_dilate(NaivePage p, int grow, int erode, const std::string& commands,
                       int* result = nullptr) {
  auto grow_step = [&] {
    if (grow > 0) p = naive_grow_h(naive_grow_v(p, grow), grow);
  };
  auto erode_step = [&] {
    if (erode != 0) p = naive_erode_h(inverted(naive_grow_v(inverted(p), erode)), erode);
  };
  if (grow < 0) {
    erode_step();
    grow_step();
  } else {
    grow_step();
    erode_step();
  }
  bool inv = false;
  if (result) *result = 0;
  for (size_t i = 0; i < commands.size();) {
    const char c = commands[i++];
    if (c == ' ') continue;
    while (i < commands.size() && commands[i] == ' ') ++i;
    int64_t n = 1;
    size_t j = i;
    bool negative = false;
    if (j < commands.size() && commands[j] == '-') negative = true, ++j;
    if (j < commands.size() && std::isdigit(static_cast<unsigned char>(commands[j]))) {
      n = 0;
      while (j < commands.size() && std::isdigit(static_cast<unsigned char>(commands[j])))
        n = n * 10 + (commands[j++] - '0');
      if (negative) n = -n;
      if (n == 0) n = 1;
      i = j;
    }
    switch (c) {
      case 'v':
        if (!inv) p = inverted(p), inv = true;
        p = naive_grow_v(p, n);
        break;
      case 'V':
        if (inv) p = inverted(p), inv = false;
        p = naive_grow_v(p, n);
        break;
      case 'H': p = inv ? naive_erode_h(p, n) : naive_grow_h(p, n); break;
      case 'h': p = inv ? naive_grow_h(p, n) : naive_erode_h(p, n); break;
      default:
        if (result) *result = -1;
        return inv ? inverted(p) : p;
    }
  }
  return inv ? inverted(p) : p;
}

// ---- Running the step ----------------------------------------------------

class DilateTest : public NaivePageTest {
 protected:
  // Runs op on a bitmap of the page whose rows have no spare byte (an
  // overrun trips the allocator's guard) and reads the result back.
  template <class Op>
  NaivePage run(const NaivePage& page, Op op) {
    BitmapHeader* b = page.to_bitmap(0);
    op(b);
    mem_verify_all();
    NaivePage out = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    return out;
  }
  NaivePage dilate(const NaivePage& page, int grow, int erode, const char* commands,
                   int* result = nullptr) {
    return run(page, [&](BitmapHeader* b) {
      const int r = dilate_image(b, grow, erode, commands);
      if (result) *result = r;
    });
  }
};

NaivePage page_of_rows(const std::vector<std::string>& rows) {
  NaivePage p(static_cast<uint32_t>(rows.at(0).size()), 0);
  for (const std::string& r : rows) {
    std::vector<uint8_t> row;
    for (char c : r) row.push_back(c == '#' ? 1 : 0);
    p.add_row(row);
  }
  return p;
}

// ---- Hand-made pages -------------------------------------------------------

TEST_F(DilateTest, GrowthByOneAddsAPixelOnTheRightAndALineAbove) {
  const NaivePage page = page_of_rows({"..........", "..........", "...##.....", ".........."});
  EXPECT_TRUE(same_page(page_of_rows({"..........", "..........", "...###....", ".........."}),
                        run(page, [](BitmapHeader* b) { grow_horizontal(b, 1); })));
  EXPECT_TRUE(same_page(page_of_rows({"..........", "...##.....", "...##.....", ".........."}),
                        run(page, [](BitmapHeader* b) { grow_vertical(b, 1); })));
  EXPECT_TRUE(same_page(page_of_rows({"..........", "...###....", "...###....", ".........."}),
                        dilate(page, 1, 0, nullptr)));
}

TEST_F(DilateTest, GrowthByTwoAddsOneOnEachSideAndALineAboveAndBelow) {
  const NaivePage page = page_of_rows({"..........", "..........", "...##.....", "..........", ".........."});
  EXPECT_TRUE(same_page(page_of_rows({"..........", "..........", "..####....", "..........", ".........."}),
                        run(page, [](BitmapHeader* b) { grow_horizontal(b, 2); })));
  EXPECT_TRUE(same_page(page_of_rows({"..........", "...##.....", "...##.....", "...##.....", ".........."}),
                        run(page, [](BitmapHeader* b) { grow_vertical(b, 2); })));
  EXPECT_TRUE(same_page(page_of_rows({"..........", "..####....", "..####....", "..####....", ".........."}),
                        dilate(page, 2, 0, nullptr)));
}

TEST_F(DilateTest, AGapOfNClosesUnderGrowthByN) {
  for (int n = 1; n <= 7; ++n) {
    NaivePage page(40, 1);
    page.fill(0, 10, 13, true);
    page.fill(0, 13 + n, 20 + n, true);
    const NaivePage grown = run(page, [&](BitmapHeader* b) { grow_horizontal(b, n); });
    NaivePage want(40, 1);
    want.fill(0, 10 - n / 2, 20 + n + (n - n / 2), true);
    EXPECT_TRUE(same_page(want, grown)) << n;
    // One pixel more and the gap stays open.
    NaivePage wider(40, 1);
    wider.fill(0, 10, 13, true);
    wider.fill(0, 14 + n, 21 + n, true);
    const NaivePage open = run(wider, [&](BitmapHeader* b) { grow_horizontal(b, n); });
    EXPECT_FALSE(open.get(13 + (n - n / 2), 0)) << n;
  }
}

TEST_F(DilateTest, ErosionByOneRemovesAOnePixelRunAndKeepsTheBorder) {
  const NaivePage page = page_of_rows({"##...#...###...##", "#################", "....#............"});
  EXPECT_TRUE(same_page(page_of_rows({"##........##....#", "#################", "................."}),
                        run(page, [](BitmapHeader* b) { erode_horizontal(b, 1); })));
  EXPECT_TRUE(same_page(page_of_rows({"#.........#.....#", "#################", "................."}),
                        run(page, [](BitmapHeader* b) { erode_horizontal(b, 2); })));
  // Vertically the border counts as black too; the window is the growth's
  // mirrored: m / 2 lines above, (m + 1) / 2 below.
  EXPECT_TRUE(same_page(page_of_rows({"##...#...###...##", "....#............", "....#............"}),
                        run(page, [](BitmapHeader* b) { erode_vertical(b, 1); })));
}

TEST_F(DilateTest, AnErodeCommandWithoutAGrowLeavesThePageInItsColours) {
  const NaivePage page = page_of_rows({".......", ".###...", ".###...", ".###...", "......."});
  EXPECT_TRUE(same_page(page_of_rows({".......", ".......", ".###...", ".......", "......."}),
                        dilate(page, 0, 0, "v2")));
  const NaivePage white(9, 4);
  EXPECT_TRUE(same_page(white, dilate(white, 0, 0, "v3h1v")));
  const NaivePage black(9, 4, true);
  EXPECT_TRUE(same_page(black, dilate(black, 0, 0, "v3h1v")));
}

// ---- The command table -------------------------------------------------------

TEST_F(DilateTest, CommandTable) {
  const NaivePage page = random_page(97, 23, 5, PageStyle::Text);
  const NaivePage h1 = dilate(page, 0, 0, "H1");
  EXPECT_FALSE(same_page(page, h1));
  EXPECT_TRUE(same_page(naive_grow_h(page, 1), h1));
  // A missing number or 0 means 1.
  EXPECT_TRUE(same_page(h1, dilate(page, 0, 0, "H0")));
  EXPECT_TRUE(same_page(h1, dilate(page, 0, 0, "H")));
  EXPECT_TRUE(same_page(h1, dilate(page, 0, 0, "H-0")));
  // A negative number skips the command.
  EXPECT_TRUE(same_page(page, dilate(page, 0, 0, "H-2")));
  EXPECT_TRUE(same_page(page, dilate(page, 0, 0, "H-2 V-1 h-3 v-7")));
  // Blanks between commands and before numbers.
  EXPECT_TRUE(same_page(dilate(page, 0, 0, "H2V3h1"), dilate(page, 0, 0, " H 2  V\t3 h 1 ")));
  // An empty string or none does nothing.
  int result = 7;
  EXPECT_TRUE(same_page(page, dilate(page, 0, 0, "", &result)));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(same_page(page, dilate(page, 0, 0, nullptr, &result)));
  EXPECT_EQ(result, 0);
}

TEST_F(DilateTest, AnInvalidLetterFailsNamingItAfterTheCommandsBeforeIt) {
  const NaivePage page = random_page(64, 19, 6, PageStyle::Text);
  int result = 0;
  shown.clear();
  EXPECT_TRUE(same_page(page, dilate(page, 0, 0, "X", &result)));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(shown, "\nINVALID DIALATION PARAMETERS: X\n");

  shown.clear();
  const NaivePage partly = dilate(page, 0, 0, "H2v1X V3", &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(shown, "\nINVALID DIALATION PARAMETERS: X\n");
  EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, "H2v1"), partly));

  shown.clear();
  dilate(page, 1, 1, "h,", &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(shown, "\nINVALID DIALATION PARAMETERS: ,\n");
}

TEST_F(DilateTest, GrowAndErodeAmountsAndTheirOrder) {
  const NaivePage page = random_page(150, 40, 7, PageStyle::Text);
  for (int grow : {-3, -1, 0, 1, 2, 3, 5}) {
    for (int erode : {-2, 0, 1, 2, 4}) {
      for (const char* cmd : {"", "h2V1"}) {
        int want_result = 0;
        const NaivePage want = naive_dilate(page, grow, erode, cmd, &want_result);
        int result = 9;
        EXPECT_TRUE(same_page(want, dilate(page, grow, erode, cmd, &result)))
            << grow << " " << erode << " " << cmd;
        EXPECT_EQ(result, want_result);
      }
    }
  }
  // Growth then erosion (a closing) is not erosion then growth (an opening).
  EXPECT_FALSE(same_page(dilate(page, 3, 3, nullptr), dilate(page, 0, 3, "V3H3")));
}

TEST_F(DilateTest, ParametersFromTheSettingsAndTheOption) {
  CleanSettings s;
  DilateParams p = dilate_params(s, OptionValues::from_store());
  EXPECT_FALSE(p.active());
  s.dialation = 2;
  s.erosion = 1;
  option_put("QZ_DIALATE=h3V");
  p = dilate_params(s, OptionValues::from_store());
  option_remove("QZ_DIALATE");
  EXPECT_TRUE(p.active());
  EXPECT_EQ(p.grow, 2);
  EXPECT_EQ(p.erode, 1);
  EXPECT_TRUE(p.has_commands);
  EXPECT_EQ(p.commands, "h3V");
  const NaivePage page = random_page(80, 30, 8, PageStyle::Text);
  EXPECT_TRUE(same_page(naive_dilate(page, 2, 1, "h3V"),
                        run(page, [&](BitmapHeader* b) { EXPECT_EQ(dilate_image(b, p), 0); })));
}

// ---- Random pages against the model ------------------------------------------

std::string random_commands(std::mt19937_64& rng) {
  static const char letters[] = "HhVv";
  std::string s;
  const int count = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < count; ++i) {
    s += letters[rng() % 4];
    switch (rng() % 6) {
      case 0: break;  // no number
      case 1: s += "0"; break;
      case 2: s += "-" + std::to_string(rng() % 5); break;
      case 3: s += std::to_string(20 + rng() % 60); break;
      default: s += std::to_string(1 + rng() % 7); break;
    }
  }
  return s;
}

TEST_F(DilateTest, RandomPagesAgreeWithTheModel) {
  std::mt19937_64 rng(20240613);
  const uint32_t widths[] = {1, 2, 3, 7, 31, 64, 200, 254, 255, 256, 511, 1000, 2550};
  for (int round = 0; round < 160; ++round) {
    const uint32_t w = widths[round % std::size(widths)];
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 40);
    const PageStyle style = static_cast<PageStyle>(rng() % 4);
    const NaivePage page = random_page(w, h, rng(), style);
    const std::string cmd = random_commands(rng);
    const int grow = static_cast<int>(rng() % 5) - 1;
    const int erode = static_cast<int>(rng() % 4) - 1;
    EXPECT_TRUE(same_page(naive_dilate(page, grow, erode, cmd), dilate(page, grow, erode, cmd.c_str())))
        << w << " x " << h << " grow " << grow << " erode " << erode << " \"" << cmd << "\"";
  }
}

TEST_F(DilateTest, EachPassAgreesWithTheModelOnRandomPages) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 60; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 600);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 30);
    const NaivePage page = random_page(w, h, rng(), static_cast<PageStyle>(rng() % 4));
    const int n = 1 + static_cast<int>(rng() % 12);
    EXPECT_TRUE(same_page(naive_grow_h(page, n), run(page, [&](BitmapHeader* b) { grow_horizontal(b, n); })));
    EXPECT_TRUE(same_page(naive_erode_h(page, n), run(page, [&](BitmapHeader* b) { erode_horizontal(b, n); })));
    EXPECT_TRUE(same_page(naive_grow_v(page, n), run(page, [&](BitmapHeader* b) { grow_vertical(b, n); })));
    EXPECT_TRUE(same_page(inverted(naive_grow_v(inverted(page), n)),
                          run(page, [&](BitmapHeader* b) { erode_vertical(b, n); })));
  }
  // 0 and less do nothing.
  const NaivePage page = random_page(50, 9, 3);
  for (int n : {0, -1, -100}) {
    EXPECT_TRUE(same_page(page, run(page, [&](BitmapHeader* b) {
      grow_horizontal(b, n);
      erode_horizontal(b, n);
      grow_vertical(b, n);
      erode_vertical(b, n);
    })));
  }
}

TEST_F(DilateTest, AmountsBeyondThePage) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 20; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 50);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 12);
    const NaivePage page = random_page(w, h, rng(), PageStyle::Mixed);
    for (int n : {static_cast<int>(2 * w) - 1, static_cast<int>(2 * w + 3), static_cast<int>(2 * h) + 1,
                  1000, 32767}) {
      const std::string cmd = "H" + std::to_string(n) + "h" + std::to_string(n);
      EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, cmd), dilate(page, 0, 0, cmd.c_str()))) << cmd;
      const std::string vcmd = "v" + std::to_string(n) + "V" + std::to_string(n);
      EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, vcmd), dilate(page, 0, 0, vcmd.c_str()))) << vcmd;
    }
  }
  // Amounts far beyond any page saturate.
  const NaivePage page = random_page(30, 5, 11, PageStyle::Text);
  EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, "H100000V100000"),
                        dilate(page, 0, 0, "H99999999999999999999V99999999999999999999")));
  EXPECT_TRUE(same_page(naive_dilate(page, 2147483647, 0, ""), dilate(page, 2147483647, 0, nullptr)));
}

TEST_F(DilateTest, WidestAndThinnestPages) {
  std::mt19937_64 rng(32767);
  for (uint32_t w : {32767u, 30001u}) {
    for (uint32_t h : {1u, 3u}) {
      for (PageStyle style : {PageStyle::Text, PageStyle::Noise, PageStyle::LongRuns, PageStyle::Mixed}) {
        const NaivePage page = random_page(w, h, rng(), style);
        for (const char* cmd : {"H2V2", "h2v2", "H5", "h5", "V1h3", "v3H1", "H300h255"}) {
          EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, cmd), dilate(page, 0, 0, cmd)))
              << w << " x " << h << " " << cmd;
        }
      }
    }
  }
  // A header wider than any page the library makes (columns beyond 16 bits).
  for (PageStyle style : {PageStyle::Text, PageStyle::LongRuns, PageStyle::Mixed}) {
    const NaivePage page = random_page(70001, 2, rng(), style);
    for (const char* cmd : {"H2V2", "h2v2", "H7", "v3h5"})
      EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, cmd), dilate(page, 0, 0, cmd))) << cmd;
  }
  // One column, many lines.
  const NaivePage tall = random_page(1, 3000, 9, PageStyle::Noise);
  for (const char* cmd : {"V2", "v2", "V7h1", "v13H1"})
    EXPECT_TRUE(same_page(naive_dilate(tall, 0, 0, cmd), dilate(tall, 0, 0, cmd))) << cmd;
}

// ---- Sizes and failures ------------------------------------------------------

// A vertical pass whose line array held a fixed 21,000 entries would write
// past it on taller pages: the rows are sized from the page's lines and the
// amount.
// Runs the growth and the commands on copies of the page: on rows of bits
// (a first horizontal growth or erosion taken into the read, rows read as
// a single vertical step reaches them), on rows of bits with every pass
// apart after the read (unless apart is false), on a whole page of bits
// read first (unless whole is false), on rows of bits combined word by
// word by the vertical step, and on spans; expects the same bytes in
// every row.
void paths_agree(const BitmapHeader& page, int32_t grow, const char* commands, const std::string& what,
                 bool apart = true, bool whole = true) {
  struct Way {
    explicit Way(int way) {
      dilate_horizontal_after_read_for_tests(way == 1);
      dilate_use_spans_only_for_tests(way == 2);
      dilate_bits_whole_page_for_tests(way == 3);
      test_hooks().dilate_combines_word_by_word = way == 4;
    }
    ~Way() {
      dilate_horizontal_after_read_for_tests(false);
      dilate_use_spans_only_for_tests(false);
      dilate_bits_whole_page_for_tests(false);
      test_hooks().dilate_combines_word_by_word = false;
    }
  };
  std::vector<std::vector<std::vector<uint8_t>>> got;
  for (int way = 0; way < 5; ++way) {
    if ((way == 1 && !apart) || (way == 3 && !whole)) {
      got.emplace_back();
      continue;
    }
    BitmapHeader* b = copy_bitmap(&page);
    {
      Way use(way);
      dilate_image(b, grow, 0, commands);
    }
    got.push_back(row_bytes(*b));
    free_bitmap(b, true);
  }
  const char* const names[] = {"taken into the read", "passes apart", "spans", "whole page of bits",
                               "rows combined word by word"};
  for (int way : {0, 1, 3, 4}) {
    if ((way == 1 && !apart) || (way == 3 && !whole)) continue;
    ASSERT_EQ(got[way].size(), got[2].size()) << what;
    size_t differ = 0;
    for (size_t y = 0; y < got[2].size(); ++y) {
      if (got[way][y] != got[2][y] && ++differ <= 3)
        ADD_FAILURE() << what << " grow " << grow << " \"" << commands << "\" " << names[way] << ": row " << y
                      << " differs";
    }
  }
}

// The small steps on rows of bits give the bytes of the steps on spans,
// with a first horizontal growth or erosion taken into the read and with
// it apart:
// random pages of every style with widths on both sides of a word, every
// amount the bits take, chains of steps (growths first in either order,
// a horizontal growth after erosion), and every corpus page.
TEST_F(DilateTest, RowsOfBitsGiveTheBytesOfTheSpans) {
  std::mt19937_64 rng(4141);
  const uint32_t widths[] = {1, 2, 63, 64, 65, 127, 128, 129, 255, 256, 700};
  const char* const chains[] = {"H",    "h",    "V",     "v",        "V2H2",     "v2h2",     "H62",
                                "h62",  "V3h7", "H2V2",  "v3H5V2h1", "h40v2H33", "V1V2H7v1", "v1v2h7V1",
                                "V3",   "v3",   "H3V1",  "h1v3",     "V1",       "v2"};
  for (int round = 0; round < 130; ++round) {
    const uint32_t w = widths[round % std::size(widths)];
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 30);
    const NaivePage page = random_page(w, h, rng(), static_cast<PageStyle>(rng() % 4));
    BitmapHeader* b = page.to_bitmap(0);
    const std::string what = std::to_string(w) + "x" + std::to_string(h);
    paths_agree(*b, 0, chains[round % std::size(chains)], what);
    if (round % 10 == 0) paths_agree(*b, 1 + round % 4, nullptr, what);
    free_naive_bitmap(b);
  }
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    paths_agree(*image_slot(handle)->bitmap, 0, "H2V2", id);
    // V2H2: its rows stream as those of H2V2 do.
    paths_agree(*image_slot(handle)->bitmap, 2, nullptr, id, false, false);
    paths_agree(*image_slot(handle)->bitmap, 0, "v2h2", id);
    FreeImage(handle);
  }
}

TEST_F(DilateTest, PagesOfMoreThan21000LinesAndAmounts) {
  const NaivePage tall = random_page(5, 21100, 41, PageStyle::Noise);
  for (const char* cmd : {"V3", "v3", "V40v7"})
    EXPECT_TRUE(same_page(naive_dilate(tall, 0, 0, cmd), dilate(tall, 0, 0, cmd))) << cmd;
  // Lines plus amount beyond 21,000 on a page below it.
  const NaivePage page = random_page(9, 20990, 42, PageStyle::Text);
  EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, "V30v25"), dilate(page, 0, 0, "V30v25")));
  const NaivePage small = random_page(12, 40, 43, PageStyle::Text);
  EXPECT_TRUE(same_page(naive_dilate(small, 0, 0, "V25000"), dilate(small, 0, 0, "V25000")));
  EXPECT_TRUE(same_page(naive_dilate(small, 0, 0, "v25000"), dilate(small, 0, 0, "v25000")));
}

// A row's block sized by the estimate count + (width - count + 3) / 255 + 1
// falls short for runs of exactly 255 pixels (255 and a 0 byte each). Rows
// are exactly as long as their runs need, in blocks without spare bytes'
// slack.
TEST_F(DilateTest, RowsOfRunsOf255AreWrittenWhole) {
  const int r = 40;  // runs in the result row, each 255 long
  const uint32_t width = 255 * r;
  NaivePage narrow(width, 1);  // black runs of 253 that grow by 2 to 255
  NaivePage broad(width, 1);   // black runs of 257 that erode by 2 to 255
  for (int i = 1; i < r; i += 2) {
    narrow.fill(0, 255 * i + 1, 255 * (i + 1) - 1, true);
    broad.fill(0, 255 * i - 1, std::min<int64_t>(255 * (i + 1) + 1, width), true);
  }
  NaivePage want(width, 1);
  for (int i = 1; i < r; i += 2) want.fill(0, 255 * i, 255 * (i + 1), true);
  const std::vector<uint8_t> bytes = runs_of_pixels(want.row(0));
  const size_t runs = static_cast<size_t>(r);
  const size_t estimate = runs + (width - runs + 3) / 255 + 1;
  ASSERT_GT(bytes.size(), estimate);  // the row the estimate would overrun

  BitmapHeader* b = narrow.to_bitmap(0);
  grow_horizontal(b, 2);
  mem_verify_all();
  EXPECT_EQ(row_ints(b->lines[0].runs), std::vector<int>(bytes.begin(), bytes.end()));
  EXPECT_EQ(mem_block_size(b->lines[0].runs), static_cast<long>(bytes.size() + PageStager::kRowSpare));
  free_naive_bitmap(b);
  EXPECT_TRUE(same_page(want, dilate(broad, 0, 2, nullptr)));
  EXPECT_TRUE(same_page(want, dilate(broad, 0, 0, "h2")));
}

// A work buffer that cannot be had must not pass for success: running out
// of memory anywhere takes the fatal exit (4001) and the page is as it
// was.
TEST_F(DilateTest, OutOfMemoryTakesTheFatalExitAndLeavesThePage) {
  const NaivePage page = random_page(300, 30, 12, PageStyle::Text);
  const NaivePage want = naive_dilate(page, 2, 1, "h3V2v1");
  const int32_t id = mem_current_id();
  long k = 0;
  for (;; ++k) {
    BitmapHeader* b = page.to_bitmap(0);
    set_last_error(0);
    int result = 5;
    const bool failed = fails_after_allocations(k, [&] { result = dilate_image(b, 2, 1, "h3V2v1"); });
    mem_set_id(id);
    EXPECT_EQ(mem_count_blocks_with_id(kWorkId), 0u) << k;
    mem_verify_all();
    const NaivePage got = NaivePage::from_bitmap(*b);
    free_naive_bitmap(b);
    if (!failed) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(same_page(want, got));
      break;
    }
    EXPECT_EQ(last_error(), QZ_ERR_OUT_OF_MEMORY) << k;
    EXPECT_TRUE(same_page(page, got)) << "failing after " << k;
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(k, 5);  // the work buffers, the line array and the rows
}

// ---- The exports ------------------------------------------------------------

class GrowExportTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

const char* grow_text(int mode) {
  static const char* texts[] = {"H%dV%d", "V%d", "H%d", "V%dH%d"};
  return texts[mode];
}

std::string step_text(bool grow, int mode, int size) {
  char text[64];
  std::snprintf(text, sizeof text, grow_text(mode), size, size);
  std::string s = text;
  if (!grow) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

TEST_F(GrowExportTest, ModesAgreeWithTheModel) {
  const NaivePage page = random_page(210, 47, 13, PageStyle::Mixed);
  for (int mode = 0; mode <= 3; ++mode) {
    for (int16_t size : {-3, 0, 1, 2, 3, 6}) {
      const int16_t h = handle_of(page, 0);
      ASSERT_EQ(ImageGrow(h, size, static_cast<uint16_t>(mode)), 0) << mode << " " << size;
      EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, step_text(true, mode, size)), page_of(h)))
          << mode << " " << size;
      ASSERT_EQ(ImageErode(h, size, static_cast<uint16_t>(mode)), 0) << mode << " " << size;
      EXPECT_TRUE(same_page(naive_dilate(naive_dilate(page, 0, 0, step_text(true, mode, size)), 0, 0,
                                         step_text(false, mode, size)),
                            page_of(h)))
          << mode << " " << size;
      EXPECT_EQ(work_blocks(), 0u);
      FreeImage(h);
    }
  }
  // The step texts themselves.
  EXPECT_EQ(step_text(true, 0, 4), "H4V4");
  EXPECT_EQ(step_text(false, 3, -2), "v-2h-2");
}

TEST_F(GrowExportTest, ZeroGrowsByOneAndANegativeSizeDoesNothing) {
  const NaivePage page = random_page(60, 20, 14, PageStyle::Text);
  const int16_t h = handle_of(page);
  ASSERT_EQ(ImageGrow(h, -2, 0), 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  ASSERT_EQ(ImageErode(h, -2, 0), 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  ASSERT_EQ(ImageGrow(h, 0, 2), 0);
  EXPECT_TRUE(same_page(naive_grow_h(page, 1), page_of(h)));
}

TEST_F(GrowExportTest, BadModeAndBadHandle) {
  const NaivePage page = random_page(70, 21, 15);
  const int16_t h = handle_of(page);
  for (uint16_t mode : {4, 5, 100, 65535}) {
    set_last_error(0);
    EXPECT_EQ(ImageGrow(h, 2, mode), -1);
    EXPECT_EQ(TbError(), 4006);
    EXPECT_TRUE(same_page(page, page_of(h)));
    set_last_error(0);
    EXPECT_EQ(ImageErode(h, 2, mode), -1);
    EXPECT_EQ(TbError(), 4006);
    EXPECT_TRUE(same_page(page, page_of(h)));
  }
  EXPECT_EQ(ImageGrow(-1, 2, 0), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(ImageErode(999, 2, 0), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(GrowExportTest, OutOfMemoryLeavesTheImageAsItWas) {
  const NaivePage page = random_page(120, 35, 16, PageStyle::Text);
  for (bool grow : {true, false}) {
    const int16_t h = handle_of(page, 0);
    const long failures = fail_each_allocation(
        [&] { return grow ? ImageGrow(h, 2, 0) : ImageErode(h, 2, 3); },
        [&](long k) { EXPECT_TRUE(same_page(page, page_of(h))) << grow << " failing after " << k; });
    EXPECT_GT(failures, 3);
    EXPECT_TRUE(same_page(naive_dilate(page, 0, 0, grow ? "H2V2" : "v2h2"), page_of(h)));
    FreeImage(h);
  }
}

}  // namespace
}  // namespace qz::test
