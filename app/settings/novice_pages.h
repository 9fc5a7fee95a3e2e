// The novice pages: small pages of the main form view's page sheet that
// edit the current settings record and a few values the form view keeps
// itself, writing each change through at once and telling the form view
// (message 0x471 to the page's grandparent, lParam the page). A slider and
// its edit box go together; an edit commits when it loses the focus or on
// Enter (0x4C8), and while it has the focus the slider and its check box
// are silent. CAdvancePage leads to the full settings sheet (command 195).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings_page.h"
#include "app/settings/settings_record.h"

namespace qz::app {

constexpr std::uint32_t kMsgNoviceChanged = 0x471;
constexpr int kCmdAdvancedSettings = 195;

// The values the form view keeps beside the record and carries into it
// and into the option words itself.
struct NoviceKept {
  int line_kind = 1;  // 1 solid, 2 broken, 10 very broken
  int auto_rotate = 0;
  int blob = 0;
  int blob_size = 0;  // 0 while blob removal is off
  int dot_matrix = 0;
  int dot_strength = 3;
};

// What the pages edit: the form view implements it over its own copy of
// the record; tests and tools use a plain one.
class NoviceHost {
 public:
  virtual ~NoviceHost() = default;
  virtual SettingsRecord& novice_record() = 0;
  virtual NoviceKept& novice_kept() = 0;
  // The window that takes command 195.
  virtual ui::HWND main_window() const = 0;
};

struct PlainNoviceHost : NoviceHost {
  SettingsRecord record;
  NoviceKept kept;
  ui::HWND main = 0;
  SettingsRecord& novice_record() override { return record; }
  NoviceKept& novice_kept() override { return kept; }
  ui::HWND main_window() const override { return main; }
};

enum NovicePageIndex {
  kNoviceLines, kNoviceMargins, kNoviceNoise, kNoviceRotate, kNoviceShading, kNoviceSkew, kNoviceText,
  kAdvancePage, kNovicePageCount
};

// Where a page writes: a record field or a kept value.
struct NoviceTarget {
  bool is_field = false;
  RecordKey key = RecordKey::textdeskew;
  int NoviceKept::*kept = nullptr;
  bool valid() const { return is_field || kept; }
  int get(NoviceHost& h) const { return is_field ? h.novice_record().get(key) : h.novice_kept().*kept; }
  void set(NoviceHost& h, int v) const {
    if (is_field) h.novice_record().set(key, v);
    else if (kept) h.novice_kept().*kept = v;
  }
};

// A check box, optionally with a slider (or spin) and an edit box.
struct NoviceFeature {
  int check = 0, slider = 0, edit = 0;
  int min = 0, max = 0, page_step = 0, def = 0;
  NoviceTarget on;     // the on/off flag (invalid: "on" is a value not 0)
  NoviceTarget value;  // the value (invalid: none)
  bool zero_when_off = false;  // clearing the box writes 0 as the value
  std::vector<int> labels;     // enabled with the feature
};

class NovicePage : public SettingsPage {
 public:
  NovicePage(PageSpec spec, std::vector<NoviceFeature> features, NoviceHost& host);
  const std::vector<NoviceFeature>& features() const { return features_; }
  // The page's copy of a feature's value (by its slider, edit or check).
  int copy(int id) const;
  bool editing(int edit) const;

 protected:
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override { return leave_focus(); }
  void OnPageOK() override {}
  void DoDataExchange(ui::DataExchange&) override {}
  void on_click(int id) override;
  bool on_leave(int id) override;
  void on_enter_key(int id) override;
  void on_focus(int id) override;
  void on_scroll(int id) override;
  bool extra_enabled(int id) const override;

  // Tells the form view that the page changed something.
  void notify();
  NoviceHost& host_;

 private:
  struct State {
    int copy = 0;
    bool editing = false;
  };
  const NoviceFeature* feature_of(int id) const;
  void show_value(const NoviceFeature& f, int v);
  void commit(const NoviceFeature& f);
  std::vector<NoviceFeature> features_;
  std::vector<State> state_;
};

// The page at `index`, over `host`.
std::unique_ptr<NovicePage> make_novice_page(int index, NoviceHost& host);
const char* novice_page_name(int index);

}  // namespace qz::app
