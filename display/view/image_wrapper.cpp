/*
 * Turns calls on an image object into calls of the library's handle-based functions, passing every
 * outcome back as an int code in which zero means success. A call goes through two layers: the
 * outer one rejects bad arguments, the inner one looks for a handle, may check a range of its own,
 * then makes the library call. Each layer stores the code it returns, so an argument refused
 * outside leaves the inner result as it was, and a call made straight through core() leaves the
 * outer one unchanged. An image has to be created, opened, adopted or copied in before the calls
 * that need a handle can succeed. The handle belongs to the core, which releases it on
 * destruction.
 */
#include "display/view/image_wrapper.h"

#include <cstring>

#include "display/engine/detect.h"
#include "display/view/duplicate.h"
#include "display/view/entries.h"
#include "display/view/geometry.h"
#include "display/view/palettes.h"
#include "display/view/rect_list.h"
#include "display/view/rects.h"
#include "display/view/scale.h"

namespace qzd {

// ---------------------------------------------------------------- ImageCore

ImageCore::~ImageCore() {
  // Nobody can receive a code from a destructor, so the outcome of free_image is dropped and the
  // painted record goes first whatever happens. free() does it the other way round, because there
  // a failed release must leave everything in place.
  if (handle_) {
    forget_painted(handle_);
    free_image(handle_);
  }
}

// Refuses to replace an image already held, since overwriting handle_ would lose the old one
// without freeing it. The handle is stored on success alone, so a failed call leaves the core
// empty and ready for another try.
int ImageCore::create(int method, int32_t width, int32_t height, const int32_t* params) {
  if (handle_) return done(kBadHandle);
  if (method < kTypePlain || method > kTypePlain3) return done(kBadParameterValue);
  if ((method == 3502 || method == 3503) && (width <= 0 || height <= 0)) return done(kBadParameterValue);
  // For the other methods the caller's size is dropped: method 3501 with 640 by 480 reaches
  // create_image as 0 by 0, and any size must then come from params.
  int32_t columns = method == 3502 || method == 3503 ? width : 0, rows = method == 3502 || method == 3503 ? height : 0;
  Handle h = 0;
  int code = create_image(method, columns, rows, &h, params);
  if (!code) handle_ = h;
  return done(code);
}

// Like create(), works on an empty core and stores the handle on success alone. Names shorter than
// two characters are refused before the library is asked.
int ImageCore::open(const char* name, uint32_t length) {
  if (handle_) return done(kBadHandle);
  if (!name || length < 2) return done(kBadParameterValue);
  Handle h = 0;
  int code = open_image(name, length, &h, nullptr);
  if (!code) handle_ = h;
  return done(code);
}

// If the old image cannot be freed, its code is returned, the old handle stays and h is not taken,
// so h is still the caller's to free. Once taken, h is freed by free() or the destructor. Passing
// 0 just empties the core.
int ImageCore::adopt(Handle h) {
  if (handle_) {
    if (int code = free()) return code;
  }
  handle_ = h;
  return done(kOk);
}

int ImageCore::copy_of(const ImageCore& other) {
  if (handle_ || !other.handle_) return done(kBadHandle);
  // Pairs of parameter number and value, closed by kParListEnd. The values are this core's blank
  // defaults, not the other's, so they have to be set before the copy is made.
  const int32_t defaults[] = {kParWindowWidth, blank_width, kParWindowHeight, blank_height,
                              kParWindowXRes,  blank_xres,  kParWindowYRes,   blank_yres, kParListEnd};
  Handle h = 0;
  int code = create_image(kTypePlain2, 0, 0, &h, defaults);
  if (code) return done(code);
  int32_t m = other.scale_method;
  // Maps the other core's setting to a mode for duplicate_image: 3403, the initial value, passes
  // unchanged, while a value such as 3400 becomes kDupSameArea.
  int mode = m == kDupSameScale || m == kDupSelection || m == 3403 ? m : kDupSameArea;
  code = duplicate_image(other.handle_, h, mode);
  if (code) {
    // The new handle is still in a local here, so without this call nothing would ever free it.
    free_image(h);
    return done(code);
  }
  handle_ = h;
  // Takes the setting itself, not the mode derived from it, so a copy of this copy goes through
  // the same mapping again.
  scale_method = other.scale_method;
  return done(kOk);
}

// The handle is cleared once the release has succeeded. After a failure the core still holds the
// image, so the call can be repeated and the destructor will try again. A second call after a
// success returns kBadHandle.
int ImageCore::free() {
  if (missing()) return result_;
  int code = free_image(handle_);
  if (!code) {
    forget_painted(handle_);
    handle_ = 0;
  }
  return done(code);
}

int ImageCore::get(int number, int32_t* value) {
  // missing() has already stored kBadHandle when it returns true, so returning result_ hands back
  // that code. The other methods with this line rely on the same thing.
  if (missing()) return result_;
  if (number <= 0) return done(kBadParameterValue);
  return done(get_parameter(handle_, number, value));
}

int ImageCore::set(int number, int32_t value) {
  if (missing()) return result_;
  if (number <= 0) return done(kBadParameterValue);
  return done(set_parameter(handle_, number, value));
}

int ImageCore::convert_point(int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  if (missing()) return result_;
  if (type < 3000 || type > 3005) return done(kBadParameterValue);
  // The qzd:: prefix is needed because the member of the same name hides the library function
  // inside the class. The same goes for the other prefixed calls below.
  return done(qzd::convert_point(handle_, type, x, y, ox, oy));
}

int ImageCore::convert_rect(int type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t out[4]) {
  if (missing()) return result_;
  if (type < 3000 || type > 3005) return done(kBadParameterValue);
  return done(qzd::convert_rect(handle_, type, x, y, w, h, out));
}

// Negative values are refused, but a zero width or height is passed on to draw_image.
int ImageCore::paint(WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (missing()) return result_;
  if (x < 0 || y < 0 || width < 0 || height < 0) return done(kBadParameterValue);
  int code = draw_image(handle_, window, x, y, width, height);
  // Marking comes after a successful draw; a failed one leaves the painted record alone and its
  // code is what the caller gets. A failure to mark is reported too, although the picture has been
  // drawn by then.
  if (!code) code = qzd::mark_painted(handle_);
  return done(code);
}

int ImageCore::draw_selection(WindowTarget* window) {
  if (missing()) return result_;
  return done(update_selection(handle_, window));
}

int ImageCore::selection_start(int32_t x, int32_t y) {
  if (missing()) return result_;
  return done(set_selection_start(handle_, x, y));
}

int ImageCore::selection_end(int32_t x, int32_t y) {
  if (missing()) return result_;
  return done(set_selection_end(handle_, x, y));
}

int ImageCore::selection_state(int32_t shape) {
  if (missing()) return result_;
  return done(set_selection_state(handle_, shape));
}

int ImageCore::selection(int32_t out[4]) {
  if (missing()) return result_;
  return done(current_selection(handle_, out));
}

int ImageCore::zoom_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (missing()) return result_;
  if (x < 0 || y < 0 || width < 0 || height < 0) return done(kBadParameterValue);
  return done(zoom_to_rect(handle_, x, y, width, height));
}

int ImageCore::fit(int method) {
  if (missing()) return result_;
  return done(fit_image(handle_, method));
}

int ImageCore::zoom_ratio(int32_t from, int32_t to) {
  if (missing()) return result_;
  return done(set_zoom_ratio(handle_, from, to));
}

int ImageCore::add_rect(int32_t level, int32_t* item) {
  if (missing()) return result_;
  return done(add_keyed_rectangle(handle_, level, item));
}

int ImageCore::delete_rect(int32_t level, int32_t item) {
  if (missing()) return result_;
  return done(delete_keyed_rectangle(handle_, level, item));
}

// The argument order is x, width, y, height, unlike the x, y, width, height of paint() and
// zoom_rect(). A visitor must have been set with set_visitor() first, which users of the outer
// class reach through core().
int ImageCore::enumerate(int order, int32_t level, int32_t x, int32_t width, int32_t y, int32_t height) {
  if (missing()) return result_;
  if (!visit_) return done(kNoRectangleCallback);
  // The run works on copies of the handle, visitor and user value, so a visitor that calls
  // set_visitor() affects the next enumeration and not the one in progress.
  Handle h = handle_;
  RectVisitFn visit = visit_;
  intptr_t user = user_;
  return done(enumerate_rectangles(h, order, level, x, width, y, height,
                                   [&](const int32_t* words) { return visit(h, words, user); }));
}

int ImageCore::rect_attribute(int32_t level, int32_t item, int code, int32_t value) {
  if (missing()) return result_;
  return done(set_rectangle_attribute(handle_, level, item, code, value));
}

int ImageCore::scroll_step(int32_t amount, int unit, int32_t directions) {
  if (missing()) return result_;
  return done(qzd::scroll_step(handle_, amount, unit, directions));
}

int ImageCore::position(int horizontal, int vertical) {
  if (missing()) return result_;
  return done(set_position(handle_, horizontal, vertical));
}

int ImageCore::scroll_bar(int32_t range[2], int32_t thumb[2]) {
  if (missing()) return result_;
  return done(qzd::scroll_bar(handle_, range, thumb));
}

int ImageCore::thumb(int32_t directions, int32_t h_thumb, int32_t h_range, int32_t v_thumb, int32_t v_range) {
  if (missing()) return result_;
  return done(set_scroll_from_thumb(handle_, directions, h_thumb, h_range, v_thumb, v_range));
}

int ImageCore::scroll_delta(int32_t* dx, int32_t* dy) {
  if (missing()) return result_;
  return done(qzd::scroll_delta(handle_, dx, dy));
}

int ImageCore::mark_painted() {
  if (missing()) return result_;
  return done(qzd::mark_painted(handle_));
}

int ImageCore::zoom_factor(int32_t factor) {
  if (missing()) return result_;
  return done(zoom_by_factor(handle_, factor));
}

int ImageCore::zoom_ratio_fraction(int32_t* first, int32_t* second) {
  if (missing()) return result_;
  return done(qzd::zoom_ratio_fraction(handle_, first, second));
}

int ImageCore::rotate(int32_t rotation) {
  if (missing()) return result_;
  return done(rotate_centred(handle_, rotation));
}

// Both ends of the range kPageNext to kPageLast are accepted.
int ImageCore::page(int op) {
  if (missing()) return result_;
  if (op < kPageNext || op > kPageLast) return done(kBadParameterValue);
  return done(page_step(handle_, op));
}

int ImageCore::open_page(int32_t page) {
  if (missing()) return result_;
  if (page < 0) return done(kBadParameterValue);
  return done(qzd::open_page(handle_, page));
}

int ImageCore::palette(int32_t first, int32_t count, int method, int32_t* rgb) {
  if (missing()) return result_;
  if (count <= 0) return done(kBadParameterValue);
  // 4097 the image's own palette, 4096 table A, 4098 the system colours
  // then the image's.
  int type = method == 4097 ? 512 : method == 4096 ? 513 : method == 4098 ? 515 : 0;
  // Zero marks a method that matched none of the three, so it must not become the type of a real
  // one.
  if (!type) return done(kBadParameterValue);
  return done(get_image_palette(handle_, first, count, type, rgb, 6700));
}

// Needs no image, so a failed create() or open() can still be explained. The stored result becomes
// that of the lookup, which means the original code is gone from result() afterwards; passing
// result() as the argument works because it is taken by value.
int ImageCore::error_text(int code, char* buffer, int32_t* length, int32_t size) {
  return done(qzd::error_text(code, buffer, length, size));
}

// When both callbacks are given, the extended one wins and the standard one is ignored. When both
// are null, nothing is cleared and the call succeeds, so this is no way to remove a callback.
int ImageCore::set_rect_callbacks(RectangleExtFn extended, RectangleFn standard) {
  if (missing()) return result_;
  int code = kOk;
  // One form at a time: the other is cleared first.
  if (extended) {
    clear_image_service(handle_, kSlotRectangle);
    code = set_image_service(handle_, kSlotRectangle + 1, reinterpret_cast<ServiceFn>(extended));
  } else if (standard) {
    clear_image_service(handle_, kSlotRectangle + 1);
    code = set_image_service(handle_, kSlotRectangle, reinterpret_cast<ServiceFn>(standard));
  }
  return done(code);
}

// ---------------------------------------------------------------- ImageWrapper

ImageWrapper::ImageWrapper(const ImageWrapper& other) { keep(core_.copy_of(other.core_)); }

// Arguments are checked before the core looks at its handle, so a bad method gives
// kBadParameterValue even when an image is already held. The methods below that check arguments
// keep this order: get() with a null pointer on an empty wrapper gives kNullPointer, not
// kBadHandle.
int ImageWrapper::create(int method, int32_t width, int32_t height, const int32_t* params) {
  if (method < kTypePlain || method > kTypePlain3) return keep(kBadParameterValue);
  return keep(core_.create(method, width, height, params));
}

int ImageWrapper::open(const char* name) {
  if (!name) return keep(kNullPointer);
  size_t n = std::strlen(name);
  // The upper limit protects the cast below: where size_t has 64 bits, a length of 0x100000002
  // would otherwise shrink to 2. A single character passes here and is refused by the core.
  if (n < 1 || n > 0xFFFFFFFFu) return keep(kBadParameterValue);
  return keep(core_.open(name, uint32_t(n)));
}

int ImageWrapper::get(int number, int32_t* value) {
  if (!value) return keep(kNullPointer);
  return keep(core_.get(number, value));
}

int ImageWrapper::set(int number, int32_t value) { return keep(core_.set(number, value)); }

int ImageWrapper::convert_point(int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  if (!ox || !oy) return keep(kNullPointer);
  return keep(core_.convert_point(type, x, y, ox, oy));
}

int ImageWrapper::convert_rect(int type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t out[4]) {
  if (!out) return keep(kNullPointer);
  return keep(core_.convert_rect(type, x, y, w, h, out));
}

int ImageWrapper::paint(WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!window) return keep(kNullPointer);
  return keep(core_.paint(window, x, y, width, height));
}

int ImageWrapper::draw_selection(WindowTarget* window) {
  if (!window) return keep(kNullPointer);
  return keep(core_.draw_selection(window));
}

int ImageWrapper::selection_state(int32_t shape) {
  // The core does not check the shape itself, so a call through core() goes to the library without
  // this range test.
  if (shape < 4900 || shape > 4905) return keep(kBadParameterValue);
  return keep(core_.selection_state(shape));
}

int ImageWrapper::selection(int32_t out[4]) {
  if (!out) return keep(kNullPointer);
  return keep(core_.selection(out));
}

int ImageWrapper::zoom_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
  return keep(core_.zoom_rect(x, y, width, height));
}

int ImageWrapper::zoom_ratio(int32_t from, int32_t to) {
  // Zero and negative terms stop here; the core forwards whatever it gets, as it does for
  // zoom_factor() and rotate().
  if (from <= 0 || to <= 0) return keep(kBadParameterValue);
  return keep(core_.zoom_ratio(from, to));
}

int ImageWrapper::add_rect(int32_t level, int32_t* item) {
  if (!item) return keep(kNullPointer);
  return keep(core_.add_rect(level, item));
}

int ImageWrapper::scroll_step(int32_t amount, int unit, int32_t directions) {
  return keep(core_.scroll_step(amount, unit, directions));
}

int ImageWrapper::scroll_bar(int32_t range[2], int32_t thumb[2]) {
  if (!range || !thumb) return keep(kNullPointer);
  return keep(core_.scroll_bar(range, thumb));
}

int ImageWrapper::thumb(int32_t directions, int32_t h_thumb, int32_t h_range, int32_t v_thumb, int32_t v_range) {
  return keep(core_.thumb(directions, h_thumb, h_range, v_thumb, v_range));
}

int ImageWrapper::scroll_delta(int32_t* dx, int32_t* dy) {
  if (!dx || !dy) return keep(kNullPointer);
  return keep(core_.scroll_delta(dx, dy));
}

int ImageWrapper::zoom_factor(int32_t factor) {
  if (factor <= 0) return keep(kBadParameterValue);
  return keep(core_.zoom_factor(factor));
}

int ImageWrapper::zoom_ratio_fraction(int32_t* first, int32_t* second) {
  if (!first || !second) return keep(kNullPointer);
  return keep(core_.zoom_ratio_fraction(first, second));
}

int ImageWrapper::rotate(int32_t rotation) {
  if (rotation < 4100 || rotation > 4103) return keep(kBadParameterValue);
  return keep(core_.rotate(rotation));
}

int ImageWrapper::page(int op) { return keep(core_.page(op)); }

int ImageWrapper::open_page(int32_t page) {
  if (page < 0) return keep(kBadParameterValue);
  return keep(core_.open_page(page));
}

int ImageWrapper::palette(int32_t first, int32_t count, int method, int32_t* rgb) {
  if (!rgb) return keep(kNullPointer);
  if (count <= 0) return keep(kBadParameterValue);
  return keep(core_.palette(first, count, method, rgb));
}

int ImageWrapper::error_text(int code, char* buffer, int32_t* length, int32_t size) {
  // Success, being zero, lies outside this range and has no text to fetch. The range and size
  // tests come before the pointer tests, so a bad code with a null buffer gives
  // kBadParameterValue.
  if (code < 10000 || code > 19999 || size <= 0) return keep(kBadParameterValue);
  if (!buffer || !length) return keep(kNullPointer);
  return keep(core_.error_text(code, buffer, length, size));
}

}  // namespace qzd
