// Rectangles and selection drawing: each visible rectangle of an image is
// handed to the caller's rectangle callback on every paint; the selection
// shape is drawn by inverting pixels (twice removes it) or by the caller's
// selection callback.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"
#include "display/view/extras.h"
#include "display/view/paint.h"

namespace qzd {

struct RectangleRecord {
  uint32_t size;  // sizeof(RectangleRecord)
  WindowTarget* window;
  Handle image;
  int32_t x, y, width, height;
  int32_t level, item, word6, display, word7, word8, word9, word10, rotation, mirroring, zero, word11, word12,
      word13, user1, user2;
};
using RectangleExtFn = int (*)(RectangleRecord* record);
using RectangleFn = int (*)(WindowTarget* window, int32_t level, int32_t item, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t word6, int32_t word7, int32_t word11, int32_t word12,
                            int32_t word13, int32_t rotation, int32_t mirroring);

// The form of the rectangle callback for one entry handed over on its own
// (the rectangle enumeration): the paint form's record without its constant
// zero word, and a standard form that is also told the display flag.
struct RectangleEntryRecord {
  uint32_t size;  // sizeof(RectangleEntryRecord)
  WindowTarget* window;
  Handle image;
  int32_t x, y, width, height;
  int32_t level, item, word6, display, word7, word8, word9, word10, rotation, mirroring, word11, word12, word13,
      user1, user2;
};
using RectangleEntryExtFn = int (*)(RectangleEntryRecord* record);
using RectangleEntryFn = int (*)(WindowTarget* window, int32_t level, int32_t item, int32_t x, int32_t y,
                                 int32_t width, int32_t height, int32_t word6, int32_t word7, int32_t word11,
                                 int32_t word12, int32_t word13, int32_t rotation, int32_t mirroring,
                                 int32_t display);

struct SelectionRecord {
  uint32_t size;  // sizeof(SelectionRecord)
  WindowTarget* window;
  int32_t shape, old_x, old_y, old_w, old_h, new_x, new_y, new_w, new_h;
};
using SelectionExtFn = int (*)(SelectionRecord* record);
using SelectionFn = int (*)(WindowTarget* window, int32_t shape, int32_t old_x, int32_t old_y, int32_t old_w,
                            int32_t old_h, int32_t new_x, int32_t new_y, int32_t new_w, int32_t new_h);

// Rectangle list: attribute codes 2700-2711, 2713-2715 read word by word
// (11007 for any other code).
int rect_word_index(int code);
int add_rectangle(Handle h, const int32_t words[kRectWords]);
int clear_rectangles(Handle h);

// The selection to show next (11009 for a bad handle).
int set_next_selection(Handle h, int32_t shape, int32_t x, int32_t y, int32_t w, int32_t hgt);
// Draws the change from the shown selection (parameters 2800-2804) to
// the next one; the next one becomes the shown one.
int update_selection(Handle h, WindowTarget* window);

// Draws the rectangles of one pass (5501 before the image, 5500 after) that
// meet the update rectangle (window coordinates less the origin).
int draw_rectangles(Context& cx, const ImageRecord& r, Handle h, WindowTarget* window, int32_t x, int32_t y,
                    int32_t w, int32_t hgt, int32_t key, int32_t user1, int32_t user2);

// Hands one rectangle entry (its 16 words) to the rectangle callback slot
// in the entry form, the rectangle converted to window pixels as a paint
// does (zero extents stay zero): 11094 when both forms are set, 11072 when
// neither is; else the callback's result.
int call_rectangle_entry(Context& cx, const ImageRecord& r, Handle h, WindowTarget* window,
                         const int32_t words[kRectWords], int32_t user1, int32_t user2);
// The same on an image by handle (locked for the call).
int draw_rectangle_entry(Handle h, WindowTarget* window, const int32_t words[kRectWords], int32_t user1,
                         int32_t user2);

// The paint's selection handling: the shown selection is removed before the
// image is drawn and drawn again after it.
Selection selection_of(const ImageRecord& r);
int hide_selection(Context& cx, ImageRecord& r, WindowTarget* window, const Selection& shown);
int show_selection(Context& cx, ImageRecord& r, WindowTarget* window, const Selection& shown);

// Draws a selection change: the old rectangle, then the new one.
int draw_selection_change(Context& cx, WindowTarget* window, int32_t shape, const Selection& old_rect,
                          const Selection& new_rect);

}  // namespace qzd
