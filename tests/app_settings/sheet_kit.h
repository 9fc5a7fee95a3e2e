// A settings sheet shown without a modal loop over the script backend, and
// user actions on the controls of its active page as a user does them
// (clicks go through the message queue, so the page sees the focus move).
#pragma once

#include <string>

#include "app/settings/settings_sheet.h"
#include "app/settings/settings_strings.h"
#include "scripted.h"

namespace qz::app::testing {

struct ShownSheet {
  explicit ShownSheet(bool create = true) {
    if (create) open();
  }
  void open() {
    for (int i = 0; i < kAdvancedPageCount; ++i) sheet.add_page(i);
    sheet.Create(0);
  }
  SettingsPage& show(int index) {
    EXPECT_TRUE(sheet.SetActivePage(static_cast<size_t>(index)));
    return sheet.page(index);
  }
  ui::Control* control(int id) { return sheet.GetActivePage()->GetDlgItem(id); }
  void click(int id) {
    ui::Control* c = control(id);
    ASSERT_NE(c, nullptr) << id;
    ui.t.PostMessage(c->handle(), ui::WM_LBUTTONUP, 0, 0);
    ui.t.PumpPending();
  }
  void type(int id, const std::string& text) {
    ui::Control* c = control(id);
    ASSERT_NE(c, nullptr) << id;
    c->SetText(text);
  }
  void key(std::uint32_t vk) {
    ui.t.PostMessage(ui.t.GetFocus(), ui::WM_KEYDOWN, vk, 0);
    ui.t.PumpPending();
  }
  bool enabled(int id) { return control(id) && control(id)->IsWindowEnabled(); }
  bool checked(int id) { return control(id) && control(id)->check != 0; }
  std::string text(int id) { return control(id) ? control(id)->text() : "<none>"; }
  std::string last_box() const { return ui.boxes.boxes().empty() ? "" : ui.boxes.boxes().back().text; }
  size_t box_count() const { return ui.boxes.boxes().size(); }

  ui::testing::Scripted ui;
  CQZSetPS sheet;
};

}  // namespace qz::app::testing
