/*
 * Draws an image's selection shape and passes its rectangles to the caller's callback. Rectangles
 * are converted to window pixels and go through one callback slot, which takes either a record
 * form or a plain argument form; having both set is an error. Selection changes meet in
 * change_selection, which has the old and new shapes drawn and then records the new one in
 * parameters 2800 to 2804. Built-in drawing inverts pixels, so a shape is removed by drawing it
 * again with the same values, and the recorded selection has to match what is on the screen.
 */
#include "display/view/rects.h"

#include <cstdlib>

#include "display/view/geometry.h"
#include "display/view/scale.h"

namespace qzd {
namespace gdi = qz::gdi;
namespace {

constexpr int kShapeNone = 4900;

// A rectangle with a negative extent turned into its positive equivalent.
Selection positive(Selection s) {
  // The starting pixel stays inside the rectangle: x 10 with w -3 covers pixels 10, 9 and 8, which
  // becomes x 8 with w 3.
  if (s.w < 0) {
    s.x += s.w + 1;
    s.w = -s.w;
  }
  if (s.h < 0) {
    s.y += s.h + 1;
    s.h = -s.h;
  }
  return s;
}

// The four strips must not overlap, because a pixel inverted twice is unchanged. The horizontal
// strips therefore start 2 pixels in and are 4 shorter than the width. At an extent of 4 or less
// the opposite strips would touch or overlap, so the whole area is inverted once.
void invert_frame(gdi::GdiDc dc, const Selection& s) {
  if (s.w <= 4 || s.h <= 4) {
    gdi::PatBlt(dc, s.x, s.y, s.w, s.h, gdi::DSTINVERT);
    return;
  }
  gdi::PatBlt(dc, s.x, s.y, 2, s.h, gdi::DSTINVERT);
  gdi::PatBlt(dc, s.x + s.w - 2, s.y, 2, s.h, gdi::DSTINVERT);
  gdi::PatBlt(dc, s.x + 2, s.y, s.w - 4, 2, gdi::DSTINVERT);
  gdi::PatBlt(dc, s.x + 2, s.y + s.h - 2, s.w - 4, 2, gdi::DSTINVERT);
}

// Draws one rectangle of a shape by inverting pixels.
void draw_shape(gdi::GdiDc dc, int32_t shape, const Selection& raw) {
  Selection s = positive(raw);
  bool empty = s.w == 0 || s.h == 0;
  switch (shape) {
    case 4902:
      if (!empty) invert_frame(dc, s);
      break;
    case 4903:
    case 4904: {
      if (empty) break;
      int old = gdi::SetROP2(dc, gdi::R2_NOT);
      // Ellipse also paints its interior with the selected brush under R2_NOT, while Arc with
      // equal start and end points traces the full outline alone.
      if (shape == 4903) gdi::Ellipse(dc, s.x, s.y, s.x + s.w, s.y + s.h);
      else gdi::Arc(dc, s.x, s.y, s.x + s.w, s.y + s.h, s.x, s.y, s.x, s.y);
      if (old) gdi::SetROP2(dc, old);
      break;
    }
    case 4905: {
      gdi::GdiPen pen = gdi::CreatePen(gdi::PS_SOLID, 1, gdi::rgb(255, 255, 255));
      if (!pen) break;
      gdi::GdiObject old_pen = gdi::SelectObject(dc, pen);
      int old = gdi::SetROP2(dc, gdi::R2_NOT);
      // The line uses the raw values, since making the extents positive would lose its direction:
      // from (10, 10) with w -5 and h 5 it runs towards (5, 15). It also needs no test for empty,
      // as a zero extent is just a level or upright line.
      gdi::MoveToEx(dc, raw.x, raw.y, nullptr, nullptr);
      gdi::LineTo(dc, raw.x + raw.w, raw.y + raw.h);
      if (old) gdi::SetROP2(dc, old);
      // The old pen goes back first, because GDI does not delete a pen that is still selected into
      // a device context.
      if (old_pen) gdi::SelectObject(dc, old_pen);
      gdi::DeleteObject(pen);
      break;
    }
    default:
      break;
  }
}

// A missing rectangle becomes an empty region, so the exclusive-or in call_selection leaves the
// other rectangle whole, which is what a first show or a final removal needs.
gdi::GdiRgn region_of(const Selection* s) {
  if (!s) return gdi::CreateRectRgn(0, 0, 0, 0);
  Selection p = positive(*s);
  return gdi::CreateRectRgn(p.x, p.y, p.x + p.w, p.y + p.h);
}

int call_selection(Context& cx, WindowTarget* window, int32_t shape, const Selection* old_rect,
                   const Selection* new_rect) {
  Selection none;
  const Selection& o = old_rect ? *old_rect : none;
  const Selection& n = new_rect ? *new_rect : none;
  auto ext = slot_fn<SelectionExtFn>(cx, kSlotSelection, true);
  auto std_fn = slot_fn<SelectionFn>(cx, kSlotSelection, false);
  if (ext && std_fn) return kBothForms;
  if (ext) {
    SelectionRecord rec{sizeof(SelectionRecord), window, shape, o.x, o.y, o.w, o.h, n.x, n.y, n.w, n.h};
    return ext(&rec);
  }
  if (std_fn) return std_fn(window, shape, o.x, o.y, o.w, o.h, n.x, n.y, n.w, n.h);
  // With neither callback nor window there is nothing to draw on, yet the result is kOk, so
  // change_selection can still record a selection.
  if (!window) return kOk;
  gdi::GdiDc dc = window->target;
  if (shape == 4901) {
    // Only the difference of the two rectangles flickers.
    gdi::GdiRgn a = region_of(old_rect), b = region_of(new_rect), x = gdi::CreateRectRgn(0, 0, 0, 0);
    // Moving a rectangle from columns 0-9 to 2-11 inverts columns 0, 1, 10 and 11; the shared
    // columns are already inverted and stay so.
    if (a && b && x && gdi::CombineRgn(x, a, b, gdi::RGN_XOR) != gdi::RGN_ERROR) gdi::InvertRgn(dc, x);
    for (gdi::GdiRgn g : {a, b, x}) {
      if (g) gdi::DeleteObject(g);
    }
    return kOk;
  }
  if (old_rect) draw_shape(dc, shape, *old_rect);
  if (new_rect) draw_shape(dc, shape, *new_rect);
  return kOk;
}

// The stored selection leaves out the window origin. It is added to copies for drawing, and
// store_shown gets the selection without it.
Selection with_origin(Selection s, const ImageRecord& r) {
  s.x += get_value(r, kParWindowOriginX);
  s.y += get_value(r, kParWindowOriginY);
  return s;
}

void store_shown(ImageRecord& r, const Selection& s) {
  put_value(r, 2800, s.shape);
  put_value(r, 2801, s.x);
  put_value(r, 2802, s.y);
  put_value(r, 2803, s.w);
  put_value(r, 2804, s.h);
}

// Draws the change from the shown selection to `next`; `next` is shown
// afterwards.
int change_selection(Context& cx, ImageRecord& r, WindowTarget* window, const Selection& next) {
  Selection shown = selection_of(r);
  int code = kOk;
  Selection o = with_origin(shown, r), n = with_origin(next, r);
  if (shown.shape == kShapeNone && next.shape == kShapeNone) {
  } else if (shown.shape == next.shape) {
    // One call with both rectangles lets shape 4901 invert just the difference. Shapes that differ
    // need two calls, the old one removed first, and a failure there keeps the new one from being
    // drawn.
    code = call_selection(cx, window, shown.shape, &o, &n);
  } else {
    if (shown.shape != kShapeNone) code = call_selection(cx, window, shown.shape, &o, nullptr);
    if (!code && next.shape != kShapeNone) code = call_selection(cx, window, next.shape, nullptr, &n);
  }
  store_shown(r, next);
  return code;
}

// The codes the rectangle callbacks are told: the quarter turn and the
// left-right mirror, a stored bottom-up page being a half turn and a mirror.
void callback_codes(const ImageRecord& r, int32_t* rotation, int32_t* mirroring) {
  Orientation o = orientation_of(r);
  *rotation = 4100 + o.turns;
  *mirroring = (o.mirror & 1) ? 3808 : 3807;
  // An up-down mirror equals a half turn plus a left-right mirror, so the turn moves on by two and
  // the mirror code flips: turns 1 with mirror 2 gives 4103 and 3808, and turns 0 with mirror 3
  // gives 4102 and 3807.
  if (o.mirror & 2) {
    *rotation = 4100 + ((o.turns + 2) & 3);
    *mirroring = *mirroring == 3807 ? 3808 : 3807;
  }
}

}  // namespace

// The codes do not follow word order: 2713 to 2715 are words 8 to 10 and 2708 to 2711 are words 11
// to 14, so 2709 gives 12. Code 2712 is refused and word 15 has no code. Errors come back negative
// to keep them apart from an index.
int rect_word_index(int code) {
  if (code >= 2700 && code <= 2707) return code - 2700;
  if (code >= 2713 && code <= 2715) return code - 2713 + 8;
  if (code >= 2708 && code <= 2711) return code - 2708 + 11;
  return -kBadParameterNumber;
}

int add_rectangle(Handle h, const int32_t words[kRectWords]) {
  if (!words) return kNullPointer;
  return with_image(h, [&](Context&, ImageRecord&) {
    RectEntry e;
    for (int i = 0; i < kRectWords; ++i) e.words[i] = words[i];
    view_extras(h, true)->rects.push_back(e);
    return kOk;
  });
}

int clear_rectangles(Handle h) {
  return with_image(h, [&](Context&, ImageRecord&) {
    if (ViewExtras* x = view_extras(h, false)) x->rects.clear();
    return kOk;
  });
}

int set_next_selection(Handle h, int32_t shape, int32_t x, int32_t y, int32_t w, int32_t hgt) {
  if (shape < 4900 || shape > 4905) return kBadParameterValue;
  return with_image(h, [&](Context&, ImageRecord&) {
    view_extras(h, true)->next = Selection{shape, x, y, w, hgt};
    return kOk;
  });
}

int update_selection(Handle h, WindowTarget* window) {
  return with_image(h, [&](Context& cx, ImageRecord& r) {
    ViewExtras* x = view_extras(h, false);
    return change_selection(cx, r, window, x ? x->next : Selection{});
  });
}

Selection selection_of(const ImageRecord& r) {
  Selection s{get_value(r, 2800), get_value(r, 2801), get_value(r, 2802), get_value(r, 2803), get_value(r, 2804)};
  if (s.shape < 4901 || s.shape > 4905) s.shape = kShapeNone;
  return s;
}

// Hiding overwrites the shown selection in the record, so the caller must read it with
// selection_of beforehand and pass that same value to show_selection later.
int hide_selection(Context& cx, ImageRecord& r, WindowTarget* window, const Selection& shown) {
  if (shown.shape == kShapeNone) return kOk;
  return change_selection(cx, r, window, Selection{});
}

int show_selection(Context& cx, ImageRecord& r, WindowTarget* window, const Selection& shown) {
  if (shown.shape == kShapeNone) return kOk;
  return change_selection(cx, r, window, shown);
}

// Parameters 2800 to 2804 are neither read nor written here, and the window origin is not added;
// the caller supplies final coordinates and remembers what is drawn.
int draw_selection_change(Context& cx, WindowTarget* window, int32_t shape, const Selection& old_rect,
                          const Selection& new_rect) {
  return call_selection(cx, window, shape, &old_rect, &new_rect);
}

int draw_rectangles(Context& cx, const ImageRecord& r, Handle h, WindowTarget* window, int32_t x, int32_t y,
                    int32_t w, int32_t hgt, int32_t key, int32_t user1, int32_t user2) {
  ViewExtras* extras = view_extras(h, false);
  if (!extras || extras->rects.empty()) return kOk;
  auto ext = slot_fn<RectangleExtFn>(cx, kSlotRectangle, true);
  auto std_fn = slot_fn<RectangleFn>(cx, kSlotRectangle, false);
  if (!ext && !std_fn) return kNoRectangleCallback;
  if (ext && std_fn) return kBothForms;
  if (w <= 0 || hgt <= 0) return kOk;
  ViewState v = view_state_of(r);
  // The update rectangle comes without the origin, so it is converted by a view whose origin is
  // zero. The rectangles below use the full view, because the callback is given real window
  // pixels.
  ViewState no_origin = v;
  no_origin.origin_x = no_origin.origin_y = 0;
  int32_t area[4];
  if (int code = convert_rect_on(no_origin, kWindowToImage, x, y, w, hgt, area)) return code;
  int32_t rotation = 0, mirroring = 0;
  callback_codes(r, &rotation, &mirroring);
  for (const RectEntry& e : extras->rects) {
    const int32_t* wd = e.words;
    if (wd[14] != 5501 || (wd[15] != key && wd[15] != 5503)) continue;
    // For the overlap test a zero or negative extent counts as one pixel, so an entry at x 5 with
    // width 0 ends at 6 and can still be hit. The conversion below gets the unchanged extents.
    int64_t ex1 = int64_t(wd[2]) + (wd[4] > 0 ? wd[4] : 1), ey1 = int64_t(wd[3]) + (wd[5] > 0 ? wd[5] : 1);
    if (ex1 <= area[0] || ey1 <= area[1] || wd[2] >= int64_t(area[0]) + area[2] || wd[3] >= int64_t(area[1]) + area[3])
      continue;
    int32_t out[4];
    if (int code = convert_rect_on(v, kImageToWindow, wd[2], wd[3], wd[4], wd[5], out)) return code;
    int code;
    if (ext) {
      RectangleRecord rec{sizeof(RectangleRecord), window, h, out[0], out[1], out[2], out[3], wd[0], wd[1], wd[6],
                          wd[14], wd[7], wd[8], wd[9], wd[10], rotation, mirroring, 0, wd[11], wd[12], wd[13],
                          user1, user2};
      code = ext(&rec);
    } else {
      code = std_fn(window, wd[0], wd[1], out[0], out[1], out[2], out[3], wd[6], wd[7], wd[11], wd[12], wd[13],
                    rotation, mirroring);
    }
    if (code) return code;
  }
  return kOk;
}

// Unlike the paint, this tests neither the display word nor the pass word, nor whether the entry
// is in view. The display word is handed over in both forms, so the callback can decide for
// itself.
int call_rectangle_entry(Context& cx, const ImageRecord& r, Handle h, WindowTarget* window,
                         const int32_t words[kRectWords], int32_t user1, int32_t user2) {
  auto ext = slot_fn<RectangleEntryExtFn>(cx, kSlotRectangle, true);
  auto std_fn = slot_fn<RectangleEntryFn>(cx, kSlotRectangle, false);
  if (ext && std_fn) return kBothForms;
  if (!ext && !std_fn) return kNoRectangleCallback;
  if (!words) return kNullPointer;
  const int32_t* wd = words;
  int32_t out[4];
  if (int code = convert_rect_on(view_state_of(r), kImageToWindow, wd[2], wd[3], wd[4], wd[5], out)) return code;
  int32_t rotation = 0, mirroring = 0;
  callback_codes(r, &rotation, &mirroring);
  if (ext) {
    RectangleEntryRecord rec{sizeof(RectangleEntryRecord), window, h, out[0], out[1], out[2], out[3], wd[0], wd[1],
                             wd[6], wd[14], wd[7], wd[8], wd[9], wd[10], rotation, mirroring, wd[11], wd[12], wd[13],
                             user1, user2};
    return ext(&rec);
  }
  return std_fn(window, wd[0], wd[1], out[0], out[1], out[2], out[3], wd[6], wd[7], wd[11], wd[12], wd[13], rotation,
                mirroring, wd[14]);
}

int draw_rectangle_entry(Handle h, WindowTarget* window, const int32_t words[kRectWords], int32_t user1,
                         int32_t user2) {
  return with_image(h, [&](Context& cx, ImageRecord& r) {
    return call_rectangle_entry(cx, r, h, window, words, user1, user2);
  });
}

}  // namespace qzd
