// The named-settings store: items, selectors, codes by cause, the growable
// array, removal by moving the last entry, and the dump texts.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/settings/settings_store.h"

namespace qz::app {
namespace {

// Turns a call into the code it fails with, or 0 when it throws nothing, so that tables of causes
// can be checked in a loop. An exception of another type passes through and fails the test.
int code_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SettingsError& e) {
    return e.code();
  }
  return 0;
}

// Hands the item over as a pointer to the base type, the form in which add() takes ownership.
// Bounds are checked while the item is built, so a bad range throws before any store is involved.
std::unique_ptr<SettingItem> long_item(int def, int lo, int hi) { return std::make_unique<LongSetting>(def, lo, hi); }
std::unique_ptr<SettingItem> text_item(const char* t) { return std::make_unique<StringSetting>(t); }

TEST(SettingsStore, EveryCodeByItsCause) {
  SettingsStore s;
  s.add("Long", 1000, long_item(5, 0, 10));
  s.add("Text", 1001, text_item("abc"));
  char buf[8];
  GrowArray<int> array;
  // The lambdas capture the store, the buffer and the array by reference and run in the loop
  // below, not while the table is built. They share one store, so the duplicate-name and
  // duplicate-id cases rely on the two items added above.
  struct Case {
    const char* what;
    std::function<void()> fn;
    int code;
  };
  const Case cases[] = {
      {"negative array count", [&] { array.set_count(-1); }, 4100},
      {"unknown id", [&] { s.get_long(kSelCurrent, 999); }, 4103},
      {"selector 2 on a long", [&] { s.get_long(2, 1000); }, 4103},
      {"selector 3 on a text", [&] { s.get_string(3, 1001, buf, 8); }, 4103},
      {"set selector 7", [&] { s.set_long(kSelMinimum, 1000, 1); }, 4103},
      {"selector 1 set on a text", [&] { s.set_string(kSelKind, 1001, "x"); }, 4103},
      {"minimum of a text", [&] { s.get_long(kSelMinimum, 1001); }, 4103},
      {"maximum below minimum", [] { LongSetting(0, 5, 4); }, 4104},
      {"default below range", [] { LongSetting(-1, 0, 4); }, 4105},
      {"default above range", [] { LongSetting(5, 0, 4); }, 4105},
      {"current below minimum", [&] { s.set_long(kSelCurrent, 1000, -1); }, 4106},
      {"current above maximum", [&] { s.set_long(kSelCurrent, 1000, 11); }, 4107},
      {"absent name", [&] { s.add(nullptr, 2000, long_item(0, 0, 1)); }, 4111},
      {"empty name", [&] { s.add("", 2000, long_item(0, 0, 1)); }, 4111},
      {"duplicate name", [&] { s.add("Long", 2000, long_item(0, 0, 1)); }, 4111},
      {"absent item", [&] { s.add("New", 2000, nullptr); }, 4112},
      {"id 0", [&] { s.add("New", 0, long_item(0, 0, 1)); }, 4113},
      {"negative id", [&] { s.add("New", -3, long_item(0, 0, 1)); }, 4113},
      {"duplicate id", [&] { s.add("New", 1001, long_item(0, 0, 1)); }, 4113},
      {"absent text", [&] { s.set_string(kSelCurrent, 1001, nullptr); }, 4114},
      {"long of a text", [&] { s.get_long(kSelCurrent, 1001); }, 4115},
      {"long to a text", [&] { s.set_long(kSelDefault, 1001, 1); }, 4115},
      {"text of a long", [&] { s.get_string(kSelCurrent, 1000, buf, 8); }, 4115},
      {"text to a long", [&] { s.set_string(kSelDefault, 1000, "1"); }, 4115},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.fn), c.code) << c.what;
  // Nothing changed by the failures.
  EXPECT_EQ(s.count(), 2);
  // Still 5 after the attempts with -1 and 11: the range is checked before the value is stored.
  EXPECT_EQ(s.get_long(kSelCurrent, 1000), 5);
  EXPECT_EQ(s.get_text(kSelCurrent, 1001), "abc");
}

TEST(SettingsStore, LongItemSelectorsAndRangeEdges) {
  SettingsStore s;
  s.add("L", 7, long_item(3, -2, 9));
  // Kind 0 is a number; the text item in the next test answers 2.
  EXPECT_EQ(s.get_long(kSelKind, 7), 0);
  EXPECT_EQ(s.get_long(kSelAtDefault, 7), 1);
  // Both bounds belong to the range, so -2 and 9 are accepted.
  s.set_long(kSelCurrent, 7, -2);
  s.set_long(kSelCurrent, 7, 9);
  EXPECT_EQ(s.get_long(kSelCurrent, 7), 9);
  EXPECT_EQ(s.get_long(kSelAtDefault, 7), 0);
  s.set_long(kSelDefault, 7, 100);  // outside the range: allowed for a default
  EXPECT_EQ(s.get_long(kSelDefault, 7), 100);
  EXPECT_EQ(s.get_long(kSelMinimum, 7), -2);
  EXPECT_EQ(s.get_long(kSelMaximum, 7), 9);
  // reset() copies the default without a range check, which leaves the current value at 100, above
  // the maximum of 9.
  s.reset(7);
  EXPECT_EQ(s.get_long(kSelCurrent, 7), 100);
}

TEST(SettingsStore, TextItemsCutToTheBuffer) {
  SettingsStore s;
  // A null text at construction counts as empty, whereas passing null to set_string later throws
  // 4114.
  s.add("T", 1, text_item(nullptr));
  EXPECT_EQ(s.get_long(kSelKind, 1), 2);
  EXPECT_EQ(s.get_text(kSelCurrent, 1), "");
  s.set_string(kSelCurrent, 1, "QZPAGE=12");
  EXPECT_EQ(s.get_long(kSelAtDefault, 1), 0);
  // Filled with x so that a missing terminator would show in the comparisons below.
  char buf[5] = {'x', 'x', 'x', 'x', 'x'};
  // Five bytes hold four characters and the terminator. The result is the number of characters
  // copied, not the full length of 9.
  EXPECT_EQ(s.get_string(kSelCurrent, 1, buf, 5), 4);
  EXPECT_STREQ(buf, "QZPA");
  // A buffer of one byte has room for the terminator alone.
  EXPECT_EQ(s.get_string(kSelCurrent, 1, buf, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(s.get_string(kSelDefault, 1, buf, 5), 0);
  // A long text comes back whole through get_text.
  std::string big(1000, 'q');
  s.set_string(kSelDefault, 1, big.c_str());
  EXPECT_EQ(s.get_text(kSelDefault, 1), big);
  // The current text was still QZPAGE=12; the reset makes it the new default at its full length.
  s.reset_all();
  EXPECT_EQ(s.get_text(kSelCurrent, 1), big);
  EXPECT_EQ(s.get_long(kSelAtDefault, 1), 1);
}

TEST(SettingsStore, NamesCompareWithCaseAndRemovalMovesTheLast) {
  SettingsStore s;
  s.add("a", 1, long_item(1, 0, 100));
  s.add("A", 2, long_item(2, 0, 100));
  // Ids are added in ascending order, so id n stands at position n - 1 until something is removed.
  for (int id = 3; id <= 25; ++id) s.add(("n" + std::to_string(id)).c_str(), id, long_item(id, 0, 100));
  EXPECT_EQ(s.count(), 25);
  s.remove(2);
  EXPECT_EQ(s.count(), 24);
  EXPECT_EQ(s.id_at(1), 25);  // the last entry took the freed place
  EXPECT_EQ(s.name_at(1), "n25");
  EXPECT_EQ(code_of([&] { s.get_long(kSelCurrent, 2); }), 4103);
  // Each item was created with its id as its value, so a lookup that lands on the wrong entry
  // after the move gives a wrong number.
  for (int id = 1; id <= 25; ++id) {
    if (id == 2) continue;
    EXPECT_EQ(s.get_long(kSelCurrent, id), id);
  }
  // The freed name may come back.
  s.add("A", 2, long_item(0, 0, 1));
  EXPECT_EQ(s.name_of(2), "A");
}

TEST(SettingsStore, GrowArrayCounts) {
  GrowArray<int> a;
  a.set_count(3);
  a[0] = 1, a[1] = 2, a[2] = 3;
  EXPECT_EQ(a.capacity(), 3);
  a.set_count(1);  // within the capacity: only the count
  EXPECT_EQ(a.capacity(), 3);
  a.set_count(3);
  // Shrinking did not clear the element: it is back once the count covers it again.
  EXPECT_EQ(a[2], 3);
  a.set_count(5);  // exactly the new count, old elements kept
  EXPECT_EQ(a.capacity(), 5);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[2], 3);
  // The constructor argument is the growth step: with a step of 4, asking for 2 elements reserves
  // 2 + 4 = 6.
  GrowArray<int> stepped(4);
  stepped.set_count(2);
  EXPECT_EQ(stepped.capacity(), 6);
}

TEST(SettingsStore, DumpTexts) {
  // A negative value is shown in hexadecimal as its 32-bit pattern, hence 0xFFFFFFFF for -1.
  LongSetting l(-1, -5, 300);
  l.set_long(kSelCurrent, 255);
  StringSetting t("QZPAGE=1");
  t.set_string(kSelCurrent, "x y");
  struct Case {
    const SettingItem* item;
    // Mode 10 gives the full text, with indent as the number of tabs before each line. Modes 0 and
    // 1 give the short form, in which the indent has no effect.
    int mode, indent;
    const char* text;
  };
  const Case cases[] = {
      {&l, 10, 2,
       "\n\t\tLong (Range: -5 - 300)\n\t\tDefault Value = -1 (0xFFFFFFFF)\n\t\tCurrent Value = 255 (0xFF)\n"},
      {&l, 10, 0, "\nLong (Range: -5 - 300)\nDefault Value = -1 (0xFFFFFFFF)\nCurrent Value = 255 (0xFF)\n"},
      {&l, 1, 3, " = 255\n"},
      {&t, 10, 1, "\n\tString\n\tDefault Value = 'QZPAGE=1'\n\tCurrent Value = 'x y'\n"},
      {&t, 0, 1, " = 'x y'\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    c.item->dump(out, c.mode, c.indent);
    EXPECT_EQ(out.str(), c.text);
  }
  // The copy owns its text, so changing the original afterwards must not reach it.
  auto copy = t.clone();
  t.set_string(kSelCurrent, "changed");
  char buf[16];
  copy->get_string(kSelCurrent, buf, 16);
  EXPECT_STREQ(buf, "x y");
}

}  // namespace
}  // namespace qz::app
