/*
 * Collects facts about the running process, its processing library, the kernel and memory, and
 * turns them into the texts of a three-page sheet. Gathering fills a plain struct, the formatting
 * functions read only that struct, and the sheet's constructor puts their results into its pages.
 * A source that cannot be read leaves its fields at their defaults, which the formatters turn into
 * fallback wording or zeros.
 */
#include "app/shell/system_info.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/ui/strings.h"

namespace qz::app {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// The first whole number in `s` from `pos`, moving `pos` past it.
long next_number(const std::string& s, size_t* pos) {
  while (*pos < s.size() && (s[*pos] < '0' || s[*pos] > '9')) ++*pos;
  // The bound checked before each digit stops the number at nine digits, so it fits even a 32-bit
  // long. Further digits stay unread at `pos`.
  long v = 0;
  bool any = false;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9' && v < 100000000) {
    v = v * 10 + (s[(*pos)++] - '0');
    any = true;
  }
  return any ? v : 0;
}

// Rounds up by adding one byte less than a megabyte before dividing: 1048576 bytes give 1, 1048577
// give 2, and 0 stays 0.
long megabytes(std::uint64_t bytes) {
  return static_cast<long>((bytes + 0xFFFFF) / (std::uint64_t{1} << 20));
}

}  // namespace

SystemFacts gather_system_facts() {
  SystemFacts f;
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure returns -1 and leaves the path empty.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) f.module_path.assign(path, static_cast<size_t>(n));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // A mapping's address and permission columns come before its path, so the text from the first
    // slash on is the path.
    size_t at = line.find('/');
    if (at != std::string::npos && line.find("libQz40m32.so", at) != std::string::npos) {
      f.library_path = line.substr(at);
      break;
    }
  }
  if (!f.library_path.empty()) {
    char real[4096];
    // Resolving symbolic links can lead from a plain .so name to the versioned file: a real name
    // ending in ".so.4.1" gives "4.1". Without such a suffix the version stays empty.
    if (::realpath(f.library_path.c_str(), real)) {
      std::string r = real;
      size_t so = r.rfind(".so.");
      if (so != std::string::npos) f.library_version = r.substr(so + 4);
    }
  }
  struct utsname u;
  if (::uname(&u) == 0) {
    f.sysname = u.sysname;
    f.release = u.release;
    f.version = u.version;
  }
  struct sysinfo si;
  if (::sysinfo(&si) == 0) {
    // The kernel counts memory in blocks of mem_unit bytes; widening before the multiplication
    // keeps large totals from overflowing where long has 32 bits.
    f.physical_bytes = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    f.available_bytes = static_cast<std::uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
  }
  // The kernel's own estimate of available memory, when it gives one.
  std::ifstream meminfo("/proc/meminfo");
  while (std::getline(meminfo, line))
    if (line.rfind("MemAvailable:", 0) == 0) {
      // The figure is in units of 1024 bytes and replaces the free-plus-buffers sum set above.
      size_t pos = 0;
      f.available_bytes = static_cast<std::uint64_t>(next_number(line, &pos)) * 1024;
    }
  return f;
}

std::string crlf_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The check looks at the input, not the output, so "a\n\nb" becomes "a\r\n\r\nb" while an
    // existing "\r\n" is left alone.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string files_page_text(const SystemFacts& f) {
  std::string s = "Current Executable:  " + f.module_path;
  // The limit includes the 21 characters of the label, leaving 979 for the path.
  if (s.size() > 1000) s.resize(1000);
  return s;
}

std::string library_info_text(const SystemFacts& f) {
  std::string info = "Qz40m32 processing library\n";
  if (f.library_path.empty()) {
    info += "Not loaded\n";
  } else {
    info += f.library_path + "\n";
    info += "Version " + (f.library_version.empty() ? std::string("unknown") : f.library_version) + "\n";
  }
  return crlf_text(info);
}

std::string operating_system_text(const SystemFacts& f) {
  // The three calls share `pos`, each resuming where the last stopped: "5.15.0-91" yields 5, 15
  // and 0. A release with fewer numbers gives 0 for the rest.
  size_t pos = 0;
  long major = next_number(f.release, &pos);
  long minor = next_number(f.release, &pos);
  long build = next_number(f.release, &pos);
  char buf[256];
  std::string s = f.sysname.empty() ? "Unknown operating system" : f.sysname;
  std::snprintf(buf, sizeof buf, " %ld.%ld", major, minor);
  s += buf;
  std::snprintf(buf, sizeof buf, "\r\n   Build %ld", build);
  s += buf;
  s += "\r\n   " + f.version;
  std::snprintf(buf, sizeof buf, "\r\nPhysical Memory: %ldMB", megabytes(f.physical_bytes));
  s += buf;
  std::snprintf(buf, sizeof buf, "\r\nAvailable Memory: %ldMB", megabytes(f.available_bytes));
  s += buf;
  return s;
}

namespace {

// A page showing fixed texts in its controls when it is first shown.
class TextPage : public ui::PropertyPage {
 public:
  TextPage(DialogTemplate t, std::vector<std::pair<int, std::string>> texts, int caret_id = 0)
      : PropertyPage(std::move(t)), texts_(std::move(texts)), caret_id_(caret_id) {}

 protected:
  // Ids without a control on the page are skipped. The default caret id of 0 leaves the carets
  // alone unless a text is listed under id 0.
  bool OnInitDialog() override {
    for (const auto& [id, text] : texts_)
      if (ui::Control* c = GetDlgItem(id)) {
        c->SetWindowText(text);
        if (id == caret_id_) c->pos = static_cast<int>(text.size());  // the caret at the end
      }
    return PropertyPage::OnInitDialog();
  }

 private:
  std::vector<std::pair<int, std::string>> texts_;
  int caret_id_;
};

}  // namespace

SystemInfoSheet::SystemInfoSheet(const SystemFacts& facts, ui::HWND owner)
    : PropertySheet("System Information", owner, /*hide_apply=*/true) {
  const char* version = ui::string_resource(2012);
  // The texts are formatted here and stored in the pages, so `facts` is not needed after
  // construction.
  files_ = std::make_unique<TextPage>(
      DialogTemplate{9139, "Files", 250, 120, {{1100, ControlKind::Edit, "", {5, 5, 240, 100}, false, true}}},
      std::vector<std::pair<int, std::string>>{{1100, files_page_text(facts)}}, 1100);
  versions_ = std::make_unique<TextPage>(
      DialogTemplate{9140, "Version Numbers", 250, 120,
                     {{1101, ControlKind::Static, "", {5, 5, 240, 10}},
                      {1102, ControlKind::Edit, "", {5, 20, 240, 90}, false, true}}},
      std::vector<std::pair<int, std::string>>{{1101, version ? version : ""},
                                               {1102, library_info_text(facts)}});
  system_ = std::make_unique<TextPage>(
      DialogTemplate{9141, "Operating System", 250, 120,
                     {{1103, ControlKind::Edit, "", {5, 5, 240, 100}, false, true}}},
      std::vector<std::pair<int, std::string>>{{1103, operating_system_text(facts)}});
  AddPage(files_.get());
  AddPage(versions_.get());
  AddPage(system_.get());
}

SystemInfoSheet::~SystemInfoSheet() {
  // The windows are destroyed while the page objects still exist; the members are released only
  // after this body ends.
  for (ui::PropertyPage* p : {files_.get(), versions_.get(), system_.get()}) p->DestroyWindow();
  DestroyWindow();
}

}  // namespace qz::app
