// The batch pages: the job through their dialogs and the job files, the
// leave prompt, the current-settings warning, Save dialog and job path
// rules, reset, the scanner combo.
#include <gtest/gtest.h>

#include "app/batch/batch_pages.h"
#include "scripted.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using ui::testing::read_file;
using ui::testing::TempDir;
using ui::testing::write_file;

// Two pages in a sheet, so that leaving one runs its prompt.
template <class Page>
struct Shown {
  // Both pages are in the sheet before it is created. The body runs after all members are built,
  // so their addresses are valid here.
  Shown() {
    sheet.AddPage(&page);
    sheet.AddPage(&other);
    sheet.Create(0);
  }
  // Member order matters: the script is built first and destroyed last, hooks exists before page
  // takes its address, and the sheet goes away before the pages it points to.
  ui::testing::Scripted ui;
  TempDir dir;
  BatchPageHooks hooks;
  Page page{&hooks};
  // An empty page whose only use is to give SetActivePage(1) somewhere to go.
  ui::PropertyPage other{ui::DialogTemplate{1, "other", 10, 10, {}}};
  ui::PropertySheet sheet{"batch"};
};

// Many values differ from the defaults of a missing key, such as recursive and build_tree being
// false, so a field lost on the way shows up. The current-settings entry stands between two paths
// to make the list order count.
FileBatchJob sample_file_job() {
  FileBatchJob j;
  j.input_dir = "/in";
  j.input_mask = "scan??_*.tif";
  j.recursive = false;
  j.build_tree = false;
  j.remove_input = false;
  j.output_dir = "/out";
  j.output_mask = "fix*_*.tif";
  j.new_format = true;
  j.format_name = "TIFF";
  j.tiff_options = "-4 -N -F -i";
  j.ini_list = {"/a.ini", kCurrentSettingsEntry, "/b.ini"};
  j.uses_current_settings = true;
  j.session_report = true;
  j.report_filename = "/out/report.txt";
  j.next_batch = "/jobs/next.bfx";
  j.pause = true;
  j.timing = true;
  j.percent_done = false;
  j.show_images = true;
  return j;
}

TEST(BatchPages, FileJobThroughThePageAndBack) {
  Shown<CBatchFilePage> s;
  s.page.set_job(sample_file_job());
  EXPECT_EQ(job_fields_text(s.page.job()), job_fields_text(sample_file_job()));
  // Saved through the page's Save dialog (the current-settings warning
  // answered Yes), loaded into a fresh page.
  std::string path = s.dir.file("job.bfx");
  // The replies are queued before SaveJob because the dialogs come up inside that call. A file
  // choice is needed since job_path is empty.
  s.ui.boxes.choose(path);
  s.ui.boxes.answer(ui::IDYES, kCurrentSettingsWarning);
  EXPECT_TRUE(s.page.SaveJob());
  EXPECT_EQ(s.page.recent_path, path);
  EXPECT_TRUE(s.page.job_path.empty());  // a save through the dialog does not name the job
  BatchPageHooks hooks;
  // This page is never put in a sheet, so loading and reading back a job must work without a
  // created window.
  CBatchFilePage fresh(&hooks);
  EXPECT_EQ(fresh.LoadJob(path), 1);
  EXPECT_EQ(fresh.job_path, path);
  EXPECT_EQ(job_fields_text(fresh.job()), job_fields_text(sample_file_job()));
  EXPECT_FALSE(fresh.changed());
  EXPECT_TRUE(s.ui.boxes.failures().empty());
}

TEST(BatchPages, SaveRefusalsLeaveTheFileAndFlags) {
  Shown<CBatchFilePage> s;
  std::string path = s.dir.file("kept.bfx");
  write_file(path, "[Other]\nx=1\n");
  s.page.set_job(sample_file_job());
  // Marked as changed so that a refused save can be seen to leave the flag set.
  s.page.input_files().set_changed(true);
  // With a path set, the save needs no file dialog, so the warning's answer is the only reply
  // queued.
  s.page.job_path = path;
  // No to the current-settings warning.
  s.ui.boxes.answer(ui::IDNO, kCurrentSettingsWarning);
  EXPECT_FALSE(s.page.SaveJob());
  EXPECT_EQ(read_file(path), "[Other]\nx=1\n");
  EXPECT_TRUE(s.page.changed());
  // Cancel in the Save dialog of a job without a file.
  s.page.job_path.clear();
  // An empty choice stands for Cancel.
  s.ui.boxes.choose("");
  EXPECT_FALSE(s.page.SaveJob());
  EXPECT_TRUE(s.page.changed());
  EXPECT_EQ(s.ui.boxes.boxes().back().caption, "Warning");
}

TEST(BatchPages, LoadOfAMissingFile) {
  Shown<CBatchFilePage> s;
  s.page.set_job(sample_file_job());
  std::string missing = s.dir.file("none.bfx");
  // With true as the second argument a failed load does not take over the path. Without it, the
  // path is kept although the result is 0 as well. Neither call alters the fields of the job.
  EXPECT_EQ(s.page.LoadJob(missing, true), 0);
  EXPECT_TRUE(s.page.job_path.empty());
  EXPECT_EQ(s.page.LoadJob(missing), 0);
  EXPECT_EQ(s.page.job_path, missing);  // the path is taken first
  EXPECT_EQ(job_fields_text(s.page.job()), job_fields_text(sample_file_job()));
}

TEST(BatchPages, ResetJob) {
  Shown<CBatchFilePage> s;
  s.page.set_job(sample_file_job());
  s.page.job_path = "/jobs/a.bfx";
  s.page.recent_path = "/jobs/b.bfx";
  // One dialog is marked changed beforehand, so the later check of changed() proves that ResetJob
  // clears the flag.
  s.page.batch_settings().set_changed(true);
  s.page.ResetJob();
  FileBatchJob j = s.page.job();
  EXPECT_TRUE(j.pause);
  EXPECT_FALSE(j.percent_done || j.show_images || j.timing);
  EXPECT_TRUE(s.page.job_path.empty() && s.page.recent_path.empty());
  EXPECT_FALSE(s.page.changed());
  // The dialogs' own defaults.
  EXPECT_EQ(j.input_mask, "*.tif");
  EXPECT_EQ(j.output_mask, "*.fix");
  EXPECT_EQ(j.ini_list, std::vector<std::string>{kCurrentSettingsEntry});
  EXPECT_EQ(j.report_filename, "Report.txt");
}

TEST(BatchPages, LeavePrompt) {
  struct Case {
    const char* name;
    std::string job_path;
    int answer;
    bool leaves;
    bool saved;
  };
  // Each row gives the prompt's answer, whether the sheet may switch pages, and whether a file
  // gets written. Leaving clears the changed flag even when the answer is No.
  const Case cases[] = {{"cancel stays", "", ui::IDCANCEL, false, false},
                        {"no leaves unsaved", "", ui::IDNO, true, false},
                        {"yes saves to the job file", "job.bfx", ui::IDYES, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown<CBatchFilePage> s;
    s.sheet.SetActivePage(0);
    // An empty path stays empty instead of becoming a name in the temporary directory, since the
    // prompt's wording depends on it.
    std::string path = c.job_path.empty() ? "" : s.dir.file(c.job_path);
    s.page.job_path = path;
    // Clicking a check box marks the page changed.
    s.ui.t.PostMessage(s.page.GetDlgItem(372)->handle(), ui::WM_LBUTTONUP, 0, 0);
    s.ui.t.PumpPending();
    ASSERT_TRUE(s.page.changed());
    s.ui.boxes.answer(c.answer);
    // Saving brings up a second question after the prompt, so its answer is queued second.
    if (c.saved) s.ui.boxes.answer(ui::IDYES, kCurrentSettingsWarning);
    EXPECT_EQ(s.sheet.SetActivePage(1), c.leaves);
    ASSERT_FALSE(s.ui.boxes.boxes().empty());
    EXPECT_EQ(s.ui.boxes.boxes()[0].caption, "Save Batch Job?");
    EXPECT_EQ(s.ui.boxes.boxes()[0].text, save_job_question(path));
    EXPECT_EQ(s.page.changed(), !c.leaves);
    if (c.saved) {
      FileBatchJob j;
      ASSERT_TRUE(LoadJob(path, &j));
      // The click on control 372 must have reached the stored job, so the file holds the page's
      // state and not an older one.
      EXPECT_TRUE(j.percent_done);
    }
  }
  EXPECT_EQ(save_job_question(""), "Would you like to save the Batch Job?");
  EXPECT_EQ(save_job_question("/j/a.bfx"), "Would you like to save /j/a.bfx?");
}

TEST(BatchPages, ScanPageAsksForANameSaveForTheLeavePrompt) {
  Shown<CBatchScanPage> s;
  std::string named = s.dir.file("named.bsc");
  std::string chosen = s.dir.file("chosen.bsc");
  // A committed list without the current settings keeps the current-settings warning out of this
  // test, so no answer is queued for it.
  s.page.batch_settings().committed.ini_files = {"/x.ini"};
  s.page.batch_settings().committed.current_settings = false;
  ASSERT_EQ(s.page.LoadJob(named), 0);  // no file yet, but the path is the job's
  EXPECT_EQ(s.page.job_path, named);
  // Every other save asks, even with a job path.
  s.ui.boxes.choose(chosen);
  EXPECT_TRUE(s.page.SaveJob());
  EXPECT_EQ(s.page.recent_path, chosen);
  // The leave prompt of a job with a path writes to it without asking.
  s.sheet.SetActivePage(0);
  // Without a change there would be nothing to prompt for on leaving.
  s.page.output_files().set_changed(true);
  // Only the Yes is queued and no file choice, so a request for a name would find no reply
  // prepared.
  s.ui.boxes.answer(ui::IDYES);
  EXPECT_TRUE(s.sheet.SetActivePage(1));
  EXPECT_TRUE(s.ui.boxes.failures().empty());
  ScanBatchJob j;
  // This file did not exist when LoadJob was called on the page, so loading it now proves that the
  // prompt's save went to the job path.
  EXPECT_TRUE(LoadJob(named, &j));
  EXPECT_EQ(j.ini_list, std::vector<std::string>{"/x.ini"});
  // Writing without asking holds for that one save; the flag must be set again afterwards.
  EXPECT_TRUE(s.page.ask_name);
}

// A scanner host whose list the test fills. It offers the first entry as selected, or -1 and false
// when the list is empty, and records the index passed to ChooseScanner.
class TwoScanners : public ScannerListHost {
 public:
  bool FillScannerList(std::vector<std::string>* names, int* selected) override {
    *names = list;
    *selected = list.empty() ? -1 : 0;
    return !list.empty();
  }
  void ChooseScanner(int index) override { chosen = index; }
  std::vector<std::string> list;
  int chosen = -1;
};

TEST(BatchPages, ScannerCombo) {
  for (bool any : {true, false}) {
    ui::testing::Scripted ui;
    TwoScanners scanners;
    if (any) scanners.list = {"Test scanner", "Second"};
    BatchPageHooks hooks;
    // The hooks are filled in before the sheet is created, so the scanner list is there when the
    // page sets up its combo.
    hooks.scanners = &scanners;
    int started = 0;
    hooks.start_scan_batch = [&] { ++started; };
    CBatchScanPage page(&hooks);
    ui::PropertySheet sheet("scan");
    sheet.AddPage(&page);
    sheet.Create(0);
    ui::Control* combo = page.GetDlgItem(881);
    EXPECT_EQ(combo->items, scanners.list);
    // Control 889 starts the batch and is enabled only when there is a scanner to use.
    EXPECT_EQ(page.GetDlgItem(889)->IsWindowEnabled(), any);
    EXPECT_EQ(page.GetDlgItem(889)->bitmap, 882);
    if (!any) continue;
    // chosen starts at -1 and the list offers index 0, so a 1 can only come from this selection.
    combo->Select(1);
    EXPECT_EQ(scanners.chosen, 1);
    page.GetDlgItem(889)->Click();
    EXPECT_EQ(started, 1);
  }
}

}  // namespace
}  // namespace qz::app

namespace qz::app {
namespace {

// Every control of the batch windows lies inside its window and clear of
// the others (group boxes hold theirs), so none hides another on screen.
TEST(BatchLayout, ControlsInsideTheirWindowAndClearOfEachOther) {
  ui::testing::Scripted ui;
  // Declared before the three dialogs that hold its address, so it outlives them.
  WarningDialog w(kOverwriteWarning);
  CInputFilesDlg input(&w);
  COutputFilesDlg output(&w);
  CScannerSettingsDlg scanner;
  CScanOutputFilesDlg scan_output(&w);
  CBatchSettingsDlg settings;
  CBatchFilePage file_page;
  CBatchScanPage scan_page;
  for (const ui::Dialog* d : std::initializer_list<const ui::Dialog*>{&input, &output, &scanner, &scan_output,
                                                                      &settings, &file_page, &scan_page}) {
    // Only the templates are examined; no window is created for this test.
    const ui::DialogTemplate& t = d->dialog_template();
    SCOPED_TRACE(t.id);
    for (size_t i = 0; i < t.controls.size(); ++i) {
      const ui::ControlTemplate& a = t.controls[i];
      EXPECT_FALSE(a.rect.empty()) << a.id << " " << a.caption;
      // Edges may touch the window's border: a right edge equal to cx still counts as inside.
      EXPECT_TRUE(a.rect.left >= 0 && a.rect.top >= 0 && a.rect.right <= t.cx && a.rect.bottom <= t.cy)
          << a.id << " " << a.caption;
      if (a.kind == ui::ControlKind::Group) continue;
      // Starting at i + 1 compares each pair once and never a control with itself.
      for (size_t j = i + 1; j < t.controls.size(); ++j) {
        const ui::ControlTemplate& b = t.controls[j];
        if (b.kind == ui::ControlKind::Group) continue;
        // Two rectangles are clear of each other if one ends before the other begins in either
        // direction. Sharing an edge is allowed: spans 0 to 50 and 50 to 80 are apart, while 0 to
        // 50 and 49 to 80 overlap unless they are separated vertically.
        bool apart = a.rect.right <= b.rect.left || b.rect.right <= a.rect.left || a.rect.bottom <= b.rect.top ||
                     b.rect.bottom <= a.rect.top;
        EXPECT_TRUE(apart) << a.id << " " << a.caption << " and " << b.id << " " << b.caption;
      }
    }
  }
}

}  // namespace
}  // namespace qz::app
