// The store file engine: the exact bytes of a new file, entries, paths,
// runs and the free list, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "lib/forms/store/table_file.h"

namespace qz::test {
namespace {

// A new store file, written out by hand.
std::vector<uint8_t> new_file_bytes() {
  std::vector<uint8_t> b(1048, 0);
  std::memcpy(b.data(), "BLB3", 4);
  put_le32(&b[4], 2);   // free list in block 2
  put_le32(&b[8], 1);   // one free range
  put_le32(&b[12], 1);  // root table in block 1
  put_le32(&b[16], 1);  // one root slot
  put_le32(&b[512], 1);  // run (1, 1, 0)
  put_le32(&b[516], 1);
  put_le32(&b[524], 1);  // entry (1, 1, 0, 0, "default empty block")
  put_le32(&b[528], 1);
  std::memcpy(&b[540], "default empty block", 19);
  put_le32(&b[1024], 1);  // run (1, 1, 0)
  put_le32(&b[1028], 1);
  put_le32(&b[1036], 1);  // range (1, 3, 2147483392)
  put_le32(&b[1040], 3);
  put_le32(&b[1044], 2147483392u);
  return b;
}

// Block count of the first run of the value at path, read from the file
// once the session's writes are committed (the session goes on after).
uint32_t first_run_blocks(TableFile& t, const std::string& file, const char* path) {
  uint32_t block = 0;
  int32_t size = 0, type = 0;
  if (t.lookup(path, &block, &size, &type) != 0 || block == 0) return 0;
  if (t.close() != 0 || t.open(file.c_str(), true) != 0) return 0;
  return read32(file, block * 512u + 4);
}

TEST(TableFile, NewFileIsExactlyTheHandMadeBytes) {
  ScratchFile f("new");
  TableFile t;
  EXPECT_EQ(t.open(f.c(), true), 1);  // created
  EXPECT_EQ(t.close(), 0);
  EXPECT_EQ(file_bytes(f.str()), new_file_bytes());
  EXPECT_EQ(t.open(f.c(), true), 0);  // exists now
  EXPECT_EQ(t.root_slots(), 1);
  EXPECT_EQ(t.free_ranges(), 1);
}

TEST(TableFile, EntriesReuseBlankSlotsAndCreateMissingParents) {
  ScratchFile f("entries");
  TableFile t;
  t.open(f.c(), true);
  ASSERT_EQ(t.create_entry("/A", kEntryDirectory, 5), 0);
  EXPECT_EQ(t.root_slots(), 1);  // the root's blank slot was reused
  ASSERT_EQ(t.create_entry("/X/Y/C", kEntryLong, 1), 0);
  EXPECT_EQ(t.root_slots(), 2);
  // Committed, so that the file holds what the session wrote.
  ASSERT_EQ(t.close(), 0);
  t.open(f.c(), true);
  for (const char* dir : {"/X", "/X/Y"}) {
    uint32_t block = 0;
    int32_t size = 0, type = 0;
    ASSERT_EQ(t.lookup(dir, &block, &size, &type), 0) << dir;
    EXPECT_EQ(type, kEntryDirectory) << dir;
    EXPECT_EQ(size, 56) << dir;  // capacity 1: one (blank) slot
    EXPECT_EQ(read32(f.str(), block * 512u + 4), 1u) << dir;
  }
  std::vector<StoreEntry> slots;
  ASSERT_EQ(t.list("/X/Y", &slots), 0);
  ASSERT_EQ(slots.size(), 1u);  // C took the initial blank slot
  EXPECT_STREQ(slots[0].name, "C");

  // Deleting a value and creating another reuses its slot.
  ASSERT_EQ(t.create_entry("/A/v1", kEntryString, 1), 0);
  ASSERT_EQ(t.create_entry("/A/v2", kEntryString, 1), 0);
  int32_t size_before = 0;
  t.lookup("/A", nullptr, &size_before, nullptr);
  ASSERT_EQ(t.remove("/A/v1"), 0);
  ASSERT_EQ(t.create_entry("/A/v3", kEntryBlob, 1), 0);
  int32_t size_after = 0;
  t.lookup("/A", nullptr, &size_after, nullptr);
  EXPECT_EQ(size_after, size_before);
}

TEST(TableFile, PathSpellingsNameTheSameEntry) {
  ScratchFile f("paths");
  TableFile t;
  t.open(f.c(), true);
  ASSERT_EQ(t.create_entry("/A/B", kEntryLong, 1), 0);
  ASSERT_EQ(t.set_long_at_path("/A/B", 42), 0);
  for (const char* path : {"/A/B", "\\A\\B\\", "/A//B/.", "A/B", "A/B//", "/A/B..."}) {
    int32_t v = 0;
    EXPECT_EQ(t.get_long_at_path(path, &v), 0) << path;
    EXPECT_EQ(v, 42) << path;
  }
  for (const char* path : {"/A/B/C", "/A/B/C/D", "/B", "/A/b"}) {
    EXPECT_EQ(t.lookup(path, nullptr, nullptr, nullptr), -1) << path;
    EXPECT_EQ(t.fault(), StoreFault::Missing) << path;
  }
  EXPECT_EQ(TableFile::normalise(""), "");
  EXPECT_EQ(TableFile::normalise("/"), "");
  EXPECT_EQ(TableFile::normalise("\\A\\B\\"), "/A/B");
}

TEST(TableFile, NamesAreUniqueNonEmptyAndShorterThan40) {
  ScratchFile f("names");
  TableFile t;
  t.open(f.c(), true);
  const std::string n39(39, 'n'), n40(40, 'n');
  struct Case {
    std::string path;
    int32_t type;
    int result;
  } cases[] = {
      {"/" + n39, kEntryLong, 0},
      {"/" + n40, kEntryLong, -1},
      {"/" + n39, kEntryString, -1},  // used by the long
      {"/D", kEntryDirectory, 0},
      {"/D", kEntryLong, -1},
      {"/D/", kEntryBlob, -1},
      {"/", kEntryDirectory, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.create_entry(c.path.c_str(), c.type, 1), c.result) << c.path;
    if (c.result != 0) {
      EXPECT_EQ(t.fault(), StoreFault::BadName) << c.path;
    }
  }
  // A component longer than 39 matches nothing, even a 39-character name
  // it starts with.
  EXPECT_EQ(t.lookup(("/" + n39 + "x").c_str(), nullptr, nullptr, nullptr), -1);

  // Renames refuse used, empty and long names; a missing old name is no
  // failure.
  ASSERT_EQ(t.create_entry("/E", kEntryLong, 1), 0);
  EXPECT_EQ(t.rename("/E", "/D"), -1);
  EXPECT_EQ(t.rename("/E", ("/" + n40).c_str()), -1);
  EXPECT_EQ(t.rename("/E", "/"), -1);
  EXPECT_EQ(t.rename("/missing", "/F"), 0);
  EXPECT_EQ(t.rename("/E", "/any/where/F"), 0);
  EXPECT_EQ(t.is_value("/F"), 1);
  EXPECT_EQ(t.is_value("/E"), 0);
  EXPECT_EQ(t.is_directory("/D"), 1);
}

TEST(TableFile, RunsTakeBlocksForTheirBytesAndStringsTheirNul) {
  ScratchFile f("runs");
  TableFile t;
  t.open(f.c(), true);
  struct Case {
    const char* path;
    int32_t bytes;
    uint32_t blocks;
  } cases[] = {{"/b500", 500, 1}, {"/b501", 501, 2}, {"/b1012", 1012, 2}, {"/b1013", 1013, 3}};
  for (const Case& c : cases) {
    ASSERT_EQ(t.create_entry(c.path, kEntryBlob, 1), 0);
    std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 0x5A);
    ASSERT_EQ(t.write_at_path(c.path, 0, c.bytes, data.data()), 0);
    EXPECT_EQ(first_run_blocks(t, f.str(), c.path), c.blocks) << c.path;
    std::vector<uint8_t> back(static_cast<size_t>(c.bytes) + 10, 0);
    EXPECT_EQ(t.read_at_path(c.path, 0, c.bytes + 10, back.data()), c.bytes);
    back.resize(static_cast<size_t>(c.bytes));
    EXPECT_EQ(back, data);
  }
  ASSERT_EQ(t.create_entry("/s", kEntryString, 1), 0);
  ASSERT_EQ(t.write_string_at_path("/s", "hello"), 0);
  int32_t size = 0;
  t.lookup("/s", nullptr, &size, nullptr);
  EXPECT_EQ(size, 6);
  // Longs keep their value in the entry and refuse byte access.
  ASSERT_EQ(t.create_entry("/l", kEntryLong, 1), 0);
  EXPECT_EQ(t.write_at_path("/l", 0, 1, "x"), -1);
  EXPECT_EQ(t.fault(), StoreFault::WrongType);
  EXPECT_EQ(t.set_long_at_path("/s", 1), -1);
}

TEST(TableFile, ReadsStopAtTheRecordedSize) {
  ScratchFile f("sizes");
  TableFile t;
  t.open(f.c(), true);
  ASSERT_EQ(t.create_entry("/never", kEntryBlob, 1), 0);
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  // Never written: first block 0 is empty, not the file header.
  EXPECT_EQ(t.read_at_path("/never", 0, 64, buf), 0);
  EXPECT_EQ(buf[0], '#');
  ASSERT_EQ(t.create_entry("/ten", kEntryBlob, 1), 0);
  ASSERT_EQ(t.write_at_path("/ten", 0, 10, "0123456789"), 0);
  EXPECT_EQ(t.read_at_path("/ten", 0, 64, buf), 10);
  EXPECT_EQ(buf[10], '#');  // the rest of the buffer stays
  EXPECT_EQ(t.read_at_path("/ten", 7, 64, buf), 3);
  EXPECT_EQ(t.read_at_path("/ten", 10, 64, buf), 0);
  EXPECT_EQ(t.read_at_path("/ten", -1, 4, buf), -1);
  // A write past the end fills the gap with zeros.
  ASSERT_EQ(t.write_at_path("/ten", 14, 2, "ZZ"), 0);
  EXPECT_EQ(t.read_at_path("/ten", 0, 64, buf), 16);
  EXPECT_EQ(std::string(buf, 16), std::string("0123456789\0\0\0\0ZZ", 16));
}

TEST(TableFile, FreeingMergesNeighbouringRanges) {
  ScratchFile f("free");
  TableFile t;
  t.open(f.c(), true);
  const char* names[] = {"/x", "/y", "/z", "/w"};
  for (const char* n : names) {
    ASSERT_EQ(t.create_entry(n, kEntryBlob, 1), 0);
    ASSERT_EQ(t.write_at_path(n, 0, 100, std::string(100, 'q').c_str()), 0);  // one block each
  }
  EXPECT_EQ(t.free_ranges(), 1);
  ASSERT_EQ(t.remove("/x"), 0);
  EXPECT_EQ(t.free_ranges(), 2);
  ASSERT_EQ(t.remove("/z"), 0);
  EXPECT_EQ(t.free_ranges(), 3);
  ASSERT_EQ(t.remove("/y"), 0);  // between x and z: the three merge
  EXPECT_EQ(t.free_ranges(), 2);
  ASSERT_EQ(t.remove("/w"), 0);  // touches the merged range and the tail
  EXPECT_EQ(t.free_ranges(), 1);
  // The freed runs are marked.
  uint32_t block = 0;
  ASSERT_EQ(t.create_entry("/again", kEntryBlob, 1), 0);
  ASSERT_EQ(t.write_at_path("/again", 0, 3, "abc"), 0);
  t.lookup("/again", &block, nullptr, nullptr);
  EXPECT_EQ(block, 3u);  // first fit: the lowest free block again
}

TEST(TableFile, DeletingTheRootEmptiesItAndKeepsItsTable) {
  ScratchFile f("root");
  TableFile t;
  t.open(f.c(), true);
  ASSERT_EQ(t.create_entry("/A/B/C", kEntryString, 1), 0);
  ASSERT_EQ(t.write_string_at_path("/A/B/C", "text"), 0);
  ASSERT_EQ(t.create_entry("/L", kEntryLong, 1), 0);
  const uint32_t root = t.root_block();
  ASSERT_EQ(t.remove("/"), 0);
  EXPECT_EQ(t.root_block(), root);
  EXPECT_EQ(t.is_directory("/A"), 0);
  EXPECT_EQ(t.is_value("/L"), 0);
  EXPECT_EQ(t.free_ranges(), 1);  // every run went back
  ASSERT_EQ(t.create_entry("/N", kEntryLong, 1), 0);
  EXPECT_EQ(t.is_value("/N"), 1);
}

TEST(TableFile, ReadOnlyOpensCacheDirectoriesAndRefuseWrites) {
  ScratchFile f("cache");
  {
    TableFile t;
    t.open(f.c(), true);
    ASSERT_EQ(t.create_entry("/TBX/Forms/A/x", kEntryLong, 1), 0);
    ASSERT_EQ(t.set_long_at_path("/TBX/Forms/A/x", 9), 0);
  }
  const std::vector<uint8_t> before = file_bytes(f.str());
  TableFile t;
  EXPECT_EQ(t.open(f.c(), false), 0);
  int32_t v = 0;
  EXPECT_EQ(t.get_long_at_path("/TBX/Forms/A/x", &v), 0);
  EXPECT_EQ(t.cache_entries(), 1);  // one new level per lookup
  EXPECT_EQ(t.get_long_at_path("/TBX/Forms/A/x", &v), 0);
  EXPECT_EQ(t.cache_entries(), 2);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(t.get_long_at_path("/TBXY", &v), -1);  // a prefix that ends inside a name
  EXPECT_EQ(t.set_long_at_path("/TBX/Forms/A/x", 1), -1);
  EXPECT_EQ(t.create_entry("/new", kEntryLong, 1), -1);
  EXPECT_EQ(t.remove("/TBX"), -1);
  EXPECT_EQ(file_bytes(f.str()), before);
}

TEST(TableFile, OpenRaisesForMissingAndForeignFiles) {
  ScratchFile f("open");
  TableFile t;
  EXPECT_EQ(code_of([&] { t.open(f.c(), false); }), 4102);
  put_file_bytes(f.str(), std::vector<uint8_t>(1048, 'x'));
  EXPECT_EQ(code_of([&] { t.open(f.c(), true); }), 4415);
  put_file_bytes(f.str(), {'B', 'L', 'B', '3'});
  EXPECT_EQ(code_of([&] { t.open(f.c(), false); }), 4415);
  EXPECT_EQ(code_of([&] { t.open("/nonexistent-dir/x.tbl", true); }), 4400);
  EXPECT_FALSE(t.is_open());
}

// Damage written into a small store: every operation ends in -1 (or a
// refused open), never a crash or a hang.
TEST(TableFile, DamagedFilesGiveFailuresNotCrashes) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file, TableFile& t)> damage;
    StoreFault fault;  // of reading /A/s
  };
  auto entry_offset = [](TableFile& t, const char* path) -> size_t {
    // Slot 0 of the table that holds path's entry (all test entries sit in
    // the first slot of a one-block table).
    uint32_t block = 0;
    t.lookup(path, &block, nullptr, nullptr);
    return block * 512u + 12;
  };
  const Case cases[] = {
      {"value run freed", [&](const std::string& file, TableFile& t) {
         uint32_t b = 0;
         t.lookup("/A/s", &b, nullptr, nullptr);
         std::vector<uint8_t> bytes = file_bytes(file);
         std::memcpy(&bytes[b * 512u], "DEAD", 4);
         put_file_bytes(file, bytes);
       }, StoreFault::Damaged},
      {"run of no blocks", [&](const std::string& file, TableFile& t) {
         uint32_t b = 0;
         t.lookup("/A/s", &b, nullptr, nullptr);
         patch32(file, b * 512u + 4, 0);
       }, StoreFault::Damaged},
      {"chain loops on itself", [&](const std::string& file, TableFile& t) {
         uint32_t b = 0;
         t.lookup("/A/s", &b, nullptr, nullptr);
         patch32(file, b * 512u + 8, b);
         patch32(file, entry_offset(t, "/A") + 12, 5000);  // size past the first run
       }, StoreFault::Damaged},
      {"run outside the file", [&](const std::string& file, TableFile& t) {
         patch32(file, entry_offset(t, "/A") + 8, 999999);
       }, StoreFault::Damaged},
      {"size beyond the file", [&](const std::string& file, TableFile& t) {
         patch32(file, entry_offset(t, "/A") + 12, 0x7FFFFFF0);
       }, StoreFault::Damaged},
      {"name without its NUL", [&](const std::string& file, TableFile& t) {
         std::vector<uint8_t> bytes = file_bytes(file);
         std::memset(&bytes[entry_offset(t, "/A") + 16], 's', 40);
         put_file_bytes(file, bytes);
       }, StoreFault::Missing},
  };
  for (const Case& c : cases) {
    ScratchFile f("damage");
    {
      TableFile t;
      t.open(f.c(), true);
      ASSERT_EQ(t.create_entry("/A/s", kEntryString, 1), 0);
      ASSERT_EQ(t.write_string_at_path("/A/s", "some text"), 0);
      ASSERT_EQ(t.close(), 0);  // committed: the file holds it
      t.open(f.c(), false);
      c.damage(f.str(), t);
    }
    TableFile t;
    ASSERT_EQ(t.open(f.c(), true), 0) << c.what;
    char buf[64];
    EXPECT_EQ(t.read_at_path("/A/s", 0, 64, buf), -1) << c.what;
    EXPECT_EQ(t.fault(), c.fault) << c.what;
    t.remove("/A");
    std::vector<StoreEntry> slots;
    t.list("/", &slots);
    t.create_entry("/B/t", kEntryBlob, 1);
    t.write_at_path("/B/t", 0, 3, "abc");
  }
}

TEST(TableFile, DamagedFreeListsAndSharedRunsAreRefused) {
  struct Case {
    const char* what;
    uint32_t ranges[3][2];
    int count;
  } cases[] = {
      {"unsorted", {{20, 2}, {10, 2}, {30, 100}}, 3},
      {"overlapping", {{10, 5}, {12, 2}, {30, 100}}, 3},
      {"range over the header", {{0, 2}, {30, 100}, {0, 0}}, 2},
      {"range of no blocks", {{10, 0}, {30, 100}, {0, 0}}, 2},
  };
  for (const Case& c : cases) {
    ScratchFile f("freelist");
    {
      TableFile t;
      t.open(f.c(), true);
    }
    for (int i = 0; i < c.count; ++i) {
      patch32(f.str(), 1024 + 12 + 12 * i, 1);
      patch32(f.str(), 1024 + 16 + 12 * i, c.ranges[i][0]);
      patch32(f.str(), 1024 + 20 + 12 * i, c.ranges[i][1]);
    }
    patch32(f.str(), 8, static_cast<uint32_t>(c.count));
    TableFile t;
    ASSERT_EQ(t.open(f.c(), true), 0) << c.what;
    EXPECT_EQ(t.create_entry("/D", kEntryDirectory, 3), -1) << c.what;
    EXPECT_EQ(t.fault(), StoreFault::Damaged) << c.what;
  }

  // A free range over a run in use: freeing the run would make the ranges
  // overlap.
  {
    ScratchFile f("overlap");
    {
      TableFile t;
      t.open(f.c(), true);
      ASSERT_EQ(t.create_entry("/a", kEntryBlob, 1), 0);
      ASSERT_EQ(t.write_at_path("/a", 0, 5, "12345"), 0);  // block 3
    }
    patch32(f.str(), 1024 + 16, 2);  // the tail range (4, ...) made (2, ...)
    patch32(f.str(), 1024 + 20, 2147483392u);
    TableFile t;
    t.open(f.c(), true);
    EXPECT_EQ(t.remove("/a"), -1);
    EXPECT_EQ(t.fault(), StoreFault::Damaged);
    EXPECT_EQ(t.free_ranges(), 1);
    EXPECT_EQ(t.is_value("/a"), 1);  // found before anything changed
  }

  // Two entries on one run: the second delete meets a freed run.
  ScratchFile f("shared");
  TableFile t;
  t.open(f.c(), true);
  ASSERT_EQ(t.create_entry("/a", kEntryBlob, 1), 0);
  ASSERT_EQ(t.write_at_path("/a", 0, 5, "12345"), 0);
  ASSERT_EQ(t.create_entry("/b", kEntryBlob, 1), 0);
  uint32_t block = 0;
  t.lookup("/a", &block, nullptr, nullptr);
  ASSERT_EQ(t.set_entry("/b", block, 5, 0), 0);
  ASSERT_EQ(t.remove("/a"), 0);
  const int32_t ranges = t.free_ranges();
  EXPECT_EQ(t.remove("/b"), -1);
  EXPECT_EQ(t.fault(), StoreFault::Damaged);
  EXPECT_EQ(t.free_ranges(), ranges);
}

TEST(TableFile, DirectoryCyclesStopAtTheNestingLimit) {
  ScratchFile f("cycle");
  TableFile t;
  t.open(f.c(), true);
  ASSERT_EQ(t.create_entry("/A", kEntryDirectory, 1), 0);
  ASSERT_EQ(t.create_entry("/B", kEntryLong, 1), 0);
  // /A's table is made the root's own.
  ASSERT_EQ(t.set_entry("/A", t.root_block(), t.root_slots() * 56, 0), 0);
  EXPECT_EQ(t.is_directory("/A/A/A/A/A/A"), 1);
  EXPECT_EQ(t.remove("/A"), -1);
  EXPECT_EQ(t.fault(), StoreFault::Damaged);
}

}  // namespace
}  // namespace qz::test
