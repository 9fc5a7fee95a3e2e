#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

std::vector<std::string> texts;
int16_t collect(int16_t, const char* text) {
  texts.push_back(text);
  return 0;
}

class MemoryTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    texts.clear();
    MsgFctn(-1, collect);
    texts.clear();
  }
  void TearDown() override {
    mem_reset_for_tests();
    LibraryTest::TearDown();
  }
  bool sent(const std::string& t) const {
    for (const auto& s : texts)
      if (s == t) return true;
    return false;
  }
};

TEST_F(MemoryTest, ReallocNeverShrinksAndKeepsTheOwner) {
  mem_set_id(kKeepId);
  char* p = static_cast<char*>(QZ_ALLOC(16));
  std::memcpy(p, "0123456789abcdef", 16);
  EXPECT_EQ(mem_realloc(p, 16), p);
  EXPECT_EQ(mem_realloc(p, 3), p);
  mem_set_id(kWorkId);
  char* q = static_cast<char*>(mem_realloc(p, 1000));
  EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0);
  EXPECT_EQ(mem_owner_id(q), kKeepId);
  EXPECT_EQ(mem_block_size(q), 1000);
  mem_free(q);
}

TEST_F(MemoryTest, HolderIsEmptiedOnFreeAndMustBeEmptyToAllocate) {
  mem_set_id(kWorkId);
  void* holder = nullptr;
  mem_alloc_into(&holder, 10, 555);
  ASSERT_NE(holder, nullptr);
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_alloc_into(&holder, 10, 555);
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(TbError(), 4666);
  EXPECT_TRUE(sent("MALLOC ID 555, HOLDER NOT NULL!"));
  mem_set_id(kWorkId);
  if (holder) mem_free(holder);
  EXPECT_EQ(holder, nullptr);
}

TEST_F(MemoryTest, TotalsCountLiveBlocks) {
  mem_set_id(kKeepId);
  long before = mem_total(0, 0);
  void* a = QZ_ALLOC(100);
  void* b = QZ_ALLOC(50);
  EXPECT_EQ(mem_total(0, 0), before + 150);
  mem_free(a);
  mem_free(b);
  EXPECT_EQ(mem_total(0, 0), before);
}

TEST_F(MemoryTest, TrailingBreachScramblesMemory) {
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_set_id(kWorkId);
    char* p = static_cast<char*>(mem_alloc(8, "test", 4242));
    p[8] = 'x';  // one byte past the caller bytes: the guard byte
    mem_free(p);
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(sent("\nMALLOC ID 4242 (8byte) -- TRAILING EDGE BREACH"));
  EXPECT_TRUE(sent("MEMORY SCRAMBLED"));
  EXPECT_TRUE(sent("\nClarvex HARD error Encountered -- PLEASE REPORT THIS MESSAGE!"));
  EXPECT_TRUE(mem_scrambled());
  EXPECT_EQ(mem_alloc(10, "x", 1), nullptr);
}

TEST_F(MemoryTest, LeadingBreachIsAHardErrorWithoutScrambling) {
  mem_set_id(kKeepId);
  char* p = static_cast<char*>(mem_alloc(8, "test", 77));
  uint32_t saved;
  std::memcpy(&saved, p - 4, 4);
  std::memset(p - 4, 0, 4);  // the guard word sits right before the bytes
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_free(p);
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(sent("\nMALLOC ID 77 (8byte) -- LEADING EDGE BREACH"));
  EXPECT_TRUE(sent("MEMORY SCRAMBLED"));
  EXPECT_FALSE(mem_scrambled());
  std::memcpy(p - 4, &saved, 4);
  mem_free(p);
}

TEST_F(MemoryTest, ExhaustedHeapIsFatalOutOfMemory) {
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_set_id(kWorkId);
    (void)QZ_ALLOC(10);
    mem_fail_after(0);
    (void)QZ_ALLOC(10);
    return 0;
  });
  mem_fail_after(-1);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(TbError(), 4001);
  EXPECT_TRUE(sent("\nFATAL: OUT OF MEMORY"));
  EXPECT_EQ(work_blocks(), 0u);
}

TEST_F(MemoryTest, ReportTotalsTexts) {
  mem_report_totals();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("\nAttempted to allocate ", 0), 0u);
  EXPECT_EQ(texts[1].rfind("\nGross total of ", 0), 0u);
  EXPECT_NE(texts[2].find(" BYTES WERE MALLOC()'D DURING EXECUTION\n"), std::string::npos);
}

// A grown block counts as a request of its new size in the totals.
TEST_F(MemoryTest, ReallocCountsInTheTotals) {
  auto gross = [&] {
    texts.clear();
    mem_report_totals();
    return std::stol(texts.at(1).substr(std::strlen("\nGross total of ")));
  };
  mem_set_id(kKeepId);
  long before = gross();
  void* p = QZ_ALLOC(100);
  p = mem_realloc(p, 300);
  long after = gross();
  EXPECT_EQ(texts[0], "\nAttempted to allocate 300 bytes\n");
  EXPECT_EQ(after - before, 400);
  mem_free(p);
}

TEST_F(MemoryTest, BulkFreeByMallocId) {
  mem_set_id(kKeepId);
  void* a = mem_alloc(4, "x", 901);
  void* b = mem_alloc(4, "x", 902);
  mem_free_by_malloc_id(901);
  EXPECT_EQ(mem_block_size(b), 4);
  EXPECT_EQ(mem_total(901, 901), 0);
  (void)a;
  mem_free(b);
}

// ---- Owner lists: freeing by id visits the blocks of that id ---------------

constexpr int32_t kIdA = 4321;
constexpr int32_t kIdB = 4322;

// The guard word sits in the four bytes right before the caller bytes.
void break_leading_guard(void* p, uint32_t* saved) {
  std::memcpy(saved, static_cast<char*>(p) - 4, 4);
  std::memset(static_cast<char*>(p) - 4, 0, 4);
}
void mend_leading_guard(void* p, uint32_t saved) { std::memcpy(static_cast<char*>(p) - 4, &saved, 4); }

TEST_F(MemoryTest, SetOwnerIdMovesBlocksBetweenTheIdsFreedInBulk) {
  mem_set_id(kIdA);
  void* a[4] = {};
  for (void*& holder : a) mem_alloc_into(&holder, 8, 600);
  mem_set_id(kIdB);
  void* b[3] = {};
  for (void*& holder : b) mem_alloc_into(&holder, 8, 601);
  EXPECT_EQ(mem_count_blocks_with_id(kIdA), 4u);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 3u);

  EXPECT_EQ(mem_set_owner_id(a[1], kIdB), kIdA);
  EXPECT_EQ(mem_set_owner_id(b[2], kIdA), kIdB);
  EXPECT_EQ(mem_set_owner_id(a[3], kIdA), kIdA);  // to its own id: stays
  EXPECT_EQ(mem_set_owner_id(a[2], kIdB), kIdA);  // there and back again
  EXPECT_EQ(mem_set_owner_id(a[2], kIdA), kIdB);
  EXPECT_EQ(mem_owner_id(a[1]), kIdB);
  EXPECT_EQ(mem_owner_id(b[2]), kIdA);
  EXPECT_EQ(mem_count_blocks_with_id(kIdA), 4u);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 3u);

  mem_set_id(kIdA);
  mem_free_current();  // a[0], a[2], a[3] and b[2]; the holders are emptied
  EXPECT_EQ(a[0], nullptr);
  EXPECT_EQ(a[2], nullptr);
  EXPECT_EQ(a[3], nullptr);
  EXPECT_EQ(b[2], nullptr);
  ASSERT_NE(a[1], nullptr);
  ASSERT_NE(b[0], nullptr);
  ASSERT_NE(b[1], nullptr);
  EXPECT_EQ(mem_count_blocks_with_id(kIdA), 0u);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 3u);
  EXPECT_EQ(mem_block_size(a[1]), 8);

  mem_set_id(kIdB);
  mem_free_current();
  EXPECT_EQ(a[1], nullptr);
  EXPECT_EQ(b[0], nullptr);
  EXPECT_EQ(b[1], nullptr);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 0u);
}

TEST_F(MemoryTest, GrownBlockStaysWithItsIdThroughFreesByOtherIds) {
  mem_set_id(kIdA);
  void* holder = nullptr;
  mem_alloc_into(&holder, 10, 610);
  std::memcpy(holder, "abcdefghij", 10);
  mem_set_owner_id(holder, kIdB);
  mem_set_id(kIdA);  // the current id differs from the block's
  void* grown = mem_realloc(holder, 500);
  EXPECT_EQ(holder, grown);  // the holder follows the grown block
  EXPECT_EQ(mem_owner_id(grown), kIdB);
  EXPECT_EQ(mem_count_blocks_with_id(kIdA), 0u);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 1u);
  mem_free_current();  // id A: the grown block is not among its blocks
  EXPECT_EQ(mem_block_size(grown), 500);
  EXPECT_EQ(std::memcmp(grown, "abcdefghij", 10), 0);

  // Moved again after growing, and freed with its new id.
  mem_set_owner_id(grown, kIdA);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 0u);
  mem_free_current();
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(mem_count_blocks_with_id(kIdA), 0u);
}

// A block of the call's work id that was overrun is caught when the
// export's teardown frees it, with the same texts as a plain free.
TEST_F(MemoryTest, TeardownReportsAnOverrunWorkBlock) {
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_set_id(kWorkId);
    char* p = static_cast<char*>(mem_alloc(8, "test", 4243));
    p[8] = 'x';
    return 0;
  });
  (void)r;
  EXPECT_TRUE(sent("\nMALLOC ID 4243 (8byte) -- TRAILING EDGE BREACH"));
  EXPECT_TRUE(sent("MEMORY SCRAMBLED"));
  EXPECT_TRUE(sent("\nClarvex HARD error Encountered -- PLEASE REPORT THIS MESSAGE!"));
  EXPECT_TRUE(mem_scrambled());
}

// A block moved to the work id during the call goes with the teardown and
// has its guards checked there.
TEST_F(MemoryTest, TeardownChecksBlocksHandedToTheWorkId) {
  mem_set_id(kKeepId);
  char* p = static_cast<char*>(mem_alloc(8, "test", 4244));
  uint32_t saved = 0;
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_set_owner_id(p, kWorkId);
    break_leading_guard(p, &saved);
    return 0;
  });
  (void)r;
  EXPECT_TRUE(sent("\nMALLOC ID 4244 (8byte) -- LEADING EDGE BREACH"));
  EXPECT_TRUE(sent("MEMORY SCRAMBLED"));
  EXPECT_FALSE(mem_scrambled());
  mend_leading_guard(p, saved);
  mem_free(p);
}

// The teardown checks the call's own blocks only: a broken block kept from
// earlier is left for mem_verify_all (TbDebug(4)) to find.
TEST_F(MemoryTest, TeardownLeavesOtherIdsToTheFullVerification) {
  mem_set_id(kKeepId);
  char* p = static_cast<char*>(mem_alloc(8, "test", 4245));
  uint32_t saved = 0;
  break_leading_guard(p, &saved);
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_set_id(kWorkId);
    (void)QZ_ALLOC(16);
    return 0;
  });
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(TbDebug(4), -1);
  EXPECT_TRUE(sent("\nMALLOC ID 4245 (8byte) -- LEADING EDGE BREACH"));
  EXPECT_TRUE(sent("MEMORY SCRAMBLED"));
  mend_leading_guard(p, saved);
  mem_free(p);
}

// Freeing by id meets the blocks newest first, as a walk of every block
// did, however they were moved between ids and grown: the first broken
// block it meets is the one reported. Every block of id A is broken; each
// round mends the block reported and frees the next ones up to the next
// broken block, so the rounds list the blocks in the order of the walk.
TEST_F(MemoryTest, FreeingByIdMeetsTheBlocksNewestFirst) {
  constexpr int kBlocks = 90;
  std::vector<void*> block(kBlocks);
  std::vector<long> stamp(kBlocks);  // creation order of the live block
  long clock = 0;
  for (int i = 0; i < kBlocks; ++i) {
    mem_set_id(i % 3 ? kIdA : kIdB);
    block[i] = mem_alloc(8, "order", 7000 + i);
    stamp[i] = clock++;
  }
  std::mt19937 random(12345);
  for (int step = 0; step < 400; ++step) {
    const int i = static_cast<int>(random() % kBlocks);
    switch (random() % 3) {
      case 0: mem_set_owner_id(block[i], kIdA); break;
      case 1: mem_set_owner_id(block[i], kIdB); break;
      default:
        mem_set_id(random() % 2 ? kIdA : kIdB);  // realloc ignores the current id
        block[i] = mem_realloc(block[i], 8 + step);
        stamp[i] = clock++;
    }
  }
  std::vector<int> expected;
  size_t in_b = 0;
  for (int i = 0; i < kBlocks; ++i) {
    if (mem_owner_id(block[i]) == kIdA) expected.push_back(i);
    else ++in_b;
  }
  std::sort(expected.begin(), expected.end(), [&](int x, int y) { return stamp[x] > stamp[y]; });
  ASSERT_EQ(mem_count_blocks_with_id(kIdA), expected.size());
  ASSERT_GT(expected.size(), 10u);

  std::map<int, uint32_t> saved;
  for (int i : expected) break_leading_guard(block[i], &saved[i]);
  std::vector<int> met;
  for (size_t round = 0; round <= expected.size(); ++round) {
    texts.clear();
    framed(call::ImageStat, [] {}, [&] {
      mem_set_id(kIdA);
      mem_free_current();
      return 0;
    });
    int id = -1;
    for (const auto& t : texts) {
      long size = 0;
      if (std::sscanf(t.c_str(), "\nMALLOC ID %d (%ldbyte) -- LEADING EDGE BREACH", &id, &size) == 2) break;
      id = -1;
    }
    if (id < 0) break;
    const int i = id - 7000;
    ASSERT_TRUE(saved.count(i)) << id;
    mend_leading_guard(block[i], saved[i]);
    met.push_back(i);
  }
  EXPECT_EQ(met, expected);
  EXPECT_EQ(mem_count_blocks_with_id(kIdA), 0u);
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), in_b);
  mem_set_id(kIdB);
  mem_free_current();
  EXPECT_EQ(mem_count_blocks_with_id(kIdB), 0u);
}

// Ids beyond the first few go to the owner map; they behave the same.
TEST_F(MemoryTest, ManyIdsEachFreeTheirOwnBlocks) {
  constexpr int kIds = 40;
  std::vector<void*> holders(kIds * 3, nullptr);
  for (int k = 0; k < kIds; ++k) {
    mem_set_id(5000 + k);
    for (int j = 0; j < 3; ++j) mem_alloc_into(&holders[k * 3 + j], 4, 620);
  }
  for (int k = 0; k < kIds; ++k) EXPECT_EQ(mem_count_blocks_with_id(5000 + k), 3u);
  for (int k = 0; k < kIds; k += 2) {
    mem_set_id(5000 + k);
    mem_free_current();
  }
  for (int k = 0; k < kIds; ++k) {
    const bool freed = k % 2 == 0;
    EXPECT_EQ(mem_count_blocks_with_id(5000 + k), freed ? 0u : 3u) << k;
    EXPECT_EQ(holders[k * 3] == nullptr, freed) << k;
  }
  EXPECT_EQ(mem_count_blocks_with_id(9999), 0u);  // an id never seen
  for (int k = 1; k < kIds; k += 2) {
    mem_set_id(5000 + k);
    mem_free_current();
  }
  for (void* h : holders) EXPECT_EQ(h, nullptr);
}

}  // namespace
}  // namespace qz::test
