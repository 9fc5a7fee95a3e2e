// Stored form of the name lists of a repository form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/base/tb_exception.h"
#include "lib/forms/repository/name_lists.h"
#include "lib/forms/repository/qi_blob.h"
#include "qz40m32.h"

#include "kit/tb_values.h"

namespace qz::test {
namespace {

// Names are appended in the order given, so index 0 holds the first one; the stored form reverses
// that order.
NameList list_of(const std::vector<std::string>& names) {
  NameList list;
  for (const std::string& n : names) list.Append(n.c_str());
  return list;
}

std::vector<std::string> names_of(const NameList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.count(); ++i) out.emplace_back(list[i].c_str());
  return out;
}

TEST(NameListValue, StoredBytesOfTheExamples) {
  struct Case {
    std::vector<std::string> names;
    std::vector<uint8_t> bytes;
  };
  // Entries are stored last first, each as a 32-bit length that counts the terminator, followed by
  // its bytes reversed. For "A1" and "B" the count 2 is followed by length 2 with 00 42, then
  // length 3 with 00 31 41. An empty name still takes one byte, its terminator.
  const Case cases[] = {
      {{"A1", "B"}, {2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x42, 3, 0, 0, 0, 0x00, 0x31, 0x41}},
      {{}, {0, 0, 0, 0}},
      {{""}, {1, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    GrowString b(10);
    encode_name_list(b, list_of(c.names));
    EXPECT_EQ(bytes_of(b), c.bytes);
    // The list starts with other names, so a decoder that appended instead of replacing would fail
    // the comparison.
    NameList back = list_of({"old", "entries", "here"});
    int32_t at = 0;
    decode_name_list(b, back, at);
    EXPECT_EQ(at, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(names_of(back), c.names);
    for (int32_t i = 0; i < back.count(); ++i) EXPECT_EQ(back[i].length(), back[i].text_length() + 1);
  }
}

TEST(NameListValue, ListsRoundTripAfterOtherBytes) {
  std::vector<std::string> names;
  // The suffix grows from zero to four letters and starts over, so entry lengths vary; i = 7 gives
  // "Mark10259xx".
  for (int i = 0; i < 40; ++i) names.push_back("Mark" + std::to_string(10000 + i * 37) + std::string(i % 5, 'x'));
  GrowString b(10);
  put_u16(b, 0xABCD);
  encode_name_list(b, list_of(names));
  NameList back;
  // Decoding starts behind the two bytes of the 16-bit value and must end exactly at the buffer's
  // length.
  int32_t at = 2;
  decode_name_list(b, back, at);
  EXPECT_EQ(names_of(back), names);
  EXPECT_EQ(at, b.length());
}

TEST(NameListValue, BadValuesLeaveTheListAndPosition) {
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
    int32_t code;
  };
  // A negative count has its own code; the other cases give kErrBadValue. Since text is stored
  // reversed, its terminator comes first, which is why 42 41 is refused. In the last case the
  // first entry is a valid empty name, so the failure comes only after one entry has been read.
  const Case cases[] = {
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, QZ_ERR_NEGATIVE_SIZE},
      {"short count", {1, 0, 0}, kErrBadValue},
      {"count without entries", {1, 0, 0, 0}, kErrBadValue},
      {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0}, kErrBadValue},
      {"length past the end", {1, 0, 0, 0, 5, 0, 0, 0, 0, 0x41}, kErrBadValue},
      {"huge length", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0}, kErrBadValue},
      {"negative length", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, kErrBadValue},
      {"text without its NUL", {1, 0, 0, 0, 2, 0, 0, 0, 0x42, 0x41}, kErrBadValue},
      {"text of length 0", {1, 0, 0, 0, 0, 0, 0, 0}, kErrBadValue},
      {"second entry cut", {2, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}, kErrBadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrowString v = value_of(c.value);
    NameList list = list_of({"kept", "as", "it was"});
    int32_t at = 0;
    EXPECT_EQ(code_of([&] { decode_name_list(v, list, at); }), c.code);
    // The old names must survive even when an earlier entry was readable, so the list may change
    // only once the whole value has been accepted.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"kept", "as", "it was"}));
    EXPECT_EQ(at, 0);
  }
}

}  // namespace
}  // namespace qz::test
