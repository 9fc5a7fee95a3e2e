#include <gtest/gtest.h>

#include <string>

#include "kit/frame_fixture.h"
#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"

namespace qz::test {
namespace {

class OptionsTest : public LibraryTest {};

std::string value(const char* name) {
  const char* v = lookup_option(name);
  return v ? v : "<absent>";
}

TEST_F(OptionsTest, ApplyTable) {
  struct Case {
    const char* options;
    const char* key;
    const char* expected;
  } cases[] = {
      {"QZ_MAG=2 QZ_HMAG=1.5", "QZ_MAG", "2"},
      {"QZ_MAG=2 QZ_HMAG=1.5", "QZ_MAG=7", "2"},  // a trailing =... is ignored
      {"QZ_MAG=2 QZ_HMAG=1.5", "QZ_HMAG", "1.5"},
      {"   A=1    B=2   ", "B", "2"},               // runs of blanks, trailing blank
      {"DESKEW_BLACK QZTIME=5", "DESKEW_BLACK", "<absent>"},  // words without "=" are ignored
      {"DESKEW_BLACK QZTIME=5", "QZTIME", "5"},
      {"qz_mag=2", "QZ_MAG", "<absent>"},           // keys differ by case
      {"A=1 A=2", "A", "2"},
      {"X=a=b", "X", "a=b"},                        // only the first "=" splits
      {"", "A", "<absent>"},
  };
  for (const Case& c : cases) {
    option_store_clear();
    opts_apply(c.options);
    EXPECT_EQ(value(c.key), c.expected) << c.options << " / " << c.key;
    opts_undo();
  }
}

TEST_F(OptionsTest, UndoOfRepeatedKeysRemovesThemEntirely) {
  opts_apply("A=1 A=2 B=3");
  EXPECT_EQ(option_store_count(), 2u);
  opts_undo();
  EXPECT_EQ(option_store_count(), 0u);
  EXPECT_EQ(lookup_option("A"), nullptr);
  EXPECT_EQ(lookup_option("A="), nullptr);  // no "A=" entry is left behind
}

TEST_F(OptionsTest, RemovingAnAbsentKeyDoesNothing) {
  option_put("NOPE=");
  EXPECT_EQ(option_store_count(), 0u);
}

TEST_F(OptionsTest, RemovalMovesTheLastEntryIntoTheGap) {
  opts_apply("A=1 B=2 C=3");
  option_put("A=");
  EXPECT_EQ(value("C"), "3");
  EXPECT_EQ(value("B"), "2");
  EXPECT_EQ(option_store_count(), 2u);
  opts_undo();
}

TEST_F(OptionsTest, ManyWordsAndKeysGrowWithoutLimit) {
  std::string words;
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    words.append("K").append(n).append("=").append(n).append(" ");
  }
  opts_apply(words.c_str());
  EXPECT_EQ(option_store_count(), 1500u);
  EXPECT_EQ(value("K1499"), "1499");
  opts_undo();
  EXPECT_EQ(option_store_count(), 0u);
}

TEST_F(OptionsTest, StringOptPersistsAndReturnsTheOldString) {
  ASSERT_EQ(StringOpt("QZ_MAG=2", nullptr, 0), 0);
  EXPECT_EQ(value("QZ_MAG"), "2");
  char buffer[4] = "xyz";
  ASSERT_EQ(StringOpt("QZTIME=9", buffer, 4), 0);
  EXPECT_STREQ(buffer, "QZ_");  // truncated to the buffer
  EXPECT_EQ(value("QZ_MAG"), "<absent>");
  EXPECT_EQ(value("QZTIME"), "9");
  // Another export re-applies the persistent options.
  option_put("QZTIME=");
  ASSERT_EQ(MsgShow(1), 0);
  EXPECT_EQ(value("QZTIME"), "9");
  char whole[32];
  ASSERT_EQ(StringOpt(nullptr, whole, sizeof whole), 0);
  EXPECT_STREQ(whole, "QZTIME=9");
  EXPECT_EQ(value("QZTIME"), "<absent>");
}

// One buffer for the new string and the old one: the new string is taken
// before the old one overwrites it.
TEST_F(OptionsTest, StringOptSwapsThroughOneBuffer) {
  ASSERT_EQ(StringOpt("OLD=1", nullptr, 0), 0);
  char buffer[32] = "NEW=2 MORE=3";
  ASSERT_EQ(StringOpt(buffer, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "OLD=1");
  EXPECT_EQ(value("NEW"), "2");
  EXPECT_EQ(value("MORE"), "3");
  EXPECT_EQ(value("OLD"), "<absent>");
  char again[32];
  ASSERT_EQ(StringOpt(nullptr, again, sizeof again), 0);
  EXPECT_STREQ(again, "NEW=2 MORE=3");
}

TEST_F(OptionsTest, CallOptionsAreUndoneByTheTeardown) {
  int16_t r = framed(call::ImageStat, [] {}, [] {
    apply_call_options("QZPAGE=2 TURN=1");
    return 0;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(value("QZPAGE"), "<absent>");
  r = framed(call::ImageStat, [] {}, [] {
    apply_call_options("QZPAGE=3");
    error_exit("failing");
    return 0;
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(value("QZPAGE"), "<absent>");
  EXPECT_EQ(call_options_count(), 0u);
}

// An export run from a callback takes out its own option words when it
// leaves, by a return or a jump, and the words of the running export that
// it overrode are in force again.
TEST_F(OptionsTest, NestedCallOptionsLeaveTheOuterCallsWords) {
  static bool nested_fails;
  MsgFctn(-1, [](int16_t level, const char*) -> int16_t {
    if (level != 3) return 0;
    int16_t r = framed(call::TbLoadImage, [] {}, [] {
      apply_call_options("A=9 C=3");
      EXPECT_EQ(value("A"), "9");
      if (nested_fails) error_exit("nested failure");
      undo_call_options();
      return 0;
    });
    EXPECT_EQ(r, nested_fails ? -1 : 0);
    return 0;
  });
  for (bool fails : {false, true}) {
    nested_fails = fails;
    std::string a_after, b_after, c_after;
    framed(call::SaveImage, [] {}, [&] {
      apply_call_options("A=1 B=2");
      msg_level3("saving");
      a_after = value("A");
      b_after = value("B");
      c_after = value("C");
      return 0;
    });
    EXPECT_EQ(a_after, "1") << fails;
    EXPECT_EQ(b_after, "2") << fails;
    EXPECT_EQ(c_after, "<absent>") << fails;
    EXPECT_EQ(value("A"), "<absent>") << fails;
    EXPECT_EQ(call_options_count(), 0u) << fails;
  }
}

// Only the export that claims the session re-applies the persistent
// options: one run from a callback leaves the running call's words alone.
TEST_F(OptionsTest, NestedExportDoesNotReapplyThePersistentOptions) {
  ASSERT_EQ(StringOpt("P=1", nullptr, 0), 0);
  MsgFctn(-1, [](int16_t level, const char*) -> int16_t {
    if (level == 3) {
      EXPECT_EQ(MsgSend(1, "nested"), 0);
    }
    return 0;
  });
  std::string during;
  size_t applied_during = 0;
  framed(call::ImageStat, [] {}, [&] {
    apply_call_options("P=2");
    msg_level3("outer");
    during = value("P");
    applied_during = opts_applied_count();
    return 0;
  });
  EXPECT_EQ(during, "2");
  EXPECT_EQ(applied_during, 1u);
}

TEST_F(OptionsTest, TbDoneEmptiesTheStore) {
  StringOpt("A=1", nullptr, 0);
  opts_apply("B=2");
  TbDone();
  EXPECT_EQ(option_store_count(), 0u);
  EXPECT_EQ(persistent_options(), nullptr);
}

}  // namespace
}  // namespace qz::test
