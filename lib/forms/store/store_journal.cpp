#include "lib/forms/store/store_journal.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/bytes.h"

namespace qz {
namespace {

constexpr char kJournalMagic[8] = {'Q', 'Z', 'S', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kHeaderSize = 32;
constexpr int64_t kBlock = 512;
constexpr int64_t kRecordSize = 8 + kBlock;

// FNV-1a: enough to tell a record that was written whole from one cut
// short or left by an earlier journal (the salt differs).
uint32_t check_of(const uint8_t* p, size_t n, uint32_t h = 2166136261u) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

uint32_t record_check(uint32_t salt, const uint8_t* record) {
  uint8_t s[4];
  put_le32(s, salt);
  return check_of(record + 8, kBlock, check_of(record, 4, check_of(s, 4)));
}

void put_le64(uint8_t* p, int64_t v) {
  put_le32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  put_le32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

int64_t get_le64(const uint8_t* p) {
  return static_cast<int64_t>(uint64_t{get_le32(p)} | (uint64_t{get_le32(p + 4)} << 32));
}

uint32_t new_salt() {
  static uint32_t counter = 0;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32) ^ (static_cast<uint32_t>(::getpid()) << 16) ^
         ++counter * 2654435761u;
}

// The journal's header: 1 whole (salt and old length set), 0 cut short
// (the journal was never synced), -1 not a journal.
int read_header(StoreFile& journal, uint32_t* salt, int64_t* base) {
  const int64_t size = journal.size();
  if (size < 0) return -1;
  uint8_t h[kHeaderSize] = {};
  const int64_t want = std::min(size, kHeaderSize);
  if (journal.read_at(0, h, want) != want) return -1;
  if (size < kHeaderSize) {
    return std::memcmp(h, kJournalMagic, static_cast<size_t>(std::min<int64_t>(want, 8))) == 0 ? 0 : -1;
  }
  if (std::memcmp(h, kJournalMagic, 8) != 0) return -1;
  if (get_le32(h + 28) != check_of(h, 28) || get_le32(h + 20) != kBlock) return 0;
  *salt = get_le32(h + 8);
  *base = get_le64(h + 12);
  return *base >= 0 ? 1 : 0;
}

// Calls each(block, offset of its old bytes) for every whole record, in
// order, up to the first that is not; false when a read failed.
template <class Each>
bool for_each_record(StoreFile& journal, uint32_t salt, Each&& each) {
  const int64_t size = journal.size();
  if (size < 0) return false;
  uint8_t record[kRecordSize];
  for (int64_t at = kHeaderSize; at + kRecordSize <= size; at += kRecordSize) {
    if (journal.read_at(at, record, kRecordSize) != kRecordSize) return false;
    if (get_le32(record + 4) != record_check(salt, record)) return true;
    if (!each(int64_t{get_le32(record)}, at + 8, record + 8)) return false;
  }
  return true;
}

// Writes the journal's old blocks back into the file, cuts it to its old
// length and syncs it.
bool play_back(StoreFile& journal, uint32_t salt, int64_t base, StoreFile& file) {
  const bool read = for_each_record(journal, salt, [&](int64_t block, int64_t, const uint8_t* old) {
    const int64_t from = block * kBlock;
    if (from >= base) return true;
    return file.write_at(from, old, std::min(kBlock, base - from));
  });
  return read && file.truncate(base) && file.sync();
}

}  // namespace

std::string store_journal_name(const char* store_name) {
  if (!store_name) return "-journal";
  // Through symbolic links to the file itself, so that every name leading
  // to it finds the same journal.
  if (char* real = ::realpath(store_name, nullptr)) {
    std::string name = std::string(real) + "-journal";
    std::free(real);
    return name;
  }
  return std::string(store_name) + "-journal";
}

JournaledFile::JournaledFile(StoreFileLayer& layer, std::unique_ptr<StoreFile> file, const char* store_name,
                             bool writable, bool created)
    : layer_(layer),
      file_(std::move(file)),
      store_name_(store_name ? store_name : ""),
      journal_name_(store_journal_name(store_name)),
      writable_(writable),
      created_(created) {
  base_size_ = disk_size_ = size_ = std::max<int64_t>(file_->size(), 0);
}

JournaledFile::~JournaledFile() {
  if (file_) abandon();
}

int JournaledFile::recover() {
  std::unique_ptr<StoreFile> journal =
      layer_.open(journal_name_.c_str(), writable_ ? StoreFileMode::ReadWrite : StoreFileMode::Read);
  if (!journal) return 0;
  uint32_t salt = 0;
  int64_t base = 0;
  const int header = read_header(*journal, &salt, &base);
  if (header < 0) {
    journal->close();
    return -2;
  }
  if (header == 0) {
    // Never synced: the file was not touched.
    journal->close();
    if (!writable_) return 0;
    return layer_.remove(journal_name_.c_str()) && layer_.sync_directory(journal_name_.c_str()) ? 0 : -1;
  }
  if (!writable_) {
    // Read through the old blocks, leaving both files as they are: the
    // next writer puts the file right.
    const bool read = for_each_record(*journal, salt, [&](int64_t block, int64_t at, const uint8_t*) {
      if (block * kBlock < base) through_.emplace(block, at);
      return true;
    });
    if (!read) {
      journal->close();
      through_.clear();
      return -1;
    }
    left_journal_ = std::move(journal);
    base_size_ = size_ = base;
    return 0;
  }
  const bool played = play_back(*journal, salt, base, *file_);
  journal->close();
  if (!played || !layer_.remove(journal_name_.c_str()) || !layer_.sync_directory(journal_name_.c_str())) return -1;
  base_size_ = disk_size_ = size_ = base;
  return 0;
}

// ---- Reads ------------------------------------------------------------------

// Bytes of the file as it was before the session's held blocks (the old
// blocks of a journal left behind in their place; zeros past its end).
int64_t JournaledFile::read_through(int64_t offset, uint8_t* out, int64_t n) {
  const int64_t end = offset + n;
  for (int64_t at = offset; at < end;) {
    const int64_t block = at / kBlock;
    auto left = through_.find(block);
    if (left != through_.end()) {
      const int64_t in = at - block * kBlock;
      const int64_t take = std::min(kBlock - in, end - at);
      if (left_journal_->read_at(left->second + in, out + (at - offset), take) != take) return -1;
      at += take;
      continue;
    }
    int64_t stop = end;
    auto next = through_.upper_bound(block);
    if (next != through_.end()) stop = std::min(stop, next->first * kBlock);
    const int64_t want = std::max<int64_t>(0, std::min(stop, disk_size_) - at);
    if (want > 0 && file_->read_at(at, out + (at - offset), want) != want) return -1;
    std::memset(out + (at - offset) + want, 0, static_cast<size_t>(stop - at - want));
    at = stop;
  }
  return n;
}

int64_t JournaledFile::read_at(int64_t offset, void* buffer, int64_t n) {
  if (!file_ || offset < 0 || n < 0) return -1;
  if (offset >= size_) return 0;
  n = std::min(n, size_ - offset);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const int64_t end = offset + n;
  for (int64_t at = offset; at < end;) {
    const int64_t block = at / kBlock;
    auto held = held_.find(block);
    if (held != held_.end()) {
      const int64_t in = at - block * kBlock;
      const int64_t take = std::min(kBlock - in, end - at);
      std::memcpy(out + (at - offset), held->second.data() + in, static_cast<size_t>(take));
      at += take;
      continue;
    }
    int64_t stop = end;
    auto next = held_.upper_bound(block);
    if (next != held_.end()) stop = std::min(stop, next->first * kBlock);
    if (read_through(at, out + (at - offset), stop - at) < 0) return -1;
    at = stop;
  }
  return n;
}

bool JournaledFile::read_block(int64_t block, Block* out) {
  out->fill(0);
  const int64_t from = block * kBlock;
  const int64_t want = std::min(kBlock, size_ - from);
  return want <= 0 || read_through(from, out->data(), want) == want;
}

// ---- Writes -----------------------------------------------------------------

bool JournaledFile::write_at(int64_t offset, const void* buffer, int64_t n) {
  if (!file_ || !writable_ || failed_ || offset < 0 || n < 0) return false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const int64_t end = offset + n;
  for (int64_t at = offset; at < end;) {
    const int64_t block = at / kBlock;
    // Writes come in runs to one block: the last one written is looked up
    // first.
    auto held = last_held_ != held_.end() && last_held_->first == block ? last_held_ : held_.find(block);
    if (held == held_.end()) {
      Block b;
      if (!read_block(block, &b)) return false;
      held = held_.emplace(block, b).first;
    }
    last_held_ = held;
    const int64_t from = at - block * kBlock;
    const int64_t take = std::min(kBlock - from, end - at);
    std::memcpy(held->second.data() + from, in + (at - offset), static_cast<size_t>(take));
    at += take;
  }
  size_ = std::max(size_, end);
  if (held_.size() > kHeldBlocks && !spill()) {
    failed_ = true;
    return false;
  }
  return true;
}

bool JournaledFile::open_journal() {
  journal_ = layer_.open(journal_name_.c_str(), StoreFileMode::CreateNew);
  if (!journal_) return false;
  journal_new_ = true;
  journal_made_ = true;
  salt_ = new_salt();
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kJournalMagic, 8);
  put_le32(h + 8, salt_);
  put_le64(h + 12, base_size_);
  put_le32(h + 20, kBlock);
  put_le32(h + 28, check_of(h, 28));
  journal_end_ = kHeaderSize;
  return journal_->write_at(0, h, kHeaderSize);
}

// Journals the old bytes of the held blocks the file had (once per block),
// syncs the journal, then writes the held blocks into the file.
bool JournaledFile::spill() {
  if (held_.empty()) return true;
  if (!journal_ && !open_journal()) return false;
  std::vector<uint8_t> records;
  std::vector<int64_t> recorded;
  for (const auto& [block, unused] : held_) {
    const int64_t from = block * kBlock;
    if (from >= base_size_ || journaled_.count(block) != 0) continue;
    const size_t at = records.size();
    records.resize(at + kRecordSize, 0);
    uint8_t* r = records.data() + at;
    put_le32(r, static_cast<uint32_t>(block));
    // Never written since the session began: the file holds its old bytes.
    const int64_t want = std::min(kBlock, base_size_ - from);
    if (file_->read_at(from, r + 8, want) != want) return false;
    put_le32(r + 4, record_check(salt_, r));
    recorded.push_back(block);
  }
  if (!records.empty() && !journal_->write_at(journal_end_, records.data(), static_cast<int64_t>(records.size()))) {
    return false;
  }
  journal_end_ += static_cast<int64_t>(records.size());
  if (!journal_->sync()) return false;
  if (journal_new_) {
    if (!layer_.sync_directory(journal_name_.c_str())) return false;
    journal_new_ = false;
  }
  journaled_.insert(recorded.begin(), recorded.end());
  // Runs of consecutive blocks go in one write (of at most kRunBlocks: a
  // buffer of modest size, not one as large as everything held).
  constexpr size_t kRunBlocks = 128;
  std::vector<uint8_t> run;
  run.reserve(std::min(held_.size(), kRunBlocks) * kBlock);
  int64_t run_start = -1;
  auto flush = [&] {
    if (run.empty()) return true;
    const int64_t from = run_start * kBlock;
    const int64_t n = std::min(static_cast<int64_t>(run.size()), size_ - from);
    const bool ok = n <= 0 || file_->write_at(from, run.data(), n);
    run.clear();
    return ok;
  };
  for (const auto& [block, data] : held_) {
    if (!run.empty() &&
        (block != run_start + static_cast<int64_t>(run.size()) / kBlock || run.size() >= kRunBlocks * kBlock)) {
      if (!flush()) return false;
    }
    if (run.empty()) run_start = block;
    run.insert(run.end(), data.begin(), data.end());
  }
  if (!flush()) return false;
  disk_size_ = std::max(disk_size_, size_);
  held_.clear();
  last_held_ = held_.end();
  return true;
}

bool JournaledFile::commit() {
  if (held_.empty() && !journal_) return true;  // nothing changed
  if (!spill() || !file_->sync()) return false;
  if (created_ && !layer_.sync_directory(store_name_.c_str())) return false;
  // The journal was synced: its close decides nothing.
  journal_->close();
  journal_.reset();
  if (!layer_.remove(journal_name_.c_str())) return false;
  journal_made_ = false;
  committed_ = true;
  // Without this the journal could come back after a crash and undo what
  // was reported saved.
  return layer_.sync_directory(journal_name_.c_str());
}

bool JournaledFile::undo() {
  held_.clear();
  last_held_ = held_.end();
  size_ = base_size_;
  // No journal made (or none that could be written): the file was not
  // touched.
  if (!journal_made_) return true;
  if (!journal_) journal_ = layer_.open(journal_name_.c_str(), StoreFileMode::ReadWrite);
  if (!journal_) return false;  // the next open puts the file right
  const bool played = play_back(*journal_, salt_, base_size_, *file_);
  journal_->close();
  journal_.reset();
  if (!played) return false;
  disk_size_ = base_size_;
  if (!layer_.remove(journal_name_.c_str())) return false;
  journal_made_ = false;
  return layer_.sync_directory(journal_name_.c_str());
}

bool JournaledFile::close() {
  if (!file_) return true;
  bool ok = true;
  if (writable_) {
    ok = !failed_ && commit();
    if (!ok && !committed_) undo();
  }
  if (left_journal_) left_journal_->close();
  left_journal_.reset();
  through_.clear();
  const bool closed = file_->close();
  file_.reset();
  return ok && closed;
}

bool JournaledFile::abandon() {
  if (!file_) return true;
  const bool undone = !writable_ || committed_ || undo();
  if (left_journal_) left_journal_->close();
  left_journal_.reset();
  through_.clear();
  file_->close();
  file_.reset();
  return undone;
}

}  // namespace qz
