// ImageGrow and ImageErode against Leptonica: growth by 2k in both
// directions is pixDilateBrick(2k + 1, 2k + 1) and erosion by 2k is
// pixErodeBrick(2k + 1, 2k + 1) under Leptonica's symmetric boundary
// condition (SYMMETRIC_MORPH_BC: erosion takes the pixels outside the page as
// ON, as the Part's erosion takes the border as black; dilation takes them as
// OFF under either convention), k = 1, 2, on every corpus and real page and
// on random pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/clean/dilate.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/run_cursor.h"
#include "qz40m32.h"

#ifdef QZ_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace qz::test {
namespace {

#ifdef QZ_HAVE_LEPTONICA

// A 1-bit PIX of the bitmap (ON = black).
PIX* pix_of(const BitmapHeader& page) {
  // pixCreate clears the image, so just the black pixels have to be written below. The caller owns
  // the PIX and destroys it.
  PIX* pix = pixCreate(static_cast<l_int32>(page.width), static_cast<l_int32>(page.height), 1);
  l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < page.height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (qz::Run r : black_runs(page.lines[y])) {
      // Clipped to the page width, so that a run ending past it cannot set bits in the line's
      // padding or in the next line.
      const uint32_t end = std::min(r.end(), page.width);
      for (uint32_t x = r.start; x < end;) {
        // Whole words are filled at once where the run covers them. A run of columns 30 to 69 sets
        // 30 and 31 singly, then word 1 (32 to 63) in one store, then 64 to 69 singly.
        if ((x & 31) == 0 && end - x >= 32) {
          line[x >> 5] = 0xFFFFFFFFu;
          x += 32;
        } else {
          // Leptonica keeps the leftmost pixel in a word's highest bit: column 33 is bit
          // 0x40000000 of word 1.
          line[x >> 5] |= 0x80000000u >> (x & 31);
          ++x;
        }
      }
    }
  }
  return pix;
}

// The PIX holds its own copy of the pixels, so the bitmap can go before the return.
PIX* pix_of(const NaivePage& page) {
  BitmapHeader* b = page.to_bitmap();
  PIX* pix = pix_of(*b);
  free_naive_bitmap(b);
  return pix;
}

// Success, or how many pixels differ and the first of them.
::testing::AssertionResult same_pix(PIX* want, PIX* got) {
  // Starts at 0, so a comparison that fails to run counts as a difference.
  l_int32 same = 0;
  if (pixGetWidth(want) != pixGetWidth(got) || pixGetHeight(want) != pixGetHeight(got)) {
    return ::testing::AssertionFailure() << "sizes differ";
  }
  pixEqual(want, got, &same);
  if (same) return ::testing::AssertionSuccess();
  // The exclusive or leaves ON exactly the pixels that differ, which gives both the count and the
  // first position.
  PIX* diff = pixXor(nullptr, want, got);
  l_int32 count = 0;
  pixCountPixels(diff, &count, nullptr);
  std::ostringstream why;
  why << count << " pixels differ";
  for (l_int32 y = 0; y < pixGetHeight(diff); ++y) {
    for (l_int32 x = 0; x < pixGetWidth(diff); ++x) {
      l_uint32 v = 0;
      pixGetPixel(diff, x, y, &v);
      if (v) {
        l_uint32 w = 0;
        pixGetPixel(want, x, y, &w);
        why << ", the first at column " << x << " of line " << y << " (Leptonica: "
            << (w ? "black" : "white") << ")";
        // The break leaves just the inner loop; moving y to the height ends the outer one too.
        y = pixGetHeight(diff);
        break;
      }
    }
  }
  pixDestroy(&diff);
  return ::testing::AssertionFailure() << why.str();
}

// The boundary condition is global to Leptonica, so an object of this class must be alive around
// every brick call whose result is compared. The destructor puts back the asymmetric condition,
// Leptonica's default; the message severity stays at none.
class LeptonicaMorph {
 public:
  LeptonicaMorph() {
    setMsgSeverity(L_SEVERITY_NONE);
    resetMorphBoundaryCondition(SYMMETRIC_MORPH_BC);
  }
  ~LeptonicaMorph() { resetMorphBoundaryCondition(ASYMMETRIC_MORPH_BC); }
};

// The image behind a handle as a PIX (null for a handle without one).
PIX* pix_of_handle(int16_t handle) {
  const ImageRecord* record = image_slot(handle);
  if (!record || !record->bitmap) return nullptr;
  // Checks the allocator's blocks before the rows are read, so damage done by the step shows up
  // here.
  mem_verify_all();
  return pix_of(*record->bitmap);
}

class GrowLeptonicaTest : public PageRegressionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GrowLeptonicaTest, GrowAndErodeAreTheBrickOperations) {
  const std::string file = page_file(GetParam());
  if (file.empty()) GTEST_SKIP() << GetParam() << " is missing";
  LeptonicaMorph bc;
  const int16_t h = TbLoadImage(file.c_str(), nullptr);
  ASSERT_GE(h, 0) << "the library cannot read " << file << " (error " << TbError() << ")";
  PIX* page = pix_of_handle(h);
  ASSERT_NE(page, nullptr);
  for (int k = 1; k <= 2; ++k) {
    // An even amount grows equally to both sides, as a centred brick does: with k = 2, a black
    // pixel at column 10 covers 8 to 12, five columns. An odd amount would lean to one side.
    const int side = 2 * k + 1;
    for (bool grow : {true, false}) {
      // The exports change the image in place, so each operation gets a fresh duplicate, while h
      // and page stay the unchanged source.
      const int16_t copy = ImageDuplicate(h);
      ASSERT_GE(copy, 0);
      const int16_t size = static_cast<int16_t>(2 * k);
      ASSERT_EQ(grow ? ImageGrow(copy, size, 0) : ImageErode(copy, size, 0), 0);
      PIX* got = pix_of_handle(copy);
      // A null destination makes Leptonica return a new PIX, which is destroyed below.
      PIX* want = grow ? pixDilateBrick(nullptr, page, side, side) : pixErodeBrick(nullptr, page, side, side);
      EXPECT_TRUE(same_pix(want, got))
          << GetParam() << ": " << (grow ? "ImageGrow" : "ImageErode") << "(" << size << ", 0) against "
          << (grow ? "pixDilateBrick" : "pixErodeBrick") << "(" << side << ", " << side << ")";
      pixDestroy(&want);
      pixDestroy(&got);
      FreeImage(copy);
    }
  }
  pixDestroy(&page);
  FreeImage(h);
}

INSTANTIATE_TEST_SUITE_P(Pages, GrowLeptonicaTest, ::testing::ValuesIn(all_pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest takes just letters, digits and underscores in a
                           // parameter's name.
                           return page_test_name(info.param);
                         });

// Random pages of every style, the passes called directly, k = 1 to 3 and
// each direction alone (a brick one pixel thin).
class GrowLeptonicaRandomTest : public NaivePageTest {};

TEST_F(GrowLeptonicaRandomTest, RandomPagesAreTheBrickOperations) {
  LeptonicaMorph bc;
  std::mt19937_64 rng(2024);
  for (int round = 0; round < 40; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 700);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 60);
    const NaivePage page = random_page(w, h, rng(), static_cast<PageStyle>(round % 4));
    PIX* source = pix_of(page);
    for (int k = 1; k <= 3; ++k) {
      const int side = 2 * k + 1;
      struct Case {
        const char* commands;
        int hsize, vsize;
        bool grow;
      };
      const std::string n = std::to_string(2 * k);
      const std::string texts[] = {"H" + n + "V" + n, "h" + n + "v" + n, "H" + n, "v" + n};
      // The cases point into texts, which must outlive them. For k = 2 they are H4V4 and h4v4
      // against a 5 x 5 brick, H4 against 5 x 1 and v4 against 1 x 5.
      const Case cases[] = {{texts[0].c_str(), side, side, true},
                            {texts[1].c_str(), side, side, false},
                            {texts[2].c_str(), side, 1, true},
                            {texts[3].c_str(), 1, side, false}};
      for (const Case& c : cases) {
        BitmapHeader* b = page.to_bitmap(0);
        // Both amounts are 0, so the commands alone change the page.
        ASSERT_EQ(dilate_image(b, 0, 0, c.commands), 0);
        PIX* got = pix_of(*b);
        free_naive_bitmap(b);
        PIX* want = c.grow ? pixDilateBrick(nullptr, source, c.hsize, c.vsize)
                           : pixErodeBrick(nullptr, source, c.hsize, c.vsize);
        EXPECT_TRUE(same_pix(want, got)) << w << " x " << h << " " << c.commands;
        pixDestroy(&want);
        pixDestroy(&got);
      }
    }
    pixDestroy(&source);
  }
}

#else

// Without the library the suite still appears in the results, as skipped.
TEST(GrowLeptonicaTest, NeedsLeptonica) { GTEST_SKIP() << "built without Leptonica (libleptonica-dev)"; }

#endif

}  // namespace
}  // namespace qz::test
