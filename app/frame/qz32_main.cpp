// QZ32, the program. Started by a TWAIN filter (HWND=), it answers the
// filter until it is closed (filter_program.h). "QZ32 NOSHOWUI [FILE=IMAGE] [SETTINGS.ini]" without
// "HWND=" runs without a display: the application starts as always (the
// document template makes the document, the main frame and its panes, the
// start step reads the command line and opens the files by their kind),
// the frame's window stays hidden, the image is shown in the left pane and
// processed with the document's settings, and the fixed image is saved
// under the document's output name in its format. Every box, status text
// and title goes to standard error as "[box] CAPTION: TEXT",
// "[status N] TEXT" and "[title] TEXT".
// "QZ32 NOSHOWUI JOB.bfx" (or JOB.bsc) runs the batch job without a display.
// Exit status: 0 after "Done.", 1 after a failure box, 2 for a command line
// that cannot be used.
//
// Without NOSHOWUI (in a build with the Qt front end) the application
// starts the same way with its main window shown and mirrored in Qt: the
// frame's menu, toolbar, status bar and splitter, the main form view (its
// three buttons and the sheet shown) in the upper row and the two image
// panes below it.
// "FILE=IMAGE" is shown in the left pane. QZ_UI_SCRIPT names a script of
// user actions that drives the windowed run as it drives the headless
// tools; its `shot FILE` lines grab the top window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/doc/qz32_doc.h"
#include "app/frame/command_line.h"
#include "app/frame/filter_program.h"
#include "app/frame/frame_form_view.h"
#include "app/frame/main_frame.h"
#include "app/frame/qz32_app.h"
#include "app/shell/output_names.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"
#include "examples/tool_main.h"

#ifdef QZ_WITH_QT
// (the view's headers before Qt's, whose `slots` keyword they use as a name)
#include "app/frame/qz32_view.h"
// clang-format off
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
// clang-format on
#include <memory>

#include "platform/qt/qt_scripted.h"
#include "platform/qt/qt_ui.h"
#include "platform/ui/script.h"
#endif

namespace {

void status(int pane, const std::string& text) { std::cerr << "[status " << pane << "] " << text << "\n" << std::flush; }

int fail(const std::string& text, const std::string& caption) {
  qz::ui::dialog_service().MessageBox(text, caption, qz::ui::MB_OK | qz::ui::MB_ICONSTOP);
  return 1;
}

// The started program's work without a display: the image through command
// 721, the run, the save step.
int process(qz::app::CMainFrame& frame, const std::string& file) {
  qz::app::CQz32Doc& doc = frame.document();
  frame.SetChosenImage(file);
  frame.OnCmdMsg(qz::app::cmd::kShowChosenImage, nullptr);
  status(0, qz::app::status_path(file));
  if (!frame.OnProcess(false)) return 1;
  const qz::app::OutputOptions out = doc.CopyOutputOptions();
  const std::string name = qz::app::output_file_name(out.directory, file, out.extension, false);
  const qz::app::OutputFormat* f = qz::app::output_format_of(out.format);
  std::string word = f ? f->word : "-t ";
  if (word == "-t ") word += qz::app::TiffOptions().build();
  if (!frame.SaveFixedImage(name, word)) return fail("Cannot save " + name, "Error.");
  return 0;
}

int headless(const std::vector<std::string>& params, const qz::frame::CommandLineInfo& line) {
  // The window model's thread: the frame and its panes live there, hidden;
  // no display is needed.
  qz::ui::UiThread thread;
  // A batch job named on the line runs at once, file or scan batch alike,
  // its texts going where the boxes go; anything else named there must be a
  // settings file, or it is refused before the start.
  if (!line.remaining.empty()) {
    const int32_t kind = qz::app::document_kind(line.remaining);
    if (kind == qz::app::kDocBatchFixing || kind == qz::app::kDocBatchScanning) {
      if (qz::app::run_batch_job_headless(line.remaining, std::cerr) != 0) return 1;
      status(0, "Done.");
      return 0;
    }
    if (kind != qz::app::kDocSettings) return fail("Cannot open " + line.remaining, "QZ32");
  }
  qz::frame::Qz32App app([](const char* name) -> const char* { return std::getenv(name); });
  const qz::ui::Rect desktop{0, 0, 1024, 768};
  if (!app.InitInstance(params, qz::app::main_frame_factory(desktop, false)))
    return fail("The program could not start.", "QZ32");
  auto* frame = dynamic_cast<qz::app::CMainFrame*>(app.main_frame());
  if (!frame) return fail("The program could not start.", "QZ32");
  const auto& recent = app.recent_files().files();
  if (!line.remaining.empty() && std::find(recent.begin(), recent.end(), line.remaining) == recent.end())
    return fail("Cannot open " + line.remaining, "QZ32");
  std::cerr << "[title] " << frame->text() << "\n";
  const int rc = line.file.empty() ? 0 : process(*frame, line.file);
  if (rc == 0) status(0, "Done.");
  return rc;
}

#ifdef QZ_WITH_QT
// The main window through the Qt front end until it closes (or, under a
// script, until the script ends). 0, or 1 when the program cannot start or
// the script failed; 2 for a script that cannot be read or no display.
int windowed(const std::vector<std::string>& params, const qz::frame::CommandLineInfo& line) {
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
    qz::frame::Qz32App app([](const char* name) -> const char* { return std::getenv(name); });
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const qz::ui::Rect desktop{screen.left(), screen.top(), screen.right() + 1, screen.bottom() + 1};
    qz::app::CMainFrame* frame = nullptr;
    if (app.InitInstance(params, qz::app::main_frame_factory(desktop, true)))
      frame = dynamic_cast<qz::app::CMainFrame*>(app.main_frame());
    if (!frame) {
      std::cerr << "QZ32: the program could not start\n";
      rc = 1;
    } else {
      const qz::ui::HWND main = frame->handle();
      // The main form view in the frame's upper row, as high as its
      // template at the font's dialog units.
      if (auto* form = dynamic_cast<qz::app::MainFormView*>(frame->form_view())) {
        front.embed(form->view().handle(), main, qz::app::CTopWnd::kFrame);
        frame->set_dialog_base_height(QFontMetrics(QApplication::font()).height());
        form->FitUpperRow();
      }
      // The window is laid out before a page is fitted into its pane.
      front.sync();
      QApplication::processEvents();
      while (front.has_pending()) front.idle();
      if (!line.file.empty()) {
        frame->SetChosenImage(line.file);
        frame->OnCmdMsg(qz::app::cmd::kShowChosenImage, nullptr);
      }
      // Keys go to the left pane, as after a click on it.
      thread.SetFocus(frame->left_pane().handle());
      qz::qt::ScriptedFront scripted(front, qz::qt::shot_files(script_path));
      if (script) {
        script->set_main_window(main);
        scripted.attach(script.get(), std::cout);
      } else {
        front.attach();
      }
      // The program ends with its main window.
      thread.SetIdleSource([&] {
        if (thread.IsWindow(main)) return front.idle();
        thread.PostQuitMessage(0);
        return true;
      });
      thread.Run();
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

int run(int argc, char** argv) {
  const std::vector<std::string> params(argv + 1, argv + argc);
  const qz::frame::CommandLineInfo line = qz::frame::CommandLineInfo::parse(params);
  int rc = 2;
  if (line.usable() && line.filter_start) {
    rc = qz::frame::run_filter_program(params);
  } else if (line.usable() && !line.show_ui) {
    qz::ui::NoShowUiDialogService boxes(std::cerr);
    qz::ui::set_dialog_service(&boxes);
    rc = headless(params, line);
    qz::ui::set_dialog_service(nullptr);
#ifdef QZ_WITH_QT
  } else if (line.usable() && !line.filter_start) {
    rc = windowed(params, line);
  } else {
    std::fprintf(stderr, "usage: QZ32 [NOSHOWUI] [FILE=IMAGE] [SETTINGS.ini]\n");
#else
  } else {
    std::fprintf(stderr, "usage: QZ32 NOSHOWUI [FILE=IMAGE] [SETTINGS.ini]\n"
                         "       QZ32 HWND=WINDOW FILE=HANDOVER.bmp [NOSHOWUI] [SETUPONLY]\n"
                         "(this build runs without windows only)\n");
#endif
  }
  // The frame's end closed the library (TbDone).
  qz::ui::remove_private_temp_dir();
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("QZ32", argc, argv, run); }
