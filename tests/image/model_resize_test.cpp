// Growing and trimming the edges of a bitmap.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/tracking.h"

namespace qz::test {
namespace {

// Margin changes are recorded as crop tracks of the tracked image record.
class ResizeTest : public NaivePageTest {
 protected:
  // The base fixture is set up first; the record must have its track list before it becomes the
  // tracked one that resize_bitmap writes to.
  void SetUp() override {
    NaivePageTest::SetUp();
    ASSERT_EQ(start_tracks(&record, 16), 0);
    set_tracked_record(&record);
  }
  // Undoes the setup in reverse: the record is detached before its tracks are freed, so nothing
  // can be recorded into a freed list.
  void TearDown() override {
    set_tracked_record(nullptr);
    free_tracks(&record);
    NaivePageTest::TearDown();
  }
  const Track& track(int i) const { return record.tracks->entries[i]; }
  ImageRecord record;
};

TEST_F(ResizeTest, HandMadeEdges) {
  NaivePage page(20, 2);
  page.fill(1, 5, 8, true);
  BitmapHeader* h = page.to_bitmap();
  // The sides are passed as top, right, bottom, left. The result is the change in width, right
  // plus left, so 0 here although a row is added.
  EXPECT_EQ(resize_bitmap(h, 1, 0, 0, 0, kBlack), 0);
  EXPECT_EQ(h->height, 3u);
  EXPECT_EQ(row_ints(h->lines[0].runs), (std::vector<int>{0, 20, 0, 0}));
  EXPECT_EQ(row_ints(h->lines[2].runs), (std::vector<int>{5, 3, 12, 0, 0}));
  EXPECT_EQ(h->transpose_stale, 1u);
  // Cutting 5 columns on the left removes the white run of 5, so the lower row now starts black
  // and needs an empty white run in front; the 3 new white columns join the 12 behind it, giving
  // 15.
  EXPECT_EQ(resize_bitmap(h, -1, 3, 0, -5, kWhite), -2);
  EXPECT_EQ(h->height, 2u);
  EXPECT_EQ(h->width, 18u);
  EXPECT_EQ(row_ints(h->lines[0].runs), (std::vector<int>{18, 0, 0}));
  EXPECT_EQ(row_ints(h->lines[1].runs), (std::vector<int>{0, 3, 15, 0, 0}));
  // The black column on the left joins the black run of 3 to make 4, while the 2 on the right
  // follow white and form a run of their own.
  EXPECT_EQ(resize_bitmap(h, 0, 2, 0, 1, kBlack), 3);
  EXPECT_EQ(row_ints(h->lines[1].runs), (std::vector<int>{0, 4, 15, 2, 0, 0}));
  EXPECT_EQ(resize_bitmap(h, 0, 0, -1, 0, kBlack), 0);
  EXPECT_EQ(h->height, 1u);
  EXPECT_EQ(row_ints(h->lines[0].runs), (std::vector<int>{0, 1, 18, 2, 0, 0}));
  ASSERT_EQ(record.track_count, 4);
  // Entry 1 belongs to the second call. The margins are stored as top, bottom, left, right, which
  // is not the order of the arguments.
  EXPECT_EQ(track(1).kind, TrackKind::Crop);
  EXPECT_EQ(track(1).data[0], -1);
  EXPECT_EQ(track(1).data[1], 0);
  EXPECT_EQ(track(1).data[2], -5);
  EXPECT_EQ(track(1).data[3], 3);
  free_naive_bitmap(h);
}

TEST_F(ResizeTest, RefusesImpossibleSizesWithoutChange) {
  const NaivePage page = random_page(20, 10, 1);
  BitmapHeader* h = page.to_bitmap();
  struct Case {
    int top, right, bottom, left;
  };
  // The page is 20 by 10. The first two cases reach 20,001, one past the limit; the next four cut
  // one more than the page has. In the last two each side alone would fit, but together they
  // remove 12 of 10 rows and 21 of 20 columns.
  for (const Case& c : {Case{0, 19981, 0, 0}, Case{0, 0, 19991, 0}, Case{-11, 0, 0, 0},
                        Case{0, 0, -11, 0}, Case{0, -21, 0, 0}, Case{0, 0, 0, -21},
                        Case{-6, 0, -6, 0}, Case{0, -10, 0, -11}}) {
    // Emptied for each case, so that the comparison sees the message of this call alone.
    shown.clear();
    EXPECT_EQ(resize_bitmap(h, c.top, c.right, c.bottom, c.left, kWhite), -1);
    EXPECT_EQ(shown, "\nIMAGE RESIZING FAILED, IMAGE SIZE ESTREMES EXCEEDED\n");
    EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*h)));
  }
  EXPECT_EQ(record.track_count, 0) << "a refused resize is not tracked";
  // Exactly 20,000 is allowed; everything can be removed.
  EXPECT_EQ(resize_bitmap(h, 0, 19980, 0, 0, kWhite), 19980);
  EXPECT_EQ(h->width, 20000u);
  EXPECT_EQ(resize_bitmap(h, -5, -20000, -5, 0, kWhite), -20000);
  EXPECT_EQ(h->width, 0u);
  EXPECT_EQ(h->height, 0u);
  free_naive_bitmap(h);
}

TEST_F(ResizeTest, RandomPagesAgreeWithTheNaivePage) {
  std::mt19937_64 rng(44);
  struct Size {
    uint32_t width, height;
  };
  for (const Size& s : {Size{1, 3}, Size{7, 4}, Size{8, 2}, Size{9, 5}, Size{254, 3}, Size{255, 3},
                        Size{256, 4}, Size{510, 3}, Size{2550, 4}, Size{19990, 3},
                        Size{32767, 2}}) {
    for (int trial = 0; trial < 6; ++trial) {
      const NaivePage page = random_page(s.width, s.height, s.width + trial);
      BitmapHeader* h = page.to_bitmap(trial % 2 ? 0 : 7);
      // Removes at most half of the extent, adds up to 10.
      auto side = [&rng](uint32_t extent) {
        // The remainder runs from 0 to extent / 2 + 10, so the result lies between -(extent / 2)
        // and 10. For an extent of 127 that is -63 to 10.
        const int64_t span = extent / 2 + 11;
        return static_cast<int32_t>(static_cast<int64_t>(rng() % span) - extent / 2);
      };
      // Opposite sides draw from separate halves of the page, so their cuts cannot overlap or use
      // up more than there is.
      int32_t top = side(s.height / 2);
      int32_t bottom = side(s.height - s.height / 2);
      int32_t left = side(s.width / 2);
      // May be replaced just below: a width of 19990 can gain 10 on both sides and reach 20,010,
      // which would be refused.
      int32_t right = side(s.width - s.width / 2);
      // New sizes stay within 20,000 (wider pages are trimmed to fit).
      if (int64_t{s.width} + left + right > 20000) right = 20000 - static_cast<int32_t>(s.width) - left;
      const bool black = trial % 3 == 0;
      ASSERT_EQ(resize_bitmap(h, top, right, bottom, left, black ? kBlack : kWhite), right + left);
      ASSERT_TRUE(same_page(page.resized(top, right, bottom, left, black), NaivePage::from_bitmap(*h)))
          << s.width << "x" << s.height << " top " << top << " right " << right << " bottom "
          << bottom << " left " << left;
      free_naive_bitmap(h);
    }
  }
}

TEST_F(ResizeTest, FreeBitmapLines) {
  BitmapHeader* h = random_page(9, 4, 3).to_bitmap();
  const size_t blocks = mem_count_blocks();
  free_bitmap_lines(h);
  EXPECT_EQ(h->lines, nullptr);
  EXPECT_EQ(h->height, 4u);
  EXPECT_EQ(h->width, 9u);
  // Five blocks go: the four rows and the array of lines. The header stays, with its size
  // unchanged.
  EXPECT_EQ(mem_count_blocks(), blocks - 5);
  // Runs again with lines already null; the header must still be fit for free_naive_bitmap
  // afterwards.
  free_bitmap_lines(h);
  free_naive_bitmap(h);
}

}  // namespace
}  // namespace qz::test
