// The two wrapper classes through which the program reaches the display
// library: ImageCore holds one image handle and calls the entry points
// (checking first that it holds an image), ImageWrapper owns an ImageCore
// and checks the arguments before forwarding. Both keep the last result.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"
#include "display/view/paint.h"
#include "display/view/rects.h"

namespace qzd {

// Called for each entry an enumeration of the rectangle list visits, with
// the entry's words and the user value; a non-zero result stops the run.
using RectVisitFn = int (*)(Handle image, const int32_t* words, intptr_t user);

class ImageCore {
 public:
  ImageCore() = default;
  ~ImageCore();
  ImageCore(const ImageCore&) = delete;
  ImageCore& operator=(const ImageCore&) = delete;

  Handle handle() const { return handle_; }
  int result() const { return result_; }
  int32_t scale_method = 3403;
  // What a blank image made for a copy starts with.
  int32_t blank_width = 500, blank_height = 500, blank_xres = 100, blank_yres = 100;

  // Create and free: methods 3500-3504 (3502 and 3503 need a size).
  int create(int method, int32_t width, int32_t height, const int32_t* params);
  int open(const char* name, uint32_t length);
  int free();
  int get(int number, int32_t* value);
  int set(int number, int32_t value);
  int convert_point(int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy);
  int convert_rect(int type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t out[4]);
  int paint(WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height);
  int draw_selection(WindowTarget* window);
  int selection_start(int32_t x, int32_t y);
  int selection_end(int32_t x, int32_t y);
  int selection_state(int32_t shape);
  int selection(int32_t out[4]);
  int zoom_rect(int32_t x, int32_t y, int32_t width, int32_t height);
  int fit(int method);
  int zoom_ratio(int32_t from, int32_t to);
  int add_rect(int32_t level, int32_t* item);
  int delete_rect(int32_t level, int32_t item);
  int enumerate(int order, int32_t level, int32_t x, int32_t width, int32_t y, int32_t height);
  int rect_attribute(int32_t level, int32_t item, int code, int32_t value);
  int scroll_step(int32_t amount, int unit, int32_t directions);
  int position(int horizontal, int vertical);
  int scroll_bar(int32_t range[2], int32_t thumb[2]);
  int thumb(int32_t directions, int32_t h_thumb, int32_t h_range, int32_t v_thumb, int32_t v_range);
  int scroll_delta(int32_t* dx, int32_t* dy);
  int mark_painted();
  int zoom_factor(int32_t factor);
  int zoom_ratio_fraction(int32_t* first, int32_t* second);
  int rotate(int32_t rotation);
  int page(int op);
  int open_page(int32_t page);
  int palette(int32_t first, int32_t count, int method, int32_t* rgb);
  int error_text(int code, char* buffer, int32_t* length, int32_t size);
  // Callbacks of the rectangle list: the drawing ones go to the engine
  // (3621 extended, 3620 standard), the visitor serves enumerations.
  int set_rect_callbacks(RectangleExtFn extended, RectangleFn standard);
  void set_visitor(RectVisitFn visit, intptr_t user) {
    visit_ = visit;
    user_ = user;
  }
  // Takes over a handle (the old image is freed first).
  int adopt(Handle h);
  // Makes this core's image a copy of another's: a blank image (3501) with
  // the blank defaults as its window, duplicated from the other's by its
  // scale method (3301, 3302 and 3403 as they are, anything else 3300).
  // 11009 when this core holds an image or the other none; on failure this
  // core stays without one.
  int copy_of(const ImageCore& other);

 private:
  // Stores and returns the result.
  int done(int code) { return result_ = code; }
  // 11009 without an image.
  bool missing() {
    if (handle_) return false;
    result_ = kBadHandle;
    return true;
  }
  Handle handle_ = 0;
  int result_ = 0;
  RectVisitFn visit_ = nullptr;
  intptr_t user_ = 0;
};

class ImageWrapper {
 public:
  ImageWrapper() = default;
  // A copy shows the same image in a window of its own (ImageCore::copy_of);
  // a failed copy holds no image and keeps the code as its result.
  ImageWrapper(const ImageWrapper& other);
  ImageWrapper& operator=(const ImageWrapper&) = delete;

  ImageCore& core() { return core_; }
  Handle handle() const { return core_.handle(); }
  int result() const { return result_; }

  int create(int method, int32_t width, int32_t height, const int32_t* params = nullptr);
  int open(const char* name);
  int free() { return keep(core_.free()); }
  int get(int number, int32_t* value);
  int set(int number, int32_t value);
  int convert_point(int type, int32_t x, int32_t y, int32_t* ox, int32_t* oy);
  int convert_rect(int type, int32_t x, int32_t y, int32_t w, int32_t h, int32_t out[4]);
  int paint(WindowTarget* window, int32_t x, int32_t y, int32_t width, int32_t height);
  int draw_selection(WindowTarget* window);
  int selection_start(int32_t x, int32_t y) { return keep(core_.selection_start(x, y)); }
  int selection_end(int32_t x, int32_t y) { return keep(core_.selection_end(x, y)); }
  int selection_state(int32_t shape);
  int selection(int32_t out[4]);
  int zoom_rect(int32_t x, int32_t y, int32_t width, int32_t height);
  int fit(int method) { return keep(core_.fit(method)); }
  int zoom_ratio(int32_t from, int32_t to);
  int add_rect(int32_t level, int32_t* item);
  int delete_rect(int32_t level, int32_t item) { return keep(core_.delete_rect(level, item)); }
  int enumerate(int order, int32_t level, int32_t x, int32_t width, int32_t y, int32_t height) {
    return keep(core_.enumerate(order, level, x, width, y, height));
  }
  int rect_attribute(int32_t level, int32_t item, int code, int32_t value) {
    return keep(core_.rect_attribute(level, item, code, value));
  }
  int scroll_step(int32_t amount, int unit, int32_t directions);
  int position(int horizontal, int vertical) { return keep(core_.position(horizontal, vertical)); }
  int scroll_bar(int32_t range[2], int32_t thumb[2]);
  int thumb(int32_t directions, int32_t h_thumb, int32_t h_range, int32_t v_thumb, int32_t v_range);
  int scroll_delta(int32_t* dx, int32_t* dy);
  int mark_painted() { return keep(core_.mark_painted()); }
  int zoom_factor(int32_t factor);
  int zoom_ratio_fraction(int32_t* first, int32_t* second);
  int rotate(int32_t rotation);
  int page(int op);
  int open_page(int32_t page);
  int palette(int32_t first, int32_t count, int method, int32_t* rgb);
  int error_text(int code, char* buffer, int32_t* length, int32_t size);

 private:
  int keep(int code) { return result_ = code; }
  ImageCore core_;
  int result_ = 0;
};

}  // namespace qzd
