// The family the settings pages belong to: a property page built from a
// table of its controls (id, kind, caption, the setting its member carries,
// the range checked on saving, the help string, the boxes that enable it),
// one member per control exchanged with the controls, a read-only
// description box (314) that shows the help of the control last touched,
// and the focus of the page's own controls followed, so that an edit's
// arrival and departure run the page's rules.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/property_sheet.h"

namespace qz::app {

constexpr int kDescriptionBox = 314;
// Enter in an edit box, as the edit subclass hands it to the page.
constexpr std::uint32_t kMsgEditEnter = 0x4C8;
constexpr std::uint32_t VK_RETURN = 0x0D;
constexpr std::uint32_t VK_TAB = 0x09;

enum class ItemKind { Check, Number, Text, Radio, Combo, Button, Group, Label, Slider, Spin };

struct PageItem {
  int id = 0;
  ItemKind kind = ItemKind::Check;
  const char* caption = "";
  int setting = 0;     // the named setting the member carries (0: none)
  int min = 1, max = 0;  // the range checked on saving (none when min > max)
  int help = 0;        // string shown in the description box
  int section = 0;     // the check box that enables the control (0: none)
  int sub = 0;         // a second box that must be checked too
  int label = 0;       // the id of an edit's label (0: one of our own)
  bool group = false;  // the first radio of a group
  int max_chars = 0;   // text edits: the most characters kept
};

struct PageSpec {
  const char* name;     // the class name, for tools and tests
  int template_id;
  const char* caption;  // the template's caption
  int overview;         // the string shown when the page opens (0: none)
  std::vector<PageItem> items;
};

class SettingsPage : public ui::PropertyPage {
 public:
  explicit SettingsPage(PageSpec spec);
  const PageSpec& spec() const { return spec_; }
  const char* name() const { return spec_.name; }
  const PageItem* item(int id) const;

  // Members by control id (a radio group by its first radio).
  int value(int id) const;
  void set_value(int id, int v) { values_[id] = v; }
  std::string text(int id) const;
  void set_text(int id, std::string t) { texts_[id] = std::move(t); }
  // What the description box shows.
  std::string description() const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnKillActive() override;
  void OnPageOK() override { UpdateData(true); }
  ui::LRESULT OnCommand(unsigned id, unsigned code) override;
  bool PreTranslateMessage(ui::MSG& msg) override;
  ui::LRESULT WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) override;

  // The page's own rules, after the family's handling.
  virtual void on_click(int id) { (void)id; }
  virtual void on_change(int id) { (void)id; }
  // An edit lost the focus; false puts the focus back (the page stays).
  virtual bool on_leave(int id) {
    (void)id;
    return true;
  }
  virtual void on_enter_key(int id) { (void)id; }
  // A control of the page got the focus.
  virtual void on_focus(int id) { (void)id; }
  virtual void on_scroll(int id) { (void)id; }
  // A page's own condition beyond the enabling boxes.
  virtual bool extra_enabled(int id) const {
    (void)id;
    return true;
  }
  // The help of a control as things stand (the item's by default).
  virtual int help_of(int id) const;

  void update_enables();
  void show_help(int string_id);
  bool checked(int id) const;
  void set_checked(int id, bool on);
  std::string control_text(int id) const;
  void set_control_text(int id, const std::string& t);
  void enable(int id, bool on);
  // Moves the focus to a control of the page, running the rules of the
  // edit that loses it and of the one that gets it.
  void focus(int id);
  int focused_id() const;
  // Runs the leaving rules of the focused edit; false when it refused.
  bool leave_focus();

 private:
  void sync_focus();
  PageSpec spec_;
  std::map<int, int> values_;
  std::map<int, std::string> texts_;
  ui::HWND focus_ = 0;
  bool in_focus_change_ = false;
};

// The ids of the controls a page's template holds, in order.
ui::DialogTemplate make_page_template(const PageSpec& spec);

// A whole text as a decimal integer (trailing blanks allowed); false for
// anything else.
bool parse_whole_int(const std::string& text, long long* value);
// A message box with the program's title and an OK button.
void show_message(const std::string& text);

}  // namespace qz::app
