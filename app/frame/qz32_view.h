// One image pane of the main frame: a `ViewWindow` whose messages and the
// frame's commands become calls on its `ViewDisplay` (open, fit, zoom,
// rotate, page, scroll, mouse and keys, print), with the click coordinates
// written into the frame's status panes. With the document's synchronise
// flag set, every scroll, zoom, mouse and key action reaches the partner
// pane first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/view_host/view_host.h"
#include "platform/ui/command.h"
#include "platform/ui/services.h"

namespace qz::app {

class CQz32View;

// The frame as a pane sees it (the main frame implements it).
class ViewFrameSide {
 public:
  virtual ~ViewFrameSide() = default;
  virtual void set_status_pane(std::uint32_t id, const std::string& text) = 0;
  // The other pane (null when there is none).
  virtual CQz32View* partner_of(const CQz32View& view) = 0;
  // The document's synchronise flag.
  virtual bool synchronise() const = 0;
  virtual bool filter_mode() const = 0;
  // The context menu resource 526 (its first submenu is the pane's menu).
  virtual std::unique_ptr<ui::Menu> load_context_menu() = 0;
  // Shows a popup menu; the command chosen, 0 for none.
  virtual std::uint32_t track_popup(ui::Menu& menu, int x, int y) = 0;
  // A command chosen in the pane's context menu, routed as the frame's.
  virtual void run_command(std::uint32_t id) = 0;
  // A dropped file: the document opens it by its kind.
  virtual void open_dropped(const std::string& path) = 0;
};

// What "Image Properties" shows of a pane.
struct ImageInfo {
  std::string file_name = "No Image Open";
  std::int64_t file_size = 0;
  std::int32_t width = 0, height = 0, xres = 0, yres = 0, pages = 0, current_page = 0;
};

class CQz32View : public ViewWindow {
 public:
  // Status panes and mouse-mode commands.
  static constexpr std::uint32_t kPanePoint = 118, kPaneDistance = 119, kPaneCursor = 121;
  static constexpr std::uint32_t kModeZoomSelect = 146, kModeMagnifier = 112, kModePan = 115, kModePointer = 129;
  static constexpr std::uint32_t kScaleToGray = 104, kContextMenu = 526;
  static constexpr int kArrowCursor = 32512;

  explicit CQz32View(ViewFrameSide& frame) : frame_(frame) {}

  // Opens `path` (empty clears the pane): 1, or the display's result.
  int open(const std::string& path);
  bool has_image() const { return loaded_; }

  // Zoom and view commands (each leaves arrow-key mode).
  void zoom_in();
  void zoom_out();
  void zoom_in_upper_left();
  void fit_whole();
  void one_to_one();  // also enters arrow-key mode
  void rotate(bool right);

  // Pages, counted from 0; a page outside the image shows "Invalid page
  // number.".
  void next_page();
  void previous_page();
  void go_to_page(std::int32_t page);
  std::int32_t page_count();
  std::int32_t current_page();

  // Mouse mode by its command id (146, 112, 115, 129).
  void set_mouse_mode(std::uint32_t command);
  std::uint32_t mouse_mode() const { return mouse_mode_; }
  void set_scale_to_gray(bool on);
  bool scale_to_gray() const { return scale_to_gray_; }
  bool arrow_key_mode() const { return arrow_keys_; }
  void set_ready(bool ready) { ready_ = ready; }

  // The first dropped file goes to the document.
  void drop_files(ui::HDROP drop);
  ImageInfo image_info();
  // One image page per printed page, drawn at the printer's resolution;
  // false when the printer failed.
  bool print(ui::PrinterContext& printer, const std::string& document);
  // The measuring point (image coordinates of the last click).
  std::int32_t last_x() const { return last_x_; }
  std::int32_t last_y() const { return last_y_; }

  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  // A message handled here; `from_partner` keeps it from going back.
  ui::LRESULT act(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp, bool from_partner);
  bool key(std::uint32_t vk, bool from_partner);
  void scroll_bar(bool horizontal, unsigned code, int thumb);
  void context_menu(int x, int y);
  CQz32View* synced_partner();
  bool image_point(int x, int y, std::int32_t* ix, std::int32_t* iy);
  void show_cursor_point(int x, int y);
  void apply_drawing_mode();
  void after_page(int result);
  void leave_arrow_keys() { arrow_keys_ = false; }

  ViewFrameSide& frame_;
  bool loaded_ = false;
  std::uint32_t mouse_mode_ = kModeMagnifier;
  bool arrow_keys_ = false;
  bool scale_to_gray_ = false;
  bool ready_ = true;
  std::int32_t last_x_ = 0, last_y_ = 0;
};

}  // namespace qz::app
