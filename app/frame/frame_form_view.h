// The main form view (`CTopWnd`) as the main frame's upper row: the frame
// tells it what happens through `FrameFormView`, and the view reaches the
// frame through the hooks made here. Its "Start Batch" and "Start
// Scanning" buttons run the file and scan batches over the frame's own run
// driver and scanner, with the progress sheet up during the run and the
// progress page's Cancel stopping it between files and pages.
#pragma once

#include <memory>
#include <string>

#include "app/batch/batch_run.h"
#include "app/batch/top_wnd.h"
#include "app/frame/main_frame.h"

namespace qz::app {

class MainFormView : public FrameFormView, public ProcessPageHost {
 public:
  // The view over the frame's document; its window is made by Create.
  explicit MainFormView(CMainFrame& frame);
  ~MainFormView() override;
  MainFormView(const MainFormView&) = delete;
  MainFormView& operator=(const MainFormView&) = delete;

  // Makes the view's window in the frame's upper row (the frame's window
  // must exist) and becomes the frame's form view. The run driver's texts
  // go to the progress page from then on.
  bool Create();
  CTopWnd& view() { return view_; }
  // The frame's upper row made as high as the view (its template, or its
  // tallest page under a tab strip when that is more) at the frame's dialog
  // base height, never below the frame's own least height; again whenever
  // that height changes.
  void FitUpperRow();

  // "Start Batch" (the file batch page's job) and "Start Scanning" (the
  // scan batch page's job, from the scanner chosen on that page).
  FileBatchRun::Result StartFileBatch();
  bool StartScanBatch();

  // ---- FrameFormView ----
  void Command(std::uint32_t id) override { view_.Command(id); }
  void Update(ui::CmdUI& ui) override;
  void ImageLoaded(bool loaded) override { view_.ImageLoaded(loaded); }
  void RefreshSettings() override { view_.RefreshSettings(); }
  void EnableProcessImage(bool on) override { view_.ImageLoaded(on); }
  bool CanClose() override;
  void ShowProgress(bool show) override { view_.ShowProgress(show); }

  // ---- ProcessPageHost (the progress page's side) ----
  void CancelRun() override;
  void SetIdle() override;

 private:
  FormViewHooks make_hooks();
  // After a batch: the panes repainted and the commands brought up to date.
  void AfterBatch();

  CMainFrame& frame_;
  CTopWnd view_;
  bool scanning_ = false;
};

}  // namespace qz::app
