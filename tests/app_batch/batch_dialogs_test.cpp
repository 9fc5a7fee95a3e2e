// The batch dialogs over the script backend: committed and working copies,
// directory fields, the multipage rule, output mask normalisation, the
// scan dialogs' masks and modes, the batch settings list, the warnings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/batch/batch_dialogs.h"
#include "scripted.h"

namespace qz::app {
namespace {

// Drives one dialog through the scripted backend. The script text feeds the dialogs that open on
// top of it, while message boxes and choosers take their answers from ui.boxes, queued before the
// click that needs them.
struct Kit {
  explicit Kit(const std::string& script = "") : ui(script) {}
  // WM_INITDIALOG is sent by hand after the window is created. Values a test puts in committed,
  // and modes such as extension_mode, must be set before this call, because the controls are
  // filled from them here. After DestroyWindow the same dialog object can be opened again.
  void open(ui::Dialog& d) {
    ASSERT_TRUE(d.CreateIndirect(0));
    ui.t.SendMessage(d.handle(), ui::WM_INITDIALOG, 0, 0);
  }
  // The click is only posted, so the queue is pumped before returning; otherwise the checks that
  // follow would run ahead of the handler. A click also takes the focus from the field typed
  // before, which the tests use to trigger its tidying.
  void click(ui::Dialog& d, int id) {
    ASSERT_NE(d.GetDlgItem(id), nullptr) << id;
    ui.t.PostMessage(d.GetDlgItem(id)->handle(), ui::WM_LBUTTONUP, 0, 0);
    ui.t.PumpPending();
  }
  // Replaces the whole text. The field is tidied only when a later type or click goes to another
  // control, so a check made straight after this sees the raw text.
  void type(ui::Dialog& d, int id, const std::string& text) {
    ASSERT_NE(d.GetDlgItem(id), nullptr) << id;
    d.GetDlgItem(id)->SetText(text);
  }
  // An item the list does not hold leaves the selection as it was, without a failure; if it is
  // there twice, the last one stays selected.
  void select(ui::Dialog& d, int id, const std::string& item) {
    ui::Control* c = d.GetDlgItem(id);
    ASSERT_NE(c, nullptr);
    for (size_t i = 0; i < c->items.size(); ++i)
      if (c->items[i] == item) c->Select(static_cast<int>(i));
  }
  std::vector<std::string> box_texts() const {
    std::vector<std::string> out;
    for (const auto& b : ui.boxes.boxes()) out.push_back(b.text);
    return out;
  }
  ui::testing::Scripted ui;
};

// These three readers need an id the dialog has: they do not test the pointer as click and type
// do.
bool enabled(ui::Dialog& d, int id) { return d.GetDlgItem(id)->IsWindowEnabled(); }
bool visible(ui::Dialog& d, int id) { return d.GetDlgItem(id)->IsWindowVisible(); }
std::string text(ui::Dialog& d, int id) { return d.GetDlgItem(id)->text(); }

TEST(BatchMasks, OutputMaskNormalisedAgainstInputMask) {
  struct Case {
    const char* output;
    const char* input;
    const char* expect;
  };
  const Case cases[] = {
      {"*.fix", "*.tif", "*.fix"},         // one group each
      {"", "*.tif", "*"},                  // empty becomes "*"
      {"", "a.tif", "*"},                  // even without a group in the input
      {"out??.tif", "*.tif", "out*.tif"},  // a run of "?" is one "*"
      {"o?x?.tif", "*?*.tif", "o*x*.tif*"},  // two runs, the third group added at the end
      {"fix*.tif", "*_*.tif", "fix*.tif*"},  // a missing group appended
      {"fixed.tif", "*.tif", "fixed.tif"},   // no wildcard: one multipage file
      {"fixed??.tif", "*_*.tif", "fixed*.tif*"},
      {"fixed.tif", "page.tif", "fixed.tif"},  // no group in the input: stays multipage
      {"*_*.fix", "*.tif", "*_*.fix"},     // more "*" than groups are kept
      {"x*.fix", "a??b???.*", "x*.fix**"},  // three groups: two runs and a "*"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " against " + c.input);
    EXPECT_EQ(normalise_output_mask(c.output, c.input), c.expect);
    std::string got = normalise_output_mask(c.output, c.input);
    // Whatever the row, a result with a "*" has at least as many groups as the input mask. For
    // "o?x?.tif" against "*?*.tif" the input counts three groups, the two runs give two, and one
    // "*" is appended. A result without "*" names a single file and is exempt.
    if (got.find('*') != std::string::npos) {
      EXPECT_GE(mask_groups(got), mask_groups(c.input));
    }
  }
}

// Backslashes become slashes, and one trailing separator is dropped: "C:\scans\in\" ends as
// "C:/scans/in". A lone "/" stays, since dropping it would leave no directory at all.
TEST(BatchMasks, DirectoryFieldKeepsItsLastCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"/scans", "/scans"},   // nothing to drop: the chooser's result is kept whole
      {"/scans/", "/scans"},  // one trailing separator goes
      {"C:\\scans\\in\\", "C:/scans/in"},
      {"/", "/"},
      {"", ""},
      {"rel/dir", "rel/dir"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(directory_field(in), out) << in;
}

TEST(BatchDialogs, InputFilesWorkingCopyAndBuildTree) {
  Kit k;
  WarningDialog remove(kRemoveInputWarning);
  CInputFilesDlg d(&remove);
  d.committed.build_tree = 1;  // checked, but recursion is off
  k.open(d);
  // The tick comes from the committed value, but whether the box can be used follows the recursion
  // box 415, which is off when the dialog opens.
  EXPECT_TRUE(d.GetDlgItem(174)->check);
  EXPECT_FALSE(enabled(d, 174));
  k.click(d, 415);
  EXPECT_TRUE(enabled(d, 174));
  k.click(d, 415);
  EXPECT_FALSE(enabled(d, 174));
  // The directory typed with forward slashes and a trailing one, then the
  // mask: leaving the directory tidies it.
  k.type(d, 331, "/data/in/");
  // The description follows the field being edited: 541 for the directory, 542 once the mask is
  // typed into.
  EXPECT_EQ(d.description(), batch_string(541));
  k.type(d, 334, "*.tif");
  EXPECT_EQ(text(d, 331), "/data/in");
  EXPECT_EQ(d.description(), batch_string(542));
  // Cancel drops the working copy.
  k.click(d, ui::IDCANCEL);
  InputFilesFields as_opened;
  as_opened.build_tree = 1;
  // The whole struct is compared, so any edit that reached the committed copy fails here, not only
  // the directory.
  EXPECT_EQ(d.committed, as_opened);
  EXPECT_FALSE(d.changed());
  d.DestroyWindow();

  k.open(d);
  // The second opening starts from the committed copy again and shows the default ".", not the
  // "/data/in" typed before Cancel.
  EXPECT_EQ(text(d, 331), ".");
  k.type(d, 331, "in\\sub\\");
  k.click(d, 415);
  k.click(d, ui::IDOK);
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.committed.directory, "in/sub");
  EXPECT_EQ(d.committed.recursive, 1);
  EXPECT_TRUE(d.changed());
}

TEST(BatchDialogs, RemoveWarningShownUntilDisabled) {
  // The warning is ticked "Disable this warning in the future" the first
  // time; the second OK shows nothing.
  Kit k("set 961 1\nclick 1\n");
  WarningDialog remove(kRemoveInputWarning);
  CInputFilesDlg d(&remove);
  k.open(d);
  // Ticks the removal of input files, which is what makes OK raise the warning.
  k.click(d, 422);
  EXPECT_EQ(d.description(), batch_string(548));
  k.click(d, ui::IDOK);
  // The choice is kept in the WarningDialog, not in the file dialog, so it outlasts DestroyWindow
  // and holds for the second opening.
  EXPECT_TRUE(remove.disabled());
  EXPECT_EQ(d.committed.remove_input, 1);
  EXPECT_TRUE(k.ui.script.finished());
  d.DestroyWindow();
  k.open(d);
  // The script is used up by now, so a second warning would find no command to close it. The
  // dialog ending with no script error shows that none came up.
  k.click(d, ui::IDOK);
  EXPECT_TRUE(d.ended());
  EXPECT_TRUE(k.ui.script.errors().empty());
}

TEST(BatchDialogs, ChooserResultKeepsItsLastCharacter) {
  // Every directory field: the chooser's pick is kept whole, Cancel
  // changes nothing, and OK commits what the field shows.
  struct Case {
    int edit, button;
  };
  const Case cases[] = {{331, 332}, {361, 362}, {466, 467}, {440, 441}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    Kit k;
    WarningDialog w(kOverwriteWarning);
    CInputFilesDlg input(&w);
    COutputFilesDlg output(&w);
    CScannerSettingsDlg scanner;
    CScanOutputFilesDlg scan_output(&w);
    // The edit's id picks the dialog. A new row in the table needs its own branch here and in the
    // choice of the committed directory below, or it falls through to the scan output dialog.
    BatchDialog* d = c.edit == 331 ? static_cast<BatchDialog*>(&input)
                     : c.edit == 361 ? static_cast<BatchDialog*>(&output)
                     : c.edit == 466 ? static_cast<BatchDialog*>(&scanner)
                                     : static_cast<BatchDialog*>(&scan_output);
    k.open(*d);
    k.ui.boxes.choose("/scans");
    k.click(*d, c.button);
    EXPECT_EQ(text(*d, c.edit), "/scans");
    // An empty result stands for Cancel in the chooser, and the field must keep "/scans".
    k.ui.boxes.choose("");
    k.click(*d, c.button);
    EXPECT_EQ(text(*d, c.edit), "/scans");
    k.ui.boxes.choose("/scans/in/");
    k.click(*d, c.button);
    EXPECT_EQ(text(*d, c.edit), "/scans/in");
    EXPECT_TRUE(d->changed());
    k.click(*d, ui::IDOK);
    EXPECT_TRUE(d->ended());
    // Each dialog has its own type of committed fields, so the directory is read from the concrete
    // object and not through the base pointer.
    std::string committed = c.edit == 331   ? input.committed.directory
                            : c.edit == 361 ? output.committed.directory
                            : c.edit == 466 ? scanner.committed.directory
                                            : scan_output.committed.directory;
    EXPECT_EQ(committed, "/scans/in");
    EXPECT_TRUE(k.ui.boxes.failures().empty());
  }
}

TEST(BatchDialogs, OutputFilesMultipageRule) {
  struct Case {
    const char* name;
    int new_format;
    const char* format;
    const char* mask;
    bool asks;
  };
  const Case cases[] = {
      {"new format off", 0, "TIFF", "all.tif", true},
      {"CALS chosen", 1, "CALS", "all.tif", true},
      {"TIFF chosen", 1, "TIFF", "all.tif", false},
      {"wildcard kept", 0, "PCX", "*.pcx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kit k;
    // Cancel is queued to show that the switch to TIFF happens even then. In the two rows that ask
    // nothing the answer stays unused.
    k.ui.boxes.answer(ui::IDCANCEL);  // the answer does not matter
    WarningDialog w(kOverwriteWarning);
    COutputFilesDlg d(&w);
    d.committed.new_format = c.new_format;
    d.committed.format = c.format;
    k.open(d);
    EXPECT_EQ(enabled(d, 365), c.new_format != 0);
    k.type(d, 367, c.mask);
    k.click(d, 361);  // leaves the mask
    bool star = std::string(c.mask).find('*') != std::string::npos;
    // Leaving a mask without "*" asks only if something has to change: with the new format on and
    // TIFF already chosen there is no box.
    EXPECT_EQ(k.box_texts().size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(k.box_texts()[0], kMultipageQuestion);
    }
    // Asked or not, a mask without "*" ends with the new format on, TIFF chosen and the TIFF
    // options open to use.
    if (!star) {
      EXPECT_EQ(d.working.format, "TIFF");
      EXPECT_EQ(d.working.new_format, 1);
      EXPECT_TRUE(d.GetDlgItem(355)->check);
      EXPECT_TRUE(enabled(d, 365));
      EXPECT_TRUE(enabled(d, 462));
      EXPECT_FALSE(d.working.mask_wildcard);
    }
    k.click(d, ui::IDOK);
    EXPECT_EQ(d.committed.mask, c.mask);
    // The mask is committed as typed in each row, but a format survives only beside a wildcard:
    // PCX stays with "*.pcx", while CALS with "all.tif" becomes TIFF.
    EXPECT_EQ(d.committed.format, star ? c.format : "TIFF");
  }
}

TEST(BatchDialogs, OutputFilesFormatChoiceAndMaskNormalising) {
  Kit k;
  WarningDialog w(kOverwriteWarning);
  COutputFilesDlg d(&w);
  d.input_mask = "scan??_*.tif";
  d.committed.new_format = 1;
  k.open(d);
  EXPECT_TRUE(enabled(d, 462));
  k.select(d, 365, "PCX");
  EXPECT_FALSE(enabled(d, 462));  // TIFF options only for TIFF
  k.type(d, 367, "out?.pcx");
  k.click(d, 4000);
  EXPECT_EQ(text(d, 367), "out*.pcx*");
  k.type(d, 367, "all?.pcx");
  k.click(d, 4000);
  EXPECT_EQ(text(d, 367), "all*.pcx*");
  EXPECT_TRUE(k.box_texts().empty());
  // A format picked while the mask has no "*" brings the rule back.
  k.type(d, 367, "");
  // The first click leaves the empty mask, which becomes "*" and is then filled up to "**". The
  // second turns the new format back on, so that the format list can be used below.
  k.click(d, 355);
  k.click(d, 355);
  EXPECT_EQ(text(d, 367), "**");
  k.ui.boxes.answer(ui::IDOK);
  k.type(d, 367, "book.pcx");
  k.select(d, 365, "CALS");
  // Comparing the whole list shows that the question came exactly once, for the mask and the
  // format pick together.
  EXPECT_EQ(k.box_texts(), std::vector<std::string>{kMultipageQuestion});
  EXPECT_EQ(d.working.format, "TIFF");
  k.click(d, ui::IDCANCEL);
  OutputFilesFields as_opened;
  as_opened.new_format = 1;
  EXPECT_EQ(d.committed, as_opened);
}

TEST(BatchDialogs, TiffOptionsSetTheChangeFlag) {
  Kit k("click 382\nclick 377\nclick 1\n");
  WarningDialog w(kOverwriteWarning);
  COutputFilesDlg d(&w);
  d.committed.new_format = 1;
  k.open(d);
  // Opens the TIFF options dialog, which the script works: two choices, then OK. The flag is
  // already set when it closes, before OK in the outer dialog.
  k.click(d, 462);
  EXPECT_TRUE(d.changed());
  // The expected string comes from the same builder the options use, so the test checks the
  // choices made and not how the string is written.
  const std::string picked = TiffOptions{.compression = 3, .strips = 2, .bits = 1, .byte_order = 0}.build();
  EXPECT_EQ(d.working.tiff_options, picked);
  k.click(d, ui::IDOK);
  EXPECT_EQ(d.committed.tiff_options, picked);
}

TEST(BatchDialogs, CancelDropsTheChangesItMarked) {
  // Clicks that mark the dialog changed at once (New Output Format, TIFF
  // options, the scanner's edits) are dropped with the working copy.
  Kit k("click 1\n");
  WarningDialog w(kOverwriteWarning);
  COutputFilesDlg d(&w);
  k.open(d);
  k.click(d, 355);
  k.click(d, 462);
  EXPECT_TRUE(d.changed());
  k.click(d, ui::IDCANCEL);
  // Cancel puts the flag back to its value at opening: false here, true for the scanner dialog
  // below, which was marked before it opened.
  EXPECT_FALSE(d.changed());
  EXPECT_EQ(d.committed, OutputFilesFields{});
  CScannerSettingsDlg s;
  s.set_changed(true);  // a change committed before stays
  k.open(s);
  k.type(s, 127, "5");
  k.click(s, ui::IDCANCEL);
  EXPECT_TRUE(s.changed());
  // The 5 typed into the pages field is gone, and the default of 100 is still there.
  EXPECT_EQ(s.committed.pages, 100);
}

TEST(BatchDialogs, OverwriteWarningOnOk) {
  // The script presses OK without ticking the box that disables the warning, so the warning must
  // stay on for later runs.
  Kit k("click 1\n");
  WarningDialog w(kOverwriteWarning);
  COutputFilesDlg d(&w);
  k.open(d);
  k.click(d, 4000);
  k.click(d, ui::IDOK);
  EXPECT_TRUE(k.ui.script.finished());  // the warning took the script's OK
  EXPECT_FALSE(w.disabled());
  EXPECT_EQ(d.committed.overwrite, 1);
}

TEST(BatchDialogs, ScannerSettingsMaskAndFormat) {
  Kit k;
  CScannerSettingsDlg d;
  d.output_mask = "*.out";
  k.open(d);
  // Opening takes the extension from the output mask: "*.out" gives "out".
  EXPECT_EQ(d.working.extension, "out");
  EXPECT_EQ(text(d, 468), "image*.tif");
  k.type(d, 468, "");
  EXPECT_TRUE(d.changed());
  // This click does two things: it leaves the empty mask, which goes back to its default, and it
  // switches off the saving fields checked below. The next click on 433 turns them on again.
  k.click(d, 433);  // leaving the mask
  EXPECT_EQ(text(d, 468), "image*.tif");
  for (int id : {466, 467, 468, 333}) EXPECT_FALSE(enabled(d, id)) << id;
  k.click(d, 433);
  for (int id : {466, 467, 468, 333}) EXPECT_TRUE(enabled(d, id)) << id;
  // A mask with "?" is a wildcard too; one without makes one multipage TIFF.
  k.type(d, 468, "page??.tif");
  // Clicked only to take the focus from the mask, so that its wildcard is judged.
  k.click(d, 132);
  EXPECT_TRUE(d.working.mask_wildcard);
  k.select(d, 333, "PCX");
  EXPECT_TRUE(k.box_texts().empty());
  k.type(d, 468, "book.pcx");
  k.click(d, 132);
  EXPECT_FALSE(d.working.mask_wildcard);
  // Leaving the mask changes PCX to TIFF without a box here, unlike in the output files dialog.
  // Only picking another format afterwards brings the message, hence the single box counted below.
  EXPECT_EQ(d.working.format, "TIFF");
  k.ui.boxes.answer(ui::IDOK);
  k.select(d, 333, "CALS");
  ASSERT_EQ(k.box_texts().size(), 1u);
  EXPECT_EQ(k.box_texts()[0],
            "By not having a wildcard (* or ?) in your output name, you have chosen to scan to a multipage "
            "image, and must use the TIFF format");
  EXPECT_EQ(d.working.format, "TIFF");
  // The list has to show TIFF again as well; checking only the working copy would miss a list left
  // on CALS.
  EXPECT_EQ(d.GetDlgItem(333)->items[static_cast<size_t>(d.GetDlgItem(333)->selection)], "TIFF");
}

TEST(BatchDialogs, ScannerSettingsNumbers) {
  struct Case {
    int id;
    const char* value;
    bool ok;
  };
  // 0 is accepted for the pages but not for the increment; a negative start page and text that is
  // no number are refused too.
  const Case cases[] = {{132, "5", true},  {125, "2", true},  {127, "0", true},
                        {125, "0", false}, {132, "-1", false}, {127, "x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "=" + c.value);
    Kit k;
    // An answer is queued only for the rows in which OK is refused with a message.
    if (!c.ok) k.ui.boxes.answer(ui::IDOK);
    CScannerSettingsDlg d;
    k.open(d);
    k.type(d, c.id, c.value);
    // The flag is set by the typing itself, before OK has judged the value.
    EXPECT_TRUE(d.changed());
    k.click(d, ui::IDOK);
    EXPECT_EQ(d.ended(), c.ok);
    if (c.ok) {
      int got = c.id == 132 ? d.committed.start_page : c.id == 125 ? d.committed.increment : d.committed.pages;
      EXPECT_EQ(got, std::atoi(c.value));
    } else {
      // A refused value leaves the dialog open and commits nothing, not even the fields that were
      // fine.
      EXPECT_EQ(d.committed, ScannerFields{});
    }
  }
}

TEST(BatchDialogs, ScanOutputExtensionMode) {
  Kit k;
  WarningDialog w(kOverwriteWarning);
  CScanOutputFilesDlg d(&w);
  // Must be set before opening, which chooses the label and hides the format controls by it.
  d.extension_mode = true;
  k.open(d);
  EXPECT_EQ(text(d, 366), "Extension");
  EXPECT_EQ(text(d, 442), "fix");
  for (int id : {4002, 365, 462}) EXPECT_FALSE(visible(d, id)) << id;
  k.type(d, 442, "");
  EXPECT_EQ(d.description(), batch_string(545));
  k.click(d, 440);
  // In this mode an emptied field goes back to "fix", where the mask mode below falls back to "*".
  EXPECT_EQ(text(d, 442), "fix");
  k.type(d, 442, "name*.out");
  k.click(d, ui::IDOK);
  // Only the extension counts: the "name*" before the dot is dropped and a "*" put in its place.
  EXPECT_EQ(d.committed.mask, "*.out");
  EXPECT_TRUE(k.box_texts().empty());
}

TEST(BatchDialogs, ScanOutputMaskMode) {
  Kit k;
  WarningDialog w(kOverwriteWarning);
  CScanOutputFilesDlg d(&w);
  d.committed.format = "PCX";
  k.open(d);
  EXPECT_EQ(text(d, 366), "Mask");
  EXPECT_TRUE(visible(d, 365));
  // This dialog hides the TIFF options for other formats, where the output files dialog only
  // disables them.
  EXPECT_FALSE(visible(d, 462));  // PCX: no TIFF options
  k.type(d, 442, "");
  EXPECT_EQ(d.description(), batch_string(553));
  k.click(d, 440);
  EXPECT_EQ(text(d, 442), "*");
  EXPECT_TRUE(k.box_texts().empty());
  k.ui.boxes.answer(ui::IDOK);
  k.type(d, 442, "all.pcx");
  k.click(d, 440);
  EXPECT_EQ(k.box_texts(), std::vector<std::string>{kMultipageQuestion});
  EXPECT_EQ(d.working.format, "TIFF");
  // The forced change to TIFF also has to bring the hidden options button back.
  EXPECT_TRUE(visible(d, 462));
  k.click(d, ui::IDOK);
  EXPECT_EQ(d.committed.mask, "all.pcx");
  EXPECT_EQ(d.committed.format, "TIFF");
}

// mkdtemp writes the final name into its argument, so the template is a local array, copied into
// the returned string. On failure the result is empty, and the caller checks that before it builds
// paths from it.
std::string temp_dir() {
  char tmpl[] = "/tmp/qz_batch_dlg_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

TEST(BatchDialogs, BatchSettingsList) {
  Kit k;
  CBatchSettingsDlg d;
  k.open(d);
  // A new list already holds the current settings, so the first call to add them below is the
  // duplicate.
  EXPECT_EQ(d.GetDlgItem(330)->items, std::vector<std::string>{kCurrentSettingsEntry});
  EXPECT_EQ(d.GetDlgItem(330)->horizontal_extent, 600);
  for (int id : {960, 939, 181}) EXPECT_FALSE(visible(d, id)) << id;
  EXPECT_FALSE(enabled(d, 938));
  // Adding the current settings twice: one entry and the message.
  k.ui.boxes.answer(ui::IDOK);
  d.add_current_settings();
  EXPECT_EQ(k.box_texts(), std::vector<std::string>{"Already using current settings"});
  EXPECT_EQ(d.working.ini_files.size(), 1u);
  // Removed and added again (through the Add dialog's child button).
  d.GetDlgItem(330)->Select(0);
  k.click(d, 421);
  EXPECT_FALSE(d.working.current_settings);
  EXPECT_TRUE(d.GetDlgItem(330)->items.empty());
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/a.ini") << "[Clarvex]\n";
  std::ofstream(dir + "/b.ini") << "[Clarvex]\n";
  // The chooser returns several files as one string with "|" between them, and they must join the
  // list in that order.
  k.ui.boxes.choose(dir + "/a.ini|" + dir + "/b.ini");
  k.click(d, 166);
  d.add_current_settings();
  EXPECT_TRUE(d.working.current_settings);
  EXPECT_EQ(d.GetDlgItem(330)->items,
            (std::vector<std::string>{dir + "/a.ini", dir + "/b.ini", kCurrentSettingsEntry}));
  k.click(d, 437);
  EXPECT_TRUE(enabled(d, 938));
  k.type(d, 938, "session.txt");
  EXPECT_EQ(d.description(), batch_string(537));
  k.click(d, ui::IDOK);
  EXPECT_TRUE(d.changed());
  // The current settings count as an entry of ini_files, so the two files make three.
  EXPECT_EQ(d.committed.ini_files.size(), 3u);
  EXPECT_TRUE(d.committed.current_settings);
  EXPECT_EQ(d.committed.report_file, "session.txt");
  EXPECT_EQ(d.committed.session_report, 1);
  std::filesystem::remove_all(dir);
}

TEST(BatchDialogs, BatchSettingsEmptyListAndNextBatch) {
  Kit k;
  CBatchSettingsDlg d;
  d.show_next_batch = true;
  k.open(d);
  for (int id : {960, 939, 181}) EXPECT_TRUE(visible(d, id)) << id;
  // The only entry is removed, and OK must still accept the empty list.
  d.GetDlgItem(330)->Select(0);
  k.click(d, 421);
  k.type(d, 939, "/jobs/next.bfx");
  EXPECT_EQ(d.description(), batch_string(555));
  // Clicking the list only moves the focus there, which changes the description from the next
  // batch field's to the list's.
  k.click(d, 330);
  EXPECT_EQ(d.description(), batch_string(540));
  k.click(d, ui::IDOK);
  EXPECT_TRUE(d.committed.ini_files.empty());
  EXPECT_FALSE(d.committed.current_settings);
  EXPECT_EQ(d.committed.next_batch, "/jobs/next.bfx");
}

}  // namespace
}  // namespace qz::app
