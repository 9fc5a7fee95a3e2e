// Dialog templates as data, the controls they hold, data exchange between
// controls and a dialog's fields (with integer ranges), and modal runs as
// nested pumps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/window.h"

namespace qz::ui {

enum class ControlKind {
  Static, Edit, Button, Check, Radio, Group, Combo, List, Slider, Spin, BitmapButton, Picture, Tab
};
const char* control_kind_name(ControlKind k);

// Notifications a control sends its parent in WM_COMMAND's high word.
constexpr unsigned BN_CLICKED = 0;
constexpr unsigned CBN_SELCHANGE = 1;
constexpr unsigned LBN_SELCHANGE = 1;
constexpr unsigned EN_CHANGE = 0x0300;

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::string caption;
  Rect rect;               // dialog units
  bool group = false;      // starts a group (radio buttons up to the next)
  bool read_only = false;  // edit boxes
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int cx = 0, cy = 0;  // dialog units
  std::vector<ControlTemplate> controls;
};

class Control : public Window {
 public:
  explicit Control(const ControlTemplate& t) : tmpl_(t) {}
  ControlKind control_kind() const { return tmpl_.kind; }
  const ControlTemplate& tmpl() const { return tmpl_; }
  std::string kind() const override { return control_kind_name(tmpl_.kind); }
  std::string dump_value() const override;
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;

  // Check boxes and radio buttons: 0, 1 (2 undetermined).
  int check = 0;
  // Combo boxes and lists.
  std::vector<std::string> items;
  int selection = -1;
  int dropped_width = 0;
  int horizontal_extent = 0;
  // Sliders and spins.
  int range_min = 0, range_max = 100, pos = 0;
  // Bitmap buttons and pictures: the bitmap shown.
  int bitmap = 0;
  bool read_only = false;
  // What a user does: a click (buttons, check boxes, radios), typing into an
  // edit box, picking an item, moving a slider or spin. Each notifies the
  // parent as the real control would.
  void Click();
  void SetText(const std::string& text);
  void Select(int index);
  void SetPos(int value);

 private:
  void notify(unsigned code);
  ControlTemplate tmpl_;
};

class Dialog;

// One exchange between the controls and the fields: to the fields
// (`save`) with checks, or to the controls.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool save) : dialog_(dialog), save_(save) {}
  bool saving() const { return save_; }
  void Text(int id, std::string& value);
  void Text(int id, int& value);
  // Checks an integer already exchanged; out of range shows
  // "Please enter an integer between %d and %d." and fails the exchange.
  void MinMaxInt(int id, int value, int min, int max);
  void MaxChars(int id, const std::string& value, size_t max);
  void Check(int id, int& value);
  // The index of the checked radio of the group that starts at `first_id`
  // (-1 for none).
  void Radio(int first_id, int& value);
  void CBIndex(int id, int& value);
  void LBIndex(int id, int& value);
  void SliderPos(int id, int& value);

 private:
  Control& control(int id);
  [[noreturn]] void fail(int id);
  Dialog& dialog_;
  bool save_;
};

class Dialog : public Window, public CmdTarget {
 public:
  Dialog(DialogTemplate tmpl, HWND owner = 0) : tmpl_(std::move(tmpl)), owner_(owner) {}
  ~Dialog() override;
  const DialogTemplate& dialog_template() const { return tmpl_; }
  int template_id() const { return tmpl_.id; }

  // Runs modally: creates the window and controls, disables the owner,
  // WM_INITDIALOG, then pumps until EndDialog. IDCANCEL when the pump ends
  // without an answer (the quit message, or nothing more to come).
  int DoModal();
  // Creates the window and its controls without running (pages, children).
  bool CreateIndirect(HWND parent);
  void EndDialog(int result);
  bool ended() const { return ended_; }

  bool UpdateData(bool save);
  Control* GetDlgItem(int id) const;

  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;
  std::string kind() const override { return "dialog"; }

 protected:
  virtual bool OnInitDialog() {
    UpdateData(false);
    return true;
  }
  virtual void DoDataExchange(DataExchange&) {}
  virtual void OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
  }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // Control notifications other than clicks (code != BN_CLICKED).
  void on_notify(int id, unsigned code, std::function<void()> fn);
  virtual LRESULT OnCommand(unsigned id, unsigned code);
  void OnDestroyed() override;

 private:
  struct Notify {
    int id;
    unsigned code;
    std::function<void()> fn;
  };
  DialogTemplate tmpl_;
  HWND owner_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Notify> notifies_;
  bool ended_ = false;
  int result_ = IDCANCEL;
};

}  // namespace qz::ui
