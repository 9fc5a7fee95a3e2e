// The black-object finder: hand-made pages for the flags, saturation and
// list layout, and seeded random pages against a flood-fill oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/alloc_failure.h"
#include "kit/random_page.h"
#include "lib/objects/object_arrays.h"
#include "lib/base/memory.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "objects_kit.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class FinderTest : public ObjectsTest {
 protected:
  // Finds the objects of the page (with diagonal connectivity on request).
  void find(const NaivePage& page, bool diagonal = false, size_t spare = 7) {
    if (diagonal) {
      option_put("OBJ_DIAG=1");
    } else {
      option_remove("OBJ_DIAG");
    }
    BitmapHeader* image = page.to_bitmap(spare);
    find_objects(image, 0, nullptr);
    free_naive_bitmap(image);
  }
  const BlackObject& obj(int32_t i) { return object_tables().list[i]; }
  int32_t count() { return object_tables().count; }
};

TEST_F(FinderTest, CornerTouchingRunsJoinOnlyWithDiagonalConnectivity) {
  const NaivePage page = page_of({"#...", ".#..", "...#", "..#."});
  find(page, false);
  EXPECT_EQ(count(), 1 + 4);
  find(page, true);
  ASSERT_EQ(count(), 1 + 2);
  EXPECT_EQ(obj(1).left, 0);
  EXPECT_EQ(obj(1).right, 2);
  EXPECT_EQ(obj(1).bottom, 1);
  EXPECT_EQ(obj(2).top, 2);
  EXPECT_EQ(obj(2).seed, 3);
  EXPECT_EQ(obj(2).flags & kObjManyRuns, 0);
}

TEST_F(FinderTest, ShapeFlags) {
  struct Case {
    std::vector<std::string> rows;
    std::vector<int> flags;  // per object in list order
  };
  const Case cases[] = {
      // A closed ring meets itself; a cup open at the top only has two runs.
      {{"###", "#.#", "###"}, {kObjManyRuns | kObjClosesAround}},
      {{"#.#", "#.#", "###"}, {kObjManyRuns}},
      // A dot inside a ring's box: the ring encloses it, both touch.
      {{"#####", "#...#", "#.#.#", "#...#", "#####"},
       {kObjManyRuns | kObjClosesAround | kObjTouches | kObjEncloses, kObjTouches}},
      // Boxes on adjacent rows that share columns touch; apart they do not.
      {{"##..", "..##"}, {kObjTouches, kObjTouches}},
      {{"#...", "....", "...#"}, {0, 0}},
      {{"#..#"}, {0, 0}},
  };
  for (const Case& c : cases) {
    find(page_of(c.rows));
    ASSERT_EQ(count(), 1 + static_cast<int32_t>(c.flags.size())) << c.rows[0];
    for (size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(obj(static_cast<int32_t>(i) + 1).flags, c.flags[i]) << c.rows[0] << " #" << i;
    }
  }
}

TEST_F(FinderTest, CountsSaturate) {
  find(NaivePage(300, 1, true));
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(obj(1).pixels, 300);
  EXPECT_EQ(obj(1).longest_run, 255);
  EXPECT_EQ(obj(1).right, 300);
  find(NaivePage(300, 250, true));
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(obj(1).pixels, 65535);
  EXPECT_EQ(object_tables().tall_count, 1);
  EXPECT_EQ(object_tables().tall[0], 1);
}

TEST_F(FinderTest, PlaceholderFirstThenOrderedByTopAndLeft) {
  find(page_of({"...#.#", "#.....", "..#..."}));
  ASSERT_EQ(count(), 5);
  const BlackObject& p = obj(0);
  EXPECT_EQ(p.left, -1);
  EXPECT_EQ(p.top, -1);
  EXPECT_EQ(p.right, 0);
  EXPECT_EQ(p.bottom, 0);
  EXPECT_EQ(p.pixels, 0);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.group, 0xFFFFFFFFu);
  const int expected[][2] = {{3, 0}, {5, 0}, {0, 1}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(obj(i + 1).left, expected[i][0]) << i;
    EXPECT_EQ(obj(i + 1).top, expected[i][1]) << i;
  }
}

TEST_F(FinderTest, KeepOrderLeavesDiscoveryOrderAndDeletedRecords) {
  // The right arm is found first (row 0); the left arm (row 1) absorbs it
  // when row 2 joins them, taking its top and seed, and the right arm's
  // record stays behind deleted.
  const NaivePage page = page_of({"...#", "#..#", "####", "..#."});
  objects_keep_order();
  find(page);
  ASSERT_EQ(count(), 3);
  EXPECT_TRUE(object_deleted(obj(1)));
  EXPECT_EQ(obj(2).top, 0);
  EXPECT_EQ(obj(2).left, 0);
  EXPECT_EQ(obj(2).seed, 3);
  EXPECT_EQ(obj(2).pixels, 8);
  EXPECT_EQ(obj(2).flags, kObjManyRuns);
  // The flag holds for one run only.
  find(page);
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(obj(1).pixels, 8);
}

TEST_F(FinderTest, EmptyImageHoldsOnlyThePlaceholder) {
  find(NaivePage(40, 5));
  EXPECT_EQ(count(), 1);
  find(NaivePage(0, 0));
  EXPECT_EQ(count(), 1);
}

TEST_F(FinderTest, BusiestRowsFitTheSegmentArrays) {
  // Every other pixel black: (w + 1) / 2 runs a row, in blocks with no
  // spare bytes, for odd and even widths.
  for (uint32_t w : {1u, 2u, 3u, 21u, 22u, 255u, 511u}) {
    NaivePage page(w, 4);
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < w; x += 2) page.set(x, y, true);
    }
    find(page, false, 0);
    EXPECT_EQ(count(), 1 + static_cast<int32_t>((w + 1) / 2)) << w;
    find(page, true, 0);
    EXPECT_EQ(count(), 1 + static_cast<int32_t>((w + 1) / 2)) << w;
    mem_verify_all();
  }
}

TEST_F(FinderTest, RandomPagesMatchTheFloodFill) {
  struct Case {
    uint32_t w, h;
    PageStyle style;
  };
  const Case cases[] = {{61, 40, PageStyle::Text},   {200, 30, PageStyle::Noise},
                        {97, 50, PageStyle::Mixed},  {600, 12, PageStyle::LongRuns},
                        {33, 120, PageStyle::Noise}, {300, 60, PageStyle::Text}};
  uint64_t seed = 7;
  for (const Case& c : cases) {
    for (bool diagonal : {false, true}) {
      const NaivePage page = random_page(c.w, c.h, ++seed, c.style);
      std::vector<NaiveObject> expected = naive_objects(page, diagonal);
      std::sort(expected.begin(), expected.end());
      find(page, diagonal);
      const std::vector<NaiveObject> actual = found_objects();
      ASSERT_EQ(actual.size(), expected.size()) << "seed " << seed << " diag " << diagonal;
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i])
            << "seed " << seed << " #" << i << ": " << describe(actual[i]) << " vs "
            << describe(expected[i]);
      }
      // Touching and enclosing, pair by pair in sorted order.
      for (size_t i = 0; i < expected.size(); ++i) {
        int flags = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
          if (k == i) continue;
          const NaiveObject& a = expected[std::min(i, k)];
          const NaiveObject& b = expected[std::max(i, k)];
          if (a.bottom < b.top - 1) continue;
          const NaiveObject& me = expected[i];
          const NaiveObject& other = expected[k];
          if (me.left > other.right || other.left > me.right) continue;
          flags |= kObjTouches;
          if (me.left < other.left && me.top < other.top && me.right > other.right &&
              me.bottom > other.bottom) {
            flags |= kObjEncloses;
          }
        }
        ASSERT_EQ(object_tables().list[i + 1].flags & (kObjTouches | kObjEncloses), flags)
            << "seed " << seed << " #" << i;
      }
    }
  }
}

TEST_F(FinderTest, LargeObjectsDropSmallCompleteOnes) {
  // Widths 1, 2 and 3 (height 2) above a small object on the last row.
  const NaivePage page = page_of({"#..##..###", "#..##..###", "..........", "#........."});
  option_remove("OBJ_DIAG");
  BitmapHeader* image = page.to_bitmap();
  find_large_objects(image, 0, nullptr, 2, 1);
  std::vector<NaiveObject> kept = found_objects();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].left, 3);  // width exactly the minimum is kept
  EXPECT_EQ(kept[1].left, 7);
  EXPECT_EQ(kept[2].top, 3);  // reaches the last row: kept whatever its size
  find_large_objects(image, 0, nullptr, 1, 2);  // height is bottom - top
  EXPECT_EQ(found_objects().size(), 1u);
  free_naive_bitmap(image);
}

TEST_F(FinderTest, RectangleAndIntersection) {
  const NaivePage page = page_of({"###...###", "#.#...#.#", "###...###"});
  BitmapHeader* image = page.to_bitmap();
  // Columns 1 .. 6 of rows 1 .. 9 (cut to the image): each ring loses
  // its top row and an edge column.
  find_objects_rect(image, 1, 1, 7, 9);
  std::vector<NaiveObject> expected = naive_objects(page_of({".#...#", "##...#"}), false);
  for (NaiveObject& o : expected) {
    o.left += 1;
    o.right += 1;
    o.top += 1;
    o.bottom += 1;
    o.seed += 1;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found_objects(), expected);

  const NaivePage other = page_of({"#########", ".........", "..#####.."});
  BitmapHeader* image_b = other.to_bitmap();
  find_objects_and(image, image_b, -5, 99);
  std::vector<NaiveObject> both = found_objects();
  const std::vector<NaiveObject> both_expected = {{0, 0, 3, 0, 0, 3, 3},
                                                  {6, 0, 9, 0, 6, 3, 3},
                                                  {2, 2, 3, 2, 2, 1, 1},
                                                  {6, 2, 7, 2, 6, 1, 1}};
  EXPECT_EQ(both, both_expected);
  find_objects_and(image, image_b, 1, 1);
  EXPECT_TRUE(found_objects().empty());
  free_naive_bitmap(image_b);
  free_naive_bitmap(image);
}

TEST_F(FinderTest, GrowableArrays) {
  int32_t* array = nullptr;
  int32_t count = 0, capacity = 1;
  for (int32_t v = 0; v < 10; ++v) array_append(&array, &count, &capacity, v);
  EXPECT_EQ(capacity, 10);  // a first capacity below 2 becomes 10
  array_append(&array, &count, &capacity, 10);
  EXPECT_EQ(capacity, 15);
  object_array_remove(array, &count, sizeof(int32_t), 3);
  object_array_remove(array, &count, sizeof(int32_t), -1);
  object_array_remove(array, &count, sizeof(int32_t), count);
  ASSERT_EQ(count, 10);
  EXPECT_EQ(array[2], 2);
  EXPECT_EQ(array[3], 4);
  EXPECT_EQ(array[9], 10);
  mem_free(array);
}

int callback_calls = 0;
void count_call() { ++callback_calls; }
std::vector<std::string> reported;
int16_t answer_keep_second(int16_t, const char* text) {
  reported.emplace_back(text);
  return reported.size() == 2 ? 1 : 0;
}

TEST_F(FinderTest, ReportModes) {
  const NaivePage page = page_of({"##...#", "##...#", "......", "...##."});
  BitmapHeader* image = page.to_bitmap();
  callback_calls = 0;
  find_objects(image, 2, count_call);
  EXPECT_EQ(callback_calls, 1);
  find_objects(image, 0, count_call);
  EXPECT_EQ(callback_calls, 1);

  // The interactive report keeps in the working image only the boxes the
  // caller answered for.
  reported.clear();
  ASSERT_EQ(MsgFctn(1, answer_keep_second), 0);
  BitmapHeader* saved = current_image;
  current_image = image;
  find_objects(image, 1, nullptr);
  current_image = saved;
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], "\nOBJECT: 0,0,2,1,2 (0) - PIX:4 FLAG:0");
  EXPECT_EQ(reported[1], "\nOBJECT: 5,0,6,1,1 (0) - PIX:2 FLAG:0");
  EXPECT_TRUE(same_page(page_of({".....#", ".....#", "......", "......"}),
                        NaivePage::from_bitmap(*image)));
  free_naive_bitmap(image);
}

TEST_F(FinderTest, OutOfMemoryLeavesNoScratch) {
  const NaivePage page = random_page(120, 40, 5, PageStyle::Text);
  BitmapHeader* image = page.to_bitmap();
  bool completed = false;
  for (long k = 0; k < 40 && !completed; ++k) {
    completed = !fails_after_allocations(k, [&] { find_objects(image, 0, nullptr); });
    objects_free();
    EXPECT_EQ(work_blocks(), 0u) << k;
    mem_set_id(0);
  }
  EXPECT_TRUE(completed);
  free_naive_bitmap(image);
}

TEST_F(FinderTest, ListsLiveOnAfterAnExportUnlessMadeAsWorkBlocks) {
  const NaivePage page = random_page(80, 30, 3, PageStyle::Text);
  BitmapHeader* image = page.to_bitmap();
  // Made as work blocks, the lists go with the teardown and are forgotten.
  int16_t r = framed(call::ImageDespeck, [] {}, [&] {
    mem_set_id(kWorkId);
    find_objects(image, 0, nullptr);
    return object_tables().count > 1 ? 0 : 5;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(work_blocks(), 0u);
  EXPECT_EQ(object_tables().list, nullptr);
  EXPECT_EQ(object_tables().capacity, 5000);
  // Otherwise they stay for the calls that work on the found objects, and
  // a failing call leaves no scratch behind.
  r = framed(call::ImageDespeck, [] {}, [&] {
    find_objects(image, 0, nullptr);
    return 0;
  });
  EXPECT_EQ(r, 0);
  EXPECT_GT(object_tables().count, 1);
  r = framed(call::ImageDespeck, [] {}, [&] {
    mem_set_id(kWorkId);
    find_objects(image, 2, [] { error_exit("stop"); });
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(work_blocks(), 0u);
  free_naive_bitmap(image);
}

}  // namespace
}  // namespace qz::test
