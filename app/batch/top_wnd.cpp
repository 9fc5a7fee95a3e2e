/*
 * Runs the main form view: three buttons on the left choose which of three property sheets
 * (source, novice settings, progress) is visible. Commands from buttons, menu and frame meet in
 * Command, which switches sheets, starts or undoes an enhancement, or handles batch jobs. The
 * document owns the settings; state_ is the view's working copy for the novice pages, refreshed by
 * copy_to_pages and written back when a page reports a change. The novice mode has to be set in
 * the document before copy_to_pages runs, because that method picks the page from it.
 * active_sheet_ remembers where to return once the progress sheet closes.
 */
#include "app/batch/top_wnd.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/ui/dialog_service.h"

namespace qz::app {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

namespace {

constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_SYSCOLORCHANGE = 0x0015;
constexpr std::uint32_t WM_HSCROLL_VIEW = 0x0114, WM_VSCROLL_VIEW = 0x0115;

// Menu commands that show a novice page, by tab.
struct NoviceCommand {
  std::uint32_t id;
  int tab;
};
// The Advanced tab has no entry here, because its command also changes the document's mode and is
// handled in Command.
constexpr NoviceCommand kNoviceCommands[] = {{857, kTabSkew},    {429, kTabRotate},  {862, kTabMargins},
                                             {357, kTabNoise},   {908, kTabShading}, {341, kTabLines},
                                             {864, kTabText}};

const char* const kNoviceTabNames[kNoviceTabCount] = {"Skew",    "Rotate", "Margins", "Noise",
                                                      "Shading", "Lines",  "Text",    "Advanced"};

struct Hsl {
  double h, s, l;
};

Hsl to_hsl(std::uint32_t c) {
  // Red is in the low byte, as in a Windows COLORREF.
  double r = (c & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = ((c >> 16) & 0xFF) / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double l = (mx + mn) / 2, d = mx - mn;
  if (d == 0) return {0, 0, l};
  double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // The hue comes out in sixths of the circle and is scaled to 0..1 on return. The 6 keeps it from
  // going negative when red leads and blue exceeds green; pure blue gives 4, so 4/6.
  double h = mx == r ? (g - b) / d + (g < b ? 6 : 0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
  return {h / 6, s, l};
}

double hue_part(double p, double q, double t) {
  // The callers pass the hue shifted by a third either way, so t can leave 0..1 by less than one
  // turn and a single correction is enough.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

std::uint32_t from_hsl(Hsl c) {
  double r = c.l, g = c.l, b = c.l;
  if (c.s != 0) {
    double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s, p = 2 * c.l - q;
    r = hue_part(p, q, c.h + 1.0 / 3);
    g = hue_part(p, q, c.h);
    b = hue_part(p, q, c.h - 1.0 / 3);
  }
  auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return RGB(byte(r), byte(g), byte(b));
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 may be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::uint32_t average_hsl(std::uint32_t a, std::uint32_t b) {
  // Hues are averaged as plain numbers, not the shorter way round the circle: red at 0 and blue at
  // 2/3 meet at 1/3, which is green.
  Hsl x = to_hsl(a), y = to_hsl(b);
  return from_hsl(Hsl{(x.h + y.h) / 2, (x.s + y.s) / 2, (x.l + y.l) / 2});
}

CAdvancedLossDlg::CAdvancedLossDlg()
    : Dialog(DialogTemplate{792, "!Warning", 200, 70,
                            {{1000, ControlKind::Static,
                              "If you continue this operation, you are going to lose your advanced settings!",
                              {8, 8, 192, 36}},
                             {ui::IDOK, ControlKind::Button, "Continue", {40, 44, 90, 58}},
                             {ui::IDCANCEL, ControlKind::Button, "Cancel", {110, 44, 160, 58}}}}) {}

DialogTemplate CTopWnd::make_template() {
  return DialogTemplate{kTemplate, "", 560, 150,
                        {{kCmdImageSource, ControlKind::BitmapButton, "Image Source", {4, 4, 66, 25}},
                         {kCmdSettings, ControlKind::BitmapButton, "Settings", {4, 28, 66, 49}},
                         {kCmdEnhance, ControlKind::BitmapButton, "Enhance Image", {4, 52, 66, 88}},
                         {kFrame, ControlKind::Static, "", {70, 4, 72, 146}},
                         {923, ControlKind::Static, "", {70, 4, 72, 146}}}};
}

CTopWnd::CTopWnd(CQz32Doc& doc, FormViewHooks hooks)
    : Dialog(make_template()),
      doc_(doc),
      hooks_(std::move(hooks)),
      file_page_(&hooks_.batch),
      scan_page_(&hooks_.batch),
      process_page_(this) {
  // This replaces any pause_changed the caller supplied, so a pause change made on a page reaches
  // the view and its menu check.
  hooks_.batch.pause_changed = [this](bool on) { set_processing_messages(on); };
  image_page_ = std::make_unique<CImageFilePage>(hooks_.batch.scanners ? *hooks_.batch.scanners : no_scanners_,
                                                 hooks_.main);
  // Pages are built in tab order, so an index into novice_pages_ is also the tab number.
  // page_changed and copy_to_pages rely on this.
  for (int tab = 0; tab < kNoviceTabCount; ++tab) novice_pages_.push_back(make_novice_page(novice_page_of_tab(tab), *this));
}

// The windows are taken down here, while the pages and sheets still exist as members; those are
// destroyed only after this body ends.
CTopWnd::~CTopWnd() { DestroyWindow(); }

bool CTopWnd::Create(ui::HWND parent) {
  if (!CreateIndirect(parent)) return false;
  // The order fixes the page numbers used by show_source, CanSaveJob and the menu commands: 0
  // single image, 1 file batch, 2 scan batch. The tab names and templates below follow the same
  // order.
  source_.AddPage(image_page_.get());
  source_.AddPage(&file_page_);
  source_.AddPage(&scan_page_);
  for (auto& p : novice_pages_) novice_.AddPage(p.get());
  progress_.AddPage(&process_page_);
  for (ResizablePropertySheet* s : {&source_, &novice_, &progress_}) {
    s->Create(handle());
    s->ShowWindow(false);
  }
  source_tabs_.tabs = {"Single Image", "Batch Process", "Batch Scan"};
  source_tabs_.page_templates = {CImageFilePage::kTemplate, CBatchFilePage::kTemplate, CBatchScanPage::kTemplate};
  novice_tabs_.tabs.assign(kNoviceTabNames, kNoviceTabNames + kNoviceTabCount);
  for (auto& p : novice_pages_) novice_tabs_.page_templates.push_back(p->template_id());
  progress_tabs_.tabs = {"Processing"};
  progress_tabs_.page_templates = {ProcessPage::kTemplate};
  // The tab controls are children of the sheets, so the sheets must have been created by now to
  // have handles.
  source_tabs_.Create(source_.handle(), "", 300, 20);
  novice_tabs_.Create(novice_.handle(), "", 640, 20);
  progress_tabs_.Create(progress_.handle(), "", 80, 20);
  // Stays disabled until ImageLoaded reports a picture.
  if (ui::Control* e = GetDlgItem(kCmdEnhance)) e->EnableWindow(false);
  for (auto [id, bitmap] : {std::pair{kCmdImageSource, 190}, {kCmdSettings, 863}, {kCmdEnhance, 869}})
    if (ui::Control* b = GetDlgItem(id)) b->bitmap = bitmap;
  // The page stored with an entry also records the mode: 7 is the Advanced tab, and undo reads
  // anything up to the Text tab as novice mode.
  history_.start(doc_.record(), doc_.options(), doc_.novice_mode() ? 1 : 7);
  advanced_ = !doc_.novice_mode();
  state_.record = doc_.record();
  state_.options = doc_.options();
  record_to_novice(state_, false);
  refresh_tab_images();
  recompute_colours();
  startup_picture_ = true;
  return true;
}

ui::Rect CTopWnd::button_region(int id) const {
  if (id == kCmdImageSource || id == kCmdSettings) return ui::Rect{0, 0, 93, 32};
  if (id == kCmdEnhance) return ui::Rect{0, 0, 93, 54};
  return ui::Rect{};
}

bool CTopWnd::button_pressed(int id) const {
  ui::Control* b = GetDlgItem(id);
  return b && b->check != 0;
}

// A pressed button is also disabled, so the sheet it stands for cannot be chosen again by clicking
// it. Releasing it enables it.
void CTopWnd::press(int id, bool pressed) {
  if (ui::Control* b = GetDlgItem(id)) {
    b->check = pressed ? 1 : 0;
    b->EnableWindow(!pressed);
  }
}

CTopWnd::Sheet CTopWnd::shown_sheet() const {
  // Progress is tested first because it covers either mode; with no sheet visible the answer is
  // the source sheet.
  if (progress_.IsWindowVisible()) return kProgressSheet;
  return novice_.IsWindowVisible() ? kNoviceSheet : kSourceSheet;
}

void CTopWnd::show_sheet(ResizablePropertySheet& sheet) {
  for (ResizablePropertySheet* s : {&source_, &novice_, &progress_})
    if (s != &sheet) s->ShowWindow(false);
  sheet.ShowWindow(true);
  if (sheet.GetActivePage()) thread().SetFocus(sheet.GetActivePage()->handle());
}

// ---- sheets ----

void CTopWnd::show_source(int page) {
  if (!source_mode_) {
    press(kCmdImageSource, true);
    press(kCmdSettings, false);
    // Enhance is released only if it was pressed. Releasing enables a button, so doing it
    // unconditionally would enable Enhance with no image loaded.
    if (button_pressed(kCmdEnhance)) press(kCmdEnhance, false);
    source_mode_ = true;
    settings_mode_ = false;
    startup_picture_ = false;
    active_sheet_ = &source_;
    show_sheet(source_);
  }
  if (page >= 0) source_.SetActivePage(static_cast<size_t>(page));
}

// Unlike show_source this has no early return, so choosing Settings again reloads the pages from
// the document.
void CTopWnd::show_novice() {
  press(kCmdSettings, true);
  press(kCmdImageSource, false);
  if (button_pressed(kCmdEnhance)) press(kCmdEnhance, false);
  settings_mode_ = true;
  source_mode_ = false;
  startup_picture_ = false;
  active_sheet_ = &novice_;
  copy_to_pages(false);
  refresh_tab_images();
  show_sheet(novice_);
}

// Showing progress leaves active_sheet_ alone, which is how hiding it finds the sheet to bring
// back and the button to press.
void CTopWnd::ShowProgress(bool show) {
  if (show) {
    progress_.SetActivePage(0);
    show_sheet(progress_);
    return;
  }
  show_sheet(*active_sheet_);
  press(active_sheet_ == &novice_ ? kCmdSettings : kCmdImageSource, true);
}

void CTopWnd::CancelRun() {
  if (hooks_.progress) hooks_.progress->CancelRun();
}

void CTopWnd::SetIdle() {
  if (hooks_.progress) hooks_.progress->SetIdle();
}

// ---- settings ----

void CTopWnd::copy_to_pages(bool simplify) {
  // The current history entry is overwritten with the document's settings and keeps its page, so
  // no undo step is added here.
  HistoryEntry& cur = history_.current();
  cur.record = doc_.record();
  cur.options = doc_.options();
  state_.record = doc_.record();
  state_.options = doc_.options();
  record_to_novice(state_, simplify);
  // Only simplified settings go back to the document. Otherwise adjustments made for display stay
  // in state_ until a page reports a change.
  if (simplify) doc_.SetSettings(state_.record, state_.options);
  if (doc_.novice_mode()) {
    int page = novice_.GetActiveIndex();
    // The Advanced tab, or no active page, becomes the first tab, since novice mode shows only
    // tabs 0 to 6.
    if (page < 0 || page > kTabText) page = 0;
    if (novice_.handle()) novice_.SetActivePage(static_cast<size_t>(page));
    if (ui::PropertyPage* p = novice_pages_[static_cast<size_t>(page)].get(); p->handle()) {
      p->OnSetActive();
      p->InvalidateRect(nullptr);
    }
  } else if (novice_.handle()) {
    novice_.SetActivePage(kTabAdvanced);
  }
}

void CTopWnd::ImageLoaded(bool loaded) {
  if (ui::Control* b = GetDlgItem(kCmdEnhance)) b->EnableWindow(loaded);
}

void CTopWnd::RefreshSettings() {
  advanced_ = !doc_.novice_mode();
  copy_to_pages(false);
  refresh_tab_images();
}

void CTopWnd::refresh_tab_images() {
  // In advanced mode the clean-up tabs get -1 instead of an on or off image, and the Advanced tab
  // gets 1.
  for (int t = 0; t < kTabAdvanced; ++t)
    tab_images_[static_cast<size_t>(t)] = doc_.novice_mode() ? (state_.tabs[static_cast<size_t>(t)] ? 1 : 0) : -1;
  tab_images_[kTabAdvanced] = doc_.novice_mode() ? 0 : 1;
}

void CTopWnd::page_changed(ui::LPARAM lp) {
  // The parameter is the address of the page that changed. It is only compared with the view's own
  // pages, and an address that matches none is ignored.
  int tab = -1;
  for (size_t i = 0; i < novice_pages_.size(); ++i)
    if (reinterpret_cast<ui::LPARAM>(novice_pages_[i].get()) == lp) tab = static_cast<int>(i);
  if (tab < 0) return;
  bool flipped = novice_page_changed(state_, tab);
  doc_.SetSettings(state_.record, state_.options);
  doc_.SetModifiedFlag(true);
  if (flipped && doc_.novice_mode()) tab_images_[static_cast<size_t>(tab)] = state_.tabs[static_cast<size_t>(tab)] ? 1 : 0;
}

// Answers whether the view may leave the Advanced page. If the document's settings do not fit the
// novice pages the user is asked first, and a refusal changes nothing. On leaving, the settings
// are simplified and written to the document.
bool CTopWnd::advanced_check() {
  if (novice_.GetActiveIndex() != kTabAdvanced) return true;
  if (!doc_.NoviceFit()) {
    CAdvancedLossDlg dlg;
    if (dlg.DoModal() != ui::IDOK) return false;
  }
  doc_.SetNoviceMode(true);
  copy_to_pages(true);
  refresh_tab_images();
  advanced_ = false;
  return true;
}

void CTopWnd::select_novice(int tab) {
  // The sheet is shown first because in advanced mode that makes the Advanced page active, which
  // is what advanced_check looks for.
  show_novice();
  if (advanced_check()) novice_.SetActivePage(static_cast<size_t>(tab));
}

void CTopWnd::send_enhance() {
  // The last parameter tells the frame whether an older state remains, so the history has to be
  // stepped or stored before this call.
  if (hooks_.main)
    thread().SendMessage(hooks_.main, ui::WM_COMMAND, ui::MAKEWPARAM(kCmdEnhance, 0), history_.can_undo() ? 1 : 0);
}

void CTopWnd::after_enhance() {
  // While processing messages are on, the progress sheet stays up and Enhance is marked without
  // being disabled. Otherwise the earlier sheet returns.
  if (processing_messages_) {
    if (ui::Control* b = GetDlgItem(kCmdEnhance)) b->check = 1;
  } else {
    ShowProgress(false);
  }
}

void CTopWnd::enhance() {
  startup_picture_ = false;
  ShowProgress(true);
  int page = settings_mode_ ? novice_.GetActiveIndex() : doc_.novice_mode() ? 1 : 7;
  // Stored before sending so that the new state already counts for Undo. Enhancing again with
  // unchanged settings adds no entry.
  history_.store(doc_.record(), doc_.options(), page);
  send_enhance();
  after_enhance();
}

void CTopWnd::undo() {
  // Nothing older to go back to.
  if (!history_.undo()) return;
  HistoryEntry e = history_.current();
  doc_.SetSettings(e.record, e.options);
  // Mode first, then the copy, then the page: copy_to_pages chooses a page from the mode, and the
  // stored page must be set after that to hold.
  doc_.SetNoviceMode(e.page <= kTabText);
  copy_to_pages(false);
  refresh_tab_images();
  if (settings_mode_ && e.page >= 0 && e.page < kNoviceTabCount) novice_.SetActivePage(static_cast<size_t>(e.page));
  ShowProgress(true);
  send_enhance();
  after_enhance();
}

void CTopWnd::default_settings() {
  if (ui::Window* main = hooks_.main ? thread().window(hooks_.main) : nullptr) {
    std::string title = main->text();
    // The title is cut at the first " - ", so "QZ32 - Untitled" becomes "QZ32".
    size_t dash = title.find(" - ");
    if (dash != std::string::npos) main->SetWindowText(title.substr(0, dash));
  }
  doc_.ResetToDefaults();
  copy_to_pages(false);
  refresh_tab_images();
}

// ---- batch jobs ----

void CTopWnd::set_processing_messages(bool on) {
  processing_messages_ = on;
  // The page is set only when its value differs, so a change that began on the page is not sent
  // back to it.
  if (file_page_.pause() != on) file_page_.set_pause(on);
  if (hooks_.check_menu_item) hooks_.check_menu_item(852, on);
}

void CTopWnd::open_batch_job() {
  ui::FileDialogRequest r;
  r.open = true;
  r.default_ext = "bsc";
  r.file_name = "*.bsc";
  r.file_must_exist = true;
  r.path_must_exist = true;
  r.hide_read_only = true;
  r.filter = "Batch Scanning Files (*.bsc)|*.bsc|Batch Processing Files (*.bfx)|*.bfx||";
  ui::FileDialogResult res;
  if (!ui::dialog_service().FileDialog(r, &res) || res.files.empty()) return;
  const std::string& path = res.files.front();
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory name: "/jobs.old/run" has no extension.
  // Lowering the case lets ".BSC" match too.
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : lower(path.substr(dot + 1));
  // The value stays -1 for any other extension, which then passes without a message; only a 0 from
  // LoadJob reports an unreadable job.
  int loaded = -1;
  if (ext == "bsc") {
    show_source(2);
    loaded = scan_page_.LoadJob(path);
    scan_page_.recent_path = path;
  } else if (ext == "bfx") {
    show_source(1);
    loaded = file_page_.LoadJob(path);
    file_page_.recent_path = path;
  }
  if (loaded == 0)
    ui::dialog_service().MessageBox("The batch job " + path + " could not be read.", ui::dialog_service().app_title,
                                    ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

bool CTopWnd::CanSaveJob() const {
  int page = source_.GetActiveIndex();
  // The progress sheet can cover a batch page while source mode is still on, so it is tested
  // separately.
  return source_mode_ && !progress_.IsWindowVisible() && (page == 1 || page == 2);
}

void CTopWnd::save_batch_job() {
  if (!CanSaveJob()) return;
  if (source_.GetActiveIndex() == 1) file_page_.SaveJob();
  else scan_page_.SaveJob();
}

void CTopWnd::reset_batch() {
  ResetBatchDialog dlg;
  if (dlg.DoModal() != ui::IDOK) return;
  // Saving has to come before the resets, and it writes only the batch page now showing; with no
  // such page it does nothing.
  if (dlg.save_first) save_batch_job();
  file_page_.ResetJob();
  scan_page_.ResetJob();
  set_processing_messages(true);
}

// ---- messages and commands ----

bool CTopWnd::Command(std::uint32_t id) {
  for (const NoviceCommand& c : kNoviceCommands)
    if (c.id == id) {
      select_novice(c.tab);
      return true;
    }
  switch (id) {
    case kCmdImageSource: show_source(); return true;
    case kCmdSettings: show_novice(); return true;
    case kCmdEnhance: enhance(); return true;
    case 875: undo(); return true;
    case 844: default_settings(); return true;
    case 846: show_source(0); return true;
    case 850: show_source(1); return true;
    case 853: show_source(2); return true;
    case 867:
      // The mode is switched before the copy so that the settings are not simplified and the
      // Advanced page is the one selected.
      advanced_ = true;
      doc_.SetNoviceMode(false);
      copy_to_pages(false);
      refresh_tab_images();
      show_novice();
      novice_.SetActivePage(kTabAdvanced);
      return true;
    case 111:
      progress_.SetActivePage(0);
      enhance();
      return true;
    case 852: set_processing_messages(!processing_messages_); return true;
    case 874: ShowProgress(true); return true;
    case 861: open_batch_job(); return true;
    case 866: save_batch_job(); return true;
    case 3000: reset_batch(); return true;
    default: return false;
  }
}

ui::LRESULT CTopWnd::OnCommand(unsigned id, unsigned code) {
  // The three buttons, and the menu commands the frame routes to the view.
  if (code == ui::BN_CLICKED && Command(id)) return 0;
  return Dialog::OnCommand(id, code);
}

void CTopWnd::recompute_colours() {
  // Without the hook the colours already held are kept, and only the tab background is worked out
  // again.
  if (hooks_.system_colours) colours_ = hooks_.system_colours();
  tab_background_ = average_hsl(colours_.inactive_caption, colours_.menu);
}

ui::LRESULT CTopWnd::WindowProc(std::uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case kMsgNoviceChanged: page_changed(lp); return 0;
    case kMsgImageLoaded: ImageLoaded(wp == 1); return 0;
    case WM_SYSCOLORCHANGE: recompute_colours(); return 0;
    // Size and scroll messages repaint the view and still go to the dialog, unlike the cases
    // above, which end here.
    case WM_SIZE:
    case WM_HSCROLL_VIEW:
    case WM_VSCROLL_VIEW: InvalidateRect(nullptr); break;
    default: break;
  }
  return Dialog::WindowProc(msg, wp, lp);
}

}  // namespace qz::app
