// QZ32, the program. "QZ32 NOSHOWUI [FILE=IMAGE] [SETTINGS.ini]" without
// "HWND=" runs without a display: the settings file (when given) becomes
// the document, the image is opened and processed with the document's
// settings, and the fixed image is saved under the document's output name
// in its format. Every box, status text and title goes to standard error
// as "[box] CAPTION: TEXT", "[status N] TEXT" and "[title] TEXT".
// Exit status: 0 after "Done.", 1 after a failure box, 2 for a command line
// that cannot be used.
//
// Without NOSHOWUI (in a build with the Qt front end) the main window opens:
// the frame's menu, toolbar, status bar and splitter with the two image
// panes, mirrored in Qt. "FILE=IMAGE" is shown in the left pane and the
// remaining text opened as the document's settings. QZ_UI_SCRIPT names a
// script of user actions that drives the windowed run as it drives the
// headless tools; its `shot FILE` lines grab the top window.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/doc/qz32_doc.h"
#include "app/frame/command_line.h"
#include "app/frame/main_frame.h"
#include "app/shell/output_names.h"
#include "include/qz40m32.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"

#ifdef QZ_WITH_QT
// (the view's headers before Qt's, whose `slots` keyword they use as a name)
#include "app/frame/qz32_view.h"
// clang-format off
#include <QApplication>
// clang-format on
#include <cstdlib>
#include <memory>

#include "platform/qt/qt_scripted.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui/script.h"
#endif

namespace {

void status(int pane, const std::string& text) { std::cerr << "[status " << pane << "] " << text << "\n" << std::flush; }

int headless(const qz::frame::CommandLineInfo& line) {
  // The window model's thread: the frame registers its messages there; no
  // display is needed.
  qz::ui::UiThread thread;
  qz::ui::NoShowUiDialogService boxes(std::cerr);
  qz::ui::set_dialog_service(&boxes);
  qz::app::CQz32Doc doc(nullptr);
  doc.ResetToDefaults();
  if (!line.remaining.empty()) {
    if (qz::app::document_kind(line.remaining) != qz::app::kDocSettings || !doc.OnOpenDocument(line.remaining)) {
      boxes.MessageBox("Cannot open " + line.remaining, "QZ32", qz::ui::MB_OK | qz::ui::MB_ICONSTOP);
      return 1;
    }
  }
  int rc = 0;
  {
    qz::app::CMainFrame frame(doc);
    std::cerr << "[title] QZ32\n";
    if (!line.file.empty()) {
      frame.ShowImage(line.file);
      status(0, qz::app::status_path(line.file));
      if (!frame.OnProcess(false)) {
        rc = 1;
      } else {
        const qz::app::OutputOptions out = doc.CopyOutputOptions();
        const std::string name = qz::app::output_file_name(out.directory, line.file, out.extension, false);
        const qz::app::OutputFormat* f = qz::app::output_format_of(out.format);
        std::string word = f ? f->word : "-t ";
        if (word == "-t ") word += qz::app::TiffOptions().build();
        if (!frame.SaveFixedImage(name, word)) {
          boxes.MessageBox("Cannot save " + name, "Error.", qz::ui::MB_OK | qz::ui::MB_ICONSTOP);
          rc = 1;
        }
      }
    }
    if (rc == 0) status(0, "Done.");
  }
  qz::ui::set_dialog_service(nullptr);
  return rc;
}

#ifdef QZ_WITH_QT
// The two image views as the frame drives its panes, and the frame as the
// views see it.
class ViewPane : public qz::app::FramePane {
 public:
  explicit ViewPane(qz::app::CQz32View& view) : v_(view) {}
  bool Open(const std::string& path) override { return v_.open(path) == 1; }
  void Clear() override {
    v_.open("");
    v_.InvalidateRect(nullptr);
  }
  bool HasImage() const override { return v_.has_image(); }
  int PageCount() const override { return v_.page_count(); }
  int CurrentPage() const override { return v_.current_page(); }
  void GoToPage(int page) override { v_.go_to_page(page); }
  void ViewCommand(std::uint32_t id) override {
    namespace cmd = qz::app::cmd;
    switch (id) {
      case cmd::kResetOneToOne: v_.one_to_one(); break;
      case cmd::kScaleToGray: v_.set_scale_to_gray(!v_.scale_to_gray()); break;
      case cmd::kFitImage: v_.fit_whole(); break;
      case cmd::kZoomIn: v_.zoom_in(); break;
      case cmd::kZoomOut: v_.zoom_out(); break;
      case cmd::kZoomInUpperLeft: v_.zoom_in_upper_left(); break;
      case cmd::kRotateLeft: v_.rotate(false); break;
      case cmd::kRotateRight: v_.rotate(true); break;
      case cmd::kPageBack: v_.previous_page(); break;
      case cmd::kPageForward: v_.next_page(); break;
      default: v_.set_mouse_mode(id); break;
    }
  }
  bool IsChecked(std::uint32_t id) const override {
    return id == qz::app::cmd::kScaleToGray ? v_.scale_to_gray() : v_.mouse_mode() == id;
  }
  qz::app::PaneImageInfo Info() const override {
    const qz::app::ImageInfo i = v_.image_info();
    return {i.file_name, i.file_size, i.width, i.height, i.pages, i.current_page, i.xres, i.yres};
  }
  void Print(bool) override {}
  void Repaint() override { v_.InvalidateRect(nullptr); }

 private:
  qz::app::CQz32View& v_;
};

class WindowedFrame : public qz::app::CMainFrame, public qz::app::ViewFrameSide {
 public:
  explicit WindowedFrame(qz::app::CQz32Doc& doc) : CMainFrame(doc), left_(*this), right_(*this) {}

  // The frame with its two panes; false when a window cannot be made.
  bool Open(const std::string& title) {
    if (!Create(title)) return false;
    SetClientSize(1000, 640);
    if (!left_.Create(handle(), "", 500, 640) || !right_.Create(handle(), "", 500, 640)) return false;
    SetPanes(&left_pane_, &right_pane_);
    right_pane_.Clear();
    return true;
  }

  qz::ui::HWND left_view() const { return left_.handle(); }

  void set_status_pane(std::uint32_t id, const std::string& text) override {
    for (size_t i = 0; i < status.panes.size(); ++i)
      if (status.panes[i].id == id) status.SetPaneText(i, text);
  }
  qz::app::CQz32View* partner_of(const qz::app::CQz32View& view) override {
    return &view == &left_ ? &right_ : &left_;
  }
  bool synchronise() const override { return synchronize(); }
  bool filter_mode() const override { return CMainFrame::filter_mode(); }
  std::unique_ptr<qz::ui::Menu> load_context_menu() override { return nullptr; }
  std::uint32_t track_popup(qz::ui::Menu& menu, int, int) override { return TrackPopupMenu(menu); }
  void run_command(std::uint32_t id) override {
    qz::ui::PostMessage(handle(), qz::ui::WM_COMMAND, qz::ui::MAKEWPARAM(id, 0), 0);
  }
  void open_dropped(const std::string& path) override { ShowImage(path); }

  qz::ui::LRESULT WindowProc(std::uint32_t msg, qz::ui::WPARAM wp, qz::ui::LPARAM lp) override {
    // The program ends with its main window.
    if (msg == qz::ui::WM_DESTROY) qz::ui::UiThread::current().PostQuitMessage(0);
    return CMainFrame::WindowProc(msg, wp, lp);
  }

 private:
  qz::app::CQz32View left_, right_;
  ViewPane left_pane_{left_}, right_pane_{right_};
};

// The main window through the Qt front end until it closes (or, under a
// script, until the script ends). 0, or 1 when the window cannot be made
// or the script failed; 2 for a script that cannot be read or no display.
int windowed(const qz::frame::CommandLineInfo& line) {
  qz::ui::UiThread thread;
  qz::ui::ScriptDialogService script_boxes;
  std::unique_ptr<qz::ui::ScriptDriver> script;
  const char* script_path = std::getenv("QZ_UI_SCRIPT");
  if (script_path && *script_path) {
    script = std::make_unique<qz::ui::ScriptDriver>(thread, script_boxes, std::cout);
    std::string error;
    if (!script->load_file(script_path, &error)) {
      std::cerr << "QZ32: " << error << "\n";
      return 2;
    }
  }
  // Without a display Qt would end the process: say so and stop.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(platform && *platform) && !(display && *display) && !(wayland && *wayland)) {
    std::cerr << "QZ32: no display to open the main window on (NOSHOWUI runs without one)\n";
    return 2;
  }
  qz::qt::Application qapp("QZ32");
  qz::qt::QtUi front(thread);
  qz::qt::QtDialogService qt_boxes;
  qz::ui::set_dialog_service(script ? static_cast<qz::ui::DialogService*>(&script_boxes) : &qt_boxes);
  int rc = 0;
  {
    qz::app::CQz32Doc doc(nullptr);
    doc.ResetToDefaults();
    WindowedFrame frame(doc);
    if (!frame.Open("QZ32")) {
      std::cerr << "QZ32: the main window cannot be made\n";
      rc = 1;
    } else {
      if (!line.remaining.empty() &&
          (qz::app::document_kind(line.remaining) != qz::app::kDocSettings || !doc.OnOpenDocument(line.remaining)))
        qz::ui::dialog_service().MessageBox("Cannot open " + line.remaining, "QZ32",
                                            qz::ui::MB_OK | qz::ui::MB_ICONSTOP);
      // The window is laid out before a page is fitted into its pane.
      front.sync();
      QApplication::processEvents();
      while (front.has_pending()) front.idle();
      if (!line.file.empty()) frame.ShowImage(line.file);
      // Keys go to the left pane, as after a click on it.
      thread.SetFocus(frame.left_view());
      qz::qt::ScriptedFront scripted(front, qz::qt::shot_files(script_path));
      if (script) {
        script->set_main_window(frame.handle());
        scripted.attach(script.get(), std::cout);
      } else {
        front.attach();
      }
      thread.Run();
      if (thread.IsWindow(frame.handle())) frame.DestroyWindow();
      front.sync();
      for (const std::string& f : scripted.failures()) std::cerr << "QZ32: " << f << "\n";
    }
  }
  if (script) {
    for (const std::string& e : script->errors()) std::cerr << "QZ32: " << e << "\n";
    for (const std::string& f : script_boxes.failures()) std::cerr << "QZ32: " << f << "\n";
    if (rc == 0 && (!script->errors().empty() || !script_boxes.failures().empty())) rc = 1;
  }
  qz::ui::set_dialog_service(nullptr);
  return rc;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const qz::frame::CommandLineInfo line =
      qz::frame::CommandLineInfo::parse(std::vector<std::string>(argv + 1, argv + argc));
  int rc = 2;
  if (line.usable() && !line.show_ui && !line.filter_start) {
    rc = headless(line);
#ifdef QZ_WITH_QT
  } else if (line.usable() && !line.filter_start) {
    rc = windowed(line);
#endif
  } else {
#ifdef QZ_WITH_QT
    std::fprintf(stderr, "usage: QZ32 [NOSHOWUI] [FILE=IMAGE] [SETTINGS.ini]\n");
#else
    std::fprintf(stderr, "usage: QZ32 NOSHOWUI [FILE=IMAGE] [SETTINGS.ini]\n"
                         "(this build runs without windows only)\n");
#endif
  }
  FreeAllImages();
  qz::ui::remove_private_temp_dir();
  return rc;
}
