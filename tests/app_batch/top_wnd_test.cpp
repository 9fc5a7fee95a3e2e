// The main form view over a document: the sheets and buttons, Enhance and
// Undo as the frame sees them (command 869 and its lParam), the novice
// pages' changes, the advanced check both ways, 0x471 and 0x472, and the
// batch-job commands.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "app/batch/top_wnd.h"
#include "scripted.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using K = RecordKey;

// The main frame as the view sees it: command 869 with its lParam, the
// menu checks.
class MainWindow : public ui::Window {
 public:
  // Takes the Enhance command without passing it on, so no processing starts and the tests see
  // only what the view asked for.
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_COMMAND && ui::LOWORD(wp) == kCmdEnhance) {
      enhance.push_back(static_cast<int>(lp));
      return 0;
    }
    return Window::WindowProc(msg, wp, lp);
  }
  // One entry per Enhance command in order of arrival, so its size also shows when no command was
  // sent.
  std::vector<int> enhance;
  // Filled through the view's hook, not by messages. Looking up an id that was never reported
  // gives false, so a false result alone does not prove that the menu was updated.
  std::map<std::uint32_t, bool> checks;
};

// Member order matters: members are built from top to bottom, and later ones use earlier ones. The
// profile reads the path, the document keeps a pointer to the profile, and the view is built over
// the document.
struct View {
  explicit View(const std::string& script = "") : ui(script) {
    doc.OnNewDocument();
    // The title carries a file name so that the test of the default settings has something to cut.
    main.Create(0, "QZ32 - settings.ini", 800, 600);
    FormViewHooks hooks;
    // The frame must exist by now, because its handle is what the view sends its commands to.
    hooks.main = main.handle();
    // Captures this object, so a View has to stay at one address for as long as its form view
    // lives.
    hooks.check_menu_item = [this](std::uint32_t id, bool on) { main.checks[id] = on; };
    view = std::make_unique<CTopWnd>(doc, hooks);
    // A fatal assertion cannot be used in a constructor, so a failed creation is reported here and
    // the test goes on.
    EXPECT_TRUE(view->Create(main.handle()));
  }
  // Takes the form view down while the frame, the document and the hook's target still exist.
  ~View() { view.reset(); }
  // Calls the view directly and not through a button, so Enhance can be run in these tests
  // although its button is disabled until an image is loaded.
  void command(std::uint32_t id) { view->Command(id); }
  // A settings change made elsewhere (the advanced sheet, a settings file).
  void change(int n) {
    // Starts from the document's present record so that a single field differs, which is enough
    // for the history to see a new state.
    SettingsRecord r = doc.record();
    r.set(K::mindetectlength, n);
    doc.SetSettings(r, doc.options());
  }
  ui::testing::Scripted ui;
  ui::testing::TempDir dir;
  std::string profile_path = dir.file("QZ32.ini");
  // Answers for one name only and gives null for the rest, which keeps the profile in the
  // temporary directory. The returned pointer stays valid because the path is not changed after
  // construction.
  ui::AppProfile profile{[this](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? profile_path.c_str() : nullptr;
  }};
  CQz32Doc doc{&profile};
  MainWindow main;
  std::unique_ptr<CTopWnd> view;
};

TEST(FormView, FirstDisplay) {
  View v;
  EXPECT_FALSE(v.view->GetDlgItem(kCmdEnhance)->IsWindowEnabled());
  EXPECT_TRUE(v.view->startup_picture());
  EXPECT_EQ(v.view->history().current_index(), 0);
  EXPECT_EQ(v.view->history().oldest_index(), 0);
  EXPECT_EQ(v.view->button_region(kCmdImageSource), (ui::Rect{0, 0, 93, 32}));
  EXPECT_EQ(v.view->button_region(kCmdSettings), (ui::Rect{0, 0, 93, 32}));
  EXPECT_EQ(v.view->button_region(kCmdEnhance), (ui::Rect{0, 0, 93, 54}));
  EXPECT_EQ(v.view->source_sheet().GetPageCount(), 3u);
  EXPECT_EQ(v.view->novice_sheet().GetPageCount(), 8u);
  EXPECT_EQ(v.view->progress_sheet().GetPageCount(), 1u);
  EXPECT_EQ(v.view->novice_page(kTabSkew).name(), std::string("CNoviceSkewPage"));
  EXPECT_EQ(v.view->novice_page(kTabLines).name(), std::string("CNoviceLinesPage"));
  // 0x472: an image loaded enables Enhance Image, none disables it.
  v.ui.t.SendMessage(v.view->handle(), kMsgImageLoaded, 1, 0);
  EXPECT_TRUE(v.view->GetDlgItem(kCmdEnhance)->IsWindowEnabled());
  v.ui.t.SendMessage(v.view->handle(), kMsgImageLoaded, 0, 0);
  EXPECT_FALSE(v.view->GetDlgItem(kCmdEnhance)->IsWindowEnabled());
}

TEST(FormView, SheetsAndButtons) {
  View v;
  v.command(kCmdImageSource);
  // The button of the sheet on show is both pressed and disabled; choosing another sheet releases
  // and enables it again, as the steps below check.
  EXPECT_EQ(v.view->shown_sheet(), CTopWnd::kSourceSheet);
  EXPECT_TRUE(v.view->button_pressed(kCmdImageSource));
  EXPECT_FALSE(v.view->GetDlgItem(kCmdImageSource)->IsWindowEnabled());
  EXPECT_FALSE(v.view->startup_picture());
  v.command(853);
  EXPECT_EQ(v.view->source_sheet().GetActiveIndex(), 2);
  EXPECT_TRUE(v.view->CanSaveJob());
  v.command(846);
  EXPECT_FALSE(v.view->CanSaveJob());  // the single image page has no job
  v.command(kCmdSettings);
  EXPECT_EQ(v.view->shown_sheet(), CTopWnd::kNoviceSheet);
  EXPECT_TRUE(v.view->button_pressed(kCmdSettings));
  EXPECT_FALSE(v.view->button_pressed(kCmdImageSource));
  EXPECT_TRUE(v.view->GetDlgItem(kCmdImageSource)->IsWindowEnabled());
  v.command(874);
  EXPECT_EQ(v.view->shown_sheet(), CTopWnd::kProgressSheet);
  // Leaving the progress sheet returns to the sheet shown before it, here the novice one, and
  // presses that sheet's button again.
  v.view->ShowProgress(false);
  EXPECT_EQ(v.view->shown_sheet(), CTopWnd::kNoviceSheet);
  EXPECT_TRUE(v.view->button_pressed(kCmdSettings));
}

TEST(FormView, EnhanceAndUndoThroughTheHistory) {
  View v;
  // Unchanged settings right after start-up: nothing stored, lParam 0.
  v.command(kCmdEnhance);
  EXPECT_EQ(v.main.enhance, std::vector<int>{0});
  EXPECT_EQ(v.view->shown_sheet(), CTopWnd::kSourceSheet);  // processing messages off: back at once
  // Stores lengths 401 to 411 after the starting state. The history keeps ten states, so 402 is
  // the oldest one left.
  for (int i = 1; i <= 11; ++i) {
    v.change(400 + i);
    v.command(kCmdEnhance);
    EXPECT_EQ(v.main.enhance.back(), 1);
  }
  // Cleared so that the list below holds the nine Undo steps and nothing from the Enhance loop.
  v.main.enhance.clear();
  for (int step = 1; step <= 9; ++step) {
    v.command(875);
    EXPECT_EQ(v.doc.record().get(K::mindetectlength), 411 - step);
  }
  // The lParam is 1 while an older state remains and 0 once there is none: the steps to 410 down
  // to 403 give 1, and the ninth, reaching 402, gives 0.
  EXPECT_EQ(v.main.enhance, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0}));
  // The oldest entry is as far as Undo goes.
  v.command(875);
  // A tenth Undo sends the frame no command at all, so the count stays at nine.
  EXPECT_EQ(v.main.enhance.size(), 9u);
  EXPECT_EQ(v.doc.record().get(K::mindetectlength), 402);
  // A new state after the Undos keeps the states still reachable.
  v.change(999);
  v.command(kCmdEnhance);
  EXPECT_EQ(v.main.enhance.back(), 1);
  v.command(875);
  // State 999 was stored right after 402, the state current at that time, so one Undo leads back
  // to 402 and not to 403.
  EXPECT_EQ(v.doc.record().get(K::mindetectlength), 402);
}

TEST(FormView, ProcessingMessagesKeepTheProgressUp) {
  View v;
  v.command(852);
  EXPECT_TRUE(v.view->processing_messages());
  EXPECT_TRUE(v.view->file_page().pause());
  EXPECT_TRUE(v.main.checks[852]);
  v.command(kCmdEnhance);
  // The counterpart of the Enhance test, where the view went back to the source sheet at once
  // because the messages were off.
  EXPECT_EQ(v.view->shown_sheet(), CTopWnd::kProgressSheet);
  EXPECT_TRUE(v.view->button_pressed(kCmdEnhance));
  // The same command switches the setting back off, and the file page's box and the menu check
  // have to follow it.
  v.command(852);
  EXPECT_FALSE(v.view->file_page().pause());
  EXPECT_FALSE(v.main.checks[852]);
  // The page's "Pause On Completion" box mirrors into the view and menu.
  v.command(850);
  ui::Control* pause = v.view->file_page().GetDlgItem(371);
  ASSERT_NE(pause, nullptr);
  // The click is only queued here; the handlers run in the pump call below, so nothing may be
  // checked before that.
  v.ui.t.PostMessage(pause->handle(), ui::WM_LBUTTONUP, 0, 0);
  v.ui.t.PumpPending();
  EXPECT_TRUE(v.view->processing_messages());
  EXPECT_TRUE(v.main.checks[852]);
}

TEST(FormView, NovicePageChangeReachesTheDocument) {
  View v;
  v.doc.SetNoviceMode(true);
  v.command(857);  // Skew
  ASSERT_EQ(v.view->novice_sheet().GetActiveIndex(), kTabSkew);
  // Deskew off with measures the page does not show, then switched on.
  SettingsRecord r = v.doc.record();
  r.set(K::textdeskew, 0);
  r.set(K::mindetectlength, 20);
  v.doc.SetSettings(r, v.doc.options());
  // Brings the novice pages up again from the changed document; the tab image of 0 then shows Skew
  // as off.
  v.command(kCmdSettings);
  EXPECT_EQ(v.view->tab_images()[kTabSkew], 0);
  // Cleared after the setup, which goes through the document itself, so that the flag seen later
  // can only come from the click.
  v.doc.SetModifiedFlag(false);
  ui::Control* deskew = v.view->novice_page(kTabSkew).GetDlgItem(206);
  ASSERT_NE(deskew, nullptr);
  v.ui.t.PostMessage(deskew->handle(), ui::WM_LBUTTONUP, 0, 0);
  v.ui.t.PumpPending();
  EXPECT_EQ(v.doc.record().get(K::textdeskew), 1);
  // The stored 20 is replaced by 300 although the click touched only the deskew box: turning the
  // page on fills in its fixed measures.
  EXPECT_EQ(v.doc.record().get(K::mindetectlength), 300);
  EXPECT_EQ(v.doc.record().get(K::maxacceptableskew), 250);
  EXPECT_TRUE(v.doc.modified());
  EXPECT_EQ(v.view->tab_images()[kTabSkew], 1);
  // A message from a page the sheet does not hold changes nothing.
  SettingsRecord before = v.doc.record();
  v.ui.t.SendMessage(v.view->handle(), kMsgNoviceChanged, 0, 12345);
  EXPECT_EQ(v.doc.record(), before);
}

TEST(FormView, AdvancedCheckBothWays) {
  struct Case {
    const char* name;
    bool fits;
    // The answer to the question box: 2 cancels and 1 continues. It is empty where no question may
    // come up.
    const char* script;
    bool moves;
  };
  const Case cases[] = {{"cancel", false, "click 2\n", false},
                        {"continue", false, "click 1\n", true},
                        {"fits: no question", true, "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View v;
    SettingsRecord r = v.doc.record();
    r.set(K::horizontalregister, c.fits ? 0 : 1);
    // The registration field and the option string are both outside what the novice pages can
    // hold, so the unfitting cases set both.
    v.doc.SetSettings(r, c.fits ? "" : "PROTECT=1");
    ASSERT_EQ(v.doc.NoviceFit(), c.fits);
    v.command(867);  // Advanced
    EXPECT_TRUE(v.view->advanced());
    EXPECT_EQ(v.view->novice_sheet().GetActiveIndex(), kTabAdvanced);
    EXPECT_EQ(v.view->tab_images()[kTabAdvanced], 1);
    // In advanced mode the other tabs show neither on nor off, which is the image value -1.
    EXPECT_EQ(v.view->tab_images()[kTabSkew], -1);
    // Loaded before the command, because the box opens and must be answered while the command is
    // still running.
    v.ui.play(c.script);
    v.command(341);  // Lines
    // A script left over would mean that the question was never asked.
    EXPECT_TRUE(v.ui.script.finished());
    EXPECT_EQ(v.view->novice_sheet().GetActiveIndex(), c.moves ? kTabLines : kTabAdvanced);
    // Cancel has to leave everything as it was: the advanced tab, the mode and, below, the record
    // that does not fit.
    EXPECT_EQ(v.view->advanced(), !c.moves);
    EXPECT_EQ(v.doc.novice_mode(), c.moves);
    if (c.moves) {
      // Simplified into the document.
      EXPECT_EQ(v.doc.record().get(K::horizontalregister), 0);
      EXPECT_EQ(v.view->tab_images()[kTabAdvanced], 0);
    } else {
      EXPECT_EQ(v.doc.record().get(K::horizontalregister), 1);
    }
  }
}

TEST(FormView, DefaultSettingsCutsTheTitle) {
  View v;
  v.change(1234);
  v.command(844);
  EXPECT_EQ(v.main.text(), "QZ32");
  EXPECT_NE(v.doc.record().get(K::mindetectlength), 1234);
}

TEST(FormView, OpenBatchJobByItsExtension) {
  View v;
  FileBatchJob job;
  job.input_mask = "*.pbm";
  // The upper-case extension checks that the kind of job is recognised without regard to case.
  std::string bfx = v.dir.file("JOB.BFX");
  ASSERT_TRUE(SaveJob(bfx, job));
  ScanBatchJob scan;
  scan.start_page = 7;
  std::string bsc = v.dir.file("scan.bsc");
  ASSERT_TRUE(SaveJob(bsc, scan));

  // The path is queued first, since the command opens the file dialog and takes its answer from
  // there.
  v.ui.boxes.choose(bfx);
  v.command(861);
  // Page 1 of the source sheet takes file jobs and page 2 scan jobs, so the extension alone
  // decides which page is filled and shown.
  EXPECT_EQ(v.view->source_sheet().GetActiveIndex(), 1);
  EXPECT_EQ(v.view->file_page().input_files().committed.mask, "*.pbm");
  EXPECT_EQ(v.view->file_page().job_path, bfx);
  EXPECT_EQ(v.view->file_page().recent_path, bfx);

  v.ui.boxes.choose(bsc);
  v.command(861);
  EXPECT_EQ(v.view->source_sheet().GetActiveIndex(), 2);
  EXPECT_EQ(v.view->scan_page().scanner_settings().committed.start_page, 7);
  EXPECT_EQ(v.view->scan_page().recent_path, bsc);
  EXPECT_TRUE(v.ui.boxes.failures().empty());
}

TEST(FormView, ResetBatchSettings) {
  View v("click 1\n");  // Reset
  v.view->file_page().input_files().committed.mask = "*.x";
  v.view->file_page().job_path = "/jobs/a.bfx";
  v.command(3000);
  EXPECT_TRUE(v.ui.script.finished());
  EXPECT_EQ(v.view->file_page().input_files().committed, InputFilesFields{});
  EXPECT_TRUE(v.view->file_page().job_path.empty());
  // A reset does more than empty the fields: it also turns processing messages on, which are off
  // in a new view, and the file page and the menu check follow.
  EXPECT_TRUE(v.view->processing_messages());
  EXPECT_TRUE(v.view->file_page().pause());
  EXPECT_TRUE(v.main.checks[852]);
}

TEST(FormView, TabColoursAverageHueSaturationLightness) {
  EXPECT_EQ(average_hsl(RGB(255, 0, 0), RGB(255, 0, 0)), RGB(255, 0, 0));
  // Black and white have no saturation, so only the lightness counts: the mean of 0 and 255 is
  // 127.5, rounded up to 128.
  EXPECT_EQ(average_hsl(RGB(0, 0, 0), RGB(255, 255, 255)), RGB(128, 128, 128));
  // Red and blue (hues 0 and 2/3) meet at the hue between them.
  EXPECT_EQ(average_hsl(RGB(255, 0, 0), RGB(0, 0, 255)), RGB(0, 255, 0));
  View v;
  // The tab colour is mixed from the view's own colours, so the expected value is computed and not
  // fixed.
  EXPECT_EQ(v.view->tab_background(), average_hsl(v.view->colours().inactive_caption, v.view->colours().menu));
}

}  // namespace
}  // namespace qz::app
