// Blocks carved from shared chunks (BlockCarver): each is a whole tracked
// block to every call of the allocator, the same in what the calls answer
// as an ordinary block, and a chunk goes back to the system exactly when
// its last block is freed and no carver cuts from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/test_hooks.h"
#include "lib/frame/session.h"

namespace qz::test {

namespace {

std::vector<std::string> texts;
int16_t collect(int16_t, const char* text) {
  texts.push_back(text);
  return 0;
}

class BlockCarverTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    MsgFctn(-1, collect);
    texts.clear();
    blocks_ = mem_count_blocks();
    in_use_ = mem_in_use();
    chunks_ = mem_chunk_count();
    id_ = mem_current_id();
  }
  void TearDown() override {
    test_hooks().blocks_not_carved = false;
    mem_fail_after(-1);
    mem_reset_for_tests();
    mem_set_id(id_);
    LibraryTest::TearDown();
  }
  // Everything the test made is gone again.
  void expect_all_back() const {
    EXPECT_EQ(mem_count_blocks(), blocks_);
    EXPECT_EQ(mem_in_use(), in_use_);
    EXPECT_EQ(mem_chunk_count(), chunks_);
  }
  bool sent(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }

  size_t blocks_ = 0;
  long in_use_ = 0;
  size_t chunks_ = 0;
  int32_t id_ = 0;
};

// The chunks that must be live: those of the live blocks and the carver's.
size_t chunks_needed(const std::vector<void*>& live, const void* carver_chunk) {
  std::set<const void*> chunks;
  for (void* p : live) {
    if (p && mem_chunk_of(p)) chunks.insert(mem_chunk_of(p));
  }
  if (carver_chunk) chunks.insert(carver_chunk);
  return chunks.size();
}

// A run of allocator calls on carved blocks, written down as the calls
// answer: sizes, owners, counts, bytes in use, the peak, the contents
// after a grow and what the frees by id leave. When opened, most blocks
// are made by opening room larger than the block, writing all of it and
// closing it on the block's bytes (alloc where no room is carved).
std::vector<long> carved_trace(bool opened = false) {
  std::vector<long> t;
  const long peak_base = mem_in_use();
  mem_reset_peak();
  const size_t base_blocks = mem_count_blocks();
  const int32_t id_a = 70001, id_b = 70002;
  mem_set_id(id_a);
  std::vector<void*> blocks;
  {
    BlockCarver carver;
    std::mt19937 rng(11);
    for (int i = 0; i < 600; ++i) {
      const size_t n = rng() % 700;
      const size_t most = n + rng() % 300;
      unsigned char* room = opened && i % 4 != 0 ? carver.open(most) : nullptr;
      if (room) std::memset(room, 0xC3, most);
      auto* p = static_cast<unsigned char*>(room ? carver.close(n, "carved", 100 + i % 3)
                                                 : carver.alloc(n, "carved", 100 + i % 3));
      std::memset(p, i & 0xFF, n);
      blocks.push_back(p);
    }
    // A block over what is carved, one of zero bytes.
    blocks.push_back(carver.alloc(40000, "big", 9));
    blocks.push_back(carver.alloc(0, "empty", 9));
  }
  t.push_back(static_cast<long>(mem_count_blocks() - base_blocks));
  t.push_back(mem_in_use() - peak_base);
  t.push_back(mem_peak() - peak_base);
  for (void* p : blocks) t.push_back(mem_block_size(p));
  // Every third block to another owner, one at a time and in bulk.
  for (size_t i = 0; i < blocks.size(); i += 6) t.push_back(mem_set_owner_id(blocks[i], id_b));
  std::vector<void*> bulk;
  for (size_t i = 3; i < blocks.size(); i += 6) bulk.push_back(blocks[i]);
  mem_set_owner_ids(bulk.data(), bulk.size(), id_b);
  for (void* p : blocks) t.push_back(mem_owner_id(p));
  t.push_back(static_cast<long>(mem_count_blocks_with_id(id_a)));
  t.push_back(static_cast<long>(mem_count_blocks_with_id(id_b)));
  // Grow some: the grown block keeps contents and owner.
  for (size_t i = 1; i < blocks.size(); i += 50) {
    const long old = mem_block_size(blocks[i]);
    auto* g = static_cast<unsigned char*>(mem_realloc(blocks[i], static_cast<size_t>(old) + 3000));
    long same = 1;
    for (long k = 0; k < old; ++k) same &= g[k] == static_cast<unsigned char>(i & 0xFF);
    t.push_back(same);
    t.push_back(mem_owner_id(g));
    t.push_back(mem_block_size(g));
    blocks[i] = g;
  }
  mem_verify_all();
  t.push_back(mem_total(101, 101));
  // Free by malloc id (source line 101), then id_b by id, then the rest
  // one by one, newest last.
  mem_free_by_malloc_id(101);
  t.push_back(static_cast<long>(mem_count_blocks() - base_blocks));
  mem_set_id(id_b);
  mem_free_current();
  t.push_back(static_cast<long>(mem_count_blocks() - base_blocks));
  t.push_back(mem_in_use() - peak_base);
  mem_set_id(id_a);
  mem_free_current();
  t.push_back(static_cast<long>(mem_count_blocks() - base_blocks));
  t.push_back(mem_in_use() - peak_base);
  return t;
}

TEST_F(BlockCarverTest, CarvedBlocksAnswerEveryCallAsOrdinaryBlocks) {
  test_hooks().blocks_not_carved = true;
  const std::vector<long> plain = carved_trace();
  EXPECT_EQ(mem_chunk_count(), chunks_);
  test_hooks().blocks_not_carved = false;
  const std::vector<long> carved = carved_trace();
  EXPECT_EQ(carved, plain);
  EXPECT_EQ(texts, std::vector<std::string>{});
  expect_all_back();
}

TEST_F(BlockCarverTest, AChunkGoesBackWithItsLastBlockWhateverTheOrderAndOwner) {
  if (!mem_carving_built()) GTEST_SKIP() << "every block is a system block here";
  mem_set_id(kWorkId);
  std::vector<void*> live;
  BlockCarver carver;
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) live.push_back(carver.alloc(rng() % 300, "c", 1));
  const void* carver_chunk = mem_chunk_of(live.back());
  EXPECT_GT(mem_chunk_count() - chunks_, 4u);
  EXPECT_EQ(mem_chunk_count() - chunks_, chunks_needed(live, carver_chunk));
  // A block bigger than an eighth of a chunk is a system block.
  void* big = QZ_ALLOC_CARVED(carver, 9000);
  EXPECT_EQ(mem_chunk_of(big), nullptr);
  mem_free(big);
  // Half the blocks handed to the keep id; the carver let go of early.
  for (size_t i = 0; i < live.size(); i += 2) mem_set_owner_id(live[i], kKeepId);
  carver.release();
  carver_chunk = nullptr;
  std::shuffle(live.begin(), live.end(), rng);
  // The work id's blocks by id, the rest one by one in random order: after
  // every step exactly the chunks with a live block remain.
  mem_free_current();
  live.erase(std::remove_if(live.begin(), live.end(), [](void* p) { return mem_owner_id(p) != kKeepId; }),
             live.end());
  EXPECT_EQ(live.size(), 1000u);
  EXPECT_EQ(mem_chunk_count() - chunks_, chunks_needed(live, nullptr));
  while (!live.empty()) {
    // Write into every live block: a chunk given back too soon shows here
    // as a guard break or a sanitizer report.
    for (void* p : live) std::memset(p, 0x5A, static_cast<size_t>(mem_block_size(p)));
    mem_free(live.back());
    live.pop_back();
    ASSERT_EQ(mem_chunk_count() - chunks_, chunks_needed(live, nullptr)) << live.size();
    if (live.size() % 97 == 0) mem_verify_all();
  }
  EXPECT_FALSE(mem_scrambled());
  expect_all_back();
}

TEST_F(BlockCarverTest, TheCarverHoldsItsChunkUntilReleasedOrGone) {
  if (!mem_carving_built()) GTEST_SKIP() << "every block is a system block here";
  mem_set_id(kWorkId);
  {
    BlockCarver carver;
    void* a = carver.alloc(100, "c", 1);
    const void* chunk = mem_chunk_of(a);
    mem_free(a);  // the chunk's only block, but the carver still cuts from it
    EXPECT_EQ(mem_chunk_count(), chunks_ + 1);
    void* b = carver.alloc(100, "c", 1);
    EXPECT_EQ(mem_chunk_of(b), chunk);
    // Reset releases every block; the carver's hold keeps the chunk.
    mem_reset_for_tests();
    EXPECT_EQ(mem_chunk_count(), chunks_ + 1);
    void* c = carver.alloc(100, "c", 1);
    EXPECT_EQ(mem_chunk_of(c), chunk);
    mem_free(c);
  }
  EXPECT_EQ(mem_chunk_count(), chunks_);
  // A chunk whose blocks are all freed is cut again by the next carver
  // (kept aside, not given back to the system and faulted in again).
  {
    const void* chunk = nullptr;
    {
      BlockCarver carver;
      void* a = carver.alloc(100, "c", 1);
      chunk = mem_chunk_of(a);
      mem_free(a);
    }
    EXPECT_EQ(mem_chunk_count(), chunks_);
    BlockCarver carver;
    void* b = carver.alloc(100, "c", 1);
    EXPECT_EQ(mem_chunk_of(b), chunk);
    mem_free(b);
  }
  EXPECT_EQ(mem_chunk_count(), chunks_);
  // Reset gives back the chunks of blocks no carver cuts from.
  {
    BlockCarver carver;
    for (int i = 0; i < 1000; ++i) (void)carver.alloc(200, "c", 1);
  }
  EXPECT_GT(mem_chunk_count(), chunks_);
  mem_reset_for_tests();
  EXPECT_EQ(mem_chunk_count(), chunks_);
}

TEST_F(BlockCarverTest, FailuresComeAtTheSameAllocationCarvedOrNot) {
  // mem_fail_after counts carved blocks as system allocations: the n-th
  // block fails either way, and what was made before is all freed by id.
  // Blocks made through opened room fail at the close, as alloc would.
  for (int way : {0, 1, 2}) {
    const bool plain = way == 0;
    test_hooks().blocks_not_carved = plain;
    for (long k : {0L, 1L, 7L, 300L}) {
      int made = 0;
      const int16_t r = framed(call::ImageStat, [] {}, [&] {
        mem_set_id(kWorkId);
        BlockCarver carver;
        mem_fail_after(k);
        for (int i = 0; i < 400; ++i, ++made) {
          unsigned char* room = way == 2 ? carver.open(400) : nullptr;
          (void)(room ? carver.close(150, "c", 1) : carver.alloc(150, "c", 1));
        }
        mem_fail_after(-1);
        return 0;
      });
      mem_fail_after(-1);
      EXPECT_EQ(r, -1) << k;
      EXPECT_EQ(made, k) << k << (plain ? " plain" : " carved");
      EXPECT_EQ(mem_count_blocks_with_id(kWorkId), 0u) << k;
      expect_all_back();
    }
  }
}

TEST_F(BlockCarverTest, GuardBreachesOfCarvedBlocksAreCaught) {
  mem_set_id(kKeepId);
  BlockCarver carver;
  char* before = static_cast<char*>(carver.alloc(8, "c", 1));
  char* p = static_cast<char*>(carver.alloc(8, "test", 4343));
  char* after = static_cast<char*>(carver.alloc(8, "c", 1));
  uint32_t saved;
  std::memcpy(&saved, p - 4, 4);
  std::memset(p - 4, 0, 4);
  int16_t r = framed(call::ImageStat, [] {}, [&] {
    mem_free(p);
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(sent("\nMALLOC ID 4343 (8byte) -- LEADING EDGE BREACH"));
  std::memcpy(p - 4, &saved, 4);
  p[8] = 'x';
  texts.clear();
  r = framed(call::ImageStat, [] {}, [&] {
    mem_verify_all();
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(sent("\nMALLOC ID 4343 (8byte) -- TRAILING EDGE BREACH"));
  EXPECT_TRUE(mem_scrambled());
  (void)before;
  (void)after;
  carver.release();
  mem_reset_for_tests();
  EXPECT_EQ(mem_chunk_count(), chunks_);
}


// A block made by opening room and closing it on fewer bytes is the block
// alloc would have made: the trace of allocator calls on blocks made that
// way, most of them with bytes written past their end before the close,
// matches the trace of plain blocks; the room past a closed block goes to
// the next block carved, in the same chunk.
TEST_F(BlockCarverTest, RoomOpenedAndClosedOnFewerBytesMakesTheBlockAllocWould) {
  test_hooks().blocks_not_carved = true;
  const std::vector<long> plain = carved_trace();
  test_hooks().blocks_not_carved = false;
  const std::vector<long> opened = carved_trace(true);
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(texts, std::vector<std::string>{});
  expect_all_back();
  if (!mem_carving_built()) return;
  mem_set_id(kWorkId);
  {
    BlockCarver carver;
    char* first = static_cast<char*>(carver.alloc(40, "c", 1));
    std::memset(first, 1, 40);
    unsigned char* room = carver.open(3000);
    ASSERT_NE(room, nullptr);
    std::memset(room, 0x77, 3000);  // all the room, then a block of 100
    auto* shrunk = static_cast<unsigned char*>(carver.close(100, "c", 2));
    EXPECT_EQ(shrunk, room);
    EXPECT_EQ(mem_block_size(shrunk), 100);
    EXPECT_EQ(mem_owner_id(shrunk), kWorkId);
    EXPECT_EQ(mem_in_use() - in_use_, 140);
    auto* after = static_cast<unsigned char*>(carver.alloc(200, "c", 3));
    EXPECT_EQ(mem_chunk_of(after), mem_chunk_of(shrunk));
    EXPECT_LT(after, room + 3000);  // the room's tail is the next block's
    std::memset(after, 2, 200);
    mem_verify_all();
    EXPECT_FALSE(mem_scrambled());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(shrunk[i], 0x77);
    EXPECT_EQ(mem_count_blocks() - blocks_, 3u);
    // Freed in any order, the middle first.
    mem_free(shrunk);
    mem_free(first);
    mem_free(after);
    // Room too large to carve is refused; a close without its room fails.
    EXPECT_EQ(carver.open(20000), nullptr);
    (void)carver.open(100);
    carver.release();
    const int16_t r = framed(call::ImageStat, [] {}, [&] {
      (void)carver.close(50, "c", 4);
      return 0;
    });
    EXPECT_EQ(r, -1);
  }
  expect_all_back();
}

// A carver looks the owner list of the current id up once, and again when
// the id changes between blocks: every block is on the list of the id
// current when it was made, table ids and mapped ids alike, across a
// reset of the allocator.
TEST_F(BlockCarverTest, EveryCarvedBlockGoesToTheIdCurrentWhenMade) {
  BlockCarver carver;
  std::map<int32_t, size_t> made;
  std::vector<std::pair<void*, int32_t>> blocks;
  std::mt19937 rng(77);
  for (int i = 0; i < 3000; ++i) {
    // Runs of blocks of one id, among the library's ids and 40 others.
    if (i % 7 == 0) {
      const uint32_t pick = rng() % 43;
      mem_set_id(pick == 40 ? kWorkId : pick == 41 ? kKeepId : pick == 42 ? kHeldId
                                                                   : 71000 + static_cast<int32_t>(pick));
    }
    void* p = i % 2 ? carver.alloc(rng() % 200, "c", 1) : nullptr;
    if (!p) {
      unsigned char* room = carver.open(300);
      const size_t n = rng() % 300;
      p = room ? carver.close(n, "c", 1) : carver.alloc(n, "c", 1);
    }
    blocks.emplace_back(p, mem_current_id());
    ++made[mem_current_id()];
  }
  for (const auto& [p, id] : blocks) ASSERT_EQ(mem_owner_id(p), id);
  for (const auto& [id, count] : made) {
    EXPECT_EQ(mem_count_blocks_with_id(id), count) << id;
  }
  mem_reset_for_tests();
  mem_set_id(71003);
  void* p = carver.alloc(10, "c", 1);
  EXPECT_EQ(mem_count_blocks_with_id(71003), 1u);
  mem_free_current();
  EXPECT_EQ(mem_count_blocks_with_id(71003), 0u);
  (void)p;
  carver.release();
  EXPECT_EQ(mem_chunk_count(), chunks_);
}

}  // namespace
}  // namespace qz::test
