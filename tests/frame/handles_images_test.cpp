// Image handles: BlankImage, ImageDuplicate, FreeImage, FreeAllImages,
// TbMorePages, DebugImgStats, and the check-out of the working image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/image/model/row_turns.h"
#include "lib/image/model/tracking.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/frame/working_image.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Checks how image handles live and die: creation, copying, cutting out, freeing, and the time an
// image spends checked out as the working image. The tests look past the exports into the slot
// records, to see which id owns a block and whether a slot is filled. Handles are the lowest free
// slot numbers, so several tests predict the next handle and watch that slot while allocations are
// made to fail. The last tests nest exports inside framed calls, where an inner call must leave
// the outer working image and its state as they were.
class HandlesTest : public NaivePageTest {
 protected:
  void TearDown() override {
    FreeAllImages();
    NaivePageTest::TearDown();
  }
};

TEST_F(HandlesTest, BlankImageIsWhiteRowsOfTheWidth) {
  const int16_t h = BlankImage(100, 10, 200, 200);
  ASSERT_GE(h, 0);
  const ImageRecord* record = image_slot(h);
  ASSERT_EQ(record->bitmap->height, 10u);
  EXPECT_EQ(record->bitmap->width, 100u);
  for (uint32_t y = 0; y < 10; ++y) {
    // A blank row is one white run over the full width, closed by two zeros.
    EXPECT_EQ(row_ints(record->bitmap->lines[y].runs), (std::vector<int>{100, 0, 0}));
    EXPECT_EQ(mem_owner_id(record->bitmap->lines[y].runs), kKeepId);
  }
  EXPECT_EQ(mem_owner_id(record->bitmap), kKeepId);
  EXPECT_EQ(mem_owner_id(record), kKeepId);
  QzImageStat stat{};
  ASSERT_EQ(ImageStat(h, &stat, 0), 0);
  EXPECT_EQ(stat.x_resolution, 200);
  EXPECT_EQ(stat.y_resolution, 200);
  EXPECT_EQ(stat.file_type, 1);
  EXPECT_EQ(stat.file_flags, 4);
  EXPECT_EQ(stat.width, 100);
  EXPECT_EQ(stat.height, 10);
  EXPECT_EQ(work_blocks(), 0u);
  // Sizes that cannot be images are refused.
  EXPECT_EQ(BlankImage(-1, 10, 200, 200), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(BlankImage(10, -5, 200, 200), -1);
  // Width 0 and height 0 are images too.
  EXPECT_GE(BlankImage(0, 3, 1, 1), 0);
  EXPECT_GE(BlankImage(3, 0, 1, 1), 0);
}

// Handles run from 0 to 999. Copying needs a free slot as much as creating does, so both give 4012
// when the table is full, and a freed slot in the middle is the next one handed out.
TEST_F(HandlesTest, ThousandSlotsThenNoMoreThenReuse) {
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(BlankImage(8, 1, 300, 300), i);
  EXPECT_EQ(BlankImage(8, 1, 300, 300), -1);
  EXPECT_EQ(TbError(), 4012);
  EXPECT_EQ(ImageDuplicate(3), -1);
  EXPECT_EQ(TbError(), 4012);
  EXPECT_EQ(work_blocks(), 0u);
  EXPECT_EQ(FreeImage(5), 0);
  EXPECT_FALSE(valid_handle(5));
  EXPECT_EQ(BlankImage(8, 1, 300, 300), 5);
  EXPECT_EQ(FreeAllImages(), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(valid_handle(i));
  // Freeing with no images left is still a success.
  EXPECT_EQ(FreeAllImages(), 0);
}

TEST_F(HandlesTest, DuplicateIsIndependentOfItsSource) {
  const NaivePage page = random_page(321, 17, 3);
  const int16_t source = handle_of(page);
  ImageRecord* record = image_slot(source);
  record->x_resolution = 204;
  record->y_resolution = 196;
  record->file_type = 7;
  record->file_flags = 0x123;
  record->more_pages = 1;
  const int16_t copy = ImageDuplicate(source);
  ASSERT_GE(copy, 0);
  EXPECT_TRUE(same_page(page, page_of(copy)));
  const ImageRecord* dup = image_slot(copy);
  EXPECT_EQ(dup->x_resolution, 204);
  EXPECT_EQ(dup->y_resolution, 196);
  EXPECT_EQ(dup->file_type, 7);
  EXPECT_EQ(dup->file_flags, 0x123);
  EXPECT_EQ(dup->tracks, nullptr);
  EXPECT_NE(dup->bitmap->lines[0].runs, record->bitmap->lines[0].runs);
  // Editing either leaves the other alone.
  const int32_t all[4] = {0, 0, 321, 17};
  // The copy is painted black while the source is inverted and then freed. Had they shared rows,
  // one of the three comparisons would show the other's edit or read freed rows.
  ASSERT_EQ(BlackOut(copy, all), 0);
  EXPECT_TRUE(same_page(page, page_of(source)));
  ASSERT_EQ(ImageFlip(source, 10), 0);
  EXPECT_TRUE(same_page(NaivePage(321, 17, true), page_of(copy)));
  ASSERT_EQ(FreeImage(source), 0);
  EXPECT_TRUE(same_page(NaivePage(321, 17, true), page_of(copy)));
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(HandlesTest, BadHandles) {
  const int16_t h = BlankImage(5, 5, 1, 1);
  // 1000 is just past the last slot, while 999 is a possible handle with no image behind it; both
  // count as bad.
  for (int16_t bad : {int16_t{-1}, int16_t{1000}, int16_t{999}, int16_t{-32768}}) {
    // Clearing the error first keeps a 4005 left by the previous call from satisfying the next
    // check.
    set_last_error(0);
    EXPECT_EQ(ImageDuplicate(bad), -1);
    EXPECT_EQ(TbError(), 4005);
    set_last_error(0);
    EXPECT_EQ(FreeImage(bad), -1);
    EXPECT_EQ(TbError(), 4005);
    // The result 0 is also what a good handle without further pages gives, so a caller cannot tell
    // a bad handle from it.
    EXPECT_EQ(TbMorePages(bad), 0);
    set_last_error(0);
    EXPECT_EQ(DebugImgStats(bad), -1);
    EXPECT_EQ(TbError(), 4005);
  }
  EXPECT_EQ(TbMorePages(h), 0);
  image_slot(h)->more_pages = 1;
  EXPECT_EQ(TbMorePages(h), 1);
}

// A reserved slot has a record but no bitmap. It occupies its number, so the next image gets 1,
// and it can be freed, but an export that needs pixels refuses it like a bad handle.
TEST_F(HandlesTest, ImageObjectSlotIsReservedInAFrameOfItsOwn) {
  const int16_t h = reserve_image_slot();
  ASSERT_EQ(h, 0);
  EXPECT_NE(image_slot(h), nullptr);
  EXPECT_EQ(image_slot(h)->bitmap, nullptr);
  EXPECT_EQ(mem_owner_id(image_slot(h)), kKeepId);
  EXPECT_EQ(BlankImage(3, 3, 1, 1), 1);
  EXPECT_EQ(ImageDuplicate(h), -1);  // no image in it yet
  EXPECT_EQ(TbError(), 4005);
  EXPECT_EQ(FreeImage(h), 0);
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(HandlesTest, DebugImgStatsCountsRunsAndBytes) {
  // A run longer than 255 takes more than one byte but counts once: 10 rows of 4 bytes are 40
  // bytes, yet 10 runs.
  const int16_t h = BlankImage(300, 10, 1, 1);  // rows 255, 45, 0, 0
  shown.clear();
  EXPECT_EQ(DebugImgStats(h), 0);
  EXPECT_EQ(shown, "\nThe image is made of 10 runs, which occupy 40 bytes in run-length");
}

TEST_F(HandlesTest, FailedCreationsEmptyTheirSlot) {
  const int16_t first = BlankImage(4, 4, 1, 1);
  const NaivePage page = random_page(200, 30, 4);
  const int16_t source = handle_of(page);
  // The slots fill in order, so the creations below go to the slot after the source. The check can
  // therefore name the slot that must be empty again after each failure.
  const int16_t next = static_cast<int16_t>(source + 1);
  auto slot_empty = [&](long k) {
    EXPECT_FALSE(valid_handle(next)) << "failing after " << k;
    EXPECT_TRUE(same_page(page, page_of(source)));
  };
  EXPECT_GT(fail_each_allocation([] { return BlankImage(500, 40, 300, 300); }, slot_empty), 10);
  // The helper stops at the first success, which leaves an image in the slot. It must go before
  // the copy is tried, or the copy would land one slot further on.
  EXPECT_EQ(FreeImage(next), 0);
  EXPECT_GT(fail_each_allocation([&] { return ImageDuplicate(source); }, slot_empty), 10);
  EXPECT_TRUE(same_page(page, page_of(next)));
  EXPECT_GE(first, 0);
}

// Expected result of SubImage, pixel by pixel. The page starts white, and source positions outside
// the image are skipped, so both the pad and the overhang stay white. A height of 0 is taken as
// one row: 10 x 0 with pad 1 gives 12 x 3.
NaivePage naive_sub(const NaivePage& p, int x, int y, int w, int h, int pad) {
  if (h == 0) h = 1;
  NaivePage r(static_cast<uint32_t>(w + 2 * pad), static_cast<uint32_t>(h + 2 * pad));
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int sx = x + i;
      const int sy = y + j;
      if (sx < 0 || sy < 0 || sx >= static_cast<int>(p.width()) || sy >= static_cast<int>(p.height()))
        continue;
      r.set(static_cast<uint32_t>(pad + i), static_cast<uint32_t>(pad + j),
            p.get(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)));
    }
  }
  return r;
}

TEST_F(HandlesTest, SubImageCutsAPaddedRectangle) {
  const NaivePage page = random_page(300, 40, 8);
  const int16_t source = handle_of(page);
  image_slot(source)->x_resolution = 240;
  image_slot(source)->file_type = 3;
  struct Case {
    int x, y, w, h, pad;
  };
  // The rectangle may hang over any side or miss the image altogether. From -20,-4 with pad 2,
  // source pixel 0,0 lands at 22,6 of a 44 x 14 result; at 400,50 the cut is a white 13 x 13 page.
  for (const Case c : {Case{0, 0, 300, 40, 0}, Case{10, 5, 50, 7, 3}, Case{-20, -4, 40, 10, 2},
                       Case{280, 35, 60, 20, 0}, Case{5, 5, 10, 0, 1}, Case{400, 50, 5, 5, 4}}) {
    const int16_t cut = SubImage(source, static_cast<int16_t>(c.x), static_cast<int16_t>(c.y),
                                 static_cast<int16_t>(c.w), static_cast<int16_t>(c.h),
                                 static_cast<int16_t>(c.pad));
    ASSERT_GE(cut, 0) << c.x << "," << c.y;
    EXPECT_TRUE(same_page(naive_sub(page, c.x, c.y, c.w, c.h, c.pad), page_of(cut)))
        << c.x << "," << c.y << " " << c.w << "x" << c.h << " pad " << c.pad;
    EXPECT_EQ(image_slot(cut)->x_resolution, 240);
    EXPECT_EQ(image_slot(cut)->file_type, 3);
    FreeImage(cut);
  }
  EXPECT_TRUE(same_page(page, page_of(source)));
  const int16_t next = static_cast<int16_t>(source + 1);
  // A negative pad, a width of 0 and a negative height are refused, and so is a result that is too
  // wide: 30000 + 2 * 2000 is 34000, above 32767.
  for (const Case c : {Case{0, 0, 10, 10, -1}, Case{0, 0, 0, 10, 0}, Case{0, 0, 10, -1, 0},
                       Case{0, 0, 30000, 10, 2000}}) {
    set_last_error(0);
    EXPECT_EQ(SubImage(source, static_cast<int16_t>(c.x), static_cast<int16_t>(c.y),
                       static_cast<int16_t>(c.w), static_cast<int16_t>(c.h),
                       static_cast<int16_t>(c.pad)),
              -1);
    EXPECT_EQ(TbError(), 4006);
    EXPECT_FALSE(valid_handle(next));
  }
  EXPECT_EQ(SubImage(-1, 0, 0, 5, 5, 0), -1);
  EXPECT_EQ(TbError(), 4005);
  fail_each_allocation([&] { return SubImage(source, 3, 4, 200, 30, 2); },
                       [&](long k) {
                         EXPECT_FALSE(valid_handle(next)) << k;
                         EXPECT_TRUE(same_page(page, page_of(source))) << k;
                       });
  EXPECT_TRUE(same_page(naive_sub(page, 3, 4, 200, 30, 2), page_of(next)));
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(HandlesTest, NestedBlankImageLeavesTheWorkingImageAlone) {
  const NaivePage page = random_page(64, 9, 5);
  const int16_t h = handle_of(page);
  int16_t inner = -1;
  const int16_t result = framed(call::Enhance, [] {}, [&] {
    WorkingImageCheckout out(h, 0);
    EXPECT_TRUE(out.ok());
    BitmapHeader* const current = current_image;
    BitmapHeader* const spare = spare_image;
    // This is a copy of the header, not a pointer, so that a change made inside the same header
    // would show as well as an exchange of headers.
    const BitmapHeader before = *current_image;
    inner = BlankImage(30, 3, 1, 1);
    EXPECT_EQ(current_image, current);
    EXPECT_EQ(spare_image, spare);
    EXPECT_EQ(current_image->lines, before.lines);
    EXPECT_EQ(current_image->height, before.height);
    EXPECT_EQ(current_image->width, before.width);
    EXPECT_EQ(mem_current_id(), kKeepId);
    // An image being worked on cannot be freed or used meanwhile.
    EXPECT_EQ(FreeImage(h), -1);
    EXPECT_EQ(TbError(), 4005);
    EXPECT_EQ(ImageDuplicate(h), -1);
    return out.check_in();
  });
  // The refusals above do not spoil the outer call: a nested export that merely returns -1 with
  // 4005 leaves the outer result at 0.
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(same_page(page, page_of(h)));
  EXPECT_TRUE(same_page(NaivePage(30, 3), page_of(inner)));
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(HandlesTest, NestedExportGivesBackTheOuterWorkingState) {
  const int16_t outer = BlankImage(40, 8, 200, 100);
  // The two images differ in size and resolution, so any value of the inner one left in the outer
  // working state shows up in the checks after the flip.
  const int16_t inner = BlankImage(30, 5, 300, 300);
  ASSERT_EQ(start_tracks(image_slot(outer), 10), 0);
  const int16_t result = framed(call::Enhance, [] {}, [&] {
    WorkingImageCheckout out(outer, 0);
    EXPECT_EQ(tracked_record(), image_slot(outer));
    EXPECT_EQ(ImageFlip(inner, 1), 0);
    EXPECT_EQ(working_state().x_resolution, 200);
    EXPECT_EQ(working_state().y_resolution, 100);
    EXPECT_EQ(tracked_record(), image_slot(outer));
    EXPECT_EQ(current_image->width, 40u);
    return out.check_in();
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(tracked_record(), nullptr);
  EXPECT_EQ(image_slot(inner)->bitmap->width, 5u);  // the inner image was turned
  EXPECT_EQ(image_slot(outer)->x_resolution, 200);
}

TEST_F(HandlesTest, FailureAfterCheckOutGivesTheImageBack) {
  const NaivePage page = random_page(200, 20, 6);
  const int16_t h = handle_of(page);
  // Outermost export, plain check-out, error exit: the teardown checks in.
  int16_t result = framed(call::Enhance, [] {}, [&] {
    // There is no scoped object here to return the image. The slot stays without a bitmap until
    // the frame's teardown puts it back.
    EXPECT_EQ(image_to_working(h, 0), 0);
    EXPECT_EQ(image_slot(h)->bitmap, nullptr);
    mem_set_id(kWorkId);
    // This edit comes before the failure and survives it: the teardown returns the image as it
    // stands and does not undo finished changes.
    mirror_row(&current_image->lines[0]);
    error_exit("\nSOMETHING FAILED");
    return 0;
  });
  EXPECT_EQ(result, -1);
  NaivePage mirrored = page;
  for (uint32_t x = 0; x < 200; ++x) mirrored.set(x, 0, page.get(199 - x, 0));
  EXPECT_TRUE(same_page(mirrored, page_of(h)));
  EXPECT_EQ(work_blocks(), 0u);
  EXPECT_EQ(mem_count_blocks_with_id(kHeldId), 0u);
  // Nested export with the scoped check-out: the image is back before the
  // outer export goes on.
  result = framed(call::Enhance, [] {}, [&] {
    const int16_t inner = framed(call::ImageFlip, [] {}, [&] {
      WorkingImageCheckout out(h, 0);
      EXPECT_TRUE(out.ok());
      fatal_out_of_memory();
      return 0;
    });
    EXPECT_EQ(inner, -1);
    EXPECT_NE(image_slot(h)->bitmap, nullptr);
    return 0;
  });
  EXPECT_EQ(result, -1);  // the outer export learns of the nested failure
  EXPECT_TRUE(same_page(mirrored, page_of(h)));
  // And the handle works as before.
  EXPECT_EQ(ImageFlip(h, 200), 0);
  NaivePage flipped = page;
  // Row 0 was already mirrored before the failure, so mirroring the whole image brings it back to
  // the original. Just rows 1 to 19 differ from the first page.
  for (uint32_t y = 1; y < 20; ++y)
    for (uint32_t x = 0; x < 200; ++x) flipped.set(x, y, page.get(199 - x, y));
  EXPECT_TRUE(same_page(flipped, page_of(h)));
  EXPECT_EQ(mem_count_blocks_with_id(kHeldId), 0u);
}

}  // namespace
}  // namespace qz::test
