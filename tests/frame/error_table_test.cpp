// The error table: every code the library raises has a name there and a
// text of its own in qz_error_text, every public code does too, and the one
// helper that turns a library exception into a code does what the pasted
// ones did.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/base/error_codes.h"
#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "qz40m32.h"
#include "qz40m32_errors.h"

#ifndef QZ_SOURCE_DIR
#define QZ_SOURCE_DIR "."
#endif

namespace qz::test {
namespace {

const std::string kDefaultText = qz_error_text(-12345);

struct PublicName {
  std::string name;
  int code;
  std::string comment;
};

// The enumerators of QzError as qz40m32.h spells them, with their comments.
std::vector<PublicName> public_names() {
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/include/qz40m32.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  const size_t begin = header.find("typedef enum QzError {");
  const size_t end = header.find("} QzError;");
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  const std::string body = header.substr(begin, end - begin);
  const std::regex line(R"((QZ_ERR_\w+)\s*=\s*(\d+),?\s*/\*\s*([^*]*)\*/)");
  std::vector<PublicName> names;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), line); it != std::sregex_iterator(); ++it) {
    names.push_back({(*it)[1], std::stoi((*it)[2]), (*it)[3]});
  }
  return names;
}

// Every public code has a text of its own; where one number has several
// names, its text names each export the names' comments give.
TEST(ErrorTable, EveryPublicCodeHasItsOwnText) {
  const std::vector<PublicName> names = public_names();
  ASSERT_GT(names.size(), 60u);  // the header was found and read
  std::map<int, std::vector<const PublicName*>> by_code;
  for (const PublicName& n : names) by_code[n.code].push_back(&n);
  std::map<std::string, int> code_of_text;
  const std::regex export_name(R"(^([A-Z][A-Za-z]+):)");
  for (const auto& [code, meanings] : by_code) {
    const std::string text = qz_error_text(code);
    EXPECT_NE(text, kDefaultText) << code << " " << meanings[0]->name;
    const auto [at, fresh] = code_of_text.emplace(text, code);
    EXPECT_TRUE(fresh) << code << " has the text of " << at->second << ": " << text;
    if (meanings.size() < 2) continue;
    for (const PublicName* n : meanings) {
      std::smatch m;
      if (std::regex_search(n->comment, m, export_name)) {
        EXPECT_NE(text.find(m[1].str()), std::string::npos) << code << " (" << n->name << "): " << text;
      }
    }
  }
  EXPECT_EQ(kDefaultText, "library error");
}

// Every row of the library's table is a public code with its own text, and
// no name stands twice.
TEST(ErrorTable, EveryLibraryCodeIsPublicAndNamedOnce) {
  std::set<int> public_codes;
  for (const PublicName& n : public_names()) public_codes.insert(n.code);
  std::set<std::string> names;
  for (const ErrorCodeRow& row : kErrorCodes) {
    EXPECT_TRUE(public_codes.count(row.code)) << row.name << " " << row.code;
    EXPECT_NE(qz_error_text(row.code), kDefaultText) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " stands twice";
    EXPECT_GT(std::string(row.meaning).size(), 5u) << row.name;
  }
  // The numbers the Parts fix, spot-checked through the names.
  EXPECT_EQ(kBarcodeUndecoded, 4009);
  EXPECT_EQ(kErrTooLittle, 4009);
  EXPECT_EQ(kErrBufferTooSmall, 4009);
  EXPECT_EQ(kErrStoreMissing, 4103);
  EXPECT_EQ(kErrDumpNeedsWrite, 4417);
  EXPECT_EQ(QZ_ERR_FORM_AREA_NO_OUTPUT, 3);
}

class Reported : public LibraryTest {};

// A library exception becomes -1, its code in the last-error word and its
// text at level 5; what the body returns otherwise passes through.
TEST_F(Reported, TurnsALibraryExceptionIntoACode) {
  set_last_error(0);
  const int16_t failed = reported([]() -> int16_t { raise_error(kErrGroupIndex, "\nNO GROUP 7"); });
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(last_error(), QZ_ERR_GROUP_INDEX);
  EXPECT_NE(shown.find("NO GROUP 7"), std::string::npos) << shown;

  set_last_error(0);
  EXPECT_EQ(reported([] {}), 0);  // nothing returned: 0
  EXPECT_EQ(reported([]() -> int32_t { return 70000; }), 70000);
  EXPECT_EQ(last_error(), 0);
}

// Only library exceptions are caught here: a long jump goes on to the
// export frame, which owns the teardown.
TEST_F(Reported, LetsALongJumpPass) {
  bool jumped = false;
  try {
    reported([]() -> int { long_jump(2); });
  } catch (const LongJump& j) {
    jumped = j.value == 2;
  }
  EXPECT_TRUE(jumped);
}

}  // namespace
}  // namespace qz::test
