// The tree of the forms repository: path texts, naming of new forms,
// groups and zones, and the directories of forms and fingerprints (create,
// list, rename, renumber, delete). Every operation works on an open
// RepositoryStore and raises the store's codes as TbException.
//
//   /TBX/Forms/<form>/                     a form (template images,
//                                          preprocessing, Groups/, Zones/,
//                                          Fingerprints/, name lists, defaults)
//   /TBX/Forms/<form>/Zones/<zone>/        an extract zone
//   /TBX/Forms/<form>/Groups/<group>/      a mark-sense group
//   /TBX/Forms/<form>/Groups/<group>/<zone>/  one of its zones
//   /FormID/Fingerprints/<fingerprint>/    a fingerprint ("Form" names its form)
#pragma once

#include <cstdint>

#include "lib/forms/repository/repository_store.h"

namespace qz {

// Path builders; each replaces the contents of out.
void form_path(const char* form, GrowString& out);
void zone_path(const char* form, const char* zone, GrowString& out);
void group_path(const char* form, const char* group, GrowString& out);
void group_zone_path(const char* form, const char* group, const char* zone, GrowString& out);

// Number of forms (subdirectories of /TBX/Forms).
int32_t repository_form_count(RepositoryStore& store);
// Directory name of the form at that position of the sorted listing; an
// index outside 0 .. count - 1 raises 4103.
void form_name_at(RepositoryStore& store, int32_t index, GrowString& out);
// Position of the form with that directory name; 4103 when there is none.
int32_t form_index_of(RepositoryStore& store, const char* name);

// First free "Form", "Group", "Zone" + five digits in /TBX/Forms/, in
// form_dir + "Groups/" and in form_dir + "Zones/" (form_dir ends in '/').
void new_form_name(RepositoryStore& store, GrowString& out);
void new_group_name(RepositoryStore& store, const char* form_dir, GrowString& out);
void new_extract_zone_name(RepositoryStore& store, const char* form_dir, GrowString& out);

// Creates the form directory and its entries; the store's current
// directory is the form's afterwards.
void create_form_directory(RepositoryStore& store, const char* form);
// Creates the fingerprint directory ("Form", "OldFormat/Fingerprint"); the
// store's current directory is the fingerprint's afterwards.
void create_fingerprint_directory(RepositoryStore& store, const char* fingerprint);
// The empty string value /TBX/Forms/<form>/Fingerprints/<fingerprint>.
void add_fingerprint_reference(RepositoryStore& store, const char* form, const char* fingerprint);

// Each replaces the list's contents with the sorted names.
void list_form_fingerprints(RepositoryStore& store, const char* form, NameList& out);
void list_zone_directories(RepositoryStore& store, const char* form, NameList& out);
void list_group_directories(RepositoryStore& store, const char* form, NameList& out);
void list_group_zone_directories(RepositoryStore& store, const char* form, const char* group, NameList& out);

// A zone's directory with "Extract/Active" (extract zone) or
// "MarkSense/Active" (mark-sense zone) set to 1, and a group's directory.
// Each leaves the new directory current.
void create_extract_zone_directory(RepositoryStore& store, const char* form, const char* zone);
void create_mark_sense_zone_directory(RepositoryStore& store, const char* form, const char* group,
                                      const char* zone);
void create_group_directory(RepositoryStore& store, const char* form, const char* group);

// Renames the form's directory; a form with fingerprint references takes
// its fingerprint along (the fingerprint directory is renamed, the reference
// and the fingerprint's "Form" follow). A rename the store refuses raises
// 4103 before any fingerprint is touched.
void rename_form(RepositoryStore& store, const char* old_name, const char* new_name);
// After a form was removed: the forms from start_index on each take the
// name of the one before, the first the freed name.
void renumber_forms(RepositoryStore& store, const char* freed_name, int32_t start_index);
// Detaches the form's fingerprints (their "Form" becomes empty) and
// deletes the form's directory.
void delete_form_directory(RepositoryStore& store, const char* form);
// Removes the reference of the fingerprint's form (when it has one) and
// the fingerprint's directory; a detached fingerprint is deleted as well.
void delete_fingerprint(RepositoryStore& store, const char* fingerprint);

}  // namespace qz
