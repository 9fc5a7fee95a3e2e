// The advanced pages: enabling rules, the help of every control, range
// checks, the rules of the resize and noise pages, the output and report
// pages, and the sheet carrying page edits into the store.
#include <gtest/gtest.h>

#include <set>

#include "sheet_kit.h"

namespace qz::app {
namespace {

using testing::ShownSheet;

struct EnableCase {
  int page;
  std::vector<int> boxes;           // the page's own active boxes
  std::vector<int> still_disabled;  // dependents that need more than the boxes
};

const EnableCase kEnableCases[] = {
    {kAutoRotatePage, {198}, {}},
    {kCropPage, {202}, {}},
    {kDeskewPage, {206}, {}},
    {kInversePage, {217}, {}},
    {kLinesPage, {213, 242}, {}},
    {kManCropPage, {223}, {}},
    {kResizePage, {207}, {286, 285, 284}},
    {kRotatePage, {224}, {}},
    {kSmoothPage, {236}, {}},
    {kStrOptsPage, {227}, {}},
    {kSubImagePage, {238}, {}},
    {kManInverseTextPage, {222}, {}},
    {kHorzRegisterPage, {260}, {418, 419, 291, 294}},
    {kVertRegisterPage, {261}, {420, 293, 292, 295}},
    {kNoiseAllPage, {203, 205, 197}, {212, 241, 282, 220, 219}},
};

// The controls enabled by `box` on its page (from the page table).
std::vector<int> dependents(int page, int box) {
  std::vector<int> ids;
  for (const PageItem& it : advanced_page_spec(page).items)
    if (it.section == box) ids.push_back(it.id);
  return ids;
}

TEST(AdvancedPages, ActiveBoxesEnableExactlyTheirSections) {
  ShownSheet s;
  for (const EnableCase& c : kEnableCases) {
    SettingsPage& page = s.show(c.page);
    SCOPED_TRACE(page.name());
    std::set<int> waiting(c.still_disabled.begin(), c.still_disabled.end());
    for (int box : c.boxes) {
      ASSERT_FALSE(s.checked(box));
      for (int id : dependents(c.page, box)) EXPECT_FALSE(s.enabled(id)) << id;
    }
    for (int box : c.boxes) s.click(box);
    for (int box : c.boxes)
      for (int id : dependents(c.page, box)) EXPECT_EQ(s.enabled(id), !waiting.count(id)) << id;
    // Turning the first box off disables its section and nothing else.
    s.click(c.boxes[0]);
    for (int id : dependents(c.page, c.boxes[0])) EXPECT_FALSE(s.enabled(id)) << id;
    for (size_t k = 1; k < c.boxes.size(); ++k)
      for (int id : dependents(c.page, c.boxes[k])) EXPECT_EQ(s.enabled(id), !waiting.count(id)) << id;
  }
}

TEST(AdvancedPages, SecondLevelBoxesOfTheRegistrationPages) {
  ShownSheet s;
  s.show(kHorzRegisterPage);
  s.click(231);  // disabled while the page is off: the click is lost
  EXPECT_FALSE(s.checked(231));
  s.click(260);
  s.click(231);
  EXPECT_TRUE(s.enabled(418) && s.enabled(419) && s.enabled(291));
  EXPECT_FALSE(s.enabled(294));
  s.click(233);
  EXPECT_TRUE(s.enabled(294));
  s.click(260);
  EXPECT_FALSE(s.enabled(231) || s.enabled(418) || s.enabled(294));
}

// Each control with a help string shows it when clicked or given the focus.
TEST(AdvancedPages, HelpOfEveryControl) {
  ShownSheet s;
  for (int p = 0; p < kAdvancedPageCount; ++p) {
    SettingsPage& page = s.show(p);
    SCOPED_TRACE(page.name());
    if (page.spec().overview) {
      EXPECT_EQ(page.description(), settings_text(page.spec().overview));
    }
    for (const PageItem& it : page.spec().items) {
      if (!it.help || it.kind == ItemKind::Group) continue;
      if (p == kResizePage) continue;  // its radios ask questions: tested below
      // Every control reachable, whatever the clicks before changed.
      for (const PageItem& other : page.spec().items)
        if (ui::Control* c = s.control(other.id)) c->EnableWindow(true);
      s.control(kDescriptionBox)->SetWindowText("");
      s.click(it.id);
      int help = it.help;
      for (const CropSide& side : kCropSides)
        if (p == kManCropPage && it.id == side.edit && s.checked(side.pad_radio)) help = side.pad_help;
      EXPECT_EQ(page.description(), settings_text(help)) << it.id;
      // The rotation radios' texts are not in the string table.
      if (help < 674 || help > 682) {
        EXPECT_FALSE(page.description().empty()) << it.id;
      }
    }
  }
}

TEST(AdvancedPages, DeskewHelpTextsVerbatim) {
  ShownSheet s;
  SettingsPage& page = s.show(kDeskewPage);
  s.click(206);
  s.click(200);
  EXPECT_EQ(page.description(),
            "If selected, Clarvex will attempt to adjust rotational distortion into white space between letters. "
            "De-Skew takes longer with this option.");
  s.click(288);
  EXPECT_EQ(page.description(),
            "Minimum length in pixels of a run of text or a line used to detect skew.  The default is 300 pixels "
            "(1 inch at 300 dpi).");
}

TEST(AdvancedPages, RangesRefuseLeavingThePage) {
  struct Case {
    int page, box, edit;
    const char* value;
    bool accepted;
    const char* message;
  };
  const Case cases[] = {
      {kDeskewPage, 206, 288, "20001", false, "Please enter an integer between 0 and 20000."},
      {kDeskewPage, 206, 288, "20000", true, ""},
      {kSmoothPage, 236, 307, "-5", false, "Please enter an integer between 0 and 100."},
      {kNoiseAllPage, 203, 262, "-5", true, ""},
      {kNoiseAllPage, 203, 267, "101", false, "Please enter an integer between -100 and 100."},
      {kHorzRegisterPage, 260, 280, "-20000", true, ""},
      {kResizePage, 207, 297, "abc", false, "Please enter an integer."},
  };
  for (const Case& c : cases) {
    ShownSheet s;
    s.show(c.page);
    s.click(c.box);
    s.type(c.edit, c.value);
    size_t boxes = s.box_count();
    int other = c.page == kCropPage ? kDeskewPage : kCropPage;
    EXPECT_EQ(s.sheet.SetActivePage(static_cast<size_t>(other)), c.accepted) << c.value;
    if (!c.accepted) {
      EXPECT_EQ(s.last_box(), c.message);
      EXPECT_EQ(s.ui.t.GetFocus(), s.control(c.edit)->handle());
    } else {
      EXPECT_EQ(s.box_count(), boxes);
    }
  }
}

TEST(AdvancedPages, IsolatedDespeckTyping) {
  ShownSheet s;
  s.show(kNoiseAllPage);
  s.click(197);
  EXPECT_FALSE(s.enabled(kIsoWidth));
  s.click(kIsoHeight);
  s.type(kIsoHeight, "5");
  EXPECT_EQ(s.text(kIsoWidth), "5");
  EXPECT_TRUE(s.enabled(kIsoWidth) && s.enabled(220) && s.enabled(219) && s.enabled(20000 + kIsoWidth));
  s.type(kIsoWidth, "0");
  EXPECT_EQ(s.text(kIsoWidth), "5");
  s.type(kIsoHeight, "0");
  EXPECT_EQ(s.text(kIsoWidth), "0");
  EXPECT_FALSE(s.enabled(kIsoWidth) || s.enabled(220) || s.enabled(219) || s.enabled(20000 + kIsoWidth));
  // An empty height cannot be left.
  s.type(kIsoHeight, "");
  s.click(197);
  EXPECT_EQ(s.last_box(), "Please enter a value.");
  EXPECT_EQ(s.ui.t.GetFocus(), s.control(kIsoHeight)->handle());
  EXPECT_TRUE(s.checked(197));  // the click was lost
  // De-speck sizes enable their protection boxes.
  s.type(kIsoHeight, "2");
  s.click(205);
  EXPECT_FALSE(s.enabled(212));
  s.type(257, "3");
  EXPECT_TRUE(s.enabled(212));
  EXPECT_FALSE(s.enabled(241));
}

TEST(AdvancedPages, MagnificationFactorCheck) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {{"-1.5", true}, {" 2 ", true}, {"", true},     {"1.5.2", false},
                        {"1-5", false}, {"--1", false}, {"1,5", false}, {"x", false}};
  for (const Case& c : cases) {
    ShownSheet s;
    s.show(kResizePage);
    s.click(207);
    s.ui.boxes.answer(ui::IDYES);
    s.click(kResizeMagRadio);
    s.click(kResizeFactor);
    s.type(kResizeFactor, c.text);
    size_t before = s.box_count();
    s.click(kResizeNumerator);
    EXPECT_EQ(s.box_count(), before + (c.valid ? 0 : 1)) << c.text;
    if (!c.valid) {
      EXPECT_EQ(s.last_box(), "Magnification factor invalid.");
      EXPECT_EQ(s.ui.t.GetFocus(), s.control(kResizeFactor)->handle());
    }
  }
}

TEST(AdvancedPages, ResizeQuestions) {
  ShownSheet s;
  s.show(kResizePage);
  s.click(207);
  EXPECT_TRUE(s.checked(kResizeSizeRadio));
  EXPECT_EQ(s.text(kResizeWidth), "2550");
  // Magnify with a size entered: No keeps the size.
  s.ui.boxes.answer(ui::IDNO);
  s.click(kResizeMagRadio);
  EXPECT_EQ(s.last_box(), "The current resize values will be erased.  Do you want to continue?");
  EXPECT_TRUE(s.checked(kResizeSizeRadio));
  EXPECT_FALSE(s.checked(kResizeMagRadio));
  EXPECT_EQ(s.text(kResizeWidth), "2550");
  EXPECT_TRUE(s.enabled(kResizeWidth));
  // Yes clears it and switches.
  s.ui.boxes.answer(ui::IDYES);
  s.click(kResizeMagRadio);
  EXPECT_TRUE(s.checked(kResizeMagRadio));
  EXPECT_EQ(s.text(kResizeWidth), "0");
  EXPECT_EQ(s.text(kResizeHeight), "0");
  EXPECT_FALSE(s.enabled(kResizeWidth));
  EXPECT_TRUE(s.enabled(kResizeFactor) && s.enabled(kResizeNumerator));
  // A factor shown follows numerator / denominator.
  s.type(kResizeFactor, "1");
  s.type(kResizeNumerator, "3");
  s.type(kResizeDenominator, "2");
  EXPECT_EQ(s.text(kResizeFactor), "1.5");
  // Back to a size with a factor: No keeps Magnify, Yes clears it.
  s.ui.boxes.answer(ui::IDNO);
  s.click(kResizeSizeRadio);
  EXPECT_EQ(s.last_box(), "The current magnification values will be erased.  Do you want to continue?");
  EXPECT_TRUE(s.checked(kResizeMagRadio));
  EXPECT_EQ(s.text(kResizeFactor), "1.5");
  s.ui.boxes.answer(ui::IDYES);
  s.click(kResizeSizeRadio);
  EXPECT_TRUE(s.checked(kResizeSizeRadio));
  EXPECT_EQ(s.text(kResizeFactor), "");
  EXPECT_EQ(s.text(kResizeNumerator), "0");
  EXPECT_EQ(s.text(kResizeDenominator), "1");
  EXPECT_EQ(s.sheet.page(kResizePage).description(), settings_text(661));
  EXPECT_TRUE(s.ui.boxes.failures().empty());
}

TEST(AdvancedPages, AutoRotateRetainOriginalRule) {
  ShownSheet s;
  s.show(kAutoRotatePage);
  s.click(198);
  EXPECT_TRUE(s.enabled(244));  // portrait and upside down are on by default
  s.click(243);
  EXPECT_TRUE(s.enabled(244));
  s.click(245);
  EXPECT_FALSE(s.enabled(244));
  s.click(243);
  EXPECT_TRUE(s.enabled(244));
}

// Edits reach the store on OK; a setting that refuses its value does not
// stop the others, and one message tells of it.
TEST(SettingsSheet, PagesToStoreGoesOnPastARefusal) {
  ShownSheet s(false);
  s.sheet.store().remove(1070);
  s.sheet.store().add("SmoothingGrow", 1070, std::make_unique<LongSetting>(0, 0, 3));
  s.open();
  s.show(kSmoothPage);
  s.click(236);
  s.type(307, "50");
  s.show(kSubImagePage);
  s.click(238);
  s.type(456, "44");
  ASSERT_TRUE(s.sheet.PressButton(ui::IDOK));
  EXPECT_FALSE(s.sheet.pages_to_store());
  EXPECT_EQ(s.box_count(), 1u);
  EXPECT_EQ(s.last_box(), "Some or all of the parameters could not be set.");
  EXPECT_EQ(s.sheet.store().get_long(kSelCurrent, 1069), 1);
  EXPECT_EQ(s.sheet.store().get_long(kSelCurrent, 1099), 44);
  EXPECT_EQ(s.sheet.store().get_long(kSelCurrent, 1094), 1);
  EXPECT_EQ(s.sheet.store().get_long(kSelCurrent, 1074), 1);
}

TEST(SettingsSheet, StringOptionsMessages) {
  ShownSheet s(false);
  s.sheet.store().remove(1112);
  s.sheet.store_to_pages();
  EXPECT_EQ(s.last_box(), "The string options could not be retrieved.");
  s.sheet.pages_to_store();
  EXPECT_EQ(s.last_box(), "The string options could not be set.");
  EXPECT_EQ(s.box_count(), 2u);
}

TEST(SettingsSheet, ManualCropSidesReachTheRecord) {
  ShownSheet s;
  s.show(kManCropPage);
  s.click(223);
  // A fresh side (no crop amount) shows Pad.
  EXPECT_TRUE(s.checked(733));
  s.click(731);  // top: Crop
  s.type(272, "20");
  s.type(271, "7");
  ASSERT_TRUE(s.sheet.PressButton(ui::IDOK));
  s.sheet.pages_to_store();
  SettingsRecord r = s.sheet.record(nullptr);
  EXPECT_EQ(r.get(RecordKey::changetop), -20);
  EXPECT_EQ(r.get(RecordKey::changeright), 7);
  EXPECT_EQ(r.get(RecordKey::changeleft), 0);
  // Loaded back: Crop 20 on top, Pad 7 on the right.
  ShownSheet again(false);
  again.sheet.load(r, "");
  again.open();
  again.show(kManCropPage);
  EXPECT_TRUE(again.checked(223));
  EXPECT_EQ(again.text(272), "20");
  EXPECT_TRUE(again.checked(731));
  EXPECT_EQ(again.text(271), "7");
  EXPECT_TRUE(again.checked(745));
}

// A user opens the sheet on a record, changes three pages and presses OK.
TEST(SettingsSheet, ScriptedEditOfThreePages) {
  ui::testing::Scripted ui;
  SettingsRecord start;
  start.set(RecordKey::cropwhite, 12);
  start.set(RecordKey::cropblack, 1);
  start.set(RecordKey::mindetectlength, 300);
  CQZSetPS sheet;
  sheet.load(start, "QZPAGE=2");
  sheet.add_page(kCropPage);
  sheet.add_page(kDeskewPage);
  sheet.add_page(kStrOptsPage);
  // Page changes are the sheet's tabs; the script's lines act on the page.
  auto play = [&](const std::string& lines) {
    std::string error;
    ASSERT_TRUE(ui.script.load_text(lines, &error)) << error;
    while (ui.script.step()) ui.t.PumpPending();
  };
  ui.script.attach();
  ui.t.SetIdleSource(nullptr);
  sheet.Create(0);
  ASSERT_TRUE(sheet.SetActivePage(1));  // De-Skew
  play("click 206\nclick 288\nset 288 400\nclick 287\nset 287 150\n");
  ASSERT_TRUE(sheet.SetActivePage(0));  // Intelligent Crop
  play("click 199\nset 486 30\n");
  ASSERT_TRUE(sheet.SetActivePage(2));  // String Options
  play("set 451 QZPAGE=5 QZBLACK=2\nclick 1\n");
  EXPECT_TRUE(sheet.ended());
  EXPECT_EQ(sheet.result(), ui::IDOK);
  sheet.pages_to_store();
  std::string options;
  SettingsRecord r = sheet.record(&options);
  SettingsRecord expect = start;
  expect.set(RecordKey::textdeskew, 1);
  expect.set(RecordKey::mindetectlength, 400);
  expect.set(RecordKey::maxacceptableskew, 150);
  expect.set(RecordKey::cropblack, 0);
  expect.set(RecordKey::cropwhite, 30);
  EXPECT_EQ(r, expect);
  EXPECT_EQ(options, "QZPAGE=5 QZBLACK=2");
  EXPECT_TRUE(ui.script.errors().empty());
}

// The sheet opens on the page its first-page argument names, counted among
// the pages it opens with; an index past them opens the first.
TEST(SettingsSheet, OpensOnItsFirstPage) {
  struct Case {
    std::vector<int> chosen;  // empty: all fifteen
    int first_page;
    int shown;  // the page shown, as an index of the fifteen
  };
  const Case cases[] = {
      {{}, 0, kAutoRotatePage},
      {{}, 14, kNoiseAllPage},
      {{}, 15, kAutoRotatePage},
      {{kCropPage, kDeskewPage, kStrOptsPage}, 1, kDeskewPage},
      {{kCropPage, kDeskewPage, kStrOptsPage}, 3, kCropPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_page);
    ui::testing::Scripted ui("dump\nclick 2\n");
    CQZSetPS sheet("Settings", 0, false, c.first_page);
    for (int i : c.chosen) sheet.add_page(i);
    EXPECT_EQ(sheet.run(), ui::IDCANCEL);
    int sheet_index = 0;
    for (size_t k = 0; k < c.chosen.size(); ++k)
      if (c.chosen[k] == c.shown) sheet_index = static_cast<int>(k);
    if (c.chosen.empty()) sheet_index = c.shown;
    std::string dumped = ui.out.str();
    EXPECT_NE(dumped.find("active=" + std::to_string(sheet_index) + " "), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(advanced_page_spec(c.shown).caption), std::string::npos) << dumped;
    EXPECT_TRUE(ui.script.errors().empty());
  }
  // The page shown first takes edits that OK carries into the record.
  ui::testing::Scripted ui("click 206\nclick 1\n");
  CQZSetPS sheet("Settings", 0, false, 1);
  sheet.add_page(kCropPage);
  sheet.add_page(kDeskewPage);
  EXPECT_EQ(sheet.run(), ui::IDOK);
  EXPECT_EQ(sheet.record(nullptr).get(RecordKey::textdeskew), 1);
  EXPECT_TRUE(ui.script.errors().empty());
}

TEST(OutputAndReportPages, EnableRules) {
  ui::testing::Scripted ui;
  OutputOptions out;
  ReportOptions rep;
  OutputPage op(&out);
  ReportPage rp(&rep);
  ui::PropertySheet sheet("Output Options");
  sheet.AddPage(&op);
  sheet.AddPage(&rp);
  sheet.Create(0);
  auto en = [&](ui::Dialog& d, int id) { return d.GetDlgItem(id)->IsWindowEnabled(); };
  EXPECT_FALSE(en(op, 289) || en(op, 179));  // original directory
  EXPECT_TRUE(en(op, 247));                  // assign new extension
  EXPECT_TRUE(en(op, 246) && en(op, 183));   // specific format, TIFF
  op.GetDlgItem(396)->Click();
  EXPECT_TRUE(en(op, 289) && en(op, 179));
  op.GetDlgItem(392)->Click();
  EXPECT_FALSE(en(op, 247));
  op.GetDlgItem(246)->Select(1);  // CALS
  EXPECT_FALSE(en(op, 183));
  EXPECT_TRUE(en(op, 246));
  op.GetDlgItem(395)->Click();
  EXPECT_FALSE(en(op, 246) || en(op, 183));
  ui.boxes.choose("/data/out");
  op.GetDlgItem(179)->Click();
  EXPECT_EQ(op.GetDlgItem(289)->text(), "/data/out");
  ASSERT_TRUE(sheet.SetActivePage(1));
  EXPECT_FALSE(en(rp, 298) || en(rp, 248));
  rp.GetDlgItem(208)->Click();
  EXPECT_TRUE(en(rp, 298));
  EXPECT_FALSE(en(rp, 248));
  rp.GetDlgItem(215)->Click();
  EXPECT_TRUE(en(rp, 248));
  ASSERT_TRUE(sheet.PressButton(ui::IDOK));
  EXPECT_EQ(out.directory, "/data/out");
  EXPECT_EQ(out.new_directory, 1);
  EXPECT_EQ(out.new_extension, 1);
  EXPECT_EQ(out.new_format, 1);
  EXPECT_EQ(out.format, "-c");
  EXPECT_EQ(rep.session_to_file, 1);
  EXPECT_EQ(rep.image_to_file, 1);
  EXPECT_EQ(rep.image_extension, "TXT");
}

TEST(RenameFile, KeepsAtMost256Characters) {
  ui::testing::Scripted ui("set 304 " + std::string(257, 'a') + "\nclick 1\nanswer OK\nset 304 new.tif\nclick 1\n");
  RenameDialog dlg("old.tif");
  ui.boxes.answer(ui::IDOK);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_EQ(dlg.name, "new.tif");
  EXPECT_EQ(ui.boxes.boxes().front().text, "Enter no more than 256 characters.");
}

}  // namespace
}  // namespace qz::app
