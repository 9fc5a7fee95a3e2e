// The main frame as the application's frame: the start step's flags reach
// the real frame (hand-over file, hidden window, setup only) and the
// filter's Accept follows filter mode and setup only; the frame's state
// kept in the profile between runs; the layout's least upper row.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "app/frame/main_frame.h"
#include "app/frame/qz32_app.h"
#include "display/view/scale.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/script.h"
#include "frame_test_kit.h"
#include "ui_test_kit.h"
#include "view_test_pages.h"

namespace qz::app {
namespace {

using frame::Qz32App;
using frame::SingleDocTemplate;

using testing::no_manager;

// Drives the real CMainFrame through application start, profile save and restore, layout, and the
// panes' menus and dropped files. The fixture installs a scripted dialog service for each test and
// removes it before that member is destroyed. Its environment callback points the profile at a
// file in a temporary folder, and its factory builds the frame that Qz32App::InitInstance
// receives. The start test goes through the application; the others create a frame directly on a
// document, and call Create before they restore state, resize or send messages.
struct FrameStart : ::testing::Test {
  void SetUp() override { ui::set_dialog_service(&boxes); }
  void TearDown() override { ui::set_dialog_service(nullptr); }
  // The cast is to a reference, so a main frame of another type throws instead of yielding null.
  CMainFrame& main(Qz32App& app) { return dynamic_cast<CMainFrame&>(*app.main_frame()); }
  std::string dump(Qz32App& app) { return ui::dump_window(t, main(app).handle()); }

  ui::UiThread t;
  ui::ScriptDialogService boxes;
  ui::testing::TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  std::string profile = dir.file("QZ32.ini");
  // Answers QZ32_PROFILE alone and gives null for other names. The pointer returned points into
  // the fixture's profile string, so an app or profile using this callback must not outlive the
  // fixture.
  ui::AppProfile::Env env = [this](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? profile.c_str() : nullptr;
  };
  // Create comes before ShowWindow, and a failed Create hands back null instead of a half-built
  // frame.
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
    // A new application for each case, so flags set by one command line cannot carry over into the
    // next.
    Qz32App app(env);
    ASSERT_TRUE(app.InitInstance(c.words, factory));
    CMainFrame& f = main(app);
    EXPECT_EQ(f.handover_file(), c.handover);
    // The factory shows each frame it builds, so the NOSHOWUI case passes only if that showing is
    // undone or overridden.
    EXPECT_EQ(!f.IsWindowVisible(), c.hidden);
    EXPECT_EQ(f.page_size(), c.hidden);
    EXPECT_EQ(f.setup_only(), c.setup_only);
    EXPECT_FALSE(f.filter_mode());  // the normal start
    // Compares addresses: the application's document and the frame's must share one hooks object,
    // not hold equal ones.
    EXPECT_EQ(&app.document()->hooks(), &f.document().hooks());
    // The filter's Accept: disabled outside filter mode and for setup only.
    EXPECT_FALSE(f.UpdateCmdUI(cmd::kFilterAccept).enabled);
    // Switched on the same frame, so the change in Accept comes from the mode alone; with
    // SETUPONLY it has to stay disabled even now.
    f.SetFilterMode(true);
    EXPECT_EQ(f.UpdateCmdUI(cmd::kFilterAccept).enabled, !c.setup_only);
    if (c.setup_only) {
      // Looks at the menu item and button themselves, not just the computed state. Submenu 5 and
      // button 9 are positions, so inserting an entry ahead of them means changing these numbers.
      EXPECT_FALSE(f.menu.GetSubMenu(5)->find(cmd::kFilterAccept)->enabled);
      EXPECT_EQ(f.toolbar.buttons[9].id, cmd::kFilterAccept);
      EXPECT_FALSE(f.toolbar.buttons[9].enabled);
    }
  }
  EXPECT_TRUE(boxes.failures().empty());
}

// The frame's entries: read on creation, written on close, read back by
// the next frame; other lines of the profile stay.
TEST_F(FrameStart, StateSavedOnCloseIsReadBackByTheNextFrame) {
  ui::AppProfile p(env);
  const ui::Rect desktop{0, 0, 1280, 1024};
  p.WriteProfileInt("Main Frame", "wp.showCmd", frame::SW_SHOWMAXIMIZED);
  // Right and bottom are edges, not sizes: 900 - 100 and 650 - 50 give the 800 x 600 client area
  // expected below.
  for (auto [key, v] : {std::pair{"left", 100}, {"top", 50}, {"right", 900}, {"bottom", 650}})
    p.WriteProfileInt("Main Frame", std::string("wp.rcNormalPosition.") + key, v);
  p.WriteProfileInt("Toolbar", "Toolbar Visible", 0);
  p.WriteProfileInt("Main Frame", "Synchronized", 0);
  p.WriteProfileInt("Main Frame", "File Filter Index", 2);
  p.WriteProfileString("Main Frame", "Custom File Filter", "*.pcx");
  p.WriteProfileString("Filter", "Last Data Source", "Acquire from file");
  p.WriteProfileInt("Filter", "Emulate ADF", 1);
  // A section the frame does not own; it has to survive the rewrite on close.
  p.WriteProfileString("Someone Else", "Entry", "kept");

  const std::string page = dir.file("page.tif");
  testing::write_pages(page, 1);
  CQz32Doc doc(&p);
  {
    // The inner scope ends this frame's life before the profile is examined, so the checks rest on
    // what was stored.
    CMainFrame f(doc, "", no_manager());
    ASSERT_TRUE(f.Create("QZ32"));
    const frame::FramePlacement placed = f.RestoreState(p, desktop);
    EXPECT_EQ(placed.show_command, frame::SW_SHOWMAXIMIZED);
    EXPECT_EQ(f.client_width(), 800);
    EXPECT_EQ(f.client_height(), 600);
    EXPECT_FALSE(f.toolbar.visible);
    EXPECT_FALSE(f.synchronise());
    EXPECT_TRUE(f.emulate_feeder());
    // The user changes things; the close writes them.
    f.OnCmdMsg(cmd::kSynchronize, nullptr);
    // Toolbar and synchronise were both stored as 0, so the 1s found afterwards can only come from
    // these changes.
    f.toolbar.visible = true;
    f.SetClientSize(640, 480);
    ASSERT_TRUE(f.ShowImage(page));
    ASSERT_TRUE(f.OnClose());
  }
  const frame::FrameProfile saved = frame::FrameProfile::load(p);
  EXPECT_EQ(saved.placement.showCmd, frame::SW_SHOWMAXIMIZED);
  // The corner stays at 100, 50 and the new client size sets the far edges: 100 + 640 = 740 and 50
  // + 480 = 530.
  EXPECT_EQ(saved.placement.rcNormalPosition, (ui::Rect{100, 50, 740, 530}));
  EXPECT_EQ(saved.toolbar_visible, 1);
  EXPECT_EQ(saved.synchronized, 1);
  EXPECT_EQ(saved.last_image_open, page);
  EXPECT_EQ(saved.current_path, dir.path());
  // The user never touched the filter and data source entries; the close must carry them through
  // unchanged.
  EXPECT_EQ(saved.file_filter_index, 2);
  EXPECT_EQ(saved.custom_file_filter, "*.pcx");
  EXPECT_EQ(saved.last_data_source, "Acquire from file");
  EXPECT_EQ(saved.emulate_adf, 1);
  EXPECT_EQ(p.GetProfileString("Someone Else", "Entry", ""), "kept");

  // The next frame starts where this one ended.
  CMainFrame next(doc, "", no_manager());
  ASSERT_TRUE(next.Create("QZ32"));
  next.RestoreState(p, desktop);
  // Compares the whole state, so it also covers entries with no visible effect here, such as the
  // last image opened.
  EXPECT_EQ(next.state(), saved);
  EXPECT_EQ(next.client_width(), 640);
  EXPECT_TRUE(next.synchronise());
  EXPECT_TRUE(next.toolbar.visible);

  // A stored frame of 40 x 300 opens on the desktop's middle three quarters.
  p.WriteProfileInt("Main Frame", "wp.rcNormalPosition.right", 140);
  p.WriteProfileInt("Main Frame", "wp.rcNormalPosition.bottom", 350);
  // Left 100 and top 50 remain from the close, so the stored size is 140 - 100 = 40 by 350 - 50 =
  // 300. Both sides are then replaced, not just the narrow one: 1280 * 3/4 = 960 and 1024 * 3/4 =
  // 768.
  next.RestoreState(p, desktop);
  EXPECT_EQ(next.client_width(), 960);
  EXPECT_EQ(next.client_height(), 768);
}

TEST_F(FrameStart, TheUpperRowKeepsItsLeastHeightAndThePanesShareTheWidth) {
  // The expected heights fit 150/16 of the base height, rounded down: 13 * 150 / 16 = 121.875
  // gives 121, and base 20 below gives 187.
  EXPECT_EQ(CMainFrame::min_form_height(16), 150);
  EXPECT_EQ(CMainFrame::min_form_height(13), 121);
  CQz32Doc doc(nullptr);
  CMainFrame f(doc, "", no_manager());
  ASSERT_TRUE(f.Create("QZ32"));
  struct Case {
    int base, width, height, top;
  };
  // Covers an odd width (801 splits into 400 and 401), a lower row of a single pixel (151 - 150),
  // a window shorter than the least height, where the upper row takes all 100, and a height of
  // zero.
  const Case cases[] = {
      {16, 800, 600, 150}, {16, 801, 151, 150}, {16, 640, 150, 150}, {16, 640, 100, 100},
      {20, 800, 600, 187}, {16, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    f.set_dialog_base_height(c.base);
    // A taller upper row is kept by the layout, as the end of this test shows, so each case starts
    // from zero to measure the least height alone.
    f.splitter.row_heights = {0, 0};
    f.SetClientSize(c.width, c.height);  // WM_SIZE lays the frame out
    EXPECT_EQ(f.splitter.row_heights[0], c.top);
    EXPECT_EQ(f.splitter.row_heights[1], c.height - c.top);
    // The odd pixel goes to the right pane, so the two widths always add up to the window's.
    EXPECT_EQ(f.splitter.col_widths, (std::vector<int>{c.width / 2, c.width - c.width / 2}));
    EXPECT_EQ(f.left_pane().client_width(), c.width / 2);
    EXPECT_EQ(f.right_pane().client_width(), c.width - c.width / 2);
    EXPECT_EQ(f.right_pane().client_height(), c.height - c.top);
  }
  // A form view made taller keeps its height while the window allows it.
  f.set_dialog_base_height(16);
  f.splitter.row_heights = {220, 0};
  f.SetClientSize(800, 600);
  EXPECT_EQ(f.splitter.row_heights[0], 220);
}

// The panes' context menu is the frame's: its choice runs as a frame
// command, filter mode takes the items a filter has no use for, and a file
// dropped on a pane is opened by the document and shown.
TEST_F(FrameStart, PaneMenusAndDroppedFilesGoThroughTheFrame) {
  constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
  const std::string page = dir.file("page.tif"), other = dir.file("other.tif");
  testing::write_pages(page, 1);
  testing::write_pages(other, 2);
  CQz32Doc doc(nullptr);
  CMainFrame f(doc, "", no_manager());
  ASSERT_TRUE(f.Create("QZ32"));
  ASSERT_TRUE(f.ShowImage(page));
  std::vector<std::uint32_t> shown;
  bool zoom_enabled = false;
  // Stands in for the user's pick: it records the menu it is offered and chooses Rotate Right each
  // time, including the later filter mode menu.
  f.set_popup_chooser([&](ui::Menu& m) {
    shown.clear();
    for (const ui::Menu::Item& item : m.items) shown.push_back(item.id);
    zoom_enabled = m.find(cmd::kZoomIn) && m.find(cmd::kZoomIn)->enabled;
    return cmd::kRotateRight;
  });
  ui::SendMessage(f.left_pane().handle(), WM_RBUTTONUP, 0, ui::MAKELPARAM(10, 10));
  // Order counts as well as content, so moving a menu item fails here too.
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{
                       cmd::kResetOneToOne, cmd::kFitImage, cmd::kZoomIn, cmd::kZoomOut, cmd::kScaleToGray,
                       cmd::kSynchronize, cmd::kOpenImage, cmd::kCloseImages, cmd::kSaveFixed, cmd::kRotateLeft,
                       cmd::kRotateRight, cmd::kDeleteImage, cmd::kRenameImage, cmd::kMoveFixedToOriginal,
                       cmd::kImageInfo, cmd::kProcess, cmd::kPrint, cmd::kPrintPreview}));
  EXPECT_TRUE(zoom_enabled) << "the menu shows the frame's command states";
  // Starts at 0 so that a value never filled in cannot pass for the rotation.
  std::int32_t turn = 0;
  f.left_pane().view().wrapper().get(qzd::kParDisplayRotation, &turn);
  EXPECT_EQ(turn, 4101) << "the chosen Rotate Right ran as the frame's command";

  f.SetFilterMode(true);
  ui::SendMessage(f.right_pane().handle(), WM_RBUTTONUP, 0, ui::MAKELPARAM(10, 10));
  // Nine of the eighteen items remain; opening, closing, saving, deleting, renaming, moving,
  // processing and printing are gone.
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{cmd::kResetOneToOne, cmd::kFitImage, cmd::kZoomIn, cmd::kZoomOut,
                                               cmd::kScaleToGray, cmd::kSynchronize, cmd::kRotateLeft,
                                               cmd::kRotateRight, cmd::kImageInfo}));
  f.SetFilterMode(false);

  // Two files land on the right pane, yet the first one is opened and shown on the left. The page
  // count of 2 tells it apart from page.tif, which has one page.
  ui::SendMessage(f.right_pane().handle(), ui::WM_DROPFILES, ui::make_drop({other, page}), 0);
  EXPECT_EQ(f.input_path(), other);
  EXPECT_EQ(f.left_pane().text(), other);
  EXPECT_EQ(f.left_pane().page_count(), 2);
  EXPECT_TRUE(boxes.failures().empty());
}

}  // namespace
}  // namespace qz::app
