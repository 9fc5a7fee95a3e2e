// The application object: the program's profile, the recent-file list, the
// single-document template joining the main frame, the document and its
// views, the start step driven by the command line, the frame state kept in
// the profile between runs, and the message hook.
//
// The main frame and the views are built elsewhere; the application reaches
// the frame only through `AppFrame`, and the template makes it through a
// factory, so either side can be replaced in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/doc/qz32_doc.h"
#include "app/frame/command_line.h"
#include "platform/ui/command.h"
#include "platform/ui/profile.h"
#include "platform/ui/window.h"

namespace qz::frame {

constexpr std::uint32_t ID_FILE_NEW = 57600;
constexpr int IDR_MAINFRAME_TEMPLATE = 528;
constexpr std::uint32_t ID_FILTER_ACCEPT = 818;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct WindowPlacement {
  int flags = 0;
  int showCmd = 0;
  Point ptMinPosition, ptMaxPosition;
  ui::Rect rcNormalPosition;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// Where the frame opens: always as a normal window at `placement`; the
// application shows it maximised when `show_command` says so.
struct FramePlacement {
  WindowPlacement placement;
  int show_command = SW_SHOWNORMAL;
};

// The stored rectangle is clamped to the desktop's client area; a result 50
// pixels wide or high or less (a rectangle never stored, or one off the
// screen) becomes the desktop's middle three quarters.
FramePlacement place_frame(const WindowPlacement& stored, const ui::Rect& desktop);

// The name of the custom file filter in the type list.
std::string custom_filter_name(const std::string& filter_text);

// The frame's and the document's entries in the program's profile.
struct FrameProfile {
  WindowPlacement placement;
  // Toolbar: visibility, docking and its floating rectangle.
  int toolbar_visible = 1, toolbar_docked = 1;
  ui::Rect toolbar_rect;
  int status_bar_visible = 1;
  int synchronized = 1;
  std::string last_image_open;
  std::string current_path = ".";
  std::string custom_file_filter;
  int file_filter_index = 1;
  std::string last_bfx_file, last_bsc_file, last_ini_file;
  int view_processing_messages = -1;
  // The filter section.
  std::string last_data_source;
  int emulate_adf = 0, auto_process = 0, auto_accept = 0;

  static FrameProfile load(const ui::AppProfile& profile);
  // False when an entry could not be written.
  bool save(ui::AppProfile& profile) const;
  friend bool operator==(const FrameProfile&, const FrameProfile&) = default;
};

// The most recently used files, newest first, in the profile's
// "Recent File List" section as "File1" .. "FileN".
class RecentFileList {
 public:
  explicit RecentFileList(size_t size) : size_(size) {}
  size_t size() const { return size_; }
  const std::vector<std::string>& files() const { return files_; }
  // Puts the file first; an earlier entry of the same name goes.
  void Add(const std::string& path);
  void Remove(size_t index);
  void ReadList(const ui::AppProfile& profile);
  bool WriteList(ui::AppProfile& profile) const;

 private:
  size_t size_;
  std::vector<std::string> files_;
};

// What the application needs of its main frame.
class AppFrame {
 public:
  virtual ~AppFrame() = default;
  virtual ui::FrameWnd& frame() = 0;
  // FILE=: the image file handed over by the filter.
  virtual void OpenFilterImage(const std::string& path) = 0;
  // NOSHOWUI: the page-size flag set, the window hidden and the filter's
  // unattended run started.
  virtual void StartUnattended() = 0;
  virtual void SetSetupOnly(bool on) = 0;
  // Filter mode in the frame and both panes.
  virtual void SetFilterMode(bool on) = 0;
};

class Qz32App;

// The single-document template: one document, one frame (which makes its
// views) for the program's whole life.
class SingleDocTemplate {
 public:
  using FrameFactory = std::function<std::unique_ptr<AppFrame>(Qz32App&, app::CQz32Doc&)>;
  SingleDocTemplate(int resource_id, FrameFactory make_frame)
      : resource_id_(resource_id), make_frame_(std::move(make_frame)) {}
  int resource_id() const { return resource_id_; }
  app::CQz32Doc* document() const { return doc_.get(); }
  AppFrame* frame() const { return frame_.get(); }
  // With no path, a new document; else the document opens the file by its
  // kind. The document and the frame are made on the first call. Null when
  // the document refuses or no frame could be made.
  app::CQz32Doc* OpenDocumentFile(Qz32App& app, const std::string* path);
  // The frame goes first: it refers to the document.
  ~SingleDocTemplate();

 private:
  int resource_id_;
  FrameFactory make_frame_;
  std::unique_ptr<app::CQz32Doc> doc_;
  std::unique_ptr<AppFrame> frame_;
};

class Qz32App : public ui::CmdTarget {
 public:
  using Env = ui::AppProfile::Env;
  using MessageHook = std::function<int(ui::MSG&, void*)>;
  // The filter start (window handle of the filter); made by the filter's
  // side. Without one a filter start fails.
  using FilterStart = std::function<bool(Qz32App&, ui::HWND)>;

  explicit Qz32App(const Env& env);
  ~Qz32App() override;

  ui::AppProfile& profile() { return profile_; }
  RecentFileList& recent_files() { return recent_; }
  // Reads the recent-file list of `count` entries.
  void LoadStdProfileSettings(size_t count);
  void SaveStdProfileSettings();
  void AddDocTemplate(std::unique_ptr<SingleDocTemplate> tmpl);
  SingleDocTemplate* doc_template() const { return template_.get(); }
  AppFrame* main_frame() const { return template_ ? template_->frame() : nullptr; }
  app::CQz32Doc* document() const { return template_ ? template_->document() : nullptr; }
  const CommandLineInfo& command_line() const { return cmd_; }
  void set_filter_start(FilterStart f) { filter_start_ = std::move(f); }

  // The show command of the main window (maximised when the stored
  // placement said so).
  int show_command() const { return show_command_; }
  void set_show_command(int cmd) { show_command_ = cmd; }
  // The main frame's placement from the profile on `desktop`; the show
  // command becomes maximised when the stored one was.
  FramePlacement RestoreFramePlacement(const ui::Rect& desktop);

  // Profile, 4 recent files, the template with `make_frame`, the command
  // line and the start step; false when the program cannot start.
  bool InitInstance(const std::vector<std::string>& params, SingleDocTemplate::FrameFactory make_frame);
  bool ProcessShellCommand(const CommandLineInfo& cmd);
  // The framework's new-document step.
  void OnFileNew();
  // Opens a file through the template; on success it becomes the first
  // recent file.
  bool OpenDocumentFile(const std::string& path);

  // The hook sees every message before it is translated; non-zero claims it.
  void SetMessageHook(MessageHook hook, void* user);
  bool PreTranslateMessage(ui::MSG& msg);
  // Help goes to the framework's help unchanged.
  void WinHelp(std::uint32_t topic);

 private:
  void normal_start();
  ui::AppProfile profile_;
  RecentFileList recent_{4};
  std::unique_ptr<SingleDocTemplate> template_;
  CommandLineInfo cmd_;
  FilterStart filter_start_;
  MessageHook hook_;
  void* hook_user_ = nullptr;
  int show_command_ = SW_SHOWNORMAL;
  bool thread_hooked_ = false;
};

}  // namespace qz::frame
