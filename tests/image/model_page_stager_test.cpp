// Whole-page rebuilds through PageStager: commit swaps the new rows in with
// the old owners; abandoning (an exception, a failed allocation) leaves the
// page as it was and no tracked block behind.
#include <gtest/gtest.h>

#include <vector>

#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/random_page.h"
#include "lib/base/memory.h"
#include "lib/frame/session.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "lib/image/model/run_cursor.h"

namespace qz::test {
namespace {

using PageStagerTest = NaivePageTest;

// A step that transposes the page (its size changes) through the stager,
// reading the old rows with the run range.
void transpose_step(BitmapHeader* h) {
  std::vector<std::vector<uint8_t>> pixels(h->height, std::vector<uint8_t>(h->width, 0));
  for (uint32_t y = 0; y < h->height; ++y) {
    for (qz::Run r : black_runs(h->lines[y])) {
      for (uint32_t x = r.start; x < r.end(); ++x) pixels[y][x] = 1;
    }
  }
  PageStager stager(h, h->height, h->width);
  RunWriter writer;
  for (uint32_t x = 0; x < h->width; ++x) {
    writer.reset();
    for (uint32_t y = 0; y < h->height; ++y) writer.add(pixels[y][x] ? kBlack : kWhite, 1);
    stager.set_row(x, writer);
  }
  stager.commit();
}

// What the page's record looks like, to see that it did not change.
struct Snapshot {
  explicit Snapshot(const BitmapHeader& h) : header(h) {
    for (uint32_t y = 0; y < h.height; ++y) {
      rows.push_back(h.lines[y].runs);
      bytes.push_back(row_ints(h.lines[y].runs));
    }
  }
  void expect_same(const BitmapHeader& h) const {
    EXPECT_EQ(h.lines, header.lines);
    EXPECT_EQ(h.width, header.width);
    EXPECT_EQ(h.height, header.height);
    EXPECT_EQ(h.transpose_stale, header.transpose_stale);
    for (uint32_t y = 0; y < h.height && y < rows.size(); ++y) {
      EXPECT_EQ(h.lines[y].runs, rows[y]) << "row " << y;
      EXPECT_EQ(row_ints(h.lines[y].runs), bytes[y]) << "row " << y;
    }
  }
  BitmapHeader header;
  std::vector<uint8_t*> rows;
  std::vector<std::vector<int>> bytes;
};

TEST_F(PageStagerTest, CommitSwapsInTheNewPageWithTheOldOwners) {
  const NaivePage page = random_page(37, 23, 4);
  mem_set_id(kKeepId);
  BitmapHeader* h = page.to_bitmap();
  h->transpose_stale = 0;
  mem_set_owner_id(h->lines, kKeepId);
  for (uint32_t y = 0; y < h->height; ++y) mem_set_owner_id(h->lines[y].runs, kHeldId);
  const size_t blocks = mem_count_blocks();

  mem_set_id(kWorkId);  // the step's blocks are work blocks until commit
  transpose_step(h);
  mem_set_id(kKeepId);

  EXPECT_EQ(h->width, 23u);
  EXPECT_EQ(h->height, 37u);
  EXPECT_EQ(h->transpose_stale, 1u);
  EXPECT_TRUE(same_page(page.transposed(), NaivePage::from_bitmap(*h)));
  EXPECT_EQ(mem_owner_id(h->lines), kKeepId);
  for (uint32_t y = 0; y < h->height; ++y) {
    const LineRecord& line = h->lines[y];
    EXPECT_EQ(mem_owner_id(line.runs), kHeldId) << "row " << y;
    LineRecord rewound = line;
    line_cursor_rewind(&rewound);
    EXPECT_EQ(line.pos, rewound.pos) << "row " << y;
    EXPECT_EQ(line.cur, rewound.cur) << "row " << y;
    EXPECT_EQ(line.at_end, 0u);
  }
  // The old rows and array are gone: 14 more rows, nothing else.
  EXPECT_EQ(mem_count_blocks(), blocks + 37 - 23);
  EXPECT_EQ(work_blocks(), 0u);
  free_naive_bitmap(h);
}

// The stager going away without commit, through an exception or an early
// return, frees all it built and leaves the page alone.
TEST_F(PageStagerTest, AbandonedStagerLeavesThePageAsItWas) {
  const NaivePage page = random_page(40, 12, 9);
  BitmapHeader* h = page.to_bitmap();
  const Snapshot before(*h);
  const size_t blocks = mem_count_blocks();
  for (bool by_exception : {true, false}) {
    auto step = [&] {
      PageStager stager(h, 60, 5);
      RunWriter writer;
      for (uint32_t y = 0; y < 3; ++y) {
        writer.reset();
        writer.add(kBlack, 20 + y);
        stager.set_row(y, writer);
      }
      stager.adopt_row(4, writer.new_block(3));
      EXPECT_EQ(mem_count_blocks(), blocks + 5);
      if (by_exception) long_jump(2);
    };
    if (by_exception) {
      EXPECT_THROW(step(), LongJump);
      set_abort_code(0);
    } else {
      step();
    }
    EXPECT_EQ(mem_count_blocks(), blocks) << (by_exception ? "exception" : "no commit");
    before.expect_same(*h);
  }
  EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*h)));
  free_naive_bitmap(h);
}

// Memory running out at any allocation of the step: the page is as it
// was and the step left no block behind (without the caller freeing any).
TEST_F(PageStagerTest, OutOfMemoryAtAnyPointLeavesThePageAsItWas) {
  const NaivePage page = random_page(30, 17, 21);
  long attempts = 0;
  for (long k = 0;; ++k) {
    ++attempts;
    mem_set_id(kKeepId);
    BitmapHeader* h = page.to_bitmap();
    const Snapshot before(*h);
    const size_t blocks = mem_count_blocks();
    const bool failed = fails_after_allocations(k, [&] { transpose_step(h); });
    mem_set_id(kKeepId);
    if (failed) {
      EXPECT_EQ(mem_count_blocks(), blocks) << "failing after " << k;
      before.expect_same(*h);
    } else {
      EXPECT_TRUE(same_page(page.transposed(), NaivePage::from_bitmap(*h)));
      EXPECT_EQ(mem_owner_id(h->lines[0].runs), kKeepId);
    }
    EXPECT_EQ(work_blocks(), 0u) << "failing after " << k;
    free_naive_bitmap(h);
    if (!failed) break;
  }
  EXPECT_EQ(attempts, 1 + 1 + 30) << "the line array and every row";
}

// A copy that runs out of memory at any allocation leaves no block of it
// behind, its header included.
TEST_F(PageStagerTest, CopyOutOfMemoryLeavesNothingBehind) {
  const NaivePage page = random_page(30, 17, 22);
  mem_set_id(kKeepId);
  BitmapHeader* h = page.to_bitmap();
  for (long k = 0;; ++k) {
    const size_t blocks = work_blocks();
    BitmapHeader* copy = nullptr;
    const bool failed = fails_after_allocations(k, [&] { copy = copy_bitmap(h); });
    mem_set_id(kKeepId);
    if (!failed) {
      EXPECT_TRUE(same_page(page, NaivePage::from_bitmap(*copy)));
      free_bitmap(copy, true);
      break;
    }
    EXPECT_EQ(work_blocks(), blocks) << "failing after " << k;
  }
  free_naive_bitmap(h);
}

TEST_F(PageStagerTest, RowsReplacedPaddedOrLeftUnset) {
  const NaivePage page = random_page(16, 4, 2);
  BitmapHeader* h = page.to_bitmap();
  {
    PageStager stager(h);
    EXPECT_EQ(stager.width(), 16u);
    EXPECT_EQ(stager.height(), 4u);
    RunWriter writer;
    writer.add(kBlack, 16);
    stager.set_row(0, writer);
    writer.reset();
    writer.add(kBlack, 2);
    stager.set_row(0, writer);  // replaces the first; finished white up to 16
    EXPECT_EQ(row_ints(stager.row(0).runs), (std::vector<int>{0, 2, 14, 0, 0}));
    EXPECT_EQ(mem_block_size(stager.row(0).runs), 5 + static_cast<long>(PageStager::kRowSpare));
    writer.reset();
    writer.add(kBlack, 3);
    writer.finish();  // a finished row is taken as it is
    stager.set_row(1, writer);
    stager.adopt_row(3, writer.new_block(0));
    stager.commit();
  }
  EXPECT_EQ(row_ints(h->lines[0].runs), (std::vector<int>{0, 2, 14, 0, 0}));
  EXPECT_EQ(row_ints(h->lines[1].runs), (std::vector<int>{0, 3, 0, 0}));
  EXPECT_EQ(h->lines[2].runs, nullptr);
  EXPECT_EQ(h->lines[2].at_end, 1u);
  EXPECT_EQ(row_ints(h->lines[3].runs), (std::vector<int>{0, 3, 0, 0}));
  free_naive_bitmap(h);
}

// Rows a caller lent the image are kept; the new rows then take the line
// array's owner. A page without a line array keeps the ids the new blocks
// were made with.
TEST_F(PageStagerTest, LentRowsAndMissingArrays) {
  std::vector<uint8_t> lent = {3, 2, 0, 0};
  mem_set_id(kKeepId);
  auto* lines = static_cast<LineRecord*>(QZ_ALLOC(2 * sizeof(LineRecord)));
  lines[0] = LineRecord{};
  lines[1] = LineRecord{};
  lines[0].runs = lent.data();
  lines[1].runs = lent.data();
  BitmapHeader h{2, 5, lines, 1};
  mem_set_id(kWorkId);
  {
    PageStager stager(&h, 4, 1);
    stager.keep_old_rows();
    RunWriter writer;
    writer.add(kBlack, 4);
    stager.set_row(0, writer);
    stager.commit();
  }
  EXPECT_EQ(lent, (std::vector<uint8_t>{3, 2, 0, 0}));
  EXPECT_EQ(mem_owner_id(h.lines), kKeepId);
  EXPECT_EQ(mem_owner_id(h.lines[0].runs), kKeepId);
  EXPECT_EQ(row_ints(h.lines[0].runs), (std::vector<int>{0, 4, 0, 0}));
  mem_free(h.lines[0].runs);
  mem_free(h.lines);

  BitmapHeader bare{3, 0, nullptr, 1};
  mem_set_id(kKeepId);
  {
    PageStager stager(&bare, 2, 3);
    RunWriter writer;
    for (uint32_t y = 0; y < 3; ++y) {
      writer.reset();
      stager.set_row(y, writer);
    }
    stager.commit();
  }
  ASSERT_NE(bare.lines, nullptr);
  EXPECT_EQ(mem_owner_id(bare.lines), kKeepId);
  EXPECT_EQ(row_ints(bare.lines[2].runs), (std::vector<int>{2, 0, 0}));
  for (uint32_t y = 0; y < bare.height; ++y) mem_free(bare.lines[y].runs);
  mem_free(bare.lines);
}

}  // namespace
}  // namespace qz::test

namespace qz::test {
namespace {

// The whole-page step of docs/architecture.md, word for word: it must build
// and mirror every row, so the notes stay true.
void mirror_page(BitmapHeader* page) {
  PageStager stager(page);  // new rows go beside the page
  RunWriter writer;
  for (uint32_t y = 0; y < page->height; ++y) {
    check_abort();
    std::vector<qz::Run> row;
    for (qz::Run r : runs(page->lines[y])) row.push_back(r);
    writer.reset();
    writer.fill_to(page->width - (row.empty() ? 0 : row.back().end()));
    for (auto r = row.rbegin(); r != row.rend(); ++r) writer.add(r->colour, r->length);
    writer.fill_to(page->width);
    stager.set_row(y, writer);
  }
  stager.commit();  // cannot fail: the page changes here
}

TEST_F(PageStagerTest, TheArchitectureNotesExampleMirrorsThePage) {
  for (PageStyle style : {PageStyle::Text, PageStyle::Noise, PageStyle::Mixed}) {
    const NaivePage page = random_page(131, 40, 5, style);
    BitmapHeader* header = page.to_bitmap();
    mirror_page(header);
    NaivePage expected = page;
    for (uint32_t y = 0; y < page.height(); ++y)
      for (uint32_t x = 0; x < page.width(); ++x) expected.set(x, y, page.get(page.width() - 1 - x, y));
    EXPECT_TRUE(same_page(expected, NaivePage::from_bitmap(*header)));
    free_naive_bitmap(header);
  }
}

}  // namespace
}  // namespace qz::test
