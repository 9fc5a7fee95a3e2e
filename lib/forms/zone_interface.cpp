/*
 * Lists, reads, creates, changes, renames, moves and deletes the zones and groups of one form in
 * the repository file, and gives the keys and values of their properties. Operations on a form
 * open the store through OpenForm, which turns the form's index into its directory name; a
 * caller's index then becomes a name from one of the form's lists, and the name becomes a path.
 * Mark-sense zones rest on two parallel lists, zone names and group names, where one index must
 * mean the same zone in both. Operations that change names test the arguments first, then change
 * directories and lists in one session, so that an exception on the way undoes both. Values are
 * read through the store's fallback paths or reached later by the caller with the key.
 */
#include "lib/forms/zone_interface.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/bytes.h"
#include "lib/base/error_codes.h"
#include "lib/base/errors.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/item_codes.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/repository/store_values.h"
#include "lib/forms/repository/zone.h"
#include "lib/forms/repository/zone_records.h"
#include "qz40m32.h"

namespace qz {
namespace {

using std::string;

constexpr int32_t kMaxNameLength = 39;  // a store name holds at most 39 characters
// The directory of a group's own values inside the group's directory.
constexpr const char* kGroupValuesDirectory = "MarkSense";

// The repository open for one operation, with the form's directory name
// resolved from its index.
struct OpenForm {
  // The file name is tested in the initializer, before the store's constructor gets it. If
  // form_name_at raises in the body, the finished store member is still destroyed, so a bad form
  // index does not leave the file open.
  OpenForm(const char* store_file, int16_t index, int32_t mode)
      : store(checked_file(store_file), mode) {
    form_name_at(store, index, name);
  }
  // Static because it runs before any member exists; user_defined_key also calls it without
  // building an OpenForm. Null and "" both raise kErrBadSelector.
  static const char* checked_file(const char* store_file) {
    if (!store_file || !*store_file) raise_error(kErrBadSelector);
    return store_file;
  }
  const char* form() const { return name.c_str(); }

  // Owned by the operation: leaving the scope closes the session when CloseStore was not called,
  // undoing its writes if an exception is unwinding.
  RepositoryStore store;
  GrowString name{kTextGrowStep};
};

// Compares up to the first NUL and byte for byte, so "Zone" and "zone" are two names.
bool same(const GrowString& a, const char* b) { return std::strcmp(a.c_str(), b) == 0; }

// Null and "" mean the same to the callers: a create then asks for a generated name, a rename
// refuses.
bool empty_name(const char* name) { return !name || !*name; }

// A name that can be a directory of its own inside the form: no path
// separator, not "." or ".." (nor any name ending in '.', which the store
// would take as the same directory as the name without it), and short
// enough for the store. The empty name passes (it asks for a generated one).
void check_name(const char* name) {
  if (empty_name(name)) return;
  const size_t n = std::strlen(name);
  // 39 characters pass and 40 are refused. A separator would turn one name into several path
  // levels: "A/B" would name B inside A. The empty name has already returned, so name[n - 1]
  // exists.
  if (n > static_cast<size_t>(kMaxNameLength) || std::strchr(name, '/') || std::strchr(name, '\\') ||
      name[n - 1] == '.') {
    raise_error(kErrBadSelector, "the name cannot name a directory of the repository");
  }
}

// A name read from the form's lists that a delete, rename or move is about
// to turn into a path: a damaged or hand-made list must not reach outside
// the form ("../Form00001").
const GrowString& stored_name(const GrowString& name) {
  const char* text = name.c_str();
  const size_t n = std::strlen(text);
  // Unlike check_name, the empty name is refused here, since a stored entry must name an existing
  // directory. The zero test also comes first to keep text[n - 1] in range.
  if (n == 0 || n > static_cast<size_t>(kMaxNameLength) || std::strchr(text, '/') || std::strchr(text, '\\') ||
      text[n - 1] == '.') {
    // The code differs from check_name's because the fault lies in the stored list and not in the
    // caller's argument.
    raise_error(kErrNotInTable, "a name in the form's lists cannot name a directory of the repository");
  }
  // The same reference comes back, so the test can stand inside a path expression. It refers to
  // the list's own entry: copy it when the name must outlast a change to that entry.
  return name;
}

// A rename has no generated name to fall back on, so an empty name is an error here although
// check_name alone lets it pass.
void check_new_name(const char* name) {
  if (empty_name(name)) raise_error(kErrBadSelector, "a new name is empty");
  check_name(name);
}

// A mark-sense zone's directory sits in its group's directory beside the
// group's own values, which are kept under "MarkSense" there (5002, 5003
// and the growth its zones fall back to): a zone of that name would share
// them, so that a group value written later lands in the zone and goes
// with it when the zone is moved or deleted.
void check_mark_zone_name(const char* name) {
  if (!empty_name(name) && std::strcmp(name, kGroupValuesDirectory) == 0) {
    raise_error(kErrBadSelector, "a mark-sense zone cannot take the name of its group's values");
  }
}

// Scans from the end, so of equal names the highest index wins: in A, B, A the name A gives 2. An
// absent name or an empty list gives -1, which callers test with >= 0.
int32_t find_last(const NameList& list, const char* name) {
  for (int32_t i = list.count(); i-- > 0;) {
    if (same(list[i], name)) return i;
  }
  return -1;
}

// Tells whether a group still has other zones: in the group names G1, G2, G1 the name G1 counts 2,
// G2 counts 1.
int32_t count_of(const NameList& list, const char* name) {
  int32_t n = 0;
  for (int32_t i = 0; i < list.count(); ++i) n += same(list[i], name) ? 1 : 0;
  return n;
}

// Closes the gap by copying each later name one place down and then cutting the last: A, B, C
// without index 1 becomes A, C. The order is kept because callers address zones by index. The
// index must have been checked, since the count drops by one whatever i is.
void remove_at(NameList& list, int32_t i) {
  for (int32_t k = i; k + 1 < list.count(); ++k) list[k].assign(list[k + 1]);
  list.SetCount(list.count() - 1);
}

// Indexes start at 0, so an empty list refuses every index. The caller passes the code because
// each list reports a bad index in its own way.
void check_index(const NameList& list, int32_t index, int32_t code) {
  if (index < 0 || index >= list.count()) raise_error(code);
}

// The mark-sense zone names and the parallel zone-group names (4108 when
// their counts differ).
void read_mark_lists(OpenForm& f, NameList& zones, NameList& groups) {
  read_mark_sense_zone_names(f.store, f.form(), zones);
  read_zone_group_names(f.store, f.form(), groups);
  // Equal counts are what allow later code to use one index in both lists without a second range
  // test.
  if (zones.count() != groups.count()) raise_error(kErrNotInTable);
}

// read_mark_lists for the zone at index, whose range is checked against
// the zone names before the group names are read (so that a bad index is
// told before a damaged group list).
void read_mark_lists_at(OpenForm& f, NameList& zones, NameList& groups, int32_t index) {
  read_mark_sense_zone_names(f.store, f.form(), zones);
  check_index(zones, index, kErrZoneIndex);
  read_zone_group_names(f.store, f.form(), groups);
  if (zones.count() != groups.count()) raise_error(kErrNotInTable);
}

// Nothing is put between the two parts, so the directory must already end in its separator.
string joined(const GrowString& dir, const char* leaf) { return string(dir.c_str()) + leaf; }

// Returns the path by value so that it can be built inside a call. A c_str() taken from such a
// temporary holds only until the end of that full expression; keep the GrowString itself when the
// path is needed twice.
GrowString extract_dir(const OpenForm& f, const char* zone) {
  GrowString dir(kTextGrowStep);
  zone_path(f.form(), zone, dir);
  return dir;
}

GrowString mark_dir(const OpenForm& f, const char* group, const char* zone) {
  GrowString dir(kTextGrowStep);
  group_zone_path(f.form(), group, zone, dir);
  return dir;
}

GrowString group_dir(const OpenForm& f, const char* group) {
  GrowString dir(kTextGrowStep);
  group_path(f.form(), group, dir);
  return dir;
}

// ---- Rectangles -----------------------------------------------------------------

ZoneRectangle read_rectangle(RepositoryStore& store, const GrowString& dir) {
  GrowString bytes(kTextGrowStep);
  store.ReadBytes(joined(dir, kZoneRectangleValue).c_str(), bytes);
  // An empty value counts as no rectangle and is refused before the decoder sees it.
  if (bytes.length() == 0) raise_error(kErrNotInTable, "the zone has no rectangle");
  return decode_zone_rectangle(bytes);
}

// Replaces the whole stored BLOB, so a caller changing an existing zone must start from the
// rectangle it has read, or the fields that a record does not carry are lost.
void write_rectangle(RepositoryStore& store, const GrowString& dir, const ZoneRectangle& r) {
  GrowString bytes(kTextGrowStep);
  encode_zone_rectangle(bytes, r);
  store.WriteBytes(joined(dir, kZoneRectangleValue).c_str(), bytes);
}

// Hands the pointer back so that the test can be made inside an argument; the operations run it
// before opening the store.
const uint8_t* checked_record(const uint8_t* record) {
  if (!record) raise_error(QZ_ERR_BAD_ARGUMENT);
  return record;
}

// The record's edges (left = x, top = y, right = x + width - 1, bottom =
// y + height - 1) put into the rectangle, then tested.
void apply_record(ZoneRectangle& r, const uint8_t* record) {
  // The record starts with four little-endian 16-bit numbers. The cast to int16_t keeps their
  // sign, so the bytes FF FF read as -1 and not 65535.
  const int32_t x = static_cast<int16_t>(get_le16(record));
  const int32_t y = static_cast<int16_t>(get_le16(record + 2));
  const int32_t w = static_cast<int16_t>(get_le16(record + 4));
  const int32_t h = static_cast<int16_t>(get_le16(record + 6));
  r.left = x;
  r.top = y;
  // Edges are inclusive: x 10 and width 5 give left 10 and right 14. The sum is made in 32 bits,
  // so even 32767 + 32767 - 1 does not overflow.
  r.right = x + w - 1;
  r.bottom = y + h - 1;
  // Width 1 gives right equal to left and passes; width 0 or less puts right before left and is
  // refused. By now the rectangle in memory has changed, so callers must write it only after this
  // function returns.
  if (r.left > r.right || r.top > r.bottom) raise_error(kRectangleRefused, "the zone's rectangle is empty");
  // With bit 0 of the flags clear, the kept value4 must be positive and value5 must lie within the
  // new edges. For edges 10 to 14 a value5 of 14 passes and 15 is refused, so a record that moves
  // a zone can fail although its own size is fine.
  if ((r.flags & 1) == 0 && (r.value4 <= 0 || r.value5 < r.left || r.value5 > r.right)) {
    raise_error(kRectangleRefused, "the zone's further values do not fit its rectangle");
  }
}

ZoneRectangle new_rectangle(const uint8_t* record) {
  ZoneRectangle r;
  // The set bit makes apply_record pass over value4 and value5, which a new zone does not get from
  // its record.
  r.flags = 1;
  apply_record(r, checked_record(record));
  return r;
}

// set_zone_extent_at writes into a list block, where the records follow a two-byte count. A list
// of one is therefore built locally, and only the record behind the count is copied out, which
// fills kZoneRecordSize bytes of the caller's buffer.
void put_record(uint8_t* record, const ZoneRectangle& r) {
  ZoneExtent z = extent_of(EdgeRect{r.top, r.bottom, r.left, r.right});
  z.mark = 0;
  z.group = 0;
  uint8_t block[2 + kZoneRecordSize];
  set_zone_extent_at(block, 0, z);
  std::memcpy(record, block + 2, kZoneRecordSize);
}

// ---- Lists --------------------------------------------------------------------------

// Hands the built records over to the caller's block.
void fill_zone_list(uint8_t** list, const std::vector<ZoneExtent>& records) {
  const int32_t n = static_cast<int32_t>(records.size());
  try {
    // Takes the address of the caller's pointer and may change it, so *list is used only after
    // this call returns.
    ensure_zone_list(list, n);
  } catch (const TbException& e) {
    // Only a lack of memory is given the zone list's own code; the bare throw passes any other
    // exception on unchanged.
    if (e.code() == QZ_ERR_OUT_OF_MEMORY) raise_error(kErrZoneList, "the zone list cannot be allocated");
    throw;
  }
  // The count takes the first two bytes, low byte first: 300 zones are stored as 2C 01.
  // check_list_size has kept it within range before this point.
  put_le16(*list, static_cast<uint16_t>(n));
  for (int32_t i = 0; i < n; ++i) set_zone_extent_at(*list, i, records[static_cast<size_t>(i)]);
}

// The group is an index into the form's group list; extract zones belong to none and pass 0.
ZoneExtent extent_record(const ZoneRectangle& r, int32_t group) {
  ZoneExtent z = extent_of(EdgeRect{r.top, r.bottom, r.left, r.right});
  z.mark = 0;
  z.group = group;
  return z;
}

void check_list_size(int32_t n) {
  // 32767 zones pass and 32768 are refused: the count must fit a signed 16-bit number. The callers
  // test it before reading the rectangles.
  if (n > 32767) raise_error(kErrNotInTable, "more zones than a zone list holds");
}

// ---- Names -----------------------------------------------------------------------------

int32_t copy_name(const GrowString& name, char* buffer, int32_t size) {
  // The full length is the result even when the copy is cut, so a caller can see the cut: an
  // 8-character name into a buffer of 5 copies 4 characters and a NUL, and returns 8.
  const int32_t n = name.text_length();
  // A size of 0 or less asks for the length alone. It is answered before the buffer is tested, so
  // null is accepted in that case.
  if (size < 1) return n;
  if (!buffer) raise_error(QZ_ERR_BAD_ARGUMENT);
  const int32_t copied = n < size - 1 ? n : size - 1;
  std::memcpy(buffer, name.c_str(), static_cast<size_t>(copied));
  buffer[copied] = '\0';
  return n;
}

void copy_key(const GrowString& key, char* buffer, int32_t size) {
  const int32_t n = key.text_length();
  // A key is copied whole or not at all, since a cut key would be another path. A key of 20
  // characters needs a size of 21; a size of 0 or less is always refused because n is never
  // negative.
  if (!buffer || n >= size) raise_error(kErrBadSelector, "the key does not fit the buffer");
  std::memcpy(buffer, key.c_str(), static_cast<size_t>(n) + 1);
}

}  // namespace

// ---- Counts and lists -------------------------------------------------------------------

namespace {

// The length of one of the form's name lists.
int32_t count_names(const char* store_file, int16_t form,
                    void (*read_names)(RepositoryStore&, const char*, NameList&)) {
  // The reader is passed in, so the three counts share one sequence. The session is read-only and
  // has nothing to commit; leaving the scope closes it.
  return reported([&]() -> int32_t {
    OpenForm f(store_file, form, 0);
    NameList names;
    read_names(f.store, f.form(), names);
    return names.count();
  });
}

}  // namespace

int32_t count_extract_zones(const char* store_file, int16_t form) {
  return count_names(store_file, form, read_extract_zone_names);
}

int32_t count_mark_sense_zones(const char* store_file, int16_t form) {
  return count_names(store_file, form, read_mark_sense_zone_names);
}

int32_t count_mark_sense_groups(const char* store_file, int16_t form) {
  return count_names(store_file, form, read_group_names);
}

int16_t list_extract_zones(const char* store_file, int16_t form, uint8_t** list) {
  return reported([&]() -> int16_t {
    if (!list) raise_error(kErrBadSelector, "no address of a zone list");
    OpenForm f(store_file, form, 0);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    check_list_size(names.count());
    // Records are collected here first, and the caller's list is touched only when all have been
    // read; a damaged zone halfway through leaves that list as it was.
    std::vector<ZoneExtent> records(static_cast<size_t>(names.count()));
    // Zones are read from last to first, so when several are damaged the highest index decides the
    // error. Each record still goes to its own index.
    for (int32_t i = names.count(); i-- > 0;) {
      const ZoneRectangle r = read_rectangle(f.store, extract_dir(f, names[i].c_str()));
      records[static_cast<size_t>(i)] = extent_record(r, 0);
    }
    // Closing comes before the list is handed over: a failed close raises while the caller's list
    // is unchanged, and the file is no longer held while memory is allocated.
    f.store.CloseStore();
    fill_zone_list(list, records);
    return 0;
  });
}

int16_t list_mark_sense_zones(const char* store_file, int16_t form, uint8_t** list) {
  return reported([&]() -> int16_t {
    if (!list) raise_error(kErrBadSelector, "no address of a zone list");
    OpenForm f(store_file, form, 0);
    NameList zones, zone_groups, groups;
    // Checks that the two lists agree in length, which the loop below relies on when it uses i in
    // both.
    read_mark_lists(f, zones, zone_groups);
    read_group_names(f.store, f.form(), groups);
    check_list_size(zones.count());
    std::vector<ZoneExtent> records(static_cast<size_t>(zones.count()));
    for (int32_t i = zones.count(); i-- > 0;) {
      const char* group = zone_groups[i].c_str();
      const ZoneRectangle r = read_rectangle(f.store, mark_dir(f, group, zones[i].c_str()));
      // The lowest index of the zone's group among equal names.
      int32_t at = -1;
      // Runs down without stopping, so later hits overwrite earlier ones: for groups A, B, A and
      // the name A, at becomes 2 and then 0.
      for (int32_t k = groups.count(); k-- > 0;) {
        if (same(groups[k], group)) at = k;
      }
      // The record stores the group as an index, so a group name absent from the list cannot be
      // expressed and the whole listing fails.
      if (at < 0) raise_error(kErrNotInTable, "a mark-sense zone's group is not in the group list");
      records[static_cast<size_t>(i)] = extent_record(r, at);
    }
    f.store.CloseStore();
    fill_zone_list(list, records);
    return 0;
  });
}

// ---- One zone's rectangle ------------------------------------------------------------------

int16_t get_extract_zone(const char* store_file, int16_t form, int32_t index, uint8_t* record) {
  return reported([&]() -> int16_t {
    checked_record(record);
    OpenForm f(store_file, form, 0);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    check_index(names, index, kErrExtractZoneIndex);
    const ZoneRectangle r = read_rectangle(f.store, extract_dir(f, names[index].c_str()));
    // The record is filled only after the session has closed without error, so a failure leaves
    // the caller's bytes as they were.
    f.store.CloseStore();
    put_record(record, r);
    return 0;
  });
}

int16_t get_mark_sense_zone(const char* store_file, int16_t form, int32_t index, uint8_t* record) {
  return reported([&]() -> int16_t {
    checked_record(record);
    OpenForm f(store_file, form, 0);
    NameList zones, groups;
    // Uses the variant that tests the index against the zone names first, so a bad index gives
    // kErrZoneIndex even when the lists also disagree.
    read_mark_lists_at(f, zones, groups, index);
    const ZoneRectangle r = read_rectangle(f.store, mark_dir(f, groups[index].c_str(), zones[index].c_str()));
    f.store.CloseStore();
    put_record(record, r);
    return 0;
  });
}

int16_t set_extract_zone(const char* store_file, int16_t form, int32_t index, const uint8_t* record) {
  return reported([&]() -> int16_t {
    checked_record(record);
    // Read/write mode holds the file alone from here to the close, so no other process can change
    // the rectangle between the read and the write below.
    OpenForm f(store_file, form, 1);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    check_index(names, index, kErrExtractZoneIndex);
    const GrowString dir = extract_dir(f, names[index].c_str());
    // The stored rectangle is the starting point because the record replaces only the four edges;
    // flags, value4 and value5 must survive.
    ZoneRectangle r = read_rectangle(f.store, dir);
    apply_record(r, record);
    write_rectangle(f.store, dir, r);
    f.store.CloseStore();
    return 0;
  });
}

int16_t set_mark_sense_zone(const char* store_file, int16_t form, int32_t index, const uint8_t* record) {
  return reported([&]() -> int16_t {
    checked_record(record);
    OpenForm f(store_file, form, 1);
    NameList zones, groups;
    read_mark_lists_at(f, zones, groups, index);
    // One index picks both the group and the zone, which is why the lists must be parallel. The
    // path is kept in a variable because the read and the write must use the same directory.
    const GrowString dir = mark_dir(f, groups[index].c_str(), zones[index].c_str());
    ZoneRectangle r = read_rectangle(f.store, dir);
    apply_record(r, record);
    write_rectangle(f.store, dir, r);
    f.store.CloseStore();
    return 0;
  });
}

// ---- Create and delete ---------------------------------------------------------------------

int32_t create_extract_zone(const char* store_file, int16_t form, const char* zone, const uint8_t* record) {
  return reported([&]() -> int32_t {
    // Everything the caller gave is tested before the store is touched.
    check_name(zone);
    const ZoneRectangle r = new_rectangle(record);
    OpenForm f(store_file, form, 1);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    GrowString name(kTextGrowStep);
    if (!empty_name(zone)) {
      // Both tests are needed: a directory can exist without an entry in the list, and an entry
      // without its directory. Either one makes the name taken.
      if (f.store.DirectoryExists(extract_dir(f, zone).c_str()) || find_last(names, zone) >= 0) {
        raise_error(kErrZoneNameUsed, "an extract zone of that name exists");
      }
      name.assign_text(zone);
    } else {
      GrowString dir(kTextGrowStep);
      form_path(f.form(), dir);
      new_extract_zone_name(f.store, dir.c_str(), name);
    }
    create_extract_zone_directory(f.store, f.form(), name.c_str());
    write_rectangle(f.store, extract_dir(f, name.c_str()), r);
    // Appending gives the new zone the highest index and leaves the indexes of the others as they
    // were. Directory, rectangle and list belong to one session, so an exception in between keeps
    // none of them.
    names.Append(name);
    write_extract_zone_names(f.store, f.form(), names);
    f.store.CloseStore();
    return 0;
  });
}

int32_t create_mark_sense_zone(const char* store_file, int16_t form, const char* group, const char* zone,
                               const uint8_t* record) {
  return reported([&]() -> int32_t {
    check_name(group);
    check_name(zone);
    check_mark_zone_name(zone);
    const ZoneRectangle r = new_rectangle(record);
    OpenForm f(store_file, form, 1);
    NameList zones, zone_groups;
    // Only the zone names are used below, but reading both lists makes unequal ones raise before
    // anything is written.
    read_mark_lists(f, zones, zone_groups);
    // A zone name is one zone of the form: not an extract zone's directory,
    // not a mark-sense zone of any group (which placing the new zone would
    // take over).
    if (!empty_name(zone) &&
        (f.store.DirectoryExists(extract_dir(f, zone).c_str()) || find_last(zones, zone) >= 0)) {
      raise_error(kErrZoneNameUsed, "a zone of that name exists");
    }
    int32_t index = -1;
    // An existing directory means the zone joins that group. An empty or unknown group name leads
    // to a new group instead.
    if (!empty_name(group) && f.store.DirectoryExists(group_dir(f, group).c_str())) {
      index = find_group(f.store, f.form(), group);
      // Looks in the group's directory itself, which may hold a zone that the name list does not
      // mention.
      if (!empty_name(zone) && f.store.DirectoryExists(mark_dir(f, group, zone).c_str())) {
        raise_error(kErrZoneNameUsed, "the group holds a zone of that name");
      }
    } else {
      index = create_group(f.store, f.form(), group);
    }
    GrowString group_name(kTextGrowStep);
    // The name is read back by index, because with an empty argument it was create_group that
    // chose it. From here on group_name is used and not the argument.
    group_name_at(f.store, f.form(), index, group_name);
    GrowString name(kTextGrowStep);
    if (!empty_name(zone)) {
      name.assign_text(zone);
    } else {
      new_zone_name(f.store, f.form(), group_name.c_str(), name);
    }
    create_mark_sense_zone_directory(f.store, f.form(), group_name.c_str(), name.c_str());
    write_rectangle(f.store, mark_dir(f, group_name.c_str(), name.c_str()), r);
    // This function writes no name list itself; entering the zone is left to this call, made once
    // the directory and its rectangle exist.
    place_zone_in_group(f.store, f.form(), group_name.c_str(), name.c_str());
    f.store.CloseStore();
    return 0;
  });
}

int32_t create_group_named(const char* store_file, int16_t form, const char* group) {
  return reported([&]() -> int32_t {
    check_name(group);
    OpenForm f(store_file, form, 1);
    const int32_t index = create_group(f.store, f.form(), empty_name(group) ? "" : group);
    // Closing first means that the caller gets the index only when the new group has been
    // committed.
    f.store.CloseStore();
    return index;
  });
}

int16_t delete_extract_zone(const char* store_file, int16_t form, int32_t index) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 1);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    check_index(names, index, kErrExtractZoneIndex);
    // The stored name is tested before it becomes a path to delete. If the deletion raises, the
    // list below is not written.
    f.store.DeleteDirectory(extract_dir(f, stored_name(names[index]).c_str()).c_str());
    // Later zones move down by one: after deleting index 1 of four, the former 2 and 3 are 1 and
    // 2, so indexes a caller kept from before no longer fit.
    remove_at(names, index);
    write_extract_zone_names(f.store, f.form(), names);
    f.store.CloseStore();
    return 0;
  });
}

int16_t delete_mark_sense_zone_named(const char* store_file, int16_t form, int32_t index) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 1);
    NameList zones, groups;
    read_mark_lists_at(f, zones, groups, index);
    // Called for its test alone: the deletion below gets an index, so a bad name has to be refused
    // here, before anything is removed.
    stored_name(zones[index]);
    const GrowString group(stored_name(groups[index]));
    // The last zone of a group takes the group with it. With zone groups A, B, A, deleting zone 0
    // removes only that zone, while deleting zone 1 deletes group B.
    if (count_of(groups, group.c_str()) > 1) {
      delete_zone_entry(f.store, f.form(), index);
    } else {
      delete_group(f.store, f.form(), find_group(f.store, f.form(), group.c_str()));
    }
    f.store.CloseStore();
    return 0;
  });
}

int16_t delete_group_at(const char* store_file, int16_t form, int32_t index) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 1);
    NameList groups, zones, zone_groups;
    read_group_names(f.store, f.form(), groups);
    check_index(groups, index, kErrGroupIndex);
    stored_name(groups[index]);
    read_mark_lists(f, zones, zone_groups);
    // Every zone name of this group is tested before the deletion starts, since the group's
    // directory holds the directories of its zones. Zones of other groups are not looked at.
    for (int32_t i = 0; i < zones.count(); ++i) {
      if (same(zone_groups[i], groups[index].c_str())) stored_name(zones[i]);
    }
    delete_group(f.store, f.form(), index);
    f.store.CloseStore();
    return 0;
  });
}

// ---- Names ------------------------------------------------------------------------------------

int32_t extract_zone_index_from_name(const char* store_file, int16_t form, const char* name) {
  return reported([&]() -> int32_t {
    // Null is an error, while an unknown name is a normal answer of -1. With equal names the
    // highest index is returned.
    if (!name) raise_error(kErrBadSelector);
    OpenForm f(store_file, form, 0);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    return find_last(names, name);
  });
}

int32_t mark_sense_zone_index_from_name(const char* store_file, int16_t form, const char* name) {
  return reported([&]() -> int32_t {
    if (!name) raise_error(kErrBadSelector);
    OpenForm f(store_file, form, 0);
    NameList names;
    read_mark_sense_zone_names(f.store, f.form(), names);
    return find_last(names, name);
  });
}

int32_t group_index_from_name(const char* store_file, int16_t form, const char* name) {
  return reported([&]() -> int32_t {
    if (!name) raise_error(kErrBadSelector);
    OpenForm f(store_file, form, 0);
    return find_group(f.store, f.form(), name);
  });
}

int32_t get_extract_zone_name(const char* store_file, int16_t form, int32_t index, char* buffer, int32_t size) {
  return reported([&]() -> int32_t {
    OpenForm f(store_file, form, 0);
    // The list is shared and read-only, not a private copy. The pointer is held until the name has
    // been copied, so the entry stays alive; the list must not be changed through it.
    const std::shared_ptr<const NameList> names = shared_form_name_list(f.store, f.form(), kExtractZoneNames);
    check_index(*names, index, kErrExtractZoneIndex);
    return copy_name((*names)[index], buffer, size);
  });
}

int32_t get_mark_sense_zone_name(const char* store_file, int16_t form, int32_t index, char* buffer,
                                 int32_t size) {
  return reported([&]() -> int32_t {
    OpenForm f(store_file, form, 0);
    NameList names;
    read_mark_sense_zone_names(f.store, f.form(), names);
    check_index(names, index, kErrZoneIndex);
    return copy_name(names[index], buffer, size);
  });
}

int32_t get_group_name(const char* store_file, int16_t form, int32_t index, char* buffer, int32_t size) {
  return reported([&]() -> int32_t {
    OpenForm f(store_file, form, 0);
    NameList names;
    read_group_names(f.store, f.form(), names);
    check_index(names, index, kErrGroupIndex);
    return copy_name(names[index], buffer, size);
  });
}

int16_t rename_extract_zone(const char* store_file, int16_t form, int32_t index, const char* name) {
  return reported([&]() -> int16_t {
    check_new_name(name);
    OpenForm f(store_file, form, 1);
    NameList names;
    read_extract_zone_names(f.store, f.form(), names);
    check_index(names, index, kErrExtractZoneIndex);
    // Taking its own name again is a success without any write. The test must precede the next
    // one, which would find the zone itself and call the name used.
    if (same(names[index], name)) return 0;
    if (find_last(names, name) >= 0) raise_error(kErrZoneNameUsed, "an extract zone of that name exists");
    // RenameDirectory reports a refused name by its result and not by an exception, so the result
    // must be tested. Empty and overlong names were already stopped by check_new_name.
    if (f.store.RenameDirectory(extract_dir(f, stored_name(names[index]).c_str()).c_str(), extract_dir(f, name).c_str()) != 0) {
      raise_error(kErrZoneNameUsed, "the zone's directory cannot take that name");
    }
    // The list follows only after the directory has its new name; the index stays the same.
    names[index].assign_text(name);
    write_extract_zone_names(f.store, f.form(), names);
    f.store.CloseStore();
    return 0;
  });
}

int16_t rename_mark_sense_zone(const char* store_file, int16_t form, int32_t index, const char* name) {
  return reported([&]() -> int16_t {
    check_new_name(name);
    check_mark_zone_name(name);
    OpenForm f(store_file, form, 1);
    NameList zones, groups;
    read_mark_lists_at(f, zones, groups, index);
    if (same(zones[index], name)) return 0;
    // The search covers the zones of all groups, because a mark-sense zone's name must be unique
    // in the form and not only in its group.
    if (find_last(zones, name) >= 0) raise_error(kErrZoneNameUsed, "a mark-sense zone of that name exists");
    // The name a create refuses: an extract zone's.
    if (f.store.DirectoryExists(extract_dir(f, name).c_str())) {
      raise_error(kErrZoneNameUsed, "an extract zone of that name exists");
    }
    // Points into the groups list, which this function does not change, so the pointer holds for
    // both paths below.
    const char* group = stored_name(groups[index]).c_str();
    if (f.store.RenameDirectory(mark_dir(f, group, stored_name(zones[index]).c_str()).c_str(), mark_dir(f, group, name).c_str()) !=
        0) {
      raise_error(kErrZoneNameUsed, "the zone's directory cannot take that name");
    }
    zones[index].assign_text(name);
    // Only the zone names are written. The entry keeps its index, so the parallel group names
    // still match.
    write_mark_sense_zone_names(f.store, f.form(), zones);
    f.store.CloseStore();
    return 0;
  });
}

int16_t rename_group(const char* store_file, int16_t form, int32_t index, const char* name) {
  return reported([&]() -> int16_t {
    check_new_name(name);
    OpenForm f(store_file, form, 1);
    NameList groups;
    read_group_names(f.store, f.form(), groups);
    check_index(groups, index, kErrGroupIndex);
    if (same(groups[index], name)) return 0;
    if (find_last(groups, name) >= 0 || f.store.DirectoryExists(group_dir(f, name).c_str())) {
      raise_error(kErrGroupExists, "a group of that name exists");
    }
    // A copy and not a reference into the list, so it still holds the old name when the entry
    // itself is overwritten.
    const GrowString old_name(stored_name(groups[index]));
    if (f.store.RenameDirectory(group_dir(f, old_name.c_str()).c_str(), group_dir(f, name).c_str()) != 0) {
      raise_error(kErrGroupExists, "the group's directory cannot take that name");
    }
    NameList zone_groups;
    read_zone_group_names(f.store, f.form(), zone_groups);
    // Zones refer to their group by name, so each entry with the old name must change too: A, B, A
    // with A renamed to C becomes C, B, C. Otherwise list_mark_sense_zones would not find the
    // group of those zones.
    for (int32_t i = 0; i < zone_groups.count(); ++i) {
      if (same(zone_groups[i], old_name.c_str())) zone_groups[i].assign_text(name);
    }
    write_zone_group_names(f.store, f.form(), zone_groups);
    groups[index].assign_text(name);
    write_group_names(f.store, f.form(), groups);
    f.store.CloseStore();
    return 0;
  });
}

// ---- Group of a mark-sense zone -----------------------------------------------------------------

int16_t get_zone_group(const char* store_file, int16_t form, int32_t index, int32_t* group) {
  return reported([&]() -> int16_t {
    if (!group) raise_error(QZ_ERR_BAD_ARGUMENT);
    OpenForm f(store_file, form, 0);
    NameList zone_groups;
    read_zone_group_names(f.store, f.form(), zone_groups);
    // The index is a zone's although the group names are read: the lists are parallel, so a bad
    // one gives the zone error and not the group error.
    check_index(zone_groups, index, kErrZoneIndex);
    *group = find_group(f.store, f.form(), zone_groups[index].c_str());
    return 0;
  });
}

int16_t move_zone_to_group(const char* store_file, int16_t form, int32_t index, int32_t group) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 1);
    NameList zones, zone_groups, groups;
    read_mark_lists_at(f, zones, zone_groups, index);
    read_group_names(f.store, f.form(), groups);
    check_index(groups, group, kErrGroupIndex);
    // The three names are copied out of the lists after the test, so the paths and calls below do
    // not depend on the list entries.
    const GrowString zone(stored_name(zones[index]));
    const GrowString from(stored_name(zone_groups[index]));
    const GrowString to(stored_name(groups[group]));
    // Moving a zone to the group it is in succeeds without a write. Without this test the zone's
    // own directory would count as a clash below.
    if (same(from, to.c_str())) return 0;
    const GrowString target = mark_dir(f, to.c_str(), zone.c_str());
    if (f.store.DirectoryExists(target.c_str())) raise_error(kErrNotInTable, "the group holds a zone of that name");
    // Moves the directory with everything in it, then the zone is placed under its new group. Both
    // steps must stay in one session, so that a failure leaves the zone in its old group.
    f.store.MoveDirectory(mark_dir(f, from.c_str(), zone.c_str()).c_str(), target.c_str());
    place_zone_in_group(f.store, f.form(), to.c_str(), zone.c_str());
    f.store.CloseStore();
    return 0;
  });
}

// ---- Property keys ----------------------------------------------------------------------------------

namespace {

// The value key of a property of an extract zone, mark-sense zone or group,
// built in the repository the caller opened.
void extract_key_in(OpenForm& f, int32_t index, int32_t id, char* buffer, int32_t size) {
  // Works in the session it is given, so that the key and the value behind it can be read with one
  // opening of the file.
  const std::shared_ptr<const NameList> names = shared_form_name_list(f.store, f.form(), kExtractZoneNames);
  check_index(*names, index, kErrExtractZoneIndex);
  GrowString key(kTextGrowStep);
  extract_parameter_key(f.form(), (*names)[index].c_str(), id, key);
  copy_key(key, buffer, size);
}

void mark_sense_key_in(OpenForm& f, int32_t index, int32_t id, char* buffer, int32_t size) {
  const std::shared_ptr<const NameList> zones = shared_form_name_list(f.store, f.form(), kMarkZoneNames);
  // The index is tested before the group names are fetched, the same order as in
  // read_mark_lists_at, so both ways report a bad index alike.
  check_index(*zones, index, kErrZoneIndex);
  const std::shared_ptr<const NameList> groups = shared_form_name_list(f.store, f.form(), kZoneGroupNames);
  // Also keeps the index in range for the group names, which are not tested on their own.
  if (zones->count() != groups->count()) raise_error(kErrNotInTable);
  GrowString key(kTextGrowStep);
  zone_parameter_key(f.form(), (*groups)[index].c_str(), (*zones)[index].c_str(), id, key);
  copy_key(key, buffer, size);
}

void group_key_in(OpenForm& f, int32_t index, int32_t id, char* buffer, int32_t size) {
  const std::shared_ptr<const NameList> groups = shared_form_name_list(f.store, f.form(), kGroupNames);
  check_index(*groups, index, kErrGroupIndex);
  GrowString key(kTextGrowStep);
  group_parameter_key(f.form(), (*groups)[index].c_str(), id, key);
  copy_key(key, buffer, size);
}

void key_in(PropertyOwner owner, OpenForm& f, int32_t index, int32_t id, char* buffer, int32_t size) {
  switch (owner) {
    case PropertyOwner::ExtractZone: extract_key_in(f, index, id, buffer, size); return;
    case PropertyOwner::MarkSenseZone: mark_sense_key_in(f, index, id, buffer, size); return;
    case PropertyOwner::Group: group_key_in(f, index, id, buffer, size); return;
  }
  // Reached only by an owner that matches no case. The switch has no default, so a compiler can
  // warn when a new enumerator is not handled.
  raise_error(kErrBadSelector);
}

}  // namespace

int16_t extract_zone_key(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer,
                         int32_t size) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 0);
    extract_key_in(f, index, id, buffer, size);
    return 0;
  });
}

int16_t mark_sense_zone_key(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer,
                            int32_t size) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 0);
    mark_sense_key_in(f, index, id, buffer, size);
    return 0;
  });
}

int16_t group_key(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer, int32_t size) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 0);
    group_key_in(f, index, id, buffer, size);
    return 0;
  });
}

// ---- Property values in one session ------------------------------------------------------
// The key and the value are read in the one read-only session: the same
// steps, codes and answers as asking for the key and then reading the value
// at it, with the repository opened once rather than two or three times.

int16_t property_get_long(PropertyOwner owner, const char* store_file, int16_t form, int32_t index, int32_t id,
                          int32_t* value) {
  return reported([&]() -> int16_t {
    OpenForm f(store_file, form, 0);
    char key[kKeyBufferSize];
    // copy_key raises when the key does not fit this fixed buffer, so a shortened key is never
    // read.
    key_in(owner, f, index, id, key, kKeyBufferSize);
    // A missing value is looked for along the fallback paths and then in the default hook, so
    // success does not mean that the value is stored at this key. The read is made even when value
    // is null, and a failure leaves *value unchanged.
    const int32_t v = f.store.Read(key);
    if (value) *value = v;
    return 0;
  });
}

int32_t property_get_string(PropertyOwner owner, const char* store_file, int16_t form, int32_t index, int32_t id,
                            char* buffer, int32_t size) {
  return reported([&]() -> int32_t {
    OpenForm f(store_file, form, 0);
    char key[kKeyBufferSize];
    key_in(owner, f, index, id, key, kKeyBufferSize);
    int32_t length = 0;
    // A stored value gives its size directly. Otherwise the text found by fallback or default is
    // measured, plus one for the NUL: "abc" gives 4.
    if (f.store.ValueExists(key)) {
      length = static_cast<int32_t>(f.store.ValueProperty(kValueSize, key));
    } else {
      GrowString text(kTextGrowStep);
      f.store.Read(key, text);
      length = text.text_length() + 1;
    }
    if (length < 0) return -1;
    // Tested only after the length is known, so a missing value is reported before a bad buffer.
    // Unlike copy_name, a size of 0 is an error here and not a question for the length.
    if (!buffer || size < 1) raise_error(kErrBadSelector);
    // Copies at most size - 1 characters and a NUL, while the result stays the full length; a
    // result greater than size tells the caller that the text was cut.
    f.store.Read(key, buffer, size);
    return length;
  });
}

int16_t user_defined_key(const char* store_file, int16_t form, int32_t number, char* buffer, int32_t size) {
  return reported([&]() -> int16_t {
    // Opened without OpenForm because form -1 has no directory name to look up. The mode is
    // read/write because the value may have to be created below.
    RepositoryStore store(OpenForm::checked_file(store_file), 1);
    string key;
    if (form == -1) {
      key = "/TBX/GlobalDefaultParameters/OldFormat/UserDefined/";
    } else {
      GrowString name(kTextGrowStep);
      form_name_at(store, form, name);
      key = string(kFormsRoot) + name.c_str() + "/FormDefaultParameters/OldFormat/UserDefined/";
    }
    char digits[16];
    // With no width given, the minus flag changes nothing: 7 becomes "7". The longest number,
    // "-2147483648", takes 12 bytes with its NUL and fits.
    std::snprintf(digits, sizeof digits, "%-d", number);
    key += digits;
    // A negative size is taken as 0, since converting it straight to size_t would make it huge and
    // let any key pass. The test stands before the creation below, so a refused buffer adds no
    // value to the repository.
    if (!buffer || key.size() + 1 > static_cast<size_t>(size < 0 ? 0 : size)) {
      raise_error(kErrBadSelector, "the key does not fit the buffer");
    }
    std::memcpy(buffer, key.c_str(), key.size() + 1);
    // Missing parent directories are created along with the value. A value that is already there
    // is left alone, so repeated calls change nothing.
    if (!store.ValueExists(key.c_str())) store.CreateNecessary(key.c_str(), '4');
    store.CloseStore();
    return 0;
  });
}

int16_t zone_property_path(const char* store_file, int16_t form, int32_t index, int32_t id, char* buffer,
                           int32_t size) {
  // The thousands of the id choose the owner: 6005 / 1000 is 6, an extract zone, and 5002 gives 5,
  // a group. Each callee opens the store and reports its errors itself.
  switch (id / 1000) {
    case 6: return extract_zone_key(store_file, form, index, id, buffer, size);
    case 7: return mark_sense_zone_key(store_file, form, index, id, buffer, size);
    case 5: return group_key(store_file, form, index, id, buffer, size);
    default:
      // This branch does not run inside reported, so the error must be set by hand before -1 is
      // returned.
      set_last_error(kErrBadSelector);
      return -1;
  }
}

// ---- Values ---------------------------------------------------------------------------------------------

int16_t value_get_long(const char* store_file, const char* key, int32_t* value) {
  // The result is narrowed to 16 bits, so only results from -32768 to 32767 keep their value.
  return static_cast<int16_t>(read_long_value(store_file, key, value));
}

int16_t value_set_long(const char* store_file, const char* key, int32_t value) {
  return static_cast<int16_t>(write_long_value(store_file, key, value));
}

// The length is passed on without narrowing, because a string may be longer than 32767.
int32_t value_get_length(const char* store_file, const char* key) { return string_value_length(store_file, key); }

int16_t value_get_string(const char* store_file, const char* key, char* buffer, int32_t size) {
  return static_cast<int16_t>(read_string_value(store_file, key, buffer, size));
}

int16_t value_set_string(const char* store_file, const char* key, const char* text) {
  return static_cast<int16_t>(write_string_value(store_file, key, text));
}

}  // namespace qz
