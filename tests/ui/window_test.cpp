// Windows and messages: post and send order with re-entrancy, PeekMessage,
// registered names, timers on the virtual clock, paint, scroll bars, and the
// pre-translate hook.
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::ui {
namespace {

// A window that logs what it gets and runs a reaction per message.
class LogWindow : public Window {
 public:
  // The log is shared by reference, so the entries of several windows stand in the one order in
  // which the messages were handled.
  LogWindow(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  std::function<void(std::uint32_t, WPARAM)> react;
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override {
    // Logged before react runs, so a message comes ahead of those its reaction sends. An entry is
    // name:number/wParam with the number counted from WM_USER, as "a:1/2"; a timer keeps its own
    // number, 275.
    if (msg >= WM_USER || msg == WM_TIMER)
      log_.push_back(name_ + ":" + std::to_string(msg >= WM_USER ? msg - WM_USER : msg) + "/" +
                     std::to_string(wp));
    if (react) react(msg, wp);
    // The result is derived from wParam so that a sender can check it got the answer of this call:
    // wParam 1 returns 10.
    return msg >= WM_USER ? static_cast<LRESULT>(wp) * 10 : Window::WindowProc(msg, wp, lp);
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(Messages, PostAndSendOrderWithReentrancy) {
  UiThread t;
  std::vector<std::string> log;
  LogWindow a(log, "a"), b(log, "b");
  ASSERT_TRUE(a.Create(0, "a", 10, 10));
  ASSERT_TRUE(b.Create(0, "b", 10, 10));
  // Only the first of a's two messages reacts. Its post to b lines up behind a's second message
  // and is logged last as "b:2/1", while its send runs through b and back into a before
  // "a:after-send".
  a.react = [&](std::uint32_t msg, WPARAM wp) {
    if (msg == WM_USER + 1 && wp == 1) {
      PostMessage(b.handle(), WM_USER + 2, 1, 0);           // runs after everything queued
      EXPECT_EQ(SendMessage(b.handle(), WM_USER + 3, 1, 0), 10);  // runs now
      log.push_back("a:after-send");
    }
  };
  b.react = [&](std::uint32_t msg, WPARAM wp) {
    // Re-entrant: b sends back to a while a is inside its own handler.
    if (msg == WM_USER + 3 && wp == 1) SendMessage(a.handle(), WM_USER + 4, 2, 0);
  };
  PostMessage(a.handle(), WM_USER + 1, 1, 0);
  PostMessage(a.handle(), WM_USER + 1, 2, 0);
  t.PumpPending();
  EXPECT_EQ(log, (std::vector<std::string>{"a:1/1", "b:3/1", "a:4/2", "a:after-send", "a:1/2", "b:2/1"}));
  // Messages to a window that is gone are dropped; posting to it fails.
  PostMessage(b.handle(), WM_USER + 5, 0, 0);
  // Kept because the window's own handle is cleared when it is destroyed.
  HWND gone = b.handle();
  b.DestroyWindow();
  log.clear();
  t.PumpPending();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(gone, WM_USER, 1, 0), 0);
}

TEST(Messages, PeekRemovesOnlyWithRemoveAndHonoursTheFilter) {
  UiThread t;
  std::vector<std::string> log;
  LogWindow a(log, "a"), b(log, "b");
  a.Create(0, "a", 10, 10);
  b.Create(0, "b", 10, 10);
  // Leaves nothing to paint, so that the peeks below meet only posted messages and the last one
  // finds none.
  a.ValidateRect();
  b.ValidateRect();
  t.PostMessage(a.handle(), WM_USER + 1, 0, 0);
  t.PostMessage(b.handle(), WM_USER + 2, 0, 0);
  MSG m;
  ASSERT_TRUE(t.PeekMessage(&m, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  ASSERT_TRUE(t.PeekMessage(&m, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);  // still there
  ASSERT_TRUE(t.PeekMessage(&m, b.handle(), PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);  // the filter skips a's
  ASSERT_TRUE(t.PeekMessage(&m, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_FALSE(t.PeekMessage(&m, 0, PM_REMOVE));
  // Paint comes after posted messages, timers after paint.
  t.SetTimer(a.handle(), 5, 0);
  a.InvalidateRect(nullptr);
  t.PostMessage(b.handle(), WM_USER + 3, 0, 0);
  std::vector<std::uint32_t> order;
  while (order.size() < 3 && t.PeekMessage(&m, 0, PM_REMOVE)) {
    order.push_back(m.message);
    // The paint has to be dispatched: WM_PAINT is offered again for as long as the window has an
    // invalid area, and the timer would never get its turn.
    t.DispatchMessage(m);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_USER + 3, WM_PAINT, WM_TIMER}));
  EXPECT_FALSE(a.has_invalid());
}

TEST(Messages, RegisteredNamesShareIdsFrom0xC000) {
  UiThread t;
  // Expects that no name has been registered before. Names are compared without regard to case, a
  // new one takes the next number, and an empty one gets 0.
  std::uint32_t first = RegisterWindowMessage("Clarvex Filter Open");
  EXPECT_EQ(first, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage("clarvex filter open"), first);
  EXPECT_EQ(RegisterWindowMessage("Clarvex Filter Close"), 0xC001u);
  EXPECT_EQ(RegisterWindowMessage("Clarvex Filter Open"), first);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(Messages, TimersOnTheVirtualClock) {
  auto clock = std::make_unique<VirtualClock>();
  // The thread takes over the clock, so this pointer is kept to read the time afterwards.
  VirtualClock* c = clock.get();
  UiThread t(std::move(clock));
  std::vector<std::string> log;
  LogWindow a(log, "a");
  a.Create(0, "a", 0, 0);
  int ticks = 0;
  a.react = [&](std::uint32_t msg, WPARAM id) {
    // Timer 1 fires at 10, 20 and 30 and is stopped in its third tick; otherwise it would fire
    // again at 40, before timer 2 ends the loop at 45.
    if (msg == WM_TIMER && id == 1 && ++ticks == 3) t.KillTimer(a.handle(), 1);
    if (msg == WM_TIMER && id == 2) t.PostQuitMessage(7);
  };
  t.SetTimer(a.handle(), 1, 10);
  t.SetTimer(a.handle(), 2, 45);
  MSG m;
  // A peek doesn't move the virtual clock. Run does, by going forward to the next timer when
  // nothing else is waiting.
  EXPECT_FALSE(t.PeekMessage(&m, 0, PM_NOREMOVE));  // nothing due yet
  EXPECT_EQ(t.Run(), 7);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(c->now(), 45u);
  EXPECT_EQ(log, (std::vector<std::string>{"a:275/1", "a:275/1", "a:275/1", "a:275/2"}));
  EXPECT_FALSE(t.HasTimer(a.handle(), 1));
  // With nothing that can ever arrive, GetMessage says so instead of hanging.
  t.KillTimer(a.handle(), 2);
  EXPECT_EQ(t.GetMessage(&m), -1);
}

TEST(Messages, HookAndPreTranslateClaimBeforeDispatch) {
  UiThread t;
  std::vector<std::string> log;
  struct Claiming : LogWindow {
    using LogWindow::LogWindow;
    bool PreTranslateMessage(MSG& m) override { return m.message == WM_USER + 2; }
  };
  Claiming parent(log, "p");
  LogWindow child(log, "c");
  parent.Create(0, "p", 0, 0);
  child.Create(parent.handle(), "c", 0, 0);
  int user = 0;
  // Of the three messages the hook claims the first, and the parent's PreTranslateMessage the
  // second although it is meant for the child; only the third is dispatched. The count of 3 shows
  // that the hook saw them all.
  t.SetMessageHook([](MSG& m, void* u) { ++*static_cast<int*>(u); return m.message == WM_USER + 1 ? 1 : 0; },
                   &user);
  for (std::uint32_t k = 1; k <= 3; ++k) t.PostMessage(child.handle(), WM_USER + k, 0, 0);
  t.PumpPending();
  EXPECT_EQ(log, std::vector<std::string>{"c:3/0"});
  EXPECT_EQ(user, 3);
  // A key press is translated into a character for the same window.
  log.clear();
  t.SetMessageHook(nullptr, nullptr);
  child.react = [&](std::uint32_t msg, WPARAM wp) {
    if (msg == WM_CHAR) log.push_back("char " + std::string(1, static_cast<char>(wp)));
  };
  t.PostMessage(child.handle(), WM_KEYDOWN, 'Q', 0);
  t.PumpPending();
  EXPECT_EQ(log, std::vector<std::string>{"char Q"});
}

TEST(Windows, TreeStateScrollPaintFocusCapture) {
  UiThread t;
  std::vector<std::string> log;
  LogWindow top(log, "t"), kid(log, "k");
  ASSERT_TRUE(top.Create(0, "Top", 200, 100));
  ASSERT_TRUE(kid.Create(top.handle(), "Kid", 50, 20));
  EXPECT_EQ(top.children(), std::vector<HWND>{kid.handle()});
  EXPECT_EQ(kid.parent(), top.handle());
  EXPECT_FALSE(Window().Create(0x7777, "orphan", 1, 1));  // unknown parent

  // The values are minimum, maximum, page and position. The position 500 is cut to 99 - 10 + 1 =
  // 90, the last one at which a full page still fits.
  top.SetScrollInfo(SB_VERT, ScrollInfo{0, 99, 10, 500});
  EXPECT_EQ(top.GetScrollInfo(SB_VERT).pos, 90);  // max - page + 1
  top.SetScrollPos(SB_VERT, -4);
  EXPECT_EQ(top.GetScrollInfo(SB_VERT).pos, 0);
  // A page of 50 is cut to the whole range, 5 - 0 + 1 = 6, which leaves 0 as the only position.
  top.SetScrollInfo(SB_HORZ, ScrollInfo{0, 5, 50, 3});
  EXPECT_EQ(top.GetScrollInfo(SB_HORZ).page, 6);
  EXPECT_EQ(top.GetScrollInfo(SB_HORZ).pos, 0);

  // Clears the area left from Create, so that the result comes from the two rectangles alone.
  top.ValidateRect();
  Rect r1{10, 10, 20, 20}, r2{50, 5, 300, 15};
  top.InvalidateRect(&r1);
  // Together the two cover 10, 5 to 300, 20; the right edge is then cut to the window's width of
  // 200.
  top.InvalidateRect(&r2);
  EXPECT_EQ(top.invalid_rect(), (Rect{10, 5, 200, 20}));  // bounded, clipped
  // Overwrites r1 with the area to paint and marks the window valid, before EndPaint is called.
  gdi::GdiDc dc = top.BeginPaint(&r1);
  ASSERT_TRUE(dc);
  EXPECT_EQ(r1, (Rect{10, 5, 200, 20}));
  EXPECT_FALSE(top.has_invalid());
  top.EndPaint(dc);

  // SetFocus returns the window that had the focus before, here none.
  EXPECT_EQ(t.SetFocus(kid.handle()), 0u);
  EXPECT_EQ(t.GetFocus(), kid.handle());
  t.SetCapture(kid.handle());
  // Taken before the parent is destroyed, which sets the child's own handle to 0 and also gives up
  // its focus and capture.
  HWND kid_handle = kid.handle();
  top.DestroyWindow();  // children go with it
  EXPECT_FALSE(t.IsWindow(kid_handle));
  EXPECT_EQ(kid.handle(), 0u);
  EXPECT_EQ(t.GetFocus(), 0u);
  EXPECT_EQ(t.GetCapture(), 0u);
}

}  // namespace
}  // namespace qz::ui
