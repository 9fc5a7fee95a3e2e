// Rows of a rebuilt page carved from shared chunks (BlockCarver, through
// PageStager) against rows that are system blocks of their own
// (test_hooks().blocks_not_carved): the same bytes, owner ids, block counts
// and bytes in use, on random pages and every corpus page, and no chunk
// left once the pages are freed, whatever happens to the rows after.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/handles_helpers.h"
#include "kit/alloc_failure.h"
#include "kit/naive_page.h"
#include "kit/page_regression.h"
#include "kit/random_page.h"
#include "kit/row_bytes.h"
#include "lib/base/memory.h"
#include "lib/base/test_hooks.h"
#include "lib/clean/dilate.h"
#include "lib/frame/session.h"
#include "lib/image/io/image_table.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/image_logic.h"
#include "lib/image/model/page_stager.h"
#include "lib/image/model/run_bytes.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

class CarvedRowsTest : public NaivePageTest {
 protected:
  void SetUp() override {
    NaivePageTest::SetUp();
    chunks_ = mem_chunk_count();
    id_ = mem_current_id();
  }
  void TearDown() override {
    test_hooks().blocks_not_carved = false;
    dilate_use_spans_only_for_tests(false);
    EXPECT_EQ(mem_chunk_count(), chunks_) << "chunks left over";
    mem_set_id(id_);
    NaivePageTest::TearDown();
  }
  size_t chunks_ = 0;
  int32_t id_ = 0;
};

// What a rebuilt page leaves: its rows' bytes and owners, the array's
// owner, and the allocator's counts against those before.
struct Outcome {
  std::vector<std::vector<uint8_t>> rows;
  std::vector<long> numbers;
  bool operator==(const Outcome&) const = default;
};

template <class Step>
Outcome rebuilt(const BitmapHeader& page, bool carved, Step step) {
  test_hooks().blocks_not_carved = !carved;
  BitmapHeader* b = copy_bitmap(&page);
  for (uint32_t y = 0; y < b->height; ++y) mem_set_owner_id(b->lines[y].runs, kHeldId);
  const size_t blocks = mem_count_blocks();
  const long in_use = mem_in_use();
  mem_reset_peak();
  step(b);
  Outcome o;
  o.rows = row_bytes(*b);
  o.numbers = {static_cast<long>(mem_count_blocks()) - static_cast<long>(blocks), mem_in_use() - in_use,
               mem_peak() - in_use, mem_owner_id(b->lines)};
  for (uint32_t y = 0; y < b->height; ++y) {
    o.numbers.push_back(mem_owner_id(b->lines[y].runs));
    o.numbers.push_back(mem_block_size(b->lines[y].runs));
  }
  mem_verify_all();
  const size_t chunks = mem_chunk_count();
  free_bitmap(b, true);
  if (carved && mem_carving_built() && page.height > 200) {
    EXPECT_GT(chunks, mem_chunk_count());
  }
  test_hooks().blocks_not_carved = false;
  return o;
}

// Growth by 2 on rows of bits (the grow and erode exports' path) and
// erosion by 2 on spans; unless quick, erosion on rows of bits and a chain
// of steps both ways too.
void expect_carving_changes_nothing(const BitmapHeader& page, const std::string& what, bool quick) {
  const auto grow = [](BitmapHeader* b) { dilate_image(b, 2, 0, nullptr); };
  const auto erode = [](BitmapHeader* b) { dilate_image(b, 0, 2, nullptr); };
  const auto chain = [](BitmapHeader* b) { dilate_image(b, 0, 0, "H3v2"); };
  EXPECT_TRUE(rebuilt(page, true, grow) == rebuilt(page, false, grow)) << what << " grow";
  if (!quick) {
    EXPECT_TRUE(rebuilt(page, true, erode) == rebuilt(page, false, erode)) << what << " erode";
  }
  dilate_use_spans_only_for_tests(true);
  EXPECT_TRUE(rebuilt(page, true, erode) == rebuilt(page, false, erode)) << what << " spans erode";
  if (!quick) {
    EXPECT_TRUE(rebuilt(page, true, chain) == rebuilt(page, false, chain)) << what << " spans H3v2";
    dilate_use_spans_only_for_tests(false);
    EXPECT_TRUE(rebuilt(page, true, chain) == rebuilt(page, false, chain)) << what << " H3v2";
  }
  dilate_use_spans_only_for_tests(false);
}

TEST_F(CarvedRowsTest, GrowAndErodeGiveTheSameRowsIdsAndCountsCarvedOrNot) {
  // Where nothing is carved (sanitizer builds) both ways are one way.
  if (!mem_carving_built()) GTEST_SKIP() << "every block is a system block here";
  std::mt19937_64 rng(4242);
  for (uint32_t w : {1u, 65u, 700u, 3000u}) {
    const NaivePage page = random_page(w, 1 + static_cast<uint32_t>(rng() % 400), rng(),
                                       static_cast<PageStyle>(rng() % 4));
    BitmapHeader* b = page.to_bitmap(0);
    expect_carving_changes_nothing(*b, std::to_string(w), false);
    free_naive_bitmap(b);
  }
  const std::vector<std::string>& pages = present_corpus_pages();
  if (pages.empty()) GTEST_SKIP() << kNoSharedPages;
  for (const std::string& id : pages) {
    const int16_t handle = TbLoadImage(page_file(id).c_str(), nullptr);
    ASSERT_GE(handle, 0) << id;
    expect_carving_changes_nothing(*image_slot(handle)->bitmap, id, true);
    FreeImage(handle);
  }
}

// Builds the page's rows again through set_row, each row inverted.
void invert_by_stager(BitmapHeader* h, uint32_t throw_at = UINT32_MAX) {
  PageStager stager(h);
  RunWriter writer;
  for (uint32_t y = 0; y < h->height; ++y) {
    if (y == throw_at) throw std::runtime_error("stop");
    writer.reset();
    RunReader reader(h->lines[y].runs);
    bool black = true;  // the first run (white) becomes black
    uint32_t length = 0;
    while (reader.next(length)) {
      writer.add(black ? kBlack : kWhite, length);
      black = !black;
    }
    stager.set_row(y, writer);
  }
  stager.commit();
}

TEST_F(CarvedRowsTest, StagedRowsAreTheSameCarvedOrNotAndAnAbortLeavesNothing) {
  const NaivePage page = random_page(500, 900, 77, PageStyle::Noise);
  BitmapHeader* b = page.to_bitmap(0);
  const auto invert = [](BitmapHeader* h) { invert_by_stager(h); };
  EXPECT_TRUE(rebuilt(*b, true, invert) == rebuilt(*b, false, invert));
  const Outcome twice = rebuilt(*b, true, [](BitmapHeader* h) {
    invert_by_stager(h);
    invert_by_stager(h);
  });
  EXPECT_EQ(twice.rows, row_bytes(*b));
  // An exception, and an allocation failing, part way through: the page is
  // as it was and every row built is freed with its chunk.
  for (bool carved : {true, false}) {
    test_hooks().blocks_not_carved = !carved;
    const size_t blocks = mem_count_blocks();
    const long in_use = mem_in_use();
    const std::vector<std::vector<uint8_t>> before = row_bytes(*b);
    EXPECT_THROW(invert_by_stager(b, 700), std::runtime_error);
    EXPECT_EQ(row_bytes(*b), before);
    for (long k : {3L, 500L}) {
      EXPECT_TRUE(fails_after_allocations(k, [&] { invert_by_stager(b); }));
      EXPECT_EQ(row_bytes(*b), before);
    }
    EXPECT_EQ(mem_count_blocks(), blocks);
    EXPECT_EQ(mem_in_use(), in_use);
    EXPECT_EQ(mem_chunk_count(), chunks_);
  }
  free_naive_bitmap(b);
}

// Rows handed to another owner outlive the stager and the page; freed
// later, out of order, they give back the last chunks.
TEST_F(CarvedRowsTest, RowsHandedOverOutliveThePageAndReleaseTheirChunksLast) {
  const NaivePage page = random_page(800, 1500, 9, PageStyle::Noise);
  BitmapHeader* b = page.to_bitmap(0);
  grow_horizontal(b, 2);
  // Every 50th row kept under another id, the page taken apart otherwise.
  std::vector<uint8_t*> kept;
  std::vector<std::vector<uint8_t>> kept_bytes;
  const std::vector<std::vector<uint8_t>> rows = row_bytes(*b);
  for (uint32_t y = 0; y < b->height; y += 50) {
    kept.push_back(b->lines[y].runs);
    kept_bytes.push_back(rows[y]);
    mem_set_owner_id(b->lines[y].runs, 70003);
    b->lines[y].runs = nullptr;
  }
  free_naive_bitmap(b);
  if (mem_carving_built()) {
    EXPECT_GT(mem_chunk_count(), chunks_);
  }
  std::vector<size_t> order(kept.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (size_t i = 0; i < order.size(); ++i) {
    // The rows still live are intact (their chunks were not given back).
    for (size_t j = i; j < order.size(); ++j) {
      ASSERT_EQ(mem_owner_id(kept[order[j]]), 70003);
      const std::vector<int> ints = row_ints(kept[order[j]]);
      ASSERT_EQ(std::vector<uint8_t>(ints.begin(), ints.end()), kept_bytes[order[j]]) << j;
    }
    mem_verify_all();
    mem_free(kept[order[i]]);
  }
  EXPECT_EQ(mem_chunk_count(), chunks_);
}

}  // namespace
}  // namespace qz::test
