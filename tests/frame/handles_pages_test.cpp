// Page exports: ImageFlip, ImbedImage, BlackOut, ImageStat, against the
// naive page, with their refusals and failures.
#include <gtest/gtest.h>

#include <functional>

#include <random>
#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Compares the page exports with plain pixel-by-pixel models of the same operations. Each test
// puts a naive page behind a handle, calls the export, applies the model to its own copy and
// requires both pages to be equal. Refused calls and calls cut short by a failed allocation or an
// abort must leave the image unchanged. The models naive_flip and naive_imbed are shared with the
// random chains, which run the exports one after another on the same handles, so a change to a
// model alters what several tests expect.
class PageExportsTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

// Reads from the argument and writes to a copy; within one page the second half of a row would
// read pixels already replaced.
NaivePage mirror(const NaivePage& p) {
  NaivePage r = p;
  for (uint32_t y = 0; y < p.height(); ++y)
    for (uint32_t x = 0; x < p.width(); ++x) r.set(x, y, p.get(p.width() - 1 - x, y));
  return r;
}
NaivePage upside_down(const NaivePage& p) {
  NaivePage r = p;
  for (uint32_t y = 0; y < p.height(); ++y) r.row(y) = p.row(p.height() - 1 - y);
  return r;
}
// The result has the sides exchanged, and column x of a result row comes from source row height -
// 1 - x. For a 77 x 31 page the top left pixel goes to column 30 of row 0, the top right corner.
NaivePage clockwise(const NaivePage& p) {
  NaivePage r(p.height(), p.width());
  for (uint32_t y = 0; y < r.height(); ++y)
    for (uint32_t x = 0; x < r.width(); ++x) r.set(x, y, p.get(y, p.height() - 1 - x));
  return r;
}
NaivePage inverted(const NaivePage& p) {
  NaivePage r = p;
  for (uint32_t y = 0; y < p.height(); ++y)
    for (uint32_t x = 0; x < p.width(); ++x) r.set(x, y, !p.get(x, y));
  return r;
}

// The naive meaning of an ImageFlip code.
NaivePage naive_flip(NaivePage p, int code) {
  // The parts are taken off from the largest down, and the order matters because a mirror and a
  // quarter turn do not commute. Code 313 is mirrored (113 left), turned upside down (13 left),
  // inverted (3 left) and then given three clockwise quarter turns. The code must be a valid one;
  // 4 would simply be turned four times.
  if (code >= 200) p = mirror(p), code -= 200;
  if (code >= 100) p = upside_down(p), code -= 100;
  if (code >= 10) p = inverted(p), code -= 10;
  for (int i = 0; i < code; ++i) p = clockwise(p);
  return p;
}

// The last two digits must be 0 to 3 or 10 to 13, after a hundreds digit of 0 to 3. So 213 is
// valid, while 214 and 299 are not, and 313 is the highest code.
bool valid_flip_code(int code) {
  if (code < 0 || code > 313) return false;
  const int base = code % 100;
  return base <= 3 || (base >= 10 && base <= 13);
}

TEST_F(PageExportsTest, FlipIdentities) {
  const NaivePage page = random_page(123, 45, 1);
  const int16_t h = handle_of(page, 0);
  // Each sequence must end at the original page, so the next can start from the same handle. 11
  // then 13 works because the two inversions cancel and the turns add up to four. 201 is its own
  // inverse: a mirror followed by a quarter turn is a reflection about a diagonal.
  const std::vector<std::vector<int16_t>> identities = {
      {0}, {1, 3}, {3, 1}, {2, 2}, {10, 10}, {100, 100}, {200, 200}, {11, 13}, {301 - 100, 201}};
  for (const auto& codes : identities) {
    for (int16_t code : codes) ASSERT_EQ(ImageFlip(h, code), 0) << code;
    EXPECT_TRUE(same_page(page, page_of(h))) << ::testing::PrintToString(codes);
    EXPECT_EQ(work_blocks(), 0u);
  }
  // 301: mirror, upside down, then a quarter turn.
  ASSERT_EQ(ImageFlip(h, 301), 0);
  EXPECT_TRUE(same_page(clockwise(upside_down(mirror(page))), page_of(h)));
}

TEST_F(PageExportsTest, EveryValidCodeAgreesWithTheNaivePage) {
  const NaivePage page = random_page(77, 31, 2);
  // The range runs past 313, the highest valid code, so refusals above it are covered as well as
  // the gaps such as 4 to 9 and 14 to 99.
  for (int code = 0; code <= 320; ++code) {
    // A fresh image for each code keeps the result of one flip from becoming the input of the
    // next.
    const int16_t h = handle_of(page, 0);
    if (!valid_flip_code(code)) {
      EXPECT_EQ(ImageFlip(h, static_cast<int16_t>(code)), -1) << code;
      EXPECT_TRUE(same_page(page, page_of(h))) << code;
      FreeImage(h);
      continue;
    }
    ASSERT_EQ(ImageFlip(h, static_cast<int16_t>(code)), 0) << code;
    EXPECT_TRUE(same_page(naive_flip(page, code), page_of(h))) << code;
    // Whether the rows were edited in place (keeping their ids while out)
    // or built anew, the image's line array and every row are the
    // handle's again, and nothing stays with the held id.
    const BitmapHeader* image = image_slot(h)->bitmap;
    EXPECT_EQ(mem_owner_id(image->lines), kKeepId) << code;
    for (uint32_t y = 0; y < image->height; ++y) {
      ASSERT_EQ(mem_owner_id(image->lines[y].runs), kKeepId) << code << " row " << y;
    }
    EXPECT_EQ(mem_count_blocks_with_id(kHeldId), 0u) << code;
    FreeImage(h);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PageExportsTest, RefusedCodesChangeNothing) {
  const NaivePage page = random_page(50, 20, 3);
  const int16_t h = handle_of(page);
  // These sit at the edges of the valid ranges: 4 and 9 around the gap after the turns, 14 and 99
  // after the inverted turns, 314 just past the highest code.
  for (int16_t code : {5, 214, 4, 9, 14, 99, 104, 209, 299, 314, 399, -1, 1000}) {
    set_last_error(0);
    EXPECT_EQ(ImageFlip(h, code), -1) << code;
    EXPECT_EQ(TbError(), 4006) << code;
    EXPECT_TRUE(same_page(page, page_of(h))) << code;
  }
  EXPECT_EQ(ImageFlip(-1, 1), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PageExportsTest, FailedFlipLeavesTheImageAsItWas) {
  const NaivePage page = random_page(90, 40, 4);
  for (int16_t code : {1, 3, 301, 213, 12, 200, 10, 110, 100}) {
    const int16_t h = handle_of(page, 0);
    const long failures = fail_each_allocation(
        [&] { return ImageFlip(h, code); },
        [&](long k) { EXPECT_TRUE(same_page(page, page_of(h))) << code << " failing after " << k; });
    // The helper returns after the first call that succeeds, so the image has been flipped exactly
    // once here, however many attempts failed before.
    EXPECT_TRUE(same_page(naive_flip(page, code), page_of(h))) << code;
    if (code % 2 == 1) {
      // Turning the 90 x 40 page gives 90 rows, so the bound of 40 leaves room.
      EXPECT_GT(failures, 40) << code;  // the turns build every row anew
    }
    FreeImage(h);
  }
}

int16_t abort_everything(int16_t, const char*) { return -1; }

TEST_F(PageExportsTest, UserAbortDuringATurnLeavesTheImage) {
  const NaivePage page = random_page(90, 40, 5);
  const int16_t h = handle_of(page);
  MsgFctn(2, abort_everything);
  // Code 201 mirrors before it turns, so an abort during the turn must not leave the mirrored rows
  // behind in the image.
  EXPECT_EQ(ImageFlip(h, 201), -1);
  MsgShow(2);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(work_blocks(), 0u);
  EXPECT_EQ(mem_count_blocks_with_id(kHeldId), 0u);
}

// The naive ImbedImage: the target grown white to hold the source, then
// combined (with both inverted when mode has 4).
NaivePage naive_imbed(const NaivePage& t, const NaivePage& s, int column, int line, int mode) {
  // The sums are made in signed 64 bits because a side is unsigned and an offset may be negative.
  // The target never shrinks: 300 columns with a 120-wide source at -20 stay 300, while at 250
  // they become 370.
  const int64_t w = std::max<int64_t>(t.width(), int64_t{s.width()} + column);
  const int64_t h = std::max<int64_t>(t.height(), int64_t{s.height()} + line);
  NaivePage r = t.resized(0, static_cast<int32_t>(w - t.width()), static_cast<int32_t>(h - t.height()), 0, false);
  // Inverting both inputs and the result exchanges the operations: with mode 4, "and" on inverted
  // pixels gives black where either page is black, and mode 5 gives black where both are. Mode 6
  // gives black where the two pixels agree. Target pixels outside the source are not touched.
  const bool inv = (mode & 4) != 0;
  const int op = mode & 3;
  for (uint32_t y = 0; y < s.height(); ++y) {
    const int64_t ty = int64_t{line} + y;
    // Rows and columns of the source that fall before the target's origin are dropped; the target
    // grows to the right and downwards, not to the left or up.
    if (ty < 0 || ty >= h) continue;
    for (uint32_t x = 0; x < s.width(); ++x) {
      const int64_t tx = int64_t{column} + x;
      if (tx < 0 || tx >= w) continue;
      const bool a = r.get(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty)) != inv;
      const bool b = s.get(x, y) != inv;
      const bool v = op == 0 ? (a && b) : op == 1 ? (a || b) : (a != b);
      r.set(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), v != inv);
    }
  }
  return r;
}

TEST_F(PageExportsTest, ImbedGrowsTheTargetToHoldTheSource) {
  const NaivePage target = random_page(50, 50, 6);
  const NaivePage source = random_page(100, 100, 7);
  const int16_t t = handle_of(target);
  const int16_t s = handle_of(source);
  ASSERT_EQ(ImbedImage(t, s, 30, 40, 1), 0);
  const NaivePage got = page_of(t);
  EXPECT_EQ(got.width(), 130u);
  EXPECT_EQ(got.height(), 140u);
  EXPECT_TRUE(same_page(naive_imbed(target, source, 30, 40, 1), got));
  EXPECT_TRUE(same_page(source, page_of(s)));
  EXPECT_EQ(mem_owner_id(image_slot(t)->bitmap->lines[139].runs), kKeepId);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PageExportsTest, ImbedModesAndOffsets) {
  const NaivePage target = random_page(300, 30, 8);
  const NaivePage source = random_page(120, 12, 9);
  struct Place {
    int column, line;
  };
  // The places cover a source fully inside, one hanging over the lower right corner, one cut at
  // the left and top, and one that starts in the last column.
  for (const Place p : {Place{0, 0}, Place{10, 5}, Place{250, 25}, Place{-20, -3}, Place{299, 0}}) {
    for (int mode : {0, 1, 2, 4, 5, 6}) {
      const int16_t t = handle_of(target, 0);
      const int16_t s = handle_of(source, 0);
      ASSERT_EQ(ImbedImage(t, s, static_cast<int16_t>(p.column), static_cast<int16_t>(p.line),
                           static_cast<int16_t>(mode)),
                0);
      EXPECT_TRUE(same_page(naive_imbed(target, source, p.column, p.line, mode), page_of(t)))
          << "mode " << mode << " at " << p.column << "," << p.line;
      EXPECT_TRUE(same_page(source, page_of(s)));
      FreeImage(t);
      FreeImage(s);
    }
  }
  // Into itself.
  for (int mode : {2, 6}) {
    const int16_t t = handle_of(target);
    // With the target as its own source, the source has to be read as it was before the
    // combination; the model takes both inputs from the untouched page. The result is 307 x 32.
    ASSERT_EQ(ImbedImage(t, t, 7, 2, static_cast<int16_t>(mode)), 0);
    EXPECT_TRUE(same_page(naive_imbed(target, target, 7, 2, mode), page_of(t))) << mode;
    FreeImage(t);
  }
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PageExportsTest, ImbedRefusesAndFailsWithoutChange) {
  const NaivePage target = random_page(200, 20, 10, PageStyle::Text);
  const NaivePage source = random_page(180, 30, 11, PageStyle::Noise);
  const int16_t t = handle_of(target, 0);
  const int16_t s = handle_of(source, 0);
  // An operation of 3 in the low two bits is refused with or without the inversion bit, and so are
  // values outside 0 to 7.
  for (int16_t mode : {3, 7, 8, -1}) {
    set_last_error(0);
    EXPECT_EQ(ImbedImage(t, s, 40, 0, mode), -1) << mode;
    EXPECT_EQ(TbError(), 4006);
  }
  EXPECT_EQ(ImbedImage(t, -1, 0, 0, 1), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(ImbedImage(999, s, 0, 0, 1), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_TRUE(same_page(target, page_of(t)));
  fail_each_allocation([&] { return ImbedImage(t, s, 40, 5, 6); },
                       [&](long k) {
                         EXPECT_TRUE(same_page(target, page_of(t))) << "failing after " << k;
                         EXPECT_TRUE(same_page(source, page_of(s))) << "failing after " << k;
                       });
  EXPECT_TRUE(same_page(naive_imbed(target, source, 40, 5, 6), page_of(t)));
}

// Every export that makes or grows a page keeps it within 32767 x 32767
// (ImageStat reports both sides as signed 16-bit values): a larger result is
// refused with 4006 and nothing changes.
TEST_F(PageExportsTest, PageSizeLimitHoldsForEveryExportThatGrowsAPage) {
  NaivePage tall(12, 32760);
  tall.fill(5, 1, 9, true);
  NaivePage small(12, 20);
  small.fill(0, 0, 12, true);
  const int16_t t = handle_of(tall, 0);
  const int16_t s = handle_of(small, 0);
  struct Case {
    const char* what;
    std::function<int16_t()> call;
  };
  // Each call exceeds the limit by a few pixels: 32750 + 20 is 32770 lines, 32760 + 12 is 32772
  // columns, and 32767 with a pad of 1 on both sides is 32769. The calls run in the loop below,
  // not while the table is built, so the error can be cleared before each.
  const Case cases[] = {
      {"imbed below the last line", [&] { return ImbedImage(t, s, 0, 32750, 1); }},
      {"imbed right of the last column", [&] { return ImbedImage(s, s, 32760, 0, 1); }},
      {"sub-image taller with its pad", [&] { return SubImage(t, 0, 0, 12, 32767, 1); }},
      {"sub-image wider with its pad", [&] { return SubImage(s, 0, 0, 32767, 5, 1); }},
  };
  for (const Case& c : cases) {
    set_last_error(0);
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(TbError(), 4006) << c.what;
  }
  EXPECT_TRUE(same_page(tall, page_of(t)));
  EXPECT_TRUE(same_page(small, page_of(s)));
  // Up to the limit is fine.
  ASSERT_EQ(ImbedImage(t, s, 0, 32747, 1), 0);
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(t, &stat, 0), 0);
  EXPECT_EQ(stat.height, 32767);
}

TEST_F(PageExportsTest, BlackOutPaintsTheClippedRectangle) {
  struct Case {
    int32_t x, y, w, h;
    bool accepted;
  };
  const Case cases[] = {
      {5, 2, 10, 3, true},
      {590, 10, 50, 5, true},    // reaches the last column
      {0, 35, 600, 10, true},    // reaches the last line
      {-5, -5, 10, 10, true},    // only the part inside
      {0, 0, 600, 40, true},
      {600, 0, 5, 5, false},     // right of the image
      {0, 40, 5, 5, false},      // below it
      {3, 3, 0, 4, false},       // no width
      {3, 3, 4, 0, false},       // no height
      {0x10005, 0x20002, 0x3000A, 0x40003, true},  // only the low 16 bits count
  };
  const NaivePage page = random_page(600, 40, 12);
  for (const Case& c : cases) {
    const int16_t h = handle_of(page, 0);
    const int32_t rect[4] = {c.x, c.y, c.w, c.h};
    set_last_error(0);
    EXPECT_EQ(BlackOut(h, rect), c.accepted ? 0 : -1) << c.x << "," << c.y;
    NaivePage want = page;
    if (c.accepted) {
      // The casts keep the low 16 bits as the export does: 0x10005, 0x20002, 0x3000A and 0x40003
      // become 5, 2, 10 and 3, the same rectangle as in the first case.
      const int x = static_cast<int16_t>(c.x), y = static_cast<int16_t>(c.y);
      const int w = static_cast<int16_t>(c.w), hh = static_cast<int16_t>(c.h);
      // The loop clips the rows, while columns outside the page are passed on, so fill has to clip
      // them: x may be -5, and 590 + 50 is 640 on a 600-wide page.
      for (int r = std::max(y, 0); r < y + hh && r < 40; ++r) want.fill(static_cast<uint32_t>(r), x, x + w, true);
    } else {
      EXPECT_EQ(TbError(), 4006);
    }
    EXPECT_TRUE(same_page(want, page_of(h))) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    FreeImage(h);
  }
  // The handle of this image is not kept; TearDown frees it with the others.
  EXPECT_EQ(BlackOut(BlankImage(5, 5, 1, 1), nullptr), -1);
  EXPECT_EQ(TbError(), 4006);
  // A failure part way leaves the image as it was.
  const NaivePage busy = random_page(600, 40, 13, PageStyle::Noise);
  const int16_t h = handle_of(busy, 0);
  const int32_t rect[4] = {100, 0, 300, 40};
  fail_each_allocation([&] { return BlackOut(h, rect); },
                       [&](long k) { EXPECT_TRUE(same_page(busy, page_of(h))) << k; });
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(PageExportsTest, ImageStatReadsAndSets) {
  const int16_t h = BlankImage(40000 - 65536, 3, 200, 100);  // width 40000 as a 16-bit value
  ASSERT_EQ(h, -1);  // a negative width is refused
  const int16_t img = BlankImage(700, 30, 200, 100);
  // The members start with values the image does not have, so a member that ImageStat leaves unset
  // fails its check.
  QzImageStat stat{300, 300, 9, 77, 1, 1, 5, 5};
  ASSERT_EQ(ImageStat(img, &stat, 0), 0);
  EXPECT_EQ(stat.x_resolution, 200);
  EXPECT_EQ(stat.y_resolution, 100);
  EXPECT_EQ(stat.width, 700);
  EXPECT_EQ(stat.height, 30);
  EXPECT_EQ(stat.object_count, 0);
  EXPECT_EQ(stat.last_object_id, 0);
  // Setting takes the resolutions, file type and flags from the structure but not the size: the
  // width given here is 0, and the image still reports 700 afterwards.
  stat = QzImageStat{300, 300, 9, 77, 0, 0, 0, 0};
  ASSERT_EQ(ImageStat(img, &stat, 1), 0);
  QzImageStat again{};
  ASSERT_EQ(ImageStat(img, &again, 0), 0);
  EXPECT_EQ(again.x_resolution, 300);
  EXPECT_EQ(again.y_resolution, 300);
  EXPECT_EQ(again.file_type, 9);
  EXPECT_EQ(again.file_flags, 77);
  EXPECT_EQ(again.width, 700);
  EXPECT_EQ(ImageStat(img, nullptr, 0), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(ImageStat(-3, &again, 0), -1);
  EXPECT_EQ(TbError(), 4005);
}

// Random sequences of page exports on a few handles: rows left by one
// export (inverted in place, mirrored into exact blocks, painted, combined,
// turned) are what the next one reads.
TEST_F(PageExportsTest, RandomExportChainsAgreeWithTheNaivePages) {
  // The fixed seed repeats the same chains on each run of one build, so a reported chain and step
  // can be found again.
  std::mt19937_64 rng(31);
  const int flip_codes[] = {1, 2, 3, 10, 11, 12, 13, 100, 200, 201, 301, 313, 0};
  for (int chain = 0; chain < 12; ++chain) {
    std::vector<NaivePage> pages;
    std::vector<int16_t> handles;
    for (int k = 0; k < 3; ++k) {
      pages.push_back(random_page(1 + static_cast<uint32_t>(rng() % 300),
                                  1 + static_cast<uint32_t>(rng() % 40), rng()));
      handles.push_back(handle_of(pages.back(), rng() % 2 ? 0 : 7));
    }
    for (int step = 0; step < 25; ++step) {
      // Both picks may be the same handle, which makes some embeddings go into themselves and some
      // copies replace their own source.
      const size_t a = rng() % handles.size();
      const size_t b = rng() % handles.size();
      switch (rng() % 5) {
        case 0:
        case 1: {
          const int code = flip_codes[rng() % (sizeof flip_codes / sizeof flip_codes[0])];
          ASSERT_EQ(ImageFlip(handles[a], static_cast<int16_t>(code)), 0) << code;
          pages[a] = naive_flip(pages[a], code);
          break;
        }
        case 2: {
          const NaivePage& p = pages[a];
          // The corner may lie up to 5 columns or 2 lines outside the page on either side, so some
          // rectangles miss it and must be refused. At x = -5 with width 5, x + width is 0 and
          // nothing is inside.
          const int32_t rect[4] = {static_cast<int32_t>(rng() % (p.width() + 10)) - 5,
                                   static_cast<int32_t>(rng() % (p.height() + 4)) - 2,
                                   1 + static_cast<int32_t>(rng() % 60),
                                   1 + static_cast<int32_t>(rng() % 9)};
          int32_t x = rect[0], y = rect[1];
          const bool inside = x + rect[2] > 0 && y + rect[3] > 0 && x < static_cast<int32_t>(p.width()) &&
                              y < static_cast<int32_t>(p.height());
          ASSERT_EQ(BlackOut(handles[a], rect), inside ? 0 : -1);
          if (inside) {
            for (int32_t r = std::max(y, 0); r < y + rect[3] && r < static_cast<int32_t>(p.height()); ++r)
              pages[a].fill(static_cast<uint32_t>(r), x, x + rect[2], true);
          }
          break;
        }
        case 3: {
          // Columns run from -20 to 59 and lines from -5 to 14. A side starts at 300 at most and
          // gains at most 59 a step, so 25 steps stay far below the 32767 limit and the embedding
          // must succeed.
          const int16_t column = static_cast<int16_t>(static_cast<int>(rng() % 80) - 20);
          const int16_t line = static_cast<int16_t>(static_cast<int>(rng() % 20) - 5);
          // The low part is 0, 1 or 2, so the refused modes 3 and 7 cannot occur.
          const int mode = static_cast<int>(rng() % 3) | (rng() % 2 ? 4 : 0);
          ASSERT_EQ(ImbedImage(handles[a], handles[b], column, line, static_cast<int16_t>(mode)), 0);
          pages[a] = naive_imbed(pages[a], pages[b], column, line, mode);
          break;
        }
        default: {
          // The copy is made before the old image is freed because a and b may be the same handle;
          // freeing first would destroy the source.
          const int16_t copy = ImageDuplicate(handles[b]);
          ASSERT_GE(copy, 0);
          ASSERT_EQ(FreeImage(handles[a]), 0);
          handles[a] = copy;
          pages[a] = pages[b];
          break;
        }
      }
      // Comparing each handle, not just the one changed, catches an export that disturbs another
      // image at the step where it happens.
      for (size_t k = 0; k < handles.size(); ++k) {
        ASSERT_TRUE(same_page(pages[k], page_of(handles[k]))) << "chain " << chain << " step " << step;
      }
    }
    for (int16_t h : handles) FreeImage(h);
    EXPECT_EQ(work_blocks(), 0u);
  }
}

// The text is kept outside the test because the callback is a plain function and cannot capture a
// local variable.
std::string trace_text;
int16_t capture_trace(int16_t level, const char* text) {
  // Messages of other levels are ignored, so the comparison sees trace text alone.
  if (level == 6) trace_text += text;
  return 0;
}

TEST_F(PageExportsTest, ImageStatTraceLine) {
  const int16_t h = BlankImage(20, 10, 300, 200);
  ASSERT_EQ(h, 0);
  MsgFctn(6, capture_trace);
  trace_text.clear();
  TbDebug(2);
  QzImageStat stat{1, 2, 3, 4, 5, 6, 7, 8};
  ImageStat(h, &stat, 0);
  TbDebug(1);
  ImageStat(h, &stat, 0);
  TbDebug(0);
  MsgShow(6);
  // The first line shows the members 1 to 8 as they were passed in, before ImageStat wrote the
  // image's 300, 200 and 20 x 10 over them. At debug level 1 the line has no member values.
  EXPECT_EQ(trace_text, "0 I:1,2 3,4 5,6 7,8 IMAGESTAT\n0 VALUE IMAGESTAT\n");
}

}  // namespace
}  // namespace qz::test
