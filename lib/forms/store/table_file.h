// The store file ("BLB3") and its engine.
//
// The file is a row of 512-byte blocks; block 0 holds the 20-byte header
// (magic, free-list block, free-range count, root block, root slot count),
// every other block belongs to a run: a group of consecutive blocks whose
// first 12 bytes are the run header (tag 1, or "DEAD" once freed; block
// count; next run of the chain, 0 at the end). A chain of runs carries one
// byte stream. Directory tables are streams of 56-byte entries (flag 1,
// type, first block, size, 40-byte name); the free list is a stream of
// 12-byte ranges (tag 1, first block, block count) sorted by first block,
// the last standing for the unwritten rest of the file.
//
// Everything read from the file is checked before it is used: a run needs
// tag 1, at least one block and a header inside the file; a chain has no
// more runs than the file has blocks; names are read within their 40 bytes;
// sizes beyond the file, unsorted or overlapping free ranges and nesting
// past 1000 levels are damage. Damage, a failed read or write, a missing
// path, a wrong type or a refused name give -1 with the reason in fault().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/tb_exception.h"
#include "lib/forms/store/store_file_io.h"
#include "lib/forms/store/store_journal.h"
#include "lib/forms/store/store_snapshots.h"

namespace qz {

constexpr int32_t kStoreBlockSize = 512;
constexpr int32_t kStoreRunHeader = 12;
constexpr int32_t kStoreEntrySize = 56;
constexpr int32_t kStoreNameField = 40;  // at most 39 characters and a NUL
constexpr int32_t kStoreRangeSize = 12;
constexpr int32_t kStoreMaxDepth = 1000;
// The block after the last one a store file can address: the new file's
// last free range (3, 2^31 - 256) ends there.
constexpr int64_t kStoreBlockLimit = 3 + 2147483392LL;
constexpr int32_t kStoreNewFileSize = 1048;
// Blocks a new directory's table may reserve beyond what is written of it.
constexpr int64_t kStoreTailSlack = 128;

// Entry types of the file.
enum StoreEntryType : int32_t {
  kEntryBlank = 1,
  kEntryDirectory = 2,
  kEntryLong = 3,
  kEntryString = 4,
  kEntryBlob = 5,
};

// Why the last engine operation failed.
enum class StoreFault {
  None,
  Missing,     // no entry at the path (or its parent)
  WrongType,   // a directory where a value was asked for, a long for bytes, ...
  BadName,     // empty, 40 characters or more, or already used in the directory
  NoSpace,     // no free range holds the run
  Damaged,     // the file contradicts its format
  ReadFailed,  // the file gave fewer bytes than it holds
  WriteFailed, // the file did not take the bytes (or was opened read-only)
  BadArgument, // a negative offset or length, a size out of range
};

struct StoreEntry {
  int32_t type = kEntryBlank;
  uint32_t first_block = 0;
  int32_t size = 0;  // bytes; slots x 56 for a directory; the value of a long
  char name[kStoreNameField + 1] = {};  // always NUL-terminated here
};

// A directory table as read, kept while a session runs (or, for a
// snapshot, while the snapshot lives) so that a walk down a path costs a
// lookup per level instead of reading and decoding every table on the way.
// The name index gives, for each name, the last slot holding an item of
// that name (the one a walk takes).
// Hashes names and paths so that maps keyed by std::string are looked up
// with a std::string_view (no string made for each lookup).
struct StoreNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct StoreTableView {
  int32_t asked_slots = 0;  // slots the size asked for (entries may hold fewer)
  std::vector<StoreEntry> entries;
  std::unordered_map<std::string, int32_t, StoreNameHash, std::equal_to<>> last_slot;
  std::vector<uint32_t> blocks;  // the blocks of the runs the table was read from
  // Those runs, by first block and block count, in chain order.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  // Directories of the session's path index found in this table (a table
  // without any leads no indexed path anywhere).
  int32_t indexed = 0;
};

struct StoreValueHandle {
  uint32_t first_block = 0;
  int32_t size = 0;  // the long value for kind '2'
  char kind = '2';   // '2' long, '3' string, '4' BLOB
  int32_t caller_word = 0;
  GrowString path{0};  // the normalised path
};

// Whether sessions keep the directory tables they read (on unless turned
// off; tests turn it off to compare the two ways byte for byte).
void set_store_table_views(bool on);
// Whether write sessions look directories up by path through their index
// (on unless turned off; tests compare the two ways byte for byte).
void set_store_path_index(bool on);

class TableFile {
 public:
  // layer null: the process's store file layer at the time of open().
  explicit TableFile(StoreFileLayer* layer = nullptr) : layer_(layer) {}
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Opens the file for reading (writable false) or reading and writing,
  // and begins a session: a shared lock for reading, an exclusive one for
  // writing (waiting up to kStoreLockWaitMs for another holder, then 4102),
  // and a journal left by a session that died put right first (see
  // store_journal.h). Raises 4102 when it cannot be opened (read-only) or
  // locked, 4400 when a missing file cannot be created or a journal left
  // behind cannot be applied, 4415 when the header is not a store file's.
  // 1 when the file was created (a missing or empty file opened writable:
  // the new file's bytes are the session's first writes). A file that
  // exists but cannot be opened is never replaced (4400).
  int open(const char* name, bool writable);
  // Writes a new store file, synced (4400 when it cannot be written).
  int create_file(const char* name);
  // Ends the session: its writes are committed (journaled, written, synced)
  // and the file closed; -1 when the commit or the close failed, the
  // session's writes then undone. Nothing to do when closed.
  int close();
  // Ends the session undoing its writes: the file is left as it was when
  // opened. -1 when the undo could not be finished (the next open does).
  int abandon();
  bool is_open() const { return file_ != nullptr || snapshot_ != nullptr; }
  // True when the session reads a snapshot of the file kept in memory.
  bool reads_snapshot() const { return snapshot_ != nullptr; }
  // The snapshot the session reads, or null.
  const StoreSnapshot* snapshot() const { return snapshot_.get(); }
  bool writable() const { return writable_; }

  int lookup(const char* path, uint32_t* first_block, int32_t* size, int32_t* type);
  // A new entry; missing parents become directories of capacity 1. Refuses
  // a name that is empty, 40 characters or more, or held by an entry of
  // type 2 to 5 of the parent.
  int create_entry(const char* path, int32_t type, int32_t capacity);
  // Rewrites an entry's first block and size, and its type when type is not
  // 0 (type 1 also empties the name). The empty path sets the root.
  int set_entry(const char* path, uint32_t first_block, int32_t size, int32_t type);
  // Deletes an entry and everything under it. The root is emptied and
  // keeps its (now blank) table.
  int remove(const char* path);
  // Walks every chain under the entry (read only): -1 with Damaged when
  // chains share runs or loop, Missing when there is no entry.
  int check_tree(const char* path);
  // The slots of a directory's table, blank ones included.
  int list(const char* path, std::vector<StoreEntry>* slots);
  // Renames the entry at path to the last component of new_path. 0 when
  // renamed or when no entry has the old name; -1 for a refused name or a
  // missing parent.
  int rename(const char* path, const char* new_path);
  // Reads from a string or BLOB at offset, stopping at the recorded size;
  // bytes read into buffer, or -1.
  int32_t read_at_path(const char* path, int32_t offset, int32_t length, void* buffer);
  int write_at_path(const char* path, int32_t offset, int32_t length, const void* buffer);
  int write_string_at_path(const char* path, const char* text);
  int get_long_at_path(const char* path, int32_t* value);
  int set_long_at_path(const char* path, int32_t value);
  // Sets the recorded size of a string or BLOB (0 <= size), or a long's value.
  int set_size_at_path(const char* path, int32_t size);
  int is_directory(const char* path);
  int is_value(const char* path);

  StoreValueHandle* open_handle(const char* path, int32_t caller_word);
  void close_handle(StoreValueHandle* handle);
  int32_t handle_size(const StoreValueHandle* handle) const { return handle->size; }
  int32_t read_handle(StoreValueHandle* handle, int32_t offset, int32_t length, void* buffer);
  int write_handle(StoreValueHandle* handle, int32_t offset, int32_t length, const void* buffer);
  int write_handle_string(StoreValueHandle* handle, const char* text);
  int set_handle_long(StoreValueHandle* handle, int32_t value);

  StoreFault fault() const { return fault_; }

  // Header mirrors (for checks and tests).
  uint32_t root_block() const { return root_block_; }
  int32_t root_slots() const { return root_slots_; }
  uint32_t free_block() const { return free_block_; }
  int32_t free_ranges() const { return free_count_; }
  int cache_entries() const { return static_cast<int>(cache_.size()); }
  // Length of the open file in bytes (a bound for any size read from it).
  int64_t file_size() const { return file_end_; }

  // Normalises a path: trailing '/', '\\' and '.' dropped, '\\' turned
  // into '/', doubled separators dropped, a leading '/' added; "" is the root.
  static std::string normalise(const char* path);

 private:
  std::unique_ptr<JournaledFile> release_file();
  // The header's fields from its 20 bytes, checked against the file's
  // length; false when they are no store file's.
  bool take_header(const uint8_t* h, int64_t end);
  void begin_reads(bool writable, int64_t end);
  struct Found;
  struct Run {
    uint32_t tag = 0, blocks = 0, next = 0;
  };
  struct Range {
    uint32_t start = 0, count = 0;
  };
  struct CachedBlock {
    uint8_t bytes[kStoreBlockSize];
    int32_t valid = 0;  // bytes of the block the file holds
  };
  static constexpr size_t kCachedBlocks = 4096;
  static constexpr int64_t kCachedReadLimit = 4096;
  struct CacheEntry {
    std::string prefix;
    uint32_t block;
    int32_t size;
  };
  using TableView = StoreTableView;

  template <class Body>
  auto guarded(Body&& body, decltype(body()) failure) -> decltype(body());

  int write_new_file(const char* name, StoreFileMode mode);
  void fail(StoreFault why) const;
  void need_writable() const;
  void read_exact(int64_t offset, void* buffer, int64_t n);
  void write_exact(int64_t offset, const void* buffer, int64_t n);
  void write_header();
  Run read_run(uint32_t block);
  void write_run(uint32_t block, const Run& run);
  int64_t file_blocks() const { return (file_end_ + kStoreBlockSize - 1) / kStoreBlockSize; }
  int64_t read_stream(uint32_t first, int64_t offset, int64_t length, void* buffer);
  void write_stream(uint32_t first, int64_t offset, int64_t length, const void* buffer);
  int64_t chain_capacity(uint32_t first, uint32_t* last);
  uint32_t allocate(int64_t bytes);
  void free_run(uint32_t block);
  void free_chain(uint32_t first);
  std::vector<Range> read_free_list();
  void write_ranges(const std::vector<Range>& ranges, size_t from);
  void reserve_free_list(int64_t ranges);
  std::vector<StoreEntry> read_table(uint32_t first, int32_t size);
  // The table of a directory through the session's views (read and kept
  // when not held); the view stays valid until the next write.
  const TableView& table_view(uint32_t first, int32_t size);
  // The last slot of the view holding an item named name, or -1.
  static int32_t slot_named(const TableView& view, std::string_view name);
  static void index_names(TableView& view);
  void update_view(uint32_t first, int32_t slot, const StoreEntry& entry);
  void drop_table(uint32_t first);
  void drop_tables_at(int64_t offset, int64_t n);
  void forget_tables();
  void write_slot(uint32_t table, int32_t slot, const StoreEntry& entry);
  // Writes bytes at offset of a kept table's chain through the runs its
  // view recorded; false, with nothing written, when the bytes reach past
  // them (or the table is not kept).
  bool write_in_view(uint32_t table, int64_t offset, int64_t length, const uint8_t* bytes);
  // Records the runs of a kept table's chain again, after it grew; false
  // when the view cannot be kept (then it is to be dropped).
  bool record_runs(uint32_t first);
  bool find(const std::vector<std::string>& parts, size_t count, Found* out);
  bool find_path(const char* path, Found* out);
  // find over the first count parts, through the index when it is on.
  bool find_parts(const std::vector<std::string>& parts, size_t count, Found* out);
  // Whether lookups go through the path index (a write session with kept
  // tables).
  bool path_index_on() const;
  // find_path through the path index, for a normalised path.
  bool find_indexed(std::string_view normal, Found* out);
  // Keeps the index true before entry is written at the slot of a table:
  // a directory that only grew is updated, anything that could change
  // where an indexed path leads empties the index.
  void index_slot_write(uint32_t table, int32_t slot, const StoreEntry& entry);
  void clear_path_index();
  void write_found(const Found& f, const StoreEntry& entry);
  void collect_runs(uint32_t first, std::vector<uint32_t>& runs, std::vector<uint32_t>& seen);
  void collect_tree(const StoreEntry& entry, int depth, std::vector<uint32_t>& runs, std::vector<uint32_t>& seen);
  std::vector<uint32_t> gather(const Found& f, const std::vector<std::string>& parts);
  void delete_found(const Found& f, const std::vector<std::string>& parts);
  void create(const std::vector<std::string>& parts, int32_t type, int32_t capacity, int depth);
  void write_value(const char* path, int64_t offset, int64_t length, const void* buffer);
  int32_t read_value(uint32_t first, int32_t size, int32_t offset, int32_t length, void* buffer);

  StoreFileLayer* layer_;
  std::unique_ptr<JournaledFile> file_;
  std::shared_ptr<const StoreSnapshot> snapshot_;  // the whole file, when the session reads it from memory
  bool writable_ = false;
  int64_t file_end_ = 0;
  uint32_t root_block_ = 0;
  int32_t root_slots_ = 0;
  uint32_t free_block_ = 0;
  int32_t free_count_ = 0;
  bool cache_on_ = false;
  std::vector<CacheEntry> cache_;
  std::unordered_map<int64_t, CachedBlock> blocks_;
  std::unordered_map<uint32_t, TableView> tables_;     // by first block
  std::unordered_map<uint32_t, uint32_t> table_of_block_;  // block -> first block of a kept table
  size_t kept_entries_ = 0;
  TableView scratch_view_;      // a table too large (or too odd) to keep
  uint32_t writing_table_ = 0;  // the table write_slot is writing (its view is updated, not dropped)
  uint64_t allocations_ = 0;    // runs allocated so far (a write that grew a chain)
  // The path index of a write session: directories by normalised path
  // ("/a/b"), each as its walk found it. Only directories reached through
  // kept tables are indexed, so that every change to what they were found
  // from passes write_slot (index_slot_write) or drops a kept table (which
  // empties the index); the root's table moving empties it too.
  struct IndexedDirectory {
    StoreEntry entry;
    uint32_t parent_table = 0;
    int32_t slot = 0;
  };
  std::unordered_map<std::string, IndexedDirectory, StoreNameHash, std::equal_to<>> path_index_;
  std::unordered_map<uint64_t, std::string> path_index_at_;  // (table, slot) -> its indexed path
  uint64_t index_generation_ = 0;  // times the index was emptied
  mutable StoreFault fault_ = StoreFault::None;
};

}  // namespace qz
