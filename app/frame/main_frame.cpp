#include "app/frame/main_frame.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "app/doc/engine_image.h"
#include "app/shell/controls.h"
#include "app/shell/output_names.h"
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
  explicit ImagePropertiesDialog(ui::HWND owner, const PaneImageInfo& info) : Dialog(make(), owner) {
    values_ = {info.file,
               std::to_string(info.width),
               std::to_string(info.height),
               std::to_string(info.pages),
               std::to_string(info.pages ? info.page + 1 : 0),
               std::to_string(info.x_resolution),
               std::to_string(info.y_resolution),
               std::to_string(info.size)};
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

}  // namespace

std::string status_path(const std::string& path) {
  if (path.size() <= 40) return path;
  return path.substr(0, 8) + "..." + path.substr(path.size() - 25);
}

const std::vector<std::uint32_t>& CMainFrame::form_commands() {
  static const std::vector<std::uint32_t> ids = {cmd::kProcessForm, 341, 357, 429, 844, 846, 850, 852, 853, 857,
                                                 862, 864, 867, 875, cmd::kUndo, 861, 866, 3000};
  return ids;
}

CMainFrame::CMainFrame(CQz32Doc& doc, std::string twain_dir, TwainLoader loader)
    : CTWAINFilterFrame(std::move(twain_dir), std::move(loader)), doc_(doc), run_doc_(doc) {
  // The run's own temporary comes from the private directory, made with
  // O_EXCL; this one is kept for the frame's own use (never a name that
  // another process could have taken).
  temp_name_ = ui::GetTempFileName("~qz");
  // The driver installs the library's message handler for every level.
  driver_ = std::make_unique<RunDriver>(run_doc_, *this, nullptr);
  MapCommands();
}

CMainFrame::~CMainFrame() {
  RemoveFixed();
  if (!temp_name_.empty()) std::remove(temp_name_.c_str());
  driver_.reset();
  TbDone();
}

bool CMainFrame::Create(const std::string& title) {
  if (!FrameWnd::Create(0, title, 800, 600)) return false;
  // Six menus; the start step finds the filter's Accept in the sixth.
  ui::Menu& file = menu.AppendSub("&File");
  file.Append(cmd::kOpenImage, "Open &Image...");
  file.Append(cmd::kOpenSettings, "&Open Settings...");
  file.Append(cmd::kSaveFixed, "Save &Fixed Image As...");
  file.Append(cmd::kCloseImages, "&Close Images");
  file.Append(cmd::kPrint, "&Print...");
  file.Append(cmd::kPrintPreview, "Print Pre&view");
  file.Append(cmd::kRecentFile, "Recent File");
  ui::Menu& edit = menu.AppendSub("&Edit");
  edit.Append(cmd::kUndo, "&Undo");
  ui::Menu& view = menu.AppendSub("&View");
  view.Append(cmd::kResetOneToOne, "Reset &1 to 1");
  view.Append(cmd::kFitImage, "Reset &Full Image");
  view.Append(cmd::kZoomIn, "&Zoom In");
  view.Append(cmd::kZoomOut, "Zoom &Out");
  view.Append(cmd::kRotateLeft, "Rotate &Left");
  view.Append(cmd::kRotateRight, "Rotate &Right");
  view.Append(cmd::kPageBack, "Page &Back");
  view.Append(cmd::kPageForward, "&Page Forward");
  view.Append(cmd::kGoToPage, "&Go To Page...");
  view.Append(cmd::kScaleToGray, "&Scale to Gray");
  view.Append(cmd::kSynchronize, "Synchroni&ze");
  view.Append(cmd::kImageInfo, "&Image Information");
  view.Append(cmd::kSessionReport, "View Session &Report");
  ui::Menu& process = menu.AppendSub("&Process");
  process.Append(cmd::kProcessForm, "&Process");
  ui::Menu& settings = menu.AppendSub("&Settings");
  settings.Append(cmd::kEditSettings, "&Edit Settings...");
  settings.Append(cmd::kOutputOptions, "&Output Options...");
  settings.Append(cmd::kColorReduction, "&Color Reduction...");
  ui::Menu& scan = menu.AppendSub("S&can");
  scan.Append(cmd::kTwainAcquire, "&Acquire...");
  scan.Append(cmd::kTwainFix, "Acquire and &Fix...");
  scan.Append(cmd::kTwainSelect, "&Select Source...");
  scan.Append(cmd::kFilterAccept, "A&ccept");
  for (std::uint32_t id : {cmd::kMagnifier, cmd::kPanning, cmd::kPointer, cmd::kZoomSelection, cmd::kZoomInUpperLeft,
                           cmd::kTwainAcquire, cmd::kTwainFix, cmd::kTwainSelect, cmd::kProcess, cmd::kFilterAccept})
    toolbar.buttons.push_back({id, true, false});
  status.panes = {{0, "", -1}, {118, "", 90}, {119, "", 90}, {121, "", 90}, {0, "", 60}};
  splitter.rows = 2;
  splitter.row_heights = {0, 0};
  if (right_) right_->Clear();
  SetWindowText(title);  // no document name in the title
  return true;
}

void CMainFrame::RecalcLayout(int width, int height, int min_top) {
  splitter.row_heights[0] = height > min_top ? std::max(splitter.row_heights[0], min_top) : height;
  if (splitter.row_heights.size() > 1) splitter.row_heights[1] = height - splitter.row_heights[0];
  splitter.SetColumnInfo(0, width / 2);
  splitter.SetColumnInfo(1, width - width / 2);
}

void CMainFrame::BothPanes(std::uint32_t id) {
  if (left_) left_->ViewCommand(id);
  if (right_ && right_->HasImage()) right_->ViewCommand(id);
}

void CMainFrame::MapCommands() {
  auto shown = [this](ui::CmdUI& ui) { ui.Enable(image_loaded_); };
  for (std::uint32_t id : kPaneCommands) {
    on_command(id, [this, id] { BothPanes(id); });
    on_update(id, [this, id](ui::CmdUI& ui) {
      ui.Enable(image_loaded_);
      for (std::uint32_t c : kCheckedCommands)
        if (c == id) ui.SetCheck(image_loaded_ && left_ && left_->IsChecked(id));
    });
  }
  on_command(cmd::kGoToPage, [this] { OnGoToPage(); });
  // Enabled while the shown image has more than one page.
  on_update(cmd::kGoToPage, [this](ui::CmdUI& ui) { ui.Enable(image_loaded_ && left_ && left_->PageCount() > 1); });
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
  for (std::uint32_t id : {cmd::kTwainAcquire, cmd::kTwainFix, cmd::kFilterAccept})
    on_command(id, [] { ui::dialog_service().MessageBox("Cannot open TWAIN device", "QZ32", ui::MB_OK); });
  on_command(cmd::kTwainSelect, [] {
    ui::dialog_service().MessageBox("Cannot open TWAIN Data Source Manager", "QZ32", ui::MB_OK);
  });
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
    doc_.ResetToDefaults();
    doc_.OnOpenDocument(res.files[0]);
    if (form_) form_->RefreshSettings();
  });
  on_command(cmd::kRecentFile, [this] {
    const std::string& last = doc_.recent_paths()[0];
    if (!last.empty()) doc_.OnOpenDocument(last);
    if (form_) form_->RefreshSettings();
  });
  for (std::uint32_t id : {cmd::kPrint, cmd::kPrintPreview}) {
    on_command(id, [this, id] {
      if (FramePane* p = ActivePane()) p->Print(id == cmd::kPrintPreview);
    });
    on_update(id, shown);
  }
  for (std::uint32_t id : form_commands()) {
    on_command(id, [this, id] {
      if (form_) form_->Command(id);
    });
    on_update(id, [this, id](ui::CmdUI& ui) {
      ui.Enable(id == 861 || id == 866 || id == 3000 || form_ != nullptr);
      if (form_) form_->Update(ui);
    });
  }
}

bool CMainFrame::OfferSave(bool cancel) {
  if (!unsaved_ || !HasFixed()) return true;
  const int answer = ui::dialog_service().MessageBox(kSavePrompt, "QZ32",
                                                     (cancel ? ui::MB_YESNOCANCEL : ui::MB_YESNO) | ui::MB_ICONQUESTION);
  if (answer == ui::IDCANCEL) return false;
  if (answer == ui::IDYES) return SaveFixedImageAs() || !cancel;
  return true;
}

void CMainFrame::OnOpenImage() {
  if (!OfferSave(true)) return;
  if (open_request_) {
    open_request_();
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

bool CMainFrame::ShowImage(const std::string& path) {
  RemoveFixed();
  unsaved_ = false;
  if (right_) right_->Clear();
  input_ = path;
  driver_->set_input(path);
  bool ok = left_ ? left_->Open(path) : true;
  image_loaded_ = ok;
  if (ok && left_) {
    left_->ViewCommand(cmd::kFitImage);
    left_->Repaint();
  }
  if (right_) right_->Repaint();
  if (!status.panes.empty()) status.SetPaneText(0, ok ? status_path(path) : "");
  if (form_) form_->ImageLoaded(ok);
  return ok;
}

void CMainFrame::RemoveFixed() {
  if (!fixed_.empty()) std::remove(fixed_.c_str());
  fixed_.clear();
}

void CMainFrame::OnCloseImages() {
  OfferSave(false);
  if (left_) left_->Clear();
  if (right_) right_->Clear();
  image_loaded_ = unsaved_ = false;
  RemoveFixed();
  input_.clear();
  for (size_t i = 0; i < status.panes.size(); ++i) status.SetPaneText(i, "");
  if (form_) {
    form_->ImageLoaded(false);
    form_->EnableProcessImage(false);
  }
}

bool CMainFrame::OnProcess(bool show) {
  if (input_.empty()) return false;
  const std::string old = fixed_;
  if (driver_->Process(show) != RunDriver::Result::Done) return false;
  if (!old.empty() && old != driver_->output()) std::remove(old.c_str());
  fixed_ = driver_->output();
  unsaved_ = true;
  return true;
}

void CMainFrame::ShowImages(const std::string& input, const std::string& output) {
  if (left_ && !input.empty() && input != input_) left_->Open(input);
  if (right_) {
    if (output.empty()) right_->Clear();
    else right_->Open(output);
    right_->Repaint();
  }
}

void CMainFrame::ShowProgress(bool show) {
  if (form_) form_->ShowProgress(show);
}

bool CMainFrame::SaveFixedImage(const std::string& path, const std::string& format) {
  if (fixed_.empty()) return false;
  const std::string temp = ui::GetTempFileName("~sav");
  if (temp.empty()) return false;
  // Every page of the fixed image, in the chosen format, into a private
  // temporary; the target is replaced only when that is complete.
  bool ok = true;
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
  ok = ok && qz_tools::copy_file_beside(temp, path);
  std::remove(temp.c_str());
  if (ok) unsaved_ = false;
  return ok;
}

bool CMainFrame::SaveFixedImageAs() {
  SaveFixedImageDialog dialog;
  std::string path;
  if (!dialog.Run(doc_.CopyOutputOptions().directory, &path)) return false;
  const auto formats = output_formats();
  const OutputFormat* f = formats.data() + 2;  // TIFF
  for (const OutputFormat& o : formats)
    if (o.type_index == dialog.type_choice) f = &o;
  std::string word = f->word;
  if (word == "-t ") word += TiffOptions().build();
  if (SaveFixedImage(path, word)) return true;
  ui::dialog_service().MessageBox("Cannot save " + path, "Error.", ui::MB_OK | ui::MB_ICONSTOP);
  return false;
}

void CMainFrame::OnGoToPage() {
  if (!left_) return;
  GoToPageDialog dialog(handle());
  dialog.page = left_->CurrentPage() + 1;
  if (dialog.DoModal() != ui::IDOK) return;
  left_->GoToPage(dialog.page - 1);
  left_->Repaint();
  if (right_ && right_->HasImage()) {
    right_->GoToPage(dialog.page - 1);
    right_->Repaint();
  }
}

void CMainFrame::OnImageProperties() {
  FramePane* pane = ActivePane();
  PaneImageInfo info;
  if (pane && pane->HasImage()) info = pane->Info();
  else info.file = "No Image Open";
  if (pane && pane == right_ && pane->HasImage()) info.file = "Fixed Image";
  ImagePropertiesDialog dialog(handle(), info);
  dialog.DoModal();
}

bool CMainFrame::OnClose() {
  if (driver_->running()) {
    const char* text = ui::string_resource(kStringRunActive);
    ui::dialog_service().MessageBox(text ? text : "", "QZ32", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return false;
  }
  if (form_ && !form_->CanClose()) return false;
  if (left_) left_->Clear();
  if (right_) right_->Clear();
  RemoveFixed();
  doc_.CanCloseFrame();  // the unnamed settings to the profile
  closed_ = true;
  return true;
}

void CMainFrame::Close() {
  if (OnClose()) DestroyWindow();
}

void CMainFrame::OpenFilterImage(const std::string& path) { SetHandoverFile(path); }

void CMainFrame::StartUnattended() {
  page_size_ = true;
  if (handle()) ShowWindow(false);
}

ui::LRESULT CMainFrame::WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
  // WM_CLOSE: the filter frame asks an active filter to finish first and
  // otherwise calls Close().
  return CTWAINFilterFrame::WindowProc(msg, wp, lp);
}

}  // namespace qz::app
