// QZ32, the program. Started by a TWAIN filter (HWND=), it answers the
// filter until it is closed (filter_program.h). "QZ32 NOSHOWUI
// [FILE=IMAGE] [SETTINGS.ini]" without
// "HWND=" runs without a display: the settings file (when given) becomes
// the document, the image is opened and processed with the document's
// settings, and the fixed image is saved under the document's output name
// in its format. Every box, status text and title goes to standard error
// as "[box] CAPTION: TEXT", "[status N] TEXT" and "[title] TEXT".
// Exit status: 0 after "Done.", 1 after a failure box, 2 for a command line
// that cannot be used.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/doc/qz32_doc.h"
#include "app/frame/command_line.h"
#include "app/frame/filter_program.h"
#include "app/frame/main_frame.h"
#include "app/shell/output_names.h"
#include "include/qz40m32.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/services.h"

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

}  // namespace

int main(int argc, char** argv) {
  const qz::frame::CommandLineInfo line =
      qz::frame::CommandLineInfo::parse(std::vector<std::string>(argv + 1, argv + argc));
  int rc = 2;
  if (line.usable() && line.filter_start) {
    rc = qz::frame::run_filter_program(std::vector<std::string>(argv + 1, argv + argc));
  } else if (line.usable() && !line.show_ui) {
    rc = headless(line);
  } else {
    std::fprintf(stderr, "usage: QZ32 NOSHOWUI [FILE=IMAGE] [SETTINGS.ini]\n"
                         "       QZ32 HWND=WINDOW FILE=HANDOVER.bmp [NOSHOWUI] [SETUPONLY]\n"
                         "(this build runs without windows only)\n");
  }
  FreeAllImages();
  qz::ui::remove_private_temp_dir();
  return rc;
}
