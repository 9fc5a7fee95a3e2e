// The progress page under the script backend: its list bounded at 5000
// lines, texts split at line feeds, the button layouts of a run, the pause
// loop ended by Continue or Cancel, and what Cancel asks of the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/doc/page_stepper.h"
#include "app/doc/process_page.h"
#include "tests/ui/scripted.h"

using qz::app::ProcessPage;

namespace {

struct FrameHost : qz::app::ProcessPageHost {
  void CancelRun() override { calls.push_back("cancel"); }
  bool KeepsProgressShown() const override { return keep; }
  void ShowProgress(bool show) override { calls.push_back(show ? "show 1" : "show 0"); }
  void SetIdle() override { calls.push_back("idle"); }
  std::vector<std::string> calls;
  bool keep = false;
};

// The states of Pause, Continue, Cancel and OK: "S" shown, "E" enabled.
std::string buttons(ProcessPage& page) {
  std::string s;
  for (int id : {ProcessPage::kPause, ProcessPage::kContinue, qz::ui::IDCANCEL, qz::ui::IDOK}) {
    qz::ui::Control* c = page.GetDlgItem(id);
    s += std::string(c->IsWindowVisible() ? "S" : "-") + (c->IsWindowEnabled() ? "E" : "-") + " ";
  }
  s.pop_back();
  return s;
}

struct Page : ::testing::Test {
  explicit Page(const std::string& script = "") : ui(script) {}
  void open() {
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create(0));
  }
  qz::ui::testing::Scripted ui;
  FrameHost host;
  ProcessPage page{&host};
  qz::ui::PropertySheet sheet{"Progress"};
  std::vector<std::string>& lines() { return page.GetDlgItem(ProcessPage::kList)->items; }
  int top_line() { return page.GetDlgItem(ProcessPage::kList)->GetScrollInfo(qz::ui::SB_VERT).pos; }
};

TEST_F(Page, TheListKeepsItsLast25LinesBeyond5000AndSplitsAtLineFeeds) {
  open();
  EXPECT_EQ(page.GetDlgItem(ProcessPage::kList)->horizontal_extent, 1000);
  for (int i = 0; i < 5001; ++i) lines().push_back(std::to_string(i));
  page.AddText("new");
  ASSERT_EQ(lines().size(), 26u);
  EXPECT_EQ(lines().front(), "4976");
  EXPECT_EQ(lines()[24], "5000");
  EXPECT_EQ(lines().back(), "new");
  // Exactly 5000 lines are not cut.
  lines().resize(5000);
  page.AddText("x");
  EXPECT_EQ(lines().size(), 5001u);

  page.BeginRun();
  EXPECT_TRUE(lines().empty());
  page.AddText("two\n\nwords\n");
  page.AddText("\n");
  page.AddText("READING a.tif ... ");
  EXPECT_EQ(lines(), (std::vector<std::string>{"two", "words", "READING a.tif ... "}));
  EXPECT_EQ(top_line(), 2);  // the last line at the top
}

TEST_F(Page, ARunsButtonsFromBeginToEndAndEachActivationRestoresThem) {
  open();
  EXPECT_EQ(buttons(page), "SE -- SE -E");
  page.EndRun();
  EXPECT_EQ(buttons(page), "S- -- S- -E");
  page.BeginRun();
  EXPECT_EQ(buttons(page), "SE -- SE -E");
  // Continue without a Pause only swaps the buttons.
  page.GetDlgItem(ProcessPage::kContinue)->EnableWindow(true);
  page.OnContinue();
  EXPECT_EQ(buttons(page), "SE -- SE -E");
  page.SetStatus("Processing image...");
  EXPECT_EQ(page.GetDlgItem(ProcessPage::kStatus)->text(), "Processing image...");

  // Leaving the page and coming back shows the idle layout again.
  ProcessPage other;
  sheet.AddPage(&other);
  page.EndRun();
  ASSERT_TRUE(sheet.SetActivePage(1));
  ASSERT_TRUE(sheet.SetActivePage(0));
  EXPECT_EQ(buttons(page), "SE -- S- -E");

  // F1 asks for the page's help context.
  ui.t.SendMessage(page.handle(), qz::ui::WM_HELP, 0, 0);
  ASSERT_FALSE(ui.t.help_requests().empty());
  EXPECT_EQ(ui.t.help_requests().back(), 131876u);
}

struct PausedPage : Page {
  PausedPage() : Page("dump\nclick 249\nclick 371\nclick 2\n") {}
};

TEST_F(PausedPage, PauseDispatchesUntilContinueAndCancelEndsTheLoopWithEverythingDisabled) {
  open();
  page.BeginRun();
  // The first pause: the script's dump sees the paused layout, then
  // Continue ends the loop.
  page.OnPause();
  EXPECT_NE(ui.out.str().find("button id=371 \"&Pause\" hidden disabled\n"
                              "    button id=249 \"C&ontinue\"\n"),
            std::string::npos)
      << ui.out.str();
  EXPECT_FALSE(page.paused());
  EXPECT_EQ(buttons(page), "SE -- SE -E");
  EXPECT_TRUE(host.calls.empty());
  // The second: Pause pressed by the script pauses in a nested loop, and
  // Cancel ends both.
  page.OnPause();
  EXPECT_TRUE(ui.script.finished());
  EXPECT_FALSE(page.paused());
  EXPECT_TRUE(page.canceled());
  EXPECT_EQ(buttons(page), "-- S- S- -E");
  EXPECT_EQ(page.GetDlgItem(ProcessPage::kStatus)->text(), "Canceled.");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"cancel", "show 0", "idle"}));
  EXPECT_TRUE(ui.script.errors().empty()) << ui.script.errors().front();
}

TEST_F(Page, CancelKeepsTheProgressShownWhileProcessingMessagesAreOn) {
  open();
  host.keep = true;
  page.BeginRun();
  page.OnCancelRun();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"cancel", "idle"}));
  EXPECT_EQ(buttons(page), "S- -- S- -E");
}

TEST(PageStepper, PagesOfARun) {
  // The pages a run takes from a file of `pages` pages: the first, then the
  // next while the file has more.
  auto run = [](const char* options, int pages) {
    std::vector<int> seen;
    for (int p = qz::app::next_page(options, 0); p > 0 && p <= pages; p = qz::app::next_page(options, p)) {
      seen.push_back(p);
      if (p == pages) break;
    }
    return seen;
  };
  struct Case {
    const char* options;
    int pages;
    std::vector<int> expected;
  } cases[] = {
      {"QZ_PAGEFROM=2 QZ_PAGETO=4 QZ_SKIP=3", 6, {2, 4}},
      {"", 3, {1, 2, 3}},
      {"QZPAGE=", 3, {1, 2, 3}},  // seven characters: every page
      {"QZPAGE=2", 5, {2}},
      {"QZ_PAGETO=0 QZ_PAGEFROM=4", 5, {4, 5}},  // 0: to the end
      {"QZ_SKIPFROM=2 QZ_SKIPTO=3", 5, {1, 4, 5}},
      {"QZ_SKIPFROM=2", 3, {1, 2, 3}},  // no end of the range: no skip
      {"QZ_SKIP=1", 3, {2, 3}},
      {"QZ_SKIP=3", 3, {1, 2}},
      {"QZBLACK=10 QZ_PAGETO=2 QZ_BORDER=500", 4, {1, 2}},  // among other words
      {"QZ_DESKEW=1 QUALITY=3", 3, {1, 2, 3}},  // Qs that start no page word
      {"QZ_PAGEFROM=99999999999 ", 3, {}},  // held at the largest page
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.options, c.pages), c.expected) << c.options;
  // Past the last selected page there is no next one.
  EXPECT_EQ(qz::app::next_page("QZ_PAGEFROM=2 QZ_PAGETO=4", 4), 0);
  EXPECT_EQ(qz::app::next_page(nullptr, 6), 7);
}

}  // namespace
