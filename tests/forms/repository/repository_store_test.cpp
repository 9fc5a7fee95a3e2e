// The repository store: root directories of a new file, the fallback
// chains and the built-in defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "lib/forms/repository/repository_store.h"

namespace qz::test {
namespace {

// The fallback and default hooks take their path as a GrowString, while Read and Write take a C
// string, so the tests wrap literals here before calling a hook directly.
GrowString text_of(const std::string& s) {
  GrowString t(kTextGrowStep);
  t.assign_text(s.c_str());
  return t;
}

// Every directory and value below path, depth first, values marked "=".
void list_tree(TableStore& store, const std::string& path, std::vector<std::string>& out) {
  // These lists belong to one call, so the recursion below fills fresh ones and can't disturb the
  // list that the caller is still walking.
  NameList values, dirs;
  store.ListValuesInDirectory(path.c_str(), values);
  store.ListDirectoriesInDirectory(path.c_str(), dirs);
  // The root already ends in a slash, so adding another would give "//TBX". For "/TBX" the base
  // becomes "/TBX/" and the child "/TBX/Forms", which is again without a closing slash and fit for
  // the next call.
  const std::string base = path == "/" ? "/" : path + "/";
  for (int32_t i = 0; i < values.count(); ++i) out.push_back("=" + base + values[i].c_str());
  for (int32_t i = 0; i < dirs.count(); ++i) {
    out.push_back(base + dirs[i].c_str());
    list_tree(store, base + dirs[i].c_str(), out);
  }
}

class RepositoryStoreTest : public ::testing::Test {
 protected:
  ScratchFile file{"repo"};
};

TEST_F(RepositoryStoreTest, AFreshRepositoryHoldsTheFourRootDirectories) {
  { RepositoryStore store(file.c(), 1); }
  // The first store has gone out of scope by now, so this one finds what was written to the file
  // and not what was held in memory. Mode 0 doesn't make a file, as the next test shows.
  RepositoryStore store(file.c(), 0);
  std::vector<std::string> tree;
  list_tree(store, "/", tree);
  // Sorting makes the check independent of the order in which the store lists names. Values would
  // show up as entries starting with "=", so the exact match also proves that a new file holds no
  // values.
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(tree, (std::vector<std::string>{"/FormID", "/FormID/Fingerprints", "/TBX", "/TBX/Forms"}));
}

TEST_F(RepositoryStoreTest, AMissingFileOpenedReadOnlyRaises) {
  // Just the fact of a raise is pinned here, not its code.
  EXPECT_NE(code_of([&] { RepositoryStore store(file.c(), 0); }), 0);
}

// The forms, zones and groups named here don't exist, so a read has to walk its fallback chain to
// the end and take the built-in value. The growth of a group zone, for instance, goes from
// Groups/G/Z to Groups/G, then to the form's FormDefaultParameters/MarkSense/Growth, and ends as
// 2.
TEST_F(RepositoryStoreTest, EveryLongDefaultThroughItsChain) {
  struct Case {
    const char* path;
    int32_t value;
  };
  const Case cases[] = {
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/Clean", 90},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/Messy", 50},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/ReconstructLimit", 4},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/Growth", 2},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/Method", 100},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/SmartZones/Active", 0},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/SmartZones/UpLimit", 20},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/SmartZones/DownLimit", 20},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/SmartZones/LeftLimit", 20},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/SmartZones/RightLimit", 20},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/AnchorRadius", 5},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/CharacterAnchorRadius", 2},
      {"/TBX/Forms/F/Groups/G/Z/MarkSense/Parameters/ClearThreshold", 80},
      {"/TBX/Forms/F/Groups/G/MarkSense/Parameters/Evaluation", 1},
      {"/TBX/Forms/F/Groups/G/Z/MarkSense/Parameters/Growth", 2},
      {"/TBX/Forms/F/Groups/G/Z/MarkSense/Parameters/AnchorRadius", 5},
      {"/TBX/Forms/F/Groups/G/MarkSense/Parameters/AnchorRadius", 5},
      {"/FormID/GlobalDefaultParameters/OldFormat/Pass1Quality", 50},
      {"/FormID/GlobalDefaultParameters/OldFormat/Pass2Quality", 0},
      {"/FormID/GlobalDefaultParameters/OldFormat/Options", 0},
      {"/FormID/GlobalDefaultParameters/Pass1Quality", 50},
  };
  // One new file serves the whole table because the loop reads without writing, so one case can't
  // supply a value to another.
  RepositoryStore store(file.c(), 1);
  for (const Case& c : cases) EXPECT_EQ(store.Read(c.path), c.value) << c.path;
}

// Values are written from the far end of a chain towards the path being read. The other way round,
// the nearer value would hide the farther one and the outer level would go untested.
TEST_F(RepositoryStoreTest, StoredLevelsOverrideTheDefaultsBelowThem) {
  RepositoryStore store(file.c(), 1);
  const char* clean = "/TBX/Forms/Form00000/Zones/Zone00000/Extraction/Parameters/Clean";
  // Differs from the first path in the form alone. It must stay at 90 while Form00000 changes,
  // which shows that a form's defaults don't leak into its neighbours.
  const char* other = "/TBX/Forms/Form00001/Zones/Zone00000/Extraction/Parameters/Clean";
  EXPECT_EQ(store.Read(clean), 90);
  // A zone keeps this value under Extraction/Parameters but a form keeps it under Extract, so a
  // fallback rewrites the middle of the path and doesn't merely drop the zone. The form's
  // directory wasn't created beforehand; Write makes the levels it needs.
  store.Write("/TBX/Forms/Form00000/FormDefaultParameters/Extract/Clean", 70);
  EXPECT_EQ(store.Read(clean), 70);
  // Zone00007 has no directory at all, and the form's value still applies to it.
  EXPECT_EQ(store.Read("/TBX/Forms/Form00000/Zones/Zone00007/Extraction/Parameters/Clean"), 70);
  EXPECT_EQ(store.Read(other), 90);
  // The zone's own value now wins over the form's 70, which stays stored.
  store.Write(clean, 33);
  EXPECT_EQ(store.Read(clean), 33);

  // AnchorRadius goes to the zone anchor radius, never to Extract/AnchorRadius.
  const char* radius = "/TBX/Forms/Form00000/Zones/Zone00000/Extraction/Parameters/AnchorRadius";
  // 99 differs from the default 5, so a chain that wrongly passed through this path would show at
  // once.
  store.Write("/TBX/GlobalDefaultParameters/Extract/AnchorRadius", 99);
  EXPECT_EQ(store.Read(radius), 5);
  store.Write("/TBX/GlobalDefaultParameters/ZoneAnchorRadius", 7);
  EXPECT_EQ(store.Read(radius), 7);

  // A group zone's growth: its group, then the form, then 2.
  const char* growth = "/TBX/Forms/Form00000/Groups/Group00000/Mark00000/MarkSense/Parameters/Growth";
  EXPECT_EQ(store.Read(growth), 2);
  // The group level is still empty, so the read passes it and finds 3. Once the group holds 4, the
  // search stops there.
  store.Write("/TBX/Forms/Form00000/FormDefaultParameters/MarkSense/Growth", 3);
  EXPECT_EQ(store.Read(growth), 3);
  store.Write("/TBX/Forms/Form00000/Groups/Group00000/MarkSense/Parameters/Growth", 4);
  EXPECT_EQ(store.Read(growth), 4);

  // Pass1Quality: the stored value, else 50.
  const char* pass1 = "/FormID/GlobalDefaultParameters/OldFormat/Pass1Quality";
  EXPECT_EQ(store.Read(pass1), 50);
  // The value is stored without the OldFormat level and read with it: the fallback drops that
  // level, so both spellings share one stored number.
  store.Write("/FormID/GlobalDefaultParameters/Pass1Quality", 61);
  EXPECT_EQ(store.Read(pass1), 61);
}

TEST_F(RepositoryStoreTest, BlobAndStringDefaults) {
  RepositoryStore store(file.c(), 1);
  // The default control record is 142 bytes, zero but for the first. Its first two bytes, 0xD2 and
  // 0, read low byte first as 210, the tag that the settings functions expect.
  std::vector<uint8_t> control(142, 0);
  control[0] = 0xD2;
  struct Case {
    const char* path;
    std::vector<uint8_t> bytes;
  };
  // Numbers are expected as 16-bit values, low byte first: {80, 0} is 80, and the four threshold
  // bytes are 50 followed by 80. An empty list stands for a default that exists but has no bytes,
  // which differs from a missing value, since that raises.
  const Case cases[] = {
      {"/TBX/Forms/F/MarkSense/ZoneNames", {}},
      {"/TBX/Forms/F/MarkSense/GroupNames", {}},
      {"/TBX/Forms/F/MarkSense/ZoneGroupNames", {}},
      {"/TBX/Forms/F/Extract/ZoneNames", {}},
      {"/TBX/Forms/F/OldFormat/Extract/ZoneNames", {}},
      {"/TBX/Forms/F/FormDefaultParameters/OldFormat/Extract/IQ", {20, 0}},
      {"/TBX/Forms/F/FormDefaultParameters/OldFormat/MarkSense/MinUnsure", {50, 0}},
      {"/TBX/Forms/F/FormDefaultParameters/OldFormat/MarkSense/MaxUnsure", {80, 0}},
      {"/TBX/Forms/F/FormDefaultParameters/OldFormat/MarkSense/Method", {0, 0}},
      {"/FormID/Fingerprints/P/Parameters/OldFormat/Thresholds", {0x32, 0, 0x50, 0}},
      {"/FormID/GlobalDefaultParameters/OldFormat/WideLine", {0, 0}},
      {"/FormID/GlobalDefaultParameters/OldFormat/SuperLine", {0, 0}},
      {"/TBX/Forms/F/Template/Generation/Clarvex/Control", control},
  };
  for (const Case& c : cases) {
    GrowString bytes(kTextGrowStep);
    // Old contents are put in first so that an empty default has to clear them; a read that left
    // the buffer alone would fail here.
    bytes.assign_text("old");
    store.ReadBytes(c.path, bytes);
    EXPECT_EQ(bytes_of(bytes), c.bytes) << c.path;
  }
  // The default text is empty, but its length is 1 because the terminating null counts.
  for (const char* path : {"/TBX/Forms/F/FormDefaultParameters/OldFormat/StringOptions",
                           "/TBX/Forms/F/Template/Generation/Clarvex/StringOptions",
                           "/FormID/Fingerprints/P/Parameters/OldFormat/StringOptions",
                           "/FormID/PreProcessing/Clarvex/StringOptions"}) {
    GrowString text(kTextGrowStep);
    store.Read(path, text);
    EXPECT_EQ(text.length(), 1) << path;
    // Filled with a non-zero character, so the null checked below must have come from the read.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    store.Read(path, buffer, 4);
    EXPECT_EQ(buffer[0], 0) << path;
  }
}

TEST_F(RepositoryStoreTest, MissingValuesWithoutDefaultsRaise4103) {
  RepositoryStore store(file.c(), 1);
  GrowString bytes(kTextGrowStep);
  // Under a zone, Extract/Active has neither a fallback rule nor a built-in value, unlike the
  // names under Extraction/Parameters.
  EXPECT_EQ(code_of([&] { store.Read("/TBX/Forms/F/Zones/Z/Extract/Active"); }), kErrStoreMissing);
  EXPECT_EQ(code_of([&] { store.ReadBytes("/FormID/GlobalDefaultParameters/Connections", bytes); }),
            kErrStoreMissing);
  // This path does have a fallback, to /FormID/GlobalDefaultParameters/Clarvex/Control/, but the
  // chain ends there without a built-in record. The same name under a form's template gives the
  // 142-byte default, so the two branches must not be merged.
  EXPECT_EQ(code_of([&] { store.ReadBytes("/FormID/Fingerprints/P/Template/Generation/Clarvex/Control", bytes); }),
            kErrStoreMissing);
  GrowString text(kTextGrowStep);
  EXPECT_EQ(code_of([&] { store.Read("/FormID/Fingerprints/P/Template/Generation/Clarvex/StringOptions", text); }),
            kErrStoreMissing);
}

TEST_F(RepositoryStoreTest, DefaultBinaryChecksOffsetAndLength) {
  RepositoryStore store(file.c(), 1);
  // The hooks want the path with its closing slash, unlike Read.
  const GrowString min_unsure = text_of("/TBX/GlobalDefaultParameters/OldFormat/MarkSense/MinUnsure/");
  uint8_t buffer[4] = {9, 9, 9, 9};
  // The default has two bytes, and offset 1 plus length 2 would reach byte 3, so the range is
  // refused as a whole instead of being cut short.
  EXPECT_EQ(code_of([&] { store.DefaultBinary(min_unsure, buffer, 1, 2); }), kErrBadSelector);
  EXPECT_EQ(code_of([&] { store.DefaultBinary(min_unsure, buffer, -1, 1); }), kErrBadSelector);
  // The result 1 says that a default was found and isn't a byte count. Read, at the end of this
  // test, returns 2 for the same two bytes.
  EXPECT_EQ(store.DefaultBinary(min_unsure, buffer, 0, 2), 1);
  EXPECT_EQ(buffer[0], 50);
  EXPECT_EQ(buffer[1], 0);
  // The byte after the requested length keeps its 9, so the copy stops at the length and not at
  // the buffer's size.
  EXPECT_EQ(buffer[2], 9);
  // A path without a default returns 0 and doesn't raise, so a caller can tell it from a bad
  // range.
  EXPECT_EQ(store.DefaultBinary(text_of("/TBX/Nothing/"), buffer, 0, 2), 0);
  // Through a read of a form's MinUnsure.
  const char* form_min = "/TBX/Forms/F/FormDefaultParameters/OldFormat/MarkSense/MinUnsure";
  // The range error must come through Read unchanged; reporting the value as missing would hide
  // the caller's mistake.
  EXPECT_EQ(code_of([&] { store.Read(form_min, buffer, 1, 2); }), kErrBadSelector);
  EXPECT_EQ(store.Read(form_min, buffer, 0, 2), 2);
}

TEST_F(RepositoryStoreTest, DefaultStringBufferCopiesAtMostTheBuffer) {
  RepositoryStore store(file.c(), 1);
  const GrowString options = text_of("/TBX/GlobalDefaultParameters/OldFormat/StringOptions/");
  // The default is one null byte. It replaces 'a', and 'b' must survive, so the rest of the buffer
  // isn't padded with zeros.
  char buffer[3] = {'a', 'b', 'c'};
  EXPECT_EQ(store.DefaultStringBuffer(options, buffer, 3), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'b');
  // A null buffer or a size of 0 raises even though a default exists, while a path without a
  // default returns 0.
  EXPECT_EQ(code_of([&] { store.DefaultStringBuffer(options, nullptr, 3); }), kErrBadSelector);
  EXPECT_EQ(code_of([&] { store.DefaultStringBuffer(options, buffer, 0); }), kErrBadSelector);
  EXPECT_EQ(store.DefaultStringBuffer(text_of("/TBX/Nothing/"), buffer, 3), 0);
}

TEST_F(RepositoryStoreTest, HooksRefuseMalformedPaths) {
  RepositoryStore store(file.c(), 1);
  // The two ways to be malformed are an empty path and one without its closing slash. With the
  // slash, the second is a legal path that just ends its chain, as the table in the next test
  // shows.
  for (const char* bad : {"", "/TBX/GlobalDefaultParameters/Extract/Clean"}) {
    const GrowString path = text_of(bad);
    GrowString out(kTextGrowStep);
    int32_t value = 0;
    EXPECT_EQ(code_of([&] { store.NextFallbackPath(path, out); }), kErrBadSelector) << bad;
    EXPECT_EQ(code_of([&] { store.DefaultLong(path, &value); }), kErrBadSelector) << bad;
    EXPECT_EQ(code_of([&] { store.DefaultString(path, out); }), kErrBadSelector) << bad;
  }
}

// A case covers a single step. Results keep their closing slash, so they can be fed straight back
// in. Extract/Image.Compressed under a form's template goes to Extract/Image, then to
// Template/Image.Compressed, then to Template/Image. MarkSense/Image.Compressed skips the plain
// Image beside it and goes directly to the template's compressed one.
TEST_F(RepositoryStoreTest, FallbackChainsStepByStep) {
  struct Case {
    const char* path;
    const char* next;  // "" ends the chain
  };
  const Case cases[] = {
      {"/TBX/Forms/F/Zones/Z/Template/Image.Compressed/", "/TBX/Forms/F/Template/Image.Compressed/"},
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/SmartZones/UpLimit/",
       "/TBX/Forms/F/FormDefaultParameters/Extract/SmartZones/UpLimit/"},
      {"/TBX/Forms/F/Template/Image.Compressed/", "/TBX/Forms/F/Template/Image/"},
      {"/TBX/Forms/F/Template/Generation/Image.Compressed/", "/TBX/Forms/F/Template/Generation/Image/"},
      {"/TBX/Forms/F/Template/Generation/Generation/Image.Compressed/",
       "/TBX/Forms/F/Template/Generation/Generation/Image/"},
      {"/TBX/Forms/F/Template/Extract/Image.Compressed/", "/TBX/Forms/F/Template/Extract/Image/"},
      {"/TBX/Forms/F/Template/Extract/Image/", "/TBX/Forms/F/Template/Image.Compressed/"},
      {"/TBX/Forms/F/Template/MarkSense/Image.Compressed/", "/TBX/Forms/F/Template/Image.Compressed/"},
      {"/TBX/Forms/F/Template/Generation/Clarvex/Control/", "/TBX/Forms/F/PreProcessing/Clarvex/Control/"},
      {"/TBX/Forms/F/Template/Generation/Clarvex/StringOptions/",
       "/TBX/Forms/F/PreProcessing/Clarvex/StringOptions/"},
      {"/TBX/Forms/F/FormDefaultParameters/OldFormat/MarkSense/Method/",
       "/TBX/GlobalDefaultParameters/OldFormat/MarkSense/Method/"},
      {"/TBX/Forms/F/FormDefaultParameters/Extract/Growth/", "/TBX/GlobalDefaultParameters/Extract/Growth/"},
      {"/TBX/Forms/F/FormDefaultParameters/Extract/AnchorRadius/", "/TBX/GlobalDefaultParameters/ZoneAnchorRadius/"},
      {"/TBX/Forms/F/FormDefaultParameters/Extract/CharacterAnchorRadius/",
       "/TBX/GlobalDefaultParameters/ZoneCharacterAnchorRadius/"},
      {"/TBX/Forms/F/FormDefaultParameters/MarkSense/Evaluation/", "/TBX/GlobalDefaultParameters/MarkSense/Evaluation/"},
      {"/TBX/Forms/F/FormDefaultParameters/MarkSense/ZoneAnchorRadius/", "/TBX/GlobalDefaultParameters/ZoneAnchorRadius/"},
      {"/TBX/Forms/F/FormDefaultParameters/MarkSense/GroupAnchorRadius/",
       "/TBX/GlobalDefaultParameters/GroupAnchorRadius/"},
      {"/TBX/Forms/F/PreProcessing/Clarvex/Control/", "/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/Control/"},
      {"/TBX/Forms/F/MarkSense/ZoneGroupNames/", "/TBX/EmptyBlob/"},
      {"/TBX/Forms/F/Groups/G/MarkSense/Parameters/Growth/",
       "/TBX/Forms/F/FormDefaultParameters/MarkSense/Growth/"},
      {"/TBX/Forms/F/Groups/G/Z/MarkSense/Parameters/Growth/", "/TBX/Forms/F/Groups/G/MarkSense/Parameters/Growth/"},
      {"/TBX/Forms/F/Groups/G/Z/Template/Image.Compressed/", "/TBX/Forms/F/Template/Image.Compressed/"},
      {"/FormID/Fingerprints/P/Template/Generation/Clarvex/Control/",
       "/FormID/GlobalDefaultParameters/Clarvex/Control/"},
      {"/FormID/GlobalDefaultParameters/OldFormat/Options/", "/FormID/GlobalDefaultParameters/Options/"},
      // Whole matches only; no rule for the rest.
      {"/TBX/Forms/F/Zones/Z/Extraction/Parameters/Clean/More/", ""},
      {"/TBX/Forms/F/Zones/Z/Extract/Active/", ""},
      {"/TBX/Forms/F/FormDefaultParameters/Extract/Evaluation/", ""},
      {"/TBX/Forms/F/", ""},
      {"/TBX/GlobalDefaultParameters/Extract/Clean/", ""},
      {"/FormID/GlobalDefaultParameters/Pass1Quality/", ""},
      {"/", ""},
  };
  RepositoryStore store(file.c(), 1);
  for (const Case& c : cases) {
    GrowString next(kTextGrowStep);
    // A well-formed path without a rule isn't an error: the call returns normally and leaves an
    // empty text, which tells the caller to stop. Malformed paths raise instead.
    store.NextFallbackPath(text_of(c.path), next);
    EXPECT_STREQ(next.c_str(), c.next) << c.path;
  }
}

}  // namespace
}  // namespace qz::test
