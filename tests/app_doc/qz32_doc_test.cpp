// The document: settings files (key order, widths and the 8-bit keys, a
// written file equal to a golden byte for byte, the library's reader
// agreeing on every field), opening by section kind, saving with ".ini",
// novice fit condition by condition, the unnamed settings' round trip
// through the profile, and the editors under the script backend.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/doc/qz32_doc.h"
#include "app/shell/output_names.h"
#include "include/qz40m32.h"
#include "scripted.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using K = RecordKey;
using ui::testing::read_file;
using ui::testing::TempDir;
using ui::testing::write_file;

// The two paths hang on macros set by the build: the first names the file compared byte for byte,
// the second a directory whose entries are all read as settings files.
const std::string kGolden = std::string(QZ_DOC_TEST_DIR) + "/golden/settings.ini";
const std::string kExamples = std::string(QZ_SOURCE_DIR) + "/examples/settings";

// A profile in the test's own directory.
struct Profile {
  // The members depend on this order: path is made from dir, and the lookup in profile reads path.
  // Being destroyed in reverse, profile goes before the directory it writes into.
  TempDir dir;
  std::string path = dir.file("QZ32.ini");
  // Just the name QZ32_PROFILE gets an answer and other names get null. The lambda holds the
  // address of this object, so a Profile has to stay where it was built; a copy would still read
  // the path of the first one.
  ui::AppProfile profile{[this](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? path.c_str() : nullptr;
  }};
};

// Every field a different value, negatives and the widest values included.
SettingsRecord distinct_record() {
  SettingsRecord r;
  // The counter runs over all fields, not over those of one width, so a field's value depends on
  // its place in record_fields(). Adding or moving a field changes the values after it, and the
  // golden file has to change with them.
  int i = 0;
  for (const RecordField& f : record_fields()) {
    ++i;
    // One-byte fields alternate between 1 and 0. The others take a negative value at each third
    // place: a wide field in place 1 gets 411, in place 2 gets 822 and in place 3 gets -111.
    if (f.width == 1) r.set(f.key, i % 2);
    else r.set(f.key, i % 3 == 0 ? -i * 37 : i * 411);
  }
  // These two set the ends of the signed 16-bit range, which the loop's values are not sure to
  // reach.
  r.set(K::resultantleftmargin, -32768);
  r.set(K::resulantuppermargin, 32767);
  // The four keys read back as 8 bits hold 8-bit values.
  r.set(K::horzlineregwidth, 127);
  // The loop's value would not do for such a key: 411 is 256 + 155, so it would come back as 155 -
  // 256 = -101 and the comparison of the record read back with the one written would fail.
  r.set(K::horzlinereggap, -5);
  r.set(K::vertlineregwidth, 12);
  r.set(K::vertlinereggap, -128);
  return r;
}

TEST(SettingsFile, WrittenFileEqualsTheGoldenByteForByte) {
  TempDir dir;
  std::string file = dir.file("written.ini");
  ASSERT_TRUE(write_settings_file(file, distinct_record(), "QZ_RMBLOB=400 QZTIME=5"));
  // Comparing the raw bytes also catches a change in key order, spelling or line ends, which a
  // comparison of parsed values would let through.
  EXPECT_EQ(read_file(file), read_file(kGolden));
  // Read back, every field and the option string are what was written.
  SettingsRecord back;
  std::string options;
  ASSERT_TRUE(read_settings_file(file, &back, &options));
  EXPECT_EQ(back, distinct_record());
  EXPECT_EQ(options, "QZ_RMBLOB=400 QZTIME=5");
}

TEST(SettingsFile, KeysAreTheRecordsFieldsOnce) {
  // One flag for each field, indexed by the numeric value of its RecordKey, so those values have
  // to stay below kRecordFieldCount.
  std::vector<bool> seen(kRecordFieldCount);
  for (const char* key : settings_file_keys()) {
    const RecordField* f = find_record_field(key);
    // The fatal form is needed here, because f is dereferenced on the next lines.
    ASSERT_NE(f, nullptr) << key;
    EXPECT_FALSE(seen[size_t(f->key)]) << key;
    seen[size_t(f->key)] = true;
  }
}

// Each line is parsed alone from memory, so the cases need no file. The folding to 8 bits goes 200
// - 256 = -56, 300 - 256 = 44 and -129 + 256 = 127; cropwhite folds at 16 bits instead, 70000 -
// 65536 = 4464.
TEST(SettingsFile, ValuesAsRead) {
  struct Case {
    const char* line;
    K key;
    int value;
  } cases[] = {
      {"horzlinereggap=200", K::horzlinereggap, -56},  // the low 8 bits, sign-extended
      {"vertlineregwidth=300", K::vertlineregwidth, 44},
      {"horzlineregwidth=-129", K::horzlineregwidth, 127},
      {"vertlinereggap=127", K::vertlinereggap, 127},
      {"mindetectlength=200", K::mindetectlength, 200},  // a 16-bit key keeps it
      {"cropwhite=70000", K::cropwhite, 70000 - 65536},
      {"TextDeskew = 1", K::textdeskew, 1},  // keys without regard to case
      {"deshade=", K::deshade, 0},
      {"invheight=12abc", K::invheight, 12},
  };
  for (const Case& c : cases) {
    // The string starts out filled, so that an empty result shows the reader cleared it and did
    // not merely leave it alone.
    std::string options = "untouched";
    // The section is written in lower case here and as [Clarvex] elsewhere, so this also holds the
    // reader to finding it without regard to case.
    SettingsRecord r = settings_from_ini(ui::IniDocument::parse(std::string("[clarvex]\n") + c.line + "\n"), &options);
    EXPECT_EQ(r.get(c.key), c.value) << c.line;
    EXPECT_EQ(r.tag(), kRecordTag);
    EXPECT_EQ(options, "") << "a missing options key reads empty";
  }
}

TEST(SettingsFile, LongOptionStringIsReadWhole) {
  TempDir dir;
  std::string file = dir.file("long.ini");
  std::string options;
  // The loop gives 413 characters and the last word adds 10, so the string is 423 long, well past
  // the 300 asserted below.
  for (int i = 0; i < 40; ++i) options += "WORD" + std::to_string(i) + "=" + std::to_string(i * 7) + " ";
  options += "QZ_MAG=1.5";
  ASSERT_GT(options.size(), 300u);
  ASSERT_TRUE(write_settings_file(file, SettingsRecord(), options));
  SettingsRecord r;
  std::string back;
  ASSERT_TRUE(read_settings_file(file, &r, &back));
  EXPECT_EQ(back, options);
}

TEST(SettingsFile, WritingKeepsTheRestOfTheFileAndRefusesALineBreak) {
  TempDir dir;
  std::string file = dir.file("job.ini");
  // The text mixes what a write must keep (a comment, a foreign section, a blank line and the
  // unknown key mine) with textdeskew, which it must set.
  const std::string before = "; my notes\n[Clarvex 4.0 Batch Fixing]\nInput=a.tif\n\n[Clarvex]\ntextdeskew=0\nmine=7\n";
  write_file(file, before);
  ASSERT_TRUE(write_settings_file(file, distinct_record(), "A=1"));
  std::string after = read_file(file);
  // The first 59 characters are the note (11), the job section's header (27), its Input line (12),
  // the blank line (1) and the opening "[Clarvex" (8). All of it stands before the first settings
  // key, so a write may not move or reformat it.
  EXPECT_EQ(after.compare(0, 59, before.substr(0, 59)), 0) << after;
  EXPECT_NE(after.find("mine=7\n"), std::string::npos);
  ui::IniDocument ini = ui::IniDocument::parse(after);
  EXPECT_EQ(ini.get("Clarvex 4.0 Batch Fixing", "Input"), "a.tif");
  std::string options;
  EXPECT_EQ(settings_from_ini(ini, &options), distinct_record());
  // An option string that no profile line can hold leaves the file as it was.
  EXPECT_FALSE(write_settings_file(file, SettingsRecord(), "A=1\nB=2"));
  // A refused write has to be decided before the file is touched; comparing with the text after
  // the good write shows that not even a part of the new record went in.
  EXPECT_EQ(read_file(file), after);
  SettingsRecord r;
  EXPECT_FALSE(read_settings_file(dir.file("missing.ini"), &r, &options));
}

// The library's control-file reader and the document take the same record
// and option string from the example files and from random ones.
void expect_same_as_library(const std::string& file) {
  SettingsRecord ours;
  std::string options;
  // A fatal assertion leaves only this helper, not the test that called it, so the caller goes on
  // to its next file. That is why the messages carry the file name.
  ASSERT_TRUE(read_settings_file(file, &ours, &options)) << file;
  std::vector<uint8_t> theirs(kRecordSize);
  std::vector<char> their_options(4096);
  // The size goes in as a 16-bit integer, so the buffer may not grow past 32767 characters. A
  // return of 0 means the file was read.
  ASSERT_EQ(LoadControl(theirs.data(), their_options.data(), int16_t(their_options.size()), file.c_str()), 0) << file;
  // The whole record is compared as raw bytes, so the tag and the placing of the fields have to
  // agree too, not just the values by key.
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.bytes().begin())) << file;
  EXPECT_EQ(std::string(their_options.data()), options) << file;
}

TEST(SettingsFile, LibraryReadsTheSameRecord) {
  int examples = 0;
  // Every entry of the directory counts as a settings file, so anything else put there makes this
  // test fail.
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    expect_same_as_library(entry.path().string());
    ++examples;
  }
  // Without this an empty directory would let the loop above pass with nothing compared.
  EXPECT_GT(examples, 0);
  TempDir dir;
  // A fixed seed gives the same generator sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(104);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    SettingsRecord r;
    for (const RecordField& f : record_fields()) {
      if (f.width == 1) r.set(f.key, pick(0, 1));
      else if (eight_bit_key(f.name)) r.set(f.key, pick(-128, 127));
      else r.set(f.key, pick(-32768, 32767));
    }
    std::string options;
    // Draws up to six words such as K17=-3, with a blank between words but none at either end. A
    // draw of 0 leaves the string empty, so that form can come up as well.
    for (int w = pick(0, 6); w > 0; --w) options += (options.empty() ? "" : " ") + std::string("K") + std::to_string(pick(0, 999)) + "=" + std::to_string(pick(-50, 5000));
    std::string file = dir.file("random" + std::to_string(round) + ".ini");
    ASSERT_TRUE(write_settings_file(file, r, options));
    expect_same_as_library(file);
  }
}

// ---- novice fit ----

// A record the novice pages can show, with every optional step on.
SettingsRecord fit_record() {
  // Many values sit right on a limit, so that one step in the table below tips them: invheight 50
  // fits and 51 does not, horzminlinelength 5000 and 5001, turnbefore 9 and 10. The two line gaps
  // are equal and so are dilation and erosion, since novice_fit compares them with each other.
  SettingsRecord r;
  const std::pair<K, int> values[] = {
      {K::textdeskew, 1},        {K::mindetectlength, 300},  {K::maxacceptableskew, 250},
      {K::autoportrait, 1},      {K::autoupright, 1},        {K::vertlinemanage, 1},
      {K::vertminlinelength, 100}, {K::vertmaxlinewidth, 20}, {K::vertmaxlinegap, 2},
      {K::horzlinemanage, 1},    {K::horzminlinelength, 5000}, {K::horzmaxlinewidth, 22},
      {K::horzmaxlinegap, 2},    {K::fixwhitetext, 1},       {K::invheight, 50},
      {K::invwidth, 300},        {K::invedge, 10},           {K::deshade, 1},
      {K::deshadeheight, 50},    {K::deshadewidth, 300},     {K::maxspecksize, 5},
      {K::turnbefore, 9},        {K::despeckisolated, 9},    {K::despeckisolatedwidth, 9},
      {K::cropwhite, 5000},      {K::dialation, 2},          {K::erosion, 2},
  };
  for (auto [k, v] : values) r.set(k, v);
  return r;
}

TEST(NoviceFit, EachConditionOnItsOwn) {
  // The unchanged record has to fit first; otherwise a refusal in the table would say nothing
  // about the field that was changed.
  ASSERT_TRUE(novice_fit(fit_record(), ""));
  ASSERT_TRUE(novice_fit(SettingsRecord(), ""));
  // Some cases change two fields so that only one rule can be the cause. "vert gap 3" moves both
  // gaps to 3, which rules out a mere difference between them, and "dilation 3" sets erosion to 0,
  // which fits by itself. The "off" cases show that a step's measures are not looked at once the
  // step is switched off.
  struct Case {
    const char* what;
    std::vector<std::pair<K, int>> changes;
    const char* options;
    bool fit;
  } cases[] = {
      // 1. the option string
      {"blob 40", {}, "QZ_RMBLOB=40", false},
      {"blob 400", {}, "QZ_RMBLOB=400", true},
      {"blob 400, trailing blank", {}, "QZ_RMBLOB=400 ", true},
      {"blob 20000", {}, "QZ_RMBLOB=20000", true},
      {"blob 20001", {}, "QZ_RMBLOB=20001", false},
      {"blob and time", {}, "QZ_RMBLOB=400 QZTIME=5", false},
      {"another word", {}, "QZTIME=5", false},
      {"blob without value", {}, "QZ_RMBLOB", false},
      // 2. deskew
      {"deskew length", {{K::mindetectlength, 301}}, "", false},
      {"deskew skew", {{K::maxacceptableskew, 200}}, "", false},
      {"deskew protect", {{K::deskewprotect, 1}}, "", false},
      {"deskew off, odd measures", {{K::textdeskew, 0}, {K::mindetectlength, 7}, {K::deskewprotect, 1}}, "", true},
      // 3. orientation and registration
      {"portrait only", {{K::autoupright, 0}}, "", false},
      {"neither turn", {{K::autoupright, 0}, {K::autoportrait, 0}}, "", true},
      {"revert", {{K::autorevert, 1}}, "", false},
      {"horizontal register", {{K::horizontalregister, 1}}, "", false},
      {"vertical register", {{K::verticalregister, 1}}, "", false},
      // 4. vertical lines
      {"vert report", {{K::vertreport, 1}}, "", false},
      {"vert length 49", {{K::vertminlinelength, 49}}, "", false},
      {"vert width 22", {{K::vertmaxlinewidth, 22}}, "", false},
      {"vert gap 3", {{K::vertmaxlinegap, 3}, {K::horzmaxlinegap, 3}}, "", false},
      {"vert off, odd measures", {{K::vertlinemanage, 0}, {K::vertmaxlinewidth, 99}, {K::vertmaxlinegap, 7}}, "", true},
      // 5. horizontal lines
      {"horz report", {{K::horzreport, 1}}, "", false},
      {"horz length 5001", {{K::horzminlinelength, 5001}}, "", false},
      {"horz width 20", {{K::horzmaxlinewidth, 20}}, "", false},
      {"horz gap differs", {{K::horzmaxlinegap, 10}}, "", false},
      {"horz gap 10 alone", {{K::horzmaxlinegap, 10}, {K::vertlinemanage, 0}}, "", true},
      {"horz off, odd measures", {{K::horzlinemanage, 0}, {K::horzmaxlinewidth, 1}, {K::horzreport, 1}}, "", true},
      // 6. inverse text
      {"inverse height", {{K::invheight, 51}}, "", false},
      {"inverse width", {{K::invwidth, 299}}, "", false},
      {"inverse edge", {{K::invedge, 0}}, "", false},
      {"inverse off", {{K::fixwhitetext, 0}, {K::invedge, 0}}, "", true},
      // 7. deshading
      {"deshade height", {{K::deshadeheight, 5}}, "", false},
      {"deshade speck", {{K::maxspecksize, 6}}, "", false},
      {"deshade adjust", {{K::horzadjust, 1}}, "", false},
      {"deshade vert adjust", {{K::vertadjust, -1}}, "", false},
      {"deshade report", {{K::deshadereportlocation, 1}}, "", false},
      {"deshade protect", {{K::protect, 1}}, "", false},
      {"deshade off", {{K::deshade, 0}, {K::protect, 1}, {K::deshadewidth, 1}}, "", true},
      // 8. sub-image, directional specks, turns
      {"subimage", {{K::subimage, 1}}, "", false},
      {"despeck horizontal", {{K::despeckhorizontal, 1}}, "", false},
      {"despeck vertical", {{K::despeckvertical, 1}}, "", false},
      {"turn after", {{K::turnafter, 1}}, "", false},
      {"turn before 10", {{K::turnbefore, 10}}, "", false},
      // 9. isolated specks
      {"isolated not square", {{K::despeckisolatedwidth, 8}}, "", false},
      {"isolated 10", {{K::despeckisolated, 10}, {K::despeckisolatedwidth, 10}}, "", false},
      {"isolated off", {{K::despeckisolated, 0}, {K::despeckisolatedwidth, 4}}, "", true},
      // 10. smoothing and white crop
      {"smooth", {{K::smooth, 1}}, "", false},
      {"crop white 5001", {{K::cropwhite, 5001}}, "", false},
      // 11. dilation and erosion
      {"dilation 3", {{K::dialation, 3}, {K::erosion, 0}}, "", false},
      {"dilation -1", {{K::dialation, -1}, {K::erosion, 0}}, "", false},
      {"erosion differs", {{K::erosion, 1}}, "", false},
      {"erosion off", {{K::erosion, 0}}, "", true},
      {"erosion 1 with dilation 1", {{K::dialation, 1}, {K::erosion, 1}}, "", true},
      {"erosion without dilation", {{K::dialation, 0}, {K::erosion, 1}}, "", false},
      // 12. size and edges
      {"magnify width", {{K::magnifywidth, 100}}, "", false},
      {"magnify height", {{K::magnifyheight, 100}}, "", false},
      {"change top", {{K::changetop, 1}}, "", false},
      {"change bottom", {{K::changebottom, -1}}, "", false},
      {"change left", {{K::changeleft, 1}}, "", false},
      {"change right", {{K::changeright, 1}}, "", false},
  };
  for (const Case& c : cases) {
    // Each case starts from a new record, so no change carries over into the next one.
    SettingsRecord r = fit_record();
    for (auto [k, v] : c.changes) r.set(k, v);
    EXPECT_EQ(novice_fit(r, c.options), c.fit) << c.what;
  }
}

// ---- the document ----

TEST(Document, ResetGivesTheForcedDefaults) {
  CQz32Doc doc(nullptr);
  doc.ResetToDefaults();
  const SettingsRecord& r = doc.record();
  // These values are checked apart from the sheet's defaults further down, because the reset has
  // to end with them whatever the sheet would give.
  const std::pair<K, int> forced[] = {{K::textdeskew, 1},      {K::horzlinemanage, 0},      {K::vertlinemanage, 0},
                                      {K::despeckisolated, 3}, {K::despeckisolatedwidth, 3}, {K::fixwhitetext, 1},
                                      {K::cropblack, 1},       {K::cropwhite, 0},           {K::deshade, 1}};
  for (auto [k, v] : forced) EXPECT_EQ(r.get(k), v) << record_field(k).name;
  // The sheet's defaults fill the rest.
  EXPECT_EQ(r.get(K::mindetectlength), 300);
  EXPECT_EQ(r.get(K::subimagepad), 10);
  EXPECT_EQ(doc.options(), "");
  EXPECT_EQ(doc.CopyOutputOptions().directory, ".");
  EXPECT_EQ(doc.CopyOutputOptions().extension, "fix");
  EXPECT_EQ(doc.CopyOutputOptions().format, "-t");
  EXPECT_EQ(doc.CopyReportOptions().session_file, "qzreport.txt");
  EXPECT_EQ(doc.color_method(), 7000);
  // The expected mode is computed from the record, not written out, so a change to the defaults
  // cannot leave the two disagreeing unnoticed.
  EXPECT_EQ(doc.novice_mode(), novice_fit(r, ""));
  EXPECT_FALSE(doc.modified());
}

TEST(Document, OpensByTheLastKnownSection) {
  TempDir dir;
  struct Case {
    const char* text;
    int32_t kind;
  } cases[] = {
      {"[Clarvex]\ntextdeskew=0\n", kDocSettings},
      {"[CLARVEX 4.0 BATCH SCANNING]\na=1\n", kDocBatchScanning},
      {"[Clarvex 4.0 Batch Fixing]\na=1\n", kDocBatchFixing},
      {"[Clarvex]\ntextdeskew=0\n[Clarvex 4.0 Batch Fixing]\n", kDocBatchFixing},
      {"[Clarvex 4.0 Batch Scanning]\n[Clarvex]\ntextdeskew=0\n[Other]\n", kDocSettings},
      {"II*\0 not a profile", kDocImage},
  };
  // The counter names the files f0.ini to f5.ini in the order of the table. The check after the
  // loop opens f5.ini by name, so the image case has to stay sixth.
  int n = 0;
  for (const Case& c : cases) {
    std::string file = dir.file("f" + std::to_string(n++) + ".ini");
    write_file(file, c.text);
    CQz32Doc doc(nullptr);
    std::vector<std::string> calls;
    doc.hooks().open_batch_scanning = [&](const std::string& p) { calls.push_back("scan " + p); };
    doc.hooks().open_batch_fixing = [&](const std::string& p) { calls.push_back("fix " + p); };
    doc.hooks().open_image = [&](const std::string& p) {
      calls.push_back("image " + p);
      return true;
    };
    doc.hooks().refresh_settings = [&] { calls.push_back("refresh"); };
    // The flag is set first, so that finding it clear after the open shows that opening cleared
    // it.
    doc.SetModifiedFlag();
    ASSERT_TRUE(doc.OnOpenDocument(file)) << c.text;
    EXPECT_EQ(doc.kind(), c.kind) << c.text;
    EXPECT_FALSE(doc.modified());
    // The kind itself is the index, which ties this order to the values of the constants: image 0,
    // settings 1, batch scanning 2, batch fixing 3. Renumbering them means reordering this list.
    const char* expect[] = {"image ", "refresh", "scan ", "fix "};
    std::string call = expect[c.kind];
    if (c.kind != kDocSettings) call += file;
    // Comparing the whole list shows that exactly one hook ran, so a file with two known sections
    // is not opened twice.
    EXPECT_EQ(calls, std::vector<std::string>{call}) << c.text;
    EXPECT_EQ(doc.settings_file(), c.kind == kDocSettings ? file : "");
    EXPECT_EQ(doc.title(), c.kind == kDocSettings ? file : CQz32Doc::kDefaultName);
    if (c.kind == kDocBatchScanning || c.kind == kDocBatchFixing) {
      EXPECT_EQ(doc.job_file(), file);
    }
    // Slot 0 holds the last settings file, slot 1 the last fixing job and slot 2 the last scanning
    // job. An image is looked up in slot 2 and has to leave it empty.
    EXPECT_EQ(doc.recent_paths()[size_t(c.kind == kDocSettings ? 0 : c.kind == kDocBatchFixing ? 1 : 2)],
              c.kind == kDocImage ? "" : file);
  }
  // An image that cannot be opened fails the open.
  CQz32Doc doc(nullptr);
  // This document has no open_image hook set, and the open then has to report failure instead of
  // passing over the image.
  EXPECT_FALSE(doc.OnOpenDocument(dir.file("f5.ini")));
}

TEST(Document, OpeningAJobKeepsTheSettingsFileInUse) {
  TempDir dir;
  write_file(dir.file("s.ini"), "[Clarvex]\nsmooth=1\noptions=A=1\n");
  write_file(dir.file("job.ini"), "[Clarvex 4.0 Batch Fixing]\n");
  CQz32Doc doc(nullptr);
  ASSERT_TRUE(doc.OnOpenDocument(dir.file("s.ini")));
  ASSERT_TRUE(doc.OnOpenDocument(dir.file("job.ini")));
  EXPECT_EQ(doc.settings_file(), dir.file("s.ini"));
  EXPECT_EQ(doc.record().get(K::smooth), 1);
  // A stored path with backslashes names the same file.
  std::string stored = dir.file("s.ini");
  // Turns the path into its backslash form. The settings file reported afterwards has to be the
  // forward-slash path, so the document converts the name before it keeps it.
  for (char& c : stored)
    if (c == '/') c = '\\';
  CQz32Doc other(nullptr);
  ASSERT_TRUE(other.OnOpenDocument(stored));
  EXPECT_EQ(other.kind(), kDocSettings);
  EXPECT_EQ(other.settings_file(), dir.file("s.ini"));
  EXPECT_EQ(doc.options(), "A=1");
  // Either of the two settings would be enough for a refusal: novice_fit turns down smooth=1, and
  // also an option string other than a single accepted QZ_RMBLOB word.
  EXPECT_FALSE(doc.NoviceFit());
}

TEST(Document, SaveAddsTheIniExtension) {
  TempDir dir;
  struct Case {
    std::string given, written;
  } cases[] = {
      {dir.file("night"), dir.file("night.ini")},
      {dir.file("night.INI"), dir.file("night.INI")},
      {dir.file("night.txt"), dir.file("night.txt.ini")},
      {dir.file("a.ini.d/night"), dir.file("a.ini.d/night.ini")},
  };
  // The directory has to exist before the last case saves into it. Its name contains ".ini", which
  // must not be taken for the extension of the file: night in it still becomes night.ini.
  std::filesystem::create_directory(dir.file("a.ini.d"));
  for (const Case& c : cases) {
    CQz32Doc doc(nullptr);
    doc.ResetToDefaults();
    doc.SetModifiedFlag();
    ASSERT_TRUE(doc.OnSaveDocument(c.given)) << c.given;
    EXPECT_TRUE(std::filesystem::exists(c.written)) << c.written;
    EXPECT_EQ(doc.settings_file(), c.written);
    EXPECT_EQ(doc.title(), c.written);
    EXPECT_FALSE(doc.modified());
    // The file is read back through the settings reader, so the check covers what was written and
    // not just that a file of that name exists.
    SettingsRecord r;
    std::string o;
    ASSERT_TRUE(read_settings_file(c.written, &r, &o));
    EXPECT_EQ(r, doc.record());
  }
  // Only a settings document is saved.
  write_file(dir.file("job.ini"), "[Clarvex 4.0 Batch Scanning]\n");
  CQz32Doc doc(nullptr);
  ASSERT_TRUE(doc.OnOpenDocument(dir.file("job.ini")));
  ASSERT_EQ(doc.kind(), kDocBatchScanning);
  // The document holds a job, so the save must fail and leave no file, neither under the given
  // name nor with the extension added.
  EXPECT_FALSE(doc.OnSaveDocument(dir.file("other")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.ini")));
}

TEST(Document, ProcessingOptionsPutTheExtraWordsFirst) {
  Profile p;
  CQz32Doc doc(&p.profile);
  SettingsRecord r;
  doc.SetSettings(r, "QZ_RMBLOB=400");
  std::string first = doc.ProcessingOptions("QZPAGE=2");
  // The second call follows the first on the same document to show that extra words last for one
  // call only: nothing of QZPAGE=2 turns up in the second result.
  std::string second = doc.ProcessingOptions("QZ_NOSAVE=ON");
  EXPECT_EQ(first, "QZPAGE=2 QZ_RMBLOB=400");
  EXPECT_EQ(second, "QZ_NOSAVE=ON QZ_RMBLOB=400");
}

TEST(OutputNames, FormatWordsAndFixedImageNames) {
  // Words that name no format are passed over, as in "-t -4 -N ", and of several format words the
  // last one counts: "-b -x" gives PCX. With no format word at all the lookup returns null.
  struct Format {
    const char* option;
    const char* name;
    int index;
  } formats[] = {{"-c ", "CALS", 1},        {"-x ", "PCX", 2},     {"-t ", "TIFF", 3},
                 {"-b ", "Windows BMP", 4}, {"-t -4 -N ", "TIFF", 3}, {"-b -x", "PCX", 2},
                 {"-q -c", "CALS", 1},      {"-z", nullptr, 0},    {"", nullptr, 0}};
  for (const Format& f : formats) {
    const OutputFormat* found = output_format_of(f.option);
    // A null name is turned into an empty string on both sides, since a std::string may not be
    // built from a null pointer.
    EXPECT_EQ(found ? std::string(found->name) : std::string(), f.name ? std::string(f.name) : std::string())
        << f.option;
    if (found) {
      EXPECT_EQ(found->type_index, f.index);
      // The pointers are compared, not the contents: looking up by name and by word has to lead to
      // the very same entry.
      EXPECT_EQ(output_format_named(found->name), found);
      EXPECT_EQ(output_format_of(found->word), found);
    }
  }
  EXPECT_EQ(output_format_named("BMP"), nullptr);
  // An empty dir keeps the input's directory only when keep is set; otherwise the bare name is
  // left. An empty ext adds no dot, a dir ending in a slash gets no second one, and only the last
  // extension is replaced, so x.y.tif becomes x.y.fix. The dot in a.b/page belongs to the
  // directory and cuts nothing.
  struct Name {
    const char *dir, *input, *ext;
    bool keep;
    const char* out;
  } names[] = {
      {"out", "scans/page.tif", "fix", false, "out/page.fix"},
      {"out\\", "scans\\page.tif", "fix", false, "out/page.fix"},
      {"", "scans/page.tif", "fix", true, "scans/page.fix"},
      {"", "scans/page.tif", "", false, "page"},
      {"/", "a.b/page", "tif", false, "/page.tif"},
      {"", "./a.b/page", "tif", true, "./a.b/page.tif"},
      {"d/", "x.y.tif", "fix", false, "d/x.y.fix"},
  };
  // The results are expected with forward slashes even where dir and input are given with
  // backslashes.
  for (const Name& n : names)
    EXPECT_EQ(output_file_name(n.dir, n.input, n.ext, n.keep), n.out) << n.dir << " " << n.input;
}

// ---- unnamed settings ----

TEST(UnnamedSettings, RoundTripThroughTheProfile) {
  Profile p;
  {
    // The first document lives only in this block, so whatever the second one finds has come
    // through the profile.
    CQz32Doc doc(&p.profile);
    doc.SetSettings(distinct_record(), "QZ_RMBLOB=400 X=1");
    bool asked = false;
    doc.hooks().can_close = [&] {
      asked = true;
      return false;  // the user cancels the close: the profile is written anyway
    };
    EXPECT_FALSE(doc.CanCloseFrame());
    EXPECT_TRUE(asked);
  }
  std::string text = p.profile.GetProfileString("Main Frame", "Unnamed Enhancement Settings", "");
  // 230 groups of four characters (the last blank trimmed by the profile).
  EXPECT_EQ(text.size(), 919u);
  // Each byte takes three places, right-aligned, and a blank. The first group is the record's tag,
  // 210, which the parser insists on.
  EXPECT_EQ(text.substr(0, 12), "210   0   1 ");
  CQz32Doc doc(&p.profile);
  // An empty name asks for the unnamed settings; CQz32Doc::kDefaultName, used further down, does
  // the same.
  ASSERT_TRUE(doc.OnOpenDocument(""));
  EXPECT_EQ(doc.record(), distinct_record());
  EXPECT_EQ(doc.options(), "QZ_RMBLOB=400 X=1");
  EXPECT_EQ(doc.kind(), kDocSettings);
  EXPECT_EQ(doc.title(), CQz32Doc::kDefaultName);
  OutputOptions out = doc.CopyOutputOptions();
  EXPECT_EQ(out.directory, ".");
  EXPECT_EQ(out.extension, "fix");
  EXPECT_EQ(out.format, "-t");
  EXPECT_EQ(out.new_directory + out.new_extension + out.new_format, 0);
}

TEST(UnnamedSettings, ShortOrDamagedEntryGivesTheDefaults) {
  SettingsRecord r = distinct_record();
  std::string good = unnamed_settings_text(r);
  // The text as made is 230 x 4 = 920 characters. The profile hands it back one shorter, and the
  // round trip above shows that this form has to be accepted too.
  ASSERT_EQ(good.size(), 920u);
  SettingsRecord back;
  ASSERT_TRUE(parse_unnamed_settings(good, &back));
  EXPECT_EQ(back, r);
  std::string bad_tag = good;
  bad_tag.replace(0, 4, "209 ");
  // The cuts leave nothing, 100 groups (400 characters) and 229 groups (916 characters); a longer
  // text with one number too many is refused just as a short one is.
  const std::string damaged[] = {"", good.substr(0, 400), good.substr(0, 916), good.substr(0, 915) + "256 ",
                                 good.substr(0, 915) + "-1  ", good + "  7", bad_tag, good.substr(0, 915) + "x   "};
  CQz32Doc defaults(nullptr);
  defaults.ResetToDefaults();
  for (const std::string& text : damaged) {
    // The target starts out with known contents, so the comparison after the refusal shows that
    // the parser writes to it only once the whole text has proved good.
    SettingsRecord untouched = r;
    EXPECT_FALSE(parse_unnamed_settings(text, &untouched)) << text.size();
    EXPECT_EQ(untouched, r);
    Profile p;
    p.profile.WriteProfileString("Main Frame", "Unnamed Enhancement Settings", text);
    // The option string is stored intact beside the damaged record. It must be dropped all the
    // same, because the words belong to the record they were saved with.
    p.profile.WriteProfileString("Main Frame", "Unnamed Enhancement String", "KEPT=NOT");
    CQz32Doc doc(&p.profile);
    // The document already holds other settings, so ending with the defaults means they were put
    // there, not that the old ones were left.
    doc.SetSettings(r, "OLD=1");
    ASSERT_TRUE(doc.OnOpenDocument(CQz32Doc::kDefaultName));
    EXPECT_EQ(doc.record(), defaults.record()) << text.size();
    EXPECT_EQ(doc.options(), "");
  }
}

TEST(UnnamedSettings, ANewDocumentAfterUseTakesThem) {
  Profile p;
  {
    CQz32Doc doc(&p.profile);
    doc.SetSettings(distinct_record(), "A=1");
    ASSERT_TRUE(doc.SaveUnnamedSettings());
  }
  CQz32Doc doc(&p.profile);
  // The first call must also leave the profile entry alone, or the second call below would find
  // the defaults there in place of the stored record.
  ASSERT_TRUE(doc.OnNewDocument());  // the start-up document: defaults
  CQz32Doc defaults(nullptr);
  defaults.ResetToDefaults();
  EXPECT_EQ(doc.record(), defaults.record());
  ASSERT_TRUE(doc.OnNewDocument());
  EXPECT_EQ(doc.record(), distinct_record());
  EXPECT_EQ(doc.options(), "A=1");
  bool allow = false;
  doc.hooks().allow_new = [&] { return allow; };
  // These settings differ from both the defaults and the stored ones, so finding B=2 after the
  // refusal shows that nothing was loaded.
  doc.SetSettings(SettingsRecord(), "B=2");
  EXPECT_FALSE(doc.OnNewDocument());
  EXPECT_EQ(doc.options(), "B=2");
}

// ---- the editors under the script backend ----

TEST(DocumentEditors, SettingsSheetOverTheDocument) {
  // Cancel, then a change of the minimum detect length on the first page
  // (De-Skew) and OK.
  ui::testing::Scripted ui("dump\nclick 2\nclick 288\nset 288 400\nclick 1\n");
  CQz32Doc doc(nullptr);
  doc.ResetToDefaults();
  SettingsRecord before = doc.record();
  // One script feeds both calls in turn: this one uses it up to the Cancel, the next one takes the
  // rest. An added or dropped command would shift the second sheet's input.
  EXPECT_EQ(doc.EditSettings(), -1);
  EXPECT_EQ(doc.record(), before);
  EXPECT_FALSE(doc.modified());
  EXPECT_EQ(doc.EditSettings(), 0);
  EXPECT_TRUE(doc.modified());
  // The expected record is built from the one before the edit, so a sheet that alters any other
  // field on OK fails here.
  SettingsRecord expect = before;
  expect.set(K::mindetectlength, 400);
  EXPECT_EQ(doc.record(), expect);
  std::string dump = ui.out.str();
  // All fifteen pages, De-Skew first, no Apply button.
  EXPECT_EQ(dump.find("sheet \"Untitled\" active=0 pages=15\n  page template=3102 \"De-Skew\""), 0u) << dump;
  EXPECT_EQ(dump.find("apply="), std::string::npos);
  EXPECT_TRUE(ui.script.errors().empty());
}

TEST(DocumentEditors, OutputOptionsAndColourMethod) {
  // Output: a specific directory, then OK; colour: Dither, OK; then
  // Halftone and Cancel.
  ui::testing::Scripted ui("dump\nclick 396\nset 289 /data/out\nclick 1\nclick 823\nclick 1\nclick 825\nclick 2\n");
  CQz32Doc doc(nullptr);
  doc.ResetToDefaults();
  EXPECT_EQ(doc.EditOutputOptions(), 0);
  EXPECT_TRUE(doc.modified());
  EXPECT_EQ(doc.CopyOutputOptions().directory, "/data/out");
  // The directory alone is not enough: the flag for a specific directory has to be stored with it.
  EXPECT_EQ(doc.CopyOutputOptions().new_directory, 1);
  EXPECT_EQ(ui.out.str().find("sheet \"Output Options\""), 0u) << ui.out.str();
  // Clears the mark left by the output options, so that the check after the colour choice speaks
  // for that choice alone.
  doc.SetModifiedFlag(false);
  EXPECT_EQ(doc.ChooseColorConversion(), 0);
  EXPECT_EQ(doc.color_method(), 7001);
  EXPECT_TRUE(doc.modified());
  // Cancel has to throw away the choice already clicked in the dialog, which is why the method is
  // still 7001 afterwards.
  EXPECT_EQ(doc.ChooseColorConversion(), -1);
  EXPECT_EQ(doc.color_method(), 7001);
  EXPECT_TRUE(ui.script.errors().empty()) << ui.script.errors()[0];
  // In the novice display the output page is not offered.
  doc.hooks().novice_display = [] { return true; };
  // The result is the same -1 that Cancel gives, so a caller cannot tell the two apart by it.
  EXPECT_EQ(doc.EditOutputOptions(), -1);
  EXPECT_EQ(doc.CopyOutputOptions().directory, "/data/out");
}

}  // namespace
}  // namespace qz::app
