/*
 * Builds the paths of forms, zones, groups and fingerprints and creates, lists, renames and
 * deletes their directories. A form and its fingerprint point at each other: the form's
 * Fingerprints directory holds a value named after the fingerprint, and the fingerprint's Form
 * value holds the form's name. Renaming and deleting have to keep both sides in step. The
 * functions that create a directory also make it the store's current directory and leave it so,
 * which changes where a caller's later relative paths lead.
 */
#include "lib/forms/repository/repository_tree.h"

#include <cstring>
#include <string>

namespace qz {
namespace {

using std::string;

constexpr int32_t kSetCurrentDirectory = kStoreCurrentDir;

// The result has no final '/', so each caller adds its own separator; the public path functions
// below return theirs with one.
string forms_dir(const char* form) { return string(kFormsRoot) + form; }
string print_dir(const char* fingerprint) { return string(kFingerprintsRoot) + fingerprint; }

void list_dirs(RepositoryStore& store, const string& path, NameList& out) {
  out.SetCount(0);  // the store appends to the list it is given
  store.ListDirectoriesInDirectory(path.c_str(), out);
}

}  // namespace

void form_path(const char* form, GrowString& out) { out.assign_text((forms_dir(form) + "/").c_str()); }

void zone_path(const char* form, const char* zone, GrowString& out) {
  out.assign_text((forms_dir(form) + "/Zones/" + zone + "/").c_str());
}

void group_path(const char* form, const char* group, GrowString& out) {
  out.assign_text((forms_dir(form) + "/Groups/" + group + "/").c_str());
}

void group_zone_path(const char* form, const char* group, const char* zone, GrowString& out) {
  // A group's zones lie directly under the group, without a "Zones" level as in a form. The
  // fallback rules rely on this when they take the name after the group as a zone.
  out.assign_text((forms_dir(form) + "/Groups/" + group + "/" + zone + "/").c_str());
}

int32_t repository_form_count(RepositoryStore& store) {
  NameList forms;
  store.ListDirectoriesInDirectory("/TBX/Forms", forms);
  return forms.count();
}

void form_name_at(RepositoryStore& store, int32_t index, GrowString& out) {
  NameList forms;
  store.ListDirectoriesInDirectory("/TBX/Forms", forms);
  // An index is a position in the listing made by this call, so it may mean another form once
  // forms have been added or removed.
  if (index < 0 || index >= forms.count()) raise_error(kErrBadSelector);
  out.assign(forms[index]);
}

int32_t form_index_of(RepositoryStore& store, const char* name) {
  NameList forms;
  store.ListDirectoriesInDirectory("/TBX/Forms", forms);
  for (int32_t i = forms.count(); i-- > 0;) {
    if (std::strcmp(forms[i].c_str(), name) == 0) return i;
  }
  // An unknown name raises, so callers never receive a -1 to test for.
  raise_error(kErrBadSelector);
}

void new_form_name(RepositoryStore& store, GrowString& out) {
  store.UniqueDirectoryName(kFormsRoot, "Form", "", out);
}

void new_group_name(RepositoryStore& store, const char* form_dir, GrowString& out) {
  // form_dir is a full path ending in '/', as form_path gives it, and not a bare form name:
  // "/TBX/Forms/A/" becomes "/TBX/Forms/A/Groups/".
  store.UniqueDirectoryName((string(form_dir) + "Groups/").c_str(), "Group", "", out);
}

void new_extract_zone_name(RepositoryStore& store, const char* form_dir, GrowString& out) {
  store.UniqueDirectoryName((string(form_dir) + "Zones/").c_str(), "Zone", "", out);
}

void create_form_directory(RepositoryStore& store, const char* form) {
  const string dir = forms_dir(form);
  store.CreateDirectory(dir.c_str(), 1);
  // The names below are relative, so the current directory must be set before the first of them is
  // used.
  store.SetProperty(kSetCurrentDirectory, dir.c_str());
  store.CreateValue("OldFormatName", '3');
  store.CreateDirectory("Template", 1);
  store.CreateValue("Template/Image.Compressed", '4');
  store.CreateDirectory("Template/Generation", 1);
  store.CreateValue("Template/Generation/Image.Compressed", '4');
  store.CreateDirectory("Template/Generation/Generation", 1);
  store.CreateValue("Template/Generation/Generation/Image.Compressed", '4');
  store.CreateDirectory("PreProcessing", 1);
  store.CreateDirectory("PreProcessing/Clarvex", 1);
  store.CreateValue("PreProcessing/Clarvex/Control", '4');
  GrowString control(kTextGrowStep);
  // The form receives its own copy of the repository-wide settings. A later change of the global
  // value therefore doesn't reach this form, because its stored copy is found before any fallback.
  store.ReadBytes("/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/Control", control);
  store.WriteBytes("PreProcessing/Clarvex/Control", control);
  store.CreateValue("PreProcessing/Clarvex/StringOptions", '3');
  GrowString options(kTextGrowStep);
  store.Read("/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/StringOptions", options);
  store.Write("PreProcessing/Clarvex/StringOptions", options.c_str());
  store.CreateDirectory("Groups", 200);
  store.CreateDirectory("Zones", 100);
  store.CreateDirectory("Fingerprints", 1);
}

void create_fingerprint_directory(RepositoryStore& store, const char* fingerprint) {
  const string dir = print_dir(fingerprint);
  store.CreateDirectory(dir.c_str(), 1);
  store.SetProperty(kSetCurrentDirectory, dir.c_str());
  // Form is created but given no name here, and no reference is added to a form; linking the two
  // is left to the caller.
  store.CreateValue("Form", '3');
  store.CreateDirectory("OldFormat", 1);
  store.CreateValue("OldFormat/Fingerprint", '4');
}

void add_fingerprint_reference(RepositoryStore& store, const char* form, const char* fingerprint) {
  // The value's name is the whole reference: list_form_fingerprints returns the names and nothing
  // reads a content.
  store.CreateValue((forms_dir(form) + "/Fingerprints/" + fingerprint).c_str(), '3');
}

void list_form_fingerprints(RepositoryStore& store, const char* form, NameList& out) {
  out.SetCount(0);
  store.ListValuesInDirectory((forms_dir(form) + "/Fingerprints").c_str(), out);
}

void list_zone_directories(RepositoryStore& store, const char* form, NameList& out) {
  list_dirs(store, forms_dir(form) + "/Zones", out);
}

void list_group_directories(RepositoryStore& store, const char* form, NameList& out) {
  list_dirs(store, forms_dir(form) + "/Groups", out);
}

void list_group_zone_directories(RepositoryStore& store, const char* form, const char* group, NameList& out) {
  list_dirs(store, forms_dir(form) + "/Groups/" + group + "/", out);
}

void create_extract_zone_directory(RepositoryStore& store, const char* form, const char* zone) {
  GrowString dir(kTextGrowStep);
  zone_path(form, zone, dir);
  store.CreateDirectory(dir.c_str(), 1);
  store.SetProperty(kSetCurrentDirectory, dir.c_str());
  store.Write("Extract/Active", 1);
}

void create_mark_sense_zone_directory(RepositoryStore& store, const char* form, const char* group,
                                      const char* zone) {
  GrowString dir(kTextGrowStep);
  group_zone_path(form, group, zone, dir);
  store.CreateDirectory(dir.c_str(), 1);
  store.SetProperty(kSetCurrentDirectory, dir.c_str());
  store.Write("MarkSense/Active", 1);
}

void create_group_directory(RepositoryStore& store, const char* form, const char* group) {
  GrowString dir(kTextGrowStep);
  group_path(form, group, dir);
  store.CreateDirectory(dir.c_str(), 1);
  store.SetProperty(kSetCurrentDirectory, dir.c_str());
}

void rename_form(RepositoryStore& store, const char* old_name, const char* new_name) {
  NameList prints;
  // The references are listed first because the old path no longer exists after the rename.
  list_form_fingerprints(store, old_name, prints);
  if (store.RenameDirectory(forms_dir(old_name).c_str(), forms_dir(new_name).c_str()) != 0) {
    raise_error(kErrBadSelector);
  }
  if (prints.count() == 0) return;
  // The fingerprint directory is looked up under the form's old name, so a form that has
  // references must have a fingerprint of the same name. A failure here raises after the form
  // itself has been renamed.
  if (store.RenameDirectory(print_dir(old_name).c_str(), print_dir(new_name).c_str()) != 0) {
    raise_error(kErrBadSelector);
  }
  // The form directory already has its new name, so the old reference is removed there; the new
  // reference and the Form value then complete the link in both directions.
  store.DeleteValue((forms_dir(new_name) + "/Fingerprints/" + old_name).c_str());
  store.Write((forms_dir(new_name) + "/Fingerprints/" + new_name).c_str(), "");
  store.Write((print_dir(new_name) + "/Form").c_str(), new_name);
}

void renumber_forms(RepositoryStore& store, const char* freed_name, int32_t start_index) {
  GrowString name(kTextGrowStep);
  name.assign_text(freed_name);
  // Each form takes the name its predecessor gave up. With "Form2" freed, start 1 and the list
  // Form1, Form3, Form4, Form3 becomes Form2 and then Form4 becomes Form3. freed_name must be
  // unused at the start, and the loop relies on a renamed form keeping its place in the listing.
  for (int32_t i = start_index; i < repository_form_count(store); ++i) {
    GrowString old_name(kTextGrowStep);
    form_name_at(store, i, old_name);
    rename_form(store, old_name.c_str(), name.c_str());
    name.assign(old_name);
  }
}

void delete_form_directory(RepositoryStore& store, const char* form) {
  NameList prints;
  list_form_fingerprints(store, form, prints);
  for (int32_t i = 0; i < prints.count(); ++i) {
    // The fingerprints outlive the form. Emptying their Form value marks them as detached, which
    // delete_fingerprint tests for, and the list must be read before the form's directory goes.
    store.Write((print_dir(prints[i].c_str()) + "/Form").c_str(), "");
  }
  store.DeleteDirectory(forms_dir(form).c_str());
}

void delete_fingerprint(RepositoryStore& store, const char* fingerprint) {
  GrowString form(kTextGrowStep);
  // The form's name must be read before the directory is deleted, as it is the only way from here
  // to the reference. For an empty name the reference path would come out as
  // "/TBX/Forms//Fingerprints/" plus the fingerprint, which belongs to no form.
  store.Read((print_dir(fingerprint) + "/Form").c_str(), form);
  // A detached fingerprint holds the empty text: it has no reference to remove.
  if (form.text_length() > 0) {
    store.DeleteValue((forms_dir(form.c_str()) + "/Fingerprints/" + fingerprint).c_str());
  }
  store.DeleteDirectory(print_dir(fingerprint).c_str());
}

}  // namespace qz
