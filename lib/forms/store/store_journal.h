// A store file opened for one session, with its rollback journal.
//
// Writes of a session stay in memory, by 512-byte block, until the session
// commits (close()) or the held blocks pass a bound (then they are spilled:
// journaled and written, the journal staying). Before the first block of
// the file changes, the journal beside it (the store's name and
// "-journal") holds the old contents of every block about to change and
// the file's old length, and is synced (its directory too, when the
// journal is new). The commit writes the blocks, syncs the file, removes
// the journal and syncs the directory: the removal is the moment the
// session's changes count. A session that ends any other way (abandon(), a
// failed commit, the death of the process) is undone: the old blocks are
// written back from the journal, the file is cut to its old length, and
// the journal goes; when that cannot be done now, the next session to open
// the file does it (recover()).
//
// The journal: a 32-byte header ("QZSJRNL1", a salt, the file's old length
// as 64 bits, the block size, 0, a check of the 28 bytes before it) and
// records of 520 bytes (block number, a check over the salt, the number
// and the bytes, the block's 512 old bytes), all little-endian. Replay
// stops at the first record whose check fails: it was never synced, so its
// block was never written. A journal whose header is cut short was never
// synced either: the file was not touched and the journal is removed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "lib/forms/store/store_file_io.h"

namespace qz {

// The journal's name for a store file's name: the file's own path (symbolic
// links followed) and "-journal".
std::string store_journal_name(const char* store_name);

class JournaledFile : public StoreFile {
 public:
  // file: the store file, open (and locked) for the session; created: the
  // file was made empty for this session (its directory entry is synced at
  // the commit).
  JournaledFile(StoreFileLayer& layer, std::unique_ptr<StoreFile> file, const char* store_name, bool writable,
                bool created);
  ~JournaledFile() override;
  JournaledFile(const JournaledFile&) = delete;
  JournaledFile& operator=(const JournaledFile&) = delete;

  // Puts right what a session that died left behind. Writable: the
  // journal's old blocks are written back, the file cut to its old length
  // and synced, the journal removed. Read-only: reads go through the
  // journal's old blocks, the file left as it is. 0 when done (or nothing
  // was left); -1 when the journal cannot be applied (a read or write
  // failed); -2 when a file of the journal's name is no journal.
  int recover();

  int64_t read_at(int64_t offset, void* buffer, int64_t n) override;
  bool write_at(int64_t offset, const void* buffer, int64_t n) override;
  int64_t size() override { return size_; }
  StoreFileStamp stamp() override { return file_ ? file_->stamp() : StoreFileStamp{}; }
  // True when reads go through the old blocks of a journal a dead session
  // left behind (the file itself is not what the session reads).
  bool reads_left_journal() const { return left_journal_ != nullptr; }
  const std::string& journal_name() const { return journal_name_; }
  // Commits the session's writes and closes the file: false when the
  // commit or the close failed (the session is then undone, now or at the
  // next open).
  bool close() override;
  // Undoes the session's writes and closes the file; false when the undo
  // could not be finished now (the next open finishes it).
  bool abandon();

  // Blocks held in memory before they are spilled (a bound on the memory a
  // session takes for its writes).
  static constexpr size_t kHeldBlocks = 16384;

 private:
  using Block = std::array<uint8_t, 512>;

  bool spill();
  bool commit();
  bool undo();
  bool open_journal();
  bool read_block(int64_t block, Block* out);
  int64_t read_through(int64_t offset, uint8_t* out, int64_t n);

  StoreFileLayer& layer_;
  std::unique_ptr<StoreFile> file_;
  std::string store_name_;
  std::string journal_name_;
  bool writable_;
  bool created_;
  bool failed_ = false;  // a spill failed part way: the session can only be undone
  int64_t base_size_ = 0;  // the file's length when the session began
  int64_t disk_size_ = 0;  // the file's length now (grows with spills)
  int64_t size_ = 0;       // the length the session sees
  std::map<int64_t, Block> held_;
  std::map<int64_t, Block>::iterator last_held_ = held_.end();  // the block written last
  std::set<int64_t> journaled_;
  bool committed_ = false;  // the journal is gone: the changes count
  std::unique_ptr<StoreFile> journal_;
  bool journal_made_ = false;  // made by this session and not yet removed
  bool journal_new_ = false;  // its directory entry not yet synced
  int64_t journal_end_ = 0;
  uint32_t salt_ = 0;
  // A read-only session over a journal left behind: the journal, and
  // block -> offset of the block's old bytes in it.
  std::unique_ptr<StoreFile> left_journal_;
  std::map<int64_t, int64_t> through_;
};

}  // namespace qz
