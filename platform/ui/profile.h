// Profile files: the program's settings, job files and its own profile are
// INI text files read and written with the usual private-profile calls.
//
// Reading rules: section and key names compare without regard to case; the
// first of duplicate keys wins (a section that appears twice is searched in
// file order); blanks around keys and values are trimmed and one pair of
// matching quotes around a value is removed; LF and CRLF lines are read.
// Every call reads the file afresh, so a change by another process is seen.
//
// Writing keeps every other line, comment and the order; a new key goes at
// the end of its section, a new section at the end of the file. The file is
// replaced through a complete temporary beside it and a rename, under a lock
// on its directory, so a crash or a second writer never loses a saved key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::ui {

// One INI text held in memory, line by line, as read.
class IniDocument {
 public:
  static IniDocument parse(std::string_view bytes);
  // The value of the first matching key, trimmed and unquoted.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Section names in file order, each once (first spelling).
  std::vector<std::string> sections() const;
  // Sets a key (see the writing rules). False on a name or value that the
  // file format cannot hold (line breaks, "]" in a section, "=" in a key).
  bool set(std::string_view section, std::string_view key, std::string_view value);
  std::string text() const;

 private:
  std::vector<std::string> lines_;
  std::string eol_ = "\n";
  bool final_eol_ = true;
};

// The integer rule: optional blanks, an optional sign and the leading
// digits; no digits gives 0. Saturates at the 32-bit limits.
int32_t profile_integer(std::string_view text);

// False with errno set when the file cannot be read for another reason than
// not existing; a missing file reads as empty.
bool read_profile_file(const std::string& path, std::string* bytes);
// Replaces the file's bytes through a temporary and a rename; refuses a path
// that is not a regular file. `edit` gets the current bytes and returns the
// new ones (or nothing to leave the file alone) under the directory lock.
bool update_profile_file(const std::string& path,
                         const std::function<std::optional<std::string>(const std::string&)>& edit);

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t def, const char* file);
// Copies the value (or `def` when the key or file is missing) into `out`,
// cut to size - 1 characters and terminated; returns the characters copied.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                 uint32_t size, const char* file);
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);
// The section names, each terminated, with one more terminator at the end.
// When they do not fit the list is cut and size - 2 is returned.
uint32_t GetPrivateProfileSectionNames(char* out, uint32_t size, const char* file);

std::string profile_string(const std::string& section, const std::string& key,
                           const std::string& def, const std::string& file);

// The program's own profile: QZ32_PROFILE when set, else
// $XDG_CONFIG_HOME/Clarvex/QZ32.ini (XDG_CONFIG_HOME defaulting to
// $HOME/.config). The environment is injected.
class AppProfile {
 public:
  using Env = std::function<const char*(const char*)>;
  explicit AppProfile(const Env& env);
  const std::string& path() const { return path_; }
  int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t def) const;
  std::string GetProfileString(const std::string& section, const std::string& key,
                               const std::string& def) const;
  bool WriteProfileInt(const std::string& section, const std::string& key, int32_t value);
  bool WriteProfileString(const std::string& section, const std::string& key,
                          const std::string& value);

 private:
  bool make_directory();
  std::string path_;
};

}  // namespace qz::ui
