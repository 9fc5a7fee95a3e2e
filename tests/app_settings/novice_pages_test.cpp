// The novice pages over a plain record: what each control writes, slider
// ranges, edit commits and refusals, the editing flag, one change message
// per change to the form view.
#include <gtest/gtest.h>

#include "app/settings/novice_pages.h"
#include "scripted.h"

namespace qz::app {
namespace {

using K = RecordKey;

// The form view: takes the pages' change messages and command 195.
class FormView : public ui::Window {
 public:
  // The change message is answered here with 0 and goes no further, while a command is noted and
  // still passed to the base window. The lParam is kept as a bare pointer, so a test can compare
  // it with the page that sent it.
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == kMsgNoviceChanged) {
      EXPECT_EQ(wp, 0u);
      changes.push_back(reinterpret_cast<void*>(lp));
      return 0;
    }
    if (msg == ui::WM_COMMAND) commands.push_back(static_cast<int>(ui::LOWORD(wp)));
    return Window::WindowProc(msg, wp, lp);
  }
  std::vector<void*> changes;
  std::vector<int> commands;
};

// Puts one novice page in a sheet under a recording form. The form is created first because its
// handle has to be in the host before the page is made from that host. Members are destroyed in
// reverse order, so the sheet goes before the page whose raw pointer it was given.
struct NoviceFixture {
  explicit NoviceFixture(int index) {
    form.Create(0, "form", 400, 300);
    host.main = form.handle();
    page = make_novice_page(index, host);
    sheet.AddPage(page.get());
    sheet.Create(form.handle());
  }
  ui::Control* c(int id) { return page->GetDlgItem(id); }
  // Posts only the button-up message, then pumps, so whatever the click sets off through the queue
  // has run before the next check.
  void click(int id) {
    ui.t.PostMessage(c(id)->handle(), ui::WM_LBUTTONUP, 0, 0);
    ui.t.PumpPending();
  }
  // Return goes to whichever window has the focus, so a test clicks the edit first to commit that
  // edit.
  void enter() {
    ui.t.PostMessage(ui.t.GetFocus(), ui::WM_KEYDOWN, VK_RETURN, 0);
    ui.t.PumpPending();
  }
  size_t changes() const { return form.changes.size(); }
  ui::testing::Scripted ui;
  FormView form;
  PlainNoviceHost host;
  std::unique_ptr<NovicePage> page;
  ui::PropertySheet sheet{"novice"};
};

TEST(NovicePages, SliderRangesAndSteps) {
  struct Case {
    int page, slider, min, max, step, def;
  };
  // The last column is the position expected on a fresh record with the feature's box still off,
  // which is why the slider must also be disabled.
  const Case cases[] = {{kNoviceLines, 900, 50, 3200, 50, 50}, {kNoviceLines, 902, 50, 3200, 50, 50},
                        {kNoviceMargins, 896, 0, 5000, 1, 100},  {kNoviceNoise, 900, 1, 9, 1, 3},
                        {kNoviceNoise, 902, 50, 20000, 100, 1000}, {kNoviceText, 900, 1, 4, 1, 3}};
  for (const Case& k : cases) {
    NoviceFixture f(k.page);
    SCOPED_TRACE(f.page->name());
    EXPECT_EQ(f.c(k.slider)->range_min, k.min);
    EXPECT_EQ(f.c(k.slider)->range_max, k.max);
    EXPECT_EQ(f.c(k.slider)->pos, k.def);
    // Without this flag a slider missing from the feature list would skip the step check and the
    // test would still pass.
    bool found = false;
    for (const NoviceFeature& feat : f.page->features())
      if (feat.slider == k.slider) {
        found = true;
        EXPECT_EQ(feat.page_step, k.step);
      }
    EXPECT_TRUE(found);
    EXPECT_FALSE(f.c(k.slider)->IsWindowEnabled());
  }
}

// Each check box writes its flag (and the value with it) and sends one
// change message.
TEST(NovicePages, CheckBoxesWriteThroughTheirPointers) {
  struct Case {
    int page, check;
    K key;
    // Where value_key equals key and this is not -1, one field serves as both flag and value.
    int value_key_value;  // what the value field holds after the click, -1 none
    K value_key;
  };
  const Case cases[] = {
      {kNoviceLines, 913, K::horzlinemanage, 50, K::horzminlinelength},
      {kNoviceLines, 914, K::vertlinemanage, 50, K::vertminlinelength},
      {kNoviceMargins, 892, K::cropblack, -1, K::cropblack},
      {kNoviceMargins, 894, K::cropwhite, 100, K::cropwhite},
      {kNoviceNoise, 899, K::despeckisolated, 3, K::despeckisolated},
      {kNoviceShading, 908, K::deshade, -1, K::deshade},
      {kNoviceSkew, 206, K::textdeskew, -1, K::textdeskew},
      {kNoviceText, 911, K::fixwhitetext, -1, K::fixwhitetext},
  };
  for (const Case& k : cases) {
    NoviceFixture f(k.page);
    SCOPED_TRACE(std::string(f.page->name()) + " " + std::to_string(k.check));
    f.click(k.check);
    if (k.value_key_value >= 0) {
      EXPECT_EQ(f.host.record.get(k.value_key), k.value_key_value);
    }
    // Skipped for the shared fields: 894 puts 100 into cropwhite and 899 puts 3 into
    // despeckisolated, so a flag of 1 is not expected there.
    if (k.value_key != k.key || k.value_key_value < 0) {
      EXPECT_EQ(f.host.record.get(k.key), 1);
    }
    EXPECT_EQ(f.changes(), 1u);
    EXPECT_EQ(f.form.changes.back(), f.page.get());
    f.click(k.check);
    // Off is 0 in the shared fields too, so a size and its switch cannot both survive there.
    EXPECT_EQ(f.host.record.get(k.key), 0);
    EXPECT_EQ(f.changes(), 2u);
  }
}

TEST(NovicePages, LinesSliderEditAndKinds) {
  NoviceFixture f(kNoviceLines);
  f.click(913);
  f.c(900)->SetPos(400);
  EXPECT_EQ(f.host.record.get(K::horzminlinelength), 400);
  EXPECT_EQ(f.c(921)->text(), "400");
  // One message from the check box and one from the slider; copying 400 into the edit adds none.
  EXPECT_EQ(f.changes(), 2u);
  // While the edit has the focus the slider is silent.
  f.click(921);
  EXPECT_TRUE(f.page->editing(921));
  f.c(900)->SetPos(600);
  EXPECT_EQ(f.host.record.get(K::horzminlinelength), 400);
  EXPECT_EQ(f.changes(), 2u);
  // Setting the text does not write the record; Return does. The commit also moves the slider to
  // 800, yet the count rises only from 2 to 3.
  f.c(921)->SetText("800");
  f.enter();
  EXPECT_FALSE(f.page->editing(921));
  EXPECT_EQ(f.host.record.get(K::horzminlinelength), 800);
  EXPECT_EQ(f.c(900)->pos, 800);
  EXPECT_EQ(f.changes(), 3u);
  // Committing the same value again writes nothing.
  f.click(921);
  f.enter();
  EXPECT_EQ(f.changes(), 3u);
  // Out of range: a message, the default shown, nothing written.
  f.c(921)->SetText("12");
  // Here the edit is committed by clicking another control instead of by Return. The click still
  // takes effect after the refusal: the vertical box it turns on is relied on below.
  f.click(914);
  EXPECT_EQ(f.ui.boxes.boxes().back().text, "Please enter an integer between 50 and 3200.");
  EXPECT_EQ(f.c(921)->text(), "50");
  // After a refusal the edit and the record differ: 50 is shown while 800 stays stored.
  EXPECT_EQ(f.host.record.get(K::horzminlinelength), 800);
  // Kinds: only while a line box is on; very broken is 10.
  f.click(920);
  EXPECT_EQ(f.host.kept.line_kind, 10);
  f.click(913);  // horizontal off, vertical (clicked above) still on
  EXPECT_FALSE(f.c(900)->IsWindowEnabled() || f.c(921)->IsWindowEnabled());
  EXPECT_TRUE(f.c(916)->IsWindowEnabled() && f.c(920)->IsWindowEnabled());
  f.click(914);
  // With both line boxes off, no kind can be chosen.
  EXPECT_FALSE(f.c(916)->IsWindowEnabled());
}

TEST(NovicePages, DespeckleAndBlob) {
  NoviceFixture f(kNoviceNoise);
  f.click(899);
  f.click(906);
  f.c(906)->SetText("12");
  f.enter();
  EXPECT_EQ(f.ui.boxes.boxes().back().text, "Please enter an integer between 1 and 9.");
  EXPECT_EQ(f.c(906)->text(), "3");
  EXPECT_EQ(f.host.record.get(K::despeckisolated), 3);
  // The edit is clicked again after the refusal so that it has the focus when Return is sent.
  f.click(906);
  f.c(906)->SetText("7");
  f.enter();
  EXPECT_EQ(f.host.record.get(K::despeckisolated), 7);
  f.click(899);
  EXPECT_EQ(f.host.record.get(K::despeckisolated), 0);
  // The blob settings live in the host's kept values, not in the record. Turning the box on stores
  // the default size 1000, and turning it off clears the size along with the flag.
  f.click(904);
  EXPECT_EQ(f.host.kept.blob, 1);
  EXPECT_EQ(f.host.kept.blob_size, 1000);
  f.c(902)->SetPos(5000);
  EXPECT_EQ(f.host.kept.blob_size, 5000);
  f.click(904);
  EXPECT_EQ(f.host.kept.blob, 0);
  EXPECT_EQ(f.host.kept.blob_size, 0);
}

TEST(NovicePages, MarginsActivation) {
  NoviceFixture f(kNoviceMargins);
  EXPECT_EQ(f.c(894)->check, 0);
  EXPECT_EQ(f.c(303)->text(), "100");
  PlainNoviceHost host;
  // Set before the sheet is created, since the page takes its first state from the record: a
  // nonzero cropwhite checks the box and fills the edit.
  host.record.set(K::cropwhite, 40);
  ui::testing::Scripted ui;
  auto page = make_novice_page(kNoviceMargins, host);
  ui::PropertySheet sheet("s");
  sheet.AddPage(page.get());
  sheet.Create(0);
  EXPECT_EQ(page->GetDlgItem(894)->check, 1);
  EXPECT_EQ(page->GetDlgItem(303)->text(), "40");
  EXPECT_TRUE(page->GetDlgItem(303)->IsWindowEnabled());
}

TEST(NovicePages, RotateButtonsAndAutoRotate) {
  NoviceFixture f(kNoviceRotate);
  EXPECT_EQ(f.c(851)->check, 1);
  f.click(858);
  EXPECT_EQ(f.host.record.get(K::turnbefore), 2);
  f.click(926);
  EXPECT_EQ(f.host.record.get(K::turnbefore), 0);
  EXPECT_EQ(f.host.kept.auto_rotate, 1);
  // The sum is 0 only if none of the four rotation buttons is on; auto-rotate replaces them all.
  EXPECT_EQ(f.c(851)->check + f.c(855)->check + f.c(858)->check + f.c(860)->check, 0);
  f.click(926);
  EXPECT_EQ(f.host.kept.auto_rotate, 0);
  EXPECT_EQ(f.c(851)->check, 1);
  f.click(926);
  f.click(860);
  EXPECT_EQ(f.host.record.get(K::turnbefore), 3);
  EXPECT_EQ(f.host.kept.auto_rotate, 0);
  EXPECT_EQ(f.c(926)->check, 0);
  // Five clicks, five messages: the last one sets the turn to 3 and switches auto-rotate off, but
  // reports both as a single change.
  EXPECT_EQ(f.changes(), 5u);
}

TEST(NovicePages, TextAndAdvance) {
  NoviceFixture f(kNoviceText);
  f.click(910);
  EXPECT_EQ(f.host.kept.dot_matrix, 1);
  EXPECT_EQ(f.host.kept.dot_strength, 3);
  f.c(900)->SetPos(1);
  EXPECT_EQ(f.host.kept.dot_strength, 1);
  NoviceFixture a(kAdvancePage);
  EXPECT_EQ(a.c(kCmdAdvancedSettings)->bitmap, 147);
  a.click(kCmdAdvancedSettings);
  a.ui.t.PumpPending();
  // Comparing the whole list also proves that the command arrived once and that no other came with
  // it.
  EXPECT_EQ(a.form.commands, std::vector<int>{kCmdAdvancedSettings});
}

}  // namespace
}  // namespace qz::app
