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
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/settings/novice_pages.h"
#include "app/settings/settings_sheet.h"
#include "platform/ui/script.h"

namespace {

using namespace qz::app;
namespace ui = qz::ui;

int usage() {
  std::cerr << "usage: qzsettings record [KEY=VALUE...] [options=TEXT]\n"
               "       qzsettings store [KEY=VALUE...] [options=TEXT]\n"
               "       qzsettings set ID VALUE\n"
               "       qzsettings page NAME [SCRIPT LINE...]\n";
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

int cmd_page(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& name = args[0];
  std::string script;
  for (size_t k = 1; k < args.size(); ++k) script += args[k] + "\n";
  int advanced = -1, novice = -1;
  for (int i = 0; i < kAdvancedPageCount; ++i)
    if (name == advanced_page_spec(i).name) advanced = i;
  for (int i = 0; i < kNovicePageCount; ++i)
    if (name == novice_page_name(i)) novice = i;
  if (advanced < 0 && novice < 0) {
    std::cerr << "qzsettings: no such page: " << name << "\n";
    return 2;
  }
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
  // The fresh sheet's record and option words.
  std::string options;
  SettingsRecord start;
  {
    CQZSetPS fresh;
    start = fresh.record(&options);
  }
  if (advanced >= 0) {
    CQZSetPS sheet;
    sheet.load(start, options);
    sheet.add_page(advanced);
    driver.attach();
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
    while (driver.step()) thread.PumpPending();
    print_record(host.record, options);
    const NoviceKept& k = host.kept;
    std::cout << "linekind=" << k.line_kind << "\nautorotate=" << k.auto_rotate << "\nblob=" << k.blob
              << "\nblobsize=" << k.blob_size << "\ndotmatrix=" << k.dot_matrix << "\ndotstrength=" << k.dot_strength
              << "\n";
  }
  for (const std::string& e : driver.errors()) std::cerr << e << "\n";
  print_messages(boxes);
  ui::set_dialog_service(nullptr);
  return driver.errors().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "record") return cmd_record(args, false);
  if (cmd == "store") return cmd_record(args, true);
  if (cmd == "set") return cmd_set(args);
  if (cmd == "page") return cmd_page(args);
  return usage();
}
