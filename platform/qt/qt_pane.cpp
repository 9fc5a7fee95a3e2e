/*
 * Converts a model bitmap to a QImage, paints it in a scroll area's viewport, and turns Qt input
 * into window messages. The input handlers do not touch the model themselves: they queue an action
 * that holds the window handle, and the model's thread object is used when that action runs. In
 * the other direction, follow reads scroll ranges, cursor and capture from the model and takes a
 * new picture_ once the model has finished drawing, which paintEvent then shows. The flag stale_
 * joins the two halves: sending input sets it and taking the picture clears it.
 */
#include "platform/qt/qt_pane.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <bit>
#include <cstring>

namespace qz::qt {

using ui::HWND;

namespace {

// Each button's up message follows its down message.
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208;
constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr unsigned MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10;

// Gives the key-state bits of a mouse message: the left button with Shift is 1 | 4 = 5. On a
// release Qt's buttons() no longer holds the released button, so its bit is clear in the up
// message.
unsigned mouse_keys(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
  return (b & Qt::LeftButton ? MK_LBUTTON : 0) | (b & Qt::RightButton ? MK_RBUTTON : 0) |
         (b & Qt::MiddleButton ? MK_MBUTTON : 0) | (m & Qt::ShiftModifier ? MK_SHIFT : 0) |
         (m & Qt::ControlModifier ? MK_CONTROL : 0);
}

}  // namespace

// Gives a null image when the bitmap has no readable rows or a depth not handled below, so callers
// must cope with one. The caller may move its old picture into `reuse`, whose pixel buffer then
// serves again if size and format match.
QImage image_of_bitmap(gdi::GdiBitmap bitmap, const PixelFormat& format, QImage reuse) {
  // The rows are read where they are stored: no copy of the bitmap.
  gdi::GdiBitmapView view;
  if (!gdi::gdi_bitmap_view(bitmap, &view) || !view.rows || view.stride == 0) return {};
  const int width = view.width, height = view.height;
  const int bpp = static_cast<int>(view.bits_per_pixel);
  const std::uint8_t* const bits = view.rows;
  const std::size_t stride = view.stride;
  // A picture of the same size and kind is written over, not made anew.
  auto make = [&](QImage::Format f) {
    if (reuse.size() == QSize(width, height) && reuse.format() == f) return std::move(reuse);
    return QImage(width, height, f);
  };
  QImage img;
  switch (bpp) {
    case 1:
      img = make(QImage::Format_Mono);
      img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      break;
    case 8: {
      img = make(QImage::Format_Indexed8);
      QList<QRgb> table;
      // Indexes beyond the given palette fall back to a grey ramp: with a palette of 16 entries,
      // index 200 becomes grey 200. The table has 256 entries so that every byte value has a
      // colour.
      for (int i = 0; i < 256; ++i)
        table << (static_cast<std::size_t>(i) < format.palette.size() ? 0xFF000000u | format.palette[static_cast<std::size_t>(i)]
                                                                      : qRgb(i, i, i));
      img.setColorTable(table);
      break;
    }
    case 24:
    case 32: {
      // Pixels are 0x00BBGGRR stored low byte first: R, G, B (and a spare
      // byte for 32 bits). Qt's own 32-bit format draws without conversion.
      img = make(QImage::Format_RGB32);
      const int step = bpp / 8;
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        // The bytes 0x10, 0x20, 0x30 become 0xFF102030. The top byte is set because the format
        // expects it to be 0xFF, whatever the spare byte of a 32-bit pixel holds.
        for (int x = 0; x < width; ++x, row += step) out[x] = 0xFF000000u | row[0] << 16 | row[1] << 8 | row[2];
      }
      return img;
    }
    case 16: {
      img = make(QImage::Format_RGB32);
      // Widens one masked field to 0..255. With mask 0xF800 the shift is 11 and top is 31, so a
      // field of 16 gives 16 * 255 / 31 = 131 and a full field gives 255. A zero mask has to leave
      // early, since top would have no bits to divide by.
      auto channel = [](std::uint32_t v, std::uint32_t mask) -> int {
        if (!mask) return 0;
        int shift = std::countr_zero(mask);
        std::uint32_t top = mask >> shift;
        return static_cast<int>(((v & mask) >> shift) * 255 / top);
      };
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
          std::uint32_t v = row[2 * x] | static_cast<std::uint32_t>(row[2 * x + 1]) << 8;
          out[x] = qRgb(channel(v, format.masks[0]), channel(v, format.masks[1]), channel(v, format.masks[2]));
        }
      }
      return img;
    }
    default: return {};
  }
  // Rows of 1 and 8 bits are copied as they are. Qt pads its rows to 4 bytes (5 pixels of 8 bits
  // take 8) and the bitmap may have another stride, so the smaller length is copied to stay inside
  // both rows.
  std::size_t row_bytes = std::min(stride, static_cast<std::size_t>(img.bytesPerLine()));
  for (int y = 0; y < height; ++y)
    std::memcpy(img.scanLine(y), bits + static_cast<std::size_t>(y) * stride, row_bytes);
  return img;
}

// Gives 0 for a key without a code, which the key handlers take as not meant for the model. The
// keypad has to be tried first: Key_Left is 100 there but 37 in the general table. A keypad key
// that the first table lacks falls through to the rest.
unsigned virtual_key(int key, Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::KeypadModifier) {
    // The keypad with Num Lock off sends the cursor keys; on, the digits.
    static const std::pair<int, unsigned> pad[] = {
        {Qt::Key_Insert, 96}, {Qt::Key_End, 97},   {Qt::Key_Down, 98},  {Qt::Key_PageDown, 99},
        {Qt::Key_Left, 100},  {Qt::Key_Clear, 101}, {Qt::Key_Right, 102}, {Qt::Key_Home, 103},
        {Qt::Key_Up, 104},    {Qt::Key_PageUp, 105}, {Qt::Key_Delete, 110}, {Qt::Key_Asterisk, 106},
        {Qt::Key_Plus, 107},  {Qt::Key_Minus, 109}, {Qt::Key_Period, 110}, {Qt::Key_Slash, 111},
        {Qt::Key_Enter, 13}};
    for (auto [k, vk] : pad)
      if (k == key) return vk;
    // Key_7 gives 96 + 7 = 103, the code that Key_Home has in the table above, so a keypad key
    // sends one code whether Num Lock is on or off.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 96u + static_cast<unsigned>(key - Qt::Key_0);
  }
  static const std::pair<int, unsigned> keys[] = {
      {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},       {Qt::Key_Return, 13},  {Qt::Key_Enter, 13},
      {Qt::Key_Shift, 16},    {Qt::Key_Control, 17},  {Qt::Key_Alt, 18},     {Qt::Key_Pause, 19},
      {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},    {Qt::Key_PageUp, 33},  {Qt::Key_PageDown, 34},
      {Qt::Key_End, 35},      {Qt::Key_Home, 36},     {Qt::Key_Left, 37},    {Qt::Key_Up, 38},
      {Qt::Key_Right, 39},    {Qt::Key_Down, 40},     {Qt::Key_Insert, 45},  {Qt::Key_Delete, 46},
      {Qt::Key_Plus, 0xBB},   {Qt::Key_Equal, 0xBB},  {Qt::Key_Minus, 0xBD}, {Qt::Key_Comma, 0xBC},
      {Qt::Key_Period, 0xBE}};
  for (auto [k, vk] : keys)
    if (k == key) return vk;
  // Qt's codes for digits and letters are the ASCII values of the digits and capitals, which are
  // the Windows key codes as well, so they pass through unchanged.
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
    return static_cast<unsigned>(key);
  // The function keys are consecutive on both sides: F5 is 0x70 + 4 = 0x74.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70u + static_cast<unsigned>(key - Qt::Key_F1);
  return 0;
}

ImagePane::ImagePane(QtUi& ui, HWND window, const PixelFormat& format, QWidget* parent)
    : QAbstractScrollArea(parent), ui_(ui), hwnd_(window), format_(format) {
  setObjectName(QStringLiteral("pane-%1").arg(window));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt would report moves only while a button is held.
  viewport()->setMouseTracking(true);
  // Qt then does not clear the viewport before painting, so paintEvent has to cover the whole
  // exposed rectangle itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFrameShape(QFrame::NoFrame);
  for (int bar : {ui::SB_HORZ, ui::SB_VERT}) {
    QScrollBar* sb = bar == ui::SB_HORZ ? horizontalScrollBar() : verticalScrollBar();
    // actionTriggered reports what the user does with the bar; follow's setValue does not raise
    // it, so the model's own positions are not sent back to it.
    connect(sb, &QScrollBar::actionTriggered, this, [this, bar](int action) { scrolled(bar, action); });
  }
}

void ImagePane::post(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
  // The action outlives neither the thread nor the front end, but may
  // outlive the pane: it holds the window handle, not the pane.
  QtUi* u = &ui_;
  // Set at once, though the message leaves later: follow takes no picture while actions are
  // pending, so the mark survives until the input has been delivered.
  stale_ = true;
  u->later([u, msg, wp, lp, h = hwnd_] {
    // The cursor is placed before the message is posted, so the model finds it where the message
    // says. The casts restore the sign of positions left of or above the pane during a drag: -3
    // travels as 0xFFFD and comes back as -3. The wheel message is left out here and below, and
    // goes to the pane's own window.
    if (msg >= ui::WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL && msg != WM_MOUSEWHEEL)
      u->thread().SetCursorPos(static_cast<std::int16_t>(ui::LOWORD(static_cast<std::uintptr_t>(lp))),
                                static_cast<std::int16_t>(ui::HIWORD(static_cast<std::uintptr_t>(lp))));
    // Mouse input goes to the window holding the capture, as the model's.
    HWND target = msg >= ui::WM_MOUSEMOVE && msg <= WM_MBUTTONUP && u->thread().GetCapture()
                      ? u->thread().GetCapture()
                      : h;
    u->thread().PostMessage(target, msg, wp, lp);
  });
}

// While actionTriggered is being sent, sliderPosition() already holds the new place and value()
// still the old one, so the former is packed beside the scroll code. Dragging has no case of its
// own and takes the default code.
void ImagePane::scrolled(int bar, int action) {
  QScrollBar* sb = bar == ui::SB_HORZ ? horizontalScrollBar() : verticalScrollBar();
  unsigned code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = 0; break;  // SB_LINEUP
    case QAbstractSlider::SliderSingleStepAdd: code = 1; break;  // SB_LINEDOWN
    case QAbstractSlider::SliderPageStepSub: code = 2; break;    // SB_PAGEUP
    case QAbstractSlider::SliderPageStepAdd: code = 3; break;    // SB_PAGEDOWN
    case QAbstractSlider::SliderToMinimum: code = 6; break;      // SB_TOP
    case QAbstractSlider::SliderToMaximum: code = 7; break;      // SB_BOTTOM
    default: code = 5; break;                                    // SB_THUMBTRACK
  }
  post(bar == ui::SB_HORZ ? ui::WM_HSCROLL : ui::WM_VSCROLL,
       ui::MAKEWPARAM(code, static_cast<unsigned>(sb->sliderPosition())), 0);
}

void ImagePane::follow() {
  ui::Window* w = ui_.thread().window(hwnd_);
  if (!w) return;
  for (int bar : {ui::SB_HORZ, ui::SB_VERT}) {
    QScrollBar* sb = bar == ui::SB_HORZ ? horizontalScrollBar() : verticalScrollBar();
    ui::ScrollInfo s = w->GetScrollInfo(bar);
    // The model's max is the last line, not the last position: with min 0, max 99 and page 20 the
    // bar stops at 99 - 19 = 80. With page 100 it stops at 0, nothing can scroll, and the bar is
    // hidden.
    int top = s.max - std::max(s.page - 1, 0);
    bool needed = s.page > 0 && top > s.min;
    // The area listens to its bars' value changes as scrolling of its own; blocking keeps the
    // model's values from being taken for that.
    QSignalBlocker block(sb);
    sb->setRange(s.min, std::max(s.min, top));
    sb->setPageStep(std::max(s.page, 1));
    sb->setValue(s.pos);
    Qt::ScrollBarPolicy policy = needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (bar == ui::SB_HORZ && horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
    if (bar == ui::SB_VERT && verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  }
  // Cursor shapes by their ids; a negative id hides the cursor (the
  // magnifier draws its own lens).
  int id = ui_.thread().GetCursor();
  Qt::CursorShape shape = id < 0        ? Qt::BlankCursor
                          : id == 32513 ? Qt::IBeamCursor
                          : id == 32514 ? Qt::WaitCursor
                          : id == 32515 ? Qt::CrossCursor
                          : id == 32649 ? Qt::PointingHandCursor
                          : id == 32646 ? Qt::SizeAllCursor
                                        : Qt::ArrowCursor;
  if (viewport()->cursor().shape() != shape) viewport()->setCursor(shape);
  bool captured = ui_.thread().GetCapture() == hwnd_;
  if (captured != grabbed_) {
    // The last state is remembered so that the mouse is grabbed or released once per change of
    // capture, not at every turn.
    grabbed_ = captured;
    if (captured) viewport()->grabMouse();
    else viewport()->releaseMouse();
  }
  // The picture is taken again once the model has painted what was
  // invalid, after input sent to the window (which may draw straight into
  // its context, as the magnifier's lens does), when the window tells of
  // such drawing (input that did not come through the pane) and when the
  // bitmap changed.
  if (w->has_invalid()) {
    // What is drawn now is about to be painted over, so the picture waits for a later turn and is
    // then taken even if neither bitmap nor count differs.
    stale_ = true;
  } else if (ui_.has_pending()) {
    // Input gathered but not yet sent: the window has not drawn it.
  } else if (stale_ || w->client_bitmap() != shown_bitmap_ || w->drawn_count() != shown_drawn_) {
    stale_ = false;
    shown_bitmap_ = w->client_bitmap();
    shown_drawn_ = w->drawn_count();
    // The old picture is moved in so that its buffer can be written over. If the bitmap cannot be
    // read, picture_ ends up null and the pane paints white.
    picture_ = image_of_bitmap(w->client_bitmap(), format_, std::move(picture_));
    viewport()->update();
  }
}

void ImagePane::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  p.setCompositionMode(QPainter::CompositionMode_Source);
  // Any part of the exposed area outside the picture is cleared here, because the viewport has no
  // background of its own. A null picture contains no rectangle, so it always leads here.
  if (!picture_.rect().contains(e->rect())) p.fillRect(e->rect(), Qt::white);
  p.drawImage(e->rect().topLeft(), picture_, e->rect());
}

void ImagePane::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  QSize s = viewport()->size();
  QtUi* u = &ui_;
  u->later([u, s, h = hwnd_] {
    ui::Window* w = u->thread().window(h);
    // The window is looked up again, as it may have gone since the resize. An unchanged size is
    // not set again, which spares the model a needless resize.
    if (w && (w->client_width() != s.width() || w->client_height() != s.height()))
      w->SetClientSize(s.width(), s.height());
  });
}

void ImagePane::mouse_button(QMouseEvent* e, bool down) {
  std::uint32_t msg = e->button() == Qt::RightButton    ? WM_RBUTTONDOWN
                      : e->button() == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                        : ui::WM_LBUTTONDOWN;
  QPoint p = e->position().toPoint();
  // The up message is the down message plus one, for instance 0x0204 and 0x0205 for the right
  // button.
  post(down ? msg : msg + 1, mouse_keys(e->buttons(), e->modifiers()), ui::MAKELPARAM(p.x(), p.y()));
}

void ImagePane::mousePressEvent(QMouseEvent* e) { mouse_button(e, true); }

void ImagePane::mouseReleaseEvent(QMouseEvent* e) { mouse_button(e, false); }

void ImagePane::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  post(ui::WM_MOUSEMOVE, mouse_keys(e->buttons(), e->modifiers()), ui::MAKELPARAM(p.x(), p.y()));
}

void ImagePane::wheelEvent(QWheelEvent* e) {
  QPoint p = e->position().toPoint();
  // The wheel step is signed and is cut to 16 bits for the high word: -120 becomes 0xFF88, which
  // reads as -120 again when taken as a signed word.
  int delta = e->angleDelta().y();
  post(WM_MOUSEWHEEL,
       ui::MAKEWPARAM(mouse_keys(e->buttons(), e->modifiers()), static_cast<unsigned>(delta) & 0xFFFF),
       ui::MAKELPARAM(p.x(), p.y()));
}

void ImagePane::keyPressEvent(QKeyEvent* e) {
  // A key with a code is kept from the scroll area, which would otherwise scroll by itself on the
  // cursor and page keys.
  if (unsigned vk = virtual_key(e->key(), e->modifiers())) post(ui::WM_KEYDOWN, vk, 0);
  else QAbstractScrollArea::keyPressEvent(e);
}

void ImagePane::keyReleaseEvent(QKeyEvent* e) {
  if (unsigned vk = virtual_key(e->key(), e->modifiers())) post(ui::WM_KEYUP, vk, 0);
}

void ImagePane::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  QtUi* u = &ui_;
  u->later([u, h = hwnd_] { u->thread().SetFocus(h); });
}

void ImagePane::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  QtUi* u = &ui_;
  u->later([u, h = hwnd_] {
    // The focus is dropped only if this window still has it; by the time the action runs the model
    // may have given it to another window, which must keep it.
    if (u->thread().GetFocus() == h) u->thread().SetFocus(0);
  });
}

bool ImagePane::viewportEvent(QEvent* e) {
  // The scroll area would scroll the viewport itself; the model scrolls.
  if (e->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(e));
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace qz::qt
