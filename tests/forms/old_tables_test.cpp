// The old fixed-record tables: kinds, record sizes, refused headers and the
// twenty slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/forms/store/old_tables.h"

namespace qz::test {
namespace {

// Builds a header of 176 bytes with the magic at 0, the count at 6 and the entry size at 8, then
// the record bytes. The length of the data is given apart from the count so that a case can make
// them disagree.
std::vector<uint8_t> old_table(const char* magic, int16_t count, int16_t entry_size, size_t record_bytes) {
  std::vector<uint8_t> b(176, 0);
  std::memcpy(b.data(), magic, 4);
  // The cast keeps the bit pattern of a negative value: -1 is stored as FF FF.
  put_le16(&b[6], static_cast<uint16_t>(count));
  put_le16(&b[8], static_cast<uint16_t>(entry_size));
  for (size_t i = 0; i < record_bytes; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

TEST(OldTables, EachOpenTakesItsKindAndRefusesBadHeaders) {
  // A record takes its entry size plus 10 bytes, so 3 records of 4 + 10 need 42 bytes and 41 are
  // one too few. A BLOB file gives 4020 from table_open even when its sizes are bad too.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int blb2;         // 1: table_open succeeds
    int32_t error;    // last error after a failed table_open (0: unchanged)
    int blob;         // 1: table_open_old succeeds
  } cases[] = {
      {"BLB2, 3 records of 4 + 10", old_table("BLB2", 3, 4, 42), 1, 0, 0},
      {"BLOB, 2 records of 0 + 10", old_table("BLOB", 2, 0, 20), 0, 4020, 1},
      {"no records", old_table("BLB2", 0, 7, 0), 1, 0, 0},
      {"records cut short", old_table("BLB2", 3, 4, 41), 0, 0, 0},
      {"negative count", old_table("BLB2", -1, 4, 100), 0, 0, 0},
      {"negative entry size", old_table("BLOB", 2, -8, 100), 0, 4020, 0},
      {"huge count, short file", old_table("BLOB", 32767, 32767, 10), 0, 4020, 0},
      {"header cut short", std::vector<uint8_t>{'B', 'L', 'B', '2'}, 0, 0, 0},
      {"other magic", old_table("BLB3", 1, 1, 11), 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScratchFile f("old");
    put_file_bytes(f.str(), c.bytes);
    // Cleared for each case, since an expected 0 means that the refusal left the error alone; a
    // value from the case before would spoil that.
    set_last_error(0);
    const size_t blocks = mem_count_blocks();
    const int a = table_open(f.c(), 1);
    EXPECT_EQ(a >= 0, c.blb2 == 1) << c.what;
    if (a >= 0) {
      EXPECT_EQ(table_close(a), 0) << c.what;
    } else {
      EXPECT_EQ(last_error(), c.error) << c.what;
    }
    const int b = table_open_old(f.c(), 1);
    EXPECT_EQ(b >= 0, c.blob == 1) << c.what;
    if (b >= 0) {
      // The one BLOB case that opens has 2 records of 0 + 10 bytes, so fixed numbers serve here.
      EXPECT_EQ(table_record_count(b), 2) << c.what;
      EXPECT_EQ(table_record_length(b), 10) << c.what;
      EXPECT_EQ(table_close(b), 0) << c.what;
    }
    EXPECT_EQ(mem_count_blocks(), blocks) << c.what;  // refused or closed: nothing held
    EXPECT_EQ(file_bytes(f.str()), c.bytes) << c.what;
  }
}

TEST(OldTables, TwentySlotsThenRefusal) {
  ScratchFile f("slots");
  put_file_bytes(f.str(), old_table("BLB2", 1, 2, 12));
  std::vector<int> slots;
  // Slots are handed out from 0 upwards, so this holds only if no table was left open by an
  // earlier test.
  for (int i = 0; i < 20; ++i) {
    slots.push_back(table_open(f.c(), 1));
    ASSERT_EQ(slots.back(), i);
  }
  EXPECT_EQ(table_open(f.c(), 1), -1);
  EXPECT_EQ(table_close(7), 0);
  // The slot is free after the first close, so a second close is refused.
  EXPECT_EQ(table_close(7), -1);
  EXPECT_EQ(table_open(f.c(), 0), 7);  // the first free slot again, read-write
  // Slot 7 is closed here through its second opening; leaving any slot open would upset later
  // tests that count on free ones.
  for (int s : slots) EXPECT_EQ(table_close(s), 0);
  // Valid slots are 0 to 19, so these two lie just outside on either side.
  EXPECT_EQ(table_close(-1), -1);
  EXPECT_EQ(table_close(20), -1);
  EXPECT_EQ(table_open(nullptr, 1), -1);
  EXPECT_EQ(table_open("/nonexistent-dir/t.tbl", 1), -1);
}

}  // namespace
}  // namespace qz::test
