// Repository item codes to key paths, for a form and for the global scope.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/base/errors.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/repository/repository_tree.h"

namespace qz::test {
namespace {

// Each test starts from its own scratch repository with three forms whose fingerprint references
// number one, none and two. Tests ask for a path mainly through key(), which folds the return
// value, last error and buffer into one string, so a found path and a refusal are compared the
// same way. Index -1 means the global scope, and 0 to 2 pick a form.
class ItemCodesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The store object lives only inside SetUp; the tests later hand over the file path, not this
    // object.
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "Form00000");
    create_form_directory(store, "Form00001");
    create_form_directory(store, "Form00002");
    create_fingerprint_directory(store, "Form00000");
    // Form00000 gets exactly one reference and Form00002 gets two, while Form00001 stays without
    // any. FingerprintCodesNeedExactlyOneFingerprint relies on these three counts.
    add_fingerprint_reference(store, "Form00000", "Form00000");
    add_fingerprint_reference(store, "Form00002", "A");
    add_fingerprint_reference(store, "Form00002", "B");
  }
  // The key, or "error <code>".
  std::string key(int32_t index, int32_t code, int32_t size = kKeyBufferSize) {
    // At least one byte is allocated so that data() points at real storage for sizes 0 and -5 as
    // well; the call below still receives the unchanged size.
    std::string buffer(static_cast<size_t>(size > 0 ? size : 1), '#');
    // Cleared first, so the code reported after a failure comes from this call and not from an
    // earlier one.
    set_last_error(0);
    if (parameter_key(file.c(), index, code, buffer.data(), size) != 0) {
      // A refused request must not write even a terminator, so the whole buffer has to be '#'
      // still.
      EXPECT_EQ(buffer.find_first_not_of('#'), std::string::npos) << "buffer touched";
      return "error " + std::to_string(last_error());
    }
    // Going through c_str() ends the result at the terminator and drops the '#' filler behind it.
    return buffer.c_str();
  }
  ScratchFile file{"codes"};
};

TEST_F(ItemCodesTest, FormCodes) {
  struct Case {
    int32_t code;
    const char* key;
  };
  // Index 1 is Form00001. Numbers without a form path give 4103 here, while the global scope
  // answers its unknown numbers with 4108. Code 12 shows that the scopes differ: it is refused for
  // a form but has a global path.
  const Case cases[] = {
      {2, "/TBX/Forms/Form00001/Template/Image.Compressed"},
      {4, "/TBX/Forms/Form00001/PreProcessing/Anchoring/OldFormat/Zones"},
      {5, "/TBX/Forms/Form00001/OldFormat/Extract/Zones"},
      {6, "/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/Extract/IQ"},
      {8, "/TBX/Forms/Form00001/OldFormat/MarkSense/Zones"},
      {11, "/TBX/Forms/Form00001/PreProcessing/Clarvex"},
      {13, "/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/MarkSense/MinUnsure"},
      {14, "/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/MarkSense/MaxUnsure"},
      {15, "/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/MarkSense/Method"},
      {54, "/TBX/Forms/Form00001/OldFormat/MarkSense/Objects"},
      {57, "/TBX/Forms/Form00001/OldFormat/Extract/TallObjects"},
      {58, "/TBX/Forms/Form00001/OldFormat/Extract/Objects"},
      {59, "/TBX/Forms/Form00001/PreProcessing/Anchoring/OldFormat/Objects"},
      {60, "/TBX/Forms/Form00001/Template/Generation/Generation/Image.Compressed"},
      {61, "/TBX/Forms/Form00001/Template/Generation/Image.Compressed"},
      {63, "/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/StringOptions"},
      {67, "/TBX/Forms/Form00001/FormDefaultParameters/Extract/Clean"},
      {68, "/TBX/Forms/Form00001/FormDefaultParameters/Extract/Messy"},
      {69, "/TBX/Forms/Form00001/FormDefaultParameters/Extract/Growth"},
      {70, "/TBX/Forms/Form00001/FormDefaultParameters/Extract/ReconstructLimit"},
      {73, "/TBX/Forms/Form00001/FormDefaultParameters/MarkSense/ClearThreshold"},
      {74, "/TBX/Forms/Form00001/FormDefaultParameters/MarkSense/GroupAnchorRadius"},
      {75, "/TBX/Forms/Form00001/FormDefaultParameters/MarkSense/ZoneAnchorRadius"},
      {1, "error 4103"},  {3, "error 4103"},  {12, "error 4103"}, {62, "error 4103"},
      {65, "error 4103"}, {66, "error 4103"}, {71, "error 4103"}, {100, "error 4103"},
  };
  for (const Case& c : cases) EXPECT_EQ(key(1, c.code), c.key) << "code " << c.code;
}

TEST_F(ItemCodesTest, GlobalCodes) {
  struct Case {
    int32_t code;
    const char* key;
  };
  // Two pairs share a path here: 11 with 12, and 63 with 64. Codes 2 and 67 have paths for a form
  // only.
  const Case cases[] = {
      {11, "/FormID/PreProcessing/Clarvex"},
      {12, "/FormID/PreProcessing/Clarvex"},
      {53, "/FormID/GlobalDefaultParameters/Connections"},
      {63, "/FormID/GlobalDefaultParameters/OldFormat/StringOptions"},
      {64, "/FormID/GlobalDefaultParameters/OldFormat/StringOptions"},
      {65, "/FormID/GlobalDefaultParameters/OldFormat/SuperLine"},
      {66, "/FormID/GlobalDefaultParameters/OldFormat/WideLine"},
      {71, "/FormID/GlobalDefaultParameters/Pass1Quality"},
      {72, "/FormID/GlobalDefaultParameters/Pass2Quality"},
      {79, "/FormID/GlobalDefaultParameters/Options"},
      {2, "error 4108"},  {67, "error 4108"}, {55, "error 4108"}, {0, "error 4108"},
  };
  for (const Case& c : cases) EXPECT_EQ(key(-1, c.code), c.key) << "code " << c.code;
  // The global table does not open the store: a missing file does not matter.
  char buffer[64];
  EXPECT_EQ(global_key_for_code(71, buffer, 64), 0);
  EXPECT_EQ(parameter_key("/nonexistent/dir/repo.tbl", -1, 71, buffer, 64), 0);
}

TEST_F(ItemCodesTest, BufferSizes) {
  EXPECT_EQ(std::strlen("/TBX/Forms/Form00000/Template/Image.Compressed"), 46u);
  // The path has 46 characters, so 46 bytes leave no room for the terminator and 47 is the
  // smallest size that works. The global path below has 44 characters and needs 45 in the same
  // way.
  EXPECT_EQ(key(0, 2, 46), "error 4103");
  EXPECT_EQ(key(0, 2, 47), "/TBX/Forms/Form00000/Template/Image.Compressed");
  EXPECT_EQ(key(-1, 71, 44), "error 4103");
  EXPECT_EQ(key(-1, 71, 45), "/FormID/GlobalDefaultParameters/Pass1Quality");
  EXPECT_EQ(key(0, 2, 0), "error 4103");
  EXPECT_EQ(key(0, 2, -5), "error 4103");
}

TEST_F(ItemCodesTest, FingerprintCodesNeedExactlyOneFingerprint) {
  EXPECT_EQ(key(0, 55), "/FormID/Fingerprints/Form00000/OldFormat/Fingerprint");
  EXPECT_EQ(key(0, 56), "/FormID/Fingerprints/Form00000/Parameters/OldFormat/Thresholds");
  // Code 56 is refused with the same 4108 whether the form has no fingerprint or several, because
  // neither case names a single directory.
  EXPECT_EQ(key(1, 56), "error 4108");  // none
  EXPECT_EQ(key(2, 56), "error 4108");  // two
  EXPECT_EQ(key(2, 55), "error 4108");
}

TEST_F(ItemCodesTest, FormIndexOutsideTheForms) {
  // Three forms exist, so 2 is the last valid index. Of the negative values tried, -1 selects the
  // global table and -2 is refused.
  EXPECT_EQ(key(3, 2), "error 4103");
  EXPECT_EQ(key(-2, 2), "error 4103");
  EXPECT_EQ(key(32767, 2), "error 4103");
  char buffer[64];
  // Unlike the global lookup of code 71, a form lookup needs the store, so a path that cannot be
  // opened makes it fail.
  EXPECT_EQ(parameter_key("/nonexistent/dir/repo.tbl", 0, 2, buffer, 64), -1);
  EXPECT_NE(last_error(), 0);
}

}  // namespace
}  // namespace qz::test
