// Job files: defaults of missing keys, key order, the NewExtension rule,
// FixedFormat reading, the settings-file list, and byte-stable round trips.
#include "app/batch/batch_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qz::app {
namespace {

// Gives each test a directory of its own, made before it and removed after it. A test puts a job
// file there with write(), passes the returned path to LoadJob or SaveJob, and compares the stored
// bytes through read().
class JobFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "qzjob.XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the writable buffer of templ. dir_ is set
    // only after it succeeds; after a failure dir_ stays empty and TearDown removes nothing.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing; the result is ignored, so it
    // cannot fail a test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // Binary mode keeps "\r\n" as given. The temporary stream closes at the end of this statement,
    // so the text is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(JobFiles, MissingKeysTakeTheDefaults) {
  FileBatchJob f;
  // These start at the opposite of their defaults, so the checks below pass only if LoadJob
  // assigns keys that the file lacks.
  f.recursive = f.build_tree = f.remove_input = f.new_format = false;
  f.pause = true;
  ASSERT_TRUE(LoadJob(write("empty.bfx", "[Clarvex 4.0 Batch Fixing]\n"), &f));
  EXPECT_TRUE(f.recursive && f.build_tree && f.remove_input && f.new_format);
  EXPECT_FALSE(f.pause || f.timing || f.session_report || f.percent_done || f.show_images);
  EXPECT_EQ(f.output_dir, ".");
  EXPECT_EQ(f.input_mask, "*.fix");
  EXPECT_EQ(f.output_mask, "*.tif");
  EXPECT_EQ(f.report_filename, "qzreport.txt");
  EXPECT_EQ(f.format_name, "");
  EXPECT_TRUE(f.ini_list.empty());

  ScanBatchJob s;
  s.start_page = 9;
  // Even a file without a section header loads; start_page goes from 9 back to 1.
  ASSERT_TRUE(LoadJob(write("empty.bsc", ""), &s));
  EXPECT_EQ(s.start_page, 1);
  EXPECT_EQ(s.increment, 1);
  EXPECT_EQ(s.number_pages, 0);
  EXPECT_EQ(s.fixed_format, "TIFF");
  EXPECT_EQ(s.scanned_format, "TIFF");
  EXPECT_EQ(s.tiff_options, "");
  EXPECT_EQ(s.fixed_mask, "*.fix");
  EXPECT_EQ(s.scanned_mask, "*.tif");
}

TEST_F(JobFiles, AMissingFileLeavesTheJobAlone) {
  FileBatchJob f;
  f.input_dir = "/keep";
  EXPECT_FALSE(LoadJob(dir_ + "/none.bfx", &f));
  EXPECT_FALSE(LoadJob(dir_, &f));  // a directory is no job file
  EXPECT_EQ(f.input_dir, "/keep");
}

TEST_F(JobFiles, KeysAreWrittenInOrder) {
  FileBatchJob f;
  f.format_name = "TIFF";
  // The trailing blank does not reach the file: the format name becomes "-t", the options follow,
  // and the line ends at "-i".
  f.tiff_options = "-4 -N -F -i ";
  f.ini_list = {"/a.ini", kCurrentSettingsEntry};
  std::string path = dir_ + "/new.bfx";
  ASSERT_TRUE(SaveJob(path, f));
  EXPECT_EQ(read(path),
            "[Clarvex 4.0 Batch Fixing]\nOutputDir=.\nInputDir=.\nOutputMask=*.tif\nInputMask=*.fix\n"
            "ReportFilename=qzreport.txt\nNextBatch=\nRecurse=1\nRemoveInput=1\nBuildTree=1\n"
            "NewFormat=1\nPause=0\nTiming=0\nSessionReport=0\nPercentDone=0\nShowImages=0\n"
            "FixedFormat=-t -4 -N -F -i\nIniList=/a.ini;<Current Settings>\n");
  ScanBatchJob s;
  // Scan jobs store both formats as letters, here "-x" and "-b". With no TIFF options nothing
  // follows the letter.
  s.fixed_format = "PCX";
  s.scanned_format = "Windows BMP";
  path = dir_ + "/new.bsc";
  ASSERT_TRUE(SaveJob(path, s));
  EXPECT_EQ(read(path),
            "[Clarvex 4.0 Batch Scanning]\nFixedDir=.\nScannedDir=.\nFixedMask=*.fix\nScannedMask=*.tif\n"
            "ReportFile=qzreport.txt\nStartPage=1\nIncrement=1\nNumberPages=0\nSaveScanned=0\n"
            "SessionReport=0\nFixedFormat=-x\nScannedFormat=-b\nIniList=\n");
}

TEST_F(JobFiles, NewExtensionTakesTheMaskAsAnExtensionUntilSaved) {
  // With NewExtension=1 the mask "fix" is read as "*.fix". Saving must also set the key to 0, or
  // the next load would treat the full mask as an extension again. The comment line and the
  // foreign section must survive the save.
  std::string path = write("old.bfx",
                           "; kept\n[Clarvex 4.0 Batch Fixing]\nNewExtension=1\nOutputMask=fix\n[Other]\nx=1\n");
  FileBatchJob f;
  ASSERT_TRUE(LoadJob(path, &f));
  EXPECT_EQ(f.output_mask, "*.fix");
  ASSERT_TRUE(SaveJob(path, f));
  std::string text = read(path);
  EXPECT_NE(text.find("NewExtension=0\nOutputMask=*.fix\n"), std::string::npos) << text;
  // rfind from position 0 can match only at the start, so this tests that the text begins with the
  // comment line.
  EXPECT_EQ(text.rfind("; kept\n", 0), 0u);
  EXPECT_NE(text.find("[Other]\nx=1\n"), std::string::npos);
  FileBatchJob again;
  ASSERT_TRUE(LoadJob(path, &again));
  EXPECT_EQ(again.output_mask, "*.fix");
}

// Each stored FixedFormat value and what it reads as, in both files.
TEST_F(JobFiles, FixedFormatReading) {
  // An unknown letter or an empty value gives an empty name, unlike a missing key, which gives a
  // scan job "TIFF". Options come back without the blanks that separate them from "-t".
  struct Row {
    const char* stored;
    const char* name;
    const char* options;
  } rows[] = {
      {"-t -4 -N -F -i", "TIFF", "-4 -N -F -i"},
      {"-t    -3 -S", "TIFF", "-3 -S"},  // leading blanks never accumulate
      {"-t", "TIFF", ""},
      {"-c", "CALS", ""},
      {"-x -b", "Windows BMP", ""},  // a later known letter overrides
      {"-q", "", ""},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    FileBatchJob f;
    ASSERT_TRUE(LoadJob(write("f.bfx", std::string("[Clarvex 4.0 Batch Fixing]\nFixedFormat=") + r.stored + "\n"), &f));
    EXPECT_EQ(f.format_name, r.name) << r.stored;
    EXPECT_EQ(f.tiff_options, r.options) << r.stored;
    ScanBatchJob s;
    ASSERT_TRUE(LoadJob(write("f.bsc", std::string("[Clarvex 4.0 Batch Scanning]\nFixedFormat=") + r.stored + "\n"), &s));
    EXPECT_EQ(s.fixed_format, r.name) << r.stored;
    EXPECT_EQ(s.tiff_options, r.options) << r.stored;
  }
}

TEST_F(JobFiles, IniListSplitsAtSemicolons) {
  bool current = false;
  // The empty pieces from ";;" and from the final ";" are dropped, leaving three entries.
  auto list = split_ini_list("/a/one.ini;;<Current Settings>;/b/two.ini;", &current);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "/a/one.ini");
  EXPECT_EQ(list[1], kCurrentSettingsEntry);
  EXPECT_EQ(list[2], "/b/two.ini");
  EXPECT_TRUE(current);
  // current is still true from the call above, so this also shows that the function clears it when
  // the entry is absent.
  EXPECT_TRUE(split_ini_list("", &current).empty());
  EXPECT_FALSE(current);
  EXPECT_EQ(join_ini_list(list), "/a/one.ini;<Current Settings>;/b/two.ini");
}

TEST_F(JobFiles, TextsAreCutAtTheReadLimits) {
  std::string long_dir(300, 'd');
  std::string long_list;
  // Builds 5890 characters: 10 entries of 10, 90 of 11 and 400 of 12, semicolons included.
  for (int i = 0; i < 500; ++i) long_list += "/x/s" + std::to_string(i) + ".ini;";
  FileBatchJob f;
  ASSERT_TRUE(LoadJob(write("l.bfx", "[Clarvex 4.0 Batch Fixing]\nInputDir=" + long_dir + "\nIniList=" +
                                         long_list + "\n"),
                      &f));
  EXPECT_EQ(f.input_dir.size(), kJobTextLimit);
  // Only an upper bound is checked, because joining leaves out empty pieces and the final
  // semicolon, so the result can be shorter than the text that was read.
  EXPECT_LE(join_ini_list(f.ini_list).size(), kIniListLimit);
  EXPECT_EQ(f.ini_list.front(), "/x/s0.ini");
}

// A job file loads and saves to the same bytes, whatever wrote it first.
TEST_F(JobFiles, LoadAndSaveKeepTheBytes) {
  // The samples cover a full job, a lower-case one with CRLF ends, blanks around "=" and stray
  // semicolons, and a scan job that lacks most keys.
  const char* files[] = {
      "[Clarvex 4.0 Batch Fixing]\nOutputDir=/out\nInputDir=/in\nOutputMask=*_x*.tif\nInputMask=a*b?.tif\n"
      "ReportFilename=r.txt\nNextBatch=/j/next.bfx\nRecurse=0\nRemoveInput=0\nBuildTree=0\nNewFormat=1\n"
      "Pause=1\nTiming=1\nSessionReport=1\nPercentDone=1\nShowImages=1\nFixedFormat=-t -4 -N -F -i \n"
      "IniList=/s/a.ini;<Current Settings>\n",
      "[clarvex 4.0 batch fixing]\r\nrecurse = 1\r\nFixedFormat=-t  -2\r\nIniList=;;a.ini;\r\n",
      "[Clarvex 4.0 Batch Scanning]\nStartPage=7\nIncrement=2\nNumberPages=4\nFixedFormat=-t -3 -I\n",
  };
  int n = 0;
  for (const char* text : files) {
    bool scan = std::string(text).find("Scanning") != std::string::npos;
    std::string path = write("rt" + std::to_string(n++) + (scan ? ".bsc" : ".bfx"), text);
    // Each cycle loads into a new job object, so only the file carries anything over. An ASSERT
    // that fails in here leaves the lambda, not the test.
    auto cycle = [&] {
      if (scan) {
        ScanBatchJob s;
        ASSERT_TRUE(LoadJob(path, &s));
        ASSERT_TRUE(SaveJob(path, s));
      } else {
        FileBatchJob f;
        ASSERT_TRUE(LoadJob(path, &f));
        ASSERT_TRUE(SaveJob(path, f));
      }
    };
    cycle();
    // The reference is taken after the first save, which may still add or reshape keys; the three
    // later cycles must then change nothing.
    std::string once = read(path);
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(read(path), once) << text;
  }
}

TEST_F(JobFiles, ALineBreakInATextLeavesTheFileAsItWas) {
  std::string path = write("keep.bfx", "[Clarvex 4.0 Batch Fixing]\nInputDir=/in\n");
  FileBatchJob f;
  // Written out, this value would run on into a second line of the file. SaveJob has to refuse it
  // before touching the file, which the byte comparison confirms.
  f.input_dir = "/a\nb";
  EXPECT_FALSE(SaveJob(path, f));
  EXPECT_EQ(read(path), "[Clarvex 4.0 Batch Fixing]\nInputDir=/in\n");
}

}  // namespace
}  // namespace qz::app
