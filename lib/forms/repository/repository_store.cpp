/*
 * Answers where to look next for a missing value and what its built-in default is, using text
 * rules and constant tables alone. A hook first strips the path's final '/' through checked_path;
 * next_path then picks a rule function by the path's root and, under a form, by the directory that
 * follows the form's name. Each rule moves the path one step along its chain, and an empty result
 * ends the chain. The default hooks compare the whole path with their keys, so a zone or form path
 * gets a default only after the chain has led to a repository-wide key.
 */
#include "lib/forms/repository/repository_store.h"

#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/settings_record.h"
#include "lib/forms/forms_state.h"
#include "lib/forms/repository/qi_blob.h"

namespace qz {
namespace {

using std::string;
using std::string_view;

// Both roots are kept without a final '/', so a rule can append "/" and a name, and the keys
// compare equal to paths that checked_path has stripped.
constexpr string_view kGlobal = "/TBX/GlobalDefaultParameters";
constexpr string_view kIdGlobal = "/FormID/GlobalDefaultParameters";

// A path the hooks accept: not empty, ending in '/'. Gives it without the '/'.
string_view checked_path(const GrowString& path) {
  // The result is a view into path's own storage, so it holds only while path is neither changed
  // nor destroyed.
  const int32_t n = path.text_length();
  if (n == 0 || path.data()[n - 1] != '/') raise_error(kErrBadSelector);
  return string_view(path.data(), static_cast<size_t>(n - 1));
}

bool take_prefix(string_view& s, string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix simply compares unequal. On a
  // mismatch s stays as it was.
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Takes the name up to the next '/' (the rest keeps its '/'); false when
// there is no further '/'.
bool take_name(string_view& s, string_view& name) {
  // "A/Zones/Z" gives the name "A" and leaves "/Zones/Z". A bare "A" fails, so a path that stops
  // at the form's own name has no fallback.
  const size_t slash = s.find('/');
  if (slash == string_view::npos) return false;
  name = s.substr(0, slash);
  s.remove_prefix(slash);
  return true;
}

constexpr string_view kZoneExtractParameters[] = {
    "Clean", "Method", "Messy", "Growth", "ReconstructLimit", "AnchorRadius", "CharacterAnchorRadius",
    "SmartZones/Active", "SmartZones/UpLimit", "SmartZones/DownLimit", "SmartZones/LeftLimit",
    "SmartZones/RightLimit",
};
constexpr string_view kFormOldFormat[] = {
    "StringOptions", "Extract/IQ", "MarkSense/MinUnsure", "MarkSense/MaxUnsure", "MarkSense/Method",
};
// AnchorRadius and CharacterAnchorRadius are absent although zones have them: form_rule sends
// these two to keys outside Extract. Listed here, they would match first and lead to keys that
// have no built-in default.
constexpr string_view kFormExtract[] = {
    "Clean", "Method", "Messy", "ReconstructLimit", "Growth", "SmartZones/Active",
    "SmartZones/UpLimit", "SmartZones/DownLimit", "SmartZones/LeftLimit", "SmartZones/RightLimit",
};

template <size_t N>
bool one_of(string_view s, const string_view (&names)[N]) {
  for (string_view n : names) {
    if (s == n) return true;
  }
  return false;
}

struct PathPair {
  string_view from;
  string_view to;  // relative to the same base, or absolute when it begins "/TBX" or "/FormID"
};

// Rules for the rest of a form path (F + rest); the result is F + to, or an
// absolute path.
string form_rule(const string& f, string_view rest) {
  // Each target is joined to the same form, and pairs can follow one another:
  // "/Template/Extract/Image.Compressed" leads to "/Template/Extract/Image", then
  // "/Template/Image.Compressed", then "/Template/Image", where the chain ends. A new pair must
  // not lead back to an earlier path, or the chain would never end.
  static constexpr PathPair kFormPairs[] = {
      {"/Template/Image.Compressed", "/Template/Image"},
      {"/Template/Generation/Image.Compressed", "/Template/Generation/Image"},
      {"/Template/Generation/Generation/Image.Compressed", "/Template/Generation/Generation/Image"},
      {"/Template/Extract/Image.Compressed", "/Template/Extract/Image"},
      {"/Template/Extract/Image", "/Template/Image.Compressed"},
      {"/Template/MarkSense/Image.Compressed", "/Template/Image.Compressed"},
      {"/Template/Generation/Clarvex/Control", "/PreProcessing/Clarvex/Control"},
      {"/Template/Generation/Clarvex/StringOptions", "/PreProcessing/Clarvex/StringOptions"},
  };
  for (const PathPair& p : kFormPairs) {
    if (rest == p.from) return f + string(p.to);
  }
  const string gd(kGlobal);
  string_view r = rest;
  if (take_prefix(r, "/FormDefaultParameters/OldFormat/") && one_of(r, kFormOldFormat)) {
    return gd + "/OldFormat/" + string(r);
  }
  // The test above may have cut its prefix off r before the name failed to match, so r starts
  // again from the full rest.
  r = rest;
  if (take_prefix(r, "/FormDefaultParameters/Extract/")) {
    if (one_of(r, kFormExtract)) return gd + "/Extract/" + string(r);
    // This is the same key that MarkSense/ZoneAnchorRadius reaches below, so one repository-wide
    // value (built-in 5) serves both extraction and mark sense zones.
    if (r == "AnchorRadius") return gd + "/ZoneAnchorRadius";
    if (r == "CharacterAnchorRadius") return gd + "/ZoneCharacterAnchorRadius";
    return string();
  }
  r = rest;
  if (take_prefix(r, "/FormDefaultParameters/MarkSense/")) {
    if (r == "Evaluation" || r == "ClearThreshold" || r == "Growth") return gd + "/MarkSense/" + string(r);
    if (r == "ZoneAnchorRadius" || r == "GroupAnchorRadius") return gd + "/" + string(r);
    return string();
  }
  if (rest == "/PreProcessing/Clarvex/Control" || rest == "/PreProcessing/Clarvex/StringOptions") {
    return gd + string(rest);
  }
  if (rest == "/Extract/ZoneNames" || rest == "/OldFormat/Extract/ZoneNames" ||
      rest == "/MarkSense/GroupNames" || rest == "/MarkSense/ZoneNames" ||
      rest == "/MarkSense/ZoneGroupNames") {
    // DefaultBlob answers this path with zero bytes, so a missing name list reads as an empty
    // value and not as a missing one.
    return "/TBX/EmptyBlob";
  }
  return string();
}

string zone_rule(const string& f, string_view rest) {
  if (rest == "/Template/Image.Compressed") return f + "/Template/Image.Compressed";
  // The zone's name plays no part in the result, so all zones of a form share its defaults. For
  // Clean the chain runs from the zone to the form's FormDefaultParameters/Extract/Clean, then to
  // the global Extract/Clean, whose built-in value is 90.
  if (take_prefix(rest, "/Extraction/Parameters/") && one_of(rest, kZoneExtractParameters)) {
    return f + "/FormDefaultParameters/Extract/" + string(rest);
  }
  return string();
}

string group_rule(const string& f, const string& g, string_view rest) {
  // The group's own parameters are tested before a zone name is taken; otherwise "MarkSense" in
  // these paths would be read as the name of a zone.
  if (rest == "/MarkSense/Parameters/Evaluation") return f + "/FormDefaultParameters/MarkSense/Evaluation";
  if (rest == "/MarkSense/Parameters/AnchorRadius") return f + "/FormDefaultParameters/MarkSense/GroupAnchorRadius";
  if (rest == "/MarkSense/Parameters/Growth") return f + "/FormDefaultParameters/MarkSense/Growth";
  // Otherwise the next name is a zone of the group.
  string_view zone;
  if (!take_prefix(rest, "/") || !take_name(rest, zone)) return string();
  if (rest == "/Template/Image.Compressed") return f + "/Template/Image.Compressed";
  if (rest == "/MarkSense/Parameters/ClearThreshold") return f + "/FormDefaultParameters/MarkSense/ClearThreshold";
  if (rest == "/MarkSense/Parameters/AnchorRadius") return f + "/FormDefaultParameters/MarkSense/ZoneAnchorRadius";
  // Growth is the one zone parameter that passes through the group. Its chain is zone, group, form
  // default, global default (built-in 2), while ClearThreshold and AnchorRadius go from the zone
  // straight to the form.
  if (rest == "/MarkSense/Parameters/Growth") return g + "/MarkSense/Parameters/Growth";
  return string();
}

string fingerprint_rule(string_view rest) {
  const string id(kIdGlobal);
  if (rest == "/Template/Generation/Clarvex/Control") return id + "/Clarvex/Control";
  if (rest == "/Template/Generation/Clarvex/StringOptions") return id + "/Clarvex/StringOptions";
  if (rest == "/Parameters/OldFormat/Thresholds") return id + "/OldFormat/Thresholds";
  if (rest == "/Parameters/OldFormat/StringOptions") return id + "/OldFormat/StringOptions";
  return string();
}

string next_path(string_view p) {
  string_view rest = p;
  if (take_prefix(rest, kFormsRoot)) {
    string_view form;
    if (!take_name(rest, form)) return string();
    const string f = string(kFormsRoot) + string(form);
    string_view r = rest;
    string_view name;
    // A path under Zones or Groups is settled by its own rule and never falls through to
    // form_rule.
    if (take_prefix(r, "/Zones/")) return take_name(r, name) ? zone_rule(f, r) : string();
    r = rest;
    if (take_prefix(r, "/Groups/")) {
      return take_name(r, name) ? group_rule(f, f + "/Groups/" + string(name), r) : string();
    }
    return form_rule(f, rest);
  }
  rest = p;
  if (take_prefix(rest, kFingerprintsRoot)) {
    string_view print;
    return take_name(rest, print) ? fingerprint_rule(rest) : string();
  }
  rest = p;
  // These three keys fall back from the OldFormat directory to the same name one level up:
  // OldFormat/Pass1Quality leads to Pass1Quality, whose built-in value is 50.
  if (take_prefix(rest, kIdGlobal) && take_prefix(rest, "/OldFormat/")) {
    if (rest == "Pass1Quality" || rest == "Pass2Quality" || rest == "Options") {
      return string(kIdGlobal) + "/" + string(rest);
    }
  }
  return string();
}

struct LongDefault {
  string_view path;
  int32_t value;
};
// Keys carry no final '/', as checked_path removes it, and must match the chain's last path letter
// for letter; a key spelled differently is never found.
constexpr LongDefault kLongDefaults[] = {
    {"/TBX/GlobalDefaultParameters/Extract/Clean", 90},
    {"/TBX/GlobalDefaultParameters/Extract/Messy", 50},
    {"/TBX/GlobalDefaultParameters/Extract/ReconstructLimit", 4},
    {"/TBX/GlobalDefaultParameters/Extract/Growth", 2},
    {"/TBX/GlobalDefaultParameters/Extract/Method", 100},
    {"/TBX/GlobalDefaultParameters/Extract/SmartZones/Active", 0},
    {"/TBX/GlobalDefaultParameters/Extract/SmartZones/UpLimit", 20},
    {"/TBX/GlobalDefaultParameters/Extract/SmartZones/DownLimit", 20},
    {"/TBX/GlobalDefaultParameters/Extract/SmartZones/LeftLimit", 20},
    {"/TBX/GlobalDefaultParameters/Extract/SmartZones/RightLimit", 20},
    {"/TBX/GlobalDefaultParameters/MarkSense/ClearThreshold", 80},
    {"/TBX/GlobalDefaultParameters/MarkSense/Evaluation", 1},
    {"/TBX/GlobalDefaultParameters/MarkSense/Growth", 2},
    {"/TBX/GlobalDefaultParameters/ZoneAnchorRadius", 5},
    {"/TBX/GlobalDefaultParameters/ZoneCharacterAnchorRadius", 2},
    {"/TBX/GlobalDefaultParameters/GroupAnchorRadius", 5},
    {"/FormID/GlobalDefaultParameters/Pass1Quality", 50},
    {"/FormID/GlobalDefaultParameters/Pass2Quality", 0},
    {"/FormID/GlobalDefaultParameters/Options", 0},
};

// A match here reports success with an empty text, which callers can tell from the 0 returned for
// a path without a default.
constexpr string_view kEmptyStringDefaults[] = {
    "/TBX/GlobalDefaultParameters/OldFormat/StringOptions",
    "/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/StringOptions",
    "/FormID/GlobalDefaultParameters/OldFormat/StringOptions",
    "/FormID/PreProcessing/Clarvex/StringOptions",
};

struct ShortDefault {
  string_view path;
  uint16_t value;
};
// These are served as blobs and not as numbers: put_u16 stores each in two bytes, low byte first,
// so 80 becomes 80, 0.
constexpr ShortDefault kShortDefaults[] = {
    {"/TBX/GlobalDefaultParameters/OldFormat/Extract/IQ", 20},
    {"/TBX/GlobalDefaultParameters/OldFormat/MarkSense/MinUnsure", 50},
    {"/TBX/GlobalDefaultParameters/OldFormat/MarkSense/MaxUnsure", 80},
    {"/TBX/GlobalDefaultParameters/OldFormat/MarkSense/Method", 0},
    {"/FormID/GlobalDefaultParameters/OldFormat/WideLine", 0},
    {"/FormID/GlobalDefaultParameters/OldFormat/SuperLine", 0},
};

}  // namespace

RepositoryStore::RepositoryStore(const char* file_name, int32_t mode) {
  // Opening in this body, after the base is constructed, lets virtual calls made by OpenStore
  // reach the hooks of this class. The cache is dropped afterwards, so an exception from the open
  // leaves it in place.
  OpenStore(file_name, mode);
  if (mode != 0) forms_cache_destroy();
}

RepositoryStore::RepositoryStore(const GrowString& file_name, int32_t mode)
    : RepositoryStore(file_name.c_str(), mode) {}

void RepositoryStore::OnFileCreated() {
  CreateDirectory("/TBX", 1);
  CreateDirectory("/TBX/Forms", 500);
  CreateDirectory("/FormID", 1);
  CreateDirectory("/FormID/Fingerprints", 500);
}

void RepositoryStore::NextFallbackPath(const GrowString& path, GrowString& next) {
  // The new path is held in its own string before next is assigned, so path and next may be the
  // same object. The '/' put back makes a non-empty result valid input for the next call; the
  // empty one would raise.
  string n = next_path(checked_path(path));
  if (!n.empty()) n += '/';
  next.assign_text(n.c_str());
}

int32_t RepositoryStore::DefaultLong(const GrowString& path, int32_t* value) {
  const string_view p = checked_path(path);
  for (const LongDefault& d : kLongDefaults) {
    if (p == d.path) {
      *value = d.value;
      return 1;
    }
  }
  return 0;
}

int32_t RepositoryStore::DefaultString(const GrowString& path, GrowString& text) {
  const string_view p = checked_path(path);
  for (string_view d : kEmptyStringDefaults) {
    if (p == d) {
      text.assign_text("");
      return 1;
    }
  }
  return 0;
}

int32_t RepositoryStore::DefaultStringBuffer(const GrowString& path, char* buffer, int32_t length) {
  // The arguments are checked before the lookup, so a bad buffer raises even for a path that has
  // no default.
  if (!buffer || length < 1) raise_error(kErrBadSelector);
  GrowString text(kTextGrowStep);
  if (DefaultString(path, text) == 0) return 0;
  const int32_t n = text.length() < length ? text.length() : length;
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  return 1;
}

int32_t RepositoryStore::DefaultBlob(const GrowString& path, GrowString& bytes) {
  const string_view p = checked_path(path);
  // The value is built aside, so bytes keeps its content when the path has no default.
  GrowString made(kTextGrowStep);
  bool found = false;
  for (const ShortDefault& d : kShortDefaults) {
    if (p == d.path) {
      put_u16(made, d.value);
      found = true;
      break;
    }
  }
  if (!found && p == "/FormID/GlobalDefaultParameters/OldFormat/Thresholds") {
    // encode_point appends the second field first, so the stored bytes are 50, 0, 80, 0.
    encode_point(made, FormIdThresholds{80, 50});
    found = true;
  }
  if (!found && p == "/TBX/GlobalDefaultParameters/PreProcessing/Clarvex/Control") {
    // The array starts uninitialized, so settings_reset has to run before the record is encoded.
    uint8_t record[kSettingsRecordSize];
    settings_reset(record);
    encode_settings_blob(made, record);
    found = true;
  }
  if (!found && p == "/TBX/EmptyBlob") found = true;
  if (!found) return 0;
  bytes.assign_bytes(made.data(), made.length());
  return 1;
}

int32_t RepositoryStore::DefaultBinary(const GrowString& path, void* buffer, int32_t offset, int32_t length) {
  GrowString bytes(kTextGrowStep);
  if (DefaultBlob(path, bytes) == 0) return 0;
  // The sum is taken in 64 bits so that a large offset cannot wrap past the test. With the 4-byte
  // thresholds value, offset 2 and length 2 pass, while length 3 raises. A length of 0 is accepted
  // at any offset up to the size, even with a null buffer.
  if (offset < 0 || length < 0 || int64_t{offset} + length > bytes.length()) raise_error(kErrBadSelector);
  if (length > 0) {
    if (!buffer) raise_error(kErrBadSelector);
    std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(length));
  }
  return 1;
}

}  // namespace qz
