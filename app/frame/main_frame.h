// The program's main frame: the main form view above two image panes (the
// input on the left, the fixed image on the right), the menu and toolbar
// commands with their update handlers, the open and close of images, the
// run of the document's settings over the shown image, and the close of the
// program. The frame owns the run driver and is its hooks.
//
// The panes and the main form view are reached through the small interfaces
// below, which the image view and the form view fill in.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "app/doc/document_run.h"
#include "app/doc/qz32_doc.h"
#include "app/doc/run_driver.h"
#include "app/frame/qz32_app.h"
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
                        kRecentFile = 57616, kUndo = 908;
}  // namespace cmd

// The string shown when a run is active and the frame is asked to close.
constexpr int kStringRunActive = 531;

// What "Image Properties" shows of a pane.
struct PaneImageInfo {
  std::string file;  // "No Image Open" without an image
  long long size = 0;
  int width = 0, height = 0;
  int pages = 0, page = 0;  // page counted from 0
  int x_resolution = 0, y_resolution = 0;
};

// One image pane as the frame drives it.
class FramePane {
 public:
  virtual ~FramePane() = default;
  virtual bool Open(const std::string& path) = 0;
  virtual void Clear() = 0;
  virtual bool HasImage() const = 0;
  virtual int PageCount() const = 0;
  virtual int CurrentPage() const = 0;  // from 0
  virtual void GoToPage(int page) = 0;  // from 0
  // Fit, 1:1, zoom, rotate, page back and forward, the mouse modes and
  // scale to gray.
  virtual void ViewCommand(std::uint32_t id) = 0;
  // Scale to gray on, or the mouse mode `id` current.
  virtual bool IsChecked(std::uint32_t id) const = 0;
  virtual PaneImageInfo Info() const = 0;
  virtual void Print(bool preview) = 0;
  virtual void Repaint() {}
};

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

class CMainFrame : public CTWAINFilterFrame, public RunHooks, public frame::AppFrame {
 public:
  // Ids passed on unchanged to the main form view.
  static const std::vector<std::uint32_t>& form_commands();

  // `form` and the panes may be set later; until then the frame behaves as
  // if no image could be shown.
  explicit CMainFrame(CQz32Doc& doc, std::string twain_dir = "", TwainLoader loader = dlopen_loader());
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  void SetPanes(FramePane* left, FramePane* right) {
    left_ = left;
    right_ = right;
  }
  void SetFormView(FrameFormView* form) { form_ = form; }
  // The pane Image Properties and printing take: 0 left, 1 right.
  void SetActivePane(int pane) { active_pane_ = pane; }

  // Creates the window: menu, toolbar, five status panes, the splitters;
  // the right pane cleared, the title the application's.
  bool Create(const std::string& title);
  // Layout: the upper row at least `min_top` high while the window is
  // taller, the two panes of equal width.
  void RecalcLayout(int width, int height, int min_top);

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
  bool filter_mode() const { return filter_mode_; }
  bool setup_only() const { return setup_only_; }
  bool page_size() const { return page_size_; }
  const std::string& handover_file() const { return handover_file_; }

  // ---- CTWAINFilterFrame ----
  // The filter's close outside a transfer: the normal close.
  void Close() override;

  // ---- RunHooks ----
  void ShowImages(const std::string& input, const std::string& output) override;
  void ShowProgress(bool show) override;
  void SetBusy(bool busy) override { busy_ = busy; }

  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;

  // Where the open request goes (the file-open worker); by default the
  // dialog service's file dialog runs at once and its pick is shown.
  void SetOpenRequest(std::function<void()> request) { open_request_ = std::move(request); }
  // The worker's pick, shown by command 721.
  void SetChosenImage(const std::string& path) { chosen_ = path; }

  RunDriver& driver() { return *driver_; }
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
  bool HasFixed() const { return !fixed_.empty(); }
  // Yes/No(/Cancel) prompt for an unsaved fixed image; false to stop.
  bool OfferSave(bool cancel);
  void RemoveFixed();
  FramePane* ActivePane() const { return active_pane_ == 1 && right_ ? right_ : left_; }

  CQz32Doc& doc_;
  DocumentRun run_doc_;
  std::unique_ptr<RunDriver> driver_;
  FramePane* left_ = nullptr;
  FramePane* right_ = nullptr;
  FrameFormView* form_ = nullptr;
  int active_pane_ = 0;
  bool image_loaded_ = false, unsaved_ = false, sync_ = false, busy_ = false, closed_ = false;
  bool filter_mode_ = false, setup_only_ = false, page_size_ = false;
  std::string input_, fixed_, temp_name_, chosen_;
  std::string custom_filter_ = "Custom";
  int filter_index_ = 1;
  std::function<void()> open_request_;
};

}  // namespace qz::app
