// The main form view in the main frame's upper row: the frame holds it (its
// buttons in the frame's dump), passes it its commands and the image state,
// takes its Enhance (869) and the Undo state that comes with it; "Start
// Batch" on the file batch page runs over the frame's driver with the
// progress sheet up and writes what "QZ32 NOSHOWUI job.bfx" writes for the
// same job; the progress page's Cancel stops the batch after the file in
// hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/page_pixels.h"
#include "app/batch/batch_job.h"
#include "app/frame/frame_form_view.h"
#include "include/qz40m32.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/script.h"
#include "frame_test_kit.h"
#include "ui_test_kit.h"
#include "view_test_pages.h"

using qz::test::page_pixels;

namespace qz::app {
namespace {

namespace fs = std::filesystem;
using testing::no_manager;
using testing::write_pages;

const std::string kSettings = std::string(QZ_SOURCE_DIR) + "/examples/settings/despeckle.ini";
constexpr int kStartBatch = 445;


// The files under `dir`, relative, in order.
std::vector<std::string> files_under(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The frame, with a look at each pair of pages a batch shows.
class ShowingFrame : public CMainFrame {
 public:
  using CMainFrame::CMainFrame;
  void ShowImages(const std::string& input, const std::string& output) override {
    CMainFrame::ShowImages(input, output);
    if (shown) shown();
  }
  std::function<void()> shown;
};

class FormViewFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_dialog_service(&boxes);
    frame = std::make_unique<ShowingFrame>(doc, "", no_manager());
    ASSERT_TRUE(frame->Create("QZ32"));
    auto made = std::make_unique<MainFormView>(*frame);
    ASSERT_TRUE(made->Create());
    form = made.get();
    frame->AdoptFormView(std::move(made));
  }
  void TearDown() override {
    frame.reset();
    ui::set_dialog_service(nullptr);
  }
  // A command's state as its update handler leaves it: "on" or "off",
  // "+check" when ticked.
  std::string state(std::uint32_t id) {
    ui::CmdUI c;
    c.id = id;
    frame->OnCmdMsg(id, &c);
    return std::string(c.enabled ? "on" : "off") + (c.checked ? "+check" : "");
  }
  CTopWnd& view() { return form->view(); }
  // A tree of two small pages: in/a.tif and in/sub/b.tif.
  void make_tree(int files = 2) {
    fs::create_directories(dir.file("in/sub"));
    const char* names[] = {"in/a.tif", "in/sub/b.tif", "in/sub/c.tif"};
    for (int i = 0; i < files; ++i) write_pages(dir.file(names[i]), 1, 200, 260);
  }
  FileBatchJob job(const std::string& out) const {
    FileBatchJob j;
    j.input_dir = dir.file("in");
    j.input_mask = "*.tif";
    j.output_dir = dir.file(out);
    j.output_mask = "*.fix";
    j.remove_input = false;
    j.format_name = "TIFF";
    j.ini_list = {kSettings};
    j.pause = true;
    return j;
  }
  // "Start Batch" on the file batch page, as its button does.
  void start_batch(const FileBatchJob& j) {
    frame->OnCmdMsg(850, nullptr);
    ASSERT_TRUE(view().file_page().handle());
    view().file_page().set_job(j);
    t.SendMessage(view().file_page().handle(), ui::WM_COMMAND, ui::MAKEWPARAM(kStartBatch, ui::BN_CLICKED), 0);
  }
  std::string progress_status() {
    ui::Control* s = view().process_page().GetDlgItem(ProcessPage::kStatus);
    return s ? s->text() : "";
  }

  ui::UiThread t;
  ui::ScriptDialogService boxes;
  ui::testing::TempDir dir;
  CQz32Doc doc{nullptr};
  std::unique_ptr<ShowingFrame> frame;
  MainFormView* form = nullptr;
};

TEST_F(FormViewFrame, TheFrameHoldsTheViewInItsUpperRow) {
  EXPECT_EQ(frame->form_view(), form);
  EXPECT_EQ(view().parent(), frame->handle());
  // The three buttons are in the frame's dump, the source sheet is shown.
  const std::string dump = ui::dump_window(t, frame->handle());
  for (const char* button : {"Image Source", "Settings", "Enhance Image"})
    EXPECT_NE(dump.find(button), std::string::npos) << button << "\n" << dump;
  EXPECT_EQ(view().shown_sheet(), CTopWnd::kSourceSheet);
  // The upper row holds the view and every page of its sheets under their
  // tabs, above the frame's least height; the panes have the rest.
  frame->RecalcLayout(800, 700);
  const int row = frame->splitter.row_heights[0];
  EXPECT_GE(row, CTopWnd::make_template().cy * 16 / 8);
  for (ResizablePropertySheet* s : {&view().source_sheet(), &view().novice_sheet(), &view().progress_sheet()})
    for (size_t i = 0; i < s->GetPageCount(); ++i)
      EXPECT_GE(row, (4 + 16 + s->GetPage(i)->dialog_template().cy) * 16 / 8) << s->GetPage(i)->text();
  EXPECT_GE(row, CMainFrame::min_form_height(16));
  EXPECT_EQ(row + frame->splitter.row_heights[1], 700);
  // A larger font makes it higher.
  frame->set_dialog_base_height(20);
  form->FitUpperRow();
  EXPECT_EQ(frame->splitter.row_heights[0], row * 20 / 16);

  // The image state reaches "Enhance Image"; the commands reach the view.
  auto enhance = [&] { return view().GetDlgItem(kCmdEnhance)->IsWindowEnabled(); };
  EXPECT_FALSE(enhance());
  const std::string page = dir.file("page.tif");
  write_pages(page, 1);
  ASSERT_TRUE(frame->ShowImage(page));
  EXPECT_TRUE(enhance());
  struct Routed {
    std::uint32_t id;
    CTopWnd::Sheet sheet;
    int page;
  };
  for (const Routed& r : {Routed{853, CTopWnd::kSourceSheet, 2}, Routed{357, CTopWnd::kNoviceSheet, kTabNoise},
                          Routed{850, CTopWnd::kSourceSheet, 1}}) {
    SCOPED_TRACE(r.id);
    frame->OnCmdMsg(r.id, nullptr);
    EXPECT_EQ(view().shown_sheet(), r.sheet);
    ResizablePropertySheet& s = r.sheet == CTopWnd::kSourceSheet ? view().source_sheet() : view().novice_sheet();
    EXPECT_EQ(s.GetActiveIndex(), r.page);
  }
  // Save Batch Job follows the batch page shown; 852 ticks with the flag.
  EXPECT_EQ(state(866), "on");
  frame->OnCmdMsg(852, nullptr);
  EXPECT_EQ(state(852), "on+check");
  frame->OnCmdMsg(846, nullptr);
  EXPECT_EQ(state(866), "off");

  // Process (111) with changed settings: the view's Enhance sends 869 with
  // "undo possible", the frame processes the page and enables Undo; Undo
  // goes back to the first state and disables it again.
  EXPECT_EQ(state(cmd::kUndo), "off");
  doc.SetSettings(doc.record(), "QZTIME=5");
  frame->OnCmdMsg(cmd::kProcessForm, nullptr);
  EXPECT_FALSE(frame->fixed_path().empty()) << "869 processed the page";
  EXPECT_EQ(state(cmd::kUndo), "on");
  EXPECT_TRUE(enhance()) << "the image is loaded again after the run";
  frame->OnCmdMsg(cmd::kUndo, nullptr);
  EXPECT_EQ(doc.options(), "");
  EXPECT_EQ(state(cmd::kUndo), "off");

  frame->OnCloseImages();
  EXPECT_FALSE(enhance());
}

TEST_F(FormViewFrame, StartBatchWritesWhatTheHeadlessRunWrites) {
  make_tree();
  start_batch(job("out"));
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes().front().text;
  EXPECT_EQ(files_under(dir.file("out")), (std::vector<std::string>{"a.fix", "sub/b.fix"}));
  // Pause on completion: the progress sheet stays up with the run's end.
  EXPECT_EQ(view().shown_sheet(), CTopWnd::kProgressSheet);
  EXPECT_EQ(progress_status(), "Done.");
  EXPECT_FALSE(frame->driver().running());

#ifndef QZ32_PATH
  GTEST_SKIP() << "no QZ32 in this build";
#else
  // The same job from a file, run by the program without a display.
  ASSERT_TRUE(SaveJob(dir.file("job.bfx"), job("peer")));
  const std::string line = "QZ32_PROFILE=\"" + dir.file("profile.ini") + "\" \"" + QZ32_PATH + "\" NOSHOWUI \"" + dir.file("job.bfx") + "\" > \"" +
                           dir.file("peer.log") + "\" 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << ui::testing::read_file(dir.file("peer.log"));
  ASSERT_EQ(files_under(dir.file("peer")), files_under(dir.file("out")));
  for (const std::string& f : files_under(dir.file("out"))) {
    SCOPED_TRACE(f);
    const auto ours = page_pixels(dir.file("out/" + f), dir.file("scratch.bmp"));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours, page_pixels(dir.file("peer/" + f), dir.file("scratch.bmp")));
  }
#endif
}

TEST_F(FormViewFrame, CancelOnTheProgressPageStopsAfterTheFileInHand) {
  make_tree(3);
  // The progress page's Cancel, clicked while the first file's pages are
  // shown.
  frame->shown = [&] {
    frame->shown = nullptr;
    t.SendMessage(view().process_page().handle(), ui::WM_COMMAND, ui::MAKEWPARAM(ui::IDCANCEL, ui::BN_CLICKED), 0);
  };
  FileBatchJob j = job("out");
  j.show_images = true;
  frame->OnCmdMsg(850, nullptr);
  view().file_page().set_job(j);
  EXPECT_EQ(form->StartFileBatch(), FileBatchRun::Result::Canceled);
  EXPECT_EQ(files_under(dir.file("out")), (std::vector<std::string>{"a.fix"}));
  EXPECT_EQ(progress_status(), "Canceled.");
  EXPECT_FALSE(frame->driver().running());
  // The next batch is not canceled by the last one's Cancel.
  fs::remove_all(dir.file("out"));
  EXPECT_EQ(form->StartFileBatch(), FileBatchRun::Result::Done);
  EXPECT_EQ(files_under(dir.file("out")).size(), 3u);
}

}  // namespace
}  // namespace qz::app
