// qzui: the platform layer and the shell's small dialogs from the command
// line.
//
//   qzui name-template TEMPLATE WIDTH POSITION COUNTER STEP N
//   qzui tiff-options TEXT
//   qzui ini get FILE SECTION KEY [SIZE]
//   qzui ini int FILE SECTION KEY DEFAULT
//   qzui ini set FILE SECTION KEY VALUE
//   qzui ini sections FILE
//   qzui sysinfo
//   qzui dialog ID              (766 and 775 list the TWAIN sources)
//   qzui show ID                (built with Qt)
//   qzui pane FILE              (built with Qt)
//   qzui open-dialog FILE       (built with Qt)
//
// QZ_UI_SCRIPT names a script of user actions, read at start; `dialog` runs
// the dialog under it (message boxes answered by the script) and prints what
// its `dump` lines show, then the result and the dialog's values. `show`
// runs it the same way in real windows (Qt): with a script the script's
// lines act and its `shot FILE` lines grab the top window into PNG files,
// and the run ends with the script; without one it waits for a person.
// `pane` shows an image file in one image pane the same way (keys P, M, Z
// and A: pan, magnifier, zoom to a rectangle, pointer). `open-dialog` shows
// the image Open dialog with FILE selected and the output name it would
// get (".fix" beside it); a script's first `shot FILE` grabs the dialog once
// its folder is shown and closes it.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/controls.h"
#include "app/shell/output_names.h"
#include "app/shell/paths.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/system_info.h"
#include "app/twain/image_file_page.h"
#include "app/twain/twain_filter_frame.h"
#include "platform/ui/profile.h"
#include "platform/ui/script.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "qz40m32.h"
#include "examples/tool_main.h"

#ifdef QZ_WITH_QT
// (before Qt, whose `slots` keyword the display headers use as a name)
#include "app/view_host/view_host.h"
// clang-format off
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
// clang-format on

#include "platform/qt/qt_scripted.h"
#include "platform/qt/qt_ui.h"
#endif

namespace {

using namespace qz;

int usage() {
  std::cerr << "usage: qzui name-template TEMPLATE WIDTH POSITION COUNTER STEP N\n"
               "       qzui tiff-options TEXT\n"
               "       qzui ini get FILE SECTION KEY [SIZE]\n"
               "       qzui ini int FILE SECTION KEY DEFAULT\n"
               "       qzui ini set FILE SECTION KEY VALUE\n"
               "       qzui ini sections FILE\n"
               "       qzui sysinfo\n"
               "       qzui dialog ID\n"
#ifdef QZ_WITH_QT
               "       qzui show ID\n"
               "       qzui pane FILE\n"
               "       qzui open-dialog FILE\n"
#endif
               ;
  return 2;
}

bool to_int(const char* s, long long lo, long long hi, long long* v) {
  char* end = nullptr;
  errno = 0;
  *v = std::strtoll(s, &end, 10);
  return *s && !*end && errno == 0 && *v >= lo && *v <= hi;
}

int name_template(char** a) {
  long long width, position, counter, step, n;
  if (!to_int(a[1], -1, 1000, &width) || !to_int(a[2], 0, 100000, &position) ||
      !to_int(a[3], INT32_MIN, INT32_MAX, &counter) || !to_int(a[4], INT32_MIN, INT32_MAX, &step) ||
      !to_int(a[5], 0, 100000, &n))
    return usage();
  app::NumberedTemplate t;
  t.templ = a[0];
  t.width = static_cast<int32_t>(width);
  t.position = static_cast<int32_t>(position);
  t.counter = static_cast<int32_t>(counter);
  t.step = static_cast<int32_t>(step);
  for (long long i = 0; i < n; ++i) {
    std::string name;
    if (!t.build_name(&name)) {
      std::cout << "failed\n";
      return 1;
    }
    std::cout << name << "\n";
  }
  return 0;
}

int ini(int argc, char** a) {
  std::string op = a[0];
  if (op == "get" && (argc == 4 || argc == 5)) {
    long long size = 4096;
    if (argc == 5 && !to_int(a[4], 0, 1 << 20, &size)) return usage();
    std::vector<char> out(static_cast<size_t>(size) + 1);
    uint32_t n = ui::GetPrivateProfileString(a[2], a[3], "", out.data(), static_cast<uint32_t>(size), a[1]);
    std::cout << std::string(out.data(), n) << "\n";
    return 0;
  }
  if (op == "int" && argc == 5) {
    long long def;
    if (!to_int(a[4], INT32_MIN, INT32_MAX, &def)) return usage();
    std::cout << ui::GetPrivateProfileInt(a[2], a[3], static_cast<int32_t>(def), a[1]) << "\n";
    return 0;
  }
  if (op == "set" && argc == 5) {
    if (ui::WritePrivateProfileString(a[2], a[3], a[4], a[1])) return 0;
    std::cerr << "qzui: cannot write " << a[3] << " in " << a[1] << "\n";
    return 1;
  }
  if (op == "sections" && argc == 2) {
    std::vector<char> out(1 << 16);
    uint32_t n = ui::GetPrivateProfileSectionNames(out.data(), static_cast<uint32_t>(out.size()), a[1]);
    for (const char* p = out.data(); p < out.data() + n; p += std::strlen(p) + 1) std::cout << p << "\n";
    return 0;
  }
  return usage();
}

int sysinfo() {
  TbError();  // the library is loaded by now; this keeps the link to it
  app::SystemFacts f = app::gather_system_facts();
  std::cout << "[Files]\n" << app::files_page_text(f) << "\n[Version Numbers]\n"
            << ui::string_resource(2012) << "\n" << app::library_info_text(f) << "[Operating System]\n"
            << app::operating_system_text(f) << "\n";
  return 0;
}

// Runs dialog `id` modally; prints the result and its values to `out`.
int run_dialog(long long id, std::ostream& out) {
  switch (id) {
    case 522: {
      app::TiffOutputDialog d("");
      int r = d.DoModal();
      out << "result " << r << "\noptions " << d.options() << "\n";
      return 0;
    }
    case 764: {
      app::ColorInputDialog d;
      int r = d.DoModal();
      out << "result " << r << "\nmethod " << d.method << "\n";
      return 0;
    }
    case 523: {
      app::TipDialog d(app::data_dir(), app::resource_dir());
      int r = d.DoModal();
      out << "result " << r << "\ntip " << d.tip() << "\nshow " << d.show_on_startup << "\n";
      return 0;
    }
    case 909: {
      app::WarningDialog d("Duplicate filenames in this location will be overwritten.");
      int r = d.Show();
      out << "result " << r << "\ndisabled " << d.disabled() << "\n";
      return 0;
    }
    case 2000: {
      app::ResetBatchDialog d;
      int r = d.DoModal();
      out << "result " << r << "\nsave-first " << d.save_first << "\n";
      return 0;
    }
    case 9128: {
      app::ContactDialog d;
      out << "result " << d.DoModal() << "\n";
      return 0;
    }
    case 9129: {
      app::LicenseDialog d;
      out << "result " << d.DoModal() << "\n";
      return 0;
    }
    case 9148: {
      app::SystemInfoSheet s(app::gather_system_facts());
      out << "result " << s.DoModal() << "\n";
      return 0;
    }
    case 766: {
      // "TWAIN Filter settings" over the installed sources (a hidden filter
      // frame owns the acquirer).
      app::CTWAINFilterFrame frame;
      frame.Create(0, "QZ32", 800, 600, false);
      app::CTwainFilterSettingsDialog d(frame, frame.handle());
      int r = d.DoModal();
      out << "result " << r << "\nsource " << d.source << "\nemulate " << d.emulate_feeder << "\naccept "
          << d.auto_accept << "\nprocess " << d.auto_process << "\n";
      return 0;
    }
    case 775: {
      // The single-image page in a sheet of its own, its scanner list from
      // a hidden filter frame.
      app::CTWAINFilterFrame frame;
      frame.Create(0, "QZ32", 800, 600, false);
      app::CImageFilePage page(frame, frame.handle());
      ui::PropertySheet sheet("Single Image", frame.handle(), true);
      sheet.AddPage(&page);
      out << "result " << sheet.DoModal() << "\n";
      return 0;
    }
    default:
      std::cerr << "qzui: no dialog " << id << "\n";
      return 2;
  }
}

// `show_front` (when given) shows the dialog in real windows: it attaches
// its idle source with the script's step inside and answers `shot` lines.
int dialog(const char* id_text, ui::ScriptDialogService& boxes,
           ui::ScriptDriver* script,
           const std::function<void(ui::ScriptDriver*, std::ostream&)>& show_front = nullptr) {
  long long id;
  if (!to_int(id_text, 0, 65535, &id)) return usage();
  // What the script's dump lines print is spooled in a private temporary
  // and shown once the dialog has ended.
  std::string spool = ui::GetTempFileName("~qzui");
  if (spool.empty()) {
    std::cerr << "qzui: cannot make a temporary file\n";
    return 1;
  }
  int status;
  {
    std::ofstream dump(spool, std::ios::binary | std::ios::trunc);
    if (show_front) {
      show_front(script, dump);
    } else if (script) {
      script->set_output(dump);
      script->attach();
    }
    std::ostringstream values;
    status = run_dialog(id, values);
    dump.close();
    std::ifstream in(spool, std::ios::binary);
    std::ostringstream dumped;
    dumped << in.rdbuf();  // (an empty spool would leave std::cout failed)
    std::cout << dumped.str() << values.str();
  }
  for (const std::string& e : script ? script->errors() : std::vector<std::string>{})
    std::cerr << "qzui: " << e << "\n";
  for (const std::string& f : boxes.failures()) std::cerr << "qzui: " << f << "\n";
  if (status == 0 && ((script && !script->errors().empty()) || !boxes.failures().empty())) status = 1;
  return status;
}

#ifdef QZ_WITH_QT
int show(const char* id_text, ui::UiThread& thread, ui::ScriptDialogService& boxes, ui::ScriptDriver* script,
         const char* script_path) {
  qt::Application qapp("qzui");
  qt::QtUi front(thread);
  qt::QtDialogService qt_boxes;
  if (!script) ui::set_dialog_service(&qt_boxes);
  qt::ScriptedFront scripted(front, qt::shot_files(script_path));
  int status = dialog(id_text, boxes, script, [&](ui::ScriptDriver* s, std::ostream& dump) {
    if (s) scripted.attach(s, dump);
    else front.attach();
  });
  ui::set_dialog_service(script ? static_cast<ui::DialogService*>(&boxes) : nullptr);
  for (const std::string& f : scripted.failures()) std::cerr << "qzui: " << f << "\n";
  return status;
}

// One image pane of 800 x 600 showing FILE fitted whole; keys P, M, Z and
// A give the left button's mode (pan at start). Without a script it runs
// until the window is closed.
int pane(const char* file, ui::UiThread& thread, ui::ScriptDialogService& boxes, ui::ScriptDriver* script,
         const char* script_path) {
  qt::Application qapp("qzui");
  qt::QtUi front(thread);
  qt::QtDialogService qt_boxes;
  if (!script) ui::set_dialog_service(&qt_boxes);
  int status = 0;
  {
    app::ViewWindow w;
    w.Create(0, file, 800, 600);
    // A failed operation is told once per failure and the pane goes on.
    w.on_error = [](qzd::ViewDisplay& v) {
      std::cerr << "qzui: error " << v.last_error() << ": " << v.error_text() << "\n";
    };
    int r = w.open(file);
    if (r == 1) r = w.view().fit(&w.host(), 3403);
    if (r == 1) r = w.view().set_mouse_mode(qzd::kButton1, qzd::kMousePan);
    if (r != 1) {
      std::cerr << "qzui: " << file << ": error " << w.view().last_error() << ": " << w.view().error_text() << "\n";
      status = 1;
    } else {
      front.show_pane(w.handle());
      thread.SetFocus(w.handle());
      qt::ScriptedFront scripted(front, qt::shot_files(script_path));
      QObject::connect(&qapp.app, &QGuiApplication::lastWindowClosed, &front,
                       [&] { front.later([&] { thread.PostQuitMessage(0); }); });
      if (script) script->set_main_window(w.handle());
      if (script) scripted.attach(script, std::cout);
      else front.attach();
      thread.Run();
      w.DestroyWindow();
      front.sync();
      for (const std::string& f : scripted.failures()) std::cerr << "qzui: " << f << "\n";
    }
  }
  for (const std::string& e : script ? script->errors() : std::vector<std::string>{})
    std::cerr << "qzui: " << e << "\n";
  if (status == 0 && script && !script->errors().empty()) status = 1;
  ui::set_dialog_service(script ? static_cast<ui::DialogService*>(&boxes) : nullptr);
  return status;
}

// The image Open dialog (the custom file dialog) with FILE selected.
int open_dialog(const char* file, ui::UiThread& thread, const char* script_path) {
  (void)thread;  // the dialog's custom area is a window of this thread
  qt::Application qapp("qzui");
  qt::QtDialogService qt_boxes;
  ui::set_dialog_service(&qt_boxes);
  std::vector<std::string> shots = qt::shot_files(script_path);
  std::string failure;
  // A shot waits until the dialog has shown its folder for a while.
  QTimer poll;
  QElapsedTimer shown;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (shots.empty()) return;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QFileDialog*>(top);
      if (!d || !d->isVisible()) continue;
      if (!shown.isValid()) shown.start();
      if (shown.elapsed() < 700) return;
      if (!d->grab().save(QString::fromStdString(shots.front()), "PNG")) failure = "cannot write " + shots.front();
      poll.stop();
      d->reject();
      return;
    }
  });
  poll.start();
  app::CustomFileDialog dialog(
      0, [](const std::string& path) { return app::output_file_name("", path, "fix", true); },
      [](const std::string&, const std::string&) {});
  ui::FileDialogRequest request;
  request.title = ui::string_resource(697) ? ui::string_resource(697) : "Open Image";
  request.filter = "TIFF Files (*.tif)|*.tif|All Files (*.*)|*.*||";
  std::string path = file;
  request.initial_dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  request.file_name = path.substr(path.rfind('/') + 1);
  request.file_must_exist = true;
  dialog.Run(request);
  ui::set_dialog_service(nullptr);
  if (!failure.empty()) {
    std::cerr << "qzui: " << failure << "\n";
    return 1;
  }
  return 0;
}
#endif

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  // The script is read at start whatever the command.
  ui::UiThread thread;
  ui::ScriptDialogService boxes;
  std::unique_ptr<ui::ScriptDriver> script;
  if (const char* path = std::getenv("QZ_UI_SCRIPT"); path && *path) {
    script = std::make_unique<ui::ScriptDriver>(thread, boxes, std::cout);
    std::string error;
    if (!script->load_file(path, &error)) {
      std::cerr << "qzui: " << error << "\n";
      return 2;
    }
    ui::set_dialog_service(&boxes);
  } else {
    static ui::NoShowUiDialogService noshow(std::cerr);
    ui::set_dialog_service(&noshow);
  }
  int status;
  if (cmd == "name-template" && argc == 8) status = name_template(argv + 2);
  else if (cmd == "tiff-options" && argc == 3) {
    app::TiffOptions o;
    o.parse(argv[2]);
    std::cout << o.build() << "\n";
    status = 0;
  } else if (cmd == "ini" && argc >= 4) status = ini(argc - 2, argv + 2);
  else if (cmd == "sysinfo" && argc == 2) status = sysinfo();
  else if (cmd == "dialog" && argc == 3) status = dialog(argv[2], boxes, script.get());
#ifdef QZ_WITH_QT
  else if (cmd == "show" && argc == 3) status = show(argv[2], thread, boxes, script.get(), std::getenv("QZ_UI_SCRIPT"));
  else if (cmd == "pane" && argc == 3) status = pane(argv[2], thread, boxes, script.get(), std::getenv("QZ_UI_SCRIPT"));
  else if (cmd == "open-dialog" && argc == 3) status = open_dialog(argv[2], thread, std::getenv("QZ_UI_SCRIPT"));
#endif
  else status = usage();
  ui::set_dialog_service(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzui", argc, argv, run); }
