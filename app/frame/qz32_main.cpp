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
// Exit status: 0 after "Done.", 1 after a failure box, 2 for a command line
// that cannot be used.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/doc/qz32_doc.h"
#include "app/frame/command_line.h"
#include "app/frame/filter_program.h"
#include "app/frame/main_frame.h"
#include "app/frame/qz32_app.h"
#include "app/shell/output_names.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"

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
  // A settings file named on the line must be one: anything else is
  // refused before the start.
  if (!line.remaining.empty() && qz::app::document_kind(line.remaining) != qz::app::kDocSettings)
    return fail("Cannot open " + line.remaining, "QZ32");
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

}  // namespace

int main(int argc, char** argv) {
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
  } else {
    std::fprintf(stderr, "usage: QZ32 NOSHOWUI [FILE=IMAGE] [SETTINGS.ini]\n"
                         "       QZ32 HWND=WINDOW FILE=HANDOVER.bmp [NOSHOWUI] [SETUPONLY]\n"
                         "(this build runs without windows only)\n");
  }
  // The frame's end closed the library (TbDone).
  qz::ui::remove_private_temp_dir();
  return rc;
}
