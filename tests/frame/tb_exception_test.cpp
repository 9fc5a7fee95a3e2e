// The library exception, the growable string and the running mean.
#include <gtest/gtest.h>

#include <string>

#include "lib/base/memory.h"
#include "lib/base/tb_exception.h"

namespace qz::test {
namespace {

// Growing past the capacity takes length + step when that covers the new
// size, else exactly the new size.
TEST(GrowString, CapacityFollowsTheGrowStep) {
  // The step is added to the current length, not to the capacity. In the second row, 15 comes
  // after length 7, and 7 + 10 = 17 covers it; 26 comes after length 15, and 25 does not, so the
  // capacity is exactly 26.
  struct Case {
    int32_t step;
    int32_t sizes[4];       // successive set_size calls
    int32_t capacities[4];  // capacity after each
  } cases[] = {
      {10, {20, 22, 30, 60}, {20, 30, 30, 60}},  // 22 < 20 + 10: the step; 60: exact
      {10, {5, 7, 15, 26}, {10, 10, 17, 26}},    // 7 fits; 15 < 7 + 10; 26 >= 15 + 10
      {0, {5, 7, 7, 3}, {5, 7, 7, 7}},           // no step: exact, never shrinks
      {100, {1, 2, 150, 151}, {100, 100, 150, 250}},
  };
  for (const Case& c : cases) {
    // A new string for each row, since the capacity depends on the calls made before.
    GrowString s(c.step);
    for (int i = 0; i < 4; ++i) {
      s.set_size(c.sizes[i]);
      EXPECT_EQ(s.length(), c.sizes[i]) << "step " << c.step << " call " << i;
      EXPECT_EQ(s.capacity(), c.capacities[i]) << "step " << c.step << " call " << i;
    }
  }
}

TEST(GrowString, ShrinkingKeepsTheStorageAndTheBytes) {
  GrowString s(0);
  s.append_text("abcdef");
  const int32_t capacity = s.capacity();
  s.set_size(3);
  EXPECT_EQ(s.length(), 3);
  EXPECT_EQ(s.capacity(), capacity);
  // Length 7 takes in the six letters and the NUL again, which shows that shrinking did not clear
  // the bytes past 3.
  s.set_size(7);
  EXPECT_STREQ(s.c_str(), "abcdef");  // grown back within capacity
}

TEST(GrowString, NegativeSizeThrows4100AndChangesNothing) {
  GrowString s(4);
  s.append_text("keep");
  try {
    s.set_size(-1);
    FAIL() << "no exception";
  } catch (const TbException& e) {
    EXPECT_EQ(e.code(), 4100);
    EXPECT_STREQ(e.text(), "");
  }
  EXPECT_STREQ(s.c_str(), "keep");
  // The length counts the terminating NUL: four letters and one.
  EXPECT_EQ(s.length(), 5);
}

TEST(GrowString, AppendsKeepExactlyOneTerminatingNul) {
  GrowString s;
  GrowString empty;
  // Even an empty append to a fresh string stores the NUL, so the length becomes 1 while the text
  // length is 0.
  s.append_text(empty);
  EXPECT_EQ(s.length(), 1);
  EXPECT_EQ(s.text_length(), 0);
  s.append_text("ab");
  s.append_text(empty);
  EXPECT_EQ(s.length(), 3);
  s.append_char('c');
  // Numbers are added as decimal text without a separator, so -42 and 7 read as -427.
  s.append_number(-42);
  s.append_number(7);
  EXPECT_STREQ(s.c_str(), "abc-427");
  EXPECT_EQ(s.length(), s.text_length() + 1);
  // Source and target share one storage here, so growing it or overwriting the old NUL must not
  // lose the text still to be copied.
  s.append_text(s);  // appending itself doubles the text
  EXPECT_STREQ(s.c_str(), "abc-427abc-427");
}

TEST(GrowString, ComparesTextsNotStorage) {
  // Different steps give the equal texts different capacities, 5 and 50.
  GrowString a(0), b(50);
  a.append_text("same");
  b.append_text("same");
  EXPECT_EQ(a.equals(b), 1);
  EXPECT_EQ(a.differs(b), 0);
  b.append_char('!');
  EXPECT_EQ(a.equals(b), 0);
  EXPECT_EQ(a.differs(b), 1);
  GrowString copy(b);
  EXPECT_EQ(copy.equals(b), 1);
  // The new text needs 6 bytes and so has to grow the target, which holds 5.
  a = b;
  EXPECT_STREQ(a.c_str(), "same!");
}

TEST(TbException, TextIsCutTo1000Characters) {
  const std::string huge(3000, 'x');
  TbException e(4117, huge.c_str());
  EXPECT_EQ(e.code(), 4117);
  // Reading the text as a C string also checks that a NUL follows the 1000th character.
  EXPECT_EQ(std::string(e.text()), std::string(1000, 'x'));
  try {
    raise_error(4105);
  } catch (const TbException& raised) {
    EXPECT_EQ(raised.code(), 4105);
  }
}

TEST(RunningMean, UpdatesTheMeanAndTheCount) {
  long mean = 0, count = 0;
  running_mean(mean, count, 10);
  EXPECT_EQ(mean, 10);
  EXPECT_EQ(count, 1);
  running_mean(mean, count, 20);
  // (10 x 1 + 20) / 2: the old mean is weighted with the count before this call.
  EXPECT_EQ(mean, 15);
  EXPECT_EQ(count, 2);
  running_mean(mean, count, 0);
  EXPECT_EQ(mean, 10);  // (15 x 2 + 0) / 3
  EXPECT_EQ(count, 3);
}

// Each call returns the id set by the one before it, and the last puts the outer id back for the
// code that runs afterwards.
TEST(AllocationIds, SettersReturnThePreviousId) {
  const int32_t outer = mem_set_id(123);
  EXPECT_EQ(set_keep_id(), 123);
  EXPECT_EQ(set_work_id(), kKeepId);
  EXPECT_EQ(mem_set_id(outer), kWorkId);
}

}  // namespace
}  // namespace qz::test
