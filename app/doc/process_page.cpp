/*
 * Runs the progress page of a processing run. The run driver calls BeginRun, then AddText and
 * SetStatus as work proceeds, then EndRun. The button handlers arrive as commands and share
 * paused_ with the run: OnPause holds its caller in a nested message loop, which OnContinue or
 * OnCancelRun ends by clearing the flag. canceled_ stays set until the next BeginRun.
 */
#include "app/doc/process_page.h"

#include <vector>

namespace qz::app {

using ui::ControlKind;
using ui::ControlTemplate;

ui::DialogTemplate ProcessPage::make_template() {
  return ui::DialogTemplate{kTemplate,
                            "Processing",
                            300,
                            180,
                            {ControlTemplate{kList, ControlKind::List, "", {5, 5, 295, 140}},
                             ControlTemplate{kStatus, ControlKind::Static, "", {5, 145, 295, 155}},
                             ControlTemplate{ui::IDOK, ControlKind::Button, "OK", {5, 160, 55, 175}},
                             ControlTemplate{kPause, ControlKind::Button, "&Pause", {60, 160, 110, 175}},
                             ControlTemplate{kContinue, ControlKind::Button, "C&ontinue", {115, 160, 165, 175}},
                             ControlTemplate{ui::IDCANCEL, ControlKind::Button, "&Cancel", {170, 160, 220, 175}}}};
}

// Without a host the page points at its own no_host_, so OnCancelRun can call through host_
// without a null check; set_host must therefore be given a real object.
ProcessPage::ProcessPage(ProcessPageHost* host)
    : PropertyPage(make_template()), host_(host ? host : &no_host_) {
  on_command(kPause, [this] { OnPause(); });
  on_command(kContinue, [this] { OnContinue(); });
  on_command(ui::IDCANCEL, [this] { OnCancelRun(); });
}

bool ProcessPage::OnInitDialog() {
  if (ui::Control* list = GetDlgItem(kList)) list->horizontal_extent = 1000;
  idle_layout(true);
  return true;
}

bool ProcessPage::OnSetActive() {
  // Every activation starts from the idle layout; Cancel keeps its state.
  idle_layout(false);
  return PropertyPage::OnSetActive();
}

void ProcessPage::set_button(int id, bool shown, bool enabled) {
  if (ui::Control* c = GetDlgItem(id)) {
    c->EnableWindow(enabled);
    c->ShowWindow(shown);
  }
}

// With `cancel` false the enabled state of Cancel is left alone, so returning to the page after
// EndRun does not make that button live again.
void ProcessPage::idle_layout(bool cancel) {
  set_button(kPause, true, true);
  set_button(kContinue, false, false);
  if (ui::Control* c = GetDlgItem(ui::IDCANCEL)) {
    c->ShowWindow(true);
    if (cancel) c->EnableWindow(true);
  }
  if (ui::Control* ok = GetDlgItem(ui::IDOK)) ok->ShowWindow(false);
}

void ProcessPage::raise() {
  // The window model keeps no stacking order; the page is shown where it
  // is, neither moved nor sized.
  ++raised_;
}

void ProcessPage::BeginRun() {
  raise();
  paused_ = false;
  canceled_ = false;
  if (ui::Control* list = GetDlgItem(kList)) {
    list->items.clear();
    list->selection = -1;
    list->SetScrollInfo(ui::SB_VERT, ui::ScrollInfo{});
  }
  idle_layout(true);
  if (handle()) {
    InvalidateRect(nullptr);
    UpdateWindow();
  }
}

void ProcessPage::AddText(const std::string& text) {
  ui::Control* list = GetDlgItem(kList);
  if (!list) return;
  std::vector<std::string>& lines = list->items;
  // The test comes before the new lines are added: 5000 lines stay, 5001 are cut to the last 25.
  if (lines.size() > kMaxLines) {
    std::vector<std::string> kept(lines.end() - static_cast<long>(kKeptLines), lines.end());
    lines = std::move(kept);
  }
  size_t start = 0;
  // "a\n\nb" gives "a", drops the empty piece at 2, then gives "b"; start becomes 5, past the size
  // of 4, and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      lines.push_back(text.substr(start, end - start));
      list->InvalidateRect(nullptr);
      list->UpdateWindow();
    }
    start = end + 1;
  }
  // The last line becomes the top visible one.
  const int count = static_cast<int>(lines.size());
  // Three lines give 2 here and as the position; an empty list gives 0, not -1.
  list->SetScrollInfo(ui::SB_VERT, ui::ScrollInfo{0, count > 0 ? count - 1 : 0, 1, 0});
  list->SetScrollPos(ui::SB_VERT, count > 0 ? count - 1 : 0);
}

void ProcessPage::SetStatus(const std::string& text) {
  if (ui::Control* s = GetDlgItem(kStatus)) {
    s->SetWindowText(text);
    s->InvalidateRect(nullptr);
    s->UpdateWindow();
  }
}

void ProcessPage::disable_run_buttons() {
  for (int id : {kPause, kContinue, ui::IDCANCEL})
    if (ui::Control* c = GetDlgItem(id)) c->EnableWindow(false);
}

void ProcessPage::EndRun() { disable_run_buttons(); }

void ProcessPage::OnPause() {
  // A second Pause dispatched from the loop below must not nest another loop.
  if (paused_) return;
  raise();
  paused_ = true;
  set_button(kPause, false, false);
  set_button(kContinue, true, true);
  // The run that called into the code pumping messages stays here until
  // Continue or Cancel, dispatched from this loop, clears the flag. The
  // loop also ends when the page goes away or nothing more can arrive.
  if (handle()) thread().PumpUntil([this] { return !paused_ || !handle(); });
  // Needed when the loop ended without Continue or Cancel; otherwise the next Pause would return
  // at once.
  paused_ = false;
}

void ProcessPage::OnContinue() {
  paused_ = false;
  set_button(kPause, true, true);
  set_button(kContinue, false, false);
}

// May run inside OnPause's loop: clearing paused_ lets that loop end once this handler returns.
// The host is told to stop before its progress display is hidden and it is marked idle.
void ProcessPage::OnCancelRun() {
  paused_ = false;
  canceled_ = true;
  host_->CancelRun();
  SetStatus("Canceled.");
  disable_run_buttons();
  if (!host_->KeepsProgressShown()) host_->ShowProgress(false);
  host_->SetIdle();
  OnPageCancel();
}

}  // namespace qz::app
