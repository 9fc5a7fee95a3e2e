/*
 * Keeps longs, strings and blobs under slash-separated paths in a table file, on top of a storage
 * engine. A call such as Read, Write or MoveValue turns its path into an absolute one ending in
 * '/', and then works through thin wrappers that ask the engine and turn its faults into raised
 * errors. Reads go along a chain of fallback paths and end in a default hook; writes first create
 * an absent value and its parent directories. OpenStore sets the mode and the current directory
 * that relative paths start from. CloseStore commits the session, and destruction commits or
 * undoes it.
 */
#include "lib/forms/store/table_store.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "lib/base/file_guard.h"

namespace qz {
namespace {

// A chain of fallback paths longer than this is taken as a loop.
constexpr int kMaxFallbacks = 1000;

GrowString text_of(const char* s) {
  GrowString t(kTextGrowStep);
  t.assign_text(s);
  return t;
}

GrowString text_of(const std::string& s) { return text_of(s.c_str()); }

// Drops the trailing '/' of a resolved path ("/" stays "").
std::string without_slash(const GrowString& resolved) {
  std::string s = resolved.c_str();
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The kinds are character codes, not small numbers. The 0 for an unknown kind is a refusal mark
// that CreateValueOfKind tests before it calls the engine.
int32_t kind_to_type(int32_t kind) {
  switch (kind) {
    case '2': return kEntryLong;
    case '3': return kEntryString;
    case '4': return kEntryBlob;
    default: return 0;
  }
}

// Ascending by unsigned bytes up to the NUL; equal names keep their order.
void sort_names(NameList& list) {
  for (int32_t i = 1; i < list.count(); ++i) {
    // The names before i are already in order when a pass starts, and the new one sinks by swaps
    // with its neighbour: c, a, b becomes a, c, b and then a, b, c. The strict > is what keeps
    // equal names from changing places.
    for (int32_t j = i; j > 0 && std::strcmp(list[j - 1].c_str(), list[j].c_str()) > 0; --j) {
      GrowString t(list[j]);
      list[j].assign(list[j - 1]);
      list[j - 1].assign(t);
    }
  }
}

// Checks the names under directory path (depth levels down) before a move
// touches anything: a name that is empty or holds "/" cannot have come from
// the store's own writes, and as a path it would lead back to the directory
// (or elsewhere), so the file is damaged (4415).
void check_tree_names(TableStore& store, const std::string& path, int depth) {
  // Bounds the recursion, so a directory that leads back into itself ends in an error instead of
  // exhausting the stack. The first call passes 0.
  if (depth > kStoreMaxDepth) raise_error(kErrNotStoreFile);
  NameList values, directories;
  store.ListValuesInDirectory(path.c_str(), values);
  store.ListDirectoriesInDirectory(path.c_str(), directories);
  // Both lists are checked before the descent below, so a bad directory name is never built into a
  // path.
  for (NameList* list : {&values, &directories}) {
    for (int32_t i = 0; i < list->count(); ++i) {
      const char* n = (*list)[i].c_str();
      if (n[0] == 0 || std::strchr(n, '/') != nullptr) raise_error(kErrNotStoreFile);
    }
  }
  for (int32_t i = 0; i < directories.count(); ++i) {
    // The path comes in without a trailing '/', so "/a" and the name "b" give "/a/b".
    check_tree_names(store, path + "/" + directories[i].c_str(), depth + 1);
  }
}

}  // namespace

TableStore::TableStore() = default;

TableStore::~TableStore() {
  if (open_ != 0) trace(0, "CloseStore()\n");
  // Destroyed while an exception unwinds past it: the operation failed,
  // and the session's writes are undone. Otherwise destruction closes, as
  // CloseStore does (a failure of the commit cannot be raised here; the
  // writes are then undone).
  if (std::uncaught_exceptions() > unwinding_at_open_) {
    engine_.abandon();
  } else {
    engine_.close();
  }
  open_ = 0;
  // Comes last because the trace call at the top may itself have opened the stream. It is null
  // when nothing was ever traced.
  if (trace_stream_) std::fclose(trace_stream_);
}

// ---- Failures ----------------------------------------------------------------

void TableStore::raise_fault(int32_t code) {
  // The engine's own fault outranks the caller's code, which is used only when the fault is none
  // of these four. A failed write on a damaged file thus reports kErrNotStoreFile, not
  // kErrStoreWrite. The cases have no break, so this relies on raise_error not returning.
  switch (engine_.fault()) {
    case StoreFault::Damaged: raise_error(kErrNotStoreFile);
    case StoreFault::ReadFailed: raise_error(kErrStoreRead);
    case StoreFault::WriteFailed:
    case StoreFault::NoSpace: raise_error(kErrStoreWrite);
    default: raise_error(code);
  }
}

// After an engine test that gives 0 for "no": damage and failed reads are
// no answer and raise.
void TableStore::check_damage() {
  const StoreFault f = engine_.fault();
  // The code passed on is never the deciding one, since raise_fault has a fixed error for both of
  // these faults.
  if (f == StoreFault::Damaged || f == StoreFault::ReadFailed) raise_fault(kErrNotStoreFile);
}

void TableStore::trace(int32_t above, const char* format, ...) {
  // A message appears only when the level is greater than its number: those traced with 0 need
  // level 1, those with 5 need level 6.
  if (trace_level_ <= above) return;
  // With tracing on and no file name set, the traced operation itself fails. OpenStore traces
  // before it changes any state, so the store is still closed then.
  if (trace_name_.text_length() == 0) raise_error(kErrTraceName);
  if (!trace_stream_) {
    // Opened at the first message and in append mode, so earlier content of the file stays.
    // SetProperty closes the stream when the name changes, and the next message opens the new file
    // here.
    trace_stream_ = std::fopen(trace_name_.c_str(), "a");
    if (!trace_stream_) raise_error(kErrTraceOpen);
  }
  char line[4096];
  va_list args;
  va_start(args, format);
  // Cuts a message to 4095 characters and a NUL. The length written is measured with strlen
  // because the return value here would be the uncut length, which can exceed the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fwrite(line, 1, std::strlen(line), trace_stream_);
}

// ---- Engine operations -----------------------------------------------------

void TableStore::CloseTable() { engine_.close(); }

void TableStore::OpenTable(const char* name, int32_t mode) {
  // The hook runs only on the result 1. When the call comes from OpenStore, open_ and the current
  // directory are already set, so the hook can use the store, and an exception from it undoes the
  // opening.
  if (engine_.open(name, mode != 0) == 1) OnFileCreated();
}

// The engine takes offset and length before the buffer, unlike this method. A negative count
// raises, but a short one is handed back, so a caller that needs all the bytes must compare, as
// read_value_bytes does.
int32_t TableStore::ReadHandleAt(StoreValueHandle* handle, void* buffer, int32_t offset, int32_t length) {
  const int32_t n = engine_.read_handle(handle, offset, length, buffer);
  if (n < 0) raise_fault(kErrStoreRead);
  return n;
}

int32_t TableStore::ReadHandle(StoreValueHandle* handle, void* buffer, int32_t length) {
  return ReadHandleAt(handle, buffer, 0, length);
}

int32_t TableStore::HandleSize(StoreValueHandle* handle) { return engine_.handle_size(handle); }

int32_t TableStore::ReadPathAt(const char* path, void* buffer, int32_t offset, int32_t length) {
  const int32_t n = engine_.read_at_path(path, offset, length, buffer);
  // WrongType is singled out so that the caller can tell a value of another kind from a failed
  // read.
  if (n < 0) raise_fault(engine_.fault() == StoreFault::WrongType ? kErrValueKind : kErrStoreRead);
  return n;
}

int32_t TableStore::ReadPath(const char* path, void* buffer, int32_t length) {
  return ReadPathAt(path, buffer, 0, length);
}

// Gives 0 when no long can be read, which looks the same as a stored 0. Use GetLongChecked where
// the difference matters.
int32_t TableStore::GetLong(const char* path) {
  int32_t value = 0;
  if (engine_.get_long_at_path(path, &value) != 0) {
    check_damage();
    return 0;
  }
  return value;
}

void TableStore::WriteHandleAt(StoreValueHandle* handle, const void* buffer, int32_t offset, int32_t length) {
  if (engine_.write_handle(handle, offset, length, buffer) != 0) {
    raise_fault(engine_.fault() == StoreFault::WrongType ? kErrValueKind : kErrStoreWrite);
  }
}

void TableStore::WriteHandleString(StoreValueHandle* handle, const char* text) {
  if (engine_.write_handle_string(handle, text) != 0) {
    raise_fault(engine_.fault() == StoreFault::WrongType ? kErrValueKind : kErrStoreWrite);
  }
}

void TableStore::SetHandleLong(StoreValueHandle* handle, int32_t value) {
  if (engine_.set_handle_long(handle, value) != 0) {
    raise_fault(engine_.fault() == StoreFault::WrongType ? kErrValueKind : kErrStoreWrite);
  }
}

void TableStore::WritePathAt(const char* path, const void* buffer, int32_t offset, int32_t length) {
  if (engine_.write_at_path(path, offset, length, buffer) != 0) {
    const StoreFault f = engine_.fault();
    // This choice covers only the faults that raise_fault does not map itself; damage and failed
    // reads or writes still get their own errors.
    raise_fault(f == StoreFault::WrongType ? kErrValueKind
                : f == StoreFault::BadArgument || f == StoreFault::Missing ? kErrStoreMissing
                                                                           : kErrStoreWrite);
  }
}

void TableStore::WritePathString(const char* path, const char* text) {
  if (engine_.write_string_at_path(path, text) != 0) {
    const StoreFault f = engine_.fault();
    raise_fault(f == StoreFault::WrongType ? kErrValueKind
                : f == StoreFault::Missing ? kErrStoreMissing
                                           : kErrStoreWrite);
  }
}

void TableStore::SetPathLong(const char* path, int32_t value) {
  if (engine_.set_long_at_path(path, value) != 0) {
    const StoreFault f = engine_.fault();
    raise_fault(f == StoreFault::WrongType ? kErrValueKind
                : f == StoreFault::Missing ? kErrStoreMissing
                                           : kErrStoreWrite);
  }
}

// Never returns null: failure raises. The caller owns the handle and must pass it to
// CloseValueHandle on every way out, exceptions included.
StoreValueHandle* TableStore::OpenValueHandle(const char* path, int32_t caller_word) {
  StoreValueHandle* h = engine_.open_handle(path, caller_word);
  if (!h) raise_fault(kErrNoValueHandle);
  return h;
}

void TableStore::CloseValueHandle(StoreValueHandle* handle) { engine_.close_handle(handle); }

// Sets found to 1 for a long that was read, even if it is 0, and to 0 when there is none. Damage
// and failed reads raise instead of counting as not found.
int32_t TableStore::GetLongChecked(const char* path, int32_t* found) {
  int32_t value = 0;
  *found = engine_.get_long_at_path(path, &value) == 0 ? 1 : 0;
  if (!*found) check_damage();
  return *found ? value : 0;
}

void TableStore::CreateValueOfKind(const char* path, int32_t kind) {
  const int32_t type = kind_to_type(kind);
  if (type == 0) raise_error(kErrValueKind);
  if (engine_.create_entry(path, type, 1) != 0) raise_fault(kErrStoreMissing);
}

void TableStore::DeleteValueEntry(const char* path) {
  // The engine call is the same one that removes directories, so nothing here tells the two apart.
  // DeleteValue asks IsValue first for that reason.
  if (engine_.remove(path) != 0) raise_fault(kErrNoSuchValue);
}

void TableStore::CreateDirectoryEntry(const char* path, int32_t capacity) {
  if (engine_.create_entry(path, kEntryDirectory, capacity) != 0) raise_fault(kErrStoreMissing);
}

void TableStore::DeleteDirectoryEntry(const char* path) {
  if (engine_.remove(path) != 0) raise_fault(kErrStoreMissing);
}

int32_t TableStore::GetHandleProperty(int32_t id, StoreValueHandle* handle) {
  if (id != kValueSize) raise_error(kErrStoreMissing);
  return engine_.handle_size(handle);
}

void TableStore::SetHandleProperty(int32_t id, StoreValueHandle* handle, int32_t value) {
  if (id != kValueSize) raise_error(kErrStoreMissing);
  // The engine is addressed by the handle's path, and the size kept in the handle is changed only
  // after it succeeds. On a failure the handle still shows the old size.
  if (engine_.set_size_at_path(handle->path.c_str(), value) != 0) raise_fault(kErrStoreMissing);
  handle->size = value;
}

void TableStore::list_names(const char* path, NameList& list, bool directories) {
  std::vector<StoreEntry> slots;
  if (engine_.list(path, &slots) != 0) raise_fault(kErrStoreMissing);
  for (const StoreEntry& e : slots) {
    // The value types are taken as one unbroken range from kEntryLong to kEntryBlob. An entry
    // whose type is neither in it nor kEntryDirectory appears in neither listing.
    const bool wanted = directories ? e.type == kEntryDirectory : (e.type >= kEntryLong && e.type <= kEntryBlob);
    if (wanted) list.Append(e.name);
  }
  // Names are appended and then the whole list is sorted, including anything the caller left in
  // it. This is why callers that reuse a list set its count to 0 first.
  sort_names(list);
}

void TableStore::ListValueNames(const char* path, NameList& list) { list_names(path, list, false); }

void TableStore::ListDirectoryNames(const char* path, NameList& list) { list_names(path, list, true); }

int32_t TableStore::IsDirectory(const char* path) {
  const int32_t r = engine_.is_directory(path);
  // A 0 can also mean that the lookup failed, so the fault is checked before it is passed on as
  // "no".
  if (r == 0) check_damage();
  return r;
}

int32_t TableStore::RenameEntry(const char* path, const char* new_path) {
  // Two kinds of failure are kept apart: storage trouble raises, while any other refusal by the
  // engine comes back as -1 for the caller to test.
  if (engine_.rename(path, new_path) == 0) return 0;
  const StoreFault f = engine_.fault();
  if (f == StoreFault::Damaged || f == StoreFault::ReadFailed || f == StoreFault::WriteFailed ||
      f == StoreFault::NoSpace) {
    raise_fault(kErrStoreWrite);
  }
  return -1;
}

int32_t TableStore::IsValue(const char* path) {
  const int32_t r = engine_.is_value(path);
  if (r == 0) check_damage();
  return r;
}

// ---- Hooks -------------------------------------------------------------------

void TableStore::OnFileCreated() {}
// The empty path ends the chain in find_value, so without an override a read tries just the path
// it was given.
void TableStore::NextFallbackPath(const GrowString&, GrowString& next) { next.assign_text(""); }
// In this and the hooks below, 0 means there is no default, and the read that asked raises
// kErrStoreMissing. DefaultLong must return exactly 1 to be accepted; for the others any nonzero
// result will do.
int32_t TableStore::DefaultBlob(const GrowString&, GrowString&) { return 0; }
int32_t TableStore::DefaultBinary(const GrowString&, void*, int32_t, int32_t) { return 0; }
int32_t TableStore::DefaultString(const GrowString&, GrowString&) { return 0; }
int32_t TableStore::DefaultStringBuffer(const GrowString&, char*, int32_t) { return 0; }
int32_t TableStore::DefaultLong(const GrowString&, int32_t*) { return 0; }

// ---- Paths -------------------------------------------------------------------

namespace {

// Whether an absolute path is already in resolved form but for, perhaps,
// its trailing '/': no "." or ".." component (Resolve then only adds the '/').
bool resolves_as_is(const char* path) {
  if (!path || path[0] != '/') return false;
  for (const char* c = path; *c; ++c) {
    // Only whole components count: "/a/./b" and "/a/.." are turned down, while "/a/.b", "/a/..b"
    // and "/a/..." pass. The tests stop at the first mismatch, so none of them reads beyond the
    // closing NUL.
    if (c[0] == '/' && c[1] == '.' && (c[2] == '/' || c[2] == 0 || (c[2] == '.' && (c[3] == '/' || c[3] == 0)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The result is absolute and ends in '/'. Resolving such a result again just copies it, which lets
// the methods here hand resolved paths to one another freely.
GrowString TableStore::Resolve(const char* path) const {
  if (resolves_as_is(path)) {
    const size_t n = std::strlen(path);
    GrowString t(kTextGrowStep);
    // (A path too long to hold gives assign_text's error.)
    if (path[n - 1] == '/' || n >= static_cast<size_t>(INT32_MAX) - 2) {
      t.assign_text(path);
    } else {
      // Two more than the text: one for the added '/' and one for the NUL. For "/a" n is 2 and the
      // size is 4.
      t.set_size(static_cast<int32_t>(n + 2));
      std::memcpy(t.data(), path, n);
      t.data()[n] = '/';
      t.data()[n + 1] = '\0';
    }
    return t;
  }
  // A null path counts as an empty one and so stands for the current directory.
  std::string p = path ? path : "";
  if (p.empty() || p[0] != '/') {
    std::string base = current_.text_length() > 0 ? current_.c_str() : "/";
    if (base.back() != '/') base += '/';
    p = base + p;
  }
  // Has to come before the searches below, which look for components with a '/' on both sides; a
  // final "." or ".." would otherwise be missed.
  if (p.back() != '/') p += '/';
  // Erasing two characters leaves the second '/', so "/a/./b/" becomes "/a/b/". This runs before
  // the test for a leading "..", so that "/./../a" is refused just as "/../a" is.
  for (size_t at; (at = p.find("/./")) != std::string::npos;) p.erase(at, 2);
  // Only a path that starts with ".." is refused. One that climbs too far later on stops at the
  // root: "/a/../../b/" becomes "/../b/" in the loop below and then "/b/".
  if (p.compare(0, 4, "/../") == 0) raise_error(kErrPathAboveRoot);
  for (size_t at; (at = p.find("/../")) != std::string::npos;) {
    // Remove "/.." and the component before it; at the root, only "/..".
    const size_t before = at == 0 ? 0 : p.rfind('/', at - 1);
    // For "/x/a/../b/", at is 4 and before is 2, so five characters, "/a/..", go and "/x/b/" is
    // left.
    p.erase(before, at + 3 - before);
  }
  return text_of(p);
}

// The path that holds the value (empty when none does); last is the last
// path tried.
GrowString TableStore::find_value(const GrowString& resolved, bool is_long, GrowString& last) {
  // For a chain "/a/", "/b/", empty with no value at either path, the result is empty and last is
  // "/b/", which is the path the default hooks are then asked about.
  GrowString candidate(resolved);
  last.assign(candidate);
  for (int tries = 0;; ++tries) {
    if (candidate.text_length() == 0) return candidate;
    int32_t found = 0;
    if (is_long) {
      // A long is looked for by reading it, so a path where no long can be read is passed over for
      // the next fallback.
      GetLongChecked(candidate.c_str(), &found);
    } else {
      found = IsValue(candidate.c_str());
    }
    if (found) return candidate;
    // The count starts at 0 and is tested after the lookup, so 1001 paths are tried before the
    // chain is given up as a loop.
    if (tries >= kMaxFallbacks) raise_error(kErrStoreMissing);
    last.assign(candidate);
    GrowString next(kTextGrowStep);
    // What the hook gives is used as it stands, without Resolve, so an override has to supply a
    // complete path.
    NextFallbackPath(candidate, next);
    candidate.assign(next);
  }
}

// ---- Open and close ----------------------------------------------------------

void TableStore::OpenStore(const char* name, int32_t mode) {
  if (open_ != 0) raise_error(kErrStoreOpen);
  if (!name) raise_error(kErrStoreOpen);
  if (mode == 0) {
    trace(0, "OpenStore('%s', Read-Only)\n", name);
  } else if (mode == 1) {
    trace(0, "OpenStore('%s', Read/Write)\n", name);
  } else {
    trace(0, "OpenStore('%s', %ld)\n", name, static_cast<long>(mode));
  }
  // The slashes are changed only in the name kept by the store; OpenTable gets the name as the
  // caller wrote it.
  std::string stored = name;
  std::replace(stored.begin(), stored.end(), '\\', '/');
  file_name_.assign_text(stored.c_str());
  mode_ = mode;
  current_.assign_text("/");
  open_ = 1;
  // Remembers how many exceptions were already in flight. A store used inside a destructor during
  // unwinding sees 1 here and 1 at its own destruction, so it still commits; only a higher count
  // at destruction means that its own work failed.
  unwinding_at_open_ = std::uncaught_exceptions();
  try {
    OpenTable(name, mode);
  } catch (...) {
    // Undoes whatever was begun, including writes made by OnFileCreated, and lets a later
    // OpenStore pass the check at the top.
    engine_.abandon();
    open_ = 0;
    throw;
  }
}

void TableStore::CloseStore() {
  trace(0, "CloseStore()\n");
  // Both are asked because OpenTable can open the engine directly, leaving open_ at 0. Closing
  // when neither is open does nothing, so a second call is harmless.
  if (open_ == 0 && !engine_.is_open()) return;
  // Cleared before the commit, so the store counts as closed even when the commit fails and
  // raises.
  open_ = 0;
  if (engine_.close() != 0) raise_error(kErrStoreWrite);
}

// ---- Reads -------------------------------------------------------------------

int32_t TableStore::Read(const char* path) {
  const GrowString resolved = Resolve(path);
  GrowString last(kTextGrowStep);
  const GrowString at = find_value(resolved, true, last);
  int32_t value = 0;
  if (at.text_length() == 0) {
    if (DefaultLong(last, &value) != 1) raise_error(kErrStoreMissing);
  } else {
    value = GetLong(at.c_str());
  }
  trace(5, "Read('%s') = %ld\n", resolved.c_str(), static_cast<long>(value));
  return value;
}

void TableStore::Read(const char* path, char* buffer, int32_t length) {
  const GrowString resolved = Resolve(path);
  if (!buffer && length > 0) raise_error(kErrStoreMissing);
  GrowString last(kTextGrowStep);
  const GrowString at = find_value(resolved, false, last);
  if (at.text_length() == 0) {
    // An override must leave a NUL-terminated text in the buffer, since the trace below prints it
    // as a string.
    if (DefaultStringBuffer(last, buffer, length) == 0) raise_error(kErrStoreMissing);
  } else if (length > 0) {
    // The bytes are read aside first, so a failed read leaves the caller's buffer as it was, and
    // only the text and its NUL are copied. With length 8 and a stored "abc" plus NUL, at most 7
    // bytes are read, k is 3 and buffer[3] gets the NUL. With length 0 the value must still exist,
    // but nothing is written.
    std::vector<char> bytes(static_cast<size_t>(length));
    const int32_t n = ReadPath(at.c_str(), bytes.data(), length - 1);
    const void* nul = std::memchr(bytes.data(), 0, static_cast<size_t>(n));
    const size_t k = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes.data()) : static_cast<size_t>(n);
    std::memcpy(buffer, bytes.data(), k);
    buffer[k] = '\0';
  }
  trace(5, "Read('%s', &Value, %ld) = '%s'\n", resolved.c_str(), static_cast<long>(length),
        length > 0 ? buffer : "");
}

int32_t TableStore::Read(const char* path, void* buffer, int32_t offset, int32_t length) {
  const GrowString resolved = Resolve(path);
  if (!buffer && length > 0) raise_error(kErrStoreMissing);
  GrowString last(kTextGrowStep);
  const GrowString at = find_value(resolved, false, last);
  // Stays at the full requested length when a default is used; only a real read replaces it with
  // the count actually read.
  int32_t n = length;
  if (at.text_length() == 0) {
    if (DefaultBinary(last, buffer, offset, length) == 0) raise_error(kErrStoreMissing);
  } else {
    n = ReadPathAt(at.c_str(), buffer, offset, length);
  }
  trace(5, "Read('%s', &Value, %ld, %ld) = binary data\n", resolved.c_str(), static_cast<long>(offset),
        static_cast<long>(length));
  return n;
}

// Takes over the handle and closes it on success and on failure, so callers can pass the result of
// OpenValueHandle straight in and must not close it again. Longs are refused, since their content
// is not a run of bytes here.
GrowString TableStore::read_value_bytes(StoreValueHandle* h) {
  GrowString bytes(kTextGrowStep);
  try {
    if (h->kind == '2') raise_error(kErrValueKind);
    const int32_t size = GetHandleProperty(kValueSize, h);
    // A recorded size the file cannot hold is damage, found before
    // anything is allocated for it.
    if (size < 0 || size > engine_.file_size()) raise_error(kErrNotStoreFile);
    bytes.set_size(size);
    // The size was just asked for, so fewer bytes than that is an error and not a short value.
    if (ReadHandle(h, bytes.data(), size) < size) raise_error(kErrStoreRead);
  } catch (...) {
    CloseValueHandle(h);
    throw;
  }
  CloseValueHandle(h);
  return bytes;
}

void TableStore::Read(const char* path, GrowString& text) {
  const GrowString resolved = Resolve(path);
  GrowString last(kTextGrowStep);
  const GrowString at = find_value(resolved, false, last);
  if (at.text_length() == 0) {
    if (DefaultString(last, text) == 0) raise_error(kErrStoreMissing);
  } else {
    GrowString bytes = read_value_bytes(OpenValueHandle(at.c_str(), 0));
    const int32_t n = bytes.length();
    // Equal lengths mean that no NUL was found within the bytes: a 3-byte "abc" grows to 4, while
    // "abc" with its NUL has lengths 3 and 4 and is left alone. An empty value becomes a single
    // NUL.
    if (bytes.text_length() == n) {  // a value without its NUL gets one
      bytes.set_size(n + 1);
      bytes.data()[n] = '\0';
    }
    text.assign(bytes);
  }
  trace(5, "Read('%s', &Value, String ) = '%s'\n", resolved.c_str(), text.c_str());
}

void TableStore::ReadBytes(const char* path, GrowString& bytes) {
  const GrowString resolved = Resolve(path);
  GrowString last(kTextGrowStep);
  const GrowString at = find_value(resolved, false, last);
  if (at.text_length() == 0) {
    if (DefaultBlob(last, bytes) == 0) raise_error(kErrStoreMissing);
  } else {
    // The bytes are handed over at their exact stored length, with no NUL added, unlike the text
    // form of Read.
    bytes.assign(read_value_bytes(OpenValueHandle(at.c_str(), 0)));
  }
  trace(5, "Read('%s', &Value, ???? ) = blob\n", resolved.c_str());
}

// ---- Writes ------------------------------------------------------------------

void TableStore::Write(const char* path, int32_t value) {
  const GrowString resolved = Resolve(path);
  trace(5, "Write('%s', %ld)\n", resolved.c_str(), static_cast<long>(value));
  // The kind matters only if the value is absent. An existing value of another kind is left as it
  // is, and the setter below then reports the mismatch as kErrValueKind.
  create_necessary(resolved, '2');
  SetPathLong(resolved.c_str(), value);
}

void TableStore::Write(const char* path, const char* text) {
  const GrowString resolved = Resolve(path);
  trace(5, "Write('%s', '%s')\n", resolved.c_str(), text ? text : "");
  create_necessary(resolved, '3');
  WritePathString(resolved.c_str(), text ? text : "");
}

void TableStore::Write(const char* path, const void* buffer, int32_t offset, int32_t length) {
  const GrowString resolved = Resolve(path);
  trace(5, "Write('%s', binary data, %ld, %ld)\n", resolved.c_str(), static_cast<long>(offset),
        static_cast<long>(length));
  // Tested before create_necessary, so a refused call does not leave a new empty value or new
  // directories behind.
  if (offset < 0 || length < 0 || (!buffer && length > 0)) raise_error(kErrStoreMissing);
  create_necessary(resolved, '4');
  WritePathAt(resolved.c_str(), buffer, offset, length);
}

void TableStore::WriteBytes(const char* path, const GrowString& bytes) {
  const GrowString resolved = Resolve(path);
  if (IsValue(resolved.c_str())) {
    StoreValueHandle* h = OpenValueHandle(resolved.c_str(), 0);
    try {
      // A long keeps its value: writing bytes over it is refused.
      if (h->kind == '2') raise_error(kErrValueKind);
      // Drops the old content first. Write only puts bytes in from offset 0, so without this, 4
      // bytes written over 10 could leave the last 6 in place.
      SetHandleProperty(kValueSize, h, 0);
    } catch (...) {
      CloseValueHandle(h);
      throw;
    }
    CloseValueHandle(h);
  }
  // If the value did not exist, Write creates it as a blob; an existing string value is not
  // recreated and keeps its kind.
  Write(resolved.c_str(), bytes.data(), 0, bytes.length());
}

void TableStore::CreateValue(const char* path, int32_t kind) { create_value(Resolve(path), kind); }

void TableStore::create_value(const GrowString& resolved, int32_t kind) {
  // An unknown kind is traced by its number here and refused afterwards in CreateValueOfKind.
  switch (kind) {
    case '2': trace(5, "CreateValue('%s', long)\n", resolved.c_str()); break;
    case '3': trace(5, "CreateValue('%s', string)\n", resolved.c_str()); break;
    case '4': trace(5, "CreateValue('%s', BLOB)\n", resolved.c_str()); break;
    default: trace(5, "CreateValue('%s', %ld)\n", resolved.c_str(), static_cast<long>(kind)); break;
  }
  CreateValueOfKind(resolved.c_str(), kind);
}

void TableStore::DeleteValue(const char* path) {
  const GrowString resolved = Resolve(path);
  trace(5, "DeleteValue('%s')\n", resolved.c_str());
  if (!IsValue(resolved.c_str())) raise_error(kErrNoSuchValue);
  DeleteValueEntry(resolved.c_str());
}

void TableStore::CreateDirectory(const char* path, int32_t capacity) {
  const GrowString resolved = Resolve(path);
  trace(5, "CreateDirectory('%s')\n", resolved.c_str());
  CreateDirectoryTree(resolved.c_str(), capacity);
}

void TableStore::CreateDirectoryTree(const char* path, int32_t capacity) {
  const GrowString resolved = Resolve(path);
  trace(5, "CreateDirectoryTree('%s')\n", resolved.c_str());
  const std::string full = without_slash(resolved);
  // Creates the missing levels from the top down, since a directory needs its parent. For "/a/b/c"
  // the prefixes are "/a" and "/a/b", and the full path follows after the loop. Starting at 1
  // skips the leading '/'. Levels already there are kept, so capacity applies only to new ones.
  for (size_t at = full.find('/', 1); at != std::string::npos; at = full.find('/', at + 1)) {
    const std::string prefix = full.substr(0, at);
    if (!IsDirectory(prefix.c_str())) CreateDirectoryEntry(prefix.c_str(), capacity);
  }
  if (!full.empty() && !IsDirectory(full.c_str())) CreateDirectoryEntry(full.c_str(), capacity);
}

void TableStore::CreateNecessary(const char* path, int32_t kind) { create_necessary(Resolve(path), kind); }

void TableStore::create_necessary(const GrowString& resolved, int32_t kind) {
  trace(5, "ValueExists('%s')\n", resolved.c_str());
  if (IsValue(resolved.c_str())) return;
  trace(5, "CreateNecessary('%s')\n", resolved.c_str());
  const std::string full = without_slash(resolved);
  // For "/a/b" the parent is "/a". For "/b" it is empty, which stands for the root, and that needs
  // no creating.
  const std::string parent = full.substr(0, full.rfind('/') == std::string::npos ? 0 : full.rfind('/'));
  if (!parent.empty() && !IsDirectory(parent.c_str())) CreateDirectoryTree(parent.c_str(), 1);
  create_value(resolved, kind);
}

void TableStore::delete_directory(const GrowString& resolved, int depth) {
  if (depth > kStoreMaxDepth) raise_error(kErrNotStoreFile);
  if (!IsDirectory(resolved.c_str())) return;
  const std::string dir = resolved.c_str();
  NameList names;
  ListValueNames(resolved.c_str(), names);
  // Goes from the last name to the first: with three names i is 2, 1, 0. The names were copied out
  // beforehand, so removing entries does not disturb the walk.
  for (int32_t i = names.count(); i-- > 0;) {
    const std::string value = dir + names[i].c_str();
    trace(5, "DeleteValue('%s')\n", value.c_str());
    DeleteValueEntry(value.c_str());
  }
  names.SetCount(0);
  ListDirectoryNames(resolved.c_str(), names);
  for (int32_t i = names.count(); i-- > 0;) {
    // The '/' is added because the next level joins its own names directly onto this path.
    delete_directory(text_of(dir + names[i].c_str() + "/"), depth + 1);
  }
  // The directory itself goes last, when its values and subdirectories have been removed.
  DeleteDirectoryEntry(resolved.c_str());
}

// A damaged tree (shared runs, loops) is refused before anything changes,
// rather than found part way down a walk by paths.
void TableStore::check_tree(const GrowString& resolved) {
  // A missing path is not treated as damage here; the callers have their own test for that.
  if (engine_.check_tree(resolved.c_str()) != 0 && engine_.fault() != StoreFault::Missing) {
    raise_fault(kErrNotStoreFile);
  }
}

void TableStore::DeleteDirectory(const char* path) {
  const GrowString resolved = Resolve(path);
  trace(5, "DeleteDirectory('%s')\n", resolved.c_str());
  // Deleting a directory that is not there does nothing, whereas DeleteValue raises for an absent
  // value.
  if (!IsDirectory(resolved.c_str())) return;
  check_tree(resolved);
  delete_directory(resolved, 0);
}

void TableStore::ListValuesInDirectory(const char* path, NameList& list) {
  const GrowString resolved = Resolve(path);
  trace(5, "ListValuesInDirectory('%s')\n", resolved.c_str());
  if (IsDirectory(resolved.c_str())) ListValueNames(resolved.c_str(), list);
}

void TableStore::ListDirectoriesInDirectory(const char* path, NameList& list) {
  const GrowString resolved = Resolve(path);
  trace(5, "ListDirectoriesInDirectory('%s')\n", resolved.c_str());
  if (IsDirectory(resolved.c_str())) ListDirectoryNames(resolved.c_str(), list);
}

int32_t TableStore::DirectoryExists(const char* path) {
  const GrowString resolved = Resolve(path);
  trace(5, "DirectoryExists('%s')\n", resolved.c_str());
  return IsDirectory(resolved.c_str());
}

int32_t TableStore::ValueExists(const char* path) {
  const GrowString resolved = Resolve(path);
  trace(5, "ValueExists('%s')\n", resolved.c_str());
  return IsValue(resolved.c_str());
}

int32_t TableStore::RenameDirectory(const char* path, const char* new_path) {
  const GrowString from = Resolve(path);
  const GrowString to = Resolve(new_path);
  trace(5, "RenameDirectory('%s' to '%s' )\n", from.c_str(), to.c_str());
  // Gives 0 on success and -1 when the engine refuses, so the caller has to look at the result;
  // only storage trouble raises.
  return RenameEntry(from.c_str(), to.c_str());
}

void TableStore::MoveValue(const char* path, const char* new_path) {
  const GrowString from = Resolve(path);
  const GrowString to = Resolve(new_path);
  trace(5, "MoveValue('%s' to '%s')\n", from.c_str(), to.c_str());
  // Needed because the last step deletes the source: moving a value onto itself would otherwise
  // destroy it.
  if (from.equals(to)) return;
  StoreValueHandle* h = OpenValueHandle(from.c_str(), 0);
  // Copied out because the handle is closed before the value is read. Opening it also makes a
  // missing source fail before the destination is touched.
  const char kind = h->kind;
  CloseValueHandle(h);
  // The source goes only once the destination holds the value.
  switch (kind) {
    case '2': Write(to.c_str(), Read(from.c_str())); break;
    case '3': {
      GrowString text(kTextGrowStep);
      Read(from.c_str(), text);
      Write(to.c_str(), text.c_str());
      break;
    }
    case '4': {
      GrowString bytes(kTextGrowStep);
      ReadBytes(from.c_str(), bytes);
      // WriteBytes rather than Write, so a longer value already at the destination is emptied
      // before the new bytes go in.
      WriteBytes(to.c_str(), bytes);
      break;
    }
    default: raise_error(kErrStoreMoveKind);
  }
  DeleteValue(from.c_str());
}

void TableStore::move_directory(const GrowString& from, const GrowString& to, int depth) {
  if (depth > kStoreMaxDepth) raise_error(kErrNotStoreFile);
  const std::string a = without_slash(from);
  const std::string b = without_slash(to);
  if (a == b) return;
  // Refuses a move into the directory's own subtree, where the copy would become part of what is
  // being walked. The test for '/' keeps neighbours apart: from "/x", "/x/y" is refused but "/xy"
  // is allowed.
  if (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/') raise_error(kErrStoreMissing);
  if (a.empty()) raise_error(kErrStoreMissing);  // the root into a subdirectory of itself
  // An existing destination is kept, so the moved content is merged into it, and values of the
  // same name and kind are overwritten.
  CreateDirectoryTree(b.c_str(), 1);
  NameList names;
  ListValuesInDirectory(from.c_str(), names);
  for (int32_t i = 0; i < names.count(); ++i) {
    MoveValue((a + "/" + names[i].c_str()).c_str(), (b + "/" + names[i].c_str()).c_str());
  }
  names.SetCount(0);
  ListDirectoriesInDirectory(from.c_str(), names);
  for (int32_t i = 0; i < names.count(); ++i) {
    move_directory(text_of(a + "/" + names[i].c_str() + "/"), text_of(b + "/" + names[i].c_str() + "/"),
                   depth + 1);
  }
  // By now the values have been moved and the subdirectories removed by their own calls, so this
  // takes away the emptied source.
  delete_directory(from, depth);
}

void TableStore::MoveDirectory(const char* path, const char* new_path) {
  const GrowString from = Resolve(path);
  const GrowString to = Resolve(new_path);
  trace(5, "MoveDirectory('%s' to '%s')\n", from.c_str(), to.c_str());
  if (IsDirectory(from.c_str())) {
    // Both checks come before the first change. The engine's check goes first, so the walk by
    // names that follows does not run into a loop.
    check_tree(from);
    const std::string top = without_slash(from);
    if (!top.empty()) check_tree_names(*this, top, 0);  // the root cannot move (below)
  }
  move_directory(from, to, 0);
}

// The caller owns the handle and closes it with CloseValueHandle.
StoreValueHandle* TableStore::OpenValue(const char* path, int32_t caller_word) {
  return OpenValueHandle(Resolve(path).c_str(), caller_word);
}

int32_t TableStore::ValueProperty(int32_t id, const char* path) {
  StoreValueHandle* h = OpenValue(path, 0);
  int32_t value = 0;
  try {
    value = HandleProperty(id, h);
  } catch (...) {
    CloseValueHandle(h);
    throw;
  }
  CloseValueHandle(h);
  return value;
}

int32_t TableStore::HandleProperty(int32_t id, StoreValueHandle* handle) {
  // The kind is a character code, so a string value gives '3' and not the number 3. Other ids go
  // on to GetHandleProperty, which accepts only kValueSize.
  if (id == kValueKind) return handle->kind;
  return GetHandleProperty(id, handle);
}

void TableStore::UniqueDirectoryName(const char* directory, const char* prefix, const char* suffix,
                                     GrowString& out) {
  NameList names;
  ListDirectoriesInDirectory(directory, names);
  for (int32_t n = 0;; ++n) {
    char number[16];
    // Pads to at least five digits, and larger numbers simply get longer. With prefix "t" and
    // "t00000" already present, the result is "t00001".
    std::snprintf(number, sizeof number, "%.5d", n);
    const std::string candidate = std::string(prefix ? prefix : "") + number + (suffix ? suffix : "");
    bool used = false;
    for (int32_t i = 0; i < names.count() && !used; ++i) used = candidate == names[i].c_str();
    // The name is only found, not reserved: until the caller creates the directory, another call
    // gives the same answer. Names of values are not compared.
    if (!used) {
      out.assign_text(candidate.c_str());
      return;
    }
  }
}

void TableStore::dump_directory(std::vector<std::string>& out, const std::string& path, bool names, int depth) {
  if (depth > kStoreMaxDepth) raise_error(kErrNotStoreFile);
  out.push_back("    " + path + "\n");
  NameList list;
  ListValuesInDirectory(path.c_str(), list);
  if (names) {
    for (int32_t i = 0; i < list.count(); ++i) out.push_back(std::string("        ") + list[i].c_str() + "\n");
  } else {
    out.push_back("        Contains " + std::to_string(list.count()) + " values\n");
  }
  list.SetCount(0);
  ListDirectoriesInDirectory(path.c_str(), list);
  for (int32_t i = 0; i < list.count(); ++i) {
    std::string child = path;
    // Only the root already ends in '/', so "/" gives "/a" and "/a" gives "/a/b", without a
    // doubled slash.
    if (child.empty() || child.back() != '/') child += '/';
    dump_directory(out, child + list[i].c_str(), names, depth + 1);
  }
}

// The dump is made whole in memory and then put in the file in one
// replacement: a store found damaged part way, or a write that fails,
// leaves the file as it was rather than cut (nothing happens, as when
// the file cannot be opened).
void TableStore::Dump(const char* file_name, int32_t names) {
  if (!file_name) return;
  // Runs before anything is gathered, so a tree with loops raises here instead of being walked.
  check_tree(Resolve("/"));
  std::vector<std::string> lines{"Beginning dump of structure of table file\n"};
  dump_directory(lines, "/", names != 0, 0);
  lines.push_back("Dump complete\n");
  replace_file_with(file_name, lines);
}

int32_t TableStore::GetProperty(int32_t id) {
  switch (id) {
    case kStoreMode: return mode_;
    case kStoreOpenFlag: return open_;
    case kStoreTraceLevel: return trace_level_;
    default: raise_error(kErrStoreMissing);
  }
}

void TableStore::SetProperty(int32_t id, const char* value) {
  switch (id) {
    // Resolved against the current directory still in force, so ".." from "/a/b/" gives "/a/".
    // Whether the directory exists is not checked.
    case kStoreCurrentDir: current_.assign(Resolve(value)); return;
    case kStoreTraceFile:
      // A null or empty name leaves tracing without a file, and the next message that passes the
      // level test then raises kErrTraceName.
      trace_name_.assign_text(value ? value : "");
      if (trace_stream_) {
        std::fclose(trace_stream_);
        trace_stream_ = nullptr;
      }
      return;
    default: raise_error(kErrStoreMissing);
  }
}

}  // namespace qz
