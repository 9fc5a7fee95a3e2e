/*
 * Empties a form's mark-sense data and, for a full reset, reloads its three default parameters
 * from the repository-wide ones. Each operation opens the store for writing, resolves the form
 * index to a name and a directory, changes the values and closes the store.
 */
#include "lib/forms/repository/marksense_definition.h"

#include <string>

#include "lib/forms/repository/form_lists.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/store/name_list.h"

namespace qz {

namespace {

// Returns the directory path and also hands back the name, which the list writers take instead of
// a path. Callers append relative keys directly, so the path has to end in a separator.
std::string form_directory(RepositoryStore& store, int32_t form, std::string& name) {
  GrowString n(kTextGrowStep);
  form_name_at(store, form, n);
  name = n.c_str();
  GrowString dir(kTextGrowStep);
  form_path(name.c_str(), dir);
  return dir.c_str();
}

}  // namespace

void clear_marksense_definition(const char* repository, int32_t form) {
  RepositoryStore store(repository, 1);
  std::string name;
  const std::string dir = form_directory(store, form, name);
  const GrowString empty(kTextGrowStep);
  const std::string image = dir + "Template/MarkSense/Image.Compressed";
  if (store.ValueExists(image.c_str())) store.WriteBytes(image.c_str(), empty);
  store.DeleteDirectory((dir + "Groups").c_str());
  store.CreateDirectory((dir + "Groups").c_str(), 200);
  const NameList none;
  // The zone names and their groups are parallel lists, so they must be emptied together.
  write_mark_sense_zone_names(store, name.c_str(), none);
  write_group_names(store, name.c_str(), none);
  write_zone_group_names(store, name.c_str(), none);
  store.CloseStore();
}

void reset_form_marksense(const char* repository, int32_t form) {
  // This opens and closes its own store, so it has to finish before the next one is opened.
  // Nothing below undoes it if a later step raises.
  clear_marksense_definition(repository, form);
  RepositoryStore store(repository, 1);
  std::string name;
  const std::string dir = form_directory(store, form, name);
  const GrowString empty(kTextGrowStep);
  store.WriteBytes((dir + "OldFormat/MarkSense/Zones").c_str(), empty);
  store.WriteBytes((dir + "OldFormat/MarkSense/Objects").c_str(), empty);
  for (const char* item : {"MinUnsure", "MaxUnsure", "Method"}) {
    GrowString value(kTextGrowStep);
    store.ReadBytes((std::string("/TBX/GlobalDefaultParameters/OldFormat/MarkSense/") + item).c_str(), value);
    store.WriteBytes((dir + "FormDefaultParameters/OldFormat/MarkSense/" + item).c_str(), value);
  }
  store.CloseStore();
}

}  // namespace qz
