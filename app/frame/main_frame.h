// The program's main frame: the main form view above two image panes (the
// input on the left, the fixed image on the right), the menu and toolbar
// commands with their update handlers, the open and close of images, the
// run of the document's settings over the shown image, and the close of the
// program. The frame owns the run driver and is its hooks.
//
// The two panes are the frame's own `CQz32View`s, which reach the frame
// through `ViewFrameSide`; the main form view through `FrameFormView`.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "app/doc/document_run.h"
#include "app/doc/qz32_doc.h"
#include "app/doc/run_driver.h"
#include "app/frame/file_open_thread.h"
#include "app/frame/qz32_app.h"
#include "app/frame/qz32_view.h"
#include "app/twain/twain_filter_frame.h"
#include "platform/ui/command.h"

namespace qz::app {

// Command ids the frame handles or passes on.
namespace cmd {
constexpr std::uint32_t kResetOneToOne = 102, kScaleToGray = 104, kProcessForm = 111, kMagnifier = 112,
                        kFitImage = 113, kGoToPage = 114, kPanning = 115, kContact = 116, kImageInfo = 117,
                        kOpenImage = 122, kPageBack = 123, kPageForward = 124, kPointer = 129,
                        kRotateLeft = 130, kRotateRight = 131, kSynchronize = 134, kTwainAcquire = 138,
                        kTwainFix = 139, kTwainSelect = 140, kSessionReport = 142, kZoomIn = 143,
                        kZoomInUpperLeft = 144, kZoomOut = 145, kZoomSelection = 146, kOpenImageKey = 191,
                        kEditSettings = 195, kShowChosenImage = 721, kColorReduction = 811, kCloseImages = 813,
                        kFilterAccept = 818, kProcess = 820, kSaveFixed = 841, kProcessForFilter = 869,
                        kOutputOptions = 872, kOpenSettings = 57601, kPrint = 57607, kPrintPreview = 57609,
                        kRecentFile = 57616, kUndo = 875, kDeleteImage = 751, kRenameImage = 752,
                        kMoveFixedToOriginal = 755;
}  // namespace cmd

// The string shown when a run is active and the frame is asked to close.
constexpr int kStringRunActive = 531;

// The main form view above the panes, as the frame tells it things.
class FrameFormView {
 public:
  virtual ~FrameFormView() = default;
  // A command passed on unchanged; its update handler's answer (nullopt
  // leaves the item as the frame found it).
  virtual void Command(std::uint32_t id) { (void)id; }
  virtual void Update(ui::CmdUI& ui) { (void)ui; }
  virtual void ImageLoaded(bool loaded) { (void)loaded; }
  virtual void RefreshSettings() {}
  virtual void EnableProcessImage(bool on) { (void)on; }
  virtual void SetSessionStatus(const std::string& text) { (void)text; }
  // False when an open sheet refuses the close.
  virtual bool CanClose() { return true; }
  virtual void ShowProgress(bool show) { (void)show; }
};

// The status text of a path: longer than 40 characters, its first 8, "..."
// and its last 25.
std::string status_path(const std::string& path);

class CMainFrame : public CTWAINFilterFrame, public RunHooks, public frame::AppFrame, public ViewFrameSide {
 public:
  // Ids passed on unchanged to the main form view.
  static const std::vector<std::uint32_t>& form_commands();

  // The main form view may be set later. The panes exist with the frame;
  // they get their windows in Create (until then nothing is shown).
  explicit CMainFrame(CQz32Doc& doc, std::string twain_dir = "", TwainLoader loader = dlopen_loader());
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  CQz32View& left_pane() { return left_; }
  CQz32View& right_pane() { return right_; }
  void SetFormView(FrameFormView* form) { form_ = form; }
  // The frame keeps the form view the template made for it (ended before
  // the rest of the frame).
  void AdoptFormView(std::unique_ptr<FrameFormView> form) { owned_form_ = std::move(form); }
  FrameFormView* form_view() const { return form_; }
  // The pane Image Properties and printing take: 0 left, 1 right.
  void SetActivePane(int pane) { active_pane_ = pane; }

  // Creates the window: menu, toolbar, five status panes, the splitters,
  // the two panes; the right pane cleared, the title the application's.
  bool Create(const std::string& title, bool shown = true);
  // Layout: the upper row at least `min_top` high while the window is
  // taller, the two panes of equal width.
  void RecalcLayout(int width, int height, int min_top);
  // The same with the main form view's least height (on every WM_SIZE).
  void RecalcLayout(int width, int height) { RecalcLayout(width, height, min_form_height(dialog_base_height_)); }
  // The upper row's least height: the dialog base height x 75 / 8.
  static int min_form_height(int dialog_base_height) { return dialog_base_height * 75 / 8; }
  // The height of the dialogs' base unit (the font's line) in pixels.
  void set_dialog_base_height(int pixels) { dialog_base_height_ = pixels; }
  int dialog_base_height() const { return dialog_base_height_; }

  // The frame's state from the profile on creation: the placement on
  // `desktop` (whose show command the application takes), the bars, the
  // synchronise flag, the file dialog's state and the filter section.
  frame::FramePlacement RestoreState(ui::AppProfile& profile, const ui::Rect& desktop);
  // The same entries written back (on close); false when one failed.
  bool SaveState();
  const frame::FrameProfile& state() const { return state_; }

  // ---- what the commands do, callable directly ----
  // Open Image: the save prompt for an unsaved fixed image, then the file
  // dialog (the open request of the file-open worker when one is set).
  void OnOpenImage();
  // Shows `path` (command 721's work): the left pane opens it, the right
  // is cleared. False when it cannot be opened.
  bool ShowImage(const std::string& path);
  void OnCloseImages();
  // Runs the document's settings over the shown image; true when done.
  bool OnProcess(bool show = true);
  // The save step: the fixed image written to `path` in `format` (a format
  // word, "-t" and so on), through a complete temporary and a rename.
  bool SaveFixedImage(const std::string& path, const std::string& format);
  // The save step with its dialog; false when canceled or failed.
  bool SaveFixedImageAs();
  // 751: the input file deleted after Yes (the panes closed first).
  void OnDeleteImage();
  // 752: the input file renamed in its folder through "Rename file" (722);
  // an existing file is never replaced.
  void OnRenameImage();
  // 755: the fixed image written over the input file, in the input's
  // format, after Yes; the original stays whole until the new file is.
  void OnMoveFixedToOriginal();
  void OnGoToPage();
  void OnImageProperties();
  // The normal close (WM_CLOSE outside filter mode); true when the window
  // may close.
  bool OnClose();

  // ---- AppFrame ----
  ui::FrameWnd& frame() override { return *this; }
  // FILE=: the filter's hand-over file.
  void OpenFilterImage(const std::string& path) override;
  // NOSHOWUI: the page-size flag set and the window hidden.
  void StartUnattended() override;
  // Setup only: the filter's Accept (818) stays disabled.
  void SetSetupOnly(bool on) override { setup_only_ = on; }
  // Filter mode in the frame; the panes read it from the frame.
  void SetFilterMode(bool on) override { filter_mode_ = on; }
  bool filter_mode() const override { return filter_mode_; }
  bool setup_only() const { return setup_only_; }
  bool page_size() const { return page_size_; }
  const std::string& handover_file() const { return handover_file_; }

  // ---- CTWAINFilterFrame ----
  // The filter's close outside a transfer: the normal close.
  void Close() override;

  // ---- Scanning and the TWAIN filter (main_frame_twain.cpp) ----
  // The filter's options (the profile's "Filter" section).
  struct FilterOptions {
    std::string data_source;  // a source's product name or "Acquire from file"
    int emulate_adf = 0, auto_process = 0, auto_accept = 0;
  };
  // The filter start for window `filter`: hello, filter mode, menus and
  // buttons trimmed, the source, the settings file `last_ini`, a fresh
  // scan file. False when the frame cannot be reached or has no scan file.
  bool StartFilter(ui::HWND filter, const std::string& last_ini);
  // The unattended run (NOSHOWUI): the hold released; each page processed
  // and offered at once.
  void StartUnattendedRun();
  void SetFilterOptions(const FilterOptions& options);
  const FilterOptions& filter_options() const { return filter_options_; }
  void OnTwainAcquire();
  void OnTwainFix();
  void OnTwainSelect();
  void OnFilterAccept();
  // Acquire and fix (139) asks where the fixed image goes as well.
  bool fix_separately = false;
  bool AcquireFromFile() override;
  void PageInMemory(ui::HGLOBAL bitmap) override;
  void PageInScanFile() override;
  bool FilterMode() const override { return filter_mode_; }
  void AutoAccept() override;
  void PageSize(int32_t* width, int32_t* height) override;
  int16_t LoadBitmap(EngineImage& image, const void* dib, size_t size) override;

  // ---- RunHooks ----
  void ShowImages(const std::string& input, const std::string& output) override;
  void ShowProgress(bool show) override;
  void SetBusy(bool busy) override { busy_ = busy; }

  // ---- ViewFrameSide ----
  void set_status_pane(std::uint32_t id, const std::string& text) override;
  CQz32View* partner_of(const CQz32View& view) override;
  bool synchronise() const override { return sync_; }
  // The pane's menu: the first submenu, 18 items.
  std::unique_ptr<ui::Menu> load_context_menu() override;
  std::uint32_t track_popup(ui::Menu& menu, int x, int y) override;
  void run_command(std::uint32_t id) override { OnCmdMsg(id, nullptr); }
  void open_dropped(const std::string& path) override;

  // Pages printed by the last print command (a preview prints nothing).
  int printed_pages() const { return printed_pages_; }

  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;
  // The frame's loop: tasks the file-open worker left for this thread are
  // done before each message.
  bool PreTranslateMessage(ui::MSG& msg) override;

  // Where the open request goes; by default to the file-open worker, whose
  // pick comes back as command 721 (without a window the dialog service's
  // file dialog runs at once).
  void SetOpenRequest(std::function<void()> request) { open_request_ = std::move(request); }
  // The worker's pick, shown by command 721.
  void SetChosenImage(const std::string& path) { chosen_ = path; }

  RunDriver& driver() { return *driver_; }
  // The document as the runs read it (the batch runs take it too).
  RunDocument& run_document() { return run_doc_; }
  // Undo (875) is enabled while the last command 869 said an earlier
  // settings state exists.
  bool undo_possible() const { return undo_possible_; }
  CQz32Doc& document() { return doc_; }
  bool image_loaded() const { return image_loaded_; }
  bool unsaved_result() const { return unsaved_; }
  bool synchronize() const { return sync_; }
  const std::string& input_path() const { return input_; }
  const std::string& fixed_path() const { return fixed_; }
  const std::string& temp_name() const { return temp_name_; }
  bool closed() const { return closed_; }

 private:
  void MapCommands();
  void BothPanes(std::uint32_t id);
  // Scanning and the filter (main_frame_twain.cpp).
  void MapTwainCommands();
  bool BeginAcquire(unsigned scan_bit);
  bool TakeFilterPage(const std::string& path);
  bool ProcessForFilter();
  bool FilterWindowMessage(std::uint32_t msg, ui::WPARAM wp);
  void ChooseFilterSource();
  void EndFilter();
  bool HasFixed() const { return !fixed_.empty(); }
  // Yes/No(/Cancel) prompt for an unsaved fixed image; false to stop.
  bool OfferSave(bool cancel);
  void RemoveFixed();
  CQz32View& ActivePane() { return active_pane_ == 1 ? right_ : left_; }
  // The frame's commands on one pane (fit, zoom, rotate, pages, modes).
  void PaneCommand(CQz32View& pane, std::uint32_t id);
  bool PaneChecked(CQz32View& pane, std::uint32_t id);

  // The file-open worker's request, its answer polled on a timer.
  void RequestOpen();
  void OpenTimer();

  CQz32Doc& doc_;
  DocumentRun run_doc_;
  std::unique_ptr<RunDriver> driver_;
  CQz32View left_{*this}, right_{*this};
  FrameFormView* form_ = nullptr;
  std::unique_ptr<FrameFormView> owned_form_;
  bool undo_possible_ = false;
  int active_pane_ = 0;
  int printed_pages_ = 0;
  bool image_loaded_ = false, unsaved_ = false, sync_ = false, busy_ = false, closed_ = false;
  bool filter_mode_ = false, setup_only_ = false, page_size_ = false;
  std::string input_, fixed_, temp_name_, chosen_;
  std::string custom_filter_ = "Custom";
  int filter_index_ = 1;
  std::function<void()> open_request_;
  int dialog_base_height_ = 16;
  ui::AppProfile* profile_ = nullptr;
  frame::FrameProfile state_;
  frame::WindowPlacement placement_;
  // The file-open worker (made with the frame, ended before the rest).
  ui::CriticalSection open_lock_;
  FileOpenResultRecord open_result_{open_lock_};
  GuiTaskQueue gui_tasks_;
  int dialogs_before_ = 0;
  std::unique_ptr<CFileOpenThread> open_worker_;
  // Scanning and the filter.
  FilterOptions filter_options_;
  bool unattended_ = false;
  int filter_closes_ = 0;
  std::string fixed_target_;
};

// The document template's frame: the main frame with its two panes, its
// window made (hidden for a run without a display) with the application's
// title, and its state read from the application's profile on `desktop`
// (the application takes the show command).
frame::SingleDocTemplate::FrameFactory main_frame_factory(const ui::Rect& desktop, bool shown,
                                                          TwainLoader loader = dlopen_loader());

// The application's filter start (HWND=): the main frame's StartFilter with
// the profile's "Last Ini File"; `memory` names the shared memory when not
// empty (the filter's by default).
frame::Qz32App::FilterStart main_frame_filter_start(const std::string& memory = "");

}  // namespace qz::app
