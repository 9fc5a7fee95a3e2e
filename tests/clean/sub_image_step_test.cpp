// The sub-image step: rectangles kept, clamped and refused, with the crop
// track it records.
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/clean/sub_image_step.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/tracking.h"

namespace qz::test {
namespace {

class SubImageStepTest : public NaivePageTest {};

// Each case runs the step on a fresh copy of the page with a fresh track list, then checks the
// return value, the messages, the pixels and the recorded crop.
TEST_F(SubImageStepTest, KeepsClampsAndRefusesRectangles) {
  // A 30 x 20 page.
  const NaivePage page = random_page(30, 20, 104);
  struct Case {
    SubImageParams p;
    bool refused;
    const char* note;  // a message expected, or ""
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, false, ""},
      {{5, 0, 0, 0, 0}, false, ""},  // bottom 0: only the top goes
      {{5, 12, 3, 20, 0}, false, ""},
      {{0, 19, 0, 29, 0}, false, ""},
      {{19, 0, 29, 0, 0}, false, ""},  // the last pixel
      {{5, 50, 0, 0, 0}, false, "\nSUB-IMAGE CANNOT EXPAND -- BOTTOM EDGE IS 20\n"},
      {{0, 0, 4, 100, 0}, false, "\nSUB-IMAGE CANNOT EXPAND -- RIGHT COLUMN IS 30\n"},
      {{2, 8, 1, 9, 3}, false, ""},
      {{-1, 0, 0, 0, 0}, true, ""},
      {{10, 10, 0, 0, 0}, true, ""},
      {{12, 5, 0, 0, 0}, true, ""},
      {{20, 0, 0, 0, 0}, true, ""},   // starts below the last line
      {{25, 30, 0, 0, 0}, true, ""},  // and with a bottom past it
      {{0, 0, 30, 0, 0}, true, ""},
      {{0, 0, 35, 40, 0}, true, ""},  // starts right of the last column
      {{0, 0, 5, 5, 0}, true, ""},
      {{0, 0, -2, 0, 0}, true, ""},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.p.top) + "," + std::to_string(c.p.bottom) + "," +
                              std::to_string(c.p.left) + "," + std::to_string(c.p.right) + "," +
                              std::to_string(c.p.pad);
    // Emptied for each case, so that the searches below cannot match a message from the one
    // before.
    shown.clear();
    // Taken from the library's allocator because mem_free releases it at the end of the loop; the
    // braces start its fields from their defaults.
    auto* record = new (QZ_ALLOC(sizeof(ImageRecord))) ImageRecord{};
    ASSERT_EQ(start_tracks(record, 4), 0);
    // The step is not handed a record, so its crop reaches this one only by way of the tracked
    // record.
    set_tracked_record(record);
    BitmapHeader* image = page.to_bitmap();
    EXPECT_EQ(sub_image_step(image, c.p), c.refused ? -1 : 0) << what;
    mem_verify_all();
    // Copied out before the bitmap is freed; the step changes the image in place, so this is its
    // result.
    const NaivePage after = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    // This message carries the values as given, before clamping: a bottom of 50 is shown as 50
    // even though the cut stops at 20.
    EXPECT_NE(shown.find("\nlines " + std::to_string(c.p.top) + " to " +
                         std::to_string(c.p.bottom) + " columns " + std::to_string(c.p.left) +
                         " to " + std::to_string(c.p.right) + " ... "),
              std::string::npos)
        << what;
    if (c.refused) {
      EXPECT_NE(shown.find("\nSUB-IMAGE VALUES OUT OF RANGE\n"), std::string::npos) << what;
      // A refusal must leave the image as it was and record nothing.
      EXPECT_TRUE(same_page(page, after)) << what;
      EXPECT_EQ(record->track_count, 0) << what;
    } else {
      // The clamping worked out independently of the step: 0 or anything past the edge becomes the
      // page's 20 lines or 30 columns.
      const int bottom = c.p.bottom == 0 || c.p.bottom > 20 ? 20 : c.p.bottom;
      const int right = c.p.right == 0 || c.p.right > 30 ? 30 : c.p.right;
      const int pad = c.p.pad;
      // The pad is added on all four sides: 2, 8, 1, 9 with pad 3 gives 8 + 6 = 14 columns and 6 +
      // 6 = 12 lines.
      NaivePage expected(static_cast<uint32_t>(right - c.p.left + 2 * pad),
                         static_cast<uint32_t>(bottom - c.p.top + 2 * pad));
      for (int y = c.p.top; y < bottom; ++y) {
        for (int x = c.p.left; x < right; ++x) {
          expected.set(x - c.p.left + pad, y - c.p.top + pad, page.get(x, y));
        }
      }
      EXPECT_TRUE(same_page(expected, after)) << what;
      EXPECT_EQ(shown.find("OUT OF RANGE"), std::string::npos) << what;
      if (*c.note) {
        EXPECT_NE(shown.find(c.note), std::string::npos) << what;
      }
      // Padding is recorded as a second track, while the cut stays the first entry in either case.
      ASSERT_EQ(record->track_count, pad ? 2 : 1) << what;
      const Track& t = record->tracks->entries[0];
      EXPECT_EQ(t.kind, TrackKind::Crop);
      // Removed margins are negative. For 5, 12, 3, 20 the four numbers are -5, 12 - 20 = -8, -3
      // and 20 - 30 = -10.
      EXPECT_EQ(t.data[0], -c.p.top) << what;
      EXPECT_EQ(t.data[1], bottom - 20) << what;
      EXPECT_EQ(t.data[2], -c.p.left) << what;
      EXPECT_EQ(t.data[3], right - 30) << what;
    }
    // Dropped before the record is freed, so that the tracked pointer never refers to released
    // memory.
    set_tracked_record(nullptr);
    free_tracks(record);
    mem_free(record);
  }
}

// The seed is fixed, so each run sees the same forty pages and rectangles.
TEST_F(SubImageStepTest, RandomRectanglesMatchThePixelCut) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    const uint32_t w = 1 + static_cast<uint32_t>(rng() % 500);
    const uint32_t h = 1 + static_cast<uint32_t>(rng() % 40);
    const NaivePage page = random_page(w, h, rng());
    SubImageParams p;
    p.top = static_cast<int32_t>(rng() % h);
    p.left = static_cast<int32_t>(rng() % w);
    // One time in three the bottom is left at 0. Otherwise it is at least one line below the top
    // and may lie past the edge, so every round must succeed.
    p.bottom = rng() % 3 == 0 ? 0 : p.top + 1 + static_cast<int32_t>(rng() % (h + 5));
    p.right = rng() % 3 == 0 ? 0 : p.left + 1 + static_cast<int32_t>(rng() % (w + 5));
    BitmapHeader* image = page.to_bitmap(0);
    ASSERT_EQ(sub_image_step(image, p), 0);
    const NaivePage after = NaivePage::from_bitmap(*image);
    free_naive_bitmap(image);
    // The cast keeps the comparison signed; without it a mixed comparison would be done in
    // unsigned arithmetic.
    const int bottom = p.bottom == 0 || p.bottom > static_cast<int>(h) ? h : p.bottom;
    const int right = p.right == 0 || p.right > static_cast<int>(w) ? w : p.right;
    NaivePage expected(static_cast<uint32_t>(right - p.left), static_cast<uint32_t>(bottom - p.top));
    for (int y = p.top; y < bottom; ++y) {
      for (int x = p.left; x < right; ++x) expected.set(x - p.left, y - p.top, page.get(x, y));
    }
    EXPECT_TRUE(same_page(expected, after)) << w << "x" << h << " " << p.top << "," << p.bottom
                                            << "," << p.left << "," << p.right;
  }
}

}  // namespace
}  // namespace qz::test
