// The zone and group exports: extract zones, mark-sense zones and groups of
// a repository form, and their properties by id. They have no export frame:
// each forwards to the forms layer's zone interface (lib/forms/
// zone_interface.h), which opens and closes the repository per call and
// reports failures as -1 with the code in the last-error word; a failure
// that escapes it (an exit meant for a frame) is caught by unframed and
// still ends the call with -1 and a code. A property
// write first asks for the property's value key, then writes the value
// there; a property read does both in one read-only session of the
// repository (the session per step is kept behind a test switch for
// comparison); the name ids (6001, 7001, 5001) and the group id of a
// mark-sense zone (7005) go to their own operations instead.
#include <cstdint>
#include <exception>

#include "lib/base/errors.h"
#include "lib/base/test_hooks.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/zone_interface.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

namespace qz {
namespace {

using KeyOf = int16_t (*)(const char*, int16_t, int32_t, int32_t, char*, int32_t);

int16_t get_long(KeyOf key_of, PropertyOwner owner, const char* forms, int16_t form, int32_t index, int32_t id,
                 int32_t* value) {
  if (!test_hooks().zone_properties_session_per_step) return property_get_long(owner, forms, form, index, id, value);
  char key[kKeyBufferSize];
  if (key_of(forms, form, index, id, key, kKeyBufferSize) != 0) return -1;
  return value_get_long(forms, key, value);
}

int16_t set_long(KeyOf key_of, const char* forms, int16_t form, int32_t index, int32_t id, int32_t value) {
  char key[kKeyBufferSize];
  if (key_of(forms, form, index, id, key, kKeyBufferSize) != 0) return -1;
  return value_set_long(forms, key, value);
}

// The stored text's length with its terminator, once the copy succeeded.
int32_t get_string(KeyOf key_of, PropertyOwner owner, const char* forms, int16_t form, int32_t index, int32_t id,
                   char* buffer, int32_t size) {
  if (!test_hooks().zone_properties_session_per_step) {
    return property_get_string(owner, forms, form, index, id, buffer, size);
  }
  char key[kKeyBufferSize];
  if (key_of(forms, form, index, id, key, kKeyBufferSize) != 0) return -1;
  const int32_t length = value_get_length(forms, key);
  if (length < 0) return -1;
  if (value_get_string(forms, key, buffer, size) != 0) return -1;
  return length;
}

int16_t set_string(KeyOf key_of, const char* forms, int16_t form, int32_t index, int32_t id, const char* text) {
  char key[kKeyBufferSize];
  if (key_of(forms, form, index, id, key, kKeyBufferSize) != 0) return -1;
  return value_set_string(forms, key, text);
}

}  // namespace
}  // namespace qz

using namespace qz;

extern "C" {

// ---- Extract zones ------------------------------------------------------------

int16_t TbGetListOfExtractZones(const char* forms, int16_t form, void** zone_list) {
  return unframed<int16_t>([&] { return zone_list_extract(forms, form, reinterpret_cast<uint8_t**>(zone_list)); });
}

int16_t TbGetExtractZone(const char* forms, int16_t form, int32_t zone, void* record) {
  return unframed<int16_t>([&] { return zone_get_extract(forms, form, zone, static_cast<uint8_t*>(record)); });
}

int16_t TbSetExtractZone(const char* forms, int16_t form, int32_t zone, const void* record) {
  return unframed<int16_t>([&] { return zone_set_extract(forms, form, zone, static_cast<const uint8_t*>(record)); });
}

int32_t TbCreateExtractZone(const char* forms, int16_t form, const char* name, const void* record) {
  return unframed<int32_t>(
      [&] { return zone_create_extract(forms, form, name, static_cast<const uint8_t*>(record)); });
}

int16_t TbDeleteExtractZone(const char* forms, int16_t form, int32_t zone) {
  return unframed<int16_t>([&] { return zone_delete_extract(forms, form, zone); });
}

int32_t TbGetExtractZoneIndexFromName(const char* forms, int16_t form, const char* name) {
  return unframed<int32_t>([&] { return zone_index_extract(forms, form, name); });
}

// ---- Mark-sense zones and groups ------------------------------------------------------

int16_t TbGetListOfMarkSenseZones(const char* forms, int16_t form, void** zone_list) {
  return unframed<int16_t>(
      [&] { return zone_list_marksense(forms, form, reinterpret_cast<uint8_t**>(zone_list)); });
}

int16_t TbGetMarkSenseZone(const char* forms, int16_t form, int32_t zone, void* record) {
  return unframed<int16_t>([&] { return zone_get_marksense(forms, form, zone, static_cast<uint8_t*>(record)); });
}

int16_t TbSetMarkSenseZone(const char* forms, int16_t form, int32_t zone, const void* record) {
  return unframed<int16_t>(
      [&] { return zone_set_marksense(forms, form, zone, static_cast<const uint8_t*>(record)); });
}

int32_t TbCreateMarkSenseZone(const char* forms, int16_t form, const char* group, const char* name,
                              const void* record) {
  return unframed<int32_t>(
      [&] { return zone_create_marksense(forms, form, group, name, static_cast<const uint8_t*>(record)); });
}

int16_t TbDeleteMarkSenseZone(const char* forms, int16_t form, int32_t zone) {
  return unframed<int16_t>([&] { return zone_delete_marksense(forms, form, zone); });
}

int32_t TbGetMarkSenseZoneIndexFromName(const char* forms, int16_t form, const char* name) {
  return unframed<int32_t>([&] { return zone_index_marksense(forms, form, name); });
}

int32_t TbCreateMarkSenseGroup(const char* forms, int16_t form, const char* name) {
  return unframed<int32_t>([&] { return group_create_marksense(forms, form, name); });
}

int16_t TbDeleteMarkSenseGroup(const char* forms, int16_t form, int32_t group) {
  return unframed<int16_t>([&] { return group_delete_marksense(forms, form, group); });
}

int32_t TbGetMarkSenseGroupIndexFromName(const char* forms, int16_t form, const char* name) {
  return unframed<int32_t>([&] { return group_index_marksense(forms, form, name); });
}

// ---- Properties ------------------------------------------------------------------------------
// The long readers leave 4006 in the last-error word when the output
// pointer is missing, before anything else is looked at.

int16_t TbGetExtractZoneLong(const char* forms, int16_t form, int32_t zone, int32_t id, int32_t* value) {
  return unframed<int16_t>([&]() -> int16_t {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    if (!value) return -1;
    return get_long(extract_zone_key, PropertyOwner::ExtractZone, forms, form, zone, id, value);
  });
}

int16_t TbSetExtractZoneLong(const char* forms, int16_t form, int32_t zone, int32_t id, int32_t value) {
  return unframed<int16_t>([&] { return set_long(extract_zone_key, forms, form, zone, id, value); });
}

int32_t TbGetExtractZoneString(const char* forms, int16_t form, int32_t zone, int32_t id, char* buffer,
                               int32_t size) {
  return unframed<int32_t>([&]() -> int32_t {
    if (id == kExtractZoneNameId) return zone_get_name_extract(forms, form, zone, buffer, size);
    return get_string(extract_zone_key, PropertyOwner::ExtractZone, forms, form, zone, id, buffer, size);
  });
}

int16_t TbSetExtractZoneString(const char* forms, int16_t form, int32_t zone, int32_t id, const char* text) {
  return unframed<int16_t>([&]() -> int16_t {
    if (id == kExtractZoneNameId) return zone_set_name_extract(forms, form, zone, text);
    return set_string(extract_zone_key, forms, form, zone, id, text);
  });
}

int16_t TbGetMarkSenseZoneLong(const char* forms, int16_t form, int32_t zone, int32_t id, int32_t* value) {
  return unframed<int16_t>([&]() -> int16_t {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    // The pointer is tested before any id is served, the group id too.
    if (!value) return -1;
    if (id == kMarkZoneGroupId) return zone_get_group(forms, form, zone, value);
    return get_long(mark_sense_zone_key, PropertyOwner::MarkSenseZone, forms, form, zone, id, value);
  });
}

int16_t TbSetMarkSenseZoneLong(const char* forms, int16_t form, int32_t zone, int32_t id, int32_t value) {
  return unframed<int16_t>([&]() -> int16_t {
    if (id == kMarkZoneGroupId) return zone_set_group(forms, form, zone, value);
    return set_long(mark_sense_zone_key, forms, form, zone, id, value);
  });
}

int32_t TbGetMarkSenseZoneString(const char* forms, int16_t form, int32_t zone, int32_t id, char* buffer,
                                 int32_t size) {
  return unframed<int32_t>([&]() -> int32_t {
    if (id == kMarkZoneNameId) return zone_get_name_marksense(forms, form, zone, buffer, size);
    return get_string(mark_sense_zone_key, PropertyOwner::MarkSenseZone, forms, form, zone, id, buffer, size);
  });
}

int16_t TbSetMarkSenseZoneString(const char* forms, int16_t form, int32_t zone, int32_t id, const char* text) {
  return unframed<int16_t>([&]() -> int16_t {
    if (id == kMarkZoneNameId) return zone_set_name_marksense(forms, form, zone, text);
    return set_string(mark_sense_zone_key, forms, form, zone, id, text);
  });
}

int16_t TbGetMarkSenseGroupLong(const char* forms, int16_t form, int32_t group, int32_t id, int32_t* value) {
  return unframed<int16_t>([&]() -> int16_t {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    if (!value) return -1;
    return get_long(group_key, PropertyOwner::Group, forms, form, group, id, value);
  });
}

int16_t TbSetMarkSenseGroupLong(const char* forms, int16_t form, int32_t group, int32_t id, int32_t value) {
  return unframed<int16_t>([&] { return set_long(group_key, forms, form, group, id, value); });
}

int32_t TbGetMarkSenseGroupString(const char* forms, int16_t form, int32_t group, int32_t id, char* buffer,
                                  int32_t size) {
  return unframed<int32_t>([&]() -> int32_t {
    if (id == kGroupNameId) return group_get_name(forms, form, group, buffer, size);
    return get_string(group_key, PropertyOwner::Group, forms, form, group, id, buffer, size);
  });
}

int16_t TbSetMarkSenseGroupString(const char* forms, int16_t form, int32_t group, int32_t id, const char* text) {
  return unframed<int16_t>([&]() -> int16_t {
    if (id == kGroupNameId) return group_set_name(forms, form, group, text);
    return set_string(group_key, forms, form, group, id, text);
  });
}

}  // extern "C"
