#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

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

// "KEY=" with KEY absent adds KEY with an empty value: options such as
// QZ_NOTAG, APPEND and TIFF_PAGENUMS act by being present. With KEY present
// the same word removes it.
TEST_F(OptionsTest, KeyWithEmptyValueIsAddedWhenAbsentAndRemovedWhenPresent) {
  option_put("NOPE=");
  EXPECT_EQ(option_store_count(), 1u);
  ASSERT_NE(lookup_option("NOPE"), nullptr);
  EXPECT_EQ(value("NOPE"), "");
  option_put("NOPE=");
  EXPECT_EQ(option_store_count(), 0u);
  EXPECT_EQ(lookup_option("NOPE"), nullptr);

  opts_apply("QZ_NOTAG= APPEND=");
  EXPECT_EQ(value("QZ_NOTAG"), "");
  EXPECT_EQ(value("APPEND"), "");
  opts_undo();
  EXPECT_EQ(option_store_count(), 0u);

  apply_call_options("TIFF_PAGENUMS=");
  EXPECT_EQ(value("TIFF_PAGENUMS"), "");
  undo_call_options();
  EXPECT_EQ(value("TIFF_PAGENUMS"), "<absent>");
}

// option_remove takes a key out whatever its value, and does nothing when
// the key is absent.
TEST_F(OptionsTest, OptionRemoveTakesOutOnlyAPresentKey) {
  option_put("A=1");
  option_put("E=");
  option_remove("A");
  option_remove("E=");  // a trailing "=..." is ignored
  option_remove("NONE");
  EXPECT_EQ(option_store_count(), 0u);
}

std::vector<std::string> listing() {
  std::vector<std::string> words;
  for (size_t i = 0; i < option_store_count(); ++i) words.emplace_back(option_store_word(i));
  return words;
}

// Taking a call's words out restores exactly the store the call found:
// keys it added are gone, keys it changed or removed have their old values,
// and the entries stand in their old order.
TEST_F(OptionsTest, UndoRestoresExactlyTheStoreTheWordsFound) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* before;  // put word by word
    const char* words;
  } cases[] = {
      {"", "A=1 A=2"},
      {"", "X="},
      {"", "X= X="},
      {"A=old", "A=1 A=2"},
      {"A=old B=b", "A="},
      {"A=old B=b C=c", "A= D=4 C=9 A=new"},
      {"E=", "E="},
      {"E=", "E=full"},
      {"K=k", "K= K="},
      {"A=1 B=2 C=3 D=4", "B= A= D= C= B=x"},
  };
  for (const Case& c : cases) {
    for (int route = 0; route < 2; ++route) {
      option_store_clear();
      std::string before = c.before;
      size_t at = 0;
      while (at < before.size()) {
        size_t end = before.find(' ', at);
        if (end == std::string::npos) end = before.size();
        option_put(before.substr(at, end - at).c_str());
        at = end + 1;
      }
      const Words found = listing();
      if (route == 0) {
        opts_apply(c.words);
        opts_undo();
      } else {
        apply_call_options(c.words);
        undo_call_options();
      }
      EXPECT_EQ(listing(), found) << "[" << c.before << "] + [" << c.words << "] route " << route;
    }
  }
  option_store_clear();
}

TEST_F(OptionsTest, UndoOfAWordOverAnExistingKeyPutsItsOldValueBack) {
  option_put("QZ_MAG=3");
  opts_apply("QZ_MAG=2 QZ_MAG=5");
  EXPECT_EQ(value("QZ_MAG"), "5");
  opts_undo();
  EXPECT_EQ(value("QZ_MAG"), "3");
  apply_call_options("QZ_MAG=");
  EXPECT_EQ(value("QZ_MAG"), "<absent>");
  undo_call_options();
  EXPECT_EQ(value("QZ_MAG"), "3");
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

// A nested export that removes or empties an outer word has it back when it
// leaves, by a return or by a jump.
TEST_F(OptionsTest, NestedExportPutsBackTheOuterWordsItRemoved) {
  static bool nested_fails;
  MsgFctn(-1, [](int16_t level, const char*) -> int16_t {
    if (level != 3) return 0;
    framed(call::TbLoadImage, [] {}, [] {
      apply_call_options("A= B= N=");
      EXPECT_EQ(value("A"), "<absent>");
      EXPECT_EQ(value("N"), "");
      if (nested_fails) error_exit("nested failure");
      return 0;
    });
    return 0;
  });
  for (bool fails : {false, true}) {
    nested_fails = fails;
    std::string a_after, b_after, n_after;
    framed(call::SaveImage, [] {}, [&] {
      apply_call_options("A=1 B=");
      msg_level3("saving");
      a_after = value("A");
      b_after = value("B");
      n_after = value("N");
      return 0;
    });
    EXPECT_EQ(a_after, "1") << fails;
    EXPECT_EQ(b_after, "") << fails;
    EXPECT_EQ(n_after, "<absent>") << fails;
    EXPECT_EQ(option_store_count(), 0u) << fails;
  }
}

// StringOpt run from a callback while the running export has words of its
// own: the export's words stay in force until it ends, the new persistent
// words after it, and nothing of the old persistent string is left.
TEST_F(OptionsTest, StringOptFromACallbackKeepsTheRunningCallsWords) {
  static const char* next_persistent;
  MsgFctn(-1, [](int16_t level, const char*) -> int16_t {
    if (level == 3) {
      EXPECT_EQ(StringOpt(next_persistent, nullptr, 0), 0);
    }
    return 0;
  });
  for (const char* next : {static_cast<const char*>(nullptr), "P=3 Q=1"}) {
    next_persistent = next;
    ASSERT_EQ(StringOpt("P=1 R=1", nullptr, 0), 0);
    std::string p_during, r_during;
    framed(call::ImageStat, [] {}, [&] {
      apply_call_options("P=2");
      msg_level3("outer");
      p_during = value("P");
      r_during = value("R");
      return 0;
    });
    EXPECT_EQ(p_during, next ? "3" : "2");
    EXPECT_EQ(r_during, "<absent>");
    EXPECT_EQ(value("P"), next ? "3" : "<absent>");
    EXPECT_EQ(value("Q"), next ? "1" : "<absent>");
    EXPECT_EQ(value("R"), "<absent>");
    ASSERT_EQ(StringOpt(nullptr, nullptr, 0), 0);
    EXPECT_EQ(option_store_count(), 0u);
  }
}

// 100,000 distinct words through StringOpt, an export that re-applies them,
// the words of a call and nested calls: every one in force, every one taken
// out again (options_bench measures what they cost).
TEST_F(OptionsTest, ManyDistinctWordsAreAppliedAndTakenOutWhole) {
  std::string words;
  for (int i = 0; i < 100000; ++i) words.append("KEY").append(std::to_string(i)).append("=v ");
  ASSERT_EQ(StringOpt(words.c_str(), nullptr, 0), 0);
  EXPECT_EQ(option_store_count(), 100000u);
  QzImageStat stat{};
  int16_t h = BlankImage(64, 32, 200, 200);
  ASSERT_GE(h, 0);
  ASSERT_EQ(ImageStat(h, &stat, 0), 0);
  ASSERT_EQ(StringOpt(nullptr, nullptr, 0), 0);
  EXPECT_EQ(option_store_count(), 0u);
  apply_call_options(words.c_str());
  EXPECT_EQ(call_options_count(), 100000u);
  for (int i = 0; i < 10; ++i) {
    size_t floor = enter_nested_call_options();
    apply_call_options("KEY5=w");
    leave_nested_call_options(floor);
  }
  EXPECT_EQ(value("KEY5"), "v");
  undo_call_options();
  EXPECT_EQ(option_store_count(), 0u);
  FreeImage(h);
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
