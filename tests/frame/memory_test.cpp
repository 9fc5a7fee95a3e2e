#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
}  // namespace qz::test
