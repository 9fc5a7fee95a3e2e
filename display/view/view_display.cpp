/*
 * Keeps one window in step with one image: scale, scroll and selection live in wrapper_, and the
 * methods here change them there and then bring the window into line. Opening an image or turning
 * a page settles changed annotations, loads the new ones, builds the palette, sets the window
 * parameters, paints and sets the scroll bars. Zooms end in a full repaint, while scrolls and pans
 * shift the pixels already shown and redraw the uncovered strips. Mouse drags run from mouse_down
 * through mouse_move to mouse_up, tied together by button_down_. build_palette,
 * detect_colour_format and some private helpers return an engine code, with kOk for success, not 1
 * or -1.
 */
#include "display/view/view_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "display/engine/test_hooks.h"
#include "display/view/entries.h"
#include "display/view/magnifier.h"
#include "display/view/scale.h"

namespace qzd {
namespace gdi = qz::gdi;
namespace {

// The 16-bit words a display stores for pure red, green and blue, which are also the bit masks of
// the three channels.
struct FormatRow {
  uint16_t red, green, blue;
  int32_t format;
};
// Told apart by bits per channel: 6100 is 5-5-5, 6102 is 5-6-5, 6104 is 6-6-4, 6101 is 6-5-5 and
// 6103 is 5-5-6.
constexpr FormatRow kFormats[] = {
    {0x7C00, 0x03E0, 0x001F, 6100}, {0xF800, 0x07E0, 0x001F, 6102}, {0xFC00, 0x03F0, 0x000F, 6104},
    {0xFC00, 0x03E0, 0x001F, 6101}, {0xF800, 0x07C0, 0x003F, 6103},
};

// A device context held for a scope.
struct HostDc {
  WindowHost* host;
  gdi::GdiDc dc;
  // A null host gives an empty context, and the destructor then leaves the host alone, so holding
  // one without a host is allowed.
  explicit HostDc(WindowHost* h) : host(h), dc(h ? h->get_dc() : gdi::GdiDc{}) {}
  ~HostDc() {
    if (dc) host->release_dc(dc);
  }
  HostDc(const HostDc&) = delete;
  HostDc& operator=(const HostDc&) = delete;
};

}  // namespace

// All three words must match a row exactly; 0xF800, 0x07E0, 0x001F gives 6102, and an unknown mix
// gives 0, which setup_window takes as no format to set.
int32_t colour_format_of(uint16_t red, uint16_t green, uint16_t blue) {
  for (const FormatRow& f : kFormats)
    if (f.red == red && f.green == green && f.blue == blue) return f.format;
  return 0;
}

ViewDisplay::ViewDisplay() = default;

// Only the wrapper is copied. The palette, the annotations and the drag state start empty, so
// nothing owned by the shown view is deleted twice.
ViewDisplay::ViewDisplay(const ViewDisplay& shown, MagnifierView) : wrapper_(shown.wrapper_), read_only_(true) {}

// With no host there is nobody to ask, so annotations still marked as changed are dropped here;
// save them before the view goes. The annotation set was built on the wrapper's handle and is
// released before the wrapper.
ViewDisplay::~ViewDisplay() {
  lens_.reset();
  ask_to_save(nullptr);
  annotations_.reset();
  if (palette_) gdi::DeleteObject(palette_);
}

// Records the code and returns -1 so that a caller can write return fail(code). The text is
// cleared first and stays empty when the lookup fails, so it never belongs to an earlier code.
// ok() does not reset last_error_, which therefore has a meaning only after a -1.
int ViewDisplay::fail(int code) {
  last_error_ = code;
  error_text_.clear();
  if (code == 0) return -1;
  char text[60];
  int32_t length = 0;
  if (qzd::error_text(code, text, &length, int32_t(sizeof text)) == kOk) error_text_.assign(text, size_t(length));
  return -1;
}

// ---------------------------------------------------------------- image

int ViewDisplay::ask_to_save(WindowHost* host) {
  // Returns an engine code: kOk means the caller may go on and discard the annotations, anything
  // else is the failure of the save.
  if (!annotations_ || !annotations_->changed() || read_only_) return kOk;
  if (!host) return kOk;  // nothing to ask with
  int answer = host->message_box("Annotations have changed.  Save Changes?", "Warning", kBoxYesNo | kBoxIconWarning);
  if (answer != kAnswerYes) {
    // A refusal clears the mark, so the same changes are not asked about a second time.
    annotations_->set_changed(false);
    return kOk;
  }
  return save_annotations() == 1 ? kOk : last_error_;
}

// The annotations go before the image whose handle they were made with. Returns an engine code,
// and having no image is a success.
int ViewDisplay::free_image() {
  annotations_.reset();
  if (!wrapper_.handle()) return kOk;
  return wrapper_.free();
}

// Called after an open and after each page turn, before anything is painted.
int ViewDisplay::install_callbacks() {
  // Only the extended form: with both, the engine refuses the second and
  // every paint would fail.
  if (int code = wrapper_.core().set_rect_callbacks(draw_annotation, nullptr)) return code;
  return wrapper_.set(2038, 5500);
}

int ViewDisplay::open_file(const char* name, WindowHost* host) {
  if (!name) return fail(kNullPointer);
  if (std::strlen(name) < 1) return fail(kBadParameterValue);
  // Asked before anything is released, so a failed save leaves the old image and its annotations
  // in place.
  if (int code = ask_to_save(host)) return fail(code);
  if (palette_) {
    gdi::DeleteObject(palette_);
    palette_ = {};
  }
  // From here the old image is gone, and a failed open leaves the view without one.
  if (int code = free_image()) return fail(code);
  if (int code = wrapper_.open(name)) return fail(code);
  blank_ = false;
  try {
    test_hooks::AllocationFault::point();
    annotations_ = std::make_unique<AnnotationSet>(wrapper_.handle());
  } catch (const std::bad_alloc&) {
    // The image stays open but without an annotation set, so add_annotation and load_annotations
    // then fail with kBadHandle.
    return fail(kNoMemory);
  }
  if (int code = install_callbacks()) return fail(code);
  // Only a positive code stops the open; a negative one is let through, while load_annotations
  // fails on any code but 0.
  if (int code = load_page_annotations(*annotations_); code > 0) return fail(code);
  annotations_->set_changed(false);
  // Without a window the image gets a nominal one of 200 x 200 pixels at 100 pixels an inch, and
  // nothing is drawn.
  if (!host) {
    for (auto [n, v] : {std::pair{kParWindowWidth, 200}, {kParWindowHeight, 200}, {kParWindowXRes, 100},
                        {kParWindowYRes, 100}})
      if (int code = wrapper_.set(n, v)) return fail(code);
    return ok();
  }
  return after_new_image(host);
}

int ViewDisplay::after_new_image(WindowHost* host) {
  {
    // The block gives the context back before setup_window and the later steps take their own.
    HostDc dc(host);
    if (int code = build_palette(dc.dc)) return fail(code);
  }
  if (setup_window(host) != 1) return -1;
  // The result is a count of changed entries, so 0 is a success here and only a negative value
  // stops the sequence.
  if (realise_palette(host, false) < 0) return -1;
  if (paint(host) != 1) return -1;
  return update_scroll_bars(host);
}

int ViewDisplay::next_page(WindowHost* host) {
  // Must come before the page turn, because the annotations held belong to the page being left.
  if (int code = ask_to_save(host)) return fail(code);
  if (int code = wrapper_.page(kPageNext)) return fail(code);
  if (int code = install_callbacks()) return fail(code);
  // The set is kept and refilled: it is emptied first so that the old page's annotations do not
  // mix with the new page's. A failure here leaves the image already on the new page.
  if (delete_annotations() != 1 || load_annotations() != 1) return -1;
  return host ? after_new_image(host) : ok();
}

int ViewDisplay::previous_page(WindowHost* host) {
  if (int code = ask_to_save(host)) return fail(code);
  if (int code = wrapper_.page(kPagePrevious)) return fail(code);
  if (int code = install_callbacks()) return fail(code);
  if (delete_annotations() != 1 || load_annotations() != 1) return -1;
  return host ? after_new_image(host) : ok();
}

// Changed annotations are discarded without a question, so save them first if they matter.
int ViewDisplay::close() {
  if (int code = free_image()) return fail(code);
  return ok();
}

// ---------------------------------------------------------------- window set-up

int ViewDisplay::detect_colour_format(gdi::GdiDc dc, int32_t* format) {
  // Finds the format by experiment: pure red, green and blue are drawn in turn on a 1 x 1 bitmap
  // and the stored words read back. A display that is not 16 bits in one plane gives kOk with
  // format 0, as does a layout missing from the table.
  if (!format) return kNullPointer;
  *format = 0;
  if (!(gdi::GetDeviceCaps(dc, gdi::RASTERCAPS) & gdi::RC_BITBLT)) return kCannotBitblt;
  if (gdi::GetDeviceCaps(dc, gdi::BITSPIXEL) != 16 || gdi::GetDeviceCaps(dc, gdi::PLANES) != 1) return kOk;
  gdi::GdiDc memory = gdi::CreateCompatibleDC(dc);
  if (!memory) return kCannotCreateDc;
  gdi::GdiBitmap bitmap = gdi::CreateBitmap(1, 1, 1, 16, nullptr);
  if (!bitmap) {
    gdi::DeleteDC(memory);
    return kCannotCreateBitmap;
  }
  int code = kOk;
  // A memory context can draw on the bitmap only while it is selected; the former object is kept
  // to be put back before the bitmap is deleted.
  gdi::GdiObject old = gdi::SelectObject(memory, bitmap);
  uint16_t words[3] = {};
  if (!old) {
    code = kCannotCreateBitmap;
  } else {
    const uint32_t pure[3] = {gdi::rgb(255, 0, 0), gdi::rgb(0, 255, 0), gdi::rgb(0, 0, 255)};
    for (int i = 0; i < 3 && !code; ++i) {
      uint8_t bytes[2] = {};
      // SetPixel reports failure as 0xFFFFFFFF. The first failure sets the code, which ends the
      // loop and keeps the format at 0.
      if (gdi::SetPixel(memory, 0, 0, pure[i]) == 0xFFFFFFFFu || gdi::GetBitmapBits(bitmap, 2, bytes) != 2)
        code = kCannotCreateBitmap;
      // The low byte comes first: bytes 0xE0, 0x07 for green give 0x07E0.
      words[i] = uint16_t(bytes[0] | bytes[1] << 8);
    }
    gdi::SelectObject(memory, old);
  }
  gdi::DeleteDC(memory);
  gdi::DeleteObject(bitmap);
  if (!code) *format = colour_format_of(words[0], words[1], words[2]);
  return code;
}

// Passes the window's size, depth and resolution to the engine, then the colour format and the
// scales. apply_scale comes last because it validates and bounds the scales and scroll positions
// against the values set before it.
int ViewDisplay::setup_window(WindowHost* host) {
  if (!host) return fail(kNullPointer);
  HostDc dc(host);
  if (!dc.dc) return fail(kCannotCreateDc);
  gdi::GdiRect client = host->client_rect();
  // A size given to set_window_size takes the place of the client area.
  int32_t width = size_requested_ ? requested_width_ : client.right - client.left;
  int32_t height = size_requested_ ? requested_height_ : client.bottom - client.top;
  window_bits_ = gdi::GetDeviceCaps(dc.dc, gdi::BITSPIXEL);
  const std::pair<int, int32_t> values[] = {
      {kParWindowWidth, width},
      {kParWindowHeight, height},
      {2106, window_bits_},
      {2107, gdi::GetDeviceCaps(dc.dc, gdi::PLANES)},
      {kParWindowXRes, gdi::GetDeviceCaps(dc.dc, gdi::LOGPIXELSX)},
      {kParWindowYRes, gdi::GetDeviceCaps(dc.dc, gdi::LOGPIXELSY)},
  };
  for (auto [n, v] : values)
    if (int code = wrapper_.set(n, v)) return fail(code);
  int32_t format = 0;
  if (int code = detect_colour_format(dc.dc, &format)) return fail(code);
  if (format)
    if (int code = wrapper_.set(2116, format)) return fail(code);
  // An image not scaled yet is shown 1:1.
  for (int n : {kParScaleX, kParScaleY}) {
    int32_t scale = 0;
    if (int code = wrapper_.get(n, &scale)) return fail(code);
    if (scale <= 0)
      if (int code = wrapper_.set(n, 2048)) return fail(code);
  }
  if (int code = apply_scale(wrapper_.handle())) return fail(code);
  return ok();
}

// The size is remembered as well as set, so that a later setup_window does not put the client area
// back. The scales and scroll positions are not normalised here.
int ViewDisplay::set_window_size(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return fail(kBadParameterValue);
  requested_width_ = width;
  requested_height_ = height;
  size_requested_ = true;
  if (int code = wrapper_.set(kParWindowWidth, width)) return fail(code);
  if (int code = wrapper_.set(kParWindowHeight, height)) return fail(code);
  return ok();
}

// These last until the next setup_window, which sets the display's own resolutions again.
int ViewDisplay::set_resolutions(int32_t x, int32_t y) {
  if (x <= 0 || y <= 0) return fail(kBadParameterValue);
  if (int code = wrapper_.set(kParWindowXRes, x)) return fail(code);
  if (int code = wrapper_.set(kParWindowYRes, y)) return fail(code);
  return ok();
}

int ViewDisplay::set_bits(int32_t bits, int32_t planes) {
  if (bits <= 0 || planes <= 0) return fail(kBadParameterValue);
  // More than 8 bits makes build_palette skip its work. setup_window replaces the value with the
  // display's depth.
  window_bits_ = bits;
  if (int code = wrapper_.set(2106, bits)) return fail(code);
  if (int code = wrapper_.set(2107, planes)) return fail(code);
  return ok();
}

// ---------------------------------------------------------------- paint

int ViewDisplay::paint(WindowHost* host, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!host) return fail(kNullPointer);
  HostDc dc(host);
  WindowTarget target;
  target.target = dc.dc;
  if (int code = wrapper_.paint(&target, x, y, width, height)) return fail(code);
  first_paint_ = true;
  return ok();
}

int ViewDisplay::draw_selection(WindowHost* host) {
  if (!host) return fail(kNullPointer);
  HostDc dc(host);
  WindowTarget target;
  target.target = dc.dc;
  if (int code = wrapper_.draw_selection(&target)) return fail(code);
  return ok();
}

// Goes through the host's own paint cycle instead of drawing directly. With painting disabled or
// no host it does nothing and still succeeds.
int ViewDisplay::repaint(WindowHost* host) {
  if (paint_enabled_ && host) {
    host->invalidate(nullptr);
    host->update();
  }
  return ok();
}

// ---------------------------------------------------------------- palette

int ViewDisplay::build_palette(gdi::GdiDc dc) {
  int32_t size = gdi::GetDeviceCaps(dc, gdi::SIZEPALETTE);
  // SIZEPALETTE is trusted only when it is 256; otherwise the number of colours decides.
  if (size != 256) size = gdi::GetDeviceCaps(dc, gdi::NUMCOLORS);
  // These displays need no palette of 256 or fewer entries from here. The return is a success and
  // leaves palette_ as it was.
  if (size == 16 || window_bits_ > 8 || gdi::GetDeviceCaps(dc, gdi::BITSPIXEL) > 8 || size <= 0 || size > 256)
    return kOk;
  int32_t colours = 0;
  // The image may not need more entries than the display has: 256 colours on a display of 20
  // entries are refused.
  if (wrapper_.handle() && wrapper_.get(kParPaletteSize, &colours) == kOk && size < colours) return kPaletteTooSmall;
  std::vector<uint32_t> entries(size_t(size), 0);
  if (palette_mode_ == kPaletteSystem) {
    if (gdi::GetSystemPaletteEntries(dc, 0, size, entries.data()) != size) return kBadPaletteType;
  } else if (palette_mode_ >= kPaletteImageA && palette_mode_ <= kPaletteImageB) {
    // The image modes 4096 to 4098 deliver three integers an entry, so entry 2 is read from places
    // 6, 7 and 8.
    std::vector<int32_t> rgb(size_t(size) * 3);
    if (int code = wrapper_.palette(0, size, palette_mode_, rgb.data())) return code;
    for (size_t i = 0; i < entries.size(); ++i)
      entries[i] = gdi::rgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  } else {
    return kBadPaletteType;
  }
  gdi::GdiPalette fresh = gdi::CreatePalette(entries);
  if (!fresh) return kNoMemory;
  // The old palette is deleted only once the new one exists, so every failure above leaves the
  // view with the palette it had.
  if (palette_) gdi::DeleteObject(palette_);
  palette_ = fresh;
  return kOk;
}

int ViewDisplay::realise_palette(WindowHost* host, bool background) {
  if (!host) return fail(kNullPointer);
  // No palette means nothing to realise, which counts as 0 changes and not as an error.
  if (!palette_) return 0;
  int changed = 0;
  {
    HostDc dc(host);
    gdi::GdiPalette old = gdi::SelectPalette(dc.dc, palette_, background);
    if (!old) return fail(kBadPaletteType);
    changed = gdi::RealizePalette(dc.dc);
    // Put back before the result is checked, so the context is returned as it was found on the
    // failing path too.
    gdi::SelectPalette(dc.dc, old, background);
    if (changed < 0) return fail(kBadPaletteType);
    // The engine draws with what the display now holds.
    if (changed > 0 && wrapper_.handle())
      if (int code = give_system_palette(wrapper_, dc.dc)) return fail(code);
  }
  // Done after the block has released the context, and only when entries changed, since the pixels
  // on screen were drawn for the old ones.
  if (changed > 0) repaint(host);
  return changed;
}

// Splits each entry into red, green and blue from the low byte up and drops the top byte:
// 0x00FF8000 becomes 0, 128, 255. The size is set before the entries are handed over.
int give_system_palette(ImageWrapper& wrapper, gdi::GdiDc dc) {
  std::vector<uint32_t> sys(256);
  int n = gdi::GetSystemPaletteEntries(dc, 0, 256, sys.data());
  // A display without a system palette reports no entries; the image then keeps what it has, and
  // that is not an error.
  if (n <= 0) return kOk;
  std::vector<int32_t> rgb;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) rgb.push_back(int32_t((sys[size_t(i)] >> (8 * k)) & 0xFF));
  if (int code = wrapper.set(kParWindowPaletteSize, n)) return code;
  return set_window_palette_entries(wrapper.handle(), 0, n, rgb.data(), 6700);
}

// Only builds the palette; realise_palette must follow for the display to use it. The mode stays
// changed even when the build fails.
int ViewDisplay::use_image_palette(WindowHost* host) {
  palette_mode_ = kPaletteImage;
  HostDc dc(host);
  if (int code = build_palette(dc.dc)) return fail(code);
  return ok();
}

// ---------------------------------------------------------------- zoom and scroll

int32_t ViewDisplay::zoom_factor(int32_t amount) const {
  if (amount < 1 || amount > 999) amount = zoom_step_;
  // Works out as 1000 + 10 x amount: 50 gives (250 + 500) x 2 = 1500, one and a half times. An
  // amount outside 1 to 999 stands for the zoom step.
  return (amount * 5 + 500) * 2;
}

int ViewDisplay::zoom_in(WindowHost* host, int32_t amount) {
  int code = wrapper_.zoom_factor(zoom_factor(amount));
  // kZoomUnchanged is not a failure; the bars and the window are still refreshed.
  if (code && code != kZoomUnchanged) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

int ViewDisplay::zoom_out(WindowHost* host, int32_t amount) {
  // The reciprocal in thousandths: 50 gives 1000000 / 1500 = 666. The division rounds down, so
  // zooming in and out again need not return to exactly the same scale.
  int code = wrapper_.zoom_factor(1000000 / zoom_factor(amount));
  if (code && code != kZoomUnchanged) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

// A new scale changes the whole picture, so the window is repainted and not scrolled. The bars
// come first, as they are computed from the state the wrapper has just changed.
int ViewDisplay::fit(WindowHost* host, int method) {
  if (int code = wrapper_.fit(method)) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

int ViewDisplay::set_zoom_ratio(WindowHost* host, int32_t a, int32_t b) {
  if (a <= 0 || b <= 0) return fail(kBadParameterValue);
  if (int code = wrapper_.zoom_ratio(a, b)) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

int ViewDisplay::zoom_to_rect(WindowHost* host, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (int code = wrapper_.zoom_rect(x, y, width, height)) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

int ViewDisplay::rotate(WindowHost* host, int32_t rotation) {
  if (int code = wrapper_.rotate(rotation)) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

// Turns the engine's scroll range into the host's range, page and position for each axis. Mode 1
// sends fixed values and does not ask the engine.
int ViewDisplay::update_scroll_bars(WindowHost* host) {
  if (!host) return ok();
  if (scroll_mode_ == 1) {
    host->set_scroll_bar(kBarHorizontal, 0, 1, 0, 0);
    host->set_scroll_bar(kBarVertical, 0, 1, 0, 0);
    return ok();
  }
  int32_t range[2] = {0, 0}, thumb[2] = {0, 0};
  if (int code = wrapper_.scroll_bar(range, thumb)) return fail(code);
  int64_t scaled[2] = {0, 0};
  int32_t window[2] = {0, 0}, rotation = 4100;
  {
    int32_t w = 0, h = 0, sx = 0, sy = 0, iw = 0, ih = 0;
    wrapper_.get(kParWindowWidth, &w);
    wrapper_.get(kParWindowHeight, &h);
    wrapper_.get(kParScaleX, &sx);
    wrapper_.get(kParScaleY, &sy);
    wrapper_.get(kParWidth, &iw);
    wrapper_.get(kParHeight, &ih);
    wrapper_.get(kParDisplayRotation, &rotation);
    // An odd number of quarter turns swaps the image's sides, so the height is measured along the
    // window's width.
    bool turned = rotation == 4101 || rotation == 4103;
    // Needs 64 bits: a side of 100,000 at scale 32,768 gives a product above 3 billion before the
    // division.
    scaled[0] = int64_t(turned ? ih : iw) * sx / 2048;
    scaled[1] = int64_t(turned ? iw : ih) * sy / 2048;
    window[0] = w;
    window[1] = h;
  }
  static const char* const kLines[2] = {"X pos %i, max %i, page %i\n", "Y pos %i, max %i, page %i\n"};
  for (int axis = 0; axis < 2; ++axis) {
    // Mode 2 keeps at least 1 so that it still has a range when the image does not scroll.
    int64_t n = std::max<int64_t>(range[axis] - 1, scroll_mode_ == 2 ? 1 : 0);
    int64_t page = 0, pos = thumb[axis];
    if (n != 0) {
      int64_t percent = scaled[axis] > 0 ? int64_t(window[axis]) * 100 / scaled[axis] : 100;
      if (percent > 100) percent = 99;
      // A window far smaller than the scaled image rounds down to 0 percent: 200 of 32,768 pixels
      // does. The page would then be 0 and the axis treated as not scrolling.
      if (percent <= 0) percent = 1;
      // The range is widened by the page, since a scroll bar's position stops at max - page + 1.
      // With a range of 601, a window of 200 and a scaled side of 800: n is 600, percent 25, n
      // becomes 800 and page 200, and the bar runs to 799. Its last position is 799 - 200 + 1 =
      // 600, the end of the engine's range.
      n = n * 100 / (100 - percent);
      page = percent * n / 100;
    }
    if (page <= 0 || n <= 0) {
      // Nothing to scroll: mode 2 sends 0 to 0 with a page of 1, the other modes 0 to -1 with a
      // page of 0.
      page = n = scroll_mode_ == 2 ? 1 : 0;
      pos = 0;
    }
    host->set_scroll_bar(axis, 0, int(n - 1), int(page), int(pos));
    char line[96];
    std::snprintf(line, sizeof line, kLines[axis], int(pos), int(n - 1), int(page));
    host->debug_text(line);
  }
  return ok();
}

// Moves the pixels already shown and redraws only what that uncovers. The wrapper must hold the
// new scroll position already, because the distance is read from it.
int ViewDisplay::scroll_window(WindowHost* host) {
  if (!host) return ok();
  int32_t shape = 4900;
  // A selection still on screen would be shifted along with the picture, so it is taken off first.
  if (wrapper_.get(2800, &shape) == kOk && shape != 4900) {
    wrapper_.selection_state(4900);
    draw_selection(host);
  }
  int32_t dx = 0, dy = 0;
  // When the distance is unknown or the host cannot scroll, the whole window is invalidated
  // instead.
  if (wrapper_.scroll_delta(&dx, &dy) != kOk || !host->scroll_contents(dx, dy)) {
    host->invalidate(nullptr);
    wrapper_.core().mark_painted();
    return ok();
  }
  // The strips scrolling uncovered are filled with the display's white
  // and painted again.
  gdi::GdiRect client = host->client_rect();
  int32_t w = client.right - client.left, h = client.bottom - client.top;
  std::vector<gdi::GdiRect> strips;
  // Contents moved right uncover the left edge, and moved left the right edge: in a window 200
  // wide, dx = 30 gives 0 to 30 and dx = -30 gives 170 to 200. The limits keep a move larger than
  // the window inside it.
  if (dx > 0) strips.push_back({0, 0, std::min(dx, w), h});
  if (dx < 0) strips.push_back({std::max(w + dx, 0), 0, w, h});
  if (dy > 0) strips.push_back({0, 0, w, std::min(dy, h)});
  if (dy < 0) strips.push_back({0, std::max(h + dy, 0), w, h});
  {
    HostDc dc(host);
    uint32_t white = gdi::GetNearestColor(dc.dc, gdi::rgb(255, 255, 255));
    gdi::GdiBrush brush = gdi::CreateSolidBrush(white == 0xFFFFFFFFu ? gdi::rgb(255, 255, 255) : white);
    for (const gdi::GdiRect& r : strips) {
      gdi::GdiRgn region = gdi::CreateRectRgn(r.left, r.top, r.right, r.bottom);
      if (region && brush) gdi::FillRgn(dc.dc, region, brush);
      if (region) gdi::DeleteObject(region);
    }
    if (brush) gdi::DeleteObject(brush);
  }
  // Tells the engine that the window now matches its scroll position, so the next distance is
  // counted from here.
  wrapper_.core().mark_painted();
  for (const gdi::GdiRect& r : strips) host->invalidate(&r);
  return ok();
}

int ViewDisplay::scroll(WindowHost* host, int32_t amount, int unit, int32_t directions) {
  if (int code = wrapper_.scroll_step(amount, unit, directions)) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return scroll_window(host);
}

int ViewDisplay::position(WindowHost* host, int horizontal, int vertical) {
  if (int code = wrapper_.position(horizontal, vertical)) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return scroll_window(host);
}

// The position is in the engine's range, not the widened one sent to the bar; update_scroll_bars
// keeps the two equal at both ends. The other axis is passed as 0, 0.
int ViewDisplay::thumb(WindowHost* host, int bar, int32_t position) {
  if (bar != kBarHorizontal && bar != kBarVertical) return fail(kBadParameterValue);
  int32_t range[2] = {0, 0}, thumbs[2] = {0, 0};
  if (int code = wrapper_.scroll_bar(range, thumbs)) return fail(code);
  int code = bar == kBarHorizontal ? wrapper_.thumb(kThumbHorizontal, position, range[0], 0, 0)
                                   : wrapper_.thumb(kThumbVertical, 0, 0, position, range[1]);
  if (code) return fail(code);
  if (update_scroll_bars(host) != 1) return -1;
  return scroll_window(host);
}

// ---------------------------------------------------------------- mouse

int ViewDisplay::set_mouse_mode(int32_t button, int32_t mode) {
  if (button < kButton1 || button > kButton3) return fail(kBadParameterValue);
  if (mode < 0 || (mode > 5 && mode != kMouseMagnifierCross)) return fail(kBadParameterValue);
  // Button numbers are consecutive from 8192, so 8193 uses entry 1.
  modes_[size_t(button - kButton1)] = mode;
  return ok();
}

// Undoes what mouse_down did to confine the pointer. confine_ is read at both ends, so it must not
// change during a drag.
void ViewDisplay::release_drag(WindowHost* host) {
  if (confine_ && host) {
    host->clip_cursor(nullptr);
    host->capture_mouse(false);
  }
  button_down_ = 0;
}

int ViewDisplay::mouse_down(WindowHost* host, int32_t x, int32_t y, int32_t button) {
  if (button < kButton1 || button > kButton3) return fail(kBadParameterValue);
  if (!host) return fail(kNullPointer);
  if (button_down_) return ok();  // one button at a time
  int32_t mode = modes_[size_t(button - kButton1)];
  // Checked before the handle, so a button without a mode is harmless when no image is open.
  if (mode == kMouseNone) return ok();
  if (!wrapper_.handle()) return fail(kBadHandle);
  if (mode == kMouseMagnifier || mode == kMouseMagnifierCross) {
    if (lens_down(host, x, y, mode == kMouseMagnifierCross) != 1) return -1;
    // Hidden only once the lens is up; mouse_up shows it again.
    host->show_cursor(false);
  }
  if (mode == kMouseSelect || mode == kMouseSelectDropTiny || mode == kMouseZoomRect) {
    // The drop-tiny mode leaves out this step, which takes the previous selection off the window
    // before a new one starts.
    if (mode != kMouseSelectDropTiny) {
      if (int code = wrapper_.selection_state(4900)) return fail(code);
      if (draw_selection(host) != 1) return -1;
    }
    int code = wrapper_.selection_state(mode == kMouseSelectDropTiny ? 4901 : 4902);
    if (!code) code = wrapper_.selection_start(x, y);
    // Start and end are the same point, so the drag begins with an empty selection that mouse_move
    // stretches.
    if (!code) code = wrapper_.selection_end(x, y);
    if (code) return fail(code);
    if (draw_selection(host) != 1) return -1;
  }
  last_x_ = x;
  last_y_ = y;
  // Set only after every step above has worked, so a failed press starts no drag and later moves
  // and releases are ignored.
  button_down_ = button;
  if (confine_) {
    gdi::GdiRect client = host->client_rect();
    // The host gives the client area in its own coordinates, while the cursor is confined in
    // screen coordinates, so both corners are converted.
    host->client_to_screen(&client.left, &client.top);
    host->client_to_screen(&client.right, &client.bottom);
    host->clip_cursor(&client);
    host->capture_mouse(true);
  }
  return ok();
}

int ViewDisplay::mouse_move(WindowHost* host, int32_t x, int32_t y, int32_t button) {
  if (button < kButton1 || button > kButton3) return fail(kBadParameterValue);
  if (!host) return fail(kNullPointer);
  // Moves of another button, or with no drag running, are ignored.
  if (button != button_down_) return ok();
  int32_t mode = modes_[size_t(button - kButton1)];
  if (lens_) return lens_move(x, y);
  if (mode == kMouseMagnifier || mode == kMouseMagnifierCross) return ok();  // the lens went on a failure
  if (mode == kMousePan) {
    int32_t sx = 0, sy = 0;
    int code = wrapper_.get(kParScrollX, &sx);
    if (!code) code = wrapper_.get(kParScrollY, &sy);
    // The picture follows the pointer: from 100 to 110 the scroll position falls by 10. The sum is
    // made in 64 bits and limited, as it could leave the 32-bit range.
    if (!code) code = wrapper_.set(kParScrollX, int32_t(std::clamp<int64_t>(int64_t(sx) + last_x_ - x, INT32_MIN, INT32_MAX)));
    if (!code) code = wrapper_.set(kParScrollY, int32_t(std::clamp<int64_t>(int64_t(sy) + last_y_ - y, INT32_MIN, INT32_MAX)));
    // Brings the new scroll position back within bounds before the bars and the window use it.
    if (!code) code = apply_scale(wrapper_.handle());
    if (code) return fail(code);
    // Moved on after each step, so the next move adds only its own distance.
    last_x_ = x;
    last_y_ = y;
    if (update_scroll_bars(host) != 1) return -1;
    return scroll_window(host);
  }
  if (int code = wrapper_.selection_end(x, y)) return fail(code);
  last_x_ = x;
  last_y_ = y;
  return draw_selection(host);
}

int ViewDisplay::mouse_up(WindowHost* host, int32_t x, int32_t y, int32_t button) {
  if (button < kButton1 || button > kButton3) return fail(kBadParameterValue);
  if (!host) return fail(kNullPointer);
  if (button != button_down_) return ok();
  int32_t mode = modes_[size_t(button - kButton1)];
  // Done before the steps that can fail, so the pointer is freed and the drag ended whatever
  // follows.
  release_drag(host);
  if (mode == kMouseMagnifier || mode == kMouseMagnifierCross) {
    // Shown even when the lens has already gone, to match the hiding in mouse_down.
    host->show_cursor(true);
    return lens_ ? lens_up() : ok();
  }
  // The last move has already set the result, so the release position is not used.
  if (mode == kMousePan || mode == kMouseSelect) return ok();
  int32_t sel[4] = {0, 0, 0, 0};
  if (int code = wrapper_.selection_end(x, y)) return fail(code);
  int code = wrapper_.selection(sel);
  if (code) return fail(code);
  // Both sides within -4 to 4 pixels.
  bool small = sel[2] <= 4 && sel[3] <= 4;
  if (mode == kMouseSelectDropTiny) {
    // Both sides must be small: 4 x 4 is dropped, but a thin 3 x 200 selection stays.
    if (!small) return ok();
    if (int c = wrapper_.selection_state(4900)) return fail(c);
    return draw_selection(host);
  }
  // Zoom to the rectangle unless it is tiny; the selection goes.
  if (int c = wrapper_.selection_state(4900)) return fail(c);
  if (draw_selection(host) != 1) return -1;
  if (!small)
    if (int c = wrapper_.zoom_rect(sel[0], sel[1], sel[2], sel[3])) return fail(c);
  if (update_scroll_bars(host) != 1) return -1;
  return repaint(host);
}

// ---------------------------------------------------------------- blank

int ViewDisplay::blank(WindowHost* host) {
  // Frees the image without asking about annotations, then fills the client area with one colour.
  if (!host) return fail(kNullPointer);
  if (int code = free_image()) return fail(code);
  blank_ = true;
  host->set_scroll_bar(kBarHorizontal, 0, 1, 0, 0);
  host->set_scroll_bar(kBarVertical, 0, 1, 0, 0);
  // White stays in force for any part that the parameters do not supply.
  int32_t r = 255, g = 255, b = 255;
  get_parameter(0, 2113, &r);
  get_parameter(0, 2114, &g);
  get_parameter(0, 2115, &b);
  HostDc dc(host);
  gdi::GdiRect client = host->client_rect();
  gdi::GdiBrush brush = gdi::CreateSolidBrush(gdi::rgb(r, g, b));
  if (!brush) return fail(kFillError);
  gdi::GdiObject old = gdi::SelectObject(dc.dc, brush);
  bool painted = old && gdi::PatBlt(dc.dc, 0, 0, client.right - client.left, client.bottom - client.top, gdi::PATCOPY);
  // A brush still selected in a context cannot be deleted, so the old one goes back first.
  if (old) gdi::SelectObject(dc.dc, old);
  gdi::DeleteObject(brush);
  return painted ? ok() : fail(kFillError);
}

// ---------------------------------------------------------------- annotations

int ViewDisplay::add_annotation(int32_t level, const AnnotationRecord& record) {
  if (!annotations_) return fail(kBadHandle);
  if (int code = annotations_->add(level, record)) return fail(code);
  // Marked only after the add has worked, so that ask_to_save offers to keep it.
  annotations_->set_changed(true);
  return ok();
}

// Does not empty the set, so page turns call delete_annotations first. The changed mark is cleared
// even on a failure, so a partly loaded page is not offered for saving.
int ViewDisplay::load_annotations() {
  if (!annotations_) return fail(kBadHandle);
  int code = load_page_annotations(*annotations_);
  annotations_->set_changed(false);
  return code ? fail(code) : ok();
}

int ViewDisplay::save_annotations() {
  if (!annotations_) return fail(kBadHandle);
  // The time comes through a replaceable function pointer. A failed save keeps the changed mark,
  // so the question comes up again.
  int code = save_page_annotations(*annotations_, now(nullptr));
  if (code) return fail(code);
  annotations_->set_changed(false);
  return ok();
}

// Having no set is a success. The changed mark is not cleared here; on a page turn the load that
// follows does it.
int ViewDisplay::delete_annotations() {
  if (!annotations_) return ok();
  if (int code = annotations_->delete_all()) return fail(code);
  return ok();
}

}  // namespace qzd
