// Named parameters and the property list: selectors, codes, print texts,
// ownership and the order entries are kept in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/parameters.h"

namespace qz::test {
namespace {

// The code a call raises, or 0 when it returns.
int32_t code_of(const std::function<void()>& call) {
  // Only TbException is turned into a code; another kind of exception passes through and fails the
  // test by itself. Since 0 means a plain return, a row expecting 0 asserts that the call
  // succeeded.
  try {
    call();
  } catch (const TbException& e) {
    return e.code();
  }
  return 0;
}

// open_memstream allocates the text itself and brings text and size up to date on a flush or
// close, so fclose must come before the string is built and free after it. The explicit size keeps
// even a stray zero byte in the comparison.
std::string printed(const Parameter& p, int32_t mode, int32_t indent) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  p.Print(stream, mode, indent);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

// The rows share lp, sp and buffer and run from top to bottom, so the checks after the loop see
// what the successful sets left behind: current 9 from the second half of the bounds row and
// default 100 from the unchecked row. A new row that sets a value, or a change of order, can alter
// those results.
TEST(Parameters, SelectorsAndErrorCodes) {
  LongParameter lp(5, -3, 9);
  StringParameter sp("abc");
  char buffer[16];
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"long: max below min", [] { LongParameter(0, 2, 1); }, 4104},
      {"long: default below min", [] { LongParameter(-4, -3, 9); }, 4105},
      {"long: default above max", [] { LongParameter(10, -3, 9); }, 4105},
      {"long: current below min", [&] { lp.SetLong(PARAM_CURRENT, -4); }, 4106},
      {"long: current above max", [&] { lp.SetLong(PARAM_CURRENT, 10); }, 4107},
      {"long: current at the bounds", [&] { lp.SetLong(PARAM_CURRENT, -3); lp.SetLong(PARAM_CURRENT, 9); }, 0},
      {"long: default unchecked", [&] { lp.SetLong(PARAM_DEFAULT, 100); }, 0},
      {"long: GetLong selector 2", [&] { lp.GetLong(2); }, 4103},
      {"long: GetLong selector 3", [&] { lp.GetLong(3); }, 4103},
      {"long: GetLong selector 9", [&] { lp.GetLong(9); }, 4103},
      {"long: SetLong min", [&] { lp.SetLong(PARAM_MIN, 0); }, 4103},
      {"long: current as text", [&] { lp.GetString(PARAM_CURRENT, buffer, 16); }, 4115},
      {"long: default as text", [&] { lp.GetString(PARAM_DEFAULT, buffer, 16); }, 4115},
      {"long: kind as text", [&] { lp.GetString(PARAM_KIND, buffer, 16); }, 4103},
      {"long: set current text", [&] { lp.SetString(PARAM_CURRENT, "x"); }, 4115},
      {"long: set kind text", [&] { lp.SetString(PARAM_KIND, "x"); }, 4103},
      {"text: min", [&] { sp.GetLong(PARAM_MIN); }, 4103},
      {"text: current as number", [&] { sp.GetLong(PARAM_CURRENT); }, 4115},
      {"text: set default number", [&] { sp.SetLong(PARAM_DEFAULT, 1); }, 4115},
      {"text: set max number", [&] { sp.SetLong(PARAM_MAX, 1); }, 4103},
      {"text: null text", [&] { sp.SetString(PARAM_CURRENT, nullptr); }, 4114},
      {"text: set selector 4", [&] { sp.SetString(PARAM_IS_DEFAULT, "x"); }, 4103},
      {"text: get selector 7", [&] { sp.GetString(PARAM_MIN, buffer, 16); }, 4103},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.call), c.code) << c.what;
  EXPECT_EQ(lp.GetLong(PARAM_CURRENT), 9);
  EXPECT_EQ(lp.GetLong(PARAM_DEFAULT), 100);
  EXPECT_EQ(lp.GetLong(PARAM_IS_DEFAULT), 0);  // a default outside the range never matches
  EXPECT_EQ(lp.GetLong(PARAM_KIND), 0);
  EXPECT_EQ(lp.GetLong(PARAM_MIN), -3);
  EXPECT_EQ(lp.GetLong(PARAM_MAX), 9);
  EXPECT_EQ(sp.GetLong(PARAM_KIND), 2);
  EXPECT_STREQ(buffer, "");  // the unsupported text selector cleared the buffer
}

// With minimum, maximum and default all 4, the value 5 takes the above-maximum path and 3 the
// below-minimum path. The current value must still be 4 after both, so the range is checked before
// anything is stored.
TEST(Parameters, FailedSetsKeepTheValue) {
  LongParameter lp(4, 4, 4);  // only 4 is accepted
  EXPECT_EQ(code_of([&] { lp.SetLong(PARAM_CURRENT, 5); }), 4107);
  EXPECT_EQ(code_of([&] { lp.SetLong(PARAM_CURRENT, 3); }), 4106);
  EXPECT_EQ(lp.GetLong(PARAM_CURRENT), 4);
  EXPECT_EQ(lp.GetLong(PARAM_IS_DEFAULT), 1);
  // The constructor accepts a null text and reads back as an empty string, while SetString refuses
  // null with 4114. The buffer starts as "zzz", so the empty result shows that a terminator was
  // really written.
  StringParameter sp(nullptr);
  EXPECT_EQ(code_of([&] { sp.SetString(PARAM_DEFAULT, nullptr); }), 4114);
  char buffer[4] = "zzz";
  sp.GetString(PARAM_DEFAULT, buffer, 4);
  EXPECT_STREQ(buffer, "");
}

// The size given to GetString counts the terminator: 1 leaves room for nothing else, 5 gives the
// four characters "curr", and 8 just holds the seven of "default".
TEST(Parameters, StringCopiesAreCutToTheBuffer) {
  StringParameter sp("default");
  sp.SetString(PARAM_CURRENT, "current text");
  EXPECT_EQ(sp.GetLong(PARAM_IS_DEFAULT), 0);
  char buffer[8] = "xxxxxxx";
  sp.GetString(PARAM_CURRENT, buffer, 1);
  EXPECT_STREQ(buffer, "");
  sp.GetString(PARAM_CURRENT, buffer, 5);
  EXPECT_STREQ(buffer, "curr");
  sp.GetString(PARAM_DEFAULT, buffer, 8);
  EXPECT_STREQ(buffer, "default");
  char untouched[2] = {'q', 'q'};
  sp.GetString(PARAM_CURRENT, untouched, 0);  // nothing is written
  EXPECT_EQ(untouched[0], 'q');
  // A size of 0 does not skip the selector check: the code is still raised, and clearing the
  // buffer on failure must respect the size as well.
  EXPECT_EQ(code_of([&] { sp.GetString(PARAM_MAX, untouched, 0); }), 4103);
  EXPECT_EQ(untouched[0], 'q');
  sp.Reset();
  EXPECT_EQ(sp.GetLong(PARAM_IS_DEFAULT), 1);
  // The caller owns what Clone returns. The original's default is changed after the copy is taken,
  // so the clone has to hold its own text rather than point at the original's.
  std::unique_ptr<Parameter> clone(sp.Clone());
  sp.SetString(PARAM_DEFAULT, "other");
  clone->GetString(PARAM_DEFAULT, buffer, 8);
  EXPECT_STREQ(buffer, "default");
}

// Mode 10 prints the long form, with a leading newline and then that many tabs before each line;
// modes 0 and 11 print the short form, in which the indent has no effect. The hexadecimal figure
// is the 32-bit pattern, so -1 appears as 0xFFFFFFFF.
TEST(Parameters, PrintTexts) {
  LongParameter lp(-1, -5, 70000);
  lp.SetLong(PARAM_CURRENT, 255);
  StringParameter sp("def");
  sp.SetString(PARAM_CURRENT, "cur");
  struct Case {
    const Parameter* p;
    int32_t mode, indent;
    const char* text;
  } cases[] = {
      {&lp, 10, 2,
       "\n\t\tLong (Range: -5 - 70000)\n\t\tDefault Value = -1 (0xFFFFFFFF)\n"
       "\t\tCurrent Value = 255 (0xFF)\n"},
      {&lp, 10, 0, "\nLong (Range: -5 - 70000)\nDefault Value = -1 (0xFFFFFFFF)\nCurrent Value = 255 (0xFF)\n"},
      {&lp, 0, 3, " = 255\n"},
      {&sp, 10, 1, "\n\tString\n\tDefault Value = 'def'\n\tCurrent Value = 'cur'\n"},
      {&sp, 11, 1, " = 'cur'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(*c.p, c.mode, c.indent), c.text);
}

// Rows with two faults fix the order of the checks: missing name, null parameter, id below 1, name
// in use, id in use. "Width" with id -1 therefore gives 4113, because the id's range comes before
// the name lookup, but "Width" with id 7 gives 4111, because names are compared before ids.
TEST(PropertyList, AddChecksInOrderAndFreesTheRefusedParameter) {
  PropertyList list;
  list.Add("Width", 7, new LongParameter(0, 0, 10));
  struct Case {
    const char* what;
    const char* name;
    int32_t id;
    bool with_parameter;
    int32_t code;
  } cases[] = {
      {"null name", nullptr, 8, true, 4111},
      {"empty name", "", 8, true, 4111},
      {"null name before null parameter", nullptr, 0, false, 4111},
      {"null parameter", "Height", 8, false, 4112},
      {"null parameter before bad id", "Height", 0, false, 4112},
      {"id 0", "Height", 0, true, 4113},
      {"negative id", "Height", -1, true, 4113},
      {"name in use before id", "Width", -1, true, 4113},
      {"name in use", "Width", 8, true, 4111},
      {"name in use and id in use", "Width", 7, true, 4111},
      {"id in use", "Height", 7, true, 4113},
      {"names are case-sensitive", "width", 8, true, 0},
  };
  for (const Case& c : cases) {
    // A refused parameter is freed by the list (a sanitizer build reports
    // one that is not).
    Parameter* p = c.with_parameter ? new StringParameter("x") : nullptr;
    EXPECT_EQ(code_of([&] { list.Add(c.name, c.id, p); }), c.code) << c.what;
  }
  // The two entries are "Width" with id 7 and the accepted last row, "width" with id 8; the
  // refused calls added nothing.
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(code_of([&] { list.GetLong(PARAM_CURRENT, 9); }), 4103);
  EXPECT_EQ(code_of([&] { list.SetLong(PARAM_CURRENT, 9, 1); }), 4103);
  EXPECT_EQ(code_of([&] { list.Remove(9); }), 4103);
  // The parameter's own range error comes through the list unchanged: 11 is above the maximum of
  // 10, so the code is 4107 and not the 4103 of an unknown id.
  EXPECT_EQ(code_of([&] { list.SetLong(PARAM_CURRENT, 7, 11); }), 4107);
  list.SetLong(PARAM_CURRENT, 7, 10);
  EXPECT_EQ(list.GetLong(PARAM_CURRENT, 7), 10);
  EXPECT_EQ(code_of([&] { list.GetLong(PARAM_CURRENT, 8); }), 4115);  // the text
}

// Reads the ids by position, so a comparison covers the order as well as the content.
std::vector<int32_t> ids(const PropertyList& list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.count(); ++i) out.push_back(list.id_at(i));
  return out;
}

// Removing id 1 from {1, 2, 3} gives {3, 2}, with name, id and parameter moving together. A
// position is thus not stable across Remove, whereas an id still finds its entry; a later Add goes
// to the end.
TEST(PropertyList, RemovalMovesTheLastEntryIntoThePlace) {
  PropertyList list;
  list.Add("one", 1, new LongParameter(1, 0, 9));
  list.Add("two", 2, new LongParameter(2, 0, 9));
  list.Add("three", 3, new LongParameter(3, 0, 9));
  list.Remove(1);
  EXPECT_EQ(ids(list), (std::vector<int32_t>{3, 2}));
  EXPECT_STREQ(list.name_at(0), "three");
  EXPECT_EQ(list.GetLong(PARAM_CURRENT, 3), 3);
  list.Add("one", 1, new LongParameter(1, 0, 9));  // the name is free again
  EXPECT_EQ(ids(list), (std::vector<int32_t>{3, 2, 1}));
}

// The name handed to Add belongs to a temporary string that dies with the statement, so finding
// "p25" afterwards requires the list to keep its own copy.
TEST(PropertyList, GrowsPastTenEntriesAndAssignsCopies) {
  PropertyList list;
  for (int32_t id = 1; id <= 25; ++id) {
    list.Add(("p" + std::to_string(id)).c_str(), id, new LongParameter(id, 0, 100));
  }
  PropertyList copy;
  copy.Add("gone", 99, new StringParameter("x"));
  // Assign replaces the old content instead of adding to it: id 99 must be unknown afterwards and
  // the count exactly 25.
  copy.Assign(list);
  // Assigning a list to itself must change nothing; clearing the target first would destroy the
  // entries about to be copied.
  copy.Assign(copy);
  ASSERT_EQ(copy.count(), 25);
  EXPECT_EQ(code_of([&] { copy.GetLong(PARAM_CURRENT, 99); }), 4103);
  list.SetLong(PARAM_CURRENT, 25, 0);
  EXPECT_EQ(copy.GetLong(PARAM_CURRENT, 25), 25);  // a clone, not shared
  EXPECT_STREQ(copy.name_at(24), "p25");
  EXPECT_EQ(copy.GetLong(PARAM_MAX, 1), 100);
}

}  // namespace
}  // namespace qz::test
