// The 27 zone and group exports on a repository whose first form was made
// by SaveControl into a store reference: parts created with generated
// names, listed, read, set, renamed, moved and deleted; property defaults;
// the codes of refused calls; the user-defined items of FormInfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/forms/form_cache.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/zones/extract.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

// Exercises the zone and group calls end to end against a scratch repository file and compares
// return values, stored data and last_error codes. The fixture makes form 0 before each test.
// Record builds the 14-byte geometry block the calls take, leaving its last six bytes zero, and
// record_fields unpacks such a block for comparison. Results flow through the file, so a value set
// by one call is checked by a later one, and parts are addressed by an index that shifts when an
// earlier part goes. A failing call reports only -1, so its code must be read before the next
// call.
struct Record {
  uint8_t bytes[14] = {};
  Record(int16_t x, int16_t y, int16_t w, int16_t h) {
    put_le16(bytes, static_cast<uint16_t>(x));
    put_le16(bytes + 2, static_cast<uint16_t>(y));
    put_le16(bytes + 4, static_cast<uint16_t>(w));
    put_le16(bytes + 6, static_cast<uint16_t>(h));
  }
};

// Decodes the layout Record writes: four signed 16-bit values, an unsigned 16-bit value at offset
// 8 and a signed 32-bit one at offset 10. The casts restore the sign that the unsigned
// little-endian readers drop, so 0xFFFF comes back as -1 in the first four fields.
std::vector<int> record_fields(const uint8_t* r) {
  return {static_cast<int16_t>(get_le16(r)), static_cast<int16_t>(get_le16(r + 2)),
          static_cast<int16_t>(get_le16(r + 4)), static_cast<int16_t>(get_le16(r + 6)), get_le16(r + 8),
          static_cast<int32_t>(get_le32(r + 10))};
}

// GoogleTest builds a new fixture for each test, so every test starts from its own file member
// with one form and no zones. The helpers turn an output parameter and an error code into one
// value that fits a single EXPECT_EQ.
class ZoneExportsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Only the first two bytes are given, the 16-bit little-endian value 210; the rest of the 230
    // bytes are zero by initialisation.
    uint8_t record[230] = {210, 0};
    // The target names the file between the two ##### marks and the path inside it after them.
    // Saving under Form00000 is what brings form 0 into being for the tests.
    const std::string target = " ##### " + file.str() + " ##### /TBX/Forms/Form00000/PreProcessing/Clarvex";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // repository without its form.
    ASSERT_EQ(SaveControl(record, "", target.c_str()), 0);
  }
  // The cache goes first, while the base fixture is still set up. The file member outlives both
  // steps, because members are destroyed only after TearDown returns.
  void TearDown() override {
    form_cache_destroy();
    LibraryTest::TearDown();
  }

  // Reads a string property of form 0 and folds a failure into the text: a negative result with
  // code 4127 becomes "<4127>". A test can so expect a name or a refusal with the same comparison.
  std::string name_of(int32_t (*get)(const char*, int16_t, int32_t, int32_t, char*, int32_t), int32_t index,
                      int32_t id) {
    char buffer[64] = {};
    const int32_t n = get(f(), 0, index, id, buffer, sizeof buffer);
    return n < 0 ? "<" + std::to_string(last_error()) + ">" : buffer;
  }
  // Returns the value, or -1000 minus the error code on failure, so 4126 shows as -5126. The start
  // value -12345 would show up if a getter answered 0 without writing its output.
  int32_t long_of(int16_t (*get)(const char*, int16_t, int32_t, int32_t, int32_t*), int16_t form, int32_t index,
                  int32_t id) {
    int32_t v = -12345;
    return get(f(), form, index, id, &v) == 0 ? v : -1000 - last_error();
  }
  const char* f() const { return file.c(); }

  // Both members are initialised before SetUp runs, which needs the file's path.
  const Record box{10, 20, 30, 40};
  ScratchFile file{"zone_exports"};
};

TEST_F(ZoneExportsTest, PartsAreCreatedListedReadSetRenamedMovedAndDeleted) {
  ASSERT_EQ(TbCreateExtractZone(f(), 0, "", box.bytes), 0);
  // No group exists yet, so creating the mark zone also creates Group00000 to hold it. That is why
  // the next call, which makes an empty group, answers index 1 and not 0.
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "", "", Record(1, 2, 3, 4).bytes), 0);
  ASSERT_EQ(TbCreateMarkSenseGroup(f(), 0, ""), 1);
  EXPECT_EQ(name_of(TbGetExtractZoneString, 0, 6001), "Zone00000");
  EXPECT_EQ(name_of(TbGetMarkSenseZoneString, 0, 7001), "Mark00000");
  EXPECT_EQ(name_of(TbGetMarkSenseGroupString, 0, 5001), "Group00000");
  EXPECT_EQ(name_of(TbGetMarkSenseGroupString, 1, 5001), "Group00001");

  // Lists: 2 + 14 n bytes; a larger block passed back is reused.
  void* list = nullptr;
  // A null pointer asks the call to allocate the block; the test owns it from then on.
  ASSERT_EQ(TbGetListOfExtractZones(f(), 0, &list), 0);
  const auto* bytes = static_cast<const uint8_t*>(list);
  EXPECT_EQ(get_le16(bytes), 1);
  EXPECT_EQ(record_fields(bytes + 2), (std::vector<int>{10, 20, 30, 40, 0, 0}));
  void* before = list;
  // Each list has one record, 2 + 14 = 16 bytes, so the first block is big enough and the pointer
  // stays the same. Its old contents are overwritten, so the extract list had to be checked before
  // this call, and a single free covers both lists.
  ASSERT_EQ(TbGetListOfMarkSenseZones(f(), 0, &list), 0);
  EXPECT_EQ(list, before);
  EXPECT_EQ(record_fields(static_cast<uint8_t*>(list) + 2), (std::vector<int>{1, 2, 3, 4, 0, 0}));
  std::free(list);

  // One zone read and set.
  uint8_t out[14];
  // The temporary Record lives until the end of the full expression, long enough for the call to
  // read its bytes.
  ASSERT_EQ(TbSetExtractZone(f(), 0, 0, Record(7, 8, 1, 1).bytes), 0);
  ASSERT_EQ(TbGetExtractZone(f(), 0, 0, out), 0);
  EXPECT_EQ(record_fields(out), (std::vector<int>{7, 8, 1, 1, 0, 0}));
  ASSERT_EQ(TbSetMarkSenseZone(f(), 0, 0, Record(5, 6, 2, 2).bytes), 0);
  ASSERT_EQ(TbGetMarkSenseZone(f(), 0, 0, out), 0);
  EXPECT_EQ(record_fields(out), (std::vector<int>{5, 6, 2, 2, 0, 0}));

  // Renames through the name ids.
  ASSERT_EQ(TbSetExtractZoneString(f(), 0, 0, 6001, "Name"), 0);
  ASSERT_EQ(TbSetMarkSenseZoneString(f(), 0, 0, 7001, "Box"), 0);
  ASSERT_EQ(TbSetMarkSenseGroupString(f(), 0, 0, 5001, "Choice"), 0);
  EXPECT_EQ(TbGetExtractZoneIndexFromName(f(), 0, "Name"), 0);
  EXPECT_EQ(TbGetMarkSenseZoneIndexFromName(f(), 0, "Box"), 0);
  EXPECT_EQ(TbGetMarkSenseGroupIndexFromName(f(), 0, "Choice"), 0);
  // The generated name must stop resolving once the zone is renamed, which shows that the entry
  // was replaced and not doubled.
  EXPECT_EQ(TbGetExtractZoneIndexFromName(f(), 0, "Zone00000"), -1);

  // Moved through 7005: the group left empty goes, so Group00001 is 0 then.
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 0, 0, 7005), 0);
  // Id 7005 is the index of the zone's group. Writing 1 moves the zone to Group00001, but group 0
  // is then empty and removed, so the target slides down and the next read answers 0, not the 1
  // just written.
  ASSERT_EQ(TbSetMarkSenseZoneLong(f(), 0, 0, 7005, 1), 0);
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 0, 0, 7005), 0);
  EXPECT_EQ(name_of(TbGetMarkSenseGroupString, 0, 5001), "Group00001");
  EXPECT_EQ(TbGetMarkSenseGroupIndexFromName(f(), 0, "Choice"), -1);
  EXPECT_EQ(last_error(), 4130);

  // Deleted: the group's only zone takes the group along.
  ASSERT_EQ(TbCreateMarkSenseGroup(f(), 0, "Other"), 1);
  // Group00001 is at index 0 and "Other" at 1. Deleting the zone empties Group00001 and removes
  // it, so "Other" moves to 0 and the next deletion uses that index. "Other" itself has no zones
  // and still stays: a group goes when its last zone leaves, not merely for being empty.
  ASSERT_EQ(TbDeleteMarkSenseZone(f(), 0, 0), 0);
  EXPECT_EQ(TbGetMarkSenseGroupIndexFromName(f(), 0, "Group00001"), -1);
  EXPECT_EQ(name_of(TbGetMarkSenseGroupString, 0, 5001), "Other");
  ASSERT_EQ(TbDeleteMarkSenseGroup(f(), 0, 0), 0);
  ASSERT_EQ(TbDeleteExtractZone(f(), 0, 0), 0);
  // The pointer was freed above, and a non-null value would be taken as a block to reuse, so it
  // must be cleared before it is passed in again.
  list = nullptr;
  ASSERT_EQ(TbGetListOfMarkSenseZones(f(), 0, &list), 0);
  // An empty list is still a success with an allocated block holding the count 0, so the caller
  // has to free it too.
  EXPECT_EQ(get_le16(static_cast<uint8_t*>(list)), 0);
  std::free(list);
  list = nullptr;
  ASSERT_EQ(TbGetListOfExtractZones(f(), 0, &list), 0);
  EXPECT_EQ(get_le16(static_cast<uint8_t*>(list)), 0);
  std::free(list);
  uint8_t info[4];
  ASSERT_EQ(FormInfo(f(), 0, 0, 78, info, 4), 4);
  EXPECT_EQ(get_le32(info), 0u);
}

// Values are looked up in layers, the nearest first: the zone's own, then a group or form default
// where one is stored, then the built-in default. The second form is a control that must keep the
// built-in values while form 0 changes.
TEST_F(ZoneExportsTest, PropertiesReadTheirDefaultsAndWhatIsSetAboveThem) {
  ASSERT_EQ(TbCreateExtractZone(f(), 0, "", box.bytes), 0);
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "", "", box.bytes), 0);
  {
    // A second form with its own zone and group.
    RepositoryStore store(f(), 1);
    // The directory alone is enough for the zone calls to accept form 1. The enclosing braces end
    // the store's life before those calls use the same file.
    store.CreateDirectory("/TBX/Forms/Form00001", 1);
  }
  ASSERT_EQ(TbCreateExtractZone(f(), 1, "", box.bytes), 0);
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 1, "", "", box.bytes), 0);
  struct Case {
    int16_t (*get)(const char*, int16_t, int32_t, int32_t, int32_t*);
    int32_t id;
    int32_t value;
  };
  // The table leaves out the name ids 6001, 7001 and 5001 and the group index 7005, which are
  // covered elsewhere and have no fixed default.
  const Case defaults[] = {
      {TbGetExtractZoneLong, 6002, 50},     {TbGetExtractZoneLong, 6003, 90},  {TbGetExtractZoneLong, 6004, 4},
      {TbGetExtractZoneLong, 6005, 0},      {TbGetExtractZoneLong, 6006, 20},  {TbGetExtractZoneLong, 6007, 20},
      {TbGetExtractZoneLong, 6008, 20},     {TbGetExtractZoneLong, 6009, 20},  {TbGetExtractZoneLong, 6010, 5},
      {TbGetExtractZoneLong, 6011, 2},      {TbGetExtractZoneLong, 6012, 2},   {TbGetExtractZoneLong, 6013, 100},
      {TbGetMarkSenseZoneLong, 7002, 80},   {TbGetMarkSenseZoneLong, 7003, 5}, {TbGetMarkSenseZoneLong, 7004, 2},
      {TbGetMarkSenseGroupLong, 5002, 5},   {TbGetMarkSenseGroupLong, 5003, 1},
  };
  for (const Case& c : defaults) {
    EXPECT_EQ(long_of(c.get, 0, 0, c.id), c.value) << c.id;
    EXPECT_EQ(long_of(c.get, 1, 0, c.id), c.value) << c.id;
  }
  // A form default changes form 0 only; a zone's own value wins over it.
  ASSERT_EQ(write_long_value(f(), "/TBX/Forms/Form00000/FormDefaultParameters/Extract/Messy", 33), 0);
  // Written by key path, because the zone calls set values on a single part and not on the form.
  ASSERT_EQ(write_long_value(f(), "/TBX/Forms/Form00000/FormDefaultParameters/MarkSense/ClearThreshold", 60), 0);
  EXPECT_EQ(long_of(TbGetExtractZoneLong, 0, 0, 6002), 33);
  EXPECT_EQ(long_of(TbGetExtractZoneLong, 1, 0, 6002), 50);
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 0, 0, 7002), 60);
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 1, 0, 7002), 80);
  // For id 6002 the layers now read 50 built in, 33 for the form and 44 for the zone, and the read
  // must give 44.
  ASSERT_EQ(TbSetExtractZoneLong(f(), 0, 0, 6002, 44), 0);
  ASSERT_EQ(TbSetMarkSenseZoneLong(f(), 0, 0, 7002, 70), 0);
  // Zero is stored over a default of 1, so a stored 0 must count as a value and not as a missing
  // one.
  ASSERT_EQ(TbSetMarkSenseGroupLong(f(), 0, 0, 5003, 0), 0);
  EXPECT_EQ(long_of(TbGetExtractZoneLong, 0, 0, 6002), 44);
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 0, 0, 7002), 70);
  EXPECT_EQ(long_of(TbGetMarkSenseGroupLong, 0, 0, 5003), 0);
  EXPECT_EQ(long_of(TbGetMarkSenseGroupLong, 1, 0, 5003), 1);
  // A group's growth reaches its zones that have none of their own.
  ASSERT_EQ(write_long_value(f(), "/TBX/Forms/Form00000/Groups/Group00000/MarkSense/Parameters/Growth", 9), 0);
  // Zone 0 has no value of its own for 7004, so the 9 stored with its group replaces the built-in
  // 2.
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 0, 0, 7004), 9);
  EXPECT_EQ(long_of(TbGetMarkSenseZoneLong, 1, 0, 7004), 2);
  // Strings go through the same keys.
  ASSERT_EQ(TbSetExtractZoneString(f(), 0, 0, 6013, "text"), 0);
  char text[3];
  // The answer is 5, the four letters of "text" and the NUL, although only three bytes fit. The
  // copy is cut to "te" and still terminated.
  EXPECT_EQ(TbGetExtractZoneString(f(), 0, 0, 6013, text, sizeof text), 5);
  EXPECT_STREQ(text, "te");
}

// The starting state fixes the valid indices: extract zone 0, mark zone 0, and groups 0 (G) and 1
// (H). The first index past each end is what the index cases use.
TEST_F(ZoneExportsTest, RefusedCallsAnswerMinusOneWithTheirCode) {
  ASSERT_EQ(TbCreateExtractZone(f(), 0, "A", box.bytes), 0);
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "G", "M", box.bytes), 0);
  ASSERT_EQ(TbCreateMarkSenseGroup(f(), 0, "H"), 1);
  int32_t value = 0;
  uint8_t out[14];
  char text[16];
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t code;
  };
  // No case is meant to change the repository, so later rows can rely on the same indices.
  // Creating "M" in H is refused although M lives in G: mark zone names are unique across the
  // form, not per group. Renaming a zone to the name it already has is the one row that succeeds,
  // hence its code 0.
  const Case cases[] = {
      {"null list pointer", [&] { return TbGetListOfExtractZones(f(), 0, nullptr); }, 4103},
      {"null mark list pointer", [&] { return TbGetListOfMarkSenseZones(f(), 0, nullptr); }, 4103},
      {"id outside the table", [&] { return TbGetExtractZoneLong(f(), 0, 0, 6000, &value); }, 4103},
      {"mark id outside", [&] { return TbSetMarkSenseZoneLong(f(), 0, 0, 7006, 1); }, 4103},
      {"group id outside", [&] { return TbGetMarkSenseGroupString(f(), 0, 0, 5000, text, 16); }, 4103},
      {"bad name", [&] { return TbCreateExtractZone(f(), 0, "../../Form00001", box.bytes); }, 4103},
      {"bad rename", [&] { return TbSetMarkSenseGroupString(f(), 0, 0, 5001, "a/b"); }, 4103},
      {"width 0", [&] { return TbCreateExtractZone(f(), 0, "B", Record(3, 3, 0, 2).bytes); }, 4117},
      {"height 0", [&] { return TbSetMarkSenseZone(f(), 0, 0, Record(3, 3, 2, 0).bytes); }, 4117},
      {"extract index", [&] { return TbGetExtractZone(f(), 0, 1, out); }, 4126},
      {"extract long index", [&] { return TbSetExtractZoneLong(f(), 0, -1, 6002, 1); }, 4126},
      {"mark index", [&] { return TbDeleteMarkSenseZone(f(), 0, 1); }, 4127},
      {"mark group index", [&] { return TbGetMarkSenseZoneLong(f(), 0, 1, 7005, &value); }, 4127},
      {"group index", [&] { return TbDeleteMarkSenseGroup(f(), 0, 2); }, 4128},
      {"move to group index", [&] { return TbSetMarkSenseZoneLong(f(), 0, 0, 7005, 2); }, 4128},
      {"zone name used", [&] { return TbCreateExtractZone(f(), 0, "A", box.bytes); }, 4129},
      {"mark zone name used", [&] { return TbCreateMarkSenseZone(f(), 0, "H", "M", box.bytes); }, 4129},
      {"zone renamed to its own name", [&] { return TbSetMarkSenseZoneString(f(), 0, 0, 7001, "M"); }, 0},
      {"group not listed", [&] { return TbGetMarkSenseGroupIndexFromName(f(), 0, "Q"); }, 4130},
      {"group name used", [&] { return TbCreateMarkSenseGroup(f(), 0, "G"); }, 4131},
      {"group rename onto another", [&] { return TbSetMarkSenseGroupString(f(), 0, 1, 5001, "G"); }, 4131},
      {"null long out", [&] { return TbGetExtractZoneLong(f(), 0, 0, 6002, nullptr); }, 4006},
      {"null group out", [&] { return TbGetMarkSenseZoneLong(f(), 0, 0, 7005, nullptr); }, 4006},
      {"null group long out", [&] { return TbGetMarkSenseGroupLong(f(), 0, 0, 5002, nullptr); }, 4006},
      {"null record out", [&] { return TbGetMarkSenseZone(f(), 0, 0, nullptr); }, 4006},
      {"null repository", [&] { return TbDeleteExtractZone(nullptr, 0, 0); }, 4103},
      {"form outside", [&] { return TbGetExtractZoneIndexFromName(f(), 5, "A"); }, 4103},
  };
  for (const Case& c : cases) {
    // Clearing the code first keeps one left by an earlier row from passing for this row's answer.
    set_last_error(0);
    const int32_t result = c.call();
    // A result other than -1 counts as code 0, so a call that wrongly succeeds fails its row even
    // if some error code is set.
    EXPECT_EQ(result == -1 ? last_error() : 0, c.code) << c.what;
  }
  // Width 1 is accepted.
  EXPECT_EQ(TbCreateExtractZone(f(), 0, "B", Record(3, 3, 1, 1).bytes), 0);
  // Index 1 also shows that the refused zero-width "B" left no entry behind; only "A" comes before
  // it.
  EXPECT_EQ(TbGetExtractZoneIndexFromName(f(), 0, "B"), 1);
}

// A group keeps its own values under "MarkSense" in its directory, beside
// its zones' directories: a zone of that name would hold them (a group
// value written later landed in the zone and left with it when the zone
// was moved or deleted), so the name is refused whatever the group holds.
TEST_F(ZoneExportsTest, AMarkSenseZoneCannotTakeTheNameOfItsGroupsValues) {
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "G", "M", box.bytes), 0);
  // G now has a stored value, while H, made next, has none, so the cases cover both kinds of
  // group.
  ASSERT_EQ(TbSetMarkSenseGroupLong(f(), 0, 0, 5002, 9), 0);
  ASSERT_EQ(TbCreateMarkSenseGroup(f(), 0, "H"), 1);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"created in a group with values", [&] { return TbCreateMarkSenseZone(f(), 0, "G", "MarkSense", box.bytes); }},
      {"created in a group without", [&] { return TbCreateMarkSenseZone(f(), 0, "H", "MarkSense", box.bytes); }},
      {"created in a new group", [&] { return TbCreateMarkSenseZone(f(), 0, "N", "MarkSense", box.bytes); }},
      {"renamed", [&] { return TbSetMarkSenseZoneString(f(), 0, 0, 7001, "MarkSense"); }},
  };
  for (const Case& c : cases) {
    set_last_error(0);
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(last_error(), 4103) << c.what;
  }
  EXPECT_EQ(name_of(TbGetMarkSenseZoneString, 0, 7001), "M");
  // There is still one mark zone and two groups, so index 1 and group index 2 are out of range.
  // The second check matters for the "N" case: a refused zone must not leave its new group behind.
  EXPECT_EQ(name_of(TbGetMarkSenseZoneString, 1, 7001), "<4127>");
  EXPECT_EQ(name_of(TbGetMarkSenseGroupString, 2, 5001), "<4128>");
  // The group's value must survive the refused calls unchanged.
  EXPECT_EQ(long_of(TbGetMarkSenseGroupLong, 0, 0, 5002), 9);
  // The name stays free for extract zones and groups.
  EXPECT_EQ(TbCreateExtractZone(f(), 0, "MarkSense", box.bytes), 0);
  // The index 2 follows G and H, which again shows that N was not made.
  EXPECT_EQ(TbCreateMarkSenseGroup(f(), 0, "MarkSense"), 2);
}

// A zone's group is found at the same position in a second list, so the two lists must have equal
// length. Here there are two zone names but one group entry, and the calls must refuse rather than
// pair what they can.
TEST_F(ZoneExportsTest, ListsOfDifferentCountsAreRefusedWith4108) {
  {
    RepositoryStore store(f(), 1);
    NameList zones, groups;
    zones.Append("M");
    zones.Append("N");
    groups.Append("G");
    write_form_name_list(store, "Form00000", kMarkZoneNames, zones);
    write_form_name_list(store, "Form00000", kZoneGroupNames, groups);
    write_form_name_list(store, "Form00000", kGroupNames, groups);
  }
  void* list = nullptr;
  int32_t value = 0;
  EXPECT_EQ(TbGetListOfMarkSenseZones(f(), 0, &list), -1);
  EXPECT_EQ(last_error(), 4108);
  // A refused list call leaves the caller's pointer null, so there is nothing to free.
  EXPECT_EQ(list, nullptr);
  // Zone 0 has an entry in both lists, yet the read is refused: the counts are checked as a whole,
  // not just for the index asked for.
  EXPECT_EQ(TbGetMarkSenseZoneLong(f(), 0, 0, 7002, &value), -1);
  EXPECT_EQ(last_error(), 4108);
  EXPECT_EQ(TbSetMarkSenseZoneLong(f(), 0, 0, 7005, 0), -1);
  EXPECT_EQ(last_error(), 4108);
}

// Property reads in one session answer what the key and value reads in
// sessions of their own answer: values, copied text, lengths and codes, for
// every part and id on a repository of random values and damaged lists.
TEST_F(ZoneExportsTest, PropertyReadsInOneSessionMatchTheSessionPerStep) {
  // The fixed seed repeats the same draws on each run of a build, so a mismatch can be reproduced.
  std::mt19937 rng(4117);
  auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
  for (int z = 0; z < 4; ++z) ASSERT_EQ(TbCreateExtractZone(f(), 0, "", box.bytes), 0);
  for (int z = 0; z < 3; ++z) ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "", "", box.bytes), 0);
  ASSERT_GE(TbCreateMarkSenseGroup(f(), 0, "Second"), 0);
  // This makes four mark zones beside four extract zones and at least two groups, so pick(4) and
  // pick(2) below hit existing parts.
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "Second", "", box.bytes), 0);
  // The results of these writes are ignored on purpose, since some are refused. The offsets keep
  // to the property ids: 6002 + pick(12) gives 6002 to 6013, 7002 + pick(3) gives 7002 to 7004,
  // and values run from -500 to 499.
  for (int k = 0; k < 24; ++k) {
    const int32_t v = pick(1000) - 500;
    switch (pick(4)) {
      case 0: TbSetExtractZoneLong(f(), 0, pick(4), 6002 + pick(12), v); break;
      case 1: TbSetMarkSenseZoneLong(f(), 0, pick(4), 7002 + pick(3), v); break;
      case 2: TbSetMarkSenseGroupLong(f(), 0, pick(2), 5002 + pick(2), v); break;
      default: {
        // Text where a long is looked for, too (refused where a long is
        // stored already): both paths answer it alike.
        const std::string text(static_cast<size_t>(pick(12)), static_cast<char>('a' + pick(26)));
        TbSetExtractZoneString(f(), 0, pick(4), 6002 + pick(12), text.c_str());
      }
    }
  }
  // Gives one extract property a form-level value, so that the reads also pass through the middle
  // layer.
  ASSERT_EQ(write_long_value(f(), "/TBX/Forms/Form00000/FormDefaultParameters/Extract/Clean", 77), 0);
  struct Reader {
    int16_t (*get_long)(const char*, int16_t, int32_t, int32_t, int32_t*);
    int32_t (*get_string)(const char*, int16_t, int32_t, int32_t, char*, int32_t);
    int32_t first_id;
    int32_t last_id;
  };
  // Each range runs one past both ends of the valid ids, such as 6000 and 6014, so refusals are
  // compared too. It also takes in the name ids, which are then read as longs as well.
  const Reader readers[] = {{TbGetExtractZoneLong, TbGetExtractZoneString, 6000, 6014},
                            {TbGetMarkSenseZoneLong, TbGetMarkSenseZoneString, 7000, 7006},
                            {TbGetMarkSenseGroupLong, TbGetMarkSenseGroupString, 5000, 5004}};
  // Everything one read answers, under one path or the other.
  auto answers = [&](bool per_step, const Reader& r, const char* file, int16_t form, int32_t index, int32_t id,
                     int32_t size) {
    // The hook selects the path that uses a session for each step. It is put back to false before
    // returning, so that calls outside this lambda take the ordinary path.
    test_hooks().zone_properties_session_per_step = per_step;
    std::vector<int32_t> out;
    // An impossible code set beforehand shows whether a call leaves last_error alone, clears it or
    // sets it; both paths must do the same.
    set_last_error(77777);
    int32_t v = -12345;
    out.push_back(r.get_long(file, form, index, id, &v));
    out.push_back(v);
    out.push_back(last_error());
    set_last_error(77777);
    // The vector has at least one element, so data() can be passed even for size 0. The '#' fill
    // makes bytes the call did not touch part of the comparison.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '#');
    // A negative size stands for a null buffer announced as 8 bytes long, while size 0 passes a
    // real pointer with no room.
    out.push_back(r.get_string(file, form, index, id, size < 0 ? nullptr : buffer.data(), size < 0 ? 8 : size));
    out.push_back(last_error());
    for (char c : buffer) out.push_back(c);
    test_hooks().zone_properties_session_per_step = false;
    return out;
  };
  auto compare_all = [&](const char* file) {
    const int32_t sizes[] = {-1, 0, 1, 3, 64};
    for (const Reader& r : readers) {
      for (int16_t form : {int16_t{0}, int16_t{1}}) {
        // Indices -1 and 4 lie outside the four zones, and form 1 does not exist here, so every
        // reader meets refusals as well as values.
        for (int32_t index = -1; index <= 4; ++index) {
          for (int32_t id = r.first_id; id <= r.last_id; ++id) {
            // Drawn once and used for both paths; drawing inside each call would compare reads of
            // different sizes.
            const int32_t size = sizes[pick(5)];
            EXPECT_EQ(answers(false, r, file, form, index, id, size), answers(true, r, file, form, index, id, size))
                << file << " form " << form << " index " << index << " id " << id << " size " << size;
          }
        }
      }
    }
  };
  compare_all(f());
  compare_all("");
  const std::string missing = f() + std::string(".missing");
  compare_all(missing.c_str());
  // Lists of different counts.
  {
    RepositoryStore store(f(), 1);
    NameList zones;
    zones.Append("M");
    // Only the zone names are cut to one, while the group entries of four zones remain, which sets
    // up the mismatch for the last comparison.
    write_form_name_list(store, "Form00000", kMarkZoneNames, zones);
  }
  compare_all(f());
}

TEST_F(ZoneExportsTest, NameReadsEndInANulAndAnswerTheFullLength) {
  ASSERT_EQ(TbCreateExtractZone(f(), 0, "", box.bytes), 0);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // "Zone00000" has 9 characters. With 5 bytes the call copies "Zone" and a NUL into positions 0
  // to 4, leaves position 5 alone and answers 9. Unlike the length of a text property, this one
  // does not count the NUL.
  EXPECT_EQ(TbGetExtractZoneString(f(), 0, 0, 6001, buffer, 5), 9);
  EXPECT_STREQ(buffer, "Zone");
  EXPECT_EQ(buffer[5], '#');
  // Size 0 still answers the length, so a caller can ask for it before providing a buffer.
  EXPECT_EQ(TbGetExtractZoneString(f(), 0, 0, 6001, buffer, 0), 9);
}

TEST_F(ZoneExportsTest, AZoneExportDuringARunLeavesTheRunsSetAlive) {
  ASSERT_EQ(TbCreateExtractZone(f(), 0, "", box.bytes), 0);
  // The handle plays the part of a run in progress: it keeps the set in use while the cache
  // changes underneath.
  HeldExtractSet set(form_cache_set(form_cache_lookup(form_cache(), f(), "Form00000")));
  ASSERT_EQ(TbSetExtractZoneLong(f(), 0, 0, 6003, 80), 0);
  // Writing a zone property drops the whole cache, so nothing stale can be served later. The held
  // set must survive that, which the next two checks test by reading from it.
  EXPECT_EQ(form_cache_if_present(), nullptr);
  ASSERT_EQ(set->zone_count(), 1);
  EXPECT_STREQ(set->zone(0).zone_name().c_str(), "Zone00000");
  // The next set is built anew and sees the change.
  HeldExtractSet next(form_cache_set(form_cache_lookup(form_cache(), f(), "Form00000")));
  // The first set is still held, so its address cannot have been reused, and differing pointers do
  // prove a rebuild.
  EXPECT_NE(next.get(), set.get());
}

TEST_F(ZoneExportsTest, FormInfoServesUserDefinedItemsAndTheCurrentZoneLists) {
  ASSERT_EQ(TbCreateExtractZone(f(), 0, "", box.bytes), 0);
  ASSERT_EQ(TbCreateMarkSenseZone(f(), 0, "", "", Record(1, 2, 3, 4).bytes), 0);
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  uint8_t back[8] = {};
  // Bit 0x100 turns the call into a write of item 107; the same number without it reads. The
  // const_cast is needed because one non-const buffer parameter serves both directions.
  ASSERT_EQ(FormInfo(f(), -1, 0, (100 + 7) | 0x100, const_cast<uint8_t*>(data), 5), 5);
  // Size 0 asks for the length only, here 5.
  EXPECT_EQ(FormInfo(f(), -1, 0, 107, back, 0), 5);
  ASSERT_EQ(FormInfo(f(), -1, 0, 107, back, 8), 5);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));
  // Another form's item of the same number is its own, created empty.
  EXPECT_EQ(FormInfo(f(), 0, 0, 107, back, 8), 0);
  EXPECT_EQ(FormInfo(f(), 0, 0, 255, back, 8), 0);
  // 256 is the write bit with item number 0, so 255 is the highest number that can be read this
  // way.
  EXPECT_EQ(FormInfo(f(), 0, 0, 256, back, 8), -1);

  uint8_t zones[2 + 14];
  // One zone takes 2 + 14 = 16 bytes, and size 0 again asks for that length.
  EXPECT_EQ(FormInfo(f(), 0, 0, 5, zones, 0), 16);
  ASSERT_EQ(FormInfo(f(), 0, 0, 5, zones, 16), 16);
  EXPECT_EQ(record_fields(zones + 2), (std::vector<int>{10, 20, 30, 40, 0, 0}));
  ASSERT_EQ(FormInfo(f(), 0, 0, 8, zones, 16), 16);
  EXPECT_EQ(record_fields(zones + 2), (std::vector<int>{1, 2, 3, 4, 0, 0}));
  // One byte short is refused outright; unlike a string read, a list is not cut to fit.
  EXPECT_EQ(FormInfo(f(), 0, 0, 8, zones, 15), -1);
  EXPECT_EQ(last_error(), QZ_ERR_NO_PRELOADED_DATA);
  // 0x105 is list 5 with the write bit. The zone lists can only be read here, so zones are changed
  // through their own calls.
  EXPECT_EQ(FormInfo(f(), 0, 0, 0x105, zones, 16), -1);
  EXPECT_EQ(last_error(), QZ_ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace qz::test
