// The file-open worker: the request becomes the custom file dialog's
// request with every text whole, the dialog runs on the GUI thread while the
// worker waits, a chosen file lands in the application's result record and
// reaches the owner as command 721; Cancel leaves both alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/frame/file_open_thread.h"
#include "platform/ui/dialog_service.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using namespace qz::ui;

class Owner : public Window {
 public:
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_COMMAND) commands.push_back(static_cast<std::uint32_t>(LOWORD(wp)));
    return Window::WindowProc(msg, wp, lp);
  }
  std::vector<std::uint32_t> commands;
};

TEST(FileOpenRequest, TextsLongerThanTheOldFieldsArriveWhole) {
  FileOpenRequest r;
  r.title = "Open Image";
  r.custom_filter = "TIFF Files (*.tif)|*.tif|All Files (*.*)|*.*||";
  r.filter_index = 2;
  r.initial_dir = "/scans";
  r.file_name = std::string(100, 'n') + ".tif";
  EXPECT_EQ(r.default_ext, "*.tif");
  EXPECT_EQ(r.template_name, "FileDialogChild");
  EXPECT_EQ(r.flags | r.extra_flags, 0x280044u);
  FileDialogRequest d = CFileOpenThread::dialog_request(r);
  EXPECT_TRUE(d.open);
  EXPECT_EQ(d.title, "Open Image");
  EXPECT_EQ(d.filter, r.custom_filter);
  EXPECT_EQ(d.filter_index, 2);
  EXPECT_EQ(d.default_ext, "tif");
  EXPECT_EQ(d.file_name, r.file_name);
  EXPECT_TRUE(d.hide_read_only);

  // The output directory and extension give the output name shown for a
  // selection: a directory of 200 characters is carried whole.
  std::string deep = "/out/" + std::string(200, 'd');
  r.output_dir = deep;
  r.output_ext = "fixed";
  EXPECT_EQ(CFileOpenThread::output_name(r, "/scans/page.tif"), deep + "/page.fixed");
  r.output_dir.reset();
  r.output_ext.reset();
  EXPECT_EQ(CFileOpenThread::output_name(r, "/scans/page.tif"), "page");
  EXPECT_EQ(CFileOpenThread::output_name(r, ""), "");
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    set_dialog_service(&boxes);
    ASSERT_TRUE(owner.Create(0, "frame", 100, 100));
    chosen = dir.file(std::string(120, 'p') + ".tif");
    ui::testing::write_file(chosen, "x");
  }
  void TearDown() override { set_dialog_service(nullptr); }
  // The frame's loop: tasks from the worker, then its messages, until
  // `dialogs` dialogs have ended (bounded, so a fault fails rather than
  // hangs).
  bool pump_until(CFileOpenThread& worker, int dialogs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      gui.run_pending();
      t.PumpPending();
      if (worker.dialogs_done() >= dialogs) {
        t.PumpPending();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  FileOpenRequest request() {
    FileOpenRequest r;
    r.owner = owner.handle();
    r.frame = owner.handle();
    r.title = "Open";
    r.custom_filter = "TIFF|*.tif||";
    r.filter_index = 3;
    r.initial_dir = dir.path();
    return r;
  }

  UiThread t;
  ScriptDialogService boxes;
  ui::testing::TempDir dir;
  Owner owner;
  CriticalSection app_lock;
  FileOpenResultRecord record{app_lock};
  GuiTaskQueue gui;
  std::string chosen;
};

TEST_F(Worker, AChosenFileReachesTheRecordAndTheFrameAsCommand721) {
  CFileOpenThread worker(record, gui);
  boxes.choose(chosen);
  owner.EnableWindow(false);
  worker.SetRequest(request());
  ASSERT_TRUE(pump_until(worker, 1));
  FileOpenResult r = record.fetch();
  EXPECT_EQ(r.file_name, chosen);  // longer than 64 characters, whole
  EXPECT_EQ(r.custom_filter, "TIFF|*.tif||");
  EXPECT_EQ(r.filter_index, 3);
  EXPECT_EQ(owner.commands, std::vector<std::uint32_t>{721});
  EXPECT_TRUE(owner.IsWindowEnabled());
  EXPECT_TRUE(boxes.failures().empty());

  // Cancel: the record keeps the last choice and no command comes.
  boxes.choose("");
  worker.SetRequest(request());
  ASSERT_TRUE(pump_until(worker, 2));
  EXPECT_EQ(record.fetch().file_name, chosen);
  EXPECT_EQ(owner.commands.size(), 1u);

  // The worker serves request after request.
  boxes.choose(chosen);
  worker.SetRequest(request());
  ASSERT_TRUE(pump_until(worker, 3));
  EXPECT_EQ(owner.commands.size(), 2u);
}

// The frame reads the result on its own thread while the worker's dialog
// stores it: the application's critical section keeps them apart.
TEST_F(Worker, TheResultIsReadWhileTheWorkerStoresIt) {
  CFileOpenThread worker(record, gui);
  for (int i = 0; i < 20; ++i) {
    boxes.choose(chosen);
    worker.SetRequest(request());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worker.dialogs_done() < i + 1 && std::chrono::steady_clock::now() < end) {
      gui.run_pending();
      FileOpenResult seen = record.fetch();
      EXPECT_TRUE(seen.file_name.empty() || seen.file_name == chosen);
    }
    ASSERT_EQ(worker.dialogs_done(), i + 1);
  }
}

TEST(GuiTaskQueue, AClosedQueueEndsTheWaitAndRefusesMore) {
  GuiTaskQueue gui;
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = gui.run([&] { ran = true; }) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gui.close();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(gui.run_pending(), 0);
  EXPECT_FALSE(gui.run([] {}));
}

// A worker ends with its owner, idle or with a dialog queued for a GUI
// thread that no longer pumps.
TEST(FileOpenThread, EndsWhenIdleOrWaitingForTheGuiThread) {
  CriticalSection lock;
  FileOpenResultRecord record(lock);
  for (bool asked : {false, true}) {
    GuiTaskQueue gui;
    auto start = std::chrono::steady_clock::now();
    {
      CFileOpenThread worker(record, gui);
      if (asked) worker.SetRequest(FileOpenRequest{});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(gui.run_pending(), 0);
  }
  EXPECT_EQ(record.fetch().file_name, "");
}

}  // namespace
}  // namespace qz::app
