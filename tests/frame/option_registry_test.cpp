// The option registry: the table's shape, the parsing of words into
// OptionValues (the same as the store's), the README section it prints, and
// the source tree holding no option word outside it.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "lib/base/option_registry.h"
#include "lib/base/options.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OptionRegistry, RowsAreSortedUniqueAndFoundByWordOrWholeWord) {
  const auto table = option_registry();
  ASSERT_FALSE(table.empty());
  for (size_t i = 0; i < table.size(); ++i) {
    const OptionSpec& s = table[i];
    if (i > 0) {
      EXPECT_LT(std::string(table[i - 1].word), std::string(s.word)) << s.word;
    }
    EXPECT_EQ(find_option_spec(s.word), &s) << s.word;
    EXPECT_EQ(find_option_spec(std::string(s.word) + "=7"), &s) << s.word;
    EXPECT_EQ(&option_spec(static_cast<Opt>(i)), &s) << s.word;
    EXPECT_NE(std::string(s.step), "") << s.word;
    EXPECT_NE(std::string(s.meaning), "") << s.word;
    if (s.max != 0) {
      EXPECT_LE(s.min, s.max) << s.word;
    }
  }
  EXPECT_EQ(&option_spec(Opt::kQZ_BORDER), find_option_spec("QZ_BORDER"));
  for (const char* unknown : {"", "=1", "QZ_BORDE", "QZ_BORDERX", "qz_border", "ZZZ"}) {
    EXPECT_EQ(find_option_spec(unknown), nullptr) << unknown;
  }
}

// Words are read as the store keeps them: later words win, "KEY=" takes a
// present key out and adds an absent one with the empty value, words
// without "=" and words the table does not name are passed over; numbers
// are strtol and strtod of the value.
TEST(OptionRegistry, ValuesParseWordsOnceAsTheStoreHoldsThem) {
  struct Case {
    const char* words;
    Opt word;
    bool present;
    const char* text;
    long number;
    double decimal;
  };
  const Case cases[] = {
      {"", Opt::kQZHCROP, false, nullptr, -1, -1},
      {"QZHCROP=12", Opt::kQZHCROP, true, "12", 12, 12},
      {"QZHCROP=-3x", Opt::kQZHCROP, true, "-3x", -3, -3},
      {"QZHCROP=abc", Opt::kQZHCROP, true, "abc", 0, 0},
      {"QZHCROP=5   QZHCROP=7", Opt::kQZHCROP, true, "7", 7, 7},
      {"QZHCROP", Opt::kQZHCROP, false, nullptr, -1, -1},
      {"qzhcrop=5", Opt::kQZHCROP, false, nullptr, -1, -1},
      {"QZ_MAG=1.5", Opt::kQZ_MAG, true, "1.5", 1, 1.5},
      {"QZ_MAG=-0.25", Opt::kQZ_MAG, true, "-0.25", 0, -0.25},
      {"NOTOP=", Opt::kNOTOP, true, "", 0, 0},
      {"NOTOP= NOTOP=", Opt::kNOTOP, false, nullptr, -1, -1},
      {"NOTOP=1 NOTOP=", Opt::kNOTOP, false, nullptr, -1, -1},
      {"QZ_BORDER=200,200,8,4,4", Opt::kQZ_BORDER, true, "200,200,8,4,4", 200, 200},
      {"QZ_FAXHDR=I50", Opt::kQZ_FAXHDR, true, "I50", 0, 0},
      {"SET_RES=99999999999999999999", Opt::kSET_RES, true, "99999999999999999999", LONG_MAX,
       1e20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const OptionValues v = OptionValues::from_text(c.words);
    EXPECT_EQ(v.has(c.word), c.present);
    if (c.text) {
      ASSERT_NE(v.text(c.word), nullptr);
      EXPECT_STREQ(v.text(c.word), c.text);
    } else {
      EXPECT_EQ(v.text(c.word), nullptr);
    }
    EXPECT_EQ(v.number(c.word, -1), c.number);
    EXPECT_DOUBLE_EQ(v.decimal(c.word, -1), c.decimal);
  }
  EXPECT_FALSE(OptionValues::from_text(nullptr).has(Opt::kAPPEND));
  EXPECT_FALSE(OptionValues().has(Opt::kAPPEND));
}

// from_text is a model of the store: for the same words, applied to an
// empty store, from_store reads what from_text reads, word by word.
TEST(OptionRegistry, ValuesFromTheStoreEqualValuesFromTheSameWords) {
  const char* strings[] = {
      "QZ_BORDER=1,2,3,4,5 SHOWHIST= UNKNOWN=4 QZHCROP=9",
      "NOTOP= NOTOP= NOBOTTOM= OBJ_DIAG=1 QZ_MAG=2.5 QZ_HMAG=-1",
      "QZREG_GAP=1 QZREG_GAP= QZREG_GAP=8 TURN=12UM ISO_WIDTH=-4",
  };
  option_store_clear();
  for (const char* words : strings) {
    SCOPED_TRACE(words);
    opts_apply(words);
    const OptionValues stored = OptionValues::from_store();
    opts_undo();
    const OptionValues given = OptionValues::from_text(words);
    for (size_t i = 0; i < option_registry().size(); ++i) {
      const Opt w = static_cast<Opt>(i);
      SCOPED_TRACE(option_registry()[i].word);
      EXPECT_EQ(stored.has(w), given.has(w));
      if (stored.has(w) && given.has(w)) {
        EXPECT_STREQ(stored.text(w), given.text(w));
      }
    }
  }
  EXPECT_EQ(option_store_count(), 0u);
}

// The README's options section is the one the table prints.
TEST(OptionRegistry, ReadmeSectionIsTheTablePrinted) {
  const std::string readme = read_file(fs::path(QZ_SOURCE_DIR) / "README.md");
  const std::string printed = option_registry_markdown();
  const size_t at = readme.find("## Option words\n");
  ASSERT_NE(at, std::string::npos) << "README.md has no options section; it reads:\n" << printed;
  size_t end = readme.find("\n## ", at + 1);
  end = end == std::string::npos ? readme.size() : end + 1;
  EXPECT_EQ(readme.substr(at, end - at), printed + "\n")
      << "README.md's options section differs from the table; it reads:\n"
      << printed;
}

// Every word the library looks up in the store by name is registered, and
// the clean-up steps and the forms hold no option word of their own: they
// read what they are handed.
TEST(OptionRegistry, SourceTreeReadsOnlyRegisteredWordsAndStepsNameNone) {
  const fs::path root(QZ_SOURCE_DIR);
  const std::regex lookup(R"re((lookup_option|option_long)\("([A-Z_0-9]+)")re");
  std::set<std::string> unregistered;
  std::set<std::string> in_steps;
  for (const auto& entry : fs::recursive_directory_iterator(root / "lib")) {
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    const std::string text = read_file(path);
    for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
      if (!find_option_spec((*it)[2].str())) unregistered.insert((*it)[2].str());
    }
    const std::string relative = fs::relative(path, root).generic_string();
    if (relative.rfind("lib/clean/", 0) != 0 && relative.rfind("lib/forms/", 0) != 0) continue;
    for (const OptionSpec& s : option_registry()) {
      if (text.find('"' + std::string(s.word) + '"') != std::string::npos) {
        in_steps.insert(relative + ": " + s.word);
      }
    }
  }
  EXPECT_TRUE(unregistered.empty()) << "first unregistered: " << *unregistered.begin();
  EXPECT_TRUE(in_steps.empty()) << "first: " << *in_steps.begin();
}

}  // namespace
}  // namespace qz
