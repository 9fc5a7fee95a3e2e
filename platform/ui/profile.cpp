/*
 * Reads and edits INI text kept as a list of lines, and saves it by replacing the whole file. A
 * read loads the file, parses it and searches the lines; a missing file, section or key ends in
 * the caller's default. A write runs the same parse inside update_profile_file, which holds a lock
 * on the directory from the read to the rename, so the edit works on the latest saved bytes.
 * AppProfile settles its path once, when constructed, and hands its calls on to the same
 * functions, making the path's directories before a write.
 */
#include "platform/ui/profile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "examples/file_beside.h"

namespace qz::ui {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Unlike blank(), this also drops carriage returns, so a stray one at either end does not become
// part of a name or value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, so the bytes go through
    // unsigned char first.
    unsigned char x = a[i], y = b[i];
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// A section header's name, or nothing for another line.
std::optional<std::string_view> header_name(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  // The name ends at the first ']' and what follows is ignored: "[Main] x" gives "Main". Without a
  // ']' the rest of the line is the name.
  size_t end = t.find(']');
  if (end != std::string_view::npos) t = t.substr(0, end);
  return trim(t);
}

bool comment(std::string_view line) {
  std::string_view t = trim(line);
  return !t.empty() && t.front() == ';';
}

// A key line's key and raw value, or nothing.
bool key_line(std::string_view line, std::string_view* key, std::string_view* value) {
  // Comments and headers are ruled out first because either may hold an '=': ";a=1" is not a key
  // line.
  if (comment(line) || header_name(line)) return false;
  // The first '=' splits the line, so a value may hold more of them: "a=b=c" gives key "a" and
  // value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = trim(line.substr(0, eq));
  *value = trim(line.substr(eq + 1));
  return !key->empty();
}

std::string unquote(std::string_view v) {
  // The size check keeps a lone quote from matching itself as both ends.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return std::string(v);
}

bool has_break(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// Tells apart the temporaries of threads in one process; the process id in the name does so
// between processes.
std::atomic<unsigned> temp_counter{0};

}  // namespace

IniDocument IniDocument::parse(std::string_view bytes) {
  IniDocument doc;
  size_t pos = 0;
  bool eol_known = false;
  doc.final_eol_ = bytes.empty() || bytes.back() == '\n';
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    size_t text_end = end;
    bool crlf = text_end > pos && bytes[text_end - 1] == '\r';
    if (crlf) --text_end;
    // The first line break decides the style that text() writes for the whole document.
    // "[A]\r\nx=1" gives the lines "[A]" and "x=1", with eol_ as CRLF and final_eol_ false, so the
    // text comes back unchanged.
    if (!eol_known && nl != std::string_view::npos) {
      doc.eol_ = crlf ? "\r\n" : "\n";
      eol_known = true;
    }
    doc.lines_.emplace_back(bytes.substr(pos, text_end - pos));
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
  }
  return doc;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
  bool inside = false;
  std::string_view k, v;
  // The loop does not stop where a matching section ends, since a later header of the same name
  // turns `inside` on again. Keys above the first header belong to no section and are not found.
  for (const std::string& line : lines_) {
    if (auto name = header_name(line)) {
      inside = same_name(*name, trim(section));
    } else if (inside && key_line(line, &k, &v) && same_name(k, trim(key))) {
      return unquote(v);
    }
  }
  return std::nullopt;
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> names;
  for (const std::string& line : lines_) {
    auto name = header_name(line);
    if (!name) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || same_name(n, *name);
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

bool IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  // Refuses what would read back as something else: a line break would split the entry into two
  // lines, a ']' would end the section name early, an '=' would end the key early, and a leading
  // '[' or ';' would turn the key into a header or a comment.
  if (section.empty() || key.empty() || has_break(section) || has_break(key) || has_break(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      key.front() == '[' || key.front() == ';' || key.front() == '#')
    return false;
  std::string new_line = std::string(key) + "=" + std::string(value);
  bool inside = false;
  size_t last_content = 0;  // the line after which a new key of the section goes
  bool found_section = false;
  std::string_view k, v;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = header_name(lines_[i])) {
      // Only the first section of that name is edited. If the key stands only in a later one, the
      // new line goes into the first, where get() meets it before the old one.
      if (inside) break;  // end of the first matching section
      inside = same_name(*name, section);
      if (inside) {
        found_section = true;
        last_content = i;
      }
      continue;
    }
    if (!inside) continue;
    if (key_line(lines_[i], &k, &v) && same_name(k, key)) {
      // k points into the line being replaced; the right side is built as a separate string before
      // the assignment, so the view is still valid when read. The key keeps the spelling it has in
      // the file.
      lines_[i] = std::string(k) + "=" + std::string(value);
      return true;
    }
    // Blank lines do not move the mark, so a new key lands above the gap before the next section:
    // with "[A]", "x=1", "", "[B]" the mark is 1 and the key is inserted at 2.
    if (!trim(lines_[i]).empty()) last_content = i;
  }
  if (found_section) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_content) + 1, new_line);
    return true;
  }
  // A blank line sets the new section off from the text above; an empty document, or one already
  // ending in a blank line, gets none.
  if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
  lines_.push_back("[" + std::string(section) + "]");
  lines_.push_back(new_line);
  final_eol_ = true;
  return true;
}

std::string IniDocument::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || final_eol_) out += eol_;
  }
  return out;
}

int32_t profile_integer(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Holding v at 2147483648 keeps a long run of digits from overflowing 64 bits. That is one
    // above INT32_MAX because its negative is INT32_MIN: "-2147483649" gives -2147483648, while
    // the positive case is brought down to 2147483647 below.
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

bool read_profile_file(const std::string& path, std::string* bytes) {
  bytes->clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here; this way the open
  // returns and the file type check refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, and the caller is to see the one from read.
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so each round goes on from where the last one
    // stopped.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file a path names, following symbolic links, so that the rename
// replaces the file and not the link; a link that leads nowhere yet is
// followed to where it leads, and the new file is made there.
std::string resolved(const std::string& given) {
  // Given a null buffer, realpath allocates the result, which has to be freed here. It fails for a
  // path that does not exist yet.
  if (char* real = ::realpath(given.c_str(), nullptr)) {
    std::string r = real;
    std::free(real);
    return r;
  }
  return qz_tools::link_end(given);
}

}  // namespace

// `edit` runs with the lock held, so it must not update a profile in the same directory itself:
// that call would open the directory anew and wait for this lock without end.
bool update_profile_file(const std::string& given,
                         const std::function<std::optional<std::string>(const std::string&)>& edit) {
  std::string path = resolved(given);
  size_t slash = path.rfind('/');
  // "/a.ini" gives "/", "x/a.ini" gives "x", and a bare "a.ini" gives ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  // Writers of any profile file in this directory take turns, so that each
  // edits the bytes the previous one saved.
  while (::flock(dir_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(dir_fd);
      return false;
    }
  }
  bool ok = false;
  std::string old_bytes;
  struct stat st;
  // A missing file is accepted: `edit` then gets empty bytes, and there is no old mode to carry
  // over.
  bool exists = ::stat(path.c_str(), &st) == 0;
  if ((!exists || S_ISREG(st.st_mode)) && read_profile_file(path, &old_bytes)) {
    std::optional<std::string> next = edit(old_bytes);
    if (!next) {
      // Leaving the file alone counts as success, so a caller whose edit can refuse has to keep
      // its own flag, as WritePrivateProfileString does with `valid`.
      ok = true;
    } else {
      // The name's first 64 bytes: a file name may be as long as the
      // system allows, and the temporary's would then be longer.
      std::string tmp = dir + "/." + name.substr(0, 64) + "." + std::to_string(::getpid()) + "-" +
                        std::to_string(temp_counter++) + ".qztmp";
      // A new file gets the usual mode less the umask; a replaced one keeps its own.
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        // No sync: the rename makes the new bytes whole or absent for any
        // process, and a settings save of many keys must stay quick.
        bool written =
            write_all(fd, *next) && (!exists || ::fchmod(fd, st.st_mode & 07777) == 0);
        // close comes first in the expression so that it runs even after a failed write; an error
        // it reports also keeps the old file in place.
        written = ::close(fd) == 0 && written;
        if (written && ::rename(tmp.c_str(), path.c_str()) == 0) {
          ok = true;
        } else {
          ::unlink(tmp.c_str());
        }
      }
    }
  }
  ::flock(dir_fd, LOCK_UN);
  ::close(dir_fd);
  return ok;
}

namespace {

std::optional<std::string> read_value(const char* section, const char* key, const char* file) {
  std::string bytes;
  if (!section || !key || !file || !read_profile_file(file, &bytes)) return std::nullopt;
  return IniDocument::parse(bytes).get(section, key);
}

uint32_t copy_out(const std::string& s, char* out, uint32_t size) {
  if (!out || size == 0) return 0;
  // `size` counts the terminator: "hello" into 4 bytes gives "hel" and returns 3.
  uint32_t n = s.size() < size ? static_cast<uint32_t>(s.size()) : size - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t def, const char* file) {
  std::optional<std::string> v = read_value(section, key, file);
  // The default stands in only for a missing value; a key whose text has no leading digits gives
  // 0.
  return v ? profile_integer(*v) : def;
}

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                 uint32_t size, const char* file) {
  std::optional<std::string> v = read_value(section, key, file);
  return copy_out(v ? *v : std::string(def ? def : ""), out, size);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
  if (!section || !key || !value || !file) return false;
  bool valid = true;
  bool ok = update_profile_file(file, [&](const std::string& bytes) -> std::optional<std::string> {
    IniDocument doc = IniDocument::parse(bytes);
    valid = doc.set(section, key, value);
    if (!valid) return std::nullopt;
    return doc.text();
  });
  return ok && valid;
}

uint32_t GetPrivateProfileSectionNames(char* out, uint32_t size, const char* file) {
  if (!out || size == 0) return 0;
  std::string bytes;
  std::vector<std::string> names;
  if (file && read_profile_file(file, &bytes)) names = IniDocument::parse(bytes).sections();
  std::string list;
  for (const std::string& n : names) list += n + '\0';
  if (list.size() + 1 <= size) {
    std::memcpy(out, list.data(), list.size());
    out[list.size()] = '\0';
    return static_cast<uint32_t>(list.size());
  }
  // One byte has room for a single terminator only, and size - 2 would wrap around as an unsigned
  // number.
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  // Names "A" and "Bc" make a list of 5 bytes and need 6. With size 5, the 3 bytes "A",
  // terminator, "B" are copied, two terminators follow and 3 is returned.
  std::memcpy(out, list.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

std::string profile_string(const std::string& section, const std::string& key,
                           const std::string& def, const std::string& file) {
  std::optional<std::string> v = read_value(section.c_str(), key.c_str(), file.c_str());
  return v ? *v : def;
}

AppProfile::AppProfile(const Env& env) {
  const char* own = env("QZ32_PROFILE");
  // A variable that is set but empty counts as not set, here and for the two below.
  if (own && *own) {
    path_ = own;
    return;
  }
  const char* xdg = env("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = env("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  path_ = base + "/Clarvex/QZ32.ini";
}

bool AppProfile::make_directory() {
  // Starting at 1 skips a leading slash. "/a/b/c.ini" makes "/a" and then "/a/b"; the part after
  // the last slash is the file and is not made.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path_.find('/', pos);
    if (pos == std::string::npos) break;
    std::string dir = path_.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    ++pos;
  }
  return true;
}

int32_t AppProfile::GetProfileInt(const std::string& section, const std::string& key,
                                  int32_t def) const {
  return GetPrivateProfileInt(section.c_str(), key.c_str(), def, path_.c_str());
}

std::string AppProfile::GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& def) const {
  return profile_string(section, key, def, path_);
}

bool AppProfile::WriteProfileInt(const std::string& section, const std::string& key,
                                 int32_t value) {
  return WriteProfileString(section, key, std::to_string(value));
}

bool AppProfile::WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value) {
  return make_directory() &&
         WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), path_.c_str());
}

}  // namespace qz::ui
