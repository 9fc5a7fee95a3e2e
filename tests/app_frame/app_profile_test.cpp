#include <gtest/gtest.h>

#include <cstring>

#include "app/frame/qz32_app.h"
#include "ui_test_kit.h"

namespace qz::frame {
namespace {

using ui::testing::TempDir;

struct AppProfileEntries : ::testing::Test {
  TempDir dir;
  std::string path = dir.file("QZ32.ini");
  ui::AppProfile::Env env = [this](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? path.c_str() : nullptr;
  };
  ui::AppProfile profile{env};
};

TEST_F(AppProfileEntries, MissingEntriesGiveTheDefaults) {
  const FrameProfile p = FrameProfile::load(profile);
  EXPECT_EQ(p, FrameProfile{});
  EXPECT_EQ(p.current_path, ".");
  EXPECT_EQ(p.view_processing_messages, -1);
  EXPECT_EQ(p.synchronized, 1);
  EXPECT_EQ(p.status_bar_visible, 1);
  EXPECT_EQ(p.file_filter_index, 1);
  EXPECT_EQ(p.placement, WindowPlacement{});
}

TEST_F(AppProfileEntries, EveryEntryRoundTripsUnderItsOwnName) {
  // Other lines of the profile (a comment, the unnamed settings) survive.
  ui::testing::write_file(path, "; kept\n[Main Frame]\nUnnamed Enhancement=210 0\n");
  FrameProfile p;
  p.placement = {2, 3, {-32000, -32000}, {-1, -1}, {10, 20, 810, 620}};
  p.toolbar_visible = 0;
  p.toolbar_docked = 0;
  p.toolbar_rect = {5, 6, 300, 40};
  p.status_bar_visible = 0;
  p.synchronized = 0;
  p.last_image_open = "/scans/page 1.tif";
  p.current_path = "/scans";
  p.custom_file_filter = "*.pcx";
  p.file_filter_index = 7;
  p.last_bfx_file = "a.bfx";
  p.last_bsc_file = "b.bsc";
  p.last_ini_file = "c.ini";
  p.view_processing_messages = 0;
  p.last_data_source = "Acquire from file";
  p.emulate_adf = 1;
  p.auto_process = 1;
  p.auto_accept = 1;
  ASSERT_TRUE(p.save(profile));
  EXPECT_EQ(FrameProfile::load(profile), p);

  // The names and sections other programs and the document rely on.
  const std::pair<const char*, const char*> ints[] = {
      {"Main Frame", "wp.showCmd"}, {"Main Frame", "wp.rcNormalPosition.right"},
      {"Toolbar", "Toolbar Bottom"}, {"StatusBar", "Visible"}, {"Filter", "Auto Accept"},
      {"Main Frame", "View Processing Messages"}};
  const int want[] = {3, 810, 40, 0, 1, 0};
  for (size_t i = 0; i < std::size(ints); ++i)
    EXPECT_EQ(profile.GetProfileInt(ints[i].first, ints[i].second, 99), want[i]) << ints[i].second;
  EXPECT_EQ(profile.GetProfileString("Filter", "Last Data Source", ""), "Acquire from file");
  const std::string text = ui::testing::read_file(path);
  EXPECT_NE(text.find("; kept"), std::string::npos);
  EXPECT_NE(text.find("Unnamed Enhancement=210 0"), std::string::npos);
}

TEST_F(AppProfileEntries, RecentFilesKeepFourNewestFirst) {
  Qz32App app(env);
  app.LoadStdProfileSettings(4);
  RecentFileList& list = app.recent_files();
  for (const char* f : {"a", "b", "c", "d", "e", "c"}) list.Add(f);
  EXPECT_EQ(list.files(), (std::vector<std::string>{"c", "e", "d", "b"}));
  app.SaveStdProfileSettings();
  list.Remove(0);
  list.Remove(9);
  EXPECT_EQ(list.files(), (std::vector<std::string>{"e", "d", "b"}));
  Qz32App again(env);
  again.LoadStdProfileSettings(4);
  EXPECT_EQ(again.recent_files().files(), (std::vector<std::string>{"c", "e", "d", "b"}));
}

// The stored placement of a maximised 40 by 300 frame, read back by the
// application: the middle of the desktop, and the application's show
// command maximised.
TEST_F(AppProfileEntries, StoredPlacementReachesTheApplication) {
  FrameProfile stored;
  stored.placement.showCmd = SW_SHOWMAXIMIZED;
  stored.placement.rcNormalPosition = {10, 10, 50, 310};
  ASSERT_TRUE(stored.save(profile));
  Qz32App app(env);
  EXPECT_EQ(app.show_command(), SW_SHOWNORMAL);
  const FramePlacement got = app.RestoreFramePlacement({0, 0, 800, 600});
  EXPECT_EQ(got.placement.rcNormalPosition, (ui::Rect{100, 75, 700, 525}));
  EXPECT_EQ(got.placement.showCmd, SW_SHOWNORMAL);
  EXPECT_EQ(app.show_command(), SW_SHOWMAXIMIZED);
}

TEST(AppPlacement, ClampSmallFramesAndMaximised) {
  const ui::Rect desktop{0, 0, 1600, 1200};
  const ui::Rect middle{200, 150, 1400, 1050};
  struct Case {
    ui::Rect stored;
    int show;
    ui::Rect want;
    int want_show;
  };
  const Case cases[] = {
      {{100, 100, 900, 700}, 1, {100, 100, 900, 700}, 1},
      // Clamped to the desktop on every side.
      {{-50, -20, 2000, 1500}, 1, {0, 0, 1600, 1200}, 1},
      // 40 by 300: too narrow, the middle three quarters.
      {{100, 100, 140, 400}, 1, middle, 1},
      // The 50-pixel rule: 50 is too small, 51 is kept.
      {{100, 100, 150, 400}, 1, middle, 1},
      {{100, 100, 151, 151}, 1, {100, 100, 151, 151}, 1},
      {{100, 100, 400, 150}, 1, middle, 1},
      // Nothing stored; a frame left on a screen no longer there.
      {{0, 0, 0, 0}, 0, middle, 1},
      {{3000, 100, 3800, 700}, 1, middle, 1},
      // Clamping leaves only 30 pixels on the screen.
      {{1570, 100, 2400, 700}, 1, middle, 1},
      // Stored maximised: placed as a normal window, shown maximised.
      {{100, 100, 900, 700}, 3, {100, 100, 900, 700}, 3},
      {{0, 0, 0, 0}, 3, middle, 3},
      {{100, 100, 900, 700}, 2, {100, 100, 900, 700}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored.left << "," << c.stored.top << "," << c.stored.right << ","
                                      << c.stored.bottom << " show " << c.show);
    WindowPlacement wp;
    wp.showCmd = c.show;
    wp.flags = 2;
    wp.rcNormalPosition = c.stored;
    const FramePlacement got = place_frame(wp, desktop);
    EXPECT_EQ(got.placement.rcNormalPosition, c.want);
    EXPECT_EQ(got.placement.showCmd, SW_SHOWNORMAL);
    EXPECT_EQ(got.placement.flags, 2);
    EXPECT_EQ(got.show_command, c.want_show);
  }
  // A desktop whose client area does not start at the origin.
  WindowPlacement wp;
  EXPECT_EQ(place_frame(wp, ui::Rect{100, 40, 900, 840}).placement.rcNormalPosition,
            (ui::Rect{200, 140, 800, 740}));
}

TEST(AppPlacement, CustomFilterName) {
  EXPECT_EQ(custom_filter_name("*.pcx"), "Custom (*.pcx)");
  EXPECT_EQ(custom_filter_name(std::string(25, 'x')), "Custom (" + std::string(25, 'x') + ")");
  EXPECT_EQ(custom_filter_name(std::string(26, 'x')), "Custom");
  EXPECT_EQ(custom_filter_name(""), "Custom");
}

}  // namespace
}  // namespace qz::frame
