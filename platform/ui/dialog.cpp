/*
 * Builds dialogs from template data, runs them modally and moves values between their controls and
 * fields. User actions on a Control change its state and then send WM_COMMAND or WM_HSCROLL to the
 * parent; Dialog::WindowProc hands WM_COMMAND to OnCommand, which looks for a handler before it
 * falls back to OnOK or OnCancel. UpdateData drives DoDataExchange through a DataExchange, and a
 * failed step leaves it by exception. DoModal creates the window, pumps until EndDialog has set
 * the result and then destroys the window.
 */
#include "platform/ui/dialog.h"

#include <cstdio>

namespace qz::ui {
namespace {

// Thrown by a failed check of an exchange; caught by UpdateData.
struct ExchangeFailed {};

}  // namespace

const char* control_kind_name(ControlKind k) {
  switch (k) {
    case ControlKind::Static: return "static";
    case ControlKind::Edit: return "edit";
    case ControlKind::Button: return "button";
    case ControlKind::Check: return "check";
    case ControlKind::Radio: return "radio";
    case ControlKind::Group: return "group";
    case ControlKind::Combo: return "combo";
    case ControlKind::List: return "list";
    case ControlKind::Slider: return "slider";
    case ControlKind::Spin: return "spin";
    case ControlKind::BitmapButton: return "bitmap-button";
    case ControlKind::Picture: return "picture";
    case ControlKind::Tab: return "tab";
  }
  return "control";
}

std::string Control::dump_value() const {
  switch (tmpl_.kind) {
    case ControlKind::Edit: return "\"" + text() + "\"";
    case ControlKind::Check:
    case ControlKind::Radio: return "check=" + std::to_string(check);
    case ControlKind::Combo:
    case ControlKind::List:
    case ControlKind::Tab: {
      std::string s = "sel=" + std::to_string(selection) + " items=" + std::to_string(items.size());
      // selection and items are public and can disagree, so the index is checked before the text
      // is added. Selection 1 of A, B, C gives: sel=1 items=3 "B".
      if (selection >= 0 && selection < static_cast<int>(items.size()))
        s += " \"" + items[static_cast<size_t>(selection)] + "\"";
      return s;
    }
    case ControlKind::Slider:
    case ControlKind::Spin:
      return "pos=" + std::to_string(pos) + " range=" + std::to_string(range_min) + ".." +
             std::to_string(range_max);
    case ControlKind::BitmapButton:
    case ControlKind::Picture: return "bitmap=" + std::to_string(bitmap);
    default: return "";
  }
}

LRESULT Control::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONUP && IsWindowEnabled()) {
    Click();
    return 0;
  }
  return Window::WindowProc(msg, wp, lp);
}

void Control::notify(unsigned code) {
  if (parent())
    thread().SendMessage(parent(), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(control_id()), code),
                         static_cast<LPARAM>(handle()));
}

void Control::Click() {
  // Tested here as well as in WindowProc, because Click can be called directly.
  if (!IsWindowEnabled()) return;
  // Both 1 and the undetermined 2 go to 0; only 0 becomes 1.
  if (tmpl_.kind == ControlKind::Check) check = check ? 0 : 1;
  if (tmpl_.kind == ControlKind::Radio) {
    // The others of the radio's group go off.
    if (Window* p = thread().window(parent())) {
      // Groups exist only in a dialog's template. Under another kind of parent the neighbours are
      // left alone and just this button is set.
      if (auto* dlg = dynamic_cast<Dialog*>(p)) {
        const auto& cs = dlg->dialog_template().controls;
        size_t me = 0;
        while (me < cs.size() && cs[me].id != control_id()) ++me;
        size_t first = me;
        while (first > 0 && !cs[first].group && cs[first - 1].kind == ControlKind::Radio) --first;
        for (size_t k = first; k < cs.size() && cs[k].kind == ControlKind::Radio; ++k) {
          // The first button of the group may carry the group flag itself, so the flag ends the
          // run only on a later one. With radios A (group), B, C (group), a click on B clears A
          // and B and stops at C.
          if (k > first && cs[k].group) break;
          if (Control* c = dlg->GetDlgItem(cs[k].id)) c->check = 0;
        }
      }
    }
    // Set after the loop, which clears this button too, and before notify, so that the parent's
    // handler already sees the new state.
    check = 1;
  }
  notify(BN_CLICKED);
}

void Control::SetText(const std::string& t) {
  // Blocks only this simulated typing. DataExchange::Text calls SetWindowText directly, so it can
  // fill a read-only box and skips the EN_CHANGE sent here.
  if (read_only && tmpl_.kind == ControlKind::Edit) return;
  SetWindowText(t);
  if (tmpl_.kind == ControlKind::Edit) notify(EN_CHANGE);
}

void Control::Select(int index) {
  // An index outside items means no selection, and the parent is notified all the same.
  selection = index >= 0 && index < static_cast<int>(items.size()) ? index : -1;
  notify(tmpl_.kind == ControlKind::Combo ? CBN_SELCHANGE : LBN_SELCHANGE);
}

void Control::SetPos(int value) {
  // With the default range 0 to 100, a value of 130 is stored as 100. The parent gets the
  // control's handle in lp and has to read pos itself.
  pos = value < range_min ? range_min : (value > range_max ? range_max : value);
  if (parent()) thread().SendMessage(parent(), WM_HSCROLL, 0, static_cast<LPARAM>(handle()));
}

// ---- Data exchange ----

Control& DataExchange::control(int id) {
  Control* c = dialog_.GetDlgItem(id);
  // A missing control ends the whole exchange without a message box; UpdateData then returns
  // false.
  if (!c) throw ExchangeFailed{};
  return *c;
}

void DataExchange::fail(int id) {
  // The focus moves before the throw, so the user is back at the field that was refused.
  if (Control* c = dialog_.GetDlgItem(id)) dialog_.thread().SetFocus(c->handle());
  throw ExchangeFailed{};
}

void DataExchange::Text(int id, std::string& value) {
  Control& c = control(id);
  if (save_) value = c.text();
  else c.SetWindowText(value);
}

void DataExchange::Text(int id, int& value) {
  Control& c = control(id);
  if (!save_) {
    c.SetWindowText(std::to_string(value));
    return;
  }
  const std::string& t = c.text();
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  size_t start = i;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t digits = i;
  // Wider than int, so that the digit loop can go one step past the int limit without overflow; it
  // stops as soon as v exceeds 0x7FFFFFFF, and the test below rejects what is left.
  long long v = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && v <= 0x7FFFFFFFLL) v = v * 10 + (t[i++] - '0');
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  // Refuses a box with no digits, trailing characters, or a number outside int. The limit is one
  // higher after a minus sign: -2147483648 gives v = 2147483648 and passes, while the same digits
  // without the sign fail.
  if (i == digits || i != t.size() || v > 0x7FFFFFFFLL + (t[start] == '-')) {
    dialog_service().MessageBox("Please enter an integer.", dialog_service().app_title,
                                MB_OK | MB_ICONEXCLAMATION);
    fail(id);
  }
  value = static_cast<int>(t[start] == '-' ? -v : v);
}

void DataExchange::MinMaxInt(int id, int value, int min, int max) {
  // Takes the value as already stored, so the call must come after Text for the same field. Both
  // bounds are allowed, and nothing is checked while the controls are being loaded.
  if (!save_ || (value >= min && value <= max)) return;
  char text[96];
  std::snprintf(text, sizeof text, "Please enter an integer between %d and %d.", min, max);
  dialog_service().MessageBox(text, dialog_service().app_title, MB_OK | MB_ICONEXCLAMATION);
  fail(id);
}

void DataExchange::MaxChars(int id, const std::string& value, size_t max) {
  if (!save_ || value.size() <= max) return;
  dialog_service().MessageBox("Enter no more than " + std::to_string(max) + " characters.",
                              dialog_service().app_title, MB_OK | MB_ICONEXCLAMATION);
  fail(id);
}

void DataExchange::Check(int id, int& value) {
  Control& c = control(id);
  if (save_) value = c.check;
  else c.check = value;
}

void DataExchange::Radio(int first_id, int& value) {
  const auto& cs = dialog_.dialog_template().controls;
  size_t k = 0;
  while (k < cs.size() && cs[k].id != first_id) ++k;
  std::vector<Control*> group;
  for (size_t j = k; j < cs.size() && cs[j].kind == ControlKind::Radio; ++j) {
    if (j > k && cs[j].group) break;
    group.push_back(&control(cs[j].id));
  }
  // Reached when first_id is not in the template or is not a radio button.
  if (group.empty()) throw ExchangeFailed{};
  if (save_) {
    // Stays -1 when no button is checked. In the other direction a value of -1 matches no index
    // and so clears the whole group.
    value = -1;
    for (size_t j = 0; j < group.size(); ++j)
      if (group[j]->check) value = static_cast<int>(j);
  } else {
    for (size_t j = 0; j < group.size(); ++j) group[j]->check = static_cast<int>(j) == value;
  }
}

// When loading, the items must already be in the control: value 2 with only two items gives
// selection -1. Sets the field directly, so no change notification goes out as it does from
// Select.
void DataExchange::CBIndex(int id, int& value) {
  Control& c = control(id);
  if (save_) value = c.selection;
  else c.selection = value >= 0 && value < static_cast<int>(c.items.size()) ? value : -1;
}

void DataExchange::LBIndex(int id, int& value) { CBIndex(id, value); }

// When loading, the value is limited to the control's range, so set the range first; 150 against
// the default 0 to 100 becomes 100.
void DataExchange::SliderPos(int id, int& value) {
  Control& c = control(id);
  if (save_) value = c.pos;
  else c.pos = value < c.range_min ? c.range_min : (value > c.range_max ? c.range_max : value);
}

// ---- Dialog ----

Dialog::~Dialog() { DestroyWindow(); }

bool Dialog::CreateIndirect(HWND parent) {
  // The dialog's own window comes first because each control is created with its handle as parent.
  if (!Create(parent, tmpl_.caption, tmpl_.cx, tmpl_.cy, true)) return false;
  for (const ControlTemplate& t : tmpl_.controls) {
    auto c = std::make_unique<Control>(t);
    c->read_only = t.read_only;
    c->set_control_id(t.id);
    c->Create(handle(), t.caption, t.rect.width(), t.rect.height());
    controls_.push_back(std::move(c));
  }
  return true;
}

void Dialog::OnDestroyed() { controls_.clear(); }

int Dialog::DoModal() {
  // Reset on each run, so that a dialog object can be run again without the last answer ending it
  // at once.
  ended_ = false;
  result_ = IDCANCEL;
  if (!UiThread::has_current() || !CreateIndirect(owner_)) return -1;
  UiThread& t = thread();
  // The handle is tested too, so the pump also stops when the window is destroyed without a call
  // to EndDialog.
  t.RunModal(owner_, [&] { t.SendMessage(handle(), WM_INITDIALOG, 0, 0); },
             [this] { return ended_ || !handle(); });
  DestroyWindow();
  return result_;
}

// Only records the answer. DoModal destroys the window after the pump returns, so a handler may
// still use the controls after this call.
void Dialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
}

// Nothing is rolled back on failure: fields exchanged before the failing step keep their new
// values.
bool Dialog::UpdateData(bool save) {
  DataExchange dx(*this, save);
  try {
    DoDataExchange(dx);
  } catch (const ExchangeFailed&) {
    return false;
  }
  return true;
}

Control* Dialog::GetDlgItem(int id) const {
  for (const auto& c : controls_)
    if (c->control_id() == id) return c.get();
  return nullptr;
}

void Dialog::on_notify(int id, unsigned code, std::function<void()> fn) {
  notifies_.push_back(Notify{id, code, std::move(fn)});
}

LRESULT Dialog::OnCommand(unsigned id, unsigned code) {
  // These handlers come first and match any code, so one registered for IDOK with BN_CLICKED
  // replaces OnOK.
  for (const Notify& n : notifies_)
    if (static_cast<unsigned>(n.id) == id && n.code == code) {
      n.fn();
      return 0;
    }
  if (code != BN_CLICKED) return 1;
  // The command map is asked before the defaults, so an on_command entry for IDOK or IDCANCEL also
  // takes their place. It sees clicks only, since other codes have returned above.
  if (OnCmdMsg(id, nullptr)) return 0;
  if (id == static_cast<unsigned>(IDOK)) {
    OnOK();
    return 0;
  }
  if (id == static_cast<unsigned>(IDCANCEL)) {
    OnCancel();
    return 0;
  }
  return 1;
}

LRESULT Dialog::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case WM_COMMAND: return OnCommand(LOWORD(wp), HIWORD(wp));
    // Goes through the virtual OnCancel, so closing the window acts like the Cancel button and a
    // derived class can refuse it.
    case WM_CLOSE: OnCancel(); return 0;
    // Template id 101 (0x65), for example, asks for help context 0x20065.
    case WM_HELP: thread().WinHelp(0x20000u + static_cast<std::uint32_t>(tmpl_.id)); return 1;
    default: return Window::WindowProc(msg, wp, lp);
  }
}

}  // namespace qz::ui
