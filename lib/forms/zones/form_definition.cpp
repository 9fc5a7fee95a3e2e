/*
 * Turns a caller's zone list into a form's stored zones. form_area and form_marks first do the
 * steps that report failure by returning -1 (loading the template, writing the list); the clearing
 * and creating steps, which raise exceptions, then run inside reported. A missing template or an
 * unwritable list therefore stops the call while the previous zones are still in place. Both clear
 * before they create, so the new zones never mix with the old ones.
 */
#include "lib/forms/zones/form_definition.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/repository/marksense_definition.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/store/name_list.h"
#include "lib/forms/zone_interface.h"
#include "qz40m32.h"

namespace qz {
namespace {

constexpr int32_t kRecordBytes = 14;
constexpr int32_t kGroupAt = 10;

// The count is signed: 0xFFFF reads as -1, and a loop starting at count - 1 then does not run.
// Record i starts at byte 2 + 14 i, so record 2 is at byte 30 and its group index at byte 40.
int32_t record_count(const uint8_t* zones) { return static_cast<int16_t>(get_le16(zones)); }
const uint8_t* record_at(const uint8_t* zones, int32_t i) { return zones + 2 + i * kRecordBytes; }

// The form's template image loaded behind a new handle (freed when the
// holder goes), or -1 with the last error set.
struct LoadedTemplate {
  int16_t handle = -1;
  ~LoadedTemplate() {
    if (handle >= 0) FreeImage(handle);
  }
  int load(const char* repository, int32_t form) {
    char key[kKeyBufferSize];
    if (form_key_for_code(repository, form, 2, key, kKeyBufferSize) != 0) return -1;
    handle = static_cast<int16_t>(load_template_image(repository, key));
    return handle < 0 ? -1 : 0;
  }
};

int store_zone_list(const char* repository, int32_t form, int32_t code, const uint8_t* zones) {
  char key[kKeyBufferSize];
  if (form_key_for_code(repository, form, code, key, kKeyBufferSize) != 0) return -1;
  return write_zone_list(repository, key, zones);
}

}  // namespace

void clear_extract_definition(const char* repository, int32_t form) {
  RepositoryStore store(repository, 1);
  GrowString name(kTextGrowStep);
  form_name_at(store, form, name);
  GrowString dir(kTextGrowStep);
  form_path(name.c_str(), dir);
  const std::string d = dir.c_str();
  const GrowString empty(kTextGrowStep);
  store.WriteBytes((d + "Extract/ZoneNames").c_str(), empty);
  // ExtractSet takes an empty value like a missing one and lays the zones' own template images
  // over each other, so an image of the old zones is not used for the new ones.
  store.WriteBytes((d + "Template/Extract/Image.Compressed").c_str(), empty);
  store.DeleteDirectory((d + "Zones").c_str());
  store.CreateDirectory((d + "Zones").c_str(), 100);
  store.CloseStore();
}

void define_extract_zones(const char* repository, int32_t form, const uint8_t* zones) {
  for (int32_t i = record_count(zones) - 1; i >= 0; --i) {
    if (create_extract_zone(repository, static_cast<int16_t>(form), "", record_at(zones, i)) == -1) {
      raise_error(kErrNotInTable);
    }
  }
}

// Example with 2 existing groups and group indexes 1, 5, 5, 7, -1 in records 0 to 4: record 4 is
// skipped, record 3 shares 7 with nobody and stays without a name, records 2 and 1 get one new
// group, and record 0 joins existing group 1.
void define_marksense_zones(const char* repository, int32_t form, const uint8_t* zones) {
  const int32_t n = std::max<int32_t>(0, record_count(zones));
  std::vector<std::string> groups(static_cast<size_t>(n));
  {
    RepositoryStore store(repository, 1);
    GrowString name(kTextGrowStep);
    form_name_at(store, form, name);
    NameList existing;
    read_group_names(store, name.c_str(), existing);
    // Taken once, before any group is made: a group created below must not turn a later record's
    // higher index into an existing one.
    const int32_t g = existing.count();
    auto group_of = [&](int32_t i) { return static_cast<int32_t>(get_le32(record_at(zones, i) + kGroupAt)); };
    for (int32_t i = n - 1; i >= 0; --i) {
      const int32_t k = group_of(i);
      if (k < 0 || !groups[static_cast<size_t>(i)].empty()) continue;
      if (k < g) {
        groups[static_cast<size_t>(i)] = existing[k].c_str();
        continue;
      }
      std::vector<int32_t> sharing;
      // Looking below i is enough: a record above i with the same index would already have named
      // this one.
      for (int32_t j = i - 1; j >= 0; --j) {
        if (group_of(j) == k) sharing.push_back(j);
      }
      if (sharing.empty()) continue;
      const int32_t made = create_group(store, name.c_str(), "");
      GrowString group(kTextGrowStep);
      group_name_at(store, name.c_str(), made, group);
      groups[static_cast<size_t>(i)] = group.c_str();
      for (int32_t j : sharing) groups[static_cast<size_t>(j)] = group.c_str();
    }
    // The zones are made through stores of their own: what the group phase
    // wrote is on the file before they open it.
    store.CloseStore();
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    if (create_mark_sense_zone(repository, static_cast<int16_t>(form), groups[static_cast<size_t>(i)].c_str(), "",
                               record_at(zones, i)) == -1) {
      raise_error(kErrNotInTable);
    }
  }
}

int form_area(int16_t handle, const char* repository, int32_t form, const uint8_t* zones) {
  LoadedTemplate loaded;
  if (handle == -1 && loaded.load(repository, form) != 0) return -1;
  const int16_t image = handle == -1 ? loaded.handle : handle;
  // Declared after loaded, so the objects are released while the template's handle is still open.
  struct FreeImageObjects {
    int16_t image;
    ~FreeImageObjects() { FreeObjects(image); }
  } free_objects{image};
  if (store_zone_list(repository, form, 5, zones) != 0) return -1;
  return reported([&] {
    clear_extract_definition(repository, form);
    define_extract_zones(repository, form, zones);
    return 0;
  });
}

int form_marks(int16_t handle, const char* repository, int32_t form, const uint8_t* zones, int32_t min_unsure,
               int32_t max_unsure, int32_t method) {
  if (!(method & kMarksKeepParameters)) {
    const int32_t values[3] = {min_unsure, max_unsure, method};
    for (int32_t i = 0; i < 3; ++i) {
      char key[kKeyBufferSize];
      if (form_key_for_code(repository, form, 13 + i, key, kKeyBufferSize) != 0) return -1;
      if (write_short_value(repository, key, static_cast<uint16_t>(values[i])) != 0) return -1;
    }
  }
  // Returns before zones is read, so the list plays no part in this mode. With both option bits
  // set, nothing is stored at all and the answer is 0.
  if (method & kMarksParametersOnly) return 0;
  LoadedTemplate loaded;
  if (handle == -1 && loaded.load(repository, form) != 0) return -1;
  if (store_zone_list(repository, form, 8, zones) != 0) return -1;
  return reported([&] {
    clear_marksense_definition(repository, form);
    define_marksense_zones(repository, form, zones);
    return 0;
  });
}

}  // namespace qz
