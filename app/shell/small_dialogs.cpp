/*
 * Runs the shell's small dialogs: option pages, tips, a warning, the batch reset, file and folder
 * choosers, and a pause that waits for a button. The option dialogs keep their state in members
 * that DoDataExchange ties to control ids; OnOK reads the controls first and only then commits the
 * result. The choosers pass their work to the dialog service and hand back a path or report a
 * cancel. TipDialog draws its text from a TipsFile that holds its place between calls, and
 * PauseControl pumps messages until a flag changes.
 */
#include "app/shell/small_dialogs.h"

#include "platform/ui/strings.h"

namespace qz::app {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;
using ui::IDCANCEL;
using ui::IDOK;

namespace {

// first marks the button that opens a group; the data exchange names a group by that button's id.
ControlTemplate radio(int id, const char* text, bool first = false) {
  return ControlTemplate{id, ControlKind::Radio, text, {0, 0, 90, 10}, first};
}
ControlTemplate button(int id, const char* text) {
  return ControlTemplate{id, ControlKind::Button, text, {0, 0, 50, 14}};
}

}  // namespace

// ---- TIFF output format ----

DialogTemplate TiffOutputDialog::make_template() {
  // Within a group the order of the buttons follows the values in TiffOptions, whatever their ids:
  // 383, 381, 380, 382 stand for compression 0 to 3. Reordering them would change what a choice
  // means.
  return DialogTemplate{522, "Clarvex TIFF Output Format", 260, 150,
                        {{0, ControlKind::Group, "Compression", {0, 0, 120, 60}},
                         radio(383, "Uncompressed", true), radio(381, "Group 3 EOL"),
                         radio(380, "Group 3"), radio(382, "Group 4"),
                         {0, ControlKind::Group, "Strips", {0, 0, 120, 50}},
                         radio(398, "1 Line per strip", true), radio(399, "32 Lines per strip"),
                         radio(400, "Unstripped"),
                         {0, ControlKind::Group, "Bits", {0, 0, 120, 40}},
                         radio(376, "Least significant bit", true), radio(377, "Most significant bit"),
                         {0, ControlKind::Group, "Byte Order", {0, 0, 120, 40}},
                         radio(378, "Little Endian (Intel)", true), radio(379, "Big Endian (Motorola)"),
                         button(180, "Defaults"), button(IDOK, "OK"), button(IDCANCEL, "Cancel")}};
}

TiffOutputDialog::TiffOutputDialog(std::string options, HWND owner)
    : Dialog(make_template(), owner), options_(std::move(options)) {
  // Defaults changes only the choices and the controls; options_ keeps its old text until OK.
  on_command(180, [this] {
    choices_.restore_defaults();
    UpdateData(false);
  });
}

bool TiffOutputDialog::OnInitDialog() {
  // parse sets only the choices it finds switches for, so values from an earlier showing must be
  // reset first. Both steps come before the base call, so the choices are ready for the controls.
  choices_ = TiffOptions();
  choices_.parse(options_);
  return Dialog::OnInitDialog();
}

void TiffOutputDialog::DoDataExchange(DataExchange& dx) {
  dx.Radio(383, choices_.compression);
  dx.Radio(398, choices_.strips);
  dx.Radio(376, choices_.bits);
  dx.Radio(378, choices_.byte_order);
}

void TiffOutputDialog::OnOK() {
  // If the exchange fails, the dialog stays open and options_ is untouched.
  if (!UpdateData(true)) return;
  // A group left without a choice keeps its default.
  TiffOptions d;
  if (choices_.compression < 0) choices_.compression = d.compression;
  if (choices_.strips < 0) choices_.strips = d.strips;
  // A -1 left here would count as true in build and write "-f ", the opposite of the default; the
  // same goes for byte_order and "-m ".
  if (choices_.bits < 0) choices_.bits = d.bits;
  if (choices_.byte_order < 0) choices_.byte_order = d.byte_order;
  options_ = choices_.build();
  EndDialog(IDOK);
}

// ---- Colour input ----

ColorInputDialog::ColorInputDialog(HWND owner)
    : Dialog(DialogTemplate{764, "Color Input Options", 180, 90,
                            {{0, ControlKind::Group, "Color reduction method", {0, 0, 120, 50}},
                             radio(822, "Threshold", true), radio(823, "Dither"), radio(825, "Halftone"),
                             button(IDOK, "OK"), button(IDCANCEL, "Cancel")}},
             owner) {}

// method is the position in the group, not an id: 0 Threshold, 1 Dither, 2 Halftone, although the
// ids skip 824.
void ColorInputDialog::DoDataExchange(DataExchange& dx) { dx.Radio(822, method); }

// ---- Tips ----

bool TipsFile::open(const std::string& path) {
  // Closing first keeps a second open from leaking the earlier file.
  close();
  file_ = std::fopen(path.c_str(), "rb");
  return file_ != nullptr;
}

void TipsFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// Returns false only when the end comes before a single character. A last line without a newline
// still returns true, with at_end set, and a blank line returns true with an empty text. The file
// must be open.
bool TipsFile::read_line(std::string* line, bool* at_end) {
  line->clear();
  *at_end = false;
  // An int, because a char could not tell the byte 0xFF from EOF.
  int c;
  bool any = false;
  while ((c = std::fgetc(file_)) != EOF) {
    any = true;
    if (c == '\n') return true;
    // Longer lines are cut; the rest of the line is passed over.
    if (line->size() < kMaxTip) line->push_back(static_cast<char>(c));
  }
  *at_end = true;
  return any;
}

// Reads on from where the last call stopped, passing over blank lines and those that begin with a
// tab, a space or ";". For a file with the lines ";x", "A" and "B", successive calls give A, B and
// then A again.
bool TipsFile::next(std::string* tip, bool* rewind_failed) {
  *rewind_failed = false;
  tip->clear();
  if (!file_) return false;
  bool rewound = false;
  for (;;) {
    std::string line;
    bool at_end = false;
    bool got = read_line(&line, &at_end);
    // The file is opened in binary, so the "\r" of a Windows line end is still there; without this
    // a blank line would pass as a tip.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (got && !line.empty() && line[0] != '\t' && line[0] != ' ' && line[0] != ';') {
      *tip = line;
      return true;
    }
    // The first end may come after a start in mid-file, so one pass from the top is still due. The
    // second end proves that no line qualifies and stops the loop.
    if (at_end) {
      // Once round the whole file without a tip: there is none.
      if (rewound) return false;
      if (std::fseek(file_, 0, SEEK_SET) != 0) {
        *rewind_failed = true;
        return false;
      }
      // fgetc also returns EOF on a read error, so the error flag is cleared for the new pass as
      // well.
      std::clearerr(file_);
      rewound = true;
    }
  }
}

TipDialog::TipDialog(const std::string& data_dir, const std::string& resource_dir, HWND owner)
    : Dialog(DialogTemplate{523, "Clarvex Tip of the Day", 230, 130,
                            {{1000, ControlKind::Static, "", {0, 0, 200, 60}},
                             {1001, ControlKind::Picture, "", {0, 0, 30, 30}},
                             {446, ControlKind::Check, "&Show Tips on StartUp", {0, 0, 100, 10}},
                             button(356, "&Next Tip"), button(IDOK, "Close")}},
             owner),
      data_dir_(data_dir),
      resource_dir_(resource_dir) {
  on_command(356, [this] { next_tip(); });
}

TipDialog::~TipDialog() {
  // The window goes before the picture, so that the bitmap is not deleted while the dialog still
  // exists.
  DestroyWindow();
  if (picture_) gdi::DeleteObject(picture_);
}

bool TipDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (!picture_) picture_ = ui::load_bitmap_resource(resource_dir_, 769, 32, 32);
  if (ui::Control* pic = GetDlgItem(1001)) pic->bitmap = 769;
  // The file stays open between showings, so the dialog goes on with the next tip rather than the
  // first. A failed open is not reported: next_tip then shows an empty text.
  if (!tips_.is_open()) tips_.open(data_dir_ + "/qztips.txt");
  next_tip();
  return true;
}

void TipDialog::next_tip() {
  bool rewind_failed = false;
  // Only a failed rewind brings up a message. In every failure next has already emptied tip_, so
  // the old tip disappears from the dialog.
  if (!tips_.next(&tip_, &rewind_failed) && rewind_failed) {
    const char* text = ui::string_resource(534);
    ui::dialog_service().MessageBox(text ? text : "", ui::dialog_service().app_title,
                                    ui::MB_OK | ui::MB_ICONEXCLAMATION);
  }
  if (ui::Control* c = GetDlgItem(1000)) c->SetWindowText(tip_);
}

void TipDialog::DoDataExchange(DataExchange& dx) { dx.Check(446, show_on_startup); }

// ---- Warning ----

WarningDialog::WarningDialog(std::string text, HWND owner)
    : Dialog(DialogTemplate{909, "Warning", 200, 90,
                            {{962, ControlKind::Static, "", {0, 0, 180, 40}},
                             {961, ControlKind::Check, "Disable this warning in the future", {0, 0, 160, 10}},
                             button(IDOK, "OK")}},
             owner),
      text_(std::move(text)) {}

int WarningDialog::Show() {
  // -1 tells the caller that nothing was shown; otherwise the result is that of DoModal.
  if (disabled_) return -1;
  return DoModal();
}

bool WarningDialog::OnInitDialog() {
  if (ui::Control* c = GetDlgItem(962)) c->SetWindowText(text_);
  // The box starts unticked at each showing.
  disable_ = 0;
  return Dialog::OnInitDialog();
}

void WarningDialog::DoDataExchange(DataExchange& dx) { dx.Check(961, disable_); }

void WarningDialog::OnOK() {
  if (!UpdateData(true)) return;
  // The tick counts only when the dialog is closed with OK.
  if (disable_) disabled_ = true;
  EndDialog(IDOK);
}

// ---- Reset batch settings ----

ResetBatchDialog::ResetBatchDialog(HWND owner)
    : Dialog(DialogTemplate{2000, "Reset Batch Settings", 220, 90,
                            {{1000, ControlKind::Static,
                              "To save your current batch settings before resetting, press Save "
                              "Settings.  To reset your batch settings without saving the current "
                              "settings, press Reset.",
                              {0, 0, 200, 40}},
                             button(434, "Save Settings"), button(IDOK, "Reset"), button(IDCANCEL, "Cancel")}},
             owner) {
  on_command(434, [this] {
    // Save Settings ends with IDOK just as Reset does; save_first is what tells the caller to save
    // before resetting.
    save_first = true;
    EndDialog(IDOK);
  });
}

// ---- Save fixed image ----

bool SaveFixedImageDialog::Run(const std::string& initial_dir, std::string* path) {
  ui::FileDialogRequest r;
  r.open = false;
  r.title = "Save Fixed Image As";
  r.filter = "TIFF|*.tif|CALS|*.cal|PCX|*.pcx|Windows BMP|*.bmp||";
  r.filter_index = type_choice;
  r.initial_dir = initial_dir;
  r.overwrite_prompt = true;
  r.path_must_exist = true;
  r.hide_read_only = true;
  ui::FileDialogResult result;
  // A cancel leaves both path and type_choice as they were.
  if (!ui::dialog_service().FileDialog(r, &result)) return false;
  // Remembered so that the next run starts with the same file type.
  type_choice = result.filter_index;
  *path = result.files.front();
  return true;
}

// ---- Custom file dialog ----

CustomFileDialog::CustomFileDialog(HWND owner, std::function<std::string(const std::string&)> derive,
                                   std::function<void(const std::string&, const std::string&)> chosen)
    : owner_(owner),
      derive_(std::move(derive)),
      chosen_(std::move(chosen)),
      child_(DialogTemplate{0, "", 200, 40,
                            {{187, ControlKind::BitmapButton, "", {0, 0, 20, 20}},
                             {427, ControlKind::Static, "", {0, 0, 160, 10}}}}) {
  child_.on_command(187, [this] { ClickButton(); });
}

CustomFileDialog::~CustomFileDialog() = default;

bool CustomFileDialog::Run(ui::FileDialogRequest request) {
  // The file dialog calls back into this object, which must therefore live until the call below
  // returns.
  request.hooks = this;
  request.custom_controls = {187, 427};
  // The child has to exist before the file dialog runs, as a selection change writes the derived
  // name into its field 427. It is destroyed again whether the user chose or cancelled.
  child_.CreateIndirect(owner_);
  if (ui::Control* b = child_.GetDlgItem(187)) b->bitmap = button_bitmap();
  ui::FileDialogResult result;
  bool ok = ui::dialog_service().FileDialog(request, &result);
  child_.DestroyWindow();
  return ok;
}

void CustomFileDialog::ClickButton() {
  // Swaps 0 and 1; the bitmap is fetched afterwards so that it matches the new state.
  state_ = 1 - state_;
  if (ui::Control* b = child_.GetDlgItem(187)) b->bitmap = button_bitmap();
}

void CustomFileDialog::OnSelectionChange(const std::string& path) {
  // Kept for OnFileOK, which hands it to chosen_ with the path. Without a derive function it is
  // empty.
  output_ = derive_ ? derive_(path) : "";
  if (ui::Control* c = child_.GetDlgItem(427)) c->SetWindowText(output_);
}

bool CustomFileDialog::OnFileOK(const std::string& path) {
  // In state 1 the choice is refused before chosen_ runs or the owner is told.
  if (state_ == 1) return false;
  if (chosen_) chosen_(path, output_);
  // chosen_ has run by now, so its work is done when the owner gets the command. Posting lets this
  // return without waiting for the owner, and needs a current UI thread.
  if (owner_ && ui::UiThread::has_current())
    ui::PostMessage(owner_, ui::WM_COMMAND, kFileChosenCommand, 0);
  return true;
}

// ---- Folder chooser ----

bool choose_directory(const std::string& initial, std::string* folder) {
  std::string pick;
  if (!ui::dialog_service().ChooseDirectory("Select Directory", initial, &pick)) return false;
  // OK on the placeholder name inside the folder stands for the folder.
  for (const char* name : {"/junk", "/Junk"}) {
    size_t n = std::char_traits<char>::length(name);
    // The suffix goes only if something remains: "/scans/junk" becomes "/scans", but "/junk" alone
    // is left whole.
    if (pick.size() > n && pick.compare(pick.size() - n, n, name) == 0) pick.resize(pick.size() - n);
  }
  *folder = pick;
  return !pick.empty();
}

// ---- Pause ----

void PauseControl::set_buttons(bool pausing) {
  // Exactly one of the two buttons is enabled at a time; a host lacking either is accepted.
  if (ui::Control* p = host_.GetDlgItem(kPause)) p->EnableWindow(!pausing);
  if (ui::Control* c = host_.GetDlgItem(kContinue)) c->EnableWindow(pausing);
}

bool PauseControl::Pause() {
  // Messages still run during the wait, so Pause can be called again; it returns at once instead
  // of starting a second wait.
  if (paused_) return true;
  paused_ = true;
  set_buttons(true);
  // The wait also ends when the host window is gone, since no Continue could then be pressed.
  bool ok = host_.thread().PumpUntil([this] { return !paused_ || !host_.handle(); });
  // Needed for the case where the window's end, not Continue, stopped the wait.
  paused_ = false;
  if (host_.handle()) set_buttons(false);
  return ok;
}

// Only clears the flag; the wait in Pause notices it and restores the buttons. With no pause
// running it has no effect.
void PauseControl::Continue() { paused_ = false; }

}  // namespace qz::app
