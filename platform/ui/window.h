// Windows and messages: window objects behind 32-bit handles, one message
// queue per user-interface thread, timers on an injected clock, and the
// pumps (the main loop and the nested ones of modal dialogs and pauses).
//
// A `UiThread` is the user-interface thread's state: its windows, its queue,
// focus, capture, cursor, timers and the registered message names. Creating
// one makes it the thread's current one (the free functions below act on
// it); window objects are owned by their callers and register with it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace qz::ui {

using HWND = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_ENABLE = 0x000A;
constexpr std::uint32_t WM_SETTEXT = 0x000C;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
constexpr std::uint32_t WM_SETCURSOR = 0x0020;
constexpr std::uint32_t WM_HELP = 0x0053;
constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
constexpr std::uint32_t WM_GETDLGCODE = 0x0087;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_INITDIALOG = 0x0110;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_HSCROLL = 0x0114;
constexpr std::uint32_t WM_VSCROLL = 0x0115;
constexpr std::uint32_t WM_INITMENUPOPUP = 0x0117;
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr std::uint32_t WM_DROPFILES = 0x0233;
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t DLGC_WANTALLKEYS = 0x0004;

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr unsigned PM_NOREMOVE = 0;
constexpr unsigned PM_REMOVE = 1;
constexpr std::uint32_t VK_F1 = 0x70;

inline WPARAM MAKEWPARAM(unsigned low, unsigned high) {
  return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
inline LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
inline unsigned LOWORD(std::uintptr_t v) { return v & 0xFFFF; }
inline unsigned HIWORD(std::uintptr_t v) { return (v >> 16) & 0xFFFF; }

struct MSG {
  HWND hwnd = 0;
  std::uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::uint32_t time = 0;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ScrollInfo {
  int min = 0, max = 0, page = 0, pos = 0;
};

// The time source of a thread: milliseconds since some start, and a wait
// until a later time (a virtual clock simply moves).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t now() = 0;
  virtual void wait_until(std::uint32_t ms) = 0;
};

class VirtualClock : public Clock {
 public:
  std::uint32_t now() override { return now_; }
  void wait_until(std::uint32_t ms) override {
    if (ms > now_) now_ = ms;
  }
  void advance(std::uint32_t ms) { now_ += ms; }

 private:
  std::uint32_t now_ = 0;
};

class SteadyClock : public Clock {
 public:
  std::uint32_t now() override;
  void wait_until(std::uint32_t ms) override;
};

class UiThread;

class Window {
 public:
  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Gives the window a handle on the current thread and sends WM_CREATE.
  bool Create(HWND parent, const std::string& text, int cx, int cy, bool shown = true);
  // Destroys the children first, then the window (WM_DESTROY); the object
  // stays, without a handle.
  void DestroyWindow();

  HWND handle() const { return hwnd_; }
  HWND parent() const { return parent_; }
  const std::vector<HWND>& children() const { return children_; }
  UiThread& thread() const { return *thread_; }

  // Handles a message; the default handles what DefWindowProc would.
  virtual LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp);
  // Claims a message before it is translated and dispatched.
  virtual bool PreTranslateMessage(MSG&) { return false; }
  // A short name of the window's kind for the dump.
  virtual std::string kind() const { return "window"; }
  // The value shown for the window in the dump (empty for none).
  virtual std::string dump_value() const { return ""; }

  const std::string& text() const { return text_; }
  void SetWindowText(const std::string& text);
  int client_width() const { return cx_; }
  int client_height() const { return cy_; }
  void SetClientSize(int cx, int cy);
  bool IsWindowVisible() const { return shown_; }
  void ShowWindow(bool show);
  bool IsWindowEnabled() const { return enabled_; }
  void EnableWindow(bool enable);
  int control_id() const { return control_id_; }
  void set_control_id(int id) { control_id_ = id; }

  ScrollInfo GetScrollInfo(int bar) const { return scroll_[bar & 1]; }
  // Sets range and page, keeps the position in min .. max - page + 1.
  int SetScrollInfo(int bar, const ScrollInfo& info);
  int SetScrollPos(int bar, int pos);

  // The invalid part of the client area (its bounding rectangle).
  void InvalidateRect(const Rect* rect);
  void ValidateRect() { invalid_ = Rect{}; }
  bool has_invalid() const { return !invalid_.empty(); }
  Rect invalid_rect() const { return invalid_; }
  // Sends WM_PAINT at once when something is invalid.
  void UpdateWindow();
  // A window context over the client bitmap; BeginPaint also validates.
  gdi::GdiDc GetDC();
  void ReleaseDC(gdi::GdiDc dc);
  gdi::GdiDc BeginPaint(Rect* paint);
  void EndPaint(gdi::GdiDc dc) { ReleaseDC(dc); }
  gdi::GdiBitmap client_bitmap() const { return bitmap_; }
  // Drawing into the client bitmap outside a paint, through a context held
  // across messages (a magnifier's lens), is told here; every paint counts
  // too (BeginPaint). A front end showing the bitmap takes it again when
  // the count moves, so a window invalidated and painted between two looks
  // is not missed.
  void NoteDrawn() { ++drawn_; }
  unsigned drawn_count() const { return drawn_; }

 protected:
  virtual void OnDestroyed() {}

 private:
  friend class UiThread;
  UiThread* thread_ = nullptr;
  HWND hwnd_ = 0;
  HWND parent_ = 0;
  std::vector<HWND> children_;
  std::string text_;
  int cx_ = 0, cy_ = 0;
  bool shown_ = true;
  bool enabled_ = true;
  int control_id_ = 0;
  ScrollInfo scroll_[2];
  Rect invalid_;
  gdi::GdiBitmap bitmap_;
  unsigned drawn_ = 0;
};

class UiThread {
 public:
  // Becomes the calling thread's current thread state; the clock (virtual
  // when none is given) times timers and the tick count.
  explicit UiThread(std::unique_ptr<Clock> clock = nullptr);
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  static UiThread& current();
  static bool has_current();

  Clock& clock() { return *clock_; }
  std::uint32_t GetTickCount() { return clock_->now(); }

  Window* window(HWND h) const;
  bool IsWindow(HWND h) const { return window(h) != nullptr; }
  // Every window in creation order.
  const std::vector<HWND>& windows() const { return order_; }
  // Top-level windows in creation order.
  std::vector<HWND> top_level() const;

  bool PostMessage(HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp);
  bool PostThreadMessage(std::uint32_t msg, WPARAM wp, LPARAM lp) { return PostMessage(0, msg, wp, lp); }
  LRESULT SendMessage(HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp);
  void PostQuitMessage(int code) { PostMessage(0, WM_QUIT, static_cast<WPARAM>(code), 0); }
  // Posted messages first, in order; then WM_PAINT for an invalid window;
  // then WM_TIMER for a timer that is due. `filter` 0 takes any window.
  bool PeekMessage(MSG* msg, HWND filter, unsigned remove);
  // Waits for a message: when nothing is pending the idle source is asked
  // for input, then the clock waits for the next timer. 1 for a message,
  // 0 for WM_QUIT, -1 when nothing can ever arrive.
  int GetMessage(MSG* msg);
  bool TranslateMessage(const MSG& msg);
  LRESULT DispatchMessage(const MSG& msg);
  // Hook, PreTranslateMessage of the window and its parents, translation,
  // dispatch.
  void PumpMessage(const MSG& msg);
  // Runs the main loop until WM_QUIT; returns its code.
  int Run();
  // A nested pump: dispatches until `done` holds. False when WM_QUIT came
  // (it is posted again for the outer loop) or nothing more can arrive.
  bool PumpUntil(const std::function<bool()>& done);
  // A modal run: the owner is disabled, `start` runs, then the pump until
  // `done`; the owner is enabled again and the focus goes back where it was.
  bool RunModal(HWND owner, const std::function<void()>& start, const std::function<bool()>& done);
  // Dispatches what is pending without waiting.
  void PumpPending();

  // The pre-translate hook of the program: non-zero claims the message.
  void SetMessageHook(std::function<int(MSG&, void*)> hook, void* user) {
    hook_ = std::move(hook);
    hook_user_ = user;
  }
  // Called when the queue is empty: may post input (the script driver).
  // Returns false when it has nothing more to give.
  void SetIdleSource(std::function<bool()> idle) { idle_ = std::move(idle); }

  std::uint32_t RegisterWindowMessage(const std::string& name);

  // Help requests by topic (context help: 0x20000 + a template id), kept
  // for whoever shows help.
  void WinHelp(std::uint32_t topic) { help_.push_back(topic); }
  const std::vector<std::uint32_t>& help_requests() const { return help_; }

  std::uintptr_t SetTimer(HWND h, std::uintptr_t id, std::uint32_t elapse);
  bool KillTimer(HWND h, std::uintptr_t id);
  bool HasTimer(HWND h, std::uintptr_t id) const;

  HWND GetFocus() const { return focus_; }
  HWND SetFocus(HWND h);
  HWND GetCapture() const { return capture_; }
  HWND SetCapture(HWND h);
  bool ReleaseCapture();
  int GetCursor() const { return cursor_; }
  int SetCursor(int id) {
    int old = cursor_;
    cursor_ = id;
    return old;
  }
  // The cursor position in screen (here: top-level client) coordinates.
  void SetCursorPos(int x, int y) { cursor_x_ = x, cursor_y_ = y; }
  int cursor_x() const { return cursor_x_; }
  int cursor_y() const { return cursor_y_; }

 private:
  friend class Window;
  HWND attach(Window* w, HWND parent);
  void detach(Window* w);

  struct Timer {
    HWND hwnd;
    std::uintptr_t id;
    std::uint32_t elapse;
    std::uint32_t due;
  };

  std::unique_ptr<Clock> clock_;
  UiThread* previous_ = nullptr;
  std::map<HWND, Window*> windows_;
  std::vector<HWND> order_;
  HWND next_handle_ = 0x00010000;
  std::deque<MSG> queue_;
  std::vector<Timer> timers_;
  std::map<std::string, std::uint32_t> registered_;
  std::function<int(MSG&, void*)> hook_;
  void* hook_user_ = nullptr;
  std::function<bool()> idle_;
  std::vector<std::uint32_t> help_;
  HWND focus_ = 0, capture_ = 0;
  int cursor_ = 0;
  int cursor_x_ = 0, cursor_y_ = 0;
};

// The current thread's services by their usual names.
inline bool PostMessage(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
  return UiThread::current().PostMessage(h, m, w, l);
}
inline LRESULT SendMessage(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
  return UiThread::current().SendMessage(h, m, w, l);
}
inline std::uint32_t RegisterWindowMessage(const std::string& name) {
  return UiThread::current().RegisterWindowMessage(name);
}
inline std::uint32_t GetTickCount() { return UiThread::current().GetTickCount(); }

}  // namespace qz::ui
