// The shell's own controls: the hyperlink, the slider that passes keys to
// its page, the owner-drawn tab strip with hot tracking, the property sheet
// that follows its window; and the contact and licence dialogs built on the
// hyperlink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"

namespace qz::app {

using ui::HWND;
using ui::LPARAM;
using ui::LRESULT;
using ui::WPARAM;

constexpr std::uint32_t RGB(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr int kArrowCursor = 32512;
constexpr int kHandCursor = 32649;

// The target a hyperlink opens: its target, or its text without one; a
// target holding "@" that does not begin with "mailto:" gets it in front.
std::string hyperlink_target(const std::string& text, const std::string& target);

class Hyperlink : public ui::Window {
 public:
  // The text is "Click here" when none is given.
  Hyperlink(std::string text = "", std::string target = "");
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;
  std::string kind() const override { return "hyperlink"; }
  std::string dump_value() const override;
  bool hovering() const { return hover_; }
  std::uint32_t colour() const { return hover_ ? hover_colour : normal_colour; }
  std::uint32_t hover_colour = RGB(0, 255, 0);
  std::uint32_t normal_colour = RGB(0, 0, 255);
  // The viewer that opens links (empty: the desktop's own).
  std::string viewer;
  // The text's box in client coordinates (7 pixels a character).
  ui::Rect text_rect() const;

 private:
  std::string target_;
  bool hover_ = false;
};

// Passes key presses on to its page as WM_KEYDOWN and asks for all keys.
class PageSlider : public ui::Control {
 public:
  PageSlider(const ui::ControlTemplate& t, HWND page) : Control(t), page_(page) {}
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;

 private:
  HWND page_;
};

// Tabs drawn by the owner, with hot tracking: moving over a tab makes it hot
// and starts a 10 ms timer (id 1) that watches the cursor; the timer is
// killed when the cursor leaves the hot tab. F1 asks for the help topic of
// the current page (0x20000 + its template id).
class TabStrip : public ui::Window {
 public:
  static constexpr int kTabWidth = 80;
  std::vector<std::string> tabs;
  std::vector<int> page_templates;
  int current = 0;
  int hot() const { return hot_; }
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;
  std::string kind() const override { return "tabs"; }

 private:
  int tab_at(int x, int y) const;
  int hot_ = -1;
};

// A property sheet whose tab control and active page grow or shrink with the
// sheet's client area.
class ResizablePropertySheet : public ui::PropertySheet {
 public:
  using PropertySheet::PropertySheet;
  ui::Rect tab_rect;
  ui::Rect page_rect;
  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;

 private:
  int last_cx_ = -1, last_cy_ = -1;
};

extern const char* const kMakerWebSite;
extern const char* const kMakerSalesMail;

// Contact information (9128): hyperlinks over its two static fields.
class ContactDialog : public ui::Dialog {
 public:
  explicit ContactDialog(HWND owner = 0);
  Hyperlink& web() { return web_; }
  Hyperlink& mail() { return mail_; }

 protected:
  bool OnInitDialog() override;

 private:
  Hyperlink web_, mail_;
};

// "License Agreement" (9129): the agreement in a read-only box, "&Close".
class LicenseDialog : public ui::Dialog {
 public:
  explicit LicenseDialog(HWND owner = 0);

 protected:
  bool OnInitDialog() override;
};
const char* license_text();

}  // namespace qz::app
