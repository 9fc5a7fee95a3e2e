// The repository tree: paths, names of new forms, form and fingerprint
// directories, rename, renumber and delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/store_kit.h"
#include "lib/forms/repository/repository_tree.h"

namespace qz::test {
namespace {

// Comparing vectors checks count, order and spelling in one step and prints both sides when they
// differ.
std::vector<std::string> names_of(const NameList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.count(); ++i) out.emplace_back(list[i].c_str());
  return out;
}

std::vector<std::string> forms_of(RepositoryStore& store) {
  NameList list;
  // Names stay in the order the store lists them. The tests compare them unsorted and so depend on
  // that order too.
  store.ListDirectoriesInDirectory("/TBX/Forms", list);
  return names_of(list);
}

std::string text_at(RepositoryStore& store, const std::string& path) {
  GrowString t(kTextGrowStep);
  store.Read(path.c_str(), t);
  // The text is copied into the returned string before t is destroyed, so no pointer into t gets
  // out.
  return t.c_str();
}

// A form with the library's usual fingerprint: named after the form, the
// reference in the form and "Form" naming it.
void add_form_with_print(RepositoryStore& store, const char* form) {
  create_form_directory(store, form);
  create_fingerprint_directory(store, form);
  // A new fingerprint directory has no "Form" value, so the link back to the form is written by
  // hand. Together with the reference added below, it gives a link that can be followed from both
  // ends, which the rename, renumber and delete tests rely on.
  store.Write((std::string("/FormID/Fingerprints/") + form + "/Form").c_str(), form);
  add_fingerprint_reference(store, form, form);
}

class RepositoryTreeTest : public ::testing::Test {
 protected:
  // The order of these members matters: the store is built from the file's name and so must come
  // second. Destruction runs in reverse, so the store is closed before the scratch file goes.
  ScratchFile file{"tree"};
  RepositoryStore store{file.c(), 1};
};

TEST_F(RepositoryTreeTest, PathBuilders) {
  // One string serves all four calls, so a builder has to replace what is there and not append to
  // it. The results end in a slash, and nothing needs to exist under the names used.
  GrowString out(kTextGrowStep);
  form_path("Form00003", out);
  EXPECT_STREQ(out.c_str(), "/TBX/Forms/Form00003/");
  zone_path("F", "Zone00001", out);
  EXPECT_STREQ(out.c_str(), "/TBX/Forms/F/Zones/Zone00001/");
  group_path("F", "G", out);
  EXPECT_STREQ(out.c_str(), "/TBX/Forms/F/Groups/G/");
  // A group's zones lie directly below the group, without a Zones level as under a form.
  group_zone_path("F", "G", "Mark00002", out);
  EXPECT_STREQ(out.c_str(), "/TBX/Forms/F/Groups/G/Mark00002/");
}

TEST_F(RepositoryTreeTest, NewNamesFillTheFirstGap) {
  GrowString name(kTextGrowStep);
  new_form_name(store, name);
  EXPECT_STREQ(name.c_str(), "Form00000");
  create_form_directory(store, "Form00000");
  // This leaves number 1 free between two forms. A name taken from the count, which is 2, would
  // collide with Form00002; the search must return the lowest free number.
  create_form_directory(store, "Form00002");
  new_form_name(store, name);
  EXPECT_STREQ(name.c_str(), "Form00001");
  // The naming functions for groups and zones take the form's path with its closing slash, whereas
  // the create functions take its bare name.
  new_group_name(store, "/TBX/Forms/Form00000/", name);
  EXPECT_STREQ(name.c_str(), "Group00000");
  create_extract_zone_directory(store, "Form00000", "Zone00000");
  new_extract_zone_name(store, "/TBX/Forms/Form00000/", name);
  EXPECT_STREQ(name.c_str(), "Zone00001");
}

TEST_F(RepositoryTreeTest, ANewFormHoldsItsEntries) {
  store.Write("/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/StringOptions", "OPT=1");
  create_form_directory(store, "Form00000");
  NameList values, dirs;
  store.ListValuesInDirectory("/TBX/Forms/Form00000", values);
  store.ListDirectoriesInDirectory("/TBX/Forms/Form00000", dirs);
  EXPECT_EQ(names_of(values), (std::vector<std::string>{"OldFormatName"}));
  EXPECT_EQ(names_of(dirs),
            (std::vector<std::string>{"Fingerprints", "Groups", "PreProcessing", "Template", "Zones"}));
  // The image values exist from the start with kind '4' and no bytes, so a later load can tell a
  // form that has no image yet from a wrong path.
  for (const char* blob : {"Template/Image.Compressed", "Template/Generation/Image.Compressed",
                           "Template/Generation/Generation/Image.Compressed"}) {
    const std::string path = std::string("/TBX/Forms/Form00000/") + blob;
    EXPECT_EQ(store.ValueProperty(kValueKind, path.c_str()), '4') << blob;
    EXPECT_EQ(store.ValueProperty(kValueSize, path.c_str()), 0) << blob;
  }
  GrowString control(kTextGrowStep);
  store.ReadBytes("/TBX/Forms/Form00000/PreProcessing/Clarvex/Control", control);
  // No global control record has been stored yet, so the form gets the built-in one of 142 bytes.
  ASSERT_EQ(control.length(), 142);
  // Where char is signed, 0xD2 would be compared as -46 and not as 210, hence the cast.
  EXPECT_EQ(static_cast<uint8_t>(control.data()[0]), 0xD2);
  EXPECT_EQ(text_at(store, "/TBX/Forms/Form00000/PreProcessing/Clarvex/StringOptions"), "OPT=1");
  EXPECT_EQ(text_at(store, "/TBX/Forms/Form00000/OldFormatName"), "");

  // A stored global control record is what a new form copies.
  GrowString global(kTextGrowStep);
  // The length is given because the second byte is a null, at which a C string would end.
  global.assign_bytes("\xD2\x00\x05", 3);
  store.WriteBytes("/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/Control", global);
  create_form_directory(store, "Form00001");
  store.ReadBytes("/TBX/Forms/Form00001/PreProcessing/Clarvex/Control", control);
  // The result has 3 bytes and not 142: a stored record is taken at its own length and isn't
  // filled up to the size of the built-in one.
  EXPECT_EQ(control.length(), 3);
}

TEST_F(RepositoryTreeTest, FormIndexesAreCheckedBothWays) {
  for (const char* f : {"Form00000", "Form00001", "Form00002"}) create_form_directory(store, f);
  EXPECT_EQ(repository_form_count(store), 3);
  GrowString name(kTextGrowStep);
  form_name_at(store, 1, name);
  EXPECT_STREQ(name.c_str(), "Form00001");
  // With three forms the valid indexes are 0 to 2, so these are one below, one above and the
  // largest signed 16-bit number. The name is reset in each round because a refused index must
  // leave the caller's string as it was.
  for (int32_t bad : {-1, 3, 32767}) {
    name.assign_text("kept");
    EXPECT_EQ(code_of([&] { form_name_at(store, bad, name); }), kErrBadSelector) << bad;
    EXPECT_STREQ(name.c_str(), "kept");
  }
  EXPECT_EQ(form_index_of(store, "Form00002"), 2);
  // An unknown name raises; it doesn't come back as a special index such as -1.
  EXPECT_EQ(code_of([&] { form_index_of(store, "Form00009"); }), kErrBadSelector);
}

TEST_F(RepositoryTreeTest, RenumberingAfterRemovingIndexOne) {
  for (const char* f : {"Form00000", "Form00001", "Form00002"}) add_form_with_print(store, f);
  // The fingerprint goes while its form still exists, so its reference can be removed from that
  // form. Renumbering comes last because Form00002 can move down only once the name Form00001 is
  // free.
  delete_fingerprint(store, "Form00001");
  delete_form_directory(store, "Form00001");
  renumber_forms(store, "Form00001", 1);
  EXPECT_EQ(forms_of(store), (std::vector<std::string>{"Form00000", "Form00001"}));
  NameList prints;
  store.ListDirectoriesInDirectory("/FormID/Fingerprints", prints);
  EXPECT_EQ(names_of(prints), (std::vector<std::string>{"Form00000", "Form00001"}));
  prints.SetCount(0);
  // A renumbered form has its name in several places: its own directory, the fingerprint's
  // directory, the fingerprint's "Form" value and the form's reference. If one of them still said
  // Form00002, the link would be broken, so each is checked.
  EXPECT_EQ(text_at(store, "/FormID/Fingerprints/Form00001/Form"), "Form00001");
  list_form_fingerprints(store, "Form00001", prints);
  EXPECT_EQ(names_of(prints), (std::vector<std::string>{"Form00001"}));
}

TEST_F(RepositoryTreeTest, DeletingAFormDetachesItsFingerprints) {
  add_form_with_print(store, "Form00000");
  // The reference is accepted before the fingerprint's directory exists; the two calls don't
  // depend on their order.
  add_fingerprint_reference(store, "Form00000", "Extra");
  create_fingerprint_directory(store, "Extra");
  // This fingerprint isn't named after the form, so deleting the form has to find it through the
  // link and not by an equal name.
  store.Write("/FormID/Fingerprints/Extra/Form", "Form00000");
  delete_form_directory(store, "Form00000");
  EXPECT_TRUE(forms_of(store).empty());
  for (const char* p : {"Form00000", "Extra"}) {
    const std::string form = std::string("/FormID/Fingerprints/") + p + "/Form";
    GrowString text(kTextGrowStep);
    store.Read(form.c_str(), text);
    EXPECT_EQ(text.text_length(), 0) << p;  // the empty text over the old name
  }
  // A detached fingerprint can be deleted; it names no form reference.
  delete_fingerprint(store, "Form00000");
  NameList prints;
  store.ListDirectoriesInDirectory("/FormID/Fingerprints", prints);
  // Deleting one detached fingerprint leaves the other in place, although both once belonged to
  // the same form.
  EXPECT_EQ(names_of(prints), (std::vector<std::string>{"Extra"}));
  // One whose "Form" was never written, too.
  create_fingerprint_directory(store, "Fresh");
  delete_fingerprint(store, "Fresh");
  prints.SetCount(0);
  store.ListDirectoriesInDirectory("/FormID/Fingerprints", prints);
  EXPECT_EQ(names_of(prints), (std::vector<std::string>{"Extra"}));
}

TEST_F(RepositoryTreeTest, DeletingAnAttachedFingerprintRemovesTheReference) {
  add_form_with_print(store, "Form00000");
  delete_fingerprint(store, "Form00000");
  NameList prints;
  // Deletion works on both ends: the form's list must be empty, and the fingerprint's own
  // directory must be gone.
  list_form_fingerprints(store, "Form00000", prints);
  EXPECT_EQ(prints.count(), 0);
  EXPECT_FALSE(store.DirectoryExists("/FormID/Fingerprints/Form00000"));
}

TEST_F(RepositoryTreeTest, ARefusedRenameLeavesTheFingerprints) {
  add_form_with_print(store, "Form00000");
  create_form_directory(store, "Form00001");
  // The name is in use: the store refuses, nothing of the fingerprint moves.
  EXPECT_EQ(code_of([&] { rename_form(store, "Form00000", "Form00001"); }), kErrBadSelector);
  EXPECT_TRUE(store.DirectoryExists("/FormID/Fingerprints/Form00000"));
  EXPECT_EQ(text_at(store, "/FormID/Fingerprints/Form00000/Form"), "Form00000");
  NameList prints;
  list_form_fingerprints(store, "Form00000", prints);
  EXPECT_EQ(names_of(prints), (std::vector<std::string>{"Form00000"}));
  // prints still holds a name from the call before, so a count of 0 also shows that this function
  // empties the list it is given.
  list_form_fingerprints(store, "Form00001", prints);
  EXPECT_EQ(prints.count(), 0);
}

TEST_F(RepositoryTreeTest, ZoneAndGroupDirectories) {
  create_form_directory(store, "F");
  create_extract_zone_directory(store, "F", "Zone00000");
  // The group must come before the mark sense zone that is created inside it below.
  create_group_directory(store, "F", "Group00000");
  create_mark_sense_zone_directory(store, "F", "Group00000", "Mark00000");
  // Active has no built-in value for a zone, so reading 1 proves that creating the zone stored it.
  EXPECT_EQ(store.Read("/TBX/Forms/F/Zones/Zone00000/Extract/Active"), 1);
  EXPECT_EQ(store.Read("/TBX/Forms/F/Groups/Group00000/Mark00000/MarkSense/Active"), 1);
  NameList list;
  list_zone_directories(store, "F", list);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Zone00000"}));
  // The same list is reused without clearing; finding one name shows that the zone listed before
  // has been replaced.
  list_group_directories(store, "F", list);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Group00000"}));
  list_group_zone_directories(store, "F", "Group00000", list);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Mark00000"}));
}

}  // namespace
}  // namespace qz::test
