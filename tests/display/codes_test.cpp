/*
 * Pins the texts of the engine's codes. Single codes go through code_text, which gives null for a
 * code it does not know, and the whole table is walked through code_table. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "display/engine/codes.h"

namespace {

struct TextCase {
  int code;
  const char* text;
};

TEST(DisplayCodes, TextsAreTheSystemsOwn) {
  const TextCase cases[] = {
      {10000, "Null pointer"},
      {10003, "Unable to allocate memory"},
      {10007, "Null parameter pointer"},
      {10009, "Unable to open file"},
      {10013, "Partial file read"},
      {10021, "Cannot finish file write (disk full?)"},
      {10023, "Internal error"},
      {11000, "Invalid image type"},
      {11009, "Invalid image handle"},
      {11017, "Invalid FILL flag"},
      {11027, "Corrupt header"},
      {11028, "Image not supported"},
      {11037, "Decompression error"},
      {11053, "Decompression error - invalid symbol"},
      {11056, "Invalid page number"},
      {11058, "Image was corrupted by application"},
      {11061, "Internal error - shared)"},
      {11081, "Image is too wide"},
      {11085, "Invalid LU_PARM_IMAGE_USECACHE value"},
      {11094, "Both standard and extended callback set"},
      {11095, "Invalid parameter value"},
      {11098, "Vector image support not enabled"},
      {11101, "Invalid vector view"},
  };
  for (const TextCase& c : cases) {
    // A missing text ends the test here, while a wrong text only fails its row and lets the others
    // run.
    ASSERT_NE(qzd::code_text(c.code), nullptr) << c.code;
    EXPECT_STREQ(qzd::code_text(c.code), c.text) << c.code;
  }
}

TEST(DisplayCodes, EveryCodeOfBothFamiliesHasATextExceptTheGaps) {
  const std::set<int> gaps = {10008, 11018, 11044};
  // The comparison works both ways: a gap such as 10008 must give null and its neighbours must
  // not, so filling a gap fails here just as losing a text does.
  for (int code = 10000; code <= 10023; ++code) {
    EXPECT_EQ(qzd::code_text(code) != nullptr, gaps.count(code) == 0) << code;
  }
  for (int code = 11000; code <= 11101; ++code) {
    EXPECT_EQ(qzd::code_text(code) != nullptr, gaps.count(code) == 0) << code;
  }
  // The numbers just outside each family, such as 9999 and 10024, show that neither range runs
  // over its ends.
  for (int code : {0, -1, 9999, 10024, 10999, 11102, 12000}) EXPECT_EQ(qzd::code_text(code), nullptr) << code;
  int count = 0;
  const qzd::CodeText* table = qzd::code_table(&count);
  // 10000 to 10023 is 24 codes less one gap, 23; 11000 to 11101 is 102 codes less two gaps, 100.
  EXPECT_EQ(count, 23 + 100);
  std::set<int> seen;
  for (int i = 0; i < count; ++i) {
    // insert reports false in `second` when the code is already in the set, so a repeated row
    // fails here.
    EXPECT_TRUE(seen.insert(table[i].code).second) << table[i].code;
    EXPECT_FALSE(std::string(table[i].text).empty());
    if (i > 0) {
      EXPECT_LT(table[i - 1].code, table[i].code) << "the table is in code order";
    }
  }
}

// The names the view layer returns are the table's rows.
TEST(DisplayCodes, NamesOfTheViewLayerAreRowsOfTheTable) {
  const TextCase cases[] = {
      {qzd::kCannotBitblt, "Cannot bitblt"},         {qzd::kNoFileName, "No file name"},
      {qzd::kNoTitle, "No title"},                   {qzd::kNoRectangleCallback, "No rectangle callback"},
      {qzd::kNoRectList, "Rectangle empty"},         {qzd::kNoDrawRuns, "DRAW_RUNS callback not set"},
      {qzd::kNoWindowYRes, "Window Y resolution not set"}, {qzd::kBadMethod, "Invalid method"},
  };
  for (const TextCase& c : cases) EXPECT_STREQ(qzd::code_text(c.code), c.text) << c.code;
}

}  // namespace
