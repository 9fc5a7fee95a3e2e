/*
 * Keeps a window tree and its message loop inside the process. Each Window holds its own text,
 * size, state and drawing bitmap, while a UiThread maps handles to windows and owns the message
 * queue, timers, focus and capture. GetMessage offers queued messages first, then paints, then due
 * timers, and only then asks the idle source. PumpMessage lets the hook and the windows from the
 * target up to its top parent claim a message before it is dispatched to WindowProc. A window
 * stays with the UiThread that was current when it was created, until DestroyWindow detaches it.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qz::ui {
namespace {

// One per system thread; the UiThread constructor sets it and the destructor puts the earlier one
// back.
thread_local UiThread* current_thread = nullptr;

}  // namespace

std::uint32_t SteadyClock::now() {
  using namespace std::chrono;
  // Time counts from the first call, so readings begin near 0.
  static const auto start = steady_clock::now();
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

void SteadyClock::wait_until(std::uint32_t ms) {
  std::uint32_t t = now();
  if (ms > t) std::this_thread::sleep_for(std::chrono::milliseconds(ms - t));
}

// ---- Window ----

Window::~Window() { DestroyWindow(); }

// Fails without changes if the window already has a handle, no UiThread is current, or a nonzero
// parent is unknown.
bool Window::Create(HWND parent, const std::string& text, int cx, int cy, bool shown) {
  if (hwnd_ || !UiThread::has_current()) return false;
  UiThread& t = UiThread::current();
  if (parent && !t.IsWindow(parent)) return false;
  text_ = text;
  cx_ = cx < 0 ? 0 : cx;
  cy_ = cy < 0 ? 0 : cy;
  shown_ = shown;
  thread_ = &t;
  hwnd_ = t.attach(this, parent);
  parent_ = parent;
  if (Window* p = t.window(parent)) p->children_.push_back(hwnd_);
  // Comes last, so a WM_CREATE handler finds the handle, thread and parent in place and can create
  // children. Its result is not looked at.
  WindowProc(WM_CREATE, 0, 0);
  return true;
}

void Window::DestroyWindow() {
  // Makes a second call harmless, such as the destructor's after WM_CLOSE.
  if (!hwnd_) return;
  // Children go first, last created first.
  std::vector<HWND> kids = children_;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (Window* c = thread_->window(*it)) c->DestroyWindow();
  // Sent while the handle, parent and bitmap still exist, so the handler can use them. detach
  // later drops the timers and queued messages.
  WindowProc(WM_DESTROY, 0, 0);
  if (Window* p = thread_->window(parent_)) std::erase(p->children_, hwnd_);
  thread_->detach(this);
  if (bitmap_) gdi::DeleteObject(bitmap_);
  bitmap_ = {};
  hwnd_ = 0;
  parent_ = 0;
  children_.clear();
  OnDestroyed();
}

LRESULT Window::WindowProc(std::uint32_t msg, WPARAM, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      Rect r;
      EndPaint(BeginPaint(&r));
      return 0;
    }
    case WM_SETTEXT:
      // The text travels as a bare pointer, so this message has to be sent, with the string alive
      // until the call returns.
      text_ = lp ? reinterpret_cast<const char*>(lp) : "";
      return 1;
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    default:
      return 0;
  }
}

void Window::SetWindowText(const std::string& text) {
  if (hwnd_) {
    thread_->SendMessage(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  } else {
    text_ = text;
  }
}

// The old bitmap has the old size, so it is dropped and GetDC makes a new one when needed. The
// drawing is lost with it, hence the whole area is invalidated. WM_SIZE goes out after the new
// size is stored.
void Window::SetClientSize(int cx, int cy) {
  cx_ = cx < 0 ? 0 : cx;
  cy_ = cy < 0 ? 0 : cy;
  if (bitmap_) gdi::DeleteObject(bitmap_);
  bitmap_ = {};
  if (hwnd_) thread_->SendMessage(hwnd_, WM_SIZE, 0, MAKELPARAM(cx_, cy_));
  InvalidateRect(nullptr);
}

void Window::ShowWindow(bool show) {
  if (show == shown_) return;
  shown_ = show;
  if (hwnd_) thread_->SendMessage(hwnd_, WM_SHOWWINDOW, show ? 1 : 0, 0);
  if (show) InvalidateRect(nullptr);
}

void Window::EnableWindow(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  if (hwnd_) thread_->SendMessage(hwnd_, WM_ENABLE, enable ? 1 : 0, 0);
}

// Repairs the values given: max is not below min, and page lies between 0 and the full range. The
// position is set last because its limit depends on both. `bar & 1` keeps the index within two
// bars.
int Window::SetScrollInfo(int bar, const ScrollInfo& info) {
  ScrollInfo& s = scroll_[bar & 1];
  s.min = info.min;
  s.max = std::max(info.min, info.max);
  s.page = std::clamp(info.page, 0, s.max - s.min + 1);
  return SetScrollPos(bar, info.pos);
}

int Window::SetScrollPos(int bar, int pos) {
  ScrollInfo& s = scroll_[bar & 1];
  // The highest position still shows a full page: for 0 to 99 with page 10 it is 90, so a request
  // for 95 ends at 90. With page 0 it is max itself.
  int top = s.max - std::max(s.page - 1, 0);
  int old = s.pos;
  s.pos = std::clamp(pos, s.min, std::max(s.min, top));
  return old;
}

// Only marks the area, clipped to the client area; the paint comes later from PeekMessage or
// UpdateWindow. One rectangle is kept, so separate areas grow into the box around both:
// (0,0,10,10) and (50,50,60,60) give (0,0,60,60).
void Window::InvalidateRect(const Rect* rect) {
  Rect r = rect ? *rect : Rect{0, 0, cx_, cy_};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, cx_);
  r.bottom = std::min(r.bottom, cy_);
  if (r.empty()) return;
  if (invalid_.empty()) {
    invalid_ = r;
  } else {
    invalid_ = Rect{std::min(invalid_.left, r.left), std::min(invalid_.top, r.top),
                    std::max(invalid_.right, r.right), std::max(invalid_.bottom, r.bottom)};
  }
}

void Window::UpdateWindow() {
  if (hwnd_ && has_invalid()) thread_->SendMessage(hwnd_, WM_PAINT, 0, 0);
}

gdi::GdiDc Window::GetDC() {
  // The bitmap is made on first use and kept, so drawing lasts from one context to the next. A
  // window of size 0 still gets one pixel. Each context must be handed to ReleaseDC, which leaves
  // the bitmap alone.
  if (!bitmap_) {
    bitmap_ = gdi::CreateBitmap(std::max(cx_, 1), std::max(cy_, 1), 1, 32, nullptr);
    if (!bitmap_) return {};
  }
  return gdi::gdi_test_window_dc(bitmap_);
}

void Window::ReleaseDC(gdi::GdiDc dc) {
  if (dc) gdi::DeleteDC(dc);
}

gdi::GdiDc Window::BeginPaint(Rect* paint) {
  // Copied out before ValidateRect clears it.
  if (paint) *paint = invalid_;
  ValidateRect();
  ++drawn_;
  return GetDC();
}

// ---- UiThread ----

UiThread::UiThread(std::unique_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<VirtualClock>()), previous_(current_thread) {
  // The previous one is remembered, so UiThreads can nest; they have to be destroyed in reverse
  // order of their making.
  current_thread = this;
}

UiThread::~UiThread() {
  // Windows still alive lose their handles; their objects are their owners'.
  while (!order_.empty()) {
    // DestroyWindow takes the handle, and those of its children, out of order_ through detach, so
    // the last entry is looked up afresh each round.
    Window* w = window(order_.back());
    if (w) w->DestroyWindow();
    else order_.pop_back();
  }
  current_thread = previous_;
}

UiThread& UiThread::current() {
  if (!current_thread) throw std::logic_error("no user-interface thread");
  return *current_thread;
}

bool UiThread::has_current() { return current_thread != nullptr; }

// order_ keeps the handles in order of creation, which decides who paints first. detach does not
// give handles back for reuse, so an old one does not come to mean a later window.
HWND UiThread::attach(Window* w, HWND) {
  HWND h = next_handle_;
  next_handle_ += 2;
  windows_[h] = w;
  order_.push_back(h);
  return h;
}

// Removes every trace of the handle, so no queued message or timer reaches a window that is gone.
// Focus and capture are cleared without telling anyone.
void UiThread::detach(Window* w) {
  HWND h = w->hwnd_;
  windows_.erase(h);
  std::erase(order_, h);
  std::erase_if(timers_, [h](const Timer& t) { return t.hwnd == h; });
  std::erase_if(queue_, [h](const MSG& m) { return m.hwnd == h; });
  if (focus_ == h) focus_ = 0;
  if (capture_ == h) capture_ = 0;
}

Window* UiThread::window(HWND h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<HWND> UiThread::top_level() const {
  std::vector<HWND> out;
  for (HWND h : order_)
    if (window(h)->parent() == 0) out.push_back(h);
  return out;
}

bool UiThread::PostMessage(HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp) {
  // Handle 0 is accepted: the message belongs to no window, the hook still sees it, and
  // dispatching it does nothing.
  if (h && !IsWindow(h)) return false;
  queue_.push_back(MSG{h, msg, wp, lp, clock_->now()});
  return true;
}

LRESULT UiThread::SendMessage(HWND h, std::uint32_t msg, WPARAM wp, LPARAM lp) {
  Window* w = window(h);
  return w ? w->WindowProc(msg, wp, lp) : 0;
}

bool UiThread::PeekMessage(MSG* msg, HWND filter, unsigned remove) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    // WM_QUIT passes any filter, so a loop that watches one window still learns of the end.
    if (filter && it->hwnd != filter && it->message != WM_QUIT) continue;
    *msg = *it;
    if (remove & PM_REMOVE) queue_.erase(it);
    return true;
  }
  for (HWND h : order_) {
    Window* w = window(h);
    // Paints are not queued but made up from the invalid area, so the same one is offered until
    // the window is validated, whatever `remove` says. A hidden window keeps its area until it is
    // shown.
    if (w->has_invalid() && w->IsWindowVisible() && (!filter || filter == h)) {
      *msg = MSG{h, WM_PAINT, 0, 0, clock_->now()};
      return true;
    }
  }
  std::uint32_t now = clock_->now();
  Timer* due = nullptr;
  // The timer due earliest wins, and on a tie the one set first.
  for (Timer& t : timers_)
    if ((!filter || t.hwnd == filter) && t.due <= now && (!due || t.due < due->due)) due = &t;
  if (due) {
    *msg = MSG{due->hwnd, WM_TIMER, due->id, 0, now};
    // Counted from now and not from the missed time, so a late timer fires once and does not catch
    // up: due at 200 with an interval of 100 and read at 450, it is next due at 550.
    if (remove & PM_REMOVE) due->due = now + due->elapse;
    return true;
  }
  return false;
}

// Returns 1 for a message, 0 for WM_QUIT, and -1 when the queue is empty, the idle source has
// nothing left and no timer is set, since waiting could then bring nothing.
int UiThread::GetMessage(MSG* msg) {
  for (;;) {
    if (PeekMessage(msg, 0, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
    // A true result means the idle source did something that may have queued messages, so these
    // are looked for before any waiting.
    if (idle_ && idle_()) continue;
    if (timers_.empty()) return -1;
    std::uint32_t next = timers_.front().due;
    for (const Timer& t : timers_) next = std::min(next, t.due);
    clock_->wait_until(next);
  }
}

bool UiThread::TranslateMessage(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  WPARAM vk = msg.wParam;
  // For the space, digits and letters the key code equals the character code, so it is passed on
  // unchanged and letters arrive in upper case.
  if (vk == 0x20 || (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    PostMessage(msg.hwnd, WM_CHAR, vk, msg.lParam);
    return true;
  }
  return false;
}

LRESULT UiThread::DispatchMessage(const MSG& msg) {
  // An area left invalid would make PeekMessage offer this paint again and again, and timers and
  // the idle source would not get their turn.
  if (msg.message == WM_PAINT) {
    Window* w = window(msg.hwnd);
    if (!w) return 0;
    LRESULT r = w->WindowProc(WM_PAINT, 0, 0);
    w->ValidateRect();  // a window that does not paint is validated anyway
    return r;
  }
  return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// Whoever claims the message first ends its way: it is then neither translated nor dispatched. The
// WM_CHAR from TranslateMessage is queued, so it arrives after the key-down itself.
void UiThread::PumpMessage(const MSG& given) {
  MSG msg = given;
  if (hook_ && hook_(msg, hook_user_)) return;
  for (HWND h = msg.hwnd; h;) {
    Window* w = window(h);
    if (!w) break;
    if (w->PreTranslateMessage(msg)) return;
    h = w->parent();
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
}

int UiThread::Run() {
  MSG msg;
  for (;;) {
    int r = GetMessage(&msg);
    if (r == 0) return static_cast<int>(msg.wParam);
    if (r < 0) return -1;
    PumpMessage(msg);
  }
}

bool UiThread::PumpUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    int r = GetMessage(&msg);
    if (r == 0) {
      // The quit is put back so that the loop outside this one sees it and ends too; nested modal
      // loops unwind this way.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (r < 0) return false;
    PumpMessage(msg);
  }
  return true;
}

bool UiThread::RunModal(HWND owner_handle, const std::function<void()>& start,
                        const std::function<bool()>& done) {
  Window* owner = window(owner_handle);
  // Remembered so that a nested modal run does not enable an owner that an outer one has disabled.
  bool owner_was_enabled = owner && owner->IsWindowEnabled();
  if (owner) owner->EnableWindow(false);
  // Read before start, which may move the focus to the new window.
  HWND previous_focus = focus_;
  if (start) start();
  bool ok = done() || PumpUntil(done);
  // A handler may have destroyed the owner meanwhile, so the handle is checked before the pointer
  // is used again.
  if (owner_was_enabled && IsWindow(owner_handle)) owner->EnableWindow(true);
  if (IsWindow(previous_focus)) SetFocus(previous_focus);
  return ok;
}

// Handles what is ready now without asking the idle source or waiting for timers. A quit is put
// back for the loop outside.
void UiThread::PumpPending() {
  MSG msg;
  while (PeekMessage(&msg, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    PumpMessage(msg);
  }
}

// Names are compared without regard to case, and the same name gets the same id. Ids run from
// 0xC000 to 0xFFFF; after these 0x4000 names, or for an empty one, the result is 0.
std::uint32_t UiThread::RegisterWindowMessage(const std::string& name) {
  if (name.empty()) return 0;
  std::string key;
  for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = registered_.find(key);
  if (it != registered_.end()) return it->second;
  if (registered_.size() >= 0x4000) return 0;
  std::uint32_t id = 0xC000 + static_cast<std::uint32_t>(registered_.size());
  registered_[key] = id;
  return id;
}

std::uintptr_t UiThread::SetTimer(HWND h, std::uintptr_t id, std::uint32_t elapse) {
  if (h && !IsWindow(h)) return 0;
  for (Timer& t : timers_)
    if (t.hwnd == h && t.id == id) {
      // Setting a timer that exists restarts it with the new interval and adds no second one.
      t.elapse = elapse;
      t.due = clock_->now() + elapse;
      return id;
    }
  timers_.push_back(Timer{h, id, elapse, clock_->now() + elapse});
  return id;
}

bool UiThread::KillTimer(HWND h, std::uintptr_t id) {
  // Ticks already queued go as well, so none arrives after the kill. The result tells whether the
  // timer itself existed.
  std::erase_if(queue_, [&](const MSG& m) { return m.hwnd == h && m.message == WM_TIMER && m.wParam == id; });
  return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == h && t.id == id; }) > 0;
}

bool UiThread::HasTimer(HWND h, std::uintptr_t id) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [&](const Timer& t) { return t.hwnd == h && t.id == id; });
}

HWND UiThread::SetFocus(HWND h) {
  HWND old = focus_;
  if (h == old || (h && !IsWindow(h))) return old;
  // Changed before the two messages, so handlers that ask for the focus see the new window. Each
  // side is told the other's handle.
  focus_ = h;
  if (old) SendMessage(old, WM_KILLFOCUS, h, 0);
  if (h) SendMessage(h, WM_SETFOCUS, old, 0);
  return old;
}

HWND UiThread::SetCapture(HWND h) {
  HWND old = capture_;
  if (h && !IsWindow(h)) return old;
  capture_ = h;
  if (old && old != h) SendMessage(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(h));
  return old;
}

bool UiThread::ReleaseCapture() {
  HWND old = capture_;
  // Cleared before the message, so a WM_CAPTURECHANGED handler that releases the capture again
  // finds none and does not recurse.
  capture_ = 0;
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

}  // namespace qz::ui
