// ViewDisplay: one image shown in one window. It opens the image (or a
// page of it) through the wrappers, sets up the window's geometry, colour
// format and palette, keeps the scroll bars in step, turns mouse drags
// into panning, rubber-band selection and zoom-to-rectangle, and carries
// the image's annotations. Every operation returns 1, or -1 with the
// failing step's code as the last error (and its text).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "display/view/annotations.h"
#include "display/view/image_wrapper.h"
#include "display/view/window_host.h"

namespace qzd {

// Mouse buttons and modes.
enum MouseButton : int32_t { kButton1 = 8192, kButton2 = 8193, kButton3 = 8194 };
enum MouseMode : int32_t {
  kMouseNone = 0,
  kMousePan = 1,
  kMouseMagnifier = 2,
  kMouseSelect = 3,
  kMouseSelectDropTiny = 4,
  kMouseZoomRect = 5,
  kMouseMagnifierCross = 11,
};
// Palette modes.
enum PaletteMode : int32_t { kPaletteImageA = 4096, kPaletteImage = 4097, kPaletteImageB = 4098, kPaletteSystem = 4099 };
// The 16-bit colour formats.
int32_t colour_format_of(uint16_t red, uint16_t green, uint16_t blue);

// Picks the magnifier's form of the constructor.
struct MagnifierView {};

class ViewDisplay {
 public:
  ViewDisplay();
  // The magnifier's private view: a copy of `shown`'s image (its wrapper
  // copied) that never asks to save annotations. A failed copy holds no
  // image; its wrapper keeps the code.
  ViewDisplay(const ViewDisplay& shown, MagnifierView);
  ~ViewDisplay();
  ViewDisplay(const ViewDisplay&) = delete;
  ViewDisplay& operator=(const ViewDisplay&) = delete;

  // ---- image
  int open_file(const char* name, WindowHost* host);
  int next_page(WindowHost* host);
  int previous_page(WindowHost* host);
  int close();
  // ---- window set-up
  int setup_window(WindowHost* host);
  int set_window_size(int32_t width, int32_t height);
  int set_resolutions(int32_t x, int32_t y);
  int set_bits(int32_t bits, int32_t planes);
  // The 16-bit colour format of a context (0 for none).
  int detect_colour_format(qz::gdi::GdiDc dc, int32_t* format);
  // ---- paint
  int paint(WindowHost* host, int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0);
  int draw_selection(WindowHost* host);
  // ---- palette
  int build_palette(qz::gdi::GdiDc dc);
  // The number of system entries that changed, or -1.
  int realise_palette(WindowHost* host, bool background);
  int use_image_palette(WindowHost* host);
  // ---- zoom and scroll
  int zoom_in(WindowHost* host, int32_t amount);
  int zoom_out(WindowHost* host, int32_t amount);
  int fit(WindowHost* host, int method);
  int set_zoom_ratio(WindowHost* host, int32_t a, int32_t b);
  int zoom_to_rect(WindowHost* host, int32_t x, int32_t y, int32_t width, int32_t height);
  int scroll(WindowHost* host, int32_t amount, int unit, int32_t directions);
  int position(WindowHost* host, int horizontal, int vertical);
  int thumb(WindowHost* host, int bar, int32_t position);
  int rotate(WindowHost* host, int32_t rotation);
  int update_scroll_bars(WindowHost* host);
  // ---- mouse
  int mouse_down(WindowHost* host, int32_t x, int32_t y, int32_t button);
  int mouse_move(WindowHost* host, int32_t x, int32_t y, int32_t button);
  int mouse_up(WindowHost* host, int32_t x, int32_t y, int32_t button);
  int set_mouse_mode(int32_t button, int32_t mode);
  void set_confine(bool confine) { confine_ = confine; }
  // ---- blank
  int blank(WindowHost* host);
  // ---- annotations
  int add_annotation(int32_t level, const AnnotationRecord& record);
  int load_annotations();
  int save_annotations();
  int delete_annotations();
  AnnotationSet* annotations() { return annotations_.get(); }
  bool annotations_changed() const { return annotations_ && annotations_->changed(); }
  void set_read_only(bool read_only) { read_only_ = read_only; }

  // ---- state
  ImageWrapper& wrapper() { return wrapper_; }
  int last_error() const { return last_error_; }
  const std::string& error_text() const { return error_text_; }
  void set_scroll_mode(int32_t mode) { scroll_mode_ = mode; }
  void set_palette_mode(int32_t mode) { palette_mode_ = mode; }
  int32_t palette_mode() const { return palette_mode_; }
  qz::gdi::GdiPalette palette() const { return palette_; }
  void set_zoom_step(int32_t step) { zoom_step_ = step; }
  void set_paint_enabled(bool on) { paint_enabled_ = on; }
  bool blank_shown() const { return blank_; }
  int32_t button_down() const { return button_down_; }
  // The magnifier: the lens rectangle in window pixels while it is shown.
  bool lens_shown() const { return lens_ != nullptr; }
  qz::gdi::GdiRect lens_rect() const;
  int32_t lens_width() const { return lens_width_; }
  int32_t lens_height() const { return lens_height_; }
  // The zoom factor (per thousand) of an amount.
  int32_t zoom_factor(int32_t amount) const;
  std::time_t (*now)(std::time_t*) = std::time;

 private:
  int fail(int code);
  int ok() { return 1; }
  int ask_to_save(WindowHost* host);
  int install_callbacks();
  int after_new_image(WindowHost* host);
  int repaint(WindowHost* host);
  int scroll_window(WindowHost* host);
  void release_drag(WindowHost* host);
  int free_image();
  // The magnifier (magnifier.cpp).
  struct Lens;
  int lens_down(WindowHost* host, int32_t x, int32_t y, bool crosshair);
  int lens_move(int32_t x, int32_t y);
  int lens_up();
  int configure_lens_view(Lens& lens);
  int paint_lens(Lens& lens, int32_t x, int32_t y);

  bool paint_enabled_ = true, blank_ = false, first_paint_ = false;
  int last_error_ = 0;
  std::string error_text_;
  qz::gdi::GdiPalette palette_;
  int32_t palette_mode_ = kPaletteSystem;
  ImageWrapper wrapper_;
  std::array<int32_t, 3> modes_{};
  int32_t button_down_ = 0;
  bool confine_ = true;
  int32_t zoom_step_ = 50;
  int32_t last_x_ = 0, last_y_ = 0;
  int32_t requested_width_ = 0, requested_height_ = 0;
  bool size_requested_ = false;
  int32_t scroll_mode_ = 3;
  int32_t window_bits_ = 0;
  std::unique_ptr<AnnotationSet> annotations_;
  bool read_only_ = false;
  // The lens: its size, the multipliers of the zoom ratio's two terms for
  // the magnified picture, and its state while a button holds it.
  int32_t lens_width_ = 200, lens_height_ = 100;
  int32_t ratio_first_multiplier_ = 1, ratio_second_multiplier_ = 3;
  std::unique_ptr<Lens> lens_;
};

// Gives an image the display's system palette (the entries a window of 8
// bits or fewer draws with).
int give_system_palette(ImageWrapper& wrapper, qz::gdi::GdiDc dc);

}  // namespace qzd
