/*
 * Ties together the frame settings kept in the profile, the recent-file list, the single-document
 * template and the application's start. InitInstance reads the recent files, sets up the template
 * and then runs the parsed command line, which makes the document and frame before any file is
 * opened. After that, control goes either to the filter start or to normal_start, whose files pass
 * through the template and enter the recent list on success. The document keeps a pointer to the
 * application's profile, so the template has to go before the profile does.
 */
#include "app/frame/qz32_app.h"

#include <algorithm>
#include <utility>

namespace qz::frame {

namespace {

constexpr const char* kMainFrame = "Main Frame";
constexpr const char* kToolbar = "Toolbar";
constexpr const char* kStatusBar = "StatusBar";
constexpr const char* kFilter = "Filter";
constexpr const char* kRecentFiles = "Recent File List";
constexpr int kSmallest = 50;        // a frame this wide or high or less is lost
constexpr size_t kCustomShort = 25;  // longer filter texts are not shown

// An integer entry of the profile bound to a field, for reading and writing
// the whole record the same way.
struct IntEntry {
  const char* section;
  const char* key;
  // A pointer to member names the field without an object, so one table serves both load, which
  // fills a fresh record, and save, which reads an existing one.
  int FrameProfile::*field;
  int def;
};

struct StringEntry {
  const char* section;
  const char* key;
  std::string FrameProfile::*field;
  const char* def;
};

// Load and save both walk this table, so one row covers both directions. Changing a section or key
// here leaves values stored under the old name unread.
const StringEntry kStrings[] = {
    {kMainFrame, "Last Image Open", &FrameProfile::last_image_open, ""},
    {kMainFrame, "Current Path", &FrameProfile::current_path, "."},
    {kMainFrame, "Custom File Filter", &FrameProfile::custom_file_filter, ""},
    {kMainFrame, "Last Bfx File", &FrameProfile::last_bfx_file, ""},
    {kMainFrame, "Last Bsc File", &FrameProfile::last_bsc_file, ""},
    {kMainFrame, "Last Ini File", &FrameProfile::last_ini_file, ""},
    {kFilter, "Last Data Source", &FrameProfile::last_data_source, ""},
};

// The last column is what load asks for when the profile has no entry; it repeats the member
// initialisers of FrameProfile, and the two should change together.
const IntEntry kInts[] = {
    {kToolbar, "Toolbar Visible", &FrameProfile::toolbar_visible, 1},
    {kToolbar, "Toolbar Docked", &FrameProfile::toolbar_docked, 1},
    {kStatusBar, "Visible", &FrameProfile::status_bar_visible, 1},
    {kMainFrame, "Synchronized", &FrameProfile::synchronized, 1},
    {kMainFrame, "File Filter Index", &FrameProfile::file_filter_index, 1},
    {kMainFrame, "View Processing Messages", &FrameProfile::view_processing_messages, -1},
    {kFilter, "Emulate ADF", &FrameProfile::emulate_adf, 0},
    {kFilter, "Auto Process", &FrameProfile::auto_process, 0},
    {kFilter, "Auto Accept", &FrameProfile::auto_accept, 0},
};

// The integers that live outside the record's plain fields: the placement
// and the toolbar's floating rectangle.
std::vector<std::pair<std::pair<const char*, const char*>, int*>> nested_ints(FrameProfile& p) {
  // The returned pointers reach into the caller's record, so the list is good only while that
  // record lives and stays in place.
  WindowPlacement& w = p.placement;
  return {
      {{kMainFrame, "wp.flags"}, &w.flags},
      {{kMainFrame, "wp.showCmd"}, &w.showCmd},
      {{kMainFrame, "wp.ptMinPosition.x"}, &w.ptMinPosition.x},
      {{kMainFrame, "wp.ptMinPosition.y"}, &w.ptMinPosition.y},
      {{kMainFrame, "wp.ptMaxPosition.x"}, &w.ptMaxPosition.x},
      {{kMainFrame, "wp.ptMaxPosition.y"}, &w.ptMaxPosition.y},
      {{kMainFrame, "wp.rcNormalPosition.left"}, &w.rcNormalPosition.left},
      {{kMainFrame, "wp.rcNormalPosition.top"}, &w.rcNormalPosition.top},
      {{kMainFrame, "wp.rcNormalPosition.right"}, &w.rcNormalPosition.right},
      {{kMainFrame, "wp.rcNormalPosition.bottom"}, &w.rcNormalPosition.bottom},
      {{kToolbar, "Toolbar Left"}, &p.toolbar_rect.left},
      {{kToolbar, "Toolbar Top"}, &p.toolbar_rect.top},
      {{kToolbar, "Toolbar Right"}, &p.toolbar_rect.right},
      {{kToolbar, "Toolbar Bottom"}, &p.toolbar_rect.bottom},
  };
}

}  // namespace

// On a desktop of 0, 0, 1024, 768, a stored 900, 100, 1100, 700 is cut to a right edge of 1024 and
// kept at 124 wide. An all-zero rectangle is replaced by 128, 96, 896, 672.
FramePlacement place_frame(const WindowPlacement& stored, const ui::Rect& desktop) {
  FramePlacement out;
  out.placement = stored;
  ui::Rect r = stored.rcNormalPosition;
  r.left = std::max(r.left, desktop.left);
  r.top = std::max(r.top, desktop.top);
  r.right = std::min(r.right, desktop.right);
  r.bottom = std::min(r.bottom, desktop.bottom);
  // One short side replaces the whole rectangle, even if the other side was fine. A frame wholly
  // off the screen has its edges crossed by the clamping, so its negative extent is caught here
  // too.
  if (r.width() <= kSmallest || r.height() <= kSmallest) {
    // 64-bit products: a desktop's extent times 7 stays far from overflow.
    const long long w = desktop.width(), h = desktop.height();
    r.left = desktop.left + static_cast<int>(w / 8);
    r.top = desktop.top + static_cast<int>(h / 8);
    // Multiplying before dividing keeps the rounding small: a width of 1023 gives 895, while
    // dividing first would give 889.
    r.right = desktop.left + static_cast<int>(w * 7 / 8);
    r.bottom = desktop.top + static_cast<int>(h * 7 / 8);
  }
  out.placement.rcNormalPosition = r;
  out.placement.showCmd = SW_SHOWNORMAL;
  // Read from the stored record, because the copy's showCmd has just been overwritten. Anything
  // but maximised, including a minimised state or a missing entry's 0, opens as normal.
  out.show_command = stored.showCmd == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  return out;
}

// "*.tif" gives "Custom (*.tif)"; a text of 25 bytes is still shown, one of 26 gives plain
// "Custom".
std::string custom_filter_name(const std::string& filter_text) {
  // An empty filter has nothing to show between the brackets.
  if (filter_text.empty() || filter_text.size() > kCustomShort) return "Custom";
  return "Custom (" + filter_text + ")";
}

FrameProfile FrameProfile::load(const ui::AppProfile& profile) {
  FrameProfile p;
  for (const IntEntry& e : kInts) p.*e.field = profile.GetProfileInt(e.section, e.key, e.def);
  for (const StringEntry& e : kStrings) p.*e.field = profile.GetProfileString(e.section, e.key, e.def);
  // A placement that was not stored loads as all zeros, which place_frame turns into its default
  // rectangle.
  for (auto& [name, field] : nested_ints(p)) *field = profile.GetProfileInt(name.first, name.second, 0);
  return p;
}

bool FrameProfile::save(ui::AppProfile& profile) const {
  // nested_ints needs a record it may point into for writing, which a const method cannot offer;
  // the copy is only read.
  FrameProfile copy = *this;
  bool ok = true;
  // The write stands left of && so that it runs even after an earlier failure; one failed entry
  // does not keep the others from being stored.
  for (const IntEntry& e : kInts) ok = profile.WriteProfileInt(e.section, e.key, this->*e.field) && ok;
  for (const StringEntry& e : kStrings) ok = profile.WriteProfileString(e.section, e.key, this->*e.field) && ok;
  for (auto& [name, field] : nested_ints(copy)) ok = profile.WriteProfileInt(name.first, name.second, *field) && ok;
  return ok;
}

// ---- recent files ----

void RecentFileList::Add(const std::string& path) {
  if (path.empty() || size_ == 0) return;
  // Removing the old entry first makes this a move to the front: adding b to a, b, c gives b, a,
  // c, and the length stays the same.
  files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  files_.insert(files_.begin(), path);
  if (files_.size() > size_) files_.resize(size_);
}

void RecentFileList::Remove(size_t index) {
  if (index < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Blank and repeated entries are skipped and later ones close up, so File1 = a, File2 blank, File3
// = b loads as a, b.
void RecentFileList::ReadList(const ui::AppProfile& profile) {
  files_.clear();
  for (size_t i = 0; i < size_; ++i) {
    std::string f = profile.GetProfileString(kRecentFiles, "File" + std::to_string(i + 1), "");
    if (!f.empty() && std::find(files_.begin(), files_.end(), f) == files_.end()) files_.push_back(f);
  }
}

bool RecentFileList::WriteList(ui::AppProfile& profile) const {
  bool ok = true;
  for (size_t i = 0; i < size_; ++i) {
    // Slots past the end of the list are written blank, otherwise entries from a longer list would
    // come back at the next read.
    const std::string value = i < files_.size() ? files_[i] : std::string();
    ok = profile.WriteProfileString(kRecentFiles, "File" + std::to_string(i + 1), value) && ok;
  }
  return ok;
}

// ---- the template ----

SingleDocTemplate::~SingleDocTemplate() { frame_.reset(); }

app::CQz32Doc* SingleDocTemplate::OpenDocumentFile(Qz32App& app, const std::string* path) {
  // The document comes first because the frame factory takes a reference to it. If the factory
  // then yields no frame, the document stays and a later call tries the frame again.
  if (!doc_) doc_ = std::make_unique<app::CQz32Doc>(&app.profile());
  if (!frame_ && make_frame_) {
    frame_ = make_frame_(app, *doc_);
    if (frame_) frame_->frame().set_application(&app);
  }
  if (!frame_) return nullptr;
  const bool ok = path ? doc_->OnOpenDocument(*path) : doc_->OnNewDocument();
  return ok ? doc_.get() : nullptr;
}

// ---- the application ----

Qz32App::Qz32App(const Env& env) : profile_(env) {}

// The thread's hook captures this object, so it is taken off first, and only if this object put it
// on. The template then goes while the profile and the other members are still alive.
Qz32App::~Qz32App() {
  if (thread_hooked_ && ui::UiThread::has_current()) ui::UiThread::current().SetMessageHook(nullptr, nullptr);
  template_.reset();
}

void Qz32App::LoadStdProfileSettings(size_t count) {
  recent_ = RecentFileList(count);
  recent_.ReadList(profile_);
}

void Qz32App::SaveStdProfileSettings() { recent_.WriteList(profile_); }

void Qz32App::AddDocTemplate(std::unique_ptr<SingleDocTemplate> tmpl) { template_ = std::move(tmpl); }

bool Qz32App::InitInstance(const std::vector<std::string>& params, SingleDocTemplate::FrameFactory make_frame) {
  LoadStdProfileSettings(4);
  AddDocTemplate(std::make_unique<SingleDocTemplate>(IDR_MAINFRAME_TEMPLATE, std::move(make_frame)));
  if (ui::UiThread::has_current() && !thread_hooked_) {
    // The lambda looks up the application's own hook at each message, so SetMessageHook may be
    // called before or after this point.
    ui::UiThread::current().SetMessageHook(
        [this](ui::MSG& msg, void*) { return PreTranslateMessage(msg) ? 1 : 0; }, nullptr);
    thread_hooked_ = true;
  }
  return ProcessShellCommand(CommandLineInfo::parse(params));
}

void Qz32App::OnFileNew() {
  if (template_) template_->OpenDocumentFile(*this, nullptr);
}

// Only a file that opened reaches the recent list; the headless start relies on this, searching
// the list to learn whether the settings file was accepted.
bool Qz32App::OpenDocumentFile(const std::string& path) {
  if (!template_ || !template_->OpenDocumentFile(*this, &path)) return false;
  recent_.Add(path);
  return true;
}

bool Qz32App::ProcessShellCommand(const CommandLineInfo& cmd) {
  cmd_ = cmd;
  if (!cmd.usable()) return false;
  // File New: a handler in the application's map wins, else the framework
  // makes the document and the frame.
  if (!OnCmdMsg(ID_FILE_NEW, nullptr)) OnFileNew();
  // The frame's presence, not the result of the File New step, decides whether the start goes on.
  AppFrame* frame = main_frame();
  if (!frame) return false;
  if (!cmd.file.empty()) frame->OpenFilterImage(cmd.file);
  if (!cmd.show_ui) frame->StartUnattended();
  if (cmd.setup_only) {
    ui::FrameWnd& w = frame->frame();
    if (ui::Menu* sixth = w.menu.GetSubMenu(5)) sixth->EnableMenuItem(ID_FILTER_ACCEPT, false);
    if (w.toolbar.buttons.size() > 9) w.toolbar.buttons[9].enabled = false;
    frame->SetSetupOnly(true);
  }
  // A filter start skips normal_start, so neither the last settings file nor the one on the
  // command line is opened here.
  if (cmd.filter_start) return filter_start_ ? filter_start_(*this, cmd.filter_window) : false;
  normal_start();
  return true;
}

// Needs an existing main frame; ProcessShellCommand has checked for one before calling.
void Qz32App::normal_start() {
  AppFrame* frame = main_frame();
  frame->SetFilterMode(false);
  // Each file opens by its kind; one that fails has shown why and the
  // start goes on.
  const std::string ini = profile_.GetProfileString(kMainFrame, "Last Ini File", "");
  if (!ini.empty()) OpenDocumentFile(ini);
  // Opened after the remembered settings file, so the file named on the command line comes last
  // and heads the recent list.
  if (!cmd_.remaining.empty()) OpenDocumentFile(cmd_.remaining);
}

FramePlacement Qz32App::RestoreFramePlacement(const ui::Rect& desktop) {
  const FramePlacement placed = place_frame(FrameProfile::load(profile_).placement, desktop);
  // Replaces whatever set_show_command left, also when the stored state was not maximised.
  show_command_ = placed.show_command;
  return placed;
}

// There is one hook at a time: a new one replaces the old, and an empty one lets messages through.
// The user pointer is handed back as given and is not freed here.
void Qz32App::SetMessageHook(MessageHook hook, void* user) {
  hook_ = std::move(hook);
  hook_user_ = user;
}

bool Qz32App::PreTranslateMessage(ui::MSG& msg) { return hook_ && hook_(msg, hook_user_) != 0; }

void Qz32App::WinHelp(std::uint32_t topic) {
  if (ui::UiThread::has_current()) ui::UiThread::current().WinHelp(topic);
}

}  // namespace qz::frame
