// The name lists of a repository form and their upkeep: the extract zone
// names, the mark-sense zone names with the parallel list of their groups,
// and the group names. A part's position in its list is the index the zone
// exports address it by. Every operation reads the lists it needs, writes
// back each whole list it changes, and raises TbException:
//   4103 a zone directory to place that does not exist, a property id
//        without a key; 4108 zone and zone-group lists of different counts;
//   4127 a zone index outside the zone names; 4128 a group index outside
//   the group names; 4130 a group name not in the list; 4131 a group whose
//   directory exists already; the store's and the decoders' codes.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/base/error_codes.h"
#include "lib/forms/repository/repository_store.h"

namespace qz {

// Keys below the form directory.
constexpr const char* kExtractZoneNames = "Extract/ZoneNames";
constexpr const char* kMarkZoneNames = "MarkSense/ZoneNames";
constexpr const char* kZoneGroupNames = "MarkSense/ZoneGroupNames";
constexpr const char* kGroupNames = "MarkSense/GroupNames";

// The list stored at the full key (an empty value: an empty list).
void read_name_list(RepositoryStore& store, const char* key, NameList& list);
// The list at the form's directory + key; writing replaces the value.
void read_form_name_list(RepositoryStore& store, const char* form, const char* key, NameList& list);
void write_form_name_list(RepositoryStore& store, const char* form, const char* key, const NameList& list);
// The same list, not to be changed: a session reading a snapshot of the
// file decodes each list once for every later session of the snapshot.
std::shared_ptr<const NameList> shared_form_name_list(RepositoryStore& store, const char* form, const char* key);

inline void read_extract_zone_names(RepositoryStore& s, const char* form, NameList& l) {
  read_form_name_list(s, form, kExtractZoneNames, l);
}
inline void write_extract_zone_names(RepositoryStore& s, const char* form, const NameList& l) {
  write_form_name_list(s, form, kExtractZoneNames, l);
}
inline void read_mark_sense_zone_names(RepositoryStore& s, const char* form, NameList& l) {
  read_form_name_list(s, form, kMarkZoneNames, l);
}
inline void write_mark_sense_zone_names(RepositoryStore& s, const char* form, const NameList& l) {
  write_form_name_list(s, form, kMarkZoneNames, l);
}
inline void read_zone_group_names(RepositoryStore& s, const char* form, NameList& l) {
  read_form_name_list(s, form, kZoneGroupNames, l);
}
inline void write_zone_group_names(RepositoryStore& s, const char* form, const NameList& l) {
  write_form_name_list(s, form, kZoneGroupNames, l);
}
inline void read_group_names(RepositoryStore& s, const char* form, NameList& l) {
  read_form_name_list(s, form, kGroupNames, l);
}
inline void write_group_names(RepositoryStore& s, const char* form, const NameList& l) {
  write_form_name_list(s, form, kGroupNames, l);
}

// Highest index whose name equals group (4130 when none).
int32_t find_group(RepositoryStore& store, const char* form, const char* group);
void group_name_at(RepositoryStore& store, const char* form, int32_t index, GrowString& out);
// Creates the group's directory and appends it to the group names; an
// empty name becomes the first free "Group" + five digits. The new index.
int32_t create_group(RepositoryStore& store, const char* form, const char* group);
// Deletes the group's zones (highest index first), its directory and its entry.
void delete_group(RepositoryStore& store, const char* form, int32_t index);
void delete_group_by_name(RepositoryStore& store, const char* form, const char* group);
// Deletes one mark-sense zone's directory and entries; a group left
// without zones is deleted.
void delete_zone_entry(RepositoryStore& store, const char* form, int32_t index);
// Registers the zone (whose directory must exist in the group) or moves it
// to the group; a group left without zones is deleted.
void place_zone_in_group(RepositoryStore& store, const char* form, const char* group, const char* zone);
// First "Mark" + "%.5d" number used by no directory of the group, no
// entry of the zone names and no extract zone's directory of the form (a
// mark-sense zone's name is no other zone's, as a create with a name
// given checks).
void new_zone_name(RepositoryStore& store, const char* form, const char* group, GrowString& out);

// Value keys of zone and group properties: extract zones 6002 to 6013,
// mark-sense zones 7002 to 7004, groups 5002 and 5003 (any other: 4103).
void extract_parameter_key(const char* form, const char* zone, int32_t id, GrowString& out);
void zone_parameter_key(const char* form, const char* group, const char* zone, int32_t id, GrowString& out);
void group_parameter_key(const char* form, const char* group, int32_t id, GrowString& out);

}  // namespace qz
