/*
 * Builds the settings pages for image processing from tables, and implements the output and
 * reporting pages and the rename dialog. The small helper functions make page items, build_specs
 * gathers them into one description per page, and make_advanced_page picks a subclass where a page
 * needs rules of its own. Those subclasses hook into SettingsPage to enable controls, react to
 * clicks and edits, and refuse to leave a bad field. The output and reporting pages instead copy
 * an options structure in when constructed and write it back in OnPageOK.
 */
#include "app/settings/advanced_pages.h"

#include <cstdio>

#include "app/settings/settings_strings.h"
#include "app/shell/small_dialogs.h"
#include "platform/ui/dialog_service.h"

namespace qz::app {
namespace {

// In these helpers section holds the id of the check box an item belongs to, and 0 marks an item
// that stands by itself. sub names a second check box inside that section.
PageItem chk(int id, const char* caption, int setting, int help, int section = 0, int sub = 0) {
  PageItem it;
  it.id = id, it.kind = ItemKind::Check, it.caption = caption, it.setting = setting, it.help = help;
  it.section = section, it.sub = sub;
  return it;
}

// The argument order differs between helpers: here the limits stand between setting and help. All
// of them are ints, so swapped arguments still compile.
PageItem num(int id, const char* caption, int setting, int lo, int hi, int help, int section, int sub = 0,
             int label = 0) {
  PageItem it;
  it.id = id, it.kind = ItemKind::Number, it.caption = caption, it.setting = setting;
  it.min = lo, it.max = hi, it.help = help, it.section = section, it.sub = sub, it.label = label;
  return it;
}

PageItem txt(int id, const char* caption, int setting, int help, int section, int max_chars = 0) {
  PageItem it;
  it.id = id, it.kind = ItemKind::Text, it.caption = caption, it.setting = setting, it.help = help;
  it.section = section, it.max_chars = max_chars;
  return it;
}

// The first radio of a group carries the group's member and setting.
PageItem rad(int id, const char* caption, int help, int section, bool first = false, int setting = 0) {
  // The setting comes last here, because only the first radio of a group passes one.
  PageItem it;
  it.id = id, it.kind = ItemKind::Radio, it.caption = caption, it.help = help, it.section = section;
  it.group = first, it.setting = setting;
  return it;
}

PageItem grp(int id, const char* caption, int section = 0) {
  PageItem it;
  it.id = id, it.kind = ItemKind::Group, it.caption = caption, it.section = section;
  return it;
}

PageItem btn(int id, const char* caption, int section = 0) {
  PageItem it;
  it.id = id, it.kind = ItemKind::Button, it.caption = caption, it.section = section;
  return it;
}

PageItem combo(int id, const char* caption, int help, int section = 0) {
  PageItem it;
  it.id = id, it.kind = ItemKind::Combo, it.caption = caption, it.help = help, it.section = section;
  return it;
}

// Template ids of the advanced pages (help topics 0x20000 + id).
constexpr int kTemplateBase = 3100;

// The position in this vector is the page index that advanced_page_spec looks up, and it equals
// the number added to kTemplateBase. A page inserted in the middle shifts the later ones, so the
// page constants have to move with it.
std::vector<PageSpec> build_specs() {
  std::vector<PageSpec> s;
  // Items 243 to 245 name check box 198 as their section; 198 itself has none. AutoRotatePage adds
  // a rule for 244.
  s.push_back({"CAutoRotatePP", kTemplateBase + 0, "AutoRotate", 535,
               {chk(198, "AutoRotate", 1107, 0), chk(243, "&Portrait", 1108, 648, 198),
                chk(245, "&Upside down", 1109, 651, 198), chk(244, "&Retain original", 1110, 649, 198)}});
  s.push_back({"CCropPP", kTemplateBase + 1, "Intelligent Crop", 563,
               {chk(202, "IntelligentCrop", 1100, 563), chk(199, "&Black crop", 1101, 645, 202),
                num(486, "White crop", 1102, 0, 20000, 652, 202)}});
  // The last argument of the two numbers is a label id, which most other number items leave at 0.
  s.push_back({"CDeskewPP", kTemplateBase + 2, "De-Skew", 565,
               {chk(206, "De-Skew", 1000, 0), chk(200, "&Character protection", 1003, 562, 206),
                num(287, "Maximum acceptable skew", 1002, 0, 20000, 624, 206, 0, 349),
                num(288, "Minimum detect length", 1001, 0, 20000, 625, 206, 0, 346)}});
  s.push_back({"CInversePP", kTemplateBase + 3, "Inverse Text Correction", 601,
               {chk(217, "Inverse Text Correction", 1061, 600),
                num(337, "Minimum area height", 1062, 0, 20000, 602, 217),
                num(338, "Minimum area width", 1063, 0, 20000, 603, 217),
                num(335, "Minimum black on edges", 1064, 0, 100, 604, 217), chk(218, "Report", 1065, 605, 217)}});
  // Two independent sections share this page, headed by 213 and 242. They use the same captions,
  // so ids, settings and section numbers are what keep them apart.
  s.push_back({"CLinesPP", kTemplateBase + 4, "Lines", 611,
               {chk(213, "&Horizontal Lines", 1046, 592),
                num(318, "Minimum line length", 1047, 0, 20000, 589, 213),
                num(317, "Maximum line thickness", 1048, 0, 100, 588, 213),
                num(316, "Maximum line gap", 1049, 0, 50, 587, 213),
                num(315, "Edge cleaning", 1050, 0, 100, 586, 213),
                num(319, "Character repair", 1051, 0, 100, 590, 213),
                rad(386, "Remove", 591, 213, true, 1052), rad(387, "Remove and report", 591, 213),
                rad(388, "Report only, do not remove", 591, 213),
                chk(242, "&Vertical Lines", 1053, 688),
                num(479, "Minimum line length", 1054, 0, 20000, 694, 242),
                num(478, "Maximum line thickness", 1055, 0, 100, 693, 242),
                num(477, "Maximum line gap", 1056, 0, 50, 692, 242),
                num(476, "Edge cleaning", 1057, 0, 100, 691, 242),
                num(480, "Character repair", 1058, 0, 100, 695, 242),
                rad(410, "Remove", 696, 242, true, 1059), rad(411, "Remove and report", 696, 242),
                rad(412, "Report only, do not remove", 696, 242)}});
  {
    // The items of this page carry setting 0, unlike those of the other advanced pages, so none of
    // them names a setting of its own.
    PageSpec p{"CManCropPP", kTemplateBase + 5, "Manual Crop and Pad", 614,
               {chk(223, "Manual Crop and Pad", 0, 614)}};
    const char* names[4] = {"Top", "Bottom", "Left", "Right"};
    for (int k = 0; k < 4; ++k) {
      // The names above and kCropSides must list the sides in the same order, since k picks from
      // both.
      const CropSide& side = kCropSides[k];
      p.items.push_back(num(side.edit, names[k], 0, 0, 20000, side.crop_help, 223));
      // Marked as first, so every side gets a radio group of its own. Without the mark the four
      // crop and pad pairs would run together into one choice.
      p.items.push_back(rad(side.crop_radio, "Crop", side.crop_help, 223, true));
      p.items.push_back(rad(side.pad_radio, "Pad", 617, 223));
    }
    s.push_back(std::move(p));
  }
  // The denominator starts at 1, which keeps zero out of the ratio, while the numerator may be
  // negative. ResizePage brings a stored denominator into line and ties the two ways of resizing
  // together.
  s.push_back({"CResizePP", kTemplateBase + 6, "Resize", 661,
               {chk(kResizeActive, "Resize", 1085, 0),
                rad(kResizeSizeRadio, "Specify Resultant Size", 661, kResizeActive, true),
                rad(kResizeMagRadio, "Magnify", 0, kResizeActive),
                num(kResizeWidth, "Resultant width", 1087, 0, 20000, 663, kResizeActive),
                num(kResizeHeight, "Resultant height", 1088, 0, 20000, 662, kResizeActive),
                num(kResizeNumerator, "Numerator", 1090, -10000000, 10000000, 613, kResizeActive),
                num(kResizeDenominator, "Denomenator", 1091, 1, 10000000, 612, kResizeActive),
                txt(kResizeFactor, "Magnification Factor", 1093, 0, kResizeActive)}});
  // Radios 408 and 407 each open a group, so the turns before and after processing are chosen
  // separately and stored under settings 1105 and 1106.
  s.push_back({"CRotatePP", kTemplateBase + 7, "Manual Rotate", 0,
               {chk(224, "Manual Rotate", 1104, 0), grp(21001, "Before Processing", 224),
                rad(408, "Do not rotate", 679, 224, true, 1105), rad(406, "90 degrees", 680, 224),
                rad(404, "180 degrees", 681, 224), rad(405, "270 degrees", 682, 224),
                grp(21002, "After Processing", 224), rad(407, "Do not rotate", 674, 224, true, 1106),
                rad(403, "90 degrees", 675, 224), rad(401, "180 degrees", 676, 224),
                rad(402, "270 degrees", 677, 224)}});
  s.push_back({"CSmoothPP", kTemplateBase + 8, "Smoothing && Completion", 0,
               {chk(236, "Smoothing and Completion", 1069, 0),
                // The setting allows 0 to 100, and so does the page.
                num(307, "Grow", 1070, 0, 100, 647, 236), num(305, "Erode", 1071, 0, 100, 646, 236),
                num(443, "Sand and fill", 1072, 0, 100, 650, 236),
                txt(274, "Custom grow and erode", 1073, 564, 236)}});
  s.push_back({"CStrOptsPP", kTemplateBase + 9, "String Options", 633,
               {chk(227, "String Options", 1111, 633), txt(451, "String options:", 1112, 633, 227)}});
  s.push_back({"CSubImagePP", kTemplateBase + 10, "Sub-Image", 668,
               {chk(238, "Sub-Image", 1094, 668), num(458, "Top edge", 1095, 0, 20000, 673, 238),
                num(452, "Bottom edge", 1096, 0, 20000, 669, 238), num(454, "Left edge", 1097, 0, 20000, 670, 238),
                num(457, "Right edge", 1098, 0, 20000, 672, 238), num(456, "Pad", 1099, 0, 20000, 671, 238)}});
  s.push_back({"CManInverseTextPP", kTemplateBase + 11, "Reverse Colors", 0,
               {chk(222, "Reverse Colors", 1066, 0), chk(240, "Reverse colors before processing", 1067, 683, 222),
                chk(239, "Reverse colors after processing", 1068, 678, 222)}});
  // Check boxes 231 and 233 belong to section 260 and head subsections of their own: the three
  // line limits name 231 as their sub, the distance names 233. Setting numbers do not follow the
  // order of the items, as 1015 stands before 1014.
  s.push_back({"CHorzRegisterPP", kTemplateBase + 12, "Horizontal Registration", 654,
               {chk(260, "Horizontal Registration", 1005, 593),
                num(280, "Resultant left margin", 1006, -20000, 20000, 598, 260),
                chk(325, "Central focus", 1007, 595, 260), chk(324, "Add only", 1008, 594, 260),
                chk(326, "Ignore holes", 1009, 597, 260),
                chk(231, "Horizontal Register to Line", 1012, 581, 260),
                num(418, "Minimum line length", 1013, 0, 20000, 596, 260, 231),
                num(419, "Maximum line thickness", 1015, 0, 100, 656, 260, 231),
                num(291, "Maximum line gap", 1014, 0, 100, 655, 260, 231),
                chk(233, "Horizontal Registration Skip", 1010, 583, 260),
                num(294, "Distance", 1011, 0, 20000, 659, 260, 233)}});
  // Laid out like the horizontal page with its own ids and settings, but without an item for
  // ignoring holes.
  s.push_back({"CVertRegisterPP", kTemplateBase + 13, "Vertical Registration", 654,
               {chk(261, "Vertical Registration", 1016, 689),
                num(301, "Resultant top margin", 1017, -20000, 20000, 690, 261),
                chk(475, "Central focus", 1018, 686, 261), chk(474, "Add only", 1019, 685, 261),
                chk(232, "Vertical Register to Line", 1022, 582, 261),
                num(420, "Minimum line length", 1023, 0, 20000, 687, 261, 232),
                num(293, "Maximum line thickness", 1025, 0, 100, 658, 261, 232),
                num(292, "Maximum line gap", 1024, 0, 100, 657, 261, 232),
                chk(234, "Vertical Registration Skip", 1020, 584, 261),
                num(295, "Distance", 1021, 0, 20000, 660, 261, 234)}});
  // Three sections, headed by 203, 205 and 197. NoiseAllPage makes some of these items depend on
  // the numbers typed into others, so changing an id here means changing it there too.
  s.push_back({"CNoiseAllPP", kTemplateBase + 14, "Noise Removal", 627,
               {chk(203, "Dot &Shading Removal", 1027, 578),
                num(265, "Min. area width", 1028, 0, 20000, 573, 203),
                num(264, "Min. area height", 1029, 0, 20000, 572, 203),
                // The size adjustments take their settings' range.
                num(262, "Horz. size adjust", 1030, -100, 100, 569, 203),
                num(267, "Vert. size adjust", 1031, -100, 100, 580, 203),
                num(263, "Max. dot size", 1032, 0, 100, 571, 203), grp(21003, "Character Protection", 203),
                rad(384, "None", 574, 203, true, 1033), rad(385, "Horizontal cuts", 574, 203),
                rad(409, "Vertical cuts", 574, 203), rad(374, "All cuts", 574, 203),
                chk(211, "Report ", 1034, 577, 203), chk(205, "&De-Speck", 1035, 567),
                num(257, "Horizontal de-speck", 1036, 0, 100, 568, 205),
                chk(212, "Horizontal protection", 1037, 575, 205),
                num(258, "Vertical de-speck", 1038, 0, 100, 579, 205),
                chk(241, "Vertical protection", 1039, 576, 205), chk(197, "Isolated De-Speck", 1040, 607),
                num(kIsoHeight, "Isolated de-speck height", 1041, 0, 100, 608, 197),
                num(kIsoWidth, "Isolated de-speck width", 1042, 0, 100, 610, 197),
                chk(220, "Remove specks with given height OR width", 1043, 609, 197),
                chk(219, "Diagonal protection", 1044, 606, 197)}});
  return s;
}

const std::vector<PageSpec>& specs() {
  // Built at the first call and unchanged afterwards, so the references that advanced_page_spec
  // returns stay valid.
  static const std::vector<PageSpec> all = build_specs();
  return all;
}

// Returns the button pressed. Callers compare it with IDYES, so any other answer counts as a
// refusal.
int ask(int string_id) {
  return ui::dialog_service().MessageBox(settings_text(string_id), ui::dialog_service().app_title,
                                         ui::MB_YESNO | ui::MB_ICONQUESTION);
}

void tell(int string_id) { show_message(settings_text(string_id)); }

class AutoRotatePage : public SettingsPage {
 public:
  AutoRotatePage() : SettingsPage(advanced_page_spec(kAutoRotatePage)) {}

 protected:
  // "Retain original" can be chosen only while "Portrait" or "Upside down" is ticked; other items
  // get no extra condition.
  bool extra_enabled(int id) const override { return id != 244 || checked(243) || checked(245); }
};

class ManCropPage : public SettingsPage {
 public:
  ManCropPage() : SettingsPage(advanced_page_spec(kManCropPage)) {}

 protected:
  // An amount explains cropping or padding as its side is set.
  int help_of(int id) const override {
    // Looks for the side whose amount field this is. With the pad radio set it gives the padding
    // topic, otherwise the cropping topic, even if neither radio is set; ids that are not amounts
    // go to the base class.
    for (const CropSide& s : kCropSides)
      if (id == s.edit) return checked(s.pad_radio) ? s.pad_help : s.crop_help;
    return SettingsPage::help_of(id);
  }
};

class ResizePage : public SettingsPage {
 public:
  ResizePage() : SettingsPage(advanced_page_spec(kResizePage)) {}

 protected:
  bool OnInitDialog() override {
    // A stored value of 0 or less lies outside the page's range of 1 to 10000000, so it is raised
    // to 1 before the base class sets up the dialog.
    if (value(kResizeDenominator) <= 0) set_value(kResizeDenominator, 1);
    return SettingsPage::OnInitDialog();
  }
  // The two radios split the fields: width and height go with the size, the fraction and the
  // factor with the magnification.
  bool extra_enabled(int id) const override {
    if (id == kResizeWidth || id == kResizeHeight) return checked(kResizeSizeRadio);
    if (id == kResizeNumerator || id == kResizeDenominator || id == kResizeFactor) return checked(kResizeMagRadio);
    return true;
  }
  void on_click(int id) override {
    if (id == kResizeSizeRadio) {
      // Changing to a size throws the magnification away, so a filled factor needs the user's
      // consent. On refusal choose(false) sets the Magnify radio again and the factor stays, for
      // example "1.5".
      if (!control_text(kResizeFactor).empty() && ask(343) != ui::IDYES) {
        choose(false);
        return;
      }
      // With a numerator of 0 on_change returns early, so these writes do not calculate a new
      // factor.
      set_control_text(kResizeNumerator, "0");
      set_control_text(kResizeDenominator, "1");
      set_control_text(kResizeFactor, "");
      show_help(661);
      update_enables();
    } else if (id == kResizeMagRadio) {
      long long w = 0, h = 0;
      bool w_ok = parse_whole_int(control_text(kResizeWidth), &w), h_ok = parse_whole_int(control_text(kResizeHeight), &h);
      // Asks only if a width or height other than zero would be lost. Text that does not parse
      // counts as no size, and so do two zeros.
      if (((w_ok && w != 0) || (h_ok && h != 0)) && ask(425) != ui::IDYES) {
        choose(true);
        return;
      }
      set_control_text(kResizeWidth, "0");
      set_control_text(kResizeHeight, "0");
      update_enables();
    }
  }
  void on_change(int id) override {
    if (id != kResizeNumerator && id != kResizeDenominator) return;
    long long n = 0, d = 0;
    // The factor is refreshed only if it already has text; an empty one stays empty. A zero or
    // unreadable number leaves the old factor in place, and the test for d == 0 also guards the
    // division below.
    if (control_text(kResizeFactor).empty() || !parse_whole_int(control_text(kResizeNumerator), &n) || n == 0 ||
        !parse_whole_int(control_text(kResizeDenominator), &d) || d == 0)
      return;
    char factor[64];
    // The format keeps six significant digits and drops trailing zeros: 3 over 2 gives "1.5", 1
    // over 3 gives "0.333333".
    std::snprintf(factor, sizeof factor, "%g", static_cast<double>(n) / static_cast<double>(d));
    set_control_text(kResizeFactor, factor);
  }
  bool on_leave(int id) override {
    // Only the factor field is checked. False refuses to leave it, after the message has told the
    // user why.
    if (id != kResizeFactor || factor_valid(control_text(kResizeFactor))) return true;
    tell(698);
    return false;
  }

 private:
  // Digits with at most one "." and at most one "-", the "-" first.
  static bool factor_valid(const std::string& text) {
    // Spaces around the number are ignored, and a blank field passes because the factor may be
    // left out. Spaces inside fail: " -1.5 " is accepted, "1 5" and "1.2.3" are not.
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos) return true;
    int dots = 0;
    for (size_t k = b; k <= e; ++k) {
      char c = text[k];
      if (c == '.') ++dots;
      else if (c == '-' && k != b) return false;
      else if (c != '-' && (c < '0' || c > '9')) return false;
    }
    return dots <= 1;
  }
  void choose(bool size) {
    // Both radios are set explicitly, one the opposite of the other, and then the fields are
    // enabled to match.
    set_checked(kResizeSizeRadio, size);
    set_checked(kResizeMagRadio, !size);
    update_enables();
  }
};

class NoiseAllPage : public SettingsPage {
 public:
  NoiseAllPage() : SettingsPage(advanced_page_spec(kNoiseAllPage)) {}

 protected:
  bool extra_enabled(int id) const override {
    // Each protection option needs its de-speck amount to be other than zero. The isolated section
    // hangs on the height in the same way: at 0 the width, the item 20000 above it and both
    // options are off.
    if (id == 212) return number(257) != 0;
    if (id == 241) return number(258) != 0;
    if (id == kIsoWidth || id == 220 || id == 219 || id == 20000 + kIsoWidth) return number(kIsoHeight) != 0;
    return true;
  }
  void on_click(int id) override {
    // Dot shading can stay ticked only if the dialog has control 265; otherwise the user is told
    // and the tick is taken back.
    if (id == 203 && !GetDlgItem(265)) {
      tell(710);
      set_checked(203, false);
    }
  }
  void on_change(int id) override {
    std::string t = control_text(id);
    // An emptied field changes nothing yet, so a number can be deleted and typed anew without the
    // other fields jumping.
    if (t.empty()) return;
    if (id == kIsoHeight) {
      long long h = number(kIsoHeight);
      // The width follows the height: typing 5 as the height also makes the width 5, and a height
      // of 0 resets the width to "0".
      set_control_text(kIsoWidth, h != 0 ? t : "0");
    } else if (id == kIsoWidth && number(kIsoWidth) == 0) {
      // A width of zero is replaced by the height, so with a height of 5 the width cannot be set
      // to 0 by itself.
      set_control_text(kIsoWidth, control_text(kIsoHeight));
    }
    // These three numbers are the ones extra_enabled reads, so a change to them can turn other
    // controls on or off.
    if (id == 257 || id == 258 || id == kIsoHeight) update_enables();
  }
  bool on_leave(int id) override {
    // The height may not be left blank, because the width and the enabling of the isolated options
    // follow from it. Zero is accepted and switches them off.
    if (id != kIsoHeight || !control_text(kIsoHeight).empty()) return true;
    tell(706);
    return false;
  }

 private:
  long long number(int id) const {
    long long v = 0;
    // Empty or unreadable text counts as 0, so for the enabling rules it has the same effect as a
    // typed zero.
    return parse_whole_int(control_text(id), &v) ? v : 0;
  }
};

}  // namespace

// One row per side in the order top, bottom, left, right, which build_specs relies on for the
// captions. ManCropPage searches the same rows by the id of the amount field.
const CropSide kCropSides[4] = {
    {272, 731, 733, 619, 623}, {269, 735, 737, 615, 620}, {270, 739, 741, 616, 621}, {271, 743, 745, 618, 622}};

// Indexing is checked: a number past the last page, or a negative one, which the cast turns into a
// huge value, throws std::out_of_range.
const PageSpec& advanced_page_spec(int index) { return specs().at(static_cast<size_t>(index)); }

std::unique_ptr<SettingsPage> make_advanced_page(int index) {
  switch (index) {
    case kAutoRotatePage: return std::make_unique<AutoRotatePage>();
    case kManCropPage: return std::make_unique<ManCropPage>();
    case kResizePage: return std::make_unique<ResizePage>();
    case kNoiseAllPage: return std::make_unique<NoiseAllPage>();
    // Pages without rules of their own run on the plain base class, driven by their table alone.
    // An index outside the table ends here and throws.
    default: return std::make_unique<SettingsPage>(advanced_page_spec(index));
  }
}

// ---- Output ----

namespace {

struct FormatName {
  const char* name;
  const char* word;
};
// Each word is two characters long; load and OnPageOK compare just those two, so switches after
// the word do not disturb the match.
constexpr FormatName kFormats[] = {{"TIFF", "-t"}, {"CALS", "-c"}, {"PCX", "-x"}, {"BMP", "-b"}};

}  // namespace

PageSpec OutputPage::make_spec() {
  return {"OutputPP", 3120, "Output", 636,
          {rad(391, "Original directory", 637, 0, true), rad(396, "Specific directory:", 637, 0),
           txt(289, "", 0, 637, 0, 259), btn(179, "&Browse..."),
           rad(390, "Assign new extension:", 639, 0, true), rad(392, "Retain original filename", 639, 0),
           rad(394, "Prompt for filename", 639, 0), combo(247, "", 639),
           rad(397, "Specific format", 640, 0, true), rad(395, "Retain original format", 640, 0),
           combo(246, "", 640), btn(183, "&TIFF Format Options...")}};
}

const char* OutputPage::format_word(const std::string& name) {
  // The match is exact, including case. A name that is not in the table gives null, and OnPageOK
  // then leaves the format alone.
  for (const FormatName& f : kFormats)
    if (name == f.name) return f.word;
  return nullptr;
}

// The options are not copied; the page writes to them later, so they must outlive it.
OutputPage::OutputPage(OutputOptions* options) : SettingsPage(make_spec()), options_(options) { load(); }

void OutputPage::load() {
  // A group's value is the position of its chosen radio: 0 for "Original directory", 1 for
  // "Specific directory:". The group at 390 has three radios and takes its number directly.
  set_value(391, options_->new_directory ? 1 : 0);
  set_text(289, options_->directory);
  set_value(390, options_->new_extension);
  set_text(247, options_->extension);
  set_value(397, options_->new_format ? 1 : 0);
  // TIFF is shown when the stored format is empty or begins with none of the known words.
  std::string name = "TIFF";
  for (const FormatName& f : kFormats)
    if (options_->format.compare(0, 2, f.word) == 0) name = f.name;
  set_text(246, name);
}

bool OutputPage::OnInitDialog() {
  // The lists are filled before the base class initialises the dialog, so the choices are there
  // when it does its part.
  if (ui::Control* c = GetDlgItem(247)) c->items = {".", "fix", "tif", "out"};
  if (ui::Control* c = GetDlgItem(246))
    for (const FormatName& f : kFormats) c->items.push_back(f.name);
  return SettingsPage::OnInitDialog();
}

void OutputPage::OnPageOK() {
  // If the fields cannot be read or fail their checks, the options keep their old contents.
  if (!UpdateData(true)) return;
  options_->new_directory = value(391) == 1;
  options_->directory = text(289);
  // A negative value means no radio is chosen and is stored as the first choice, 0.
  options_->new_extension = value(390) < 0 ? 0 : value(390);
  options_->extension = text(247);
  options_->new_format = value(397) == 1;
  const char* word = format_word(text(246));
  // TIFF keeps the switches chosen in its options dialog.
  if (word && options_->format.compare(0, 2, word) != 0) options_->format = word;
}

bool OutputPage::extra_enabled(int id) const {
  switch (id) {
    case 289:
    case 179: return checked(396);
    case 247: return checked(390);
    case 246: return checked(397);
    case 183: {
      ui::Control* c = GetDlgItem(246);
      // The TIFF options need a specific format and TIFF selected in the list. The selection is
      // tested first because with nothing selected it is negative and could not serve as an index.
      return checked(397) && c && c->selection >= 0 && c->items[static_cast<size_t>(c->selection)] == "TIFF";
    }
    default: return true;
  }
}

void OutputPage::on_click(int id) {
  if (id == 179) {
    std::string folder;
    // If the directory dialog is cancelled, the field keeps its text.
    if (ui::dialog_service().ChooseDirectory("Output directory", control_text(289), &folder))
      set_control_text(289, folder);
  } else if (id == 183) {
    // Skips the two-character word and the space after it, so "-t abc" hands "abc" to the dialog;
    // with three characters or fewer there are no switches to pass.
    std::string switches = options_->format.size() > 3 ? options_->format.substr(3) : "";
    TiffOutputDialog dlg(switches, handle());
    // Stored at once, not in OnPageOK. As the result begins with "-t", OnPageOK finds the same
    // word and keeps the new switches while TIFF stays selected.
    if (dlg.DoModal() == ui::IDOK) options_->format = "-t " + dlg.options();
  }
}

void OutputPage::on_change(int id) {
  // The button for TIFF options depends on the format selected here.
  if (id == 246) update_enables();
}

// ---- Reporting ----

PageSpec ReportPage::make_spec() {
  // The file name belongs to check box 208 and the extension list to 215, so the session report
  // and the image report are configured apart. Nothing here names a setting; the constructor and
  // OnPageOK do the copying.
  return {"ReportPP", 3121, "Reporting", 740,
          {chk(229, "Pause on completion", 0, 641), chk(210, "Report timiing and statistics", 0, 642),
           chk(259, "Display all messages to screen", 0, 742), grp(21010, "Per session"),
           chk(208, "Report to file", 0, 744), chk(209, "Report all messages", 0, 742),
           txt(298, "Filename:", 0, 744, 208, 259), grp(21011, "Per image"),
           chk(215, "Report to file", 0, 746), chk(214, "Report all messages", 0, 742),
           combo(248, "Report file extension", 746, 215)}};
}

ReportPage::ReportPage(ReportOptions* options) : SettingsPage(make_spec()), options_(options) {
  // Ids and option fields are paired here and again in OnPageOK; a new option needs a line in
  // both, or it is shown but not saved. The pointer is kept, so the options must outlive the page.
  set_value(229, options->pause);
  set_value(210, options->timing);
  set_value(259, options->display_all);
  set_value(208, options->session_to_file);
  set_value(209, options->session_all);
  set_text(298, options->session_file);
  set_value(215, options->image_to_file);
  set_value(214, options->image_all);
  set_text(248, options->image_extension);
}

bool ReportPage::OnInitDialog() {
  if (ui::Control* c = GetDlgItem(248)) c->items = {"TXT", "LOG", "RPT"};
  return SettingsPage::OnInitDialog();
}

void ReportPage::OnPageOK() {
  // Nothing is written back unless the whole page could be read, so the options do not end up half
  // changed.
  if (!UpdateData(true)) return;
  options_->pause = value(229);
  options_->timing = value(210);
  options_->display_all = value(259);
  options_->session_to_file = value(208);
  options_->session_all = value(209);
  options_->session_file = text(298);
  options_->image_to_file = value(215);
  options_->image_all = value(214);
  options_->image_extension = text(248);
}

// ---- Rename file ----

RenameDialog::RenameDialog(std::string n, ui::HWND owner) : Dialog(make_template(), owner), name(std::move(n)) {}

ui::DialogTemplate RenameDialog::make_template() {
  // The numbers in braces are the edges of each control, left, top, right and bottom, within a
  // dialog 200 wide and 60 high. Edit field 304 must keep its id, since DoDataExchange finds it by
  // that.
  return ui::DialogTemplate{722, "Rename file", 200, 60,
                            {{304, ui::ControlKind::Edit, "", {7, 7, 193, 21}},
                             {ui::IDOK, ui::ControlKind::Button, "OK", {90, 35, 140, 49}},
                             {ui::IDCANCEL, ui::ControlKind::Button, "Cancel", {143, 35, 193, 49}}}};
}

void RenameDialog::DoDataExchange(ui::DataExchange& dx) {
  // The same call works in both directions: it fills the field from name when the dialog opens and
  // puts the typed text into name when it is read, where the caller picks it up.
  dx.Text(304, name);
  // The limit of 256 characters follows the exchange of the same field, so it applies to the text
  // just read.
  dx.MaxChars(304, name, 256);
}

}  // namespace qz::app
