// The control file: a profile-style text file whose section "Clarvex"
// holds the settings record as key=value lines and the persistent option
// string under the key "options". Every line the library does not own
// (comments, blank lines, other sections, other keys) is kept as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

constexpr const char* kControlSection = "Clarvex";

// One control file held in memory as its lines, each with its line end.
// Lines and values may be of any length; a file of up to kMaxBytes.
class ControlFile {
 public:
  // The most bytes a control file is read to: no settings file comes near
  // it, and a pipe or device that goes on without end fills no memory.
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  // Reads the file (a pipe too: its open waits for no writer, and without
  // one it reads as empty). False (last error QZ_ERR_UNREADABLE) when it
  // cannot be read or holds more than kMaxBytes: the table stays empty,
  // gets return their defaults and puts build the file from nothing.
  bool load(const std::string& name);

  // The key's value with every byte of code 32 or less (read as a signed
  // byte) removed; the default when the section or the key is missing.
  std::string get_string(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // The value as written, without its line end (CR and LF removed).
  std::string get_raw(std::string_view section, std::string_view key,
                      std::string_view fallback) const;
  // The leading decimal number of the cleaned value, wrapping modulo 2^64;
  // the default when the value is empty or does not begin with a number.
  int64_t get_int(std::string_view section, std::string_view key, int64_t fallback) const;

  // Replaces the key's first line in the section, or adds one at the end
  // of the section (adding the section at the end of the file when it is
  // missing). Line ends in the value become blanks.
  void put_string(std::string_view section, std::string_view key, std::string_view value);
  void put_int(std::string_view section, std::string_view key, int64_t value);

  // Writes the lines back when something changed: 0, or -1 with last
  // error QZ_ERR_WRITE_FAILED. The new file is written and synced beside
  // the old one and renamed over it, so the file is the old one or the new
  // one after a failure or a crash; without the right to make a file in
  // its directory the write is refused and the file stays as it was. A
  // device or a pipe is written as it is.
  int flush();

 private:
  // Index of the section header line, or -1.
  long find_section(std::string_view section) const;
  // Index of the key's line within the section starting after header, or -1.
  long find_key(long header, std::string_view key) const;
  // Index where the section starting after header ends.
  size_t section_end(long header) const;
  const std::string* value_line(std::string_view section, std::string_view key) const;
  // The line end new lines get: the one the file already uses.
  std::string line_end_for(size_t index) const;
  // Gives the last line a line end before something is appended.
  void terminate_last_line();

  std::string name_;
  std::vector<std::string> lines_;
  bool changed_ = false;
};

// The settings record (230 bytes) and the option string from and to a
// control file. ctrl_read: 0; -1 with QZ_ERR_UNREADABLE when the file cannot be read
// (record and buffer untouched). ctrl_write: 0; -1 with QZ_ERR_WRITE_FAILED, also for a
// file that exists but cannot be read or may not be written (it is left
// as it was). A save locks the file (file_guard.h) from its read to its
// replacement; one that waits past the lock wait fails.
int ctrl_read(uint8_t* record, char* options, int size, const char* file_name);
int ctrl_write(const uint8_t* record, const char* options, const char* file_name);

}  // namespace qz
