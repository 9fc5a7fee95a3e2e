// The system information sheet (9148): the program's path, the version
// numbers of the program and of the processing library, and the operating
// system with its memory. The facts are gathered once and injected, so the
// texts can be checked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/property_sheet.h"

namespace qz::app {

struct SystemFacts {
  std::string module_path;      // the running program
  std::string library_path;     // the loaded libQz40m32.so, empty when none
  std::string library_version;  // from its file name, empty when unknown
  std::string sysname, release, version;  // uname
  std::uint64_t physical_bytes = 0;
  std::uint64_t available_bytes = 0;
};

SystemFacts gather_system_facts();

// "Current Executable:  " and the path, up to 1000 characters in all.
std::string files_page_text(const SystemFacts& f);
// The library heading and information text, each newline given a carriage
// return before it where it has none.
std::string library_info_text(const SystemFacts& f);
// "<system> <major>.<minor>", "\r\n   Build <n>", "\r\n   <version>",
// "\r\nPhysical Memory: <n>MB", "\r\nAvailable Memory: <n>MB" (megabytes
// rounded up).
std::string operating_system_text(const SystemFacts& f);
// Adds a CR before every LF that has none.
std::string crlf_text(const std::string& text);

class SystemInfoSheet : public ui::PropertySheet {
 public:
  explicit SystemInfoSheet(const SystemFacts& facts, ui::HWND owner = 0);
  ~SystemInfoSheet() override;
  ui::PropertyPage& files() { return *files_; }
  ui::PropertyPage& versions() { return *versions_; }
  ui::PropertyPage& system() { return *system_; }

 private:
  std::unique_ptr<ui::PropertyPage> files_, versions_, system_;
};

}  // namespace qz::app
