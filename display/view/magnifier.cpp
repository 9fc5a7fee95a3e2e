// The magnifier of mouse modes 2 and 11. On button down the screen under a
// save-under rectangle (twice the lens in each direction) is kept in a
// bitmap, and a private view of the same image, at three times the view's
// zoom ratio, draws the magnified picture into a buffer. The lens shows the
// buffer's centre part inside a bevel, in mode 11 with a crosshair. Moves
// give back the strips the lens leaves from the save-under bitmap and move
// that rectangle when the lens would leave it; button up gives back the
// whole rectangle, so the window ends as it was before the button went down.
#include <algorithm>
#include <new>
#include <vector>

#include "display/engine/test_hooks.h"
#include "display/view/entries.h"
#include "display/view/geometry.h"
#include "display/view/magnifier.h"
#include "display/view/scale.h"

namespace qzd {
namespace gdi = qz::gdi;
namespace {

constexpr int kBevel = 4;
constexpr uint32_t kBevelDark = 0x606060, kBevelLight = 0xABABAB;
enum Pen { kPenDark, kPenLight, kPenWhite, kPenBlack };

gdi::GdiRect centred(int32_t x, int32_t y, int32_t width, int32_t height) {
  return {x - width / 2, y - height / 2, x - width / 2 + width, y - height / 2 + height};
}

bool inside(const gdi::GdiRect& a, const gdi::GdiRect& b) {
  return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
}

// The parts of `a` that `b` does not cover: up to four strips.
std::vector<gdi::GdiRect> outside_of(const gdi::GdiRect& a, const gdi::GdiRect& b) {
  if (b.left >= a.right || b.right <= a.left || b.top >= a.bottom || b.bottom <= a.top) return {a};
  std::vector<gdi::GdiRect> out;
  int32_t top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
  if (b.top > a.top) out.push_back({a.left, a.top, a.right, b.top});
  if (b.bottom < a.bottom) out.push_back({a.left, b.bottom, a.right, a.bottom});
  if (b.left > a.left) out.push_back({a.left, top, b.left, bottom});
  if (b.right < a.right) out.push_back({b.right, top, a.right, bottom});
  return out;
}

// The buffer as the private view's window: no screen behind it.
class BufferHost : public ScreenlessHost {
 public:
  BufferHost(gdi::GdiDc dc, int32_t width, int32_t height) : dc_(dc), width_(width), height_(height) {}
  gdi::GdiRect client_rect() override { return {0, 0, width_, height_}; }
  gdi::GdiDc get_dc() override { return dc_; }
  void release_dc(gdi::GdiDc) override {}
  void set_scroll_bar(int, int, int, int, int) override {}

 private:
  gdi::GdiDc dc_;
  int32_t width_, height_;
};

// A memory context holding a new bitmap of the window's depth.
int make_memory(gdi::GdiDc window, int32_t width, int32_t height, unsigned planes, unsigned bits, gdi::GdiDc* dc,
                gdi::GdiBitmap* bitmap, gdi::GdiObject* old) {
  *dc = gdi::CreateCompatibleDC(window);
  if (!*dc) return kCannotCreateDc;
  *bitmap = gdi::CreateBitmap(width, height, planes, bits, nullptr);
  if (!*bitmap) return kCannotCreateBitmap;
  *old = gdi::SelectObject(*dc, *bitmap);
  return *old ? kOk : kCannotCreateBitmap;
}

void free_memory(gdi::GdiDc dc, gdi::GdiBitmap bitmap, gdi::GdiObject old) {
  if (old) gdi::SelectObject(dc, old);
  // A context deleted lets go of its bitmap even when the restore failed.
  if (dc) gdi::DeleteDC(dc);
  if (bitmap) gdi::DeleteObject(bitmap);
}

bool line(gdi::GdiDc dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return gdi::MoveToEx(dc, x0, y0, nullptr, nullptr) && gdi::LineTo(dc, x1, y1);
}

}  // namespace

ViewDisplay::Lens::~Lens() {
  view.reset();
  free_memory(save_dc, save, save_old);
  free_memory(buffer_dc, buffer, buffer_old);
  // The context goes before the pens: one still selected after a failed
  // restore is let go with it.
  if (window) host->release_dc(window);
  for (gdi::GdiPen pen : pens)
    if (pen) gdi::DeleteObject(pen);
}

gdi::GdiRect ViewDisplay::lens_rect() const { return lens_ ? lens_->lens_rect : gdi::GdiRect{0, 0, 0, 0}; }

int ViewDisplay::configure_lens_view(Lens& lens) {
  ImageWrapper& mine = wrapper_;
  ImageWrapper& theirs = lens.view->wrapper_;
  int32_t format = 0, first = 1, second = 1;
  int32_t background[3] = {255, 255, 255};
  if (int code = mine.get(kParWindowColorFormat, &format)) return code;
  for (int i = 0; i < 3; ++i)
    if (int code = mine.get(2113 + i, &background[i])) return code;
  if (int code = mine.zoom_ratio_fraction(&first, &second)) return code;
  const std::pair<int, int32_t> values[] = {
      {kParWindowXRes, gdi::GetDeviceCaps(lens.window, gdi::LOGPIXELSX)},
      {kParWindowYRes, gdi::GetDeviceCaps(lens.window, gdi::LOGPIXELSY)},
      {kParWindowWidth, lens.buffer_width},
      {kParWindowHeight, lens.buffer_height},
      // One bit first: planes above one need it.
      {kParWindowBits, 1},
      {kParWindowPlanes, int32_t(lens.planes)},
      {kParWindowBits, int32_t(lens.bits)},
      {2113, background[0]},
      {2114, background[1]},
      {2115, background[2]},
      {2048, 6801},
      {2200, 4801},
      {2208, 5005},
  };
  for (auto [number, value] : values)
    if (int code = theirs.set(number, value)) return code;
  // The 16-bit layout found on the display (the depth alone gives the rest).
  if (format >= 6100 && format <= 6104)
    if (int code = theirs.set(kParWindowColorFormat, format)) return code;
  if (int code = theirs.zoom_ratio(first * ratio_first_multiplier_, second * ratio_second_multiplier_)) return code;
  if (lens.bits <= 8)
    if (int code = give_system_palette(theirs, lens.window)) return code;
  return kOk;
}

// The private view centred on the image point under (x, y) of the window,
// its centre part (the lens inside the bevel) painted into the buffer.
int ViewDisplay::paint_lens(Lens& lens, int32_t x, int32_t y) {
  int32_t ix = 0, iy = 0;
  if (int code = wrapper_.convert_point(kWindowToImage, x, y, &ix, &iy)) return code;
  if (int code = centre_on(lens.view->wrapper_.handle(), ix, iy)) return code;
  int32_t w = lens_width_ - 2 * kBevel, h = lens_height_ - 2 * kBevel;
  BufferHost buffer(lens.buffer_dc, lens.buffer_width, lens.buffer_height);
  if (lens.view->paint(&buffer, (lens.buffer_width - w) / 2, (lens.buffer_height - h) / 2, w, h) != 1)
    return lens.view->last_error() ? lens.view->last_error() : kCannotBitblt;
  return kOk;
}

namespace {

// The lens at its rectangle: the buffer's centre part, the bevel (dark on
// top and left, light on bottom and right, drawn last so that it takes the
// two corners where they meet) and, with a crosshair, white lines either
// side of black ones through the centre.
int draw_lens(gdi::GdiDc window, gdi::GdiDc buffer, int32_t buffer_width, int32_t buffer_height,
              const gdi::GdiRect& r, const gdi::GdiPen pens[4], bool crosshair) {
  int32_t w = r.right - r.left - 2 * kBevel, h = r.bottom - r.top - 2 * kBevel;
  if (!gdi::BitBlt(window, r.left + kBevel, r.top + kBevel, w, h, buffer, (buffer_width - w) / 2,
                   (buffer_height - h) / 2, gdi::SRCCOPY))
    return kCannotBitblt;
  gdi::GdiObject old = gdi::SelectObject(window, pens[kPenDark]);
  if (!old) return kCannotBitblt;
  bool ok = true;
  for (int32_t i = 0; i < kBevel && ok; ++i)
    ok = line(window, r.left + i, r.top + i, r.right - i, r.top + i) &&
         line(window, r.left + i, r.top + i, r.left + i, r.bottom - i);
  ok = ok && bool(gdi::SelectObject(window, pens[kPenLight]));
  for (int32_t i = 0; i < kBevel && ok; ++i)
    ok = line(window, r.left + i, r.bottom - 1 - i, r.right - i, r.bottom - 1 - i) &&
         line(window, r.right - 1 - i, r.top + i, r.right - 1 - i, r.bottom - i);
  if (crosshair && ok) {
    int32_t cx = r.left + (r.right - r.left) / 2, cy = r.top + (r.bottom - r.top) / 2;
    int32_t left = r.left + kBevel, top = r.top + kBevel, right = r.right - kBevel, bottom = r.bottom - kBevel;
    ok = bool(gdi::SelectObject(window, pens[kPenWhite]));
    for (int32_t d : {-1, 1})
      ok = ok && line(window, cx + d, top, cx + d, bottom) && line(window, left, cy + d, right, cy + d);
    ok = ok && bool(gdi::SelectObject(window, pens[kPenBlack])) && line(window, cx, top, cx, bottom) &&
         line(window, left, cy, right, cy);
  }
  gdi::SelectObject(window, old);
  return ok ? kOk : kCannotBitblt;
}

bool restore(gdi::GdiDc window, gdi::GdiDc save, const gdi::GdiRect& save_rect, const gdi::GdiRect& r) {
  return gdi::BitBlt(window, r.left, r.top, r.right - r.left, r.bottom - r.top, save, r.left - save_rect.left,
                     r.top - save_rect.top, gdi::SRCCOPY);
}

}  // namespace

int ViewDisplay::lens_down(WindowHost* host, int32_t x, int32_t y, bool crosshair) {
  std::unique_ptr<Lens> lens;
  try {
    test_hooks::AllocationFault::point();
    lens = std::make_unique<Lens>();
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory);
  }
  lens->host = host;
  lens->crosshair = crosshair;
  // An image whose lines are all in memory is cheap to draw: a buffer of the
  // lens's size; else five times it, for the engine's scroll range.
  int32_t complete = 0;
  bool small = wrapper_.get(kParCacheComplete, &complete) == kOk && complete == kCacheFull;
  lens->buffer_width = small ? lens_width_ : 5 * lens_width_;
  lens->buffer_height = small ? lens_height_ : 5 * lens_height_;
  lens->window = host->get_dc();
  if (!lens->window) return fail(kCannotCreateDc);
  lens->bits = unsigned(gdi::GetDeviceCaps(lens->window, gdi::BITSPIXEL));
  lens->planes = unsigned(gdi::GetDeviceCaps(lens->window, gdi::PLANES));
  lens->lens_rect = centred(x, y, lens_width_, lens_height_);
  lens->save_rect = centred(x, y, 2 * lens_width_, 2 * lens_height_);
  int code = make_memory(lens->window, 2 * lens_width_, 2 * lens_height_, lens->planes, lens->bits, &lens->save_dc,
                         &lens->save, &lens->save_old);
  if (!code)
    code = make_memory(lens->window, lens->buffer_width, lens->buffer_height, lens->planes, lens->bits,
                       &lens->buffer_dc, &lens->buffer, &lens->buffer_old);
  if (code) return fail(code);
  if (!gdi::BitBlt(lens->save_dc, 0, 0, 2 * lens_width_, 2 * lens_height_, lens->window, lens->save_rect.left,
                   lens->save_rect.top, gdi::SRCCOPY))
    return fail(kCannotBitblt);
  const uint32_t colours[4] = {kBevelDark, kBevelLight, gdi::rgb(255, 255, 255), gdi::rgb(0, 0, 0)};
  for (int i = 0; i < 4; ++i)
    if (!(lens->pens[i] = gdi::CreatePen(gdi::PS_SOLID, 1, colours[i]))) return fail(kNoMemory);
  try {
    test_hooks::AllocationFault::point();
    lens->view = std::make_unique<ViewDisplay>(*this, MagnifierView{});
  } catch (const std::bad_alloc&) {
    return fail(kInternalError);
  }
  if (!lens->view->wrapper_.handle()) return fail(kInternalError);
  if (int c = configure_lens_view(*lens)) return fail(c);
  // A private view that cannot paint goes, and no lens is shown.
  if (int c = paint_lens(*lens, x, y)) return fail(c);
  if (int c = draw_lens(lens->window, lens->buffer_dc, lens->buffer_width, lens->buffer_height, lens->lens_rect,
                        lens->pens, crosshair)) {
    lens_ = std::move(lens);
    lens_up();
    return fail(c);
  }
  lens_ = std::move(lens);
  host->drawn(lens_->lens_rect);
  return ok();
}

int ViewDisplay::lens_move(int32_t x, int32_t y) {
  Lens& l = *lens_;
  gdi::GdiRect next = centred(x, y, lens_width_, lens_height_);
  int code = kOk;
  // The strips the lens leaves get the screen back.
  for (const gdi::GdiRect& r : outside_of(l.lens_rect, next))
    if (!code && !restore(l.window, l.save_dc, l.save_rect, r)) code = kCannotBitblt;
  if (!code && !inside(next, l.save_rect)) {
    // The save-under rectangle moves on in steps: horizontally by the
    // distance plus 47 with the low four bits cleared, vertically by the
    // distance plus 32. What it newly covers comes from the screen, the rest
    // from the old bitmap (the screen there may still show the lens).
    gdi::GdiRect s = l.save_rect;
    int32_t dx = 0, dy = 0;
    if (next.left < s.left) dx = -((s.left - next.left + 47) & ~15);
    if (next.right > s.right) dx = (next.right - s.right + 47) & ~15;
    if (next.top < s.top) dy = -(s.top - next.top + 32);
    if (next.bottom > s.bottom) dy = next.bottom - s.bottom + 32;
    gdi::GdiRect moved{s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
    gdi::GdiDc dc{};
    gdi::GdiBitmap bitmap{};
    gdi::GdiObject old{};
    int32_t w = s.right - s.left, h = s.bottom - s.top;
    code = make_memory(l.window, w, h, l.planes, l.bits, &dc, &bitmap, &old);
    gdi::GdiRect both{std::max(s.left, moved.left), std::max(s.top, moved.top), std::min(s.right, moved.right),
                      std::min(s.bottom, moved.bottom)};
    if (!code && !gdi::BitBlt(dc, 0, 0, w, h, l.window, moved.left, moved.top, gdi::SRCCOPY)) code = kCannotBitblt;
    if (!code && both.right > both.left && both.bottom > both.top &&
        !gdi::BitBlt(dc, both.left - moved.left, both.top - moved.top, both.right - both.left,
                     both.bottom - both.top, l.save_dc, both.left - s.left, both.top - s.top, gdi::SRCCOPY))
      code = kCannotBitblt;
    if (code) {
      free_memory(dc, bitmap, old);
    } else {
      free_memory(l.save_dc, l.save, l.save_old);
      l.save_dc = dc, l.save = bitmap, l.save_old = old, l.save_rect = moved;
    }
  }
  if (!code) code = paint_lens(l, x, y);
  if (!code) code = draw_lens(l.window, l.buffer_dc, l.buffer_width, l.buffer_height, next, l.pens, l.crosshair);
  if (code) {
    // A move that fails takes the lens away; the screen is given back.
    lens_up();
    return fail(code);
  }
  l.host->drawn({std::min(l.lens_rect.left, next.left), std::min(l.lens_rect.top, next.top),
                 std::max(l.lens_rect.right, next.right), std::max(l.lens_rect.bottom, next.bottom)});
  l.lens_rect = next;
  return ok();
}

int ViewDisplay::lens_up() {
  Lens& l = *lens_;
  // A screen that cannot be given back is painted again by the window.
  gdi::GdiRect r = l.save_rect;
  bool restored = restore(l.window, l.save_dc, r, r);
  WindowHost* host = l.host;
  lens_.reset();
  host->drawn(r);
  if (restored) return ok();
  host->invalidate(&r);
  return fail(kCannotBitblt);
}

}  // namespace qzd
