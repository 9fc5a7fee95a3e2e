// The view over the platform's windows: `ModelWindowHost` is the window a
// `ViewDisplay` draws into, made of a model window (its client bitmap is the
// device context, its scroll bars, the thread's cursor and capture), and
// `ViewWindow` is a model window that shows one image through a
// `ViewDisplay`: it paints what is invalid, keeps the view's window size in
// step with its own, and turns mouse, scroll bar and key messages into the
// view's operations. Any front end showing model windows (Qt's image
// panes, the script backend) shows it without knowing about the view.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "display/view/view_display.h"
#include "platform/ui/window.h"

namespace qz::app {

class ModelWindowHost : public qzd::WindowHost {
 public:
  explicit ModelWindowHost(ui::Window& window) : w_(window) {}

  gdi::GdiRect client_rect() override;
  gdi::GdiDc get_dc() override { return w_.GetDC(); }
  void release_dc(gdi::GdiDc dc) override { w_.ReleaseDC(dc); }
  void set_scroll_bar(int bar, int minimum, int maximum, int page, int position) override;
  // Hiding sets the thread's cursor to -1 (a front end shows none); the
  // cursor of before comes back once every hide is matched by a show.
  void show_cursor(bool shown) override;
  void capture_mouse(bool captured) override;
  // The models have no cursor to hold; the rectangle is kept for the front
  // end to read.
  void clip_cursor(const gdi::GdiRect* screen) override;
  // A model window's client area is its own screen.
  void client_to_screen(int*, int*) override {}
  bool scroll_contents(int dx, int dy) override;
  void invalidate(const gdi::GdiRect* rect) override;
  void update() override { w_.UpdateWindow(); }
  int message_box(const std::string& text, const std::string& caption, unsigned flags) override;
  void debug_text(const std::string& text) override {
    if (debug) debug(text);
  }
  void drawn(const gdi::GdiRect&) override { w_.NoteDrawn(); }

  const std::optional<gdi::GdiRect>& clip() const { return clip_; }
  // Where the view's debugger lines go (nowhere when unset).
  std::function<void(const std::string&)> debug;

 private:
  ui::Window& w_;
  int hidden_ = 0;
  int cursor_before_ = 0;
  std::optional<gdi::GdiRect> clip_;
};

// The grey (red, green and blue alike) a view window shows beside its
// page, so that a white page's edges show.
constexpr int kViewBackgroundGrey = 160;

// The view's mouse button of a button message (0 for another message):
// left 8192, right 8193, middle 8194.
int view_button(std::uint32_t msg);

class ViewWindow : public ui::Window {
 public:
  ViewWindow() : host_(*this) {}

  // Opens an image file into the window (1, or -1 with the view's error).
  int open(const std::string& file);
  qzd::ViewDisplay& view() { return view_; }
  ModelWindowHost& host() { return host_; }
  // Called with the view after each failed operation made for a message
  // (the view's `last_error` and `error_text` tell which).
  std::function<void(qzd::ViewDisplay&)> on_error;

  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;
  std::string kind() const override { return "view"; }

 private:
  void check(int result);
  ModelWindowHost host_;
  qzd::ViewDisplay view_;
  bool open_ = false;
};

}  // namespace qz::app
