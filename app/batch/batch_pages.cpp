/*
 * Presents the two batch pages, one over files and one over scanned pages, as fronts for modal
 * dialogs. The job has no record of its own: it lives in the committed fields of the dialogs plus,
 * for files, four check boxes. job() gathers those into a record and set_job() spreads one back,
 * and loading and saving pass through these two. Page and dialog change flags are combined by
 * changed(), which the leave prompt asks before the page gives up activation. Starting a batch is
 * left to optional hooks.
 */
#include "app/batch/batch_pages.h"

#include "platform/ui/dialog_service.h"

namespace qz::app {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

namespace {

// The fixed width of 44 fits the 48-unit steps used by the templates: a button at 6 ends at 50 and
// the next starts at 54.
ControlTemplate bitmap_button(int id, const char* text, int x, int y) {
  return ControlTemplate{id, ControlKind::BitmapButton, text, {x, y, x + 44, y + 40}};
}
ControlTemplate check_box(int id, const char* text, int x, int y) {
  return ControlTemplate{id, ControlKind::Check, text, {x, y, x + 90, y + 10}};
}

// Does nothing when the dialog has no such control.
void set_bitmap(ui::Dialog& d, int id, int bitmap) {
  if (ui::Control* c = d.GetDlgItem(id)) c->bitmap = bitmap;
}

// The Save dialog of a job file; false for Cancel.
bool ask_job_path(const char* ext, const char* filter, std::string* path) {
  ui::FileDialogRequest r;
  r.open = false;
  r.default_ext = ext;
  r.filter = filter;
  r.hide_read_only = true;
  ui::FileDialogResult res;
  // A cancelled dialog or an empty result leaves *path as it was, so the caller must look at the
  // return value before using it.
  if (!ui::dialog_service().FileDialog(r, &res) || res.files.empty()) return false;
  *path = res.files.front();
  return true;
}

// Any answer but Yes counts as a refusal and stops the save.
bool current_settings_consent() {
  return ui::dialog_service().MessageBox(kCurrentSettingsWarning, "Warning", ui::MB_YESNO | ui::MB_ICONEXCLAMATION) ==
         ui::IDYES;
}

void save_failed(const std::string& path) {
  ui::dialog_service().MessageBox("The batch job could not be saved to " + path + ".", ui::dialog_service().app_title,
                                  ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

// The leave prompt: true when the page may be left.
template <class Page>
bool leave_prompt(Page& page) {
  // Works on either page through changed(), job_path, SaveJob() and clear_changed(), so both pages
  // must keep these names and make them reachable from here.
  if (!page.changed()) return true;
  int answer = ui::dialog_service().MessageBox(save_job_question(page.job_path), "Save Batch Job?",
                                               ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION);
  // Cancel leaves the flags set, so the next attempt to leave asks again.
  if (answer == ui::IDCANCEL) return false;
  if (answer == ui::IDYES) page.SaveJob();
  // After No the edits stay in the committed fields and still belong to the job; with the flags
  // gone, the prompt stays quiet until something is changed again.
  page.clear_changed();
  return true;
}

}  // namespace

const char* const kCurrentSettingsWarning =
    "You have selected the current enhancement settings, which may be different the next time you run Batch "
    "Processing.  Do you still wish to save these settings?";

// An empty path gives "Would you like to save the Batch Job?", and "a.bfx" gives "Would you like
// to save a.bfx?".
std::string save_job_question(const std::string& job_path) {
  return "Would you like to save " + (job_path.empty() ? std::string("the Batch Job?") : job_path + "?");
}

// ---- Batch Process ----

DialogTemplate CBatchFilePage::make_template() {
  // The ids tie each control to its handler, its bitmap and its field elsewhere in the class, so a
  // changed id must be changed in all those places.
  return DialogTemplate{kTemplate, "Batch Process", 300, 110,
                        {bitmap_button(192, "Input Files", 6, 6), bitmap_button(879, "Output Files", 54, 6),
                         bitmap_button(885, "Batch Settings", 102, 6), bitmap_button(445, "Start Batch", 150, 6),
                         check_box(463, "Report Statistics", 6, 56), check_box(371, "Pause On Completion", 6, 70),
                         check_box(372, "Show % Done", 100, 56), check_box(375, "Show Images", 100, 70)}};
}

// The handlers capture this and the dialogs keep pointers to the page's own warning objects, so
// the page must stay at one address once it is built.
CBatchFilePage::CBatchFilePage(BatchPageHooks* hooks)
    : PropertyPage(make_template()),
      hooks_(hooks),
      remove_warning_(kRemoveInputWarning),
      overwrite_warning_(kOverwriteWarning),
      input_(&remove_warning_),
      output_(&overwrite_warning_) {
  on_command(192, [this] { open(input_); });
  on_command(879, [this] {
    // The output mask is normalised against the wildcards of the input mask, which may have
    // changed since the last opening, so the committed one is handed over each time.
    output_.input_mask = input_.committed.mask;
    open(output_);
  });
  on_command(885, [this] {
    settings_.show_next_batch = true;
    open(settings_);
  });
  on_command(445, [this] {
    // The hook receives no job, so the check boxes are read into the fields first, ready for a
    // call to job().
    UpdateData(true);
    if (hooks_ && hooks_->start_file_batch) hooks_->start_file_batch();
  });
  // Each box's field follows its clicks, so the job read at any time is
  // what the page shows.
  for (auto [id, field] : {std::pair{463, &CBatchFilePage::timing_}, {372, &CBatchFilePage::percent_},
                           {375, &CBatchFilePage::show_images_}})
    on_command(id, [this, id, field] {
      // Each click counts as a change, even a second one that puts the box back.
      page_changed_ = true;
      this->*field = GetDlgItem(id)->check;
    });
  // Pause has its own handler because a hook is told of it at once. The field is set first, so a
  // hook that reads the page sees the new value.
  on_command(371, [this] {
    page_changed_ = true;
    pause_ = GetDlgItem(371)->check;
    if (hooks_ && hooks_->pause_changed) hooks_->pause_changed(pause_ != 0);
  });
}

void CBatchFilePage::open(BatchDialog& d) { d.DoModal(); }

bool CBatchFilePage::OnInitDialog() {
  set_bitmap(*this, 192, 890);
  set_bitmap(*this, 879, 880);
  set_bitmap(*this, 885, 888);
  set_bitmap(*this, 445, 876);
  return PropertyPage::OnInitDialog();
}

// One list serves both directions: UpdateData(true) reads the boxes into the fields,
// UpdateData(false) shows the fields in the boxes.
void CBatchFilePage::DoDataExchange(ui::DataExchange& dx) {
  dx.Check(463, timing_);
  dx.Check(371, pause_);
  dx.Check(372, percent_);
  dx.Check(375, show_images_);
}

// Neither marks the page changed nor calls pause_changed, so an owner can bring the page in step
// with its own pause state without being called back. The field is set even when the control does
// not exist yet.
void CBatchFilePage::set_pause(bool on) {
  pause_ = on ? 1 : 0;
  if (ui::Control* c = GetDlgItem(371)) c->check = pause_;
}

// Reads the committed fields, not the working copies, so edits in a dialog count only after its
// OK. The check boxes are not read here; their click handlers keep the fields current.
FileBatchJob CBatchFilePage::job() const {
  FileBatchJob j;
  const InputFilesFields& in = input_.committed;
  j.input_dir = in.directory;
  j.input_mask = in.mask;
  j.recursive = in.recursive != 0;
  j.build_tree = in.build_tree != 0;
  j.remove_input = in.remove_input != 0;
  const OutputFilesFields& out = output_.committed;
  j.output_dir = out.directory;
  j.output_mask = out.mask;
  j.new_format = out.new_format != 0;
  j.format_name = out.format;
  j.tiff_options = out.tiff_options;
  j.overwrite = out.overwrite != 0;
  const BatchSettingsFields& s = settings_.committed;
  j.ini_list = s.ini_files;
  j.uses_current_settings = s.current_settings;
  j.session_report = s.session_report != 0;
  j.report_filename = s.report_file;
  j.next_batch = s.next_batch;
  j.pause = pause_ != 0;
  j.timing = timing_ != 0;
  j.percent_done = percent_ != 0;
  j.show_images = show_images_ != 0;
  return j;
}

// Fills the committed fields, which each dialog copies when it next opens. The change flags and
// the pause hook are left to the caller.
void CBatchFilePage::set_job(const FileBatchJob& j) {
  InputFilesFields& in = input_.committed;
  in.directory = j.input_dir;
  in.mask = j.input_mask;
  in.recursive = j.recursive;
  in.build_tree = j.build_tree;
  in.remove_input = j.remove_input;
  OutputFilesFields& out = output_.committed;
  out.directory = j.output_dir;
  out.mask = j.output_mask;
  // Derived, as the record does not store it: "*.tif" gives true, "all.tif" gives false, and a "?"
  // does not count.
  out.mask_wildcard = j.output_mask.find('*') != std::string::npos;
  out.new_format = j.new_format;
  out.format = j.format_name;
  out.tiff_options = j.tiff_options;
  out.overwrite = j.overwrite;
  BatchSettingsFields& s = settings_.committed;
  s.ini_files = j.ini_list;
  s.current_settings = j.uses_current_settings;
  s.session_report = j.session_report;
  s.report_file = j.report_filename;
  s.next_batch = j.next_batch;
  pause_ = j.pause;
  timing_ = j.timing;
  percent_ = j.percent_done;
  show_images_ = j.show_images;
  // Before the page has a window there are no boxes to refresh, and setting the fields is enough.
  if (handle()) UpdateData(false);
}

bool CBatchFilePage::changed() const {
  return page_changed_ || input_.changed() || output_.changed() || settings_.changed();
}

// Must cover the same four flags as changed(), or the leave prompt would go on asking after a
// save.
void CBatchFilePage::clear_changed() {
  page_changed_ = false;
  input_.set_changed(false);
  output_.set_changed(false);
  settings_.set_changed(false);
}

bool CBatchFilePage::SaveJob() {
  std::string path = job_path;
  if (path.empty() && !ask_job_path("bfx", "Batch Fixing files (*.bfx)|*.bfx||", &path)) return false;
  // Set before the consent question and the write, so it names the file last attempted, not
  // necessarily one that was written.
  recent_path = path;
  if (handle()) UpdateData(true);
  // Asked only when the job relies on the current settings. A refusal ends the save with the
  // change flags still set.
  if (settings_.committed.current_settings && !current_settings_consent()) return false;
  // The qualification is needed: inside the class, plain SaveJob finds the member, which hides the
  // free functions of that name.
  if (!qz::app::SaveJob(path, job())) {
    save_failed(path);
    return false;
  }
  clear_changed();
  return true;
}

int CBatchFilePage::LoadJob(const std::string& path, bool keep_name) {
  // With keep_name the job is taken from path, but later saves still go to the earlier job_path,
  // or ask when that is empty.
  if (!keep_name) job_path = path;
  // The reader carries the overwrite flag over from the record it is given. This one is fresh, so
  // a load turns overwriting off.
  FileBatchJob j;
  if (!qz::app::LoadJob(path, &j)) return 0;
  set_job(j);
  // set_job changes the pause field without telling anyone, so the hook is called here with the
  // loaded value.
  if (hooks_ && hooks_->pause_changed) hooks_->pause_changed(pause_ != 0);
  clear_changed();
  return 1;
}

// A reset job differs from a job file with missing keys: pause is on here but off there, and the
// input mask is "*.tif" here but "*.fix" there.
void CBatchFilePage::ResetJob() {
  pause_ = 1;
  percent_ = show_images_ = timing_ = 0;
  job_path.clear();
  recent_path.clear();
  input_.reset();
  output_.reset();
  settings_.reset();
  clear_changed();
  if (handle()) UpdateData(false);
}

// Returning false keeps the page active; the base class is asked only once the prompt has let the
// user go.
bool CBatchFilePage::OnKillActive() {
  if (!leave_prompt(*this)) return false;
  return PropertyPage::OnKillActive();
}

// ---- Batch Scan ----

DialogTemplate CBatchScanPage::make_template() {
  return DialogTemplate{kTemplate, "Batch Scan", 300, 110,
                        {bitmap_button(193, "Scanner Settings", 6, 6), bitmap_button(879, "Output Files", 54, 6),
                         bitmap_button(863, "Batch Settings", 102, 6), bitmap_button(889, "Start Scanning", 150, 6),
                         ControlTemplate{881, ControlKind::Combo, "", {6, 56, 194, 68}}}};
}

CBatchScanPage::CBatchScanPage(BatchPageHooks* hooks)
    : PropertyPage(make_template()), hooks_(hooks), overwrite_warning_(kOverwriteWarning), output_(&overwrite_warning_) {
  on_command(193, [this] {
    scanner_.output_mask = output_.committed.mask;
    scanner_.DoModal();
    // Copied back whatever DoModal returned, so it is up to the dialog to leave output_mask alone
    // when nothing was accepted.
    output_.committed.mask = scanner_.output_mask;
  });
  on_command(879, [this] {
    // While scanned images are saved the fixed image takes the scanned name,
    // so the dialog asks only for its extension.
    output_.extension_mode = scanner_.committed.save != 0;
    output_.scanned_directory = scanner_.committed.directory;
    output_.DoModal();
  });
  on_command(863, [this] {
    // A scan job has no next batch field, so the shared dialog is told not to offer one.
    settings_.show_next_batch = false;
    settings_.DoModal();
  });
  on_command(889, [this] {
    if (hooks_ && hooks_->start_scan_batch) hooks_->start_scan_batch();
  });
  on_notify(881, ui::CBN_SELCHANGE, [this] {
    // The index refers to the list as FillScannerList filled it, so the combo's order must match
    // the provider's.
    if (hooks_ && hooks_->scanners) hooks_->scanners->ChooseScanner(GetDlgItem(881)->selection);
  });
}

void CBatchScanPage::fill_scanners() {
  ui::Control* combo = GetDlgItem(881);
  if (!combo) return;
  combo->items.clear();
  // Without a scanner provider the list stays empty with nothing selected, and the start button
  // below is then disabled.
  combo->selection = -1;
  if (hooks_ && hooks_->scanners) hooks_->scanners->FillScannerList(&combo->items, &combo->selection);
  if (ui::Control* start = GetDlgItem(889)) start->EnableWindow(!combo->items.empty());
}

bool CBatchScanPage::OnInitDialog() {
  set_bitmap(*this, 193, 886);
  set_bitmap(*this, 879, 880);
  set_bitmap(*this, 863, 888);
  fill_scanners();
  return PropertyPage::OnInitDialog();
}

// The start button gets its bitmap here, on each activation, while the other three get theirs once
// in OnInitDialog.
bool CBatchScanPage::OnSetActive() {
  thread().SetCursor(CImageFilePage::kWaitCursor);
  set_bitmap(*this, 889, 882);
  thread().SetCursor(CImageFilePage::kArrowCursor);
  return true;
}

// The chosen scanner is not part of the job, and no job field sits on the page itself, so saving
// and loading need no data exchange with its controls.
ScanBatchJob CBatchScanPage::job() const {
  ScanBatchJob j;
  const ScannerFields& sc = scanner_.committed;
  j.save_scanned = sc.save != 0;
  j.scanned_dir = sc.directory;
  j.scanned_mask = sc.mask;
  j.scanned_format = sc.format;
  j.start_page = sc.start_page;
  j.increment = sc.increment;
  j.number_pages = sc.pages;
  const OutputFilesFields& out = output_.committed;
  j.fixed_dir = out.directory;
  j.fixed_mask = out.mask;
  j.fixed_format = out.format;
  j.tiff_options = out.tiff_options;
  j.overwrite = out.overwrite != 0;
  const BatchSettingsFields& s = settings_.committed;
  j.ini_list = s.ini_files;
  j.uses_current_settings = s.current_settings;
  j.session_report = s.session_report != 0;
  j.report_file = s.report_file;
  return j;
}

void CBatchScanPage::set_job(const ScanBatchJob& j) {
  ScannerFields& sc = scanner_.committed;
  sc.save = j.save_scanned;
  sc.directory = j.scanned_dir;
  sc.mask = j.scanned_mask;
  sc.mask_wildcard = j.scanned_mask.find_first_of("*?") != std::string::npos;
  sc.format = j.scanned_format;
  sc.start_page = j.start_page;
  sc.increment = j.increment;
  sc.pages = j.number_pages;
  OutputFilesFields& out = output_.committed;
  out.directory = j.fixed_dir;
  out.mask = j.fixed_mask;
  out.mask_wildcard = j.fixed_mask.find('*') != std::string::npos;
  out.format = j.fixed_format;
  out.tiff_options = j.tiff_options;
  out.overwrite = j.overwrite;
  BatchSettingsFields& s = settings_.committed;
  s.ini_files = j.ini_list;
  s.current_settings = j.uses_current_settings;
  s.session_report = j.session_report;
  s.report_file = j.report_file;
}

bool CBatchScanPage::changed() const {
  return page_changed_ || scanner_.changed() || output_.changed() || settings_.changed();
}

void CBatchScanPage::clear_changed() {
  page_changed_ = false;
  scanner_.set_changed(false);
  output_.set_changed(false);
  settings_.set_changed(false);
}

bool CBatchScanPage::SaveJob() {
  std::string path = job_path;
  // While ask_name is set, the Save dialog appears even for a job that already has a file, and the
  // chosen name replaces the copy in path, not job_path.
  if ((ask_name || path.empty()) && !ask_job_path("bsc", "Batch Scanning files (*.bsc)|*.bsc||", &path)) return false;
  recent_path = path;
  if (settings_.committed.current_settings && !current_settings_consent()) return false;
  if (!qz::app::SaveJob(path, job())) {
    save_failed(path);
    return false;
  }
  clear_changed();
  return true;
}

int CBatchScanPage::LoadJob(const std::string& path) {
  job_path = path;
  ScanBatchJob j;
  if (!qz::app::LoadJob(path, &j)) return 0;
  set_job(j);
  clear_changed();
  return 1;
}

void CBatchScanPage::ResetJob() {
  // The resets below clear the dialogs' own flags but not page_changed_, which only this call
  // covers.
  clear_changed();
  job_path.clear();
  recent_path.clear();
  ask_name = true;
  scanner_.reset();
  output_.reset();
  settings_.reset();
}

bool CBatchScanPage::OnKillActive() {
  // A save from the leave prompt of a job with a file writes to that file.
  ask_name = job_path.empty();
  // The answer is held in a variable so that ask_name is restored before either return; otherwise
  // a later save would write to job_path without asking.
  bool leave = leave_prompt(*this);
  ask_name = true;
  if (!leave) return false;
  return PropertyPage::OnKillActive();
}

}  // namespace qz::app
