// The main frame as the application's frame: the start step's flags reach
// the real frame (hand-over file, hidden window, setup only) and the
// filter's Accept follows filter mode and setup only.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "app/frame/main_frame.h"
#include "app/frame/qz32_app.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/script.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

using frame::Qz32App;
using frame::SingleDocTemplate;

// A manager that is never there: the frame's TWAIN side stays unloaded.
TwainLoader no_manager() {
  TwainLoader l;
  l.load = [](const std::string&, void** library) -> DSMENTRYPROC {
    *library = nullptr;
    return nullptr;
  };
  l.unload = [](void*) {};
  return l;
}

struct FrameStart : ::testing::Test {
  void SetUp() override { ui::set_dialog_service(&boxes); }
  void TearDown() override { ui::set_dialog_service(nullptr); }
  CMainFrame& main(Qz32App& app) { return dynamic_cast<CMainFrame&>(*app.main_frame()); }
  std::string dump(Qz32App& app) { return ui::dump_window(t, main(app).handle()); }

  ui::UiThread t;
  ui::ScriptDialogService boxes;
  ui::testing::TempDir dir;
  std::string profile = dir.file("QZ32.ini");
  ui::AppProfile::Env env = [this](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? profile.c_str() : nullptr;
  };
  SingleDocTemplate::FrameFactory factory = [](Qz32App&, CQz32Doc& doc) -> std::unique_ptr<frame::AppFrame> {
    auto f = std::make_unique<CMainFrame>(doc, "", no_manager());
    if (!f->Create("QZ32")) return nullptr;
    f->ShowWindow(true);
    return f;
  };
};

TEST_F(FrameStart, TheStartStepsFlagsReachTheMainFrame) {
  struct Case {
    std::vector<std::string> words;
    const char* handover;
    bool hidden, setup_only;
  };
  const Case cases[] = {
      {{}, "", false, false},
      {{"FILE=hand.bmp"}, "hand.bmp", false, false},
      {{"NOSHOWUI", "FILE=in.bmp"}, "in.bmp", true, false},
      {{"SETUPONLY"}, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
    Qz32App app(env);
    ASSERT_TRUE(app.InitInstance(c.words, factory));
    CMainFrame& f = main(app);
    EXPECT_EQ(f.handover_file(), c.handover);
    EXPECT_EQ(!f.IsWindowVisible(), c.hidden);
    EXPECT_EQ(f.page_size(), c.hidden);
    EXPECT_EQ(f.setup_only(), c.setup_only);
    EXPECT_FALSE(f.filter_mode());  // the normal start
    EXPECT_EQ(&app.document()->hooks(), &f.document().hooks());
    // The filter's Accept: disabled outside filter mode and for setup only.
    EXPECT_FALSE(f.UpdateCmdUI(cmd::kFilterAccept).enabled);
    f.SetFilterMode(true);
    EXPECT_EQ(f.UpdateCmdUI(cmd::kFilterAccept).enabled, !c.setup_only);
    if (c.setup_only) {
      EXPECT_FALSE(f.menu.GetSubMenu(5)->find(cmd::kFilterAccept)->enabled);
      EXPECT_EQ(f.toolbar.buttons[9].id, cmd::kFilterAccept);
      EXPECT_FALSE(f.toolbar.buttons[9].enabled);
    }
  }
  EXPECT_TRUE(boxes.failures().empty());
}

}  // namespace
}  // namespace qz::app
