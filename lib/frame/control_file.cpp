/*
 * Holds a settings file in memory as a list of lines, looks up and replaces key=value lines inside
 * a bracketed section, and writes the whole list back. Lookups go from section header to key to
 * value text, and edits touch only the lines concerned, so the rest goes back unchanged apart from
 * a line end added to an unfinished last line. ctrl_read fills a settings record from these lines;
 * ctrl_write takes the lock, loads, edits and flushes, in that order.
 */
#include "lib/frame/control_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/base/file_guard.h"
#include "lib/frame/session.h"
#include "lib/base/settings_record.h"

namespace qz {
namespace {

// Folds ASCII letters only and ignores the locale; other bytes compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(line[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Since load splits after each newline, only the last line of a file can lack one.
bool ends_line(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// The line end of a line that has one.
const char* line_end_of(const std::string& line) {
  // The size test keeps a bare newline from being indexed before its start.
  return (line.size() >= 2 && line[line.size() - 2] == '\r') ? "\r\n" : "\n";
}

// The closing bracket is part of the match, so a search for [Clarvex] does not stop at [Clarvex2].
std::string header_of(std::string_view section) {
  std::string header(1, '[');
  header.append(section).append(1, ']');
  return header;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The control file opened for reading, without waiting for a pipe's
// writer (without one it reads as empty); null when it cannot be opened
// or is a regular file of more than ControlFile::kMaxBytes. Anything else
// (a pipe, a device such as /dev/null) is read up to kMaxBytes.
FILE* open_settings(const std::string& name) {
  const int fd = open_without_waiting(name.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool readable = ::fstat(fd, &st) == 0 && !(S_ISREG(st.st_mode) &&
                                                   static_cast<uint64_t>(st.st_size) > ControlFile::kMaxBytes);
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only when there is
  // no stream must it be closed here.
  FILE* f = readable ? ::fdopen(fd, "rb") : nullptr;
  if (!f) ::close(fd);
  return f;
}

// The control file's lock for a save: the old file, when there is one,
// held from before it is read until the new one is in its place, so that
// two saves of one file do not both start from the same old lines.
class SaveLock {
 public:
  explicit SaveLock(const char* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Opened without O_CREAT or O_TRUNC, so taking the lock neither makes nor empties the file.
      // O_NONBLOCK keeps a pipe without a reader from blocking the open.
      fd_ = ::open(name, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) {
        // No file (nothing to lock), or one this save may not write: the
        // save itself says so.
        ok_ = true;
        return;
      }
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ok_ = true;
        return;
      }
      if (!lock_whole_file(fd_)) return;
      // While this save waited, another may have renamed its new file over the name, leaving the
      // lock on the replaced one. Then the loop opens the name again; after 100 such rounds ok()
      // stays false.
      if (still_named(fd_, name)) {
        ok_ = true;
        return;
      }
      ::close(fd_);
      // Keeps the destructor from closing the same descriptor twice after the last attempt.
      fd_ = -1;
    }
  }
  ~SaveLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Leading decimal number ("%d" style: optional sign, then digits).
bool parse_leading_number(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t v = 0;
  // Unsigned arithmetic makes a number that is too long wrap instead of overflowing. Parsing stops
  // at the first non-digit, so "12ab" gives 12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint64_t>(text[i] - '0');
  if (negative) v = ~v + 1u;
  value = static_cast<int64_t>(v);
  return true;
}

// The characters of a value line after "key=" that keep accepts.
template <class Keep>
std::string value_text(const std::string& line, size_t key_size, Keep keep) {
  std::string out;
  // Starts past the "=", which is there because find_key matched the key together with it.
  for (size_t i = key_size + 1; i < line.size(); ++i) {
    if (keep(line[i])) out.push_back(line[i]);
  }
  return out;
}

}  // namespace

bool ControlFile::load(const std::string& name) {
  // The name is kept even when loading fails, so that a later flush can still create the file.
  name_ = name;
  lines_.clear();
  changed_ = false;
  File f(open_settings(name));
  if (!f) {
    set_last_error(QZ_ERR_UNREADABLE);
    return false;
  }
  std::string current;
  char buffer[4096];
  size_t n;
  size_t total = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    total += n;
    // Counted here as well, because a pipe reports no useful size and a file can grow after the
    // check at opening.
    if (total > kMaxBytes) {
      lines_.clear();
      set_last_error(QZ_ERR_UNREADABLE);
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      current.push_back(buffer[i]);
      if (buffer[i] == '\n') {
        lines_.push_back(std::move(current));
        current.clear();
      }
    }
  }
  // fread returns 0 at the end and on an error alike. Lines read before an error are dropped, so a
  // partial file is never taken for the whole.
  if (std::ferror(f.get())) {
    lines_.clear();
    set_last_error(QZ_ERR_UNREADABLE);
    return false;
  }
  if (!current.empty()) lines_.push_back(std::move(current));
  return true;
}

long ControlFile::find_section(std::string_view section) const {
  const std::string header = header_of(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (starts_with_ignoring_case(lines_[i], header)) return static_cast<long>(i);
  }
  return -1;
}

// A section runs to the next line whose first character is "[", or to the end of the file. An
// indented bracket does not end it.
size_t ControlFile::section_end(long header) const {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < lines_.size() && !(lines_[i].size() > 0 && lines_[i][0] == '[')) ++i;
  return i;
}

long ControlFile::find_key(long header, std::string_view key) const {
  // With the "=" in the prefix, a key does not match a longer key that starts the same way.
  const std::string prefix = std::string(key) + "=";
  const size_t end = section_end(header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (starts_with_ignoring_case(lines_[i], prefix)) return static_cast<long>(i);
  }
  return -1;
}

// The pointer leads into lines_, so it holds only until the next load or put.
const std::string* ControlFile::value_line(std::string_view section, std::string_view key) const {
  long header = find_section(section);
  if (header < 0) return nullptr;
  long at = find_key(header, key);
  return at < 0 ? nullptr : &lines_[static_cast<size_t>(at)];
}

std::string ControlFile::get_string(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
  const std::string* line = value_line(section, key);
  if (!line) return std::string(fallback);
  // Bytes from 0x80 up are negative as signed char and drop out too. Inner blanks also go, so
  // get_int reads "4 0" as 40.
  return value_text(*line, key.size(), [](char c) { return static_cast<signed char>(c) > 32; });
}

std::string ControlFile::get_raw(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  const std::string* line = value_line(section, key);
  if (!line) return std::string(fallback);
  return value_text(*line, key.size(), [](char c) { return c != '\r' && c != '\n'; });
}

int64_t ControlFile::get_int(std::string_view section, std::string_view key,
                             int64_t fallback) const {
  int64_t value = 0;
  return parse_leading_number(get_string(section, key, ""), value) ? value : fallback;
}

// SIZE_MAX is no line's index, so passing it skips the first test and takes the first line end
// found in the file.
std::string ControlFile::line_end_for(size_t index) const {
  if (index < lines_.size() && ends_line(lines_[index])) return line_end_of(lines_[index]);
  for (const std::string& l : lines_) {
    if (ends_line(l)) return line_end_of(l);
  }
  return "\n";
}

void ControlFile::terminate_last_line() {
  if (!lines_.empty() && !ends_line(lines_.back())) lines_.back() += line_end_for(SIZE_MAX);
}

void ControlFile::put_string(std::string_view section, std::string_view key,
                             std::string_view value) {
  long header = find_section(section);
  if (header < 0) {
    terminate_last_line();
    lines_.push_back(header_of(section) + line_end_for(SIZE_MAX));
    header = static_cast<long>(lines_.size()) - 1;
  }
  std::string line(key);
  line += '=';
  // A line break kept in the value would split it into a second line on the next load.
  for (char c : value) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  long at = find_key(header, key);
  if (at >= 0) {
    lines_[static_cast<size_t>(at)] = line + line_end_for(static_cast<size_t>(at));
  } else {
    // A new key goes just before the next header: with headers at 0 and 3 it is inserted at index
    // 3. Only at the end of the file can the line before it be unfinished.
    const size_t end = section_end(header);
    if (end == lines_.size()) terminate_last_line();
    lines_.insert(lines_.begin() + static_cast<long>(end), line + line_end_for(SIZE_MAX));
  }
  changed_ = true;
}

void ControlFile::put_int(std::string_view section, std::string_view key, int64_t value) {
  put_string(section, key, std::to_string(value));
}

int ControlFile::flush() {
  if (!changed_) return 0;
  if (!replace_file_with(name_, lines_)) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    return -1;
  }
  // Cleared only after a successful write, so a failed flush can be tried again.
  changed_ = false;
  return 0;
}

int ctrl_read(uint8_t* record, char* options, int size, const char* file_name) {
  ControlFile file;
  if (!file_name || !file.load(file_name)) {
    set_last_error(QZ_ERR_UNREADABLE);
    return -1;
  }
  uint8_t fresh[kSettingsRecordSize];
  settings_reset(fresh);
  // A key that is missing or has no number sets its field to 0, whatever settings_reset put there.
  for (const SettingsField& f : settings_fields())
    settings_set(fresh, f.id, file.get_int(kControlSection, f.key, 0));
  std::copy(fresh, fresh + kSettingsRecordSize, record);
  if (options && size > 0) {
    const std::string value = file.get_raw(kControlSection, "options", "");
    // One byte is kept for the terminator: a size of 10 holds at most 9 characters, and the rest
    // is cut off.
    const size_t n = std::min(value.size(), static_cast<size_t>(size) - 1);
    std::copy(value.data(), value.data() + n, options);
    options[n] = '\0';
  }
  return 0;
}

int ctrl_write(const uint8_t* record, const char* options, const char* file_name) {
  if (!file_name) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    return -1;
  }
  // Taken before the load and held until return, so it also covers the flush.
  SaveLock lock(file_name);
  if (!lock.ok()) {
    set_last_error(QZ_ERR_WRITE_FAILED);
    return -1;
  }
  ControlFile file;
  if (!file.load(file_name)) {
    // A file that exists but cannot be read would be replaced by the
    // section alone, losing everything else it holds.
    struct stat st {};
    // When stat fails too, the file counts as absent and the puts below build it from an empty
    // list.
    if (::stat(file_name, &st) == 0) {
      set_last_error(QZ_ERR_WRITE_FAILED);
      return -1;
    }
  }
  for (SettingsKey id : settings_write_order())
    file.put_int(kControlSection, settings_field(id).key, settings_get(record, id));
  file.put_string(kControlSection, "options", options ? options : "");
  return file.flush();
}

}  // namespace qz
