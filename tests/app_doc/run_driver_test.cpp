// The run driver with the real library: pages chosen by the stepper (and a
// skip past the last page ending the run as a success), a multi-page file
// processed onto itself, the boxes of failed runs, the message handler's
// filters and report files, the timing texts, and what a user can and
// cannot do while a run is inside the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/doc/page_stepper.h"
#include "app/doc/run_driver.h"
#include "include/qz40m32.h"
#include "tests/ui/scripted.h"

namespace fs = std::filesystem;
using qz::app::RunDriver;
using qz::app::RunReportOptions;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qzrun.XXXXXX").string();
    if (mkdtemp(t.data())) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A one-bit TIFF of `pages` pages; page k (from 1) is 100 + 8k pixels wide,
// so a page can be told by its width, with a black bar across it.
void make_pages(const std::string& path, int pages) {
  MsgSkip(-1);
  for (int k = 1; k <= pages; ++k) {
    const int16_t h = BlankImage(int16_t(100 + 8 * k), 60, 300, 300);
    ASSERT_GE(h, 0);
    const int32_t bar[4] = {10, 20, 50, 10};
    BlackOut(h, bar);
    ASSERT_EQ(SaveImage(h, path.c_str(), k == 1 ? "-t4" : "-t4 APPEND=1"), 0);
    FreeImage(h);
  }
}

// The widths of a file's pages, in order.
std::vector<int> page_widths(const std::string& path) {
  std::vector<int> widths;
  MsgSkip(-1);
  for (int p = 1; p < 50; ++p) {
    const int16_t h = TbLoadImage(path.c_str(), ("QZPAGE=" + std::to_string(p)).c_str());
    if (h < 0) break;
    QzImageStat st{};
    ImageStat(h, &st, 0);
    widths.push_back(st.width);
    const bool more = TbMorePages(h) != 0;
    FreeImage(h);
    if (!more) break;
  }
  return widths;
}

// A document whose record does nothing to a page.
struct Doc : qz::app::IniRunDocument {
  Doc() {
    qz::app::SettingsRecord r;
    record = r;
  }
  qz::app::SettingsRecord Record() const override { return record; }
  qz::app::SettingsRecord record;
};

struct Hooks : qz::app::RunHooks {
  void Box(const std::string& text, const std::string& caption) override { boxes.push_back(caption + "|" + text); }
  void ShowImages(const std::string& in, const std::string& out) override { shown.push_back(in + "|" + out); }
  std::uint32_t Tick() override {
    if (on_tick) on_tick();
    const std::uint32_t t = ticks.empty() ? 0 : ticks.front();
    if (!ticks.empty()) ticks.erase(ticks.begin());
    return t;
  }
  int16_t LoadBitmap(qz::app::EngineImage& image, const void* dib, size_t) override {
    // The scanned page's bytes name a file to stand in for the bitmap.
    loaded_while_running.push_back(driver && driver->running());
    return image.Load(static_cast<const char*>(dib), "", 7000);
  }
  void StopScanning() override { ++stops; }
  std::vector<std::string> boxes, shown;
  int stops = 0;
  std::vector<std::uint32_t> ticks;
  std::vector<bool> loaded_while_running;
  RunDriver* driver = nullptr;
  std::function<void()> on_tick;
};

struct Progress : qz::app::ProgressSink {
  void BeginRun() override { log.push_back("begin"); }
  void AddText(const std::string& t) override { texts += t; }
  void SetStatus(const std::string& t) override { log.push_back("status " + t); }
  void EndRun() override { log.push_back("end"); }
  std::vector<std::string> log;
  std::string texts;
};

struct Run : ::testing::Test {
  TempDir dir;
  Doc doc;
  Hooks hooks;
  Progress progress;
  void TearDown() override { FreeAllImages(); }
};

TEST_F(Run, PagesFollowTheStepperAndASkipPastTheEndIsASuccess) {
  struct Case {
    const char* options;
    int pages;
    std::vector<int> widths;
  } cases[] = {
      {"QZ_PAGEFROM=2 QZ_PAGETO=4 QZ_SKIP=3", 6, {116, 132}},
      {"", 3, {108, 116, 124}},
      {"QZ_SKIP=3", 3, {108, 116}},  // the skip runs past the last page
      {"QZ_SKIPFROM=2 QZ_SKIPTO=9", 4, {108}},
      {"QZPAGE=2", 3, {116}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string file = dir / ("in" + std::to_string(c.pages) + ".tif");
    make_pages(file, c.pages);
    doc.options = c.options;
    hooks.boxes.clear();
    progress.log.clear();
    RunDriver run(doc, hooks, &progress);
    run.set_input(file);
    EXPECT_EQ(run.Process(true), RunDriver::Result::Done);
    EXPECT_TRUE(hooks.boxes.empty()) << hooks.boxes.front();
    EXPECT_EQ(page_widths(run.output()), c.widths);
    EXPECT_EQ(progress.log.front(), "begin");
    EXPECT_EQ(progress.log.back(), "end");
    EXPECT_EQ(progress.log[progress.log.size() - 2], "status Done.");
    EXPECT_EQ(hooks.shown.back(), file + "|" + run.output());
    fs::remove(file);
    fs::remove(run.output());
  }
}

TEST_F(Run, AMultiPageFileProcessedOntoItselfIsReadFromAsideAndGetsItsNameBack) {
  const std::string file = dir / "both.tif";
  make_pages(file, 3);
  const std::string before = read_file(file);
  RunDriver run(doc, hooks, &progress);
  run.set_input(file);
  run.set_output_path(file);  // the last run's output is this run's input
  // While the pages are read from aside (the timing's second tick comes
  // after them), the file keeps its name: a run killed there would leave
  // it in place.
  doc.reports.timing = true;
  int ticks_with_the_file = 0;
  hooks.on_tick = [&] { ticks_with_the_file += read_file(file) == before; };
  EXPECT_EQ(run.Process(false), RunDriver::Result::Done);
  EXPECT_EQ(ticks_with_the_file, 2);
  EXPECT_TRUE(hooks.boxes.empty());
  EXPECT_NE(run.output(), file);
  EXPECT_EQ(page_widths(run.output()), (std::vector<int>{108, 116, 124}));
  EXPECT_EQ(read_file(file), before);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary name was left beside the input";
  fs::remove(run.output());
}

TEST_F(Run, PagesTheDisplayLibraryDrawsAreFollowedToTheLastPage) {
  // Pages of several strips each are drawn by the display library rather
  // than read by the library itself: the run must still go on to the
  // file's further pages.
  const std::string pages = dir / "pages.tif", strips = dir / "strips.tif";
  make_pages(pages, 3);
  const std::string cmd = "tiffcp -c g4 -r 16 '" + pages + "' '" + strips + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tiffcp is not installed";
  for (const char* options : {"", "QZ_SKIP=2"}) {
    SCOPED_TRACE(options);
    doc.options = options;
    RunDriver run(doc, hooks, &progress);
    run.set_input(strips);
    EXPECT_EQ(run.Process(false), RunDriver::Result::Done);
    EXPECT_TRUE(hooks.boxes.empty());
    const std::vector<int> all = {108, 116, 124}, skipped = {108, 124};
    EXPECT_EQ(page_widths(run.output()), std::string(options).empty() ? all : skipped);
    fs::remove(run.output());
  }
}

TEST_F(Run, EachFailureShowsOneBoxAndEndsTheRun) {
  const std::string file = dir / "one.tif";
  make_pages(file, 2);
  const std::string missing = dir / "missing.tif";
  struct Case {
    std::string input;
    int tag;
    std::string box;
    bool input_cleared;
  } cases[] = {
      {missing, 210, "Error.|Cannot open " + missing + "\n", true},
      {file, 7, "Error.|Error enhancing " + file + "\n", false},  // a record Enhance refuses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    doc.record.set_tag(c.tag);
    hooks.boxes.clear();
    RunDriver run(doc, hooks, &progress);
    run.set_input(c.input);
    EXPECT_EQ(run.Process(true), RunDriver::Result::Failed);
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0], c.box);
    EXPECT_EQ(run.input().empty(), c.input_cleared);
    EXPECT_FALSE(run.running());
  }
  EXPECT_EQ(read_file(file).size(), fs::file_size(file));
}

TEST_F(Run, TheHandlerFiltersByLevelAndAppendsToReportsOpenedEachTime) {
  const std::string image_report = dir / "page.TXT";
  const std::string common = dir / "session.txt";
  struct Case {
    const char* name;
    RunReportOptions r;
    const char* shown;   // levels that reach the progress page
    const char* image;   // ... the per-image report
    const char* session; // ... the common report
  };
  auto opts = [&](bool image, bool session, bool image_all, bool session_all, bool show_all, bool quiet) {
    RunReportOptions r;
    r.image_report = image;
    r.common_report = session;
    r.image_every_level = image_all;
    r.common_every_level = session_all;
    r.show_every_level = show_all;
    r.quiet = quiet;
    r.common_file = common;
    return r;
  };
  const Case cases[] = {
      {"defaults", opts(false, false, false, false, false, false), "125", "", ""},
      {"reports", opts(true, true, false, false, false, false), "125", "25", "25"},
      {"every level", opts(true, true, true, true, true, false), "01234567", "01234567", "01234567"},
      {"quiet", opts(true, true, false, true, true, true), "5", "25", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(image_report);
    fs::remove(common);
    progress.texts.clear();
    RunDriver run(doc, hooks, &progress);
    run.set_report_options(c.r, image_report);
    // Through the library's routing: the driver's handler is installed.
    for (int level = 0; level <= 7; ++level) MsgSend(int16_t(level), std::to_string(level).c_str());
    EXPECT_EQ(progress.texts, c.shown);
    // Each text is on disk as soon as it was sent.
    EXPECT_EQ(read_file(image_report), c.image);
    EXPECT_EQ(read_file(common), c.session);
  }
}

TEST_F(Run, SaveTextsCanBeSuppressedAndACanceledRunDropsEverything) {
  RunDriver run(doc, hooks, &progress);
  run.set_report_options(RunReportOptions{}, "");
  run.set_suppress_save_texts(true);
  for (const char* t : {"", "\nSAVING a.tif ...", "SAVING b.tif ...", "x"}) run.Message(2, t);
  EXPECT_EQ(progress.texts, "SAVING b.tif ...x");  // only from the second character on
  run.Cancel();
  run.Message(5, "lost");
  EXPECT_EQ(progress.texts, "SAVING b.tif ...x");
}

TEST_F(Run, TimingTextsGiveThisRunAndTheAveragePerPage) {
  const std::string file = dir / "two.tif";
  make_pages(file, 2);
  doc.reports.timing = true;
  hooks.ticks = {1000, 3500, 10000, 10750};
  RunDriver run(doc, hooks, &progress);
  run.set_input(file);
  ASSERT_EQ(run.Process(false), RunDriver::Result::Done);
  EXPECT_NE(progress.texts.find("\nImage processing time: 2.500 seconds\n"
                                "1 Images fixed, 2 pages, average time: 1.250 seconds per page\n"),
            std::string::npos)
      << progress.texts;
  run.set_input(file);
  ASSERT_EQ(run.Process(false), RunDriver::Result::Done);
  // 3.250 seconds over 4 pages.
  EXPECT_NE(progress.texts.find("\nImage processing time: 0.750 seconds\n"
                                "2 Images fixed, 4 pages, average time: 0.812 seconds per page\n"),
            std::string::npos)
      << progress.texts;
  fs::remove(run.output());
}

// A global memory handle holding `text` (the test loader reads it as a
// file name).
qz::ui::HGLOBAL text_handle(const std::string& text) {
  const qz::ui::HGLOBAL h = qz::ui::GlobalAlloc(text.size() + 1);
  std::memcpy(qz::ui::GlobalLock(h), text.c_str(), text.size() + 1);
  qz::ui::GlobalUnlock(h);
  return h;
}

TEST_F(Run, ABatchScanThatMustNotOverwriteWarnsAndSkipsExistingFiles) {
  const std::string page = dir / "page.tif";
  make_pages(page, 1);
  const std::string existing = dir / "scan2.tif";
  { std::ofstream(existing) << "keep"; }
  const int handles = qz::ui::global_live_handles();
  for (int limit : {0, 2}) {
    SCOPED_TRACE(limit);
    RunDriver run(doc, hooks, &progress);
    qz::app::BatchScanJob job;
    job.page_limit = limit;
    job.next_name = [&](int n) { return dir / ("scan" + std::to_string(n) + ".tif"); };
    job.output_options = "-t4";
    run.StartBatchScan(job);
    progress.texts.clear();
    hooks.stops = 0;
    for (int n = 1; n <= 3 && (run.scan_state() & RunDriver::kBatchScanning); ++n)
      run.ScannedPage(text_handle(page), n < 3);
    EXPECT_EQ(run.scan_state() & RunDriver::kBatchScanning, 0u);
    EXPECT_EQ(read_file(existing), "keep");
    EXPECT_NE(progress.texts.find("WARNING:  File <" + existing + "> exists; processed image was not saved.\n"),
              std::string::npos);
    EXPECT_EQ(page_widths(dir / "scan1.tif"), std::vector<int>{108});
    const int pages = limit ? limit : 3;
    EXPECT_EQ(fs::exists(dir / "scan3.tif"), pages == 3);
    EXPECT_EQ(hooks.stops, limit ? 1 : 0);
    EXPECT_EQ(progress.texts.substr(progress.texts.size() - 18), std::to_string(pages) + " image(s) scanned");
    EXPECT_EQ(qz::ui::global_live_handles(), handles);
    fs::remove(dir / "scan1.tif");
    fs::remove(dir / "scan3.tif");
  }
}

// A frame that records the commands it gets; the zoom command (a view
// command) tries what a user could during a run.
struct Frame : qz::ui::Window {
  std::vector<unsigned> commands;
  std::function<void()> on_zoom;
  qz::ui::LRESULT WindowProc(std::uint32_t msg, qz::ui::WPARAM wp, qz::ui::LPARAM lp) override {
    if (msg == qz::ui::WM_COMMAND) {
      commands.push_back(qz::ui::LOWORD(wp));
      if (qz::ui::LOWORD(wp) == 143 && on_zoom) on_zoom();
      return 0;
    }
    return Window::WindowProc(msg, wp, lp);
  }
};

TEST_F(Run, DuringARunViewCommandsAndPauseWorkWhileProcessingAndScannedPagesWait) {
  qz::ui::testing::Scripted ui("click 249\n");  // Continue, once the paused run waits for input
  Frame frame;
  ASSERT_TRUE(frame.Create(0, "QZ32", 400, 300));
  ui.script.set_main_window(frame.handle());
  qz::app::ProcessPage page;
  qz::ui::PropertySheet sheet("Progress");
  sheet.AddPage(&page);
  ASSERT_TRUE(sheet.Create(frame.handle()));

  const std::string file = dir / "page.tif";
  make_pages(file, 1);
  RunDriver run(doc, hooks, &page);
  hooks.driver = &run;
  // The frame's hook refuses what the run forbids, also inside the pause.
  ui.t.SetMessageHook([&](qz::ui::MSG& m, void*) { return run.PreTranslate(m) ? 1 : 0; }, nullptr);
  RunDriver::Result reentered = RunDriver::Result::Done;
  qz::ui::CmdUI process_ui, zoom_ui;
  qz::ui::HGLOBAL scan = 0;
  const int handles = qz::ui::global_live_handles();
  frame.on_zoom = [&] {
    reentered = run.Process(false);
    process_ui.id = 820;
    zoom_ui.id = 143;
    run.UpdateCommand(process_ui);
    run.UpdateCommand(zoom_ui);
    scan = text_handle(file);
    run.ScannedPage(scan);
    EXPECT_TRUE(hooks.loaded_while_running.empty());
  };
  // Waiting when the run starts: Pause, then Process and a zoom.
  ui.t.PostMessage(page.handle(), qz::ui::WM_COMMAND, qz::ui::MAKEWPARAM(371, 0), 0);
  ui.t.PostMessage(frame.handle(), qz::ui::WM_COMMAND, qz::ui::MAKEWPARAM(820, 0), 0);
  ui.t.PostMessage(frame.handle(), qz::ui::WM_COMMAND, qz::ui::MAKEWPARAM(143, 0), 0);
  run.set_input(file);
  run.set_scan_state(RunDriver::kFilterPending);
  ASSERT_EQ(run.Process(false), RunDriver::Result::Done);
  EXPECT_TRUE(ui.script.finished());
  EXPECT_EQ(frame.commands, std::vector<unsigned>{143});
  EXPECT_EQ(reentered, RunDriver::Result::Refused);
  EXPECT_FALSE(process_ui.enabled);
  EXPECT_TRUE(zoom_ui.enabled);
  EXPECT_EQ(page.raised(), 2);  // the run's start, then the pause
  EXPECT_FALSE(page.paused());
  // The page that arrived during the run was read after it, saved where
  // the acquisition chose (here: over the run's output) and freed.
  EXPECT_EQ(hooks.loaded_while_running, std::vector<bool>{false});
  EXPECT_EQ(run.scan_state() & RunDriver::kFilterPending, 0u);
  EXPECT_EQ(page_widths(run.input()), std::vector<int>{108});
  EXPECT_EQ(qz::ui::global_live_handles(), handles);
  // Outside a run nothing is refused.
  EXPECT_FALSE(run.Refuses(820));
  ui.t.SetMessageHook(nullptr, nullptr);
  fs::remove(run.output());
}

}  // namespace
