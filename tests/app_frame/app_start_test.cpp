/*
 * Runs the application's start step against a frame that logs the calls made on it, then compares
 * the log with the expected order. InitInstance gets the command-line words and the fixture's
 * factory, which builds the frame around the document it is handed. Frame overrides and the
 * document's open_image hook append to one shared log, so a single comparison covers both which
 * steps ran and their order. The last test posts window messages to check the message hook.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/frame/qz32_app.h"
#include "ui_test_kit.h"

namespace qz::frame {
namespace {

using ui::testing::TempDir;

// A main frame that records what the start step asks of it; the document's
// files of any kind but settings and jobs arrive as images.
struct FakeFrame : AppFrame {
  explicit FakeFrame(app::CQz32Doc& doc, std::vector<std::string>* log) : log(log) {
    // The hook holds this frame's address, so the document must not call it once the frame is
    // gone. `this->log` is needed because the plain name is the constructor's parameter here.
    doc.hooks().open_image = [this](const std::string& p) {
      this->log->push_back("image " + p);
      return true;
    };
    ui::Menu* sixth = nullptr;
    // After six rounds `sixth` points at the submenu with index 5, where the flags test looks for
    // the Accept item.
    for (int i = 0; i < 6; ++i) sixth = &w.menu.AppendSub("menu");
    sixth->Append(ID_FILTER_ACCEPT, "Accept");
    w.toolbar.buttons.resize(22);
  }
  ui::FrameWnd& frame() override { return w; }
  void OpenFilterImage(const std::string& path) override { log->push_back("filter image " + path); }
  void StartUnattended() override { log->push_back("unattended"); }
  void SetSetupOnly(bool on) override { log->push_back(on ? "setup only" : "not setup only"); }
  void SetFilterMode(bool on) override { log->push_back(on ? "filter on" : "filter off"); }
  ui::FrameWnd w;
  std::vector<std::string>* log;
};

struct AppStart : ::testing::Test {
  TempDir dir;
  // Declaration order matters: `dir` must be built before `path`, and `path` must stay unchanged
  // while a pointer handed out by `env` is in use.
  std::string path = dir.file("QZ32.ini");
  ui::AppProfile::Env env = [this](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? path.c_str() : nullptr;
  };
  std::vector<std::string> log;
  SingleDocTemplate::FrameFactory factory = [this](Qz32App&, app::CQz32Doc& doc) {
    return std::make_unique<FakeFrame>(doc, &log);
  };
  std::string image(const std::string& name) {
    const std::string p = dir.file(name);
    ui::testing::write_file(p, "not a profile");
    return p;
  }
};

TEST_F(AppStart, NormalStartOpensLastIniThenTheRemainingText) {
  const std::string last = image("last.tif");
  const std::string named = image("my page.tif");
  // Stored before the start, so that the last file is there to be opened ahead of the one named on
  // the command line.
  ui::AppProfile(env).WriteProfileString("Main Frame", "Last Ini File", last);
  Qz32App app(env);
  ASSERT_TRUE(app.InitInstance({dir.file("my"), "page.tif"}, factory));
  // The blank-joined remaining text names one file.
  EXPECT_EQ(log, (std::vector<std::string>{"filter off", "image " + last, "image " + named}));
  ASSERT_NE(app.main_frame(), nullptr);
  EXPECT_EQ(app.doc_template()->resource_id(), 528);
  EXPECT_EQ(app.main_frame()->frame().menu.items.size(), 6u);
}

TEST_F(AppStart, FlagsReachTheFrameInOrder) {
  Qz32App app(env);
  // The words come as SETUPONLY, FILE=, NOSHOWUI, but the log reads file, unattended, setup only:
  // the start step sets the order, not the command line.
  ASSERT_TRUE(app.InitInstance({"SETUPONLY", "FILE=in.bmp", "NOSHOWUI"}, factory));
  EXPECT_EQ(log, (std::vector<std::string>{"filter image in.bmp", "unattended", "setup only", "filter off"}));
  ui::FrameWnd& w = app.main_frame()->frame();
  EXPECT_FALSE(w.menu.GetSubMenu(5)->find(ID_FILTER_ACCEPT)->enabled);
  EXPECT_FALSE(w.toolbar.buttons[9].enabled);
  EXPECT_TRUE(w.toolbar.buttons[8].enabled);
}

TEST_F(AppStart, FileNewHandlerAndFailures) {
  // A File New handler in the application's map replaces the framework's
  // step: no frame is made, so the start fails.
  Qz32App app(env);
  bool asked = false;
  app.on_command(ID_FILE_NEW, [&] { asked = true; });
  EXPECT_FALSE(app.InitInstance({}, factory));
  EXPECT_TRUE(asked);
  EXPECT_EQ(app.main_frame(), nullptr);

  // No frame from the factory.
  Qz32App bare(env);
  EXPECT_FALSE(bare.InitInstance({}, [](Qz32App&, app::CQz32Doc&) { return std::unique_ptr<AppFrame>(); }));

  // A bad window handle starts nothing.
  Qz32App bad(env);
  EXPECT_FALSE(bad.InitInstance({"HWND=zz"}, factory));
  EXPECT_EQ(bad.main_frame(), nullptr);
}

TEST_F(AppStart, FilterStartGoesToItsHookInsteadOfTheNormalStart) {
  // With a last file stored, a normal start would log its image; the empty log shows that neither
  // start below took that path.
  ui::AppProfile(env).WriteProfileString("Main Frame", "Last Ini File", image("last.tif"));
  Qz32App unwired(env);
  EXPECT_FALSE(unwired.InitInstance({"HWND=1A2B"}, factory));
  EXPECT_TRUE(log.empty());

  Qz32App app(env);
  ui::HWND seen = 0;
  app.set_filter_start([&](Qz32App&, ui::HWND w) {
    seen = w;
    return true;
  });
  EXPECT_TRUE(app.InitInstance({"HWND=1A2B"}, factory));
  EXPECT_EQ(seen, 0x1A2Bu);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(app.command_line().filter_start);
}

TEST_F(AppStart, OpenedFilesBecomeRecentFiles) {
  const std::string a = image("a.tif");
  Qz32App app(env);
  ASSERT_TRUE(app.InitInstance({a}, factory));
  EXPECT_EQ(app.recent_files().files(), std::vector<std::string>{a});
  // A file the document refuses is not remembered.
  app.document()->hooks().open_image = [](const std::string&) { return false; };
  EXPECT_FALSE(app.OpenDocumentFile(image("b.tif")));
  EXPECT_EQ(app.recent_files().files(), std::vector<std::string>{a});
}

// A window counting what reaches it.
struct Counter : ui::Window {
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override {
    // Messages below WM_USER, such as those of window creation, are left out so that `seen` can be
    // compared exactly with the posted ones.
    if (msg >= ui::WM_USER) seen.push_back(msg);
    return ui::Window::WindowProc(msg, wp, lp);
  }
  std::vector<std::uint32_t> seen;
};

TEST_F(AppStart, MessageHookClaimsBeforeDispatch) {
  ui::UiThread t;
  Qz32App app(env);
  ASSERT_TRUE(app.InitInstance({}, factory));
  Counter c;
  ASSERT_TRUE(c.Create(0, "counter", 10, 10));
  int user = 7;
  std::vector<int> users;
  app.SetMessageHook(
      [&](ui::MSG& m, void* u) {
        // Recorded before the claim is decided: three entries here against two in `c.seen` show
        // that the claimed message reached the hook but not the window.
        users.push_back(*static_cast<int*>(u));
        return m.message == ui::WM_USER + 1 ? 1 : 0;
      },
      &user);
  for (std::uint32_t m : {ui::WM_USER, ui::WM_USER + 1, ui::WM_USER + 2}) t.PostMessage(c.handle(), m, 0, 0);
  t.PumpPending();
  EXPECT_EQ(c.seen, (std::vector<std::uint32_t>{ui::WM_USER, ui::WM_USER + 2}));
  EXPECT_EQ(users.size(), 3u);
  EXPECT_EQ(users.front(), 7);
  // Without a hook everything arrives.
  app.SetMessageHook(nullptr, nullptr);
  t.PostMessage(c.handle(), ui::WM_USER + 1, 0, 0);
  t.PumpPending();
  // The last entry was WM_USER + 2 until now, so WM_USER + 1 at the back must come from this
  // second post.
  EXPECT_EQ(c.seen.back(), ui::WM_USER + 1);
}

}  // namespace
}  // namespace qz::frame
