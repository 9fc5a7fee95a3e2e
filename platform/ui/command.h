// Commands: message maps as tables of command handlers and update handlers,
// the route of WM_COMMAND through the frame (active view, its document, the
// frame, the application), and the menus, toolbar, status bar and splitter
// whose items take their state from the update handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace qz::ui {

// The state an update handler gives a menu item, button or pane.
struct CmdUI {
  std::uint32_t id = 0;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> text;
  bool handled = false;  // an update handler ran
  void Enable(bool on = true) { enabled = on; }
  void SetCheck(bool on = true) { checked = on; }
  void SetText(const std::string& t) { text = t; }
};

// Something that handles commands through its message map.
class CmdTarget {
 public:
  virtual ~CmdTarget() = default;
  // Runs the handler of `id` (ui null) or its update handler; true when the
  // map has one.
  virtual bool OnCmdMsg(std::uint32_t id, CmdUI* ui);
  // Whether the route has a command handler for `id`.
  virtual bool HasCommand(std::uint32_t id) const;

  // Entries of the message map; the first entry that matches wins.
  void on_command(std::uint32_t id, std::function<void()> fn);
  void on_command_range(std::uint32_t first, std::uint32_t last,
                        std::function<void(std::uint32_t)> fn);
  void on_update(std::uint32_t id, std::function<void(CmdUI&)> fn);

 protected:
  struct MapEntry {
    std::uint32_t first, last;
    std::function<void(std::uint32_t)> command;
    std::function<void(CmdUI&)> update;
  };
  std::vector<MapEntry> message_map_;
};

class Document : public CmdTarget {};

class View : public Window, public CmdTarget {
 public:
  Document* document() const { return document_; }
  void set_document(Document* d) { document_ = d; }
  // The view first, then its document.
  bool OnCmdMsg(std::uint32_t id, CmdUI* ui) override;
  bool HasCommand(std::uint32_t id) const override;
  std::string kind() const override { return "view"; }

 private:
  Document* document_ = nullptr;
};

struct Menu {
  struct Item {
    std::uint32_t id = 0;  // 0 for a separator or a submenu
    std::string text;
    bool checked = false;
    bool enabled = true;
    std::unique_ptr<Menu> sub;
  };
  std::vector<Item> items;

  void Append(std::uint32_t id, const std::string& text) { items.push_back(Item{id, text, false, true, nullptr}); }
  Menu& AppendSub(const std::string& text);
  // By command id (searching submenus) or by position in this menu.
  Item* find(std::uint32_t id);
  bool CheckMenuItem(std::uint32_t id, bool checked);
  bool EnableMenuItem(std::uint32_t id, bool enabled);
  bool CheckByPosition(size_t pos, bool checked);
  bool EnableByPosition(size_t pos, bool enabled);
  bool RemoveById(std::uint32_t id);
  bool RemoveByPosition(size_t pos);
  std::uint32_t GetMenuItemID(size_t pos) const { return pos < items.size() ? items[pos].id : 0xFFFFFFFF; }
  Menu* GetSubMenu(size_t pos) { return pos < items.size() ? items[pos].sub.get() : nullptr; }
};

struct ToolBar {
  struct Button {
    std::uint32_t id = 0;
    bool enabled = true;
    bool checked = false;
  };
  std::vector<Button> buttons;
  bool visible = true;
};

struct StatusBar {
  struct Pane {
    std::uint32_t id = 0;
    std::string text;
    int width = 0;
  };
  std::vector<Pane> panes;
  bool visible = true;
  bool SetPaneText(size_t index, const std::string& text);
};

struct Splitter {
  int rows = 1, cols = 2;
  std::vector<int> col_widths = {0, 0};
  std::vector<int> row_heights = {0};
  int active_row = 0, active_col = 0;
  void SetColumnInfo(int col, int width) {
    if (col >= 0 && col < static_cast<int>(col_widths.size())) col_widths[static_cast<size_t>(col)] = width < 0 ? 0 : width;
  }
};

class FrameWnd : public Window, public CmdTarget {
 public:
  void set_active_view(View* v) { active_view_ = v; }
  View* active_view() const { return active_view_; }
  void set_application(CmdTarget* app) { app_ = app; }
  // The route: active view (and its document), the frame, the application.
  bool OnCmdMsg(std::uint32_t id, CmdUI* ui) override;
  bool HasCommand(std::uint32_t id) const override;
  // The state of a command: its update handler's, else enabled when some
  // target handles it and disabled when none does.
  CmdUI UpdateCmdUI(std::uint32_t id);
  // Updates a popup menu's items (WM_INITMENUPOPUP), the toolbar buttons and
  // status panes (idle time).
  void UpdateMenu(Menu& menu);
  void OnIdle();
  // Shows a context menu; returns the command chosen (0 for none) by the
  // popup chooser (the script's next command, or nothing).
  std::uint32_t TrackPopupMenu(Menu& menu);
  void set_popup_chooser(std::function<std::uint32_t(Menu&)> f) { chooser_ = std::move(f); }

  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;
  std::string kind() const override { return "frame"; }

  Menu menu;
  ToolBar toolbar;
  StatusBar status;
  Splitter splitter;

 private:
  View* active_view_ = nullptr;
  CmdTarget* app_ = nullptr;
  std::function<std::uint32_t(Menu&)> chooser_;
};

}  // namespace qz::ui
