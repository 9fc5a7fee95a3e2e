// The zone base class: properties loaded from the repository on first
// use, shared caches, and the saved rectangle.
#include <gtest/gtest.h>

#include <string>

#include "forms/store_kit.h"
#include "kit/frame_fixture.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/zone.h"

namespace qz::test {
namespace {

// A zone that reads its growth from the repository as the derived zones
// do: through SetLongProperty.
class GrowthZone : public Zone {
 public:
  using Zone::Zone;
  // Appends the leaf to the path that directory() puts in key; a zone with a group reads the
  // MarkSense leaf, one without reads Extraction. The value goes in through SetLongProperty, which
  // itself triggers a pending load, so this runs nested in that logic and must still count as one
  // load.
  void LoadParameters(RepositoryStore& store, const char*, const char*) override {
    ++loads;
    GrowString key(kTextGrowStep);
    directory(key);
    const std::string leaf = group().text_length() ? "MarkSense/Parameters/Growth" : "Extraction/Parameters/Growth";
    SetLongProperty(kZoneGrowth, store.Read((std::string(key.c_str()) + leaf).c_str()));
  }
  int loads = 0;
};

class ZoneTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    RepositoryStore store(file.c(), 1);
    create_form_directory(store, "F");
  }
  ScratchFile file{"zone"};
};

TEST_F(ZoneTest, PropertiesLoadOnceFromTheRepository) {
  GrowthZone extract(file.c(), "F", "Zone00000");
  // With four arguments the third names the group and the last the zone in it, which sends
  // LoadParameters down its MarkSense branch.
  GrowthZone mark(file.c(), "F", "Group00000", "Mark00000");
  EXPECT_TRUE(extract.parameters_pending());
  EXPECT_EQ(extract.GetLongProperty(kZoneGrowth), 2);
  EXPECT_EQ(mark.GetLongProperty(kZoneGrowth), 2);
  // LoadParameters never sets this property, so the 2 is the base class's own value. Asking for it
  // must not cause a second load.
  EXPECT_EQ(extract.GetLongProperty(kZoneAnchorRadius), 2);
  EXPECT_EQ(extract.loads, 1);
  EXPECT_FALSE(extract.parameters_pending());
  {
    RepositoryStore store(file.c(), 1);
    // This is the form-wide default, not a value of the zone. Zone00000 has no growth stored under
    // its own directory here, so its read ends at this 6.
    store.Write("/TBX/Forms/F/FormDefaultParameters/Extract/Growth", 6);
  }
  // A new object is needed: extract has already loaded and would not look at the store again.
  GrowthZone again(file.c(), "F", "Zone00000");
  EXPECT_EQ(again.GetLongProperty(kZoneGrowth), 6);
}

TEST_F(ZoneTest, ASetValueIsNotReloadedOverByTheNextGet) {
  {
    RepositoryStore store(file.c(), 1);
    store.Write("/TBX/Forms/F/Zones/Zone00000/Extraction/Parameters/Growth", 7);
  }
  GrowthZone zone(file.c(), "F", "Zone00000");
  zone.SetLongProperty(kZoneGrowth, 3);
  // The set itself has to run the pending load first. If the load waited for the get below, the
  // stored 7 would replace the 3.
  EXPECT_EQ(zone.loads, 1);
  EXPECT_EQ(zone.GetLongProperty(kZoneGrowth), 3);
  Zone plain(file.c(), "F", "Zone00000");
  plain.SetLongProperty(kZoneAnchorRadius, 9);
  EXPECT_EQ(plain.GetLongProperty(kZoneAnchorRadius), 9);
}

TEST_F(ZoneTest, PropertyValuesAndIds) {
  // This zone names no store, so properties must work from built-in values alone.
  Zone zone;
  zone.SetLongProperty(kZoneCutOut, 5);
  // Cut-out is kept as a flag: 5 reads back as 1.
  EXPECT_EQ(zone.GetLongProperty(kZoneCutOut), 1);
  zone.SetLongProperty(kZoneCutOut, 0);
  EXPECT_EQ(zone.GetLongProperty(kZoneCutOut), 0);
  EXPECT_EQ(code_of([&] { zone.SetLongProperty(kZoneGrowth, -1); }), kErrBelowMinimum);
  EXPECT_EQ(code_of([&] { zone.SetLongProperty(kZoneAnchorRadius, -1); }), kErrBelowMinimum);
  EXPECT_EQ(code_of([&] { zone.SetLongProperty(43, 1); }), kErrBadSelector);
  EXPECT_EQ(code_of([&] { zone.GetLongProperty(43); }), kErrBadSelector);
  zone.ResetProperties();
  // The flag was 0 just before, so the 1 shows that the reset restores the default rather than
  // keeping the last value.
  EXPECT_EQ(zone.GetLongProperty(kZoneCutOut), 1);
  EXPECT_EQ(zone.GetLongProperty(kZoneGrowth), 2);
  // A store that cannot be opened leaves the parameters pending.
  Zone missing("/nonexistent-qz-dir/r.tbl", "F", "Z");
  EXPECT_NE(code_of([&] { missing.GetLongProperty(kZoneGrowth); }), 0);
  EXPECT_TRUE(missing.parameters_pending());
}

// Follows the reference counts of items shared by assignment. Each item starts with one reference,
// held by the zone it was given to; a copy adds one, and dropping a zone's caches takes one away.
TEST_F(ZoneTest, CopiesShareTheCachedItems) {
  const int16_t h = BlankImage(20, 10, 300, 300);
  ASSERT_GE(h, 0);
  Zone a(file.c(), "F", "Zone00000");
  a.SetImage(1, new TbImage(h));
  auto* rect = new ZoneRectangle{1, 2, 3, 4};
  a.SetRectangle(0, rect);
  auto* t = new SharedTransform{identity_transform()};
  a.SetTransform(2, t);
  auto* list = new SharedObjectList;
  a.SetObjectList(5, list);

  Zone b;
  // Both zones wrap the same image handle in separate TbImage objects, so comparing pointers tells
  // whose wrapper b holds after the assignment.
  b.SetImage(1, new TbImage(h));
  // Kept for its address only; the assignment below releases the object, so it must not be used
  // through this pointer.
  TbImage* b_old = nullptr;
  b.GetImage(1, &b_old);
  b = a;  // b's own image is released
  TbImage* ai = nullptr;
  TbImage* bi = nullptr;
  a.GetImage(1, &ai);
  b.GetImage(1, &bi);
  EXPECT_EQ(ai, bi);
  EXPECT_NE(bi, b_old);
  EXPECT_EQ(rect->references, 2);
  EXPECT_EQ(t->references, 2);
  EXPECT_EQ(list->references, 2);
  ZoneRectangle* r3 = nullptr;
  b.GetRectangle(1, &r3);  // ids 0 and 1 are one item
  EXPECT_EQ(r3, rect);
  SharedObjectList* l4 = nullptr;
  // The list was stored under id 5 and is found under 4, so these two ids also share one item.
  b.GetObjectList(4, &l4);
  EXPECT_EQ(l4, list);
  EXPECT_STREQ(b.zone_name().c_str(), "Zone00000");

  // Self-assignment must not release the items before taking them again; the count stays at 2.
  b = b;  // nothing changes
  EXPECT_EQ(rect->references, 2);

  a.drop_caches();
  EXPECT_EQ(rect->references, 1);
  EXPECT_EQ(bi->width(), 20);  // the copy keeps the image alive
  TbImage* none = nullptr;
  a.GetImage(1, &none);
  EXPECT_EQ(none, nullptr);

  // Ids outside 0 .. 5 reach nothing: the output stays, the caller keeps its item.
  TbImage* kept = bi;
  b.GetImage(6, &kept);
  EXPECT_EQ(kept, bi);
  auto* spare = new ZoneRectangle;
  b.SetRectangle(-1, spare);
  // A refused item keeps its single reference and still belongs to the caller, hence the delete
  // below.
  EXPECT_EQ(spare->references, 1);
  delete spare;
  b.release_images();
  b.GetImage(1, &none);
  EXPECT_EQ(none, nullptr);
  // Releasing images leaves the other caches alone: b still holds the rectangle's last reference.
  EXPECT_EQ(rect->references, 1);
  FreeImage(h);
}

TEST_F(ZoneTest, RectanglesAreSavedInTheZonesDirectory) {
  Zone extract(file.c(), "F", "Zone00000");
  // No rectangle has been set yet, so there is nothing to save and the call raises.
  EXPECT_EQ(code_of([&] { extract.save_rectangle(); }), kErrBadSelector);
  extract.SetRectangle(0, new ZoneRectangle{10, 20, 30, 40, 0, 0, 1});
  extract.save_rectangle();
  Zone mark(file.c(), "F", "G", "Mark00000");
  mark.SetRectangle(1, new ZoneRectangle{1, 2, 3, 4});
  mark.save_rectangle();
  RepositoryStore store(file.c(), 0);
  GrowString bytes(kTextGrowStep);
  store.ReadBytes("/TBX/Forms/F/Zones/Zone00000/Zone", bytes);
  // The record is seven 32-bit values, 7 * 4 = 28 bytes; the reference count is not part of it.
  ASSERT_EQ(bytes.length(), 28);
  int32_t at = 0;
  // The loop relies on get_u32 moving at forward by four bytes on each call.
  for (uint32_t want : {10u, 20u, 30u, 40u, 0u, 0u, 1u}) EXPECT_EQ(get_u32(bytes, at), want);
  // A zone in a group is saved below Groups and the group's name, not below Zones.
  store.ReadBytes("/TBX/Forms/F/Groups/G/Mark00000/Zone", bytes);
  EXPECT_EQ(bytes.length(), 28);
}

}  // namespace
}  // namespace qz::test
