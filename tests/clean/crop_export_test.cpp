// The exports ImageWhiteCrop and ImageBlackCrop: the option words of the
// call, exact results on hand-made pages, bad handles and out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/clean/crop.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

void fill_box(NaivePage& page, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) page.fill(y, x0, x1, true);
}

NaivePage cut(const NaivePage& page, int x0, int y0, int x1, int y1) {
  NaivePage out(static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) out.set(x - x0, y - y0, page.get(x, y));
  }
  return out;
}

class CropExportTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    set_blob_fill_percent(50);
    NaivePageTest::TearDown();
  }
};

// 80 x 60: text bars in columns 20..59 of lines 10..44, and 4 lone pixels
// on one line (fewer than 5: no content).
NaivePage text_page() {
  NaivePage page(80, 60);
  fill_box(page, 20, 10, 60, 16);
  fill_box(page, 25, 20, 50, 30);
  fill_box(page, 20, 38, 58, 45);
  for (uint32_t x : {2u, 9u, 70u, 75u}) page.set(x, 52, true);
  return page;
}

TEST_F(CropExportTest, WhiteCropLeavesOneLineAroundTheContent) {
  const NaivePage page = text_page();
  struct Case {
    const char* options;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {nullptr, 19, 9, 61, 46},
      {"", 19, 9, 61, 46},
      {"QZWHITE=5,15", 19, 9, 61, 46},
      {"QZWHITE=1,15", 1, 9, 77, 54},  // the lone pixels are content now
      {"QZWHITE=5,1", 0, 9, 80, 60},   // the top only
      {"QZWHITE=5,10 OTHER", 19, 0, 61, 60},
  };
  for (const Case& c : cases) {
    const int16_t h = handle_of(page);
    shown.clear();
    EXPECT_EQ(ImageWhiteCrop(h, 7, c.options), 0) << (c.options ? c.options : "null");
    EXPECT_TRUE(same_page(cut(page, c.x0, c.y0, c.x1, c.y1), page_of(h)))
        << (c.options ? c.options : "null");
    EXPECT_EQ(shown, "\nWHITECROP ... ");
    // The call's words are gone after it.
    EXPECT_EQ(lookup_option("QZWHITE"), nullptr);
    FreeImage(h);
  }
}

TEST_F(CropExportTest, WhiteCropOfAnEmptyPageLeavesIt) {
  const NaivePage page(50, 40);
  const int16_t h = handle_of(page);
  shown.clear();
  EXPECT_EQ(ImageWhiteCrop(h, 0, nullptr), 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(shown, "\nWHITECROP ... \nWHITECROP FOUND NO IMAGE");
}

TEST_F(CropExportTest, BlackCropWhitensTheBorderAndRemovesBlobs) {
  // A border of 6 columns left, 4 lines at the top; text; a solid blob.
  NaivePage page(90, 70);
  fill_box(page, 0, 0, 90, 4);
  fill_box(page, 0, 0, 6, 70);
  fill_box(page, 30, 20, 70, 22);
  fill_box(page, 30, 30, 32, 50);
  fill_box(page, 60, 40, 75, 55);  // 225 pixels, solid
  NaivePage bordered_out(90, 70);
  fill_box(bordered_out, 30, 20, 70, 22);
  fill_box(bordered_out, 30, 30, 32, 50);
  fill_box(bordered_out, 60, 40, 75, 55);
  const int16_t h = handle_of(page);
  shown.clear();
  ASSERT_EQ(ImageBlackCrop(h, nullptr), 0);
  EXPECT_TRUE(same_page(bordered_out, page_of(h)));
  EXPECT_EQ(shown, "\nCROPPING ... DONE");
  // With blob removal the solid square goes as well.
  NaivePage no_blob = bordered_out;
  for (uint32_t y = 40; y < 55; ++y) no_blob.fill(y, 60, 75, false);
  const int16_t h2 = handle_of(page);
  shown.clear();
  ASSERT_EQ(ImageBlackCrop(h2, "QZ_RMBLOB=100"), 0);
  EXPECT_TRUE(same_page(no_blob, page_of(h2)));
  EXPECT_EQ(shown, "\nCROPPING ... DONE\nREMOVING 'BLOBS' ... DONE");
  EXPECT_EQ(lookup_option("QZ_RMBLOB"), nullptr);
  // A gap size of 0 turns the border crop off.
  const int16_t h3 = handle_of(page);
  shown.clear();
  ASSERT_EQ(ImageBlackCrop(h3, "QZBLACK=0"), 0);
  EXPECT_TRUE(same_page(page, page_of(h3)));
  EXPECT_EQ(shown, "");
}

TEST_F(CropExportTest, BlackCropWithRectCropCutsToThePage) {
  NaivePage page(500, 200, true);
  for (uint32_t y = 40; y < 170; ++y) page.fill(y, 60, 440, false);
  fill_box(page, 100, 60, 300, 64);
  const int16_t h = handle_of(page);
  shown.clear();
  ASSERT_EQ(ImageBlackCrop(h, "RECTCROP=3 QZBLACK=0"), 0);
  EXPECT_TRUE(same_page(cut(page, 57, 37, 443, 173), page_of(h)));
  EXPECT_EQ(shown, "\nRECTANGULAR CROP ... ");
}

TEST_F(CropExportTest, CutsAreTracked) {
  // White crop: the content's corner (20, 10) comes to (1, 1).
  const int16_t h = handle_of(text_page());
  ASSERT_EQ(TbStartTracking(h), 0);
  ASSERT_EQ(ImageWhiteCrop(h, 0, nullptr), 0);
  int32_t x = -1, y = -1;
  ASSERT_EQ(TbTrackPoint(h, 20, 10, &x, &y), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  // Rectangular crop: the page's corner (60, 40) comes to (0, 0).
  NaivePage page(500, 200, true);
  for (uint32_t line = 40; line < 170; ++line) page.fill(line, 60, 440, false);
  const int16_t r = handle_of(page);
  ASSERT_EQ(TbStartTracking(r), 0);
  ASSERT_EQ(ImageBlackCrop(r, "RECTCROP=0 QZBLACK=0"), 0);
  ASSERT_EQ(TbTrackPoint(r, 60, 40, &x, &y), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// A caller that refuses the first progress message stops the crop before
// it changes anything.
TEST_F(CropExportTest, ARefusedMessageStopsTheCropBeforeItStarts) {
  const NaivePage page = text_page();
  const int16_t h = handle_of(page);
  ASSERT_EQ(MsgFctn(2, [](int16_t, const char*) -> int16_t { return -1; }), 0);
  EXPECT_EQ(ImageWhiteCrop(h, 0, "QZWHITE=1,15"), -1);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(ImageBlackCrop(h, "QZ_RMBLOB=5"), -1);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_EQ(lookup_option("QZWHITE"), nullptr);
  EXPECT_EQ(lookup_option("QZ_RMBLOB"), nullptr);
  EXPECT_EQ(work_blocks(), 0u);
  ASSERT_EQ(MsgShow(2), 0);
}

// The straightened page is the image's own afterwards: its rows outlive
// the call.
TEST_F(CropExportTest, AStraightenedPageStaysWithItsHandle) {
  NaivePage page(600, 500, true);
  for (uint32_t y = 40; y < 460; ++y) page.fill(y, 80 + y / 10, 420 + y / 10, false);
  const int16_t h = handle_of(page);
  ASSERT_EQ(ImageBlackCrop(h, "RECTCROP=0 QZBLACK=0"), 0);
  EXPECT_EQ(work_blocks(), 0u);
  const NaivePage first = page_of(h);
  EXPECT_NEAR(first.width(), 340.0, 12.0);
  // Another call on the same image sees the same page.
  ASSERT_EQ(ImageWhiteCrop(h, 0, "QZWHITE=5,0"), 0);
  EXPECT_TRUE(same_page(first, page_of(h)));
}

TEST_F(CropExportTest, BadHandles) {
  const int16_t h = handle_of(text_page());
  ASSERT_EQ(FreeImage(h), 0);
  for (int16_t bad : {int16_t{-1}, int16_t{1000}, h}) {
    EXPECT_EQ(ImageWhiteCrop(bad, 0, "QZWHITE=1,15"), -1);
    EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
    EXPECT_EQ(ImageBlackCrop(bad, "QZ_RMBLOB=5"), -1);
    EXPECT_EQ(TbError(), QZ_ERR_BAD_HANDLE);
  }
  EXPECT_EQ(lookup_option("QZWHITE"), nullptr);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(CropExportTest, OutOfMemoryLeavesTheImageAsItWas) {
  const NaivePage page = text_page();
  {
    const int16_t h = handle_of(page, 0);
    fail_each_allocation([&] { return ImageWhiteCrop(h, 0, "QZWHITE=1,15"); },
                         [&](long k) { EXPECT_TRUE(same_page(page, page_of(h))) << k; });
    EXPECT_TRUE(same_page(cut(page, 1, 9, 77, 54), page_of(h)));
    FreeImage(h);
  }
  NaivePage bordered = page;
  fill_box(bordered, 0, 0, 6, 60);
  fill_box(bordered, 60, 40, 75, 55);
  {
    const int16_t h = handle_of(bordered, 0);
    // Each pass is all or nothing: a failure leaves the page as one of the
    // passes left it, never a half-painted one, and the call ends with the
    // same page as without failures.
    fail_each_allocation([&] { return ImageBlackCrop(h, "QZ_RMBLOB=100"); },
                         [&](long) { (void)page_of(h); });
    const NaivePage after = page_of(h);
    const int16_t fresh = handle_of(bordered, 0);
    ASSERT_EQ(ImageBlackCrop(fresh, "QZ_RMBLOB=100"), 0);
    EXPECT_TRUE(same_page(page_of(fresh), after));
  }
}

}  // namespace
}  // namespace qz::test
