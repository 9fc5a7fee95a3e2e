#include "lib/forms/store/table_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "lib/base/bytes.h"
#include "lib/base/error_codes.h"

namespace qz {
namespace {

constexpr char kMagic[4] = {'B', 'L', 'B', '3'};
constexpr char kDeadTag[4] = {'D', 'E', 'A', 'D'};
constexpr size_t kCacheEntries = 32;
constexpr size_t kCachePrefix = 31;

// Thrown inside the engine, caught at its public operations.
struct FaultThrow {
  StoreFault why;
};

std::vector<std::string> split(const std::string& normal) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < normal.size()) {
    if (normal[i] == '/') {
      ++i;
      continue;
    }
    size_t j = normal.find('/', i);
    if (j == std::string::npos) j = normal.size();
    parts.emplace_back(normal, i, j - i);
    i = j;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    s += '/';
    s += parts[i];
  }
  return s;
}

void decode_entry(const uint8_t* p, StoreEntry* e) {
  e->type = static_cast<int32_t>(get_le32(p + 4));
  e->first_block = get_le32(p + 8);
  e->size = static_cast<int32_t>(get_le32(p + 12));
  // The name is read within its field: a field without a NUL keeps all 40
  // bytes, which no component (39 characters at most) matches.
  std::memcpy(e->name, p + 16, kStoreNameField);
  e->name[kStoreNameField] = '\0';
}

void encode_entry(const StoreEntry& e, uint8_t* p) {
  std::memset(p, 0, kStoreEntrySize);
  put_le32(p, 1);
  put_le32(p + 4, static_cast<uint32_t>(e.type));
  put_le32(p + 8, e.first_block);
  put_le32(p + 12, static_cast<uint32_t>(e.size));
  std::memcpy(p + 16, e.name, std::min<size_t>(std::strlen(e.name), kStoreNameField - 1));
}

bool is_item(int32_t type) { return type >= kEntryDirectory && type <= kEntryBlob; }

bool name_is(const StoreEntry& e, const std::string& name) {
  return name.size() < static_cast<size_t>(kStoreNameField) && std::strcmp(e.name, name.c_str()) == 0;
}

StoreEntry make_entry(int32_t type, const char* name) {
  StoreEntry e;
  e.type = type;
  std::memcpy(e.name, name, strnlen(name, kStoreNameField - 1));  // at most 39 characters; the rest stays NUL
  return e;
}

char kind_of(int32_t type) {
  return static_cast<char>('2' + (type - kEntryLong));
}

// The runs a walk along one chain has met, kept sorted: a chain that comes
// back to a run it passed (or has more runs than the file has blocks) is
// damage, found before its bytes are taken twice.
class ChainSteps {
 public:
  explicit ChainSteps(int64_t limit) : limit_(limit) {}
  // False when the chain met block before or ran past the limit.
  bool step(uint32_t block) {
    auto at = std::lower_bound(seen_.begin(), seen_.end(), block);
    if (at != seen_.end() && *at == block) return false;
    seen_.insert(at, block);
    return static_cast<int64_t>(seen_.size()) <= limit_;
  }

 private:
  int64_t limit_;
  std::vector<uint32_t> seen_;
};

}  // namespace

struct TableFile::Found {
  bool is_root = false;
  StoreEntry entry;
  uint32_t parent_table = 0;  // first block of the parent's table chain
  int32_t slot = -1;          // the entry's slot in it (-1: reached through the cache)
};

TableFile::~TableFile() {
  if (file_) file_->close();
}

template <class Body>
auto TableFile::guarded(Body&& body, decltype(body()) failure) -> decltype(body()) {
  fault_ = StoreFault::None;
  if (!is_open()) {
    fault_ = StoreFault::Missing;
    return failure;
  }
  try {
    return body();
  } catch (const FaultThrow& f) {
    fault_ = f.why;
    return failure;
  }
}

void TableFile::fail(StoreFault why) const { throw FaultThrow{why}; }

void TableFile::need_writable() const {
  if (!writable_) fail(StoreFault::WriteFailed);
}

std::string TableFile::normalise(const char* path) {
  std::string in = path ? path : "";
  while (!in.empty() && (in.back() == '/' || in.back() == '\\' || in.back() == '.')) in.pop_back();
  std::string out;
  out.reserve(in.size() + 1);
  for (char c : in) {
    if (c == '\\') c = '/';
    if (c == '/' && (out.empty() || out.back() == '/')) {
      if (out.empty()) out += '/';
      continue;
    }
    if (out.empty()) out += '/';
    out += c;
  }
  return out;
}

// ---- File access -----------------------------------------------------------

// Small reads go through a cache of whole blocks (a lookup reads a table
// run by run, header by header); writes go to the file first and then into
// the cached blocks they touch, so the cache never holds what the file
// does not. A block that a failed write touched is dropped.
void TableFile::read_exact(int64_t offset, void* buffer, int64_t n) {
  if (n <= 0) return;
  if (offset < 0 || offset + n > file_end_) fail(StoreFault::ReadFailed);
  if (snapshot_) {
    std::memcpy(buffer, snapshot_->bytes.data() + offset, static_cast<size_t>(n));
    return;
  }
  if (n > kCachedReadLimit) {
    if (file_->read_at(offset, buffer, n) != n) fail(StoreFault::ReadFailed);
    return;
  }
  char* out = static_cast<char*>(buffer);
  for (int64_t at = offset; at < offset + n;) {
    const int64_t block = at / kStoreBlockSize;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
      if (blocks_.size() >= kCachedBlocks) blocks_.clear();
      CachedBlock fresh;
      const int64_t got = file_->read_at(block * kStoreBlockSize, fresh.bytes, kStoreBlockSize);
      // Only a block read as far as the file reaches is kept.
      if (got < std::min<int64_t>(kStoreBlockSize, file_end_ - block * kStoreBlockSize)) {
        fail(StoreFault::ReadFailed);
      }
      fresh.valid = static_cast<int32_t>(got);
      it = blocks_.emplace(block, fresh).first;
    }
    const int64_t in_block = at - block * kStoreBlockSize;
    const int64_t take = std::min<int64_t>(kStoreBlockSize - in_block, offset + n - at);
    if (in_block + take > it->second.valid) fail(StoreFault::ReadFailed);
    std::memcpy(out + (at - offset), it->second.bytes + in_block, static_cast<size_t>(take));
    at += take;
  }
}

void TableFile::write_exact(int64_t offset, const void* buffer, int64_t n) {
  if (n <= 0) return;
  need_writable();
  drop_tables_at(offset, n);
  const bool written = file_->write_at(offset, buffer, n);
  const char* in = static_cast<const char*>(buffer);
  for (int64_t block = offset / kStoreBlockSize; block * kStoreBlockSize < offset + n; ++block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) continue;
    const int64_t from = std::max(offset, block * kStoreBlockSize) - block * kStoreBlockSize;
    const int64_t to = std::min(offset + n, (block + 1) * kStoreBlockSize) - block * kStoreBlockSize;
    if (!written || from > it->second.valid) {
      blocks_.erase(it);  // unknown bytes: read again when needed
      continue;
    }
    std::memcpy(it->second.bytes + from, in + (block * kStoreBlockSize + from - offset), static_cast<size_t>(to - from));
    it->second.valid = std::max<int32_t>(it->second.valid, static_cast<int32_t>(to));
  }
  if (!written) {
    // The file may have taken part of it.
    const int64_t now = file_->size();
    if (now > file_end_) file_end_ = now;
    fail(StoreFault::WriteFailed);
  }
  file_end_ = std::max(file_end_, offset + n);
}

void TableFile::write_header() {
  uint8_t h[20];
  std::memcpy(h, kMagic, 4);
  put_le32(h + 4, free_block_);
  put_le32(h + 8, static_cast<uint32_t>(free_count_));
  put_le32(h + 12, root_block_);
  put_le32(h + 16, static_cast<uint32_t>(root_slots_));
  write_exact(0, h, sizeof h);
}

TableFile::Run TableFile::read_run(uint32_t block) {
  if (block == 0 || int64_t{block} * kStoreBlockSize + kStoreRunHeader > file_end_) fail(StoreFault::Damaged);
  uint8_t h[kStoreRunHeader];
  read_exact(int64_t{block} * kStoreBlockSize, h, sizeof h);
  Run r{get_le32(h), get_le32(h + 4), get_le32(h + 8)};
  if (r.tag != 1 || r.blocks == 0 || int64_t{block} + r.blocks > kStoreBlockLimit) fail(StoreFault::Damaged);
  return r;
}

void TableFile::write_run(uint32_t block, const Run& run) {
  uint8_t h[kStoreRunHeader];
  put_le32(h, run.tag);
  put_le32(h + 4, run.blocks);
  put_le32(h + 8, run.next);
  write_exact(int64_t{block} * kStoreBlockSize, h, sizeof h);
}

// ---- Streams ---------------------------------------------------------------

int64_t TableFile::read_stream(uint32_t first, int64_t offset, int64_t length, void* buffer) {
  if (first == 0 || length <= 0) return 0;
  ChainSteps steps(file_blocks());
  uint32_t block = first;
  if (!steps.step(block)) fail(StoreFault::Damaged);
  Run run = read_run(block);
  int64_t covered = 0;
  while (offset >= covered + (int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader)) {
    covered += int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader;
    if (run.next == 0) return 0;
    block = run.next;
    if (!steps.step(block)) fail(StoreFault::Damaged);
    run = read_run(block);
  }
  int64_t done = 0;
  int64_t at = offset - covered;
  for (;;) {
    const int64_t payload = int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader;
    const int64_t take = std::min(payload - at, length - done);
    read_exact(int64_t{block} * kStoreBlockSize + kStoreRunHeader + at, static_cast<char*>(buffer) + done, take);
    done += take;
    if (done == length || run.next == 0) return done;
    block = run.next;
    if (!steps.step(block)) fail(StoreFault::Damaged);
    run = read_run(block);
    at = 0;
  }
}

void TableFile::write_stream(uint32_t first, int64_t offset, int64_t length, const void* buffer) {
  if (first == 0) fail(StoreFault::Missing);
  if (length <= 0) return;
  // The file grows as the chain does: the run count is checked against
  // the blocks the file has at each step.
  ChainSteps steps(kStoreBlockLimit);
  int64_t runs = 1;
  uint32_t block = first;
  if (!steps.step(block)) fail(StoreFault::Damaged);
  Run run = read_run(block);
  int64_t covered = 0;
  auto follow = [&](int64_t still_needed) {
    if (run.next == 0) {
      run.next = allocate(still_needed);
      write_run(block, run);
    }
    if (++runs > file_blocks() || !steps.step(run.next)) fail(StoreFault::Damaged);
    block = run.next;
    run = read_run(block);
  };
  while (offset >= covered + (int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader)) {
    covered += int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader;
    follow(offset - covered + length);
  }
  int64_t done = 0;
  int64_t at = offset - covered;
  for (;;) {
    const int64_t payload = int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader;
    const int64_t take = std::min(payload - at, length - done);
    write_exact(int64_t{block} * kStoreBlockSize + kStoreRunHeader + at, static_cast<const char*>(buffer) + done,
                take);
    done += take;
    if (done == length) return;
    follow(length - done);
    at = 0;
  }
}

int64_t TableFile::chain_capacity(uint32_t first, uint32_t* last) {
  int64_t total = 0;
  ChainSteps steps(file_blocks());
  *last = 0;
  for (uint32_t block = first; block != 0;) {
    if (!steps.step(block)) fail(StoreFault::Damaged);
    const Run run = read_run(block);
    total += int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader;
    *last = block;
    block = run.next;
  }
  return total;
}

// ---- Free list -------------------------------------------------------------

std::vector<TableFile::Range> TableFile::read_free_list() {
  if (free_count_ < 0 || int64_t{free_count_} * kStoreRangeSize > file_end_) fail(StoreFault::Damaged);
  std::vector<uint8_t> bytes(static_cast<size_t>(free_count_) * kStoreRangeSize);
  if (read_stream(free_block_, 0, static_cast<int64_t>(bytes.size()), bytes.data()) !=
      static_cast<int64_t>(bytes.size())) {
    fail(StoreFault::Damaged);
  }
  std::vector<Range> ranges(static_cast<size_t>(free_count_));
  int64_t previous_end = 1;  // block 0 is the header
  for (size_t i = 0; i < ranges.size(); ++i) {
    const uint8_t* p = bytes.data() + i * kStoreRangeSize;
    Range r{get_le32(p + 4), get_le32(p + 8)};
    // A range may begin past the file's end only by the unwritten part of
    // the last run allocated (at most a new directory's table, or a free
    // list reservation no longer than the file). One that begins further
    // out is damage: taking it would write far past the end and leave a
    // hole that later reads would take for data.
    if (get_le32(p) != 1 || r.count == 0 || r.start < previous_end || int64_t{r.start} + r.count > kStoreBlockLimit ||
        int64_t{r.start} > 2 * file_blocks() + kStoreTailSlack) {
      fail(StoreFault::Damaged);
    }
    previous_end = int64_t{r.start} + r.count;
    ranges[i] = r;
  }
  return ranges;
}

void TableFile::write_ranges(const std::vector<Range>& ranges, size_t from) {
  if (from >= ranges.size()) return;
  std::vector<uint8_t> bytes((ranges.size() - from) * kStoreRangeSize);
  for (size_t i = from; i < ranges.size(); ++i) {
    uint8_t* p = bytes.data() + (i - from) * kStoreRangeSize;
    put_le32(p, 1);
    put_le32(p + 4, ranges[i].start);
    put_le32(p + 8, ranges[i].count);
  }
  write_stream(free_block_, static_cast<int64_t>(from) * kStoreRangeSize, static_cast<int64_t>(bytes.size()),
               bytes.data());
}

// Makes the free list's chain hold the given number of ranges, so that an
// insertion never has to allocate from the list while rewriting it.
void TableFile::reserve_free_list(int64_t ranges) {
  uint32_t last = 0;
  const int64_t capacity = chain_capacity(free_block_, &last);
  const int64_t wanted = ranges * kStoreRangeSize;
  if (capacity >= wanted) return;
  const uint32_t more = allocate(wanted - capacity);
  if (last == 0) {
    free_block_ = more;
    write_header();
    return;
  }
  Run run = read_run(last);
  run.next = more;
  write_run(last, run);
}

uint32_t TableFile::allocate(int64_t bytes) {
  need_writable();
  ++allocations_;
  const int64_t needed = (bytes + kStoreBlockSize + kStoreRunHeader - 1) / kStoreBlockSize;
  if (bytes < 0 || needed > INT32_MAX) fail(StoreFault::NoSpace);
  std::vector<Range> ranges = read_free_list();
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].count < needed) continue;
    const uint32_t start = ranges[i].start;
    if (ranges[i].count > needed) {
      ranges[i].start += static_cast<uint32_t>(needed);
      ranges[i].count -= static_cast<uint32_t>(needed);
      write_ranges(ranges, i);
      ranges.resize(i + 1);
    } else {
      ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
      write_ranges(ranges, i);
      --free_count_;
      write_header();
    }
    write_run(start, Run{1, static_cast<uint32_t>(needed), 0});
    return start;
  }
  fail(StoreFault::NoSpace);
  return 0;
}

void TableFile::free_run(uint32_t block) {
  const Run run = read_run(block);
  reserve_free_list(int64_t{free_count_} + 1);
  std::vector<Range> ranges = read_free_list();
  size_t i = 0;
  while (i < ranges.size() && ranges[i].start <= block) ++i;
  const int64_t end = int64_t{block} + run.blocks;
  const bool has_prev = i > 0;
  const bool has_next = i < ranges.size();
  // A run that overlaps a free range is already (partly) free: damage.
  if (has_prev && int64_t{ranges[i - 1].start} + ranges[i - 1].count > block) fail(StoreFault::Damaged);
  if (has_next && end > ranges[i].start) fail(StoreFault::Damaged);
  const bool touches_prev = has_prev && int64_t{ranges[i - 1].start} + ranges[i - 1].count == block;
  const bool touches_next = has_next && end == ranges[i].start;
  size_t from;
  if (touches_prev && touches_next) {
    ranges[i - 1].count += run.blocks + ranges[i].count;
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
    --free_count_;
    from = i - 1;
  } else if (touches_next) {
    ranges[i].start = block;
    ranges[i].count += run.blocks;
    from = i;
  } else if (touches_prev) {
    ranges[i - 1].count += run.blocks;
    from = i - 1;
  } else {
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i), Range{block, run.blocks});
    ++free_count_;
    from = i;
  }
  write_ranges(ranges, from);
  write_header();
  write_exact(int64_t{block} * kStoreBlockSize, kDeadTag, 4);
}

void TableFile::free_chain(uint32_t first) {
  int64_t runs = 0;
  for (uint32_t block = first; block != 0;) {
    if (++runs > file_blocks()) fail(StoreFault::Damaged);
    const uint32_t next = read_run(block).next;
    free_run(block);
    block = next;
  }
}

// ---- Tables and paths ------------------------------------------------------

std::vector<StoreEntry> TableFile::read_table(uint32_t first, int32_t size) {
  if (size < 0 || size > file_end_) fail(StoreFault::Damaged);
  const int32_t slots = size / kStoreEntrySize;
  // Read in pieces, so that what is allocated follows what the chain holds,
  // not the size a damaged entry claims.
  const int64_t want = int64_t{slots} * kStoreEntrySize;
  constexpr int64_t kPiece = int64_t{1} << 16;
  std::vector<uint8_t> bytes;
  int64_t got = 0;
  while (got < want) {
    const int64_t n = std::min(kPiece, want - got);
    bytes.resize(static_cast<size_t>(got + n));
    const int64_t read = read_stream(first, got, n, bytes.data() + got);
    got += read;
    if (read < n) break;
  }
  std::vector<StoreEntry> table(static_cast<size_t>(got / kStoreEntrySize));
  for (size_t i = 0; i < table.size(); ++i) decode_entry(bytes.data() + i * kStoreEntrySize, &table[i]);
  return table;
}

void TableFile::write_slot(uint32_t table, int32_t slot, const StoreEntry& entry) {
  uint8_t bytes[kStoreEntrySize];
  encode_entry(entry, bytes);
  StoreEntry stored;  // what a read of the slot gives
  decode_entry(bytes, &stored);
  index_slot_write(table, slot, stored);
  const uint64_t allocations = allocations_;
  writing_table_ = table;
  try {
    if (!write_in_view(table, int64_t{slot} * kStoreEntrySize, kStoreEntrySize, bytes)) {
      write_stream(table, int64_t{slot} * kStoreEntrySize, kStoreEntrySize, bytes);
    }
  } catch (const FaultThrow&) {
    writing_table_ = 0;
    drop_table(table);
    throw;
  }
  writing_table_ = 0;
  // A chain that grew has runs the view does not know: they are taken up
  // (the entries are as they were but for the slot written).
  if (allocations_ != allocations && !record_runs(table)) {
    drop_table(table);
  } else {
    update_view(table, slot, stored);
  }
}

bool TableFile::write_in_view(uint32_t table, int64_t offset, int64_t length, const uint8_t* bytes) {
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  // The view's runs are the chain's: a write to their headers drops the
  // view, a chain that grew records them again. Find where the bytes fall
  // before writing.
  struct Piece {
    int64_t at, from, n;
  };
  Piece pieces[4];
  int count = 0;
  int64_t covered = 0, done = 0;
  for (const auto& [block, blocks] : it->second.runs) {
    const int64_t payload = int64_t{blocks} * kStoreBlockSize - kStoreRunHeader;
    if (offset + done < covered + payload) {
      if (count == 4) return false;
      const int64_t at = offset + done - covered;
      const int64_t take = std::min(payload - at, length - done);
      pieces[count++] = Piece{int64_t{block} * kStoreBlockSize + kStoreRunHeader + at, done, take};
      done += take;
      if (done == length) break;
    }
    covered += payload;
  }
  if (done < length) return false;
  for (int i = 0; i < count; ++i) write_exact(pieces[i].at, bytes + pieces[i].from, pieces[i].n);
  return true;
}

// ---- Table views -------------------------------------------------------------

namespace {
constexpr size_t kKeptEntries = size_t{1} << 16;  // entries kept over all views
constexpr size_t kKeptBlocksPerTable = 4096;
std::atomic<bool> g_table_views{true};
std::atomic<bool> g_path_index{true};
}  // namespace

void set_store_table_views(bool on) { g_table_views = on; }

void TableFile::index_names(TableView& view) {
  view.last_slot.clear();
  for (size_t s = 0; s < view.entries.size(); ++s) {
    const StoreEntry& e = view.entries[s];
    if (is_item(e.type)) view.last_slot[e.name] = static_cast<int32_t>(s);
  }
}

int32_t TableFile::slot_named(const TableView& view, std::string_view name) {
  if (name.size() >= static_cast<size_t>(kStoreNameField)) return -1;
  auto it = view.last_slot.find(name);
  return it == view.last_slot.end() ? -1 : it->second;
}

const TableFile::TableView& TableFile::table_view(uint32_t first, int32_t size) {
  if (size < 0 || size > file_end_) fail(StoreFault::Damaged);
  const int32_t slots = size / kStoreEntrySize;
  if (snapshot_ && g_table_views) {
    // The snapshot's tables never change: decoded once for every session.
    {
      std::lock_guard<std::mutex> hold(snapshot_->views_mutex);
      auto shared = snapshot_->views.find(first);
      if (shared != snapshot_->views.end() && shared->second->asked_slots == slots) return *shared->second;
    }
    auto view = std::make_shared<TableView>();
    view->asked_slots = slots;
    view->entries = read_table(first, size);
    index_names(*view);
    std::lock_guard<std::mutex> hold(snapshot_->views_mutex);
    auto shared = snapshot_->views.find(first);
    if (shared == snapshot_->views.end() && snapshot_->view_entries + view->entries.size() <= kKeptEntries) {
      snapshot_->view_entries += view->entries.size();
      return *snapshot_->views.emplace(first, std::move(view)).first->second;
    }
    scratch_view_ = std::move(*view);
    return scratch_view_;
  }
  auto it = tables_.find(first);
  if (it != tables_.end()) {
    if (it->second.asked_slots == slots) return it->second;
    drop_table(first);
  }
  TableView view;
  view.asked_slots = slots;
  view.entries = read_table(first, size);
  index_names(view);
  // The blocks of the runs the bytes came from: a write to any of them
  // (other than through write_slot) drops the view.
  bool keep = g_table_views && first != 0 && kept_entries_ + view.entries.size() <= kKeptEntries;
  int64_t remaining = static_cast<int64_t>(view.entries.size()) * kStoreEntrySize;
  ChainSteps steps(file_blocks());
  for (uint32_t block = first; keep && block != 0;) {
    if (!steps.step(block)) fail(StoreFault::Damaged);
    const Run run = read_run(block);
    if (view.blocks.size() + run.blocks > kKeptBlocksPerTable) {
      keep = false;
      break;
    }
    view.runs.emplace_back(block, run.blocks);
    for (uint32_t k = 0; k < run.blocks; ++k) {
      // A block of another kept table: chains share runs (damage); not kept.
      auto owner = table_of_block_.find(block + k);
      if (owner != table_of_block_.end() || block + k < block) {
        keep = false;
        break;
      }
      view.blocks.push_back(block + k);
    }
    remaining -= int64_t{run.blocks} * kStoreBlockSize - kStoreRunHeader;
    if (remaining <= 0) break;
    block = run.next;
  }
  if (!keep) {
    scratch_view_ = std::move(view);
    return scratch_view_;
  }
  for (uint32_t b : view.blocks) table_of_block_[b] = first;
  kept_entries_ += view.entries.size();
  return tables_.emplace(first, std::move(view)).first->second;
}

void TableFile::update_view(uint32_t first, int32_t slot, const StoreEntry& entry) {
  auto it = tables_.find(first);
  if (it == tables_.end()) return;
  TableView& view = it->second;
  const size_t at = static_cast<size_t>(slot);
  if (at < view.entries.size()) {
    const StoreEntry old = view.entries[at];
    view.entries[at] = entry;
    if (is_item(old.type)) {
      if (!is_item(entry.type) || std::strcmp(old.name, view.entries[at].name) != 0) index_names(view);
      return;  // (the same name: its last slot is this one or one after it already)
    }
  } else if (at == view.entries.size() && static_cast<int32_t>(at) == view.asked_slots) {
    // An appended slot: the parent's size grows by it next.
    view.entries.push_back(entry);
    ++view.asked_slots;
    ++kept_entries_;
  } else {
    drop_table(first);
    return;
  }
  if (is_item(entry.type)) {
    int32_t& last = view.last_slot.try_emplace(view.entries[at].name, slot).first->second;
    last = std::max(last, slot);
  }
}

bool TableFile::record_runs(uint32_t first) {
  auto it = tables_.find(first);
  if (it == tables_.end()) return true;
  TableView& view = it->second;
  for (uint32_t b : view.blocks) table_of_block_.erase(b);
  view.blocks.clear();
  view.runs.clear();
  // A chain found damaged here is left for the next read of the table to
  // meet, as when the view is dropped.
  ChainSteps steps(file_blocks());
  try {
    for (uint32_t block = first; block != 0;) {
      if (!steps.step(block)) return false;
      const Run run = read_run(block);
      if (view.blocks.size() + run.blocks > kKeptBlocksPerTable) return false;
      view.runs.emplace_back(block, run.blocks);
      for (uint32_t k = 0; k < run.blocks; ++k) {
        // A block of another kept table: chains share runs (damage).
        if (table_of_block_.count(block + k) || block + k < block) return false;
        view.blocks.push_back(block + k);
      }
      block = run.next;
    }
  } catch (const FaultThrow&) {
    return false;
  }
  for (uint32_t b : view.blocks) table_of_block_[b] = first;
  return true;
}

void TableFile::drop_table(uint32_t first) {
  auto it = tables_.find(first);
  if (it == tables_.end()) return;
  clear_path_index();
  for (uint32_t b : it->second.blocks) table_of_block_.erase(b);
  kept_entries_ -= it->second.entries.size();
  tables_.erase(it);
}

void TableFile::drop_tables_at(int64_t offset, int64_t n) {
  if (table_of_block_.empty()) return;
  const int64_t last = (offset + n - 1) / kStoreBlockSize;
  for (int64_t block = offset / kStoreBlockSize; block <= last && !table_of_block_.empty(); ++block) {
    auto owner = table_of_block_.find(static_cast<uint32_t>(block));
    if (owner == table_of_block_.end() || owner->second == writing_table_) continue;
    drop_table(owner->second);
  }
}

void TableFile::forget_tables() {
  clear_path_index();
  tables_.clear();
  table_of_block_.clear();
  kept_entries_ = 0;
  scratch_view_ = TableView{};
  writing_table_ = 0;
}

bool TableFile::find(const std::vector<std::string>& parts, size_t count, Found* out) {
  Found at;
  at.is_root = true;
  at.entry.type = kEntryDirectory;
  at.entry.first_block = root_block_;
  at.entry.size = root_slots_ * kStoreEntrySize;
  size_t next = 0;
  if (cache_on_ && count > 0) {
    const std::string path = join(parts, count);
    for (size_t c = cache_.size(); c-- > 0;) {
      const std::string& p = cache_[c].prefix;
      if (path.compare(0, p.size(), p) != 0 || (path.size() > p.size() && path[p.size()] != '/')) continue;
      at.is_root = false;
      at.slot = -1;
      at.entry.type = kEntryDirectory;
      at.entry.first_block = cache_[c].block;
      at.entry.size = cache_[c].size;
      next = split(p).size();
      break;
    }
  }
  bool first_resolved = true;
  for (; next < count; ++next) {
    const std::string& name = parts[next];
    if (at.entry.type != kEntryDirectory) return false;  // a path below a value
    if (name.size() >= static_cast<size_t>(kStoreNameField)) return false;
    const TableView& view = table_view(at.entry.first_block, at.entry.size);
    const int32_t hit = slot_named(view, name);
    if (hit < 0) return false;
    Found child;
    child.entry = view.entries[static_cast<size_t>(hit)];
    child.parent_table = at.entry.first_block;
    child.slot = hit;
    at = child;
    if (at.entry.type == kEntryDirectory && first_resolved && cache_on_) {
      const std::string prefix = join(parts, next + 1);
      if (cache_.size() < kCacheEntries && prefix.size() <= kCachePrefix) {
        cache_.push_back(CacheEntry{prefix, at.entry.first_block, at.entry.size});
      }
    }
    first_resolved = false;
  }
  *out = at;
  return true;
}

namespace {

// The path as normalise would give it, without a copy, when it is already
// in that form but for one trailing '/' (as resolved paths come); false
// when it needs normalising.
bool already_normal(const char* path, std::string_view* out) {
  if (!path || path[0] == 0) return false;
  std::string_view p(path);
  if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p[0] != '/' || p.back() == '/' || p.back() == '.') return false;
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '\\' || (p[i] == '/' && p[i - 1] == '/')) return false;
  }
  *out = p;
  return true;
}

}  // namespace

bool TableFile::path_index_on() const { return writable_ && !snapshot_ && g_path_index && g_table_views; }

bool TableFile::find_path(const char* path, Found* out) {
  std::string_view normal;
  std::string made;
  if (!already_normal(path, &normal)) {
    made = normalise(path);
    normal = made;
  }
  if (path_index_on()) return find_indexed(normal, out);
  const std::vector<std::string> parts = split(std::string(normal));
  return find(parts, parts.size(), out);
}

bool TableFile::find_parts(const std::vector<std::string>& parts, size_t count, Found* out) {
  if (path_index_on()) return find_indexed(join(parts, count), out);
  return find(parts, count, out);
}

// ---- Path index --------------------------------------------------------------

void set_store_path_index(bool on) { g_path_index = on; }

namespace {
constexpr size_t kIndexedPaths = 4096;
uint64_t slot_key(uint32_t table, int32_t slot) { return (uint64_t{table} << 32) | static_cast<uint32_t>(slot); }
}  // namespace

void TableFile::clear_path_index() {
  ++index_generation_;
  if (path_index_.empty()) return;
  path_index_.clear();
  path_index_at_.clear();
  for (auto& [first, view] : tables_) view.indexed = 0;
}

// The walk of find, begun at the longest indexed directory above the
// path's last component, with every directory met on the way indexed.
bool TableFile::find_indexed(std::string_view path, Found* out) {
  Found at;
  at.is_root = true;
  at.entry.type = kEntryDirectory;
  at.entry.first_block = root_block_;
  at.entry.size = root_slots_ * kStoreEntrySize;
  size_t from = 0;  // the '/' before the first component still to walk
  // Every table a walk to an indexed directory read an entry from counts
  // it (so a directory goes in only below indexed ones: once the index
  // was emptied, for room or by a table read again, not for the rest of
  // this walk).
  bool indexing = true;
  const uint64_t generation = index_generation_;
  for (size_t end = path.empty() ? 0 : path.rfind('/'); end > 0; end = path.rfind('/', end - 1)) {
    auto hit = path_index_.find(path.substr(0, end));
    if (hit == path_index_.end()) continue;
    at.is_root = false;
    at.entry = hit->second.entry;
    at.parent_table = hit->second.parent_table;
    at.slot = hit->second.slot;
    from = end;
    break;
  }
  while (from < path.size()) {
    size_t next = path.find('/', from + 1);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view name = path.substr(from + 1, next - from - 1);
    if (at.entry.type != kEntryDirectory) return false;  // a path below a value
    if (name.size() >= static_cast<size_t>(kStoreNameField)) return false;
    const TableView& view = table_view(at.entry.first_block, at.entry.size);
    const int32_t hit = slot_named(view, name);
    if (hit < 0) return false;
    const uint32_t parent_table = at.entry.first_block;
    at.is_root = false;
    at.entry = view.entries[static_cast<size_t>(hit)];
    at.parent_table = parent_table;
    at.slot = hit;
    // Indexed only when found in a kept table, and once per slot (two
    // directories sharing a table, which only damage gives, share nothing
    // in the index).
    if (at.entry.type != kEntryDirectory || &view == &scratch_view_ || generation != index_generation_) {
      indexing = false;
    } else if (indexing && !path_index_at_.count(slot_key(parent_table, hit))) {
      if (path_index_.size() >= kIndexedPaths) {
        clear_path_index();
        indexing = false;
      } else {
        const std::string key(path.substr(0, next));
        path_index_.emplace(key, IndexedDirectory{at.entry, parent_table, hit});
        path_index_at_.emplace(slot_key(parent_table, hit), key);
        ++tables_.find(parent_table)->second.indexed;
      }
    }
    from = next;
  }
  *out = at;
  return true;
}

void TableFile::index_slot_write(uint32_t table, int32_t slot, const StoreEntry& entry) {

  if (path_index_.empty()) return;
  // A table not kept holds nothing indexed (what was found through it
  // went when it was dropped), nor does one no indexed walk read.
  auto kept = tables_.find(table);
  if (kept == tables_.end() || kept->second.indexed == 0) return;
  const TableView& view = kept->second;
  auto at = path_index_at_.find(slot_key(table, slot));
  if (at != path_index_at_.end()) {
    IndexedDirectory& d = path_index_.find(at->second)->second;
    // A directory whose table only grew leads where it led.
    if (entry.type == kEntryDirectory && entry.first_block == d.entry.first_block && entry.size >= d.entry.size &&
        std::strcmp(entry.name, d.entry.name) == 0) {
      d.entry.size = entry.size;
      return;
    }
    clear_path_index();
    return;
  }
  // A directory not indexed changing, or an item taking the name of a
  // directory earlier in the table (a walk takes the last slot of a name):
  // whatever was indexed below may lead elsewhere now. An item rewritten
  // under its own name changes no walk.
  const size_t s = static_cast<size_t>(slot);
  if (s < view.entries.size()) {
    const StoreEntry& old = view.entries[s];
    if (old.type == kEntryDirectory) {
      clear_path_index();
      return;
    }
    if (is_item(old.type) && is_item(entry.type) && std::strcmp(old.name, entry.name) == 0) return;
  }
  if (is_item(entry.type)) {
    const int32_t other = slot_named(view, std::string_view(entry.name, strnlen(entry.name, kStoreNameField - 1)));
    if (other >= 0 && other != slot && view.entries[static_cast<size_t>(other)].type == kEntryDirectory) {
      clear_path_index();
    }
  }
}

void TableFile::write_found(const Found& f, const StoreEntry& entry) {
  if (f.is_root) {
    // The root's table moved or shrank: every indexed path may lead elsewhere.
    if (entry.first_block != root_block_ || entry.size < root_slots_ * kStoreEntrySize) clear_path_index();
    root_block_ = entry.first_block;
    root_slots_ = entry.size / kStoreEntrySize;
    write_header();
    return;
  }
  if (f.slot < 0) fail(StoreFault::WriteFailed);
  write_slot(f.parent_table, f.slot, entry);
}

// ---- Operations ------------------------------------------------------------

int TableFile::create_file(const char* name) { return write_new_file(name, StoreFileMode::Create); }

namespace {

// The bytes of a new store file: the header, an empty root table of one
// blank slot and a free list of one range, the rest of the file.
void new_file_bytes(uint8_t (&bytes)[kStoreNewFileSize]) {
  std::memset(bytes, 0, sizeof bytes);
  std::memcpy(bytes, kMagic, 4);
  put_le32(bytes + 4, 2);
  put_le32(bytes + 8, 1);
  put_le32(bytes + 12, 1);
  put_le32(bytes + 16, 1);
  uint8_t* root = bytes + kStoreBlockSize;
  put_le32(root, 1);
  put_le32(root + 4, 1);
  encode_entry(make_entry(kEntryBlank, "default empty block"), root + kStoreRunHeader);
  uint8_t* list = bytes + 2 * kStoreBlockSize;
  put_le32(list, 1);
  put_le32(list + 4, 1);
  put_le32(list + 12, 1);
  put_le32(list + 16, 3);
  put_le32(list + 20, 2147483392u);
}

}  // namespace

int TableFile::write_new_file(const char* name, StoreFileMode mode) {
  StoreFileLayer& layer = layer_ ? *layer_ : store_file_layer();
  std::unique_ptr<StoreFile> f = layer.open(name, mode);
  if (!f) raise_error(kErrStoreWrite);
  uint8_t bytes[kStoreNewFileSize];
  new_file_bytes(bytes);
  const bool written = f->write_at(0, bytes, sizeof bytes) && f->sync();
  const bool closed = f->close();
  if (!written || !closed || !layer.sync_directory(name)) raise_error(kErrStoreWrite);
  return 0;
}

bool TableFile::take_header(const uint8_t* h, int64_t end) {
  if (std::memcmp(h, kMagic, 4) != 0) return false;
  const uint32_t free_block = get_le32(h + 4);
  const uint32_t free_count = get_le32(h + 8);
  const uint32_t root_block = get_le32(h + 12);
  const uint32_t root_slots = get_le32(h + 16);
  const int64_t blocks = (end + kStoreBlockSize - 1) / kStoreBlockSize;
  if (free_block == 0 || free_block >= blocks || root_block == 0 || root_block >= blocks ||
      int64_t{free_count} * kStoreRangeSize > end || int64_t{root_slots} * kStoreEntrySize > end) {
    return false;
  }
  free_block_ = free_block;
  free_count_ = static_cast<int32_t>(free_count);
  root_block_ = root_block;
  root_slots_ = static_cast<int32_t>(root_slots);
  return true;
}

void TableFile::begin_reads(bool writable, int64_t end) {
  writable_ = writable;
  file_end_ = end;
  cache_on_ = !writable;
  cache_.clear();
  blocks_.clear();
  forget_tables();
}

int TableFile::open(const char* name, bool writable) {
  if (is_open()) close();
  StoreFileLayer& layer = layer_ ? *layer_ : store_file_layer();
  // A file read before and unchanged since: its snapshot, no file opened.
  const bool system_layer = &layer == &system_store_file_layer();
  if (!writable && system_layer) {
    std::shared_ptr<const StoreSnapshot> kept = store_snapshot_of_name(name);
    const int64_t end = kept ? static_cast<int64_t>(kept->bytes.size()) : 0;
    if (kept && end >= 20 && take_header(kept->bytes.data(), end)) {
      snapshot_ = std::move(kept);
      begin_reads(false, end);
      return 0;
    }
  }
  bool made = false;
  std::unique_ptr<StoreFile> f = layer.open(name, writable ? StoreFileMode::ReadWrite : StoreFileMode::Read);
  if (!f) {
    if (!writable) raise_error(kErrStoreOpen);
    // Only a missing file is created: one that exists but cannot be opened
    // is never emptied.
    f = layer.open(name, StoreFileMode::CreateNew);
    if (!f) raise_error(kErrStoreWrite);
    made = true;
  }
  // Writers exclude each other and readers; readers share. The lock is
  // held until the session ends.
  const int locked = f->lock(writable ? StoreLock::Exclusive : StoreLock::Shared, store_lock_wait_ms());
  if (locked != 0) {
    f->close();
    raise_error(kErrStoreOpen, locked > 0 ? "THE STORE FILE IS LOCKED BY ANOTHER WRITER; GAVE UP WAITING"
                                          : "THE STORE FILE CANNOT BE LOCKED");
  }
  auto session = std::make_unique<JournaledFile>(layer, std::move(f), name, writable, made);
  const int recovered = session->recover();
  if (recovered != 0) {
    session->abandon();
    raise_error(kErrStoreWrite, recovered == -2 ? "A FILE THAT IS NO STORE JOURNAL HAS THE STORE JOURNAL'S NAME"
                                                : "THE STORE JOURNAL OF AN UNFINISHED UPDATE CANNOT BE APPLIED");
  }
  int created = 0;
  if (writable && session->size() == 0) {
    // A new file (or one whose creator died before its first commit):
    // its first bytes are written in this session.
    uint8_t bytes[kStoreNewFileSize];
    new_file_bytes(bytes);
    if (!session->write_at(0, bytes, sizeof bytes)) {
      session->abandon();
      raise_error(kErrStoreWrite);
    }
    created = 1;
  }
  uint8_t h[20];
  const int64_t end = session->size();
  if (end < static_cast<int64_t>(sizeof h) || session->read_at(0, h, sizeof h) != static_cast<int64_t>(sizeof h) ||
      !take_header(h, end)) {
    root_block_ = free_block_ = 0;
    root_slots_ = free_count_ = 0;
    session->abandon();
    raise_error(kErrNotStoreFile);
  }
  // A reader of a settled file of modest size reads it whole, once: later
  // read-only opens of the unchanged file are served from memory.
  std::shared_ptr<const StoreSnapshot> whole;
  if (!writable && system_layer && !session->reads_left_journal() && end <= kStoreSnapshotLimit) {
    const StoreFileStamp stamp = session->stamp();
    if (stamp.size == end && store_snapshot_settled(stamp)) {
      whole = store_snapshot_of_stamp(stamp);
      if (!whole) {
        auto taken = std::make_shared<StoreSnapshot>();
        taken->stamp = stamp;
        taken->bytes.resize(static_cast<size_t>(end));
        if (session->read_at(0, taken->bytes.data(), end) == end) whole = std::move(taken);
      }
      if (whole) store_snapshot_keep(name, whole);
    }
  }
  file_ = std::move(session);
  snapshot_ = std::move(whole);
  begin_reads(writable, end);
  return created;
}

// Forgets what the open file held and hands the file over for closing.
std::unique_ptr<JournaledFile> TableFile::release_file() {
  snapshot_.reset();
  cache_.clear();
  blocks_.clear();
  forget_tables();
  root_block_ = free_block_ = 0;
  root_slots_ = free_count_ = 0;
  return std::move(file_);
}

int TableFile::close() {
  std::unique_ptr<JournaledFile> f = release_file();
  if (!f) return 0;
  return f->close() ? 0 : -1;
}

int TableFile::abandon() {
  std::unique_ptr<JournaledFile> f = release_file();
  if (!f) return 0;
  return f->abandon() ? 0 : -1;
}

int TableFile::lookup(const char* path, uint32_t* first_block, int32_t* size, int32_t* type) {
  return guarded(
      [&] {
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        if (first_block) *first_block = f.entry.type == kEntryLong ? 0 : f.entry.first_block;
        if (size) *size = f.entry.size;
        if (type) *type = f.entry.type;
        return 0;
      },
      -1);
}

void TableFile::create(const std::vector<std::string>& parts, int32_t type, int32_t capacity, int depth) {
  if (parts.empty()) fail(StoreFault::BadName);
  if (depth > kStoreMaxDepth) fail(StoreFault::Damaged);
  const std::string& name = parts.back();
  if (name.empty() || name.size() >= static_cast<size_t>(kStoreNameField)) fail(StoreFault::BadName);
  Found parent;
  if (!find_parts(parts, parts.size() - 1, &parent)) {
    const std::vector<std::string> parent_parts(parts.begin(), parts.end() - 1);
    create(parent_parts, kEntryDirectory, 1, depth + 1);
    if (!find_parts(parts, parts.size() - 1, &parent)) fail(StoreFault::Missing);
  }
  if (parent.entry.type != kEntryDirectory) fail(StoreFault::WrongType);
  int32_t slot = -1;
  int32_t table_slots = 0;
  {
    // The view is not used past this block: the writes below may drop it.
    const TableView& view = table_view(parent.entry.first_block, parent.entry.size);
    if (slot_named(view, name) >= 0) fail(StoreFault::BadName);
    table_slots = static_cast<int32_t>(view.entries.size());
    for (size_t s = 0; s < view.entries.size(); ++s) {
      if (view.entries[s].type == kEntryBlank) {
        slot = static_cast<int32_t>(s);
        break;
      }
    }
  }
  const bool append = slot < 0;
  if (append) {
    if (parent.entry.size > INT32_MAX - kStoreEntrySize) fail(StoreFault::NoSpace);
    slot = table_slots;
  }
  StoreEntry entry = make_entry(type, name.c_str());
  if (type == kEntryDirectory) {
    const int32_t slots = std::clamp(capacity, 1, 1000);
    entry.first_block = allocate(int64_t{slots} * kStoreEntrySize);
    try {
      write_slot(entry.first_block, 0, make_entry(kEntryBlank, "Blank entry for initialization"));
    } catch (const FaultThrow&) {
      try {
        free_run(entry.first_block);
      } catch (const FaultThrow&) {
      }
      throw;
    }
    entry.size = kStoreEntrySize;
  }
  if (parent.entry.first_block == 0) {
    // A table that never had a run (a damaged or emptied root): give it one.
    parent.entry.first_block = allocate(kStoreEntrySize);
    parent.entry.size = 0;
    slot = 0;
    write_found(parent, parent.entry);
  }
  write_slot(parent.entry.first_block, slot, entry);
  if (append) {
    parent.entry.size = (slot + 1) * kStoreEntrySize;
    write_found(parent, parent.entry);
  }
}

int TableFile::create_entry(const char* path, int32_t type, int32_t capacity) {
  return guarded(
      [&] {
        need_writable();
        if (!is_item(type)) fail(StoreFault::BadArgument);
        create(split(normalise(path)), type, capacity, 0);
        return 0;
      },
      -1);
}

int TableFile::set_entry(const char* path, uint32_t first_block, int32_t size, int32_t type) {
  return guarded(
      [&] {
        need_writable();
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        StoreEntry e = f.entry;
        e.first_block = first_block;
        e.size = size;
        if (type != 0) e.type = type;
        if (type == kEntryBlank) e.name[0] = '\0';
        write_found(f, e);
        return 0;
      },
      -1);
}

// Adds the runs of a chain to runs; a run met before (in seen, kept
// sorted) means two chains share it or a chain loops: damage.
void TableFile::collect_runs(uint32_t first, std::vector<uint32_t>& runs, std::vector<uint32_t>& seen) {
  for (uint32_t block = first; block != 0;) {
    auto at = std::lower_bound(seen.begin(), seen.end(), block);
    if (at != seen.end() && *at == block) fail(StoreFault::Damaged);
    seen.insert(at, block);
    runs.push_back(block);
    if (static_cast<int64_t>(seen.size()) > file_blocks()) fail(StoreFault::Damaged);
    block = read_run(block).next;
  }
}

void TableFile::collect_tree(const StoreEntry& entry, int depth, std::vector<uint32_t>& runs,
                             std::vector<uint32_t>& seen) {
  if (depth > kStoreMaxDepth) fail(StoreFault::Damaged);
  if (entry.type == kEntryLong) return;
  collect_runs(entry.first_block, runs, seen);
  if (entry.type == kEntryDirectory && entry.size > 0) {
    for (const StoreEntry& child : read_table(entry.first_block, entry.size)) {
      if (is_item(child.type)) collect_tree(child, depth + 1, runs, seen);
    }
  }
}

// Gathers every run under the entry found at parts (the root: under every
// entry of the root) and checks them: no run shared, no chain looping, none
// of the free list, the root or the tables on the way down.
std::vector<uint32_t> TableFile::gather(const Found& f, const std::vector<std::string>& parts) {
  std::vector<uint32_t> seen;
  std::vector<uint32_t> ignored;
  collect_runs(free_block_, ignored, seen);
  collect_runs(root_block_, ignored, seen);
  for (size_t k = 1; k < parts.size(); ++k) {
    Found up;
    if (!find(parts, k, &up) || up.entry.type != kEntryDirectory) fail(StoreFault::Missing);
    collect_runs(up.entry.first_block, ignored, seen);
  }
  std::vector<uint32_t> runs;
  if (f.is_root) {
    for (const StoreEntry& e : read_table(root_block_, root_slots_ * kStoreEntrySize)) {
      if (is_item(e.type)) collect_tree(e, 1, runs, seen);
    }
  } else {
    collect_tree(f.entry, 0, runs, seen);
  }
  return runs;
}

// Deletes the entry found at parts (the root: every entry of the root).
// Every run under it is gathered and checked first, so that a damaged tree
// changes nothing; then the slot is blanked and the runs are freed.
void TableFile::delete_found(const Found& f, const std::vector<std::string>& parts) {
  const std::vector<uint32_t> runs = gather(f, parts);
  // A run that a free range already covers is damage, found before the
  // entry is touched.
  const std::vector<Range> ranges = read_free_list();
  for (uint32_t block : runs) {
    const int64_t end = int64_t{block} + read_run(block).blocks;
    auto after = std::upper_bound(ranges.begin(), ranges.end(), block,
                                  [](uint32_t b, const Range& r) { return b < r.start; });
    if (after != ranges.end() && end > after->start) fail(StoreFault::Damaged);
    if (after != ranges.begin() && int64_t{(after - 1)->start} + (after - 1)->count > block) fail(StoreFault::Damaged);
  }
  if (f.is_root) {
    const std::vector<StoreEntry> table = read_table(root_block_, root_slots_ * kStoreEntrySize);
    for (size_t s = 0; s < table.size(); ++s) {
      if (is_item(table[s].type)) write_slot(root_block_, static_cast<int32_t>(s), make_entry(kEntryBlank, ""));
    }
  } else {
    write_found(f, make_entry(kEntryBlank, ""));
  }
  for (uint32_t block : runs) free_run(block);
}

int TableFile::check_tree(const char* path) {
  return guarded(
      [&] {
        const std::vector<std::string> parts = split(normalise(path));
        Found f;
        if (!find(parts, parts.size(), &f)) fail(StoreFault::Missing);
        gather(f, parts);
        return 0;
      },
      -1);
}

int TableFile::remove(const char* path) {
  return guarded(
      [&] {
        need_writable();
        const std::vector<std::string> parts = split(normalise(path));
        Found f;
        if (!find(parts, parts.size(), &f)) fail(StoreFault::Missing);
        delete_found(f, parts);
        return 0;
      },
      -1);
}

int TableFile::list(const char* path, std::vector<StoreEntry>* slots) {
  return guarded(
      [&] {
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        if (f.entry.type != kEntryDirectory) fail(StoreFault::WrongType);
        *slots = read_table(f.entry.first_block, f.entry.size);
        return 0;
      },
      -1);
}

int TableFile::rename(const char* path, const char* new_path) {
  return guarded(
      [&] {
        need_writable();
        std::vector<std::string> parts = split(normalise(path));
        const std::vector<std::string> new_parts = split(normalise(new_path));
        if (parts.empty() || new_parts.empty()) fail(StoreFault::BadName);
        const std::string old_name = parts.back();
        const std::string& new_name = new_parts.back();
        if (old_name.size() >= static_cast<size_t>(kStoreNameField) || new_name.empty() ||
            new_name.size() >= static_cast<size_t>(kStoreNameField)) {
          fail(StoreFault::BadName);
        }
        parts.pop_back();
        Found parent;
        if (!find(parts, parts.size(), &parent)) fail(StoreFault::Missing);
        if (parent.entry.type != kEntryDirectory || parent.entry.size < kStoreEntrySize) fail(StoreFault::Missing);
        const std::vector<StoreEntry> table = read_table(parent.entry.first_block, parent.entry.size);
        int32_t hit = -1;
        for (size_t s = table.size(); s-- > 0;) {
          if (is_item(table[s].type) && name_is(table[s], old_name)) {
            hit = static_cast<int32_t>(s);
            break;
          }
        }
        if (hit < 0 || old_name == new_name) return 0;
        for (const StoreEntry& e : table) {
          if (is_item(e.type) && name_is(e, new_name)) fail(StoreFault::BadName);
        }
        StoreEntry e = table[static_cast<size_t>(hit)];
        std::snprintf(e.name, sizeof e.name, "%s", new_name.c_str());
        write_slot(parent.entry.first_block, hit, e);
        return 0;
      },
      -1);
}

int32_t TableFile::read_value(uint32_t first, int32_t size, int32_t offset, int32_t length, void* buffer) {
  if (offset < 0 || length < 0) fail(StoreFault::BadArgument);
  if (size < 0 || size > file_end_) fail(StoreFault::Damaged);
  if (offset >= size || first == 0) return 0;  // nothing written there
  const int32_t n = std::min(length, size - offset);
  return static_cast<int32_t>(read_stream(first, offset, n, buffer));
}

int32_t TableFile::read_at_path(const char* path, int32_t offset, int32_t length, void* buffer) {
  return guarded(
      [&]() -> int32_t {
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        if (f.entry.type != kEntryString && f.entry.type != kEntryBlob) fail(StoreFault::WrongType);
        return read_value(f.entry.first_block, f.entry.size, offset, length, buffer);
      },
      -1);
}

void TableFile::write_value(const char* path, int64_t offset, int64_t length, const void* buffer) {
  need_writable();
  Found f;
  if (!find_path(path, &f)) fail(StoreFault::Missing);
  if (f.entry.type != kEntryString && f.entry.type != kEntryBlob) fail(StoreFault::WrongType);
  if (offset < 0 || length < 0) fail(StoreFault::BadArgument);
  if (length == 0) return;
  const int64_t end = offset + length;
  if (end > INT32_MAX) fail(StoreFault::BadArgument);
  const int64_t old_size = f.entry.size;
  if (old_size < 0 || old_size > file_end_) fail(StoreFault::Damaged);
  StoreEntry e = f.entry;
  const bool fresh = e.first_block == 0;
  if (fresh) e.first_block = allocate(end);
  try {
    // Bytes between the old end and the offset were never written: zeros,
    // not whatever a freed run held.
    static const uint8_t zeros[4096] = {};
    for (int64_t at = old_size; at < offset;) {
      const int64_t n = std::min<int64_t>(offset - at, sizeof zeros);
      write_stream(e.first_block, at, n, zeros);
      at += n;
    }
    write_stream(e.first_block, offset, length, buffer);
    if (end > old_size || fresh) {
      e.size = static_cast<int32_t>(std::max(end, old_size));
      write_found(f, e);
    }
  } catch (const FaultThrow&) {
    if (fresh) {
      try {
        free_chain(e.first_block);
      } catch (const FaultThrow&) {
      }
    }
    throw;
  }
}

int TableFile::write_at_path(const char* path, int32_t offset, int32_t length, const void* buffer) {
  return guarded(
      [&] {
        write_value(path, offset, length, buffer);
        return 0;
      },
      -1);
}

int TableFile::write_string_at_path(const char* path, const char* text) {
  if (!text) text = "";
  const size_t n = std::strlen(text) + 1;
  if (n > static_cast<size_t>(INT32_MAX)) {
    fault_ = StoreFault::BadArgument;
    return -1;
  }
  return write_at_path(path, 0, static_cast<int32_t>(n), text);
}

int TableFile::get_long_at_path(const char* path, int32_t* value) {
  return guarded(
      [&] {
        Found f;
        if (!find_path(path, &f)) {
          fault_ = StoreFault::Missing;  // common on fallback chains: no throw
          return -1;
        }
        if (f.entry.type != kEntryLong) fail(StoreFault::WrongType);
        *value = f.entry.size;
        return 0;
      },
      -1);
}

int TableFile::set_long_at_path(const char* path, int32_t value) {
  return guarded(
      [&] {
        need_writable();
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        if (f.entry.type != kEntryLong) fail(StoreFault::WrongType);
        StoreEntry e = f.entry;
        e.first_block = 0;
        e.size = value;
        write_found(f, e);
        return 0;
      },
      -1);
}

int TableFile::set_size_at_path(const char* path, int32_t size) {
  return guarded(
      [&] {
        need_writable();
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        if (!is_item(f.entry.type) || f.entry.type == kEntryDirectory) fail(StoreFault::WrongType);
        if (f.entry.type != kEntryLong && size < 0) fail(StoreFault::BadArgument);
        StoreEntry e = f.entry;
        e.size = size;
        write_found(f, e);
        return 0;
      },
      -1);
}

int TableFile::is_directory(const char* path) {
  return guarded(
      [&] {
        Found f;
        return find_path(path, &f) && f.entry.type == kEntryDirectory ? 1 : 0;
      },
      0);
}

int TableFile::is_value(const char* path) {
  return guarded(
      [&] {
        Found f;
        return find_path(path, &f) && f.entry.type >= kEntryLong && f.entry.type <= kEntryBlob ? 1 : 0;
      },
      0);
}

StoreValueHandle* TableFile::open_handle(const char* path, int32_t caller_word) {
  return guarded(
      [&]() -> StoreValueHandle* {
        Found f;
        if (!find_path(path, &f)) fail(StoreFault::Missing);
        if (f.entry.type < kEntryLong || f.entry.type > kEntryBlob) fail(StoreFault::WrongType);
        auto h = std::make_unique<StoreValueHandle>();
        h->first_block = f.entry.type == kEntryLong ? 0 : f.entry.first_block;
        h->size = f.entry.size;
        h->kind = kind_of(f.entry.type);
        h->caller_word = caller_word;
        h->path.assign_text(normalise(path).c_str());
        return h.release();
      },
      nullptr);
}

void TableFile::close_handle(StoreValueHandle* handle) { delete handle; }

int32_t TableFile::read_handle(StoreValueHandle* handle, int32_t offset, int32_t length, void* buffer) {
  return guarded(
      [&]() -> int32_t {
        if (handle->kind == '2') fail(StoreFault::WrongType);
        return read_value(handle->first_block, handle->size, offset, length, buffer);
      },
      -1);
}

int TableFile::write_handle(StoreValueHandle* handle, int32_t offset, int32_t length, const void* buffer) {
  return guarded(
      [&] {
        if (handle->kind == '2') fail(StoreFault::WrongType);
        write_value(handle->path.c_str(), offset, length, buffer);
        Found f;
        if (!find_path(handle->path.c_str(), &f)) fail(StoreFault::Missing);
        handle->first_block = f.entry.first_block;
        handle->size = f.entry.size;
        return 0;
      },
      -1);
}

int TableFile::write_handle_string(StoreValueHandle* handle, const char* text) {
  if (!text) text = "";
  const size_t n = std::strlen(text) + 1;
  if (n > static_cast<size_t>(INT32_MAX)) {
    fault_ = StoreFault::BadArgument;
    return -1;
  }
  return write_handle(handle, 0, static_cast<int32_t>(n), text);
}

int TableFile::set_handle_long(StoreValueHandle* handle, int32_t value) {
  if (handle->kind != '2') {
    fault_ = StoreFault::WrongType;
    return -1;
  }
  if (set_long_at_path(handle->path.c_str(), value) != 0) return -1;
  handle->size = value;
  return 0;
}

}  // namespace qz
