/*
 * Parses a script into lines of words, plays them into a UiThread one at a time, and prints window
 * trees as text. load_text checks a whole script before it replaces the loaded one; attach then
 * makes step the thread's idle source, so a line runs when GetMessage finds no message waiting.
 * Commands, clicks, keys and mouse actions are posted and take effect once the pump turns again,
 * while set and select act on the control inside step. Lines that fail at run time are gathered in
 * errors_ and the script goes on.
 */
#include "platform/ui/script.h"

#include <fstream>
#include <ostream>
#include <sstream>

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"

namespace qz::ui {
namespace {

// Base 0 lets stoll accept decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives
// 8. The whole word must be used, so "12ab" stops after 2 of 4 characters and is refused, though
// *v then already holds 12. Words that are no number or overflow throw, which becomes false.
bool parse_number(const std::string& w, long long* v) {
  if (w.empty()) return false;
  try {
    size_t used = 0;
    *v = std::stoll(w, &used, 0);
    return used == w.size();
  } catch (...) {
    return false;
  }
}

// Writes the window's own line, then a frame's menu, buttons and panes, then recurses into the
// children one level deeper. A handle without a window writes nothing.
void dump_into(UiThread& t, HWND h, int depth, std::ostringstream& out) {
  Window* w = t.window(h);
  if (!w) return;
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  out << indent << w->kind();
  if (w->control_id()) out << " id=" << w->control_id();
  if (auto* d = dynamic_cast<Dialog*>(w)) out << " template=" << d->template_id();
  out << " \"" << w->text() << "\"";
  std::string value = w->dump_value();
  if (!value.empty()) out << " " << value;
  if (!w->IsWindowVisible()) out << " hidden";
  if (!w->IsWindowEnabled()) out << " disabled";
  if (t.GetFocus() == h) out << " focus";
  out << "\n";
  if (auto* f = dynamic_cast<FrameWnd*>(w)) {
    // What the menu, toolbar and panes would show now: their update
    // handlers run first.
    f->UpdateMenu(f->menu);
    f->OnIdle();
    // A std::function and not a plain auto lambda, because it calls itself for submenus. Level 1
    // sits one step deeper than the frame's own line, and each submenu one step deeper again.
    std::function<void(const Menu&, int)> menu = [&](const Menu& m, int level) {
      for (const Menu::Item& i : m.items) {
        out << indent << std::string(static_cast<size_t>(level) * 2, ' ') << "menu";
        if (i.id) out << " " << i.id;
        out << " \"" << i.text << "\"";
        if (i.checked) out << " checked";
        if (!i.enabled) out << " disabled";
        out << "\n";
        if (i.sub) menu(*i.sub, level + 1);
      }
    };
    menu(f->menu, 1);
    for (const ToolBar::Button& b : f->toolbar.buttons)
      out << indent << "  button " << b.id << (b.checked ? " checked" : "") << (b.enabled ? "" : " disabled")
          << "\n";
    for (size_t k = 0; k < f->status.panes.size(); ++k)
      out << indent << "  pane " << k << " \"" << f->status.panes[k].text << "\"\n";
  }
  for (HWND c : w->children()) dump_into(t, c, depth + 1, out);
}

// The text after the first `n` words and the blanks that follow them.
std::string rest_after(const std::string& raw, size_t n) {
  size_t pos = 0;
  // Each round steps over blanks and then one word. For "set 5 a  b" with n = 2, pos goes to 3,
  // then 5, and the last skip stops at 6, giving "a  b" with its inner blanks. On a short line pos
  // becomes npos and stays there, so the result is empty.
  for (size_t k = 0; k < n; ++k) {
    pos = raw.find_first_not_of(" \t", pos);
    pos = raw.find_first_of(" \t", pos);
  }
  pos = raw.find_first_not_of(" \t", pos);
  return pos == std::string::npos ? "" : raw.substr(pos);
}

// Depth-first, a window before its children, and the first match wins. A hidden match is passed
// over and the search goes on, so a visible control with the same id elsewhere in the tree is
// still found.
Control* find_control(UiThread& t, HWND root, int id) {
  Window* w = t.window(root);
  if (!w) return nullptr;
  if (w->control_id() == id && w->IsWindowVisible())
    if (auto* c = dynamic_cast<Control*>(w)) return c;
  for (HWND child : w->children())
    if (Control* c = find_control(t, child, id)) return c;
  return nullptr;
}

}  // namespace

std::string dump_window(UiThread& t, HWND h) {
  std::ostringstream out;
  dump_into(t, h, 0, out);
  return out.str();
}

ScriptDriver::ScriptDriver(UiThread& t, ScriptDialogService& boxes, std::ostream& out)
    : t_(t), boxes_(boxes), out_(&out) {}

ScriptDriver::~ScriptDriver() = default;

bool ScriptDriver::load_file(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the script " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  return load_text(s.str(), error);
}

// Works on a local list and assigns lines_ and next_ only after the last line has passed, so a
// refused script leaves the earlier one and its position as they were. `error` is written only on
// failure and must not be null then.
bool ScriptDriver::load_text(const std::string& text, std::string* error) {
  struct Arity {
    const char* name;
    size_t min, max;
  };
  // Bounds on the number of words after the command. Because they are enforced here, step can
  // index l.words without checking its size.
  static const Arity kCommands[] = {{"command", 1, 1}, {"post", 4, 4},   {"click", 1, 1},
                                    {"set", 2, 2},     {"select", 2, 2}, {"key", 1, 1},
                                    {"mouse", 3, 3},   {"answer", 1, 1}, {"choose", 1, 1},
                                    {"wait-idle", 0, 0}, {"dump", 0, 1}, {"shot", 1, 1}};
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counts blank and comment lines too, so the number in a message is the line's place in the
    // file.
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::istringstream words(raw);
    Line l{number, {}};
    std::string w;
    while (words >> w) l.words.push_back(w);
    if (l.words.empty() || l.words[0][0] == '#') continue;
    // "set" and "choose" take the rest of the line as their value.
    if (l.words[0] == "set" && l.words.size() > 3) {
      // The split above lost the spacing inside the value, so the pieces are dropped and the value
      // is cut from the raw line again. A value of a single word needs none of this.
      l.words.resize(2);
      l.words.push_back(rest_after(raw, 2));
    } else if (l.words[0] == "choose" && l.words.size() > 2) {
      l.words.resize(1);
      l.words.push_back(rest_after(raw, 1));
    }
    const Arity* a = nullptr;
    for (const Arity& c : kCommands)
      if (l.words[0] == c.name) a = &c;
    size_t args = l.words.size() - 1;
    if (!a || args < a->min || args > a->max) {
      *error = "script line " + std::to_string(number) + ": not understood: " + raw;
      return false;
    }
    // A button name that maps to 0 is unknown. It is refused at load time, before any line has
    // acted.
    if (l.words[0] == "answer" && button_id(l.words[1]) == 0) {
      *error = "script line " + std::to_string(number) + ": no such button: " + l.words[1];
      return false;
    }
    // step treats whatever is neither "down" nor "up" as a move, so other words have to be stopped
    // here.
    if (l.words[0] == "mouse" && l.words[1] != "down" && l.words[1] != "move" && l.words[1] != "up") {
      *error = "script line " + std::to_string(number) + ": not understood: " + raw;
      return false;
    }
    lines.push_back(std::move(l));
  }
  lines_ = std::move(lines);
  next_ = 0;
  return true;
}

// The stored function holds `this`, so the driver must outlive the thread's use of it. Returning
// true makes GetMessage look at the queue again; false lets it go on to wait for timers or give
// up.
void ScriptDriver::attach() {
  t_.SetIdleSource([this] { return step(); });
}

// Walks the handles from the back, skipping hidden and disabled windows. RunModal disables the
// owner, so a modal dialog's owner does not qualify. A property page is a Dialog as well and is
// excluded so that its sheet is found instead. The fallback main_ is returned without these tests
// and may be 0.
HWND ScriptDriver::active_window() const {
  const std::vector<HWND>& all = t_.windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    Window* w = t_.window(*it);
    if (!w->IsWindowVisible() || !w->IsWindowEnabled()) continue;
    if (dynamic_cast<PropertySheet*>(w) || dynamic_cast<FrameWnd*>(w) ||
        (dynamic_cast<Dialog*>(w) && !dynamic_cast<PropertyPage*>(w)))
      return *it;
  }
  return main_;
}

// A word that is neither a known name nor a number gives 0. A number is not checked to be a live
// handle here; that is left to the calls that use it.
HWND ScriptDriver::window_word(const std::string& w) const {
  if (w == "main") return main_;
  if (w == "active") return active_window();
  if (w == "focus") return t_.GetFocus();
  long long v = 0;
  return parse_number(w, &v) ? static_cast<HWND>(v) : 0;
}

void ScriptDriver::fail(const Line& l, const std::string& why) {
  errors_.push_back("script line " + std::to_string(l.number) + ": " + why);
}

// next_ moves on before the line acts, so if a handler runs a nested message loop that calls step
// again, the next line is played and not this one twice. `l` refers into lines_, which must not be
// reloaded meanwhile. A line that fails still returns true, so the ones after it run.
bool ScriptDriver::step() {
  if (next_ >= lines_.size()) return false;
  const Line& l = lines_[next_++];
  const std::string& op = l.words[0];
  long long a = 0, b = 0, c = 0;
  // Reports a bad word itself and returns false, so the && chains below stop before anything is
  // posted and do not report the line twice.
  auto number = [&](size_t i, long long* v) {
    if (parse_number(l.words[i], v)) return true;
    fail(l, "not a number: " + l.words[i]);
    return false;
  };
  HWND active = active_window();
  if (op == "command") {
    HWND target = main_ ? main_ : active;
    if (number(1, &a) && !t_.PostMessage(target, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(a), 0), 0))
      fail(l, "no window for the command");
  } else if (op == "post") {
    HWND target = window_word(l.words[1]);
    if (number(2, &a) && number(3, &b) && number(4, &c) &&
        !t_.PostMessage(target, static_cast<std::uint32_t>(a), static_cast<WPARAM>(b), static_cast<LPARAM>(c)))
      fail(l, "no such window: " + l.words[1]);
  } else if (op == "click" || op == "set" || op == "select") {
    if (!number(1, &a)) return true;
    Control* ctl = find_control(t_, active, static_cast<int>(a));
    if (!ctl) {
      // A button of a sheet or a dialog without a control of its own.
      if (op == "click" && active) t_.PostMessage(active, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(a), BN_CLICKED), 0);
      else fail(l, "no control " + l.words[1]);
      return true;
    }
    if (op == "click") {
      // Queued, so the control handles the click from the pump after step has returned.
      t_.PostMessage(ctl->handle(), WM_LBUTTONUP, 0, 0);
    } else if (op == "select") {
      if (number(2, &b)) ctl->Select(static_cast<int>(b));
    } else {
      switch (ctl->control_kind()) {
        case ControlKind::Check:
        case ControlKind::Radio:
          // Click is called only when the wanted state differs, so setting a checked box to 1
          // leaves it alone. Any nonzero value counts as checked.
          if (number(2, &b) && (ctl->check != 0) != (b != 0)) ctl->Click();
          break;
        case ControlKind::Slider:
        case ControlKind::Spin:
          if (number(2, &b)) ctl->SetPos(static_cast<int>(b));
          break;
        case ControlKind::Combo:
        case ControlKind::List:
          if (number(2, &b)) ctl->Select(static_cast<int>(b));
          break;
        default: ctl->SetText(l.words[2]); break;
      }
    }
  } else if (op == "key") {
    // Only the key-down is posted. PumpMessage adds the WM_CHAR for letters, digits and the space.
    HWND target = t_.GetFocus() ? t_.GetFocus() : active;
    if (number(1, &a)) t_.PostMessage(target, WM_KEYDOWN, static_cast<WPARAM>(a), 0);
  } else if (op == "mouse") {
    // The capture comes first, so a drag keeps going to the window that took the mouse at
    // button-down even if another one is active.
    HWND target = t_.GetCapture() ? t_.GetCapture() : active;
    std::uint32_t msg = l.words[1] == "down" ? WM_LBUTTONDOWN : l.words[1] == "up" ? WM_LBUTTONUP : WM_MOUSEMOVE;
    if (number(2, &a) && number(3, &b)) {
      // The cursor is moved before the message is queued, so a handler that asks for its position
      // agrees with the coordinates in the message.
      t_.SetCursorPos(static_cast<int>(a), static_cast<int>(b));
      t_.PostMessage(target, msg, 0, MAKELPARAM(static_cast<int>(a), static_cast<int>(b)));
    }
  } else if (op == "answer") {
    boxes_.answer(button_id(l.words[1]));
  } else if (op == "choose") {
    boxes_.choose(l.words[1]);
  } else if (op == "wait-idle") {
    // The queue is empty whenever a line runs; nothing to wait for.
  } else if (op == "dump") {
    HWND target = l.words.size() > 1 ? window_word(l.words[1]) : active;
    if (!t_.IsWindow(target)) fail(l, "no window to dump");
    else *out_ << dump_window(t_, target);
  } else if (op == "shot") {
    out_->flush();
  }
  return true;
}

}  // namespace qz::ui
