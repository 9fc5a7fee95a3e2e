// "Processing" (template 804): the progress page of a run. A list of
// message lines (360), one status line (937) and the buttons Pause (371),
// Continue (249) and Cancel (2). The run driver writes into it; Pause keeps
// the program responsive by dispatching messages until Continue or Cancel.
#pragma once

#include <string>

#include "platform/ui/property_sheet.h"

namespace qz::app {

// What the page needs of the frame and the main form view around it; the
// frame fills these in. Every hook does nothing by default.
class ProcessPageHost {
 public:
  virtual ~ProcessPageHost() = default;
  // Cancel: stop what the frame is doing (the cancel flag of a run, or the
  // scanner's acquisition) and clear its busy mark.
  virtual void CancelRun() {}
  // The main form view's processing-messages flag: the page stays shown
  // after a Cancel while it is set.
  virtual bool KeepsProgressShown() const { return false; }
  // The main form view's show-progress operation.
  virtual void ShowProgress(bool show) { (void)show; }
  // Enables the main form view's "Image Source" and "Settings" buttons and
  // sets the frame's idle mark.
  virtual void SetIdle() {}
};

// Where a run shows its progress: the progress page in the program, standard
// output in the window-less tool.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void BeginRun() = 0;
  virtual void AddText(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void EndRun() = 0;
};

class ProcessPage : public ui::PropertyPage, public ProgressSink {
 public:
  static constexpr int kTemplate = 804;
  static constexpr int kList = 360;
  static constexpr int kStatus = 937;
  static constexpr int kPause = 371;
  static constexpr int kContinue = 249;
  // Above this many lines the list is cut to its last kKeptLines.
  static constexpr size_t kMaxLines = 5000;
  static constexpr size_t kKeptLines = 25;
  static constexpr int kHelpContext = 131876;

  explicit ProcessPage(ProcessPageHost* host = nullptr);
  static ui::DialogTemplate make_template();
  void set_host(ProcessPageHost* host) { host_ = host; }

  // The start of a run: the list emptied, Pause shown and enabled, Continue
  // hidden and disabled, Cancel shown and enabled, OK hidden.
  void BeginRun() override;
  // Each piece of `text` between line feeds (empty ones dropped) becomes a
  // line at the end of the list, painted at once; the last line is scrolled
  // to the top.
  void AddText(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  // The end of a run: Pause, Continue and Cancel disabled.
  void EndRun() override;

  // The buttons' actions (as a click runs them).
  void OnPause();
  void OnContinue();
  void OnCancelRun();

  bool paused() const { return paused_; }
  bool canceled() const { return canceled_; }
  // Times the page was brought to the top of the window order.
  int raised() const { return raised_; }

  bool OnSetActive() override;
  bool OnKillActive() override { return true; }

 protected:
  bool OnInitDialog() override;

 private:
  // Pause shown and enabled, Continue hidden and disabled, Cancel shown
  // (and enabled with `cancel`), OK hidden.
  void idle_layout(bool cancel);
  void set_button(int id, bool shown, bool enabled);
  void disable_run_buttons();
  void raise();
  ProcessPageHost* host_;
  ProcessPageHost no_host_;
  bool paused_ = false;
  bool canceled_ = false;
  int raised_ = 0;
};

}  // namespace qz::app
