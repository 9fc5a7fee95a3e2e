// Property sheets and their pages: pages made when first shown, a page that
// refuses to be left keeps the sheet on it, OK / Cancel / Apply (the Apply
// button can be hidden), F1 asks for the active page's help topic.
#pragma once

#include <vector>

#include "platform/ui/dialog.h"

namespace qz::ui {

constexpr int ID_APPLY_NOW = 0x3021;
constexpr int IDHELP = 9;

class PropertyPage : public Dialog {
 public:
  using Dialog::Dialog;
  // Entering the page; false refuses.
  virtual bool OnSetActive() { return true; }
  // Leaving the page: by default the fields are exchanged and checked; a
  // failed check keeps the page.
  virtual bool OnKillActive() { return UpdateData(true); }
  virtual void OnPageOK() {}
  virtual void OnPageCancel() {}
  virtual bool OnApply() {
    OnPageOK();
    return true;
  }
  void SetModified(bool on = true);
  bool modified() const { return modified_; }
  std::string kind() const override { return "page"; }

 private:
  friend class PropertySheet;
  class PropertySheet* sheet_ = nullptr;
  bool modified_ = false;
};

class PropertySheet : public Window {
 public:
  // `start_page`: the index of the page the sheet opens on (the first when
  // it has no such page).
  explicit PropertySheet(std::string caption, HWND owner = 0, bool hide_apply = false, size_t start_page = 0)
      : caption_(std::move(caption)), owner_(owner), hide_apply_(hide_apply), start_page_(start_page) {}
  ~PropertySheet() override;

  void AddPage(PropertyPage* page);
  // Removes a page (its window goes); the active page moves to a neighbour.
  bool RemovePage(size_t index);
  size_t GetPageCount() const { return pages_.size(); }
  PropertyPage* GetPage(size_t index) const { return index < pages_.size() ? pages_[index] : nullptr; }
  int GetActiveIndex() const { return active_; }
  PropertyPage* GetActivePage() const { return active_ < 0 ? nullptr : pages_[static_cast<size_t>(active_)]; }
  // False when the active page refuses to be left or the new one to be
  // entered; the sheet stays where it was.
  bool SetActivePage(size_t index);
  void SetStartPage(size_t index) { start_page_ = index; }
  size_t GetStartPage() const { return start_page_; }

  bool Create(HWND parent);
  int DoModal();
  // The sheet's buttons: IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP.
  bool PressButton(int id);
  bool apply_enabled() const { return apply_enabled_; }
  bool apply_hidden() const { return hide_apply_; }
  bool ended() const { return ended_; }
  int result() const { return result_; }

  LRESULT WindowProc(std::uint32_t msg, WPARAM wp, LPARAM lp) override;
  // F1 pressed anywhere in the sheet asks for the active page's topic.
  bool PreTranslateMessage(MSG& msg) override;
  std::string kind() const override { return "sheet"; }
  std::string dump_value() const override;

 private:
  friend class PropertyPage;
  void show_page(size_t index);
  std::string caption_;
  HWND owner_;
  bool hide_apply_;
  size_t start_page_;
  std::vector<PropertyPage*> pages_;
  int active_ = -1;
  bool apply_enabled_ = false;
  bool ended_ = false;
  int result_ = IDCANCEL;
};

}  // namespace qz::ui
