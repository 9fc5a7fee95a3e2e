// Profile files: the reading rules on hand-made files, the writing rules,
// safe replacement, and Python's configparser reading every file we write.
#include "platform/ui/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "ui_test_kit.h"

namespace qz::ui {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Reads one string through a buffer of exactly size bytes and hands back the text. The count the
// call returns leaves out the closing zero, so out[n] must be that zero. A size of 0 still makes
// the call but returns an empty string, as there is no room for text or terminator to check.
std::string get(const std::string& file, const char* section, const char* key,
                uint32_t size = 256, const char* def = "<def>") {
  // The '#' filling makes a missing terminator visible: for n below size, a zero at out[n] can
  // only have been written by the call. A size of 0 still gets one byte of storage.
  std::string out(size ? size : 1, '#');
  uint32_t n = GetPrivateProfileString(section, key, def, out.data(), size, file.c_str());
  if (size == 0) return "";
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

// One row gives a whole file, one lookup and both results expected from it. In number, 99 means
// the key was not found, while 0 also stands for a key that was found but has no leading digits.
struct ReadCase {
  const char* name;
  const char* file;
  const char* section;
  const char* key;
  const char* text;  // expected string
  int32_t number;    // expected integer (default 99)
};

TEST(ProfileRead, EachRuleOnHandMadeFiles) {
  // Every row is read both as text and as an integer. In the duplicate section row, the first [s]
  // has no k, [t] is another section, and [S] matches s whatever the case; its first k wins,
  // giving 5 and not 9 or 6.
  const ReadCase cases[] = {
      {"case of section and key", "[Main Frame]\nCurrent Path=c:\\x\n", "main frame", "CURRENT PATH",
       "c:\\x", 0},
      {"first duplicate key wins", "[s]\nk=1\nK=2\n", "s", "k", "1", 1},
      {"duplicate section searched in order", "[s]\na=1\n[t]\nk=9\n[S]\nk=5\nk=6\n", "s", "k", "5", 5},
      {"blanks around key and value", "[s]\n  k \t=  a b  \n", "s", "k", "a b", 0},
      {"blanks around section name", "[  s  ]\nk=v\n", "s", "k", "v", 0},
      {"matching double quotes", "[s]\nk=\"  x \"\n", "s", "k", "  x ", 0},
      {"matching single quotes", "[s]\nk='7'\n", "s", "k", "7", 7},
      {"unmatched quote kept", "[s]\nk=\"abc\n", "s", "k", "\"abc", 0},
      {"integer sign and leading digits", "[s]\nk= -12abc\n", "s", "k", "-12abc", -12},
      {"integer plus sign", "[s]\nk=+34\n", "s", "k", "+34", 34},
      {"no digits is 0", "[s]\nk=abc\n", "s", "k", "abc", 0},
      {"empty value is 0", "[s]\nk=\n", "s", "k", "", 0},
      {"integer saturates", "[s]\nk=99999999999\n", "s", "k", "99999999999", 2147483647},
      {"missing key gives default", "[s]\nother=1\n", "s", "k", "<def>", 99},
      {"missing section gives default", "[t]\nk=1\n", "s", "k", "<def>", 99},
      {"key of another section not seen", "[t]\nk=1\n[s]\n", "s", "k", "<def>", 99},
      {"comment line is no key", "[s]\n;k=1\n", "s", "k", "<def>", 99},
      {"CRLF lines", "[s]\r\nk=v w\r\nn=3\r\n", "s", "k", "v w", 0},
      {"CRLF integer", "[s]\r\nk=42\r\n", "s", "k", "42", 42},
      {"no final line end", "[s]\nk=last", "s", "k", "last", 0},
      {"value holding =", "[s]\nk=a=b\n", "s", "k", "a=b", 0},
  };
  TempDir dir;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so each read has to follow what the file holds now, not what an
    // earlier case left there.
    std::string path = dir.file("in.ini");
    write_file(path, c.file);
    EXPECT_EQ(get(path, c.section, c.key), c.text);
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 99, path.c_str()), c.number);
  }
}

TEST(ProfileRead, ResultCutToSizeMinusOne) {
  TempDir dir;
  std::string path = dir.file("cut.ini");
  write_file(path, "[s]\nk=abcdef\n");
  // The size counts the closing zero: 4 leaves room for "abc", 7 just fits the six characters, and
  // 1 holds the zero alone.
  EXPECT_EQ(get(path, "s", "k", 4), "abc");
  EXPECT_EQ(get(path, "s", "k", 7), "abcdef");
  EXPECT_EQ(get(path, "s", "k", 1), "");
  EXPECT_EQ(get(path, "s", "missing", 3), "<d");  // the default is cut alike
  // With a size of 0 nothing may be written, so a null buffer is accepted and the count is 0.
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", nullptr, 0, path.c_str()), 0u);
}

TEST(ProfileRead, MissingFileGivesDefaultsAndNoSections) {
  TempDir dir;
  std::string path = dir.file("absent.ini");
  EXPECT_EQ(get(path, "s", "k"), "<def>");
  // The default is handed back as it is, negative numbers included.
  EXPECT_EQ(GetPrivateProfileInt("s", "k", -5, path.c_str()), -5);
  // Filled beforehand, so the zero found in names[0] shows that the call ends the list even when
  // there is no file to read.
  char names[8] = "xxxxxxx";
  EXPECT_EQ(GetPrivateProfileSectionNames(names, sizeof names, path.c_str()), 0u);
  EXPECT_EQ(names[0], '\0');
}

TEST(ProfileRead, SectionNamesInOrderOnceAndCut) {
  TempDir dir;
  std::string path = dir.file("names.ini");
  // [ONE] differs from [One] only in case, so it is the same section and is listed once, in its
  // first spelling.
  write_file(path, "; head\n[One]\na=1\n[two]\n[ONE]\n[Three]\n");
  char names[64];
  uint32_t n = GetPrivateProfileSectionNames(names, sizeof names, path.c_str());
  // Each name ends in a zero and one more zero ends the list. The count takes in the first kind
  // but not the last: 4 + 4 + 6 = 14, so n + 1 is 15 bytes.
  EXPECT_EQ(std::string(names, n + 1), std::string("One\0two\0Three\0", 15));
  char small[7];
  n = GetPrivateProfileSectionNames(small, sizeof small, path.c_str());
  // Two bytes stay reserved for the closing zeros, so a buffer of 7 carries 5 bytes of names:
  // "One", its zero, and the "t" of "two".
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(small, 7), std::string("One\0t\0\0", 7));
}

TEST(ProfileWrite, KeepsLinesCommentsAndOrder) {
  TempDir dir;
  std::string path = dir.file("w.ini");
  write_file(path,
             "; settings\n[A]\nx = 1\n; note\ny=2\n\n[B]\nz=3\n\n\n[a]\nx=shadow\n");
  // The first section that matches takes the write, so [A] changes and the later [a] keeps its
  // shadow value. The line "x = 1" becomes "x=10": the key keeps the file's spelling, but the
  // blanks around the equals sign go.
  ASSERT_TRUE(WritePrivateProfileString("a", "X", "10", path.c_str()));
  // A new key goes behind the last line of its section that is not blank, so new=n follows y=2 and
  // the blank line before [B] stays where it was.
  ASSERT_TRUE(WritePrivateProfileString("A", "new", "n", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("b", "w", "4", path.c_str()));
  // A section that is not there yet is added at the end of the file, after one blank line.
  ASSERT_TRUE(WritePrivateProfileString("C", "k", "v", path.c_str()));
  EXPECT_EQ(read_file(path),
            "; settings\n[A]\nx=10\n; note\ny=2\nnew=n\n\n[B]\nz=3\nw=4\n\n\n[a]\nx=shadow\n\n[C]\nk=v\n");
  EXPECT_EQ(get(path, "A", "x"), "10");
}

TEST(ProfileWrite, CrlfFileStaysCrlf) {
  TempDir dir;
  std::string path = dir.file("crlf.ini");
  write_file(path, "[s]\r\nk=1\r\n");
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", path.c_str()));
  // The new section must follow the file's line ends too, including the blank line put before it.
  ASSERT_TRUE(WritePrivateProfileString("t", "j", "3", path.c_str()));
  EXPECT_EQ(read_file(path), "[s]\r\nk=2\r\n\r\n[t]\r\nj=3\r\n");
}

TEST(ProfileWrite, RefusesWhatTheFormatCannotHoldAndLeavesTheFile) {
  TempDir dir;
  std::string path = dir.file("r.ini");
  write_file(path, "[s]\nk=1\n");
  // Each row would read back as something else. A line break would end the value or name early, a
  // "]" would close the section name, an "=" would cut the key, and a key starting with ";" or "["
  // would turn its line into a comment or a section head.
  const char* bad[][3] = {{"s", "k", "a\nb"},  {"s", "k", "a\rb"}, {"s]x", "k", "v"},
                          {"", "k", "v"},      {"s", "", "v"},     {"s", "a=b", "v"},
                          {"s", ";c", "v"},    {"s", "[k", "v"},   {"s", "#c", "v"},
                          {"s\nx", "k", "v"}};
  for (auto& b : bad) {
    SCOPED_TRACE(std::string(b[0]) + "/" + b[1] + "/" + b[2]);
    EXPECT_FALSE(WritePrivateProfileString(b[0], b[1], b[2], path.c_str()));
  }
  // A null value is refused and does not remove the key, unlike the Win32 call of the same name;
  // the comparison below still finds k=1.
  EXPECT_FALSE(WritePrivateProfileString("s", "k", nullptr, path.c_str()));
  EXPECT_EQ(read_file(path), "[s]\nk=1\n");
}

TEST(ProfileWrite, ReplacesThroughRenameKeepsModeRefusesFifo) {
  TempDir dir;
  std::string path = dir.file("m.ini");
  write_file(path, "[s]\nk=1\n");
  ::chmod(path.c_str(), 0640);
  // Taken before the write, so that the inode can be compared afterwards to tell a replaced file
  // from one rewritten in place.
  struct stat before;
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", path.c_str()));
  struct stat after;
  ::stat(path.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file, renamed into place
  // A new file does not take over the old one's mode by itself, so the writer has to carry 0640
  // across before or at the replacement.
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  // Nothing is left beside it.
  size_t entries = 0;
  // Each regular file adds 1. The total must be m.ini alone, so a temporary or lock file left in
  // the directory would fail the test.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);

  std::string fifo = dir.file("f.ini");
  // A plain blocking open of a FIFO waits for the other end, and nobody opens it here. Both the
  // write and the read below must therefore turn it down without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", fifo.c_str()));
  EXPECT_EQ(get(fifo, "s", "k"), "<def>");
  // The plain write call does not make missing directories; it fails.
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir.file("no/such/dir.ini").c_str()));
}

TEST(ProfileWrite, WritesThroughASymbolicLink) {
  TempDir dir;
  std::string real = dir.file("real.ini");
  std::string link = dir.file("link.ini");
  write_file(real, "[s]\n");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // Renaming a new file onto the link's own path would replace the link and leave real.ini
  // untouched, so the writer has to find the target first and replace that.
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", link.c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "[s]\nk=v\n");
  // A link that leads nowhere yet stays a link: the file is made where it
  // leads.
  std::string dangling = dir.file("dangling.ini");
  // The target is a relative name, which counts from the link's directory and not from the working
  // directory of the test.
  ASSERT_EQ(::symlink("made.ini", dangling.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", dangling.c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(read_file(dir.file("made.ini")), "[s]\nk=v\n");
}

TEST(ProfileWrite, TwoProcessesWritingOneFileLoseNothing) {
  TempDir dir;
  std::string path = dir.file("shared.ini");
  const int kKeys = 40;
  // From here both processes run the same loop on the same path, with key names that differ by the
  // word in front. A write replaces the whole file, so if reading and renaming were not kept
  // together as one step, one process could put back a copy without the other's newest key.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  bool all = true;
  for (int i = 0; i < kKeys; ++i) {
    std::string key = std::string(who) + std::to_string(i);
    // The call stands before "&& all" so that the remaining keys are still written after one write
    // has failed.
    all = WritePrivateProfileString("s", key.c_str(), std::to_string(i).c_str(), path.c_str()) && all;
  }
  // _exit runs no destructors or exit handlers, so the child does not clean up the directory its
  // parent still uses, nor go on with the other tests. Its result travels in the exit status.
  if (child == 0) ::_exit(all ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the wait, so a failure in the parent does not leave the child running or
  // uncollected.
  ASSERT_TRUE(all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The default of -1 is no value that was written, so a lost key shows up as -1 against its
  // number.
  for (const char* w : {"child", "parent"})
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(GetPrivateProfileInt("s", (std::string(w) + std::to_string(i)).c_str(), -1,
                                     path.c_str()),
                i);
}

TEST(AppProfileTest, PathFromEnvironmentAndWriters) {
  TempDir dir;
  std::map<std::string, std::string> env = {{"HOME", dir.path()}};
  // The map is captured by reference, so each AppProfile made below sees the variables as they
  // stand at that moment. They override in turn: HOME with .config, then XDG_CONFIG_HOME, then
  // QZ32_PROFILE, which gives the full path of the file.
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(AppProfile(lookup).path(), dir.path() + "/.config/Clarvex/QZ32.ini");
  env["XDG_CONFIG_HOME"] = dir.file("cfg");
  AppProfile profile(lookup);
  EXPECT_EQ(profile.path(), dir.file("cfg") + "/Clarvex/QZ32.ini");
  // No file exists yet, so this must be the default of 1; after the write the same lookup gives 0.
  EXPECT_EQ(profile.GetProfileInt("StatusBar", "Visible", 1), 1);
  // Unlike the plain write call, this one makes the missing directories. The mode checked below
  // shows that the Clarvex directory is open to its owner only.
  ASSERT_TRUE(profile.WriteProfileInt("StatusBar", "Visible", 0));
  ASSERT_TRUE(profile.WriteProfileString("Main Frame", "Current Path", "/scans"));
  EXPECT_EQ(profile.GetProfileInt("statusbar", "visible", 1), 0);
  EXPECT_EQ(profile.GetProfileString("Main Frame", "Current Path", "."), "/scans");
  struct stat st;
  ASSERT_EQ(::stat((dir.file("cfg") + "/Clarvex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  env["QZ32_PROFILE"] = dir.file("own.ini");
  EXPECT_EQ(AppProfile(lookup).path(), dir.file("own.ini"));
}

// ---- Peer: Python's configparser reads every file we write alike ----

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Only spaces are cut, which is enough here because the random values contain no tabs.
  return s;
}

// The system's interpreter when there is one (a version manager's shim in
// the path can take seconds to start).
std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The exit status is 0 only if the shell found the interpreter and the import worked; any other
// outcome lets the peer test skip itself.
bool python_configparser_available() {
  return std::system((python() + " -c 'import configparser' >/dev/null 2>&1").c_str()) == 0;
}

// The sections and keys of each file as configparser reads them, one
// "file-index\tsection\tkey\tvalue" per line (keys kept as written).
std::string configparser_dump(const std::vector<std::string>& paths) {
  // The options bring configparser close to our rules: "=" alone splits a line, "%" stays literal,
  // and keys keep their case. With strict set, a repeated section or key raises an error. The
  // program stands in the shell's single quotes, so it uses only double quotes itself.
  std::string cmd = python() +
      " -c '\n"
      "import configparser, sys\n"
      "for i, f in enumerate(sys.argv[1:]):\n"
      "    p = configparser.ConfigParser(interpolation=None, delimiters=(\"=\",), strict=True)\n"
      "    p.optionxform = str\n"
      "    p.read(f, encoding=\"latin-1\")\n"
      "    for s in p.sections():\n"
      "        for k, v in p.items(s):\n"
      "            sys.stdout.write(\"%d\\t%s\\t%s\\t%s\\n\" % (i, s, k, v))\n"
      "'";
  for (const std::string& p : paths) cmd += " '" + p + "'";
  // An error text from Python lands in the same output, where the caller stops at the first line
  // without three tabs and prints everything.
  cmd += " 2>&1";
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "<popen failed>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Takes off one pair of equal quotes, as the profile reader does. The length check keeps a value
// that is a single quote character whole, and "abc with no closing quote also stays as it is.
std::string unquoted(std::string v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

TEST(ProfilePeer, ConfigparserReadsEveryFileWeWriteAlike) {
  if (!python_configparser_available()) GTEST_SKIP() << "python3 with configparser not installed";
  // The seed is fixed so that a failing round can be repeated.
  std::mt19937 rng(1234);
  // The sets hold only what the writer accepts: keys have no "=", and the "k" put in front keeps
  // them from starting with a blank. Values may hold ";", "#", "=" and quotes, but no line break.
  const std::string key_chars = "abcdefghijKLMNOP_.0123456789 ";
  const std::string value_chars = "abcXYZ 0123456789-_.,;#%$\\/:=\"'()";
  auto pick = [&](const std::string& from, int lo, int hi) {
    int len = std::uniform_int_distribution<int>(lo, hi)(rng);
    std::string s;
    for (int i = 0; i < len; ++i) s += from[rng() % from.size()];
    return s;
  };
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<size_t> key_counts;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::string path = dir.file("peer" + std::to_string(round) + ".ini");
    // Half the rounds start from a hand-made CRLF file with a comment.
    if (round % 2) write_file(path, "; made by hand\r\n[Clarvex]\r\ntextdeskew = 1\r\n\r\n");
    // section -> key in lower case -> (key as first written, last value)
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> model;
    // The key already in the hand-made file belongs in the model too, or the count for odd rounds
    // would be one short.
    if (round % 2) model["Clarvex"]["textdeskew"] = {"textdeskew", "1"};
    for (int i = 0; i < 60; ++i) {
      std::string section = "Sec" + std::to_string(rng() % 4);
      // Trailing blanks are cut because reading drops them: "ka " and "ka" are one key in the file
      // but would be two in the model.
      std::string key = "k" + pick(key_chars, 1, 8);
      while (key.back() == ' ') key.pop_back();
      std::string value = pick(value_chars, 0, 20);
      ASSERT_TRUE(WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), path.c_str()));
      // Keys match whatever their case, so the model files them under the lower-case form.
      std::string lower;
      for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto& entry = model[section][lower];
      if (entry.first.empty()) entry.first = key;
      entry.second = value;
    }
    size_t keys = 0;
    for (auto& [section, entries] : model)
      for (auto& [lower, entry] : entries) {
        ++keys;
        // The order matters: blanks outside the quotes go first, then the quotes, so blanks inside
        // them survive. A value written as a blank, then "a " in quotes, reads back as "a " with
        // its inner blank.
        EXPECT_EQ(profile_string(section, entry.first, "<none>", path),
                  unquoted(std::string(trim_view(entry.second))))
            << section << "/" << lower;
      }
    paths.push_back(path);
    key_counts.push_back(keys);
  }
  std::string peer = configparser_dump(paths);
  std::istringstream lines(peer);
  std::string line;
  std::vector<size_t> seen(paths.size());
  while (std::getline(lines, line)) {
    size_t t0 = line.find('\t'), t1 = line.find('\t', t0 + 1), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << peer;
    // The first field says which file the line came from, as an index into paths.
    size_t index = std::stoul(line.substr(0, t0));
    ASSERT_LT(index, paths.size());
    std::string section = line.substr(t0 + 1, t1 - t0 - 1), key = line.substr(t1 + 1, t2 - t1 - 1);
    // configparser keeps the quotes that we remove.
    EXPECT_EQ(profile_string(section, key, "<none>", paths[index]), unquoted(line.substr(t2 + 1)))
        << index << ": " << section << "/" << key;
    ++seen[index];
  }
  // The comparison above covers only keys that configparser reported. The totals per file also
  // catch a key it left out or one it saw twice.
  EXPECT_EQ(seen, key_counts) << peer;
}

}  // namespace
}  // namespace qz::ui
