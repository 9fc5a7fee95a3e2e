/*
 * Routes commands through message maps and feeds the outcome back into menus, toolbar buttons and
 * status panes. A frame passes a command id along its route until a map takes it; the same walk
 * with a CmdUI runs an update handler instead. UpdateCmdUI turns that into a state which
 * UpdateMenu and OnIdle copy into the items. Views, documents and the application are held as
 * plain pointers, so whoever sets them must keep them alive or reset them.
 */
#include "platform/ui/command.h"

#include <algorithm>

namespace qz::ui {

bool CmdTarget::OnCmdMsg(std::uint32_t id, CmdUI* ui) {
  for (const MapEntry& e : message_map_) {
    if (id < e.first || id > e.last) continue;
    if (ui) {
      // The on_ methods fill only one of the two functions of an entry. A matching entry of the
      // other sort is passed over and the search goes on, so one id can have a command and an
      // update handler in two entries.
      if (!e.update) continue;
      e.update(*ui);
      ui->handled = true;
      return true;
    }
    if (!e.command) continue;
    e.command(id);
    return true;
  }
  return false;
}

// Runs nothing and ignores update functions: an id that has only an update handler gives false.
bool CmdTarget::HasCommand(std::uint32_t id) const {
  return std::any_of(message_map_.begin(), message_map_.end(),
                     [id](const MapEntry& e) { return e.command && id >= e.first && id <= e.last; });
}

void CmdTarget::on_command(std::uint32_t id, std::function<void()> fn) {
  message_map_.push_back(MapEntry{id, id, [fn = std::move(fn)](std::uint32_t) { fn(); }, nullptr});
}

void CmdTarget::on_command_range(std::uint32_t first, std::uint32_t last,
                                 std::function<void(std::uint32_t)> fn) {
  message_map_.push_back(MapEntry{first, last, std::move(fn), nullptr});
}

void CmdTarget::on_update(std::uint32_t id, std::function<void(CmdUI&)> fn) {
  message_map_.push_back(MapEntry{id, id, nullptr, std::move(fn)});
}

bool View::OnCmdMsg(std::uint32_t id, CmdUI* ui) {
  return CmdTarget::OnCmdMsg(id, ui) || (document_ && document_->OnCmdMsg(id, ui));
}

bool View::HasCommand(std::uint32_t id) const {
  return CmdTarget::HasCommand(id) || (document_ && document_->HasCommand(id));
}

Menu& Menu::AppendSub(const std::string& text) {
  items.push_back(Item{0, text, false, true, std::make_unique<Menu>()});
  // The submenu lives on the heap behind its unique_ptr, so this reference stays valid when items
  // grows later.
  return *items.back().sub;
}

// Searches depth first in item order, so the first of several equal ids wins. The pointer goes
// stale once the vector that holds the item changes.
Menu::Item* Menu::find(std::uint32_t id) {
  for (Item& i : items) {
    if (i.id == id && !i.sub) return &i;
    if (i.sub)
      if (Item* found = i.sub->find(id)) return found;
  }
  return nullptr;
}

bool Menu::CheckMenuItem(std::uint32_t id, bool checked) {
  Item* i = find(id);
  if (i) i->checked = checked;
  return i != nullptr;
}

bool Menu::EnableMenuItem(std::uint32_t id, bool enabled) {
  Item* i = find(id);
  if (i) i->enabled = enabled;
  return i != nullptr;
}

bool Menu::CheckByPosition(size_t pos, bool checked) {
  if (pos >= items.size()) return false;
  items[pos].checked = checked;
  return true;
}

bool Menu::EnableByPosition(size_t pos, bool enabled) {
  if (pos >= items.size()) return false;
  items[pos].enabled = enabled;
  return true;
}

bool Menu::RemoveById(std::uint32_t id) {
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].id == id && !items[k].sub) {
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
    if (items[k].sub && items[k].sub->RemoveById(id)) return true;
  }
  return false;
}

bool Menu::RemoveByPosition(size_t pos) {
  if (pos >= items.size()) return false;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos));
  return true;
}

bool StatusBar::SetPaneText(size_t index, const std::string& text) {
  if (index >= panes.size()) return false;
  panes[index].text = text;
  return true;
}

bool FrameWnd::OnCmdMsg(std::uint32_t id, CmdUI* ui) {
  if (active_view_ && active_view_->OnCmdMsg(id, ui)) return true;
  if (CmdTarget::OnCmdMsg(id, ui)) return true;
  return app_ && app_->OnCmdMsg(id, ui);
}

bool FrameWnd::HasCommand(std::uint32_t id) const {
  return (active_view_ && active_view_->HasCommand(id)) || CmdTarget::HasCommand(id) ||
         (app_ && app_->HasCommand(id));
}

CmdUI FrameWnd::UpdateCmdUI(std::uint32_t id) {
  CmdUI ui;
  ui.id = id;
  // Without an update handler an item is usable when someone handles it.
  if (!OnCmdMsg(id, &ui)) ui.enabled = HasCommand(id);
  return ui;
}

void FrameWnd::UpdateMenu(Menu& m) {
  for (Menu::Item& i : m.items) {
    if (i.sub) {
      UpdateMenu(*i.sub);
      continue;
    }
    if (i.id == 0) continue;
    CmdUI ui = UpdateCmdUI(i.id);
    i.enabled = ui.enabled;
    // Without an update handler ui.checked is just the default false; copying it would wipe a mark
    // set through CheckMenuItem.
    if (ui.handled) i.checked = ui.checked;
    if (ui.text) i.text = *ui.text;
  }
}

void FrameWnd::OnIdle() {
  for (ToolBar::Button& b : toolbar.buttons) {
    CmdUI ui = UpdateCmdUI(b.id);
    b.enabled = ui.enabled;
    if (ui.handled) b.checked = ui.checked;
  }
  for (StatusBar::Pane& p : status.panes) {
    if (p.id == 0) continue;
    CmdUI ui;
    ui.id = p.id;
    // Panes take only text from the handler; when none is set, the pane keeps what SetPaneText
    // gave it.
    if (OnCmdMsg(p.id, &ui) && ui.text) p.text = *ui.text;
  }
}

std::uint32_t FrameWnd::TrackPopupMenu(Menu& m) {
  UpdateMenu(m);
  std::uint32_t chosen = chooser_ ? chooser_(m) : 0;
  // The lookup follows UpdateMenu, so an id that is absent or has just been disabled comes back as
  // 0. The command is not sent here; that is left to the caller.
  Menu::Item* item = chosen ? m.find(chosen) : nullptr;
  return item && item->enabled ? chosen : 0;
}

LRESULT FrameWnd::WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) {
  // Only the low word counts, so a notification code in the high word is ignored. 0 means some
  // target took the command, 1 that none did.
  if (msg == WM_COMMAND) return OnCmdMsg(LOWORD(wp), nullptr) ? 0 : 1;
  if (msg == WM_INITMENUPOPUP && lp) {
    // lp has to carry the address of a live Menu object, not a menu handle.
    UpdateMenu(*reinterpret_cast<Menu*>(lp));
    return 0;
  }
  return Window::WindowProc(msg, wp, lp);
}

}  // namespace qz::ui
