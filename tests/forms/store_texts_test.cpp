// Texts, byte arrays and name lists of the forms code, and the memory
// byte stream over a byte array.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib/base/tb_exception.h"
#include "lib/forms/store/memory_stream.h"
#include "lib/forms/store/name_list.h"

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// Checks the growable byte array, the list of such arrays and the stream that reads and writes one
// through a position. The array carries a length, a capacity and a grow step; the list reuses its
// texts, and the stream changes the array it was given, so the tests look at the array after
// stream calls. Refused calls must leave lengths and positions as they were.
TEST(FormsText, AssignOperationsSetLengthsByTheTextConvention) {
  GrowString t(kTextGrowStep);
  EXPECT_EQ(t.length(), 0);
  EXPECT_EQ(t.TextLength(), 0);
  t.AssignText("abc");
  // A text's length counts its NUL, so "abc" is 4 and "" is 1; only a null text gives 0.
  EXPECT_EQ(t.length(), 4);
  EXPECT_EQ(t.TextLength(), 3);
  t.AssignText("");
  EXPECT_EQ(t.length(), 1);
  EXPECT_EQ(t.TextLength(), 0);
  t.AssignText(nullptr);
  EXPECT_EQ(t.length(), 0);

  const char bytes[] = {'x', 0, 'y', 'z'};
  GrowString b(kTextGrowStep);
  b.AssignBytes(bytes, 4);
  EXPECT_EQ(b.length(), 4);
  // AssignBytes adds no NUL, and TextLength stops at the first one it finds: here after 'x'.
  EXPECT_EQ(b.TextLength(), 1);
  EXPECT_EQ(std::memcmp(b.data(), bytes, 4), 0);
  b.AssignBytes(b.data() + 2, 2);  // a source inside the array
  EXPECT_EQ(b.length(), 2);
  EXPECT_EQ(std::string(b.data(), 2), "yz");
  // The NUL is supplied without being counted, hence the length check that follows.
  EXPECT_STREQ(b.terminated(), "yz");
  EXPECT_EQ(b.length(), 2);

  GrowString c(kTextGrowStep);
  c.Assign(t);
  EXPECT_EQ(c.length(), 0);
  t.AssignText("name");
  c.Assign(t);
  EXPECT_STREQ(c.c_str(), "name");
  EXPECT_EQ(c.Equals(t), 1);
  c.AppendChar('s');
  // Appends go in before the NUL: "name", "names", then "names-12".
  c.AppendNumber(-12);
  EXPECT_STREQ(c.c_str(), "names-12");
  EXPECT_EQ(c.Differs(t), 1);
}

// Growth takes length plus step when that is enough: 10 + 10 = 20 covers 12 but not 31, which gets
// exactly 31. A copy has step 0, so 12 gives 12.
TEST(FormsText, CapacitiesFollowTheStepAndCopiesGrowExactly) {
  struct Case {
    const char* what;
    bool copy;          // grow a copy of a 10-character text instead
    int32_t first, second;
    int32_t capacity;   // after the second SetLength
  } cases[] = {
      {"3 on a text of 10 keeps the buffer", false, 10, 3, 10},
      {"12 on a text of 10 grows to 20", false, 10, 12, 20},
      {"a copy grows exactly", true, 10, 12, 12},
      {"beyond length + step: exact", false, 10, 31, 31},
  };
  for (const Case& c : cases) {
    GrowString t(kTextGrowStep);
    t.SetLength(c.first);
    EXPECT_EQ(t.capacity(), 10) << c.what;
    if (c.copy) {
      GrowString copy(t);
      EXPECT_EQ(copy.grow_step(), 0) << c.what;
      EXPECT_EQ(copy.capacity(), c.first) << c.what;
      copy.SetLength(c.second);
      EXPECT_EQ(copy.capacity(), c.capacity) << c.what;
    } else {
      char* before = t.data();
      t.SetLength(c.second);
      EXPECT_EQ(t.capacity(), c.capacity) << c.what;
      // Only the shrinking case must keep its buffer, so the address is compared there alone.
      if (c.second <= 10) {
        EXPECT_EQ(t.data(), before) << c.what;
      }
    }
  }
}

TEST(FormsText, NegativeLengthRaises4100AndLeavesTheArrayUnchanged) {
  GrowString t(kTextGrowStep);
  t.AssignText("keep");
  EXPECT_EQ(code_of([&] { t.SetLength(-1); }), 4100);
  EXPECT_EQ(code_of([&] { t.AssignBytes("x", -3); }), 4100);
  EXPECT_EQ(t.length(), 5);
  // The 5 bytes of "keep" with its NUL took one step of 10; the refused calls add nothing.
  EXPECT_EQ(t.capacity(), 10);
  EXPECT_STREQ(t.c_str(), "keep");
}

TEST(NameList, CountsGrowExactlyAndKeepTextsForReuse) {
  NameList list;
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.grow_step(), 10);
  list.Append("alpha");
  list.Append("beta");
  // The list's reported step of 10 does not round its own capacity: two appends give 2, a third
  // gives 3.
  EXPECT_EQ(list.capacity(), 2);
  list.Append(list[0]);  // a text of the list itself, while the list grows
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.capacity(), 3);
  EXPECT_STREQ(list[2].c_str(), "alpha");
  EXPECT_EQ(list[2].grow_step(), 10);

  GrowString* first = &list[0];
  // Lowering the count only hides the texts, so "beta" is back once the count is 2 again.
  list.SetCount(0);
  EXPECT_EQ(list.capacity(), 3);
  list.SetCount(2);  // reuses the texts without allocating
  EXPECT_EQ(&list[0], first);
  EXPECT_STREQ(list[1].c_str(), "beta");

  EXPECT_EQ(code_of([&] { list.SetCount(-1); }), 4100);
  EXPECT_EQ(list.count(), 2);

  NameList copy(list);
  // The copy owns its texts; changing one must not show in the source list.
  copy[0].AssignText("changed");
  EXPECT_STREQ(list[0].c_str(), "alpha");
  EXPECT_EQ(copy.count(), 2);
}

TEST(MemoryStream, ReadsStopAtTheEndAndWritesGrow) {
  GrowString bytes(kTextGrowStep);
  bytes.AssignBytes("0123456789", 10);
  MemoryStream s = MemoryStream::ReadWrite(&bytes, 7, 0);
  char out[16] = {};
  // Origin 0 counts from the start position, 1 from the current position and 2 from the end.
  EXPECT_EQ(s.Seek(6, 0), 6);
  EXPECT_EQ(s.Read(out, 10), 4);  // 10 asked, 4 left
  EXPECT_EQ(std::string(out, 4), "6789");
  EXPECT_EQ(s.position(), 10);
  EXPECT_EQ(s.Read(out, 10), 0);

  EXPECT_EQ(s.Seek(0, 2), 10);
  s.Write("ab", 2);  // appends
  EXPECT_EQ(bytes.length(), 12);
  EXPECT_EQ(std::string(bytes.data(), 12), "0123456789ab");

  EXPECT_EQ(s.Seek(2, 0), 2);
  s.Write("XY", 2);  // inside: overwrites without growing
  EXPECT_EQ(bytes.length(), 12);
  EXPECT_EQ(std::string(bytes.data(), 12), "01XY456789ab");
  // The overwrite at 2 ended at 4, and one further is 5.
  EXPECT_EQ(s.Seek(1, 1), 5);
  EXPECT_EQ(s.Seek(3, 9), 5);  // an unknown origin keeps the position
  EXPECT_EQ(s.caller_word(), 7);
}

TEST(MemoryStream, StartPositionsAndTheSeekBelowZero) {
  GrowString bytes(kTextGrowStep);
  bytes.AssignBytes("abcdef", 6);
  // The stream starts at byte 2, and seeks from origin 0 count and answer relative to it, while
  // position() is absolute.
  MemoryStream s = MemoryStream::ReadOnly(&bytes, 0, 2);
  char out[4] = {};
  EXPECT_EQ(s.Read(out, 2), 2);
  EXPECT_EQ(std::string(out, 2), "cd");
  EXPECT_EQ(s.Seek(0, 0), 0);  // relative to the start
  EXPECT_EQ(s.position(), 2);
  // Below position 0: refused, position kept.
  EXPECT_EQ(s.Seek(-3, 0), -1);
  // From the end, 6 - 7 = -1; from the current position, 2 - 3 = -1.
  EXPECT_EQ(s.Seek(-7, 2), -1);
  EXPECT_EQ(s.Seek(-3, 1), -1);
  EXPECT_EQ(s.position(), 2);
  // Absolute 0 is reported as 0 - 2 = -2.
  EXPECT_EQ(s.Seek(-2, 0), -2);  // position 0 itself is fine
  EXPECT_EQ(s.Read(out, 1), 1);
  EXPECT_EQ(out[0], 'a');
}

TEST(MemoryStream, ErrorsAndTheZeroFilledGap) {
  GrowString bytes(kTextGrowStep);
  bytes.AssignBytes("abc", 3);
  MemoryStream r = MemoryStream::ReadOnly(&bytes, 0, 0);
  EXPECT_EQ(code_of([&] { r.Write("x", 1); }), 4117);
  // A null destination raises only while there are bytes to copy; at position 5 of 3 the same call
  // returns 0.
  EXPECT_EQ(code_of([&] { r.Read(nullptr, 1); }), 4103);
  EXPECT_EQ(bytes.length(), 3);
  r.Seek(5, 0);
  EXPECT_EQ(r.Read(nullptr, 1), 0);  // past the end: nothing to copy

  // Stale bytes past the length must not reach the gap of a write.
  bytes.SetLength(9);
  // Shrinking to 3 keeps the buffer, so bytes 3 to 8 still hold 'S'. The write at 6 has to zero
  // bytes 3 to 5 itself, and the length becomes 7.
  std::memset(bytes.data(), 'S', 9);
  bytes.SetLength(3);
  MemoryStream w = MemoryStream::ReadWrite(&bytes, 0, 0);
  w.Seek(6, 0);
  w.Write("Z", 1);
  ASSERT_EQ(bytes.length(), 7);
  EXPECT_EQ(std::string(bytes.data(), 7), std::string("SSS\0\0\0Z", 7));
  EXPECT_EQ(code_of([&] { w.Write("x", -1); }), 4100);
  EXPECT_EQ(bytes.length(), 7);
}

}  // namespace
}  // namespace qz::test
