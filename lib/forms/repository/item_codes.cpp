/*
 * Turns a 16-bit item code into the key path of a store value, by table lookup and string
 * concatenation. The form lookup opens the repository, resolves the form index to a directory name
 * and appends the code's suffix; the global lookup takes a complete path from its own table. Both
 * run inside reported, which turns a raised error into the return value -1, and both copy their
 * result out through put_key.
 */
#include "lib/forms/repository/item_codes.h"

#include <cstring>
#include <string>

#include "lib/base/errors.h"
#include "lib/forms/repository/qi_blob.h"
#include "lib/forms/repository/repository_tree.h"

namespace qz {
namespace {

struct ItemKey {
  int32_t code;
  const char* text;
};

// Suffixes after "/TBX/Forms/" + form; 55 and 56 come after the
// fingerprint's name.
constexpr ItemKey kFormItems[] = {
    {2, "/Template/Image.Compressed"},
    {4, "/PreProcessing/Anchoring/OldFormat/Zones"},
    {5, "/OldFormat/Extract/Zones"},
    {6, "/FormDefaultParameters/OldFormat/Extract/IQ"},
    {8, "/OldFormat/MarkSense/Zones"},
    {11, "/PreProcessing/Clarvex"},
    {13, "/FormDefaultParameters/OldFormat/MarkSense/MinUnsure"},
    {14, "/FormDefaultParameters/OldFormat/MarkSense/MaxUnsure"},
    {15, "/FormDefaultParameters/OldFormat/MarkSense/Method"},
    {54, "/OldFormat/MarkSense/Objects"},
    {55, "/OldFormat/Fingerprint"},
    {56, "/Parameters/OldFormat/Thresholds"},
    {57, "/OldFormat/Extract/TallObjects"},
    {58, "/OldFormat/Extract/Objects"},
    {59, "/PreProcessing/Anchoring/OldFormat/Objects"},
    {60, "/Template/Generation/Generation/Image.Compressed"},
    {61, "/Template/Generation/Image.Compressed"},
    {63, "/FormDefaultParameters/OldFormat/StringOptions"},
    {67, "/FormDefaultParameters/Extract/Clean"},
    {68, "/FormDefaultParameters/Extract/Messy"},
    {69, "/FormDefaultParameters/Extract/Growth"},
    {70, "/FormDefaultParameters/Extract/ReconstructLimit"},
    {73, "/FormDefaultParameters/MarkSense/ClearThreshold"},
    {74, "/FormDefaultParameters/MarkSense/GroupAnchorRadius"},
    {75, "/FormDefaultParameters/MarkSense/ZoneAnchorRadius"},
};

// These entries are whole paths, so nothing is put before them. The same code can mean different
// items in the two tables: 11 gives "/PreProcessing/Clarvex" below a form but
// "/FormID/PreProcessing/Clarvex" here. Codes 11 and 12 share one path, as do 63 and 64.
constexpr ItemKey kGlobalItems[] = {
    {11, "/FormID/PreProcessing/Clarvex"},
    {12, "/FormID/PreProcessing/Clarvex"},
    {53, "/FormID/GlobalDefaultParameters/Connections"},
    {63, "/FormID/GlobalDefaultParameters/OldFormat/StringOptions"},
    {64, "/FormID/GlobalDefaultParameters/OldFormat/StringOptions"},
    {65, "/FormID/GlobalDefaultParameters/OldFormat/SuperLine"},
    {66, "/FormID/GlobalDefaultParameters/OldFormat/WideLine"},
    {71, "/FormID/GlobalDefaultParameters/Pass1Quality"},
    {72, "/FormID/GlobalDefaultParameters/Pass2Quality"},
    {79, "/FormID/GlobalDefaultParameters/Options"},
};

// Linear search; N is deduced from the array, so a table can grow without a separate count. Null
// means the code is not in the table, and each caller picks its own error for that.
template <size_t N>
const char* find_item(const ItemKey (&table)[N], int32_t code) {
  for (const ItemKey& k : table) {
    if (k.code == code) return k.text;
  }
  return nullptr;
}

// Copies the key with its NUL; 4103 when it does not fit.
void put_key(const std::string& key, char* buffer, int32_t size) {
  // The size < 1 test must come before the cast, because a negative size would turn into a huge
  // size_t and pass. With size 2048 a key of 2047 characters fits and one of 2048 raises, leaving
  // the buffer untouched.
  if (!buffer || size < 1 || key.size() + 1 > static_cast<size_t>(size)) raise_error(kErrBadSelector);
  std::memcpy(buffer, key.c_str(), key.size() + 1);
}

}  // namespace

int form_key_for_code(const char* repository, int32_t form_index, int32_t code, char* buffer, int32_t size) {
  return reported([&] {
    RepositoryStore store(repository, 0);
    GrowString form(kTextGrowStep);
    form_name_at(store, form_index, form);
    std::string key;
    if (code == 55 || code == 56) {
      NameList prints;
      list_form_fingerprints(store, form.c_str(), prints);
      // The key can name just one fingerprint, so a form with none or with two is refused here,
      // before the suffix is looked up.
      if (prints.count() != 1) raise_error(kErrBadValue);
      key = std::string(kFingerprintsRoot) + prints[0].c_str();
    } else {
      key = std::string(kFormsRoot) + form.c_str();
    }
    const char* suffix = find_item(kFormItems, code);
    if (!suffix) raise_error(kErrBadSelector);
    // For code 2 and a form directory "Invoice" the result is
    // "/TBX/Forms/Invoice/Template/Image.Compressed".
    put_key(key + suffix, buffer, size);
  });
}

int global_key_for_code(int32_t code, char* buffer, int32_t size) {
  return reported([&] {
    const char* path = find_item(kGlobalItems, code);
    if (!path) raise_error(kErrBadValue);
    put_key(path, buffer, size);
  });
}

int parameter_key(const char* repository, int32_t form_index, int32_t code, char* buffer, int32_t size) {
  // Only -1 selects the global table; -2, for example, goes on to the form lookup and fails there
  // as an index outside the forms.
  if (form_index == kGlobalFormIndex) return global_key_for_code(code, buffer, size);
  return form_key_for_code(repository, form_index, code, buffer, size);
}

}  // namespace qz
