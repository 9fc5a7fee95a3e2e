// The zone and group interface of a repository form: creation with
// generated names, lists, rectangles, renames, moves, deletes, keys, and
// the names and records it refuses before it writes anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/zone.h"
#include "lib/forms/repository/zone_records.h"
#include "lib/forms/zone_interface.h"

namespace qz::test {
namespace {

// A 14-byte zone record.
struct Record {
  // Zero-filled, so bytes 8 to 13 stay 0; the constructor sets only the first eight.
  uint8_t bytes[14] = {};
  // Coordinates are signed but stored as 16-bit little-endian words. The cast keeps the bit
  // pattern: -5 is stored as 0xFFFB, and fields() turns it back into -5.
  Record(int16_t x, int16_t y, int16_t w, int16_t h) {
    put_le16(bytes, static_cast<uint16_t>(x));
    put_le16(bytes + 2, static_cast<uint16_t>(y));
    put_le16(bytes + 4, static_cast<uint16_t>(w));
    put_le16(bytes + 6, static_cast<uint16_t>(h));
  }
  // Points into the record itself. A temporary such as Record(1, 2, 3, 4).data() is valid until
  // the end of the full expression, which covers the call it is passed to, but the pointer must
  // not be kept.
  const uint8_t* data() const { return bytes; }
};

// Decodes one 14-byte record into six ints: four signed words of the rectangle, an unsigned word
// at 8 and a signed 32-bit value at 10. Element 5 is the group index in a mark-sense list. In a
// list block a 2-byte count comes first, so record k starts at 2 + 14 * k and the second one at
// 16.
std::vector<int> fields(const uint8_t* r) {
  return {static_cast<int16_t>(get_le16(r)), static_cast<int16_t>(get_le16(r + 2)),
          static_cast<int16_t>(get_le16(r + 4)), static_cast<int16_t>(get_le16(r + 6)), get_le16(r + 8),
          static_cast<int32_t>(get_le32(r + 10))};
}

// Every test starts from two empty forms. Form index 0 reaches Form00000, index 1 reaches
// Form00001, and 2 is the first index outside. The calls under test take the file by name, so the
// helpers open a store of their own for each access and close it on return.
class ZoneInterfaceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The store is local, so it is gone before the test body makes its first call on the same
    // file. Throughout this fixture the second argument is 1 where the store is written and 0
    // where it is only read.
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "Form00000");
    create_form_directory(store, "Form00001");
  }

  // The form's list at the key.
  std::vector<std::string> list(const char* key, const char* form = "Form00000") {
    // A fresh store for each call reads what the last operation left in the file. The names are
    // copied into strings because the NameList ends with this function.
    RepositoryStore store(file.c(), 0);
    NameList names;
    read_form_name_list(store, form, key, names);
    std::vector<std::string> out;
    for (int32_t i = 0; i < names.count(); ++i) out.push_back(names[i].c_str());
    return out;
  }
  // Replaces one list of Form00000 and touches no directory. Tests use this to build lists that
  // disagree with each other or with the directories, a state they do not reach through the
  // interface.
  void put_list(const char* key, std::initializer_list<const char*> names) {
    RepositoryStore store(file.c(), 1);
    NameList l;
    for (const char* n : names) l.Append(n);
    write_form_name_list(store, "Form00000", key, l);
  }
  bool exists(const std::string& dir) {
    RepositoryStore store(file.c(), 0);
    return store.DirectoryExists(dir.c_str()) != 0;
  }
  // The code of a failed call (-1), or 0 when it succeeded.
  template <class R>
  int32_t code(R result) {
    // The last error counts only after a -1; any other result, such as the 1 that
    // create_group_named gives, is a success. It is a template because the calls do not all return
    // the same integer type.
    return result == -1 ? last_error() : 0;
  }

  const Record box{10, 20, 30, 40};
  ScratchFile file{"zone_interface"};
};

TEST_F(ZoneInterfaceTest, CreatedPartsGetGeneratedNamesAndAreListedInOrder) {
  // An empty name and a null name both ask for a generated one, and the numbers run on: Zone00000,
  // then Zone00001.
  EXPECT_EQ(create_extract_zone(file.c(), 0, "", box.data()), 0);
  EXPECT_EQ(create_extract_zone(file.c(), 0, nullptr, Record(1, 2, 3, 4).data()), 0);
  EXPECT_EQ(create_mark_sense_zone(file.c(), 0, "", "", Record(5, 6, 7, 8).data()), 0);
  // Naming the generated group puts the second zone into it instead of making another group. The
  // zone number still runs on, so the zone becomes Mark00001.
  EXPECT_EQ(create_mark_sense_zone(file.c(), 0, "Group00000", "", Record(9, 9, 1, 1).data()), 0);
  // The answer 1 is also the position of the new group in the group list, where Group00000 holds
  // position 0.
  EXPECT_EQ(create_group_named(file.c(), 0, ""), 1);
  EXPECT_EQ(list(kExtractZoneNames), (std::vector<std::string>{"Zone00000", "Zone00001"}));
  EXPECT_EQ(list(kMarkZoneNames), (std::vector<std::string>{"Mark00000", "Mark00001"}));
  // This list runs parallel to the mark-sense zone names: entry i is the group of zone i, so a
  // group with two zones appears twice. The group list below names it once.
  EXPECT_EQ(list(kZoneGroupNames), (std::vector<std::string>{"Group00000", "Group00000"}));
  EXPECT_EQ(list(kGroupNames), (std::vector<std::string>{"Group00000", "Group00001"}));
  EXPECT_TRUE(exists("/TBX/Forms/Form00000/Groups/Group00000/Mark00001"));
  EXPECT_EQ(count_extract_zones(file.c(), 0), 2);
  EXPECT_EQ(count_mark_sense_zones(file.c(), 0), 2);
  EXPECT_EQ(count_mark_sense_groups(file.c(), 0), 2);
  EXPECT_EQ(count_extract_zones(file.c(), 1), 0);

  // A null pointer makes the call allocate the block, which the caller releases with free.
  uint8_t* zones = nullptr;
  ASSERT_EQ(list_extract_zones(file.c(), 0, &zones), 0);
  EXPECT_EQ(get_le16(zones), 2);
  EXPECT_EQ(fields(zones + 2), (std::vector<int>{10, 20, 30, 40, 0, 0}));
  EXPECT_EQ(fields(zones + 16), (std::vector<int>{1, 2, 3, 4, 0, 0}));
  // A block with room enough is reused and takes the new count.
  ASSERT_EQ(list_mark_sense_zones(file.c(), 0, &zones), 0);
  // Two records again need 2 + 2 * 14 = 30 bytes, which the block from the extract list already
  // has.
  EXPECT_EQ(get_le16(zones), 2);
  EXPECT_EQ(fields(zones + 16), (std::vector<int>{9, 9, 1, 1, 0, 0}));
  // An empty list needs 2 bytes, so the 30-byte block must stay where it is and only its count
  // drops to 0.
  uint8_t* before = zones;
  ASSERT_EQ(list_mark_sense_zones(file.c(), 1, &zones), 0);
  EXPECT_EQ(zones, before);
  EXPECT_EQ(get_le16(zones), 0);
  std::free(zones);
  // A form without zones gives a 2-byte block of count 0.
  uint8_t* none = nullptr;
  ASSERT_EQ(list_mark_sense_zones(file.c(), 1, &none), 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(get_le16(none), 0);
  std::free(none);
}

TEST_F(ZoneInterfaceTest, AZoneListCarriesTheLowestIndexOfTheZonesGroup) {
  // A real zone in G is made first, so that only the group list is altered below.
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M", box.data()), 0);
  put_list(kGroupNames, {"X", "G", "G"});
  uint8_t* zones = nullptr;
  ASSERT_EQ(list_mark_sense_zones(file.c(), 0, &zones), 0);
  // G stands at positions 1 and 2 and the record carries 1. group_index_from_name does the
  // opposite and answers the later position.
  EXPECT_EQ(fields(zones + 2)[5], 1);
  std::free(zones);
  put_list(kGroupNames, {"X"});
  zones = nullptr;
  // With G gone from the group list the zone's group has no index. The whole call fails and the
  // caller's pointer stays null.
  EXPECT_EQ(code(list_mark_sense_zones(file.c(), 0, &zones)), 4108);
  EXPECT_EQ(zones, nullptr);
}

TEST_F(ZoneInterfaceTest, RectanglesAreReadWrittenAndTested) {
  ASSERT_EQ(create_extract_zone(file.c(), 0, "A", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M", box.data()), 0);
  uint8_t out[14];
  // The filler shows that the getter writes all 14 bytes: the zeros expected in the last six
  // cannot be left over from the buffer.
  std::memset(out, 0xAB, sizeof out);
  ASSERT_EQ(get_extract_zone(file.c(), 0, 0, out), 0);
  EXPECT_EQ(fields(out), (std::vector<int>{10, 20, 30, 40, 0, 0}));
  ASSERT_EQ(set_extract_zone(file.c(), 0, 0, Record(0, 0, 1, 1).data()), 0);
  ASSERT_EQ(get_extract_zone(file.c(), 0, 0, out), 0);
  EXPECT_EQ(fields(out), (std::vector<int>{0, 0, 1, 1, 0, 0}));
  // A negative left edge is accepted; it is the width and the height that must not be 0.
  ASSERT_EQ(set_mark_sense_zone(file.c(), 0, 0, Record(-5, 7, 2, 3).data()), 0);
  ASSERT_EQ(get_mark_sense_zone(file.c(), 0, 0, out), 0);
  EXPECT_EQ(fields(out), (std::vector<int>{-5, 7, 2, 3, 0, 0}));
  // Width 0 and height 0 are refused and change nothing.
  EXPECT_EQ(code(set_extract_zone(file.c(), 0, 0, Record(4, 4, 0, 5).data())), 4117);
  EXPECT_EQ(code(set_mark_sense_zone(file.c(), 0, 0, Record(4, 4, 5, 0).data())), 4117);
  ASSERT_EQ(get_extract_zone(file.c(), 0, 0, out), 0);
  EXPECT_EQ(fields(out), (std::vector<int>{0, 0, 1, 1, 0, 0}));
  // A stored rectangle whose flag bit 0 is clear is tested on its further
  // values: the second must lie within the new left .. right.
  {
    // Writes the stored rectangle directly, then closes the store with the block, before the
    // interface opens the same file again.
    RepositoryStore store(file.c(), 1);
    GrowString bytes(10);
    encode_zone_rectangle(bytes, ZoneRectangle{0, 9, 0, 9, 3, 5, 0, 1});
    store.WriteBytes("/TBX/Forms/Form00000/Zones/A/Zone", bytes);
  }
  // The further values stored above are 3 and 5. Left 5 with width 1 still takes in 5, but the
  // next rectangle starts at 6, past it, and is refused although its width and height are valid.
  EXPECT_EQ(set_extract_zone(file.c(), 0, 0, Record(5, 0, 1, 1).data()), 0);
  EXPECT_EQ(code(set_extract_zone(file.c(), 0, 0, Record(6, 0, 4, 1).data())), 4117);
}

TEST_F(ZoneInterfaceTest, DeletingTheOnlyZoneOfAGroupDeletesTheGroup) {
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M1", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M2", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "H", "M3", box.data()), 0);
  // Removes M1. G still holds M2 and stays, and M2 moves up to index 0, so the next delete uses
  // index 0 again.
  ASSERT_EQ(delete_mark_sense_zone_named(file.c(), 0, 0), 0);
  EXPECT_EQ(list(kGroupNames), (std::vector<std::string>{"G", "H"}));
  EXPECT_EQ(list(kMarkZoneNames), (std::vector<std::string>{"M2", "M3"}));
  // M2 was the last zone of G, so G leaves the group list and its directory goes too.
  ASSERT_EQ(delete_mark_sense_zone_named(file.c(), 0, 0), 0);
  EXPECT_EQ(list(kGroupNames), std::vector<std::string>{"H"});
  EXPECT_EQ(list(kZoneGroupNames), std::vector<std::string>{"H"});
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Groups/G"));
  // Index 0 is now H. Deleting a group takes its zones along, so M3 disappears from the zone list
  // as well.
  ASSERT_EQ(delete_group_at(file.c(), 0, 0), 0);
  EXPECT_TRUE(list(kGroupNames).empty());
  EXPECT_TRUE(list(kMarkZoneNames).empty());
  ASSERT_EQ(create_extract_zone(file.c(), 0, "A", box.data()), 0);
  ASSERT_EQ(create_extract_zone(file.c(), 0, "B", box.data()), 0);
  ASSERT_EQ(delete_extract_zone(file.c(), 0, 0), 0);
  EXPECT_EQ(list(kExtractZoneNames), std::vector<std::string>{"B"});
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Zones/A"));
}

TEST_F(ZoneInterfaceTest, RenamesAndMovesKeepTheListsAndDirectoriesInStep) {
  ASSERT_EQ(create_extract_zone(file.c(), 0, "A", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M1", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M2", box.data()), 0);
  // H starts without zones. A group made this way may be empty, and it has to be listed before a
  // zone can be moved to it.
  ASSERT_EQ(create_group_named(file.c(), 0, "H"), 1);
  ASSERT_EQ(rename_extract_zone(file.c(), 0, 0, "A2"), 0);
  EXPECT_TRUE(exists("/TBX/Forms/Form00000/Zones/A2"));
  // The zone index counts through the whole form, not within a group: index 1 is M2.
  ASSERT_EQ(rename_mark_sense_zone(file.c(), 0, 1, "N2"), 0);
  EXPECT_TRUE(exists("/TBX/Forms/Form00000/Groups/G/N2"));
  // A group's name is held in two lists. Its entry in the group list changes, and so does the
  // entry of each zone in it, or those zones would point at a group that no longer exists.
  ASSERT_EQ(rename_group(file.c(), 0, 0, "K"), 0);
  EXPECT_EQ(list(kZoneGroupNames), (std::vector<std::string>{"K", "K"}));
  EXPECT_EQ(list(kGroupNames), (std::vector<std::string>{"K", "H"}));
  // A rename to the part's own name changes nothing.
  EXPECT_EQ(rename_group(file.c(), 0, 0, "K"), 0);
  // The name is in use, but by the zone itself, so this must not be answered as a clash.
  EXPECT_EQ(rename_extract_zone(file.c(), 0, 0, "A2"), 0);
  int32_t group = -1;
  ASSERT_EQ(get_zone_group(file.c(), 0, 1, &group), 0);
  EXPECT_EQ(group, 0);
  // The arguments are form, zone index, group index: N2 goes from K to H, and its directory moves
  // along with its list entry.
  ASSERT_EQ(move_zone_to_group(file.c(), 0, 1, 1), 0);
  ASSERT_EQ(get_zone_group(file.c(), 0, 1, &group), 0);
  EXPECT_EQ(group, 1);
  EXPECT_TRUE(exists("/TBX/Forms/Form00000/Groups/H/N2"));
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Groups/K/N2"));
  // Moving the last zone of K out deletes K.
  ASSERT_EQ(move_zone_to_group(file.c(), 0, 0, 1), 0);
  EXPECT_EQ(list(kGroupNames), std::vector<std::string>{"H"});
  EXPECT_EQ(list(kZoneGroupNames), (std::vector<std::string>{"H", "H"}));
  // With K deleted, H has moved from index 1 to index 0, and zone 0 is already in it.
  EXPECT_EQ(move_zone_to_group(file.c(), 0, 0, 0), 0);  // already there
}

TEST_F(ZoneInterfaceTest, IndexFromNameAnswersTheLaterOfEqualNames) {
  // Only lists are written here, no directories, so these lookups work from the lists alone. A
  // stands at 0 and 2, and the answer is 2.
  put_list(kExtractZoneNames, {"A", "B", "A"});
  put_list(kMarkZoneNames, {"M", "M"});
  // Two entries, to match the two mark-sense zone names.
  put_list(kZoneGroupNames, {"G", "G"});
  put_list(kGroupNames, {"G", "X", "G"});
  EXPECT_EQ(extract_zone_index_from_name(file.c(), 0, "A"), 2);
  EXPECT_EQ(extract_zone_index_from_name(file.c(), 0, "B"), 1);
  EXPECT_EQ(mark_sense_zone_index_from_name(file.c(), 0, "M"), 1);
  EXPECT_EQ(group_index_from_name(file.c(), 0, "G"), 2);
  // A marker value shows whether a call touches the last error. The two zone lookups answer -1 for
  // an unknown name and leave it alone, so code() would give a stale number for them; the group
  // lookup sets 4130. Names are compared with regard to case: "a" does not find "A".
  set_last_error(1234);
  EXPECT_EQ(extract_zone_index_from_name(file.c(), 0, "a"), -1);
  EXPECT_EQ(mark_sense_zone_index_from_name(file.c(), 0, "Q"), -1);
  EXPECT_EQ(last_error(), 1234);
  EXPECT_EQ(code(group_index_from_name(file.c(), 0, "Q")), 4130);
}

TEST_F(ZoneInterfaceTest, NameGettersEndTheCopyWithANulAndAnswerTheFullLength) {
  ASSERT_EQ(create_extract_zone(file.c(), 0, "", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "", "", box.data()), 0);
  struct Case {
    int32_t size;
    const char* text;
  };
  // Zone00000 has 9 characters, so size 10 just holds it with its NUL. Size 9 leaves room for 8
  // characters, and size 1 for the NUL alone.
  for (const Case c : {Case{64, "Zone00000"}, Case{10, "Zone00000"}, Case{9, "Zone0000"}, Case{4, "Zon"},
                       Case{1, ""}}) {
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    // The result is 9 whatever the size, so a caller can tell that the copy was cut when the
    // result is not less than the size.
    EXPECT_EQ(get_extract_zone_name(file.c(), 0, 0, buffer, c.size), 9) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
    // The byte just past the given size must still hold the filler, which proves that nothing is
    // written beyond it.
    EXPECT_EQ(buffer[c.size], '#') << c.size;
  }
  char small[6];
  EXPECT_EQ(get_mark_sense_zone_name(file.c(), 0, 0, small, 6), 9);
  EXPECT_STREQ(small, "Mark0");
  EXPECT_EQ(get_group_name(file.c(), 0, 0, small, 6), 10);
  EXPECT_STREQ(small, "Group");
  // A null buffer with size 0 is a way to ask for the length only.
  EXPECT_EQ(get_group_name(file.c(), 0, 0, nullptr, 0), 10);
}

TEST_F(ZoneInterfaceTest, KeysOfBufferSizeMinusOneFitAndOneMoreFails) {
  ASSERT_EQ(create_extract_zone(file.c(), 0, "", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "", "", box.data()), 0);
  struct Case {
    int32_t id;
    const char* key;
  };
  // The id decides which kind of part the index refers to: an extract zone, a mark-sense zone or a
  // group. All three are at index 0 here.
  for (const Case c : {Case{6002, "/TBX/Forms/Form00000/Zones/Zone00000/Extraction/Parameters/Messy"},
                       Case{7004, "/TBX/Forms/Form00000/Groups/Group00000/Mark00000/MarkSense/Parameters/Growth"},
                       Case{5003, "/TBX/Forms/Form00000/Groups/Group00000/MarkSense/Parameters/Evaluation"}}) {
    const int32_t n = static_cast<int32_t>(std::strlen(c.key));
    char buffer[2048];
    ASSERT_EQ(zone_property_path(file.c(), 0, 0, c.id, buffer, n + 1), 0) << c.id;
    EXPECT_STREQ(buffer, c.key);
    // A key of n characters needs n + 1 bytes. Unlike the name getters, this call fails when the
    // buffer is too small instead of cutting the text.
    EXPECT_EQ(code(zone_property_path(file.c(), 0, 0, c.id, buffer, n)), 4103) << c.id;
  }
  char key[2048];
  // Form -1 selects the global defaults instead of a form. The number becomes the last part of the
  // key as it is, with its sign.
  ASSERT_EQ(user_defined_key(file.c(), -1, 7, key, 2048), 0);
  EXPECT_STREQ(key, "/TBX/GlobalDefaultParameters/OldFormat/UserDefined/7");
  ASSERT_EQ(user_defined_key(file.c(), -1, -3, key, 2048), 0);
  EXPECT_STREQ(key, "/TBX/GlobalDefaultParameters/OldFormat/UserDefined/-3");
  ASSERT_EQ(user_defined_key(file.c(), 1, 200, key, 2048), 0);
  EXPECT_STREQ(key, "/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/UserDefined/200");
  {
    // Asking for a user-defined key also leaves a value under it in the store; the value read back
    // here is empty.
    RepositoryStore store(file.c(), 0);
    EXPECT_TRUE(store.ValueExists("/TBX/GlobalDefaultParameters/OldFormat/UserDefined/-3"));
    GrowString bytes(10);
    store.ReadBytes("/TBX/Forms/Form00001/FormDefaultParameters/OldFormat/UserDefined/200", bytes);
    EXPECT_EQ(bytes.length(), 0);
  }
  const int32_t n = static_cast<int32_t>(std::strlen("/TBX/GlobalDefaultParameters/OldFormat/UserDefined/-3"));
  // The value exists by now, and asking for its key again still succeeds.
  EXPECT_EQ(user_defined_key(file.c(), -1, -3, key, n + 1), 0);
  EXPECT_EQ(code(user_defined_key(file.c(), -1, -3, key, n)), 4103);
}

// Codes of refused calls; none of them may leave anything behind.
TEST_F(ZoneInterfaceTest, RefusedCallsAnswerTheirCodes) {
  // One part of each kind, so index 1 is the first one outside for zones and groups alike.
  ASSERT_EQ(create_extract_zone(file.c(), 0, "A", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M", box.data()), 0);
  char key[2048];
  uint8_t out[14];
  uint8_t* zones = nullptr;
  int32_t group = 0;
  struct Case {
    const char* what;
    // Wrapped in a function so that each call runs inside the loop, after the last error has been
    // cleared. The casts give results of different types one return type.
    std::function<int32_t()> call;
    int32_t code;
  };
  // The codes tell the cause: 4103 for a bad id, form, store or list address; 4126, 4127 and 4128
  // for an index outside the extract zones, mark-sense zones and groups; 4129 for a zone name in
  // use and 4131 for a group name in use; 4130 for an unlisted group; 4006 for a null record or
  // output; 4117 for an empty rectangle.
  const Case cases[] = {
      {"null list address", [&] { return static_cast<int32_t>(list_extract_zones(file.c(), 0, nullptr)); }, 4103},
      {"null mark list address", [&] { return static_cast<int32_t>(list_mark_sense_zones(file.c(), 0, nullptr)); }, 4103},
      {"extract id outside", [&] { return static_cast<int32_t>(extract_zone_key(file.c(), 0, 0, 6014, key, 2048)); }, 4103},
      {"mark id outside", [&] { return static_cast<int32_t>(mark_sense_zone_key(file.c(), 0, 0, 7001, key, 2048)); }, 4103},
      {"group id outside", [&] { return static_cast<int32_t>(group_key(file.c(), 0, 0, 5004, key, 2048)); }, 4103},
      {"path id outside", [&] { return static_cast<int32_t>(zone_property_path(file.c(), 0, 0, 8000, key, 2048)); }, 4103},
      {"form outside", [&] { return count_extract_zones(file.c(), 2); }, 4103},
      {"null store", [&] { return count_extract_zones(nullptr, 0); }, 4103},
      {"extract index", [&] { return static_cast<int32_t>(get_extract_zone(file.c(), 0, 1, out)); }, 4126},
      {"extract index negative", [&] { return static_cast<int32_t>(delete_extract_zone(file.c(), 0, -1)); }, 4126},
      {"extract key index", [&] { return static_cast<int32_t>(extract_zone_key(file.c(), 0, 1, 6002, key, 2048)); }, 4126},
      {"mark index", [&] { return static_cast<int32_t>(get_mark_sense_zone(file.c(), 0, 1, out)); }, 4127},
      {"mark delete index", [&] { return static_cast<int32_t>(delete_mark_sense_zone_named(file.c(), 0, 1)); }, 4127},
      {"mark rename index", [&] { return static_cast<int32_t>(rename_mark_sense_zone(file.c(), 0, 3, "Q")); }, 4127},
      {"mark group index", [&] { return static_cast<int32_t>(get_zone_group(file.c(), 0, 1, &group)); }, 4127},
      {"group index", [&] { return static_cast<int32_t>(delete_group_at(file.c(), 0, 1)); }, 4128},
      {"group rename index", [&] { return static_cast<int32_t>(rename_group(file.c(), 0, 1, "Q")); }, 4128},
      {"move to group index", [&] { return static_cast<int32_t>(move_zone_to_group(file.c(), 0, 0, 1)); }, 4128},
      {"extract zone name used", [&] { return create_extract_zone(file.c(), 0, "A", box.data()); }, 4129},
      {"mark name of an extract zone", [&] { return create_mark_sense_zone(file.c(), 0, "G", "A", box.data()); }, 4129},
      {"group name used", [&] { return create_group_named(file.c(), 0, "G"); }, 4131},
      {"group not listed", [&] { return group_index_from_name(file.c(), 0, "Q"); }, 4130},
      {"null record", [&] { return static_cast<int32_t>(get_extract_zone(file.c(), 0, 0, nullptr)); }, 4006},
      {"null create record", [&] { return create_extract_zone(file.c(), 0, "B", nullptr); }, 4006},
      {"null group out", [&] { return static_cast<int32_t>(get_zone_group(file.c(), 0, 0, nullptr)); }, 4006},
      {"width 0", [&] { return create_extract_zone(file.c(), 0, "B", Record(5, 5, 0, 1).data()); }, 4117},
  };
  for (const Case& c : cases) {
    // Without this reset, a call that fails without setting a code could pass on the code of the
    // case before it.
    set_last_error(0);
    EXPECT_EQ(code(c.call()), c.code) << c.what;
  }
  EXPECT_EQ(zones, nullptr);
  // The refused get_zone_group calls must not write to the output.
  EXPECT_EQ(group, 0);
  EXPECT_EQ(list(kExtractZoneNames), std::vector<std::string>{"A"});
  EXPECT_EQ(list(kMarkZoneNames), std::vector<std::string>{"M"});
  EXPECT_EQ(list(kGroupNames), std::vector<std::string>{"G"});
  // B is the name used by the creates with a null record and with width 0.
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Zones/B"));
}

TEST_F(ZoneInterfaceTest, ListsOfDifferentCountsAreRefused) {
  // Two zones but one group entry, so N has no group. The two lists are read side by side, and the
  // calls below refuse the mismatch even for zone 0, whose group is known.
  put_list(kMarkZoneNames, {"M", "N"});
  put_list(kZoneGroupNames, {"G"});
  put_list(kGroupNames, {"G"});
  char key[2048];
  uint8_t out[14];
  uint8_t* zones = nullptr;
  int32_t group = 0;
  EXPECT_EQ(code(list_mark_sense_zones(file.c(), 0, &zones)), 4108);
  EXPECT_EQ(code(get_mark_sense_zone(file.c(), 0, 0, out)), 4108);
  EXPECT_EQ(code(mark_sense_zone_key(file.c(), 0, 0, 7002, key, 2048)), 4108);
  EXPECT_EQ(code(move_zone_to_group(file.c(), 0, 0, 0)), 4108);
  EXPECT_EQ(code(delete_mark_sense_zone_named(file.c(), 0, 0)), 4108);
  EXPECT_EQ(code(create_mark_sense_zone(file.c(), 0, "G", "Q", box.data())), 4108);
  // The exception: this lookup answers for zone 0 in spite of the different counts.
  EXPECT_EQ(get_zone_group(file.c(), 0, 0, &group), 0);
}

// ---- Faults of the operations as first written --------------------------------------

TEST_F(ZoneInterfaceTest, ARefusedRecordLeavesNoDirectoryNoGroupAndNoBlockedName) {
  // The rectangle has to be tested before anything is created. Otherwise the failed call would
  // leave a directory behind, and the corrected create below would find its name taken.
  EXPECT_EQ(code(create_extract_zone(file.c(), 0, "A", Record(5, 5, 0, 3).data())), 4117);
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Zones/A"));
  EXPECT_EQ(create_extract_zone(file.c(), 0, "A", Record(5, 5, 1, 3).data()), 0);
  // This call would create both a group and a zone, so a refusal must leave no group either.
  EXPECT_EQ(code(create_mark_sense_zone(file.c(), 0, "G", "M", Record(5, 5, 3, 0).data())), 4117);
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Groups/G"));
  EXPECT_TRUE(list(kGroupNames).empty());
  EXPECT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M", Record(5, 5, 3, 1).data()), 0);
  EXPECT_EQ(list(kGroupNames), std::vector<std::string>{"G"});
}

TEST_F(ZoneInterfaceTest, NamesThatAreNoPlainDirectoryNameAreRefused) {
  // A zone in the other form, which the relative paths below would reach if they were joined to a
  // directory of Form00000.
  ASSERT_EQ(create_extract_zone(file.c(), 1, "Keep", box.data()), 0);
  const std::string long39(39, 'x');
  const std::string long40(40, 'x');
  // Covers separators of both kinds, the two dot names, a trailing dot and a name one character
  // too long: 39 is accepted, 40 is not.
  for (const char* bad : {"../../Form00001", "../Form00001/Zones/Keep", "a/b", "a\\b", ".", "..", "A.",
                          long40.c_str()}) {
    EXPECT_EQ(code(create_extract_zone(file.c(), 0, bad, box.data())), 4103) << bad;
    // G does not exist yet, so the empty group list after the loop also shows that a bad zone name
    // is refused before its group is made.
    EXPECT_EQ(code(create_mark_sense_zone(file.c(), 0, "G", bad, box.data())), 4103) << bad;
    EXPECT_EQ(code(create_mark_sense_zone(file.c(), 0, bad, "M", box.data())), 4103) << bad;
    EXPECT_EQ(code(create_group_named(file.c(), 0, bad)), 4103) << bad;
  }
  EXPECT_TRUE(list(kExtractZoneNames).empty());
  EXPECT_TRUE(list(kGroupNames).empty());
  ASSERT_EQ(create_extract_zone(file.c(), 0, long39.c_str(), box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, long39.c_str(), "M", box.data()), 0);
  // The empty name is in this list only: a create takes it as a request for a generated name,
  // while a rename has no such meaning for it and refuses it.
  for (const char* bad : {"../../Form00001", "a/b", "..", "B.", long40.c_str(), ""}) {
    EXPECT_EQ(code(rename_extract_zone(file.c(), 0, 0, bad)), 4103) << bad;
    EXPECT_EQ(code(rename_mark_sense_zone(file.c(), 0, 0, bad)), 4103) << bad;
    EXPECT_EQ(code(rename_group(file.c(), 0, 0, bad)), 4103) << bad;
  }
  // The other form's zone is untouched.
  EXPECT_TRUE(exists("/TBX/Forms/Form00001/Zones/Keep"));
  EXPECT_EQ(list(kExtractZoneNames, "Form00001"), std::vector<std::string>{"Keep"});
}

TEST_F(ZoneInterfaceTest, AMarkSenseZoneNameInUseInAnyGroupIsRefused) {
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "H", "N", box.data()), 0);
  // H/M would be a directory of its own, but the names of mark-sense zones must be unique in the
  // whole form, not just within a group.
  EXPECT_EQ(code(create_mark_sense_zone(file.c(), 0, "H", "M", Record(1, 1, 1, 1).data())), 4129);
  EXPECT_EQ(code(create_mark_sense_zone(file.c(), 0, "G", "M", Record(1, 1, 1, 1).data())), 4129);
  EXPECT_EQ(list(kZoneGroupNames), (std::vector<std::string>{"G", "H"}));
  EXPECT_FALSE(exists("/TBX/Forms/Form00000/Groups/H/M"));
  // The refused creates passed the rectangle 1, 1, 1, 1; M must still hold the one it was made
  // with.
  uint8_t out[14];
  ASSERT_EQ(get_mark_sense_zone(file.c(), 0, 0, out), 0);
  EXPECT_EQ(fields(out), (std::vector<int>{10, 20, 30, 40, 0, 0}));
}

TEST_F(ZoneInterfaceTest, RenamesOntoNamesInUseOrRefusedDirectoriesChangeNothing) {
  ASSERT_EQ(create_extract_zone(file.c(), 0, "A", box.data()), 0);
  ASSERT_EQ(create_extract_zone(file.c(), 0, "B", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "G", "M", box.data()), 0);
  ASSERT_EQ(create_mark_sense_zone(file.c(), 0, "H", "N", box.data()), 0);
  {
    // Directories that no list names.
    RepositoryStore store(file.c(), 1);
    // A rename has to look at the directories as well as the lists. Going by the lists alone,
    // Orphan would seem free and the rename would meet a directory that is already there.
    store.CreateDirectoryTree("/TBX/Forms/Form00000/Zones/Orphan", 1);
    store.CreateDirectoryTree("/TBX/Forms/Form00000/Groups/G/Orphan", 1);
  }
  EXPECT_EQ(code(rename_extract_zone(file.c(), 0, 0, "B")), 4129);
  EXPECT_EQ(code(rename_extract_zone(file.c(), 0, 0, "Orphan")), 4129);
  EXPECT_EQ(code(rename_mark_sense_zone(file.c(), 0, 0, "N")), 4129);
  EXPECT_EQ(code(rename_mark_sense_zone(file.c(), 0, 0, "Orphan")), 4129);
  // An extract zone's name, which a create of the zone refuses too.
  EXPECT_EQ(code(rename_mark_sense_zone(file.c(), 0, 0, "A")), 4129);
  // A clash between groups has its own code, 4131, where zones give 4129.
  EXPECT_EQ(code(rename_group(file.c(), 0, 0, "H")), 4131);
  EXPECT_EQ(list(kExtractZoneNames), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(list(kMarkZoneNames), (std::vector<std::string>{"M", "N"}));
  EXPECT_EQ(list(kZoneGroupNames), (std::vector<std::string>{"G", "H"}));
  EXPECT_EQ(list(kGroupNames), (std::vector<std::string>{"G", "H"}));
  EXPECT_TRUE(exists("/TBX/Forms/Form00000/Zones/A"));
  EXPECT_TRUE(exists("/TBX/Forms/Form00000/Groups/G/M"));
}

TEST_F(ZoneInterfaceTest, NamesInTheListsThatReachOutsideTheFormAreNotFollowed) {
  ASSERT_EQ(create_extract_zone(file.c(), 1, "Keep", box.data()), 0);
  // Names already stored in the lists are tested again before they are used in a path. A bad name
  // from the caller gives 4103; one found in a list gives 4108, the code for lists that do not fit
  // together.
  put_list(kExtractZoneNames, {"../Form00001"});
  put_list(kMarkZoneNames, {"../../Form00001"});
  put_list(kZoneGroupNames, {"G"});
  put_list(kGroupNames, {"G", ".."});
  EXPECT_EQ(code(delete_extract_zone(file.c(), 0, 0)), 4108);
  EXPECT_EQ(code(rename_extract_zone(file.c(), 0, 0, "B")), 4108);
  EXPECT_EQ(code(delete_mark_sense_zone_named(file.c(), 0, 0)), 4108);
  EXPECT_EQ(code(rename_mark_sense_zone(file.c(), 0, 0, "B")), 4108);
  EXPECT_EQ(code(move_zone_to_group(file.c(), 0, 0, 1)), 4108);
  // G is a plain name itself, but its only listed zone is not, and deleting the group is refused
  // as well.
  EXPECT_EQ(code(delete_group_at(file.c(), 0, 0)), 4108);
  EXPECT_EQ(code(delete_group_at(file.c(), 0, 1)), 4108);
  EXPECT_EQ(code(rename_group(file.c(), 0, 1, "H")), 4108);
  EXPECT_TRUE(exists("/TBX/Forms/Form00001/Zones/Keep"));
  // The other form's list must be as untouched as its directory.
  EXPECT_EQ(count_extract_zones(file.c(), 1), 1);
}

}  // namespace
}  // namespace qz::test
