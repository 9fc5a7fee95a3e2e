/*
 * Keeps a zone's cached items alive through reference counts and reads its stored parameters on
 * first use. The public gets and sets turn an id into the address of a pointer field through the
 * *_field functions, then let give or take work on that field, so which ids share an item is
 * decided there alone. Property access passes through load_pending, which opens the store
 * read-only and calls the virtual LoadParameters. Copying a zone empties its fields first and then
 * adds a reference to each item of the other zone.
 */
#include "lib/forms/repository/zone.h"

#include <string>

#include "lib/forms/repository/repository_tree.h"

namespace qz {
namespace {

// Gives up one reference and clears the field in every case, so a second call does nothing. With a
// count of 2 the item lives on for its other holder; at 1 it is deleted.
template <class T>
void release(T*& item) {
  if (item && --item->references == 0) delete item;
  item = nullptr;
}

// Chosen over the template for images, which manage their count themselves through AddRef and
// Release.
void release(TbImage*& image) {
  if (image) image->Release();
  image = nullptr;
}

// The old item is released before the new one is counted, so the field must not be the last holder
// of that same item. operator= ensures this: it returns early for the same zone and has emptied
// the fields beforehand.
template <class T>
void share(T*& mine, T* theirs) {
  release(mine);
  if (theirs) ++theirs->references;
  mine = theirs;
}

void share(TbImage*& mine, TbImage* theirs) {
  release(mine);
  if (theirs) theirs->AddRef();
  mine = theirs;
}

// A set takes over the caller's reference.
template <class T>
void take(T** field, T* item) {
  // An id without a field stores nothing, and the reference remains the caller's.
  if (!field) return;
  // Setting the item already held works when the caller brings a reference of its own: the count
  // falls from 2 to 1 and the item survives.
  release(*field);
  *field = item;
}

template <class T>
void give(T* const* field, T** out) {
  // For an id without a field *out is not written, so the caller has to initialize it. The pointer
  // handed out is valid only while some holder keeps the item.
  if (field && out) *out = *field;
}

}  // namespace

// The order of this list is the stored format and must match the indexes in decode_zone_rectangle.
// A top of 258 is stored as 02 01 00 00; a negative value survives the casts both ways. The
// reference count is not stored.
void encode_zone_rectangle(GrowString& bytes, const ZoneRectangle& r) {
  for (int32_t v : {r.top, r.bottom, r.left, r.right, r.value4, r.value5, r.flags}) {
    put_u32(bytes, static_cast<uint32_t>(v));
  }
}

ZoneRectangle decode_zone_rectangle(const GrowString& bytes) {
  int32_t at = 0;
  int32_t v[7];
  for (int32_t& value : v) value = static_cast<int32_t>(get_u32(bytes, at));
  return ZoneRectangle{v[0], v[1], v[2], v[3], v[4], v[5], v[6], 1};
}

// The empty group marks a zone outside groups; directory tests for it.
Zone::Zone(const char* store_file, const char* form, const char* zone) : pending_(1) {
  store_.assign_text(store_file);
  form_.assign_text(form);
  group_.assign_text("");
  zone_.assign_text(zone);
}

Zone::Zone(const char* store_file, const char* form, const char* group, const char* zone)
    : Zone(store_file, form, zone) {
  group_.assign_text(group);
}

// The member initializers have set every cache pointer to null by now, which the release at the
// start of the assignment relies on.
Zone::Zone(const Zone& other) { *this = other; }

Zone& Zone::operator=(const Zone& other) {
  if (this == &other) return *this;
  drop_caches();
  // The fields are copied without loading; a copy of a pending zone is pending too and loads for
  // itself. The call is virtual, but during copy construction it reaches Zone's own version.
  CopyProperties(other);
  pending_ = other.pending_;
  store_.assign(other.store_);
  form_.assign(other.form_);
  group_.assign(other.group_);
  zone_.assign(other.zone_);
  share_from(other);
  return *this;
}

Zone::~Zone() { drop_caches(); }

// Has to name the same fields as drop_caches and release_images; a new cached field belongs in
// both places.
void Zone::share_from(const Zone& o) {
  share(list23_, o.list23_);
  share(image3_, o.image3_);
  share(image2_, o.image2_);
  share(list45_, o.list45_);
  share(image4_, o.image4_);
  share(image5_, o.image5_);
  share(rect25_, o.rect25_);
  share(transform45_, o.transform45_);
  share(list01_, o.list01_);
  share(image0_, o.image0_);
  share(image1_, o.image1_);
  share(rect01_, o.rect01_);
  share(transform03_, o.transform03_);
}

SharedObjectList** Zone::list_field(int32_t id) {
  switch (id) {
    case 0: case 1: return &list01_;
    case 2: case 3: return &list23_;
    case 4: case 5: return &list45_;
    default: return nullptr;
  }
}

SharedTransform** Zone::transform_field(int32_t id) {
  if (id >= 0 && id <= 3) return &transform03_;
  if (id == 4 || id == 5) return &transform45_;
  return nullptr;
}

TbImage** Zone::image_field(int32_t id) {
  switch (id) {
    case 0: return &image0_;
    case 1: return &image1_;
    case 2: return &image2_;
    case 3: return &image3_;
    case 4: return &image4_;
    case 5: return &image5_;
    default: return nullptr;
  }
}

// The grouping differs from the transforms: ids 3 and 5 share a rectangle but have separate
// transforms.
ZoneRectangle** Zone::rectangle_field(int32_t id) {
  if (id == 0 || id == 1) return &rect01_;
  if (id >= 2 && id <= 5) return &rect25_;
  return nullptr;
}

void Zone::GetObjectList(int32_t id, SharedObjectList** out) { give(list_field(id), out); }
void Zone::GetTransform(int32_t id, SharedTransform** out) { give(transform_field(id), out); }
void Zone::GetImage(int32_t id, TbImage** out) { give(image_field(id), out); }
void Zone::GetRectangle(int32_t id, ZoneRectangle** out) { give(rectangle_field(id), out); }
void Zone::SetObjectList(int32_t id, SharedObjectList* list) { take(list_field(id), list); }
void Zone::SetTransform(int32_t id, SharedTransform* transform) { take(transform_field(id), transform); }
void Zone::SetImage(int32_t id, TbImage* image) { take(image_field(id), image); }
void Zone::SetRectangle(int32_t id, ZoneRectangle* rectangle) { take(rectangle_field(id), rectangle); }

void Zone::load_pending() {
  if (pending_ != 1) return;
  // A zone made in memory, without a store, keeps its defaults.
  if (store_.text_length() == 0) {
    pending_ = 0;
    return;
  }
  // Cleared while loading: a loader sets its values through SetLongProperty.
  // A failure leaves the parameters pending, so the next use tries again.
  pending_ = 0;
  try {
    RepositoryStore store(store_, 0);
    LoadParameters(store, form_.c_str(), zone_.c_str());
  } catch (...) {
    pending_ = 1;
    throw;
  }
}

// Unlike load_pending this reads even when nothing is pending.
void Zone::LoadParametersThrough(RepositoryStore& store) {
  const int32_t was = pending_;
  pending_ = 0;
  try {
    LoadParameters(store, form_.c_str(), zone_.c_str());
  } catch (...) {
    pending_ = was;
    throw;
  }
}

int32_t Zone::GetLongProperty(int32_t id) {
  load_pending();
  switch (id) {
    case kZoneGrowth: return growth_;
    case kZoneCutOut: return cut_out_;
    case kZoneAnchorRadius: return anchor_radius_;
    default: raise_error(kErrBadSelector);
  }
}

void Zone::SetLongProperty(int32_t id, int32_t value) {
  // Id and range are checked before loading, so a refused call neither opens the store nor changes
  // anything.
  if (id != kZoneGrowth && id != kZoneCutOut && id != kZoneAnchorRadius) raise_error(kErrBadSelector);
  if ((id == kZoneGrowth || id == kZoneAnchorRadius) && value < 0) raise_error(kErrBelowMinimum);
  load_pending();
  if (id == kZoneGrowth) growth_ = value;
  if (id == kZoneCutOut) cut_out_ = value != 0 ? 1 : 0;
  if (id == kZoneAnchorRadius) anchor_radius_ = value;
}

void Zone::CopyProperties(const Zone& other) {
  cut_out_ = other.cut_out_;
  anchor_radius_ = other.anchor_radius_;
  growth_ = other.growth_;
}

void Zone::LoadParametersInGroup(RepositoryStore&, const char*, const char*, const char*) {}
void Zone::LoadParameters(RepositoryStore&, const char*, const char*) {}

// Repeats the initial values in the class declaration, so the two must change together. The
// pending flag stays, so a load still due can replace these values afterwards.
void Zone::ResetProperties() {
  cut_out_ = 1;
  anchor_radius_ = 2;
  growth_ = 2;
}

void Zone::drop_caches() {
  release(list23_);
  release_images();
  release(list45_);
  release(rect25_);
  release(transform45_);
  release(list01_);
  release(rect01_);
  release(transform03_);
}

void Zone::release_images() {
  release(image0_);
  release(image1_);
  release(image2_);
  release(image3_);
  release(image4_);
  release(image5_);
}

// The path ends in '/', so a value name can be appended directly. Zone00002 of Form00001 gives
// /TBX/Forms/Form00001/Zones/Zone00002/, and inside Group00003
// /TBX/Forms/Form00001/Groups/Group00003/Zone00002/.
void Zone::directory(GrowString& out) const {
  if (group_.text_length() == 0) {
    zone_path(form_.c_str(), zone_.c_str(), out);
  } else {
    group_zone_path(form_.c_str(), group_.c_str(), zone_.c_str(), out);
  }
}

void Zone::save_rectangle() {
  if (!rect01_) raise_error(kErrBadSelector);
  // Without a store file, form or name there is no place to write to.
  if (store_.text_length() == 0 || form_.text_length() == 0 || zone_.text_length() == 0) {
    raise_error(kErrNoRecord);
  }
  GrowString key(kTextGrowStep);
  directory(key);
  // The joined text is a separate string, complete before key is overwritten.
  key.assign_text((std::string(key.c_str()) + "Zone").c_str());
  GrowString bytes(kTextGrowStep);
  encode_zone_rectangle(bytes, *rect01_);
  RepositoryStore store(store_, 1);
  store.WriteBytes(key.c_str(), bytes);
}

}  // namespace qz
