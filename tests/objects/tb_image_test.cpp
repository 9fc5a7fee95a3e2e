// The image object: ownership of its handle, synchronisation with the
// record, row drawing, cropping, comparison and the clean-up exports.
#include <gtest/gtest.h>

#include <functional>

#include "kit/handle_pages.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/tb_exception.h"
#include "lib/objects/tb_image.h"
#include "lib/base/memory.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/line_cursor.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class TbImageTest : public NaivePageTest {
 protected:
  // A new handle holding the page.
  int16_t handle_of(const NaivePage& page) { return new_handle_holding(page, 300, 200); }
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

int32_t code_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const TbException& e) {
    return e.code();
  }
  return 0;
}

int used_slots() {
  int n = 0;
  for (int h = 0; h < kImageSlots; ++h) n += image_slot(h) != nullptr;
  return n;
}

TEST_F(TbImageTest, OwnershipOfTheHandle) {
  struct Case {
    const char* what;
    bool copy;
    bool lock_left;
    int slots_after;  // of the source and the object's own
  } cases[] = {
      {"a wrapped handle stays", false, false, 1},
      {"a wrapped handle stays, locked", false, true, 1},
      {"a copy's handle is freed", true, false, 1},
      {"an outstanding lock keeps a copy's handle", true, true, 2},
  };
  for (const Case& c : cases) {
    FreeAllImages();
    const int16_t h = BlankImage(20, 10, 300, 300);
    {
      TbImage source(h);
      if (c.copy) {
        TbImage copy(source);
        EXPECT_EQ(used_slots(), 2) << c.what;
        EXPECT_EQ(copy.GetProperty(kPropWrapsHandle), 0) << c.what;
        EXPECT_NE(copy.LockHandle(), h) << c.what;
        if (!c.lock_left) copy.UnlockHandle();
      } else {
        EXPECT_EQ(source.GetProperty(kPropWrapsHandle), 1) << c.what;
        EXPECT_EQ(source.LockHandle(), h) << c.what;
        if (!c.lock_left) source.UnlockHandle();
      }
    }
    EXPECT_EQ(used_slots(), c.slots_after) << c.what;
    EXPECT_NE(image_slot(h), nullptr) << c.what;
  }
  // A wrapped handle freed by its owner before the object goes: the object
  // neither writes back into the freed record nor frees anything else.
  FreeAllImages();
  const int16_t first = BlankImage(20, 10, 300, 300);
  {
    TbImage wrapped(first);
    EXPECT_EQ(wrapped.GetProperty(kPropImageWidth), 20);
    wrapped.SetProperty(kPropHorzRes, 200);  // pending for the record
    EXPECT_EQ(FreeImage(first), 0);
  }
  EXPECT_EQ(used_slots(), 0);
  // The same with a new image in the freed slot (its record may even sit at
  // the freed one's address): the new image keeps its own resolution.
  const int16_t second = BlankImage(20, 10, 300, 300);
  int16_t reused = -1;
  {
    TbImage wrapped(second);
    EXPECT_EQ(wrapped.GetProperty(kPropImageWidth), 20);
    wrapped.SetProperty(kPropHorzRes, 200);
    EXPECT_EQ(FreeImage(second), 0);
    reused = BlankImage(20, 10, 100, 100);
    EXPECT_EQ(reused, second);
  }
  EXPECT_EQ(+image_slot(reused)->x_resolution, 100);
  EXPECT_EQ(FreeImage(reused), 0);
  // Reference counting destroys the object with the last release.
  FreeAllImages();
  const int16_t h = BlankImage(5, 5, 1, 1);
  auto* wrapped = new TbImage(h);
  auto* copy = new TbImage(*wrapped);
  copy->AddRef();
  copy->Release();
  EXPECT_EQ(used_slots(), 2);
  copy->Release();
  wrapped->Release();
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(TbImageTest, BadHandlesAndTooLargeImages) {
  EXPECT_EQ(code_of([] { TbImage t(7); }), 4108);   // an empty slot
  EXPECT_EQ(code_of([] { TbImage t(-1); }), 4108);
  EXPECT_EQ(code_of([] { TbImage t(1000); }), 4108);
  struct Case {
    int16_t width, height;
    int32_t code;
  } cases[] = {{20000, 1, 0}, {20001, 1, 4107}, {1, 20000, 0}, {1, 20001, 4107}};
  for (const Case& c : cases) {
    const int16_t h = BlankImage(c.width, c.height, 1, 1);
    ASSERT_GE(h, 0);
    // Refused when the object reads the record; destruction does not throw.
    EXPECT_EQ(code_of([&] { TbImage t(h); t.GetProperty(kPropImageWidth); }), c.code)
        << c.width << " x " << c.height;
    EXPECT_EQ(code_of([&] { TbImage t(h); TbImage copy(t); }), 0);
    FreeImage(h);
  }
  const int16_t h = BlankImage(4, 4, -1, 5);  // a resolution negative in 16 bits
  EXPECT_EQ(code_of([&] { TbImage t(h); t.GetProperty(kPropHorzRes); }), 4106);
}

TEST_F(TbImageTest, PropertiesFollowTheRecordAndGoBack) {
  const int16_t h = BlankImage(30, 12, 300, 200);
  TbImage image(h);
  EXPECT_EQ(image.width(), 30);
  EXPECT_EQ(image.height(), 12);
  EXPECT_EQ(image.GetProperty(kPropHorzRes), 300);
  EXPECT_EQ(image.GetProperty(kPropVertRes), 200);
  EXPECT_EQ(image.GetProperty(kPropMaskType), 35);
  EXPECT_EQ(image.GetProperty(kPropInitialObjectsSize), 1000);
  EXPECT_EQ(code_of([&] { image.GetProperty(kPropFileType); }), 4103);  // list B is private
  EXPECT_EQ(code_of([&] { image.GetProperty(kPropDebugObjects); }), 4115);
  image.SetProperty(kPropHorzRes, 400);
  image.SetPixel(3, 4);
  // Code outside the object finds the record up to date after a record use.
  EXPECT_EQ(image.LockHandle(), h);
  image.UnlockHandle();
  EXPECT_EQ(image_slot(h)->x_resolution, 400);
  NaivePage expected(30, 12);
  expected.set(3, 4, true);
  EXPECT_TRUE(same_page(expected, page_of(h)));
  // A change made behind the handle is pulled at the next property use.
  QzImageStat stat{};
  ImageStat(h, &stat, 0);
  stat.x_resolution = 150;
  ImageStat(h, &stat, 1);
  EXPECT_EQ(image.GetProperty(kPropHorzRes), 150);
}

TEST_F(TbImageTest, DrawLines) {
  struct Case {
    const char* what;
    int32_t x1, y1, x2, y2;
    std::vector<std::pair<int, int>> pixels;  // empty: raises 4103
  } cases[] = {
      {"vertical", 5, 0, 5, 9, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {5, 9}}},
      {"leftward", 9, 0, 0, 0, {}},
      {"horizontal", 2, 3, 6, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}},
      {"diagonal down", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"shallow up", 0, 2, 4, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
      {"steep down", 1, 0, 2, 4, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {"steep up", 1, 4, 2, 0, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 4}}},
      {"steep down, steps", 0, 0, 2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {"off the image", 0, 0, 12, 0, {}},
      {"below the image", 0, 0, 0, 10, {}},
  };
  for (const Case& c : cases) {
    const int16_t h = BlankImage(10, 10, 300, 300);
    {
      TbImage image(h);
      const int32_t code = code_of([&] { image.DrawLine(c.x1, c.y1, c.x2, c.y2); });
      EXPECT_EQ(code, c.pixels.empty() ? 4103 : 0) << c.what;
    }
    if (!c.pixels.empty()) {
      NaivePage expected(10, 10);
      for (auto [x, y] : c.pixels) expected.set(x, y, true);
      EXPECT_TRUE(same_page(expected, page_of(h))) << c.what;
    }
    FreeImage(h);
  }
}

TEST_F(TbImageTest, KeepRectangleWhitensEverythingOutside) {
  const NaivePage page = random_page(40, 20, 7, PageStyle::Noise);
  struct Case {
    const char* what;
    int32_t rect[4];  // top, bottom, left, right
    int32_t y0, y1, x0, x1;
  } cases[] = {
      {"inside", {3, 10, 5, 30}, 3, 10, 5, 30},
      {"clamped", {-5, 100, -3, 100}, 0, 19, 0, 39},
      {"wholly below and right: the nearest corner", {50, 60, 70, 80}, 19, 19, 39, 39},
      {"one pixel", {4, 4, 7, 7}, 4, 4, 7, 7},
  };
  for (const Case& c : cases) {
    const int16_t h = handle_of(page);
    {
      TbImage image(h);
      image.KeepRectangle(c.rect);
    }
    NaivePage expected = page;
    for (uint32_t y = 0; y < 20; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        const bool inside = int32_t(y) >= c.y0 && int32_t(y) <= c.y1 && int32_t(x) >= c.x0 && int32_t(x) <= c.x1;
        if (!inside) expected.set(x, y, false);
      }
    }
    EXPECT_TRUE(same_page(expected, page_of(h))) << c.what;
    FreeImage(h);
  }
}

TEST_F(TbImageTest, RowsInvertExportAndImport) {
  const NaivePage page = random_page(300, 9, 3, PageStyle::Mixed);
  const int16_t h = handle_of(page);
  {
    TbImage image(h);
    image.InvertRows();
    std::vector<PositionList> rows(9);
    image.ExportRows(rows.data());
    insert_black_span(rows[4], 0, 299);
    image.ImportRows(rows.data());
    EXPECT_EQ(code_of([&] { image.Row(9); }), 4103);
    EXPECT_EQ(code_of([&] { image.SetPixel(300, 0); }), 4103);
    EXPECT_EQ(image.Row(4)->CountBlack(0, 299), 300);
  }
  NaivePage expected = page;
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 300; ++x) expected.set(x, y, y == 4 || !page.get(x, y));
  }
  EXPECT_TRUE(same_page(expected, page_of(h)));
}

// A row re-encoded into a larger block leaves no cursor in the freed one: a
// seek after the rows went back reads the new bytes from their start.
TEST_F(TbImageTest, ImportedRowsLeaveNoCursorInTheirOldBytes) {
  const NaivePage page = random_page(300, 4, 11, PageStyle::Text);
  const int16_t h = handle_of(page);
  LineRecord* line = &image_slot(h)->bitmap->lines[2];
  ASSERT_EQ(line_cursor_seek(line, 250), 0);
  const uint8_t* old_bytes = line->runs;
  {
    TbImage image(h);
    std::vector<PositionList> rows(4);
    image.ExportRows(rows.data());
    // Many short runs: more bytes than the row had.
    rows[2].clear();
    for (int32_t x = 1; x < 299; x += 2) rows[2].push_back(x);
    rows[2].push_back(300);
    image.ImportRows(rows.data());
  }
  line = &image_slot(h)->bitmap->lines[2];
  ASSERT_NE(line->runs, old_bytes);
  EXPECT_TRUE(line->cur >= line->runs && line->cur < line->runs + mem_block_size(line->runs));
  EXPECT_EQ(line_cursor_seek(line, 250), 0);
}

// Common and differing pixels of random pages against the model.
TEST_F(TbImageTest, CommonBlackAndComparisonAgainstTheModel) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const NaivePage a = random_page(70, 30, seed, PageStyle::Noise);
    const NaivePage b = random_page(60, 25, seed + 100, PageStyle::Text);
    const int16_t ha = handle_of(a), hb = handle_of(b);
    TbImage ia(ha), ib(hb);
    const int32_t dx = static_cast<int32_t>(seed % 5) - 2, dy = static_cast<int32_t>(seed % 7) - 3;
    const int32_t top = 2, bottom = 40, left = -3, right = 50;
    int64_t common = 0;
    for (int32_t y = std::max(top, 0); y <= bottom && y < 25; ++y) {
      const int32_t ya = y - dy;
      if (ya < 0 || ya >= 30) continue;
      for (int32_t x = std::max(left, 0); x <= right && x < 60; ++x) {
        const int32_t xa = x - dx;
        if (xa >= 0 && xa < 70 && a.get(xa, ya) && b.get(x, y)) ++common;
      }
    }
    EXPECT_EQ(ia.CountCommonBlack(ib, top, bottom, left, right, dx, dy), common) << "seed " << seed;

    int64_t differing = 0;
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 5; x <= 65; ++x) {
        const int32_t xb = x + dx, yb = y + dy;
        const bool other = xb >= 0 && xb < 60 && yb >= 0 && yb < 25 && b.get(xb, yb);
        differing += a.get(x, y) != other;
      }
    }
    EXPECT_EQ(ia.CountDifferent(ib, 5, 65, dx, dy), differing) << "seed " << seed;
    EXPECT_EQ(ia.CountDifferent(ia, 0, 100, 0, 0), 0);
  }
}

TEST_F(TbImageTest, CleanUpThroughTheExports) {
  NaivePage page(100, 50);
  page.set(50, 25, true);
  const int16_t h = handle_of(page);
  TbImage image(h);
  image.Resize(3, 0, 5, 0);  // top 3, bottom 0, left 5, right 0
  EXPECT_EQ(image.width(), 105);
  EXPECT_EQ(image.height(), 53);
  image.Grow(2);  // a square of side 3
  EXPECT_EQ(image.Row(28)->CountBlack(0, 104), 3);
  image.Erode(2);
  EXPECT_EQ(image.Row(28)->CountBlack(0, 104), 1);
  image.Grow(0);
  EXPECT_EQ(code_of([&] { image.Resize(0, 0, -200, 0); }), 4006);
  EXPECT_EQ(image.width(), 105);
  EXPECT_EQ(image.GetProperty(kPropHandleLocks), 0);  // unlocked on failure too

  NaivePage before = page_of(h);
  image.Skew(0.0005);
  EXPECT_TRUE(same_page(before, page_of(h)));
  image.Skew(0.02);  // 20 in 1000: a 105-wide page grows 2 lines, 53 lines grow 1 column
  EXPECT_EQ(image.height(), 55);
  EXPECT_EQ(image.width(), 106);
}

TEST_F(TbImageTest, ImageResizeExport) {
  const int16_t h = BlankImage(100, 50, 300, 300);
  EXPECT_EQ(ImageResize(h, 5, 0, 3, 0, 0), 0);
  QzImageStat stat{};
  ImageStat(h, &stat, 0);
  EXPECT_EQ(stat.width, 105);
  EXPECT_EQ(stat.height, 53);
  EXPECT_EQ(ImageResize(h, -5, -101, 0, 0, 0), -1);
  EXPECT_EQ(TbError(), 4006);
  ImageStat(h, &stat, 0);
  EXPECT_EQ(stat.width, 105);
  // Taking columns off succeeds (the sides add up to a negative number).
  EXPECT_EQ(ImageResize(h, 0, -8, 0, -4, 0), 0);
  ImageStat(h, &stat, 0);
  EXPECT_EQ(stat.width, 97);
  EXPECT_EQ(stat.height, 49);
  EXPECT_EQ(ImageResize(h, -1, 0, 0, 0, 0), 0);
  EXPECT_EQ(ImageResize(h, 0, 9, 0, 4, 0), 0);
  ImageStat(h, &stat, 0);
  EXPECT_EQ(stat.width, 105);
  EXPECT_EQ(stat.height, 53);
  // With flags bit 1 the new edges come out white and the image inverted.
  EXPECT_EQ(ImageResize(h, 1, 0, 0, 1, 1), 0);
  NaivePage expected(106, 54, true);
  for (uint32_t y = 0; y < 54; ++y) expected.set(0, y, false);
  for (uint32_t x = 0; x < 106; ++x) expected.set(x, 53, false);
  EXPECT_TRUE(same_page(expected, page_of(h)));
  EXPECT_EQ(ImageResize(999, 1, 1, 1, 1, 0), -1);
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(work_blocks(), 0u);
}

}  // namespace
}  // namespace qz::test
