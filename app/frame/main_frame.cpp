/*
 * Carries the main window: the original image in the left pane, the fixed one in the right, with
 * menus, status bar and form view around them. Commands are bound in MapCommands and work on
 * shared state: input_ names the original, fixed_ the run's output, and unsaved_ tells whether
 * that output still needs saving. Opening an image from the window goes through a worker, a
 * polling timer and a posted command before ShowImage runs. The factory at the end builds the
 * frame, then its form view, then restores the stored state.
 */
#include "app/frame/main_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/doc/engine_image.h"
#include "app/frame/frame_form_view.h"
#include "app/shell/controls.h"
#include "app/shell/output_names.h"
#include "app/settings/advanced_pages.h"
#include "app/shell/small_dialogs.h"
#include "examples/file_beside.h"
#include "include/qz40m32.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace qz::app {
namespace {

constexpr const char* kSavePrompt = "Would you like to save the current fixed image?";
constexpr const char* kAppTitle = "QZ32";

// The commands both panes carry out alike.
constexpr std::uint32_t kPaneCommands[] = {cmd::kResetOneToOne, cmd::kScaleToGray, cmd::kMagnifier, cmd::kFitImage,
                                           cmd::kPanning,       cmd::kPageBack,    cmd::kPageForward, cmd::kPointer,
                                           cmd::kRotateLeft,    cmd::kRotateRight, cmd::kZoomIn,
                                           cmd::kZoomInUpperLeft, cmd::kZoomOut,   cmd::kZoomSelection};
// Those ticked while the left pane's state is theirs.
constexpr std::uint32_t kCheckedCommands[] = {cmd::kScaleToGray, cmd::kMagnifier, cmd::kPanning, cmd::kPointer,
                                              cmd::kZoomSelection};

// "Go to page:": one number, 1 to 32767.
class GoToPageDialog : public ui::Dialog {
 public:
  static constexpr int kEdit = 1000;
  GoToPageDialog(ui::HWND owner)
      : Dialog(ui::DialogTemplate{0, "Go To Page", 120, 50,
                                  {{1001, ui::ControlKind::Static, "Go to page:", {7, 7, 50, 17}},
                                   {kEdit, ui::ControlKind::Edit, "", {55, 5, 110, 17}},
                                   {ui::IDOK, ui::ControlKind::Button, "OK", {7, 28, 57, 42}},
                                   {ui::IDCANCEL, ui::ControlKind::Button, "Cancel", {63, 28, 113, 42}}}},
               owner) {}
  // Counted from 1 as the user sees it; OnGoToPage converts to and from the panes' pages, which
  // count from 0.
  int page = 1;

 protected:
  void DoDataExchange(ui::DataExchange& dx) override {
    dx.Text(kEdit, page);
    dx.MinMaxInt(kEdit, page, 1, 32767);
  }
};

// "Image Properties": eight read-only fields.
class ImagePropertiesDialog : public ui::Dialog {
 public:
  static constexpr int kFirstField = 1100;
  explicit ImagePropertiesDialog(ui::HWND owner, const ImageInfo& info) : Dialog(make(), owner) {
    // The order must match the labels in make(), since the two lists are paired by index alone.
    // The current page is shown counted from 1, or as 0 when the image has no pages.
    values_ = {info.file_name,
               std::to_string(info.width),
               std::to_string(info.height),
               std::to_string(info.pages),
               std::to_string(info.pages ? info.current_page + 1 : 0),
               std::to_string(info.xres),
               std::to_string(info.yres),
               std::to_string(info.file_size)};
  }

 protected:
  void DoDataExchange(ui::DataExchange& dx) override {
    for (size_t i = 0; i < values_.size(); ++i) dx.Text(kFirstField + int(i), values_[i]);
  }

 private:
  static ui::DialogTemplate make() {
    static const char* const labels[] = {"Filename",   "Width", "Height", "Pages", "Current Page",
                                         "Horizontal Resolution", "Vertical Resolution", "File Size"};
    ui::DialogTemplate t{0, "Image Properties", 220, 140, {}};
    // Row i has its label at id 1200 + i and its value at 1100 + i, 14 units below the row before:
    // field 2 is edit 1102 with its top at 33. The count must stay equal to the number of labels
    // and of values_.
    for (int i = 0; i < 8; ++i) {
      t.controls.push_back({kFirstField + 100 + i, ui::ControlKind::Static, labels[i], {7, 7 + 14 * i, 90, 17 + 14 * i}});
      ui::ControlTemplate value{kFirstField + i, ui::ControlKind::Edit, "", {95, 5 + 14 * i, 213, 17 + 14 * i}};
      value.read_only = true;
      t.controls.push_back(value);
    }
    t.controls.push_back({ui::IDOK, ui::ControlKind::Button, "OK", {85, 120, 135, 134}});
    return t;
  }
  std::vector<std::string> values_;
};

// The menu texts of the frame's commands (the main menus and the panes'
// menu share them).
struct MenuText {
  std::uint32_t id;
  const char* text;
};
constexpr MenuText kMenuTexts[] = {
    {cmd::kOpenImage, "Open &Image..."},
    {cmd::kOpenSettings, "&Open Settings..."},
    {cmd::kSaveFixed, "Save &Fixed Image As..."},
    {cmd::kCloseImages, "&Close Images"},
    {cmd::kDeleteImage, "&Delete Image"},
    {cmd::kRenameImage, "&Rename Image"},
    {cmd::kMoveFixedToOriginal, "&Move Fixed to Original"},
    {cmd::kPrint, "&Print..."},
    {cmd::kPrintPreview, "Print Pre&view"},
    {cmd::kRecentFile, "Recent File"},
    {cmd::kUndo, "&Undo"},
    {cmd::kResetOneToOne, "Reset &1 to 1"},
    {cmd::kFitImage, "Reset &Full Image"},
    {cmd::kZoomIn, "&Zoom In"},
    {cmd::kZoomOut, "Zoom &Out"},
    {cmd::kRotateLeft, "Rotate &Left"},
    {cmd::kRotateRight, "Rotate &Right"},
    {cmd::kPageBack, "Page &Back"},
    {cmd::kPageForward, "&Page Forward"},
    {cmd::kGoToPage, "&Go To Page..."},
    {cmd::kScaleToGray, "&Scale to Gray"},
    {cmd::kSynchronize, "Synchroni&ze"},
    {cmd::kImageInfo, "&Image Information"},
    {cmd::kSessionReport, "View Session &Report"},
    {cmd::kProcessForm, "&Process"},
    {cmd::kProcess, "&Process"},
    {cmd::kEditSettings, "&Edit Settings..."},
    {cmd::kOutputOptions, "&Output Options..."},
    {cmd::kColorReduction, "&Color Reduction..."},
    {cmd::kTwainAcquire, "&Acquire..."},
    {cmd::kTwainFix, "Acquire and &Fix..."},
    {cmd::kTwainSelect, "&Select Source..."},
    {cmd::kFilterAccept, "A&ccept"},
    // Routed to the main form view.
    {844, "&Default Settings\tCtrl+N"},
    {846, "Si&ngle Image"},
    {850, "&Batch Process"},
    {853, "Ba&tch Scan"},
    {857, "&Skew"},
    {429, "&Rotate"},
    {862, "&Margins"},
    {357, "&Noise"},
    {908, "S&hading"},
    {341, "&Lines"},
    {864, "&Text"},
    {867, "&Advanced"},
    {852, "&Processing Messages"},
    {861, "Open Batch Job..."},
    {866, "Save Batch Job..."},
    {3000, "Reset Batch Settings"},
};

// An id without a table row gives an empty text, not null, so the result can go straight into a
// menu.
const char* menu_text(std::uint32_t id) {
  for (const MenuText& m : kMenuTexts)
    if (m.id == id) return m.text;
  return "";
}

// The menu bar, popup by popup.
struct MenuPopup {
  const char* title;
  std::vector<std::uint32_t> ids;
};
const MenuPopup kMenus[] = {
    {"&File",
     {cmd::kOpenImage, cmd::kOpenSettings, cmd::kSaveFixed, cmd::kCloseImages, cmd::kDeleteImage, cmd::kRenameImage,
      cmd::kMoveFixedToOriginal, cmd::kPrint, cmd::kPrintPreview, cmd::kRecentFile}},
    {"&Edit", {cmd::kUndo, 844}},
    {"&View",
     {cmd::kResetOneToOne, cmd::kFitImage, cmd::kZoomIn, cmd::kZoomOut, cmd::kRotateLeft, cmd::kRotateRight,
      cmd::kPageBack, cmd::kPageForward, cmd::kGoToPage, cmd::kScaleToGray, cmd::kSynchronize, cmd::kImageInfo,
      cmd::kSessionReport}},
    {"&Process", {cmd::kProcessForm}},
    {"&Settings",
     {cmd::kEditSettings, cmd::kOutputOptions, cmd::kColorReduction, 857, 429, 862, 357, 908, 341, 864, 867}},
    {"S&can", {cmd::kTwainAcquire, cmd::kTwainFix, cmd::kTwainSelect, cmd::kFilterAccept}},
    // After the six above: the start step finds the filter's Accept in the
    // sixth.
    {"&Batch", {846, 850, 853, 852, 861, 866, 3000}},
};

// A string of the table with "%s" filled in turn by `a` and `b`.
std::string text_of(std::uint32_t id, const std::string& a, const std::string& b = "") {
  const char* t = ui::string_resource(id);
  std::string out = t ? t : "";
  // Each value takes the first "%s" still left: "%s is now %s" with a.tif and b.tif gives "a.tif
  // is now b.tif". A missing string gives an empty text, values without a marker are dropped, and
  // the default empty `b` blanks a second marker.
  for (const std::string* v : {&a, &b}) {
    const size_t at = out.find("%s");
    if (at == std::string::npos) break;
    out.replace(at, 2, *v);
  }
  return out;
}

// The format word of a file by its extension (TIFF when unknown).
std::string format_word_of(const std::string& path) {
  // A dot counts only after the last slash, so "/scans.v2/page" has no extension and falls through
  // to TIFF.
  const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
  std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot + 1) : "";
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "bmp") return "-b ";
  if (ext == "pcx") return "-x ";
  if (ext == "cal" || ext == "cals") return "-c ";
  return "-t " + TiffOptions().build();
}

}  // namespace

// Up to 40 characters stay as they are. A longer path becomes its first 8, three dots and its last
// 25, 36 in all, which keeps the end with the file name in sight.
std::string status_path(const std::string& path) {
  if (path.size() <= 40) return path;
  return path.substr(0, 8) + "..." + path.substr(path.size() - 25);
}

// The ids that MapCommands routes to the form view. An id added here gets both its command and its
// update handler there; one that stands only in the menu tables gets neither.
const std::vector<std::uint32_t>& CMainFrame::form_commands() {
  static const std::vector<std::uint32_t> ids = {cmd::kProcessForm, 341, 357, 429, 844, 846, 850, 852, 853, 857,
                                                 862, 864, 867, cmd::kUndo, 908, 861, 866, 3000};
  return ids;
}

// Hooks, driver and commands are ready before any window exists, because a headless run never
// calls Create. That is why ShowImage, OnOpenImage and others test for a handle first.
CMainFrame::CMainFrame(CQz32Doc& doc, std::string twain_dir, TwainLoader loader)
    : CTWAINFilterFrame(std::move(twain_dir), std::move(loader)), doc_(doc), run_doc_(doc) {
  // The run's own temporary comes from the private directory, made with
  // O_EXCL; this one is kept for the frame's own use (never a name that
  // another process could have taken).
  temp_name_ = ui::GetTempFileName("~qz");
  // The driver installs the library's message handler for every level.
  driver_ = std::make_unique<RunDriver>(run_doc_, *this, nullptr);
  // The worker leaves its answer in open_result_ and its dialogs in gui_tasks_; this thread runs
  // the queue in OpenTimer and PreTranslateMessage.
  open_worker_ = std::make_unique<CFileOpenThread>(open_result_, gui_tasks_);
  MapCommands();
  // Images the document opens by their kind are shown here.
  doc_.hooks().open_image = [this](const std::string& path) { return ShowImage(path); };
  // form_ is tested at each call, since the form view arrives only after the constructor and goes
  // before the frame does.
  doc_.hooks().refresh_settings = [this] {
    if (form_) form_->RefreshSettings();
  };
}

CMainFrame::~CMainFrame() {
  owned_form_.reset();  // the view lets go of the driver and the frame
  form_ = nullptr;
  open_worker_.reset();  // a dialog still queued for this thread is dropped
  // The document is only referenced here and the hooks capture this frame, so they are emptied
  // before a later call could reach a destroyed frame.
  doc_.hooks().open_image = nullptr;
  doc_.hooks().refresh_settings = nullptr;
  RemoveFixed();
  if (!temp_name_.empty()) std::remove(temp_name_.c_str());
  driver_.reset();
  TbDone();
}

// The window comes first because the panes need its handle as their parent. On false the factory
// drops the frame without making a form view.
bool CMainFrame::Create(const std::string& title, bool shown) {
  constexpr int kWidth = 800, kHeight = 600;
  if (!FrameWnd::Create(0, title, kWidth, kHeight, shown)) return false;
  if (!left_.Create(handle(), "", kWidth / 2, kHeight / 2) || !right_.Create(handle(), "", kWidth / 2, kHeight / 2))
    return false;
  // Seven menus; the start step finds the filter's Accept in the sixth.
  for (const MenuPopup& popup : kMenus) {
    ui::Menu& sub = menu.AppendSub(popup.title);
    for (std::uint32_t id : popup.ids) sub.Append(id, menu_text(id));
  }
  for (std::uint32_t id : {cmd::kMagnifier, cmd::kPanning, cmd::kPointer, cmd::kZoomSelection, cmd::kZoomInUpperLeft,
                           cmd::kTwainAcquire, cmd::kTwainFix, cmd::kTwainSelect, cmd::kProcess, cmd::kFilterAccept})
    toolbar.buttons.push_back({id, true, false});
  // Panes 118, 119 and 121 are reached by id through set_status_pane; the first takes the image's
  // path by index.
  status.panes = {{0, "", -1}, {118, "", 90}, {119, "", 90}, {121, "", 90}, {0, "", 60}};
  splitter.rows = 2;
  // RecalcLayout writes to row_heights[0] without a test, so the rows must exist before it is
  // called.
  splitter.row_heights = {0, 0};
  RecalcLayout(kWidth, kHeight);
  right_.open("");
  SetWindowText(title);  // no document name in the title
  return true;
}

// The upper row keeps its height but gets at least min_top, and the lower row takes the rest: from
// a fresh 0, height 600 with min_top 250 gives 250 and 350. A window no higher than min_top gives
// everything to the upper row.
void CMainFrame::RecalcLayout(int width, int height, int min_top) {
  splitter.row_heights[0] = height > min_top ? std::max(splitter.row_heights[0], min_top) : height;
  if (splitter.row_heights.size() > 1) splitter.row_heights[1] = height - splitter.row_heights[0];
  splitter.SetColumnInfo(0, width / 2);
  // The right column takes the odd pixel: width 801 is split into 400 and 401.
  splitter.SetColumnInfo(1, width - width / 2);
  const int lower = splitter.row_heights.size() > 1 ? splitter.row_heights[1] : height;
  if (left_.handle()) left_.SetClientSize(width / 2, lower);
  if (right_.handle()) right_.SetClientSize(width - width / 2, lower);
}

void CMainFrame::PaneCommand(CQz32View& pane, std::uint32_t id) {
  switch (id) {
    case cmd::kResetOneToOne: pane.one_to_one(); break;
    // The left pane toggles; the right follows it.
    case cmd::kScaleToGray: pane.set_scale_to_gray(&pane == &left_ ? !pane.scale_to_gray() : left_.scale_to_gray()); break;
    case cmd::kFitImage: pane.fit_whole(); break;
    case cmd::kPageBack: pane.previous_page(); break;
    case cmd::kPageForward: pane.next_page(); break;
    case cmd::kRotateLeft: pane.rotate(false); break;
    case cmd::kRotateRight: pane.rotate(true); break;
    case cmd::kZoomIn: pane.zoom_in(); break;
    case cmd::kZoomInUpperLeft: pane.zoom_in_upper_left(); break;
    case cmd::kZoomOut: pane.zoom_out(); break;
    default: pane.set_mouse_mode(id); break;  // 112, 115, 129, 146
  }
}

// A mouse mode is compared with a command id directly, because PaneCommand passes the id itself to
// set_mouse_mode.
bool CMainFrame::PaneChecked(CQz32View& pane, std::uint32_t id) {
  return id == cmd::kScaleToGray ? pane.scale_to_gray() : pane.mouse_mode() == id;
}

void CMainFrame::BothPanes(std::uint32_t id) {
  // The left pane must go first: for Scale to Gray the right pane copies the left's state, which
  // has to be toggled by then. In the other order the two would end up different.
  PaneCommand(left_, id);
  PaneCommand(right_, id);
}

// Binds each command once, from the constructor. The update handlers read the members at the
// moment they are asked, so code that changes image_loaded_, fixed_ or filter_mode_ does not have
// to touch the menu items itself.
void CMainFrame::MapCommands() {
  auto shown = [this](ui::CmdUI& ui) { ui.Enable(image_loaded_); };
  for (std::uint32_t id : kPaneCommands) {
    on_command(id, [this, id] { BothPanes(id); });
    // Ids outside kCheckedCommands, such as Zoom In, are only enabled or disabled. The others take
    // their tick from the left pane alone, since the right one follows it.
    on_update(id, [this, id](ui::CmdUI& ui) {
      ui.Enable(image_loaded_);
      for (std::uint32_t c : kCheckedCommands)
        if (c == id) ui.SetCheck(image_loaded_ && PaneChecked(left_, id));
    });
  }
  on_command(cmd::kDeleteImage, [this] { OnDeleteImage(); });
  on_command(cmd::kRenameImage, [this] { OnRenameImage(); });
  on_command(cmd::kMoveFixedToOriginal, [this] { OnMoveFixedToOriginal(); });
  // The driver holds the input by its path, so the file must not vanish or change its name while a
  // run is on.
  for (std::uint32_t id : {cmd::kDeleteImage, cmd::kRenameImage})
    on_update(id, [this](ui::CmdUI& ui) { ui.Enable(image_loaded_ && !filter_mode_ && !driver_->running()); });
  on_update(cmd::kMoveFixedToOriginal,
            [this](ui::CmdUI& ui) { ui.Enable(image_loaded_ && HasFixed() && !filter_mode_ && !driver_->running()); });
  on_command(cmd::kGoToPage, [this] { OnGoToPage(); });
  // Enabled while the shown image has more than one page.
  on_update(cmd::kGoToPage, [this](ui::CmdUI& ui) { ui.Enable(image_loaded_ && left_.page_count() > 1); });
  on_command(cmd::kImageInfo, [this] { OnImageProperties(); });
  on_update(cmd::kImageInfo, shown);
  on_command(cmd::kContact, [this] {
    ContactDialog dialog(handle());
    dialog.DoModal();
  });
  on_command(cmd::kOpenImage, [this] { OnOpenImage(); });
  on_command(cmd::kOpenImageKey, [this] { OnOpenImage(); });
  on_command(cmd::kCloseImages, [this] { OnCloseImages(); });
  on_update(cmd::kCloseImages, [this](ui::CmdUI& ui) { ui.Enable(image_loaded_ || HasFixed()); });
  on_command(cmd::kSynchronize, [this] { sync_ = !sync_; });
  on_update(cmd::kSynchronize, [this](ui::CmdUI& ui) {
    ui.Enable(image_loaded_);
    ui.SetCheck(sync_);
  });
  // The filter's Accept: only in filter mode and not for a setup-only start.
  on_update(cmd::kFilterAccept, [this](ui::CmdUI& ui) { ui.Enable(filter_mode_ && !setup_only_); });
  MapTwainCommands();
  on_command(cmd::kSessionReport, [this] {
    std::string file = doc_.CopyReportOptions().session_file;
    ui::WinExec("notepad.exe " + (file.empty() ? std::string("Report.txt") : file));
  });
  on_command(cmd::kEditSettings, [this] { doc_.EditSettings(handle()); });
  on_command(cmd::kColorReduction, [this] { doc_.ChooseColorConversion(handle()); });
  on_command(cmd::kOutputOptions, [this] { doc_.EditOutputOptions(handle()); });
  on_command(cmd::kProcess, [this] { OnProcess(true); });
  on_update(cmd::kProcess, [this](ui::CmdUI& ui) { ui.Enable(image_loaded_ && !driver_->running()); });
  on_command(cmd::kSaveFixed, [this] { SaveFixedImageAs(); });
  on_update(cmd::kSaveFixed, [this](ui::CmdUI& ui) { ui.Enable(HasFixed()); });
  // The file-open worker's answer: the image it was given to show.
  on_command(cmd::kShowChosenImage, [this] {
    // OpenTimer filled chosen_ before posting this command. ShowImage takes it by reference, so it
    // is cleared only afterwards, and a second command without a new choice does nothing.
    if (!chosen_.empty()) ShowImage(chosen_);
    chosen_.clear();
  });
  on_command(cmd::kOpenSettings, [this] {
    ui::FileDialogRequest req;
    req.title = ui::string_resource(126) ? ui::string_resource(126) : "Open Settings";
    req.filter = "Settings Files (*.ini)|*.ini||";
    req.default_ext = "ini";
    req.file_must_exist = true;
    ui::FileDialogResult res;
    if (!ui::dialog_service().FileDialog(req, &res) || res.files.empty()) return;
    filter_index_ = res.filter_index;
    // The order matters: a reset after the open would throw away what the file had just set.
    doc_.ResetToDefaults();
    doc_.OnOpenDocument(res.files[0]);
    if (form_) form_->RefreshSettings();
  });
  on_command(cmd::kRecentFile, [this] {
    // Only the first of the recent paths is offered, the one SaveState keeps as the last ini file.
    const std::string& last = doc_.recent_paths()[0];
    if (!last.empty()) doc_.OnOpenDocument(last);
    if (form_) form_->RefreshSettings();
  });
  for (std::uint32_t id : {cmd::kPrint, cmd::kPrintPreview}) {
    on_command(id, [this, id] {
      // The model's printer keeps its pages; a preview draws them the same
      // way without counting them as printed.
      ui::PrinterContext printer;
      const bool ok = ActivePane().print(printer, ActivePane().text());
      // A preview or a failed print sets the count back to 0.
      printed_pages_ = ok && id == cmd::kPrint ? static_cast<int>(printer.pages().size()) : 0;
    });
    on_update(id, shown);
  }
  for (std::uint32_t id : form_commands()) {
    on_command(id, [this, id] {
      if (form_) form_->Command(id);
    });
    on_update(id, [this, id](ui::CmdUI& ui) {
      // Three steps, the later ones overriding the earlier. 861, 866 and 3000 start out enabled
      // even without a form view, then the form view's own Update may change that, as it does for
      // 866. Undo is settled last, so a running driver disables it whatever the form view said.
      ui.Enable(id == 861 || id == 866 || id == 3000 || form_ != nullptr);
      if (form_) form_->Update(ui);
      if (id == cmd::kUndo) ui.Enable(form_ && undo_possible_ && !driver_->running());
    });
  }
}

// True means the caller may go on. With `cancel`, both the Cancel button and a Yes whose save did
// not succeed give false, so the fixed image is not lost to the next step. Without it a Yes gives
// true even when the save failed. No box appears when there is nothing unsaved.
bool CMainFrame::OfferSave(bool cancel) {
  if (!unsaved_ || !HasFixed()) return true;
  const int answer = ui::dialog_service().MessageBox(kSavePrompt, kAppTitle,
                                                     (cancel ? ui::MB_YESNOCANCEL : ui::MB_YESNO) | ui::MB_ICONQUESTION);
  if (answer == ui::IDCANCEL) return false;
  if (answer == ui::IDYES) return SaveFixedImageAs() || !cancel;
  return true;
}

namespace {
// WindowProc looks for this timer id before it offers the message to the filter's handler.
constexpr std::uintptr_t kOpenTimer = 1;
constexpr std::uint32_t kOpenPoll = 50;  // ms
}  // namespace

// Starts an open without waiting for it: the request goes to the worker and a timer is set. The
// rest happens in OpenTimer, so no image has changed when this returns.
void CMainFrame::RequestOpen() {
  FileOpenRequest req;
  req.owner = req.frame = handle();
  req.title = ui::string_resource(697) ? ui::string_resource(697) : "Open Image";
  req.custom_filter = custom_filter_ + "|*.tif|All Files (*.*)|*.*||";
  req.filter_index = filter_index_;
  req.initial_dir = state_.current_path;
  req.file_name = "";
  const OutputOptions out = doc_.CopyOutputOptions();
  req.output_dir = out.directory;
  req.output_ext = out.extension;
  // A cancelled dialog leaves the record empty.
  open_result_.store(FileOpenResult{});
  // Read before the request is handed over. Read afterwards, it could already include a dialog
  // that finished at once, and OpenTimer would go on waiting for another.
  dialogs_before_ = open_worker_->dialogs_done();
  open_worker_->SetRequest(req);
  thread().SetTimer(handle(), kOpenTimer, kOpenPoll);
}

// Polls for the worker's answer. The count of finished dialogs is the signal, not the record,
// because a cancelled dialog also ends the wait and leaves an empty file name.
void CMainFrame::OpenTimer() {
  gui_tasks_.run_pending();
  if (open_worker_->dialogs_done() == dialogs_before_) return;
  // Stopped before the answer is used, so one request leads to at most one posted command.
  thread().KillTimer(handle(), kOpenTimer);
  const FileOpenResult r = open_result_.fetch();
  if (r.file_name.empty()) return;
  filter_index_ = r.filter_index;
  chosen_ = r.file_name;
  // The image opens from its own message, after this timer message has been dealt with. The path
  // travels in chosen_, as the message carries only numbers.
  ui::PostMessage(handle(), ui::WM_COMMAND, cmd::kShowChosenImage, 0);
}

// Running the queue ahead of each message too lets a waiting dialog appear without the delay of
// the next timer tick.
bool CMainFrame::PreTranslateMessage(ui::MSG& msg) {
  gui_tasks_.run_pending();
  return CTWAINFilterFrame::PreTranslateMessage(msg);
}

// Cancel at the save prompt ends it here. After that there are three ways to a file: the
// open_request_ callback when one is set, the worker when the window exists, and otherwise a
// dialog run directly, whose answer is shown at once.
void CMainFrame::OnOpenImage() {
  if (!OfferSave(true)) return;
  if (open_request_) {
    open_request_();
    return;
  }
  if (handle()) {
    RequestOpen();
    return;
  }
  ui::FileDialogRequest req;
  req.filter = custom_filter_ + "|*.tif|All Files (*.*)|*.*||";
  req.filter_index = filter_index_;
  req.default_ext = "tif";
  req.file_must_exist = true;
  req.initial_dir = doc_.CopyOutputOptions().directory;
  ui::FileDialogResult res;
  if (!ui::dialog_service().FileDialog(req, &res) || res.files.empty()) return;
  filter_index_ = res.filter_index;
  ShowImage(res.files[0]);
}

// Makes `path` the current original and drops the old result without asking. Callers that want the
// user to keep an unsaved fixed image must call OfferSave first, as OnOpenImage does.
bool CMainFrame::ShowImage(const std::string& path) {
  RemoveFixed();
  unsaved_ = false;
  right_.open("");
  // Set before the pane tries the file, so image_loaded_, not input_, tells whether an image is
  // really shown.
  input_ = path;
  driver_->set_input(path);
  // Without windows (the program's headless run) the run alone reads it.
  const bool ok = left_.handle() ? left_.open(path) == 1 : !path.empty();
  image_loaded_ = ok;
  if (ok) left_.fit_whole();
  left_.InvalidateRect(nullptr);
  right_.InvalidateRect(nullptr);
  if (!status.panes.empty()) status.SetPaneText(0, ok ? status_path(path) : "");
  if (form_) form_->ImageLoaded(ok);
  return ok;
}

// Deletes the run's output from disk and forgets its name, so a second call does nothing. An image
// saved elsewhere through SaveFixedImage is a separate file and stays.
void CMainFrame::RemoveFixed() {
  if (!fixed_.empty()) std::remove(fixed_.c_str());
  fixed_.clear();
}

void CMainFrame::OnCloseImages() {
  // The answer is not used, since the images are closed in either case; the box therefore offers
  // only Yes and No.
  OfferSave(false);
  left_.open("");
  right_.open("");
  image_loaded_ = unsaved_ = false;
  // Done after the panes are emptied, so the right one no longer has the file open by name when it
  // is deleted.
  RemoveFixed();
  input_.clear();
  for (size_t i = 0; i < status.panes.size(); ++i) status.SetPaneText(i, "");
  if (form_) {
    form_->ImageLoaded(false);
    form_->EnableProcessImage(false);
  }
}

// Returns true only for a run that ended as Done. After any other end fixed_ and unsaved_ keep
// their values, so the earlier result can still be saved.
bool CMainFrame::OnProcess(bool show) {
  if (input_.empty()) return false;
  const std::string old = fixed_;
  if (driver_->Process(show) != RunDriver::Result::Done) return false;
  // The earlier output goes only once the new one exists, and only if the names differ; under the
  // same name this would delete the fresh result.
  if (!old.empty() && old != driver_->output()) std::remove(old.c_str());
  fixed_ = driver_->output();
  unsaved_ = true;
  return true;
}

void CMainFrame::ShowImages(const std::string& input, const std::string& output) {
  if (!left_.handle()) return;
  // The left pane already has input_ from ShowImage, so it is opened again only for another file,
  // as when a batch moves on.
  if (!input.empty() && input != input_) left_.open(input);
  right_.open(output);
}

void CMainFrame::ShowProgress(bool show) {
  if (form_) form_->ShowProgress(show);
}

// False when there is no fixed image, no temporary could be made, or a page or the final copy
// failed. The format words are the caller's; this adds only the append word.
bool CMainFrame::SaveFixedImage(const std::string& path, const std::string& format) {
  if (fixed_.empty()) return false;
  const std::string temp = ui::GetTempFileName("~sav");
  if (temp.empty()) return false;
  // Every page of the fixed image, in the chosen format, into a private
  // temporary; the target is replaced only when that is complete.
  bool ok = true;
  // Pages are taken until MorePages says no. A load that fails on page 0 fails the whole save,
  // while one on a later page is taken as the end: three pages give one plain save and two with
  // APPEND=ON.
  for (int page = 0; ok; ++page) {
    EngineImage image;
    const std::string load = "QZPAGE=" + std::to_string(page);
    if (image.Load(fixed_.c_str(), load.c_str(), 7000) < 0) {
      ok = page > 0;
      break;
    }
    const std::string words = format + (page > 0 ? " APPEND=ON" : "");
    ok = image.Save(temp.c_str(), words.c_str(), 0, 0) == 0;
    if (!image.MorePages()) break;
  }
  // The copy is tried only if each page went through; the temporary is deleted in both cases.
  ok = ok && qz_tools::copy_file_beside(temp, path);
  std::remove(temp.c_str());
  // Cleared only on success, so that after a failed save the next OfferSave still asks.
  if (ok) unsaved_ = false;
  return ok;
}

// False both for a cancelled dialog and for a failed write, but only the failure shows a box.
// OfferSave passes this value on to decide whether its caller may continue.
bool CMainFrame::SaveFixedImageAs() {
  SaveFixedImageDialog dialog;
  std::string path;
  if (!dialog.Run(doc_.CopyOutputOptions().directory, &path)) return false;
  const auto formats = output_formats();
  // The third entry stands when the dialog's choice matches none, so output_formats() must return
  // at least three with TIFF in that place.
  const OutputFormat* f = formats.data() + 2;  // TIFF
  for (const OutputFormat& o : formats)
    if (o.type_index == dialog.type_choice) f = &o;
  std::string word = f->word;
  // Only the bare TIFF word gets the default options added; other words are used as they are.
  if (word == "-t ") word += TiffOptions().build();
  if (SaveFixedImage(path, word)) return true;
  ui::dialog_service().MessageBox("Cannot save " + path, "Error.", ui::MB_OK | ui::MB_ICONSTOP);
  return false;
}

void CMainFrame::OnDeleteImage() {
  if (input_.empty()) return;
  const std::string caption = text_of(761, "");
  if (ui::dialog_service().MessageBox(text_of(751, input_), caption, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
    return;
  // Copied because OnCloseImages clears input_, and both the delete and the messages still need
  // the name.
  const std::string path = input_;
  // The panes let go of the file first; a fixed image not yet saved is
  // offered for saving as Close Images does.
  OnCloseImages();
  if (std::remove(path.c_str()) != 0) {
    ui::dialog_service().MessageBox(text_of(753, path), caption, ui::MB_OK | ui::MB_ICONSTOP);
    return;
  }
  // Written last, since OnCloseImages blanks each status pane.
  status.SetPaneText(0, text_of(752, status_path(path)));
}

void CMainFrame::OnRenameImage() {
  if (input_.empty()) return;
  const std::string caption = text_of(761, "");
  const size_t slash = input_.find_last_of('/');
  // The folder keeps its slash, so folder + name is a full path again: "/scans/a.tif" splits into
  // "/scans/" and "a.tif", and a bare name has an empty folder.
  const std::string folder = slash == std::string::npos ? "" : input_.substr(0, slash + 1);
  RenameDialog dialog(input_.substr(folder.size()), handle());
  // An empty or unchanged name counts as nothing to do and ends without a message.
  if (dialog.DoModal() != ui::IDOK || dialog.name.empty() || folder + dialog.name == input_) return;
  // The file has to stay in its folder. A slash would lead into another one, and "." and ".." name
  // directories.
  if (dialog.name.find('/') != std::string::npos || dialog.name == "." || dialog.name == "..") {
    ui::dialog_service().MessageBox(text_of(760, ""), caption, ui::MB_OK | ui::MB_ICONSTOP);
    return;
  }
  const std::string to = folder + dialog.name;
  if (!qz_tools::rename_no_replace(input_, to)) {
    // errno is read straight after the rename, before another call can change it. A name already
    // taken is reported with the target's path, any other failure with the source's.
    const bool exists = errno == EEXIST;
    ui::dialog_service().MessageBox(text_of(exists ? 754 : 755, exists ? to : input_), caption,
                                    ui::MB_OK | ui::MB_ICONSTOP);
    return;
  }
  const std::string from = input_;
  input_ = to;
  driver_->set_input(to);
  // The left pane shows the same pages under the new name.
  const int page = left_.current_page();
  // The page was read before the reopen, so the pane can go back to where the user was; page 0
  // needs no move.
  if (left_.handle() && left_.open(to) == 1 && page > 0) left_.go_to_page(page);
  status.SetPaneText(0, text_of(756, status_path(from), dialog.name));
}

// The fixed file itself is not moved. Its pages are saved over the original in the format its
// extension calls for, so "scan.bmp" gets "-b ". fixed_ stays as it was, and SaveFixedImage clears
// unsaved_ on success.
void CMainFrame::OnMoveFixedToOriginal() {
  if (input_.empty() || !HasFixed()) return;
  const std::string caption = text_of(761, "");
  if (ui::dialog_service().MessageBox(text_of(757, input_), caption, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
    return;
  // A complete new file beside the original, renamed over it.
  if (!SaveFixedImage(input_, format_word_of(input_))) {
    ui::dialog_service().MessageBox(text_of(759, input_), caption, ui::MB_OK | ui::MB_ICONSTOP);
    return;
  }
  if (left_.handle()) {
    // The path is the same but the contents are new, so the pane has to read the file again.
    left_.open(input_);
    left_.fit_whole();
  }
  status.SetPaneText(0, text_of(758, status_path(input_)));
}

void CMainFrame::OnGoToPage() {
  GoToPageDialog dialog(handle());
  dialog.page = left_.current_page() + 1;
  if (dialog.DoModal() != ui::IDOK) return;
  // The dialog counts from 1 and the panes from 0. The right pane follows only when it holds an
  // image.
  left_.go_to_page(dialog.page - 1);
  if (right_.has_image()) right_.go_to_page(dialog.page - 1);
}

void CMainFrame::OnImageProperties() {
  CQz32View& pane = ActivePane();
  ImageInfo info = pane.image_info();
  // The right pane's file is the run's own output, whose path would mean nothing to the user.
  if (&pane == &right_ && pane.has_image()) info.file_name = "Fixed Image";
  ImagePropertiesDialog dialog(handle(), info);
  dialog.DoModal();
}

// Both tests that can refuse come first, the running driver and the form view's CanClose, so a
// refusal leaves the images and files as they were. It does not destroy the window; Close does
// that after a true result.
bool CMainFrame::OnClose() {
  if (driver_->running()) {
    const char* text = ui::string_resource(kStringRunActive);
    ui::dialog_service().MessageBox(text ? text : "", kAppTitle, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return false;
  }
  if (form_ && !form_->CanClose()) return false;
  left_.open("");
  right_.open("");
  RemoveFixed();
  doc_.CanCloseFrame();  // the unnamed settings to the profile
  // Needs the window to be there still, since it reads the client size, and input_, which is why
  // closing here does not go through OnCloseImages.
  SaveState();
  closed_ = true;
  return true;
}

void CMainFrame::set_status_pane(std::uint32_t id, const std::string& text) {
  for (size_t i = 0; i < status.panes.size(); ++i)
    if (status.panes[i].id == id) status.SetPaneText(i, text);
}

CQz32View* CMainFrame::partner_of(const CQz32View& view) { return &view == &left_ ? &right_ : &left_; }

std::unique_ptr<ui::Menu> CMainFrame::load_context_menu() {
  // Items 6-8, 11-13 and 15-17 are those filter mode removes; "&Scale to
  // Gray" is ticked while the left pane draws in grey, so a pane opened
  // later follows it.
  static const std::uint32_t kItems[] = {
      cmd::kResetOneToOne, cmd::kFitImage,    cmd::kZoomIn,        cmd::kZoomOut,      cmd::kScaleToGray,
      cmd::kSynchronize,   cmd::kOpenImage,   cmd::kCloseImages,   cmd::kSaveFixed,    cmd::kRotateLeft,
      cmd::kRotateRight,   cmd::kDeleteImage, cmd::kRenameImage,   cmd::kMoveFixedToOriginal,
      cmd::kImageInfo,     cmd::kProcess,     cmd::kPrint,         cmd::kPrintPreview};
  // This local hides the frame's own member of the same name; the caller owns the popup and the
  // main menu bar is not touched.
  auto menu = std::make_unique<ui::Menu>();
  ui::Menu& pane = menu->AppendSub("Image");
  for (std::uint32_t id : kItems) pane.Append(id, menu_text(id));
  pane.CheckMenuItem(cmd::kScaleToGray, left_.scale_to_gray());
  return menu;
}

std::uint32_t CMainFrame::track_popup(ui::Menu& menu, int, int) {
  // The popup is built afresh with just one tick set, so the update handlers must go over it
  // before it is shown.
  UpdateMenu(menu);
  return TrackPopupMenu(menu);
}

void CMainFrame::open_dropped(const std::string& path) { doc_.OnOpenDocument(path); }

void CMainFrame::Close() {
  if (!OnClose()) return;
  // Only after OnClose has agreed, and before the window goes; a refused close leaves the filter
  // connected.
  EndFilter();
  DestroyWindow();
}

void CMainFrame::OpenFilterImage(const std::string& path) { SetHandoverFile(path); }

void CMainFrame::StartUnattended() {
  page_size_ = true;
  if (handle()) ShowWindow(false);
  StartUnattendedRun();
}

ui::LRESULT CMainFrame::WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (msg == ui::WM_TIMER && wp == kOpenTimer) {
    OpenTimer();
    return 0;
  }
  // A message the filter handles ends here and reaches neither the command below nor the base
  // class.
  if (FilterWindowMessage(msg, wp)) return 0;
  // The form view's Enhance: the current image processed and shown; its
  // argument says whether an earlier settings state exists (Undo).
  if (msg == ui::WM_COMMAND && (wp & 0xFFFF) == cmd::kProcessForFilter) {
    undo_possible_ = lp == 1;
    ProcessForFilter();
    return 0;
  }
  // WM_CLOSE: the filter frame asks an active filter to finish first and
  // otherwise calls Close().
  const ui::LRESULT r = CTWAINFilterFrame::WindowProc(msg, wp, lp);
  // The layout comes after the base class has dealt with the message, and works from the client
  // size as it then stands.
  if (msg == ui::WM_SIZE && handle()) RecalcLayout(client_width(), client_height());
  return r;
}

// Loads the stored state into the members and fits the placement to the desktop. The profile is
// kept by address for SaveState, so it must live until the frame has closed. The returned
// placement carries the show command for the application.
frame::FramePlacement CMainFrame::RestoreState(ui::AppProfile& profile, const ui::Rect& desktop) {
  profile_ = &profile;
  state_ = frame::FrameProfile::load(profile);
  const frame::FramePlacement placed = frame::place_frame(state_.placement, desktop);
  placement_ = placed.placement;
  // A maximised frame keeps its stored command for the next start.
  if (placed.show_command == frame::SW_SHOWMAXIMIZED) placement_.showCmd = frame::SW_SHOWMAXIMIZED;
  const ui::Rect& r = placement_.rcNormalPosition;
  if (handle()) SetClientSize(r.width(), r.height());
  toolbar.visible = state_.toolbar_visible != 0;
  status.visible = state_.status_bar_visible != 0;
  sync_ = state_.synchronized != 0;
  custom_filter_ = frame::custom_filter_name(state_.custom_file_filter);
  filter_index_ = state_.file_filter_index;
  SetFilterOptions({state_.last_data_source, state_.emulate_adf, state_.auto_process, state_.auto_accept});
  return placed;
}

// The reverse of RestoreState; without that call there is no profile and the result is false.
bool CMainFrame::SaveState() {
  if (!profile_) return false;
  // Only the size is taken from the window; the corner stays as restored. Left 100 with a client
  // width of 800 gives right 900.
  placement_.rcNormalPosition.right = placement_.rcNormalPosition.left + client_width();
  placement_.rcNormalPosition.bottom = placement_.rcNormalPosition.top + client_height();
  state_.placement = placement_;
  state_.toolbar_visible = toolbar.visible ? 1 : 0;
  state_.status_bar_visible = status.visible ? 1 : 0;
  state_.synchronized = sync_ ? 1 : 0;
  state_.file_filter_index = filter_index_;
  // With no image open, the last image and folder from the earlier session are kept.
  if (!input_.empty()) {
    state_.last_image_open = input_;
    const size_t slash = input_.find_last_of('/');
    // "/scans/a.tif" gives "/scans", "/a.tif" gives "/" and a bare "a.tif" gives ".".
    state_.current_path = slash == std::string::npos ? "." : slash == 0 ? "/" : input_.substr(0, slash);
  }
  const auto& recent = doc_.recent_paths();
  // Matched to the document's recent paths by position, so that list may hold at most three. An
  // empty entry leaves the stored one in place.
  std::string* last[] = {&state_.last_ini_file, &state_.last_bfx_file, &state_.last_bsc_file};
  for (size_t i = 0; i < recent.size(); ++i)
    if (!recent[i].empty()) *last[i] = recent[i];
  state_.emulate_adf = emulate_feeder() ? 1 : 0;
  return state_.save(*profile_);
}

// Gives the application a function to call once it has a document. Everything is captured by
// value, as the call comes after this one has returned. A null result means the window or its form
// view could not be made.
frame::SingleDocTemplate::FrameFactory main_frame_factory(const ui::Rect& desktop, bool shown, TwainLoader loader) {
  return [desktop, shown, loader](frame::Qz32App& app, CQz32Doc& doc) -> std::unique_ptr<frame::AppFrame> {
    auto f = std::make_unique<CMainFrame>(doc, "", loader);
    if (!f->Create(kAppTitle, shown)) return nullptr;
    // The main form view in the upper row, over the same document.
    auto form = std::make_unique<MainFormView>(*f);
    // On this return the form view is destroyed before the frame, being declared after it, so its
    // destructor can still reach the frame and its driver.
    if (!form->Create()) return nullptr;
    f->AdoptFormView(std::move(form));
    app.set_show_command(f->RestoreState(app.profile(), desktop).show_command);
    return f;
  };
}

}  // namespace qz::app
