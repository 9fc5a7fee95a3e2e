/*
 * Keeps a form's lists of groups and mark zones in the store in step with the directories behind
 * them, and builds the keys of their parameters. Zone names and zone-group names are parallel
 * lists: entry i of one belongs to entry i of the other, so both change together. A group lives as
 * long as some zone names it; removing or moving its last zone deletes it, which makes
 * delete_zone_entry and delete_group call each other. Index arguments refer to the lists as stored
 * at the time of the call.
 */
#include "lib/forms/repository/form_lists.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/forms/repository/name_lists.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/store/store_snapshots.h"

namespace qz {
namespace {

using std::string;

string form_key(const char* form, const char* key) { return string(kFormsRoot) + form + "/" + key; }

bool same(const GrowString& a, const char* b) { return std::strcmp(a.c_str(), b) == 0; }

// Removes entry i; later entries move down one place.
void remove_at(NameList& list, int32_t i) {
  for (int32_t k = i; k + 1 < list.count(); ++k) list[k].assign(list[k + 1]);
  list.SetCount(list.count() - 1);
}

bool contains(const NameList& list, const char* name) {
  for (int32_t i = 0; i < list.count(); ++i) {
    if (same(list[i], name)) return true;
  }
  return false;
}

// The zone names and the zone-group names, of equal counts (4108).
void read_zone_lists(RepositoryStore& store, const char* form, NameList& zones, NameList& groups) {
  read_form_name_list(store, form, kMarkZoneNames, zones);
  read_form_name_list(store, form, kZoneGroupNames, groups);
  if (zones.count() != groups.count()) raise_error(kErrBadValue);
}

// Maps a numeric parameter id to its key below a zone's or group's directory.
struct PropertyKey {
  int32_t id;
  const char* key;
};
constexpr PropertyKey kExtractKeys[] = {
    {6002, "Extraction/Parameters/Messy"},
    {6003, "Extraction/Parameters/Clean"},
    {6004, "Extraction/Parameters/ReconstructLimit"},
    {6005, "Extraction/Parameters/SmartZones/Active"},
    {6006, "Extraction/Parameters/SmartZones/UpLimit"},
    {6007, "Extraction/Parameters/SmartZones/DownLimit"},
    {6008, "Extraction/Parameters/SmartZones/LeftLimit"},
    {6009, "Extraction/Parameters/SmartZones/RightLimit"},
    {6010, "Extraction/Parameters/AnchorRadius"},
    {6011, "Extraction/Parameters/CharacterAnchorRadius"},
    {6012, "Extraction/Parameters/Growth"},
    {6013, "Extraction/Parameters/Method"},
};
constexpr PropertyKey kMarkZoneKeys[] = {
    {7002, "MarkSense/Parameters/ClearThreshold"},
    {7003, "MarkSense/Parameters/AnchorRadius"},
    {7004, "MarkSense/Parameters/Growth"},
};
constexpr PropertyKey kGroupKeys[] = {
    {5002, "MarkSense/Parameters/AnchorRadius"},
    {5003, "MarkSense/Parameters/Evaluation"},
};

// An id outside the table raises an error, so callers get a valid key or do not continue.
template <size_t N>
const char* property_key(const PropertyKey (&table)[N], int32_t id) {
  for (const PropertyKey& k : table) {
    if (k.id == id) return k.key;
  }
  raise_error(kErrBadSelector);
}

}  // namespace

void read_name_list(RepositoryStore& store, const char* key, NameList& list) {
  GrowString bytes(kTextGrowStep);
  store.ReadBytes(key, bytes);
  // An empty entry means an empty list and is not passed to the decoder.
  if (bytes.length() == 0) {
    list.SetCount(0);
    return;
  }
  int32_t at = 0;
  decode_name_list(bytes, list, at);
}

void read_form_name_list(RepositoryStore& store, const char* form, const char* key, NameList& list) {
  read_name_list(store, form_key(form, key).c_str(), list);
}

// Returns a form's name list, shared through the store's snapshot when there is one. The list is
// const because several holders may read the same object. While the store is tracing, the kept
// lists are neither used nor filled, so each request really reads the store.
std::shared_ptr<const NameList> shared_form_name_list(RepositoryStore& store, const char* form, const char* key) {
  const string full = form_key(form, key);
  const StoreSnapshot* snapshot = store.engine().snapshot();
  if (snapshot && !store.tracing()) {
    std::lock_guard<std::mutex> hold(snapshot->views_mutex);
    auto kept = snapshot->name_lists.find(full);
    if (kept != snapshot->name_lists.end()) return kept->second;
  }
  auto list = std::make_shared<NameList>();
  read_name_list(store, full.c_str(), *list);
  if (snapshot && !store.tracing()) {
    // The lock is not held during the read, so two threads may both read the same list. emplace
    // keeps the first one stored, and the later thread returns its own copy. Once the snapshot
    // holds its limit, further lists are returned without being kept.
    std::lock_guard<std::mutex> hold(snapshot->views_mutex);
    if (snapshot->name_lists.size() < kStoreSnapshotNameLists) snapshot->name_lists.emplace(full, list);
  }
  return list;
}

void write_form_name_list(RepositoryStore& store, const char* form, const char* key, const NameList& list) {
  GrowString bytes(kTextGrowStep);
  encode_name_list(bytes, list);
  store.WriteBytes(form_key(form, key).c_str(), bytes);
}

int32_t find_group(RepositoryStore& store, const char* form, const char* group) {
  NameList groups;
  read_form_name_list(store, form, kGroupNames, groups);
  // Searches from the end, so of two equal names the higher index is returned. A missing name
  // raises an error rather than giving -1.
  for (int32_t i = groups.count(); i-- > 0;) {
    if (same(groups[i], group)) return i;
  }
  raise_error(kErrNoSuchGroup);
}

void group_name_at(RepositoryStore& store, const char* form, int32_t index, GrowString& out) {
  NameList groups;
  read_form_name_list(store, form, kGroupNames, groups);
  if (index < 0 || index >= groups.count()) raise_error(kErrGroupIndex);
  out.assign(groups[index]);
}

// A null or empty group asks for a generated name; a given name must not have a directory yet. The
// new group goes at the end of the list, and its index there is returned.
int32_t create_group(RepositoryStore& store, const char* form, const char* group) {
  GrowString name(kTextGrowStep);
  GrowString dir(kTextGrowStep);
  if (group && *group) {
    group_path(form, group, dir);
    if (store.DirectoryExists(dir.c_str())) raise_error(kErrGroupExists);
    name.assign_text(group);
  } else {
    form_path(form, dir);
    new_group_name(store, dir.c_str(), name);
  }
  create_group_directory(store, form, name.c_str());
  NameList groups;
  read_form_name_list(store, form, kGroupNames, groups);
  groups.Append(name);
  write_form_name_list(store, form, kGroupNames, groups);
  return groups.count() - 1;
}

void delete_zone_entry(RepositoryStore& store, const char* form, int32_t index) {
  NameList zones;
  read_form_name_list(store, form, kMarkZoneNames, zones);
  if (index < 0 || index >= zones.count()) raise_error(kErrZoneIndex);
  NameList groups;
  read_form_name_list(store, form, kZoneGroupNames, groups);
  if (zones.count() != groups.count()) raise_error(kErrBadValue);
  // Copies are needed because remove_at shifts later entries into this place, while both names are
  // still used afterwards.
  const GrowString zone(zones[index]);
  const GrowString group(groups[index]);
  GrowString dir(kTextGrowStep);
  group_zone_path(form, group.c_str(), zone.c_str(), dir);
  store.DeleteDirectory(dir.c_str());
  remove_at(zones, index);
  write_form_name_list(store, form, kMarkZoneNames, zones);
  remove_at(groups, index);
  write_form_name_list(store, form, kZoneGroupNames, groups);
  read_form_name_list(store, form, kZoneGroupNames, groups);
  // The group has lost its last zone. The call leads back to delete_group, which finds no zone of
  // that group in the list just written, so the recursion ends there.
  if (!contains(groups, group.c_str())) delete_group_by_name(store, form, group.c_str());
}

void delete_group(RepositoryStore& store, const char* form, int32_t index) {
  NameList groups;
  read_form_name_list(store, form, kGroupNames, groups);
  if (index < 0 || index >= groups.count()) raise_error(kErrGroupIndex);
  const GrowString name(groups[index]);
  NameList zone_groups;
  read_form_name_list(store, form, kZoneGroupNames, zone_groups);
  // Runs from the end because each deletion moves later entries down. With matches at 1 and 3,
  // removing 3 first leaves 1 in place, so indexes from this earlier reading still fit the stored
  // lists.
  for (int32_t i = zone_groups.count(); i-- > 0;) {
    if (same(zone_groups[i], name.c_str())) delete_zone_entry(store, form, i);
  }
  GrowString dir(kTextGrowStep);
  group_path(form, name.c_str(), dir);
  // If the last zone already took the group along, this call meets a directory that has been
  // deleted before.
  store.DeleteDirectory(dir.c_str());
  // The group may be gone already (its last zone took it along): the list
  // read at the start, without this group, is what stays.
  remove_at(groups, index);
  write_form_name_list(store, form, kGroupNames, groups);
}

void delete_group_by_name(RepositoryStore& store, const char* form, const char* group) {
  delete_group(store, form, find_group(store, form, group));
}

// Assigns a zone to a group, adding the zone if it is not listed yet. Its directory below that
// group must exist beforehand; what is written here is the lists, not the zone's own entries.
void place_zone_in_group(RepositoryStore& store, const char* form, const char* group, const char* zone) {
  GrowString dir(kTextGrowStep);
  group_zone_path(form, group, zone, dir);
  if (!store.DirectoryExists(dir.c_str())) raise_error(kErrBadSelector);
  NameList zones, groups;
  read_zone_lists(store, form, zones, groups);
  int32_t found = -1;
  for (int32_t i = zones.count(); i-- > 0 && found < 0;) {
    if (same(zones[i], zone)) found = i;
  }
  if (found < 0) {
    // Both names are appended, so the new zone and its group share one index.
    zones.Append(zone);
    groups.Append(group);
    write_form_name_list(store, form, kMarkZoneNames, zones);
    write_form_name_list(store, form, kZoneGroupNames, groups);
    return;
  }
  if (same(groups[found], group)) return;
  // The old name is copied before the entry is overwritten, because it is needed to see whether
  // that group still has a zone.
  const GrowString old_group(groups[found]);
  groups[found].assign_text(group);
  write_form_name_list(store, form, kZoneGroupNames, groups);
  read_form_name_list(store, form, kZoneGroupNames, groups);
  if (!contains(groups, old_group.c_str())) delete_group_by_name(store, form, old_group.c_str());
}

// Gives the first free name in the series Mark00000, Mark00001 and so on. A name is free when it
// is absent from the zone list and has no directory either below the group or directly among the
// form's zones. Nothing is reserved, so the caller has to create the zone before asking again.
void new_zone_name(RepositoryStore& store, const char* form, const char* group, GrowString& out) {
  NameList zones;
  read_form_name_list(store, form, kMarkZoneNames, zones);
  for (int32_t n = 0;; ++n) {
    char candidate[24];
    std::snprintf(candidate, sizeof candidate, "Mark%.5d", n);
    if (contains(zones, candidate)) continue;
    GrowString dir(kTextGrowStep);
    group_zone_path(form, group, candidate, dir);
    if (store.DirectoryExists(dir.c_str())) continue;
    zone_path(form, candidate, dir);
    if (store.DirectoryExists(dir.c_str())) continue;
    out.assign_text(candidate);
    return;
  }
}

void extract_parameter_key(const char* form, const char* zone, int32_t id, GrowString& out) {
  // The id is checked before out is written, so an unknown one leaves out as it was.
  const char* key = property_key(kExtractKeys, id);
  zone_path(form, zone, out);
  // out holds the directory path and is also the target, so the joined text is built in a separate
  // string first. No separator is put between path and key.
  out.assign_text((string(out.c_str()) + key).c_str());
}

void zone_parameter_key(const char* form, const char* group, const char* zone, int32_t id, GrowString& out) {
  const char* key = property_key(kMarkZoneKeys, id);
  group_zone_path(form, group, zone, out);
  out.assign_text((string(out.c_str()) + key).c_str());
}

void group_parameter_key(const char* form, const char* group, int32_t id, GrowString& out) {
  const char* key = property_key(kGroupKeys, id);
  group_path(form, group, out);
  out.assign_text((string(out.c_str()) + key).c_str());
}

}  // namespace qz
