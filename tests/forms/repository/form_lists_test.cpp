// Name lists of a repository form: reading and writing them in the store,
// groups, mark-sense zones and their upkeep, parameter keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/name_lists.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_tree.h"

namespace qz::test {
namespace {

using Names = std::vector<std::string>;

Names names_of(const NameList& list) {
  Names out;
  for (int32_t i = 0; i < list.count(); ++i) out.emplace_back(list[i].c_str());
  return out;
}

class FormListsTest : public ::testing::Test {
 protected:
  // Each test gets a new store with an empty form F, so indices and generated names start from 0.
  void SetUp() override { create_form_directory(store, "F"); }
  Names list(const char* key) {
    NameList l;
    read_form_name_list(store, "F", key, l);
    return names_of(l);
  }
  // A mark-sense zone in a group (the group created when new).
  void add_zone(const char* group, const char* zone) {
    // create_group refuses a name that exists, so the group list is read first and the group made
    // only when it is new.
    NameList groups;
    read_form_name_list(store, "F", kGroupNames, groups);
    bool known = false;
    for (int32_t i = 0; i < groups.count(); ++i) known = known || std::string(groups[i].c_str()) == group;
    if (!known) create_group(store, "F", group);
    // The directory has to come before the placing, which refuses a zone that has none.
    create_mark_sense_zone_directory(store, "F", group, zone);
    place_zone_in_group(store, "F", group, zone);
  }
  bool dir(const std::string& path) { return store.DirectoryExists(path.c_str()) != 0; }
  // Members are built in the order they are declared and destroyed in reverse: the store needs the
  // file's path when it opens and must be gone before the scratch file is.
  ScratchFile file{"lists"};
  RepositoryStore store{file.c(), 1};
};

TEST_F(FormListsTest, ListsStartEmptyAndAreStoredWhole) {
  EXPECT_TRUE(list(kExtractZoneNames).empty());
  EXPECT_TRUE(list(kGroupNames).empty());
  NameList empty;
  // A list that was never written and one written empty read the same; the written one takes 4
  // bytes, the count alone.
  write_form_name_list(store, "F", kExtractZoneNames, empty);
  GrowString bytes(kTextGrowStep);
  store.ReadBytes("/TBX/Forms/F/Extract/ZoneNames", bytes);
  EXPECT_EQ(bytes.length(), 4);
  EXPECT_TRUE(list(kExtractZoneNames).empty());
  NameList two;
  two.Append("A1");
  two.Append("B");
  write_form_name_list(store, "F", kExtractZoneNames, two);
  EXPECT_EQ(list(kExtractZoneNames), (Names{"A1", "B"}));
  // A damaged list value is refused, not read past its end.
  bytes.assign_bytes("\x05\x00\x00\x00", 4);
  // Written past the list functions: the value claims five names and holds none.
  store.WriteBytes("/TBX/Forms/F/MarkSense/ZoneNames", bytes);
  EXPECT_EQ(code_of([&] { list(kMarkZoneNames); }), kErrBadValue);
}

TEST_F(FormListsTest, GroupsAndZoneNames) {
  GrowString name(kTextGrowStep);
  // This only proposes a name. It works although group G does not exist, and it reserves nothing,
  // so the same name is still free for add_zone below.
  new_zone_name(store, "F", "G", name);
  EXPECT_STREQ(name.c_str(), "Mark00000");
  // An empty name asks for a generated one; the result is the index of the group in the list, here
  // 0 for Group00000.
  EXPECT_EQ(create_group(store, "F", ""), 0);
  EXPECT_EQ(create_group(store, "F", "Named"), 1);
  EXPECT_EQ(code_of([&] { create_group(store, "F", "Named"); }), kErrGroupExists);
  EXPECT_EQ(list(kGroupNames), (Names{"Group00000", "Named"}));
  add_zone("Group00000", "Mark00000");
  // Mark00000 is taken in any group, Mark00001 by an extract zone.
  store.CreateDirectoryTree("/TBX/Forms/F/Zones/Mark00001", 1);
  new_zone_name(store, "F", "Named", name);
  EXPECT_STREQ(name.c_str(), "Mark00002");
  // With two groups the valid indices are 0 and 1, so 2 is refused below.
  group_name_at(store, "F", 1, name);
  EXPECT_STREQ(name.c_str(), "Named");
  EXPECT_EQ(code_of([&] { group_name_at(store, "F", 2, name); }), kErrGroupIndex);
  EXPECT_EQ(code_of([&] { find_group(store, "F", "None"); }), kErrNoSuchGroup);
  // Two equal names: the later index.
  NameList groups;
  groups.Append("X");
  groups.Append("Y");
  groups.Append("X");
  // create_group would refuse the second X, so the list is written directly to get equal names at
  // 0 and 2.
  write_form_name_list(store, "F", kGroupNames, groups);
  EXPECT_EQ(find_group(store, "F", "X"), 2);
}

TEST_F(FormListsTest, DeletingTheOnlyZoneOfAGroupDeletesTheGroup) {
  add_zone("G", "Mark00000");
  add_zone("H", "Mark00001");
  // The index counts in the list of mark-sense zones. The zone names and their group names are
  // parallel lists, so entry 0 must leave both; G then has no zone and goes from the group list
  // and the directories as well.
  delete_zone_entry(store, "F", 0);
  EXPECT_FALSE(dir("/TBX/Forms/F/Groups/G/Mark00000"));
  EXPECT_FALSE(dir("/TBX/Forms/F/Groups/G"));
  EXPECT_EQ(list(kMarkZoneNames), (Names{"Mark00001"}));
  EXPECT_EQ(list(kZoneGroupNames), (Names{"H"}));
  EXPECT_EQ(list(kGroupNames), (Names{"H"}));
  // One zone is left, at index 0, so 1 is the first index out of range.
  EXPECT_EQ(code_of([&] { delete_zone_entry(store, "F", 1); }), kErrZoneIndex);
}

// The zones of G stand at 0, 2 and 3, mixed with those of H. The two neighbours matter: when entry
// 2 is removed, the next one moves into its place and would be missed by a loop that simply steps
// on.
TEST_F(FormListsTest, DeletingAGroupOfThreeZonesKeepsTheOthers) {
  add_zone("G", "Mark00000");
  add_zone("H", "Mark00001");
  add_zone("G", "Mark00002");
  add_zone("G", "Mark00003");
  add_zone("H", "Mark00004");
  delete_group(store, "F", find_group(store, "F", "G"));
  EXPECT_EQ(list(kMarkZoneNames), (Names{"Mark00001", "Mark00004"}));
  EXPECT_EQ(list(kZoneGroupNames), (Names{"H", "H"}));
  EXPECT_EQ(list(kGroupNames), (Names{"H"}));
  EXPECT_FALSE(dir("/TBX/Forms/F/Groups/G"));
  EXPECT_TRUE(dir("/TBX/Forms/F/Groups/H/Mark00004"));
  EXPECT_EQ(code_of([&] { delete_group(store, "F", 1); }), kErrGroupIndex);
}

TEST_F(FormListsTest, PlacingTheOnlyZoneOfAGroupElsewhereDeletesTheGroup) {
  add_zone("G", "Mark00000");
  add_zone("H", "Mark00001");
  // The zone needs its directory in the new group before it can be placed there.
  create_mark_sense_zone_directory(store, "F", "H", "Mark00000");
  place_zone_in_group(store, "F", "H", "Mark00000");
  // The zone keeps its place at index 0 and only its group name changes from G to H; it is not
  // appended again.
  EXPECT_EQ(list(kMarkZoneNames), (Names{"Mark00000", "Mark00001"}));
  EXPECT_EQ(list(kZoneGroupNames), (Names{"H", "H"}));
  EXPECT_EQ(list(kGroupNames), (Names{"H"}));
  // The same group again changes nothing; a zone without its directory is refused.
  place_zone_in_group(store, "F", "H", "Mark00000");
  EXPECT_EQ(list(kZoneGroupNames), (Names{"H", "H"}));
  EXPECT_EQ(code_of([&] { place_zone_in_group(store, "F", "H", "Mark00009"); }), kErrBadSelector);
}

TEST_F(FormListsTest, ListsOfDifferentCountsAreRefused) {
  add_zone("G", "Mark00000");
  NameList groups;
  // One zone name now stands against no group name, so the lists no longer tell which group a zone
  // belongs to.
  write_form_name_list(store, "F", kZoneGroupNames, groups);
  EXPECT_EQ(code_of([&] { delete_zone_entry(store, "F", 0); }), kErrBadValue);
  // With the directory made, the refusal below comes from the unequal lists and not from a missing
  // directory, which gives kErrBadSelector.
  create_mark_sense_zone_directory(store, "F", "G", "Mark00001");
  EXPECT_EQ(code_of([&] { place_zone_in_group(store, "F", "G", "Mark00001"); }), kErrBadValue);
}

TEST_F(FormListsTest, ParameterKeys) {
  GrowString key(kTextGrowStep);
  // The key is put together from the names alone: zone and group need not exist, and the number
  // picks the last part of the path.
  extract_parameter_key("F", "Zone00001", 6003, key);
  EXPECT_STREQ(key.c_str(), "/TBX/Forms/F/Zones/Zone00001/Extraction/Parameters/Clean");
  extract_parameter_key("F", "Z", 6013, key);
  EXPECT_STREQ(key.c_str(), "/TBX/Forms/F/Zones/Z/Extraction/Parameters/Method");
  zone_parameter_key("F", "G", "Mark00000", 7004, key);
  EXPECT_STREQ(key.c_str(), "/TBX/Forms/F/Groups/G/Mark00000/MarkSense/Parameters/Growth");
  group_parameter_key("F", "G", 5003, key);
  EXPECT_STREQ(key.c_str(), "/TBX/Forms/F/Groups/G/MarkSense/Parameters/Evaluation");
  // 6001 and 6014 are outside the extract numbers; the others come from the ranges of the zone and
  // group keys, which must not be accepted here.
  for (int32_t bad : {6001, 6014, 7001, 7005, 5001}) {
    EXPECT_EQ(code_of([&] { extract_parameter_key("F", "Z", bad, key); }), kErrBadSelector) << bad;
  }
  EXPECT_EQ(code_of([&] { zone_parameter_key("F", "G", "Z", 7005, key); }), kErrBadSelector);
  EXPECT_EQ(code_of([&] { group_parameter_key("F", "G", 5001, key); }), kErrBadSelector);
  // Through the store a zone key reads its defaults.
  extract_parameter_key("F", "Z", 6003, key);
  // Nothing was stored for zone Z or group G in this test, so 90 and the 5 below are defaults that
  // the store supplies for the key.
  EXPECT_EQ(store.Read(key.c_str()), 90);
  group_parameter_key("F", "G", 5002, key);
  EXPECT_EQ(store.Read(key.c_str()), 5);
}

}  // namespace
}  // namespace qz::test
