// The shell's small dialogs and controls: numbered names (with the checks
// on positions and lengths), TIFF option texts, tips, the warning, the
// custom file dialog, hyperlinks, the tab strip, the pause buttons and the
// system information texts.
#include <gtest/gtest.h>

#include "app/shell/controls.h"
#include "app/shell/output_names.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/system_info.h"
#include "platform/ui/script.h"
#include "platform/ui/services.h"
#include "scripted.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using ui::testing::Scripted;
using ui::testing::TempDir;
using ui::testing::write_file;

// Each entry of names is the result wanted from one more build_name call on the same template, so
// a row can follow the counter through several calls. counter_after is compared once, after the
// last of them.
struct NameCase {
  const char* name;
  std::string templ;
  int width, position, counter, step;
  std::vector<std::string> names;  // "" = a failure
  int counter_after;
};

TEST(NumberedNames, Table) {
  // With the "a" put before it the template is 258 characters, still within the limit. At width -1
  // the six digits of 123456 replace one character, as 12 replaces the "_" of "p_.tif", so the
  // name would be 258 - 1 + 6 = 263 characters and must fail.
  const std::string long_tail(257, 'x');
  const NameCase cases[] = {
      {"width 3 at 4", "scanABCDE.tif", 3, 4, 7, 1, {"scan007DE.tif", "scan008DE.tif"}, 9},
      {"width 0 copies", "page.tif", 0, 2, -5, 1, {"page.tif"}, -4},
      {"width -1 no zeros", "p_.tif", -1, 1, 12, 10, {"p12.tif", "p22.tif"}, 32},
      {"number at the very end", "page", 2, 4, 3, 1, {"page03"}, 4},
      {"place past the end takes the rest", "pag", 4, 2, 5, 1, {"pa0005"}, 6},
      {"too many digits fails, counter kept", "aaaa", 3, 0, 1000, 1, {""}, 1000},
      {"last fitting number then failure", "aaaa", 3, 0, 999, 1, {"999a", ""}, 1000},
      {"negative counter fails", "abc", 2, 0, -1, 1, {""}, -1},
      {"position past the end fails", "abc", 2, 4, 1, 1, {""}, 1},
      {"negative position fails", "abc", 2, -1, 1, 1, {""}, 1},
      {"name over 259 characters fails", "a" + long_tail, -1, 1, 123456, 1, {""}, 123456},
      {"wide number", "x", 20, 0, 42, 1, {"00000000000000000042"}, 43},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedTemplate t;
    t.templ = c.templ;
    t.width = c.width;
    t.position = c.position;
    t.counter = c.counter;
    t.step = c.step;
    for (const std::string& want : c.names) {
      // A failed call has to empty the string as well as return false: the old text here would not
      // match the "" wanted for a failure.
      std::string name = "stale";
      EXPECT_EQ(t.build_name(&name), !want.empty());
      EXPECT_EQ(name, want);
    }
    // The counter moves by step after a name that was built and stays put after a failure. With
    // 999 at width 3 the first call gives "999a" and leaves 1000; the second fails on four digits
    // and 1000 remains.
    EXPECT_EQ(t.counter, c.counter_after);
  }
  // A template longer than its 259 characters fails too.
  NumberedTemplate t;
  t.templ = std::string(300, 'y');
  std::string name;
  EXPECT_FALSE(t.build_name(&name));
}

TEST(TiffOptionsText, ParseRulesAndFixedOrder) {
  struct Case {
    const char* text;
    // The built text has one switch from each of four groups, in the order digit, N/I/S, F/f, i/m,
    // each followed by a blank, so the blank at the end counts. A group the text doesn't name
    // takes its default: "TIFF -t -I junk -f" sets only -I and -f, and -4 and -i are filled in.
    // Case matters, as -I and -i belong to different groups.
    const char* built;
  };
  const Case cases[] = {
      {"", "-4 -N -F -i "},
      {"-3 -S -f -m ", "-3 -S -f -m "},
      {"-m -f -S -3", "-3 -S -f -m "},          // any order
      {"-1-I-F-i", "-1 -I -F -i "},             // no blanks needed
      {"-2 -4", "-4 -N -F -i "},                // a later switch wins
      {"-x -9 -- -", "-4 -N -F -i "},           // others ignored, "-" at the end
      {"TIFF -t -I junk -f", "-4 -I -f -i "},
  };
  for (const Case& c : cases) {
    // A fresh object for each row, so that switches parsed from one text can't show up in the next
    // result.
    TiffOptions o;
    o.parse(c.text);
    EXPECT_EQ(o.build(), c.built) << c.text;
  }
}

TEST(TiffOutputDialog, ScriptedChoicesDefaultsAndCancel) {
  Scripted run("click 383\nclick 398\nclick 180\nclick 381\nclick 1\n");
  TiffOutputDialog d("-3 -S -f -m ");
  EXPECT_EQ(d.DoModal(), ui::IDOK);
  EXPECT_EQ(d.options(), "-2 -N -F -i ");  // Defaults then Group 3 EOL
  EXPECT_TRUE(run.script.errors().empty());
  run.play("click 383\nclick 2\n");
  // Cancel must give back the text as it was passed in, not a rebuilt one: "-3 -S " stays without
  // the -F and -i that build() would add, and the click on 383 before the cancel leaves no trace.
  TiffOutputDialog cancelled("-3 -S ");
  EXPECT_EQ(cancelled.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(cancelled.options(), "-3 -S ");
  ColorInputDialog color;
  // The value before the dialog has been shown, which a caller would see if no method was ever
  // picked.
  EXPECT_EQ(color.method, -1);
}

TEST(Tips, SkippingCuttingAndRewinding) {
  TempDir dir;
  // Longer than the 1000 characters a tip may have. The 500 left over are dropped with their line;
  // if they were kept for the next read, they would come back as a tip of their own before "Tip
  // three".
  std::string long_line(1500, 'L');
  // Lines that start with ";", a tab or a blank, and empty lines, are not tips. "Tip one" ends in
  // CR LF to check that the CR is taken off too, and the last line has no line end at all.
  write_file(dir.file("qztips.txt"),
             "; comment\n\tindented\n first blank\n\nTip one\r\n" + long_line + "\nTip three");
  TipsFile tips;
  ASSERT_TRUE(tips.open(dir.file("qztips.txt")));
  std::string tip;
  bool rewind_failed = false;
  std::vector<std::string> got;
  // Four reads of three tips: the fourth has to go back to the start of the file and skip the
  // leading lines again to reach "Tip one".
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(tips.next(&tip, &rewind_failed));
    // Long tips are logged by their length alone, which checks the cut and keeps a failure message
    // readable.
    got.push_back(tip.size() > 20 ? "L*" + std::to_string(tip.size()) : tip);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Tip one", "L*1000", "Tip three", "Tip one"}));
  // A file without a tip ends the search instead of going round for ever.
  write_file(dir.file("none.txt"), "; only\n\n\tcomments\n");
  TipsFile none;
  ASSERT_TRUE(none.open(dir.file("none.txt")));
  EXPECT_FALSE(none.next(&tip, &rewind_failed));
  // The search ended because the whole file held no tip, which is not the same as a rewind that
  // failed, so the flag stays false although next() returned false.
  EXPECT_FALSE(rewind_failed);
  EXPECT_EQ(tip, "");
}

TEST(Tips, DialogShowsTheFirstTipAndNextTip) {
  // 356 goes on to the next tip and 446 is the show-on-startup tick, here cleared. The dump has to
  // come before the OK, while the controls still exist, and after 356, so that it holds "Second".
  Scripted run("click 356\nset 446 0\ndump\nclick 1\n");
  TempDir dir;
  write_file(dir.file("qztips.txt"), "First\nSecond\n");
  TipDialog d(dir.path(), dir.path());  // no bitmap 769 there: a placeholder
  EXPECT_EQ(d.DoModal(), ui::IDOK);
  EXPECT_EQ(d.tip(), "Second");
  EXPECT_EQ(d.show_on_startup, 0);
  EXPECT_NE(run.out.str().find("static id=1000 \"Second\""), std::string::npos) << run.out.str();
  EXPECT_NE(run.out.str().find("picture id=1001 \"\" bitmap=769"), std::string::npos) << run.out.str();
}

TEST(Warning, TickedWarningReturnsMinusOneAtOnceLater) {
  // One script feeds two showings: the first "click 1" ends the first Show, and the tick on 961
  // with the second "click 1" ends the second. Nothing is left for the third Show, which therefore
  // must not wait for input.
  Scripted run("click 1\nclick 961\nclick 1\n");
  WarningDialog w("The files specified to be enhanced will be deleted from this location as they are processed.");
  EXPECT_EQ(w.Show(), ui::IDOK);  // first showing: OK without the tick
  EXPECT_FALSE(w.disabled());
  EXPECT_EQ(w.Show(), ui::IDOK);  // ticked this time
  EXPECT_TRUE(w.disabled());
  EXPECT_TRUE(run.script.finished());
  EXPECT_EQ(w.Show(), -1);  // nothing shown: no input was needed
  EXPECT_EQ(w.handle(), 0u);
}

TEST(ResetBatch, SaveSettingsEndsAsOkWithTheFlag) {
  ui::UiThread t;
  ResetBatchDialog d;
  // The idle source is called from within DoModal when no message is waiting. It returns false
  // until the dialog has a window, since there is no button to click before that, and true once it
  // has posted something to handle.
  t.SetIdleSource([&] {
    if (!d.handle()) return false;
    t.PostMessage(d.GetDlgItem(434)->handle(), ui::WM_LBUTTONUP, 0, 0);
    return true;
  });
  // Button 434 closes the dialog with the same result as OK, so a caller has to look at save_first
  // to know that the settings are to be saved first.
  EXPECT_EQ(d.DoModal(), ui::IDOK);
  EXPECT_TRUE(d.save_first);
}

TEST(CustomFileDialog, OkIsHeldInTheSecondState) {
  Scripted run;
  ui::UiThread& t = run.t;
  ui::ScriptDialogService& boxes = run.boxes;
  TempDir dir;
  write_file(dir.file("a.tif"), "x");
  write_file(dir.file("b.tif"), "x");
  // Stands in for the window that owns the dialog and keeps the low word of each WM_COMMAND, which
  // is the command id.
  struct Owner : ui::Window {
    std::vector<std::uint32_t> commands;
    LRESULT WindowProc(std::uint32_t m, WPARAM w, LPARAM l) override {
      if (m == ui::WM_COMMAND) commands.push_back(ui::LOWORD(w));
      return Window::WindowProc(m, w, l);
    }
  } owner;
  owner.Create(0, "frame", 100, 100);
  std::vector<std::string> chosen;
  // The first callback turns a selected path into the output name shown, the second receives the
  // file and that name when a choice is accepted. A held OK may run the first but not the second.
  CustomFileDialog dlg(
      owner.handle(), [](const std::string& p) { return "/out/" + p.substr(p.rfind('/') + 1); },
      [&](const std::string& file, const std::string& out) { chosen.push_back(file + " -> " + out); });
  // The button has two states: this click brings up the second (bitmap 253), in which OK is held,
  // and the next click goes back to the first (251).
  dlg.ClickButton();
  EXPECT_EQ(dlg.button_bitmap(), 253);
  ui::FileDialogRequest r;
  r.file_must_exist = true;
  r.initial_dir = dir.path();
  boxes.choose("a.tif");  // held: the button is in its second state
  // The held OK leaves the dialog open and asking for another pick. The script has no more, so Run
  // returns false, and that unanswered request is the one failure counted at the end.
  EXPECT_FALSE(dlg.Run(r));
  EXPECT_EQ(dlg.output_name(), "/out/a.tif");  // the selection was still shown
  EXPECT_TRUE(chosen.empty());
  dlg.ClickButton();
  EXPECT_EQ(dlg.button_bitmap(), 251);
  boxes.choose("b.tif");
  // The bare name "b.tif" is looked up in initial_dir, so the callback gets the full path in the
  // temporary directory.
  EXPECT_TRUE(dlg.Run(r));
  EXPECT_EQ(chosen, std::vector<std::string>{dir.file("b.tif") + " -> /out/b.tif"});
  // Lets queued messages reach the owner before its list is read. Just one 721 may arrive,
  // although Run was called twice and the button clicked twice.
  t.PumpPending();
  EXPECT_EQ(owner.commands, std::vector<std::uint32_t>{721});
  EXPECT_EQ(boxes.failures().size(), 1u);  // the held OK asked for one more pick
}

TEST(FolderChooser, ThePlaceholderNameStandsForTheFolder) {
  ui::ScriptDialogService boxes;
  ui::set_dialog_service(&boxes);
  std::string folder;
  // "junk" is the name that stands for the folder itself, so it is cut off and "/scans/in"
  // remains. A choice without it, as "/scans/out" below, is taken whole as the folder.
  boxes.choose("/scans/in/junk");
  ASSERT_TRUE(choose_directory("/scans", &folder));
  EXPECT_EQ(folder, "/scans/in");
  boxes.choose("/scans/out");
  ASSERT_TRUE(choose_directory("/scans", &folder));
  EXPECT_EQ(folder, "/scans/out");
  // An empty choice plays the user cancelling.
  boxes.choose("");
  EXPECT_FALSE(choose_directory("/scans", &folder));
  // The service is a local object registered by its address, so it is taken out before it goes out
  // of scope.
  ui::set_dialog_service(nullptr);
}

TEST(Hyperlinks, MailtoRuleAndHoverCapture) {
  struct Case {
    const char* text;
    const char* target;
    const char* opened;
  };
  // An empty target falls back to the text. "mailto:" is put before a target that has an "@"
  // unless it already begins with "mailto:"; the last row has that word further in and still gets
  // the prefix.
  const Case cases[] = {
      {"sales@clarvex.com", "", "mailto:sales@clarvex.com"},
      {"Write to us", "mailto:sales@clarvex.com", "mailto:sales@clarvex.com"},
      {"Site", "https://www.clarvex.com", "https://www.clarvex.com"},
      {"", "", "Click here"},
      {"x", "user@host?subject=mailto:", "mailto:user@host?subject=mailto:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hyperlink_target(c.text[0] ? c.text : "Click here", c.target), c.opened) << c.text;

  ui::UiThread t;
  std::vector<std::vector<std::string>> runs;
  // Records the command line instead of starting a program. The lambda holds a reference to runs,
  // so it is removed again as soon as the click has been sent.
  ui::set_spawner([&](const std::vector<std::string>& argv) {
    runs.push_back(argv);
    return 1;
  });
  Hyperlink link("sales@clarvex.com");
  // The window is 300 wide, much wider than its text, so the point at x = 200 below lies inside
  // the window but not on the link.
  link.Create(0, link.text(), 300, 12);
  EXPECT_EQ(link.colour(), RGB(0, 0, 255));
  t.SendMessage(link.handle(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(10, 5));
  EXPECT_TRUE(link.hovering());
  // The link holds the mouse capture while hovered, so that it also gets the moves outside its
  // window and can tell when the pointer has left.
  EXPECT_EQ(t.GetCapture(), link.handle());
  EXPECT_EQ(t.GetCursor(), kHandCursor);
  EXPECT_EQ(link.colour(), RGB(0, 255, 0));
  t.SendMessage(link.handle(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(200, 5));  // past the text
  EXPECT_FALSE(link.hovering());
  EXPECT_EQ(t.GetCapture(), 0u);
  t.SendMessage(link.handle(), ui::WM_LBUTTONUP, 0, 0);
  ui::set_spawner(nullptr);
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"xdg-open", "mailto:sales@clarvex.com"}}));
  Hyperlink plain;
  EXPECT_EQ(plain.text(), "Click here");
}

TEST(Controls, TabStripHotTrackingSliderKeysResizableSheet) {
  ui::UiThread t;
  TabStrip tabs;
  tabs.tabs = {"Batch Process", "Batch Scan"};
  // Runs parallel to tabs: the entry at a tab's index is the template id that F1 asks help for.
  tabs.page_templates = {778, 780};
  tabs.Create(0, "", 200, 20);
  // Both are needed: the message makes the strip light the tab and start its timer, and the timer
  // then checks the cursor position, which the message doesn't set.
  t.SetCursorPos(90, 10);
  t.SendMessage(tabs.handle(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(90, 10));
  EXPECT_EQ(tabs.hot(), 1);
  EXPECT_TRUE(t.HasTimer(tabs.handle(), 1));
  // Runs the loop until one WM_TIMER has been dispatched, so the strip has already reacted when
  // this returns. GetMessage is compared with 1 because it gives -1 when nothing can arrive any
  // more, and a plain truth test would loop on that.
  auto next_timer = [&] {
    ui::MSG m;
    while (t.GetMessage(&m) == 1) {
      t.DispatchMessage(m);
      if (m.message == ui::WM_TIMER) return true;
    }
    return false;
  };
  ASSERT_TRUE(next_timer());  // 10 ms on
  EXPECT_TRUE(t.HasTimer(tabs.handle(), 1));  // still over the tab
  // No mouse message is sent for this move. The strip can learn of it only from its next timer
  // tick, which clears the hot tab and stops the timer.
  t.SetCursorPos(90, 40);                     // off the strip
  ASSERT_TRUE(next_timer());
  EXPECT_FALSE(t.HasTimer(tabs.handle(), 1));
  EXPECT_EQ(tabs.hot(), -1);
  t.SendMessage(tabs.handle(), ui::WM_LBUTTONDOWN, 0, ui::MAKELPARAM(100, 5));
  t.SendMessage(tabs.handle(), ui::WM_KEYDOWN, ui::VK_F1, 0);
  // The click at x = 100 selected the second tab, so the help id is 0x20000 + 780 = 0x2030C.
  EXPECT_EQ(t.help_requests(), std::vector<std::uint32_t>{0x20000u + 780});

  // Notes the keys that the slider passes on to its page.
  struct Page : ui::Window {
    std::vector<WPARAM> keys;
    LRESULT WindowProc(std::uint32_t msg, WPARAM w, LPARAM l) override {
      if (msg == ui::WM_KEYDOWN) keys.push_back(w);
      return Window::WindowProc(msg, w, l);
    }
  } page;
  page.Create(0, "", 10, 10);
  PageSlider slider(ui::ControlTemplate{50, ui::ControlKind::Slider, "", {}}, page.handle());
  slider.Create(page.handle(), "", 10, 10);
  // Asking for all keys keeps the dialog code from using the arrow keys to move the focus, so they
  // reach the slider, which hands them to the page.
  EXPECT_EQ(t.SendMessage(slider.handle(), ui::WM_GETDLGCODE, 0, 0), ui::DLGC_WANTALLKEYS);
  t.SendMessage(slider.handle(), ui::WM_KEYDOWN, 0x25, 0);
  EXPECT_EQ(page.keys, std::vector<WPARAM>{0x25});

  ResizablePropertySheet sheet("Batch");
  ui::PropertyPage p1(ui::DialogTemplate{778, "Batch Process", 100, 80, {}});
  sheet.AddPage(&p1);
  sheet.tab_rect = {0, 0, 300, 200};
  sheet.Create(0);
  // This first size is only the base and leaves tab_rect as set. Later sizes are applied as
  // differences to the tab and the page: 300 + 20 and 200 - 10 for the tab, 280 + 20 and 180 - 10
  // for the page.
  sheet.SetClientSize(320, 240);
  p1.SetClientSize(280, 180);
  sheet.SetClientSize(340, 230);  // 20 wider, 10 lower
  EXPECT_EQ(sheet.tab_rect, (ui::Rect{0, 0, 320, 190}));
  EXPECT_EQ(p1.client_width(), 300);
  EXPECT_EQ(p1.client_height(), 170);
  p1.DestroyWindow();
}

TEST(PauseButtons, PauseDispatchesUntilContinueOrShow) {
  ui::UiThread t;
  ui::Dialog host(ui::DialogTemplate{
      2001, "Status", 100, 50,
      {{371, ui::ControlKind::Button, "Pause", {}}, {249, ui::ControlKind::Button, "Continue", {}}}});
  ASSERT_TRUE(host.CreateIndirect(0));
  PauseControl pause(host);
  // Pause() doesn't return until the pause is over: it dispatches messages itself, so the click on
  // Continue is handled while this handler is still running.
  host.on_command(371, [&] { pause.Pause(); });
  host.on_command(249, [&] { pause.Continue(); });
  host.GetDlgItem(249)->EnableWindow(false);
  std::vector<std::string> seen;
  int step = 0;
  // Runs inside the loop of Pause() once the queue is empty. The first call notes the button
  // states in mid-pause and posts the click that ends it; later calls have nothing to add.
  t.SetIdleSource([&] {
    switch (step++) {
      case 0:
        seen.push_back(std::string("during: pause ") + (host.GetDlgItem(371)->IsWindowEnabled() ? "on" : "off") +
                       ", continue " + (host.GetDlgItem(249)->IsWindowEnabled() ? "on" : "off"));
        t.PostMessage(host.GetDlgItem(249)->handle(), ui::WM_LBUTTONUP, 0, 0);
        return true;
      default: return false;
    }
  });
  t.PostMessage(host.GetDlgItem(371)->handle(), ui::WM_LBUTTONUP, 0, 0);
  t.PumpPending();
  EXPECT_EQ(seen, std::vector<std::string>{"during: pause off, continue on"});
  EXPECT_FALSE(pause.paused());
  EXPECT_TRUE(host.GetDlgItem(371)->IsWindowEnabled());
  EXPECT_FALSE(host.GetDlgItem(249)->IsWindowEnabled());
  // The idle source refers to locals that are destroyed before the thread, which was declared
  // first.
  t.SetIdleSource(nullptr);
}

TEST(SystemInformation, TextsFromInjectedFacts) {
  SystemFacts f;
  f.module_path = "/opt/qz32/bin/QZ32";
  f.library_path = "/opt/qz32/lib/libQz40m32.so.1.0.0";
  f.library_version = "1.0.0";
  f.sysname = "Linux";
  f.release = "6.1.0-18-amd64";
  f.version = "#1 SMP Debian 6.1.76-1";
  // Sizes are rounded up to whole megabytes: 8 GB is 8192 MB, and the one extra byte makes 8193.
  // An exact megabyte stays 1, and so does the single byte tried further down.
  f.physical_bytes = (std::uint64_t{8} << 30) + 1;  // one byte over 8 GB
  f.available_bytes = std::uint64_t{1} << 20;       // exactly 1 MB
  EXPECT_EQ(files_page_text(f), "Current Executable:  /opt/qz32/bin/QZ32");
  EXPECT_EQ(operating_system_text(f),
            "Linux 6.1\r\n   Build 0\r\n   #1 SMP Debian 6.1.76-1\r\nPhysical Memory: 8193MB\r\n"
            "Available Memory: 1MB");
  EXPECT_EQ(library_info_text(f),
            "Qz40m32 processing library\r\n/opt/qz32/lib/libQz40m32.so.1.0.0\r\nVersion 1.0.0\r\n");
  // A lone LF gets a CR, and an existing CR LF must not get a second one.
  EXPECT_EQ(crlf_text("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
  // The limit of 1000 takes in the "Current Executable:  " label. The sheet below is built from
  // the same facts, so this long path is also why its caret ends at 1000.
  f.module_path = std::string(2000, 'p');
  EXPECT_EQ(files_page_text(f).size(), 1000u);
  f.available_bytes = 1;
  EXPECT_NE(operating_system_text(f).find("Available Memory: 1MB"), std::string::npos);

  ui::UiThread t;
  SystemInfoSheet sheet(f);
  sheet.Create(0);
  ASSERT_TRUE(sheet.SetActivePage(1));
  EXPECT_EQ(sheet.versions().GetDlgItem(1101)->text(), "4.27");
  ASSERT_TRUE(sheet.SetActivePage(0));
  EXPECT_EQ(sheet.files().GetDlgItem(1100)->pos, 1000);  // the caret at the end
  EXPECT_TRUE(sheet.apply_hidden());
}

TEST(ContactAndLicence, LinksOverTheFieldsAndReadOnlyText) {
  ui::UiThread t;
  ContactDialog c;
  t.SetIdleSource([&] {
    if (!c.handle()) return false;
    // The plain field is hidden because a link window, a child of the dialog, takes its place.
    EXPECT_FALSE(c.GetDlgItem(1040)->IsWindowVisible());
    EXPECT_EQ(c.web().parent(), c.handle());
    EXPECT_EQ(c.mail().text(), kMakerSalesMail);
    t.PostMessage(c.handle(), ui::WM_COMMAND, ui::IDOK, 0);
    return true;
  });
  EXPECT_EQ(c.DoModal(), ui::IDOK);
  LicenseDialog l;
  t.SetIdleSource([&] {
    if (!l.handle()) return false;
    // A change of the text from outside must not stick: the field still has to show the licence
    // afterwards.
    l.GetDlgItem(1028)->SetText("changed");
    EXPECT_EQ(l.GetDlgItem(1028)->text(), license_text());
    t.PostMessage(l.GetDlgItem(ui::IDCANCEL)->handle(), ui::WM_LBUTTONUP, 0, 0);
    return true;
  });
  EXPECT_EQ(l.DoModal(), ui::IDCANCEL);
  t.SetIdleSource(nullptr);
}

}  // namespace
}  // namespace qz::app
