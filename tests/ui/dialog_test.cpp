// Command routing with update handlers, dialogs with data exchange and
// ranges, a modal dialog inside a pause loop, property sheets, and the
// dialog service backends.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/command.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "ui_test_kit.h"

namespace qz::ui {
namespace {

// ---- Routing ----

struct Target : CmdTarget {
  // Keeps a reference to the caller's log, so the log must outlive the target. The handlers
  // registered below capture this, so a target must also stay where it is once handle has been
  // called.
  Target(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  void handle(std::uint32_t id) { on_command(id, [this, id] { log_.push_back(name_ + std::to_string(id)); }); }
  // Captures by value, but text is copied only as a pointer, so pass a literal or something that
  // lives as long as the target. A null text leaves the item's caption alone.
  void update(std::uint32_t id, bool enabled, bool checked, const char* text = nullptr) {
    on_update(id, [=](CmdUI& ui) {
      ui.Enable(enabled);
      ui.SetCheck(checked);
      if (text) ui.SetText(text);
    });
  }
  std::vector<std::string>& log_;
  std::string name_;
};

// Puts a recording Target in front of the view's own routing. What t does not handle falls through
// to View, and HasCommand asks in the same order as OnCmdMsg so that both answer for the same
// targets.
struct TestView : View {
  explicit TestView(std::vector<std::string>& log) : t(log, "view") {}
  bool OnCmdMsg(std::uint32_t id, CmdUI* ui) override { return t.OnCmdMsg(id, ui) || View::OnCmdMsg(id, ui); }
  bool HasCommand(std::uint32_t id) const override { return t.HasCommand(id) || View::HasCommand(id); }
  Target t;
};

struct TestDoc : Document {
  explicit TestDoc(std::vector<std::string>& log) : t(log, "doc") {}
  bool OnCmdMsg(std::uint32_t id, CmdUI* ui) override { return t.OnCmdMsg(id, ui); }
  bool HasCommand(std::uint32_t id) const override { return t.HasCommand(id); }
  Target t;
};

struct TestFrame : FrameWnd {
  explicit TestFrame(std::vector<std::string>& log) : log_(log) {}
  // The frame is itself a command target, so it registers on itself and needs no Target member.
  void handles(std::uint32_t id) { on_command(id, [this, id] { log_.push_back("frame" + std::to_string(id)); }); }
  void update(std::uint32_t id, bool checked) { on_update(id, [=](CmdUI& ui) { ui.SetCheck(checked); }); }
  std::vector<std::string>& log_;
};

TEST(Routing, ViewDocumentFrameApplicationWithUpdateHandlers) {
  UiThread t;
  std::vector<std::string> log;
  TestFrame frame(log);
  TestView view(log);
  TestDoc doc(log);
  Target app(log, "app");
  frame.Create(0, "QZ32", 640, 480);
  view.Create(frame.handle(), "", 600, 400);
  view.set_document(&doc);
  frame.set_active_view(&view);
  frame.set_application(&app);
  // 100 everywhere: the view wins. 101 document and frame: the document.
  // 102 frame and app: the frame. 103 only the app. 104 nobody.
  view.t.handle(100);
  doc.t.handle(100), doc.t.handle(101);
  frame.handles(100), frame.handles(101), frame.handles(102);
  app.handle(100), app.handle(102), app.handle(103);
  // SendMessage returns only after the command is handled, so the log is complete without pumping.
  // Id 104 leaves no entry, which is why five sends give four lines.
  for (std::uint32_t id = 100; id <= 104; ++id)
    t.SendMessage(frame.handle(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"view100", "doc101", "frame102", "app103"}));

  // Update handlers: 101's in the view disables it although the document
  // handles it; 105 is checked by the frame without a command handler.
  view.t.update(101, false, false);
  frame.update(102, true);
  // The document only updates 103 while the application runs it. The item must still end up
  // enabled and take the new caption.
  doc.t.update(103, true, false, "Renamed");
  frame.menu.Append(100, "All");
  Menu& sub = frame.menu.AppendSub("&More");
  sub.Append(101, "Doc");
  sub.Append(102, "Frame");
  sub.Append(103, "App");
  sub.Append(104, "Nobody");
  // The menu's address travels in lParam. One message for the top menu has to bring the items of
  // the More submenu up to date as well, since 101 to 104 live there.
  t.SendMessage(frame.handle(), WM_INITMENUPOPUP, 0, reinterpret_cast<LPARAM>(&frame.menu));
  struct Want { std::uint32_t id; bool enabled, checked; const char* text; };
  for (Want w : {Want{100, true, false, "All"}, Want{101, false, false, "Doc"}, Want{102, true, true, "Frame"},
                 Want{103, true, false, "Renamed"}, Want{104, false, false, "Nobody"}}) {
    SCOPED_TRACE(w.id);
    Menu::Item* item = frame.menu.find(w.id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->enabled, w.enabled);
    EXPECT_EQ(item->checked, w.checked);
    EXPECT_EQ(item->text, w.text);
  }
  // The toolbar takes the same state at idle time.
  frame.toolbar.buttons = {{101, true, false}, {102, true, false}, {104, true, false}};
  // Called directly because no message loop runs here. The buttons start enabled and unchecked, so
  // each expected value below is a change made by this call.
  frame.OnIdle();
  EXPECT_FALSE(frame.toolbar.buttons[0].enabled);
  EXPECT_TRUE(frame.toolbar.buttons[1].checked);
  EXPECT_FALSE(frame.toolbar.buttons[2].enabled);
  // Menus by position and id; a context menu returns only an enabled choice.
  EXPECT_TRUE(frame.menu.RemoveById(104));
  // Position 0 is the plain item "All" and position 1 the submenu, whose four items are three once
  // 104 is gone.
  EXPECT_EQ(frame.menu.GetSubMenu(1)->items.size(), 3u);
  EXPECT_TRUE(frame.menu.CheckByPosition(0, true));
  EXPECT_TRUE(frame.menu.items[0].checked);
  EXPECT_FALSE(frame.menu.RemoveByPosition(9));
  // The chooser stands in for the user's pick. TrackPopupMenu returns 0 when the picked item is
  // disabled, as 101 is here.
  frame.set_popup_chooser([](Menu&) { return 101u; });
  EXPECT_EQ(frame.TrackPopupMenu(frame.menu), 0u);  // disabled by the view
  frame.set_popup_chooser([](Menu&) { return 102u; });
  EXPECT_EQ(frame.TrackPopupMenu(frame.menu), 102u);
}

// ---- Dialogs ----

DialogTemplate number_template() {
  return DialogTemplate{300, "Numbers", 100, 60,
                        {{10, ControlKind::Edit, "", {0, 0, 40, 12}},
                         {11, ControlKind::Check, "Flag", {0, 14, 40, 10}},
                         {12, ControlKind::Radio, "A", {0, 26, 20, 10}, true},
                         {13, ControlKind::Radio, "B", {20, 26, 20, 10}},
                         {14, ControlKind::Radio, "C", {40, 26, 20, 10}},
                         {IDOK, ControlKind::Button, "OK", {0, 40, 30, 14}},
                         {IDCANCEL, ControlKind::Button, "Cancel", {40, 40, 30, 14}}}};
}

struct NumberDialog : Dialog {
  explicit NumberDialog(HWND owner = 0) : Dialog(number_template(), owner) {}
  int value = 5, flag = 1, choice = 2;
  std::function<void(NumberDialog&)> on_init;
  // One function serves both directions: it fills the controls from the fields when the dialog
  // opens and reads them back on OK.
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(10, value);
    // Has to come after dx.Text for the same id, because it checks the value that call has just
    // read.
    dx.MinMaxInt(10, value, 1, 100);
    dx.Check(11, flag);
    // Ids 12 to 14 form one group, exchanged through its first id as a zero-based index: choice 2
    // checks radio 14, and a click on 13 reads back as 1.
    dx.Radio(12, choice);
  }
  bool OnInitDialog() override {
    // The base call runs the data exchange, so it comes first; on_init then sees filled controls
    // and can overwrite them.
    Dialog::OnInitDialog();
    if (on_init) on_init(*this);
    return true;
  }
};

// Posts what a user would do to a dialog's controls.
void post_click(UiThread& t, Dialog& d, int id) {
  // Posted, not sent, so a click made in on_init takes effect only when the modal loop pumps, in
  // the order of posting. The control must already exist, as its pointer is used unchecked.
  t.PostMessage(d.GetDlgItem(id)->handle(), WM_LBUTTONUP, 0, 0);
}

TEST(Dialogs, RangeRefusalKeepsTheDialogWithTheExactMessage) {
  UiThread t;
  ScriptDialogService script;
  // The service is a local of the test, so it is uninstalled with nullptr at the end; otherwise
  // later tests would reach a dead object.
  set_dialog_service(&script);
  NumberDialog d;
  d.on_init = [&](NumberDialog& dlg) {
    EXPECT_EQ(dlg.GetDlgItem(10)->text(), "5");
    EXPECT_EQ(dlg.GetDlgItem(14)->check, 1);
    dlg.GetDlgItem(10)->SetText("500");
    post_click(t, dlg, IDOK);
    // After the refusal: a good value, the second radio, OK again.
    t.PostMessage(dlg.handle(), WM_USER, 0, 0);
  };
  script.answer(IDOK, "between");
  int stage = 0;
  // Runs when the queue is empty, that is after the first OK has been refused. The stage counter
  // allows one turn; later calls return false to say that there is no more input.
  t.SetIdleSource([&] {
    if (stage++ > 0 || !d.handle()) return false;
    EXPECT_FALSE(d.ended());
    // A refused exchange puts the focus on the control that failed.
    EXPECT_EQ(t.GetFocus(), d.GetDlgItem(10)->handle());
    // The blanks around the number must be accepted: " 42 " reads as 42.
    d.GetDlgItem(10)->SetText(" 42 ");
    post_click(t, d, 13);
    post_click(t, d, 11);
    post_click(t, d, IDOK);
    return true;
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(d.value, 42);
  EXPECT_EQ(d.choice, 1);
  EXPECT_EQ(d.flag, 0);
  // Exactly one box: 500 was refused, and the second OK with 42 raised none.
  ASSERT_EQ(script.boxes().size(), 1u);
  EXPECT_EQ(script.boxes()[0].text, "Please enter an integer between 1 and 100.");
  EXPECT_TRUE(script.failures().empty());
  set_dialog_service(nullptr);
}

TEST(Dialogs, CancelKeepsTheFieldsAndNoInputEndsAsCancel) {
  UiThread t;
  ScriptDialogService script;
  set_dialog_service(&script);
  NumberDialog d;
  d.on_init = [&](NumberDialog& dlg) {
    dlg.GetDlgItem(10)->SetText("77");
    post_click(t, dlg, IDCANCEL);
  };
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  // Cancel skips the exchange back, so the 77 typed into the edit never reaches the field.
  EXPECT_EQ(d.value, 5);
  EXPECT_EQ(d.handle(), 0u);
  NumberDialog idle;
  // With no idle source and nothing posted, the modal loop has to end as Cancel instead of waiting
  // forever.
  EXPECT_EQ(idle.DoModal(), IDCANCEL);  // nothing will ever press a button
  set_dialog_service(nullptr);
}

TEST(Dialogs, ModalDialogInsidePauseLoop) {
  // A pause loop pumps until resumed; a message arriving during the pause
  // opens a modal dialog whose own pump ends it; the pause goes on after.
  UiThread t;
  ScriptDialogService script;
  set_dialog_service(&script);
  std::vector<std::string> log;
  struct Host : Window {
    std::function<void(std::uint32_t)> react;
    LRESULT WindowProc(std::uint32_t m, WPARAM w, LPARAM l) override {
      // React is still empty while the host window is being created, hence the check before the
      // call.
      if (react) react(m);
      return Window::WindowProc(m, w, l);
    }
  } host;
  host.Create(0, "host", 10, 10);
  bool paused = true;
  // This handler is re-entered: DoModal pumps messages while the call for WM_USER + 1 is still on
  // the stack.
  host.react = [&](std::uint32_t m) {
    if (m == WM_USER + 1) {
      log.push_back("open");
      NumberDialog d(host.handle());
      d.on_init = [&](NumberDialog& dlg) {
        log.push_back(std::string("owner enabled ") + (host.IsWindowEnabled() ? "yes" : "no"));
        post_click(t, dlg, IDOK);
        // The dialog's loop must stop as soon as OK has ended it and leave this message to the
        // outer pump. That is why "after" is logged behind "result 1" and not before it.
        t.PostMessage(host.handle(), WM_USER + 2, 0, 0);  // queued behind OK
      };
      log.push_back("result " + std::to_string(d.DoModal()));
    }
    if (m == WM_USER + 2) {
      log.push_back("after");
      t.PostMessage(host.handle(), WM_USER + 3, 0, 0);
    }
    if (m == WM_USER + 3) {
      log.push_back("resume");
      paused = false;
    }
  };
  t.PostMessage(host.handle(), WM_USER + 1, 0, 0);
  log.push_back("pause");
  // The condition reads paused, which the last posted message clears from inside the pump.
  EXPECT_TRUE(t.PumpUntil([&] { return !paused; }));
  EXPECT_EQ(log, (std::vector<std::string>{"pause", "open", "owner enabled no", "result 1", "after", "resume"}));
  EXPECT_TRUE(host.IsWindowEnabled());
  set_dialog_service(nullptr);
}

TEST(Dialogs, QuitInsideAModalLoopIsPassedOut) {
  UiThread t;
  NumberDialog d;
  d.on_init = [&](NumberDialog&) { t.PostQuitMessage(3); };
  // The quit ends the dialog as Cancel, but the modal loop must put it back, so that the outer Run
  // still sees it and returns the exit code 3.
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_EQ(t.Run(), 3);
}

TEST(Dialogs, ControlsNotifyAndKeepTheirValues) {
  UiThread t;
  DialogTemplate tmpl{400, "Controls", 100, 100,
                      {{20, ControlKind::Combo, "", {0, 0, 50, 80}},
                       {21, ControlKind::List, "", {0, 0, 50, 80}},
                       {22, ControlKind::Slider, "", {0, 0, 50, 10}},
                       {23, ControlKind::Edit, "", {0, 0, 50, 10}, false, true}}};
  struct D : Dialog {
    using Dialog::Dialog;
    std::vector<std::string> got;
    // Records id and notification code before the base class handles them, so a selection change
    // in the combo reads "20/1".
    LRESULT OnCommand(unsigned id, unsigned code) override {
      got.push_back(std::to_string(id) + "/" + std::to_string(code));
      return Dialog::OnCommand(id, code);
    }
    LRESULT WindowProc(std::uint32_t m, WPARAM w, LPARAM l) override {
      if (m == WM_HSCROLL) got.push_back("scroll");
      return Dialog::WindowProc(m, w, l);
    }
  } d(tmpl);
  ASSERT_TRUE(d.CreateIndirect(0));
  Control* combo = d.GetDlgItem(20);
  combo->items = {"TIFF", "CALS", "PCX"};
  combo->dropped_width = 120;
  combo->Select(2);
  // Index 7 is beyond the three items, so the selection is cleared to -1. It still notifies, which
  // accounts for the second "20/1" in the log.
  combo->Select(7);
  EXPECT_EQ(combo->selection, -1);
  d.GetDlgItem(22)->range_max = 10;
  // Positions are clamped to the range, so 25 becomes 10. The slider reports through WM_HSCROLL
  // and not as a command.
  d.GetDlgItem(22)->SetPos(25);
  EXPECT_EQ(d.GetDlgItem(22)->pos, 10);
  d.GetDlgItem(23)->SetText("typed");  // read-only: nothing
  EXPECT_EQ(d.GetDlgItem(23)->text(), "");
  EXPECT_EQ(d.got, (std::vector<std::string>{"20/1", "20/1", "scroll"}));
  EXPECT_EQ(combo->dump_value(), "sel=-1 items=3");
}

// ---- Property sheets ----

struct Page : PropertyPage {
  // The id serves as template id and as title suffix, and every hook logs its own name with that
  // id. The template has no controls, as only the order of the hooks matters.
  Page(int id, std::vector<std::string>& log) : PropertyPage(DialogTemplate{id, "P" + std::to_string(id), 0, 0, {}}), log(log) {}
  // Returned by OnKillActive; false vetoes leaving the page, whether by a page switch or by OK.
  bool allow_leave = true;
  std::vector<std::string>& log;
  bool OnSetActive() override { log.push_back("set" + std::to_string(template_id())); return true; }
  bool OnKillActive() override { log.push_back("kill" + std::to_string(template_id())); return allow_leave; }
  void OnPageOK() override { log.push_back("ok" + std::to_string(template_id())); }
  void OnPageCancel() override { log.push_back("cancel" + std::to_string(template_id())); }
  bool OnApply() override { log.push_back("apply" + std::to_string(template_id())); return true; }
};

TEST(PropertySheets, RefusedKillActiveKeepsThePage) {
  UiThread t;
  std::vector<std::string> log;
  Page a(9139, log), b(9140, log), c(9141, log);
  PropertySheet sheet("System Information");
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  sheet.AddPage(&c);
  ASSERT_TRUE(sheet.Create(0));
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  a.allow_leave = false;
  EXPECT_FALSE(sheet.SetActivePage(2));
  EXPECT_EQ(sheet.GetActiveIndex(), 0);
  EXPECT_TRUE(a.IsWindowVisible());
  // A page's window is created when the page is first activated, so a refused switch must not have
  // made one.
  EXPECT_EQ(c.handle(), 0u);  // never made
  EXPECT_FALSE(sheet.PressButton(IDOK));  // OK also asks the page first
  a.allow_leave = true;
  EXPECT_TRUE(sheet.SetActivePage(2));
  EXPECT_FALSE(a.IsWindowVisible());
  // F1 pressed in the page asks for the active page's topic.
  t.PostMessage(c.handle(), WM_KEYDOWN, VK_F1, 0);
  t.PumpPending();
  // The topic is 0x20000 plus the page's template id.
  EXPECT_EQ(t.help_requests(), std::vector<std::uint32_t>{0x20000u + 9141});
  // Apply: only after a change, only the changed pages.
  EXPECT_FALSE(sheet.PressButton(ID_APPLY_NOW));
  // Only c is marked as changed. Page a has been shown too but is unmodified, so no "apply9139"
  // may appear.
  c.SetModified();
  log.clear();
  EXPECT_TRUE(sheet.PressButton(ID_APPLY_NOW));
  EXPECT_EQ(log, (std::vector<std::string>{"kill9141", "apply9141"}));
  EXPECT_FALSE(sheet.apply_enabled());
  // Removing the active page moves to a neighbour.
  EXPECT_TRUE(sheet.RemovePage(2));
  // The last of three pages was removed, so the one before it becomes active. This shows b for the
  // first time, and from here on it counts as a shown page; the log is cleared to drop that
  // activation.
  EXPECT_EQ(sheet.GetActiveIndex(), 1);
  log.clear();
  EXPECT_TRUE(sheet.PressButton(IDOK));
  // Pages never shown get no OK.
  EXPECT_EQ(log, (std::vector<std::string>{"kill9140", "ok9139", "ok9140"}));
  EXPECT_EQ(sheet.result(), IDOK);
}

TEST(PropertySheets, HiddenApplyAndModalCancel) {
  UiThread t;
  std::vector<std::string> log;
  Page a(100, log);
  PropertySheet sheet("Settings", 0, /*hide_apply=*/true);
  sheet.AddPage(&a);
  // Runs inside the modal loop, the only place where the sheet exists while DoModal is blocking.
  // The handle check covers calls made without a sheet window.
  t.SetIdleSource([&] {
    if (!sheet.handle()) return false;
    a.SetModified();
    // Refused although the page is modified, because the sheet was made without an Apply button.
    EXPECT_FALSE(sheet.PressButton(ID_APPLY_NOW));
    t.PostMessage(sheet.handle(), WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // Cancel does not ask the page for leave: there is no "kill100" between the two entries.
  EXPECT_EQ(log, (std::vector<std::string>{"set100", "cancel100"}));
  EXPECT_EQ(a.handle(), 0u);
}

// ---- The dialog service backends ----

TEST(DialogServiceTest, ScriptAnswersExpectedBoxesAndFailsOnOthers) {
  ScriptDialogService s;
  s.answer(IDNO);
  s.answer(IDRETRY);  // not a button of the next box
  EXPECT_EQ(s.MessageBox("Save changes?", "QZ32", MB_YESNOCANCEL), IDNO);
  // The queued Retry does not fit a Yes/No box, so the default button is taken, here the second
  // one, No, and a failure is recorded.
  EXPECT_EQ(s.MessageBox("Stop?", "QZ32", MB_YESNO | MB_DEFBUTTON2), IDNO);
  // The queue is empty now: the box still gets its default answer, but it counts as the second
  // failure.
  EXPECT_EQ(s.MessageBox("Unexpected", "Error.", MB_OK), IDOK);
  ASSERT_EQ(s.failures().size(), 2u);
  EXPECT_EQ(s.failures()[1], "unexpected box: Error.: Unexpected");
}

TEST(DialogServiceTest, NoShowUiTakesTheDefaultAndWritesTheBox) {
  std::ostringstream err;
  NoShowUiDialogService s(err);
  // The third button of Yes/No/Cancel is the default, hence IDCANCEL. Nobody is asked, and the box
  // only goes to the stream as caption and text.
  EXPECT_EQ(s.MessageBox("Replace?", "QZ32", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
  EXPECT_EQ(s.MessageBox("Done", "Status", MB_OK | MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(err.str(), "[box] QZ32: Replace?\n[box] Status: Done\n");
  FileDialogResult r;
  EXPECT_FALSE(s.FileDialog(FileDialogRequest{}, &r));
  // Names match in any letter case, a number is taken as the id itself (7 is IDNO), and an unknown
  // name gives 0.
  for (auto [name, id] : {std::pair{"ok", IDOK}, {"Cancel", IDCANCEL}, {"YES", IDYES}, {"7", IDNO}, {"maybe", 0}})
    EXPECT_EQ(button_id(name), id) << name;
}

TEST(DialogServiceTest, FileDialogChecksEachPick) {
  testing::TempDir dir;
  testing::write_file(dir.file("old.tif"), "x");
  ScriptDialogService s;
  FileDialogRequest save;
  save.open = false;
  save.title = "Save Fixed Image As";
  save.filter = "TIFF Files (*.tif)|*.tif||";
  save.default_ext = "tif";
  save.initial_dir = dir.path();
  save.overwrite_prompt = true;
  save.path_must_exist = true;
  // Picks and answers are queued up front and used in order by a single FileDialog call, which
  // goes on to the next pick after each refusal.
  s.choose("missing/x");  // no such folder: a box, then the next pick
  s.answer(IDOK, "Path does not exist.");
  // The default extension is added before the file is looked up, so "old" becomes old.tif and
  // raises the replace question.
  s.choose("old");        // exists: "No" to replacing it
  s.answer(IDNO, "already exists");
  s.choose("old.tif");
  s.answer(IDYES);
  FileDialogResult r;
  ASSERT_TRUE(s.FileDialog(save, &r));
  EXPECT_EQ(r.files, std::vector<std::string>{dir.file("old.tif")});
  EXPECT_TRUE(s.failures().empty());
  EXPECT_EQ(parse_filter(save.filter),
            (std::vector<std::pair<std::string, std::string>>{{"TIFF Files (*.tif)", "*.tif"}}));

  FileDialogRequest open;
  open.file_must_exist = true;
  open.multiple = true;
  open.initial_dir = dir.path();
  // A bar separates the names of a multiple pick, and one missing file refuses the whole pick.
  // This one is also over the buffer size, yet the missing file is what gets reported.
  s.choose("old.tif|" + std::string(5000, 'n'));
  s.answer(IDOK, "File not found.");
  // The same name given twice is kept twice.
  s.choose("old.tif|old.tif");
  ASSERT_TRUE(s.FileDialog(open, &r));
  EXPECT_EQ(r.files.size(), 2u);
  // Names beyond the 4096-character buffer fail rather than spill.
  std::string many;
  // 600 names of 7 characters and 599 bars make 4799 characters, over the limit of 4096 although
  // every file exists.
  for (int i = 0; i < 600; ++i) many += (i ? "|" : "") + std::string("old.tif");
  testing::write_file(dir.file("old.tif"), "x");
  s.choose(many);
  EXPECT_FALSE(s.FileDialog(open, &r));
  EXPECT_TRUE(r.buffer_too_small);
  EXPECT_FALSE(s.FileDialog(open, &r));  // no pick left
  // Only the call without a pick counts as a script failure; the overflow is reported through
  // buffer_too_small alone.
  EXPECT_EQ(s.failures().size(), 1u);
}

}  // namespace
}  // namespace qz::ui
