#include "app/frame/frame_form_view.h"

#include <algorithm>

#include "app/batch/batch_job.h"
#include "platform/ui/dialog_service.h"

namespace qz::app {

namespace {
constexpr std::uint32_t kCmdProcessingMessages = 852, kCmdSaveJob = 866;
constexpr int kScannerCombo = 881;
// A sheet's tab strip, in dialog units.
constexpr int kTabStripHeight = 16;
}  // namespace

MainFormView::MainFormView(CMainFrame& frame) : frame_(frame), view_(frame.document(), make_hooks()) {}

MainFormView::~MainFormView() {
  frame_.driver().set_progress(nullptr);
  frame_.SetFormView(nullptr);
}

FormViewHooks MainFormView::make_hooks() {
  FormViewHooks h;
  h.main = frame_.handle();
  h.check_menu_item = [this](std::uint32_t id, bool on) { frame_.menu.CheckMenuItem(id, on); };
  h.progress = this;
  h.batch.start_file_batch = [this] { StartFileBatch(); };
  h.batch.start_scan_batch = [this] { StartScanBatch(); };
  h.batch.scanners = &frame_;
  return h;
}

bool MainFormView::Create() {
  if (!frame_.handle() || !view_.Create(frame_.handle())) return false;
  // The view opens on the source sheet, as after "Image Source".
  view_.Command(kCmdImageSource);
  frame_.driver().set_progress(&view_.process_page());
  frame_.SetFormView(this);
  FitUpperRow();
  return true;
}

void MainFormView::FitUpperRow() {
  if (frame_.splitter.row_heights.empty()) return;
  // In dialog units: the view's own height, or the tallest page of its
  // sheets with the tab strip above it from the anchor's top down.
  const ui::DialogTemplate t = CTopWnd::make_template();
  int top = 0;
  for (const ui::ControlTemplate& c : t.controls)
    if (c.id == CTopWnd::kFrame) top = c.rect.top;
  int height = t.cy;
  for (ResizablePropertySheet* s : {&view_.source_sheet(), &view_.novice_sheet(), &view_.progress_sheet()})
    for (size_t i = 0; i < s->GetPageCount(); ++i)
      height = std::max(height, top + kTabStripHeight + s->GetPage(i)->dialog_template().cy);
  frame_.splitter.row_heights[0] = height * frame_.dialog_base_height() / 8;
  frame_.RecalcLayout(frame_.client_width(), frame_.client_height());
}

void MainFormView::Update(ui::CmdUI& ui) {
  if (ui.id == kCmdSaveJob) ui.Enable(view_.CanSaveJob());
  if (ui.id == kCmdProcessingMessages) ui.SetCheck(view_.processing_messages());
}

bool MainFormView::CanClose() {
  // A batch page shown with a changed job asks first ("Save Batch Job?");
  // its Cancel keeps the program open.
  if (view_.shown_sheet() != CTopWnd::kSourceSheet) return true;
  ui::PropertyPage* page = view_.source_sheet().GetActivePage();
  if (page != &view_.file_page() && page != &view_.scan_page()) return true;
  return !page->handle() || page->OnKillActive();
}

void MainFormView::CancelRun() {
  // Tested by the runs between files and between pages.
  frame_.driver().Cancel();
}

void MainFormView::SetIdle() { frame_.SetBusy(false); }

FileBatchRun::Result MainFormView::StartFileBatch() {
  CBatchFilePage& page = view_.file_page();
  const FileBatchJob job = page.job();
  FileBatchRun run(frame_.driver(), frame_.run_document(), frame_, &view_.process_page());
  const FileBatchRun::Result r = run.Run(job, page.job_path);
  AfterBatch();
  return r;
}

bool MainFormView::StartScanBatch() {
  if (scanning_ || frame_.driver().running()) return false;
  CBatchScanPage& page = view_.scan_page();
  const ScanBatchJob job = page.job();
  // The scanner chosen on the page; the manager's default when none is.
  std::string source;
  if (ui::Control* combo = page.GetDlgItem(kScannerCombo);
      combo && combo->selection >= 0 && static_cast<size_t>(combo->selection) < combo->items.size())
    source = combo->items[static_cast<size_t>(combo->selection)];
  scanning_ = true;
  std::string error;
  const bool ok = run_scan_batch(frame_.driver(), job, frame_.acquirer(), frame_.handle(), source, &error);
  scanning_ = false;
  if (!ok)
    ui::dialog_service().MessageBox(error.empty() ? "Cannot open TWAIN device" : error,
                                    ui::dialog_service().app_title, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  // A source that stopped before any page leaves the progress sheet as the
  // run left it; without pause on completion the sheet goes.
  if (!view_.processing_messages()) view_.ShowProgress(false);
  AfterBatch();
  return ok;
}

void MainFormView::AfterBatch() {
  frame_.SetBusy(false);
  frame_.left_pane().InvalidateRect(nullptr);
  frame_.right_pane().InvalidateRect(nullptr);
  frame_.OnIdle();
}

}  // namespace qz::app
