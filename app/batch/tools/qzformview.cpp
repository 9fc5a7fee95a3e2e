// qzformview: the main form view with its three sheets, the batch pages
// and their dialogs, from the command line.
//
//   qzformview view [SCRIPT LINE...]
//       the form view over a fresh document, driven by the script lines
//       (one argument each; "command ID" goes to the view as the frame's
//       commands do); then the dump of the view and every message shown
//   qzformview show view [SCRIPT LINE...]    (built with Qt)
//       the same in real windows: the script's `shot FILE` lines grab the
//       top window into PNG files
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/top_wnd.h"
#include "platform/ui/script.h"
#include "examples/tool_main.h"

#ifdef QZ_WITH_QT
#include "platform/qt/qt_scripted.h"
#endif

namespace {

using namespace qz::app;
namespace ui = qz::ui;

int usage() {
  std::cerr << "usage: qzformview view [SCRIPT LINE...]\n"
#ifdef QZ_WITH_QT
               "       qzformview show view [SCRIPT LINE...]\n"
#endif
               ;
  return 2;
}

#ifdef QZ_WITH_QT
struct QtFront {
  QtFront(ui::UiThread& t, const std::string& script)
      : front(t), scripted(front, qz::qt::shot_files_of_text(script)) {}
  qz::qt::Application app{"qzformview"};
  qz::qt::QtUi front;
  qz::qt::ScriptedFront scripted;
};
#else
struct QtFront {
  QtFront(ui::UiThread&, const std::string&) {}
};
#endif

// The program's frame as the view sees it: a window with the title.
class FrameWindow : public ui::Window {};

int run_view(const std::string& script, bool show) {
  ui::UiThread thread;
  ui::ScriptDialogService boxes;
  ui::set_dialog_service(&boxes);
  ui::ScriptDriver driver(thread, boxes, std::cout);
  std::string error;
  if (!driver.load_text(script, &error)) {
    std::cerr << "qzformview: " << error << "\n";
    ui::set_dialog_service(nullptr);
    return 2;
  }
  std::unique_ptr<QtFront> qt;
  if (show) qt = std::make_unique<QtFront>(thread, script);
  // The document's unnamed settings go to a profile of the run's own.
  char dir[] = "/tmp/qzformview-XXXXXX";
  if (!::mkdtemp(dir)) return 2;
  std::string profile_path = std::string(dir) + "/QZ32.ini";
  ui::AppProfile profile([&](const char* name) -> const char* {
    return std::strcmp(name, "QZ32_PROFILE") == 0 ? profile_path.c_str() : nullptr;
  });
  int rc = 0;
  {
    CQz32Doc doc(&profile);
    doc.OnNewDocument();
    FrameWindow frame;
    frame.Create(0, "QZ32 - Untitled", 900, 330);
    FormViewHooks hooks;
    hooks.main = frame.handle();
    CTopWnd view(doc, hooks);
    view.Create(frame.handle());
    view.Command(kCmdImageSource);
    driver.set_main_window(view.handle());
#ifdef QZ_WITH_QT
    if (qt) {
      qt->scripted.attach(&driver, std::cout);
      for (thread.PumpPending(); qt->front.idle();) thread.PumpPending();
      thread.SetIdleSource(nullptr);
      for (const std::string& f : qt->scripted.failures()) {
        std::cerr << "qzformview: " << f << "\n";
        rc = 1;
      }
    }
#endif
    if (!qt) {
      driver.attach();
      while (driver.step()) thread.PumpPending();
      thread.SetIdleSource(nullptr);
      std::cout << ui::dump_window(thread, view.handle());
    }
  }
  std::remove(profile_path.c_str());
  ::rmdir(dir);
  for (const std::string& e : driver.errors()) {
    std::cerr << e << "\n";
    rc = 1;
  }
  for (const auto& b : boxes.boxes()) std::cout << "[box] " << b.caption << ": " << b.text << "\n";
  ui::set_dialog_service(nullptr);
  return rc;
}

std::string script_of(const std::vector<std::string>& args, size_t from) {
  std::string script;
  for (size_t k = from; k < args.size(); ++k) script += args[k] + "\n";
  return script;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "view") return run_view(script_of(args, 1), false);
#ifdef QZ_WITH_QT
  if (args[0] == "show" && args.size() > 1 && args[1] == "view") return run_view(script_of(args, 2), true);
#endif
  return usage();
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzformview", argc, argv, run); }
