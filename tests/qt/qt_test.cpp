// The Qt front end against the script backend: the same actions done to
// real widgets (QTest, offscreen platform) give the same model state and the
// same dump as the script lines; message boxes, file dialogs, modal loops
// inside pauses, image panes and dialogs asked for from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "app/shell/small_dialogs.h"
#include "platform/qt/qt_pane.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/script.h"
#include "qt_steps.h"
#include "ui_test_kit.h"

namespace qz::qt {
namespace {

using namespace qz::ui;

// ---- Dialogs ----

TEST(QtDialogs, RadiosAndOkOfTheTiffDialogGiveTheScriptsDump) {
  // The dump comes before the click on 1 because that click ends DoModal, and the dump needs the
  // dialog still open.
  const char* script = "click 382\nclick 400\nclick 377\ndump\nclick 1\n";
  std::string script_dump, script_options;
  {
    // The scripted run has a scope of its own, so its UiThread, service and driver are gone before
    // the Qt run below makes its own set.
    UiThread t;
    ScriptDialogService boxes;
    set_dialog_service(&boxes);
    std::ostringstream out;
    ScriptDriver driver(t, boxes, out);
    std::string error;
    ASSERT_TRUE(driver.load_text(script, &error)) << error;
    driver.attach();
    app::TiffOutputDialog d("");
    EXPECT_EQ(d.DoModal(), IDOK);
    script_dump = out.str();
    script_options = d.options();
    set_dialog_service(nullptr);
  }
  UiThread t;
  QtDialogService boxes;
  set_dialog_service(&boxes);
  QtUi qt(t);
  qt.set_wait_limit(5000);
  std::string dump;
  Steps steps;
  // One click per step: the next step waits until the model pump has run dry again, so each click
  // is worked through by the model before the next one lands.
  steps.then([] { click("ctl-382"); })
      .then([] { click("ctl-400"); })
      .then([] { click("ctl-377"); })
      .then([&] {
        // The widgets follow the model: one radio of each group is on.
        EXPECT_TRUE(find<QRadioButton>("ctl-382")->isChecked());
        EXPECT_FALSE(find<QRadioButton>("ctl-383")->isChecked());
        // The dialog is declared only after these steps, so the step looks for it among the
        // thread's windows by type instead of naming it.
        for (HWND h : t.windows())
          if (dynamic_cast<Dialog*>(t.window(h))) dump = dump_window(t, h);
      })
      .then([] { click("ctl-1"); });
  // std::ref lets the pump play this very object. A copy would advance its own index, and done()
  // below would still see the first step.
  qt.attach(std::ref(steps));
  app::TiffOutputDialog d("");
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_TRUE(steps.done());
  EXPECT_EQ(dump, script_dump);
  EXPECT_EQ(d.options(), script_options);
  // The model's window is already destroyed here; sync lets the front end catch up before the
  // widget is looked for.
  qt.sync();
  EXPECT_EQ(find("hwnd-" + QString::number(d.handle())), nullptr);  // the window went with the model's
  set_dialog_service(nullptr);
}

// A page with an edit that takes 0 .. 20000.
class RangedPage : public PropertyPage {
 public:
  RangedPage(int id, const char* caption)
      : PropertyPage(DialogTemplate{id, caption, 200, 100,
                                    {{100, ControlKind::Edit, "", {0, 0, 60, 12}},
                                     {0, ControlKind::Static, "Lines", {0, 0, 60, 8}}}}) {}
  int value = 10;

 protected:
  void DoDataExchange(DataExchange& dx) override {
    // Text comes first so that on the way in MinMaxInt tests the number just read from the edit,
    // not the previous value.
    dx.Text(100, value);
    dx.MinMaxInt(100, value, 0, 20000);
  }
};

// Typing 20001, one above the limit, and then clicking the second tab makes the first page check
// its edit. The box appears, the sheet stays on index 0 and the focus is on the edit at fault.
TEST(QtDialogs, AnOutOfRangeEditShowsTheRangeBoxAndKeepsThePage) {
  UiThread t;
  QtDialogService boxes;
  set_dialog_service(&boxes);
  QtUi qt(t);
  qt.set_wait_limit(5000);
  RangedPage first(901, "First"), second(902, "Second");
  PropertySheet sheet("Settings");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  std::string box_text;
  Steps steps;
  steps.then([] {
         auto* edit = find<QLineEdit>("ctl-100");
         ASSERT_NE(edit, nullptr);
         edit->selectAll();
         QTest::keyClicks(edit, "20001");
       })
      .then([&] {
        EXPECT_EQ(first.GetDlgItem(100)->text(), "20001");
        // Armed before the tab is clicked, since the box may hold up that click until it is
        // answered; the timer then fires from the box's own event loop.
        when_shown<QMessageBox>([&](QMessageBox* box) {
          box_text = box->text().toStdString();
          box->findChild<QPushButton*>("button-1")->click();
        });
        QTabBar* bar = find<QTabWidget>("tabs")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
      })
      .then([&] {
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_EQ(find<QTabWidget>("tabs")->currentIndex(), 0);
        EXPECT_EQ(t.GetFocus(), first.GetDlgItem(100)->handle());
        click("sheet-2");
      });
  qt.attach(std::ref(steps));
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_TRUE(steps.done());
  EXPECT_EQ(box_text, "Please enter an integer between 0 and 20000.");
  set_dialog_service(nullptr);
}

TEST(QtDialogs, AMessageBoxReturnsTheModelsButtonId) {
  struct Case {
    unsigned type;
    const char* press;  // a button's name, or "" for Escape
    int expect;
  };
  // The number in a button's name is the id the model returns, as in button-7 for IDNO. The last
  // case makes the second button the default yet presses the first, so IDYES can only come from
  // the press.
  const Case cases[] = {{MB_YESNOCANCEL | MB_ICONQUESTION, "button-7", IDNO},
                        {MB_OKCANCEL, "", IDCANCEL},
                        {MB_ABORTRETRYIGNORE | MB_ICONHAND, "button-4", IDRETRY},
                        {MB_YESNO | MB_DEFBUTTON2, "button-6", IDYES}};
  QtDialogService boxes;
  for (const Case& c : cases) {
    std::vector<QString> shown;
    when_shown<QMessageBox>([&](QMessageBox* box) {
      // The texts are gathered before the press, while the box still has its buttons; their number
      // is later compared with what box_buttons gives for the type.
      for (QAbstractButton* b : box->buttons()) shown.push_back(b->text());
      if (*c.press) box->findChild<QPushButton*>(c.press)->click();
      else QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(boxes.MessageBox("Save the changes?", "QZ32", c.type), c.expect) << c.type;
    ASSERT_EQ(shown.size(), box_buttons(c.type).size());
  }
}

TEST(QtDialogs, AFileChosenInTheFileDialogReachesTheModelAsTheScriptsChoose) {
  ui::testing::TempDir dir;
  ui::testing::write_file(dir.file("page.tif"), "II*");
  FileDialogRequest r;
  r.title = "Open";
  r.filter = "TIFF Files|*.tif;*.tiff|All Files|*.*||";
  r.initial_dir = dir.path();
  r.file_must_exist = true;
  FileDialogResult by_script, by_qt;
  ScriptDialogService script;
  // The script names the file in full, while the Qt run types only "page" and gets "tif" from
  // default_ext. Both must end at the same existing file, page.tif.
  script.choose("page.tif");
  ASSERT_TRUE(script.FileDialog(r, &by_script));
  QtDialogService boxes;
  QStringList filters;
  when_shown<QFileDialog>([&](QFileDialog* d) {
    filters = d->nameFilters();
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "page");  // the default extension is the model's to add
    QTest::keyClick(name, Qt::Key_Return);
  });
  r.default_ext = "tif";
  ASSERT_TRUE(boxes.FileDialog(r, &by_qt));
  EXPECT_EQ(by_qt.files, by_script.files);
  // Each name and pattern pair of the model's filter becomes one Qt filter, with the semicolons
  // between patterns turned into spaces.
  EXPECT_EQ(filters, QStringList({"TIFF Files (*.tif *.tiff)", "All Files (*.*)"}));
  // Cancel is Cancel.
  when_shown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(boxes.FileDialog(r, &by_qt));
}

// A window that opens a modal dialog when told to.
class Opener : public Window {
 public:
  int result = 0;
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override {
    // WM_USER does not return until the dialog closes, so a nested message loop runs inside this
    // handler; other messages go to the base class.
    if (msg != WM_USER) return Window::WindowProc(msg, wp, lp);
    app::ColorInputDialog d(handle());
    result = d.DoModal();
    return 0;
  }
};

TEST(QtDialogs, AModalDialogInsideAPauseLoopClosesAndTheLoopGoesOn) {
  UiThread t;
  QtDialogService boxes;
  set_dialog_service(&boxes);
  QtUi qt(t);
  qt.set_wait_limit(5000);
  Opener opener;
  opener.Create(0, "opener", 10, 10, false);
  bool resumed = false;
  Steps steps;
  // Posted, not opened directly: Steps moves its index on only after a step returns, so a dialog
  // run inside this step would have the nested pump play the same step again.
  steps.then([&] { t.PostMessage(opener.handle(), WM_USER, 0, 0); })
      .then([] { click("ctl-823"); })
      .then([] { click("ctl-1"); })
      .then([&] {
        resumed = true;
        // The empty message gives the outer loop something to wake for, so it tests its condition
        // again after the flag is set.
        t.PostThreadMessage(WM_NULL, 0, 0);
      });
  qt.attach(std::ref(steps));
  EXPECT_TRUE(t.PumpUntil([&] { return resumed; }));  // the pause
  EXPECT_EQ(opener.result, IDOK);
  EXPECT_TRUE(steps.done());
  set_dialog_service(nullptr);
}

TEST(QtDialogs, QzuiShowGivesTheDumpOfQzuiDialogAndItsShots) {
  ui::testing::TempDir dir;
  ui::testing::write_file(dir.file("script.txt"), "click 380\nshot " + dir.file("522.png") +
                                                      "\ndump\nclick 399\nclick 1\n");
  // Runs the program as a child process with the same script for either command. Only standard
  // output is kept for the comparison; standard error is dropped, and a non-zero exit status fails
  // the test.
  auto run = [&](const char* command) {
    std::string out = dir.file(std::string(command) + ".txt");
    std::string line = "TMPDIR='" + dir.path() + "' QT_QPA_PLATFORM=offscreen QZ_UI_SCRIPT='" +
                       dir.file("script.txt") + "' '" QZUI_PATH "' " + command + " 522 >'" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return ui::testing::read_file(out);
  };
  std::string headless = run("dialog");
  // The script clicks 380 before its dump, so the dump must show that radio checked; the later
  // click on 399 leaves no trace in it.
  EXPECT_NE(headless.find("radio id=380 \"Group 3\" check=1"), std::string::npos) << headless;
  EXPECT_EQ(run("show"), headless);
  QImage shot(QString::fromStdString(dir.file("522.png")));
  EXPECT_GT(shot.width(), 100);
  EXPECT_GT(shot.height(), 100);
}

// ---- Threads ----

TEST(QtThreads, AWorkersOpenDialogIsRunOnTheGuiThread) {
  ui::testing::TempDir dir;
  ui::testing::write_file(dir.file("scan.tif"), "II*");
  UiThread t;
  QtUi qt(t);
  qt.set_wait_limit(10000);
  QtDialogService boxes;
  Qt::HANDLE dialog_thread = nullptr;
  when_shown<QFileDialog>([&](QFileDialog* d) {
    dialog_thread = QThread::currentThreadId();
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    name->setText(QString::fromStdString(dir.file("scan.tif")));
    QTest::keyClick(name, Qt::Key_Return);
  });
  // Atomic because this thread polls it while the worker runs. The worker sets it last, after ok
  // and result are written, and those plain variables are read only after the join.
  std::atomic<bool> finished = false;
  FileDialogResult result;
  bool ok = false;
  std::thread worker([&] {
    set_dialog_service(&boxes);
    FileDialogRequest r;
    r.title = "Open";
    r.file_must_exist = true;
    ok = dialog_service().FileDialog(r, &result);
    set_dialog_service(nullptr);
    finished = true;
  });
  Steps steps;
  // Polled whenever the pump runs dry; once the worker is finished, an empty message wakes
  // PumpUntil so that it sees the flag.
  steps.until([&] { return finished.load(); }).then([&] { t.PostThreadMessage(WM_NULL, 0, 0); });
  qt.attach(std::ref(steps));
  // A dialog window keeps Qt waited on while the worker asks.
  Opener shown;
  // Opener serves as an ordinary window here: nothing posts it WM_USER, so its own dialog stays
  // closed.
  shown.Create(0, "main", 10, 10);
  QWidget* pane = qt.show_pane(shown.handle());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(t.PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(dialog_thread, QThread::currentThreadId());
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0], dir.file("scan.tif"));
}

}  // namespace
}  // namespace qz::qt

int main(int argc, char** argv) {
  // Must come before the QApplication, whose constructor picks the platform plugin. A value
  // already set in the environment is kept, so the tests can also run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need a live QApplication, so it is made before any test runs and lasts until
  // RUN_ALL_TESTS has returned. It takes argc by reference and removes the options it knows before
  // GoogleTest reads the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
