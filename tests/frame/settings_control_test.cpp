/*
 * Exercises SaveControl and LoadControl, which carry a settings record and an option string to and
 * from the [Clarvex] section of a text file or, for names with two markers, a store backend. The
 * file tests write their input into a temporary directory, make the calls, and compare the record,
 * the options and the text left on disk. Expected records start from tagged_record and are changed
 * with put_field, while expected text comes from a golden file or is spelled out. Failures are
 * checked through the result -1, then TbError, and often by showing that the caller's data or the
 * old file is unchanged. The store tests install fake backends, which their fixture clears
 * afterwards.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/settings_test_layout.h"
#include "kit/frame_fixture.h"
#include "lib/frame/control_store.h"
#include "lib/frame/session.h"
#include "lib/base/tb_exception.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

using namespace settings_kit;

// This file serves twice: a fresh save must match it byte for byte, and golden_key_order takes the
// order of the keys from it.
const std::string kGolden = std::string(QZ_SOURCE_DIR) + "/tests/frame/data/settings_fresh_save.ini";

// Lines keep their own line ends, so a comparison tells \r\n from \n. A last line without an end
// is kept as it is, and a final \n adds no empty line: "a\nb" gives "a\n" and "b", and an empty
// text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The order in which a save adds keys, as the golden file shows it.
std::vector<std::string> golden_key_order() {
  std::vector<std::string> keys;
  for (const std::string& line : split_lines(read_file(kGolden))) {
    // The header has no sign and drops out. The first sign in the line ends the key, so an options
    // line whose value holds further signs still yields just "options".
    size_t eq = line.find('=');
    if (eq != std::string::npos) keys.push_back(line.substr(0, eq));
  }
  return keys;
}

// GoogleTest builds a new fixture for each test, so every test here works with its own TempDir
// object.
class SettingsControlTest : public LibraryTest {
 protected:
  TempDir dir;
};

TEST_F(SettingsControlTest, ExtremesInEveryFieldSurviveSaveAndLoad) {
  for (int pattern = 0; pattern < 2; ++pattern) {
    Record saved = tagged_record();
    for (size_t i = 0; i < kLayout.size(); ++i) {
      // Neighbouring fields get opposite limits and the second pass swaps them: field 0 is high in
      // pass 0 and low in pass 1. A value stored in the neighbour's place, or cut to the wrong
      // width, therefore shows up.
      const bool high = (i + pattern) % 2 == 0;
      const int value = kLayout[i].width == 1 ? (high ? 127 : -128) : (high ? 32767 : -32768);
      put_field(saved, kLayout[i], value);
    }
    const std::string name = dir.file("extremes" + std::to_string(pattern) + ".ini");
    ASSERT_EQ(SaveControl(saved.data(), "QZTIME=5", name.c_str()), 0);
    Record loaded;
    loaded.fill(0xCD);  // reserved bytes must come back as zeros
    char options[64];
    ASSERT_EQ(LoadControl(loaded.data(), options, sizeof options, name.c_str()), 0);
    EXPECT_EQ(loaded, saved);
    EXPECT_STREQ(options, "QZTIME=5");
  }
}

// Save and load are each compared with the fixed file. A mistake made alike in both would survive
// a round trip but not this test.
TEST_F(SettingsControlTest, FreshSaveMatchesTheGoldenFile) {
  const Record record = golden_record();
  const std::string name = dir.file("fresh.ini");
  ASSERT_EQ(SaveControl(record.data(), "QZ_MAG=1.5 QZTIME=60", name.c_str()), 0);
  EXPECT_EQ(read_file(name), read_file(kGolden));

  Record loaded{};
  char options[32];
  ASSERT_EQ(LoadControl(loaded.data(), options, sizeof options, kGolden.c_str()), 0);
  EXPECT_EQ(loaded, record);
  EXPECT_STREQ(options, "QZ_MAG=1.5 QZTIME=60");
}

TEST_F(SettingsControlTest, HandWrittenFileLoadsAndKeepsWhatItDoesNotOwn) {
  const std::vector<std::string> before = {
      "; settings for the scanner room\r\n",
      "[Other]\r\n",
      "textdeskew=9\r\n",
      "\r\n",
      "[CLARVEX] trailing words\r\n",
      "TextDeskew=1\r\n",
      "mindetectlength = 5\r\n",  // a blank before the sign: not this key
      "mindetectlength=1 2\r\n",  // blanks vanish: 12
      "MaxAcceptableSkew=7abc\r\n",
      "; a comment inside the section\r\n",
      "horzminlinelength=70000\r\n",  // low 16 bits: 4464
      "horzlinemanage=300\r\n",       // low 8 bits: 44
      "deskewprotect=\r\n",
      "textdeskew=0\r\n",  // repeated: the first one counts
      "someoneelses=5\r\n",
      "OPTIONS=QZ_MAG=2  SMOOTH=3\r\n",
      "\r\n",
      "[After]\r\n",
      "invheight=55\r\n",
  };
  std::string text;
  for (const std::string& l : before) text += l;
  const std::string name = dir.file("hand.ini");
  write_file(name, text);

  Record loaded{};
  char options[64];
  ASSERT_EQ(LoadControl(loaded.data(), options, sizeof options, name.c_str()), 0);
  // The values follow from the lines above: 70000 - 65536 = 4464 for the 16-bit field and 300 -
  // 256 = 44 for the 8-bit one. Keys under [Other] and [After] must have no effect, and the empty
  // deskewprotect reads as 0.
  Record expected = tagged_record();
  put_field(expected, layout("textdeskew"), 1);
  put_field(expected, layout("mindetectlength"), 12);
  put_field(expected, layout("maxacceptableskew"), 7);
  put_field(expected, layout("horzminlinelength"), 4464);
  put_field(expected, layout("horzlinemanage"), 44);
  EXPECT_EQ(loaded, expected);
  EXPECT_STREQ(options, "QZ_MAG=2  SMOOTH=3");

  ASSERT_EQ(SaveControl(loaded.data(), options, name.c_str()), 0);
  // Found keys are rewritten in lower case in place; the keys the section
  // lacked follow its last line, in the save order; nothing else moves.
  std::vector<std::string> after = before;
  // The indices count from 0 in the list above. Entry 6, with its blank before the sign, and entry
  // 13, the repeated textdeskew, are missing here because the save must leave them as they are.
  after[5] = "textdeskew=1\r\n";
  after[7] = "mindetectlength=12\r\n";
  after[8] = "maxacceptableskew=7\r\n";
  after[10] = "horzminlinelength=4464\r\n";
  after[11] = "horzlinemanage=44\r\n";
  after[12] = "deskewprotect=0\r\n";
  after[15] = "options=QZ_MAG=2  SMOOTH=3\r\n";
  std::vector<std::string> added;
  const std::vector<std::string> present = {"textdeskew",        "mindetectlength",
                                            "maxacceptableskew", "horzminlinelength",
                                            "horzlinemanage",    "deskewprotect",
                                            "options"};
  // The added lines end in \r\n like the rest of the file, and their value is 0 because the load
  // found no such keys.
  for (const std::string& key : golden_key_order()) {
    if (std::find(present.begin(), present.end(), key) == present.end())
      added.push_back(key + "=0\r\n");
  }
  // Entry 17 is the [After] header, so the new keys go behind the blank line, which still belongs
  // to the section.
  after.insert(after.begin() + 17, added.begin(), added.end());
  EXPECT_EQ(split_lines(read_file(name)), after);

  Record again{};
  char options_again[64];
  ASSERT_EQ(LoadControl(again.data(), options_again, sizeof options_again, name.c_str()), 0);
  EXPECT_EQ(again, loaded);
  EXPECT_STREQ(options_again, options);
}

TEST_F(SettingsControlTest, FileWithoutTheSectionGetsItAppended) {
  const std::string name = dir.file("other.ini");
  write_file(name, "[Printer]\nport=2\n; no line end here");
  Record loaded;
  // Both outputs start with rubbish: a load that finds no section still succeeds and must
  // overwrite them, not leave the old content.
  loaded.fill(0x55);
  char options[8] = "junk";
  ASSERT_EQ(LoadControl(loaded.data(), options, sizeof options, name.c_str()), 0);
  EXPECT_EQ(loaded, tagged_record());
  EXPECT_STREQ(options, "");

  ASSERT_EQ(SaveControl(golden_record().data(), "QZ_MAG=1.5 QZTIME=60", name.c_str()), 0);
  // The unfinished comment gets a line end before the section is appended. Otherwise the header
  // would become part of that comment and a later load could not find it at the start of a line.
  EXPECT_EQ(read_file(name), "[Printer]\nport=2\n; no line end here\n" + read_file(kGolden));
}

TEST_F(SettingsControlTest, OptionsValueLosesItsLineEndAndSavesDoNotGrowTheFile) {
  const std::string name = dir.file("opts.ini");
  write_file(name, "[Clarvex]\r\noptions=A=1 B=2\r\n");
  Record record{};
  char options[32];
  ASSERT_EQ(LoadControl(record.data(), options, sizeof options, name.c_str()), 0);
  EXPECT_STREQ(options, "A=1 B=2");
  ASSERT_EQ(SaveControl(record.data(), options, name.c_str()), 0);
  // This first save is the reference for the second. A \r kept in the option value would be
  // written again along with the line end, adding to the file on every round.
  const std::string once = read_file(name);
  ASSERT_EQ(LoadControl(record.data(), options, sizeof options, name.c_str()), 0);
  ASSERT_EQ(SaveControl(record.data(), options, name.c_str()), 0);
  EXPECT_EQ(read_file(name), once);
  EXPECT_EQ(once.find("\r\n\r\n"), std::string::npos);

  // Last line without a line end: exactly the text after the sign.
  write_file(name, "[Clarvex]\noptions= X=1");
  ASSERT_EQ(LoadControl(record.data(), options, sizeof options, name.c_str()), 0);
  EXPECT_STREQ(options, " X=1");

  // A small buffer gets size - 1 characters; no buffer or size: untouched.
  char small[5];
  ASSERT_EQ(LoadControl(record.data(), small, sizeof small, name.c_str()), 0);
  EXPECT_STREQ(small, " X=1");
  char tiny[3];
  ASSERT_EQ(LoadControl(record.data(), tiny, sizeof tiny, name.c_str()), 0);
  EXPECT_STREQ(tiny, " X");
  char untouched[4] = "abc";
  ASSERT_EQ(LoadControl(record.data(), untouched, 0, name.c_str()), 0);
  ASSERT_EQ(LoadControl(record.data(), untouched, -5, name.c_str()), 0);
  EXPECT_STREQ(untouched, "abc");

  // Line ends inside a saved option string cannot break the file apart.
  ASSERT_EQ(SaveControl(record.data(), "A=1\n[Evil]\r\nB=2", name.c_str()), 0);
  ASSERT_EQ(LoadControl(record.data(), options, sizeof options, name.c_str()), 0);
  // Each \r and each \n turns into one blank, so the pair after [Evil] leaves two. The bracket
  // then stands in the middle of the options line, where it cannot count as a header.
  EXPECT_STREQ(options, "A=1 [Evil]  B=2");
  EXPECT_EQ(read_file(name).find("\n[Evil]"), std::string::npos);
}

TEST_F(SettingsControlTest, NumbersAreReadAsTheyBegin) {
  const std::string name = dir.file("numbers.ini");
  // Blanks and bytes of 128 and above are dropped first, then a sign and digits are read up to the
  // first other character: "\t-3 0" becomes -30, while "-" and "abc" give 0. The last literal is
  // split before the 9 because \x8A9 would be taken as a single escape.
  write_file(name,
             "[clarvex]\n"
             "textdeskew=+5\n"
             "mindetectlength=-\n"
             "maxacceptableskew=\t-3 0\n"
             "deskewprotect=abc\n"
             "resultantleftmargin=-70000\n"
             "horzcentralfocus=4294967297\n"
             "horzaddonly=\xE2\x80\x8A" "9\n");
  Record r{};
  ASSERT_EQ(LoadControl(r.data(), nullptr, 0, name.c_str()), 0);
  EXPECT_EQ(get_field(r, layout("textdeskew")), 5);
  EXPECT_EQ(get_field(r, layout("mindetectlength")), 0);
  EXPECT_EQ(get_field(r, layout("maxacceptableskew")), -30);
  EXPECT_EQ(get_field(r, layout("deskewprotect")), 0);
  // The low 16 bits of -70000 are 61072, which is -4464 as a signed value. In the same way
  // 4294967297, which is 2^32 + 1, leaves 1.
  EXPECT_EQ(get_field(r, layout("resultantleftmargin")), static_cast<int16_t>(-70000 & 0xFFFF));
  EXPECT_EQ(get_field(r, layout("horzcentralfocus")), 1);
  EXPECT_EQ(get_field(r, layout("horzaddonly")), 9);  // bytes of 128 and above vanish
}

// Headers and keys count only from the first character of a line: a
// blank before them hides a header, a key, and the end of the section.
TEST_F(SettingsControlTest, LeadingBlanksHideHeadersAndKeys) {
  const std::string name = dir.file("blanks.ini");
  write_file(name,
             " [Clarvex]\n"
             "textdeskew=5\n"
             "[Clarvex]\n"
             " mindetectlength=6\n"
             "\tmaxacceptableskew=7\n"
             "  [Other]\n"
             "deskewprotect=8\n"
             "[Other]\n"
             "invheight=9\n");
  Record r{};
  ASSERT_EQ(LoadControl(r.data(), nullptr, 0, name.c_str()), 0);
  // The indented [Clarvex] opens nothing, so textdeskew=5 stands outside the section, and the two
  // indented keys are passed over. The indented [Other] does not close the section, so
  // deskewprotect=8 still counts; the unindented one closes it before invheight.
  Record expected = tagged_record();
  put_field(expected, layout("deskewprotect"), 8);
  EXPECT_EQ(r, expected);
}

TEST_F(SettingsControlTest, AnyLengthOfLineFileAndOptions) {
  const std::string name = dir.file("long.ini");
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "; line " + std::to_string(i) + "\n";
  const std::string long_comment = "; " + std::string(3000, 'c') + "\n";
  text += long_comment;
  // The 600 leading zeros make the line long without changing its value, so cutting the line short
  // would lose the 77.
  text += "[Clarvex]\n" + std::string("subimagepad=") + std::string(600, '0') + "77\n";
  write_file(name, text);

  std::string long_options;
  for (int i = 0; i < 400; ++i) long_options += "KEY" + std::to_string(i) + "=" + std::to_string(i) + " ";
  Record r{};
  ASSERT_EQ(LoadControl(r.data(), nullptr, 0, name.c_str()), 0);
  EXPECT_EQ(get_field(r, layout("subimagepad")), 77);
  ASSERT_EQ(SaveControl(r.data(), long_options.c_str(), name.c_str()), 0);

  std::vector<char> buffer(long_options.size() + 1);
  // The option string has 10 x 7 + 90 x 9 + 300 x 11 = 4180 characters, so the size with its
  // terminator, 4181, fits the int16_t parameter. A test with more keys has to keep that size at
  // or below 32767. The blank at the end of the string must come back too.
  ASSERT_EQ(LoadControl(r.data(), buffer.data(), static_cast<int16_t>(buffer.size()), name.c_str()),
            0);
  EXPECT_EQ(std::string(buffer.data()), long_options);
  const std::vector<std::string> lines = split_lines(read_file(name));
  ASSERT_GT(lines.size(), 6001u);
  EXPECT_EQ(lines[5999], "; line 5999\n");
  EXPECT_EQ(lines[6000], long_comment);
  EXPECT_EQ(lines[6002], "subimagepad=77\n");
}

TEST_F(SettingsControlTest, MissingFileFailsAndLeavesTheCallersData) {
  Record r;
  r.fill(0xAB);
  const Record before = r;
  char options[8] = "keep";
  // Clears the code first, so that the 4003 read below must come from this load.
  set_last_error(0);
  EXPECT_EQ(LoadControl(r.data(), options, sizeof options, dir.file("absent.ini").c_str()), -1);
  EXPECT_EQ(TbError(), 4003);
  EXPECT_EQ(r, before);
  EXPECT_STREQ(options, "keep");

  // A null record or file name is refused with 4006, apart from the 4003 of a file that does not
  // exist. The null options in the save are not the cause, since the next test saves with them
  // successfully.
  EXPECT_EQ(LoadControl(nullptr, options, sizeof options, kGolden.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(SaveControl(r.data(), nullptr, nullptr), -1);
  EXPECT_EQ(TbError(), 4006);
}

TEST_F(SettingsControlTest, SaveWithoutOptionsWritesAnEmptyValue) {
  const std::string name = dir.file("noopts.ini");
  ASSERT_EQ(SaveControl(tagged_record().data(), nullptr, name.c_str()), 0);
  const std::vector<std::string> lines = split_lines(read_file(name));
  // The header and the options line leave 74 lines between them; a new key changes this count as
  // well as the golden file.
  ASSERT_EQ(lines.size(), 76u);
  EXPECT_EQ(lines.front(), "[Clarvex]\n");
  EXPECT_EQ(lines.back(), "options=\n");
}

TEST_F(SettingsControlTest, FailedWriteKeepsTheOldFile) {
  // A directory cannot take the file.
  EXPECT_EQ(SaveControl(golden_record().data(), "", dir.path().c_str()), -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(SaveControl(golden_record().data(), "", dir.file("no/such/dir.ini").c_str()), -1);
  EXPECT_EQ(TbError(), 4004);

  // A write cut short (file size limit) leaves the old content in place.
  const std::string name = dir.file("kept.ini");
  write_file(name, "[Clarvex]\ntextdeskew=1\n");
  // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
  // ignored the write fails with an error instead, and SaveControl can report it.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // The section is longer than 100 bytes, so the write stops partway. The hard limit stays as it
  // was, because an ordinary process could not raise it again afterwards.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int16_t result = SaveControl(golden_record().data(), "A=1", name.c_str());
  // Limit and handler are put back before the result is checked, so that test output written to a
  // file does not run into the limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_EQ(read_file(name), "[Clarvex]\ntextdeskew=1\n");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no half-written file left beside it
}

// Runs save in a child process without the rights of the super-user, so
// that file permissions count; the child's exit code is save's verdict.
int run_unprivileged(const std::function<bool()>& save) {
  // Giving up the super-user's ids cannot be undone, so it happens in a child and the test process
  // keeps its rights.
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0) {
      // The group is changed before the user, since without the super-user's id the process may no
      // longer change its group. Exit code 2 keeps a failed switch apart from the verdicts 0 and
      // 1.
      const passwd* nobody = getpwnam("nobody");
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    }
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // could otherwise print the test output twice.
    _exit(save() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, so a crash in save is not taken for a verdict.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsControlTest, FileThatCannotBeReadOrWrittenIsLeftAsItWas) {
  // The directory itself is open to everyone: only the file's own mode
  // protects it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string text = "[Printer]\nport=2\n[Clarvex]\ntextdeskew=1\n";
  // The modes deny everything, grant the owner writing without reading, and grant reading without
  // writing. As the directory is open, putting a new file in place of the old one would be
  // possible with each of them, so the refusal has to come from a check of the file itself.
  for (mode_t mode : {0000, 0200, 0444}) {
    const std::string name = dir.file("locked" + std::to_string(mode) + ".ini");
    write_file(name, text);
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    // TbError is asked inside the child, because the code is set in the child's memory and the
    // parent would never see it.
    const int verdict = run_unprivileged([&] {
      return SaveControl(golden_record().data(), "A=1", name.c_str()) == -1 && TbError() == 4004;
    });
    EXPECT_EQ(verdict, 0) << std::oct << mode;
    // The mode is opened again so that the comparison can read the file even when the tests run as
    // an ordinary user.
    chmod(name.c_str(), 0644);
    EXPECT_EQ(read_file(name), text) << std::oct << mode;
  }
}

TEST_F(SettingsControlTest, DeviceIsWrittenToNotReplaced) {
  // A null device of its own, so that a fault here cannot harm the
  // system's; making one takes the rights of the super-user.
  const std::string device = dir.file("null");
  // On Linux, major 1 and minor 3 name the null device. Without the right to create it the test is
  // skipped, not failed.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  ASSERT_EQ(SaveControl(golden_record().data(), "A=1", device.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  // A save that renamed a finished temporary file over the name would leave a regular file here.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  Record r;
  r.fill(0x11);
  // Reading the null device gives no bytes, so the load behaves as for a file without the section
  // and overwrites the 0x11 filling.
  ASSERT_EQ(LoadControl(r.data(), nullptr, 0, device.c_str()), 0);
  EXPECT_EQ(r, tagged_record());
}

TEST_F(SettingsControlTest, ExampleFilesUseOnlyKnownKeys) {
  const std::filesystem::path examples = std::filesystem::path(QZ_SOURCE_DIR) / "examples/settings";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.path().extension() != ".ini") continue;
    ++files;
    const std::string name = entry.path().string();
    Record r{};
    char options[256];
    ASSERT_EQ(LoadControl(r.data(), options, sizeof options, name.c_str()), 0) << name;
    bool in_section = false;
    size_t keys = 0;
    // This loop is a second, stricter reader to compare the load with. It wants the header spelled
    // exactly "[Clarvex]" and plain decimal numbers, so an example with \r\n line ends or trailing
    // words after the header would not be recognised.
    for (std::string line : split_lines(read_file(name))) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty() && line[0] == '[') in_section = line == "[Clarvex]";
      const size_t eq = line.find('=');
      if (!in_section || line.empty() || line[0] == ';' || eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      if (key == "options") {
        // The buffer holds 255 characters and a terminator; an example with a longer option string
        // would fail here because the load cuts it.
        EXPECT_EQ(std::string(options), line.substr(eq + 1)) << name;
        continue;
      }
      ++keys;
      EXPECT_EQ(get_field(r, layout(key)), std::stoi(line.substr(eq + 1))) << name << " " << key;
    }
    // Without this check a file whose header was not recognised would pass with nothing compared.
    EXPECT_GT(keys, 0u) << name;
  }
  EXPECT_GE(files, 8u);
}

// ---- Settings entries of the forms store ------------------------------

std::string seen_store, seen_path;
// Notes the two halves of the split name before anything else, so they can be checked even when
// the path "bad" makes it throw. Otherwise it clears 230 bytes of the record, which must have that
// much room, and sets bytes 0 and 2 so that a test can recognise the result. The options are cut
// to size by snprintf.
int fake_read(const char* store, const char* path, uint8_t* record, char* options, int size) {
  seen_store = store;
  seen_path = path;
  if (std::string(path) == "bad") throw TbException(4108, "\nSTORED SETTINGS HAVE A BAD TAG");
  std::memset(record, 0, 230);
  record[0] = 210;
  record[2] = 1;
  if (options && size > 0) std::snprintf(options, static_cast<size_t>(size), "S=1");
  return 0;
}
// Keeps just the name it was given; the record and options are ignored, so tests using it check
// the routing and not the stored data.
int fake_write(const char* store, const char* path, const uint8_t*, const char*) {
  seen_store = store;
  seen_path = path;
  return 0;
}

class SettingsStoreTest : public LibraryTest {
 protected:
  // The fakes would otherwise stay installed for later tests, such as the one that expects the
  // codes of the forms repository's own backends.
  void TearDown() override {
    set_control_store(nullptr, nullptr);
    LibraryTest::TearDown();
  }
};

TEST_F(SettingsStoreTest, StoreNamesNeedTheStoreAndBothMarkers) {
  Record r = tagged_record();
  // One marker is not enough to split the name into store and path, so both calls are refused with
  // 4006, as a null name is.
  EXPECT_EQ(LoadControl(r.data(), nullptr, 0, " ##### forms.tb"), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(SaveControl(r.data(), nullptr, " ##### forms.tb"), -1);
  EXPECT_EQ(TbError(), 4006);

  // Both markers: the forms repository's backends; a store file that
  // cannot be opened fails with the store's code.
  EXPECT_EQ(LoadControl(r.data(), nullptr, 0, " ##### /nonexistent/dir/forms.tb ##### Form1/Pre"), -1);
  EXPECT_EQ(TbError(), 4102);
  EXPECT_EQ(SaveControl(r.data(), nullptr, " ##### /nonexistent/dir/forms.tb ##### Form1/Pre"), -1);
  EXPECT_EQ(TbError(), 4400);  // the file cannot be created
}

TEST_F(SettingsStoreTest, StoreBackendGetsTheSplitNameAndItsExceptionsBecomeCodes) {
  set_control_store(fake_read, fake_write);
  Record r{};
  char options[8];
  // The text between the markers becomes the store and the text after the second one the path,
  // both without the blanks around them. Byte 2 and "S=1" show that the backend's output reaches
  // the caller's buffers.
  ASSERT_EQ(LoadControl(r.data(), options, sizeof options, " ##### forms.tb ##### Form1/Pre"), 0);
  EXPECT_EQ(seen_store, "forms.tb");
  EXPECT_EQ(seen_path, "Form1/Pre");
  EXPECT_EQ(r[2], 1);
  EXPECT_STREQ(options, "S=1");
  ASSERT_EQ(SaveControl(r.data(), "X=1", " ##### other.tb ##### F/G"), 0);
  EXPECT_EQ(seen_store, "other.tb");
  EXPECT_EQ(seen_path, "F/G");

  // Emptied so that the text found below must come from the failing load. The backend's exception
  // does not reach the caller: it becomes -1, its code is left for TbError, and its message is
  // shown.
  shown.clear();
  EXPECT_EQ(LoadControl(r.data(), options, sizeof options, " ##### forms.tb ##### bad"), -1);
  EXPECT_EQ(TbError(), 4108);
  EXPECT_NE(shown.find("STORED SETTINGS HAVE A BAD TAG"), std::string::npos);
}

}  // namespace
}  // namespace qz::test
