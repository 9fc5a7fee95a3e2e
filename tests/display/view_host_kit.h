// A window of the graphics stand-in for ViewDisplay's tests, a private
// temporary folder and a colour page written into it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "display/view/window_host.h"
#include "platform/gdi/gdi.h"
#include "view_kit.h"

namespace view_test {

namespace gdi = qz::gdi;
namespace fs = std::filesystem;

// A window of the stand-in: a client bitmap, capabilities a test may set,
// and a record of what the view asked of it.
struct TestHost : qzd::WindowHost {
  gdi::GdiBitmap bitmap;
  int width, height;
  // Applied afresh to each context get_dc makes, so an entry set here affects later contexts but
  // not one already handed out.
  std::map<int, int> caps;
  // Indexed by the bar number given to set_scroll_bar, which must be 0 or 1. The -1 values show
  // that a bar has not been set yet.
  struct Bar {
    int min = -1, max = -1, page = -1, pos = -1;
  } bars[2];
  std::vector<std::string> debug;
  std::vector<gdi::GdiRect> invalid;
  bool whole_invalid = false;
  std::vector<std::string> boxes;
  // Replies for message_box, used front first, one per box.
  std::deque<int> answers;
  // Running balances: each goes up on capture, clip or hide and down on the opposite call, so
  // matched pairs bring it back to 0.
  int captured = 0, clipped = 0, cursor_hidden = 0;

  TestHost(int w, int h, unsigned bits) : width(w), height(h) {
    bitmap = gdi::CreateBitmap(w, h, 1, bits, nullptr);
  }
  ~TestHost() override { gdi::DeleteObject(bitmap); }
  gdi::GdiRect client_rect() override { return {0, 0, width, height}; }
  // Each call makes a new context over the same bitmap, so drawing through any of them lands in
  // the pixels that pixels() reads. The caller gives it back through release_dc.
  gdi::GdiDc get_dc() override {
    gdi::GdiDc dc = gdi::gdi_test_window_dc(bitmap);
    for (auto [k, v] : caps) gdi::gdi_test_set_caps(dc, k, v);
    return dc;
  }
  void release_dc(gdi::GdiDc dc) override { gdi::DeleteDC(dc); }
  void set_scroll_bar(int bar, int minimum, int maximum, int page, int position) override {
    bars[bar] = Bar{minimum, maximum, page, position};
  }
  void show_cursor(bool shown) override { cursor_hidden += shown ? -1 : 1; }
  void capture_mouse(bool on) override { captured += on ? 1 : -1; }
  void clip_cursor(const gdi::GdiRect* r) override { clipped += r ? 1 : -1; }
  // A fixed offset keeps screen and client coordinates distinguishable: client (5, 7) becomes
  // (1005, 2007).
  void client_to_screen(int* x, int* y) override {
    *x += 1000;
    *y += 2000;
  }
  // Pixels uncovered by the move keep their old contents and are not added to invalid: with dx =
  // 10, columns 0 to 9 stay as they were.
  bool scroll_contents(int dx, int dy) override {
    // Moves the bitmap's contents through a copy.
    gdi::GdiDc win = get_dc(), mem = gdi::CreateCompatibleDC(win);
    gdi::GdiBitmap copy = gdi::CreateBitmap(width, height, 1, unsigned(gdi::GetDeviceCaps(win, gdi::BITSPIXEL)), nullptr);
    gdi::GdiObject old = gdi::SelectObject(mem, copy);
    gdi::BitBlt(mem, 0, 0, width, height, win, 0, 0, gdi::SRCCOPY);
    gdi::BitBlt(win, dx, dy, width, height, mem, 0, 0, gdi::SRCCOPY);
    // The copy must be out of the context before it is deleted, as GDI does not delete a selected
    // bitmap.
    gdi::SelectObject(mem, old);
    gdi::DeleteObject(copy);
    gdi::DeleteDC(mem);
    release_dc(win);
    return true;
  }
  void invalidate(const gdi::GdiRect* r) override {
    if (r) invalid.push_back(*r);
    else whole_invalid = true;
  }
  void update() override {}
  // Records the box as caption|text|flags. With no reply queued the answer is kAnswerNo.
  int message_box(const std::string& text, const std::string& caption, unsigned flags) override {
    boxes.push_back(caption + "|" + text + "|" + std::to_string(flags));
    int a = answers.empty() ? qzd::kAnswerNo : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  void debug_text(const std::string& t) override { debug.push_back(t); }
  std::vector<uint32_t> pixels() const { return gdi::gdi_test_pixels(bitmap); }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qz_vd_XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, hence the writable string.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

inline std::string colour_file(const TempDir& dir, int32_t w, int32_t h, const char* name = "page.tif") {
  // The fixed seed gives the same page for the same size on every run.
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes = view_test::tiff_of(view_test::random_page(rng, w, h, true), false);
  fs::path p = dir.path / name;
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return p.string();
}

}  // namespace view_test
