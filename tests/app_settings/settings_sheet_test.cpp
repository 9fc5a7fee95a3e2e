// The named settings of the sheet and their mapping onto the settings
// record and the option words, both ways.
#include <gtest/gtest.h>

#include <random>

#include "app/settings/settings_sheet.h"
#include "scripted.h"

namespace qz::app {
namespace {

using K = RecordKey;

// One expected row of the sheet's table. A non-null text is what marks a text setting for the test
// below, which then skips def, min and max; the rows must stand in the order in which
// register_settings adds the settings.
struct Documented {
  int id;
  const char* name;
  int def, min, max;  // min > max: a text setting (def unused)
  const char* text;
};

// The table as documented, copied by hand (not from the code).
const Documented kTable[] = {
    {1000, "DeSkewActive", 0, 0, 1, nullptr}, {1001, "DeSkewMinDetectLength", 300, 0, 20000, nullptr},
    {1002, "DeSkewMaxAcceptableSkew", 250, 0, 20000, nullptr}, {1003, "DeSkewCharacterProtection", 0, 0, 1, nullptr},
    {1004, "RegisterActive", 0, 0, 1, nullptr}, {1005, "HorzRegisterActive", 0, 0, 1, nullptr},
    {1006, "HorzRegisterResultantLeftMargin", 150, -20000, 20000, nullptr},
    {1007, "HorzRegisterCentralFocus", 0, 0, 1, nullptr}, {1008, "HorzRegisterAddOnly", 0, 0, 1, nullptr},
    {1009, "HorzRegisterIgnoreHoles", 0, 0, 1, nullptr}, {1010, "HorzRegisterSkipActive", 0, 0, 1, nullptr},
    {1011, "HorzRegisterSkipDistance", 0, 0, 20000, nullptr}, {1012, "HorzRegisterToLineActive", 0, 0, 1, nullptr},
    {1013, "HorzRegisterToLineMinLineLength", 300, 0, 20000, nullptr},
    {1014, "HorzRegisterToLineMaxLineGap", 2, 0, 100, nullptr},
    {1015, "HorzRegisterToLineMaxLineThickness", 22, 0, 100, nullptr}, {1016, "VertRegisterActive", 0, 0, 1, nullptr},
    {1017, "VertRegisterResultantTopMargin", 150, -20000, 20000, nullptr},
    {1018, "VertRegisterCentralFocus", 0, 0, 1, nullptr}, {1019, "VertRegisterAddOnly", 0, 0, 1, nullptr},
    {1020, "VertRegisterSkipActive", 0, 0, 1, nullptr}, {1021, "VertRegisterSkipDistance", 0, 0, 20000, nullptr},
    {1022, "VertRegisterToLineActive", 0, 0, 1, nullptr},
    {1023, "VertRegisterToLineMinLineLength", 300, 0, 20000, nullptr},
    {1024, "VertRegisterToLineMinLineGap", 2, 0, 100, nullptr},
    {1025, "VertRegisterToLineMinLineThickness", 20, 0, 100, nullptr}, {1026, "NoiseRemovalActive", 0, 0, 1, nullptr},
    {1027, "DotShadingActive", 0, 0, 1, nullptr}, {1028, "DotShadingMinAreaWidth", 300, 0, 20000, nullptr},
    {1029, "DotShadingMinAreaHeight", 50, 0, 20000, nullptr}, {1030, "DotShadingHorzSizeAdjust", 0, -100, 100, nullptr},
    {1031, "DotShadingVertSizeAdjust", 0, -100, 100, nullptr}, {1032, "DotShadingMaxDotSize", 5, 0, 100, nullptr},
    {1033, "DotShadingCharacterProtection", 0, 0, 3, nullptr}, {1034, "DotShadingReport", 0, 0, 1, nullptr},
    {1035, "DeSpeckActive", 0, 0, 1, nullptr}, {1036, "DeSpeckHorizontalSize", 0, -100, 100, nullptr},
    {1037, "DeSpeckHorizontalProtection", 0, 0, 1, nullptr}, {1038, "DeSpeckVerticalSize", 0, -100, 100, nullptr},
    {1039, "DeSpeckVerticalProtection", 0, 0, 1, nullptr}, {1040, "IsolatedDeSpeckActive", 0, 0, 1, nullptr},
    {1041, "IsolatedDeSpeckHeight", 0, 0, 100, nullptr}, {1042, "IsolatedDeSpeckWidth", 0, 0, 100, nullptr},
    {1043, "IsolatedDeSpeckHeightORWidth", 0, 0, 1, nullptr},
    {1044, "IsolatedDeSpeckDiagonalProtection", 0, 0, 1, nullptr}, {1045, "LineRemovalActive", 0, 0, 1, nullptr},
    {1046, "HorzLineRemovalActive", 0, 0, 1, nullptr}, {1047, "HorzLineRemovalMinLineLength", 150, 0, 20000, nullptr},
    {1048, "HorzLineRemovalMaxLineThickness", 22, 0, 100, nullptr},
    {1049, "HorzLineRemovalMaxLineGap", 1, 0, 50, nullptr}, {1050, "HorzLineRemovalEdgeCleaning", 2, 0, 100, nullptr},
    {1051, "HorzLineRemovalCharacterRepair", 20, 0, 100, nullptr},
    {1052, "HorzLineRemovalOptions", 0, 0, 2, nullptr}, {1053, "VertLineRemovalActive", 0, 0, 1, nullptr},
    {1054, "VertLineRemovalMinLineLength", 125, 0, 20000, nullptr},
    {1055, "VertLineRemovalMaxLineThickness", 20, 0, 100, nullptr},
    {1056, "VertLineRemovalMaxLineGap", 1, 0, 50, nullptr}, {1057, "VertLineRemovalEdgeCleaning", 2, 0, 100, nullptr},
    {1058, "VertLineRemovalCharacterRepair", 20, 0, 100, nullptr},
    {1059, "VertLineRemovalOptions", 0, 0, 2, nullptr}, {1060, "ColorChangesActive", 0, 0, 1, nullptr},
    {1061, "InverseTextActive", 0, 0, 1, nullptr}, {1062, "InverseTextMinAreaHeight", 50, 0, 20000, nullptr},
    {1063, "InverseTextMinAreaWidth", 300, 0, 20000, nullptr}, {1064, "InverseTextMinBlackOnEdges", 10, 0, 100, nullptr},
    {1065, "InverseTextReport", 0, 0, 1, nullptr}, {1066, "ReverseColorsActive", 0, 0, 1, nullptr},
    {1067, "ReverseColorsBeforeProcessing", 0, 0, 1, nullptr},
    {1068, "ReverseColorsAfterProcessing", 0, 0, 1, nullptr}, {1069, "SmoothingActive", 0, 0, 1, nullptr},
    {1070, "SmoothingGrow", 0, 0, 100, nullptr}, {1071, "SmoothingErode", 0, 0, 100, nullptr},
    {1072, "SmoothingSandAndFill", 0, 0, 100, nullptr}, {1073, "SmoothingCustomGrowAndErode", 0, 1, 0, ""},
    {1074, "CroppingActive", 0, 0, 1, nullptr}, {1075, "ManualCropActive", 0, 0, 1, nullptr},
    {1076, "ManualCropTop", 0, 0, 20000, nullptr}, {1077, "ManualCropBottom", 0, 0, 20000, nullptr},
    {1078, "ManualCropLeft", 0, 0, 20000, nullptr}, {1079, "ManualCropRight", 0, 0, 20000, nullptr},
    {1080, "ManualPadActive", 0, 0, 1, nullptr}, {1081, "ManualPadTop", 0, 0, 20000, nullptr},
    {1082, "ManualPadBottom", 0, 0, 20000, nullptr}, {1083, "ManualPadLeft", 0, 0, 20000, nullptr},
    {1084, "ManualPadRight", 0, 0, 20000, nullptr}, {1085, "ResizingActive", 0, 0, 1, nullptr},
    {1086, "ResizeActive", 0, 0, 1, nullptr}, {1087, "ResizeResultantWidth", 2550, 0, 20000, nullptr},
    {1088, "ResizeResultantHeight", 3300, 0, 20000, nullptr}, {1089, "MagnifyActive", 0, 0, 1, nullptr},
    {1090, "MagnifyNumerator", 1, -10000000, 10000000, nullptr}, {1091, "MagnifyDenomenator", 1, 1, 10000000, nullptr},
    {1093, "MagnifyString", 0, 1, 0, ""}, {1094, "SubImageActive", 0, 0, 1, nullptr},
    {1095, "SubImageTop", 0, 0, 20000, nullptr}, {1096, "SubImageBottom", 600, 0, 20000, nullptr},
    {1097, "SubImageLeft", 0, 0, 20000, nullptr}, {1098, "SubImageRight", 600, 0, 20000, nullptr},
    {1099, "SubImagePad", 10, 0, 20000, nullptr}, {1100, "IntelligentCropActive", 0, 0, 1, nullptr},
    {1101, "IntelligentCropBlackCrop", 1, 0, 1, nullptr}, {1102, "IntelligentCropWhiteCrop", 0, 0, 20000, nullptr},
    {1103, "RotationActive", 0, 0, 1, nullptr}, {1104, "ManualRotationActive", 0, 0, 1, nullptr},
    {1105, "ManualRotationBeforeProcessing", 0, 0, 13, nullptr},
    {1106, "ManualRotationAfterProcessing", 0, 0, 13, nullptr}, {1107, "AutoRotateActive", 0, 0, 1, nullptr},
    {1108, "AutoRotatePortrait", 1, 0, 1, nullptr}, {1109, "AutoRotateUpsideDown", 1, 0, 1, nullptr},
    {1110, "AutoRotateRetainOriginal", 0, 0, 1, nullptr}, {1111, "StringOptionsActive", 0, 0, 1, nullptr},
    {1112, "StringOptions", 0, 1, 0, "QZPAGE=1"},
};

TEST(SettingsTable, EveryIdNameDefaultAndRange) {
  SettingsStore s;
  register_settings(s);
  // The ids run from 1000 to 1112, which would be 113 numbers, but 1092 is not used, so 112
  // settings remain. Both counts must hold before the loop indexes kTable by the store's
  // positions.
  ASSERT_EQ(s.count(), 112);
  ASSERT_EQ(std::size(kTable), 112u);
  for (int i = 0; i < s.count(); ++i) {
    const Documented& d = kTable[i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(s.id_at(i), d.id);
    EXPECT_EQ(s.name_at(i), d.name);
    if (d.text) {
      // Kind 2 is a text setting. It has no range to compare, as asking a text for its minimum
      // throws.
      EXPECT_EQ(s.get_long(kSelKind, d.id), 2);
      EXPECT_EQ(s.get_text(kSelDefault, d.id), d.text);
    } else {
      EXPECT_EQ(s.get_long(kSelDefault, d.id), d.def);
      EXPECT_EQ(s.get_long(kSelMinimum, d.id), d.min);
      EXPECT_EQ(s.get_long(kSelMaximum, d.id), d.max);
    }
  }
}

// The fresh sheet's record, byte offsets and values written out by hand.
TEST(SettingsRecordMapping, FreshSheetGolden) {
  SettingsStore s;
  register_settings(s);
  // The starting text proves that the call overwrites options even when there is nothing to put in
  // it. StringOptionsActive is 0 on a fresh sheet, so the default text QZPAGE=1 is held back and
  // the result is empty.
  std::string options = "unchanged";
  SettingsRecord r = store_to_record(s, &options);
  std::array<std::uint8_t, kRecordSize> expect{};
  // Pairs of byte offset and 16-bit value; every byte not listed must be zero. Numbers of parts
  // that are switched off are still written, such as the 300 at offset 3 while DeSkewActive is 0.
  // The resize defaults 2550 and 3300 are not, so offsets 218 and 220 stay zero.
  const std::pair<int, int> words[] = {
      {0, 210},  {3, 300},  {5, 250},   {18, 150},  {28, 22},  {30, 2},   {37, 150}, {45, 20},
      {47, 2},   {54, 150}, {56, 22},   {58, 1},    {60, 2},   {62, 20},  {75, 125}, {77, 20},
      {79, 1},   {81, 2},   {83, 20},   {96, 50},   {98, 300}, {100, 10}, {113, 50}, {115, 300},
      {117, 5},  {138, 600}, {142, 600}, {144, 10}};
  for (auto [at, v] : words) {
    // Low byte first: 300 is 0x012C, so offset 3 gets 0x2C and offset 4 gets 0x01.
    expect[static_cast<size_t>(at)] = static_cast<std::uint8_t>(v & 0xFF);
    expect[static_cast<size_t>(at) + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  EXPECT_EQ(r.bytes(), expect);
  EXPECT_EQ(options, "");
}

// Extraction takes the first word that begins with the key, matching case, and returns it with its
// key and value together. A second word with the same key stays behind in the options.
TEST(SettingsRecordMapping, OptionWordExtraction) {
  struct Case {
    const char* options;
    const char* key;
    // When true the word is removed from the options and the gaps between the remaining words
    // close to single spaces; when false the options are only read and stay as they were.
    bool cut;
    const char* word;
    const char* rest;
  };
  const Case cases[] = {
      {"QZ_MAG=2 QZPAGE=1", "QZ_MAG", true, "QZ_MAG=2", "QZPAGE=1"},
      {"QZPAGE=1 QZ_MAG=2", "QZ_MAG", true, "QZ_MAG=2", "QZPAGE=1"},
      {"  a   QZ_MAG=2   b ", "QZ_MAG", true, "QZ_MAG=2", "a b"},
      {"qz_mag=2", "QZ_MAG", true, "", "qz_mag=2"},
      {"QZ_MAG=1 QZ_MAG=2", "QZ_MAG", true, "QZ_MAG=1", "QZ_MAG=2"},
      {"x QZ_MAG=2", "QZ_MAG", false, "QZ_MAG=2", "x QZ_MAG=2"},
      {"", "QZ_MAG", true, "", ""},
      {"QZ_DIALATE=V2H2", "QZ_DIALATE", true, "QZ_DIALATE=V2H2", ""},
  };
  for (const Case& c : cases) {
    // The stale text must be gone after each call, so a search without a match is seen to empty
    // the output, as with qz_mag=2.
    std::string o = c.options, w = "stale";
    int n = extract_option_word(o, c.key, c.cut, &w);
    EXPECT_EQ(w, c.word) << c.options;
    // The result is the length of the extracted word, and therefore 0 when there is no match.
    EXPECT_EQ(n, static_cast<int>(w.size()));
    EXPECT_EQ(o, c.rest) << c.options;
  }
  // The word is 7 + 400 = 407 characters long, and the extracted length stops at 255.
  std::string longword = "QZ_MAG=" + std::string(400, '7');
  std::string w;
  EXPECT_EQ(extract_option_word(longword, "QZ_MAG", true, &w), 255);
}

// The steps share the store named back, and each load works on what the previous one left there.
// The checks thus also show that a load replaces earlier settings instead of adding to them.
TEST(SettingsRecordMapping, EdgeCases) {
  SettingsStore s;
  register_settings(s);
  std::string o;
  // Reverse colours before processing, no rotation.
  s.set_long(kSelCurrent, 1066, 1);
  // Both the reversal switch 1066 and its before-processing choice 1067 are on, while the rotation
  // settings keep their default of 0. That combination is stored as 10 in the same field that
  // carries the rotation.
  s.set_long(kSelCurrent, 1067, 1);
  SettingsRecord r = store_to_record(s, &o);
  EXPECT_EQ(r.get(K::turnbefore), 10);
  SettingsStore back;
  register_settings(back);
  // An empty result means that no setting had to be moved to a bound.
  EXPECT_TRUE(record_to_store(back, r, "").empty());
  // Loading 10 must not be taken for a rotation: the reversal comes back, and both the manual
  // rotation switch and the one for the whole rotation group stay off.
  EXPECT_EQ(back.get_long(kSelCurrent, 1104), 0);
  EXPECT_EQ(back.get_long(kSelCurrent, 1067), 1);
  EXPECT_EQ(back.get_long(kSelCurrent, 1103), 0);
  // A magnification word and the page word.
  record_to_store(back, SettingsRecord(), "QZ_MAG=2 QZPAGE=1");
  // The value lands in 1093 without its key and turns on both the magnify switch 1089 and its
  // group switch 1085. What is left of the options goes to 1112 and turns on 1111.
  EXPECT_EQ(back.get_long(kSelCurrent, 1089), 1);
  EXPECT_EQ(back.get_text(kSelCurrent, 1093), "2");
  EXPECT_EQ(back.get_text(kSelCurrent, 1112), "QZPAGE=1");
  EXPECT_EQ(back.get_long(kSelCurrent, 1111), 1);
  EXPECT_EQ(back.get_long(kSelCurrent, 1085), 1);
  // A word without a value is cut and gives nothing.
  record_to_store(back, SettingsRecord(), "QZ_DIALATE= QZ_MAG=");
  // The load before this one had turned 1089 and 1111 on. Both valueless words are cut, so no text
  // remains for 1112 and its switch goes off as well.
  EXPECT_EQ(back.get_long(kSelCurrent, 1069), 0);
  EXPECT_EQ(back.get_long(kSelCurrent, 1089), 0);
  EXPECT_EQ(back.get_long(kSelCurrent, 1111), 0);
  // A record with another tag is refused and changes nothing.
  back.set_long(kSelCurrent, 1001, 77);
  SettingsRecord bad;
  // Records carry the tag 210; any field values beside a different tag must be ignored.
  bad.set_tag(211);
  bad.set(K::mindetectlength, 5);
  try {
    record_to_store(back, bad, "QZ_MAG=3");
    ADD_FAILURE() << "no exception";
  } catch (const SettingsError& e) {
    EXPECT_EQ(e.code(), kSettingBadRecord);
  }
  EXPECT_EQ(back.get_long(kSelCurrent, 1001), 77);
  // The options passed with the bad record held QZ_MAG=3. An empty 1093 shows that the tag is
  // checked before the option words are applied.
  EXPECT_EQ(back.get_text(kSelCurrent, 1093), "");
}

// A value outside its setting's range goes to the nearest bound, is named,
// and every later field still loads.
TEST(SettingsRecordMapping, OutOfRangeFieldsLoadAtTheirBounds) {
  SettingsStore s;
  register_settings(s);
  SettingsRecord r;
  // 200 - 256 = -56, which lies below the range 0 to 100 of setting 1014 and so loads as 0.
  r.set(K::horzlinereggap, -56);  // a gap of 200 read back as 8 bits
  // Above the maximum of 20000 for setting 1102, so this one moves down instead of up.
  r.set(K::cropwhite, 30000);
  r.set(K::autoportrait, 1);
  // This field lies behind both bad ones in the record. Reading 640 rather than the default 2550
  // at the end shows that the load went on past them.
  r.set(K::magnifywidth, 640);
  std::vector<std::string> moved = record_to_store(s, r, "");
  // The result holds the settings' names, not the record's keys, and lists them in the order in
  // which the fields were met.
  EXPECT_EQ(moved, (std::vector<std::string>{"HorzRegisterToLineMaxLineGap", "IntelligentCropWhiteCrop"}));
  EXPECT_EQ(s.get_long(kSelCurrent, 1014), 0);
  EXPECT_EQ(s.get_long(kSelCurrent, 1102), 20000);
  EXPECT_EQ(s.get_long(kSelCurrent, 1108), 1);
  EXPECT_EQ(s.get_long(kSelCurrent, 1087), 640);
  // The sheet names them in one message.
  ui::testing::Scripted ui("answer OK\n");
  // The answer has to be ready before load() opens its message box. The local variable ui hides
  // the namespace of that name, but a name in front of :: is looked up among namespaces and types,
  // so ui::IDOK still compiles.
  ui.boxes.answer(ui::IDOK);
  CQZSetPS sheet;
  sheet.load(r, "");
  // Exactly one box although two settings moved; the check must stop the test here because the
  // next line reads the first box.
  ASSERT_EQ(ui.boxes.boxes().size(), 1u);
  EXPECT_NE(ui.boxes.boxes()[0].text.find("HorzRegisterToLineMaxLineGap, IntelligentCropWhiteCrop"),
            std::string::npos);
}

TEST(SettingsRecordMapping, NoOptionWordIsDropped) {
  SettingsStore s;
  register_settings(s);
  // Far longer than the 255 characters an extracted word is limited to, so a fixed-size buffer on
  // the way out would show as lost text.
  std::string big(4000, 'x');
  // Each of the three parts needs its own switch: 1111 for the free text, 1089 for the
  // magnification and 1069 for the smoothing text. The group switch 1085 stays off, and the
  // magnification word is expected all the same.
  s.set_long(kSelCurrent, 1111, 1);
  s.set_string(kSelCurrent, 1112, big.c_str());
  s.set_long(kSelCurrent, 1089, 1);
  s.set_string(kSelCurrent, 1093, "1.5");
  s.set_long(kSelCurrent, 1069, 1);
  s.set_string(kSelCurrent, 1073, "V2H2");
  std::string o;
  store_to_record(s, &o);
  // The free text comes first, then QZ_MAG, then QZ_DIALATE, joined by single spaces. The two
  // settings hold bare values, and the keys are put back in front of them here.
  EXPECT_EQ(o, big + " QZ_MAG=1.5 QZ_DIALATE=V2H2");
}

// Random in-range records and option strings: loading what the store made
// and making it again gives the same record and options.
TEST(SettingsRecordMapping, RoundTripOfRandomRecords) {
  // A fixed seed makes a failing round repeatable with the same standard library. The
  // distribution's algorithm is left to the library, so another one may draw different values.
  std::mt19937 rng(36);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 120; ++round) {
    SettingsRecord r;
    for (const RecordField& f : record_fields()) {
      int v;
      // Each field is drawn from the range its setting accepts. A wider draw would be moved to a
      // bound on loading and fail the check for an empty result below.
      switch (f.key) {
        case K::resultantleftmargin:
        case K::resulantuppermargin: v = pick(-20000, 20000); break;
        case K::horzadjust:
        case K::vertadjust:
        case K::despeckhorizontal:
        case K::despeckvertical:
        case K::despeckisolated:
        case K::despeckisolatedwidth: v = pick(-100, 100); break;
        case K::protect: v = pick(0, 3); break;
        case K::horzreport:
        case K::vertreport: v = pick(0, 2); break;
        case K::turnbefore:
        case K::turnafter: v = pick(0, 13); break;
        case K::horzmaxlinegap:
        case K::vertmaxlinegap: v = pick(0, 50); break;
        case K::changetop:
        case K::changebottom:
        case K::changeleft:
        // Both signs are drawn for the four edge changes, and either one must load without a
        // setting being moved.
        case K::changeright: v = pick(-20000, 20000); break;
        default: {
          bool small = f.width == 1 || std::string(f.name).find("center") != std::string::npos;
          // These fields are two bytes wide yet hold just 0 or 1, so their width does not give
          // them away as switches and they are listed by name.
          static const char* kOnOff[] = {"horzcentralfocus", "horzaddonly", "horzignoreholes", "vertcentralfocus",
                                         "vertaddonly", "deskewprotect", "invreportlocation",
                                         "deshadereportlocation", "autoportrait", "autoupright", "autorevert",
                                         "cropblack"};
          for (const char* n : kOnOff) small = small || std::string(f.name) == n;
          // The settings behind these fields end at 100, so the general draw up to 20000 would be
          // out of range for them.
          static const char* kHundred[] = {"horzlineregwidth", "horzlinereggap", "vertlineregwidth",
                                           "vertlinereggap", "horzmaxlinewidth", "horzcleanwidth",
                                           "horzreconstructwidth", "vertmaxlinewidth", "vertcleanwidth",
                                           "vertreconstructwidth", "invedge", "maxspecksize", "smooth",
                                           "dialation", "erosion"};
          bool hundred = false;
          for (const char* n : kHundred) hundred = hundred || std::string(f.name) == n;
          // The switch test wins over the list of hundreds, and whatever is in neither group may
          // go up to 20000.
          v = small ? pick(0, 1) : hundred ? pick(0, 100) : pick(0, 20000);
          // About one draw in three is replaced by zero. Otherwise a field with 20001 possible
          // values would hardly ever be zero, and the cases with a part switched off would go
          // untested.
          if (pick(0, 2) == 0) v = 0;
        }
      }
      r.set(f.key, v);
    }
    std::string options;
    // Two of the words have settings of their own, QZ_MAG and QZ_DIALATE; the others must survive
    // as free text, including Z, which has no equals sign.
    const char* words[] = {"QZPAGE=3", "QZ_MAG=1.25", "QZ_DIALATE=V2H2v1", "QZBLACK=5", "Z"};
    // Each word is left in or out at even odds with one or two spaces before it, so leading and
    // doubled spaces occur, as do empty options.
    for (const char* w : words)
      if (pick(0, 1)) options += std::string(pick(1, 2), ' ') + w;
    SettingsStore a;
    register_settings(a);
    EXPECT_TRUE(record_to_store(a, r, options).empty());
    std::string o1;
    // The first pass is not compared with the input, because it may bring the options into a
    // standard form: extraction closes up doubled spaces, and a QZ_MAG word ahead of free text
    // moves behind it. The second pass must then change nothing.
    SettingsRecord x = store_to_record(a, &o1);
    SettingsStore b;
    register_settings(b);
    EXPECT_TRUE(record_to_store(b, x, o1).empty());
    std::string o2;
    SettingsRecord y = store_to_record(b, &o2);
    // Stops at the first round that differs; the traced number and options are enough to find the
    // case again.
    ASSERT_EQ(x, y) << "round " << round;
    ASSERT_EQ(o1, o2) << "round " << round << " options " << options;
  }
}

}  // namespace
}  // namespace qz::app
