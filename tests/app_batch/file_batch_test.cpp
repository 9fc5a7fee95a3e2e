// The file batch over small trees of corpus copies, with the real library:
// which files are taken, where their outputs go, page counts, and every
// output page's pixels equal to a single run of the same input; overwrite
// off and on, removing inputs, the multipage mask, a two-job chain, a chain
// that loops, and a cancel after two files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/page_pixels.h"
#include "app/batch/batch_job.h"
#include "app/batch/batch_run.h"
#include "app/doc/run_driver.h"
#include "include/qz40m32.h"

using qz::test::page_pixels;

namespace fs = std::filesystem;
using namespace qz::app;

namespace {

const std::string kSettings = std::string(QZ_SOURCE_DIR) + "/examples/settings/despeckle.ini";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qzbatch.XXXXXX").string();
    if (mkdtemp(t.data())) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};


struct Hooks : RunHooks {
  void Box(const std::string& text, const std::string& caption) override { boxes.push_back(caption + "|" + text); }
  std::vector<std::string> boxes;
};

// Cancels (as the progress page's Cancel would) when the n-th file starts.
struct Progress : ProgressSink {
  void BeginRun() override {}
  void AddText(const std::string& t) override {
    texts += t;
    if (on_text) on_text(t);
  }
  void SetStatus(const std::string& t) override {
    if (t.rfind("Processing ", 0) == 0 && ++files == cancel_at && driver) driver->Cancel();
    last_status = t;
  }
  void EndRun() override {}
  std::string texts, last_status;
  int files = 0, cancel_at = 0;
  RunDriver* driver = nullptr;
  std::function<void(const std::string&)> on_text;
};

// The inputs: two corpus pages and a three-page file, one of them in a
// subdirectory. Their pages after one single run each (the peer).
struct Inputs {
  static void make_three_pages(const std::string& path) {
    MsgSkip(-1);
    for (int k = 1; k <= 3; ++k) {
      const int16_t h = BlankImage(int16_t(200 + 16 * k), 120, 300, 300);
      const int32_t bar[4] = {10, 20, 150, 2};  // a 2-row line the despeckle removes
      BlackOut(h, bar);
      const int32_t block[4] = {40, 60, 30, 30};
      BlackOut(h, block);
      SaveImage(h, path.c_str(), k == 1 ? "-t4" : "-t4 APPEND=ON");
      FreeImage(h);
    }
  }
  static void make_tree(const TempDir& dir) {
    fs::create_directories(dir / "in/sub");
    fs::copy_file(std::string(QZ_CORPUS_DIR) + "/clean-text.tif", dir / "in/a1.tif");
    fs::copy_file(std::string(QZ_CORPUS_DIR) + "/upside-down.tif", dir / "in/sub/b2.tif");
    make_three_pages(dir / "in/multi.tif");
  }
};

class FileBatch : public ::testing::Test {
 protected:
  // The peer, made when first asked for: the input through one single run
  // with the settings (a test runs in a process of its own, so only what
  // it compares is made).
  static const std::vector<std::string>& reference(const std::string& name) {
    static std::map<std::string, std::vector<std::string>> pages;
    auto found = pages.find(name);
    if (found != pages.end()) return found->second;
    TempDir ref;
    Inputs::make_tree(ref);
    IniRunDocument doc;
    EXPECT_TRUE(doc.Load(kSettings));
    Hooks hooks;
    RunDriver driver(doc, hooks, nullptr);
    driver.set_input(ref / ("in/" + name + ".tif"));
    EXPECT_EQ(driver.Process(false), RunDriver::Result::Done);
    std::vector<std::string>& made = pages[name];
    made = page_pixels(driver.output(), ref / "page.bmp");
    std::remove(driver.output().c_str());
    EXPECT_EQ(made.size(), name == "multi" ? 3u : 1u);
    return made;
  }

  void SetUp() override {
    Inputs::make_tree(dir);
    ASSERT_TRUE(doc.Load(kSettings));
    job.input_dir = dir / "in";
    job.input_mask = "*.tif";
    job.output_dir = dir / "out";
    job.output_mask = "*_fixed.tif";
    job.recursive = true;
    job.build_tree = true;
    job.remove_input = false;
    job.new_format = true;
    job.format_name = "TIFF";
    job.tiff_options = "-4 -N -F -i ";
    job.ini_list = {kSettings};
  }
  void TearDown() override { FreeAllImages(); }

  FileBatchRun::Result run(const std::string& job_path = "") {
    RunDriver driver(doc, hooks, &progress);
    progress.driver = &driver;
    FileBatchRun batch(driver, doc, hooks, &progress);
    const FileBatchRun::Result r = batch.Run(job, job_path);
    progress.driver = nullptr;
    return r;
  }
  // Files under dir/out, relative, sorted.
  std::vector<std::string> outputs(const std::string& sub = "out") const {
    std::vector<std::string> names;
    if (!fs::exists(dir.path / sub)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path / sub))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir.path / sub).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The file's pages equal the single runs' pages named ("a1:1" = page 1
  // of a1).
  void expect_pages(const std::string& file, const std::vector<std::string>& pages) {
    SCOPED_TRACE(file);
    const std::vector<std::string> ours = page_pixels(file, dir / "page.bmp");
    ASSERT_EQ(ours.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      const size_t colon = pages[i].find(':');
      const std::string& want = reference(pages[i].substr(0, colon)).at(std::stoul(pages[i].substr(colon + 1)) - 1);
      EXPECT_TRUE(ours[i] == want) << "page " << i + 1 << " differs from " << pages[i];
    }
  }

  TempDir dir;
  IniRunDocument doc;
  Hooks hooks;
  Progress progress;
  FileBatchJob job;
};

// Where the outputs go, by the input and output fields; every output's
// pages are the single runs' pages.
TEST_F(FileBatch, OutputsByTreeAndMask) {
  struct Case {
    const char* what;
    std::function<void(FileBatchJob&)> edit;
    std::map<std::string, std::vector<std::string>> want;  // output -> pages
  } cases[] = {
      {"flat", [](FileBatchJob& j) { j.recursive = false; },
       {{"a1_fixed.tif", {"a1:1"}}, {"multi_fixed.tif", {"multi:1", "multi:2", "multi:3"}}}},
      {"tree built",
       [](FileBatchJob&) {},
       {{"a1_fixed.tif", {"a1:1"}},
        {"multi_fixed.tif", {"multi:1", "multi:2", "multi:3"}},
        {"sub/b2_fixed.tif", {"sub/b2:1"}}}},
      {"recursive, no tree", [](FileBatchJob& j) { j.build_tree = false; },
       {{"a1_fixed.tif", {"a1:1"}},
        {"b2_fixed.tif", {"sub/b2:1"}},
        {"multi_fixed.tif", {"multi:1", "multi:2", "multi:3"}}}},
      {"groups",
       [](FileBatchJob& j) {
         j.input_mask = "?*?.TIF";  // letters without regard to case
         j.output_mask = "*-*-*.tif";
       },
       {{"a--1.tif", {"a1:1"}}, {"m-ult-i.tif", {"multi:1", "multi:2", "multi:3"}}, {"sub/b--2.tif", {"sub/b2:1"}}}},
      {"input mask picks", [](FileBatchJob& j) { j.input_mask = "*1.tif"; }, {{"a_fixed.tif", {"a1:1"}}}},
      {"multipage mask",
       [](FileBatchJob& j) {
         j.output_mask = "all.tif";
         j.format_name = "PCX";  // a collecting file is TIFF whatever the job says
       },
       {{"all.tif", {"a1:1", "multi:1", "multi:2", "multi:3", "sub/b2:1"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path / "out");
    fs::remove_all(dir.path / "in");
    SetUp();
    c.edit(job);
    EXPECT_EQ(run(), FileBatchRun::Result::Done);
    std::vector<std::string> names;
    for (const auto& [name, pages] : c.want) names.push_back(name);
    EXPECT_EQ(outputs(), names);
    for (const auto& [name, pages] : c.want) expect_pages(dir / ("out/" + name), pages);
    EXPECT_TRUE(hooks.boxes.empty());
    EXPECT_EQ(progress.last_status, "Done.");
  }
}

TEST_F(FileBatch, AnExistingOutputIsKeptUnlessOverwriteIsOn) {
  fs::create_directories(dir.path / "out");
  std::ofstream(dir / "out/a1_fixed.tif") << "keep";
  job.recursive = false;
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  EXPECT_EQ(read_file(dir / "out/a1_fixed.tif"), "keep");
  EXPECT_NE(progress.texts.find("WARNING:  File <" + (dir / "out/a1_fixed.tif") +
                                "> exists; processed image was not saved.\n"),
            std::string::npos)
      << progress.texts;
  expect_pages(dir / "out/multi_fixed.tif", {"multi:1", "multi:2", "multi:3"});

  job.overwrite = true;
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  expect_pages(dir / "out/a1_fixed.tif", {"a1:1"});
  EXPECT_EQ(outputs(), (std::vector<std::string>{"a1_fixed.tif", "multi_fixed.tif"}));  // no temporaries left
}

// With overwrite off, a file another process puts at the target while its
// input is processed stays: the output is dropped with the warning.
TEST_F(FileBatch, AFileThatAppearsAtTheTargetDuringTheRunStays) {
  job.recursive = false;
  const std::string target = dir / "out/a1_fixed.tif";
  // After the check of the target: while the input is read.
  progress.on_text = [&](const std::string& t) {
    if (t.find("READING") != std::string::npos && t.find("a1.tif") != std::string::npos) {
      fs::create_directories(dir.path / "out");
      std::ofstream(target) << "theirs";
    }
  };
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_NE(progress.texts.find("WARNING:  File <" + target + "> exists; processed image was not saved.\n"),
            std::string::npos)
      << progress.texts;
  expect_pages(dir / "out/multi_fixed.tif", {"multi:1", "multi:2", "multi:3"});
  EXPECT_EQ(outputs(), (std::vector<std::string>{"a1_fixed.tif", "multi_fixed.tif"}));  // no temporaries left
}

// The same for one multipage output, put in place at the end of the run:
// the run ends as a failed save and the other file stays.
TEST_F(FileBatch, AFileThatAppearsAtTheMultipageTargetStays) {
  job.output_mask = "all.tif";
  const std::string target = dir / "out/all.tif";
  progress.on_text = [&](const std::string& t) {
    if (t.find("READING") != std::string::npos && !fs::exists(target)) {
      fs::create_directories(dir.path / "out");
      std::ofstream(target) << "theirs";
    }
  };
  EXPECT_EQ(run(), FileBatchRun::Result::Failed);
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_EQ(outputs(), std::vector<std::string>{"all.tif"});  // no temporaries left
}

TEST_F(FileBatch, InputsGoOnlyOnceTheirOutputIsInPlace) {
  job.remove_input = true;
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  EXPECT_EQ(outputs("in"), std::vector<std::string>{});
  expect_pages(dir / "out/sub/b2_fixed.tif", {"sub/b2:1"});

  // Skipped for an existing output: the input stays.
  Inputs::make_tree(dir);
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  EXPECT_EQ(outputs("in"), (std::vector<std::string>{"a1.tif", "multi.tif", "sub/b2.tif"}));

  // Written over itself: the file is the output now and stays.
  job.output_dir = job.input_dir;
  job.output_mask = "*.tif";
  job.overwrite = true;
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  EXPECT_EQ(outputs("in"), (std::vector<std::string>{"a1.tif", "multi.tif", "sub/b2.tif"}));
  expect_pages(dir / "in/multi.tif", {"multi:1", "multi:2", "multi:3"});

  // Two inputs with one output name: the second does not replace the
  // output of the first, whose input is gone.
  fs::remove_all(dir.path / "in");
  fs::remove_all(dir.path / "out");
  Inputs::make_tree(dir);
  fs::copy_file(dir / "in/multi.tif", dir / "in/sub/a1.tif");
  job.output_dir = dir / "out";
  job.output_mask = "*_fixed.tif";
  job.build_tree = false;
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  expect_pages(dir / "out/a1_fixed.tif", {"a1:1"});
  EXPECT_EQ(outputs("in"), std::vector<std::string>{"sub/a1.tif"});
  EXPECT_NE(progress.texts.find("WARNING:  File <" + (dir / "out/a1_fixed.tif") + "> exists"), std::string::npos);
  job.build_tree = true;

  // Collected into one file: every input goes after the file is complete.
  fs::remove_all(dir.path / "in");
  Inputs::make_tree(dir);
  job.output_dir = dir / "out";
  job.output_mask = "all.tif";
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  EXPECT_EQ(outputs("in"), std::vector<std::string>{});
  EXPECT_EQ(page_pixels(dir / "out/all.tif", dir / "page.bmp").size(), 5u);
}

TEST_F(FileBatch, CancelBetweenFiles) {
  progress.cancel_at = 3;
  EXPECT_EQ(run(), FileBatchRun::Result::Canceled);
  EXPECT_EQ(outputs(), (std::vector<std::string>{"a1_fixed.tif", "multi_fixed.tif"}));
  EXPECT_EQ(progress.last_status, "Canceled.");
}

TEST_F(FileBatch, NextBatchChainsAndALoopIsRefused) {
  FileBatchJob second = job;
  second.input_mask = "*1.tif";
  second.output_dir = dir / "second";
  second.next_batch = dir / "first.bfx";
  job.recursive = false;
  job.next_batch = dir / "second.bfx";
  ASSERT_TRUE(SaveJob(dir / "second.bfx", second));
  ASSERT_TRUE(SaveJob(dir / "first.bfx", job));

  // A chain of two: the second job's next is empty.
  FileBatchJob last = second;
  last.next_batch.clear();
  ASSERT_TRUE(SaveJob(dir / "second.bfx", last));
  EXPECT_EQ(run(dir / "first.bfx"), FileBatchRun::Result::Done);
  EXPECT_EQ(outputs("second"), std::vector<std::string>{"a_fixed.tif"});
  expect_pages(dir / "second/a_fixed.tif", {"a1:1"});
  EXPECT_TRUE(hooks.boxes.empty());

  // Back to the first job: refused with a message, after both ran once.
  ASSERT_TRUE(SaveJob(dir / "second.bfx", second));
  fs::remove_all(dir.path / "second");
  fs::remove_all(dir.path / "out");
  EXPECT_EQ(run(dir / "first.bfx"), FileBatchRun::Result::Done);
  EXPECT_EQ(outputs("second"), std::vector<std::string>{"a_fixed.tif"});
  EXPECT_EQ(outputs(), (std::vector<std::string>{"a1_fixed.tif", "multi_fixed.tif"}));
  ASSERT_EQ(hooks.boxes.size(), 1u);
  EXPECT_EQ(hooks.boxes[0], "Warning|The batch job " + (dir / "first.bfx") +
                                " has already run in this chain; it is not started again.\n");
}

TEST_F(FileBatch, SettingsInTurnAndAnEmptyListOnlySaves) {
  // An empty list: the pages as read.
  job.recursive = false;
  job.input_mask = "m*.tif";
  job.output_mask = "m*.tif";
  job.ini_list.clear();
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  const auto written = page_pixels(dir / "out/multi.tif", dir / "page.bmp");
  const auto read = page_pixels(dir / "in/multi.tif", dir / "page.bmp");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written == read);
  // A settings file that cannot be read stops the batch before any file.
  fs::remove_all(dir.path / "out");
  job.ini_list = {dir / "missing.ini"};
  EXPECT_EQ(run(), FileBatchRun::Result::Failed);
  EXPECT_EQ(hooks.boxes, std::vector<std::string>{"Error.|Cannot open " + (dir / "missing.ini") + "\n"});
  EXPECT_EQ(outputs(), std::vector<std::string>{});
}

TEST_F(FileBatch, ABatchNeverStartsInsideARun) {
  RunDriver driver(doc, hooks, &progress);
  driver.set_running(true);
  EXPECT_EQ(FileBatchRun(driver, doc, hooks, &progress).Run(job, ""), FileBatchRun::Result::Failed);
  EXPECT_EQ(outputs(), std::vector<std::string>{});
  EXPECT_TRUE(driver.running());
}

TEST_F(FileBatch, TheSessionReportHoldsTheHandlersTexts) {
  job.recursive = false;
  job.session_report = true;
  job.report_filename = dir / "session.txt";
  fs::create_directories(dir.path / "out");
  std::ofstream(dir / "out/a1_fixed.tif") << "keep";
  EXPECT_EQ(run(), FileBatchRun::Result::Done);
  const std::string report = read_file(dir / "session.txt");
  EXPECT_NE(report.find("READING " + (dir / "in/multi.tif")), std::string::npos) << report;
  EXPECT_NE(report.find("WARNING:  File <" + (dir / "out/a1_fixed.tif") + "> exists"), std::string::npos);
  // The read-back of what was written is not the run's text.
  EXPECT_EQ(report.find("READING " + (dir / "out")), std::string::npos);
}

}  // namespace
