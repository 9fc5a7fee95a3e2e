// What ViewDisplay needs of its window: the client rectangle, a device
// context, scroll bars, the cursor, mouse capture and clipping, scrolling
// of the contents, invalidation, message boxes and debugger text. The
// program adapts its windows to it; tests implement it over the graphics
// stand-in.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"

namespace qzd {

enum HostBar : int { kBarHorizontal = 0, kBarVertical = 1 };
// Message box flags and answers.
constexpr unsigned kBoxYesNo = 0x04, kBoxIconWarning = 0x30;
constexpr int kAnswerYes = 6, kAnswerNo = 7;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual qz::gdi::GdiRect client_rect() = 0;
  // The window's device context, released after use.
  virtual qz::gdi::GdiDc get_dc() = 0;
  virtual void release_dc(qz::gdi::GdiDc dc) = 0;
  virtual void set_scroll_bar(int bar, int minimum, int maximum, int page, int position) = 0;
  virtual void show_cursor(bool shown) = 0;
  virtual void capture_mouse(bool captured) = 0;
  // Clips the cursor to a rectangle of the screen, or releases it (null).
  virtual void clip_cursor(const qz::gdi::GdiRect* screen) = 0;
  virtual void client_to_screen(int* x, int* y) = 0;
  // Moves the contents by (dx, dy); false when the window cannot.
  virtual bool scroll_contents(int dx, int dy) = 0;
  // Invalidates a rectangle (the whole client area for null).
  virtual void invalidate(const qz::gdi::GdiRect* rect) = 0;
  virtual void update() = 0;
  virtual int message_box(const std::string& text, const std::string& caption, unsigned flags) = 0;
  virtual void debug_text(const std::string& text) = 0;
  // The view drew straight into the window's context outside a paint (the
  // magnifier's lens, drawn and taken away): a front end that mirrors the
  // window's pixels takes that rectangle again.
  virtual void drawn(const qz::gdi::GdiRect& rect) { (void)rect; }
};

// A window with no screen behind it (a bitmap drawn for a file or a
// comparison): no cursor, capture or scrolling, nothing to invalidate,
// every question answered No. The drawing target and the scroll bars are
// the deriving host's.
class ScreenlessHost : public WindowHost {
 public:
  void show_cursor(bool) override {}
  void capture_mouse(bool) override {}
  void clip_cursor(const qz::gdi::GdiRect*) override {}
  void client_to_screen(int*, int*) override {}
  bool scroll_contents(int, int) override { return false; }
  void invalidate(const qz::gdi::GdiRect*) override {}
  void update() override {}
  int message_box(const std::string&, const std::string&, unsigned) override { return kAnswerNo; }
  void debug_text(const std::string&) override {}
};

}  // namespace qzd
