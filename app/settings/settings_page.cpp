/*
 * Turns a table of controls into a property page: it lays out the dialog template, moves values
 * between controls and members, and runs the focus, help and enabling rules. Opening the page
 * fills the controls from the members, then sets their enabled state. While the page is open the
 * controls hold the current state, and the members catch up when data is saved. Clicks, keys and
 * scrolls are sorted here and handed to the virtual hooks of a derived page. An edit's leaving
 * rule runs before the focus moves or the page is left, and a refusal stops both.
 */
#include "app/settings/settings_page.h"

#include <algorithm>
#include <cstdlib>

#include "app/settings/settings_strings.h"
#include "platform/ui/dialog_service.h"

namespace qz::app {

using ui::ControlKind;
using ui::ControlTemplate;

namespace {

// An edit whose table row gives no label id gets one derived from its own, so edit 350 has label
// 20350. Item ids have to stay below this base to keep the two ranges apart.
constexpr int kOwnLabelBase = 20000;

bool is_edit(ItemKind k) { return k == ItemKind::Number || k == ItemKind::Text; }

bool takes_focus(ItemKind k) {
  return k != ItemKind::Group && k != ItemKind::Label;
}

int label_id(const PageItem& it) { return it.label ? it.label : kOwnLabelBase + it.id; }

}  // namespace

// *v is written even on most failures: "12 " gives 12 and true, "12a" gives false with 12 left in
// *v. A number too big for long long comes back clamped with true, so callers check their own
// range.
bool parse_whole_int(const std::string& t, long long* v) {
  if (t.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(t.c_str(), &end, 10);
  while (*end == ' ') ++end;
  return *end == '\0';
}

void show_message(const std::string& text) {
  ui::dialog_service().MessageBox(text, ui::dialog_service().app_title, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

int description_box_height(const PageSpec& spec) {
  // A line of the box holds about 60 average characters (4 dialog units
  // each, less what wrapping at word ends loses) and is 10 units high.
  size_t longest = settings_text(spec.overview).size();
  for (const PageItem& it : spec.items) longest = std::max(longest, settings_text(it.help).size());
  // Rounds up to whole lines: 300 characters make 5 lines and 54 units, 301 make 6 and 64. Up to
  // 240 characters the minimum of 48 applies.
  int lines = static_cast<int>((longest + 59) / 60);
  return std::max(48, lines * 10 + 4);
}

ui::DialogTemplate make_page_template(const PageSpec& spec) {
  // A grid that fits: one row per control, labels on the left of their
  // edits, the description box under everything, as tall as the longest
  // text it shows. A slider or spin keeps its edit and labels beside it.
  ui::DialogTemplate t;
  t.id = spec.template_id;
  t.caption = spec.caption;
  int y = 7;
  // y is captured by reference, so calls made before y changes share a row. Width and height
  // become right and bottom edges.
  auto add = [&](int id, ControlKind kind, const std::string& caption, int x, int w, int h,
                 bool group = false, bool read_only = false) {
    t.controls.push_back(ControlTemplate{id, kind, caption, {x, y, x + w, y + h}, group, read_only});
  };
  const std::vector<PageItem>& items = spec.items;
  for (size_t i = 0; i < items.size(); ++i) {
    const PageItem& it = items[i];
    switch (it.kind) {
      case ItemKind::Check: add(it.id, ControlKind::Check, it.caption, 10, 250, 10); break;
      case ItemKind::Radio: add(it.id, ControlKind::Radio, it.caption, 20, 240, 10, it.group); break;
      case ItemKind::Button: add(it.id, ControlKind::Button, it.caption, 10, 120, 14); y += 4; break;
      case ItemKind::Group: add(it.id, ControlKind::Group, it.caption, 7, 266, 10); break;
      case ItemKind::Label: add(it.id, ControlKind::Static, it.caption, 10, 250, 10); break;
      case ItemKind::Slider:
      case ItemKind::Spin: {
        // The edit the slider or spin drives follows it, then its labels:
        // a slider's first two name its ends, the last one the edit's unit.
        const PageItem* edit = i + 1 < items.size() && items[i + 1].kind == ItemKind::Number ? &items[i + 1] : nullptr;
        std::vector<const PageItem*> labels;
        for (size_t k = i + (edit ? 2 : 1); k < items.size() && items[k].kind == ItemKind::Label; ++k)
          labels.push_back(&items[k]);
        // Skips the edit and labels placed here, or the loop would lay them out again. With an
        // edit and three labels i grows by 4, and the loop's own step passes the slider.
        i += (edit ? 1 : 0) + labels.size();
        const PageItem* unit = nullptr;
        if (it.kind == ItemKind::Slider) {
          add(it.id, ControlKind::Slider, it.caption, 20, 140, 14);
          y += 16;
          if (labels.size() >= 1) add(labels[0]->id, ControlKind::Static, labels[0]->caption, 20, 60, 10);
          if (labels.size() >= 2) {
            // The far end's label ends where the slider does.
            int w = std::max(28, 4 * static_cast<int>(std::string(labels[1]->caption).size()) + 4);
            // Four units per character plus 4, at least 28: ten characters give a width of 44, so
            // the label starts at 116 and ends at 160.
            add(labels[1]->id, ControlKind::Static, labels[1]->caption, 160 - w, w, 10);
          }
          if (labels.size() >= 2) y += 12;
          unit = labels.size() >= 3 ? labels[2] : nullptr;
          if (edit) {
            if (*edit->caption) add(label_id(*edit), ControlKind::Static, edit->caption, 20, 140, 10);
            add(edit->id, ControlKind::Edit, "", 165, 50, 12);
            if (unit) add(unit->id, ControlKind::Static, unit->caption, 220, 55, 10);
            y += 14;
          }
        } else {
          // An up-down control is the buddy of the edit before its right end.
          int x = 20;
          if (edit) {
            if (*edit->caption) add(label_id(*edit), ControlKind::Static, edit->caption, x, 140, 10);
            if (*edit->caption) x = 165;
            add(edit->id, ControlKind::Edit, "", x, 40, 12);
          }
          // The spin touches the edit's right edge: at 205 when a caption pushed the edit to 165,
          // at 60 when the edit starts at 20.
          add(it.id, ControlKind::Spin, it.caption, x + 40, 10, 12);
          if (!labels.empty()) add(labels[0]->id, ControlKind::Static, labels[0]->caption, x + 55, 150, 10);
          y += 14;
        }
        // Cancels the 12 added after the switch, because this case has already advanced y by its
        // own row heights.
        y -= 12;
        break;
      }
      case ItemKind::Number:
      case ItemKind::Text:
      case ItemKind::Combo:
        if (*it.caption) add(label_id(it), ControlKind::Static, it.caption, 20, 140, 10);
        add(it.id, it.kind == ItemKind::Combo ? ControlKind::Combo : ControlKind::Edit, "", 165, 100, 12);
        y += 2;
        break;
    }
    y += 12;
  }
  y += 4;
  int help = description_box_height(spec);
  add(kDescriptionBox, ControlKind::Edit, "", 7, 266, help, false, true);
  t.cx = 280;
  t.cy = y + help + 7;
  return t;
}

// The base is built before spec_, so the template is made while spec is still whole; the move
// comes after.
SettingsPage::SettingsPage(PageSpec spec) : PropertyPage(make_page_template(spec)), spec_(std::move(spec)) {}

// Null for ids outside the table, such as the description box and derived labels. The pointer
// refers into spec_.items, which the Tab handling relies on to compute an index.
const PageItem* SettingsPage::item(int id) const {
  for (const PageItem& it : spec_.items)
    if (it.id == id) return &it;
  return nullptr;
}

int SettingsPage::value(int id) const {
  auto it = values_.find(id);
  return it == values_.end() ? 0 : it->second;
}

std::string SettingsPage::text(int id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : it->second;
}

std::string SettingsPage::description() const { return control_text(kDescriptionBox); }

// The live control wins over the member, which may be stale until the next save; the member serves
// while there is no control.
bool SettingsPage::checked(int id) const {
  if (ui::Control* c = GetDlgItem(id)) return c->check != 0;
  return value(id) != 0;
}

// Changes the control alone: the member follows on saving, and dependent controls need a call to
// update_enables().
void SettingsPage::set_checked(int id, bool on) {
  if (ui::Control* c = GetDlgItem(id)) c->check = on ? 1 : 0;
}

std::string SettingsPage::control_text(int id) const {
  ui::Control* c = GetDlgItem(id);
  return c ? c->text() : std::string();
}

void SettingsPage::set_control_text(int id, const std::string& t) {
  if (ui::Control* c = GetDlgItem(id)) c->SetWindowText(t);
}

void SettingsPage::enable(int id, bool on) {
  if (ui::Control* c = GetDlgItem(id)) c->EnableWindow(on);
}

void SettingsPage::show_help(int string_id) {
  // An item without help leaves the previous text standing.
  if (string_id > 0) set_control_text(kDescriptionBox, settings_text(string_id));
}

int SettingsPage::help_of(int id) const {
  const PageItem* it = item(id);
  return it ? it->help : 0;
}

// A control needs its section box, its sub box and the page's own condition together. An edit's or
// combo's label follows it, but can also be switched off under its own id.
void SettingsPage::update_enables() {
  for (const PageItem& it : spec_.items) {
    bool on = (!it.section || checked(it.section)) && (!it.sub || checked(it.sub)) && extra_enabled(it.id);
    enable(it.id, on);
    if (is_edit(it.kind) || it.kind == ItemKind::Combo) enable(label_id(it), on && extra_enabled(label_id(it)));
  }
}

bool SettingsPage::OnInitDialog() {
  show_help(spec_.overview);
  // Has to come before update_enables(), which reads the check boxes from the controls and not
  // from the members.
  UpdateData(false);
  update_enables();
  return true;
}

void SettingsPage::DoDataExchange(ui::DataExchange& dx) {
  for (const PageItem& it : spec_.items) {
    switch (it.kind) {
      case ItemKind::Check: dx.Check(it.id, values_[it.id]); break;
      case ItemKind::Radio:
        // The whole group is stored under its first radio's id, so the other radios are passed
        // over.
        if (it.group) dx.Radio(it.id, values_[it.id]);
        break;
      case ItemKind::Number:
        dx.Text(it.id, values_[it.id]);
        if (it.min <= it.max) dx.MinMaxInt(it.id, values_[it.id], it.min, it.max);
        break;
      case ItemKind::Text:
        dx.Text(it.id, texts_[it.id]);
        if (it.max_chars) dx.MaxChars(it.id, texts_[it.id], static_cast<size_t>(it.max_chars));
        break;
      case ItemKind::Slider: dx.SliderPos(it.id, values_[it.id]); break;
      case ItemKind::Combo: {
        ui::Control* c = GetDlgItem(it.id);
        if (!c) break;
        std::string& t = texts_[it.id];
        if (dx.saving()) {
          // With no list entry selected, the text typed into the box is kept.
          t = c->selection >= 0 ? c->items[static_cast<size_t>(c->selection)] : c->text();
        } else {
          // Text that matches no entry leaves the selection at -1 but is still shown, so saving
          // returns it unchanged.
          c->selection = -1;
          for (size_t k = 0; k < c->items.size(); ++k)
            if (c->items[k] == t) c->selection = static_cast<int>(k);
          c->SetWindowText(t);
        }
        break;
      }
      default: break;
    }
  }
}

int SettingsPage::focused_id() const {
  ui::Window* w = thread().window(thread().GetFocus());
  return w && w->parent() == handle() ? w->control_id() : 0;
}

// Asks the thread again because the focus may have moved without passing through focus(); a focus
// outside the page's direct children counts as none.
void SettingsPage::sync_focus() {
  ui::HWND f = thread().GetFocus();
  ui::Window* w = thread().window(f);
  focus_ = w && w->parent() == handle() ? f : 0;
}

bool SettingsPage::leave_focus() {
  sync_focus();
  // A leaving rule may itself cause a focus change; the flag lets that nested call through without
  // running the rule a second time.
  if (!focus_ || in_focus_change_) return true;
  int old = thread().window(focus_)->control_id();
  const PageItem* it = item(old);
  in_focus_change_ = true;
  bool ok = !it || !is_edit(it->kind) || on_leave(old);
  in_focus_change_ = false;
  if (!ok) {
    // The rule may have moved the focus, so it is put back on the refusing edit.
    thread().SetFocus(focus_);
    return false;
  }
  return true;
}

// The old edit's rule runs first, and a refusal leaves everything as it was. Help is shown here
// just for edits, since boxes and radios show theirs when clicked.
void SettingsPage::focus(int id) {
  ui::Control* c = GetDlgItem(id);
  if (!c || c->handle() == thread().GetFocus()) return;
  if (!leave_focus()) return;
  thread().SetFocus(c->handle());
  focus_ = c->handle();
  const PageItem* it = item(id);
  if (it && is_edit(it->kind)) show_help(help_of(id));
  on_focus(id);
}

bool SettingsPage::OnKillActive() {
  // Runs before the save, so that a correction the rule makes in the control reaches the members.
  if (!leave_focus()) return false;
  return UpdateData(true);
}

ui::LRESULT SettingsPage::OnCommand(unsigned id, unsigned code) {
  const PageItem* it = item(static_cast<int>(id));
  if (!it) return Dialog::OnCommand(id, code);
  if (code == ui::BN_CLICKED && (it->kind == ItemKind::Check || it->kind == ItemKind::Radio)) {
    show_help(help_of(it->id));
    // Comes before on_click(), so the page's own rule sees the new enabled states and can override
    // them.
    update_enables();
    on_click(it->id);
  } else if (code == ui::BN_CLICKED && it->kind == ItemKind::Button) {
    on_click(it->id);
  } else if (code == ui::EN_CHANGE || code == ui::CBN_SELCHANGE) {
    on_change(it->id);
  }
  return 0;
}

bool SettingsPage::PreTranslateMessage(ui::MSG& msg) {
  ui::Window* w = thread().window(msg.hwnd);
  if (!w || w->parent() != handle()) return false;
  const PageItem* it = item(w->control_id());
  if (!it) return false;
  // On the release after a successful press the focus is already there, so focus() returns at once
  // and the message goes on. While an edit refuses, press and release are both held back.
  if (msg.message == ui::WM_LBUTTONDOWN || msg.message == ui::WM_LBUTTONUP) {
    if (!w->IsWindowEnabled() || !takes_focus(it->kind)) return false;
    focus(it->id);
    // A click that could not take the focus from a refusing edit is lost.
    return thread().GetFocus() != msg.hwnd;
  }
  if (msg.message == ui::WM_KEYDOWN && msg.wParam == VK_RETURN && is_edit(it->kind)) {
    thread().SendMessage(handle(), kMsgEditEnter, static_cast<ui::WPARAM>(it->id), static_cast<ui::LPARAM>(msg.hwnd));
    return true;
  }
  if (msg.message == ui::WM_KEYDOWN && msg.wParam == VK_TAB) {
    // The next control that can take the focus, in template order.
    const auto& items = spec_.items;
    size_t me = static_cast<size_t>(it - items.data());
    // Wraps round the table: from index 3 of 5 it tries 4, 0, 1, 2 and then 3 itself, where
    // focus() does nothing.
    for (size_t k = 1; k <= items.size(); ++k) {
      const PageItem& next = items[(me + k) % items.size()];
      ui::Control* c = GetDlgItem(next.id);
      if (takes_focus(next.kind) && c && c->IsWindowEnabled()) {
        focus(next.id);
        break;
      }
    }
    return true;
  }
  return false;
}

ui::LRESULT SettingsPage::WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (msg == kMsgEditEnter) {
    on_enter_key(static_cast<int>(wp));
    return 0;
  }
  if (msg == ui::WM_HSCROLL) {
    // lp carries the handle of the slider or spin that scrolled; without a matching window the
    // message is dropped.
    if (ui::Window* w = thread().window(static_cast<ui::HWND>(lp))) on_scroll(w->control_id());
    return 0;
  }
  return Dialog::WindowProc(msg, wp, lp);
}

}  // namespace qz::app
