// The qzui tool as a user runs it: a scripted dialog with its dump, the
// profile commands, numbered names and TIFF option texts; temporaries stay
// in the private directory and are gone at exit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "ui_test_kit.h"

namespace qz::ui {
namespace {

using testing::TempDir;
using testing::write_file;

// status is the exit code, or -1 when the command could not be started or did not exit normally.
// out holds standard output and error together.
struct ToolRun {
  int status;
  std::string out;
};

ToolRun qzui(const std::string& env, const std::string& args) {
  // The env text stands in front of the command as shell assignments, so it holds for this run
  // only. The arguments also pass through the shell, which leaves their quoting to the caller.
  std::string cmd = env + " '" QZUI_PATH "' " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command and returns a wait status, from which the exit code still has to
  // be taken.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Qzui, ScriptedTiffDialogDumpsTheFourChoicesAndLeavesNoTemporaries) {
  TempDir dir;
  std::string tmp = dir.file("tmp");
  // The tool gets a temporary directory of its own, so anything found in it afterwards was left by
  // the tool.
  std::filesystem::create_directory(tmp);
  // The first four actions each make one choice. The dump comes before "click 1" closes the
  // dialog, so the choices are seen twice: as checked buttons, and as four option letters after
  // the result.
  write_file(dir.file("script.txt"),
             "# Group 3, 32 lines per strip, most significant bit, big endian\n"
             "click 380\nclick 399\nset 377 1\nclick 379\nwait-idle\ndump\nshot ignored.png\nclick 1\n");
  ToolRun r = qzui("TMPDIR='" + tmp + "' QZ_UI_SCRIPT='" + dir.file("script.txt") + "'", "dialog 522");
  EXPECT_EQ(r.status, 0) << r.out;
  // Each line is looked for by itself, so neither its place nor further lines in the output
  // matter.
  for (const char* line : {"dialog template=522 \"Clarvex TIFF Output Format\"\n",
                           "  radio id=380 \"Group 3\" check=1\n", "  radio id=382 \"Group 4\" check=0\n",
                           "  radio id=399 \"32 Lines per strip\" check=1\n",
                           "  radio id=377 \"Most significant bit\" check=1\n",
                           "  radio id=379 \"Big Endian (Motorola)\" check=1\n", "result 1\noptions -3 -S -f -m \n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the private directory went at exit

  // A box the script did not expect fails the run; a bad script stops it.
  ToolRun bad = qzui("TMPDIR='" + tmp + "' QZ_UI_SCRIPT='" + dir.file("nonsense.txt") + "'", "dialog 522");
  // nonsense.txt was never written, so the run ends with status 2 before the dialog can be used.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("cannot read the script"), std::string::npos) << bad.out;
  write_file(dir.file("verbs.txt"), "click 380\nfrobnicate 3\n");
  bad = qzui("QZ_UI_SCRIPT='" + dir.file("verbs.txt") + "'", "tiff-options -3");
  EXPECT_EQ(bad.status, 2);  // read at start, whatever the command
  EXPECT_NE(bad.out.find("script line 2: not understood: frobnicate 3"), std::string::npos) << bad.out;
  write_file(dir.file("nocontrol.txt"), "click 9999\nclick 2\n");
  // Control 9999 does not exist, yet the script goes on. "click 2" then cancels the dialog, giving
  // result 2 and method -1.
  ToolRun missing = qzui("TMPDIR='" + tmp + "' QZ_UI_SCRIPT='" + dir.file("nocontrol.txt") + "'", "dialog 764");
  EXPECT_EQ(missing.status, 0) << missing.out;  // a click without a control goes to the dialog
  EXPECT_NE(missing.out.find("result 2\nmethod -1"), std::string::npos) << missing.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST(Qzui, ProfileNamesAndOptionsCommands) {
  TempDir dir;
  // The path carries its own shell quotes because it is pasted into the argument text.
  std::string ini = "'" + dir.file("job.bfx") + "'";
  EXPECT_EQ(qzui("", "ini set " + ini + " 'Clarvex 4.0 Batch Fixing' OutputDir /out").status, 0);
  // The leading blank is stored as given, as the file comparison below shows with "Recurse=
  // 12abc". Reading it as an integer skips the blank and stops at the letters, giving 12.
  EXPECT_EQ(qzui("", "ini set " + ini + " 'Clarvex 4.0 Batch Fixing' Recurse ' 12abc'").status, 0);
  // A key with "=" is refused with status 1, and no [Other] section appears in the file.
  EXPECT_EQ(qzui("", "ini set " + ini + " Other 'bad=key' v").status, 1);
  EXPECT_EQ(qzui("", "ini get " + ini + " 'clarvex 4.0 batch fixing' outputdir").out, "/out\n");
  // The last argument is the buffer size: 3 leaves two characters and the closing zero, so "/out"
  // is cut to "/o".
  EXPECT_EQ(qzui("", "ini get " + ini + " 'Clarvex 4.0 Batch Fixing' OutputDir 3").out, "/o\n");
  EXPECT_EQ(qzui("", "ini int " + ini + " 'Clarvex 4.0 Batch Fixing' Recurse 1").out, "12\n");
  EXPECT_EQ(qzui("", "ini int " + ini + " 'Clarvex 4.0 Batch Fixing' Pause 7").out, "7\n");
  EXPECT_EQ(qzui("", "ini set " + ini + " Second k v").status, 0);
  EXPECT_EQ(qzui("", "ini sections " + ini).out, "Clarvex 4.0 Batch Fixing\nSecond\n");
  EXPECT_EQ(testing::read_file(dir.file("job.bfx")),
            "[Clarvex 4.0 Batch Fixing]\nOutputDir=/out\nRecurse= 12abc\n\n[Second]\nk=v\n");

  // Three digits are put over the name from offset 4, so "ABC" becomes 007. Counting starts at 7
  // and goes up by 1 for two names.
  EXPECT_EQ(qzui("", "name-template scanABCDE.tif 3 4 7 1 2").out, "scan007DE.tif\nscan008DE.tif\n");
  // 999 still fits three digits but 1000 does not. The name made before the failure is printed all
  // the same, and the status is 1.
  ToolRun fail = qzui("", "name-template abc 3 0 999 1 2");
  EXPECT_EQ(fail.out, "999\nfailed\n");
  EXPECT_EQ(fail.status, 1);
  // Offset 9 lies beyond the end of "abc", so not even the first name can be made.
  EXPECT_EQ(qzui("", "name-template abc 2 9 1 1 1").out, "failed\n");
  // The options come out in a fixed order whatever order they were given in, and an empty text
  // gives the default for each of the four.
  EXPECT_EQ(qzui("", "tiff-options '-m -f -S -3'").out, "-3 -S -f -m \n");
  EXPECT_EQ(qzui("", "tiff-options ''").out, "-4 -N -F -i \n");
  // "x" is not a number. Arguments that cannot be read give status 2, apart from the 1 of a
  // command that ran and failed.
  EXPECT_EQ(qzui("", "name-template a x 0 1 1 1").status, 2);
  // The values depend on the machine, so only the labels and the library's name are looked for.
  ToolRun info = qzui("", "sysinfo");
  EXPECT_NE(info.out.find("Current Executable:  "), std::string::npos);
  EXPECT_NE(info.out.find("\r\nPhysical Memory: "), std::string::npos);
  EXPECT_NE(info.out.find("libQz40m32.so"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace qz::ui
