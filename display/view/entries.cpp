/*
 * Carries out the view operations a caller asks for by image handle: scrolling, scroll bars, zoom,
 * rotation, page changes, the pending selection, rectangle attributes and message texts.
 * Operations that move the view check their arguments, lock the image through with_valid_view,
 * write new scales or scroll into the record and let normalise_view settle the result. Two tables
 * outlive the calls: the view recorded for each handle by mark_painted, which scroll_delta
 * compares with the present one, and the set of parameter groups in use, which is shared by all
 * images.
 */
#include "display/view/entries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "display/engine/detect.h"
#include "display/view/extras.h"
#include "display/view/geometry.h"
#include "display/view/rect_list.h"
#include "display/view/rects.h"
#include "display/view/scale.h"

namespace qzd {
namespace {

// The comparison is done in 64 bits before narrowing, so the limits passed must themselves fit in
// 32 bits.
int32_t clamp32(int64_t v, int64_t lo, int64_t hi) { return int32_t(v < lo ? lo : v > hi ? hi : v); }

// Runs op(record, scaled width, scaled height) on the locked image once
// its window, image and scales are valid.
template <typename Op>
int with_valid_view(Handle h, Op op) {
  return with_image(h, [&](Context&, ImageRecord& r) {
    int64_t sw = 0, sh = 0;
    // The scaled sizes come out of the validation itself. The lambda's return type is deduced from
    // both returns, so an op has to return a plain int, hence the int(kOk) in the callers.
    if (int code = validate_view(r, kCheckWindow | kCheckImage | kCheckScales, &sw, &sh)) return code;
    return op(r, sw, sh);
  });
}

// The scaled extent beyond the window, per axis (0 or more).
int64_t excess(int64_t scaled, int32_t window) { return std::max<int64_t>(scaled - window, 0); }

// What the window showed at its last paint.
struct Painted {
  int32_t scale_x, scale_y, scroll_x, scroll_y, orientation, width, height, origin_x, origin_y;
  // Compares all the fields, so a field added here also counts as a reason to repaint the whole
  // window.
  bool operator==(const Painted&) const = default;
};
std::map<Handle, Painted>& painted_table() {
  static std::map<Handle, Painted> table;
  return table;
}
Painted painted_of(const ImageRecord& r) {
  // The values fill the struct by position and must stay in the order of its fields.
  return Painted{get_value(r, kParScaleX),      get_value(r, kParScaleY),      get_value(r, kParScrollX),
                 get_value(r, kParScrollY),     orientation_of(r).code(),      get_value(r, kParWindowWidth),
                 get_value(r, kParWindowHeight), get_value(r, kParWindowOriginX), get_value(r, kParWindowOriginY)};
}

std::set<int32_t>& used_groups() {
  static std::set<int32_t> groups;
  return groups;
}

}  // namespace

int scroll_step(Handle h, int32_t amount, int unit, int32_t directions) {
  if (amount < 0) return kBadScrollAmount;
  if (unit != kUnitImage && unit != kUnitWindow && unit != kUnitThousandths) return kBadScrollUnit;
  // The request is 0x4100 plus the four direction bits; other bits are refused. Opposite
  // directions together are refused as well, but a diagonal such as right and down is allowed.
  if ((directions & ~0xF) != 0x4100) return kBadParameterValue;
  bool right = directions & 1, left = directions & 2, up = directions & 4, down = directions & 8;
  if ((right && left) || (up && down)) return kBadParameterValue;
  return with_valid_view(h, [&](ImageRecord& r, int64_t, int64_t) {
    int64_t step[2];
    for (int axis = 0; axis < 2; ++axis) {
      int64_t s = amount;
      // Image pixels become window pixels by the axis's scale, rounded to nearest: 10 at scale
      // 4096 gives (40960 + 1024) / 2048 = 20.
      if (unit == kUnitImage) s = (int64_t(amount) * get_value(r, axis ? kParScaleY : kParScaleX) + 1024) / 2048;
      if (unit == kUnitThousandths)
        s = (int64_t(amount) * get_value(r, axis ? kParWindowHeight : kParWindowWidth) + 500) / 1000;
      // An amount of 0, or one that rounds down to 0, still moves by one pixel.
      if (s == 0) s = 1;
      step[axis] = s;
    }
    // Larger horizontal steps go to the nearest multiple of 8, a tie going down: 45 becomes 48 and
    // 44 becomes 40. Vertical steps are left alone.
    if (step[0] > 40) step[0] = (step[0] + 3) & ~int64_t(7);
    int64_t x = get_value(r, kParScrollX), y = get_value(r, kParScrollY);
    if (right) x += step[0];
    if (left) x -= step[0];
    if (down) y += step[1];
    if (up) y -= step[1];
    put_value(r, kParScrollX, clamp32(x, INT32_MIN, INT32_MAX));
    put_value(r, kParScrollY, clamp32(y, INT32_MIN, INT32_MAX));
    normalise_view(r);
    return int(kOk);
  });
}

int set_position(Handle h, int horizontal, int vertical) {
  if (horizontal != kPosLeft && horizontal != kPosRight && horizontal != kPosCentre && horizontal != kPosKeep)
    return kBadHorizontalMethod;
  if (vertical != kPosTop && vertical != kPosBottom && vertical != kPosCentre && vertical != kPosKeep)
    return kBadVerticalMethod;
  return with_valid_view(h, [&](ImageRecord& r, int64_t sw, int64_t sh) {
    int32_t ww = get_value(r, kParWindowWidth), wh = get_value(r, kParWindowHeight);
    // The far edges are held to what the window can reach.
    if (horizontal == kPosLeft) put_value(r, kParScrollX, 0);
    // excess() is 0 for an image narrower than the window, so the right edge then means scroll 0.
    if (horizontal == kPosRight) put_value(r, kParScrollX, clamp32(std::min<int64_t>(20000000, excess(sw, ww)), 0, INT32_MAX));
    if (horizontal == kPosCentre || vertical == kPosCentre) put_value(r, kParScrollX, clamp32((sw - ww) / 2, INT32_MIN, INT32_MAX));
    if (vertical == kPosTop) put_value(r, kParScrollY, 0);
    if (vertical == kPosBottom) put_value(r, kParScrollY, clamp32(std::min<int64_t>(20000000, excess(sh, wh)), 0, INT32_MAX));
    // The result is negative when the image is shorter than the window: heights 300 and 800 give
    // -250, which is then handed to normalise_view.
    if (vertical == kPosCentre) put_value(r, kParScrollY, clamp32((sh - wh) / 2, INT32_MIN, INT32_MAX));
    normalise_view(r);
    return int(kOk);
  });
}

// range is both input and output: a 0 on an axis asks for a range derived from the overhang, at
// most 32767, and the range used is written back with the thumb position.
int scroll_bar(Handle h, int32_t range[2], int32_t thumb[2]) {
  if (!range || !thumb) return kNullPointer;
  if (range[0] < 0 || range[1] < 0) return kBadScrollRange;
  return with_valid_view(h, [&](ImageRecord& r, int64_t sw, int64_t sh) {
    for (int axis = 0; axis < 2; ++axis) {
      int64_t over = (axis ? sh : sw) - get_value(r, axis ? kParWindowHeight : kParWindowWidth);
      int64_t pos = get_value(r, axis ? kParScrollY : kParScrollX);
      int64_t n = range[axis] ? range[axis] : std::clamp<int64_t>(over, 0, 32767);
      int64_t t = 0;
      // The thumb stands at an end only when the view does. With an overhang of 1000 and a range
      // of 100, position 5 computes to 0 but is raised to 1, and 995 computes to 99 but is held at
      // 98. The outer max keeps ranges of 1 or 2 from giving a negative thumb.
      if (pos == 0 || n == 0) t = 0;
      else if (pos >= over) t = n - 1;
      else t = std::max<int64_t>(std::min<int64_t>(std::max<int64_t>(pos * n / over, 1), n - 2), 0);
      range[axis] = int32_t(n);
      thumb[axis] = int32_t(t);
    }
    return int(kOk);
  });
}

int set_scroll_from_thumb(Handle h, int32_t directions, int32_t h_thumb, int32_t h_range, int32_t v_thumb,
                          int32_t v_range) {
  if (h_range < 0 || v_range < 0) return kBadScrollRange;
  bool horizontal = (directions & kThumbHorizontal) == kThumbHorizontal;
  bool vertical = (directions & kThumbVertical) == kThumbVertical;
  if ((directions & ~3) != 0x4000) return kBadParameterValue;
  return with_valid_view(h, [&](ImageRecord& r, int64_t sw, int64_t sh) {
    auto place = [&](int param, int64_t over, int32_t t, int32_t n) {
      // The same default as in scroll_bar, so a caller that passed 0 there can pass 0 here.
      if (n == 0) n = clamp32(over, 0, 32767);
      // The last thumb place, n - 1, reaches the full overhang: thumb 50 of range 101 over 1000
      // gives 500. A range of 1 has no span to divide by and gives 0.
      int64_t pos = n <= 1 ? 0 : int64_t(t) * over / (n - 1);
      put_value(r, param, clamp32(pos, INT32_MIN, INT32_MAX));
    };
    if (horizontal) place(kParScrollX, sw - get_value(r, kParWindowWidth), h_thumb, h_range);
    if (vertical) place(kParScrollY, sh - get_value(r, kParWindowHeight), v_thumb, v_range);
    normalise_view(r);
    return int(kOk);
  });
}

int scroll_delta(Handle h, int32_t* dx, int32_t* dy) {
  if (!dx || !dy) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord& r) {
    auto it = painted_table().find(h);
    // Without a recorded paint there is nothing to measure from.
    if (it == painted_table().end()) return int(kRepaintWhole);
    Painted now = painted_of(r), was = it->second;
    // Putting the present scroll into the old view leaves the two equal only if nothing but the
    // scroll has changed. A different scale, orientation, window size or origin therefore asks for
    // a full repaint.
    Painted moved = was;
    moved.scroll_x = now.scroll_x;
    moved.scroll_y = now.scroll_y;
    if (!(moved == now)) return int(kRepaintWhole);
    // The result is the way the picture moves, opposite to the scroll: going from 100 to 110 gives
    // -10. A difference that does not fit in 32 bits also means a full repaint, and the outputs
    // are then not written.
    int64_t x = int64_t(was.scroll_x) - now.scroll_x, y = int64_t(was.scroll_y) - now.scroll_y;
    if (x != int32_t(x) || y != int32_t(y)) return int(kRepaintWhole);
    *dx = int32_t(x);
    *dy = int32_t(y);
    return int(kOk);
  });
}

int mark_painted(Handle h) {
  return with_image(h, [&](Context&, ImageRecord& r) {
    // Replaces an earlier record for the handle. Call it once the window shows the current view,
    // or later deltas start from the wrong place.
    painted_table()[h] = painted_of(r);
    return int(kOk);
  });
}

// Makes the next scroll_delta ask for a full repaint; a handle with no record is no error.
void forget_painted(Handle h) { painted_table().erase(h); }

int zoom_by_factor(Handle h, int32_t factor) {
  if (factor <= 0) return kBadParameterValue;
  return with_valid_view(h, [&](ImageRecord& r, int64_t, int64_t) {
    int32_t hs = get_value(r, kParScaleX), vs = get_value(r, kParScaleY);
    if (factor == 1000) return int(kOk);
    // If either axis is already at its limit neither is changed, since scaling just the other
    // would alter the ratio between them.
    if (factor > 1000 && (hs >= kMaxScale || vs >= kMaxScale)) return int(kOk);
    if (factor < 1000 && (hs <= kMinScale || vs <= kMinScale)) return int(kOk);
    ViewState v = view_state_of(r);
    int32_t cx = 0, cy = 0;
    // The image point at the window's centre has to be read before the scales change;
    // centre_on_record is given it afterwards.
    if (int code = window_to_image(v, get_value(r, kParWindowWidth) / 2, get_value(r, kParWindowHeight) / 2, false,
                                   &cx, &cy))
      return code;
    // The factor is in thousandths, rounded to nearest: 1500 on scale 2048 gives 3072.
    put_value(r, kParScaleX, clamp32((int64_t(factor) * hs + 500) / 1000, kMinScale, kMaxScale));
    put_value(r, kParScaleY, clamp32((int64_t(factor) * vs + 500) / 1000, kMinScale, kMaxScale));
    normalise_view(r);
    centre_on_record(r, cx, cy);
    normalise_view(r);
    // A small factor can vanish in the rounding: 1001 on scale 400 gives 400 again.
    if (get_value(r, kParScaleX) == hs && get_value(r, kParScaleY) == vs) return int(kZoomUnchanged);
    return int(kOk);
  });
}

// Tries each first term from 1 up, pairs it with the nearest second term and turns the pair back
// into a scale to measure the error. For 3072, 1:2 comes back as 4096, then 2:3 as exactly 3072,
// which ends the search.
int zoom_ratio_of_scale(int32_t scale, int32_t* first, int32_t* second) {
  if (!first || !second) return kNullPointer;
  if (scale <= 0) return kBadParameterValue;
  int64_t best_error = -1;
  int32_t bf = 1, bs = 1;
  for (int32_t f = 1; f <= 1023; ++f) {
    int64_t s = (int64_t(scale) * f + 1024) / 2048;
    // The second term never falls as f grows, so no later pair can come back within the limit.
    if (s > 1023) break;
    if (s < 1) continue;
    int64_t error = std::llabs((s * 2048 + f / 2) / f - scale);
    // The strict comparison keeps the smaller terms when two pairs are equally close.
    if (best_error < 0 || error < best_error) {
      best_error = error;
      bf = f;
      bs = int32_t(s);
    }
    if (error == 0) break;
  }
  *first = bf;
  *second = bs;
  return kOk;
}

int zoom_ratio_fraction(Handle h, int32_t* first, int32_t* second) {
  if (!first || !second) return kNullPointer;
  int32_t scale = 0;
  int code = with_image(h, [&](Context&, ImageRecord& r) {
    // When the axes differ, the ratio describes the smaller scale.
    scale = std::min(get_value(r, kParScaleX), get_value(r, kParScaleY));
    return int(kOk);
  });
  return code ? code : zoom_ratio_of_scale(scale, first, second);
}

int rotate_centred(Handle h, int32_t rotation) {
  if (rotation < 4100 || rotation > 4103) return kBadRotation;
  return with_valid_view(h, [&](ImageRecord& r, int64_t, int64_t) {
    ViewState v = view_state_of(r);
    int32_t cx = 0, cy = 0;
    if (int code = window_to_image(v, get_value(r, kParWindowWidth) / 2, get_value(r, kParWindowHeight) / 2, false,
                                   &cx, &cy))
      return code;
    int before = orientation_of(r).turns;
    put_value(r, kParDisplayRotation, rotation);
    // Only a change by an odd number of quarter turns exchanges the axes: from 0 to 1 or 3 does,
    // from 0 to 2 does not.
    if ((orientation_of(r).turns ^ before) & 1) {
      // The scales follow the axes they show: exchanged, the resolution
      // ratio goes with them.
      int32_t hs = get_value(r, kParScaleX);
      put_value(r, kParScaleX, get_value(r, kParScaleY));
      put_value(r, kParScaleY, hs);
    }
    normalise_view(r);
    centre_on_record(r, cx, cy);
    normalise_view(r);
    return int(kOk);
  });
}

int current_page(Handle h, int32_t* page) {
  if (!page) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord& r) {
    *page = r.page;
    return int(kOk);
  });
}

int open_page(Handle h, int32_t page) {
  if (page < 0) return kBadParameterValue;
  return select_file_page(h, page);
}

int page_step(Handle h, int op) {
  if (op < kPageNext || op > kPageLast) return kBadParameterValue;
  int32_t page = 0, count = 0;
  if (int code = current_page(h, &page)) return code;
  // The count walks a directory chain once when it is not known yet.
  if (int code = get_parameter(h, kParPageCount, &count)) return code;
  // An unknown or empty count is taken as one page, so the last page is page 0 and a step forward
  // is refused.
  if (count < 1) count = 1;
  int32_t target = page;
  switch (op) {
    case kPageNext:
      if (page + 1 >= count) return kBadPageNumber;
      target = page + 1;
      break;
    case kPagePrevious:
      if (page == 0) return kBadPageNumber;
      target = page - 1;
      break;
    case kPageFirst: target = 0; break;
    default: target = count - 1; break;
  }
  return select_file_page(h, target);
}

int set_selection_start(Handle h, int32_t x, int32_t y) {
  return with_image(h, [&](Context&, ImageRecord& r) {
    // The pending selection is kept in the image's extras, relative to the window origin. Starting
    // one clears its size but leaves its shape as it was.
    Selection& s = view_extras(h, true)->next;
    s.x = x - get_value(r, kParWindowOriginX);
    s.y = y - get_value(r, kParWindowOriginY);
    s.w = s.h = 0;
    return int(kOk);
  });
}

int set_selection_end(Handle h, int32_t x, int32_t y) {
  return with_image(h, [&](Context&, ImageRecord& r) {
    Selection& s = view_extras(h, true)->next;
    // The size is measured from the stored start, so set_selection_start has to come first. It is
    // signed: with origin 10, a start at 100 is stored as 90 and an end at 40 gives -60.
    s.w = clamp32(int64_t(x) - get_value(r, kParWindowOriginX) - s.x, INT32_MIN, INT32_MAX);
    s.h = clamp32(int64_t(y) - get_value(r, kParWindowOriginY) - s.y, INT32_MIN, INT32_MAX);
    return int(kOk);
  });
}

int set_selection_state(Handle h, int32_t shape) {
  if (shape < 4900 || shape > 4905) return kBadParameterValue;
  return with_image(h, [&](Context&, ImageRecord&) {
    view_extras(h, true)->next.shape = shape;
    return int(kOk);
  });
}

int current_selection(Handle h, int32_t out[4]) {
  if (!out) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord&) {
    ViewExtras* x = view_extras(h, false);
    // Shape 4900 stands for no selection, whatever position and size are stored; out is then left
    // untouched.
    if (!x || x->next.shape == 4900) return int(kNoSelection);
    Selection s = x->next;
    // A negative size is turned round here: start 90 with width -60 becomes left 30, width 60.
    int64_t left = std::min<int64_t>(s.x, int64_t(s.x) + s.w), top = std::min<int64_t>(s.y, int64_t(s.y) + s.h);
    out[0] = clamp32(left, INT32_MIN, INT32_MAX);
    out[1] = clamp32(top, INT32_MIN, INT32_MAX);
    out[2] = clamp32(std::llabs(int64_t(s.w)), 0, INT32_MAX);
    out[3] = clamp32(std::llabs(int64_t(s.h)), 0, INT32_MAX);
    return int(kOk);
  });
}

int set_rectangle_attribute(Handle h, int32_t level, int32_t item, int code, int32_t value) {
  int index = rect_word_index(code);
  // For a code it does not take, rect_word_index gives the error code negated.
  if (index < 0) return -index;
  if (code == 2700 && (value < 0 || value > 100000)) return kBadRectLevel;
  if (code == 2701 && (value < 0 || value > 100000)) return kBadRectItem;
  int32_t words[kRectWords];
  if (int c = find_keyed_rectangle(h, level, item, words)) return c;
  if (code == 2700 || code == 2701) {
    // A new key: added under it first, so a key in use leaves the entry
    // where it was.
    int32_t new_level = code == 2700 ? value : level, new_item = code == 2701 ? value : item;
    if (new_level == level && new_item == item) return kOk;
    if (int c = add_keyed_rectangle(h, new_level, &new_item, words)) return c;
    // The old entry goes only after the new one has been added.
    return delete_keyed_rectangle(h, level, item);
  }
  return with_image(h, [&](Context&, ImageRecord&) {
    for (RectEntry& e : view_extras(h, true)->rects)
      if (e.words[0] == level && e.words[1] == item) e.words[index] = value;
    return int(kOk);
  });
}

int set_rectangle_attributes(Handle h, int32_t level, int32_t item, const int32_t* list) {
  if (!list) return kNullPointer;
  // The keys are gathered before any change is made, because changing a level or item adds and
  // deletes rectangles and would disturb the enumeration.
  std::vector<std::pair<int32_t, int32_t>> keys;
  int code = enumerate_rectangles(h, kEnumFirstToLast, level == -1 ? kEveryLevel : level, -1, 0, -1, 0,
                                  [&](const int32_t* w) {
                                    if (item == -1 || w[1] == item) keys.emplace_back(w[0], w[1]);
                                    return 0;
                                  });
  if (code) return code;
  for (auto [l, i] : keys) {
    // The list is pairs of code and value, ended by 3999 in a code's place. The first failure
    // stops the work, and changes already made stay.
    for (const int32_t* p = list; *p != 3999; p += 2) {
      if (int c = set_rectangle_attribute(h, l, i, p[0], p[1])) return c;
      // Once a pair has changed the key, the pairs after it must look the rectangle up under the
      // new one.
      if (p[0] == 2700) l = p[1];
      if (p[0] == 2701) i = p[1];
    }
  }
  return kOk;
}

int use_parameter(int32_t group, int32_t mode) {
  if (group < 3600) return kBadParameterValue;
  // Adding a group twice or removing an absent one succeeds without effect, as the groups form a
  // set and are not counted.
  if (mode == 5202) used_groups().insert(group);
  else if (mode == 5201) used_groups().erase(group);
  else return kBadUseMode;
  return kOk;
}

bool parameter_used(int32_t group) { return used_groups().count(group) != 0; }

int error_text(int code, char* buffer, int32_t* length, int32_t size) {
  if (!buffer) return kNullParameterPointer;
  if (!length) return kNullPointer;
  if (size <= 0) return kBadParameterValue;
  const char* text = code_text(code);
  if (!text) text = (code >= 11000 && code <= 11499) ? "Unknown Lucernis decompression error" : "Unknown Lucernis error";
  // One byte is kept for the terminating zero, so longer texts are cut; a size of 1 gives an empty
  // text. The length reported leaves the zero out.
  size_t n = std::min(std::strlen(text), size_t(size - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  *length = int32_t(n);
  return kOk;
}

}  // namespace qzd
