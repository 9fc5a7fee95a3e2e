// The main frame's scanning and filter side: acquire (138), acquire and fix
// (139), select source (140), filter accept (818), the filter start, the
// filter's close with its 10-second timer, and the pages that arrive from
// the scanner or the filter's file.
#include <cstdio>
#include <string>
#include <vector>

#include "app/doc/engine_image.h"
#include "app/frame/filter_bitmap.h"
#include "app/frame/main_frame.h"
#include "app/shell/output_names.h"
#include "app/shell/small_dialogs.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace qz::app {
namespace {

constexpr const char* kAcquireFromFile = kAcquireFromFileName;
constexpr const char* kCloseWait =
    "Waiting for application to respond; filter will close automatically in 10 seconds, or press OK to close "
    "immediately.";
constexpr std::uintptr_t kCloseTimer = 0x51F7;
constexpr std::uint32_t kCloseTimerMs = 10000;

// Toolbar buttons a filter has no use for.
constexpr size_t kFilterDisabledButtons[] = {0, 1, 2, 3, 7, 11, 12, 13, 14, 15, 16, 20, 21};
// Menu items it has no use for, taken out of the first, fourth, fifth and
// sixth menus: printing, the recent file, saving the fixed image elsewhere,
// plain scanning and batch jobs (the filter takes one page at a time).
constexpr std::uint32_t kFilterRemovedItems[] = {cmd::kPrint,      cmd::kPrintPreview, cmd::kRecentFile,
                                                 cmd::kSaveFixed,  cmd::kTwainAcquire, cmd::kTwainFix,
                                                 861,              866,                3000};

std::string tiff_format() { return "-t " + TiffOptions().build(); }

// A save dialog of the scanning commands: true with the chosen path.
bool save_dialog(const std::string& title, const std::string& filter, const std::string& ext,
                 const std::string& initial_dir, std::string* path) {
  ui::FileDialogRequest r;
  r.open = false;
  r.title = title;
  r.filter = filter;
  r.default_ext = ext;
  r.file_name = "*." + ext;
  r.initial_dir = initial_dir;
  r.overwrite_prompt = true;
  r.path_must_exist = true;
  r.hide_read_only = true;
  ui::FileDialogResult result;
  if (!ui::dialog_service().FileDialog(r, &result) || result.files.empty()) return false;
  *path = result.files.front();
  return true;
}

void box(const std::string& text) { ui::dialog_service().MessageBox(text, ui::dialog_service().app_title, ui::MB_OK); }

}  // namespace

// ---- Commands ----

void CMainFrame::MapTwainCommands() {
  on_command(cmd::kTwainAcquire, [this] { OnTwainAcquire(); });
  on_command(cmd::kTwainFix, [this] { OnTwainFix(); });
  on_command(cmd::kTwainSelect, [this] { OnTwainSelect(); });
  on_command(cmd::kFilterAccept, [this] { OnFilterAccept(); });
  on_update(cmd::kFilterAccept, [this](ui::CmdUI& ui) { ui.Enable(filter_mode_ && !setup_only_); });
}

bool CMainFrame::BeginAcquire(unsigned scan_bit) {
  // Pages come to the run driver as bitmaps in global memory, one a time,
  // through the source's own dialog.
  SetMemoryTransfer(true);
  if (!acquirer().OpenSource(handle())) {
    acquirer().CloseSource(handle());
    box("Cannot open TWAIN device");
    return false;
  }
  acquirer().SetOnePage();
  // A bit left by an acquisition the source's dialog cancelled goes.
  const unsigned pending = RunDriver::kFilterPending | RunDriver::kScanThenProcess;
  driver().set_scan_state((driver().scan_state() & ~pending) | scan_bit);
  if (!OpenSourceWithInterface()) {
    driver().set_scan_state(driver().scan_state() & ~scan_bit);
    acquirer().CloseSource(handle());
    box("Cannot open TWAIN device");
    return false;
  }
  return true;
}

void CMainFrame::OnTwainAcquire() {
  if (filter_mode_) {
    // The filter's pages go to its hand-over file, not to a file of the
    // user's choice.
    AcquireFromScanner();
    return;
  }
  const char* filter = ui::string_resource(714);
  std::string path;
  if (!save_dialog("Save scanned image as...", filter ? filter : "TIFF Files (*.tif)|*.tif||", "tif",
                   document().CopyOutputOptions().directory, &path))
    return;
  driver().set_output_path(path, tiff_format());
  fixed_target_.clear();
  BeginAcquire(RunDriver::kFilterPending);
}

void CMainFrame::OnTwainFix() {
  const char* filter = ui::string_resource(714);
  std::string path;
  if (!save_dialog("Save scanned image as...", filter ? filter : "TIFF Files (*.tif)|*.tif||", "tif",
                   document().CopyOutputOptions().directory, &path))
    return;
  // The fixed image in a file of its own when the user asks for one.
  std::string fixed;
  if (fix_separately &&
      !save_dialog("Save fixed image as...", "Fixed Image (*.fix)|*.fix||", "fix", document().CopyOutputOptions().directory,
                   &fixed))
    return;
  driver().set_output_path(path, tiff_format());
  fixed_target_ = fixed;
  BeginAcquire(RunDriver::kScanThenProcess);
}

void CMainFrame::OnTwainSelect() {
  if (!filter_mode_) {
    if (!SelectSourceWithDialog()) box("Cannot open TWAIN Data Source Manager");
    return;
  }
  CTwainFilterSettingsDialog dialog(*this, handle());
  dialog.source = filter_options_.data_source;
  dialog.emulate_feeder = filter_options_.emulate_adf;
  dialog.auto_process = filter_options_.auto_process;
  dialog.auto_accept = filter_options_.auto_accept;
  if (dialog.DoModal() != ui::IDOK) return;
  FilterOptions o;
  o.data_source = dialog.source;
  o.emulate_adf = dialog.emulate_feeder;
  o.auto_process = dialog.auto_process;
  o.auto_accept = dialog.auto_accept;
  SetFilterOptions(o);
  ChooseFilterSource();
}

void CMainFrame::SetFilterOptions(const FilterOptions& options) {
  filter_options_ = options;
  state_.last_data_source = options.data_source;
  state_.emulate_adf = options.emulate_adf;
  state_.auto_process = options.auto_process;
  state_.auto_accept = options.auto_accept;
  SetEmulateFeeder(options.emulate_adf != 0);
  SetAcquireFromFile(options.data_source == kAcquireFromFile);
}

void CMainFrame::ChooseFilterSource() {
  const std::string& source = filter_options_.data_source;
  if (!source.empty() && source != kAcquireFromFile) ChooseSource(source, false);
}

void CMainFrame::OnFilterAccept() {
  if (!filter_mode_ || setup_only_) return;
  if (fixed_path().empty()) {
    box("No image to accept!");
    return;
  }
  // The page is offered only when the whole bitmap reached the hand-over
  // file; a failure leaves the filter's file as it was.
  if (write_filter_bitmap(fixed_path(), handover_file_) != 0) {
    ui::dialog_service().MessageBox("Cannot save " + handover_file_, "Error.", ui::MB_OK | ui::MB_ICONSTOP);
    return;
  }
  OfferPage();
}

// ---- Filter start and the pages ----

bool CMainFrame::StartFilter(ui::HWND filter, const std::string& last_ini) {
  if (!OpenEndpoint()) return false;
  SetFilterWindow(filter);
  SetFilterMode(true);
  driver().set_scan_state(driver().scan_state() | 0x04 | RunDriver::kFilterImage);
  for (size_t pos : {size_t{0}, size_t{3}, size_t{4}, size_t{5}})
    if (ui::Menu* m = menu.GetSubMenu(pos))
      for (std::uint32_t id : kFilterRemovedItems) m->RemoveById(id);
  for (size_t b : kFilterDisabledButtons)
    if (b < toolbar.buttons.size()) toolbar.buttons[b].enabled = false;
  ChooseFilterSource();
  if (!last_ini.empty()) document().OnOpenDocument(last_ini);
  // Each scanned page lands in a fresh temporary of its own.
  const std::string scan = ui::GetTempFileName("~tmp");
  if (scan.empty()) return false;
  SetScanFile(scan);
  SetMemoryTransfer(false);
  return true;
}

void CMainFrame::StartUnattendedRun() {
  unattended_ = true;
  filter_options_.auto_process = filter_options_.auto_accept = 1;
  driver().set_page_size_target(true);
  ReleaseHold();
}

bool CMainFrame::AcquireFromFile() {
  if (unattended_) {
    // Nobody to ask: the filter's own file is the page.
    return TakeFilterPage(handover_file_);
  }
  OnOpenImage();
  return true;
}

bool CMainFrame::TakeFilterPage(const std::string& path) {
  if (!ShowImage(path)) return false;
  if (filter_options_.auto_process) ProcessForFilter();
  return true;
}

bool CMainFrame::ProcessForFilter() {
  if (form_) form_->ImageLoaded(false);
  const bool ok = OnProcess(true);
  if (form_) form_->ImageLoaded(true);
  return ok;
}

void CMainFrame::PageInScanFile() {
  if (!filter_mode_) {
    CTWAINFilterFrame::PageInScanFile();
    return;
  }
  TakeFilterPage(scan_file_);
}

void CMainFrame::PageInMemory(ui::HGLOBAL bitmap) {
  TW_PENDINGXFERS px;
  GetPendingCount(&px);
  const bool fix = driver().scan_state() & RunDriver::kScanThenProcess;
  driver().ScannedPage(bitmap, px.Count != 0);
  // The scanned page was shown and processed: the page now shown is the
  // scanned file, the fixed image the run's output.
  input_ = driver().input();
  image_loaded_ = !input_.empty();
  if (form_) form_->ImageLoaded(image_loaded_);
  if (fix && driver().output() != input_ && !driver().output().empty()) {
    fixed_ = driver().output();
    unsaved_ = true;
    if (!fixed_target_.empty() && SaveFixedImage(fixed_target_, tiff_format())) fixed_target_.clear();
  }
}

// ---- Run hooks ----

void CMainFrame::AutoAccept() {
  // Taken once the run has handed its output over (the frame learns it
  // when Process returns).
  if (filter_mode_ && filter_options_.auto_accept && !setup_only_)
    ui::PostMessage(handle(), ui::WM_COMMAND, cmd::kFilterAccept, 0);
}

void CMainFrame::PageSize(int32_t* width, int32_t* height) {
  // The frame of the last scan, at its resolution.
  const TW_IMAGELAYOUT l = acquirer().CopyLastLayout();
  const TW_IMAGEINFO& info = acquirer().last_image_info();
  auto inches = [](const TW_FIX32& a, const TW_FIX32& b) {
    return (b.Whole + b.Frac / 65536.0) - (a.Whole + a.Frac / 65536.0);
  };
  const double xres = info.XResolution.Whole > 0 ? info.XResolution.Whole : (x_res_ ? x_res_ : 300);
  const double yres = info.YResolution.Whole > 0 ? info.YResolution.Whole : (y_res_ ? y_res_ : 300);
  const double w = inches(l.Frame.Left, l.Frame.Right) * xres, h = inches(l.Frame.Top, l.Frame.Bottom) * yres;
  *width = w > 0 && w < 1e6 ? static_cast<int32_t>(w + 0.5) : 0;
  *height = h > 0 && h < 1e6 ? static_cast<int32_t>(h + 0.5) : 0;
}

int16_t CMainFrame::LoadBitmap(EngineImage& image, const void* dib, size_t size) {
  return image.LoadBitmap(static_cast<const std::uint8_t*>(dib), size);
}

// ---- Closing ----

bool CMainFrame::FilterWindowMessage(std::uint32_t msg, ui::WPARAM wp) {
  if (msg == ui::WM_TIMER && wp == kCloseTimer) {
    thread().KillTimer(handle(), kCloseTimer);
    Close();
    return true;
  }
  if (msg != ui::WM_CLOSE || !filter_mode_) return false;
  if (++filter_closes_ == 1) {
    // The filter finishes and answers with its close action.
    PostToFilter(kActionClose, 0);
    return true;
  }
  if (!thread().HasTimer(handle(), kCloseTimer)) thread().SetTimer(handle(), kCloseTimer, kCloseTimerMs);
  const ui::HWND self = handle();
  if (ui::dialog_service().MessageBox(kCloseWait, ui::dialog_service().app_title, ui::MB_OK) == ui::IDOK &&
      thread().IsWindow(self) && !closed())
    Close();
  return true;
}

frame::Qz32App::FilterStart main_frame_filter_start(const std::string& memory) {
  return [memory](frame::Qz32App& app, ui::HWND filter) {
    auto* f = dynamic_cast<CMainFrame*>(app.main_frame());
    if (!f) return false;
    if (!memory.empty()) f->SetMemoryName(memory);
    return f->StartFilter(filter, app.profile().GetProfileString("Main Frame", "Last Ini File", ""));
  };
}

void CMainFrame::EndFilter() {
  if (handle()) thread().KillTimer(handle(), kCloseTimer);
  // The filter's temporary scan file goes; the page shown goes with it
  // unless it came from a file of the user's.
  if (filter_mode_ && !scan_file_.empty()) std::remove(scan_file_.c_str());
  // The TWAIN connection ends with the window.
  acquirer().Unload(handle());
}

}  // namespace qz::app
