// The handle-checked entry points behind the wrapper classes: scroll
// steps, positions, scroll bars and thumbs, the scroll delta since the
// last paint, zooming by a factor, the zoom ratio as a fraction, turning
// about the window's centre, page steps, the selection set point by point,
// rectangle attributes by key, parameter groups taken from the caller and
// the texts of codes.
#pragma once

#include <cstdint>

#include "display/engine/frame.h"

namespace qzd {

// Not a code of the table (codes.h): a zoom that left the scale as it was.
enum EntryCode : int {
  kZoomUnchanged = 19100,
};

// Scroll units and directions.
enum ScrollUnit : int { kUnitImage = 4000, kUnitWindow = 4001, kUnitThousandths = 4002 };
enum ScrollDirection : int32_t {
  kScrollRight = 16641,
  kScrollLeft = 16642,
  kScrollUp = 16644,
  kScrollDown = 16648,
};
// Position methods.
enum PositionMethod : int {
  kPosLeft = 3900,
  kPosRight = 3901,
  kPosTop = 3902,
  kPosBottom = 3903,
  kPosCentre = 3904,
  kPosKeep = 3905,
};
// Thumb directions.
constexpr int32_t kThumbHorizontal = 16385, kThumbVertical = 16386;
// Page operations.
enum PageOp : int { kPageNext = 4700, kPagePrevious = 4701, kPageFirst = 4702, kPageLast = 4703 };

// Moves the scroll position by a step (horizontal steps above 40 rounded
// to a multiple of 8; a step of 0 is 1).
int scroll_step(Handle h, int32_t amount, int unit, int32_t directions);
int set_position(Handle h, int horizontal, int vertical);
// Scroll bar range (in: wanted, 0 automatic; out: used) and thumb, per axis.
int scroll_bar(Handle h, int32_t range[2], int32_t thumb[2]);
int set_scroll_from_thumb(Handle h, int32_t directions, int32_t h_thumb, int32_t h_range, int32_t v_thumb,
                          int32_t v_range);
// The shift of the window's contents since the state marked painted; 11039
// when anything but the position changed (or nothing was painted).
int scroll_delta(Handle h, int32_t* dx, int32_t* dy);
// Marks the image's current view state as the one the window shows.
int mark_painted(Handle h);
void forget_painted(Handle h);
// Zooms by factor / 1000 keeping the image point at the window's centre.
int zoom_by_factor(Handle h, int32_t factor);
// The smaller scale as second / first (both 1 to 1023).
int zoom_ratio_fraction(Handle h, int32_t* first, int32_t* second);
int zoom_ratio_of_scale(int32_t scale, int32_t* first, int32_t* second);
// Turns the view (4100-4103) keeping the image point at the window's
// centre.
int rotate_centred(Handle h, int32_t rotation);
int page_step(Handle h, int op);
int open_page(Handle h, int32_t page);
int current_page(Handle h, int32_t* page);

// The selection: its start and end points in window coordinates, its
// shape (4900 none), and the current one with its corners in order.
int set_selection_start(Handle h, int32_t x, int32_t y);
int set_selection_end(Handle h, int32_t x, int32_t y);
int set_selection_state(Handle h, int32_t shape);
int current_selection(Handle h, int32_t out[4]);

// Sets a word of the entry at (level, item); 2700 and 2701 move it to a
// new key (0 to 100,000).
int set_rectangle_attribute(Handle h, int32_t level, int32_t item, int code, int32_t value);
// Every entry matching level (-1 all) and item (-1 all) gets the (code,
// value) pairs of `list`, ended by 3999.
int set_rectangle_attributes(Handle h, int32_t level, int32_t item, const int32_t* list);

// Parameter groups (from 3600) marked as taken from the caller (5202) or
// not (5201).
int use_parameter(int32_t group, int32_t mode);
bool parameter_used(int32_t group);

// The text of a code into `buffer` (at most size - 1 characters and a
// zero); *length the characters copied.
int error_text(int code, char* buffer, int32_t* length, int32_t size);

}  // namespace qzd
