/*
 * Builds the novice pages from feature entries and keeps their controls in step with the host's
 * record and kept values. make_novice_page pairs a PageSpec, which lists the controls, with
 * NoviceFeature entries, which tie controls to targets. NovicePage serves events from those
 * entries, and the Rotate, Lines and Advanced pages override what entries can't express.
 * Activation reads the targets into the controls; later clicks, scrolls and commits write a target
 * first and call notify() after. state_ runs parallel to features_ and holds the page's copy of a
 * value, so a number set while its box is off is there to write when the box is ticked.
 */
#include "app/settings/novice_pages.h"

#include <cstdio>


namespace qz::app {
namespace {

PageItem item(int id, ItemKind kind, const char* caption, int section = 0, bool group = false) {
  PageItem it;
  it.id = id, it.kind = kind, it.caption = caption, it.section = section, it.group = group;
  return it;
}

NoviceTarget field(RecordKey k) {
  NoviceTarget t;
  t.is_field = true;
  t.key = k;
  return t;
}

// Holds a pointer to member, not an address, so the target is resolved against whichever host is
// passed to get() or set().
NoviceTarget kept(int NoviceKept::*member) {
  NoviceTarget t;
  t.kept = member;
  return t;
}

// Slider and edit stay 0 and the value target stays invalid, so activation shows no number and a
// click writes the flag alone.
NoviceFeature box(int check, NoviceTarget on) {
  NoviceFeature f;
  f.check = check;
  f.on = on;
  return f;
}

NoviceFeature slider(int check, int slider, int edit, int min, int max, int step, int def, NoviceTarget on,
                     NoviceTarget value, bool zero_when_off, std::vector<int> labels) {
  NoviceFeature f;
  f.check = check, f.slider = slider, f.edit = edit, f.min = min, f.max = max, f.page_step = step, f.def = def;
  f.on = on, f.value = value, f.zero_when_off = zero_when_off, f.labels = std::move(labels);
  return f;
}

// The items of a slider feature: its check, labels, slider and edit.
void add_slider_items(PageSpec& spec, const NoviceFeature& f, const char* check, const char* edit_label,
                      std::vector<const char*> labels) {
  spec.items.push_back(item(f.check, ItemKind::Check, check));
  // The section argument carries the check box's id, which ties the slider, edit and labels to
  // that box.
  spec.items.push_back(item(f.slider, f.slider == 896 ? ItemKind::Spin : ItemKind::Slider, "", f.check));
  PageItem e = item(f.edit, ItemKind::Number, edit_label, f.check);
  spec.items.push_back(e);
  // Captions pair with f.labels by position, and the shorter list ends the loop.
  for (size_t k = 0; k < labels.size() && k < f.labels.size(); ++k)
    spec.items.push_back(item(f.labels[k], ItemKind::Label, labels[k], f.check));
}

// The index is the number of quarter turns, which is also the units digit of turnbefore: 860, at
// index 3, stands for 90° the other way.
constexpr int kTurnRadios[4] = {851, 855, 858, 860};

// Passes no features to NovicePage, whose own handlers would then find nothing to do; both
// directions of the data flow are handled here.
class RotatePage : public NovicePage {
 public:
  RotatePage(PageSpec spec, NoviceHost& host) : NovicePage(std::move(spec), {}, host) {}

 protected:
  bool OnSetActive() override {
    bool autorot = host_.novice_kept().auto_rotate != 0;
    // The units digit is the turn and a ten marks reversed colours, so 12 selects the 180° radio
    // (index 2).
    int turn = host_.novice_record().get(RecordKey::turnbefore) % 10;
    set_checked(926, autorot);
    for (int k = 0; k < 4; ++k) set_checked(kTurnRadios[k], !autorot && turn == k);
    return true;
  }
  // Auto rotate and a manual turn exclude each other, so each choice resets the other in the
  // controls and in the stored values.
  void on_click(int id) override {
    SettingsRecord& r = host_.novice_record();
    // Reversed colours (10) stay as they were.
    int reversed = r.get(RecordKey::turnbefore) >= 10 ? 10 : 0;
    if (id == 926) {
      bool on = checked(926);
      // Ticking auto rotate clears all four radios; unticking it falls back to 0°, not to the turn
      // chosen earlier.
      for (int k = 0; k < 4; ++k) set_checked(kTurnRadios[k], !on && k == 0);
      host_.novice_kept().auto_rotate = on ? 1 : 0;
      // Both ways the turn drops to 0 and only the reversed part survives: 12 becomes 10, and 3
      // becomes 0.
      r.set(RecordKey::turnbefore, reversed);
    } else {
      for (int k = 0; k < 4; ++k)
        if (id == kTurnRadios[k]) r.set(RecordKey::turnbefore, reversed + k);
      host_.novice_kept().auto_rotate = 0;
      set_checked(926, false);
    }
    notify();
  }
};

class LinesPage : public NovicePage {
 public:
  using NovicePage::NovicePage;

 protected:
  bool OnSetActive() override {
    // The base call comes first because it sets boxes 913 and 914 from the record, and the radios'
    // enabling depends on those.
    NovicePage::OnSetActive();
    int kind = host_.novice_kept().line_kind;
    // Solid also stands in for any kind other than 2 or 10, so one radio is always set.
    set_checked(916, kind != 2 && kind != 10);
    set_checked(918, kind == 2);
    set_checked(920, kind == 10);
    return true;
  }
  bool extra_enabled(int id) const override {
    // One line kind serves both directions, so the radios are live as soon as either the
    // horizontal or the vertical box is ticked.
    if (id == 916 || id == 918 || id == 920) return checked(913) || checked(914);
    return NovicePage::extra_enabled(id);
  }
  void on_click(int id) override {
    // The radios belong to no feature, so the base handler would ignore them.
    if (id == 916 || id == 918 || id == 920) {
      host_.novice_kept().line_kind = id == 916 ? 1 : id == 918 ? 2 : 10;
      notify();
      return;
    }
    NovicePage::on_click(id);
  }
};

class AdvancePage : public NovicePage {
 public:
  AdvancePage(PageSpec spec, NoviceHost& host) : NovicePage(std::move(spec), {}, host) {}

 protected:
  bool OnInitDialog() override {
    if (ui::Control* c = GetDlgItem(kCmdAdvancedSettings)) c->bitmap = 147;
    return NovicePage::OnInitDialog();
  }
  void on_click(int id) override {
    if (id == kCmdAdvancedSettings && host_.main_window())
      thread().PostMessage(host_.main_window(), ui::WM_COMMAND, ui::MAKEWPARAM(kCmdAdvancedSettings, 0), 0);
  }
};

// Indexed by NovicePageIndex, so the order here must follow that enum.
const char* const kNames[kNovicePageCount] = {"CNoviceLinesPage",   "CNoviceMarginsPage", "CNoviceNoisePage",
                                              "CNoviceRotatePage",  "CNoviceShadingPage", "CNoviceSkewPage",
                                              "CNoviceTextPage",    "CAdvancePage"};

}  // namespace

const char* novice_page_name(int index) {
  return index >= 0 && index < kNovicePageCount ? kNames[index] : nullptr;
}

// state_ takes its size from the member features_, already filled because it is declared earlier
// in the class; the parameter has been moved from by then.
NovicePage::NovicePage(PageSpec spec, std::vector<NoviceFeature> features, NoviceHost& host)
    : SettingsPage(std::move(spec)), host_(host), features_(std::move(features)), state_(features_.size()) {}

// The id test matters because box() features have slider and edit 0, which an id of 0 would
// otherwise match. The result points into features_, and callers subtract features_.data() from it
// to find the matching state_ entry.
const NoviceFeature* NovicePage::feature_of(int id) const {
  for (const NoviceFeature& f : features_)
    if (id && (f.check == id || f.slider == id || f.edit == id)) return &f;
  return nullptr;
}

int NovicePage::copy(int id) const {
  const NoviceFeature* f = feature_of(id);
  return f ? state_[static_cast<size_t>(f - features_.data())].copy : 0;
}

bool NovicePage::editing(int edit) const {
  const NoviceFeature* f = feature_of(edit);
  return f && state_[static_cast<size_t>(f - features_.data())].editing;
}

// Climbs from the page to its sheet and on to the sheet's parent, and does nothing if either is
// absent. SendMessage returns only after the form has handled the message, so the targets must be
// written before this call.
void NovicePage::notify() {
  ui::Window* sheet = thread().window(parent());
  ui::HWND form = sheet ? sheet->parent() : 0;
  if (form) thread().SendMessage(form, kMsgNoviceChanged, 0, reinterpret_cast<ui::LPARAM>(this));
}

bool NovicePage::OnInitDialog() {
  for (const NoviceFeature& f : features_) {
    if (ui::Control* s = GetDlgItem(f.slider)) {
      s->range_min = f.min;
      s->range_max = f.max;
    }
  }
  return SettingsPage::OnInitDialog();
}

// The copy and the edit take v as it is; only the slider position is clamped. With a range of 50
// to 3200, a stored 20 shows as 20 in the edit with the slider at 50.
void NovicePage::show_value(const NoviceFeature& f, int v) {
  state_[static_cast<size_t>(&f - features_.data())].copy = v;
  if (ui::Control* s = GetDlgItem(f.slider)) s->pos = v < f.min ? f.min : v > f.max ? f.max : v;
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  set_control_text(f.edit, text);
}

// Without a flag target the value decides: cropwhite 40 ticks the box and shows 40, while 0 clears
// it and shows the default 100. A feature that is off shows its default even if the record holds
// another number, and that default becomes the copy.
bool NovicePage::OnSetActive() {
  NoviceHost& h = host_;
  for (const NoviceFeature& f : features_) {
    bool on = f.on.valid() ? f.on.get(h) != 0 : f.value.get(h) != 0;
    set_checked(f.check, on);
    if (f.edit) show_value(f, on && f.value.valid() ? f.value.get(h) : f.def);
  }
  update_enables();
  return true;
}

bool NovicePage::extra_enabled(int id) const { return SettingsPage::extra_enabled(id); }

void NovicePage::on_click(int id) {
  const NoviceFeature* f = feature_of(id);
  if (!f || id != f->check) return;
  State& st = state_[static_cast<size_t>(f - features_.data())];
  if (st.editing) return;
  bool on = checked(id);
  // The flag goes first, then the value: the copy when ticked, 0 when cleared if zero_when_off is
  // set. Despeck at its default writes 3 when ticked and 0 when cleared; the copy stays 3, so
  // ticking again restores it.
  if (f->on.valid()) f->on.set(host_, on ? 1 : 0);
  if (f->value.valid() && on) f->value.set(host_, st.copy);
  if (f->value.valid() && !on && f->zero_when_off) f->value.set(host_, 0);
  notify();
}

void NovicePage::on_focus(int id) {
  const NoviceFeature* f = feature_of(id);
  if (f && id == f->edit) state_[static_cast<size_t>(f - features_.data())].editing = true;
}

bool NovicePage::on_leave(int id) {
  const NoviceFeature* f = feature_of(id);
  if (f && id == f->edit) commit(*f);
  // True even after rejected input, since commit() has already replaced the text with the default.
  return true;
}

void NovicePage::on_enter_key(int id) {
  const NoviceFeature* f = feature_of(id);
  if (f && id == f->edit) commit(*f);
}

// Accepts a whole number from min to max, both included. With the box off, the number goes only
// into the copy and waits there for on_click.
void NovicePage::commit(const NoviceFeature& f) {
  State& st = state_[static_cast<size_t>(&f - features_.data())];
  long long v = 0;
  bool number = parse_whole_int(control_text(f.edit), &v);
  if (number && v >= f.min && v <= f.max) {
    show_value(f, static_cast<int>(v));
    bool on = checked(f.check);
    // Comparing with the stored value keeps Enter followed by loss of focus from writing and
    // notifying twice for the same number.
    if (on && f.value.valid() && f.value.get(host_) != v) {
      f.value.set(host_, static_cast<int>(v));
      notify();
    }
  } else {
    char text[96];
    if (number) std::snprintf(text, sizeof text, "Please enter an integer between %d and %d.", f.min, f.max);
    else std::snprintf(text, sizeof text, "Please enter an integer.");
    show_message(text);
    // Not written: the page goes back to the default.
    show_value(f, f.def);
  }
  // Cleared last, so clicks or scrolls arriving during the message or the rewriting of the
  // controls are still ignored.
  st.editing = false;
}

void NovicePage::on_scroll(int id) {
  const NoviceFeature* f = feature_of(id);
  if (!f || id != f->slider) return;
  State& st = state_[static_cast<size_t>(f - features_.data())];
  if (st.editing) return;
  ui::Control* s = GetDlgItem(f->slider);
  show_value(*f, s->pos);
  // show_value has just updated st.copy through the same state entry. With the box off the target
  // is left alone, though the form is still notified.
  if (checked(f->check) && f->value.valid()) f->value.set(host_, st.copy);
  notify();
}

// Each case fills the spec from fs before moving fs into the page. Slider ids such as 900 and 902
// recur on several pages, which works because feature_of searches one page's features only.
std::unique_ptr<NovicePage> make_novice_page(int index, NoviceHost& host) {
  switch (index) {
    case kNoviceLines: {
      std::vector<NoviceFeature> fs = {
          slider(913, 900, 921, 50, 3200, 50, 50, field(RecordKey::horzlinemanage),
                 field(RecordKey::horzminlinelength), false, {22001, 22002, 22003}),
          slider(914, 902, 922, 50, 3200, 50, 50, field(RecordKey::vertlinemanage),
                 field(RecordKey::vertminlinelength), false, {22004, 22005, 22006})};
      PageSpec spec{kNames[index], 787, "Lines", 0, {}};
      add_slider_items(spec, fs[0], "Horizontal Lines", "Minimum Line Length:", {"Shorter", "Longer", "pixels"});
      add_slider_items(spec, fs[1], "Vertical Lines", "Minimum Line Length:", {"Shorter", "Longer", "pixels"});
      // The first radio of a set carries the group flag; the ones after it leave it off.
      spec.items.push_back(item(916, ItemKind::Radio, "Solid Lines", 0, true));
      spec.items.push_back(item(918, ItemKind::Radio, "Broken Lines"));
      spec.items.push_back(item(920, ItemKind::Radio, "Very Broken Lines"));
      return std::make_unique<LinesPage>(std::move(spec), std::move(fs), host);
    }
    case kNoviceMargins: {
      // cropwhite has no flag of its own, so zero_when_off has to be true: a margin left at 40
      // after unticking would tick the box again at the next activation.
      std::vector<NoviceFeature> fs = {
          box(892, field(RecordKey::cropblack)),
          slider(894, 896, 303, 0, 5000, 1, 100, NoviceTarget{}, field(RecordKey::cropwhite), true, {22011})};
      PageSpec spec{kNames[index], 784, "Margins", 0, {item(892, ItemKind::Check, "Black Edge Removal")}};
      add_slider_items(spec, fs[1], "Center image with a", "", {"pixel white margin"});
      return std::make_unique<NovicePage>(std::move(spec), std::move(fs), host);
    }
    case kNoviceNoise: {
      std::vector<NoviceFeature> fs = {
          slider(899, 900, 906, 1, 9, 1, 3, NoviceTarget{}, field(RecordKey::despeckisolated), true,
                 {22021, 22022}),
          slider(904, 902, 907, 50, 20000, 100, 1000, kept(&NoviceKept::blob), kept(&NoviceKept::blob_size), true,
                 {22023, 22024, 22025})};
      PageSpec spec{kNames[index], 785, "Noise", 0, {}};
      add_slider_items(spec, fs[0], "Despeck", "", {"Smaller", "Larger"});
      add_slider_items(spec, fs[1], "Blob Removal", "", {"Smaller", "Larger", "Pixel"});
      return std::make_unique<NovicePage>(std::move(spec), std::move(fs), host);
    }
    case kNoviceRotate: {
      PageSpec spec{kNames[index], 783, "Rotate", 0,
                    {item(22031, ItemKind::Group, "Manual Rotate"), item(851, ItemKind::Radio, "0\u00b0", 0, true),
                     item(855, ItemKind::Radio, "90\u00b0"), item(858, ItemKind::Radio, "180\u00b0"),
                     item(860, ItemKind::Radio, "90\u00b0 the other way"),
                     item(926, ItemKind::Check, "Auto Rotate")}};
      return std::make_unique<RotatePage>(std::move(spec), host);
    }
    case kNoviceShading: {
      PageSpec spec{kNames[index], 929, "Shading", 0, {item(908, ItemKind::Check, "Dot Shading Removal")}};
      return std::make_unique<NovicePage>(std::move(spec), std::vector<NoviceFeature>{box(908, field(RecordKey::deshade))},
                                          host);
    }
    case kNoviceSkew: {
      PageSpec spec{kNames[index], 801, "Skew", 0, {item(206, ItemKind::Check, "De-Skew")}};
      return std::make_unique<NovicePage>(std::move(spec),
                                          std::vector<NoviceFeature>{box(206, field(RecordKey::textdeskew))}, host);
    }
    case kNoviceText: {
      // The strength is not zeroed when the repair is switched off, because dot_matrix alone says
      // whether it is on.
      std::vector<NoviceFeature> fs = {
          slider(910, 900, 912, 1, 4, 1, 3, kept(&NoviceKept::dot_matrix), kept(&NoviceKept::dot_strength), false,
                 {22041, 22042}),
          box(911, field(RecordKey::fixwhitetext))};
      PageSpec spec{kNames[index], 788, "Text", 0, {}};
      add_slider_items(spec, fs[0], "Dot Matrix Text Repair", "", {"Light Print", "Heavy Print"});
      spec.items.push_back(item(911, ItemKind::Check, "Inverse Text Correction"));
      return std::make_unique<NovicePage>(std::move(spec), std::move(fs), host);
    }
    case kAdvancePage: {
      PageSpec spec{kNames[index], 809, "Advanced", 0,
                    {item(kCmdAdvancedSettings, ItemKind::Button, "Adanced Settings"),
                     item(22051, ItemKind::Label,
                          "Advanced Settings allow you to fine tune your image enhancement settings.")}};
      return std::make_unique<AdvancePage>(std::move(spec), host);
    }
    // An index outside the enum's pages gives null, and kNames is not read for it.
    default: return nullptr;
  }
}

}  // namespace qz::app
