// The script driver: each kind of line reaches the window a user's action
// would, inside the modal loops that are running, and the dump of a frame
// shows its menu checks and status panes.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/dialog.h"
#include "platform/ui/script.h"

namespace qz::ui {
namespace {

// Notes the messages the script should cause, then passes every one on to FrameWnd, so commands,
// focus and menus still work as usual.
struct Frame : FrameWnd {
  std::vector<std::string> log;
  LRESULT WindowProc(std::uint32_t m, WPARAM w, LPARAM l) override {
    // WM_USER is 0x400, so this is the 0x407 that the script posts.
    if (m == WM_USER + 7) log.push_back("user " + std::to_string(w) + " " + std::to_string(l));
    if (m == WM_KEYDOWN) log.push_back("key " + std::to_string(w));
    if (m == WM_LBUTTONDOWN || m == WM_MOUSEMOVE || m == WM_LBUTTONUP)
      log.push_back("mouse " + std::to_string(m) + " " + std::to_string(LOWORD(static_cast<std::uintptr_t>(l))) +
                    "," + std::to_string(HIWORD(static_cast<std::uintptr_t>(l))));
    return FrameWnd::WindowProc(m, w, l);
  }
};

TEST(Script, LinesReachTheirWindowsInsideModalLoops) {
  UiThread t;
  ScriptDialogService boxes;
  // Must be in place before command 900 runs, since its handler asks dialog_service() for a
  // message box. It is taken out again at the end because boxes is local to the test.
  set_dialog_service(&boxes);
  Frame frame;
  frame.Create(0, "QZ32", 640, 480);
  frame.menu.Append(852, "Processing Messages");
  frame.status.panes = {{0, "Ready", 100}, {0, "", 50}};
  bool checked = false;
  int box_answer = 0;
  DialogTemplate tmpl{700, "Pick", 100, 60,
                      {{30, ControlKind::Combo, "", {0, 0, 50, 50}}, {IDOK, ControlKind::Button, "OK", {}}}};
  struct Picker : Dialog {
    using Dialog::Dialog;
    int choice = -1;
    bool OnInitDialog() override {
      GetDlgItem(30)->items = {"TIFF", "CALS", "PCX"};
      return Dialog::OnInitDialog();
    }
    void DoDataExchange(DataExchange& dx) override { dx.CBIndex(30, choice); }
  };
  // Stays at -1 until the dialog has returned, which lets the pump below wait for it.
  int picked = -1;
  frame.on_command(852, [&] { checked = !checked; });
  frame.on_update(852, [&](CmdUI& ui) { ui.SetCheck(checked); });
  // One handler opens a dialog and then a box, and returns only when both are closed. The script
  // lines after "command 900" must therefore be fed from inside those modal loops.
  frame.on_command(900, [&] {
    Picker p(tmpl, frame.handle());
    p.DoModal();
    picked = p.choice;
    box_answer = dialog_service().MessageBox("Save the job?", "QZ32", MB_YESNOCANCEL);
  });
  std::ostringstream out;
  ScriptDriver script(t, boxes, out);
  script.set_main_window(frame.handle());
  std::string error;
  // "answer No" comes before "click 1" on purpose: the click ends the dialog and the box follows
  // at once, so its answer has to be waiting already.
  ASSERT_TRUE(script.load_text(
      "command 852\n"
      "post main 0x407 3 -2\n"
      "post focus 0x407 4 -3\n"
      "key 65\n"
      "mouse down 10 20\nmouse up 11 21\n"
      "command 900\n"
      "select 30 2\n"
      "answer No\n"
      "click 1\n"
      "wait-idle\n"
      "dump main\n",
      &error))
      << error;
  script.attach();
  // "post focus" and "key" go to the window with the focus, so it is set before the pump plays any
  // line.
  t.SetFocus(frame.handle());
  frame.OnIdle();
  t.PumpUntil([&] { return script.finished() && picked >= 0; });
  t.PumpPending();
  frame.UpdateMenu(frame.menu);
  // 513 and 514 are WM_LBUTTONDOWN and WM_LBUTTONUP. The negative second parameters must arrive
  // with their sign.
  EXPECT_EQ(frame.log, (std::vector<std::string>{"user 3 -2", "user 4 -3", "key 65", "mouse 513 10,20", "mouse 514 11,21"}));
  EXPECT_EQ(picked, 2);
  EXPECT_EQ(box_answer, IDNO);
  EXPECT_TRUE(script.errors().empty());
  EXPECT_TRUE(boxes.failures().empty());
  // Command 852 ran once and turned checked on; the update handler carried that into the menu
  // before the dump.
  EXPECT_EQ(out.str(),
            "frame \"QZ32\" focus\n"
            "  menu 852 \"Processing Messages\" checked\n"
            "  pane 0 \"Ready\"\n"
            "  pane 1 \"\"\n");
  set_dialog_service(nullptr);
}

TEST(Script, BadLinesAreRefusedBeforeAnythingRuns) {
  UiThread t;
  ScriptDialogService boxes;
  std::ostringstream out;
  ScriptDriver script(t, boxes, out);
  std::string error;
  for (const char* bad : {"click\n", "answer Maybe\n", "mouse left 1 2\n", "post main 1 2\n", "jump 3\n"}) {
    EXPECT_FALSE(script.load_text(std::string("dump\n") + bad, &error)) << bad;
    EXPECT_EQ(error.rfind("script line 2: ", 0), 0u) << error;
  }
  // A line that cannot act is recorded and the rest goes on.
  ASSERT_TRUE(script.load_text("click 5\nset 6 x\ndump 0x99\n", &error));
  // Played by hand without a message pump. All three lines are well formed, but no window exists
  // for them to act on, so each adds one error.
  while (script.step()) {
  }
  EXPECT_EQ(script.errors().size(), 3u);
}

}  // namespace
}  // namespace qz::ui
