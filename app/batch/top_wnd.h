// The main form view (518): the user's control panel in the upper pane of
// the main frame. Three buttons on the left ("Image Source", "Settings",
// "Enhance Image") and, beside them, one of three sheets: the source sheet
// (single image, batch process, batch scan), the novice settings sheet and
// the progress sheet. It keeps a history of the last ten settings states
// for Undo, carries the novice pages' changes into the document's settings
// and holds the batch-job commands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_pages.h"
#include "app/batch/form_settings.h"
#include "app/doc/process_page.h"
#include "app/doc/qz32_doc.h"
#include "app/settings/novice_pages.h"
#include "app/shell/controls.h"

namespace qz::app {

constexpr std::uint32_t kMsgImageLoaded = 0x472;
constexpr int kCmdImageSource = 190, kCmdSettings = 863, kCmdEnhance = 869;

// "!Warning" (792): Continue (OK) or Cancel.
class CAdvancedLossDlg : public ui::Dialog {
 public:
  CAdvancedLossDlg();
};

// The system colours the view paints with (a change of them is told by
// WM_SYSCOLORCHANGE).
struct ViewColours {
  std::uint32_t inactive_caption = RGB(191, 205, 219);
  std::uint32_t menu = RGB(240, 240, 240);
  std::uint32_t info_text = RGB(0, 0, 0);
  std::uint32_t caption_text = RGB(0, 0, 0);
  std::uint32_t menu_text = RGB(0, 0, 0);
};
// The colour whose hue, saturation and lightness are each the average of
// the two colours' own.
std::uint32_t average_hsl(std::uint32_t a, std::uint32_t b);

// What the view needs of the frame: the window that takes command 869, the
// menu item check, the system colours, and what the batch pages need.
struct FormViewHooks {
  ui::HWND main = 0;
  std::function<void(std::uint32_t, bool)> check_menu_item;
  std::function<ViewColours()> system_colours;
  // The run's side of the progress page (Cancel, idle).
  ProcessPageHost* progress = nullptr;
  BatchPageHooks batch;
};

class CTopWnd : public ui::Dialog, public NoviceHost, public ProcessPageHost {
 public:
  static constexpr int kTemplate = 518;
  static constexpr int kFrame = 883;
  enum Sheet { kSourceSheet, kNoviceSheet, kProgressSheet };

  CTopWnd(CQz32Doc& doc, FormViewHooks hooks);
  ~CTopWnd() override;
  static ui::DialogTemplate make_template();

  // Creates the view and does what its first display does: the sheets,
  // the tab strips, the buttons and history entry 0.
  bool Create(ui::HWND parent);
  // A command of the table (menu or button).
  bool Command(std::uint32_t id);
  // Whether "Save Batch Job..." (866) is enabled.
  bool CanSaveJob() const;
  // The frame's side: an image loaded or none (as message 0x472), the
  // document's settings changed (a settings file opened).
  void ImageLoaded(bool loaded);
  void RefreshSettings();
  void ShowProgress(bool show) override;
  bool processing_messages() const { return processing_messages_; }

  // NoviceHost: the pages edit the view's copy.
  SettingsRecord& novice_record() override { return state_.record; }
  NoviceKept& novice_kept() override { return state_.kept; }
  ui::HWND main_window() const override { return hooks_.main; }
  // ProcessPageHost.
  void CancelRun() override;
  bool KeepsProgressShown() const override { return processing_messages_; }
  void SetIdle() override;

  // What the view shows.
  Sheet shown_sheet() const;
  bool settings_mode() const { return settings_mode_; }
  bool source_mode() const { return source_mode_; }
  bool advanced() const { return advanced_; }
  bool startup_picture() const { return startup_picture_; }
  // The image of each novice tab: 1 active, 0 not, -1 none.
  const std::array<int, kNoviceTabCount>& tab_images() const { return tab_images_; }
  const NoviceState& novice_state() const { return state_; }
  const SettingsHistory& history() const { return history_; }
  SettingsHistory& history() { return history_; }
  ui::Rect button_region(int id) const;
  bool button_pressed(int id) const;
  std::uint32_t background_colour() const { return RGB(190, 194, 194); }
  std::uint32_t tab_background() const { return tab_background_; }
  const ViewColours& colours() const { return colours_; }

  ResizablePropertySheet& source_sheet() { return source_; }
  ResizablePropertySheet& novice_sheet() { return novice_; }
  ResizablePropertySheet& progress_sheet() { return progress_; }
  CImageFilePage& image_page() { return *image_page_; }
  CBatchFilePage& file_page() { return file_page_; }
  CBatchScanPage& scan_page() { return scan_page_; }
  ProcessPage& process_page() { return process_page_; }
  NovicePage& novice_page(int tab) { return *novice_pages_[static_cast<size_t>(tab)]; }

 protected:
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;
  ui::LRESULT OnCommand(unsigned id, unsigned code) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void show_source(int page = -1);
  void show_novice();
  void show_sheet(ResizablePropertySheet& sheet);
  void press(int id, bool pressed);
  void enhance();
  void undo();
  void after_enhance();
  void send_enhance();
  bool advanced_check();
  void select_novice(int tab);
  void copy_to_pages(bool simplify);
  void refresh_tab_images();
  void page_changed(ui::LPARAM page);
  void open_batch_job();
  void save_batch_job();
  void reset_batch();
  void set_processing_messages(bool on);
  void default_settings();
  void recompute_colours();

  CQz32Doc& doc_;
  FormViewHooks hooks_;
  struct NoScanners : ScannerListHost {
    bool FillScannerList(std::vector<std::string>*, int*) override { return false; }
    void ChooseScanner(int) override {}
  } no_scanners_;
  ResizablePropertySheet source_{"source"};
  ResizablePropertySheet novice_{"novice"};
  ResizablePropertySheet progress_{"progress"};
  std::unique_ptr<CImageFilePage> image_page_;
  CBatchFilePage file_page_;
  CBatchScanPage scan_page_;
  std::vector<std::unique_ptr<NovicePage>> novice_pages_;
  ProcessPage process_page_;
  TabStrip source_tabs_, novice_tabs_, progress_tabs_;

  ResizablePropertySheet* active_sheet_ = &source_;
  bool settings_mode_ = false;
  bool source_mode_ = false;
  bool processing_messages_ = false;
  bool advanced_ = false;
  bool startup_picture_ = false;
  NoviceState state_;
  SettingsHistory history_;
  std::array<int, kNoviceTabCount> tab_images_{};
  ViewColours colours_;
  std::uint32_t tab_background_ = 0;
};

}  // namespace qz::app
