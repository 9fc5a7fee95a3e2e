// The main frame's commands: the enable and check state of every menu item
// and button with and without an image, read from the script's dump; Open
// Image with the save prompt answered Yes, No and Cancel; Close Images; the
// close refused during a run; the status text of long paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/frame/main_frame.h"
#include "app/shell/output_names.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/script.h"
#include "frame_test_kit.h"
#include "ui_test_kit.h"
#include "view_test_pages.h"

namespace qz::app {
namespace {

using testing::command_states;
using testing::no_manager;
using testing::write_pages;

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_dialog_service(&boxes);
    frame = std::make_unique<CMainFrame>(doc, "", no_manager());
    ASSERT_TRUE(frame->Create("QZ32"));
    page = dir.file("page.tif");
    three = dir.file("three.tif");
    write_pages(page, 1);
    write_pages(three, 3);
  }
  void TearDown() override {
    frame.reset();
    ui::set_dialog_service(nullptr);
  }
  // Open Image through the file-open worker: the frame's loop turns until
  // the worker's dialog is done and its pick shown (command 721).
  void open_image() {
    frame->OnCmdMsg(cmd::kOpenImage, nullptr);
    ASSERT_TRUE(t.PumpUntil([&] { return !t.HasTimer(frame->handle(), 1); }));
    t.PumpPending();
  }
  std::map<std::uint32_t, std::string> dump() { return command_states(ui::dump_window(t, frame->handle())); }
  CQz32View& left() { return frame->left_pane(); }
  CQz32View& right() { return frame->right_pane(); }

  ui::UiThread t;
  ui::ScriptDialogService boxes;
  ui::testing::TempDir dir;
  CQz32Doc doc{nullptr};
  std::unique_ptr<CMainFrame> frame;
  std::string page, three;
};

TEST_F(MainFrameTest, EnableStatesFollowTheImage) {
  // Every menu item and button: without an image, with a one-page image,
  // on the last page of a three-page image (through the real panes).
  struct Case {
    std::uint32_t id;
    const char *none, *one, *three;
  };
  const Case cases[] = {
      {cmd::kResetOneToOne, "off", "on", "on"},
      {cmd::kScaleToGray, "off", "on", "on"},
      {cmd::kMagnifier, "off", "on+check", "on+check"},  // the panes' first mode
      {cmd::kFitImage, "off", "on", "on"},
      {cmd::kGoToPage, "off", "off", "on"},  // more than one page
      {cmd::kPanning, "off", "on", "on"},
      {cmd::kImageInfo, "off", "on", "on"},
      {cmd::kOpenImage, "on", "on", "on"},
      {cmd::kPageBack, "off", "on", "on"},
      {cmd::kPageForward, "off", "on", "on"},
      {cmd::kPointer, "off", "on", "on"},
      {cmd::kRotateLeft, "off", "on", "on"},
      {cmd::kRotateRight, "off", "on", "on"},
      {cmd::kSynchronize, "off", "on", "on"},
      {cmd::kTwainAcquire, "on", "on", "on"},
      {cmd::kTwainFix, "on", "on", "on"},
      {cmd::kTwainSelect, "on", "on", "on"},
      {cmd::kSessionReport, "on", "on", "on"},
      {cmd::kZoomIn, "off", "on", "on"},
      {cmd::kZoomInUpperLeft, "off", "on", "on"},
      {cmd::kZoomOut, "off", "on", "on"},
      {cmd::kZoomSelection, "off", "on", "on"},
      {cmd::kEditSettings, "on", "on", "on"},
      {cmd::kColorReduction, "on", "on", "on"},
      {cmd::kOutputOptions, "on", "on", "on"},
      {cmd::kCloseImages, "off", "on", "on"},
      {cmd::kFilterAccept, "off", "off", "off"},  // filter mode only
      {cmd::kProcess, "off", "on", "on"},
      {cmd::kSaveFixed, "off", "off", "off"},  // no fixed image yet
      {cmd::kDeleteImage, "off", "on", "on"},
      {cmd::kRenameImage, "off", "on", "on"},
      {cmd::kMoveFixedToOriginal, "off", "off", "off"},
      {cmd::kOpenSettings, "on", "on", "on"},
      {cmd::kPrint, "off", "on", "on"},
      {cmd::kPrintPreview, "off", "on", "on"},
      {cmd::kRecentFile, "on", "on", "on"},
      {cmd::kProcessForm, "off", "off", "off"},  // the form view answers it
      {cmd::kUndo, "off", "off", "off"},
      // The form view's commands: off without the view, but for the three
      // batch-job items, which are always on.
      {844, "off", "off", "off"},
      {846, "off", "off", "off"},
      {850, "off", "off", "off"},
      {853, "off", "off", "off"},
      {857, "off", "off", "off"},
      {429, "off", "off", "off"},
      {862, "off", "off", "off"},
      {357, "off", "off", "off"},
      {908, "off", "off", "off"},
      {341, "off", "off", "off"},
      {864, "off", "off", "off"},
      {867, "off", "off", "off"},
      {852, "off", "off", "off"},
      {861, "on", "on", "on"},
      {866, "on", "on", "on"},
      {3000, "on", "on", "on"},
  };
  auto none = dump();
  ASSERT_TRUE(frame->ShowImage(page));
  auto one = dump();
  ASSERT_TRUE(frame->ShowImage(three));
  left().go_to_page(2);  // the last page of a long file: Go To Page stays on
  ASSERT_EQ(left().current_page(), 2);
  auto last = dump();
  std::map<std::uint32_t, int> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ++seen[c.id];
    EXPECT_EQ(none[c.id], c.none);
    EXPECT_EQ(one[c.id], c.one);
    EXPECT_EQ(last[c.id], c.three);
  }
  // The table names every item the frame shows.
  for (const auto& [id, state] : none) EXPECT_EQ(seen[id], 1) << "item " << id << " not in the table";
  // Ticks follow the panes: scale to gray, the mouse mode, synchronise.
  for (std::uint32_t id : {cmd::kScaleToGray, cmd::kPanning, cmd::kSynchronize}) frame->OnCmdMsg(id, nullptr);
  auto ticked = dump();
  EXPECT_EQ(ticked[cmd::kScaleToGray], "on+check");
  EXPECT_TRUE(left().scale_to_gray());
  EXPECT_TRUE(right().scale_to_gray()) << "the right pane follows the left";
  EXPECT_EQ(ticked[cmd::kPanning], "on+check");
  EXPECT_EQ(ticked[cmd::kMagnifier], "on");
  EXPECT_EQ(right().mouse_mode(), cmd::kPanning);
  EXPECT_EQ(ticked[cmd::kSynchronize], "on+check");
  EXPECT_TRUE(boxes.failures().empty());
}

TEST_F(MainFrameTest, ShowImageFitsTheLeftClearsTheRightAndShortensTheStatus) {
  const std::string deep = dir.file(std::string(30, 'd') + "/page.tif");
  std::filesystem::create_directories(std::filesystem::path(deep).parent_path());
  write_pages(deep, 1);
  ASSERT_TRUE(right().open(page) == 1);
  ASSERT_TRUE(frame->ShowImage(deep));
  EXPECT_TRUE(left().has_image());
  EXPECT_EQ(left().text(), deep);
  EXPECT_FALSE(right().has_image());
  EXPECT_EQ(frame->status.panes[0].text, deep.substr(0, 8) + "..." + deep.substr(deep.size() - 25));
  // A file the pane cannot read leaves no image shown.
  const std::string junk = dir.file("junk.tif");
  ui::testing::write_file(junk, "x");
  EXPECT_FALSE(frame->ShowImage(junk));
  EXPECT_FALSE(frame->image_loaded());
  EXPECT_EQ(status_path(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(status_path(std::string(8, 'a') + std::string(8, 'b') + std::string(25, 'c')),
            std::string(8, 'a') + "..." + std::string(25, 'c'));
}

TEST_F(MainFrameTest, PassedOnAndTwainCommandsAnswer) {
  // No data source manager where the frame looks for one: each scan ends
  // with its box after the save dialog; accept is for the filter only.
  setenv("QZ_TWAIN_DIR", dir.file("none").c_str(), 1);
  for (std::uint32_t id : {cmd::kTwainAcquire, cmd::kTwainFix}) {
    boxes.choose(dir.file("scan.tif"));
    boxes.answer(ui::IDOK, "Cannot open TWAIN device");
    frame->OnCmdMsg(id, nullptr);
  }
  frame->OnCmdMsg(cmd::kFilterAccept, nullptr);
  boxes.answer(ui::IDOK, "Cannot open TWAIN Data Source Manager");
  frame->OnCmdMsg(cmd::kTwainSelect, nullptr);
  unsetenv("QZ_TWAIN_DIR");
  EXPECT_EQ(boxes.boxes().size(), 3u);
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
  open_image();
  EXPECT_EQ(frame->input_path(), page);
  EXPECT_TRUE(frame->unsaved_result());
  // Yes: the save dialog, then the open dialog; the fixed image is written.
  const std::string saved = dir.file("saved.tif");
  boxes.answer(ui::IDYES, "Would you like to save the current fixed image?");
  boxes.choose(saved);
  boxes.choose(next);
  open_image();
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(frame->input_path(), next);
  EXPECT_FALSE(frame->unsaved_result());
  EXPECT_FALSE(std::filesystem::exists(fixed)) << "the old temporary output stays";
  // No: the open goes on without saving.
  ASSERT_TRUE(frame->OnProcess(true));
  boxes.answer(ui::IDNO, "Would you like to save the current fixed image?");
  boxes.choose(page);
  open_image();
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
  EXPECT_FALSE(left().has_image());
  EXPECT_FALSE(right().has_image());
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
  const std::string five = dir.file("five.tif");
  write_pages(five, 5);
  ASSERT_TRUE(frame->ShowImage(five));
  ASSERT_EQ(right().open(five), 1);
  run(cmd::kGoToPage, "set 1000 5\nclick 1\n");
  EXPECT_EQ(left().current_page(), 4);
  EXPECT_EQ(right().current_page(), 4);
  // 0 and 32768 are refused with the range box; the dialog stays open.
  for (const char* bad : {"0", "32768"}) {
    boxes.answer(ui::IDOK, "between 1 and 32767");
    run(cmd::kGoToPage, std::string("set 1000 ") + bad + "\nclick 1\nclick 2\n");
    EXPECT_EQ(left().current_page(), 4) << bad;
  }
  // 32767 passes the dialog; the panes refuse a page the file lacks.
  boxes.answer(ui::IDOK, "Invalid page number.");
  boxes.answer(ui::IDOK, "Invalid page number.");
  run(cmd::kGoToPage, "set 1000 32767\nclick 1\n");
  EXPECT_EQ(left().current_page(), 4);
  run(cmd::kGoToPage, "set 1000 1\nclick 1\n");
  EXPECT_EQ(left().current_page(), 0);
  EXPECT_EQ(right().current_page(), 0);
  EXPECT_TRUE(boxes.failures().empty());
  EXPECT_FALSE(boxes.pending());
}

TEST_F(MainFrameScriptTest, ImagePropertiesComeFromTheActivePane) {
  std::string shown = run(cmd::kImageInfo, "dump\nclick 1\n");
  EXPECT_NE(shown.find("\"No Image Open\""), std::string::npos) << shown;
  ASSERT_TRUE(frame->ShowImage(three));
  left().go_to_page(1);
  shown = run(cmd::kImageInfo, "dump\nclick 1\n");
  // Name, 160 x 240, 3 pages, the second shown, 200 dpi, the file's size.
  const std::string size = std::to_string(std::filesystem::file_size(three));
  for (const std::string& value : {three, std::string("160"), std::string("240"), std::string("3"),
                                   std::string("2"), std::string("200"), size})
    EXPECT_NE(shown.find("\"" + value + "\""), std::string::npos) << value << "\n" << shown;
  ASSERT_EQ(right().open(page), 1);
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

namespace qz::app {
namespace {

// The image file commands on a copy of a corpus page, processed so that a
// fixed image exists.
class ImageFileCommands : public MainFrameScriptTest {
 protected:
  void SetUp() override {
    MainFrameScriptTest::SetUp();
    const std::string corpus = std::string(QZ_CORPUS_DIR) + "/specks.tif";
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus page " << corpus;
    input = dir.file("input.tif");
    std::filesystem::copy_file(corpus, input);
    original = ui::testing::read_file(input);
    ASSERT_TRUE(frame->ShowImage(input));
    ASSERT_TRUE(frame->OnProcess(true));
  }
  // The names in the folder besides the profile's files.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string input, original;
};

TEST_F(ImageFileCommands, DeleteAsksFirstAndClosesTheImages) {
  boxes.answer(ui::IDNO, "Are you sure you want to delete the image file " + input + "?");
  frame->OnCmdMsg(cmd::kDeleteImage, nullptr);
  EXPECT_EQ(ui::testing::read_file(input), original);
  EXPECT_TRUE(frame->image_loaded());
  // Yes: the unsaved fixed image is offered first (No), then the file goes.
  const std::string fixed = frame->fixed_path();
  boxes.answer(ui::IDYES, "delete the image file");
  boxes.answer(ui::IDNO, "Would you like to save the current fixed image?");
  frame->OnCmdMsg(cmd::kDeleteImage, nullptr);
  EXPECT_FALSE(std::filesystem::exists(input));
  EXPECT_FALSE(std::filesystem::exists(fixed));
  EXPECT_FALSE(frame->image_loaded());
  EXPECT_FALSE(left().has_image());
  EXPECT_EQ(frame->status.panes[0].text, status_path(input) + " was deleted.");
  EXPECT_EQ(dump()[cmd::kDeleteImage], "off");
  EXPECT_TRUE(boxes.failures().empty());
  EXPECT_FALSE(boxes.pending());
}

TEST_F(ImageFileCommands, RenameNeverReplacesAFileAndStaysInTheFolder) {
  const std::string other = dir.file("other.tif");
  ui::testing::write_file(other, "keep me");
  struct Case {
    const char* name;
    const char* box;  // nullptr: renamed
  };
  const Case cases[] = {
      {"other.tif", "already exists.  Choose another name."},
      {"sub/x.tif", "The new name must not name another folder."},
      {"..", "The new name must not name another folder."},
      {"renamed.tif", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = frame->input_path();
    if (c.box) boxes.answer(ui::IDOK, c.box);
    run(cmd::kRenameImage, std::string("set 304 ") + c.name + "\nclick 1\n");
    EXPECT_FALSE(boxes.pending());
    EXPECT_EQ(ui::testing::read_file(other), "keep me");
    if (c.box) {
      EXPECT_EQ(frame->input_path(), from);
      EXPECT_EQ(ui::testing::read_file(from), original);
    } else {
      const std::string to = dir.file(c.name);
      EXPECT_FALSE(std::filesystem::exists(from));
      EXPECT_EQ(ui::testing::read_file(to), original);
      EXPECT_EQ(frame->input_path(), to);
      EXPECT_EQ(left().text(), to);
      EXPECT_TRUE(frame->unsaved_result()) << "the fixed image stays";
    }
  }
  // Cancel renames nothing.
  run(cmd::kRenameImage, "set 304 again.tif\nclick 2\n");
  EXPECT_EQ(frame->input_path(), dir.file("renamed.tif"));
  EXPECT_TRUE(boxes.failures().empty());
}

TEST_F(ImageFileCommands, MoveFixedToOriginalReplacesItWholeOrNotAtAll) {
  EXPECT_EQ(dump()[cmd::kMoveFixedToOriginal], "on");
  const std::vector<std::string> before = folder();
  // No: the original stays.
  boxes.answer(ui::IDNO, "Replace the original image " + input + " with the fixed image?");
  frame->OnCmdMsg(cmd::kMoveFixedToOriginal, nullptr);
  EXPECT_EQ(ui::testing::read_file(input), original);
  // A fixed image that cannot be read: a box, the original whole, no
  // temporary left beside it.
  const std::string fixed = frame->fixed_path();
  const std::string fixed_bytes = ui::testing::read_file(fixed);
  ui::testing::write_file(fixed, "not an image");
  boxes.answer(ui::IDYES, "with the fixed image?");
  boxes.answer(ui::IDOK, input + " could not be replaced by the fixed image; the original is unchanged.");
  frame->OnCmdMsg(cmd::kMoveFixedToOriginal, nullptr);
  EXPECT_EQ(ui::testing::read_file(input), original);
  EXPECT_EQ(folder(), before);
  // Yes: the original holds what a save of the fixed image in its format
  // writes.
  ui::testing::write_file(fixed, fixed_bytes);
  const std::string expected = dir.file("expected.tif");
  ASSERT_TRUE(frame->SaveFixedImage(expected, "-t " + TiffOptions().build()));
  boxes.answer(ui::IDYES, "with the fixed image?");
  frame->OnCmdMsg(cmd::kMoveFixedToOriginal, nullptr);
  EXPECT_EQ(ui::testing::read_file(input), ui::testing::read_file(expected));
  EXPECT_NE(ui::testing::read_file(input), original);
  EXPECT_FALSE(frame->unsaved_result());
  EXPECT_EQ(frame->status.panes[0].text, status_path(input) + " was replaced by the fixed image.");
  std::filesystem::remove(expected);
  EXPECT_EQ(folder(), before);
  EXPECT_TRUE(boxes.failures().empty());
  EXPECT_FALSE(boxes.pending());
}

}  // namespace
}  // namespace qz::app
