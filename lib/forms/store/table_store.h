// The store through which the forms code reads and writes the repository
// file: paths resolved against a current directory, typed values (long,
// string, BLOB; kinds '2', '3', '4'), missing parents created on write,
// directory listings sorted by name, moves and renames, and reads that look
// for a missing value along a chain of fallback paths before asking a
// default hook. The hooks (the last seven virtual operations) are empty
// here; the repository store derives from this class to fill them.
//
// Every operation raises TbException on failure: 4102 (store already open,
// file cannot be opened), 4103 (missing value without default, unknown
// property id, failed directory operation, a name already in use), 4117
// (MoveValue of an unknown kind), 4400 (file cannot be created or written),
// 4408 (path above the root), 4411 (value handle for a missing value),
// 4412 (a read gives fewer bytes than the value holds), 4413 (DeleteValue of
// a missing value), 4414 (kind other than '2', '3', '4'; a long written
// over bytes or bytes over a long), 4415 (not a store file, or damaged).
#pragma once

#include <cstdint>
#include <cstdio>

#include "lib/base/error_codes.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/store/name_list.h"
#include "lib/forms/store/table_file.h"

namespace qz {

// Property ids of the store and of its values.
enum StoreProperty : int32_t {
  kStoreMode = 18,          // read: open mode
  kStoreOpenFlag = 19,      // read: 1 while open
  kStoreCurrentDir = 21,    // write: new current directory, resolved
  kStoreTraceLevel = 401,   // read
  kStoreTraceFile = 402,    // write: trace file name
  kValueKind = 403,         // read: '2', '3' or '4'
  kValueSize = 404,         // read and write: size in bytes (a long's value)
};

class TableStore {
 public:
  TableStore();
  virtual ~TableStore();
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // ---- Engine operations (virtual) -------------------------------------
  virtual void CloseTable();
  virtual void OpenTable(const char* name, int32_t mode);
  virtual int32_t ReadHandleAt(StoreValueHandle* handle, void* buffer, int32_t offset, int32_t length);
  virtual int32_t ReadHandle(StoreValueHandle* handle, void* buffer, int32_t length);
  virtual int32_t HandleSize(StoreValueHandle* handle);
  virtual int32_t ReadPathAt(const char* path, void* buffer, int32_t offset, int32_t length);
  virtual int32_t ReadPath(const char* path, void* buffer, int32_t length);
  virtual int32_t GetLong(const char* path);
  virtual void WriteHandleAt(StoreValueHandle* handle, const void* buffer, int32_t offset, int32_t length);
  virtual void WriteHandleString(StoreValueHandle* handle, const char* text);
  virtual void SetHandleLong(StoreValueHandle* handle, int32_t value);
  virtual void WritePathAt(const char* path, const void* buffer, int32_t offset, int32_t length);
  virtual void WritePathString(const char* path, const char* text);
  virtual void SetPathLong(const char* path, int32_t value);
  virtual StoreValueHandle* OpenValueHandle(const char* path, int32_t caller_word);
  virtual void CloseValueHandle(StoreValueHandle* handle);
  virtual int32_t GetLongChecked(const char* path, int32_t* found);
  virtual void CreateValueOfKind(const char* path, int32_t kind);
  virtual void DeleteValueEntry(const char* path);
  virtual void CreateDirectoryEntry(const char* path, int32_t capacity);
  virtual void DeleteDirectoryEntry(const char* path);
  virtual int32_t GetHandleProperty(int32_t id, StoreValueHandle* handle);
  virtual void SetHandleProperty(int32_t id, StoreValueHandle* handle, int32_t value);
  virtual void ListValueNames(const char* path, NameList& list);
  virtual void ListDirectoryNames(const char* path, NameList& list);
  virtual int32_t IsDirectory(const char* path);
  virtual int32_t RenameEntry(const char* path, const char* new_path);
  virtual int32_t IsValue(const char* path);
  // ---- Hooks ------------------------------------------------------------
  virtual void OnFileCreated();
  virtual void NextFallbackPath(const GrowString& path, GrowString& next);
  virtual int32_t DefaultBlob(const GrowString& path, GrowString& bytes);
  virtual int32_t DefaultBinary(const GrowString& path, void* buffer, int32_t offset, int32_t length);
  virtual int32_t DefaultString(const GrowString& path, GrowString& text);
  virtual int32_t DefaultStringBuffer(const GrowString& path, char* buffer, int32_t length);
  virtual int32_t DefaultLong(const GrowString& path, int32_t* value);

  // ---- The store's operations --------------------------------------------
  // mode 0 read-only (lookups cached), any other read/write (a missing file
  // is created and OnFileCreated runs). A read-only store shares the file
  // with other readers, a read/write one holds it alone (processes and
  // threads wait up to kStoreLockWaitMs, then 4102) until it is closed.
  void OpenStore(const char* name, int32_t mode);
  // Commits the session's writes (see TableFile::close) and closes.
  // Nothing when closed; 4400 when the commit or the close failed (the
  // file is then as it was when opened). A store destroyed while an
  // exception unwinds undoes its writes; destroyed otherwise it commits.
  void CloseStore();

  int32_t Read(const char* path);
  // A string into a caller buffer: at most length - 1 characters and a NUL;
  // the rest of the buffer is left as it was.
  void Read(const char* path, char* buffer, int32_t length);
  // Bytes at offset, stopping at the value's size; the rest of the buffer
  // is left as it was. Returns the bytes read.
  int32_t Read(const char* path, void* buffer, int32_t offset, int32_t length);
  // A string into a text (its length then counts the NUL).
  void Read(const char* path, GrowString& text);
  // A BLOB into a byte array: the array becomes exactly the value.
  void ReadBytes(const char* path, GrowString& bytes);

  void Write(const char* path, int32_t value);
  void Write(const char* path, const char* text);
  void Write(const char* path, const void* buffer, int32_t offset, int32_t length);
  // The stored BLOB becomes exactly the array.
  void WriteBytes(const char* path, const GrowString& bytes);

  void CreateValue(const char* path, int32_t kind);
  void DeleteValue(const char* path);
  void CreateDirectory(const char* path, int32_t capacity);
  void CreateDirectoryTree(const char* path, int32_t capacity);
  void CreateNecessary(const char* path, int32_t kind);
  void DeleteDirectory(const char* path);
  void ListValuesInDirectory(const char* path, NameList& list);
  void ListDirectoriesInDirectory(const char* path, NameList& list);
  int32_t DirectoryExists(const char* path);
  int32_t ValueExists(const char* path);
  // Renames in place to the last component of new_path: 0, or -1 when the
  // new name is empty, too long or already used.
  int32_t RenameDirectory(const char* path, const char* new_path);
  void MoveValue(const char* path, const char* new_path);
  // Moving a directory into its own subtree raises 4103.
  void MoveDirectory(const char* path, const char* new_path);
  StoreValueHandle* OpenValue(const char* path, int32_t caller_word);
  int32_t ValueProperty(int32_t id, const char* path);
  int32_t HandleProperty(int32_t id, StoreValueHandle* handle);
  void UniqueDirectoryName(const char* directory, const char* prefix, const char* suffix, GrowString& out);
  void Dump(const char* file_name, int32_t names);
  int32_t GetProperty(int32_t id);
  void SetProperty(int32_t id, const char* value);
  static int32_t TextLength(const GrowString& text) { return text.text_length(); }

  // The resolved form of a path (absolute, ending in '/').
  GrowString Resolve(const char* path) const;
  const GrowString& current_directory() const { return current_; }
  TableFile& engine() { return engine_; }
  // Whether the session writes a trace (every read is then to be traced).
  bool tracing() const { return trace_level_ > 0; }

 private:
  void trace(int32_t above, const char* format, ...) __attribute__((format(printf, 3, 4)));
  [[noreturn]] void raise_fault(int32_t code);
  void check_damage();
  GrowString find_value(const GrowString& resolved, bool is_long, GrowString& last);
  // CreateNecessary and CreateValue of a path already resolved.
  void create_necessary(const GrowString& resolved, int32_t kind);
  void create_value(const GrowString& resolved, int32_t kind);
  // The whole of the value behind the open handle, read into a new byte
  // array; the handle is closed on every path.
  GrowString read_value_bytes(StoreValueHandle* h);
  void list_names(const char* path, NameList& list, bool directories);
  void check_tree(const GrowString& resolved);
  void delete_directory(const GrowString& resolved, int depth);
  void move_directory(const GrowString& from, const GrowString& to, int depth);
  void dump_directory(std::vector<std::string>& out, const std::string& path, bool names, int depth);

  TableFile engine_;
  GrowString file_name_{kTextGrowStep};
  int32_t mode_ = 0;
  int32_t open_ = 0;
  int unwinding_at_open_ = 0;  // exceptions in flight when the store was opened
  GrowString current_{kTextGrowStep};
  int32_t trace_level_ = 0;
  GrowString trace_name_{kTextGrowStep};
  std::FILE* trace_stream_ = nullptr;
};

}  // namespace qz
