// qzsettings: the settings editors from the command line, over the script
// backend (no display).
//
//   qzsettings record [KEY=VALUE...] [options=TEXT]
//       a record from control-file keys (others 0), loaded into the
//       settings and built again: every field as key=value in record
//       order, then options=..., then any message shown
//   qzsettings store [KEY=VALUE...] [options=TEXT]
//       the settings after loading: "id name current default min max"
//   qzsettings set ID VALUE
//       sets a setting of a fresh store: "ok" or "exception CODE"
//   qzsettings page NAME [SCRIPT LINE...]
//       one advanced or novice page, started from the fresh sheet's record,
//       driven by the script lines (one argument each); then the record
//       (novice pages: and the values the form view keeps) and every
//       message shown
//   qzsettings sheet FIRST [SCRIPT LINE...]
//       the sheet of all fifteen advanced pages opened on page FIRST (an
//       index among them), likewise
//   qzsettings show page|sheet ...    (built with Qt)
//       the same in real windows: the script's lines act on them and its
//       `shot FILE` lines grab the top window into PNG files; without
//       script lines it waits for a person
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/novice_pages.h"
#include "app/settings/settings_sheet.h"
#include "platform/ui/script.h"
#include "examples/tool_main.h"

#ifdef QZ_WITH_QT
#include "platform/qt/qt_scripted.h"
#endif

namespace {

using namespace qz::app;
namespace ui = qz::ui;

int usage() {
  std::cerr << "usage: qzsettings record [KEY=VALUE...] [options=TEXT]\n"
               "       qzsettings store [KEY=VALUE...] [options=TEXT]\n"
               "       qzsettings set ID VALUE\n"
               "       qzsettings page NAME [SCRIPT LINE...]\n"
               "       qzsettings sheet FIRST [SCRIPT LINE...]\n"
#ifdef QZ_WITH_QT
               "       qzsettings show page|sheet ...\n"
#endif
               ;
  return 2;
}

// KEY=VALUE words into a record and an option string.
bool parse_record(const std::vector<std::string>& args, SettingsRecord* r, std::string* options) {
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    if (eq == std::string::npos) {
      std::cerr << "qzsettings: not KEY=VALUE: " << a << "\n";
      return false;
    }
    std::string key = a.substr(0, eq), value = a.substr(eq + 1);
    if (key == "options") {
      *options = value;
      continue;
    }
    const RecordField* f = find_record_field(key);
    long long v = 0;
    if (!f) {
      std::cerr << "qzsettings: no such key: " << key << "\n";
      return false;
    }
    if (!parse_whole_int(value, &v) || v < -32768 || v > 65535) {
      std::cerr << "qzsettings: not a 16-bit number: " << a << "\n";
      return false;
    }
    r->set(f->key, static_cast<int>(v));
  }
  return true;
}

void print_record(const SettingsRecord& r, const std::string& options) {
  for (const RecordField& f : record_fields()) std::cout << f.name << "=" << r.get(f.key) << "\n";
  std::cout << "options=" << options << "\n";
}

void print_messages(const ui::ScriptDialogService& boxes) {
  for (const auto& b : boxes.boxes()) std::cout << "message: " << b.text << "\n";
}

int cmd_record(const std::vector<std::string>& args, bool store_only) {
  SettingsRecord r;
  std::string options;
  if (!parse_record(args, &r, &options)) return 2;
  ui::UiThread thread;
  ui::ScriptDialogService boxes;
  ui::set_dialog_service(&boxes);
  int rc = 0;
  try {
    CQZSetPS sheet;
    sheet.load(r, options);
    if (store_only) {
      const SettingsStore& s = sheet.store();
      for (int i = 0; i < s.count(); ++i) {
        std::int32_t id = s.id_at(i);
        std::cout << id << " " << s.name_at(i) << " ";
        if (s.get_long(kSelKind, id) == 2)
          std::cout << "'" << s.get_text(kSelCurrent, id) << "' '" << s.get_text(kSelDefault, id) << "' - -\n";
        else
          std::cout << s.get_long(kSelCurrent, id) << " " << s.get_long(kSelDefault, id) << " "
                    << s.get_long(kSelMinimum, id) << " " << s.get_long(kSelMaximum, id) << "\n";
      }
    } else {
      std::string out;
      SettingsRecord built = sheet.record(&out);
      print_record(built, out);
    }
  } catch (const SettingsError& e) {
    std::cout << "exception " << e.code() << "\n";
    rc = 1;
  }
  print_messages(boxes);
  ui::set_dialog_service(nullptr);
  return rc;
}

int cmd_set(const std::vector<std::string>& args) {
  long long id = 0;
  if (args.size() != 2 || !parse_whole_int(args[0], &id)) return usage();
  SettingsStore s;
  register_settings(s);
  try {
    long long v = 0;
    bool text = false;
    try {
      text = s.get_long(kSelKind, static_cast<std::int32_t>(id)) == 2;
    } catch (const SettingsError&) {
    }
    if (!text && parse_whole_int(args[1], &v) && v >= INT32_MIN && v <= INT32_MAX)
      s.set_long(kSelCurrent, static_cast<std::int32_t>(id), static_cast<std::int32_t>(v));
    else
      s.set_string(kSelCurrent, static_cast<std::int32_t>(id), args[1].c_str());
    std::cout << "ok\n";
  } catch (const SettingsError& e) {
    std::cout << "exception " << e.code() << "\n";
  }
  return 0;
}

// The form view of a novice page: it only has to be there.
class FormWindow : public ui::Window {};

#ifdef QZ_WITH_QT
// Real windows for a page or sheet: the script (when there is one) acts on
// them and takes its shots; without one a person answers.
struct QtFront {
  QtFront(ui::UiThread& t, const std::string& script)
      : front(t), scripted(front, qz::qt::shot_files_of_text(script)), has_script(!script.empty()) {
    if (!has_script) ui::set_dialog_service(&boxes);
  }
  void attach(ui::ScriptDriver& driver) {
    if (has_script) scripted.attach(&driver, std::cout);
    else front.attach();
  }
  qz::qt::Application app{"qzsettings"};
  qz::qt::QtUi front;
  qz::qt::QtDialogService boxes;
  qz::qt::ScriptedFront scripted;
  bool has_script;
};
#else
struct QtFront {
  QtFront(ui::UiThread&, const std::string&) {}
  void attach(ui::ScriptDriver&) {}
};
#endif

// Runs one advanced or novice page (`advanced`, `novice`: the index of the
// one to show, the other -1), or the whole advanced sheet opened on page
// `first` (both -1), from the fresh sheet's record under `script`; in real
// windows when `show` is set.
int run_pages(int advanced, int novice, int first, const std::string& script, bool show) {
  ui::UiThread thread;
  ui::ScriptDialogService boxes;
  ui::set_dialog_service(&boxes);
  ui::ScriptDriver driver(thread, boxes, std::cout);
  std::string error;
  if (!driver.load_text(script, &error)) {
    std::cerr << "qzsettings: " << error << "\n";
    ui::set_dialog_service(nullptr);
    return 2;
  }
  // (made before the models' windows, so that it outlives them)
  std::unique_ptr<QtFront> qt;
  if (show) qt = std::make_unique<QtFront>(thread, script);
  // The fresh sheet's record and option words.
  std::string options;
  SettingsRecord start;
  {
    CQZSetPS fresh;
    start = fresh.record(&options);
  }
  if (novice < 0) {
    CQZSetPS sheet("Settings", 0, false, first);
    sheet.load(start, options);
    if (advanced >= 0) sheet.add_page(advanced);
    if (qt) qt->attach(driver);
    else driver.attach();
    sheet.run();
    thread.SetIdleSource(nullptr);
    std::string out;
    SettingsRecord r = sheet.record(&out);
    print_record(r, out);
  } else {
    FormWindow form;
    form.Create(0, "form", 400, 300);
    PlainNoviceHost host;
    host.record = start;
    host.main = form.handle();
    auto page = make_novice_page(novice, host);
    ui::PropertySheet sheet(page->spec().caption);
    sheet.AddPage(page.get());
    sheet.Create(form.handle());
    driver.set_main_window(form.handle());
#ifdef QZ_WITH_QT
    if (qt) {
      // The front end is the idle source; it ends when the script has
      // run, the sheet is closed or no window is left.
      qt->attach(driver);
      for (thread.PumpPending(); !sheet.ended() && qt->front.idle();) thread.PumpPending();
      thread.SetIdleSource(nullptr);
    }
#endif
    if (!qt)
      while (driver.step()) thread.PumpPending();
    print_record(host.record, options);
    const NoviceKept& k = host.kept;
    std::cout << "linekind=" << k.line_kind << "\nautorotate=" << k.auto_rotate << "\nblob=" << k.blob
              << "\nblobsize=" << k.blob_size << "\ndotmatrix=" << k.dot_matrix << "\ndotstrength=" << k.dot_strength
              << "\n";
  }
  for (const std::string& e : driver.errors()) std::cerr << e << "\n";
  bool shots_failed = false;
#ifdef QZ_WITH_QT
  if (qt)
    for (const std::string& f : qt->scripted.failures()) {
      std::cerr << "qzsettings: " << f << "\n";
      shots_failed = true;
    }
#endif
  print_messages(boxes);
  ui::set_dialog_service(nullptr);
  return driver.errors().empty() && !shots_failed ? 0 : 1;
}

// The script of the arguments after the first: one line each.
std::string script_of(const std::vector<std::string>& args) {
  std::string script;
  for (size_t k = 1; k < args.size(); ++k) script += args[k] + "\n";
  return script;
}

int cmd_page(const std::vector<std::string>& args, bool show) {
  if (args.empty()) return usage();
  const std::string& name = args[0];
  int advanced = -1, novice = -1;
  for (int i = 0; i < kAdvancedPageCount; ++i)
    if (name == advanced_page_spec(i).name) advanced = i;
  for (int i = 0; i < kNovicePageCount; ++i)
    if (name == novice_page_name(i)) novice = i;
  if (advanced < 0 && novice < 0) {
    std::cerr << "qzsettings: no such page: " << name << "\n";
    return 2;
  }
  return run_pages(advanced, novice, 0, script_of(args), show);
}

int cmd_sheet(const std::vector<std::string>& args, bool show) {
  long long first = 0;
  if (args.empty() || !parse_whole_int(args[0], &first) || first < 0 || first > 1000) return usage();
  return run_pages(-1, -1, static_cast<int>(first), script_of(args), show);
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "record") return cmd_record(args, false);
  if (cmd == "store") return cmd_record(args, true);
  if (cmd == "set") return cmd_set(args);
  if (cmd == "page") return cmd_page(args, false);
  if (cmd == "sheet") return cmd_sheet(args, false);
#ifdef QZ_WITH_QT
  if (cmd == "show" && !args.empty()) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "page") return cmd_page(rest, true);
    if (args[0] == "sheet") return cmd_sheet(rest, true);
  }
#endif
  return usage();
}

}  // namespace

int main(int argc, char** argv) { return qz_tools::run_main("qzsettings", argc, argv, run); }
