// The main frame's commands: the enable and check state of every menu item
// and button with and without an image, read from the script's dump; Open
// Image with the save prompt answered Yes, No and Cancel; Close Images; the
// close refused during a run; the status text of long paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/frame/main_frame.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/script.h"
#include "ui_test_kit.h"

namespace qz::app {
namespace {

// A pane that records what the frame asks of it.
struct FakePane : FramePane {
  bool image = false;
  int pages = 1, page = 0;
  std::vector<std::string> log;
  bool Open(const std::string& path) override {
    log.push_back("open " + path);
    image = std::filesystem::exists(path);
    return image;
  }
  void Clear() override {
    log.push_back("clear");
    image = false;
  }
  bool HasImage() const override { return image; }
  int PageCount() const override { return image ? pages : 0; }
  int CurrentPage() const override { return page; }
  void GoToPage(int p) override { page = p; }
  void ViewCommand(std::uint32_t id) override { log.push_back("cmd " + std::to_string(id)); }
  bool IsChecked(std::uint32_t id) const override { return id == cmd::kPanning; }
  PaneImageInfo Info() const override { return {}; }
  void Print(bool) override {}
};

// The "menu ID ..." and "button ID ..." lines of a dump, by id.
std::map<std::uint32_t, std::string> states(const std::string& dump) {
  std::map<std::uint32_t, std::string> m;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string kind;
    std::uint32_t id = 0;
    if (!(w >> kind >> id) || (kind != "menu" && kind != "button")) continue;
    std::string rest;
    std::getline(w, rest);
    std::string state = (rest.find(" disabled") != std::string::npos ? "off" : "on");
    if (rest.find(" checked") != std::string::npos) state += "+check";
    m[id] = state;
  }
  return m;
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_dialog_service(&boxes);
    frame = std::make_unique<CMainFrame>(doc);
    frame->SetPanes(&left, &right);
    ASSERT_TRUE(frame->Create("QZ32"));
    page = dir.file("page.tif");
    ui::testing::write_file(page, "x");
  }
  void TearDown() override {
    frame.reset();
    ui::set_dialog_service(nullptr);
  }
  std::map<std::uint32_t, std::string> dump() { return states(ui::dump_window(t, frame->handle())); }

  ui::UiThread t;
  ui::ScriptDialogService boxes;
  ui::testing::TempDir dir;
  CQz32Doc doc{nullptr};
  FakePane left, right;
  std::unique_ptr<CMainFrame> frame;
  std::string page;
};

TEST_F(MainFrameTest, EnableStatesFollowTheImage) {
  // id: without an image, with a one-page image, with a three-page image.
  struct Case {
    std::uint32_t id;
    const char *none, *one, *three;
  };
  const Case cases[] = {
      {cmd::kResetOneToOne, "off", "on", "on"},       {cmd::kZoomIn, "off", "on", "on"},
      {cmd::kRotateRight, "off", "on", "on"},         {cmd::kPageForward, "off", "on", "on"},
      {cmd::kPanning, "off", "on+check", "on+check"}, {cmd::kPointer, "off", "on", "on"},
      {cmd::kGoToPage, "off", "off", "on"},           {cmd::kImageInfo, "off", "on", "on"},
      {cmd::kSynchronize, "off", "on", "on"},         {cmd::kCloseImages, "off", "on", "on"},
      {cmd::kProcess, "off", "on", "on"},             {cmd::kSaveFixed, "off", "off", "off"},
      {cmd::kPrint, "off", "on", "on"},               {cmd::kOpenImage, "on", "on", "on"},
      {cmd::kOpenSettings, "on", "on", "on"},         {cmd::kTwainAcquire, "on", "on", "on"},
      {cmd::kUndo, "off", "off", "off"},  // the form view answers it
  };
  auto none = dump();
  ASSERT_TRUE(frame->ShowImage(page));
  auto one = dump();
  left.pages = 3;
  left.page = 2;  // the last page of a long file: Go To Page stays on
  auto three = dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(none[c.id], c.none);
    EXPECT_EQ(one[c.id], c.one);
    EXPECT_EQ(three[c.id], c.three);
  }
  frame->OnCmdMsg(cmd::kSynchronize, nullptr);
  EXPECT_EQ(dump()[cmd::kSynchronize], "on+check");
  EXPECT_TRUE(boxes.failures().empty());
}

TEST_F(MainFrameTest, ShowImageFitsTheLeftClearsTheRightAndShortensTheStatus) {
  const std::string deep = dir.file(std::string(30, 'd') + "/page.tif");
  std::filesystem::create_directories(std::filesystem::path(deep).parent_path());
  ui::testing::write_file(deep, "x");
  ASSERT_TRUE(frame->ShowImage(deep));
  EXPECT_EQ(left.log, (std::vector<std::string>{"open " + deep, "cmd 113"}));
  EXPECT_EQ(right.log, (std::vector<std::string>{"clear", "clear"}));
  EXPECT_EQ(frame->status.panes[0].text, deep.substr(0, 8) + "..." + deep.substr(deep.size() - 25));
  EXPECT_EQ(status_path(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(status_path(std::string(8, 'a') + std::string(8, 'b') + std::string(25, 'c')),
            std::string(8, 'a') + "..." + std::string(25, 'c'));
}

TEST_F(MainFrameTest, PassedOnAndTwainCommandsAnswer) {
  for (std::uint32_t id : {cmd::kTwainAcquire, cmd::kTwainFix, cmd::kFilterAccept}) {
    boxes.answer(ui::IDOK, "Cannot open TWAIN device");
    frame->OnCmdMsg(id, nullptr);
  }
  boxes.answer(ui::IDOK, "Cannot open TWAIN Data Source Manager");
  frame->OnCmdMsg(cmd::kTwainSelect, nullptr);
  EXPECT_EQ(boxes.boxes().size(), 4u);
  EXPECT_TRUE(boxes.failures().empty());
  // Unanswered form commands do nothing until the form view is set.
  frame->OnCmdMsg(cmd::kProcessForm, nullptr);
  struct Form : FrameFormView {
    std::vector<std::uint32_t> got;
    void Command(std::uint32_t id) override { got.push_back(id); }
  } form;
  frame->SetFormView(&form);
  for (std::uint32_t id : CMainFrame::form_commands()) frame->OnCmdMsg(id, nullptr);
  EXPECT_EQ(form.got, CMainFrame::form_commands());
}

TEST_F(MainFrameTest, TheTemporaryIsPrivateAndAnIdleCloseGoesThrough) {
  ASSERT_FALSE(frame->temp_name().empty());
  EXPECT_EQ(frame->temp_name().rfind(ui::private_temp_dir(), 0), 0u);
  EXPECT_TRUE(frame->OnClose());
  EXPECT_TRUE(boxes.boxes().empty());
}

// A real page, so the run has something to clean and the save prompt has a
// fixed image to offer.
class MainFrameRunTest : public MainFrameTest {
 protected:
  void SetUp() override {
    MainFrameTest::SetUp();
    page = std::string(QZ_CORPUS_DIR) + "/specks.tif";
    if (!std::filesystem::exists(page)) GTEST_SKIP() << "no corpus page " << page;
    ASSERT_TRUE(frame->ShowImage(page));
    ASSERT_TRUE(frame->OnProcess(true));
    ASSERT_TRUE(frame->unsaved_result());
    fixed = frame->fixed_path();
    ASSERT_TRUE(std::filesystem::exists(fixed));
  }
  std::string fixed;
};

TEST_F(MainFrameRunTest, OpenImageSavePromptYesNoCancel) {
  const std::string next = std::string(QZ_CORPUS_DIR) + "/clean-text.tif";
  // Cancel: nothing changes.
  boxes.answer(ui::IDCANCEL, "Would you like to save the current fixed image?");
  frame->OnCmdMsg(cmd::kOpenImage, nullptr);
  EXPECT_EQ(frame->input_path(), page);
  EXPECT_TRUE(frame->unsaved_result());
  // Yes: the save dialog, then the open dialog; the fixed image is written.
  const std::string saved = dir.file("saved.tif");
  boxes.answer(ui::IDYES, "Would you like to save the current fixed image?");
  boxes.choose(saved);
  boxes.choose(next);
  frame->OnCmdMsg(cmd::kOpenImage, nullptr);
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(frame->input_path(), next);
  EXPECT_FALSE(frame->unsaved_result());
  EXPECT_FALSE(std::filesystem::exists(fixed)) << "the old temporary output stays";
  // No: the open goes on without saving.
  ASSERT_TRUE(frame->OnProcess(true));
  boxes.answer(ui::IDNO, "Would you like to save the current fixed image?");
  boxes.choose(page);
  frame->OnCmdMsg(cmd::kOpenImage, nullptr);
  EXPECT_EQ(frame->input_path(), page);
  EXPECT_TRUE(boxes.failures().empty());
  EXPECT_FALSE(boxes.pending());
}

TEST_F(MainFrameRunTest, CloseImagesOffersTheSaveAndClearsEverything) {
  boxes.answer(ui::IDNO, "Would you like to save the current fixed image?");
  frame->OnCmdMsg(cmd::kCloseImages, nullptr);
  EXPECT_FALSE(frame->image_loaded());
  EXPECT_FALSE(frame->unsaved_result());
  EXPECT_FALSE(std::filesystem::exists(fixed));
  EXPECT_FALSE(left.image);
  EXPECT_FALSE(right.image);
  for (const auto& p : frame->status.panes) EXPECT_EQ(p.text, "");
  auto s = dump();
  EXPECT_EQ(s[cmd::kZoomIn], "off");
  EXPECT_EQ(s[cmd::kSaveFixed], "off");
  EXPECT_TRUE(boxes.failures().empty());
}

}  // namespace
}  // namespace qz::app

namespace qz::app {
namespace {

// Dialog commands driven by the script as a user would.
class MainFrameScriptTest : public MainFrameTest {
 protected:
  // Runs `command` with the script's lines played into its modal loop.
  std::string run(std::uint32_t command, const std::string& lines) {
    std::ostringstream out;
    ui::ScriptDriver script(t, boxes, out);
    script.set_main_window(frame->handle());
    std::string error;
    EXPECT_TRUE(script.load_text(lines, &error)) << error;
    script.attach();
    frame->OnCmdMsg(command, nullptr);
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(script.errors().empty());
    return out.str();
  }
};

TEST_F(MainFrameScriptTest, GoToPageCountsFromOneAndChecksTheRange) {
  right.pages = left.pages = 5;
  ASSERT_TRUE(frame->ShowImage(page));
  right.image = true;
  run(cmd::kGoToPage, "set 1000 5\nclick 1\n");
  EXPECT_EQ(left.page, 4);
  EXPECT_EQ(right.page, 4);
  // 0 and 32768 are refused with the range box; the dialog stays open.
  for (const char* bad : {"0", "32768"}) {
    boxes.answer(ui::IDOK, "between 1 and 32767");
    run(cmd::kGoToPage, std::string("set 1000 ") + bad + "\nclick 1\nclick 2\n");
    EXPECT_EQ(left.page, 4) << bad;
  }
  run(cmd::kGoToPage, "set 1000 32767\nclick 1\n");
  EXPECT_EQ(left.page, 32766);
  EXPECT_TRUE(boxes.failures().empty());
}

TEST_F(MainFrameScriptTest, ImagePropertiesNameTheFixedImageOnTheRight) {
  std::string shown = run(cmd::kImageInfo, "dump\nclick 1\n");
  EXPECT_NE(shown.find("\"No Image Open\""), std::string::npos) << shown;
  ASSERT_TRUE(frame->ShowImage(page));
  right.image = true;
  frame->SetActivePane(1);
  shown = run(cmd::kImageInfo, "dump\nclick 1\n");
  EXPECT_NE(shown.find("\"Image Properties\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"Fixed Image\""), std::string::npos) << shown;
  for (const char* label : {"Filename", "Width", "Height", "Pages", "Current Page", "Horizontal Resolution",
                            "Vertical Resolution", "File Size"})
    EXPECT_NE(shown.find(std::string("\"") + label + "\""), std::string::npos) << label;
}

TEST_F(MainFrameRunTest, CloseDuringARunIsRefusedWithItsText) {
  // The close arrives while the run pumps messages between library texts.
  t.PostMessage(frame->handle(), ui::WM_CLOSE, 0, 0);
  boxes.answer(ui::IDOK, "Cannot close the application");
  ASSERT_TRUE(frame->OnProcess(true));
  EXPECT_FALSE(frame->closed());
  EXPECT_NE(frame->handle(), 0u);
  EXPECT_FALSE(boxes.pending()) << "the close was not seen during the run";
  // After the run the same close goes through.
  EXPECT_TRUE(frame->OnClose());
  EXPECT_TRUE(boxes.failures().empty());
}

}  // namespace
}  // namespace qz::app
