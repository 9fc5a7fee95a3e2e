// The grid every settings page is laid out on: controls inside the page and
// clear of each other, and a description box tall enough for the longest
// text the page shows in it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/settings/advanced_pages.h"
#include "app/settings/novice_pages.h"
#include "app/settings/settings_strings.h"

namespace qz::app {
namespace {

// Every advanced and novice page.
std::vector<PageSpec> every_page() {
  std::vector<PageSpec> specs;
  for (int i = 0; i < kAdvancedPageCount; ++i) specs.push_back(advanced_page_spec(i));
  PlainNoviceHost host;
  for (int i = 0; i < kNovicePageCount; ++i) specs.push_back(make_novice_page(i, host)->spec());
  return specs;
}

bool overlap(const ui::Rect& a, const ui::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The lines `text` takes when wrapped at word ends, `width` characters a
// line.
int wrapped_lines(const std::string& text, int width) {
  std::istringstream words(text);
  int lines = 0, used = 0;
  for (std::string w; words >> w;) {
    int need = used ? used + 1 + static_cast<int>(w.size()) : static_cast<int>(w.size());
    if (!used || need > width) {
      ++lines;
      used = static_cast<int>(w.size());
    } else {
      used = need;
    }
  }
  return lines;
}

TEST(PageLayout, ControlsInsideThePageAndClearOfEachOther) {
  for (const PageSpec& spec : every_page()) {
    SCOPED_TRACE(spec.name);
    ui::DialogTemplate t = make_page_template(spec);
    const auto& cs = t.controls;
    for (size_t i = 0; i < cs.size(); ++i) {
      const ui::Rect& r = cs[i].rect;
      EXPECT_FALSE(r.empty()) << cs[i].id;
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= t.cx && r.bottom <= t.cy) << cs[i].id;
      for (size_t k = i + 1; k < cs.size(); ++k)
        EXPECT_FALSE(overlap(r, cs[k].rect)) << cs[i].id << " and " << cs[k].id;
    }
  }
}

// A box 266 units wide holds about 64 average characters (4 units each,
// less the frame) on lines 10 units high (8 for the font and its leading).
TEST(PageLayout, DescriptionBoxHoldsTheLongestText) {
  for (const PageSpec& spec : every_page()) {
    SCOPED_TRACE(spec.name);
    ui::DialogTemplate t = make_page_template(spec);
    const ui::ControlTemplate* box = nullptr;
    for (const auto& c : t.controls)
      if (c.id == kDescriptionBox) box = &c;
    ASSERT_NE(box, nullptr);
    int per_line = (box->rect.width() - 8) / 4;
    std::vector<int> shown = {spec.overview};
    for (const PageItem& it : spec.items) shown.push_back(it.help);
    for (int id : shown)
      EXPECT_GE(box->rect.height() - 4, wrapped_lines(settings_text(id), per_line) * 10) << "string " << id;
  }
}

// A slider's end labels, its edit and the edit's unit sit beside it, not a
// row each below the page's other controls.
TEST(PageLayout, SliderLabelsBesideTheirSlider) {
  PlainNoviceHost host;
  ui::DialogTemplate t = make_page_template(make_novice_page(kNoviceNoise, host)->spec());
  auto rect = [&](int id) {
    for (const auto& c : t.controls)
      if (c.id == id) return c.rect;
    ADD_FAILURE() << id;
    return ui::Rect{};
  };
  // The blob slider (902): "Smaller" and "Larger" on one row under it, the
  // edit (907) and "Pixel" on the next.
  EXPECT_EQ(rect(22023).top, rect(22024).top);
  EXPECT_GT(rect(22023).top, rect(902).top);
  EXPECT_EQ(rect(907).top, rect(22025).top);
  EXPECT_LT(rect(907).right, rect(22025).left);
  // The margin's up-down control right of its edit, the unit after both.
  ui::DialogTemplate m = make_page_template(make_novice_page(kNoviceMargins, host)->spec());
  ui::Rect edit{}, spin{}, unit{};
  for (const auto& c : m.controls) {
    if (c.id == 303) edit = c.rect;
    if (c.id == 896) spin = c.rect;
    if (c.id == 22011) unit = c.rect;
  }
  EXPECT_EQ(edit.top, spin.top);
  EXPECT_EQ(edit.right, spin.left);
  EXPECT_EQ(spin.top, unit.top);
  EXPECT_LT(spin.right, unit.left);
}

}  // namespace
}  // namespace qz::app
