/*
 * Converts between three forms of the same settings: the packed record with its option string, a
 * store of ranged settings addressed by id, and the controls on the sheet's pages. The store sits
 * in the middle: load goes from record to store to pages, and pages_to_store followed by record
 * goes back. Master switches such as 1004, 1026, 1045 and 1074 have no record field of their own,
 * so they are derived again in both directions. Ids are plain numbers here, so the definition
 * table, the field arrays and both mappings have to change together.
 */
#include "app/settings/settings_sheet.h"

#include <cstdlib>

#include "app/settings/settings_strings.h"

namespace qz::app {
namespace {

using K = RecordKey;

// The arguments after the name are default, minimum and maximum, in that order. The false marks a
// numeric setting, which leaves the text default null.
SettingDefinition L(std::int32_t id, const char* name, std::int32_t def, std::int32_t min, std::int32_t max) {
  return {id, name, false, def, min, max, nullptr};
}

// The numeric default and range stay 0 because register_settings builds a text setting from its
// text default alone.
SettingDefinition S(std::int32_t id, const char* name, const char* def) { return {id, name, true, 0, 0, 0, def}; }

// Other code reaches some settings as a base id plus an index: 1047 to 1052, 1054 to 1059, 1076 to
// 1079, 1081 to 1084 and 1095 to 1099. Reordering or inserting ids inside those runs would pair
// settings with the wrong record fields or page controls.
std::vector<SettingDefinition> build_definitions() {
  return {
      L(1000, "DeSkewActive", 0, 0, 1), L(1001, "DeSkewMinDetectLength", 300, 0, 20000),
      L(1002, "DeSkewMaxAcceptableSkew", 250, 0, 20000), L(1003, "DeSkewCharacterProtection", 0, 0, 1),
      L(1004, "RegisterActive", 0, 0, 1), L(1005, "HorzRegisterActive", 0, 0, 1),
      L(1006, "HorzRegisterResultantLeftMargin", 150, -20000, 20000), L(1007, "HorzRegisterCentralFocus", 0, 0, 1),
      L(1008, "HorzRegisterAddOnly", 0, 0, 1), L(1009, "HorzRegisterIgnoreHoles", 0, 0, 1),
      L(1010, "HorzRegisterSkipActive", 0, 0, 1), L(1011, "HorzRegisterSkipDistance", 0, 0, 20000),
      L(1012, "HorzRegisterToLineActive", 0, 0, 1), L(1013, "HorzRegisterToLineMinLineLength", 300, 0, 20000),
      L(1014, "HorzRegisterToLineMaxLineGap", 2, 0, 100), L(1015, "HorzRegisterToLineMaxLineThickness", 22, 0, 100),
      L(1016, "VertRegisterActive", 0, 0, 1), L(1017, "VertRegisterResultantTopMargin", 150, -20000, 20000),
      L(1018, "VertRegisterCentralFocus", 0, 0, 1), L(1019, "VertRegisterAddOnly", 0, 0, 1),
      L(1020, "VertRegisterSkipActive", 0, 0, 1), L(1021, "VertRegisterSkipDistance", 0, 0, 20000),
      L(1022, "VertRegisterToLineActive", 0, 0, 1), L(1023, "VertRegisterToLineMinLineLength", 300, 0, 20000),
      L(1024, "VertRegisterToLineMinLineGap", 2, 0, 100), L(1025, "VertRegisterToLineMinLineThickness", 20, 0, 100),
      L(1026, "NoiseRemovalActive", 0, 0, 1), L(1027, "DotShadingActive", 0, 0, 1),
      L(1028, "DotShadingMinAreaWidth", 300, 0, 20000), L(1029, "DotShadingMinAreaHeight", 50, 0, 20000),
      L(1030, "DotShadingHorzSizeAdjust", 0, -100, 100), L(1031, "DotShadingVertSizeAdjust", 0, -100, 100),
      L(1032, "DotShadingMaxDotSize", 5, 0, 100), L(1033, "DotShadingCharacterProtection", 0, 0, 3),
      L(1034, "DotShadingReport", 0, 0, 1), L(1035, "DeSpeckActive", 0, 0, 1),
      L(1036, "DeSpeckHorizontalSize", 0, -100, 100), L(1037, "DeSpeckHorizontalProtection", 0, 0, 1),
      L(1038, "DeSpeckVerticalSize", 0, -100, 100), L(1039, "DeSpeckVerticalProtection", 0, 0, 1),
      L(1040, "IsolatedDeSpeckActive", 0, 0, 1), L(1041, "IsolatedDeSpeckHeight", 0, 0, 100),
      L(1042, "IsolatedDeSpeckWidth", 0, 0, 100), L(1043, "IsolatedDeSpeckHeightORWidth", 0, 0, 1),
      L(1044, "IsolatedDeSpeckDiagonalProtection", 0, 0, 1), L(1045, "LineRemovalActive", 0, 0, 1),
      L(1046, "HorzLineRemovalActive", 0, 0, 1), L(1047, "HorzLineRemovalMinLineLength", 150, 0, 20000),
      L(1048, "HorzLineRemovalMaxLineThickness", 22, 0, 100), L(1049, "HorzLineRemovalMaxLineGap", 1, 0, 50),
      L(1050, "HorzLineRemovalEdgeCleaning", 2, 0, 100), L(1051, "HorzLineRemovalCharacterRepair", 20, 0, 100),
      L(1052, "HorzLineRemovalOptions", 0, 0, 2), L(1053, "VertLineRemovalActive", 0, 0, 1),
      L(1054, "VertLineRemovalMinLineLength", 125, 0, 20000), L(1055, "VertLineRemovalMaxLineThickness", 20, 0, 100),
      L(1056, "VertLineRemovalMaxLineGap", 1, 0, 50), L(1057, "VertLineRemovalEdgeCleaning", 2, 0, 100),
      L(1058, "VertLineRemovalCharacterRepair", 20, 0, 100), L(1059, "VertLineRemovalOptions", 0, 0, 2),
      L(1060, "ColorChangesActive", 0, 0, 1), L(1061, "InverseTextActive", 0, 0, 1),
      L(1062, "InverseTextMinAreaHeight", 50, 0, 20000), L(1063, "InverseTextMinAreaWidth", 300, 0, 20000),
      L(1064, "InverseTextMinBlackOnEdges", 10, 0, 100), L(1065, "InverseTextReport", 0, 0, 1),
      L(1066, "ReverseColorsActive", 0, 0, 1), L(1067, "ReverseColorsBeforeProcessing", 0, 0, 1),
      L(1068, "ReverseColorsAfterProcessing", 0, 0, 1), L(1069, "SmoothingActive", 0, 0, 1),
      L(1070, "SmoothingGrow", 0, 0, 100), L(1071, "SmoothingErode", 0, 0, 100),
      L(1072, "SmoothingSandAndFill", 0, 0, 100), S(1073, "SmoothingCustomGrowAndErode", ""),
      L(1074, "CroppingActive", 0, 0, 1), L(1075, "ManualCropActive", 0, 0, 1),
      L(1076, "ManualCropTop", 0, 0, 20000), L(1077, "ManualCropBottom", 0, 0, 20000),
      L(1078, "ManualCropLeft", 0, 0, 20000), L(1079, "ManualCropRight", 0, 0, 20000),
      L(1080, "ManualPadActive", 0, 0, 1), L(1081, "ManualPadTop", 0, 0, 20000),
      L(1082, "ManualPadBottom", 0, 0, 20000), L(1083, "ManualPadLeft", 0, 0, 20000),
      L(1084, "ManualPadRight", 0, 0, 20000), L(1085, "ResizingActive", 0, 0, 1),
      L(1086, "ResizeActive", 0, 0, 1), L(1087, "ResizeResultantWidth", 2550, 0, 20000),
      L(1088, "ResizeResultantHeight", 3300, 0, 20000), L(1089, "MagnifyActive", 0, 0, 1),
      L(1090, "MagnifyNumerator", 1, -10000000, 10000000), L(1091, "MagnifyDenomenator", 1, 1, 10000000),
      S(1093, "MagnifyString", ""), L(1094, "SubImageActive", 0, 0, 1),
      L(1095, "SubImageTop", 0, 0, 20000), L(1096, "SubImageBottom", 600, 0, 20000),
      L(1097, "SubImageLeft", 0, 0, 20000), L(1098, "SubImageRight", 600, 0, 20000),
      L(1099, "SubImagePad", 10, 0, 20000), L(1100, "IntelligentCropActive", 0, 0, 1),
      L(1101, "IntelligentCropBlackCrop", 1, 0, 1), L(1102, "IntelligentCropWhiteCrop", 0, 0, 20000),
      L(1103, "RotationActive", 0, 0, 1), L(1104, "ManualRotationActive", 0, 0, 1),
      L(1105, "ManualRotationBeforeProcessing", 0, 0, 13), L(1106, "ManualRotationAfterProcessing", 0, 0, 13),
      L(1107, "AutoRotateActive", 0, 0, 1), L(1108, "AutoRotatePortrait", 1, 0, 1),
      L(1109, "AutoRotateUpsideDown", 1, 0, 1), L(1110, "AutoRotateRetainOriginal", 0, 0, 1),
      L(1111, "StringOptionsActive", 0, 0, 1), S(1112, "StringOptions", "QZPAGE=1"),
  };
}

// Sets a setting from a record value brought into its range, noting the
// settings that had to be moved.
class Loader {
 public:
  explicit Loader(SettingsStore& s) : s_(s) {}
  // The bounds come from the store, so the definition table stays the one place that holds ranges.
  // For example, 1048 allows 0 to 100: a record word of 130 is stored as 100 and the setting's
  // name is noted. Callers also pass comparisons, which arrive as 0 or 1 and fit a switch.
  void set(std::int32_t id, int value) {
    int lo = s_.get_long(kSelMinimum, id), hi = s_.get_long(kSelMaximum, id);
    if (value < lo || value > hi) {
      value = value < lo ? lo : hi;
      moved.push_back(s_.name_of(id));
    }
    s_.set_long(kSelCurrent, id, value);
  }
  void text(std::int32_t id, const std::string& t) { s_.set_string(kSelCurrent, id, t.c_str()); }
  // Names in the order the fields were loaded; load() prints them as they stand.
  std::vector<std::string> moved;

 private:
  SettingsStore& s_;
};

// The value of an option word (the text after its last "="), "" when the
// word has none.
std::string word_value(const std::string& word) {
  // For "QZ_MAG=3/4" the "=" is at index 6 and the result is "3/4". A word without "=", with
  // nothing after it, or with its only "=" in first place gives "".
  size_t eq = word.rfind('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 >= word.size()) return "";
  return word.substr(eq + 1, 255);
}

void tell(const std::string& text) { show_message(text); }

// Fields that follow settings in runs of consecutive ids.
constexpr K kChangeFields[4] = {K::changetop, K::changebottom, K::changeleft, K::changeright};
// Entry k belongs to setting 1047 + k, from the minimum length to the options, so the order must
// follow the ids.
constexpr K kHorzLineFields[6] = {K::horzminlinelength, K::horzmaxlinewidth, K::horzmaxlinegap,
                                  K::horzcleanwidth,    K::horzreconstructwidth, K::horzreport};
// The same order as the horizontal fields, with entry k belonging to setting 1054 + k; one loop
// index serves both arrays.
constexpr K kVertLineFields[6] = {K::vertminlinelength, K::vertmaxlinewidth, K::vertmaxlinegap,
                                  K::vertcleanwidth,    K::vertreconstructwidth, K::vertreport};
// Entry k belongs to setting 1095 + k: top, bottom, left, right, pad.
constexpr K kSubImageFields[5] = {K::subimagetopedge, K::subimagebottomedge, K::subimageleftedge,
                                  K::subimagerightedge, K::subimagepad};

}  // namespace

const std::vector<SettingDefinition>& setting_definitions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<SettingDefinition> all = build_definitions();
  return all;
}

// Has to run on a store before either mapping or the pages use it, since they look settings up by
// id. The store receives ownership of each setting object.
void register_settings(SettingsStore& store) {
  for (const SettingDefinition& d : setting_definitions()) {
    if (d.text) store.add(d.name, d.id, std::make_unique<StringSetting>(d.text_default));
    else store.add(d.name, d.id, std::make_unique<LongSetting>(d.def, d.min, d.max));
  }
}

// With options "A QZ_MAG=2 B", key "QZ_MAG" and cut set, word becomes "QZ_MAG=2", options becomes
// "A B" and the result is 8. Without cut, options is left exactly as it was.
int extract_option_word(std::string& options, const std::string& key, bool cut, std::string* word) {
  std::vector<std::string> words;
  size_t p = 0;
  while ((p = options.find_first_not_of(' ', p)) != std::string::npos) {
    size_t e = options.find(' ', p);
    words.push_back(options.substr(p, e == std::string::npos ? std::string::npos : e - p));
    // After the last word this is npos, and the next search from there finds nothing, which ends
    // the loop.
    p = e;
  }
  std::string found;
  std::string rest;
  bool matched = false;
  for (const std::string& w : words) {
    // This is a prefix test, so a word shorter than the key cannot match. Once one word has
    // matched, later ones with the same prefix are kept in the rest.
    if (!matched && w.compare(0, key.size(), key) == 0) {
      matched = true;
      found = w.substr(0, 255);
      if (cut) continue;
    }
    rest += " " + w;
  }
  if (word) *word = found;
  // The string is rebuilt even when nothing matched, so runs of blanks shrink to one. The empty
  // case is kept apart because substr(1) on an empty string throws.
  if (cut) options = rest.empty() ? rest : rest.substr(1);
  return static_cast<int>(found.size());
}

// Plain values such as 1001 are written even while their switch is off, so they survive a round
// trip. Where the record has one word for both switch and amount, off is written as 0 and the
// amount is lost: 1013 at 300 with 1012 off gives 0.
SettingsRecord store_to_record(const SettingsStore& s, std::string* options) {
  auto V = [&](std::int32_t id) { return s.get_long(kSelCurrent, id); };
  // Only the exact value 1 counts as on.
  auto on = [&](std::int32_t id) { return V(id) == 1; };
  SettingsRecord r;
  auto set = [&](K k, int v) { r.set(k, v); };
  // Deskew.
  set(K::textdeskew, on(1000));
  set(K::mindetectlength, V(1001));
  set(K::maxacceptableskew, V(1002));
  set(K::deskewprotect, V(1003));
  // Registration.
  set(K::horizontalregister, on(1004) && on(1005));
  set(K::verticalregister, on(1004) && on(1016));
  set(K::resultantleftmargin, V(1006));
  set(K::horzcentralfocus, V(1007));
  set(K::horzaddonly, V(1008));
  set(K::horzignoreholes, V(1009));
  set(K::horzregskip, on(1010) ? V(1011) : 0);
  set(K::horzlineregister, on(1012) ? V(1013) : 0);
  set(K::horzlineregwidth, V(1015));
  set(K::horzlinereggap, V(1014));
  set(K::resulantuppermargin, V(1017));
  set(K::vertcentralfocus, V(1018));
  set(K::vertaddonly, V(1019));
  set(K::vertregskip, on(1020) ? V(1021) : 0);
  set(K::vertlineregister, on(1022) ? V(1023) : 0);
  set(K::vertlineregwidth, V(1025));
  set(K::vertlinereggap, V(1024));
  // Lines.
  set(K::horzlinemanage, on(1045) && on(1046));
  set(K::vertlinemanage, on(1045) && on(1053));
  // Both directions have six settings in the same order, so one index fills the two runs.
  for (int k = 0; k < 6; ++k) {
    set(kHorzLineFields[k], V(1047 + k));
    set(kVertLineFields[k], V(1054 + k));
  }
  // Inverse text.
  set(K::fixwhitetext, on(1061));
  set(K::invheight, V(1062));
  set(K::invwidth, V(1063));
  set(K::invedge, V(1064));
  set(K::invreportlocation, V(1065));
  // Dot shading.
  set(K::deshade, on(1026) && on(1027));
  set(K::deshadeheight, V(1029));
  set(K::deshadewidth, V(1028));
  set(K::maxspecksize, V(1032));
  set(K::horzadjust, V(1030));
  set(K::vertadjust, V(1031));
  set(K::protect, V(1033));
  set(K::deshadereportlocation, V(1034));
  // Sub-image.
  set(K::subimage, on(1074) && on(1094));
  for (int k = 0; k < 5; ++k) set(kSubImageFields[k], V(1095 + k));
  // De-speck: a negative size carries the protection flag.
  bool despeck = on(1026) && on(1035), isolated = on(1026) && on(1040);
  set(K::despeckhorizontal, despeck ? (on(1037) ? -V(1036) : V(1036)) : 0);
  set(K::despeckvertical, despeck ? (on(1039) ? -V(1038) : V(1038)) : 0);
  set(K::despeckisolated, isolated ? (on(1044) ? -V(1041) : V(1041)) : 0);
  set(K::despeckisolatedwidth, isolated ? (on(1043) ? -V(1042) : V(1042)) : 0);
  // Rotation, with 10 added where colours are reversed.
  bool manual = on(1103) && on(1104);
  // With manual rotation off both turns are 0, but a colour reversal may still be added below.
  int before = manual ? V(1105) : 0, after = manual ? V(1106) : 0;
  // The tens digit marks the reversal and the units digit keeps the turn: turn 3 with reversal is
  // 13, and reversal alone is 10. record_to_store splits the two again with a comparison against
  // 10 and a remainder.
  if (on(1066)) {
    if (V(1067) != 0) before += 10;
    if (V(1068) != 0) after += 10;
  }
  set(K::turnbefore, before);
  set(K::turnafter, after);
  // Smoothing.
  bool smooth = on(1069);
  set(K::smooth, smooth ? V(1072) : 0);
  set(K::dialation, smooth ? V(1070) : 0);
  set(K::erosion, smooth ? V(1071) : 0);
  // Automatic rotation.
  bool autorot = on(1103) && on(1107);
  set(K::autoportrait, autorot ? V(1108) : 0);
  set(K::autoupright, autorot ? V(1109) : 0);
  set(K::autorevert, autorot ? V(1110) : 0);
  // Intelligent crop.
  bool crop = on(1074) && on(1100);
  set(K::cropblack, crop ? V(1101) : 0);
  set(K::cropwhite, crop ? V(1102) : 0);
  // Resize.
  bool resize = on(1074) && on(1086);
  set(K::magnifywidth, resize ? V(1087) : 0);
  set(K::magnifyheight, resize ? V(1088) : 0);
  // Manual crop (negative) and pad (positive).
  for (int k = 0; k < 4; ++k) {
    // One signed word holds both kinds of change for a side: a crop of 150 gives -150 and a pad of
    // 40 gives 40. If a side had both, only the difference, -110, would reach the record;
    // pages_to_store avoids this by keeping one of the two at 0.
    int change = 0;
    if (on(1074) && on(1075)) change -= V(1076 + k);
    if (on(1074) && on(1080)) change += V(1081 + k);
    set(kChangeFields[k], change);
  }
  // The option words.
  if (options) {
    // With 1111 off the stored text is ignored and the string starts empty. A word appended to it
    // then has a leading blank, which extract_option_word skips when reading.
    std::string text = on(1111) ? s.get_text(kSelCurrent, 1112) : "";
    // A QZ_MAG already in the typed text wins over the setting, so the word is not added twice.
    // Magnification travels in the option string and does not depend on the cropping switch 1074.
    if (text.find("QZ_MAG") == std::string::npos && on(1089)) text += " QZ_MAG=" + s.get_text(kSelCurrent, 1093);
    std::string custom = s.get_text(kSelCurrent, 1073);
    if (text.find("QZ_DIALATE") == std::string::npos && on(1069) && !custom.empty())
      text += " QZ_DIALATE=" + custom;
    *options = text;
  }
  return r;
}

std::vector<std::string> record_to_store(SettingsStore& s, const SettingsRecord& r, const std::string& options) {
  // Checked before the first write, so a rejected record leaves the store as it was.
  if (r.tag() != kRecordTag) throw SettingsError(kSettingBadRecord);
  Loader ld(s);
  auto f = [&](K k) { return r.get(k); };
  // Deskew.
  ld.set(1000, f(K::textdeskew) != 0);
  ld.set(1001, f(K::mindetectlength));
  ld.set(1002, f(K::maxacceptableskew));
  ld.set(1003, f(K::deskewprotect));
  // Registration.
  int hr = f(K::horizontalregister), vr = f(K::verticalregister);
  // The record holds just the two directions, so the common switch is on when either is. Without
  // it store_to_record would write both directions as off.
  ld.set(1004, hr != 0 || vr != 0);
  ld.set(1005, hr != 0);
  ld.set(1006, f(K::resultantleftmargin));
  ld.set(1007, f(K::horzcentralfocus));
  ld.set(1008, f(K::horzaddonly));
  ld.set(1009, f(K::horzignoreholes));
  // One word feeds two settings: a distance of 40 gives switch 1 and distance 40, and 0 gives
  // switch 0 and distance 0. The line lengths at 1012 and 1022 work the same way.
  ld.set(1010, f(K::horzregskip) != 0);
  ld.set(1011, f(K::horzregskip));
  ld.set(1012, f(K::horzlineregister) != 0);
  ld.set(1013, f(K::horzlineregister));
  ld.set(1014, f(K::horzlinereggap));
  ld.set(1015, f(K::horzlineregwidth));
  ld.set(1016, vr != 0);
  ld.set(1017, f(K::resulantuppermargin));
  ld.set(1018, f(K::vertcentralfocus));
  ld.set(1019, f(K::vertaddonly));
  ld.set(1020, f(K::vertregskip) != 0);
  ld.set(1021, f(K::vertregskip));
  ld.set(1022, f(K::vertlineregister) != 0);
  ld.set(1023, f(K::vertlineregister));
  ld.set(1024, f(K::vertlinereggap));
  ld.set(1025, f(K::vertlineregwidth));
  // Dot shading and de-speck.
  bool noise = f(K::deshade) != 0;
  ld.set(1027, noise);
  ld.set(1028, f(K::deshadewidth));
  ld.set(1029, f(K::deshadeheight));
  ld.set(1030, f(K::horzadjust));
  ld.set(1031, f(K::vertadjust));
  ld.set(1032, f(K::maxspecksize));
  ld.set(1033, f(K::protect));
  ld.set(1034, f(K::deshadereportlocation));
  // The sign is the protection flag and the magnitude is the size: -3 loads as size 3 with
  // protection on. A size of 0 cannot carry the flag, so protection then loads as off.
  int dh = f(K::despeckhorizontal), dv = f(K::despeckvertical);
  ld.set(1035, dh != 0 || dv != 0);
  noise = noise || dh != 0 || dv != 0;
  ld.set(1036, std::abs(dh));
  ld.set(1037, dh < 0);
  ld.set(1038, std::abs(dv));
  ld.set(1039, dv < 0);
  int di = f(K::despeckisolated), dw = f(K::despeckisolatedwidth);
  // Either size being nonzero turns the isolated de-speck on, as the record has no separate switch
  // for it.
  ld.set(1040, di != 0 || dw != 0);
  noise = noise || di != 0 || dw != 0;
  ld.set(1041, std::abs(di));
  ld.set(1044, di < 0);
  ld.set(1042, std::abs(dw));
  ld.set(1043, dw < 0);
  // Set last in this group because noise has by now gathered dot shading, de-speck and isolated
  // de-speck. store_to_record writes none of the three while 1026 is off.
  ld.set(1026, noise);
  // Lines.
  int hm = f(K::horzlinemanage), vm = f(K::vertlinemanage);
  ld.set(1045, hm != 0 || vm != 0);
  ld.set(1046, hm != 0);
  ld.set(1053, vm != 0);
  for (int k = 0; k < 6; ++k) {
    ld.set(1047 + k, f(kHorzLineFields[k]));
    ld.set(1054 + k, f(kVertLineFields[k]));
  }
  // Colours.
  int tb = f(K::turnbefore), ta = f(K::turnafter), fw = f(K::fixwhitetext);
  // A turn of 10 or more means reversed colours, so it counts here along with inverse text.
  ld.set(1060, fw != 0 || tb >= 10 || ta >= 10);
  ld.set(1061, fw != 0);
  ld.set(1062, f(K::invheight));
  ld.set(1063, f(K::invwidth));
  ld.set(1064, f(K::invedge));
  ld.set(1065, f(K::invreportlocation));
  ld.set(1066, tb >= 10 || ta >= 10);
  ld.set(1067, tb >= 10);
  ld.set(1068, ta >= 10);
  // Smoothing, with the custom grow-and-erode word cut out of the options.
  std::string rest = options, word;
  // Cutting the word out of rest keeps it from landing in 1112 as well. If it stayed there,
  // store_to_record would find it in the typed text and ignore a later change to 1073.
  extract_option_word(rest, "QZ_DIALATE", true, &word);
  std::string custom = word_value(word);
  ld.text(1073, custom);
  // A custom word alone is enough to switch smoothing on, since store_to_record writes that word
  // only while 1069 is on.
  ld.set(1069, f(K::smooth) != 0 || f(K::dialation) != 0 || f(K::erosion) != 0 || !custom.empty());
  ld.set(1070, f(K::dialation));
  ld.set(1071, f(K::erosion));
  ld.set(1072, f(K::smooth));
  // Manual crop and pad.
  bool cropping = false, neg = false, pos = false;
  for (int k = 0; k < 4; ++k) {
    // Negative is a crop and positive a pad: -150 for the top goes to 1076 as 150, while 40 goes
    // to 1081 as 40.
    int v = f(kChangeFields[k]);
    if (v < 0) ld.set(1076 + k, -v), neg = true;
    if (v > 0) ld.set(1081 + k, v), pos = true;
  }
  ld.set(1075, neg || pos);
  ld.set(1080, pos);
  cropping = neg || pos;
  // Resize and magnification.
  int mw = f(K::magnifywidth), mh = f(K::magnifyheight);
  ld.set(1086, mw != 0 || mh != 0);
  cropping = cropping || mw != 0 || mh != 0;
  ld.set(1087, mw);
  ld.set(1088, mh);
  // The call overwrites word even when nothing matches, so the smoothing word read earlier cannot
  // be taken for a magnification.
  extract_option_word(rest, "QZ_MAG", true, &word);
  std::string mag = word_value(word);
  ld.set(1089, !mag.empty());
  ld.text(1093, mag);
  ld.set(1085, mw != 0 || mh != 0 || !mag.empty());
  // Sub-image.
  int si = f(K::subimage);
  ld.set(1094, si != 0);
  cropping = cropping || si != 0;
  for (int k = 0; k < 5; ++k) ld.set(1095 + k, f(kSubImageFields[k]));
  // Intelligent crop.
  int cb = f(K::cropblack), cw = f(K::cropwhite);
  ld.set(1100, cb != 0 || cw != 0);
  cropping = cropping || cb != 0 || cw != 0;
  ld.set(1101, cb);
  ld.set(1102, cw);
  // Waits until crop, pad, resize, sub-image and intelligent crop have been looked at, because
  // store_to_record needs 1074 on for each of them. Magnification is not counted, as its word is
  // written without that switch.
  ld.set(1074, cropping);
  // Rotation.
  bool manual = (tb > 0 && tb != 10) || (ta > 0 && ta != 10);
  ld.set(1104, manual);
  // Drops the reversal mark: 13 gives turn 3, and 10 gives 0.
  ld.set(1105, tb % 10);
  ld.set(1106, ta % 10);
  int ap = f(K::autoportrait), au = f(K::autoupright);
  // The retain-original flag alone does not turn automatic rotation on.
  ld.set(1107, ap != 0 || au != 0);
  ld.set(1108, ap);
  ld.set(1109, au);
  ld.set(1110, f(K::autorevert));
  ld.set(1103, manual || ap != 0 || au != 0);
  // What is left of the options.
  ld.text(1112, rest);
  // Both cut words are gone from rest here, so an option string that held nothing else leaves this
  // switch off.
  ld.set(1111, !rest.empty());
  // A member of a local object is not moved implicitly on return, so the explicit move saves
  // copying the list.
  return std::move(ld.moved);
}

// ---- the sheet ----

CQZSetPS::CQZSetPS(std::string caption, ui::HWND owner, bool hide_apply, int first_page)
    : PropertySheet(std::move(caption), owner, hide_apply, first_page < 0 ? 0 : static_cast<size_t>(first_page)) {
  // The settings must exist before store_to_pages reads them, and the pages must exist before it
  // fills them.
  register_settings(store_);
  for (int i = 0; i < kAdvancedPageCount; ++i) pages_.push_back(make_advanced_page(i));
  store_to_pages();
}

// The pages are members, destroyed after this body but before the base class's destructor runs, so
// leaving the window to the base would be too late.
CQZSetPS::~CQZSetPS() {
  // The sheet's window goes before the pages it shows.
  DestroyWindow();
}

void CQZSetPS::load(const SettingsRecord& record, const std::string& options) {
  // If the tag is wrong this throws before anything changes, and the pages keep what they showed.
  std::vector<std::string> moved = record_to_store(store_, record, options);
  store_to_pages();
  if (moved.empty()) return;
  std::string text = "These settings were outside their ranges and were set to the nearest allowed value:";
  // The first name follows the colon after a blank; the others are set off by commas.
  for (size_t k = 0; k < moved.size(); ++k) text += (k ? ", " : " ") + moved[k];
  tell(text + ".");
}

// A general pass copies settings to their controls, then the special cases below overwrite some of
// them. Those have to stay after the loop or their values would be lost.
void CQZSetPS::store_to_pages() {
  auto V = [&](std::int32_t id) { return store_.get_long(kSelCurrent, id); };
  for (auto& page : pages_) {
    for (const PageItem& it : page->spec().items) {
      // A setting of 0 marks an item with no store setting behind it.
      if (!it.setting) continue;
      if (it.kind == ItemKind::Text) {
        // Option text is shown up to 255 characters, other texts up to 99.
        size_t cut = it.setting == 1112 ? 255 : 99;
        try {
          page->set_text(it.id, store_.get_text(kSelCurrent, it.setting).substr(0, cut));
        } catch (const SettingsError&) {
          // A failure on the option string is reported and the remaining items are still filled;
          // for another text the exception goes on to the caller.
          if (it.setting != 1112) throw;
          tell(settings_text(701));
        }
      } else {
        page->set_value(it.id, V(it.setting));
      }
    }
  }
  // De-speck sizes as absolute values; an isolated width of 0 shows the height.
  SettingsPage& noise = page(kNoiseAllPage);
  // The store allows -100 to 100 for these sizes, while the page shows the magnitude, with
  // protection as a setting of its own.
  noise.set_value(257, std::abs(V(1036)));
  noise.set_value(258, std::abs(V(1038)));
  if (V(1042) == 0) noise.set_value(kIsoWidth, V(1041));
  SettingsPage& resize = page(kResizePage);
  // 1 selects magnification and 0 the resultant size; pages_to_store reads the radio the same way.
  resize.set_value(kResizeSizeRadio, V(1089) == 1 ? 1 : 0);
  // A side's amount is its crop plus its pad; no crop means Pad.
  SettingsPage& crop = page(kManCropPage);
  // One check box stands for both crop and pad, so either switch ticks it.
  crop.set_value(223, V(1075) == 1 || V(1080) == 1);
  for (int k = 0; k < 4; ++k) {
    int c = V(1076 + k), p = V(1081 + k);
    // With one of the two at 0 the sum is simply the other: crop 0 and pad 40 show 40 with the
    // radio at 1, crop 150 and pad 0 show 150 with the radio at 0.
    crop.set_value(kCropSides[k].edit, c + p);
    crop.set_value(kCropSides[k].crop_radio, c == 0 ? 1 : 0);
  }
}

// Copies the items first, then overwrites the settings that depend on several controls. Those are
// read from the pages, not from the store, so a refused value earlier on does not distort them.
bool CQZSetPS::pages_to_store() {
  bool failed = false;
  // Turns a refusal into a flag, so one bad value does not stop the others from being copied.
  auto put = [&](std::int32_t id, int v) {
    try {
      store_.set_long(kSelCurrent, id, v);
    } catch (const SettingsError&) {
      failed = true;
    }
  };
  for (auto& page : pages_) {
    for (const PageItem& it : page->spec().items) {
      if (!it.setting) continue;
      if (it.kind != ItemKind::Text) {
        put(it.setting, page->value(it.id));
        continue;
      }
      try {
        store_.set_string(kSelCurrent, it.setting, page->text(it.id).c_str());
      } catch (const SettingsError&) {
        // A refused option string gets its own message and does not set the flag, so it does not
        // affect the return value.
        if (it.setting == 1112) tell(settings_text(705));
        else failed = true;
      }
    }
  }
  auto checked = [&](int index, int id) { return page(index).value(id) == 1; };
  // The resize page chooses between a resultant size and magnification.
  bool resize = checked(kResizePage, kResizeActive);
  // One check box and one radio drive two switches, so resultant size and magnification are not
  // both on. Any choice other than 1 counts as size.
  int choice = page(kResizePage).value(kResizeSizeRadio);
  put(1086, resize && choice != 1);
  put(1089, resize && choice == 1);
  // Each side's amount is a crop or a pad; the other is 0.
  SettingsPage& crop = page(kManCropPage);
  bool crop_on = crop.value(223) == 1;
  put(1075, crop_on);
  put(1080, crop_on);
  // An amount of 40 for the top with Pad chosen stores 1076 = 0 and 1081 = 40. Clearing the other
  // side matters because both switches follow the same check box and store_to_record nets the two
  // amounts.
  for (int k = 0; k < 4; ++k) {
    bool pad = crop.value(kCropSides[k].crop_radio) == 1;
    int amount = crop.value(kCropSides[k].edit);
    put(1076 + k, pad ? 0 : amount);
    put(1081 + k, pad ? amount : 0);
  }
  // The derived switches.
  put(1004, checked(kHorzRegisterPage, 260) || checked(kHorzRegisterPage, 231) ||
                checked(kVertRegisterPage, 261) || checked(kVertRegisterPage, 232));
  // A master switch is on when a feature under it is; otherwise store_to_record would drop
  // features the user had ticked.
  put(1026, checked(kNoiseAllPage, 203) || checked(kNoiseAllPage, 205) || checked(kNoiseAllPage, 197));
  put(1045, checked(kLinesPage, 213) || checked(kLinesPage, 242));
  put(1060, checked(kInversePage, 217) || checked(kManInverseTextPage, 222));
  // Uses the resize check box whichever way the radio stands, so magnification turns the cropping
  // switch on here too.
  put(1074, crop_on || resize || checked(kSubImagePage, 238) || checked(kCropPage, 202));
  put(1103, checked(kRotatePage, 224) || checked(kAutoRotatePage, 198));
  if (failed) tell(settings_text(708));
  return !failed;
}

void CQZSetPS::reset_to_defaults() {
  // The pages hold their own copies of the values, so they are refilled afterwards, which also
  // overwrites edits not yet copied to the store.
  store_.reset_all();
  store_to_pages();
}

void CQZSetPS::add_page(int index) {
  // Cleared even when the page is already in, since the call itself means the caller chooses the
  // pages. The index must be that of a page built in the constructor.
  all_pages_ = false;
  // Asking twice for the same page adds it once.
  if (added_[static_cast<size_t>(index)]) return;
  added_[static_cast<size_t>(index)] = true;
  AddPage(pages_[static_cast<size_t>(index)].get());
}

int CQZSetPS::run() {
  // Tested once before the loop, because the first add_page call clears the flag.
  if (all_pages_)
    for (int i = 0; i < kAdvancedPageCount; ++i) add_page(i);
  int result = DoModal();
  // The pages are read before they are taken off the sheet; with any other result this step leaves
  // the store alone.
  if (result == ui::IDOK) pages_to_store();
  // Choices made with add_page last for one run; the next one opens with the full set unless pages
  // are chosen again.
  all_pages_ = true;
  for (int i = kAdvancedPageCount - 1; i >= 0; --i) {
    if (!added_[static_cast<size_t>(i)]) continue;
    // A page's position in the sheet depends on which pages were added and in what order, so it is
    // found by its pointer and not by i.
    for (size_t k = 0; k < GetPageCount(); ++k)
      if (GetPage(k) == pages_[static_cast<size_t>(i)].get()) RemovePage(k);
    added_[static_cast<size_t>(i)] = false;
  }
  return result;
}

}  // namespace qz::app
