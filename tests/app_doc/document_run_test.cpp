// The run's view of the document: a run started from the document sees the
// settings file it opened (the 8-bit keys as the document reads them), the
// document's extra words first, and a scan batch can open only a settings
// file as the document's settings, never a job or an image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/doc/document_run.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using ui::testing::TempDir;
using ui::testing::write_file;

TEST(DocumentRun, ARunSeesTheSettingsFileTheDocumentOpened) {
  TempDir dir;
  const std::string file = dir.file("s.ini");
  write_file(file, "[Clarvex]\ntextdeskew=1\nhorzlinereggap=200\noptions=QZ_RMBLOB=400 X=1\n");
  CQz32Doc doc(nullptr);
  DocumentRun run(doc);
  ASSERT_TRUE(run.OpenSettings(file));
  EXPECT_EQ(doc.settings_file(), file);
  EXPECT_EQ(run.OptionString(), "QZ_RMBLOB=400 X=1");
  EXPECT_EQ(run.ProcessingOptions("QZPAGE=2"), "QZPAGE=2 QZ_RMBLOB=400 X=1");
  EXPECT_EQ(run.Record().get(RecordKey::textdeskew), 1);
  // Read back as 8 bits, as the library reads it.
  EXPECT_EQ(run.Record().get(RecordKey::horzlinereggap), -56);
  EXPECT_EQ(run.ColorMethod(), doc.color_method());
  const RunReportOptions reports = run.ReportOptions();
  EXPECT_FALSE(reports.quiet);
  EXPECT_EQ(reports.common_file, "qzreport.txt");
  EXPECT_EQ(reports.image_extension, "TXT");
  const RunOutputOptions out = run.OutputOptions();
  EXPECT_EQ(out.extension, "fix");
  EXPECT_FALSE(out.new_format);
  EXPECT_FALSE(run.IsDefaultName(file));
  EXPECT_TRUE(run.IsDefaultName(""));
  EXPECT_TRUE(run.IsDefaultName(CQz32Doc::kDefaultName));
}

TEST(DocumentRun, OnlyASettingsFileReplacesTheSettings) {
  TempDir dir;
  const std::string settings = dir.file("s.ini");
  write_file(settings, "[Clarvex]\nsmooth=1\noptions=A=1\n");
  const std::vector<std::string> others = {
      dir.file("missing.ini"),
      dir.file("job.ini"),
      dir.file("image.tif"),
  };
  write_file(others[1], "[Clarvex 4.0 Batch Fixing]\na=1\n");
  write_file(others[2], std::string("II*\0 not a profile", 18));
  CQz32Doc doc(nullptr);
  std::vector<std::string> calls;
  doc.hooks().open_batch_fixing = [&](const std::string& p) { calls.push_back("fix " + p); };
  doc.hooks().open_image = [&](const std::string& p) {
    calls.push_back("image " + p);
    return true;
  };
  DocumentRun run(doc);
  ASSERT_TRUE(run.OpenSettings(settings));
  for (const std::string& path : others) {
    EXPECT_FALSE(run.OpenSettings(path)) << path;
    EXPECT_EQ(doc.settings_file(), settings);
    EXPECT_EQ(run.OptionString(), "A=1");
  }
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace qz::app
