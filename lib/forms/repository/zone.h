// The base of the zones of a repository form (extract and mark-sense
// zones): the zone's identity in the repository (store file, form, group,
// zone name), three long properties common to all zones, and the cache of
// images, object lists, rectangles and transforms a zone builds while a
// page is processed. Cached items are shared between zone objects by
// reference counts: a get hands out the pointer without a reference, a set
// takes over the caller's reference and releases the item held before, and
// copying a zone shares its items. Ids 0 to 5 address the items; ids that
// share a field are one item; any other id reaches nothing.
#pragma once

#include <cstdint>

#include "lib/base/tb_exception.h"
#include "lib/objects/object_engine.h"
#include "lib/objects/tb_image.h"
#include "lib/forms/repository/align_records.h"
#include "lib/forms/repository/repository_store.h"

namespace qz {

// Property ids of every zone.
constexpr int32_t kZoneGrowth = 42;      // template mask growth in pixels; default 2
constexpr int32_t kZoneCutOut = 62;      // 0 or 1; default 1
constexpr int32_t kZoneAnchorRadius = 67;  // default 2

// A zone rectangle (inclusive edges), two further values and a flag word,
// held by reference count.
struct ZoneRectangle {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
  int32_t flags = 0;
  int32_t references = 1;
};

// An object list held by reference count.
struct SharedObjectList {
  ObjectList list;
  int32_t references = 1;
};

// The stored form of a zone rectangle, the value "Zone" of a zone's
// directory: top, bottom, left, right, the two further values and the flag
// word, 32-bit each, lowest byte first (28 bytes).
constexpr const char* kZoneRectangleValue = "Zone";
void encode_zone_rectangle(GrowString& bytes, const ZoneRectangle& rectangle);
// A value shorter than 28 bytes raises 4108. The reference count is 1.
ZoneRectangle decode_zone_rectangle(const GrowString& bytes);

class Zone {
 public:
  Zone() = default;
  // Parameters pending: the first property get (or set) loads them.
  Zone(const char* store_file, const char* form, const char* zone);
  Zone(const char* store_file, const char* form, const char* group, const char* zone);
  Zone(const Zone& other);
  // Shares every cached item of other (one more reference each) after
  // releasing this zone's; copies the properties, the pending flag and the
  // names. Nothing when both are the same zone.
  Zone& operator=(const Zone& other);
  virtual ~Zone();

  virtual void GetObjectList(int32_t id, SharedObjectList** out);
  virtual void GetTransform(int32_t id, SharedTransform** out);
  virtual void GetImage(int32_t id, TbImage** out);
  virtual void GetRectangle(int32_t id, ZoneRectangle** out);
  // Loads pending parameters first; 42, 62, 67 (any other id: 4103).
  virtual int32_t GetLongProperty(int32_t id);
  virtual void SetObjectList(int32_t id, SharedObjectList* list);
  virtual void SetTransform(int32_t id, SharedTransform* transform);
  virtual void SetImage(int32_t id, TbImage* image);
  virtual void SetRectangle(int32_t id, ZoneRectangle* rectangle);
  // Loads pending parameters first, so a value set is not overwritten by
  // the repository's on the next get. 42 and 67 refuse negative values
  // (4106); 62 stores 1 for any value but 0; any other id: 4103.
  virtual void SetLongProperty(int32_t id, int32_t value);
  virtual void CopyProperties(const Zone& other);
  // The base reads nothing; derived zones read their parameters.
  virtual void LoadParametersInGroup(RepositoryStore& store, const char* form, const char* group,
                                     const char* zone);
  virtual void LoadParameters(RepositoryStore& store, const char* form, const char* zone);
  virtual void PrepareZoneTemplate() {}
  virtual void AfterFormTemplateLoad() {}
  virtual void ResetProperties();

  // Releases every cached item; names and properties stay.
  void drop_caches();
  // Releases the six images only.
  void release_images();
  // Writes the cached template rectangle (ids 0/1) as the 28-byte value
  // "Zone" in the zone's directory (the store opened read/write). A zone
  // without that rectangle cached raises 4103, one without a store file,
  // form or zone name 4117.
  void save_rectangle();

  // LoadParameters through a session the caller holds open, with the
  // pending parameters counted as loaded by it: what the first property
  // use would have read in a session of its own is read once. A failure
  // leaves the pending flag as it was.
  void LoadParametersThrough(RepositoryStore& store);

  bool parameters_pending() const { return pending_ != 0; }
  const GrowString& store_file() const { return store_; }
  const GrowString& form() const { return form_; }
  const GrowString& group() const { return group_; }
  const GrowString& zone_name() const { return zone_; }

 protected:
  // The zone's directory: in its group's directory, or in the form's
  // "Zones/" for a zone outside groups.
  void directory(GrowString& out) const;

 private:
  void load_pending();
  SharedObjectList** list_field(int32_t id);
  SharedTransform** transform_field(int32_t id);
  TbImage** image_field(int32_t id);
  ZoneRectangle** rectangle_field(int32_t id);
  void share_from(const Zone& other);

  int32_t cut_out_ = 1;
  int32_t anchor_radius_ = 2;
  int32_t growth_ = 2;
  int32_t pending_ = 0;
  SharedObjectList* list23_ = nullptr;
  TbImage* image3_ = nullptr;
  TbImage* image2_ = nullptr;
  SharedObjectList* list45_ = nullptr;
  TbImage* image4_ = nullptr;
  TbImage* image5_ = nullptr;
  ZoneRectangle* rect25_ = nullptr;
  SharedTransform* transform45_ = nullptr;
  SharedObjectList* list01_ = nullptr;
  TbImage* image0_ = nullptr;
  TbImage* image1_ = nullptr;
  ZoneRectangle* rect01_ = nullptr;
  SharedTransform* transform03_ = nullptr;
  GrowString store_{kTextGrowStep};
  GrowString form_{kTextGrowStep};
  GrowString group_{kTextGrowStep};
  GrowString zone_{kTextGrowStep};
};

}  // namespace qz
