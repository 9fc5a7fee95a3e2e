// The zone and group interface of a repository form: extract zones,
// mark-sense zones and mark-sense groups listed, read, written, created,
// deleted, renamed and found by name, and their properties mapped to value
// keys. The 27 zone exports and FormInfo forward here.
//
// Every operation takes the repository file name and a form index (the
// position of the form in the sorted listing of /TBX/Forms) first; a zone
// or group is addressed by its position in the form's name list. Each opens
// its own RepositoryStore (read-only when it only reads; a read/write open
// destroys the forms cache), closes it on every way out, and never raises:
// a library exception becomes -1 with its code in the last-error word and
// its text at message level 5. Nothing is rolled back: a failure between
// two writes leaves what was written, but every argument and name is
// checked before the first write.
//
// Codes: 4006 a null output pointer or record; 4103 a null list address, a
// property id outside the table, a key that does not fit the buffer, a bad
// name (see below), a form index outside the forms; 4108 zone and
// zone-group lists of different counts, more zones than a list holds, a
// zone whose group is missing from the group list, a move onto an existing
// directory, a zone without its stored rectangle; 4117 a rectangle with
// left > right or top > bottom, or (flag bit 0 clear) a first further
// value <= 0 or a second outside left .. right; 4120 the zone list cannot
// be allocated; 4126, 4127, 4128 an extract zone, mark-sense zone or group
// index out of range; 4129 a zone name in use; 4130 a group name not in the
// group list; 4131 a group name in use.
//
// Names become directory names in the repository: a name holding '/' or
// '\\', the names "." and "..", a name ending in '.' and one of 40
// characters or more are refused with 4103, and so is the mark-sense zone
// name "MarkSense" (the group's own values are kept under that name in the
// group's directory, beside its zones). An empty (or null) name given to a
// create means a generated one.
#pragma once

#include <cstdint>

#include "lib/base/error_codes.h"

namespace qz {

// Property ids that are no value key.
constexpr int32_t kExtractZoneNameId = 6001;
constexpr int32_t kMarkZoneNameId = 7001;
constexpr int32_t kMarkZoneGroupId = 7005;
constexpr int32_t kGroupNameId = 5001;

// ---- Counts and lists ---------------------------------------------------------

int32_t count_extract_zones(const char* store_file, int16_t form);
int32_t count_mark_sense_zones(const char* store_file, int16_t form);
int32_t count_mark_sense_groups(const char* store_file, int16_t form);
// Fills *list (a caller's zone-list block, 2 + 14 n bytes, C allocator):
// a block whose count is at least n is reused and its count set to n, any
// other is freed and replaced. A mark-sense zone's record carries the
// lowest index of its group in the group list. On failure the caller's
// block is left as it was. 0 or -1.
int16_t list_extract_zones(const char* store_file, int16_t form, uint8_t** list);
int16_t list_mark_sense_zones(const char* store_file, int16_t form, uint8_t** list);

// ---- One zone's rectangle -------------------------------------------------------

// Writes the zone's 14-byte record (mark word and group 0). 0 or -1.
int16_t get_extract_zone(const char* store_file, int16_t form, int32_t index, uint8_t* record);
int16_t get_mark_sense_zone(const char* store_file, int16_t form, int32_t index, uint8_t* record);
// Replaces the zone's rectangle by the record's (its further values and
// flag word stay). 0 or -1.
int16_t set_extract_zone(const char* store_file, int16_t form, int32_t index, const uint8_t* record);
int16_t set_mark_sense_zone(const char* store_file, int16_t form, int32_t index, const uint8_t* record);

// ---- Create and delete ----------------------------------------------------------

// Creates the zone ("Zone" + five digits when the name is empty) with the
// record's rectangle and appends it to the extract zone names. 0 or -1.
int32_t create_extract_zone(const char* store_file, int16_t form, const char* zone, const uint8_t* record);
// Creates the zone in the group, the group first when it does not exist
// ("Group" + five digits when its name is empty; "Mark" + five digits for
// an empty zone name, one that no zone of either kind has). A zone name
// already used by an extract zone's directory or by any mark-sense zone of
// the form is refused (4129).
int32_t create_mark_sense_zone(const char* store_file, int16_t form, const char* group, const char* zone,
                               const uint8_t* record);
// The new group's index, or -1.
int32_t create_group_named(const char* store_file, int16_t form, const char* group);
int16_t delete_extract_zone(const char* store_file, int16_t form, int32_t index);
// Deleting the only zone of a group deletes the group.
int16_t delete_mark_sense_zone_named(const char* store_file, int16_t form, int32_t index);
int16_t delete_group_at(const char* store_file, int16_t form, int32_t index);

// ---- Names ------------------------------------------------------------------------

// The highest index whose name equals name; -1 when none (the zone finders
// leave the last-error word alone then, the group finder sets 4130).
int32_t extract_zone_index_from_name(const char* store_file, int16_t form, const char* name);
int32_t mark_sense_zone_index_from_name(const char* store_file, int16_t form, const char* name);
int32_t group_index_from_name(const char* store_file, int16_t form, const char* name);
// Copies at most size - 1 characters of the name and a NUL (nothing with a
// size below 1) and answers the name's full length in characters.
int32_t get_extract_zone_name(const char* store_file, int16_t form, int32_t index, char* buffer, int32_t size);
int32_t get_mark_sense_zone_name(const char* store_file, int16_t form, int32_t index, char* buffer,
                                 int32_t size);
int32_t get_group_name(const char* store_file, int16_t form, int32_t index, char* buffer, int32_t size);
// Renames the directory and the list entries. Another zone of the new name
// (4129; for a mark-sense zone, an extract zone's directory too, as at its
// create), another group of the new name (4131), or a directory rename the
// store refuses (4129 zones, 4131 groups) leaves the lists unchanged. A
// rename to the part's own name changes nothing.
int16_t rename_extract_zone(const char* store_file, int16_t form, int32_t index, const char* name);
int16_t rename_mark_sense_zone(const char* store_file, int16_t form, int32_t index, const char* name);
int16_t rename_group(const char* store_file, int16_t form, int32_t index, const char* name);

// ---- Group of a mark-sense zone ---------------------------------------------------

int16_t get_zone_group(const char* store_file, int16_t form, int32_t index, int32_t* group);
// Moves the zone's directory into the group and its entry with it; a group
// left without zones is deleted.
int16_t move_zone_to_group(const char* store_file, int16_t form, int32_t index, int32_t group);

// ---- Property keys ----------------------------------------------------------------

// The full value key of the property (ids 6002 .. 6013, 7002 .. 7004, 5002
// and 5003) with its NUL; a key of size characters or more: 4103.
int16_t extract_zone_key(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer,
                         int32_t size);
int16_t mark_sense_zone_key(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer,
                            int32_t size);
int16_t group_key(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer, int32_t size);
// The part a property belongs to.
enum class PropertyOwner { ExtractZone, MarkSenseZone, Group };
// A property's value read in one session of the repository: the answers
// and codes of the key above and then value_get_long, or value_get_length
// and value_get_string (the string read answers the length with its NUL).
int16_t property_get_long(PropertyOwner owner, const char* store_file, int16_t form, int32_t index, int32_t id,
                          int32_t* value);
int32_t property_get_string(PropertyOwner owner, const char* store_file, int16_t form, int32_t index, int32_t id,
                            char* buffer, int32_t size);
// The user-defined parameter n: "/TBX/GlobalDefaultParameters/OldFormat/
// UserDefined/" + n for form -1, else "/TBX/Forms/" + form +
// "/FormDefaultParameters/OldFormat/UserDefined/" + n; created as an empty
// BLOB when missing. A key that does not fit with its NUL: 4103.
int16_t user_defined_key(const char* store_file, int16_t form, int32_t number, char* buffer, int32_t size);

// ---- The zone interface under the names the exports call ---------------------------

inline int16_t zone_list_extract(const char* s, int16_t f, uint8_t** list) { return list_extract_zones(s, f, list); }
inline int16_t zone_get_extract(const char* s, int16_t f, int32_t i, uint8_t* r) { return get_extract_zone(s, f, i, r); }
inline int16_t zone_set_extract(const char* s, int16_t f, int32_t i, const uint8_t* r) {
  return set_extract_zone(s, f, i, r);
}
inline int32_t zone_create_extract(const char* s, int16_t f, const char* zone, const uint8_t* r) {
  return create_extract_zone(s, f, zone, r);
}
inline int16_t zone_delete_extract(const char* s, int16_t f, int32_t i) { return delete_extract_zone(s, f, i); }
inline int32_t zone_index_extract(const char* s, int16_t f, const char* name) {
  return extract_zone_index_from_name(s, f, name);
}
inline int16_t zone_list_marksense(const char* s, int16_t f, uint8_t** list) {
  return list_mark_sense_zones(s, f, list);
}
inline int16_t zone_get_marksense(const char* s, int16_t f, int32_t i, uint8_t* r) {
  return get_mark_sense_zone(s, f, i, r);
}
inline int16_t zone_set_marksense(const char* s, int16_t f, int32_t i, const uint8_t* r) {
  return set_mark_sense_zone(s, f, i, r);
}
inline int32_t zone_create_marksense(const char* s, int16_t f, const char* group, const char* zone,
                                     const uint8_t* r) {
  return create_mark_sense_zone(s, f, group, zone, r);
}
inline int16_t zone_delete_marksense(const char* s, int16_t f, int32_t i) {
  return delete_mark_sense_zone_named(s, f, i);
}
inline int32_t zone_index_marksense(const char* s, int16_t f, const char* name) {
  return mark_sense_zone_index_from_name(s, f, name);
}
inline int32_t group_create_marksense(const char* s, int16_t f, const char* group) {
  return create_group_named(s, f, group);
}
inline int16_t group_delete_marksense(const char* s, int16_t f, int32_t i) { return delete_group_at(s, f, i); }
inline int32_t group_index_marksense(const char* s, int16_t f, const char* name) {
  return group_index_from_name(s, f, name);
}

// The value key of a property of the part at index: ids 6002 .. 6013 of an
// extract zone, 7002 .. 7004 of a mark-sense zone, 5002 and 5003 of a group
// (any other id: 4103). 0 or -1.
int16_t zone_property_path(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer,
                           int32_t size);
// The value at a key of the repository, read or written; 0, or -1 with the
// last error set. value_get_length answers the string's length with its
// NUL; value_get_string copies at most size - 1 characters and a NUL.
int16_t value_get_long(const char* store_file, const char* key, int32_t* value);
int16_t value_set_long(const char* store_file, const char* key, int32_t value);
int32_t value_get_length(const char* store_file, const char* key);
int16_t value_get_string(const char* store_file, const char* key, char* buffer, int32_t size);
int16_t value_set_string(const char* store_file, const char* key, const char* text);

inline int32_t zone_get_name_extract(const char* s, int16_t f, int32_t i, char* b, int32_t n) {
  return get_extract_zone_name(s, f, i, b, n);
}
inline int16_t zone_set_name_extract(const char* s, int16_t f, int32_t i, const char* name) {
  return rename_extract_zone(s, f, i, name);
}
inline int32_t zone_get_name_marksense(const char* s, int16_t f, int32_t i, char* b, int32_t n) {
  return get_mark_sense_zone_name(s, f, i, b, n);
}
inline int16_t zone_set_name_marksense(const char* s, int16_t f, int32_t i, const char* name) {
  return rename_mark_sense_zone(s, f, i, name);
}
inline int16_t zone_get_group(const char* s, int16_t f, int32_t i, int32_t* group) {
  return get_zone_group(s, f, i, group);
}
inline int16_t zone_set_group(const char* s, int16_t f, int32_t i, int32_t group) {
  return move_zone_to_group(s, f, i, group);
}
inline int32_t group_get_name(const char* s, int16_t f, int32_t i, char* b, int32_t n) {
  return get_group_name(s, f, i, b, n);
}
inline int16_t group_set_name(const char* s, int16_t f, int32_t i, const char* name) {
  return rename_group(s, f, i, name);
}

}  // namespace qz
